// Coordinate and date texts: every reader on every line of the input, the
// formatters on what they give and on raw doubles of the input, and the
// mid-exposure time of a header built from the lines.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fuzz_support.hpp"
#include "midexposure.hpp"
#include "parsecoor.hpp"
#include "time.hpp"

namespace {

// Runs each formatter (RA, declination and azimuth, in plain, MPC and separator forms) on one
// value and drops the texts; only a crash or a sanitizer report counts.
void format_all(double v)
{
    format_ra(v);
    format_ra_mpc(v);
    format_ra_g(v, '/');
    format_dec(v);
    format_dec_mpc(v);
    format_dec_g(v, '/');
    format_az(v);
}

}  // namespace

// In a seed-writing run this writes four seed inputs and ends the process in seeds_done, so no
// fuzzing follows; otherwise it does nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fuzz::writing_seeds()) {
        std::string ra = format_ra(187.5), dec = format_dec(-12.5), az = format_az(-120.25);
        fuzz::seed("angles", ra + "\n" + dec + "\n" + az + "\n12h30m00s\n+12d30'00s\"\n" + format_ra_mpc(1.25) + "\n" +
                                 format_dec_mpc(89.99) + "\n");
        // Each seed's lines map by position onto the header built below, so an empty line, as in
        // old-dates, leaves that field unset.
        fuzz::seed("dates", "'2000-01-01T22:00:00'\n60\n'22:00:00'\n'22:30:00'\n'22:01:00'\n'21:59:00'\n'22:02:00'\n");
        fuzz::seed("old-dates", "'12/03/99'\n3600\n'23:50:12.5'\n\n'23:59:59'\n\n\n");
        fuzz::seed("day-first", "'31-12-1999'\n7200\n\n'23:00:00'\n");
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    // The test is <= so the piece after the last newline is a line even when empty: "a\nb\n" gives
    // "a", "b" and "", and an empty input gives one empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& l : lines) {
        const double values[] = {parse_ra(l), parse_ra_c(l), parse_dec(l), parse_dec_c(l)};
        for (double v : values) {
            if (!std::isfinite(v)) abort();  // the readers never give a non-angle
            format_all(v);
        }
        double ra = 0, dec = 0;
        parse_ra_c(l, ra);
        parse_dec_c(l, dec);
        int32_t y, mo, d, h, mi;
        float s;
        parse_date(l, y, mo, d);
        parse_time(l, h, mi, s);
        // The time joins the day as a fraction: h 22, mi 30, s 0 gives (22 + 0.5) / 24 = 0.9375
        // added to d.
        julian_day(y, mo, d + (h + (mi + s / 60.0) / 60.0) / 24.0);
        make_a_day(d, h, mi, s);
    }
    // The raw bytes, taken eight at a time as doubles, bring NaNs, infinities and huge values to
    // the formatters and sidereal(); a tail shorter than eight bytes is skipped, so size 20 reads
    // offsets 0 and 8.
    for (size_t i = 0; i + sizeof(double) <= size; i += sizeof(double)) {
        double v;
        memcpy(&v, data + i, sizeof v);
        format_all(v);
        sidereal(v, 15.0);
    }

    // The header: DATE-OBS, EXPOSURE, UT, UT-CENT, UT-END, TIME-BEG, TIME-END.
    FitsHeaderInfo hdr;
    // A field and its flag are set only when the line exists and is non-empty; otherwise both stay
    // as the header was constructed.
    auto take = [&](size_t i, std::string& field, int16_t& flag) {
        if (i < lines.size() && !lines[i].empty()) {
            field = lines[i];
            flag = 1;
        }
    };
    std::string exposure;
    int16_t has_exposure = 0;
    take(0, hdr.date_obs, hdr.has_date_obs);
    take(1, exposure, has_exposure);
    take(2, hdr.ut, hdr.has_ut);
    take(3, hdr.ut_cent, hdr.has_ut_cent);
    take(4, hdr.ut_end, hdr.has_ut_end);
    take(5, hdr.time_beg, hdr.has_time_beg);
    take(6, hdr.time_end, hdr.has_time_end);
    if (has_exposure) {
        // strtof gives 0 for text with no number, and the exposure still counts as present.
        hdr.exposure = strtof(exposure.c_str(), nullptr);
        hdr.has_exposure = 1;
    }
    int32_t y, mo, d, h, mi;
    float s;
    if (calculate_midexposure(hdr, y, mo, d, h, mi, s)) {
        const double jd = julian_day(y, mo, d + (h + (mi + s / 60.0) / 60.0) / 24.0);
        sidereal(jd, 15.0);
    }
    return 0;
}
