// Reading and writing right ascension and declination texts.
//
// Angles are degrees everywhere; right ascension appears in hours only in
// the texts. The readers lowercase their text in place and never fail:
// fields that cannot be read count as 0 and out-of-range parts are reduced.
// A text whose whole-number fields lie beyond int or whose seconds are not
// finite ("nan", "inf", "1e99") is refused: the plain readers give 0.0 for
// it, the checked ones below report it.
//
// Angles that are not finite or lie beyond a million degrees print as the
// placeholder "--:--:--" (with the formatter's separator).
//
// The formatters return one of three shared 24-character buffers: one for
// the right-ascension group (format_ra, format_ra_mpc, format_ra_g), one for
// the declination group (format_dec, format_dec_mpc, format_dec_g) and one
// for format_az. The next call of a formatter of the same group overwrites
// the text; copy it first when two texts of one group are needed together.
// Seconds are rounded to the printed precision before printing and carried
// into the minutes (and minutes into hours or degrees), so a text never
// shows 60 seconds or 60 minutes; 24 hours of right ascension print as 00.
#pragma once

#include <string>

// Lowercases the upper-case letters of text in place; returns text.
char* strlwr(char* text);

// Right ascension from "12h30m00s" (read as "%dh%dm%fs" from the first
// decimal digit on), in degrees. Hours are taken modulo 24, minutes modulo
// 60, seconds modulo 60.0. A text without a digit gives 0.0.
double parse_ra(char* text);
// Right ascension from "12:30:00" ("%d:%d:%f"), otherwise as parse_ra.
double parse_ra_c(char* text);

// Declination from "+12d30'00s\"" (signed) or "12d30'00\"" (unsigned), in
// degrees. Degrees are taken modulo 90 except exactly 90, minutes and whole
// seconds modulo 60; a '-' before 00 degrees gives a negative value; the
// result is clamped to [-90, 90].
double parse_dec(char* text);
// Declination from "-12:30:00" or "12:30:00", otherwise as parse_dec.
double parse_dec_c(char* text);

// The readers on a copy of a standard text (the copy is lowercased).
double parse_ra(std::string text);
double parse_ra_c(std::string text);
double parse_dec(std::string text);
double parse_dec_c(std::string text);

// parse_ra_c and parse_dec_c that report a refused text: false, and the
// angle is left as it was.
bool parse_ra_c(std::string text, double& ra);
bool parse_dec_c(std::string text, double& dec);

// ---- Strict readers, for texts another program wrote ----
//
// A reply of another program is either an angle or a fault: nothing is
// skipped, reduced or clamped. The whole text must be "h:m:s" (right
// ascension) or "[+-]d:m:s" (declination), each field decimal digits, the
// seconds with an optional fraction: hours 0..23, degrees 0..90, minutes
// 0..59, seconds below 60 as read, and a declination of at most 90 degrees
// in all. An accepted text gives the value parse_ra_c or parse_dec_c gives;
// any other text is refused: false, and the angle is left as it was.
bool parse_ra_strict(const std::string& text, double& ra);
bool parse_dec_strict(const std::string& text, double& dec);

// "hh:mm:ss.ss" of a right ascension in degrees.
const char* format_ra(double ra);
// "hh mm ss.ss", the MPC observation-line form.
const char* format_ra_mpc(double ra);
// "hh?mm?ss.ss" with the caller's separator.
const char* format_ra_g(double ra, char separator);

// "+dd:mm:ss.s" of a declination in degrees (computed in single precision).
const char* format_dec(double dec);
// "+dd mm ss.s", the MPC observation-line form.
const char* format_dec_mpc(double dec);
// "+dd?mm?ss.s" with the caller's separator.
const char* format_dec_g(double dec, char separator);

// "ddd:mm:ss.s" of an altitude or azimuth in degrees, degrees right-aligned
// in three columns; a negative angle prints its sign before the degrees and
// then the fields of its magnitude ("-12:30:00.0", " -0:30:00.0").
const char* format_az(double angle);

// ---- Formatters with texts of their own (safe on several threads) ----
//
// The texts of format_ra_g and format_dec_g, returned as strings of their
// own: nothing shared is written, so threads may call them at once (the
// identification server's connections do).
std::string format_ra_text(double ra, char separator = ':');
std::string format_dec_text(double dec, char separator = ':');
