// Where the Astrometry menu items, the Telescope control and Asteroids
// buttons, the clicked-object windows and the Close/OK buttons of the
// non-modal dialogs lead. Each module that owns one of those windows puts
// its entry point here.
#include "asteroids/asteroids_form.hpp"
#include "astrometry.hpp"
#include "blinkgui.hpp"
#include "blinkgui_forms.hpp"
#include "catalogs_form.hpp"
#include "error_form.hpp"
#include "hooks.hpp"
#include "mail_form.hpp"
#include "match_stars.hpp"
#include "message_form.hpp"
#include "newwcs_form.hpp"
#include "options_form.hpp"
#include "parameters_form.hpp"
#include "report_form.hpp"
#include "showstar_form.hpp"
#include "telescope_form.hpp"
#include "setwindow_form.hpp"
#include "gui_state.hpp"
#include "window_links.hpp"

void install_astrometry_actions()
{
    AstrometryActions& a = astrometry_actions;
    a = AstrometryActions();
    a.detect_stars = [](std::vector<Frame>& frames, int n) { detect_and_mark_stars(frames, n); };
    a.match_stars = [](std::vector<Frame>& frames, int n) { match_and_report_stars(frames, n); };
    a.star_list = [](std::vector<Frame>& frames, int n) { star_list(frames, n, StarListPath::Chosen); };
    a.load_star_list = [](std::vector<Frame>& frames, int n) { load_star_list(frames, n, StarListPath::Chosen); };
    a.edit_parameters = edit_parameters;
    a.edit_options = edit_options;
    a.edit_catalogs = edit_catalogs;
    install_settings_window();
    add_loop_button({parameters_ok_button, close_parameters});
    add_loop_button({options_accept_button, close_options});
    add_loop_button({catalogs_ok_button, close_catalogs});
    // Image parameters follows the frame on the canvas and a newly adopted WCS.
    hooks.frame_changed.push_back([](int n, FrameChange what) {
        if (what == FrameChange::Shown || what == FrameChange::Wcs) refresh_parameters_window(n);
    });
    a.edit_mail = edit_mail;
    a.show_report = show_report;
    // An observation line appended to the message: noted in the
    // diagnostics trace and shown at the end of the Mail window.
    hooks.observation_appended.push_back([](const std::string& line) {
        trace_line("mail\t" + line);
        show_appended_lines();
    });
    add_loop_button({[] { return gui.fd_Mail ? gui.fd_Mail->close : nullptr; }, close_mail});
    add_loop_button({[] { return gui.fd_Report ? gui.fd_Report->close : nullptr; }, hide_report});
    a.show_telescope_control = show_telescope_control;
    add_loop_button({[] { return gui.fd_Telescope ? gui.fd_Telescope->close : nullptr; },
                     close_telescope_control});
    a.asteroids = asteroids_button;
    // Measuring, Accept takes only an object text that an observation line
    // can name; a refused one keeps the window open for the correction.
    auto check = [](int mode) { return mode == SHOWSTAR_MEASURE ? AcceptCheck(object_text_accepted) : nullptr; };
    a.showstar = [check](std::vector<Frame>& frames, int n, int k, std::string& text, int mode) {
        return showstar(frames, n, frames[n].imagelist.s[static_cast<size_t>(k)], mode, &text, check(mode));
    };
    a.showcomet = [check](std::vector<Frame>& frames, int n, int k, std::string& text, int mode) {
        return showcomet(frames, n, frames[n].imagelist.s[static_cast<size_t>(k)], mode, &text, check(mode));
    };
}

void install_close_boxes()
{
    // Each window's close box does what the button named here does.
    auto box = [](auto form, auto button) { add_close_box({form, button}); };
    box([] { return gui.fd_help ? gui.fd_help->help : nullptr; }, [] { return gui.fd_help->close; });
    for (int s = 0; s < 2; s++)
        box([s] { return gui.fd_Edit[s] ? gui.fd_Edit[s]->Edit : nullptr; },
            [s] { return gui.fd_Edit[s]->close; });
    box([] { return gui.fd_Parameters ? gui.fd_Parameters->Parameters : nullptr; }, parameters_ok_button);
    box([] { return gui.fd_Options ? gui.fd_Options->Options : nullptr; }, options_accept_button);
    box([] { return gui.fd_Catalog ? gui.fd_Catalog->Catalog : nullptr; }, catalogs_ok_button);
    box([] { return gui.fd_Mail ? gui.fd_Mail->Mail : nullptr; }, [] { return gui.fd_Mail->close; });
    box([] { return gui.fd_Report ? gui.fd_Report->Report : nullptr; }, [] { return gui.fd_Report->close; });
    // While a command runs the window takes no input, its close box neither.
    box([] { return gui.fd_Telescope ? gui.fd_Telescope->Telescope : nullptr; },
        [] { return telescope_command_running() ? nullptr : gui.fd_Telescope->close; });
    box([] { return gui.fd_Settings ? gui.fd_Settings->Settings : nullptr; },
        [] { return gui.fd_Settings->close; });
    box([] { return gui.fd_Wcs ? gui.fd_Wcs->Wcs : nullptr; }, [] { return gui.fd_Wcs->no; });
    box([] { return gui.fd_Error ? gui.fd_Error->Error : nullptr; }, [] { return gui.fd_Error->close; });
    box([] { return gui.fd_Message ? gui.fd_Message->Message : nullptr; },
        [] { return gui.fd_Message->cancel; });
    // The clicked-object windows: Reject, or OK when they were opened to show
    // a star rather than to measure it.
    box([] { return gui.fd_Star ? gui.fd_Star->Star : nullptr; },
        [] { return gui.fd_Star->reject->visible ? gui.fd_Star->reject : gui.fd_Star->ok; });
    box([] { return gui.fd_Comet ? gui.fd_Comet->Comet : nullptr; },
        [] { return gui.fd_Comet->reject->visible ? gui.fd_Comet->reject : gui.fd_Comet->ok; });
    box([] { return gui.fd_Matched_objects ? gui.fd_Matched_objects->Matched_objects : nullptr; },
        [] { return gui.fd_Matched_objects->cancel; });
    fl_set_atclose(close_box_pressed, nullptr);
}
