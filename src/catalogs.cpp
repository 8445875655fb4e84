// Catalog probing and catalog paths.
#include "catalogs.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "files.hpp"

namespace {

// True when open_file gives a handle for reading the name.
bool can_open(const std::string& name)
{
    return open_file(name, "rb") != nullptr;
}

}  // namespace

// An unknown entry gives an empty list, so catalog_present is false for it.
std::vector<std::string> catalog_probe_names(int entry, const std::string& path)
{
    std::vector<std::string> names;
    char name[32];
    switch (entry) {
    case CAT_USNO:
        // A catalog copied only for the sky it is used on lacks most zones.
        for (int z = 0; z < 24; z++) {
            // Zone z is named for 75 times z: z = 3 gives "/zone0225.cat".
            snprintf(name, sizeof name, "/zone%04d.cat", 75 * z);
            names.push_back(path + name);
        }
        break;
    case CAT_ACT:
        for (int z = 0; z < 48; z++) {
            // Two files per hour, at minutes 00 and 30: z = 5 gives "/act0230fts.bin".
            snprintf(name, sizeof name, "/act%02d%02dfts.bin", z / 2, (z % 2) * 30);
            names.push_back(path + name);
        }
        break;
    case CAT_GSC_NORTH:
        names = {path + "/gsc/n0000/0001.gsc", path + "/gsc/n0000/0001.gsc.gz"};
        break;
    case CAT_GSC_SOUTH:
        names = {path + "/gsc/s7500/9346.gsc", path + "/gsc/s7500/9346.gsc.gz"};
        break;
    default:
        break;
    }
    return names;
}

bool catalog_present(int entry, const std::string& path)
{
    for (const std::string& name : catalog_probe_names(entry, path))
        if (can_open(name)) return true;
    return false;
}

void check_catalogs()
{
    static const int order[4] = {CAT_ACT, CAT_USNO, CAT_GSC_NORTH, CAT_GSC_SOUTH};
    for (int e : order) catalog[e].use = catalog_present(e, catalog[e].path) ? 1 : 0;
}

void store_catalog_path(int entry, const std::string& text)
{
    // Entries outside 0 to 3 are ignored.
    if (entry < 0 || entry > 3) return;
    CatalogSource& c = catalog[entry];
    // need counts the terminator: "abc" needs 4. The recorded size only grows, never shrinks.
    const size_t need = text.size() + 1;
    try {
        if (need > static_cast<size_t>(c.size)) {
            c.path.reserve(need);
            c.size = static_cast<int32_t>(need);
        }
        c.path = text;
    } catch (const std::bad_alloc&) {
        // Entries 2 and 3 are both named GUIDE in the message.
        static const char* const what[4] = {"USNO", "ACT", "GUIDE", "GUIDE"};
        char message[96];
        snprintf(message, sizeof message, "Out of memory, reallocation of space for %s catalog path,\n", what[entry]);
        out_of_memory_exit(message);
    }
}
