// Guide Star Catalog tables and region files read for the window of a
// field, from binary tables, ASCII tables and gzip region files; the disc
// prompt is answered Cancel.
#include "catalog_files.hpp"
#include "guide/readguide.hpp"

namespace {
fuzz::CatalogTarget target;
const char* const variants[] = {"/gsc", "/gsca", "/gscz"};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::vector<std::string> roots;
    for (const char* v : variants) roots.push_back(fuzz::work_dir() + v);
    target.init(roots, "gsc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CatalogMap map = target.prepare(data, size);
    // The catalog the changed file belongs to.
    std::string root = fuzz::work_dir() + variants[0];
    for (const char* v : variants)
        if (target.changed().rfind(fuzz::work_dir() + v + "/", 0) == 0) root = fuzz::work_dir() + v;
    get_guide_stars(map, target.stars(), root + "/north", root + "/south");
    return 0;
}
