// Field comparison on generated fields: the bright-list pattern matching,
// the pairing of the full lists and the fits, at the default options and
// with 20 stars per constellation, against a full catalog list.
#include <benchmark/benchmark.h>

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "blink.hpp"
#include "field_compare/field_compare.hpp"
#include "hooks.hpp"
#include "support/synth_stars.hpp"
#include "synth/synth.hpp"
#include "usno/skywindow.hpp"

namespace {

// The inputs of one comparison, copied into frame 0 before each timed call.
struct Lists {
    StarList image, catalog;
    CatalogMap map;
    int width = 0, height = 0;
};

// An image of 1024 x 1024 pixels pointed two arcminutes off, with its 2000
// brightest stars detected, and 33546 catalog stars on the grid and margin.
const Lists& field()
{
    // Built on the first call only; all four argument sets compare the same field.
    static Lists L = [] {
        Lists l;
        synth::FieldSpec spec;
        spec.stars = 20000;
        spec.rotation = 27;
        spec.err_ra_arcsec = 120;
        spec.err_dec_arcsec = -60;
        spec.mag_max = 20;
        const std::vector<synth::Star> stars = synth::make_stars(spec);
        const synth::Wcs h = synth::header_wcs(spec);
        l.width = spec.width;
        l.height = spec.height;
        CatalogMap& m = l.map;
        m.nx = spec.width;
        m.ny = spec.height;
        char type[] = "-TAN";
        int status = 0;
        // The map is centred on the sky position that the header WCS gives for the central pixel.
        ffwldp(spec.width / 2, spec.height / 2, h.crval1, h.crval2, h.crpix1, h.crpix2, h.cdelt1, h.cdelt2, h.crota,
               type, &m.ra, &m.dec, &status);
        m.width = std::fabs(h.cdelt1) * m.nx;
        m.height = std::fabs(h.cdelt2) * m.ny;
        m.rotation = h.crota;
        m.extarea = 0.3f;
        m.minmag = -2;
        m.maxmag = 30;
        // Decides whether a star falls in the map's area and gives its grid position gx, gy.
        RecordTest accept(m);
        std::mt19937 rng(4);
        std::normal_distribution<double> err(0, 0.1);
        std::vector<Star> img;
        for (const synth::Star& s : stars) {
            // Only stars inside the image are detected, with normal noise of sigma 0.1 from a
            // generator seeded 4, so every run sees the same list.
            if (s.in_image) img.push_back(vktest::noisy_image_star(s, [&] { return err(rng); }));
            double gx, gy;
            // The catalog stops at CATALOG_STARS_MAX; each star's index in the list is passed on
            // as its number.
            if (static_cast<int>(l.catalog.s.size()) < CATALOG_STARS_MAX && accept.position(s.ra, s.dec, gx, gy))
                l.catalog.s.push_back(vktest::usno_catalog_star(s, gx, gy, static_cast<int32_t>(l.catalog.s.size())));
        }
        // Brightest first, then cut to the 2000 brightest, as a detection list would be.
        std::sort(img.begin(), img.end(), [](const Star& a, const Star& b) { return a.flux > b.flux; });
        img.resize(2000);
        l.image.s = img;
        l.image.n = 2000;
        l.catalog.n = static_cast<int32_t>(l.catalog.s.size());
        return l;
    }();
    return L;
}

void BM_field_compare(benchmark::State& st)
{
    init_globals();
    install_null_hooks();
    // Matching output goes to /dev/null so printing is not timed; the log is set back to stdout at
    // the end.
    FILE* devnull = fopen("/dev/null", "w");
    state.log = devnull;
    const Lists& l = field();
    MatchOptions o;
    o.min = 15;
    o.nstar = static_cast<int32_t>(st.range(1));
    // range(0) is firstbright and range(1) is nstar, as ArgNames labels them.
    o.firstbright = static_cast<int32_t>(st.range(0));
    o.poserrmax = 6;
    o.magerr = 100;
    o.maxres = 1;
    o.mindist = 20;
    o.fitorder = 1;
    int matched = 0;
    for (auto _ : st) {
        // Frame 0 is refilled from the unchanged lists outside the timing, so each call starts
        // from the same input whatever the previous call changed.
        st.PauseTiming();
        Frame& f = frame[0];
        f.imagelist = l.image;
        f.star = l.catalog;
        f.map = l.map;
        f.info.width = l.width;
        f.info.height = l.height;
        f.match = o;
        f.nobj = 0;
        st.ResumeTiming();
        matched = field_compare(f.imagelist, f.star, f.match, frame, 0);
    }
    // The counters report the last iteration's match and the catalog size.
    st.counters["matched"] = matched;
    st.counters["catalog"] = l.catalog.n;
    state.log = stdout;
    fclose(devnull);
}

}  // namespace

// A 2 x 2 grid: firstbright 40 or 100 against nstar 12 or 20.
BENCHMARK(BM_field_compare)
    ->ArgNames({"firstbright", "nstar"})
    ->Args({40, 12})
    ->Args({100, 12})
    ->Args({40, 20})
    ->Args({100, 20})
    ->Unit(benchmark::kMillisecond);
