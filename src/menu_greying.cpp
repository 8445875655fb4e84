// Un-greying the Astrometry menu items on frame events.
#include "menu_greying.hpp"

#include "blink.hpp"
#include "hooks.hpp"
#include "window_links.hpp"

void install_menu_greying()
{
    hooks.frame_loaded.push_back([](int) {
        for (int item : {ITEM_EDIT_PARAMETERS, ITEM_LOAD_STAR_LIST, ITEM_DETECT_STARS, ITEM_OPTIONS})
            set_astrometry_item(item, true);
    });
    hooks.frame_changed.push_back([](int n, FrameChange what) {
        if (what != FrameChange::Stars || n != current_frame() || n < 0 || n >= static_cast<int>(frame.size()))
            return;
        const Frame& f = frame[n];
        // A list dropped before a new detection leaves no markers: nothing
        // has become usable yet.
        if (f.nobj <= 0) return;
        if (f.stars_detected) {
            set_astrometry_item(ITEM_MATCH_STARS, true);
            set_astrometry_item(ITEM_SAVE_STAR_LIST, true);
        }
        if (f.matched) set_astrometry_item(ITEM_DO_ASTROMETRY, true);
    });
}
