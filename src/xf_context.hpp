// The X resources the renderer shares with the interactive front end.
//
// The front end fills it once after initialising the toolkit
// (xf_context_from_toolkit); tests fill it the same way or by hand. Pixmaps
// and images are always made with this visual and depth, which are the
// toolkit's choice and need not be the screen's default.
#pragma once

#include <X11/Xlib.h>

struct VkXContext {
    Display* display = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = 0;
    GC gc = nullptr;            // a GC for drawables of this depth
    Window canvas = 0;          // the image canvas window, 0 before it exists
};

extern VkXContext xf_context;

// Fills xf_context from the toolkit's chosen visual (the toolkit must be
// initialised) and creates its GC. Returns false when no display is open.
bool xf_context_from_toolkit();

// Releases the GC; the display itself stays the toolkit's.
void xf_context_release();
