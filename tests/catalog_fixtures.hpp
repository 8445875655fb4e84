// Helpers of the catalog reader suites: temporary catalog roots, stars
// scattered over the sky, sky windows and an independent window oracle.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "support/tempdir.hpp"
#include "usno/skywindow.hpp"

namespace catfix {

// A fresh directory below TMPDIR, removed with its contents at the end.
struct TempDir : vktest::TempDir {
    TempDir() : vktest::TempDir("vkcat.") {}
};

inline std::vector<unsigned char> read_bytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& name, const std::vector<unsigned char>& b)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string read_text(const std::string& name) { return vktest::read_file(name); }
inline void write_text(const std::string& name, const std::string& t) { vktest::write_file(name, t); }

inline CatalogMap make_map(double ra, double dec, double w, double h, double rot = 0,
                           double nx = 1000, double ny = 1000)
{
    CatalogMap m;
    m.ra = ra;
    m.dec = dec;
    m.width = w;
    m.height = h;
    m.rotation = rot;
    m.nx = nx;
    m.ny = ny;
    m.minmag = -2.0f;
    m.maxmag = 18.0f;
    m.extarea = 0.3f;
    m.n = 0;
    return m;
}

// Uniform random positions within radius_deg of (ra0, dec0).
struct SkyPoint {
    double ra, dec;
};
inline std::vector<SkyPoint> scatter(double ra0, double dec0, double radius_deg, int n,
                                     unsigned seed)
{
    const double k = M_PI / 180.0;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    // Centre direction and two axes across it.
    const double cx = std::cos(dec0 * k) * std::cos(ra0 * k), cy = std::cos(dec0 * k) * std::sin(ra0 * k),
                 cz = std::sin(dec0 * k);
    double ex = -std::sin(ra0 * k), ey = std::cos(ra0 * k), ez = 0;
    const double nx = cy * ez - cz * ey, ny = cz * ex - cx * ez, nz = cx * ey - cy * ex;
    std::vector<SkyPoint> out;
    const double cmin = std::cos(radius_deg * k);
    for (int i = 0; i < n; i++) {
        const double c = 1 - u(rng) * (1 - cmin), s = std::sqrt(1 - c * c), phi = 2 * M_PI * u(rng);
        const double x = c * cx + s * (std::cos(phi) * ex + std::sin(phi) * nx);
        const double y = c * cy + s * (std::cos(phi) * ey + std::sin(phi) * ny);
        const double z = c * cz + s * (std::cos(phi) * ez + std::sin(phi) * nz);
        double ra = std::atan2(y, x) / k;
        if (ra < 0) ra += 360;
        if (ra >= 360) ra -= 360;
        out.push_back({ra, std::asin(std::max(-1.0, std::min(1.0, z))) / k});
    }
    return out;
}

// Where a position falls on the grid, straight from CFITSIO and the margin
// bounds worked out here: 0 outside, 1 inside the margin window only, 2 on
// the grid itself (0 <= x < nx, 0 <= y < ny).
inline int window_class(const CatalogMap& m, double ra, double dec)
{
    double x, y;
    if (sky_to_grid(m, ra, dec, x, y) != 0) return 0;
    const double e = m.extarea;
    const int x0 = int(-e * m.nx), x1 = int((1 + e) * m.nx), y0 = int(-e * m.ny),
              y1 = int((1 + e) * m.ny);
    if (!(x0 <= x && x < x1 && y0 <= y && y < y1)) return 0;
    return (0 <= x && x < m.nx && 0 <= y && y < m.ny) ? 2 : 1;
}

// Records every alert and restores the null hooks at the end.
// The batch runs' messages on standard error (alerts, problems, the error
// list), every other service as the null hooks have it: nothing is read from
// standard input.
inline void install_batch_messages()
{
    install_batch_hooks();
    const Hooks batch = hooks;
    install_null_hooks();
    hooks.alert = batch.alert;
    hooks.problem = batch.problem;
    hooks.show_errors = batch.show_errors;
}

struct AlertLog {
    std::vector<std::string> texts;
    AlertLog()
    {
        hooks.alert = [this](const char* a, const char*, const char*) { texts.push_back(a); };
    }
    ~AlertLog() { install_null_hooks(); }
};

}  // namespace catfix
