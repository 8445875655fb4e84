// Interactive start-up and the event loop.
#include <forms.h>

#include <cstdlib>

#include "blink.hpp"

void tgui(int argc, char** argv)
{
    if (fl_initialize(&argc, argv, "Vornaskel", nullptr, 0) == nullptr) exit(1);
    fl_finish();
    exit(0);
}
