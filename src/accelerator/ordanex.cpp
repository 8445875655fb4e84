// The ACT zone converter of ordanex (ordanex.hpp): one RA zone of the ACT
// text catalog into the binary zone file (44-byte records sorted by Dec)
// and the 19-line accelerator file that the catalog reader of vornaskel
// expects.
//
// Fields are read at fixed 0-based columns of each line: RA h m s at 0, the
// Dec sign at 14 followed by d m s, proper motions at 28 (s/yr) and 36
// ("/yr), magnitudes at 68 and 75, flag characters at 89, 90 and 91, the
// catalog number at 95; each number is looked for only up to the next
// field's column. A line too short for the catalog number, or whose RA or
// Dec does not read or is no position on the sky (hours 0..23, degrees
// 0..90, minutes 0..59, seconds from 0 to below 60, at most 90 degrees from
// the equator), is skipped with a message (the first 20, then a count);
// other fields that do not read are 0. Both outputs are written together
// through write_user_files (files.hpp), only after the whole input was
// read, and each whole beside its target before either is renamed: an
// unreadable input, an empty one, one of which not one line converts, one
// that is itself one of the outputs, or a directory that takes no new file
// leaves existing outputs (and the input) as they were. Messages go to
// standard error, a failed write's with the system's reason.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "accelerator/ordanex.hpp"
#include "act/actrecord.hpp"
#include "blink.hpp"
#include "files.hpp"

namespace {

constexpr size_t kGrowth = 10000;
// Skipped lines reported one by one; the rest only counted.
constexpr long kShownSkips = 20;

// Sort order of the zone file: by Dec.
int cmpstardec(const void* a, const void* b)
{
    const double da = static_cast<const ActStar*>(a)->dec;
    const double db = static_cast<const ActStar*>(b)->dec;
    return da < db ? -1 : (da > db ? 1 : 0);
}

// Position of the first of n records (sorted by Dec) whose Dec is at or
// above value; 0 when value is at or below the first one's, -n when it is
// above the last one's.
int findex(const ActStar* records, int n, double value)
{
    if (value <= records[0].dec) return 0;
    if (value > records[n - 1].dec) return -n;
    // records[lo].dec < value <= records[hi].dec
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (records[mid].dec >= value) hi = mid; else lo = mid;
    }
    return hi;
}

// Numbers read the way scanf would (leading blanks skipped), refusing
// anything out of range; p advances past what was read.
bool read_int(const char*& p, int& v)
{
    char* end;
    errno = 0;
    const long r = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || r < -1000000 || r > 1000000) return false;
    v = static_cast<int>(r);
    p = end;
    return true;
}

bool read_float(const char*& p, float& v)
{
    char* end;
    v = strtof(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    p = end;
    return true;
}

bool read_double(const char*& p, double& v)
{
    char* end;
    v = strtod(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    p = end;
    return true;
}

// The field of a line from column col up to, not including, column end
// (the next field's column): a number never runs into the next field.
std::string field(const std::string& line, size_t col, size_t end)
{
    if (col >= line.size()) return std::string();
    return line.substr(col, std::min(end, line.size()) - col);
}

// Converts one line; false (with why set) when it has to be skipped. Fields
// other than RA and Dec that do not read are 0.
bool convert_line(const std::string& line, ActStar& s, const char*& why)
{
    s = ActStar();
    if (line.size() < 96) {
        why = "too short";
        return false;
    }
    int h, m, d, dm;
    float sec, dsec;
    const std::string ra = field(line, 0, 14);
    const char* p = ra.c_str();
    if (!read_int(p, h) || !read_int(p, m) || !read_float(p, sec)) {
        why = "RA does not read";
        return false;
    }
    const char sign = line[14];
    const std::string dec = field(line, 15, 28);
    p = dec.c_str();
    if (!read_int(p, d) || !read_int(p, dm) || !read_float(p, dsec)) {
        why = "Dec does not read";
        return false;
    }
    if (h < 0 || h > 23 || m < 0 || m > 59 || !(sec >= 0 && sec < 60)) {
        why = "RA out of range";
        return false;
    }
    const double dec_deg = d + dm / 60.0 + dsec / 3600.0;
    if (d < 0 || d > 90 || dm < 0 || dm > 59 || !(dsec >= 0 && dsec < 60) || dec_deg > 90.0) {
        why = "Dec out of range";
        return false;
    }
    s.ra = (h + m / 60.0 + sec / 3600.0) * 15.0;
    s.dec = (sign == '-' ? -1 : 1) * dec_deg;
    const struct {
        size_t col, end;
        float* value;
    } floats[] = {{28, 36, &s.pmra}, {36, 68, &s.pmdec}, {68, 75, &s.mag1}, {75, 89, &s.mag2}};
    for (const auto& f : floats) {
        const std::string t = field(line, f.col, f.end);
        p = t.c_str();
        if (!read_float(p, *f.value)) *f.value = 0;
    }
    const std::string id = field(line, 95, line.size());
    p = id.c_str();
    if (!read_double(p, s.id)) s.id = 0;
    if (line[89] == 'X') s.flags |= 1;
    if (line[90] > '5') s.flags |= 2;
    if (line[91] == 'G' || line[91] == 'N') s.flags |= 4;
    if (line[91] == 'U' || line[91] == 'V' || line[91] == 'W') s.flags |= 8;
    return true;
}

}  // namespace

int convert_act_zone(const std::string& input)
{
    FilePtr input_file = open_file(input, "r");
    FILE* in = input_file.get();
    struct stat st;
    // A directory opens for reading but holds no lines.
    if (!in || fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode)) {
        fprintf(stderr, "Can't open file %s for reading!\n", input.c_str());
        return VK_FAIL;
    }
    // The output names replace everything from the first '.' of the file
    // part of the argument.
    const size_t slash = input.rfind('/');
    const size_t dot = input.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (dot == std::string::npos) {
        fprintf(stderr, "File name has no period!\n");
        return VK_FAIL;
    }
    const std::string zone_name = input.substr(0, dot) + "fts.bin";
    const std::string accel_name = input.substr(0, dot) + ".acc";
    // An input named like an output (zone.acc), or reached through another
    // name or a link, would be written over by its own conversion.
    for (const std::string* out : {&accel_name, &zone_name}) {
        if (same_file(*out, input)) {
            fprintf(stderr, "Can't write %s over the input file %s!\n", out->c_str(), input.c_str());
            return VK_FAIL;
        }
    }

    std::vector<ActStar> records;
    if (!try_grow([&] { records.reserve(kGrowth); })) {
        fprintf(stderr, "Can't allocate space for stars!\n");
        return VK_FAIL;
    }

    // The whole input is read and converted before anything is written, so
    // that an input that fails part-way leaves the old outputs as they were.
    std::string line;
    long number = 0, skipped = 0;
    std::vector<std::string> skip_messages;
    while (read_line(in, line)) {
        number++;
        ActStar s;
        const char* why = "";
        if (!convert_line(line, s, why)) {
            if (++skipped <= kShownSkips)
                skip_messages.push_back("Line " + std::to_string(number) + " of " + input + " skipped: " + why + "\n");
            continue;
        }
        if (records.size() == records.capacity() &&
            !try_grow([&] { records.reserve(records.capacity() + kGrowth); })) {
            fprintf(stderr, "Can't reallocate space for stars!\n");
            return VK_FAIL;
        }
        records.push_back(s);
    }
    if (ferror(in)) {
        fprintf(stderr, "Error in reading file %s!\n", input.c_str());
        return VK_FAIL;
    }
    if (close_file(input_file) != 0) {
        fprintf(stderr, "Error in closing file %s!\n", input.c_str());
        return VK_FAIL;
    }
    // Not one star: no catalog zone (an empty file, junk, or an image given
    // by mistake). One message instead of one per line.
    if (records.empty() && skipped == 0) {
        fprintf(stderr, "No line of %s could be converted (the file is empty)!\n", input.c_str());
        return VK_FAIL;
    }
    if (records.empty()) {
        fprintf(stderr, "No line of %s could be converted (%ld lines skipped)!\n", input.c_str(), skipped);
        return VK_FAIL;
    }
    for (const std::string& m : skip_messages) fputs(m.c_str(), stderr);
    if (skipped > kShownSkips) fprintf(stderr, "%ld more lines of %s skipped\n", skipped - kShownSkips, input.c_str());

    if (!records.empty()) qsort(records.data(), records.size(), sizeof(ActStar), cmpstardec);
    const int n = static_cast<int>(records.size());

    std::string accel;
    for (int i = 0; i < ACT_ACCEL_LINES; i++) {
        const double b = (i - 9) * 10.0;
        const int k = n == 0 ? 0 : findex(records.data(), n, b);
        char row[96];
        if (n == 0)
            snprintf(row, sizeof row, "%10f %6d %10f\n", b, 0, b);
        else if (k >= 0)
            snprintf(row, sizeof row, "%10f %6d %10f\n", b, k, records[static_cast<size_t>(k)].dec);
        else
            snprintf(row, sizeof row, "%10f %6d %10f\n", b, n, b);
        accel += row;
    }
    std::string zone(records.size() * ACT_RECORD_BYTES, '\0');
    for (size_t i = 0; i < records.size(); i++)
        encode_act_star(records[i], reinterpret_cast<unsigned char*>(&zone[i * ACT_RECORD_BYTES]));

    // Both files or neither: a zone file never stands beside the index of
    // another one. Both are written whole beside their targets before
    // either is renamed; a directory that takes no new file is refused.
    size_t failed = 0;
    const int written = write_user_files({{accel_name, accel}, {zone_name, zone}}, &failed);
    if (written == USERFILE_OK) return VK_OK;
    const int why = errno;
    const std::string& name = failed == 0 ? accel_name : zone_name;
    std::string text;
    if (written == USERFILE_REFUSED && failed == 0)
        text = "Can't open accelerator file " + name + " for writing!";
    else if (written == USERFILE_REFUSED)
        text = "Can't open file " + name + " for writing!";
    else
        text = "Error in writing to file " + name + "!";
    fprintf(stderr, "%s\n", with_reason(text, why).c_str());
    return VK_FAIL;
}
