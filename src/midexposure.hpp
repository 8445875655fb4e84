// Mid-exposure time of an image from its date and time keywords.
#pragma once

#include <cstdint>
#include <string>

#include "blink.hpp"

// The UT date and time of mid-exposure from whichever of DATE-OBS,
// EXPOSURE/EXPTIME, UT/UT-START/TIME-OBS, UT-CENT, UT-END, TIME-BEG and
// TIME-END the header carries (raw values, string values quoted). Without
// DATE-OBS the date is 2000-01-01 (a placeholder: load_frame leaves the
// frame's has_time clear); without usable time keywords the time is
// 00:00:00. A start time (UT, UT-START, TIME-OBS, TIME-BEG) without exposure
// and without end time is taken as the mid-exposure time.
// DATE-OBS is read whole or not at all: "yyyy-mm-dd", with "Thh:mm:ss[.s]"
// or " hh:mm:ss[.s]" and an optional zone ("Z" or an offset such as
// "+00:00", "-0500", which is taken off to give UTC), "dd/mm/yy", and the
// old styles of parse_date. A DATE-OBS in no such form or naming no
// calendar date, a year outside 1..9999, a time keyword beyond a day or not
// finite, or an exposure not a number or outside 0..86400 seconds give no
// date: nothing is computed, the result is 0-0-0 00:00:00 (no Julian day),
// one line on standard error says so, and the function returns false.
bool calculate_midexposure(const FitsHeaderInfo& header, int32_t& year, int32_t& month, int32_t& day,
                           int32_t& hour, int32_t& minute, float& second);

// The Julian day of the frame's date and time (year, month, day, hour,
// minute, second), the one the star list, the plate solution and the
// observation lines use; negative when the date is no calendar date.
double frame_jd(const Frame& f);

// Date of an old-style DATE-OBS value: "yyyy-mm-dd" or "dd-mm-yyyy"
// (told apart by a third number above 31), or "dd/mm/yy" (years below 50 in
// the 2000s, 50 to 99 in the 1900s). One opening quote is skipped. Neither
// form gives 0-0-0.
void parse_date(const std::string& value, int32_t& year, int32_t& month, int32_t& day);

// Days in month (1..12) of year, leap days included; 31 for a month
// outside 1..12.
int32_t days_in_month(int32_t year, int32_t month);

// Advances a date by one day, across month and year ends and leap days.
void incr_date(int32_t& year, int32_t& month, int32_t& day);

// Splits decimal hours into hour, minute and second (single precision).
void dechour_to_hms(float hours, int32_t& hour, int32_t& minute, float& second);

// Time of a "hh:mm:ss.s" text (one opening quote skipped); missing parts 0.
void parse_time(const std::string& text, int32_t& hour, int32_t& minute, float& second);
