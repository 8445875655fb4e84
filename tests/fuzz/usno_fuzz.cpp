// USNO-A zone and accelerator files read for the window of a field.
#include "catalog_files.hpp"
#include "usno/readusno.hpp"

namespace {
fuzz::CatalogTarget target;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    target.init({fuzz::work_dir() + "/usno"}, "usno");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CatalogMap map = target.prepare(data, size);
    get_usno_stars(map, target.stars(), fuzz::work_dir() + "/usno");
    return 0;
}
