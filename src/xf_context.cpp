// The X resources the renderer shares with the interactive front end.
#include "xf_context.hpp"

#include <forms.h>

VkXContext xf_context;

bool xf_context_from_toolkit()
{
    if (fl_display == nullptr) return false;
    xf_context_release();
    VkXContext& c = xf_context;
    const FL_State& s = fl_state[fl_vmode];
    c.display = fl_display;
    c.visual = s.xvinfo != nullptr ? s.xvinfo->visual : DefaultVisual(fl_display, fl_screen);
    c.depth = s.depth > 0 ? s.depth : fl_get_visual_depth();
    c.colormap = s.colormap;
    // A GC must match the depth of the drawables it draws on: make it on a
    // scratch pixmap of the toolkit's depth.
    Pixmap scratch = XCreatePixmap(c.display, RootWindow(c.display, fl_screen), 1, 1, c.depth);
    c.gc = XCreateGC(c.display, scratch, 0, nullptr);
    XFreePixmap(c.display, scratch);
    return true;
}

void xf_context_release()
{
    if (xf_context.display != nullptr && xf_context.gc != nullptr) XFreeGC(xf_context.display, xf_context.gc);
    xf_context.gc = nullptr;
}
