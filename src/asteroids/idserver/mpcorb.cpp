// Reading the MPCORB orbit file.
#include "asteroids/idserver/mpcorb.hpp"

#include <libnova/elliptic_motion.h>
#include <libnova/julian_day.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Columns first..last (counted from 1) of line; empty past its end.
std::string columns(const std::string& line, size_t first, size_t last)
{
    if (line.size() < first) return std::string();
    return line.substr(first - 1, last - first + 1);
}

std::string trimmed(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Last column of the fields an orbit needs (the semimajor axis), and of
// the readable designation.
constexpr size_t LAST_ORBIT_COLUMN = 103;
constexpr size_t LAST_NAME_COLUMN = 194;

// How a fixed-column field reads.
enum class Field { Number, Blank, Bad };

// Columns first..last (from 1) of line as a finite number, right-aligned:
// blanks may lead, the number must end in the last column.
Field field(const std::string& line, size_t first, size_t last, double& v)
{
    if (line.size() < last) return Field::Bad;
    const char* p = line.data() + first - 1;
    const char* end = line.data() + last;
    while (p < end && *p == ' ') p++;
    if (p == end) return Field::Blank;
    if (*p == '+') p++;
    auto r = std::from_chars(p, end, v);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v) ? Field::Number : Field::Bad;
}

bool number_field(const std::string& line, size_t first, size_t last, double& v)
{
    return field(line, first, last, v) == Field::Number;
}

// An angle field within [0, 360] (a value just below 360 may round to it
// in the printed digits).
bool angle_field(const std::string& line, size_t first, size_t last, double& v)
{
    return number_field(line, first, last, v) && v >= 0 && v <= 360;
}

// An optional field: a number within [low, high], or blank (v = fallback).
bool optional_field(const std::string& line, size_t first, size_t last, double low, double high, double fallback,
                    double& v)
{
    switch (field(line, first, last, v)) {
    case Field::Number:
        return v >= low && v <= high;
    case Field::Blank:
        v = fallback;
        return true;
    case Field::Bad:
        break;
    }
    return false;
}

int days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Value of a packed digit: 0-9, A-Z for 10-35, a-z for 36-61; -1 otherwise.
int packed_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    return -1;
}

// The orbit plane's unit vectors from the ecliptic elements, turned to the
// equator of J2000 with libnova's obliquity of that epoch.
void orbit_plane(Orbit& o)
{
    constexpr double DEG = M_PI / 180;
    const double eps = 23.4392911 * DEG;
    double cw = std::cos(o.elements.w * DEG), sw = std::sin(o.elements.w * DEG);
    double cn = std::cos(o.elements.omega * DEG), sn = std::sin(o.elements.omega * DEG);
    double ci = std::cos(o.elements.i * DEG), si = std::sin(o.elements.i * DEG);
    double p[3] = {cw * cn - sw * sn * ci, cw * sn + sw * cn * ci, sw * si};
    double q[3] = {-sw * cn - cw * sn * ci, -sw * sn + cw * cn * ci, cw * si};
    double ce = std::cos(eps), se = std::sin(eps);
    o.p[0] = p[0];
    o.p[1] = p[1] * ce - p[2] * se;
    o.p[2] = p[1] * se + p[2] * ce;
    o.q[0] = q[0];
    o.q[1] = q[1] * ce - q[2] * se;
    o.q[2] = q[1] * se + q[2] * ce;
}

}  // namespace

bool unpack_epoch(const std::string& packed, double& jd)
{
    if (packed.size() != 5) return false;
    int century = packed_digit(packed[0]);
    int month = packed_digit(packed[3]), day = packed_digit(packed[4]);
    if (century < 18 || century > 35 || packed[1] < '0' || packed[1] > '9' || packed[2] < '0' || packed[2] > '9' ||
        month < 1 || month > 12 || day < 1)
        return false;
    ln_date d{};
    d.years = century * 100 + (packed[1] - '0') * 10 + (packed[2] - '0');
    if (day > days_in_month(d.years, month)) return false;
    d.months = month;
    d.days = day;
    jd = ln_get_julian_day(&d);
    return true;
}

int32_t unpack_number(const std::string& packed)
{
    std::string p = trimmed(packed);
    if (p.size() == 5 && p[0] == '~') {
        int32_t v = 0;
        for (size_t i = 1; i < 5; i++) {
            int d = packed_digit(p[i]);
            if (d < 0) return 0;
            v = v * 62 + d;
        }
        return 620000 + v;
    }
    if (p.size() != 5) return 0;
    int lead = packed_digit(p[0]);
    if (lead < 0) return 0;
    for (size_t i = 1; i < 5; i++)
        if (p[i] < '0' || p[i] > '9') return 0;
    return lead * 10000 + atoi(p.c_str() + 1);
}

std::string pack_number(int32_t number)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (number < 1 || number > 620000 + 62 * 62 * 62 * 62 - 1) return std::string();
    // Below 620000: a leading digit of the ten-thousands and four decimal
    // digits; from there "~" and four base-62 digits of number - 620000.
    const bool tilde = number >= 620000;
    int32_t v = tilde ? number - 620000 : number;
    const int32_t base = tilde ? 62 : 10;
    std::string out(5, '0');
    for (int i = 4; i >= 1; i--) {
        out[static_cast<size_t>(i)] = digits[v % base];
        v /= base;
    }
    out[0] = tilde ? '~' : digits[v];
    return out;
}

bool parse_mpcorb_line(const std::string& line, Orbit& o)
{
    if (line.size() < LAST_ORBIT_COLUMN) return false;
    // Most lines of a file share one epoch: its day is worked out once.
    thread_local std::string last_packed;
    thread_local double last_epoch = 0;
    double epoch, m, peri, node, incl, e, n, a, h, g;
    std::string packed_epoch = columns(line, 21, 25);
    if (packed_epoch == last_packed && !last_packed.empty()) {
        epoch = last_epoch;
    } else if (unpack_epoch(packed_epoch, epoch)) {
        last_packed = packed_epoch;
        last_epoch = epoch;
    } else {
        return false;
    }
    if (!angle_field(line, 27, 35, m) || !angle_field(line, 38, 46, peri) || !angle_field(line, 49, 57, node) ||
        !number_field(line, 60, 68, incl) || !number_field(line, 71, 79, e) || !number_field(line, 81, 91, n) ||
        !number_field(line, 93, 103, a))
        return false;
    if (!(e >= 0 && e < 1) || !(a > 0) || !(n > 0) || incl < 0 || incl > 180) return false;
    // An object without a magnitude is never brighter than a limit; a
    // missing slope takes the usual 0.15.
    if (!optional_field(line, 9, 13, MPCORB_H_MIN, MPCORB_H_MAX, 99, h) ||
        !optional_field(line, 15, 19, MPCORB_G_MIN, MPCORB_G_MAX, 0.15, g))
        return false;

    o.elements.a = a;
    o.elements.e = e;
    o.elements.i = incl;
    o.elements.w = peri;
    o.elements.omega = node;
    o.elements.n = n;
    o.elements.JD = ln_get_ell_last_perihelion(epoch, m, n);
    orbit_plane(o);
    o.h = static_cast<float>(h);
    o.g = static_cast<float>(g);
    std::string packed = columns(line, 1, 7);
    o.number = unpack_number(packed);

    // The readable designation: "(1) Ceres" gives "Ceres", a provisional
    // one stands as it is; without one, or when the line ends inside its
    // columns (a cut name would name another object), the packed text is
    // used.
    std::string name = line.size() >= LAST_NAME_COLUMN ? trimmed(columns(line, 167, LAST_NAME_COLUMN)) : std::string();
    if (!name.empty() && name[0] == '(') {
        size_t close = name.find(')');
        name = close == std::string::npos ? std::string() : trimmed(name.substr(close + 1));
    }
    if (name.empty()) name = trimmed(packed);
    memset(o.designation, 0, sizeof o.designation);
    strncpy(o.designation, name.c_str(), sizeof o.designation - 1);
    return true;
}

namespace {

void (*block_hook)() = nullptr;

// The lines of an open file, read in blocks; a line ends at LF, CR or CR LF.
// Of each line at most `keep` characters are kept: the rest is read past,
// and the line is marked as too long.
class LineReader {
public:
    LineReader(int fd, size_t keep) : fd_(fd), keep_(keep), buffer_(1 << 16) {}

    // The next line (without its line end) in line; false at the end of the
    // file, or on a read error (failed() then tells). When more than
    // give_up bytes of the file have been read before the line ends, the
    // line is returned as it stands, marked too long, and reading stops.
    bool next(std::string& line, bool& too_long, uint64_t give_up)
    {
        line.clear();
        too_long = false;
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !fill()) return any;
            if (after_cr_) {
                after_cr_ = false;
                if (buffer_[pos_] == '\n') {
                    pos_++;
                    continue;
                }
            }
            any = true;
            const size_t end = line_end();
            const size_t n = end - pos_;
            if (!too_long) {
                const size_t room = keep_ - line.size();
                line.append(buffer_.data() + pos_, std::min(n, room));
                too_long = n > room;
            }
            if (end == len_) {
                pos_ = len_;
                if (too_long && read_ > give_up) {
                    stopped_ = true;
                    return true;
                }
                continue;
            }
            after_cr_ = buffer_[end] == '\r';
            pos_ = end + 1;
            return true;
        }
    }
    bool failed() const { return failed_; }
    // Whether next() stopped inside a line that had no end in time.
    bool stopped() const { return stopped_; }
    // Bytes of the file read so far.
    uint64_t bytes_read() const { return read_; }

private:
    bool fill()
    {
        if (stopped_ || failed_) return false;
        for (;;) {
            ssize_t r = read(fd_, buffer_.data(), buffer_.size());
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) failed_ = true;
            if (r <= 0) return false;
            pos_ = 0;
            len_ = static_cast<size_t>(r);
            read_ += static_cast<uint64_t>(r);
            next_lf_ = next_cr_ = 0;
            if (block_hook) block_hook();
            return true;
        }
    }
    // The position of the first LF or CR at or after pos_ (len_ when none).
    // Each is searched for once per stretch of the block, so that a file of
    // CR line ends costs no more than one of LF line ends.
    size_t line_end()
    {
        if (next_lf_ < pos_ || next_lf_ == 0) next_lf_ = find(pos_, '\n');
        if (next_cr_ < pos_ || next_cr_ == 0) next_cr_ = find(pos_, '\r');
        return std::min(next_lf_, next_cr_);
    }
    size_t find(size_t from, char c) const
    {
        const void* at = memchr(buffer_.data() + from, c, len_ - from);
        return at ? static_cast<size_t>(static_cast<const char*>(at) - buffer_.data()) : len_;
    }

    int fd_;
    size_t keep_;
    std::vector<char> buffer_;
    size_t pos_ = 0, len_ = 0;
    size_t next_lf_ = 0, next_cr_ = 0;
    uint64_t read_ = 0;
    bool after_cr_ = false, failed_ = false, stopped_ = false;
};

// The file's descriptor, closed on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
};

// The line numbers of the bad lines to be reported: the first
// MPCORB_BAD_LINES_NAMED by number, the rest only counted. Complaints since
// the last orbit are held back, as the header of the file (which ends in a
// line of dashes) is no orbit and no complaint.
class BadLines {
public:
    void add(long line, bool too_long)
    {
        if (named_.size() + pending_.size() < MPCORB_BAD_LINES_NAMED)
            pending_.push_back({line, too_long});
        else
            pending_more_++;
    }
    void keep()
    {
        named_.insert(named_.end(), pending_.begin(), pending_.end());
        more_ += pending_more_;
        drop();
    }
    void drop()
    {
        pending_.clear();
        pending_more_ = 0;
    }
    long count() const { return static_cast<long>(named_.size()) + more_; }
    void report(const std::string& path, std::vector<std::string>& messages) const
    {
        for (const Bad& b : named_)
            messages.push_back("Bad orbit line " + std::to_string(b.line) + " of " + path + " skipped" +
                               (b.too_long ? " (longer than any orbit line)" : ""));
        if (more_ > 0)
            messages.push_back(std::to_string(more_) + " more bad orbit line" + (more_ == 1 ? "" : "s") + " of " +
                               path + " skipped");
    }

private:
    struct Bad {
        long line;
        bool too_long;
    };
    std::vector<Bad> named_, pending_;
    long more_ = 0, pending_more_ = 0;
};

// The designation of an orbit line (columns 1-7, blanks around it dropped,
// as the number is read) as one number, for finding designations that come
// twice.
uint64_t designation_key(const std::string& line)
{
    const std::string d = trimmed(columns(line, 1, 7));
    uint64_t key = 0;
    for (size_t k = 0; k < 7; k++) key = key << 8 | (k < d.size() ? static_cast<unsigned char>(d[k]) : 0u);
    return key;
}

// Drops every orbit whose designation comes again further on, keeping the
// order of the rest; returns how many were dropped.
long drop_earlier_duplicates(std::vector<Orbit>& orbits, const std::vector<uint64_t>& keys)
{
    std::vector<std::pair<uint64_t, uint32_t>> order(keys.size());
    for (size_t k = 0; k < keys.size(); k++) order[k] = {keys[k], static_cast<uint32_t>(k)};
    std::sort(order.begin(), order.end());
    std::vector<bool> dropped(keys.size(), false);
    long count = 0;
    for (size_t k = 0; k + 1 < order.size(); k++)
        if (order[k].first == order[k + 1].first) {
            dropped[order[k].second] = true;
            count++;
        }
    if (count == 0) return 0;
    size_t out = 0;
    for (size_t k = 0; k < orbits.size(); k++)
        if (!dropped[k]) orbits[out++] = orbits[k];
    orbits.resize(out);
    return count;
}

bool same_file_state(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

void set_mpcorb_block_hook_for_tests(void (*hook)())
{
    block_hook = hook;
}

bool load_mpcorb(const std::string& path, std::vector<Orbit>& orbits, std::vector<std::string>& messages,
                 MpcorbCounts* counts)
{
    orbits.clear();
    if (counts) *counts = MpcorbCounts();
    Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat before;
    if (file.fd < 0 || fstat(file.fd, &before) != 0) {
        messages.push_back("cannot read " + path + ": " + strerror(errno));
        return false;
    }
    if (S_ISDIR(before.st_mode)) {
        messages.push_back("cannot read " + path + ": it is a directory");
        return false;
    }
    // Before the first orbit, no more than this much of the file is read.
    const uint64_t first_orbit_bytes = MPCORB_FIRST_ORBIT_WITHIN * (MPCORB_MAX_LINE + 2);
    const std::string not_orbit_file = path + " is not an orbit file: no valid orbit in its first ";
    LineReader reader(file.fd, MPCORB_MAX_LINE);
    std::vector<uint64_t> keys;
    BadLines bad;
    std::string line;
    bool too_long = false;
    long number = 0;
    Orbit o;
    while (reader.next(line, too_long, orbits.empty() ? first_orbit_bytes : UINT64_MAX)) {
        number++;
        if (orbits.empty() && (reader.stopped() || number > MPCORB_FIRST_ORBIT_WITHIN)) {
            messages.push_back(not_orbit_file + (reader.stopped() ? std::to_string(first_orbit_bytes) + " bytes"
                                                                  : std::to_string(MPCORB_FIRST_ORBIT_WITHIN) + " lines"));
            return false;
        }
        if (too_long) {
            bad.add(number, true);
            continue;
        }
        // The file's header ends at a line of dashes: what came before it
        // since the last orbit was no orbit, and its complaints are dropped.
        if (line.compare(0, 10, "----------") == 0) {
            bad.drop();
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (parse_mpcorb_line(line, o)) {
            bad.keep();
            orbits.push_back(o);
            keys.push_back(designation_key(line));
            continue;
        }
        bad.add(number, false);
    }
    if (reader.failed()) {
        messages.push_back("cannot read " + path + ": read error after line " + std::to_string(number));
        orbits.clear();
        return false;
    }
    // A file written while it was read holds parts of two versions, or an
    // unfinished one: none of it is served.
    struct stat after;
    if (S_ISREG(before.st_mode) &&
        (fstat(file.fd, &after) != 0 || !same_file_state(before, after) ||
         reader.bytes_read() != static_cast<uint64_t>(before.st_size))) {
        messages.push_back(path + " changed while it was read; start idserver again once it is written whole");
        orbits.clear();
        return false;
    }
    bad.keep();
    bad.report(path, messages);
    const long duplicates = drop_earlier_duplicates(orbits, keys);
    if (counts) {
        counts->bad_lines = bad.count();
        counts->duplicates = duplicates;
    }
    return true;
}
