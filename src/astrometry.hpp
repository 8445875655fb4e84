// Texts for the Minor Planet Center and automatic astrometry.
//
// The 80-column observation line of one measured object, the packed form
// of a minor-planet designation, the look-up of an object in a frame's
// star-list file, and automatic astrometry: one object, found under the
// same marker number in every loaded frame, measured into one observation
// line per frame.
//
// Angles are degrees; pixel positions are 0-based. Problems are reported
// through the hook table's alert (hooks.hpp) and never end the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"

// Observation line (80 columns while every field keeps its width, no line
// end) of the object named by text, measured in frame n of the global frame
// array at (ra, dec) with flux (negative when saturated), for the
// observatory code of `observatory`.
//
// The text is first stripped of surrounding blanks; a text that is an
// unpacked provisional or survey designation ("1998 AB12", "2040 P-L") is
// replaced by its packed form. It is then cut after eight characters. A text
// that begins with a letter fills columns 6-13 (designation form); any other
// text gives the number at its start (0 when none) in columns 1-5, packed
// from 100000 on (A0000 .. z9999, then ~ and four base-62 digits from
// 620000; numbers beyond that, and negative ones, are printed in full).
// Columns 16-31 hold the mid-exposure date with the day's fraction to five
// decimals; a fraction that rounds up to the next day carries into the
// day, month and year. Columns 66-69 hold 2.5 (magfac - log10 |flux|) with
// one decimal, blank when flux is 0 or the value is not finite. A value
// wider than its field moves the later columns to the right.
std::string format_mpc_line(const std::string& text, int n, double ra, double dec, float flux);

// The same for an explicit frame record and observatory code.
std::string format_mpc_line(const std::string& text, const Frame& f, int code, double ra, double dec,
                            float flux);

// Packed form (seven characters) of a designation of at most 31 characters,
// surrounding blanks ignored:
//   survey "dddd P-L", "dddd T-1", "dddd T-2", "dddd T-3"   -> PLSdddd, T1Sdddd, ...
//   provisional "yyyy LLk..." with yyyy 1901-2099, one blank, two capital
//   letters and an optional cycle count of digits 0-619  -> J98A12B, K08Aa0A
// Returns true and sets packed; returns false and leaves packed untouched
// when the designation fits neither form.
bool designation_to_packed(const std::string& designation, std::string& packed);

// MPC packed form of a minor-planet number: five digits below 100000, a
// letter and four digits up to 619999, "~" and four base-62 digits up to
// 15396335. Numbers outside 0 .. 15396335 are printed in full.
std::string packed_number(long number);

// Number of the file selector that proposes a star-list file for
// find_object_from_file; it keeps its own directory and pattern.
constexpr int OBJECT_FILE_SELECTOR = 4;

// Looks up the object at (x, y) (0-based pixels) in the star-list file of
// the image (its name with the extension "dat"). A file that cannot be
// opened is reported and the "Choose input file" selector offers another
// one until a file opens or the selector is cancelled. The header's
// "magfac: " sets frame n's magnitude zero point and matched flag (cleared
// whenever the zero point is 0). The first row whose x and y both lie
// within less than 1 pixel decides: with a sky position it is copied into
// star (x, y, flux, ra, dec, catalog letter, number, residual) and the
// result is 1; without one "No astrometry|" is reported and the result is
// 0. No such row (or a cancelled selector): 0.
int find_object_from_file(const std::string& image_name, int n, double x, double y, Star& star);

// Automatic astrometry of the object shown in a clicked-object window:
// text is the Object input, shown the object (an image star of frame cur).
// Takes the first marker of frame cur within less than 0.01 pixel of the
// object in x and in y, and for every loaded frame, in order, looks the
// object up under that marker number in the frame's star-list file and
// passes its observation line to append_line. Frames without that marker
// or without the object are reported and skipped. Returns the number of
// lines passed on (0 after "Please enter object designation!" or "Marker
// not found!").
int autoastr(const std::string& text, const Star& shown, int cur,
             const std::function<void(const std::string& line)>& append_line);
