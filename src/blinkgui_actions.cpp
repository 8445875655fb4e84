// Where the Astrometry menu items, the Telescope control and Asteroids
// buttons, the clicked-object windows and the Close/OK buttons of the
// non-modal dialogs lead. Each module that owns one of those windows puts
// its entry point here.
#include "astrometry.hpp"
#include "blinkgui.hpp"
#include "match_stars.hpp"
#include "showstar_form.hpp"

void install_astrometry_actions()
{
    AstrometryActions& a = astrometry_actions;
    a = AstrometryActions();
    a.detect_stars = [](std::vector<Frame>& frames, int n) { detect_stars(frames, n); };
    a.match_stars = [](std::vector<Frame>& frames, int n) { match_stars(frames, n); };
    a.star_list = [](std::vector<Frame>& frames, int n) { star_list(frames, n); };
    a.load_star_list = [](std::vector<Frame>& frames, int n) { load_star_list(frames, n); };
    a.showstar = [](std::vector<Frame>& frames, int n, int k, std::string& text, int mode) {
        return showstar(frames, n, frames[n].imagelist.s[static_cast<size_t>(k)], mode, &text);
    };
    a.showcomet = [](std::vector<Frame>& frames, int n, int k, std::string& text, int mode) {
        return showcomet(frames, n, frames[n].imagelist.s[static_cast<size_t>(k)], mode, &text);
    };
    a.mail_observation = [](std::vector<Frame>& frames, int n, int k, const std::string& text) {
        const Star& s = frames[n].imagelist.s[static_cast<size_t>(k)];
        append_observation(format_mpc_line(text, frames[n], observatory.code, s.ra, s.dec, s.flux));
    };
}
