// Reader of the ACT catalog as ordanex writes it: 48 RA zones of 7.5
// degrees, zone z as <root>/actHHMMfts.bin and <root>/actHHMM.acc with
// HH = z / 2 and MM = (z % 2) * 30 (layouts in act/actrecord.hpp).
// Positions are moved by proper motion from J2000.0 to the frame's epoch.
//
// act/ is this reader and the record layout it shares with ordanex
// (accelerator/); the sky window and acceptance rules are those of
// usno/skywindow.hpp.
#pragma once

#include <string>
#include <vector>

#include "act/actrecord.hpp"
#include "blink.hpp"

// The zones and Dec limits an ACT extraction reads: the grid's sky window
// widened by d = extarea * max(width, height) degrees in RA and Dec,
// clamped to the sphere; widened RA pieces that overlap or pass 0 / 360 are
// merged, so every zone appears at most once. With a pole on the grid the
// whole circle is read up to that pole. Returns 0, or 1 for a window
// without extent.
struct ActSelection {
    bool zone[ACT_ZONES] = {};
    double dec_lo = 0, dec_hi = 0;
    int pole = 0;              // +1 north, -1 south, 0 none
    double pole_x = 0, pole_y = 0;
};
int act_selection(const CatalogMap& map, ActSelection& sel);

// The zone-file and accelerator names of zone z below root.
std::string act_zone_file(const std::string& root, int zone);
std::string act_accel_file(const std::string& root, int zone);

// Appends the ACT stars of map's window ('a', number = id, index = id as
// integer, mag1, flux from mag2, flags, position moved to Julian day jd) to
// stars from map.n on and updates map.n. A zone that cannot be read is
// reported; without zone_failure_ends the other zones are still read
// (result 0), with it the reading stops with result 1 and the caller ends
// its run (the batch matcher). Result 1 also for a window without extent.
// The pole lines go to standard output.
int get_act_stars(CatalogMap& map, std::vector<Star>& stars, const std::string& path, double jd,
                  bool zone_failure_ends = false);

// Reads the Dec slice of one zone that covers dec_lo .. dec_hi and appends
// its accepted stars. 0, or 1 when the zone cannot be read (after its
// message) or the list became full.
int extract_act_stars(const std::string& bin_name, const std::string& acc_name, double dec_lo,
                      double dec_hi, std::vector<Star>& stars, CatalogMap& map, double jd);

// Reads the accelerator, then the records of the 10-degree slices from the
// boundary at or below dec_lo to the first boundary above dec_hi. 0, or 1
// with the message text in message. The accelerator must hold exactly 19
// lines of three numbers with increasing boundaries and positions that do
// not decrease, and fit its zone file: the zone file holds whole records,
// as many as the last line counts (or more, all at +90, that the last line
// points at); otherwise the message names both files. The slice must lie
// inside the zone file.
int read_act_region(const std::string& bin_name, const std::string& acc_name, double dec_lo,
                    double dec_hi, std::vector<ActStar>& records, std::string& message);

// The position of a record moved from J2000.0 to Julian day jd.
void act_proper_motion(const ActStar& s, double jd, double& ra, double& dec);
