// Read-outs, sky positions, counter bounds and re-measurement of the
// clicked-object windows.
#include "showstar.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "skywcs.hpp"

#include "astrometry.hpp"
#include "parsecoor.hpp"
#include "pelunkar/aperture.hpp"

namespace {

// Formats one double into a 96-byte buffer; snprintf cuts longer output short instead of
// overrunning it.
std::string printed(const char* format, double v)
{
    char buf[96];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

std::string object_x_text(const Star& s)
{
    return printed("x = %.2f", s.x);
}

std::string object_y_text(const Star& s)
{
    return printed("y = %.2f", s.y);
}

std::string object_v_text(const Star& s)
{
    if (std::isnan(s.flux)) return "v = -";
    return printed("v = %.0f", static_cast<double>(s.flux));
}

std::string object_m_text(const Frame& f, float flux)
{
    // magfac 0: the frame has no photometric zero point, so no magnitude.
    if (f.match.magfac == 0.0f) return "m = -";
    // fabs lets a negative flux give a magnitude. Example: magfac 20 and flux 1000 give 2.5 × (20
    // − 3) = 42.5. A flux of 0 makes log10 return minus infinity and a NaN flux gives NaN; the
    // isfinite check below turns both into "m = -".
    double m = 2.5 * (static_cast<double>(f.match.magfac) - log10(fabs(static_cast<double>(flux))));
    if (!std::isfinite(m)) return "m = -";
    return printed("m = %.2f", m);
}

std::string object_ra_text(double ra)
{
    return std::string("RA = ") + format_ra(ra);
}

std::string object_dec_text(double dec)
{
    return std::string("DEC = ") + format_dec(dec);
}

bool object_header_sky(const Frame& f, double x, double y, double& ra, double& dec)
{
    return pixel_to_sky_deg(f.header, x + 1.0, y + 1.0, ra, dec);
}

SkyTexts object_sky_on_opening(const Frame& f, Star& s)
{
    if (!f.matched) {
        // A matched frame keeps the star's stored position. Otherwise s.ra and s.dec are
        // overwritten only when the header WCS exists and the conversion succeeds.
        if (!f.header.wcs_ok || !object_header_sky(f, s.x, s.y, s.ra, s.dec)) return {" ", " "};
    }
    return {object_ra_text(s.ra), object_dec_text(s.dec)};
}

CounterBounds inner_counter_bounds(float outer)
{
    CounterBounds b{0.1, static_cast<double>(outer) - 1.0};
    // The negated comparison also catches NaN. Example: outer 1.0 gives max 0.0, which is below
    // 0.1, so max becomes 0.1.
    if (!(b.max >= b.min)) b.max = b.min;
    return b;
}

CounterBounds outer_counter_bounds(float inner, bool after_inner_change)
{
    // Example: inner 40 at opening gives min 41 and max 30, so max is raised to 41.
    CounterBounds b{static_cast<double>(inner) + 1.0, after_inner_change ? 50.0 : 30.0};
    if (!(b.max >= b.min)) b.max = b.min;
    return b;
}

bool remeasure_object(Frame& f, Star& s)
{
    double cx = 0, cy = 0;
    double flux = aperture(f.info, s.x, s.y, f.info.inner, f.info.outer, &cx, &cy, 1);
    if (!std::isfinite(flux) || !std::isfinite(cx) || !std::isfinite(cy)) return false;
    s.flux = static_cast<float>(flux);
    s.x = cx;
    s.y = cy;
    return true;
}

std::string search_radius_text(const char* text)
{
    // Text that holds no number reads as 0 and becomes 0.01. The negated test also turns NaN into
    // 0.01. Example: "500" gives "300.00".
    float r = text ? strtof(text, nullptr) : 0.0f;
    if (r > 300.0f) r = 300.0f;
    if (!(r > 0.0f)) r = 0.01f;
    return printed("%.2f", static_cast<double>(r));
}

ZoomView zoom_view(int w, int h, int zoom, double x, double y)
{
    ZoomView v;
    // Clamping zoom to at least 1 keeps the divisions below from dividing by zero.
    if (zoom < 1) zoom = 1;
    v.nx = w / zoom;
    v.ny = h / zoom;
    v.c0 = static_cast<int>(x) - v.nx / 2;
    v.r0 = static_cast<int>(y) - v.ny / 2;
    // Example: w 200, zoom 4, x 50.3 give nx 50 and c0 25, so cross_x = (50.3 − 25 + 0.5) × 4 =
    // 103.2, which becomes 103.
    v.cross_x = static_cast<int>((x - v.c0 + 0.5) * zoom);
    v.cross_y = static_cast<int>((y - v.r0 + 0.5) * zoom);
    return v;
}

int zoom_circle_radius(int zoom, float r)
{
    return static_cast<int>(zoom * static_cast<double>(r) + 0.5);
}

bool object_has_sky_position(const Frame& f)
{
    return f.matched || f.header.wcs_ok;
}

std::string nearby_row(const AsteroidRecord& r)
{
    std::string ra = format_ra(r.ra), dec = format_dec(r.dec);
    char buf[256];
    snprintf(buf, sizeof buf, "%5d %19s %s %s %5.2f %8.2f", r.number, r.designation, ra.c_str(), dec.c_str(),
             static_cast<double>(r.mag), static_cast<double>(r.distance));
    return buf;
}

int nearest_record(const AsteroidRecord* records, int n)
{
    int best = -1;
    for (int i = 0; i < n; i++)
        if (best < 0 || records[i].distance < records[best].distance) best = i;
    return best;
}

std::string object_text_of(const AsteroidRecord& r)
{
    if (r.number != 0) return std::to_string(r.number);
    // strnlen bounds the read, so a designation that fills its array without a terminator still
    // stays inside it.
    std::string d(r.designation, strnlen(r.designation, sizeof r.designation));
    size_t a = d.find_first_not_of(' '), b = d.find_last_not_of(' ');
    d = a == std::string::npos ? std::string() : d.substr(a, b - a + 1);
    // packed starts as the trimmed text, so that text is returned unless designation_to_packed
    // replaces it.
    std::string packed = d;
    designation_to_packed(d, packed);
    return packed;
}
