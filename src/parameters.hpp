// What the astrometry knows about a frame besides its pixels, as the Image
// parameters window shows and edits it: the sky position of the image
// centre, the pixel size, the rotation, the mid-exposure date and time and
// the header texts.
//
// Angles in degrees (right ascension too); pixel sizes in arcseconds per
// pixel; the mid-exposure time is UT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blink.hpp"
#include "options.hpp"

// "%dh%02dm%05.2fs" of a right ascension: hours, minutes and seconds of the
// value rounded to 0.01 s (no field shows 60; 24 h wraps to 0), 187.5 gives
// 12h30m00.00s.
std::string ra_text(double ra);

// Sign, degrees, minutes and seconds of a declination as
// "%c%dd%02d'%05.2f" followed by a double quote, of the value rounded to
// 0.01" (no field shows 60): -5.25 gives -5d15'00.00".
std::string dec_text(double dec);

// day + (hour + (minute + second / 60) / 60) / 24 of frame f.
double decimal_day(const Frame& f);

// A decimal day typed by the user as day of month and time of day: the
// value is first brought into [1, 32) as (|v - 1| mod 31) + 1; 15.5 gives
// day 15 at 12:00:00, 32.5 day 1 at 12:00:00, 0.25 day 1 at 18:00:00.
void split_decimal_day(double v, int32_t& day, int32_t& hour, int32_t& minute, float& second);

// Capacity of the header texts: 71 characters for the object, 70 for the
// observer, telescope and instrument.
constexpr size_t OBJECT_MAX = 71;
constexpr size_t HEADER_TEXT_MAX = 70;

// The fields of the Image parameters window.
enum ParameterField {
    PAR_RA, PAR_DEC, PAR_XSCALE, PAR_YSCALE, PAR_ROTATION,
    PAR_YEAR, PAR_MONTH, PAR_DAY, PAR_HOUR, PAR_MINUTE, PAR_SECOND, PAR_DECDAY,
    PAR_OBJECT, PAR_OBSERVER, PAR_TELESCOPE, PAR_INSTRUMENT,
    N_PARAMETER_FIELDS
};

// The text field p shows for frame f: RA and Dec text forms, "%.3f" of the
// scales and the rotation, "%d" of the date and time, "%6.3f" of the
// second, "%10.7f" of the decimal day, the header texts as stored.
std::string parameter_text(const Frame& f, ParameterField p);

// What filling the window does to a frame: its header WCS becomes present
// with a TAN projection. A frame that had no header WCS also gets the values
// the window shows as its WCS: the centre position at the image centre
// (crpix 0.5 width, 0.5 height), cdelt from the pixel sizes, crota from the
// rotation, so that the solution used is the one shown.
void mark_parameters_wcs(Frame& f);

// Applies the text typed into field p to frame f:
//   RA, Dec: ra/crval1 or dec/crval2 from the text (parse_ra, parse_dec, on
//     a copy of the text);
//   x, y: xscale/yscale and cdelt1/cdelt2 = value / 3600;
//   rotation: rotation = crota = value mod 360 (sign of the value);
//   year, month: the field only; day, hour, minute, second: the field and
//     the decimal day; decimal day: split into day, hour, minute, second;
//   header texts: copied, cut to their capacity.
// The date and time are checked as the option checks do (options.hpp):
// a value outside its range in the table of limits (year 1800 to 2200,
// month 1 to 12, day 1 to 31, hour 0 to 23, minute 0 to 59, second 0 to
// below 60), a text without a number, or a day beyond the days of its
// month (also a month or year that would leave the day so, and a decimal
// day whose day does) is refused with a message and the frame keeps its
// old value. A date or time edit recomputes the frame's Julian day and
// marks the frame's time as known (has_time). The other numeric fields
// whose text holds no number leave the frame unchanged without a message.
struct ParameterEdit {
    std::vector<ParameterField> shown;   // fields whose text is written anew (always p first)
    std::vector<CheckMessage> messages;  // boxes to show, in this order
};
ParameterEdit edit_parameter(Frame& f, ParameterField p, const std::string& text);
