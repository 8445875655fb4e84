// Markers of a frame and the image-list file.
#include "markers.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "error.hpp"
#include "fits.hpp"
#include "files.hpp"
#include "hooks.hpp"

// The list is filled with default markers up to capacity, so obj.size() equals objmax from the
// start and nobj counts only the markers in use; a negative capacity gives an empty list.
void reserve_marker_space(std::vector<Frame>& frames, int n, int32_t capacity)
{
    Frame& f = frames[n];
    f.obj.assign(static_cast<size_t>(std::max(capacity, 0)), Marker());
    f.objmax = std::max(capacity, 0);
    f.nobj = 0;
}

void append_marker(std::vector<Frame>& frames, int n, float x, float y, float size, const std::string& label,
                   int16_t color, int16_t shape)
{
    Frame& f = frames[n];
    // The list also grows when obj is shorter than objmax, so the write through f.obj[f.nobj]
    // below always lands inside the vector.
    if (f.nobj >= f.objmax || f.obj.size() < static_cast<size_t>(f.objmax)) {
        grow_or_exit(
            [&] {
                // Starting from the larger of objmax and nobj keeps room for the new marker; for
                // example, objmax 1000 with nobj 1000 becomes 2000.
                f.objmax = std::max(f.objmax, f.nobj) + 1000;
                f.obj.resize(static_cast<size_t>(f.objmax));
            },
            "Out of memory, function append_marker, variable frame[n].obj\n");
    }
    Marker& m = f.obj[f.nobj++];
    m.x = x;
    m.y = y;
    m.size = size;
    m.label = label;
    m.color = color;
    m.shape = shape;
}

void remove_marker(std::vector<Frame>& frames, int n, int k)
{
    Frame& f = frames[n];
    if (k < 0 || k >= f.nobj) return;
    // The erase shifts later markers down by one, and the default marker appended after it keeps
    // obj.size() unchanged, so the capacity bookkeeping in append_marker still holds.
    f.obj.erase(f.obj.begin() + k);
    f.obj.emplace_back();
    f.nobj--;
    StarList& l = f.imagelist;
    // Image star k is removed only when it is paired with marker k, which keeps marker i and star
    // i describing the same object.
    if (k < l.n && static_cast<size_t>(k) < l.s.size()) {
        l.s.erase(l.s.begin() + k);
        l.s.emplace_back();
        l.n--;
    }
}

void remove_all_markers(std::vector<Frame>& frames, int n)
{
    Frame& f = frames[n];
    if (f.objmax == 0 && f.obj.empty()) return;
    // Removing from the last marker down means no marker is shifted before its own removal, and
    // each paired image star goes with it.
    for (int k = f.nobj - 1; k >= 0; k--) remove_marker(frames, n, k);
    f.obj.clear();
    f.obj.shrink_to_fit();
    f.nobj = 0;
    f.objmax = 0;
}

namespace {
std::string lower(const std::string& s)
{
    std::string t = s;
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return t;
}
}  // namespace

int16_t find_marker_color(const std::string& name)
{
    static const char* const names[] = {"red", "green", "yellow", "blue", "magenta", "cyan"};
    const std::string l = lower(name);
    // Codes follow the table order plus one; "Blue", for example, lowers to "blue" at index 3 and
    // gives 4 (MARK_BLUE).
    for (int i = 0; i < 6; i++)
        if (l == names[i]) return static_cast<int16_t>(i + 1);
    return MARK_RED;
}

int16_t find_marker_shape(const std::string& name)
{
    static const char* const names[] = {"circle", "box", "diamond", "uptriangle", "downtriangle"};
    const std::string l = lower(name);
    // Here the code is the table index itself, so "Box" gives 1 (MARK_BOX).
    for (int i = 0; i < 5; i++)
        if (l == names[i]) return static_cast<int16_t>(i);
    return MARK_CIRCLE;
}

namespace {

// Words are separated by blanks and tabs only; a line end read with the
// line belongs to its last word.
int count_words(const std::string& text)
{
    int n = 0;
    bool in_word = false;
    for (char c : text) {
        const bool sep = c == ' ' || c == '\t';
        // Only the first non-separator of each run is counted; "1 2\t3\n" gives 3.
        if (!sep && !in_word) n++;
        in_word = !sep;
    }
    return n;
}

// Offsets, positions and sizes beyond a million pixels (or not numbers) are
// no picture anyone took; they would only overflow the pixel arithmetic.
bool pixels_ok(float v) { return std::fabs(v) <= 1e6f; }

// True when the line loaded a frame.
bool frame_line(const std::string& text, std::vector<int>& loaded)
{
    // The buffer is as long as the whole line, so %s can never write past its end.
    std::vector<char> name(text.size() + 1, '\0');
    float dx = 0, dy = 0;
    if (sscanf(text.c_str(), "%s %f %f", name.data(), &dx, &dy) < 1) return false;
    if (!pixels_ok(dx) || !pixels_ok(dy)) {
        fprintf(stderr, "Offset out of range: ignoring line %s", text.c_str());
        return false;
    }
    const int k = load_new_frame(name.data());
    if (k < 0) return false;
    Frame& f = frame[k];
    f.dx = dx;
    f.dy = dy;
    // Room for 1000 markers is reserved first, and the star list is then sized to the same objmax
    // so that star k and marker k share an index.
    reserve_marker_space(frame, k, 1000);
    f.imagelist.s.assign(static_cast<size_t>(f.objmax), Star());
    f.imagelist.n = 0;
    notify_frame_changed(k, FrameChange::Pixels);
    if (k == 0 || k == 1) {
        state.slot[state.side] = k;
        // With only one frame loaded, slot 1 also shows frame 0.
        if (state.nframes == 1) state.slot[1] = 0;
    }
    loaded.push_back(k);
    return true;
}

// False when the line's values do not read.
bool marker_line(const std::string& text, int words)
{
    if (state.nframes == 0) {
        fprintf(stderr, "No image loaded yet: ignoring line %s", text.c_str());
        // Returning true marks the line as handled: it has already been reported on standard
        // error, so it is not added to the skipped list as well.
        return true;
    }
    std::vector<char> label(text.size() + 1, '\0'), color(text.size() + 1, '\0'), shape(text.size() + 1, '\0');
    float x = 0, y = 0, size = 0;
    int got = 0;
    // The scan format is chosen from the word count, so the optional colour and shape stay empty
    // when absent; empty names then give red and circle.
    if (words == 4) got = sscanf(text.c_str(), "%f %f %f %s", &x, &y, &size, label.data());
    else if (words == 5) got = sscanf(text.c_str(), "%f %f %f %s %s", &x, &y, &size, label.data(), color.data());
    else got = sscanf(text.c_str(), "%f %f %f %s %s %s", &x, &y, &size, label.data(), color.data(), shape.data());
    // A line such as "a b c d" reads no numbers and returns false; the caller then lists it as not
    // understood.
    if (got < words) return false;
    if (!pixels_ok(x) || !pixels_ok(y) || !pixels_ok(size)) {
        fprintf(stderr, "Position out of range: ignoring line %s", text.c_str());
        return true;
    }

    const int n = state.nframes - 1;
    Frame& f = frame[n];
    // The new star takes index nobj, the same index the marker gets from append_marker below.
    const int32_t m = f.nobj;
    StarList& l = f.imagelist;
    if (l.s.size() <= static_cast<size_t>(m)) l.s.resize(static_cast<size_t>(std::max(f.objmax, m + 1)));
    Star st;
    st.x = x;
    st.y = y;
    st.flux = size;
    st.catalog = '0';
    st.number = 0;
    l.s[m] = st;
    l.n = m + 1;
    append_marker(frame, n, x, y, size, label.data(), find_marker_color(color.data()), find_marker_shape(shape.data()));
    // The star storage grows with the marker list.
    if (l.s.size() < static_cast<size_t>(f.objmax)) l.s.resize(static_cast<size_t>(f.objmax));
    return true;
}

// Blanks, tabs and line ends only (an empty line of a file written with
// carriage returns included).
bool blank_line(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The whole text of an image-list file, read before any of it is used.
// Ends the program with status 1 when the file cannot be read (a directory
// included) or holds binary data: a NUL byte, or the start of a FITS
// header (an image given in place of its list).
std::string list_text(const std::string& name)
{
    FilePtr fp = open_file(name, "r");
    struct stat st {};
    std::string text;
    bool readable = fp && fstat(fileno(fp.get()), &st) == 0 && !S_ISDIR(st.st_mode);
    bool binary = false;
    if (readable) {
        char buf[1 << 16];
        size_t n = 0;
        // Reading stops after the first chunk that holds a NUL byte, since that chunk is enough to
        // reject the file.
        while (!binary && (n = fread(buf, 1, sizeof buf, fp.get())) > 0) {
            binary = memchr(buf, '\0', n) != nullptr;
            text.append(buf, n);
        }
        readable = !ferror(fp.get());
    }
    if (!readable) {
        fprintf(stderr, "Can not open file %s\n", name.c_str());
        exit(1);
    }
    // A file shorter than nine bytes compares unequal and is treated as text.
    if (binary || text.compare(0, 9, "SIMPLE  =") == 0) {
        fprintf(stderr, "File %s is not an image list (a binary file or a FITS image)\n", name.c_str());
        exit(1);
    }
    return text;
}

}  // namespace

int load_file(const std::string& name)
{
    const std::string all = list_text(name);
    std::vector<int> loaded;
    std::vector<std::string> skipped;
    std::string text;
    int number = 0;
    // Marker lines after a frame line that loaded no frame belong to no
    // frame: they are skipped, not put on the frame loaded before.
    bool orphan = false;
    // Whole lines, the line end kept as the original reader saw it.
    for (size_t at = 0; at < all.size();) {
        const size_t nl = all.find('\n', at);
        // A last line without a line end runs to the end of the text; "a\nb" splits into "a\n" and
        // "b".
        const size_t end = nl == std::string::npos ? all.size() : nl + 1;
        text.assign(all, at, end - at);
        at = end;
        number++;
        if (blank_line(text)) continue;
        const int words = count_words(text);
        const std::string line = "Line " + std::to_string(number) + " of " + name;
        if (words == 3) {
            // Every frame line sets orphan, so marker lines after a failed frame line are skipped
            // only until the next frame line loads.
            orphan = !frame_line(text, loaded);
        } else if (words >= 4 && words <= 6 && orphan) {
            skipped.push_back(line + " marks an image that was not loaded, skipped.\n");
        } else if (words < 4 || words > 6 || !marker_line(text, words)) {
            skipped.push_back(line + " not understood, skipped.\n");
        }
    }
    // The marker notices wait until the last line, so each loaded frame is announced once with all
    // of its markers present.
    for (int k : loaded) notify_frame_changed(k, FrameChange::Markers);
    if (!skipped.empty()) show_errors(skipped);
    return VK_OK;
}

MarkerDrawing marker_drawing(const Frame& f, int k, const CanvasGeometry& g)
{
    MarkerDrawing d;
    if (k < 0 || k >= f.nobj) return d;
    const Marker& m = f.obj[k];
    const ImageInfo& in = f.info;
    // A marker outside the analysed area, widened by one pixel, returns the empty drawing with
    // kind Nothing.
    if (!(m.x >= in.xmin - 1 && m.x <= in.xmax + 1 && m.y >= in.ymin - 1 && m.y <= in.ymax + 1)) return d;
    const float X = g.screen_x(m.x), Y = g.screen_y(m.y), r = m.size;
    // The cast truncates, so the +0.5 used below rounds non-negative coordinates to the nearest
    // pixel.
    auto t = [](double v) { return static_cast<int32_t>(v); };
    switch (m.shape) {
    case MARK_CIRCLE:
    case MARK_BOX:
        d.kind = m.shape == MARK_CIRCLE ? MarkerDrawing::Circles : MarkerDrawing::Boxes;
        // The inner figure and an outer one one pixel larger on each side give a two-pixel
        // outline; with X 100, r 5 and offx 0, the inner box starts at 95 with side 10 and the
        // outer at 94 with side 12.
        d.x[0] = t(X - r + 0.5) + g.offx;
        d.y[0] = t(Y - r + 0.5) + g.offy;
        d.d[0] = t(2 * r);
        d.x[1] = t(X - r - 0.5) + g.offx;
        d.y[1] = t(Y - r - 0.5) + g.offy;
        d.d[1] = t(2 * r + 2);
        break;
    case MARK_DIAMOND:
        d.kind = MarkerDrawing::Lines;
        // Each pass adds five points, the first repeated at the end, so the outer diamond closes;
        // a polyline of ten points joins both diamonds.
        for (float rr : {r, r + 1}) {
            const float vx[5] = {X, X + rr, X, X - rr, X};
            const float vy[5] = {Y - rr, Y, Y + rr, Y, Y - rr};
            for (int i = 0; i < 5; i++) {
                d.px.push_back(t(vx[i] + 0.5) + g.offx);
                d.py.push_back(t(vy[i] + 0.5) + g.offy);
            }
        }
        break;
    case MARK_UPTRIANGLE:
    case MARK_DOWNTRIANGLE: {
        d.kind = MarkerDrawing::Lines;
        const float dir = m.shape == MARK_UPTRIANGLE ? 1.0f : -1.0f;
        for (float grow : {0.0f, 1.0f}) {
            const float h = r * 0.5773502f;
            // With r 6 the apex lies about 3.46 pixels before Y and the base 1.73 after it,
            // measured in the direction given by dir; the second pass moves both and the half
            // width out by one pixel.
            const float apex = Y - dir * (h + grow), base = Y + dir * (h / 2 + grow);
            const float half = r / 2 + grow;
            const float vx[4] = {X, X + half, X - half, X};
            const float vy[4] = {apex, base, base, apex};
            for (int i = 0; i < 4; i++) {
                d.px.push_back(t(vx[i] + 0.5) + g.offx);
                d.py.push_back(t(vy[i] + 0.5) + g.offy);
            }
        }
        break;
    }
    default:
        break;
    }
    return d;
}
