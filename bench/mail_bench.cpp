// Loading a message file of n 80-column lines into the Mail window: reading
// the file, filling the message list and drawing the window, as opening the
// window or a new File: does. The cost grows linearly with n.
//
// Uses DISPLAY when set, else starts a private Xvfb.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "blink.hpp"
#include "gui_state.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "mail_form.hpp"
#include "support/tempdir.hpp"
#include "xvfb.hpp"

namespace {

bool ready = false;
vktest::TempDir* dir = nullptr;

bool setup()
{
    if (ready) return true;
    if (!vkbench::ensure_display()) return false;
    init_globals();
    install_null_hooks();
    static char name[] = "vornaskel";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    if (!fl_initialize(&argc, argv, "Blink", nullptr, 0)) return false;
    dir = new vktest::TempDir("vkbench.");
    edit_mail(nullptr, 0);
    ready = true;
    return true;
}

// The window finishes what it was asked to draw.
void draw()
{
    XSync(fl_get_display(), False);
    while (fl_check_forms() == FL_EVENT) {
        XEvent ev;
        fl_XNextEvent(&ev);
    }
    XSync(fl_get_display(), False);
}

void BM_LoadMessageFile(benchmark::State& st)
{
    if (!setup()) {
        st.SkipWithError("no X display");
        return;
    }
    const int n = static_cast<int>(st.range(0));
    const std::string path = dir->file("lines" + std::to_string(n) + ".mail");
    std::string text;
    for (int i = 0; i < n; i++) {
        char line[96];
        snprintf(line, sizeof line, "     K24E%02dA C2024 03 01.91701 10 00 %05.2f +20 00 00.0          18.2 R      020\n",
                 i % 100, (i % 6000) / 100.0);
        text += line;
    }
    vktest::write_file(path, text);
    for (auto _ : st) {
        forget_message();
        mail.file = path;
        load_message_once();
        show_message(-1);
        draw();
    }
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_LoadMessageFile)->Arg(10000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
