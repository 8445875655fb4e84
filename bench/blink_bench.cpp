// Cost of one blink step: the copy of a pre-rendered frame pixmap to the
// 980 x 605 image canvas of a 1000 x 910 blink window, with the pan view
// and the window title, as the main loop does it at Delay 0.
//
// Uses DISPLAY when set, else starts a private Xvfb.
#include <benchmark/benchmark.h>

#include <string>

#include "blinkgui.hpp"
#include "blinkgui_forms.hpp"
#include "blinkgui_glue.hpp"
#include "gui_state.hpp"
#include "imageacc.hpp"
#include "xf_render.hpp"
#include "xvfb.hpp"

namespace {
using vkbench::ensure_display;

bool ready = false;

// Builds and shows the blink window and gives two frames pixmaps of the
// canvas size, each filled with its own display level.
bool setup()
{
    if (ready) return true;
    if (!ensure_display()) return false;
    init_globals();
    static char name[] = "vornaskel";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    Display* d = fl_initialize(&argc, argv, "Blink", nullptr, 0);
    if (!d) return false;
    state.display = d;
    gui_x_init(d);
    gui.fd_blinker = create_form_blinker();
    FD_blinker* b = gui.fd_blinker;
    fl_show_form(b->blinker, FL_PLACE_CENTER | FL_FREE_SIZE, FL_FULLBORDER, "");
    fl_check_forms();
    gui_canvas_ready();
    state.canvas_w = b->blinkW->w;
    state.canvas_h = b->blinkW->h;
    fl_set_counter_value(b->delay, 0.0);
    Window w = FL_ObjWin(b->blinkW);
    for (int k = 0; k < 2; k++) {
        Frame& f = frame[k];
        f.filename = k == 0 ? "first.fits" : "second.fits";
        f.info.width = f.info.height = 1000;
        f.info.xmin = f.info.ymin = 1;
        f.info.xmax = f.info.ymax = 998;
        f.pixmap = XCreatePixmap(d, w, state.canvas_w, state.canvas_h, xf_context.depth);
        XSetForeground(d, xf_context.gc, k == 0 ? fl_get_pixel(FL_BLACK) : fl_get_pixel(FL_WHITE));
        XFillRectangle(d, f.pixmap, xf_context.gc, 0, 0, state.canvas_w, state.canvas_h);
    }
    state.nframes = 2;
    state.blinking = 1;
    XSync(d, False);
    ready = true;
    return true;
}

void BM_BlinkStep(benchmark::State& st)
{
    if (!setup()) {
        st.SkipWithError("no X display");
        return;
    }
    for (auto _ : st) {
        do_blink();
        XSync(xf_context.display, False);
    }
    st.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlinkStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Rendering an n x n frame into its canvas pixmap: it touches each screen
// pixel once, so a 4096 x 4096 frame costs about what a 512 x 512 one does.
void BM_SetImage(benchmark::State& st)
{
    if (!setup()) {
        st.SkipWithError("no X display");
        return;
    }
    const int n = static_cast<int>(st.range(0));
    const int k = 2;
    Frame& f = frame[k];
    f = Frame();
    std::vector<uint16_t> px(static_cast<size_t>(n) * n);
    for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
    set_image_parameters(f.info, n, n, std::move(px));
    f.vmin = 0;
    f.vmax = 65535;
    f.ngam = 5;
    f.gamx.assign(5, 0);
    f.gamy.assign(5, 0);
    f.kg.assign(5, 0);
    state.top_level = 127;
    set_lin(frame, k);
    create_frame_pixmap(frame, k);
    for (auto _ : st) {
        set_image(frame, k);
        XSync(xf_context.display, False);
    }
    free_frame_pixmap(frame, k);
}
BENCHMARK(BM_SetImage)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
