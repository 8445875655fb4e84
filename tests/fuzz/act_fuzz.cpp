// ACT zone and accelerator files read for the window of a field, proper
// motions applied to a date.
#include "catalog_files.hpp"
#include "act/readact.hpp"

namespace {
fuzz::CatalogTarget target;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    target.init({fuzz::work_dir() + "/act"}, "act");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CatalogMap map = target.prepare(data, size);
    get_act_stars(map, target.stars(), fuzz::work_dir() + "/act", 2451545.0 + 365.25 * 5, true);
    return 0;
}
