// Settings file and analysis defaults.
//
// The per-user settings file is $HOME/.vornaskelrc (the password database's
// home directory when HOME is not set): one line per key, the key, one blank,
// the value. One key table (settings.cpp) drives both the reader and the
// writer, so the two can never disagree on a key, its order or its format.
#pragma once

#include <cstdint>
#include <string>

#include "blink.hpp"

// ---- Start-up values ----
// Every analysis option a session starts with comes from here: the factory
// values (defvals, and the batch matching defaults) and the "not given"
// values of the detection and matching options (count_options and
// match_options, which settings and command lines may then fill in).

// Factory matching options: min 15, nstar 12, firstbright 40, poserrmax 6,
// magerr 100, maxres 1, mindist 20, plate-fit order 1.
MatchOptions start_up_match_options();
// Factory detection options: sigma 5, minbright 50, starsize 2, gridsize 30,
// edge 0, satlevel 65536, aperture on, inner 3, outer 10 (the nine option
// fields; the others as an ImageInfo starts).
ImageInfo start_up_count_options();
// Detection options with every option field VK_UNSET / VK_UNSET_F.
ImageInfo unset_count_options();
// Matching options with every field VK_UNSET / VK_UNSET_F and order 0.
MatchOptions unset_match_options();

// Stores the factory values of the twenty analysis option fields in defvals.
void set_defvals();

// Copies the twenty analysis option fields of defvals into frames[n]
// (its info, match and map); touches nothing else.
void set_match_defaults(std::vector<Frame>& frames, int n);

// Full name of the settings file: $HOME/.vornaskelrc, or the password
// database's home directory when HOME is not set. Empty when neither exists.
std::string settings_path();

// Reads the settings file into the setup records, state and defvals.
// Unknown keys are reported on standard error ("Unknown parameter %s
// ignored.") and skipped; a value that later code could not work with
// (for instance a plate-fit order outside 1..5) keeps the current value and
// is reported on standard error with its key.
// Returns VK_OK after the file was read, VK_FAIL when it cannot be opened
// (after the alert "Can't open parameter file").
int load_settings();

// The three display values the settings file holds but the session does not
// take from the Settings window until Save: the colour flag, the inverse flag
// and the blink delay in seconds.
struct DisplayValues {
    int16_t color = 0;
    int16_t inverse = 0;
    float delay = 0;
};
// The session's own display values (state.color, state.inverse, state.delay).
DisplayValues state_display_values();

// Writes every setting to the settings file, in the fixed key order: the
// display colour, inverse flag and delay from `display` (the Settings window
// passes its own buttons), the rest from the records.
// The file is written through write_user_file (files.hpp): a link is
// followed, an existing file keeps its mode, a new one is private (0600),
// and a failed save never loses the old file.
// Returns VK_OK when the file was written; VK_FAIL when it may not be
// written ("Can't open parameter file"; nothing is written) or writing
// failed ("Error in closing parameter file"); the old file is then
// unchanged. The alert's third line is the system's reason ("No space
// left on device").
int save_settings(const DisplayValues& display);
// The same with the session's own display values.
int save_settings();
