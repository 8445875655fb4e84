// Where the star catalogs are: probing their paths for a catalog file at
// interactive start-up, and storing a path typed into a window.
//
// Entries of the catalog table: CAT_USNO (USNO-A/SA zone files), CAT_ACT
// (ACT zone files), CAT_GSC_NORTH and CAT_GSC_SOUTH (the two halves of the
// Guide Star Catalog, each under its own root).
#pragma once

#include <string>
#include <vector>

#include "blink.hpp"

// The files probed for catalog entry `entry` under the directory path, in
// the order they are tried. File names are path + "/" + name, so an empty
// path probes the root directory and a trailing "/" doubles harmlessly:
//   USNO: the 24 zone files zone0000.cat, zone0075.cat .. zone1725.cat;
//   ACT: the 48 zone files act0000fts.bin, act0030fts.bin .. act2330fts.bin;
//   Guide north: gsc/n0000/0001.gsc, then gsc/n0000/0001.gsc.gz;
//   Guide south: gsc/s7500/9346.gsc, then gsc/s7500/9346.gsc.gz.
std::vector<std::string> catalog_probe_names(int entry, const std::string& path);

// True when a file of catalog entry `entry` can be opened for reading under
// the directory path: any of its probe names above. Nothing is reported.
bool catalog_present(int entry, const std::string& path);

// Sets the use flag of every catalog entry from catalog_present on its
// path, in the order ACT, USNO, Guide north, Guide south.
void check_catalogs();

// Stores text as the path of catalog entry `entry`, growing the recorded
// capacity `size` when the text and its terminator do not fit. Ends the
// program with status 1 and "Out of memory, reallocation of space for USNO
// catalog path," (ACT, GUIDE) on standard error when no memory can be had.
void store_catalog_path(int entry, const std::string& text);
