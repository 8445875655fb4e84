// Where the Astrometry menu items, the Telescope control and Asteroids
// buttons and the Close/OK buttons of the non-modal dialogs lead.
#include "blinkgui.hpp"

void install_astrometry_actions()
{
    astrometry_actions = AstrometryActions();
}
