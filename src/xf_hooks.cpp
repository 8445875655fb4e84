// Toolkit versions of the hook table, installed at interactive start-up.
#include <forms.h>

#include "blinkcore.hpp"
#include "blinkgui.hpp"
#include "blinkgui_glue.hpp"
#include "hooks.hpp"
#include "message_form.hpp"
#include "newwcs_form.hpp"
#include "report_form.hpp"

void install_xforms_hooks()
{
    install_message_hooks();
    hooks.alert = [](const char* title, const char* l1, const char* l2) {
        fl_show_alert(title ? title : "", l1 ? l1 : "", l2 ? l2 : "", 1);
    };
    hooks.question = [](const char* text) { return fl_show_question(text, 1) == 1 ? 1 : 0; };
    hooks.choice = [](const char* text, const char* b1, const char* b2, const char* b3) {
        int n = 0;
        const char* b[3] = {b1, b2, b3};
        for (int i = 0; i < 3; i++)
            if (b[i] && *b[i]) n = i + 1;
        if (n == 0) return 0;
        return fl_show_choice(text, "", "", n, b1 ? b1 : "", b2 ? b2 : "", b3 ? b3 : "", 1);
    };
    hooks.menu_item_active = [](int item, bool active) { set_astrometry_item(item, active); };
    hooks.show_frame_info = [](int side) {
        if (side < 0 || side > 1) return;
        show_frame_info(frame, state.slot[side], side);
    };
    hooks.autolevels = [](int n) { autolevels(n); };
    hooks.add_file_choice = [](int n) { add_file_choice(n); };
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
    hooks.redraw = [](int n) {
        gui_render(n);
        if (n == current_frame()) draw_image(frame, n);
    };
    hooks.fill_report = fill_report_window;
    install_wcs_hooks();
}
