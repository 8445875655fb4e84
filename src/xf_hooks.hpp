// The toolkit versions of the hook table's services and the panel's
// frame-event subscriptions (xf_hooks.cpp).
#pragma once

// Installs them; called once at interactive start-up, after gui_x_init.
void install_xforms_hooks();
