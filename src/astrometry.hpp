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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"

// Observatory codes as the MPC issues them: three digits (000 .. 999, held
// as 0 .. 999) or a capital letter and two digits (K88, held as the
// letter's character code times 100 plus the digits: A00 = 6500 .. Z99 =
// 9099). True when code is one of them.
bool observatory_code_valid(int32_t code);
// The three columns of a valid code ("020", "K88"); any other value as
// "%03d".
std::string observatory_code_text(int32_t code);
// The code as the settings file and the Settings window write it: a
// numeric code as "%d" (20, not 020), a letter code as K88.
std::string observatory_code_setting_text(int32_t code);
// Reads a code typed or stored as text (surrounding blanks ignored): one to
// three digits (020, or 20 as the settings file writes it), or a letter
// (either case, kept as a capital) and two digits. False, code untouched,
// for anything else (0588, 1O6, "106 x").
bool parse_observatory_code(const std::string& text, int32_t& code);

// What becomes of a typed object text in an observation line.
//   - surrounding blanks are dropped;
//   - an unpacked provisional or survey designation, in either case
//     ("1998 ab12", "2040 P-L"), is replaced by its packed form;
//   - a number in parentheses ("(433)") is that number;
//   - a text that begins with a letter is a designation of at most
//     DESIGNATION_MAX (8) characters; a longer one is refused;
//   - a text that begins with a positive whole number (optionally followed
//     by a blank and a name, "433 Eros") is that number; it must have an
//     MPC packed form (at most 15396335).
// Anything else (empty, negative, zero, "*K24E12A") is refused.
constexpr size_t DESIGNATION_MAX = 8;  // columns 6-13 of the observation line
struct ObjectText {
    bool ok = false;
    bool designation = false;  // designation form (columns 6-13)
    std::string text;          // the designation, at most eight characters
    long number = 0;           // the number (number form, columns 1-5)
};
ObjectText read_object_text(const std::string& text);

// Why an observation line is not written.
enum class MpcLineStatus {
    Ok,
    NoObject,  // the object text is empty or neither designation nor number
    NoTime,    // the frame has no mid-exposure time (none in the header, none entered)
    NoPosition,  // RA or Dec is not a number or out of its range
    TooWide,   // a value does not fit its columns
};
// An observation line, or why there is none: title and detail are the
// two lines of the alert that reports a refusal.
struct MpcLine {
    MpcLineStatus status = MpcLineStatus::Ok;
    std::string line;
    std::string title, detail;
};

// Observation line (exactly 80 columns, no line end) of the object named
// by text (read_object_text), measured in frame f at (ra, dec) with flux
// (negative when saturated), for observatory code `code`.
//
// A designation fills columns 6-13; a number columns 1-5, packed from
// 100000 on (A0000 .. z9999, then ~ and four base-62 digits from 620000).
// Columns 16-31 hold the mid-exposure date with the day's fraction to five
// decimals; a fraction that rounds up to the next day carries into the
// day, month and year. Columns 66-69 hold 2.5 (magfac - log10 |flux|) with
// one decimal; they are blank when the frame has no photometric zero point
// (magfac 0), when flux is 0 or when the value is not finite. Columns 78-80
// hold the observatory code (observatory_code_text).
//
// Refused (status and alert texts, no line): an object text that
// read_object_text refuses (title "Please enter object designation!"), a
// frame whose has_time is clear, a sky position outside RA 0..360 and Dec
// -90..90 (or not a number), and any value that does not fit its field (a
// magnitude of 100 or more or -10 or less, a year beyond four digits, a
// month outside 1..12, a day that does not print as dd.ddddd, an
// observatory code that is not valid). A line is never longer or shorter
// than 80 columns.
MpcLine make_mpc_line(const std::string& text, const Frame& f, int code, double ra, double dec, float flux);

// The line of make_mpc_line, empty when it is refused.
std::string format_mpc_line(const std::string& text, int n, double ra, double dec, float flux);
std::string format_mpc_line(const std::string& text, const Frame& f, int code, double ra, double dec,
                            float flux);

// Reports a refused line in an alert; true when the line is to be written.
bool mpc_line_accepted(const MpcLine& l);

// Whether an observation line can name the object text (read_object_text):
// true, or false after the alert "Please enter object designation!" with
// the reason, as make_mpc_line refuses it. Lets a clicked-object window
// keep its measurement open until the text is corrected.
bool object_text_accepted(const std::string& text);

// The observation of image star s of frame n named text (an accepted
// clicked object): its line (make_mpc_line with the observatory code) is
// appended to the mail message (append_observation, mail.hpp). A refused
// line is reported (mpc_line_accepted) and nothing is appended. Returns
// true when the line was appended.
bool mail_observation(const std::string& text, int n, const Star& s);

// Packed form (seven characters) of a designation of at most 31 characters,
// surrounding blanks ignored, letters of either case:
//   survey "dddd P-L", "dddd T-1", "dddd T-2", "dddd T-3"   -> PLSdddd, T1Sdddd, ...
//   provisional "yyyy LLk..." with yyyy 1901-2099, one blank, two letters
//   (taken as capitals) and an optional cycle count of digits 0-619
//   -> J98A12B, K08Aa0A
// Returns true and sets packed; returns false and leaves packed untouched
// when the designation fits neither form.
bool designation_to_packed(const std::string& designation, std::string& packed);

// MPC packed form of a minor-planet number: five digits below 100000, a
// letter and four digits up to 619999, "~" and four base-62 digits up to
// 15396335. Numbers outside 0 .. 15396335 are printed in full.
std::string packed_number(long number);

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

// Largest separation, in pixels, that the motion of an object between two
// frames dt hours apart is taken to explain: 10 pixels per hour plus 5.
double autoastr_motion_limit_px(double dt_hours);

// Compares two sky positions (degrees): the separation in arcseconds goes
// to separation_arcsec; true when it is at most limit_arcsec.
bool separation_check(double ra1, double dec1, double ra2, double dec2, double limit_arcsec,
                      double& separation_arcsec);

// Automatic astrometry of the object shown in a clicked-object window:
// text is the Object input, shown the object (an image star of frame cur).
// Takes the first marker of frame cur within less than 0.01 pixel of the
// object in x and in y, and for every loaded frame, in order, looks the
// object up under that marker number in the frame's star-list file and
// appends its observation line to the mail message (append_observation,
// mail.hpp), in frame order. Frames without that marker
// or without the object are reported and skipped; so are lines that
// make_mpc_line refuses.
//
// Marker numbers are only the same object in every frame when the markers
// were put there so (an image-list file with markers, the Asteroids
// button); detection numbers the stars of each frame anew. So the row
// found in another frame is compared with the object's sky position in
// frame cur (its own row in frame cur's star list, else its position from
// the match or the header WCS): when they lie farther apart than
// autoastr_motion_limit_px of the frames' time difference, at frame cur's
// pixel scale, the question names the frame, the marker and the
// separation, and the line is only written on yes.
//
// Returns the number of lines appended (0 after "Please enter object
// designation!" or "Marker not found!").
int autoastr(const std::string& text, const Star& shown, int cur);
