// Entry point of vornaskel: give every record its start-up value, then run
// batch detection, batch matching or the interactive program according to
// the name the program was started under.
#include "blink.hpp"

int main(int argc, char** argv)
{
    init_globals();
    switch (invocation_mode(argc > 0 ? argv[0] : nullptr)) {
    case 1:
        return pelunkar(argc, argv);
    case 2:
        return make_catalog(argc, argv);
    default:
        tgui(argc, argv);
    }
}
