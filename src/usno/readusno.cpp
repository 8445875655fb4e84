// USNO-A/SA reader: accelerators, zone and bin selection, chunked reading
// of the zone files and decoding of the 12-byte records.
#include "usno/readusno.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "usno/skywindow.hpp"

// Stays all zero until get_byte_order runs; after that, entry i holds the significance (0 =
// lowest) of the byte at address i of a 32-bit word, so a little-endian host gets {0, 1, 2, 3}.
int byte_order[4] = {0, 0, 0, 0};

namespace {

// The file number is 75 times the zone, in four digits: zone 23 with suffix "cat" gives path +
// "/zone1725.cat".
std::string zone_name(const std::string& path, int zone, const char* suffix)
{
    char part[32];
    snprintf(part, sizeof part, "/zone%04d.%s", 75 * zone, suffix);
    return path + part;
}

// Whole-token numbers of an accelerator line. Plain decimals are read
// directly; any other spelling goes through the C library.
bool parse_float(const std::string& tok, float& v)
{
    const char* p = tok.c_str();
    const char* q = p;
    bool neg = false;
    // A leading '-' sets neg and is skipped; a leading '+' is only skipped.
    if (*q == '-' || *q == '+') neg = *q++ == '-';
    double value = 0, scale = 1;
    int digits = 0;
    while (*q >= '0' && *q <= '9') { value = value * 10 + (*q++ - '0'); digits++; }
    if (*q == '.') {
        q++;
        while (*q >= '0' && *q <= '9') { scale /= 10; value += (*q++ - '0') * scale; digits++; }
    }
    // The fast path takes only a whole token of sign, digits and an optional fraction with 1 to 15
    // digits in all: "-12.5" becomes -12.5 here. "1e3" stops at 'e' and goes to strtof, which must
    // accept the whole token; "" and "." have no digits, so strtof fails on them.
    if (*q == '\0' && digits > 0 && digits < 16) {
        v = static_cast<float>(neg ? -value : value);
        return true;
    }
    char* end;
    v = strtof(p, &end);
    return end != p && *end == '\0';
}

bool parse_int32(const std::string& tok, int64_t& v)
{
    const char* q = tok.c_str();
    bool neg = false;
    if (*q == '-' || *q == '+') neg = *q++ == '-';
    if (*q == '\0') return false;
    int64_t r = 0;
    for (; *q; q++) {
        if (*q < '0' || *q > '9') return false;
        r = r * 10 + (*q - '0');
        // Stopping once the magnitude passes 2^31 keeps r far from int64 overflow on long digit
        // strings, and still lets "-2147483648" through to the range check below.
        if (r > int64_t(INT32_MAX) + 1) return false;
    }
    r = neg ? -r : r;
    if (r < INT32_MIN || r > INT32_MAX) return false;
    v = r;
    return true;
}

// The whitespace-separated words of a small text file, read at once. A
// sound accelerator is a few kilobytes; reading stops after 1 MB.
bool read_words(const std::string& name, std::vector<std::string>& words, size_t wanted)
{
    FilePtr f = open_file(name, "rb");
    if (!f) return false;
    std::string text;
    char buf[16384];
    size_t got;
    // The check comes before each read, so the text can pass 1 MB by up to one buffer before
    // reading stops.
    while (text.size() < (1u << 20) && (got = fread(buf, 1, sizeof buf, f.get())) > 0)
        text.append(buf, got);
    words.clear();
    // Space, plus tab through carriage return ('\t', '\n', '\v', '\f', '\r').
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const char* p = text.data();
    const char* end = p + text.size();
    // Stops after `wanted` words; fewer words, even none, is not a failure here, because the
    // caller checks the count.
    while (words.size() < wanted) {
        while (p < end && blank(*p)) p++;
        if (p == end) break;
        const char* q = p;
        while (q < end && !blank(*q)) q++;
        words.emplace_back(p, q);
        p = q;
    }
    return true;
}

int32_t be32(const unsigned char* p)
{
    // The bytes are taken as big-endian whatever the host order: 00 00 01 2C gives 300.
    const uint32_t u = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                       uint32_t(p[3]);
    return static_cast<int32_t>(u);
}

}  // namespace

void get_byte_order()
{
    const uint32_t probe = 0x03020100u;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&probe);
    for (int i = 0; i < 4; i++) byte_order[i] = p[i];
}

void convert_integers(const unsigned char* record, int32_t& ra_value, int32_t& spd_value,
                      int32_t& mag_word)
{
    ra_value = be32(record);
    spd_value = be32(record + 4);
    mag_word = be32(record + 8);
}

UsnoMagnitude decode_usno_magnitude(int32_t word)
{
    // The digits of "%+011d": the absolute value with ten digits.
    int64_t a = word;
    if (a < 0) a = -a;
    UsnoMagnitude m;
    // The ten digits are split by place: word 12345678 (0012345678) gives flag 0, blue 345/10 =
    // 34.5 and red 678/10 = 67.8. The three digits between blue and the flag digit are not used.
    // The int64 copy keeps the negation of INT32_MIN defined.
    m.flag = static_cast<int32_t>((a / 1000000000) % 10);
    m.blue = static_cast<float>(((a / 1000) % 1000) / 10.0);
    m.red = static_cast<float>((a % 1000) / 10.0);
    return m;
}

int usno_bin(double ra)
{
    // RA in degrees goes to hours, four bins to the hour. The 1e-9 puts an exact boundary into the
    // lower bin: ra 45 gives 11.99… and so bin 11, while ra 46 gives bin 12. The clamp keeps ra 0
    // and any out-of-range RA inside the table.
    const int b = static_cast<int>((ra / 15.0 - 1e-9) * 4.0);
    return std::max(0, std::min(USNO_BINS - 1, b));
}

int64_t find_lowindex(double ra, const AccelBin bins[USNO_BINS])
{
    return bins[usno_bin(ra)].first;
}

int64_t find_highindex(double ra, const AccelBin bins[USNO_BINS])
{
    const AccelBin& b = bins[usno_bin(ra)];
    // One past the last record of the bin, summed in int64; first is already counted from 0.
    return int64_t(b.first) + b.count;
}

int read_accelerator(const std::string& name, AccelBin bins[USNO_BINS])
{
    std::vector<std::string> words;
    words.reserve(3 * USNO_BINS);
    if (!read_words(name, words, 3 * USNO_BINS)) {
        catalog_message(message_with_name("Can't read accelerator file %s\n", name));
        return VK_FAIL;
    }
    // Starting at 0 means the first bin only has to meet first >= 1.
    int64_t previous_first = 0;
    for (int b = 0; b < USNO_BINS; b++) {
        float value = 0;
        int64_t first = 0, count = 0;
        bool ok = words.size() >= size_t(3 * b + 3) && parse_float(words[3 * b], value) &&
                  parse_int32(words[3 * b + 1], first) && parse_int32(words[3 * b + 2], count);
        // A bin's numbers must be able to address records: counted from 1,
        // not before the previous bin, and the bin not past 2^31 records.
        ok = ok && first >= 1 && count >= 0 && first >= previous_first &&
             first - 1 + count <= INT32_MAX;
        if (!ok) {
            char line[16];
            snprintf(line, sizeof line, "%d", b + 1);
            catalog_message(message_with_name("Failed reading accelerator file %s, line ", name) +
                            line + "\n");
            return VK_FAIL;
        }
        previous_first = first;
        bins[b].value = value;
        // Each accelerator line holds value, first record counted from 1, and count; first is
        // stored counted from 0 so it can be used as a record offset.
        bins[b].first = static_cast<int32_t>(first - 1);
        bins[b].count = static_cast<int32_t>(count);
    }
    return VK_OK;
}

int get_accelerators(const std::string& path, AccelBin bins[USNO_ZONES][USNO_BINS])
{
    for (int z = 0; z < USNO_ZONES; z++)
        if (read_accelerator(zone_name(path, z, "acc"), bins[z]) != VK_OK) return VK_FAIL;
    return VK_OK;
}

int extract_usno_stars(const unsigned char* records, int count, std::vector<Star>& stars,
                       CatalogMap& map, int64_t first)
{
    const RecordTest test(map);
    const int cap = catalog_list_room(stars);
    int n = map.n;
    // A list that is already full fails before any record is looked at.
    if (n < 0 || n >= cap) return VK_FAIL;
    for (int i = 0; i < count; i++) {
        int32_t ra_value, spd_value, mag_word;
        convert_integers(records + size_t(i) * USNO_RECORD_BYTES, ra_value, spd_value, mag_word);
        // RA is stored in units of 1/360000 degree, and the declination as south polar distance in
        // the same units: a spd_value of 32400000 gives dec 0.
        const double ra = ra_value / 360000.0;
        const double dec = spd_value / 360000.0 - 90.0;
        double x, y;
        if (!test.position(ra, dec, x, y)) continue;
        const UsnoMagnitude m = decode_usno_magnitude(mag_word);
        if (!test.magnitude(m.red)) continue;
        Star& s = stars[n];
        s.catalog = 'u';
        // The record number within the zone file, counted from 0.
        s.number = static_cast<double>(first + i);
        s.index = n;
        s.match = -1;
        s.x = x - 1;
        s.y = y - 1;
        s.ra = ra;
        s.dec = dec;
        s.mag1 = m.blue;
        s.mag2 = m.red;
        s.flux = catalog_flux(m.red);
        s.flags = m.flag;
        n++;
        if (n >= cap) {
            // map.n is written back on both returns, so the stars added before the list filled are
            // kept.
            map.n = n;
            return VK_FAIL;
        }
    }
    map.n = n;
    return VK_OK;
}

int get_usno_stars(CatalogMap& map, std::vector<Star>& stars, const std::string& path)
{
    std::vector<unsigned char> buffer;
    std::unique_ptr<AccelBin[][USNO_BINS]> bins;
    if (!try_grow([&] { buffer.resize(size_t(USNO_CHUNK_RECORDS) * USNO_RECORD_BYTES); }) ||
        !try_grow([&] { bins.reset(new AccelBin[USNO_ZONES][USNO_BINS]); })) {
        fputs("Can't reserve space for star buffer in main\n", stderr);
        return VK_FAIL;
    }
    if (get_accelerators(path, bins.get()) != VK_OK) return VK_FAIL;

    SkyWindow w;
    if (sky_window(map, w) != VK_OK) return VK_FAIL;

    // The zones are 7.5-degree declination bands counted from -90. The 1e-9 keeps a dec_max on a
    // band edge out of the next zone: dec -3 to 15 gives zones 11 to 13.
    const int z_lo = std::max(0, static_cast<int>((w.dec_min + 90.0) / 7.5));
    const int z_hi = std::min(USNO_ZONES - 1, static_cast<int>((w.dec_max + 90.0) / 7.5 - 1e-9));
    for (int z = z_lo; z <= z_hi; z++) {
        const std::string name = zone_name(path, z, "cat");
        FilePtr f = open_file(name, "rb");
        if (!f) {
            catalog_message(message_with_name("Can't open catalog file %s\n", name));
            return VK_FAIL;
        }
        for (int r = 0; r < w.nranges; r++) {
            // Whole bins are read, from the bin holding ra_min to the end of the bin holding
            // ra_max; test.position then drops the stars outside the window. A range whose end bin
            // comes before its start bin is skipped.
            const int64_t start = find_lowindex(w.ra_min[r], bins[z]);
            const int64_t total = find_highindex(w.ra_max[r], bins[z]) - start;
            if (total <= 0) continue;
            if (fseeko(f.get(), static_cast<off_t>(start) * USNO_RECORD_BYTES, SEEK_SET) != 0) {
                catalog_message(message_with_name("Error in reading file %s\n", name));
                return VK_FAIL;
            }
            int64_t done = 0;
            while (done < total) {
                // The range is read in chunks of at most USNO_CHUNK_RECORDS records, so the one
                // buffer is enough; start + done is the record number of the chunk's first star.
                const int k = static_cast<int>(std::min<int64_t>(total - done, USNO_CHUNK_RECORDS));
                if (fread(buffer.data(), USNO_RECORD_BYTES, k, f.get()) != size_t(k)) {
                    catalog_message(message_with_name("Error in reading file %s\n", name));
                    return VK_FAIL;
                }
                // Once the list is full the rest is still read, not extracted.
                if (map.n < catalog_list_room(stars))
                    extract_usno_stars(buffer.data(), k, stars, map, start + done);
                done += k;
            }
        }
    }
    return VK_OK;
}
