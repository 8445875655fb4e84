// Guide Star Catalog tables and region files read for the window of a
// field; the disc prompt is answered Cancel.
#include <memory>

#include "catalog_files.hpp"
#include "guide/readguide.hpp"
#include "hooks.hpp"

namespace {
std::unique_ptr<fuzz::CatalogFiles> files;
fuzz::Field field;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::write_field(field, "x", true);
    files = std::make_unique<fuzz::CatalogFiles>(fuzz::work_dir() + "/gsc/north");
    if (fuzz::writing_seeds()) {
        files->seeds("gsc");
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
    get_guide_stars(map, stars, fuzz::work_dir() + "/gsc/north", fuzz::work_dir() + "/gsc/south");
    return 0;
}
