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
int32_t object_number(const std::string& line)
{
    std::vector<std::string> t = tokens_from(line, 0);
    if (t.empty()) return 0;
    const std::string& s = t[0];
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return 0;
    for (size_t k = i; k < s.size(); k++)
        if (s[k] < '0' || s[k] > '9') return 0;
    errno = 0;
    long v = strtol(s.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return 0;
    return static_cast<int32_t>(v);
}

// The parts every object line has: number, designation and at least `need`
// tokens from column 26 on. False for a line of 24 characters or fewer.
bool object_line(const char* text, AsteroidRecord& r, size_t need, std::vector<std::string>& tokens)
{
    if (text == nullptr) return false;
    std::string line(text);
    if (line.size() <= DESIGNATION_AT + DESIGNATION_LEN) return false;
    tokens = tokens_from(line, TOKENS_AT);
    if (tokens.size() < need) return false;
    memset(&r, 0, sizeof r);
    r.number = object_number(line);
    memcpy(r.designation, line.data() + DESIGNATION_AT, DESIGNATION_LEN);
    r.designation[DESIGNATION_LEN] = '\0';
    return true;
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
    if (!object_line(line, r, 5, t)) return REPLY_NO_OBJECT;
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
    if (!object_line(line, r, 4, t)) return REPLY_NO_OBJECT;
    double mag, distance;
    if (!sky_tokens(t, r) || !number_token(t[2], mag) || !number_token(t[3], distance)) return REPLY_UNREADABLE;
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

namespace {

// The exchange and the parsing of its object lines into records (at most
// ASTEROID_MAX_RECORDS; later object lines are read but not kept), the
// unreadable records counted in unreadable (when given). A reply that
// begins with "ERROR" is the server's refusal: it is shown whole in one
// alert and the result is -1.
int request_records(const char* server, const char* identifier, const std::string& request,
                    int (*parse)(const char*, AsteroidRecord*, int), AsteroidRecord* records, int* unreadable)
{
    int skipped = 0;
    if (unreadable) *unreadable = 0;
    std::vector<std::string> lines;
    if (!asteroid_exchange(server, identifier, request, lines)) return -1;
    if (!lines.empty() && lines[0].compare(0, 5, "ERROR") == 0) {
        std::string text;
        for (const std::string& l : lines)
            if (!l.empty()) text += (text.empty() ? "" : "\n") + l;
        hooks.alert(text.c_str(), "", "");
        return -1;
    }
    int n = 0;
    for (const std::string& l : lines) {
        // Past the record limit the lines are still read, for the count.
        AsteroidRecord r;
        int what = parse(l.c_str(), &r, 0);
        if (what == REPLY_UNREADABLE) skipped++;
        else if (what == REPLY_OBJECT && n < ASTEROID_MAX_RECORDS) records[n++] = r;
    }
    if (unreadable) *unreadable = skipped;
    return n;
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
                   const char* identifier, float maxmag, int* unreadable)
{
    if (unreadable) *unreadable = 0;
    if (empty_text(server) || empty_text(identifier)) return -1;
    // format_ra and format_dec keep their texts in separate buffers.
    char request[200];
    snprintf(request, sizeof request, "check jd%.8f %s %s %f %.2f\n", jd, format_ra(ra), format_dec(dec), radius,
             static_cast<double>(maxmag));
    return request_records(server, identifier, request, read_checkline, records, unreadable);
}

int get_asteroids(std::vector<Frame>& frames, int n, const char* server, const char* identifier, float maxmag,
                  int* unreadable)
{
    if (unreadable) *unreadable = 0;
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
    int count = request_records(server, identifier, request, read_fitsline, records.data(), unreadable);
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
