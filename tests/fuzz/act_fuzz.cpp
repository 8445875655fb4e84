// ACT zone and accelerator files read for the window of a field, proper
// motions applied to a date.
#include <memory>

#include "act/readact.hpp"
#include "catalog_files.hpp"
#include "hooks.hpp"

namespace {
std::unique_ptr<fuzz::CatalogFiles> files;
fuzz::Field field;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::write_field(field, "x", true);
    files = std::make_unique<fuzz::CatalogFiles>(fuzz::work_dir() + "/act");
    if (fuzz::writing_seeds()) {
        files->seeds("act");
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    files->apply(data, size);
    init_globals();
    install_null_hooks();
    state.interactive = 0;
    CatalogMap map = fuzz::field_map(field);
    static std::vector<Star> stars(CATALOG_STARS_MAX);  // the readers fill it from the front
    get_act_stars(map, stars, fuzz::work_dir() + "/act", 2451545.0 + 365.25 * 5);
    return 0;
}
