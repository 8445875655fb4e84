// The front end's start-up steps, frame loading and canvas rebuilding, and
// its X resources.
#include "blinkgui_glue.hpp"
#include "gui_state.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "blinkgui_canvas.hpp"
#include "blinkgui_forms.hpp"
#include "blinkgui_panel.hpp"
#include "markers.hpp"
#include "option_limits.hpp"
#include "settings.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "xf_render.hpp"

void gui_x_init(Display*)
{
    xf_context_from_toolkit();
    // A loaded frame gets its grey curve and histogram before any window
    // (the pixmap first) sees it.
    hooks.frame_loaded.push_back([](int n) { prepare_frame_display(frame, n); });
    install_render_hooks();
}

void gui_canvas_ready()
{
    xf_context.canvas = FL_ObjWin(gui.fd_blinker->blinkW);
    gui.fd_blinker->blinkW->wantkey = FL_KEY_ALL;
}

void gui_load_settings()
{
    load_settings();
}

int gui_load_list(const char* path)
{
    if (load_file(path) != VK_OK) return VK_FAIL;
    // The list set the slots; the side on the canvas is shown last.
    if (state.nframes == 0) {
        show_canvas_frame();
        return VK_OK;
    }
    const int other = 1 - state.side;
    show_frame_info(frame, state.slot[other], other);
    show_frame_info(frame, state.slot[state.side], state.side);
    return VK_OK;
}

void gui_load_argument(const char* path)
{
    int n = gui_load_frame(path);
    if (n < 0) return;
    set_image(frame, n);
    if (n == 0 || n == 1) {
        state.slot[state.side] = n;
        show_frame_info(frame, n, state.side);
        if (state.nframes == 1) {
            state.slot[1] = 0;
            show_frame_info(frame, 0, 1);
        }
    }
}

int gui_load_frame(const char* path)
{
    int n = load_new_frame(path);
    if (n < 0) show_canvas_frame();
    return n;
}

void gui_rebuild_canvas()
{
    // The canvas object follows the window through its gravity; what has to
    // be made anew are the frames' pixmaps, which always have its size.
    FD_blinker* b = gui.fd_blinker;
    state.canvas_w = b->blinkW->w;
    state.canvas_h = b->blinkW->h;
    // What Settings -> Save writes, and so what the next start reads: a
    // window made smaller than its minimum (where nothing enforces it)
    // saves the minimum, which the settings file takes.
    state.width = std::max(b->blinker->w, static_cast<int>(option_limit(LIM_WIDTH).lo));
    state.height = std::max(b->blinker->h, static_cast<int>(option_limit(LIM_HEIGHT).lo));
    for (int k = 0; k < state.nframes; k++) {
        create_frame_pixmap(frame, k);
        set_image(frame, k);
    }
}
