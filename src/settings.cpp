// Settings file and analysis defaults.
#include "settings.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "astrometry.hpp"
#include "files.hpp"
#include "hooks.hpp"
#include "option_limits.hpp"
#include "pelunkar/utilities.hpp"

MatchOptions start_up_match_options()
{
    MatchOptions m;
    m.min = 15.0f;
    m.nstar = 12;
    m.firstbright = 40;
    m.poserrmax = 6.0f;
    m.magerr = 100.0f;
    m.maxres = 1.0f;
    m.mindist = 20.0f;
    m.fitorder = 1;
    return m;
}

ImageInfo unset_count_options()
{
    ImageInfo o;
    o.minbright = VK_UNSET_F;
    o.starsize = VK_UNSET;
    o.gridsize = VK_UNSET;
    o.sigma = VK_UNSET_F;
    o.edge = VK_UNSET;
    o.satlevel = VK_UNSET;
    o.aperture = VK_UNSET;
    o.inner = VK_UNSET_F;
    o.outer = VK_UNSET_F;
    return o;
}

MatchOptions unset_match_options()
{
    MatchOptions m;
    m.min = VK_UNSET_F;
    m.nstar = VK_UNSET;
    m.firstbright = VK_UNSET;
    m.poserrmax = VK_UNSET_F;
    m.magerr = VK_UNSET_F;
    m.maxres = VK_UNSET_F;
    m.mindist = VK_UNSET_F;
    m.fitorder = 0;
    return m;
}

ImageInfo start_up_count_options()
{
    ImageInfo i;
    i.sigma = 5.0f;
    i.minbright = 50.0f;
    i.starsize = 2;
    i.gridsize = 30;
    i.edge = 0;
    i.satlevel = 65536;
    i.aperture = 1;
    i.inner = 3.0f;
    i.outer = 10.0f;
    return i;
}

void set_defvals()
{
    const ImageInfo f = start_up_count_options();
    ImageInfo& i = defvals.info;
    i.sigma = f.sigma;
    i.minbright = f.minbright;
    i.starsize = f.starsize;
    i.gridsize = f.gridsize;
    i.edge = f.edge;
    i.satlevel = f.satlevel;
    i.aperture = f.aperture;
    i.inner = f.inner;
    i.outer = f.outer;
    defvals.match = start_up_match_options();
    defvals.map.minmag = -2.0f;
    defvals.map.maxmag = 18.0f;
    defvals.map.extarea = 0.3f;
}

void set_match_defaults(std::vector<Frame>& frames, int n)
{
    Frame& f = frames[n];
    const Frame& d = defvals;
    f.info.sigma = d.info.sigma;
    f.info.minbright = d.info.minbright;
    f.info.starsize = d.info.starsize;
    f.info.gridsize = d.info.gridsize;
    f.info.edge = d.info.edge;
    f.info.satlevel = d.info.satlevel;
    f.info.aperture = d.info.aperture;
    f.info.inner = d.info.inner;
    f.info.outer = d.info.outer;
    f.match.min = d.match.min;
    f.match.nstar = d.match.nstar;
    f.match.firstbright = d.match.firstbright;
    f.match.poserrmax = d.match.poserrmax;
    f.match.magerr = d.match.magerr;
    f.match.maxres = d.match.maxres;
    f.match.mindist = d.match.mindist;
    f.match.fitorder = d.match.fitorder;
    f.map.minmag = d.map.minmag;
    f.map.maxmag = d.map.maxmag;
    f.map.extarea = d.map.extarea;
}

// ---------------------------------------------------------------------------
// The settings file.

namespace {

// How a key's value is read, stored and written.
enum class Kind {
    Path,      // line; catalog path (leading and trailing blanks and tabs dropped)
    Code,      // line; observatory code (astrometry.hpp), refused when not one
    Name80,    // line; text of at most 80 characters
    Template,  // line; text of at most TEMPLATE_MAX characters
    Text,      // line; text, always written
    Optional,  // line; text, written only when not empty
    Double,    // line; decimal, double precision
    Float,     // line; decimal, single precision
    Int32,     // line; integer
    Int16,     // line; integer, low 16 bits kept
    Color,     // line; integer into a 16-bit flag, written as 0 or 1 (from the window)
    Inverse,   // as Color
    Delay,     // line; decimal, written from the window's Delay counter
};

struct SettingKey {
    const char* key;
    Kind kind;
    const char* format;       // printf format of the written value
    void* field;              // std::string, int32_t, int16_t, float or double
    LimitId limit;            // the accepted range (option_limits.hpp); N_LIMITS: every value is kept
};

constexpr LimitId NO_LIMIT = N_LIMITS;

// Written in this order; read in any order.
const SettingKey keys[] = {
    {"USNO_PATH", Kind::Path, "%s", &catalog[CAT_USNO].path, NO_LIMIT},
    {"ACT_PATH", Kind::Path, "%s", &catalog[CAT_ACT].path, NO_LIMIT},
    {"GUIDE_NORTH_PATH", Kind::Path, "%s", &catalog[CAT_GSC_NORTH].path, NO_LIMIT},
    {"GUIDE_SOUTH_PATH", Kind::Path, "%s", &catalog[CAT_GSC_SOUTH].path, NO_LIMIT},
    {"OBSERVATORY", Kind::Code, "%d", &observatory.code, LIM_OBSERVATORY},
    {"OBSERVER", Kind::Name80, "%s", &observatory.observer, NO_LIMIT},
    {"TELESCOPE", Kind::Name80, "%s", &observatory.telescope, NO_LIMIT},
    {"INSTRUMENT", Kind::Name80, "%s", &observatory.instrument, NO_LIMIT},
    {"LONGITUDE", Kind::Double, "%.6f", &observatory.longitude, LIM_LONGITUDE},
    {"LATITUDE", Kind::Double, "%.6f", &observatory.latitude, LIM_LATITUDE},
    {"LOGFILE", Kind::Optional, "%s", &state.logfile, NO_LIMIT},
    {"TO_ADDRESS", Kind::Text, "%s", &mail.to, NO_LIMIT},
    {"CC_ADDRESS", Kind::Text, "%s", &mail.cc, NO_LIMIT},
    {"MAIL_TITLE", Kind::Text, "%s", &mail.title, NO_LIMIT},
    {"FILE_TO_MAIL", Kind::Text, "%s", &mail.file, NO_LIMIT},
    {"DISPLAY_COLOR", Kind::Color, "%d", &state.color, NO_LIMIT},
    {"DISPLAY_INVERSE", Kind::Inverse, "%d", &state.inverse, NO_LIMIT},
    {"DISPLAY_DELAY", Kind::Delay, "%.1f", &state.delay, LIM_DELAY},
    {"DISPLAY_AUTOLEVEL_HIGH", Kind::Float, "%.3f", &state.autolevel_high, LIM_AUTOLEVEL},
    {"DISPLAY_WIDTH", Kind::Int32, "%d", &state.width, LIM_WIDTH},
    {"DISPLAY_HEIGHT", Kind::Int32, "%d", &state.height, LIM_HEIGHT},
    {"TEL_START", Kind::Template, "%s", &telescope.templates[TEL_START], NO_LIMIT},
    {"TEL_POINT", Kind::Template, "%s", &telescope.templates[TEL_POINT], NO_LIMIT},
    {"TEL_PARK", Kind::Template, "%s", &telescope.templates[TEL_PARK], NO_LIMIT},
    {"TEL_WHERE", Kind::Template, "%s", &telescope.templates[TEL_WHERE], NO_LIMIT},
    {"TEL_ZERO", Kind::Template, "%s", &telescope.templates[TEL_ZERO], NO_LIMIT},
    {"TEL_CENTER", Kind::Template, "%s", &telescope.templates[TEL_CENTER], NO_LIMIT},
    {"CCD_SETTEMP", Kind::Template, "%s", &telescope.templates[CCD_SETTEMP], NO_LIMIT},
    {"CCD_GETTEMP", Kind::Template, "%s", &telescope.templates[CCD_GETTEMP], NO_LIMIT},
    {"CCD_EXPOSE", Kind::Template, "%s", &telescope.templates[CCD_EXPOSE], NO_LIMIT},
    {"COUNT_SIGMA", Kind::Float, "%.2f", &defvals.info.sigma, LIM_SIGMA},
    {"COUNT_MINBRIGHT", Kind::Float, "%.2f", &defvals.info.minbright, LIM_MINBRIGHT},
    {"COUNT_STARSIZE", Kind::Int32, "%d", &defvals.info.starsize, LIM_STARSIZE},
    {"COUNT_GRIDSIZE", Kind::Int32, "%d", &defvals.info.gridsize, LIM_GRIDSIZE},
    {"COUNT_EDGE", Kind::Int16, "%d", &defvals.info.edge, LIM_EDGE},
    {"COUNT_SATLEVEL", Kind::Int32, "%d", &defvals.info.satlevel, LIM_SATLEVEL},
    {"COUNT_APERTURE", Kind::Int16, "%d", &defvals.info.aperture, LIM_APERTURE},
    {"COUNT_INNER", Kind::Float, "%.2f", &defvals.info.inner, LIM_INNER},
    {"COUNT_OUTER", Kind::Float, "%.2f", &defvals.info.outer, LIM_OUTER},
    {"MATCH_MIN", Kind::Float, "%.1f", &defvals.match.min, LIM_MIN},
    {"MATCH_MINDIST", Kind::Float, "%.1f", &defvals.match.mindist, LIM_MINDIST},
    {"MATCH_FIRSTBRIGHT", Kind::Int32, "%d", &defvals.match.firstbright, LIM_FIRSTBRIGHT},
    {"MATCH_NSTAR", Kind::Int32, "%d", &defvals.match.nstar, LIM_NSTAR},
    {"MATCH_POSERRMAX", Kind::Float, "%.1f", &defvals.match.poserrmax, LIM_POSERRMAX},
    {"MATCH_MAXRES", Kind::Float, "%.1f", &defvals.match.maxres, LIM_MAXRES},
    {"MATCH_FITORDER", Kind::Int32, "%d", &defvals.match.fitorder, LIM_FITORDER},
    {"MAP_WIDTH", Kind::Float, "%.2f", &defvals.map.extarea, LIM_EXTAREA},
    {"MAP_MINMAG", Kind::Float, "%.1f", &defvals.map.minmag, LIM_MINMAG},
    {"MAP_MAXMAG", Kind::Float, "%.1f", &defvals.map.maxmag, LIM_MAXMAG},
    {"ASTEROID_SERVER", Kind::Optional, "%s", &state.asteroid_server, NO_LIMIT},
    {"ASTEROID_ID", Kind::Optional, "%s", &state.asteroid_id, NO_LIMIT},
    {"ASTEROID_MAXMAG", Kind::Float, "%.2f", &state.asteroid_maxmag, LIM_ASTEROID_MAXMAG},
    {"BROWSER", Kind::Optional, "%s", &state.browser, NO_LIMIT},
    {"HELPFILE", Kind::Optional, "%s", &state.helpfile, NO_LIMIT},
};

// Older names still accepted when reading; never written.
const struct { const char* old_name; const char* key; } aliases[] = {
    {"COLOR", "DISPLAY_COLOR"},
    {"INVERSE", "DISPLAY_INVERSE"},
    {"DELAY", "DISPLAY_DELAY"},
};

const SettingKey* find_key(const std::string& word)
{
    const char* name = word.c_str();
    for (const auto& a : aliases)
        if (word == a.old_name) name = a.key;
    for (const SettingKey& k : keys)
        if (strcmp(k.key, name) == 0) return &k;
    return nullptr;
}

bool blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// Base-10 conversion by the standard library's rules, limited to 32 bits.
long to_int32(const char* s)
{
    long v = strtol(s, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return v;
}

// True when a number read for key k lies in its range of the table of
// limits. A window size larger than the screen is taken: the start-up
// fits the window to the screen it finds.
bool accepted(const SettingKey& k, double v) { return k.limit == NO_LIMIT || within_limit(k.limit, v); }

// Converts and stores one value; false when the value is refused (the
// field is then unchanged).
bool store(const SettingKey& k, const std::string& value)
{
    const char* v = value.c_str();
    switch (k.kind) {
    case Kind::Path:
        *static_cast<std::string*>(k.field) = value;
        return true;
    case Kind::Code:
        // The whole value is the code (three digits, written without their
        // leading zeros, or a letter and two digits): "1O6" or "106 x" is
        // a typo, not code 1 or 106.
        return parse_observatory_code(value, *static_cast<int32_t*>(k.field));
    case Kind::Name80: {
        // The cut may leave a blank at the end, which the value never had.
        std::string name = value.substr(0, 80);
        trim_spaces(name);
        *static_cast<std::string*>(k.field) = name;
        return true;
    }
    case Kind::Template:
        *static_cast<std::string*>(k.field) = value.substr(0, TEMPLATE_MAX);
        return true;
    case Kind::Text:
    case Kind::Optional:
        *static_cast<std::string*>(k.field) = value;
        return true;
    case Kind::Double: {
        double d = strtod(v, nullptr);
        if (!std::isfinite(d) || !accepted(k, d)) return false;
        *static_cast<double*>(k.field) = d;
        return true;
    }
    case Kind::Float:
    case Kind::Delay: {
        double d = strtod(v, nullptr);
        // No float holds a finite value beyond FLT_MAX.
        if (!std::isfinite(d) || std::fabs(d) > FLT_MAX || !accepted(k, d)) return false;
        *static_cast<float*>(k.field) = static_cast<float>(d);
        return true;
    }
    case Kind::Int32: {
        long n = to_int32(v);
        if (!accepted(k, static_cast<double>(n))) return false;
        *static_cast<int32_t*>(k.field) = static_cast<int32_t>(n);
        return true;
    }
    case Kind::Int16: {
        // The edge and the aperture switch are held in 16 bits; their
        // ranges lie inside them.
        long n = to_int32(v);
        if (!accepted(k, static_cast<double>(n))) return false;
        *static_cast<int16_t*>(k.field) = static_cast<int16_t>(n);
        return true;
    }
    case Kind::Color:
    case Kind::Inverse: {
        // Only the low 16 bits of the number are kept.
        uint32_t n = static_cast<uint32_t>(to_int32(v));
        *static_cast<int16_t*>(k.field) = static_cast<int16_t>(static_cast<uint16_t>(n & 0xffffu));
        return true;
    }
    }
    return true;
}

// The refusal of one value on standard error, with the range it must lie in.
void report_refused(const SettingKey& k, const std::string& value)
{
    std::string why;
    if (k.limit != NO_LIMIT) why = ": " + limit_requirement(k.limit);
    fprintf(stderr, "Value %s of %s out of range, ignored%s.\n", value.c_str(), k.key, why.c_str());
}

// One line of the file, without its line feed; the carriage return of a
// CRLF line end is dropped too.
void read_line(const std::string& text)
{
    const std::string line = !text.empty() && text.back() == '\r' ? text.substr(0, text.size() - 1) : text;
    size_t p = 0;
    while (p < line.size() && blank_or_tab(line[p])) p++;
    size_t q = p;
    while (q < line.size() && !blank_or_tab(line[q])) q++;
    if (q == p) return;  // no word on the line
    std::string word = line.substr(p, q - p);
    const SettingKey* k = find_key(word);
    if (k == nullptr) {
        fprintf(stderr, "Unknown parameter %s ignored.\n", word.c_str());
        return;
    }
    if (q == line.size()) return;  // the key alone keeps the setting
    std::string value;
    if (k->kind == Kind::Path) {
        // A path may hold blanks; an empty one reads back empty.
        size_t a = q;
        while (a < line.size() && blank_or_tab(line[a])) a++;
        size_t b = line.size();
        while (b > a && blank_or_tab(line[b - 1])) b--;
        value = line.substr(a, b - a);
    } else {
        value = line.substr(q + 1);
        if (value.empty()) return;  // "KEY " keeps the setting
        trim_spaces(value);
    }
    // A NUL would cut a template's word short and a carriage return would
    // end up inside an argument: no value may hold either.
    if (value.find_first_of(std::string("\0\r", 2)) != std::string::npos) {
        std::string shown;
        for (char c : value) shown += c == '\0' ? "\\0" : c == '\r' ? "\\r" : std::string(1, c);
        fprintf(stderr, "Value %s of %s out of range, ignored.\n", shown.c_str(), k->key);
        return;
    }
    if (!store(*k, value)) report_refused(*k, value);
}

// A value as it is written: control characters, which would break the line
// structure or smuggle in further keys, become blanks.
std::string clean_text(const std::string& s)
{
    std::string t = s;
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return t;
}

// One number printed with fmt, however many digits it takes.
template <class T>
std::string printed(const char* fmt, T v)
{
    char small[64];
    const int n = snprintf(small, sizeof small, fmt, v);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return small;
    std::string big(static_cast<size_t>(n) + 1, '\0');
    snprintf(&big[0], big.size(), fmt, v);
    big.resize(static_cast<size_t>(n));
    return big;
}

std::string format_value(const SettingKey& k, int16_t color, int16_t inverse, float delay)
{
    switch (k.kind) {
    case Kind::Path:
    case Kind::Name80:
    case Kind::Template:
    case Kind::Text:
    case Kind::Optional:
        return clean_text(*static_cast<const std::string*>(k.field));
    case Kind::Code: {
        // Numeric codes as "%d", exactly as before; letter codes as K88.
        return observatory_code_setting_text(*static_cast<const int32_t*>(k.field));
    }
    case Kind::Int32:
        return printed(k.format, static_cast<int>(*static_cast<const int32_t*>(k.field)));
    case Kind::Int16:
        return printed(k.format, static_cast<int>(*static_cast<const int16_t*>(k.field)));
    case Kind::Color:
        return printed(k.format, color ? 1 : 0);
    case Kind::Inverse:
        return printed(k.format, inverse ? 1 : 0);
    case Kind::Delay:
        return printed(k.format, static_cast<double>(delay));
    case Kind::Double:
        return printed(k.format, *static_cast<const double*>(k.field));
    case Kind::Float:
        return printed(k.format, static_cast<double>(*static_cast<const float*>(k.field)));
    }
    return std::string();
}

// The value of the key named key (a number field), as a double.
double number_of(const char* key)
{
    for (const SettingKey& k : keys)
        if (strcmp(k.key, key) == 0) {
            if (k.kind == Kind::Float || k.kind == Kind::Delay) return *static_cast<const float*>(k.field);
            if (k.kind == Kind::Double) return *static_cast<const double*>(k.field);
        }
    return 0;
}

void set_number(const char* key, double v)
{
    for (const SettingKey& k : keys)
        if (strcmp(k.key, key) == 0) {
            if (k.kind == Kind::Float || k.kind == Kind::Delay) *static_cast<float*>(k.field) = static_cast<float>(v);
            if (k.kind == Kind::Double) *static_cast<double*>(k.field) = v;
        }
}

}  // namespace

std::string settings_path()
{
    const char* home = getenv("HOME");
    if (home == nullptr) {
        const passwd* pw = getpwuid(getuid());
        if (pw == nullptr || pw->pw_dir == nullptr) return std::string();
        home = pw->pw_dir;
    }
    return std::string(home) + "/.vornaskelrc";
}

int load_settings()
{
    std::string path = settings_path();
    FilePtr fp = path.empty() ? FilePtr() : open_file(path, "r");
    if (!fp) {
        hooks.alert("Can't open parameter file", path.c_str(), "");
        return VK_FAIL;
    }
    // Whole lines: a value longer than any fixed buffer stays one value.
    // The ordered pairs as they were before the file, to fall back on.
    double before[std::size(LIMIT_PAIRS)][2];
    for (size_t i = 0; i < std::size(LIMIT_PAIRS); i++) {
        before[i][0] = number_of(option_limit(LIMIT_PAIRS[i].low).key);
        before[i][1] = number_of(option_limit(LIMIT_PAIRS[i].high).key);
    }
    std::string line;
    while (read_line(fp.get(), line)) read_line(line);  // each line read is applied
    // A pair the file leaves out of order (an inner radius not below the
    // outer one) would make every detection fail: both keep their values
    // from before the file.
    for (size_t i = 0; i < std::size(LIMIT_PAIRS); i++) {
        const char* lo_key = option_limit(LIMIT_PAIRS[i].low).key;
        const char* hi_key = option_limit(LIMIT_PAIRS[i].high).key;
        const double lo = number_of(lo_key), hi = number_of(hi_key);
        if (lo < hi) continue;
        fprintf(stderr, "Values %g of %s and %g of %s ignored: %s; kept %g and %g.\n", lo, lo_key, hi, hi_key,
                pair_requirement(LIMIT_PAIRS[i]).c_str(), before[i][0], before[i][1]);
        set_number(lo_key, before[i][0]);
        set_number(hi_key, before[i][1]);
    }
    return VK_OK;
}

DisplayValues state_display_values()
{
    DisplayValues d;
    d.color = state.color;
    d.inverse = state.inverse;
    d.delay = state.delay;
    return d;
}

int save_settings()
{
    return save_settings(state_display_values());
}

int save_settings(const DisplayValues& display)
{
    std::string path = settings_path();
    if (path.empty()) {
        hooks.alert("Can't open parameter file", path.c_str(), "");
        return VK_FAIL;
    }

    std::string text;
    for (const SettingKey& k : keys) {
        std::string value = format_value(k, display.color, display.inverse, display.delay);
        if (k.kind == Kind::Optional && value.empty()) continue;
        text += k.key;
        text += ' ';
        text += value;
        text += '\n';
    }
    // A new settings file is private: it may hold the identification user
    // and mail addresses.
    const int written = write_user_file(path, text, USERFILE_PRIVATE);
    const char* why = strerror(errno);
    if (written == USERFILE_REFUSED) {
        hooks.alert("Can't open parameter file", path.c_str(), why);
        return VK_FAIL;
    }
    if (written != USERFILE_OK) {
        hooks.alert("Error in closing parameter file", path.c_str(), why);
        return VK_FAIL;
    }
    return VK_OK;
}
