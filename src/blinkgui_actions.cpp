// Where the Astrometry menu items, the Telescope control and Asteroids
// buttons, the clicked-object windows and the Close/OK buttons of the
// non-modal dialogs lead. Each module that owns one of those windows puts
// its entry point here.
#include "blinkgui.hpp"
#include "match_stars.hpp"
#include "telescope_form.hpp"

void install_astrometry_actions()
{
    AstrometryActions& a = astrometry_actions;
    a = AstrometryActions();
    a.detect_stars = [](std::vector<Frame>& frames, int n) { detect_stars(frames, n); };
    a.match_stars = [](std::vector<Frame>& frames, int n) { match_stars(frames, n); };
    a.star_list = [](std::vector<Frame>& frames, int n) { star_list(frames, n); };
    a.load_star_list = [](std::vector<Frame>& frames, int n) { load_star_list(frames, n); };
    a.show_telescope_control = show_telescope_control;
    add_loop_button({[] { return state.fd_Telescope ? state.fd_Telescope->close : nullptr; },
                     close_telescope_control});
}
