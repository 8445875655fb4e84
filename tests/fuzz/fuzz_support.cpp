// Shared pieces of the fuzz targets.
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace fuzz {

const std::string& work_dir()
{
    static const std::string dir = [] {
        // Below VK_FUZZ_WORK when set (scripts/fuzz removes it), else in
        // memory when possible: the settings writer syncs every save.
        const char* base = getenv("VK_FUZZ_WORK");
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
        return std::string(d);
    }();
    return dir;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    write_file(path, std::string(reinterpret_cast<const char*>(data), size));
}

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
    std::filesystem::create_directories(seed_dir());
    write_file(std::string(seed_dir()) + "/" + name, bytes);
}

void seeds_done()
{
    _exit(0);
}

void write_field(const Field& field, const std::string& name, bool catalogs)
{
    synth::FieldSpec spec;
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
    if (!catalogs) return;
    std::vector<synth::UsnoStar> usno;
    std::vector<synth::ActStarRecord> act;
    std::vector<synth::GscStarRecord> gsc;
    for (const synth::Star& s : g.info.stars) {
        synth::UsnoStar u;
        u.ra = s.ra;
        u.dec = s.dec;
        u.blue = std::min(std::max(s.mag_blue, 0.0), 25.0);
        u.red = std::min(std::max(s.mag_red, 0.0), 25.0);
        usno.push_back(u);
        synth::ActStarRecord a;
        a.id = s.index + 1;
        a.ra = s.ra;
        a.dec = s.dec;
        a.mag1 = static_cast<float>(s.mag_blue);
        a.mag2 = static_cast<float>(s.mag_red);
        act.push_back(a);
        synth::GscStarRecord r;
        r.id = s.index + 1;
        r.ra = s.ra;
        r.dec = s.dec;
        r.mag = static_cast<float>(s.mag_red);
        gsc.push_back(r);
    }
    if (!synth::write_usno_catalog(work_dir() + "/usno", usno) || !synth::write_act_catalog(work_dir() + "/act", act) ||
        !synth::write_gsc_catalog(work_dir() + "/gsc/north", work_dir() + "/gsc/south", gsc,
                                  synth::FitsTable::Binary, false)) {
        fputs("field: catalogs not written\n", stderr);
        abort();
    }
}

}  // namespace fuzz
