// Field and position requests to the identification server, their reply
// parsers, and the frame update of the "Asteroids" button.
#include "asteroids/asteroids.hpp"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asteroids/asteroid_client.hpp"
#include "hooks.hpp"
#include "markers.hpp"
#include "message.hpp"
#include "parsecoor.hpp"

namespace {

// Columns of a reply line, 0-based: designation 6 .. 23, tokens from 25.
constexpr size_t DESIGNATION_AT = 6;
constexpr size_t DESIGNATION_LEN = 18;
constexpr size_t TOKENS_AT = 25;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// The blank-separated tokens of line from position `from` on.
std::vector<std::string> tokens_from(const std::string& line, size_t from)
{
    std::vector<std::string> out;
    size_t p = from;
    while (p < line.size()) {
        while (p < line.size() && blank(line[p])) p++;
        size_t q = p;
        while (q < line.size() && !blank(line[q])) q++;
        if (q > p) out.push_back(line.substr(p, q - p));
        p = q;
    }
    return out;
}

// A whole token read as a finite number that fits a float.
bool number_token(const std::string& t, double& v)
{
    const char* s = t.c_str();
    char* end = nullptr;
    errno = 0;
    v = strtod(s, &end);
    return end != s && *end == '\0' && errno != ERANGE && std::isfinite(v) && std::fabs(v) <= FLT_MAX;
}

// The number of the first token: a decimal integer, 0 when it is not one.
// False when it is one no object has (negative, or beyond the largest
// number there can be).
bool object_number(const std::string& line, int32_t& number)
{
    number = 0;
    std::vector<std::string> t = tokens_from(line, 0);
    if (t.empty()) return true;
    const std::string& s = t[0];
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return true;
    for (size_t k = i; k < s.size(); k++)
        if (s[k] < '0' || s[k] > '9') return true;
    errno = 0;
    long long v = strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE || v < 0 || v > ASTEROID_MAX_NUMBER) return false;
    number = static_cast<int32_t>(v);
    return true;
}

// The parts every object line has: number, designation and at least `need`
// tokens from column 26 on. REPLY_NO_OBJECT for a line of 24 characters or
// fewer or one with fewer tokens, REPLY_UNREADABLE for one whose number no
// object has.
int object_line(const char* text, AsteroidRecord& r, size_t need, std::vector<std::string>& tokens)
{
    if (text == nullptr) return REPLY_NO_OBJECT;
    std::string line(text);
    if (line.size() <= DESIGNATION_AT + DESIGNATION_LEN) return REPLY_NO_OBJECT;
    tokens = tokens_from(line, TOKENS_AT);
    if (tokens.size() < need) return REPLY_NO_OBJECT;
    memset(&r, 0, sizeof r);
    if (!object_number(line, r.number)) return REPLY_UNREADABLE;
    memcpy(r.designation, line.data() + DESIGNATION_AT, DESIGNATION_LEN);
    r.designation[DESIGNATION_LEN] = '\0';
    return REPLY_OBJECT;
}

// The position tokens, read strictly: the server's text is an angle or a
// fault, never wrapped into some other place on the sky.
bool sky_tokens(const std::vector<std::string>& t, AsteroidRecord& r)
{
    return parse_ra_strict(t[0], r.ra) && parse_dec_strict(t[1], r.dec);
}

bool empty_text(const char* s)
{
    return s == nullptr || *s == '\0';
}

}  // namespace

int read_fitsline(const char* line, AsteroidRecord* records, int i)
{
    if (line && (strstr(line, "ERROR") || strstr(line, "WARNING"))) return REPLY_NO_OBJECT;
    AsteroidRecord r;
    std::vector<std::string> t;
    if (int what = object_line(line, r, 5, t); what != REPLY_OBJECT) return what;
    double x, y, mag;
    if (!sky_tokens(t, r) || !number_token(t[2], x) || !number_token(t[3], y) || !number_token(t[4], mag))
        return REPLY_UNREADABLE;
    r.x = x;
    r.y = y;
    r.mag = static_cast<float>(mag);
    records[i] = r;
    return REPLY_OBJECT;
}

int read_checkline(const char* line, AsteroidRecord* records, int i)
{
    AsteroidRecord r;
    std::vector<std::string> t;
    if (int what = object_line(line, r, 4, t); what != REPLY_OBJECT) return what;
    double mag, distance;
    if (!sky_tokens(t, r) || !number_token(t[2], mag) || !number_token(t[3], distance) || distance < 0)
        return REPLY_UNREADABLE;
    r.mag = static_cast<float>(mag);
    r.distance = static_cast<float>(distance);
    records[i] = r;
    return REPLY_OBJECT;
}

std::string unreadable_records_text(int unreadable)
{
    if (unreadable <= 0) return "";
    return std::to_string(unreadable) +
           (unreadable == 1 ? " unreadable record of the server's reply was skipped"
                            : " unreadable records of the server's reply were skipped");
}

std::string partial_reply_text(int objects)
{
    if (objects <= 0) return "The reply broke off before its first object";
    return "The reply broke off after " + std::to_string(objects) + (objects == 1 ? " object" : " objects") +
           "; the partial list was not used";
}

namespace {

using Parser = int (*)(const char*, AsteroidRecord*, int);
// Whether a record read from the reply can be an object of the request.
using Plausible = bool (*)(const AsteroidRecord&, const Frame*);

void set_outcome(AsteroidOutcome* outcome, AsteroidOutcome value)
{
    if (outcome) *outcome = value;
}

// The exchange and the parsing of its object lines into records (at most
// ASTEROID_MAX_RECORDS; later object lines are read but not kept), the
// unreadable records (and those that plausible, when given, refuses)
// counted in unreadable (when given). A reply that begins with "ERROR" is
// the server's refusal: it is shown whole in one alert and the result is
// -1. A reply cut short is a failure whose alert names what came of it.
int request_records(const char* server, const char* identifier, const std::string& request, Parser parse,
                    AsteroidRecord* records, int* unreadable, AsteroidOutcome* outcome,
                    Plausible plausible = nullptr, const Frame* frame = nullptr)
{
    int skipped = 0;
    if (unreadable) *unreadable = 0;
    set_outcome(outcome, AsteroidOutcome::Failed);
    std::vector<std::string> lines;
    ExchangeEnd end = ExchangeEnd::Failed;
    const bool replied = asteroid_exchange(server, identifier, request, lines, &end);
    int n = 0;
    for (const std::string& l : lines) {
        // Past the record limit the lines are still read, for the count.
        AsteroidRecord r;
        int what = parse(l.c_str(), &r, 0);
        if (what == REPLY_OBJECT && plausible && !plausible(r, frame)) what = REPLY_UNREADABLE;
        if (what == REPLY_UNREADABLE) skipped++;
        else if (what == REPLY_OBJECT && n < ASTEROID_MAX_RECORDS) records[n++] = r;
    }
    if (!replied) {
        if (end == ExchangeEnd::Cancelled) set_outcome(outcome, AsteroidOutcome::Cancelled);
        if (end == ExchangeEnd::CutShort && progress_shown())
            hooks.alert("Server timeout or error", partial_reply_text(n).c_str(), "");
        return -1;
    }
    if (!lines.empty() && lines[0].compare(0, 5, "ERROR") == 0) {
        std::string text;
        for (const std::string& l : lines)
            if (!l.empty()) text += (text.empty() ? "" : "\n") + l;
        hooks.alert(text.c_str(), "", "");
        return -1;
    }
    if (unreadable) *unreadable = skipped;
    set_outcome(outcome, AsteroidOutcome::Answered);
    return n;
}

// A field object on the frame or at most the frame's width and height
// beyond its edges.
bool on_or_near_frame(const AsteroidRecord& r, const Frame* f)
{
    const double w = f->header.naxes[0], h = f->header.naxes[1];
    return r.x >= -w && r.x <= 2 * w && r.y >= -h && r.y <= 2 * h;
}

// Whether the frame has a sky position to ask about: a WCS with a scale.
bool has_sky_position(const Frame& f)
{
    const FitsHeaderInfo& h = f.header;
    return h.cdelt1 != 0 && h.cdelt2 != 0 && std::isfinite(h.cdelt1) && std::isfinite(h.cdelt2) &&
           std::isfinite(h.crval1) && std::isfinite(h.crval2) && std::fabs(h.crval2) <= 90 && h.naxes[0] > 0 &&
           h.naxes[1] > 0;
}

const char* NO_SOLUTION = "The frame has no astrometric solution!";

}  // namespace

int check_asteroid(AsteroidRecord* records, double jd, double ra, double dec, double radius, const char* server,
                   const char* identifier, float maxmag, int* unreadable, AsteroidOutcome* outcome)
{
    if (unreadable) *unreadable = 0;
    set_outcome(outcome, AsteroidOutcome::NotAsked);
    if (empty_text(server) || empty_text(identifier)) return -1;
    // format_ra and format_dec keep their texts in separate buffers.
    char request[200];
    snprintf(request, sizeof request, "check jd%.8f %s %s %f %.2f\n", jd, format_ra(ra), format_dec(dec), radius,
             static_cast<double>(maxmag));
    return request_records(server, identifier, request, read_checkline, records, unreadable, outcome);
}

int get_asteroids(std::vector<Frame>& frames, int n, const char* server, const char* identifier, float maxmag,
                  int* unreadable, AsteroidOutcome* outcome)
{
    if (unreadable) *unreadable = 0;
    set_outcome(outcome, AsteroidOutcome::NotAsked);
    if (empty_text(server) || empty_text(identifier)) return -1;
    Frame& f = frames[n];
    const FitsHeaderInfo& h = f.header;
    if (!has_sky_position(f)) {
        // A request of zeros would only bring back an error.
        hooks.alert(NO_SOLUTION, "", "");
        return -1;
    }
    char request[400];
    snprintf(request, sizeof request, "fits %.8f %.6f %.6f %.6f %.6f %e %e %e %d %d %.2f\n", f.jd, h.crval1, h.crval2,
             h.crpix1, h.crpix2, h.cdelt1, h.cdelt2, h.crota, static_cast<int>(h.naxes[0]),
             static_cast<int>(h.naxes[1]), static_cast<double>(maxmag));
    std::vector<AsteroidRecord> records(ASTEROID_MAX_RECORDS);
    int count = request_records(server, identifier, request, read_fitsline, records.data(), unreadable, outcome,
                                on_or_near_frame, &f);
    if (count < 0) return -1;

    if (count > 0) {
        remove_all_markers(frames, n);
        Frame& g = frames[n];
        g.imagelist.s.clear();
        g.imagelist.n = 0;
        reserve_marker_space(frames, n, count);
        g.imagelist.s.assign(static_cast<size_t>(count), Star());
        for (int i = 0; i < count; i++) {
            const AsteroidRecord& r = records[static_cast<size_t>(i)];
            std::string label = r.number != 0 ? std::to_string(r.number) : std::string(r.designation);
            append_marker(frames, n, static_cast<float>(r.x), static_cast<float>(r.y), 5.0f, label, MARK_YELLOW,
                          MARK_BOX);
            Star& s = g.imagelist.s[static_cast<size_t>(i)];
            s.index = i;
            s.x = r.x;
            s.y = r.y;
            s.ra = r.ra;
            s.dec = r.dec;
            s.number = 0;
            s.match = -1;
        }
        g.imagelist.n = count;
    }
    notify_frame_changed(n, FrameChange::Stars);
    return count;
}

int asteroidsC(std::vector<Frame>& frames, int n)
{
    if (n < 0 || n >= state.nframes) {
        hooks.alert("No image loaded!", "", "");
        return -1;
    }
    const Frame& f = frames[n];
    if (!has_sky_position(f)) {
        hooks.alert(NO_SOLUTION, "", "");
        return -1;
    }
    if (!f.header.matched && !f.matched &&
        !hooks.question("There is no indication that the WCS values can be trusted.\n\n"
                        "Would you like to continue anyway?"))
        return -1;
    if (state.asteroid_server.empty() || state.asteroid_id.empty()) {
        hooks.alert("Server address not specified!", "", "");
        return -1;
    }
    int unreadable = 0;
    int count = get_asteroids(frames, n, state.asteroid_server.c_str(), state.asteroid_id.c_str(),
                              state.asteroid_maxmag, &unreadable);
    // The frame is drawn with the new markers before the alert shows.
    if (unreadable > 0) {
        std::string title = count > 0 ? "Objects marked: " + std::to_string(count) : std::string("Nothing found!");
        hooks.alert(title.c_str(), unreadable_records_text(unreadable).c_str(), "");
    }
    return count;
}
