// Range checks of the analysis options and the option edits of a frame.
//
// The checkers take the text the user typed into an option field, the value
// the option held before the edit and, where the test needs one, a bound
// from a companion option. They decide the accepted value, the message
// boxes to show (three lines each, in order; an empty line is "") and the
// text to write back into the field, always in the option's standard
// format. None of them touches the toolkit or any record, so the Image
// options window and the Settings window share them through thin adapters.
//
// Three kinds of outcome: the entered value is kept after a warning, the old
// value is restored with a message, or the old value is restored silently.
// A value outside its range in the table of limits (option_limits.hpp),
// which the settings file and the batch options share, is always refused
// (old value restored); where no message of its own fits, the message is
// "Value <text> out of range, ignored." with the table's sentence naming the
// range as second line. Text that holds no number at all (or a real number
// too large for single precision, NaN or an infinity) is refused in the same
// way; it never counts as 0.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "blink.hpp"
#include "option_limits.hpp"

// One message box: three lines.
using CheckMessage = std::array<std::string, 3>;

// Number texts shared by the dialogs. text_to_int: the base-10 integer of
// the leading digits, limited to 32 bits; text_to_real: a finite decimal
// number; both false (v untouched) when the text holds none. format_number
// prints v with the printf format fmt; int_text prints "%d".
bool text_to_int(const std::string& text, int32_t& v);
bool text_to_real(const std::string& text, double& v);
std::string format_number(const char* fmt, double v);
std::string int_text(int32_t v);
// The message of a refused value: "Value <text> out of range, ignored.",
// then two empty lines, or (with id) the sentence of the table of limits
// that names the range ("The outer aperture radius must be from 0.1 to 50.")
// and an empty line. With id, a blank text is "No number typed, ignored.",
// and a number beyond the field's type is told that bound too ("... must
// be above 0 and at most 3.402823466e+38.").
CheckMessage out_of_range(const std::string& text);
CheckMessage out_of_range(const std::string& text, LimitId id);

template <class T>
struct Checked {
    T value{};                          // the accepted value
    std::vector<CheckMessage> messages; // boxes to show, in this order
    std::string text;                   // the field's new text
};

// Detection options (ImageInfo). Written back as "%.1f" (reals) or "%d".
// Each refuses a value outside its range in the table of limits besides
// the tests noted.
Checked<float> proc_sg_num(const std::string& text, float old);          // not above 0: its own message
Checked<int32_t> proc_minbright(const std::string& text, int32_t old);   // warns above 200, at 49 and below
Checked<int32_t> proc_minstar(const std::string& text, int32_t old);     // warns outside 1..2
Checked<int32_t> proc_gridsize(const std::string& text, int32_t old);    // warns outside 10..100
// Insensitive edge, judged against the current frame's image (width/2 and
// height/2, truncated); image nullptr when no frame is loaded, when only the
// range (0 .. 32767) is checked.
Checked<int32_t> proc_border(const std::string& text, int32_t old, const ImageInfo* image);
Checked<int32_t> proc_satlevel(const std::string& text, int32_t old);    // warns at 9999 and below
// Aperture radii: outside the range, or the inner not below the outer
// radius, restore with their own message naming the range.
Checked<float> proc_inner(const std::string& text, float old, float outer);
Checked<float> proc_outer(const std::string& text, float old, float inner);

// Matching options (MatchOptions) and the catalog window (CatalogMap).
Checked<float> proc_min(const std::string& text, float old, int32_t nstar);  // warns < 5, refuses >= n(n+1)/2
Checked<int32_t> proc_nstar(const std::string& text, int32_t old);        // warns outside 6..15
Checked<int32_t> proc_firstbright(const std::string& text, int32_t old);  // warns outside 10..100
Checked<float> proc_poserrmax(const std::string& text, float old);        // warns outside 1..10
Checked<float> proc_maxres(const std::string& text, float old);           // warns outside 0.5..3
Checked<float> proc_mindist(const std::string& text, float old);          // out of range: restores silently
Checked<float> proc_minmag(const std::string& text, float old, float faintest);   // v < faintest
Checked<float> proc_maxmag(const std::string& text, float old, float brightest);  // v > brightest
// Extended area: a negative value becomes 0 after a message; "%.2f". The
// old value is kept when the text holds no number or one above the range.
Checked<float> proc_extarea(const std::string& text, float old);

// ---- The option fields of a frame --------------------------------------------

// The seventeen checked option fields of the Image options window and of the
// Settings window's Count and Match pages.
enum OptionField {
    OPT_MIN, OPT_FIRSTBRIGHT, OPT_NSTAR, OPT_POSERRMAX, OPT_MINDIST, OPT_MAXRES,
    OPT_MINMAG, OPT_MAXMAG, OPT_EXTAREA,
    OPT_SIGMA, OPT_MINBRIGHT, OPT_STARSIZE, OPT_GRIDSIZE, OPT_EDGE, OPT_SATLEVEL,
    OPT_INNER, OPT_OUTER,
    N_OPTION_FIELDS
};

// Field f of frame fr in its shown format ("%.1f", "%.2f" for the extended
// area, "%d"; the intensity as "%d" of its value truncated toward zero).
std::string option_text(const Frame& fr, OptionField f);

// Runs the checker of field f on text with fr's current value as old value
// and fr's companion option as bound, and stores the accepted value into fr
// (the intensity as a real, the edge as 16 bits). image is the current
// frame's image for the edge test (nullptr when none is loaded).
// Returns the messages to show and the field's new text.
Checked<double> edit_option(Frame& fr, OptionField f, const std::string& text, const ImageInfo* image);

// ---- The log stream ---------------------------------------------------------------

// Replaces state.logfile by name without trailing blanks, closes the old log
// file (standard output stays open) and opens the new name for appending as
// state.log. When it cannot be opened, state.log becomes standard output
// again, state.logfile keeps the name, and the returned message box is
// "Can't open file '<name>!" / "Output is redirected to stdout again." / "".
// An empty name (or one of blanks) leaves the log on standard output with
// "No log file is named." / "Output is redirected to stdout again."
// (state.logfile emptied); the file of a loaded
// frame is refused ("Can not write log <name>: it is the image <image>!",
// the same second line; state.logfile is then emptied), so that the log
// never grows an image. Returns no message on success.
std::vector<CheckMessage> set_log_file(const std::string& name);
