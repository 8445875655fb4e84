// Guide Star Catalog tables and region files read for the window of a
// field; the disc prompt is answered Cancel.
#include "catalog_files.hpp"
#include "guide/readguide.hpp"

namespace {
fuzz::CatalogTarget target;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    target.init(fuzz::work_dir() + "/gsc/north", "gsc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CatalogMap map = target.prepare(data, size);
    get_guide_stars(map, target.stars(), fuzz::work_dir() + "/gsc/north", fuzz::work_dir() + "/gsc/south");
    return 0;
}
