// Where the Astrometry menu items, the Telescope control and Asteroids
// buttons and the Close/OK buttons of the non-modal dialogs lead.
#include "blinkgui.hpp"
#include "match_stars.hpp"

void install_astrometry_actions()
{
    astrometry_actions = AstrometryActions();
    astrometry_actions.detect_stars = [](std::vector<Frame>& frames, int n) { detect_stars(frames, n); };
    astrometry_actions.match_stars = [](std::vector<Frame>& frames, int n) { match_stars(frames, n); };
    astrometry_actions.star_list = [](std::vector<Frame>& frames, int n) { star_list(frames, n); };
    astrometry_actions.load_star_list = [](std::vector<Frame>& frames, int n) { load_star_list(frames, n); };
}
