// The front end's calls into settings, catalog probing, frame loading,
// pixel access and rendering, and its X resources.
#include "blinkgui_glue.hpp"

#include <cstdio>
#include <cstdlib>

#include "blinkgui.hpp"
#include "blinkgui_x.hpp"
#include "imageacc.hpp"
#include "settings.hpp"

GuiX gui_x;

void gui_x_init(Display* d)
{
    gui_x.display = d;
    gui_x.visual = fl_state[fl_vmode].xvinfo->visual;
    gui_x.depth = fl_get_visual_depth();
    gui_x.colormap = fl_state[fl_vmode].colormap;
}

void gui_canvas_ready()
{
    Window w = FL_ObjWin(state.fd_blinker->blinkW);
    if (gui_x.gc == nullptr) gui_x.gc = XCreateGC(gui_x.display, w, 0, nullptr);
    state.fd_blinker->blinkW->wantkey = FL_KEY_ALL;
}

void gui_load_settings()
{
    load_settings();
}

void gui_check_catalogs() {}

void gui_load_list(const char*) {}

void gui_load_argument(const char*) {}

uint16_t gui_video_point(const ImageInfo& in, int x, int y)
{
    return video_point(in, x, y);
}

int gui_correct(std::vector<Frame>& frames, int n, uint16_t v)
{
    return correct(frames, n, v);
}

void gui_render(int) {}

void gui_draw_objects(int) {}

int gui_load_frame(const char*) { return -1; }

void gui_remove_frame(int) {}

void gui_rebuild_canvas()
{
    // The canvas object follows the window through its gravity; what has to
    // be made anew are the frames' pixmaps, which always have its size.
    FD_blinker* b = state.fd_blinker;
    state.canvas_w = b->blinkW->w;
    state.canvas_h = b->blinkW->h;
    state.width = b->blinker->w;
    state.height = b->blinker->h;
    Window w = FL_ObjWin(b->blinkW);
    for (int k = 0; k < state.nframes; k++) {
        Frame& f = frame[k];
        if (f.pixmap) XFreePixmap(gui_x.display, f.pixmap);
        f.pixmap = w ? XCreatePixmap(gui_x.display, w, state.canvas_w, state.canvas_h, gui_x.depth) : 0;
        gui_render(k);
    }
}
