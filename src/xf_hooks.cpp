// Toolkit versions of the hook table's services, the panel's and the
// Astrometry menu's frame-event subscriptions, installed at interactive
// start-up.
#include "xf_hooks.hpp"

#include <forms.h>

#include "blinkgui_panel.hpp"
#include "hooks.hpp"
#include "menu_greying.hpp"
#include "message_form.hpp"
#include "newwcs.hpp"
#include "newwcs_form.hpp"
#include "report_form.hpp"
#include "window_links.hpp"
#include "xf_choice.hpp"

void install_xforms_hooks()
{
    install_message_hooks();
    hooks.alert = [](const char* title, const char* l1, const char* l2) {
        fl_show_alert(title ? title : "", l1 ? l1 : "", l2 ? l2 : "", 1);
    };
    // A problem is an alert of its title and lines; the batch text is not shown.
    hooks.problem = [](const char* title, const char* l1, const char* l2, const char*) {
        hooks.alert(title, l1, l2);
    };
    hooks.question = [](const char* text) { return fl_show_question(text, 1) == 1 ? 1 : 0; };
    hooks.choice = xf_choice;
    hooks.select_file = [](int selector, const char* prompt, std::string& directory, std::string& pattern,
                           std::string& name) {
        fl_use_fselector(selector);
        fl_invalidate_fselector_cache();
        const char* chosen = fl_show_fselector(prompt, directory.c_str(), pattern.c_str(), name.c_str());
        if (chosen == nullptr) return std::string();
        std::string path = chosen;
        if (const char* d = fl_get_directory()) directory = d;
        if (const char* p = fl_get_pattern()) pattern = p;
        if (const char* f = fl_get_filename()) name = f;
        return path;
    };
    hooks.fill_report = fill_report_window;
    install_wcs_hooks();
    hooks.offer_solution = [](std::vector<Frame>& frames, int n, const Transformation& T) { newwcs(frames, n, T); };

    // The panel follows the frame events after the pixmaps (subscribed by
    // gui_x_init): a loaded frame joins the File choices, and a frame whose
    // stars were replaced is shown again when it is on the canvas.
    hooks.frame_loaded.push_back([](int n) { add_file_choice(n); });
    hooks.frame_changed.push_back([](int n, FrameChange what) {
        if (what == FrameChange::Stars && n == current_frame()) draw_image(frame, n);
    });
    install_menu_greying();
}
