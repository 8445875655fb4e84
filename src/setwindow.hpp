// The values of the Settings window: the text each of its inputs shows and
// what an edit of each input stores. Every input stands for one value of the
// settings file held in the records (catalog, observatory, mail, telescope,
// state, defvals); an edit is stored at once. No toolkit here: the window
// itself (setwindow_form.cpp) reads its inputs, calls these and shows the
// messages.
#pragma once

#include <string>
#include <vector>

#include "blink.hpp"
#include "options.hpp"

// The text inputs of the ten pages, page by page.
enum SettingsField {
    // Catalogs
    SF_USNO_PATH, SF_ACT_PATH, SF_GSC_NORTH_PATH, SF_GSC_SOUTH_PATH,
    // Observatory
    SF_OBSERVATORY, SF_OBSERVER, SF_TELESCOPE, SF_INSTRUMENT, SF_LONGITUDE, SF_LATITUDE,
    // Display (the two size fields are read-only)
    SF_AUTOLEVEL, SF_WIDTH, SF_HEIGHT,
    // Mail
    SF_MAIL_TO, SF_MAIL_CC, SF_MAIL_TITLE, SF_MAIL_FILE,
    // Telescope and Camera: the command templates
    SF_TEL_START, SF_TEL_POINT, SF_TEL_PARK, SF_TEL_WHERE, SF_TEL_ZERO, SF_TEL_CENTER,
    SF_CCD_GETTEMP, SF_CCD_SETTEMP, SF_CCD_EXPOSE,
    // Count: the default detection options
    SF_SIGMA, SF_MINBRIGHT, SF_STARSIZE, SF_GRIDSIZE, SF_EDGE, SF_SATLEVEL, SF_INNER, SF_OUTER,
    // Match: the default matching options
    SF_MIN, SF_FIRSTBRIGHT, SF_NSTAR, SF_POSERRMAX, SF_MINDIST, SF_MAXRES, SF_MINMAG, SF_MAXMAG,
    SF_EXTAREA,
    // Help
    SF_BROWSER, SF_HELPFILE,
    // Asteroids
    SF_ASTEROID_SERVER, SF_ASTEROID_ID, SF_ASTEROID_MAXMAG,
    N_SETTINGS_FIELDS
};

// The text input f shows for the values in memory. False when the input is
// to keep what it shows (browser, help file, asteroid server and user while
// they are not set).
bool settings_field_text(SettingsField f, std::string& text);

// The outcome of an edit: the message boxes to show, in order, and the text
// to write back into the input (when rewrite is set).
struct SettingsEdit {
    std::vector<CheckMessage> messages;
    bool rewrite = false;
    std::string text;
};

// Stores the text typed into input f:
// - catalog paths through store_catalog_path (the buffer grows as needed);
// - observer, telescope and instrument names: their first 80 characters;
//   command templates: their first TEMPLATE_MAX characters;
// - the observatory code: up to three digits (rewritten as "%d") or a
//   letter and two digits (K88), as parse_observatory_code reads them;
//   anything else is refused with the message naming both forms and the
//   old code shown again;
// - longitude and latitude: the decimal value, rewritten as "%.6f"; a value
//   outside its range in the table of limits (-360..360, -90..90), or text
//   that holds no number, is refused with a message and the old value shown
//   again;
// - the autolevel parameter: stored after the "Suggestested values" message
//   when outside 0.003 .. 0.02; refused (old value shown again) outside its
//   range (above 0 and below 1), where the grey-level code cannot use it;
// - the Count and Match defaults of defvals through edit_option and its
//   checkers (the edge judged against image, the current frame's image or
//   nullptr), rewritten in their standard formats;
// - mail fields, browser, help file, asteroid server and user: the text;
// - the asteroid magnitude limit: the decimal value; text without a number
//   that single precision holds is refused (old value shown again).
// The two size fields store nothing.
SettingsEdit store_settings_field(SettingsField f, const std::string& text, const ImageInfo* image);

// The Match page's plate-fit order: stored when 1 to 5; false otherwise.
bool store_settings_fitorder(long order);
