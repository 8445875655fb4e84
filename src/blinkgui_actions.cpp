// Where the Astrometry menu items, the Telescope control and Asteroids
// buttons, the clicked-object windows and the Close/OK buttons of the
// non-modal dialogs lead. Each module that owns one of those windows puts
// its entry point here.
#include "asteroids/asteroids_form.hpp"
#include "blinkgui.hpp"
#include "match_stars.hpp"

void install_astrometry_actions()
{
    AstrometryActions& a = astrometry_actions;
    a = AstrometryActions();
    a.detect_stars = [](std::vector<Frame>& frames, int n) { detect_stars(frames, n); };
    a.match_stars = [](std::vector<Frame>& frames, int n) { match_stars(frames, n); };
    a.star_list = [](std::vector<Frame>& frames, int n) { star_list(frames, n); };
    a.load_star_list = [](std::vector<Frame>& frames, int n) { load_star_list(frames, n); };
    a.asteroids = asteroids_button;
}
