// The values of the Settings window: shown texts and stored edits.
#include "setwindow.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "astrometry.hpp"
#include "catalogs.hpp"

namespace {

// The option field of defvals behind a Count or Match input.
bool option_of(SettingsField f, OptionField& o)
{
    // Seventeen Count and Match inputs, each paired with the defvals option field it edits. A
    // linear search finds f; an input not listed returns false and leaves o unchanged, so callers
    // test the result before reading o.
    static const struct { SettingsField s; OptionField o; } map[] = {
        {SF_SIGMA, OPT_SIGMA},       {SF_MINBRIGHT, OPT_MINBRIGHT}, {SF_STARSIZE, OPT_STARSIZE},
        {SF_GRIDSIZE, OPT_GRIDSIZE}, {SF_EDGE, OPT_EDGE},           {SF_SATLEVEL, OPT_SATLEVEL},
        {SF_INNER, OPT_INNER},       {SF_OUTER, OPT_OUTER},         {SF_MIN, OPT_MIN},
        {SF_FIRSTBRIGHT, OPT_FIRSTBRIGHT}, {SF_NSTAR, OPT_NSTAR},   {SF_POSERRMAX, OPT_POSERRMAX},
        {SF_MINDIST, OPT_MINDIST},   {SF_MAXRES, OPT_MAXRES},       {SF_MINMAG, OPT_MINMAG},
        {SF_MAXMAG, OPT_MAXMAG},     {SF_EXTAREA, OPT_EXTAREA},
    };
    for (const auto& m : map)
        if (m.s == f) {
            o = m.o;
            return true;
        }
    return false;
}

// The text fields and their records; nullptr for the others.
std::string* text_of(SettingsField f)
{
    switch (f) {
    case SF_OBSERVER: return &observatory.observer;
    case SF_TELESCOPE: return &observatory.telescope;
    case SF_INSTRUMENT: return &observatory.instrument;
    case SF_MAIL_TO: return &mail.to;
    case SF_MAIL_CC: return &mail.cc;
    case SF_MAIL_TITLE: return &mail.title;
    case SF_MAIL_FILE: return &mail.file;
    case SF_BROWSER: return &state.browser;
    case SF_HELPFILE: return &state.helpfile;
    case SF_ASTEROID_SERVER: return &state.asteroid_server;
    case SF_ASTEROID_ID: return &state.asteroid_id;
    default: break;
    }
    // The nine command-template inputs run without a gap in the enum from SF_TEL_START to
    // SF_CCD_EXPOSE, so the offset is the template index: SF_TEL_PARK gives templates[2] and
    // SF_CCD_EXPOSE gives templates[8]. Reordering the enum would break this.
    if (f >= SF_TEL_START && f <= SF_CCD_EXPOSE) return &telescope.templates[f - SF_TEL_START];
    return nullptr;
}

// The catalog index of a path input, or -1 for every other input; callers test for a value of at
// least 0.
int catalog_of(SettingsField f)
{
    switch (f) {
    case SF_USNO_PATH: return CAT_USNO;
    case SF_ACT_PATH: return CAT_ACT;
    case SF_GSC_NORTH_PATH: return CAT_GSC_NORTH;
    case SF_GSC_SOUTH_PATH: return CAT_GSC_SOUTH;
    default: return -1;
    }
}

// A decimal value with its range in the table of limits, shown as fmt.
template <class T>
SettingsEdit store_real(T& field, const std::string& text, LimitId id, const char* fmt)
{
    // Starts with no messages and rewrite off, so an accepted value is not written back unless the
    // caller turns rewrite on.
    SettingsEdit e;
    double v;
    // Text without a number, or a number outside the limit of id, leaves field unchanged and asks
    // for the old value to be shown again.
    if (text_to_real(text, v) && within_limit(id, v)) {
        field = static_cast<T>(v);
    } else {
        e.messages.push_back(out_of_range(text, id));
        e.rewrite = true;
    }
    // Formatted from the field after the store: a refusal shows the old value, and an accepted one
    // shows what the field of type T now holds. With "%.3f" and a float field, 0.01234 shows as
    // "0.012".
    e.text = format_number(fmt, static_cast<double>(field));
    return e;
}

SettingsEdit store_code(const std::string& text)
{
    SettingsEdit e;
    e.rewrite = true;
    // Three digits or a letter and two digits (K88); anything else is
    // refused with the message that names both forms.
    int32_t code = 0;
    if (parse_observatory_code(text, code))
        observatory.code = code;
    else
        e.messages.push_back(out_of_range(text, LIM_OBSERVATORY));
    // Formatted from observatory.code after the attempt, so a refused text is replaced by the old
    // code.
    e.text = observatory_code_setting_text(observatory.code);
    return e;
}

SettingsEdit store_autolevel(const std::string& text)
{
    SettingsEdit e = store_real(state.autolevel_high, text, LIM_AUTOLEVEL, "%.3f");
    // A refused value returns as store_real built it, with its message and the old value written
    // back.
    if (!e.messages.empty()) return e;
    // An accepted value is not written back.
    e.rewrite = false;
    const float v = state.autolevel_high;
    // Accepted values outside the suggested band are kept and still get the hint: 0.05 and 0.001
    // are stored with the message, while 0.01 gets none.
    if (static_cast<double>(v) >= 0.02 || static_cast<double>(v) < 0.003)
        e.messages.push_back({"Suggestested values for this parameter are between", "0.003 and 0.02.", ""});
    return e;
}

}  // namespace

bool settings_field_text(SettingsField f, std::string& text)
{
    int cat = catalog_of(f);
    if (cat >= 0) {
        text = catalog[cat].path;
        return true;
    }
    OptionField o;
    if (option_of(f, o)) {
        // The Count page shows the intensity rounded, like the settings file.
        text = f == SF_MINBRIGHT ? format_number("%.0f", static_cast<double>(defvals.info.minbright))
                                 : option_text(defvals, o);
        return true;
    }
    switch (f) {
    case SF_OBSERVATORY: text = observatory_code_setting_text(observatory.code); return true;
    case SF_LONGITUDE: text = format_number("%.6f", observatory.longitude); return true;
    case SF_LATITUDE: text = format_number("%.6f", observatory.latitude); return true;
    case SF_AUTOLEVEL: text = format_number("%.3f", static_cast<double>(state.autolevel_high)); return true;
    case SF_WIDTH: text = int_text(state.width); return true;
    case SF_HEIGHT: text = int_text(state.height); return true;
    case SF_ASTEROID_MAXMAG: text = format_number("%.1f", static_cast<double>(state.asteroid_maxmag)); return true;
    case SF_BROWSER:
    case SF_HELPFILE:
    case SF_ASTEROID_SERVER:
    case SF_ASTEROID_ID:
        // Not set: the input keeps what it showed.
        if (text_of(f)->empty()) return false;
        text = *text_of(f);
        return true;
    default: break;
    }
    // Observer, telescope, instrument, the mail fields and the command templates are shown even
    // when empty, which clears whatever the input held.
    if (std::string* t = text_of(f)) {
        text = *t;
        return true;
    }
    return false;
}

SettingsEdit store_settings_field(SettingsField f, const std::string& text, const ImageInfo* image)
{
    SettingsEdit e;
    int cat = catalog_of(f);
    if (cat >= 0) {
        store_catalog_path(cat, text);
        return e;
    }
    OptionField o;
    if (option_of(f, o)) {
        // The edge is judged against image. Every option input is rewritten with the checker's
        // text, whether the value was accepted or not.
        Checked<double> c = edit_option(defvals, o, text, image);
        e.messages = c.messages;
        e.rewrite = true;
        e.text = c.text;
        return e;
    }
    switch (f) {
    case SF_OBSERVATORY: return store_code(text);
    case SF_LONGITUDE: {
        // Rewrite is forced on, so an accepted longitude is shown again in "%.6f": "12.5" becomes
        // "12.500000".
        SettingsEdit e = store_real(observatory.longitude, text, LIM_LONGITUDE, "%.6f");
        e.rewrite = true;
        return e;
    }
    case SF_LATITUDE: {
        SettingsEdit e = store_real(observatory.latitude, text, LIM_LATITUDE, "%.6f");
        e.rewrite = true;
        return e;
    }
    case SF_AUTOLEVEL: return store_autolevel(text);
    case SF_WIDTH:
    case SF_HEIGHT: return e;
    case SF_OBSERVER:
    case SF_TELESCOPE:
    // Only the first 80 characters are kept, but the input is not rewritten, so it may still show
    // a longer text than the record holds.
    case SF_INSTRUMENT: *text_of(f) = text.substr(0, 80); return e;
    case SF_ASTEROID_MAXMAG: {
        // Only a refused value is written back.
        return store_real(state.asteroid_maxmag, text, LIM_ASTEROID_MAXMAG, "%.1f");
    }
    default: break;
    }
    // Command templates keep their first TEMPLATE_MAX characters, again without rewriting the
    // input.
    if (f >= SF_TEL_START && f <= SF_CCD_EXPOSE) {
        *text_of(f) = text.substr(0, TEMPLATE_MAX);
        return e;
    }
    // Mail fields, browser, help file, asteroid server and user are stored whole.
    if (std::string* t = text_of(f)) *t = text;
    return e;
}

bool store_settings_fitorder(long order)
{
    // An order outside 1..5 is refused, and defvals.match.fitorder stays as it was.
    if (order < 1 || order > 5) return false;
    defvals.match.fitorder = static_cast<int32_t>(order);
    return true;
}
