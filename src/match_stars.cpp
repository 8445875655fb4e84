// Astrometry drivers of one frame and the star-list file.
#include "match_stars.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "act/readact.hpp"
#include "field_compare/field_compare.hpp"
#include "files.hpp"
#include "guide/readguide.hpp"
#include "hooks.hpp"
#include "message.hpp"
#include "markers.hpp"
#include "parsecoor.hpp"
#include "pelunkar/stetje.hpp"
#include "pelunkar/utilities.hpp"
#include "skywcs.hpp"
#include "midexposure.hpp"
#include "time.hpp"
#include "usno/readusno.hpp"

namespace {

// RA and Dec of every image star of the frame from its header WCS; a star
// whose conversion fails keeps what it had.
void stars_from_header_wcs(Frame& f)
{
    for (int i = 0; i < f.imagelist.n; i++) {
        Star& s = f.imagelist.s[static_cast<size_t>(i)];
        pixel_to_sky_deg(f.header, s.x + 1.0, s.y + 1.0, s.ra, s.dec);
    }
}

// Drops the frame's image-star list and its markers.
void drop_image_list(std::vector<Frame>& frames, int n)
{
    remove_all_markers(frames, n);
    frames[n].imagelist.s.clear();
    frames[n].imagelist.s.shrink_to_fit();
    frames[n].imagelist.n = 0;
}

// One red circle per image star, sized by its flux against the largest flux
// (the largest |flux| when absolute is set).
void mark_image_stars(std::vector<Frame>& frames, int n, bool absolute)
{
    Frame& f = frames[n];
    if (f.imagelist.n <= 0) return;
    reserve_marker_space(frames, n, f.imagelist.n);
    float m = 0;
    for (int i = 0; i < f.imagelist.n; i++) {
        float v = f.imagelist.s[static_cast<size_t>(i)].flux;
        if (absolute) v = fabsf(v);
        if (v > m) m = v;
    }
    for (int i = 0; i < frames[n].imagelist.n; i++) {
        const Star& s = frames[n].imagelist.s[static_cast<size_t>(i)];
        append_marker(frames, n, static_cast<float>(s.x), static_cast<float>(s.y),
                      star_marker_size(s.flux, m), "", 1, 0);
    }
}

// Remembered directories and patterns of the two file selectors.
struct SelectorMemory {
    std::string directory;
    std::string pattern = "*.dat";
};
SelectorMemory save_selector, load_selector;

// The file a star-list operation works on: the suggested name beside the
// image, or the selector's choice (empty when cancelled).
std::string star_list_file(const Frame& f, StarListPath which, SelectorMemory& memory, const char* prompt)
{
    std::string suggested = make_output_filename(f.info.name, "dat");
    if (which == StarListPath::Suggested) return suggested;
    std::string directory = memory.directory, pattern = memory.pattern, name = suggested;
    // Until a choice has set the directory, the selector opens beside the
    // image, where the suggested file belongs (and where the automatic
    // astrometry looks for it), not in the program's working directory.
    size_t slash = suggested.rfind('/');
    if (slash != std::string::npos) {
        if (directory.empty()) directory = slash == 0 ? "/" : suggested.substr(0, slash);
        name = suggested.substr(slash + 1);
    }
    std::string chosen = hooks.select_file(SELECTOR_STAR_LIST, prompt, directory, pattern, name);
    if (chosen.empty()) return chosen;
    memory.directory = directory;
    memory.pattern = pattern;
    return chosen;
}

// Image stars with a catalog partner that took part in a fit.
std::vector<int> reference_stars(const Frame& g)
{
    std::vector<int> refs;
    for (int i = 0; i < g.imagelist.n; i++) {
        const Star& s = g.imagelist.s[static_cast<size_t>(i)];
        if (s.match >= 0 && s.match < g.star.n && s.flags) refs.push_back(i);
    }
    return refs;
}

// "Average residual: ..." of the reference stars.
std::string mean_residual_row(const Frame& g, const std::vector<int>& refs)
{
    double sum = 0;
    for (int i : refs) sum += g.imagelist.s[static_cast<size_t>(i)].residual;
    double mean = refs.empty() ? 0.0 : sum / static_cast<double>(refs.size());
    char mean_row[64];
    snprintf(mean_row, sizeof mean_row, "Average residual: %.2f\"", mean);
    return mean_row;
}

}  // namespace

// ---- Drivers ---------------------------------------------------------------

int detect_stars(std::vector<Frame>& frames, int n)
{
    if (!frames[n].imagelist.s.empty()) {
        drop_image_list(frames, n);
        notify_frame_changed(n, FrameChange::Stars);
    }
    int32_t capacity = IMAGE_LIST_SIZE;
    std::vector<Star> list(static_cast<size_t>(capacity), blank_image_star());
    int32_t count = stetje(frames[n].info, &capacity, &list);
    Frame& f = frames[n];
    f.imagelist.s = std::move(list);
    f.imagelist.n = count;
    if (f.header.matched) stars_from_header_wcs(f);
    return count;
}

int detect_and_mark_stars(std::vector<Frame>& frames, int n)
{
    const int count = detect_stars(frames, n);
    if (count > 0) {
        mark_image_stars(frames, n, false);
        frames[n].stars_detected = 1;
        notify_frame_changed(n, FrameChange::Stars);
    }
    return count;
}

int match_stars(std::vector<Frame>& frames, int n, bool act_failure_ends)
{
    clear_match_failure_reason();
    {
        Frame& f = frames[n];
        const ImageInfo& info = f.info;
        CatalogMap& map = f.map;
        map.nx = info.xmax - info.xmin + 3;
        map.ny = info.ymax - info.ymin + 3;
        double ra = 0, dec = 0;
        if (pixel_to_sky_deg(f.header, (info.xmin + info.xmax) / 2 + 1, (info.ymin + info.ymax) / 2 + 1, ra,
                             dec)) {
            map.ra = ra;
            map.dec = dec;
        } else {
            map.ra = f.ra;
            map.dec = f.dec;
            map.nx = f.header.naxes[0];
            map.ny = f.header.naxes[1];
        }
        map.width = fabs(f.xscale) * map.nx / 3600.0;
        map.height = fabs(f.yscale) * map.ny / 3600.0;
        map.rotation = f.rotation;
        if (f.star.s.size() != static_cast<size_t>(CATALOG_STARS_MAX)) {
            f.star.s.assign(static_cast<size_t>(CATALOG_STARS_MAX), Star());
            f.star.n = 0;
        }
    }

    if (!catalog[CAT_USNO].use && !catalog[CAT_ACT].use && !catalog[CAT_GSC_NORTH].use &&
        !catalog[CAT_GSC_SOUTH].use)
        return VK_CANCEL;

    Frame& f = frames[n];
    f.map.n = 0;
    // Catalogs whose reader failed; with no star at all the list was not
    // full, so each of them could not be read.
    std::vector<const char*> failed;
    // When the caller says so, an ACT zone that cannot be read ends the
    // matching; the reader has already written its message.
    if (catalog[CAT_ACT].use &&
        get_act_stars(f.map, f.star.s, catalog[CAT_ACT].path, f.jd, act_failure_ends) != VK_OK) {
        if (act_failure_ends) return MATCH_ACT_UNREADABLE;
        failed.push_back(catalog[CAT_ACT].name);
    }
    if ((catalog[CAT_GSC_NORTH].use || catalog[CAT_GSC_SOUTH].use) &&
        get_guide_stars(f.map, f.star.s, catalog[CAT_GSC_NORTH].path, catalog[CAT_GSC_SOUTH].path) != VK_OK)
        failed.push_back(catalog[catalog[CAT_GSC_NORTH].use ? CAT_GSC_NORTH : CAT_GSC_SOUTH].name);
    if (catalog[CAT_USNO].use && get_usno_stars(f.map, f.star.s, catalog[CAT_USNO].path) != VK_OK)
        failed.push_back(catalog[CAT_USNO].name);
    f.star.n = f.map.n;

    if (f.star.n == 0) {
        // Batch runs end with "Matching failed!": the log says which step.
        if (failed.empty())
            log_match_failure(state.log, "Catalog extraction: no star of the catalogs in use lies in the field");
        for (const char* name : failed)
            log_match_failure(state.log, std::string("Catalog extraction: the ") + name + " catalog could not be read");
        return MATCH_NO_CATALOG_STARS;
    }
    fprintf(state.log, "    Number of stars from the catalog:%d\n", f.star.n);

    int count = field_compare(f.imagelist, f.star, f.match, frames, n);
    if (count <= 3) return VK_FAIL;

    Frame& g = frames[n];
    g.matched = 1;
    const std::vector<int> refs = reference_stars(g);
    fprintf(state.log, "Number of reference stars: %d\n", static_cast<int>(refs.size()));
    fprintf(state.log, "%s\n", mean_residual_row(g, refs).c_str());
    return VK_OK;
}

void show_match_report(std::vector<Frame>& frames, int n)
{
    const Frame& g = frames[n];
    const std::vector<int> refs = reference_stars(g);
    std::vector<std::string> rows;
    rows.emplace_back("Image no.     RA       DEC          Cat. no.       RA        DEC        err");
    double m = 1e10;
    for (int i : refs) {
        double pf = g.star.s[static_cast<size_t>(g.imagelist.s[static_cast<size_t>(i)].match)].flux;
        if (pf < m) m = pf;
    }
    for (int i : refs) {
        const Star& s = frames[n].imagelist.s[static_cast<size_t>(i)];
        const Star& p = frames[n].star.s[static_cast<size_t>(s.match)];
        std::string ra1 = format_ra(s.ra), dec1 = format_dec(s.dec);
        std::string ra2 = format_ra(p.ra), dec2 = format_dec(p.dec);
        char row[200];
        snprintf(row, sizeof row, "%08d %s %s %c%12.0f %s %s %6.2f", s.index, ra1.c_str(), dec1.c_str(),
                 static_cast<char>(p.catalog), p.number, ra2.c_str(), dec2.c_str(),
                 static_cast<double>(s.residual));
        rows.emplace_back(row);
        append_marker(frames, n, static_cast<float>(p.x), static_cast<float>(p.y),
                      reference_marker_size(p.flux, static_cast<float>(m)), "", 3, 2);
    }
    rows.emplace_back(std::string(77, '-'));
    rows.emplace_back("Number of reference stars: " + std::to_string(refs.size()));
    rows.emplace_back(mean_residual_row(frames[n], refs));
    hooks.fill_report(rows);
    notify_frame_changed(n, FrameChange::Stars);
}

MatchFailureLines match_failure_lines(const std::string& reason)
{
    MatchFailureLines l;
    const size_t cut = reason.find("; ");
    l.first = reason.substr(0, cut);
    if (cut != std::string::npos) {
        l.second = reason.substr(cut + 2);
        if (!l.second.empty()) l.second[0] = static_cast<char>(toupper(static_cast<unsigned char>(l.second[0])));
    }
    return l;
}

int match_and_report_stars(std::vector<Frame>& frames, int n)
{
    const int status = match_stars(frames, n, false);
    // The alert says why, as the log does.
    const MatchFailureLines why = match_failure_lines(match_failure_reason());
    switch (status) {
    case VK_OK: show_match_report(frames, n); break;
    case VK_CANCEL: hooks.alert("Please, select at least one catalog in Astrometry menu!", "", ""); break;
    case MATCH_NO_CATALOG_STARS:
        hooks.alert("No stars from the catalog found!", why.first.c_str(), why.second.c_str());
        break;
    default: hooks.alert("Matching failed!", why.first.c_str(), why.second.c_str()); break;
    }
    return status;
}

int star_list(std::vector<Frame>& frames, int n, StarListPath which)
{
    std::string path = star_list_file(frames[n], which, save_selector, "Choose output file");
    if (path.empty()) return VK_FAIL;
    // An image whose name ends in .dat is proposed as its own star list;
    // neither it nor any other loaded image is ever written over.
    const int loaded = std::min(state.nframes, static_cast<int32_t>(frames.size()));
    for (int i = 0; i < loaded; i++) {
        const std::string& image = frames[static_cast<size_t>(i)].filename;
        if (!same_file(path, image)) continue;
        report_problem("Can not write file", path.c_str(), "It is a loaded image!",
                       ("Can not write star list " + path + ": it is the image " + image + "!\n").c_str());
        return VK_FAIL;
    }
    int result = write_star_list(path, frames[n], frame_jd(frames[n]));
    const int why = errno;
    if (result == STARLIST_CANNOT_OPEN) {
        report_problem(starlist_status_text(result), path.c_str(), with_reason("for writing!", why).c_str(),
                       (with_reason("Can not open file " + path + " for writing!", why) + "\n").c_str());
        return VK_FAIL;
    }
    if (result == STARLIST_CANNOT_WRITE) {
        // The old file, if any, is still there: only the new text was lost.
        report_problem(starlist_status_text(result), path.c_str(), strerror(why),
                       (with_reason("Can not write file " + path + "!", why) + "\n").c_str());
        return VK_FAIL;
    }
    fprintf(state.log, "Star list output written to: %s\n", path.c_str());
    return VK_OK;
}

int load_star_list(std::vector<Frame>& frames, int n, StarListPath which)
{
    std::string path = star_list_file(frames[n], which, load_selector, "Choose input file");
    if (path.empty()) return VK_FAIL;
    FilePtr fp = open_file(path, "r");
    if (!fp) {
        hooks.alert("Can not open file", path.c_str(), "for reading!");
        return VK_FAIL;
    }
    StarListFile file;
    StarListReading how;
    how.name = path;
    const int read = read_star_list(fp.get(), file, how);
    fp.reset();
    if (read == STARLIST_NO_MEMORY) {
        char what[96];
        snprintf(what, sizeof what, "Out of memory, function load_star_list, frame[%d].imagelist.s", n);
        out_of_memory_exit(what);
    }
    // Any other file (an image, a list of targets) is no star list: the
    // frame keeps its stars.
    if (!file.has_header || !file.header.valid) {
        hooks.alert("Can not load file", path.c_str(), "Its first line is no star-list header!");
        return VK_FAIL;
    }
    if (!file.skipped.empty()) hooks.show_errors(file.skipped);
    // Re-rendering after a replaced list and drawing the new markers are
    // both the one redraw at the end.
    if (!frames[n].imagelist.s.empty()) drop_image_list(frames, n);

    Frame& f = frames[n];
    take_star_list_zero_point(f, file.header);
    for (Star& s : file.stars)
        if (s.ra == 0.0 && s.dec == 0.0 && f.header.matched && f.header.wcs_ok)
            pixel_to_sky_deg(f.header, s.x + 1.0, s.y + 1.0, s.ra, s.dec);
    file.stars.shrink_to_fit();
    f.imagelist.n = static_cast<int32_t>(file.stars.size());
    f.imagelist.s = std::move(file.stars);

    mark_image_stars(frames, n, true);
    if (frames[n].nobj > 0) frames[n].stars_detected = 1;
    notify_frame_changed(n, FrameChange::Stars);
    return VK_OK;
}

// ---- The star-list file ----------------------------------------------------

std::string star_list_header(const std::string& image_name, double jd, float magfac)
{
    // The header is one line: a line end inside the name becomes a blank.
    std::string line = "Input file name: " + image_name;
    for (size_t i = 17; i < line.size(); i++)
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    char tail[96];
    snprintf(tail, sizeof tail, " time:%.8f magfac: %e\n", jd, static_cast<double>(magfac));
    return line + tail;
}

namespace {

// Appends one printf-formatted field to line, however long it prints.
void append_format(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& line, const char* format, ...)
{
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int len = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (len > 0) {
        const size_t base = line.size();
        line.resize(base + static_cast<size_t>(len) + 1);
        vsnprintf(&line[base], static_cast<size_t>(len) + 1, format, again);
        line.resize(base + static_cast<size_t>(len));
    }
    va_end(again);
}

}  // namespace

std::string star_list_line(const Star& s, bool matched, const Star* partner)
{
    std::string line;
    append_format(line, "%5d %7.2f %7.2f %11.2f", s.index, s.x, s.y, static_cast<double>(s.flux));
    if (matched) {
        append_format(line, " %9.6f %9.6f", s.ra, s.dec);
        if (partner)
            append_format(line, " %c %12.0f %6.2f %6.2f", static_cast<char>(s.catalog), s.number,
                          static_cast<double>(s.residual), -2.5 * log10(static_cast<double>(partner->flux)));
    }
    line += '\n';
    return line;
}

const char* starlist_status_text(int status)
{
    switch (status) {
    case STARLIST_CANNOT_OPEN: return "Can not open file";
    case STARLIST_CANNOT_WRITE: return "Can not write file";
    case STARLIST_NO_MEMORY: return "Out of memory";
    default: return "";
    }
}

int write_star_list(const std::string& path, const Frame& f, double jd)
{
    std::string text = star_list_header(f.info.name, jd, f.match.magfac);
    const bool matched = f.matched != 0;
    for (int i = 0; i < f.imagelist.n; i++) {
        const Star& s = f.imagelist.s[static_cast<size_t>(i)];
        const Star* partner = nullptr;
        if (s.match >= 0 && s.match < f.star.n && static_cast<size_t>(s.match) < f.star.s.size())
            partner = &f.star.s[static_cast<size_t>(s.match)];
        text += star_list_line(s, matched, partner);
    }
    switch (write_user_file(path, text)) {
    case USERFILE_OK: return VK_OK;
    case USERFILE_REFUSED: return STARLIST_CANNOT_OPEN;
    default: return STARLIST_CANNOT_WRITE;
    }
}

StarListHeader parse_star_list_header(const std::string& line)
{
    StarListHeader h;
    int pos = -1;
    sscanf(line.c_str(), "Input file name: %n", &pos);
    h.valid = pos >= 0;
    // The name is everything up to the last " time:", blanks included; a
    // header without that key gives the rest of the line.
    size_t end = line.rfind(" time:");
    if (pos >= 0) {
        if (end == std::string::npos || end < static_cast<size_t>(pos)) {
            end = line.size();
            while (end > static_cast<size_t>(pos) && (line[end - 1] == '\n' || line[end - 1] == '\r')) end--;
        }
        h.name = line.substr(static_cast<size_t>(pos), end - static_cast<size_t>(pos));
    }
    // The keys follow the name, which may hold the same words.
    size_t key = line.rfind("magfac: ");
    if (key != std::string::npos && end != std::string::npos && key < end) key = std::string::npos;
    if (key != std::string::npos) {
        h.has_magfac = true;
        h.magfac = strtof(line.c_str() + key + 8, nullptr);
    }
    return h;
}

void take_star_list_zero_point(Frame& f, const StarListHeader& h)
{
    if (h.has_magfac) {
        f.match.magfac = h.magfac;
        f.matched = 1;
    }
    if (f.match.magfac == 0.0f) f.matched = 0;
}

namespace {

// The fields of the star-list columns, by column (1 to 9; the letter has
// none): what a value must lie within to be a possible one.
struct ColumnField {
    const char* name;
    double lo, hi;
    const char* range;
};
const ColumnField column_fields[9] = {
    {"star number", -2147483648.0, 2147483647.0, "a whole number from -2147483648 to 2147483647"},
    {"x", -2147483648.0, 2147483647.0, "a pixel position from -2147483648 to 2147483647"},
    {"y", -2147483648.0, 2147483647.0, "a pixel position from -2147483648 to 2147483647"},
    {"flux", -FLT_MAX, FLT_MAX, "a finite number"},
    {"RA", 0, 360, "from 0 to 360 degrees"},
    {"Dec", -90, 90, "from -90 to 90 degrees"},
    {nullptr, 0, 0, nullptr},
    {"catalog number", 0, 999999999999.0, "from 0 to 999999999999"},
    {"residual", 0, FLT_MAX, "a finite number of at least 0 arcseconds"},
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

int parse_star_list_line(const std::string& line, Star& s, int max_columns, std::string* problem)
{
    if (problem) problem->clear();
    // Column by column, each from where the last one ended, as the scanf
    // format "%d %lf %lf %f %lf %lf %c %lf %f" reads them; the index is
    // read wider than its field so that a number too large for it is seen.
    const char* p = line.c_str();
    int read = 0;
    for (int column = 1; column <= 9; column++) {
        while (blank(*p)) p++;
        const char* start = p;
        char* end = nullptr;
        double v = 0;
        char letter = 0;
        if (column == 1) {
            errno = 0;
            const long n = strtol(p, &end, 10);
            v = errno == ERANGE ? (n < 0 ? -HUGE_VAL : HUGE_VAL) : static_cast<double>(n);
        } else if (column == 7) {
            if (*p == '\0') break;
            letter = *p;
            end = const_cast<char*>(p + 1);
        } else if (column == 4 || column == 9) {
            v = strtof(p, &end);
        } else {
            v = strtod(p, &end);
        }
        if (end == start) break;
        p = end;
        read = column;
        if (column > max_columns) continue;
        const ColumnField& field = column_fields[column - 1];
        if (problem && problem->empty() && field.name && !(v >= field.lo && v <= field.hi)) {
            const std::string written(start, static_cast<size_t>(end - start));
            *problem = std::string("the ") + field.name + " (" + written + ") must be " + field.range;
        }
        switch (column) {
        case 1: s.index = static_cast<int32_t>(std::max(-2147483648.0, std::min(v, 2147483647.0))); break;
        case 2: s.x = v; break;
        case 3: s.y = v; break;
        case 4: s.flux = static_cast<float>(v); break;
        case 5: s.ra = v; break;
        case 6: s.dec = v; break;
        case 7: s.catalog = static_cast<unsigned char>(letter); break;
        case 8: s.number = v; break;
        case 9: s.residual = static_cast<float>(v); break;
        }
    }
    return read;
}

Star blank_image_star()
{
    Star s;
    s.catalog = '0';
    s.number = 0;
    s.match = -1;
    s.flags = 0;
    s.ra = s.dec = 0;
    return s;
}

int read_star_list(FILE* in, StarListFile& out, const StarListReading& how)
{
    std::string line;
    out.has_header = read_line(in, line, true);
    if (!out.has_header) return VK_OK;
    out.header = parse_star_list_header(line);
    std::string problem;
    for (long number = 2; read_line(in, line, true); number++) {
        Star s = how.blank;
        const int columns = parse_star_list_line(line, s, how.max_columns, &problem);
        if (columns < how.min_columns) continue;
        if (!problem.empty()) {
            if (!try_grow([&] {
                    out.skipped.push_back("Line " + std::to_string(number) + " of " + how.name + " skipped: " +
                                          problem + ".");
                }))
                return STARLIST_NO_MEMORY;
            continue;
        }
        if (how.take) {
            if (!how.take(s, columns)) break;
        } else if (!try_grow([&] { out.stars.push_back(s); })) {
            return STARLIST_NO_MEMORY;
        }
    }
    return VK_OK;
}

float reference_marker_size(float flux, float faintest)
{
    // Catalog fluxes are 10^(-0.4 mag): the size grows by one screen pixel
    // per magnitude above the faintest reference star.
    const double mags = 2.5 * log10(static_cast<double>(flux) / static_cast<double>(faintest));
    if (!std::isfinite(mags) || mags <= 0) return 3.0f;
    return static_cast<float>(3.0 + std::min(mags, 20.0));
}

float star_marker_size(float flux, float m)
{
    double size = log(fabs(static_cast<double>(flux))) * 6.0 / log(static_cast<double>(m));
    return std::isfinite(size) ? static_cast<float>(size) : 0.0f;
}
