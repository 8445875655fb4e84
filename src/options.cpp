// Range checks of the analysis options, the option edits of a frame and the
// log stream.
#include "options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "files.hpp"
#include "option_limits.hpp"
#include "pelunkar/utilities.hpp"

// Reads a leading decimal integer with strtol and ignores any trailing text, so "12abc" gives 12.
// It returns false only when no digit is consumed. A value beyond 32 bits is clamped rather than
// refused, so "3000000000" becomes 2147483647 and the caller's range check then decides.
bool text_to_int(const std::string& text, int32_t& v)
{
    const char* s = text.c_str();
    char* end = nullptr;
    long n = strtol(s, &end, 10);
    if (end == s) return false;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    v = static_cast<int32_t>(n);
    return true;
}

// Returns false when strtod consumes nothing, and also for "inf", "nan" or an overflowing "1e400"
// (HUGE_VAL). Trailing text after the number is ignored, as in text_to_int.
bool text_to_real(const std::string& text, double& v)
{
    const char* s = text.c_str();
    char* end = nullptr;
    double d = strtod(s, &end);
    if (end == s || !std::isfinite(d)) return false;
    v = d;
    return true;
}

// snprintf returns the full length without the terminator. A first pass into 64 bytes covers
// ordinary values, and a longer result such as "%.1f" of 1e70 is written again into a buffer of
// exactly n + 1 bytes, which is then trimmed to n.
std::string format_number(const char* fmt, double v)
{
    // Whole, however many digits the value takes.
    char small[64];
    const int n = snprintf(small, sizeof small, fmt, v);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return small;
    std::string big(static_cast<size_t>(n) + 1, '\0');
    snprintf(&big[0], big.size(), fmt, v);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Sixteen bytes hold the longest 32-bit value, "-2147483648" (11 characters plus the terminator).
std::string int_text(int32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    return buf;
}

// A three-line message with only its first line filled.
CheckMessage out_of_range(const std::string& text)
{
    return {"Value " + text + " out of range, ignored.", "", ""};
}

// The second line is the range sentence from the table of limits.
CheckMessage out_of_range(const std::string& text, LimitId id)
{
    // A decimal or whole-number input drops the letters typed into it
    // ("nan", "abc"): nothing is left of them to name.
    std::string shown = text;
    // Text that is blank once trimmed gets the "No number typed" line instead of echoing empty
    // quotes.
    trim_spaces(shown);
    const std::string first = shown.empty() ? std::string("No number typed, ignored.")
                                            : "Value " + text + " out of range, ignored.";
    // A number beyond what the field can hold (1e39 for a single-precision
    // value) is told the field's own bound.
    const char* s = text.c_str();
    char* end = nullptr;
    const double v = strtod(s, &end);
    // When strtod reads nothing, the sentence names only the entry's range. Otherwise v is passed
    // on, so a value beyond the type's bound (1e39 for a float field) is told that bound as well.
    return {first, end == s ? limit_message(id) : limit_message(id, v), ""};
}

namespace {

// Decimal number kept in single precision; false when the text holds no
// number or one that single precision cannot hold.
bool read_real(const std::string& text, float& v)
{
    // A double that fits but overflows single precision (1e39) becomes infinite after the cast and
    // is refused here. The caller then reports it through out_of_range.
    double d;
    if (!text_to_real(text, d)) return false;
    float f = static_cast<float>(d);
    if (!std::isfinite(f)) return false;
    v = f;
    return true;
}

std::string format(const char* fmt, double v) { return format_number(fmt, v); }

std::string real1(float v) { return format("%.1f", static_cast<double>(v)); }

// The first two lines of the shared "senseless" warning; senseless() fills in the third line with
// the suggested range.
const CheckMessage senseless_first = {"You can enter this number if you really want to",
                                      "but the results will be rather senseless.", ""};

CheckMessage senseless(const char* range)
{
    CheckMessage m = senseless_first;
    m[2] = range;
    return m;
}

const CheckMessage magnitude_order = {"The lowest magnitude should have lower",
                                      "value than the highest magnitude.", "Correct this, please!"};

// The outcome of one checker before its text is written.
template <class T>
Checked<T> result(T v, std::vector<CheckMessage> messages = {})
{
    // Collects the value to keep and its messages; the *_done helpers add the display text.
    Checked<T> c;
    c.value = v;
    c.messages = std::move(messages);
    return c;
}

// The text is formatted from c.value, which is the old value when the input was refused. The field
// therefore shows what is actually stored.
Checked<float> real_done(Checked<float> c, const char* fmt = "%.1f")
{
    c.text = format(fmt, static_cast<double>(c.value));
    return c;
}

Checked<int32_t> int_done(Checked<int32_t> c)
{
    c.text = int_text(c.value);
    return c;
}

}  // namespace

// Zero and negative thresholds fail LIM_SIGMA's open lower bound and keep the old value.
Checked<float> proc_sg_num(const std::string& text, float old)
{
    float v;
    if (!read_real(text, v)) return real_done(result(old, {out_of_range(text, LIM_SIGMA)}));
    if (!within_limit(LIM_SIGMA, v))
        return real_done(result(old, {{"Please type in a positive number!",
                                       "Typical good values are between 2 and 5.", ""}}));
    return real_done(result(v));
}

// Values in range are stored even when warned: 30 is kept with the false-detection warning, and
// 250 with the lost-stars warning.
Checked<int32_t> proc_minbright(const std::string& text, int32_t old)
{
    int32_t v;
    if (!text_to_int(text, v) || !within_limit(LIM_MINBRIGHT, v))
        return int_done(result(old, {out_of_range(text, LIM_MINBRIGHT)}));
    if (v > 200)
        return int_done(result(v, {{"Just to let you know that using high", "values of this parameter you may lose",
                                    "a lot of good stars."}}));
    if (v <= 49)
        return int_done(result(v, {{"You may get a lot of false detections", "if you use this value.", ""}}));
    return int_done(result(v));
}

// A size of 0 or of 3 and above is stored with a warning; only a negative or unreadable value
// keeps the old one.
Checked<int32_t> proc_minstar(const std::string& text, int32_t old)
{
    int32_t v;
    // Detection cannot work with a negative star size.
    if (!text_to_int(text, v) || !within_limit(LIM_STARSIZE, v))
        return int_done(result(old, {out_of_range(text, LIM_STARSIZE)}));
    if (v < 1 || v > 2)
        return int_done(result(v, {{"You can experiment if you really want to,",
                                    "but the suggested values are 1 and 2", ""}}));
    return int_done(result(v));
}

// Sizes from 2 to 9 or from 101 to 65535 are stored with a warning, while 1 or 65536 is refused
// outright.
Checked<int32_t> proc_gridsize(const std::string& text, int32_t old)
{
    int32_t v;
    if (!text_to_int(text, v) || !within_limit(LIM_GRIDSIZE, v))
        return int_done(result(old, {out_of_range(text, LIM_GRIDSIZE)}));
    if (v < 10 || v > 100)
        return int_done(result(v, {{"Please set this value somewhere", "between 10 and 100.", ""}}));
    return int_done(result(v));
}

// With no image given, only the range is checked. With a 100 x 81 image the limits are 50 and 40
// (integer halves), so an edge of 41 keeps the old value.
Checked<int32_t> proc_border(const std::string& text, int32_t old, const ImageInfo* image)
{
    int32_t v;
    if (!text_to_int(text, v) || !within_limit(LIM_EDGE, v))
        return int_done(result(old, {out_of_range(text, LIM_EDGE)}));
    if (image && (v > image->width / 2 || v > image->height / 2))
        return int_done(result(old, {{"With this value you will get", "0 detections.", ""}}));
    return int_done(result(v));
}

// Any 32-bit value passes the range; 9999 and below, negatives included, are stored with a
// warning.
Checked<int32_t> proc_satlevel(const std::string& text, int32_t old)
{
    int32_t v;
    if (!text_to_int(text, v) || !within_limit(LIM_SATLEVEL, v))
        return int_done(result(old, {out_of_range(text, LIM_SATLEVEL)}));
    if (v <= 9999)
        return int_done(result(v, {{"This value is very strange", "but I will proceed anyway.", ""}}));
    return int_done(result(v));
}

// The inner radius must stay below the current outer one: with outer 8, an input of 8 keeps the
// old value. The message's lower bound comes from the table.
Checked<float> proc_inner(const std::string& text, float old, float outer)
{
    float v;
    if (!read_real(text, v)) return real_done(result(old, {out_of_range(text, LIM_INNER)}));
    if (!within_limit(LIM_INNER, v) || v >= outer)
        return real_done(result(old, {{"Size of the inner circle radius should be",
                                       format("between %.1f", option_limit(LIM_INNER).lo) +
                                           format(" and %.1f", static_cast<double>(outer)),
                                       ""}}));
    return real_done(result(v));
}

// Mirror of proc_inner: refused when not above the current inner radius or beyond the table's 50.
Checked<float> proc_outer(const std::string& text, float old, float inner)
{
    float v;
    if (!read_real(text, v)) return real_done(result(old, {out_of_range(text, LIM_OUTER)}));
    if (v <= inner || !within_limit(LIM_OUTER, v)) {
        char range[64];
        snprintf(range, sizeof range, "between %.1f and %.1f", static_cast<double>(inner),
                 option_limit(LIM_OUTER).hi);
        return real_done(result(old, {{"Size of the outer circle radius should be", range, ""}}));
    }
    return real_done(result(v));
}

// M = n(n + 1) / 2 is the bound. With nstar 12, M is 78 and the suggestion reads 15.00 to 39.00. A
// value below 5 is kept with a warning, and one of 78 or more is replaced by old. Both messages
// can appear together.
Checked<float> proc_min(const std::string& text, float old, int32_t nstar)
{
    float v;
    if (!read_real(text, v) || !within_limit(LIM_MIN, v))
        return real_done(result(old, {out_of_range(text, LIM_MIN)}));
    const float n = static_cast<float>(nstar);
    const float M = 0.5f * n * (n + 1.0f);
    char suggestion[96];
    snprintf(suggestion, sizeof suggestion, "I suggest that you enter a number between %.2f and %.2f.", 15.0,
             static_cast<double>(M / 2));
    Checked<float> c = result(v);
    if (v < 5.0f)
        c.messages.push_back({"Possible wrong input",
                              "You can enter this number if you really want to\nbut the resul\nts will be rather "
                              "senseless.",
                              suggestion});
    // Equal to M already counts as too big.
    if (v >= M) {
        c.messages.push_back({"You will never get any match with this value", "because it is too big.", suggestion});
        c.value = old;
    }
    return real_done(c);
}

// The table allows 3 to 1000; only 6 to 15 passes without the warning.
Checked<int32_t> proc_nstar(const std::string& text, int32_t old)
{
    int32_t v;
    if (!text_to_int(text, v) || !within_limit(LIM_NSTAR, v))
        return int_done(result(old, {out_of_range(text, LIM_NSTAR)}));
    if (v < 6 || v > 15) return int_done(result(v, {senseless("Please use numbers between 6 and 15")}));
    return int_done(result(v));
}

Checked<int32_t> proc_firstbright(const std::string& text, int32_t old)
{
    int32_t v;
    if (!text_to_int(text, v) || !within_limit(LIM_FIRSTBRIGHT, v))
        return int_done(result(old, {out_of_range(text, LIM_FIRSTBRIGHT)}));
    if (v < 10 || v > 100) return int_done(result(v, {senseless("Please use numbers between 10 and 100")}));
    return int_done(result(v));
}

// Positive values only; outside 1 to 10 the value is stored with the warning.
Checked<float> proc_poserrmax(const std::string& text, float old)
{
    float v;
    if (!read_real(text, v) || !within_limit(LIM_POSERRMAX, v))
        return real_done(result(old, {out_of_range(text, LIM_POSERRMAX)}));
    if (v < 1.0f || v > 10.0f) return real_done(result(v, {senseless("Please use numbers between 1 and 10")}));
    return real_done(result(v));
}

// Positive values only; outside 0.5 to 3 the value is stored with the warning.
Checked<float> proc_maxres(const std::string& text, float old)
{
    float v;
    if (!read_real(text, v) || !within_limit(LIM_MAXRES, v))
        return real_done(result(old, {out_of_range(text, LIM_MAXRES)}));
    if (v < 0.5f || v > 3.0f) return real_done(result(v, {senseless("Please use numbers between 0.5 and 3")}));
    return real_done(result(v));
}

// An unreadable value, or one outside 0 to below 200, keeps the old value and returns no message.
Checked<float> proc_mindist(const std::string& text, float old)
{
    float v;
    if (!read_real(text, v) || !within_limit(LIM_MINDIST, v)) return real_done(result(old));
    return real_done(result(v));
}

// The brightest magnitude must be strictly below the current faintest; equal keeps the old value
// with the order message.
Checked<float> proc_minmag(const std::string& text, float old, float faintest)
{
    float v;
    if (!read_real(text, v) || !within_limit(LIM_MINMAG, v))
        return real_done(result(old, {out_of_range(text, LIM_MINMAG)}));
    if (v >= faintest) return real_done(result(old, {magnitude_order}));
    return real_done(result(v));
}

// The faintest magnitude must be strictly above the current brightest, mirroring proc_minmag.
Checked<float> proc_maxmag(const std::string& text, float old, float brightest)
{
    float v;
    if (!read_real(text, v) || !within_limit(LIM_MAXMAG, v))
        return real_done(result(old, {out_of_range(text, LIM_MAXMAG)}));
    if (v <= brightest) return real_done(result(old, {magnitude_order}));
    return real_done(result(v));
}

// Only the upper bound of 10 is checked here. A negative value is stored as 0 with a message, so
// -0.5 becomes 0.00.
Checked<float> proc_extarea(const std::string& text, float old)
{
    float v;
    // A value above the range keeps the old one, which the file reader and
    // the batch margin accept alike.
    if (!read_real(text, v) || v > option_limit(LIM_EXTAREA).hi)
        return real_done(result(old, {out_of_range(text, LIM_EXTAREA)}), "%.2f");
    if (v < 0) return real_done(result(0.0f, {{"This value should be", "greater or equal to 0", ""}}), "%.2f");
    return real_done(result(v), "%.2f");
}

// ---- The option fields of a frame ------------------------------------------------

std::string option_text(const Frame& fr, OptionField f)
{
    // Each field is formatted as its checker formats it ("%.1f", whole numbers, "%.2f" for the
    // margin), so reading and editing show the same text.
    switch (f) {
    case OPT_MIN: return real1(fr.match.min);
    case OPT_FIRSTBRIGHT: return int_text(fr.match.firstbright);
    case OPT_NSTAR: return int_text(fr.match.nstar);
    case OPT_POSERRMAX: return real1(fr.match.poserrmax);
    case OPT_MINDIST: return real1(fr.match.mindist);
    case OPT_MAXRES: return real1(fr.match.maxres);
    case OPT_MINMAG: return real1(fr.map.minmag);
    case OPT_MAXMAG: return real1(fr.map.maxmag);
    case OPT_EXTAREA: return format("%.2f", static_cast<double>(fr.map.extarea));
    case OPT_SIGMA: return real1(fr.info.sigma);
    case OPT_MINBRIGHT: return int_text(static_cast<int32_t>(fr.info.minbright));
    case OPT_STARSIZE: return int_text(fr.info.starsize);
    case OPT_GRIDSIZE: return int_text(fr.info.gridsize);
    case OPT_EDGE: return int_text(fr.info.edge);
    case OPT_SATLEVEL: return int_text(fr.info.satlevel);
    case OPT_INNER: return real1(fr.info.inner);
    case OPT_OUTER: return real1(fr.info.outer);
    // Fields outside the switch yield an empty text.
    default: return std::string();
    }
}

namespace {
// The checked value is always written back, converted to the field's type; a refused input writes
// the unchanged old value. The returned copy carries the value as double for callers that handle
// every field alike.
template <class T, class U>
Checked<double> store(const Checked<T>& c, U& field)
{
    field = static_cast<U>(c.value);
    Checked<double> out;
    out.value = static_cast<double>(c.value);
    out.messages = c.messages;
    out.text = c.text;
    return out;
}
}  // namespace

// Paired checks read the partner field as it is stored now: inner against outer, minmag against
// maxmag, and min against nstar.
Checked<double> edit_option(Frame& fr, OptionField f, const std::string& text, const ImageInfo* image)
{
    ImageInfo& i = fr.info;
    MatchOptions& m = fr.match;
    CatalogMap& map = fr.map;
    switch (f) {
    case OPT_MIN: return store(proc_min(text, m.min, m.nstar), m.min);
    case OPT_FIRSTBRIGHT: return store(proc_firstbright(text, m.firstbright), m.firstbright);
    case OPT_NSTAR: return store(proc_nstar(text, m.nstar), m.nstar);
    case OPT_POSERRMAX: return store(proc_poserrmax(text, m.poserrmax), m.poserrmax);
    case OPT_MINDIST: return store(proc_mindist(text, m.mindist), m.mindist);
    case OPT_MAXRES: return store(proc_maxres(text, m.maxres), m.maxres);
    case OPT_MINMAG: return store(proc_minmag(text, map.minmag, map.maxmag), map.minmag);
    case OPT_MAXMAG: return store(proc_maxmag(text, map.maxmag, map.minmag), map.maxmag);
    case OPT_EXTAREA: return store(proc_extarea(text, map.extarea), map.extarea);
    case OPT_SIGMA: return store(proc_sg_num(text, i.sigma), i.sigma);
    case OPT_MINBRIGHT: return store(proc_minbright(text, static_cast<int32_t>(i.minbright)), i.minbright);
    case OPT_STARSIZE: return store(proc_minstar(text, i.starsize), i.starsize);
    case OPT_GRIDSIZE: return store(proc_gridsize(text, i.gridsize), i.gridsize);
    case OPT_EDGE: return store(proc_border(text, i.edge, image), i.edge);
    case OPT_SATLEVEL: return store(proc_satlevel(text, i.satlevel), i.satlevel);
    case OPT_INNER: return store(proc_inner(text, i.inner, i.outer), i.inner);
    case OPT_OUTER: return store(proc_outer(text, i.outer, i.inner), i.outer);
    // An unknown field stores nothing and returns an empty result.
    default: return Checked<double>();
    }
}

// ---- The log stream ---------------------------------------------------------------

std::vector<CheckMessage> set_log_file(const std::string& name)
{
    // state.logfile keeps the trimmed name; it is cleared below for a blank name or a loaded
    // image, but not when opening fails.
    state.logfile = name;
    trim_spaces(state.logfile);
    // The log file of before closes now (standard output stays open).
    FilePtr before(state.log == stdout ? nullptr : state.log);
    before.reset();
    state.log = stdout;
    // trim_spaces keeps a first character: a name of blanks alone is none.
    if (state.logfile.find_first_not_of(" \n") == std::string::npos) {
        state.logfile.clear();
        return {{"No log file is named.", "Output is redirected to stdout again.", ""}};
    }
    // The log is appended to its file: never to one of the loaded images.
    const size_t loaded = std::min(static_cast<size_t>(std::max(state.nframes, 0)), frame.size());
    for (size_t i = 0; i < loaded; i++) {
        // Compares by same_file rather than by string, so appending never goes into a loaded image
        // file.
        if (!same_file(state.logfile, frame[i].filename)) continue;
        std::string refused = "Can not write log " + state.logfile + ": it is the image " + frame[i].filename + "!";
        state.logfile.clear();
        return {{refused, "Output is redirected to stdout again.", ""}};
    }
    // Mode "a" appends to an existing log instead of truncating it.
    FilePtr f = open_file(state.logfile, "a");
    if (f) {
        // Releasing the file keeps FilePtr from closing it on return; the next call closes it
        // through `before`.
        state.log = f.release();  // held by state.log until the next log file or the end of the log
        return {};
    }
    // On failure state.log is already stdout, and the message says so.
    return {{"Can't open file '" + state.logfile + "!", "Output is redirected to stdout again.", ""}};
}
