// Reader of the USNO-A2.0 / USNO-SA1.0 catalog in its published layout:
// 24 declination zones of 7.5 degrees, zone z (from the south pole) as
//   <root>/zone<75 z, 4 digits>.cat  12-byte records sorted by RA: three
//                                    big-endian signed 32-bit integers
//                                    (RA in 0.01", south polar distance in
//                                    0.01", magnitude word)
//   <root>/zone<75 z, 4 digits>.acc  96 text lines "value first count", one
//                                    per quarter hour of RA, first counted
//                                    from 1
// The sky window and acceptance rules are those of usno/skywindow.hpp.
//
// usno/ holds this reader and the sky window shared by all three readers. A
// new catalog reader goes into a folder of its own beside usno/, guide/ and
// act/, with an entry in the catalog table (catalogs.hpp) and a call in
// match_stars.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blink.hpp"

constexpr int USNO_ZONES = 24;
constexpr int USNO_BINS = 96;
constexpr int USNO_RECORD_BYTES = 12;
constexpr int USNO_CHUNK_RECORDS = 1000;

// One RA bin of a zone's accelerator.
struct AccelBin {
    float value = 0;    // first column of the file; not used
    int32_t first = 0;  // position of the bin's first record in the zone file, from 0
    int32_t count = 0;  // records in the bin
};

// The decoded magnitude word: its ten digits d1..d10 behind the sign give
// the flag d1, blue = d5d6d7 / 10 and red = d8d9d10 / 10.
struct UsnoMagnitude {
    int32_t flag = 0;
    float blue = 0, red = 0;
};

// Appends the USNO stars of map's window to stars from position map.n on
// ('u', number = record position in its zone file from 0, index = list
// position, mag1 blue, mag2 red, flux from red, flags the flag digit) and
// writes the new count to map.n. Returns 0 when the reading finished (also
// when the list filled up on the way) and 1 on any error (message through
// catalog_message; buffer failures on standard error) or a window without
// extent. path is the catalog's root directory.
int get_usno_stars(CatalogMap& map, std::vector<Star>& stars, const std::string& path);

// Reads the 24 accelerator files below path into bins. 0 or 1 (message).
int get_accelerators(const std::string& path, AccelBin bins[USNO_ZONES][USNO_BINS]);

// Reads one accelerator file into 96 bins (first made 0-based). 0, or 1
// with a message when the file cannot be opened, a triple cannot be read,
// or its numbers cannot be a bin (first below 1 for a non-empty bin,
// negative or oversized counts).
int read_accelerator(const std::string& name, AccelBin bins[USNO_BINS]);

// Applies the record test to count raw 12-byte records whose first one is
// record number first of its zone file, appending the accepted ones.
// Returns 0, or 1 when the list became full.
int extract_usno_stars(const unsigned char* records, int count, std::vector<Star>& stars,
                       CatalogMap& map, int64_t first);

// The bin rule of the reader: the bin of RA ra (degrees) is
// trunc((ra / 15 - 1e-9) * 4), kept within 0 .. 95.
int usno_bin(double ra);
// first of the bin of ra, and first + count of that bin.
int64_t find_lowindex(double ra, const AccelBin bins[USNO_BINS]);
int64_t find_highindex(double ra, const AccelBin bins[USNO_BINS]);

// Decodes the three big-endian integers of one record.
void convert_integers(const unsigned char* record, int32_t& ra_value, int32_t& spd_value,
                      int32_t& mag_word);
UsnoMagnitude decode_usno_magnitude(int32_t word);

// The in-memory order of the four bytes of a 32-bit integer, as found by
// get_byte_order (informative only; decoding never depends on it).
extern int byte_order[4];
void get_byte_order();
