// The ACT text catalog converted by ordanex, the result then read through
// the ACT reader for a field in the zone.
#include <filesystem>

#include "accelerator/ordanex.hpp"
#include "act/readact.hpp"
#include "catalog_files.hpp"
#include "hooks.hpp"
#include "synth/catalog_writers.hpp"

namespace {
// Zone 0030 holds RA 7.5 .. 15 degrees.
fuzz::Field field{10.0, 20.0, 128, 1.5};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::filesystem::create_directories(fuzz::work_dir() + "/act");
    if (fuzz::writing_seeds()) {
        std::string text;
        for (int i = 0; i < 12; i++) {
            synth::ActStarRecord s;
            s.id = 1000 + i;
            s.ra = 8 + i * 0.5;
            s.dec = -80 + i * 15.3;
            s.pmra = 0.001f * i;
            s.pmdec = -0.01f * i;
            s.mag1 = 9 + 0.1f * i;
            s.mag2 = 8.5f + 0.1f * i;
            text += synth::act_text_line(s, i % 2 ? 'x' : ' ');
        }
        fuzz::seed("zone", text);
        synth::ActStarRecord near;
        near.ra = field.ra;
        near.dec = field.dec;
        near.mag1 = near.mag2 = 10;
        fuzz::seed("field", synth::act_text_line(near));
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::write_file("act/act0030.dat", data, size);
    if (convert_act_zone("act/act0030.dat") != VK_OK) return 0;
    init_globals();
    install_null_hooks();
    CatalogMap map = fuzz::field_map(field);
    static std::vector<Star> stars(CATALOG_STARS_MAX);  // the readers fill it from the front
    get_act_stars(map, stars, fuzz::work_dir() + "/act", 2451545.0, true);
    return 0;
}
