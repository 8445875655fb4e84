// The toolkit versions of the hook table's services, the panel's
// frame-event subscriptions and the Astrometry menu's (menu_greying.hpp).
#pragma once

// Installs them; called once at interactive start-up, after gui_x_init.
void install_xforms_hooks();
