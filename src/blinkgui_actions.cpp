// Where the Astrometry menu items, the Telescope control and Asteroids
// buttons, the clicked-object windows and the Close/OK buttons of the
// non-modal dialogs lead. Each module that owns one of those windows puts
// its entry point here.
#include "blinkgui.hpp"
#include "catalogs_form.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "options_form.hpp"
#include "parameters_form.hpp"
#include "setwindow_form.hpp"

void install_astrometry_actions()
{
    AstrometryActions& a = astrometry_actions;
    a = AstrometryActions();
    a.detect_stars = [](std::vector<Frame>& frames, int n) { detect_stars(frames, n); };
    a.match_stars = [](std::vector<Frame>& frames, int n) { match_stars(frames, n); };
    a.star_list = [](std::vector<Frame>& frames, int n) { star_list(frames, n); };
    a.load_star_list = [](std::vector<Frame>& frames, int n) { load_star_list(frames, n); };
    a.edit_parameters = edit_parameters;
    a.edit_options = edit_options;
    a.edit_catalogs = edit_catalogs;
    install_settings_window();
    add_loop_button({parameters_ok_button, close_parameters});
    add_loop_button({options_accept_button, close_options});
    add_loop_button({catalogs_ok_button, close_catalogs});
    hooks.refresh_parameters = refresh_parameters_window;
}
