// FITS loading and the frame lifecycle.
#include "fits.hpp"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "blinkcore.hpp"
#include "error.hpp"
#include "files.hpp"
#include "fitsheader.hpp"
#include "fitsopen.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "markers.hpp"
#include "midexposure.hpp"
#include "settings.hpp"
#include "skywcs.hpp"
#include "time.hpp"

namespace {

const char* const closing_period = "And there may be other problems, too.";
const char* const closing_open = "And there may be other problems, too";

// Largest image accepted: 2^30 pixels (2 GiB of 16-bit values).
constexpr long long max_pixels = 1LL << 30;

// A raw keyword value (string values keep their quotes); false when absent.
bool raw_key(fitsfile* f, const char* name, std::string& value)
{
    char v[FLEN_VALUE] = "", comment[FLEN_COMMENT];
    int status = 0;
    ffgkey(f, name, v, comment, &status);
    if (status != 0) {
        ffcmsg();
        return false;
    }
    value = v;
    return true;
}

// A string value as CFITSIO reads it: without the quotes, doubled quotes
// made single, trailing blanks dropped. False when the key is absent.
bool string_key(fitsfile* f, const char* name, std::string& value)
{
    char v[FLEN_VALUE] = "";
    int status = 0;
    ffgkys(f, name, v, nullptr, &status);
    if (status != 0) {
        ffcmsg();
        return false;
    }
    value = v;
    return true;
}

bool has_key(fitsfile* f, const char* name)
{
    char card[FLEN_CARD];
    int status = 0;
    ffgcrd(f, name, card, &status);
    if (status != 0) ffcmsg();
    return status == 0;
}

// Text from a file header copied into a setup record: control characters
// become blanks, so that such text can never start a line of its own in the
// settings file or elsewhere.
std::string printable(const std::string& s)
{
    std::string t = s;
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return t;
}

// 32- and 64-bit integers and floating-point values, which are converted
// to the frame's 16-bit values rather than read as they are.
bool wide_pixels(int bitpix) { return bitpix != BYTE_IMG && bitpix != SHORT_IMG; }

double key_double(fitsfile* f, const char* name, double fallback)
{
    double v = fallback;
    int status = 0;
    if (ffgkyd(f, name, &v, nullptr, &status) != 0) {
        ffcmsg();
        v = fallback;
    }
    return v;
}

void read_wcs(fitsfile* f, FitsHeaderInfo& h)
{
    h.wcs_ok = 0;
    // Without any WCS keyword the library reports default values as a
    // success; such a header has no WCS.
    static const char* const wcs_keys[] = {"CTYPE1", "CTYPE2", "CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2",
                                           "CDELT1", "CDELT2", "CD1_1", "CD2_2", "CROTA2"};
    bool any = false;
    for (const char* k : wcs_keys) any = any || has_key(f, k);
    if (!any) return;
    char type[FLEN_VALUE] = "";
    int status = 0;
    ffgics(f, &h.crval1, &h.crval2, &h.crpix1, &h.crpix2, &h.cdelt1, &h.cdelt2, &h.crota, type, &status);
    if (status != 0) {
        ffcmsg();
        return;
    }
    h.wcs_ok = 1;
    h.proj = type;
    if (h.proj.empty()) h.proj = "-TAN";
    if (raw_key(f, "CTYPE1", h.ctype1)) {
        const char* v = h.ctype1.c_str();
        if (*v == '\'') v++;
        // Declination first: crval1 must end up holding the RA. Current
        // CFITSIO already turns such a header into its RA-first equivalent
        // (values exchanged, rotation and increments adjusted); exchanging
        // again would undo that, so only a still unexchanged pair is swapped.
        const double key_crval1 = key_double(f, "CRVAL1", h.crval1);
        if (strncmp(v, "DEC", 3) == 0 && h.crval1 == key_crval1 && h.crval1 != h.crval2)
            std::swap(h.crval1, h.crval2);
    }
    // The reference system: B1950 FK4 values are turned to J2000 once the
    // date of the image is known (load_frame).
    HeaderEquinox k;
    raw_key(f, "EQUINOX", k.equinox);
    raw_key(f, "EPOCH", k.epoch);
    if (!raw_key(f, "RADESYS", k.radesys)) raw_key(f, "RADECSYS", k.radesys);
    char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    status = 0;
    if (ffgkey(f, "CRVAL1", value, comment, &status) == 0)
        k.written_by_vornaskel = strcmp(comment, plate_solution_comment) == 0;
    else
        ffcmsg();
    h.fk4_b1950 = header_is_fk4_b1950(k) ? 1 : 0;
}

void read_observation_keys(fitsfile* f, FitsHeaderInfo& h)
{
    int status = 0;
    int matched = 0;
    h.matched = 0;
    if (ffgkyl(f, "MATCHED", &matched, nullptr, &status) == 0) h.matched = matched ? 1 : 0;
    status = 0;
    ffcmsg();

    h.has_date_obs = raw_key(f, "DATE-OBS", h.date_obs);

    // An exposure time that is no number (NAN, a text) is kept as NaN, which
    // the mid-exposure computation refuses, rather than taken for none.
    h.has_exposure = 0;
    for (const char* key : {"EXPOSURE", "EXPTIME"}) {
        if (!has_key(f, key)) continue;
        float exposure = 0;
        status = 0;
        h.has_exposure = 1;
        h.exposure = ffgkye(f, key, &exposure, nullptr, &status) == 0 ? exposure : std::nanf("");
        ffcmsg();
        break;
    }
    status = 0;

    h.ut.clear();
    h.has_ut = raw_key(f, "UT", h.ut) || raw_key(f, "UT-START", h.ut) || raw_key(f, "TIME-OBS", h.ut);
    h.has_ut_cent = raw_key(f, "UT-CENT", h.ut_cent);
    h.has_ut_end = raw_key(f, "UT-END", h.ut_end);
    h.has_time_beg = raw_key(f, "TIME-BEG", h.time_beg);
    h.has_time_end = raw_key(f, "TIME-END", h.time_end);

    // The observer and telescope of an image become the observatory's (the
    // MPC header lines and Settings -> Save then carry them): observers rely
    // on their images naming who observed with what, so this copy stays.
    if (string_key(f, "OBSERVER", h.observer)) observatory.observer = printable(h.observer).substr(0, 80);
    else h.observer = observatory.observer;
    if (string_key(f, "TELESCOP", h.telescope)) observatory.telescope = printable(h.telescope).substr(0, 80);
    else h.telescope = observatory.telescope;
    if (!string_key(f, "INSTRUME", h.instrument)) h.instrument = observatory.instrument;

    string_key(f, "OBJECT", h.object);
    h.object.clear();
}

// True when the value of every NAXISn card of the header is a whole number
// that the library's conversion can take; otherwise card is the first that
// is not.
bool axis_cards_integers(fitsfile* f, std::string& card)
{
    int keys = 0, more = 0, status = 0;
    ffghsp(f, &keys, &more, &status);
    for (int k = 1; k <= keys && status == 0; k++) {
        char text[FLEN_CARD] = "", value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
        if (ffgrec(f, k, text, &status) != 0) break;
        if (strncmp(text, "NAXIS", 5) != 0 || text[5] == ' ' || text[5] == '\0') continue;
        ffpsvc(text, value, comment, &status);
        if (status == 0 && integer_value_text(value)) continue;
        card = text;
        ffcmsg();
        return false;
    }
    ffcmsg();
    return true;
}

// Scaling that leaves no image: BSCALE 0 (every pixel the same value),
// or a BSCALE or BZERO that is not a finite number (a typo, NaN, a value
// beyond the range of doubles), which the library would read as no
// scaling at all. Adds the text naming the keyword and returns true for
// such a header.
bool unusable_scaling(fitsfile* f, const std::string& filename, std::vector<std::string>& messages)
{
    for (const char* key : {"BSCALE", "BZERO"}) {
        std::string raw;
        if (!raw_key(f, key, raw)) continue;
        double v = 0;
        int status = 0;
        ffgkyd(f, key, &v, nullptr, &status);
        ffcmsg();
        if (status == 0 && std::isfinite(v) && !(v == 0 && strcmp(key, "BSCALE") == 0)) continue;
        if (messages.size() < FITS_MAX_MESSAGES)
            messages.emplace_back("Image " + filename + " has the unusable scaling " + key + " = " + raw);
        return true;
    }
    return false;
}

// After a read that reported NUM_OVERFLOW, with the library's message
// queue empty before it: the library reports clipping with one message, and
// a read error met on the way, whose status a later conversion overwrites,
// with more. Returns 0 for clipping alone (the message dropped), READ_ERROR
// with the messages kept otherwise.
int clipping_status()
{
    std::vector<std::string> texts;
    for (;;) {
        char text[FLEN_ERRMSG] = "";
        ffgmsg(text);
        if (text[0] == '\0') break;
        texts.emplace_back(text);
    }
    if (texts.size() <= 1) return 0;
    for (const std::string& t : texts) ffpmsg(t.c_str());
    return READ_ERROR;
}

// Reads the pixels as unsigned 16-bit values into px (reserved for w x hgt
// values); returns the library status.
int read_pixels(FitsReadFile& file, const FitsHeaderInfo& h, long long w, long long hgt, std::vector<uint16_t>& px)
{
    fitsfile* f = file.get();
    int status = 0, anynul = 0;
    const double bzero = key_double(f, "BZERO", 0.0);
    const double bscale = key_double(f, "BSCALE", 1.0);
    if (!wide_pixels(h.bitpix)) px.resize(static_cast<size_t>(w * hgt));
    if (h.bitpix == SHORT_IMG && bzero == 32768.0 && bscale == 1.0) {
        // Unsigned data stored with the usual offset: the library converts
        // it in one read, with the same result as the overflow path below.
        ffg2dui(f, 0, 0, w, w, hgt, px.data(), &anynul, &status);
        return status;
    }
    if (wide_pixels(h.bitpix)) {
        // 32- and 64-bit integers and floating-point values: read as
        // unsigned 16-bit values clipped to 0..65535 (the library clips and
        // reports the clipping as an overflow, which is no error here
        // unless it hides a read error).
        // NaN and undefined pixels become 0. The values are read in parts
        // straight into the frame's buffer, which grows part by part: no
        // second full-size array is needed, not even for a gzip file,
        // whose data is unpacked part by part as it is read.
        constexpr LONGLONG part = LONGLONG(1) << 20;
        const LONGLONG total = w * hgt;
        std::vector<char> undefined(static_cast<size_t>(std::min(part, total)));
        for (LONGLONG first = 0; first < total && status == 0; first += part) {
            const LONGLONG n = std::min(part, total - first);
            px.resize(static_cast<size_t>(first + n));
            uint16_t* out = px.data() + first;
            ffcmsg();
            file.read_u16(first + 1, n, out, undefined.data(), &anynul, &status);
            if (status == NUM_OVERFLOW) status = clipping_status();
            for (LONGLONG i = 0; i < n; i++)
                if (undefined[static_cast<size_t>(i)]) out[i] = 0;
        }
        return status;
    }
    short* data = reinterpret_cast<short*>(px.data());
    ffg2di(f, 0, 0, w, w, hgt, data, &anynul, &status);
    if (status == 0 && h.bitpix != BYTE_IMG) {
        // Physical values below 0 (a bias-subtracted signed image) are below
        // the pixel range 0..65535: they become 0 rather than wrapping.
        for (uint16_t& v : px) v = static_cast<int16_t>(v) < 0 ? uint16_t(0) : v;
    }
    if (status == NUM_OVERFLOW && h.bitpix <= 16) {
        // Unsigned values stored with an offset: read them unscaled by the
        // offset and shift them into the unsigned range.
        status = 0;
        ffcmsg();
        ffpscl(f, bscale, 0.0, &status);
        ffg2di(f, 0, 0, w, w, hgt, data, &anynul, &status);
        for (uint16_t& v : px) v = static_cast<uint16_t>(v + 32768u);
    }
    return status;
}

constexpr size_t pixel_values = 65536;

// Adds the occurrences of each value in p[0..n) to counts, using spare (a
// second table of zeros) on the way. Alternate pixels go to the two tables,
// so that in a run of equal values an increment need not wait for the one
// before it.
void count_values(const uint16_t* p, size_t n, uint32_t* counts, uint32_t* spare)
{
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        counts[p[i]]++;
        spare[p[i + 1]]++;
    }
    if (i < n) counts[p[i]]++;
    for (size_t v = 0; v < pixel_values; v++) counts[v] += spare[v];
}

// The number of pixels of every value. A large image is counted in slices,
// each on its own thread into its own tables, and the tables are summed:
// the counts do not depend on how the image was divided. A thread that
// cannot be started leaves its slice to the calling thread.
std::vector<uint32_t> value_counts(const std::vector<uint16_t>& image)
{
    constexpr size_t min_slice = size_t(1) << 19;
    constexpr size_t max_threads = 4;
    const size_t n = image.size();
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t parts = std::max<size_t>(1, std::min({cores, max_threads, n / min_slice}));
    std::vector<uint32_t> tables(parts * 2 * pixel_values, 0);
    const uint16_t* p = image.data();
    auto count_slice = [&tables, p, n, parts](size_t k) {
        const size_t begin = n * k / parts, end = n * (k + 1) / parts;
        uint32_t* t = tables.data() + k * 2 * pixel_values;
        count_values(p + begin, end - begin, t, t + pixel_values);
    };
    std::vector<std::thread> workers;
    workers.reserve(parts);
    for (size_t k = 1; k < parts; k++) {
        try {
            workers.emplace_back(count_slice, k);
        } catch (const std::system_error&) {
            count_slice(k);
        }
    }
    count_slice(0);
    for (std::thread& t : workers) t.join();
    for (size_t k = 1; k < parts; k++) {
        const uint32_t* t = tables.data() + k * 2 * pixel_values;
        for (size_t v = 0; v < pixel_values; v++) tables[v] += t[v];
    }
    tables.resize(pixel_values);
    return tables;
}

}  // namespace

void read_header_wcs(fitsfile* f, FitsHeaderInfo& header) { read_wcs(f, header); }

// The messages of a failed batch load on standard error, one text per line
// (the empty end-of-queue text left out). A file that cannot be opened as
// FITS and does not begin like a FITS file (once unpacked, for a gzip file)
// gets one line instead: the library's texts would quote its first bytes,
// whatever they are. A gzip file that does not unpack keeps its texts,
// which say why.
std::vector<std::string> load_failure_texts(const std::string& filename, const std::vector<std::string>& messages)
{
    FitsReadFile file;
    int status = 0;
    file.open_header(filename, &status);
    file.close();
    ffcmsg();
    if (status != 0 && status != FILE_NOT_OPENED && status != MEMORY_ALLOCATION &&
        status != DATA_DECOMPRESSION_ERR && !begins_like_fits(filename))
        return {"File " + filename + " is not a FITS file!"};
    std::vector<std::string> texts;
    for (const std::string& t : messages)
        if (!t.empty()) texts.push_back(t);
    return texts;
}

void print_load_failure(const std::string& filename, const std::vector<std::string>& messages)
{
    for (const std::string& t : load_failure_texts(filename, messages)) {
        fputs(t.c_str(), stderr);
        if (t.back() != '\n') fputc('\n', stderr);
    }
}

void collect_fits_messages(std::vector<std::string>& messages, const char* closing)
{
    while (messages.size() < 5) {
        char text[FLEN_ERRMSG] = "";
        ffgmsg(text);
        messages.emplace_back(text);
        if (text[0] == '\0') break;
    }
    if (messages.size() == 5) messages.emplace_back(closing);
}

int read_fits(const std::string& filename, std::vector<uint16_t>& pixels, int32_t& width, int32_t& height,
              FitsHeaderInfo& header, std::vector<std::string>& messages)
{
    const size_t first = messages.size();
    auto count = [&] { return static_cast<int>(messages.size() - first); };
    ffcmsg();
    FitsReadFile file;
    int status = 0;
    // The name is a plain file name: no extended syntax; of a gzip file,
    // whatever its path contains, only the primary header is unpacked
    // here, so that an image refused for its size or scaling costs nothing
    // more, and only the primary unit is ever read.
    if (file.open_header(filename, &status) != 0) {
        messages.emplace_back("Can't open " + filename);
        collect_fits_messages(messages, closing_open);
        return count();
    }
    fitsfile* f = file.get();
    header.fptr = nullptr;

    int simple = 0;
    long bitpix = 0, naxis = 0;
    ffgkyl(f, "SIMPLE", &simple, nullptr, &status);
    ffgkyj(f, "BITPIX", &bitpix, nullptr, &status);
    ffgkyj(f, "NAXIS", &naxis, nullptr, &status);
    if (status != 0) {
        collect_fits_messages(messages, closing_period);
        return count();
    }
    header.simple = simple;
    header.bitpix = static_cast<int32_t>(bitpix);
    header.naxis = static_cast<int32_t>(naxis);
    if (!simple) {
        messages.emplace_back("I am not supposed to handle nonsimple files");
        return count();
    }
    if (naxis != 2) {
        messages.emplace_back("At the moment, I can handle only files with 2 axis");
        char text[FLEN_FILENAME + 64];
        snprintf(text, sizeof text, "File %s has %ld axis\n", filename.c_str(), naxis);
        messages.emplace_back(text);
        collect_fits_messages(messages, closing_period);
        return count();
    }

    // Every NAXISn card goes to the library's integer conversion below,
    // which must only see whole numbers.
    std::string axis_card;
    if (!axis_cards_integers(f, axis_card)) {
        messages.emplace_back("Image " + filename + " has the unusable axis length " + axis_card);
        return count();
    }
    LONGLONG naxes[2] = {0, 0};
    int found = 0;
    ffgknjj(f, "NAXIS", 1, 2, naxes, &found, &status);
    if (status != 0) {
        collect_fits_messages(messages, closing_period);
        status = 0;
        ffcmsg();
    }
    header.naxes[0] = static_cast<int32_t>(std::clamp<LONGLONG>(naxes[0], INT32_MIN, INT32_MAX));
    header.naxes[1] = static_cast<int32_t>(std::clamp<LONGLONG>(naxes[1], INT32_MIN, INT32_MAX));

    {
        // Of a keyword the header carries twice, the first copy, as other
        // readers take it.
        FirstCopyHeader keys(f);
        read_wcs(keys.get(), header);
        read_observation_keys(keys.get(), header);
    }
    ffcmsg();

    const long long w = naxes[0], h = naxes[1];
    if (w <= 0 || h <= 0 || w > max_pixels || h > max_pixels || w * h > max_pixels) {
        if (static_cast<int>(messages.size()) < FITS_MAX_MESSAGES) {
            char text[FLEN_FILENAME + 96];
            snprintf(text, sizeof text, "Image %s has the unusable size %lld x %lld", filename.c_str(), w, h);
            messages.emplace_back(text);
        }
        return count();
    }
    if (unusable_scaling(f, filename, messages) || count() > 0) return count();

    // The data of a gzip image of 8 or 16-bit values is unpacked whole (it
    // is no larger than the frame); that of wider values is converted part
    // by part as it is unpacked, and its length is known only at its end.
    const bool streamed = file.packed() && wide_pixels(header.bitpix);
    auto holds_too_few = [&](long long held) {
        char text[FLEN_FILENAME + 128];
        snprintf(text, sizeof text, "File %s holds %lld bytes, too few for an image of %lld x %lld pixels",
                 filename.c_str(), held, w, h);
        messages.emplace_back(text);
        return count();
    };
    auto cannot_read = [&] {
        // A gzip stream that fails says why; the first text names the file.
        if (status == DATA_DECOMPRESSION_ERR) messages.emplace_back("Can't read " + filename);
        collect_fits_messages(messages, closing_period);
        return count();
    };
    if (!streamed && file.unpack_data(&status) != 0) return cannot_read();
    f = file.get();
    // A header may claim more data than the file (the unpacked copy of a
    // gzip file) holds: refuse it before allocating the pixels.
    {
        LONGLONG head = 0, data = 0, end = 0;
        ffghadll(f, &head, &data, &end, &status);
        if (status != 0) return cannot_read();
        if (!streamed && data + w * h * (std::abs(bitpix) / 8) > file.bytes()) return holds_too_few(file.bytes());
    }

    std::vector<uint16_t> px;
    grow_or_exit([&] { px.reserve(static_cast<size_t>(w * h)); }, "read_fits", "image");
    status = read_pixels(file, header, w, h, px);
    const long long held = file.bytes();
    int close_status = file.close();
    if (status == 0) status = close_status;
    if (status == END_OF_FILE && streamed) return holds_too_few(held);
    if (status != 0) return cannot_read();
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    pixels = std::move(px);
    return 0;
}

void frame_histogram(std::vector<Frame>& frames, int n)
{
    Frame& fr = frames[n];
    // One pass over the pixels counts every value; range and bins follow
    // from the 65536 counts.
    const std::vector<uint32_t> counts = value_counts(fr.info.image);
    int32_t vmin = 0, vmax = 0;
    if (!fr.info.image.empty()) {
        vmin = 0;
        while (counts[vmin] == 0) vmin++;
        vmax = 65535;
        while (counts[vmax] == 0) vmax--;
    }
    fr.vmin = vmin;
    fr.vmax = vmax;
    fr.minf = static_cast<float>(vmin);
    fr.maxf = static_cast<float>(vmax);
    fr.nhist = 64;
    fr.histx.assign(64, 0.0f);
    fr.histy.assign(64, 0.0f);
    const float bin = static_cast<float>(vmax - vmin) / 63.0f;
    for (int i = 0; i < 64; i++) fr.histx[i] = vmin + i * bin;
    // The bin index trunc((v - vmin) / bin) is formed in integers: in single
    // precision vmax itself could fall into bin 62.
    std::vector<double> c(64, 0.0);
    for (int32_t v = vmin; v <= vmax; v++) {
        if (counts[v] == 0) continue;
        int k = vmax > vmin ? static_cast<int>(int64_t{v - vmin} * 63 / (vmax - vmin)) : 0;
        c[k] += counts[v];
    }
    for (int i = 0; i < 64; i++) fr.histy[i] = static_cast<float>(std::log(1.0 + c[i]));
}

int load_frame(std::vector<Frame>& frames, int n, std::vector<std::string>& messages)
{
    Frame& fr = frames[n];
    std::vector<uint16_t> pixels;
    int32_t width = 0, height = 0;
    messages.clear();
    if (read_fits(fr.filename, pixels, width, height, fr.header, messages) > 0) return VK_FAIL;

    fr.info.name = fr.filename;
    fr.imagelist = StarList();
    fr.star = StarList();
    fr.stars_detected = 0;
    fr.matched = static_cast<int16_t>(fr.header.matched);
    fr.match.magfac = 0;

    FitsHeaderInfo& h = fr.header;
    // Without DATE-OBS the date is only a placeholder, which no observation
    // line may carry.
    bool timed = calculate_midexposure(h, fr.year, fr.month, fr.day, fr.hour, fr.minute, fr.second);
    fr.has_time = timed && h.has_date_obs ? 1 : 0;
    fr.jd = frame_jd(fr);
    // Every position the program computes is J2000, the catalogs' system.
    if (h.wcs_ok && h.fk4_b1950 && !h.fk4_converted) header_wcs_to_j2000(h, fr.jd > 0 ? fr.jd : 2451545.0);
    if (h.wcs_ok) {
        double ra = 0, dec = 0;
        pixel_to_sky_deg(h, 0.5 * width, 0.5 * height, ra, dec);
        fr.ra = ra;
        fr.dec = dec;
        fr.rotation = h.crota;
        fr.xscale = std::fabs(h.cdelt1 * 3600);
        fr.yscale = std::fabs(h.cdelt2 * 3600);
    } else {
        fr.ra = fr.dec = fr.rotation = 0;
        fr.xscale = fr.yscale = 1.92;
    }

    set_match_defaults(frames, n);
    set_image_parameters(fr.info, width, height, std::move(pixels));
    fr.dx = fr.dy = 0;
    notify_frame_loaded(n);
    return VK_OK;
}

int load_frame(std::vector<Frame>& frames, int n)
{
    std::vector<std::string> messages;
    const int status = load_frame(frames, n, messages);
    if (status != VK_OK) show_errors(load_failure_texts(frames[n].filename, messages));
    return status;
}

void prepare_frame_display(std::vector<Frame>& frames, int n)
{
    Frame& fr = frames[n];
    frame_histogram(frames, n);
    fr.ngam = 5;
    fr.gamx.assign(5, 0.0f);
    fr.gamy.assign(5, 0.0f);
    fr.kg.assign(5, 0.0f);
    fr.nobj = 0;
    fr.show_markers = 1;
    autolevels(n);
}

int load_new_frame(const std::string& filename, std::vector<std::string>& messages)
{
    const int k = state.nframes;
    frame[k].filename = filename;
    state.nframes++;
    if (state.nframes == state.framemax) {
        grow_or_exit([] { frame.resize(static_cast<size_t>(state.framemax) + 8); },
                     "Out of memory, function loadC, variable frame\n");
        state.framemax += 8;
    }
    if (load_frame(frame, k, messages) != VK_OK) {
        state.nframes--;
        frame[k] = Frame();
        return -1;
    }
    return k;
}

int load_new_frame(const std::string& filename)
{
    std::vector<std::string> messages;
    const int k = load_new_frame(filename, messages);
    if (k < 0) show_errors(load_failure_texts(filename, messages));
    return k;
}

int remove_frame(std::vector<Frame>& frames, int n)
{
    if (n < 0 || n >= state.nframes || static_cast<size_t>(n) >= frames.size()) return VK_OK;
    notify_frame_removed(n);
    remove_all_markers(frames, n);
    state.nframes--;
    // Whole records move down; the freed record goes to the end empty.
    frames.erase(frames.begin() + n);
    frames.emplace_back();
    return VK_OK;
}
