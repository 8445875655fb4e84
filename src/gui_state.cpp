// The front end's state record.
#include "gui_state.hpp"

GuiState gui;
