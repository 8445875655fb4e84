// The two batch modes.
#include "blink.hpp"
#include "hooks.hpp"

int pelunkar(int, char**)
{
    install_batch_hooks();
    return 0;
}

int make_catalog(int, char**)
{
    install_batch_hooks();
    return 0;
}
