// Settings file and analysis defaults.
#pragma once

#include "blink.hpp"

// Stores the factory values of the twenty analysis option fields in defvals.
void set_defvals();

// Copies the twenty analysis option fields of defvals into frames[n]
// (its info, match and map); touches nothing else.
void set_match_defaults(std::vector<Frame>& frames, int n);
