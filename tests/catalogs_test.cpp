// Catalog probing over directories made here, the probe names, and catalog
// paths that outgrow their buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blink.hpp"
#include "catalogs.hpp"
#include "support/tempdir.hpp"

namespace {

// Writes a one-byte file after creating its parent directories, so a test can lay out any catalog
// tree; only the file's presence matters to the probes below.
void touch(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    vktest::write_file(path, "x");
}

}  // namespace

TEST(CatalogProbe, NamesOfTheProbedFiles)
{
    // USNO zone names step by 75 from 0000, so 24 of them end at 1725 (23 × 75).
    std::vector<std::string> usno = catalog_probe_names(CAT_USNO, "/cdrom");
    ASSERT_EQ(usno.size(), 24u);
    EXPECT_EQ(usno.front(), "/cdrom/zone0000.cat");
    EXPECT_EQ(usno[1], "/cdrom/zone0075.cat");
    EXPECT_EQ(usno.back(), "/cdrom/zone1725.cat");

    // An empty root still gets the joining slash, giving names that start at "/".
    std::vector<std::string> act = catalog_probe_names(CAT_ACT, "");
    ASSERT_EQ(act.size(), 48u);
    EXPECT_EQ(act.front(), "/act0000fts.bin");
    EXPECT_EQ(act[1], "/act0030fts.bin");
    EXPECT_EQ(act.back(), "/act2330fts.bin");

    // The root is joined as given, so a trailing slash doubles; each GSC entry probes one file
    // plain and gzipped.
    EXPECT_EQ(catalog_probe_names(CAT_GSC_NORTH, "/gsc1/"),
              (std::vector<std::string>{"/gsc1//gsc/n0000/0001.gsc", "/gsc1//gsc/n0000/0001.gsc.gz"}));
    EXPECT_EQ(catalog_probe_names(CAT_GSC_SOUTH, "d"),
              (std::vector<std::string>{"d/gsc/s7500/9346.gsc", "d/gsc/s7500/9346.gsc.gz"}));
}

TEST(CatalogProbe, FlagsFromTheFilesPresent)
{
    vktest::TempDir dir;
    const std::string d = dir.path();
    // A single zone other than the first is enough for the USNO case below to count as present.
    touch(d + "/usno/zone0450.cat");              // one zone, not the first
    touch(d + "/act/act1330fts.bin");
    touch(d + "/gscn/gsc/n0000/0001.gsc.gz");     // only the compressed file
    touch(d + "/gscs/gsc/s7500/9346.gsc");
    // A neighbouring GSC file that is not among the probe names must not count.
    touch(d + "/other/gsc/n0000/0002.gsc");       // not the probe file
    std::filesystem::create_directories(d + "/empty");

    struct Case {
        int entry;
        std::string path;
        bool present;
    } cases[] = {
        {CAT_USNO, d + "/usno", true},
        {CAT_USNO, d + "/usno/", true},
        {CAT_USNO, d + "/empty", false},
        {CAT_USNO, d + "/missing", false},
        {CAT_USNO, "", false},
        {CAT_ACT, d + "/act", true},
        {CAT_ACT, d + "/usno", false},
        {CAT_GSC_NORTH, d + "/gscn", true},
        {CAT_GSC_NORTH, d + "/gscs", false},
        {CAT_GSC_NORTH, d + "/other", false},
        {CAT_GSC_SOUTH, d + "/gscs/", true},
        {CAT_GSC_SOUTH, d + "/gscn", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " entry " + std::to_string(c.entry));
        EXPECT_EQ(catalog_present(c.entry, c.path), c.present);
    }

    // init_globals resets the catalog table, then check_catalogs sets each use flag from presence,
    // clearing the ACT flag set by hand because its directory is empty.
    init_globals();
    catalog[CAT_USNO].path = d + "/usno";
    catalog[CAT_ACT].path = d + "/empty";
    catalog[CAT_GSC_NORTH].path = d + "/gscn";
    catalog[CAT_GSC_SOUTH].path = "";
    catalog[CAT_ACT].use = 1;
    check_catalogs();
    EXPECT_EQ(catalog[CAT_USNO].use, 1);
    EXPECT_EQ(catalog[CAT_ACT].use, 0);
    EXPECT_EQ(catalog[CAT_GSC_NORTH].use, 1);
    EXPECT_EQ(catalog[CAT_GSC_SOUTH].use, 0);
}

TEST(CatalogPath, GrowsPastItsCapacityAndNeverShrinks)
{
    init_globals();
    ASSERT_EQ(catalog[CAT_ACT].size, 256);
    std::string long_path(300, 'p');
    // 300 characters exceed the default 256, so size must grow to at least 301, room for a
    // terminator.
    store_catalog_path(CAT_ACT, long_path);
    EXPECT_EQ(catalog[CAT_ACT].path, long_path);
    EXPECT_GE(catalog[CAT_ACT].size, 301);
    EXPECT_GE(catalog[CAT_ACT].path.capacity(), 300u);
    const int32_t grown = catalog[CAT_ACT].size;
    // A shorter path keeps the grown size.
    store_catalog_path(CAT_ACT, "/short");
    EXPECT_EQ(catalog[CAT_ACT].path, "/short");
    EXPECT_EQ(catalog[CAT_ACT].size, grown);
    EXPECT_EQ(catalog[CAT_USNO].path, "");
}
