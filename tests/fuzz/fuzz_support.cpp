// Shared pieces of the fuzz targets.
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace fuzz {

// The lambda runs once, on the first call, as the initializer of a function-local static; every
// later call returns the same path without making a new directory.
const std::string& work_dir()
{
    static const std::string dir = [] {
        // Below VK_FUZZ_WORK when set (scripts/fuzz removes it), else in
        // memory when possible: the settings writer syncs every save.
        const char* base = getenv("VK_FUZZ_WORK");
        // VK_FUZZ_WORK when non-empty, else /dev/shm when writable, else /tmp; mkdtemp rewrites
        // the XXXXXX inside the string, which is why it gets the string's own buffer.
        std::string tmpl = base && *base ? std::string(base) + "/vk_fuzz_XXXXXX"
                           : access("/dev/shm", W_OK) == 0 ? "/dev/shm/vk_fuzz_XXXXXX"
                                                           : "/tmp/vk_fuzz_XXXXXX";
        const char* d = mkdtemp(&tmpl[0]);
        if (d == nullptr || chdir(d) != 0) {
            perror("fuzz work directory");
            abort();
        }
        // Questions of the batch modes read standard input: never block.
        if (!freopen("/dev/null", "r", stdin)) abort();
        // d points into tmpl, so the path is copied out before tmpl goes away.
        return std::string(d);
    }();
    return dir;
}

void write_file(const std::string& path, const std::string& bytes)
{
    // trunc replaces any earlier content, so a file written for one input keeps no bytes of a
    // longer one written before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    write_file(path, std::string(reinterpret_cast<const char*>(data), size));
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
const char* seed_dir() { return getenv("VK_FUZZ_SEEDS"); }
}  // namespace

bool writing_seeds()
{
    return seed_dir() != nullptr && *seed_dir() != '\0';
}

void seed(const std::string& name, const std::string& bytes)
{
    // Creates the seed directory on each call, which does nothing once it exists, then writes NAME
    // below it, replacing an older seed of that name.
    std::filesystem::create_directories(seed_dir());
    write_file(std::string(seed_dir()) + "/" + name, bytes);
}

void seeds_done()
{
    // _exit ends at once, without atexit handlers, static destructors or flushing stdio buffers.
    _exit(0);
}

bool names_stay_here(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    // An input without '/' passes at once; only inputs holding a '/' are checked for '~' and '..'.
    const bool slash = memchr(p, '/', size) != nullptr;
    if (!slash) return true;
    if (memchr(p, '~', size) != nullptr) return false;
    for (size_t i = 0; i < size; i++) {
        if (p[i] == '.' && i + 1 < size && p[i + 1] == '.') return false;
        if (p[i] != '/') continue;
        // At index 0 the character before is taken as a space, which fails the test, so a leading
        // '/' is refused: "/etc" fails, "a/b" and "a//b" pass.
        const char c = i > 0 ? p[i - 1] : ' ';
        // The extra c == '\0' is needed because strchr also finds the string's terminator, so a
        // NUL before '/' would pass the strchr test.
        if (!(isalnum(static_cast<unsigned char>(c)) || strchr("._-+/", c) != nullptr) || c == '\0') return false;
    }
    return true;
}

namespace {

// Generates the field's image NAME.fits and returns its sky stars.
std::vector<synth::Star> field_stars(const Field& field, const std::string& name)
{
    synth::FieldSpec spec;
    // The image is square, width pixels on a side, with 40 stars of magnitudes 11 to 16.
    spec.width = spec.height = field.width;
    spec.ra = field.ra;
    spec.dec = field.dec;
    spec.scale = field.scale;
    spec.stars = 40;
    spec.mag_min = 11;
    spec.mag_max = 16;
    synth::Generated g;
    std::string error;
    if (!synth::generate(spec, work_dir(), name, g, &error)) {
        fprintf(stderr, "field: %s\n", error.c_str());
        abort();
    }
    return g.info.stars;
}

// The catalogs of the stars; the Guide Star Catalog below gsc/ (binary
// tables) and, with variants, also below gsca/ (ASCII tables) and gscz/
// (gzip region files), with empty region files around both poles.
void write_catalogs(const std::vector<synth::Star>& stars, bool variants)
{
    std::vector<synth::UsnoStar> usno;
    std::vector<synth::ActStarRecord> act;
    std::vector<synth::GscStarRecord> gsc;
    int index = 0;
    for (const synth::Star& s : stars) {
        synth::UsnoStar u;
        u.ra = s.ra;
        u.dec = s.dec;
        // USNO magnitudes are held to 0..25; the ACT and GSC records take them unclamped.
        u.blue = std::min(std::max(s.mag_blue, 0.0), 25.0);
        u.red = std::min(std::max(s.mag_red, 0.0), 25.0);
        usno.push_back(u);
        synth::ActStarRecord a;
        // Pre-increment numbers the stars from 1, and the GSC record takes the same number as its
        // ACT one.
        a.id = ++index;
        a.ra = s.ra;
        a.dec = s.dec;
        a.mag1 = static_cast<float>(s.mag_blue);
        a.mag2 = static_cast<float>(s.mag_red);
        act.push_back(a);
        synth::GscStarRecord r;
        r.id = index;
        r.ra = s.ra;
        r.dec = s.dec;
        r.mag = static_cast<float>(s.mag_red);
        gsc.push_back(r);
    }
    bool ok = synth::write_usno_catalog(work_dir() + "/usno", usno) && synth::write_act_catalog(work_dir() + "/act", act);
    struct Variant {
        const char* dir;
        synth::FitsTable form;
        bool gzip;
    };
    const Variant all[] = {{"gsc", synth::FitsTable::Binary, false},
                           {"gsca", synth::FitsTable::Ascii, false},
                           {"gscz", synth::FitsTable::Binary, true}};
    // With variants all three GSC layouts are written, else only gsc/ (binary tables, no gzip).
    for (size_t i = 0; i < (variants ? 3u : 1u); i++) {
        const Variant& v = all[i];
        const std::string root = work_dir() + "/" + v.dir;
        // The south pole's empty regions first: the second call writes the
        // regions that hold stars over them.
        ok = ok && (!variants || synth::write_gsc_catalog(root + "/north", root + "/south", {}, v.form, v.gzip, -90, -89.9)) &&
             synth::write_gsc_catalog(root + "/north", root + "/south", gsc, v.form, v.gzip, variants ? 89.9 : 1,
                                      variants ? 90 : 0);
    }
    if (!ok) {
        fputs("field: catalogs not written\n", stderr);
        abort();
    }
}

}  // namespace

void write_field(const Field& field, const std::string& name, bool catalogs)
{
    const std::vector<synth::Star> stars = field_stars(field, name);
    if (catalogs) write_catalogs(stars, false);
}

std::vector<Field> sky_fields()
{
    // Field 0 keeps the defaults, RA 150 and Dec 30; fields 1 and 2 sit either side of RA 0,
    // fields 3 and 4 within 0.01 degree of the north and south poles.
    std::vector<Field> fields(5);
    fields[1].ra = 0.01;
    fields[1].dec = 5;
    fields[2].ra = 359.995;
    fields[2].dec = -40;
    fields[3].ra = 30;
    fields[3].dec = 89.99;
    fields[4].ra = 250;
    fields[4].dec = -89.99;
    return fields;
}

void write_sky(const std::vector<Field>& fields)
{
    std::vector<synth::Star> stars;
    for (size_t i = 0; i < fields.size(); i++) {
        const std::vector<synth::Star> s = field_stars(fields[i], "sky" + std::to_string(i));
        stars.insert(stars.end(), s.begin(), s.end());
    }
    write_catalogs(stars, true);
}

}  // namespace fuzz
