// Equinox and reference system of the image header, end to end: generated
// fields whose headers say J2000, B1950 (EQUINOX, EPOCH alone, RADESYS FK4)
// or carry an older J2000 solution under EQUINOX 1950 (and RADECSYS FK4)
// are loaded at their
// own position, matched by `catalog -W`, and the written header is then read
// by wcslib and by wcstools' xy2sky, which must put the centre and the
// corners where the stars truly are.
#include <gtest/gtest.h>

#include <erfa.h>
#include <fitsio.h>
#include <wcslib/wcs.h>
#include <wcslib/wcshdr.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "support/header_value.hpp"
#include "support/run_program.hpp"
#include "support/synth_stars.hpp"
#include "support/tempdir.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace {

using vktest::cards;

constexpr double kRad = M_PI / 180;

std::string bin_dir()
{
    const char* d = getenv("VK_BIN_DIR");
    return d && *d ? d : VK_BIN_DIR;
}

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs a program (no shell) in cwd with empty standard input; its standard
// output and error together.
Outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    vktest::RunOptions how;
    how.cwd = cwd;
    how.merge_err = true;
    vktest::RunResult done = vktest::run_program(argv, how);
    return Outcome{done.status, done.out};
}

double arcsec_between(double ra1, double dec1, double ra2, double dec2)
{
    return synth::separation_deg(ra1, dec1, ra2, dec2) * 3600.0;
}

// J2000 position to B1950 FK4 as seen at the Besselian epoch of jd.
void j2000_to_b1950(double ra, double dec, double jd, double& r, double& d)
{
    double pmr = 0, pmd = 0;
    eraFk54z(ra * kRad, dec * kRad, eraEpb(jd, 0), &r, &d, &pmr, &pmd);
    r = eraAnp(r) / kRad;
    d /= kRad;
}

// Sky position of a FITS pixel by xy2sky, J2000 output; false when none.
bool xy2sky_j2000(const std::string& path, double x, double y, double& ra, double& dec)
{
    char xs[32], ys[32];
    snprintf(xs, sizeof xs, "%.3f", x);
    snprintf(ys, sizeof ys, "%.3f", y);
    Outcome r = run("xy2sky", {"-j", "-d", "-n", "9", path, xs, ys}, "/tmp");
    return r.status == 0 && sscanf(r.out.c_str(), "%lf %lf", &ra, &dec) == 2;
}

// The same by wcslib: the primary WCS of the header, and its FK4 positions
// turned to J2000 (ERFA) when the header says FK4.
bool wcslib_j2000(const std::string& path, double x, double y, double jd, double& ra, double& dec)
{
    fitsfile* f = nullptr;
    int status = 0, nkeys = 0;
    char* header = nullptr;
    ffopen(&f, path.c_str(), READONLY, &status);
    fits_hdr2str(f, 1, nullptr, 0, &header, &nkeys, &status);
    int s = 0;
    ffclos(f, &s);
    if (status != 0) return false;
    int nreject = 0, nwcs = 0;
    wcsprm* wcs = nullptr;
    bool ok = false;
    if (wcspih(header, nkeys, WCSHDR_all, 0, &nreject, &nwcs, &wcs) == 0 && nwcs > 0 && wcsset(&wcs[0]) == 0) {
        double pix[2] = {x, y}, img[2], phi, theta, world[2];
        int stat[1];
        if (wcsp2s(&wcs[0], 1, 2, pix, img, &phi, &theta, world, stat) == 0) {
            ra = world[wcs[0].lng];
            dec = world[wcs[0].lat];
            ok = true;
            if (std::string(wcs[0].radesys).rfind("FK4", 0) == 0) {
                double r, d;
                eraFk45z(ra * kRad, dec * kRad, eraEpb(jd, 0), &r, &d);
                ra = eraAnp(r) / kRad;
                dec = d / kRad;
            }
        }
    }
    if (wcs) wcsvfree(&nwcs, &wcs);
    fits_free_memory(header, &status);
    return ok;
}

bool has_card(const std::vector<std::string>& all, const std::string& start)
{
    for (const std::string& c : all)
        if (c.rfind(start, 0) == 0) return true;
    return false;
}

// How a case rewrites the generated (J2000) header.
enum class Header { J2000, Equinox1950, Epoch1950, RadesysFk4, WrittenOver };

struct Case {
    const char* name;
    Header header;
    std::vector<const char*> gone;     // keywords that must have left the header
    std::vector<const char*> history;  // HISTORY cards that must keep them
};

// Rewrites the header of the generated image as the case says. The
// reference pixel is the image centre, so the B1950 header's own centre is
// the truth's centre in B1950.
void rewrite_header(const std::string& path, Header kind, const synth::Wcs& truth, double jd)
{
    fitsfile* f = nullptr;
    int st = 0;
    ASSERT_EQ(ffopen(&f, path.c_str(), READWRITE, &st), 0);
    double ra = truth.crval1, dec = truth.crval2;
    if (kind == Header::Equinox1950 || kind == Header::Epoch1950 || kind == Header::RadesysFk4)
        j2000_to_b1950(truth.crval1, truth.crval2, jd, ra, dec);
    const char* comment = kind == Header::WrittenOver ? "Inserted by vornaskel" : "reference value";
    ffukyd(f, "CRVAL1", ra, 12, comment, &st);
    ffukyd(f, "CRVAL2", dec, 12, comment, &st);
    switch (kind) {
    case Header::J2000: break;
    case Header::Equinox1950: ffukyg(f, "EQUINOX", 1950.0, 1, "", &st); break;
    case Header::Epoch1950:
        ffdkey(f, "EQUINOX", &st);
        ffpkyg(f, "EPOCH", 1950.0, 1, "", &st);
        break;
    case Header::RadesysFk4:
        ffdkey(f, "EQUINOX", &st);
        ffpkys(f, "RADESYS", const_cast<char*>("FK4"), "", &st);
        break;
    case Header::WrittenOver:
        // An older solution: J2000 values, the image's own B1950 equinox.
        ffukyg(f, "EQUINOX", 1950.0, 1, "", &st);
        ffukyl(f, "MATCHED", 1, "Inserted by vornaskel", &st);
        ffpkys(f, "RADECSYS", const_cast<char*>("FK4"), "", &st);
        break;
    }
    ffclos(f, &st);
    ASSERT_EQ(st, 0);
}

}  // namespace

TEST(SkySystems, EveryHeaderIsLoadedAtItsPlaceAndWrittenAsJ2000)
{
    ASSERT_NE(run("xy2sky", {}, "/tmp").status, 127) << "xy2sky (wcstools) is needed";
    const Case cases[] = {
        {"EQUINOX 2000", Header::J2000, {}, {}},
        {"EQUINOX 1950, B1950 reference value", Header::Equinox1950, {}, {"HISTORY EQUINOX = 1950.0"}},
        {"EPOCH 1950 alone", Header::Epoch1950, {"EPOCH"}, {"HISTORY EPOCH = 1950.0"}},
        {"RADESYS FK4", Header::RadesysFk4, {}, {"HISTORY RADESYS = 'FK4"}},
        {"J2000 solution under EQUINOX 1950", Header::WrittenOver, {"RADECSYS"},
         {"HISTORY EQUINOX = 1950.0", "HISTORY RADECSYS = 'FK4"}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vktest::TempDir dir("vk_skysys_");
        synth::FieldSpec spec;
        spec.width = 512;
        spec.height = 512;
        spec.stars = 150;
        spec.mag_min = 11;
        spec.mag_max = 16.5;
        spec.ra = 150 + 40 * k;
        spec.dec = 30 - 15 * k;
        spec.rotation = 5.0 * k;
        spec.date_obs = "1997-03-10";
        k++;
        synth::Generated g;
        std::string error;
        ASSERT_TRUE(synth::generate(spec, dir.path(), "sky", g, &error)) << error;
        ASSERT_TRUE(synth::write_usno_catalog(dir / "usno", vktest::usno_stars(g.info.stars)));
        const std::string image = dir / "sky.fits";
        const synth::Wcs& truth = g.info.wcs;

        // The frame is loaded at the true J2000 centre, whatever its header says.
        init_globals();
        install_null_hooks();
        state.nframes = 1;
        frame[0].filename = image;
        ASSERT_EQ(load_frame(frame, 0), 0);
        const double jd = frame[0].jd;
        remove_frame(frame, 0);
        rewrite_header(image, c.header, truth, jd);
        state.nframes = 1;
        frame[0].filename = image;
        ASSERT_EQ(load_frame(frame, 0), 0);
        double cra, cdec;
        synth::pixel_to_sky(truth, spec.width / 2.0 - 1, spec.height / 2.0 - 1, cra, cdec);
        EXPECT_LT(arcsec_between(frame[0].ra, frame[0].dec, cra, cdec), 0.05);
        remove_frame(frame, 0);

        // Matching from that position succeeds and writes a J2000 header.
        Outcome r = run(bin_dir() + "/pelunkar", {"sky.fits"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        r = run(bin_dir() + "/catalog", {"-f", "sky.dat", "-c", "usno:" + dir / "usno", "-W"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> after = cards(image);
        EXPECT_TRUE(has_card(after, "EQUINOX =               2000.0 ")) << testing::PrintToString(after);
        EXPECT_TRUE(has_card(after, "RADESYS = 'FK5     '"));
        for (const char* key : c.gone) EXPECT_FALSE(has_card(after, std::string(key) + " ")) << key;
        for (const char* h : c.history) EXPECT_TRUE(has_card(after, h)) << h;

        // Both readers put the centre and the corners where the truth has them.
        const double pts[][2] = {{1, 1}, {512, 1}, {512, 512}, {1, 512}, {256.5, 256.5}};
        for (const auto& p : pts) {
            SCOPED_TRACE(testing::Message() << "pixel " << p[0] << "," << p[1]);
            double tra, tdec, ra = 0, dec = 0;
            synth::pixel_to_sky(truth, p[0] - 1, p[1] - 1, tra, tdec);
            ASSERT_TRUE(wcslib_j2000(image, p[0], p[1], jd, ra, dec));
            const double w = arcsec_between(ra, dec, tra, tdec);
            EXPECT_LT(w, 0.1) << "wcslib";
            ASSERT_TRUE(xy2sky_j2000(image, p[0], p[1], ra, dec));
            const double x = arcsec_between(ra, dec, tra, tdec);
            EXPECT_LT(x, 0.1) << "xy2sky";
            printf("[ offsets ] %-36s pixel %6.1f %6.1f  wcslib %9.3f\"  xy2sky %9.3f\"\n", c.name, p[0], p[1], w, x);
        }
    }
}

// ACT stars carry proper motion; an image taken 26 years after J2000 is
// solved with the positions moved to its epoch, so that the written solution
// lies where the stars then were.
TEST(SkySystems, ActProperMotionReachesTheFit)
{
    vktest::TempDir dir("vk_skysys_act_");
    synth::FieldSpec spec;
    spec.width = 512;
    spec.height = 512;
    spec.stars = 150;
    spec.mag_min = 11;
    spec.mag_max = 16.5;
    spec.ra = 120;
    spec.dec = 20;
    spec.rotation = 8;
    spec.date_obs = "2026-01-01";
    spec.err_ra_arcsec = 10;
    spec.err_dec_arcsec = -8;
    synth::Generated g;
    std::string error;
    ASSERT_TRUE(synth::generate(spec, dir.path(), "sky", g, &error)) << error;

    // The truth is the sky at the image's epoch: the catalog holds each star
    // where it was at J2000, 0.1"/yr south of it in Dec (and a little in RA).
    init_globals();
    install_null_hooks();
    state.nframes = 1;
    frame[0].filename = dir / "sky.fits";
    ASSERT_EQ(load_frame(frame, 0), 0);
    const double years = (frame[0].jd - 2451545.0) / 365.25;
    remove_frame(frame, 0);
    ASSERT_GT(years, 25.9);
    std::vector<synth::ActStarRecord> act;
    for (const synth::Star& s : g.info.stars) {
        synth::ActStarRecord a;
        a.id = s.index + 1;
        a.pmdec = 0.1f;
        a.pmra = 0.002f;
        a.ra = s.ra - years * a.pmra / 240.0;
        a.dec = s.dec - years * a.pmdec / 3600.0;
        a.mag1 = static_cast<float>(s.mag_blue);
        a.mag2 = static_cast<float>(s.mag_red);
        act.push_back(a);
    }
    ASSERT_TRUE(synth::write_act_catalog(dir / "act", act));

    Outcome r = run(bin_dir() + "/pelunkar", {"sky.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    r = run(bin_dir() + "/catalog", {"-f", "sky.dat", "-c", "act:" + dir / "act", "-W"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;

    fitsfile* f = nullptr;
    int st = 0;
    double crval1 = 0, crval2 = 0, crpix1 = 0, crpix2 = 0;
    ASSERT_EQ(ffopen(&f, (dir / "sky.fits").c_str(), READONLY, &st), 0);
    ffgkyd(f, "CRVAL1", &crval1, nullptr, &st);
    ffgkyd(f, "CRVAL2", &crval2, nullptr, &st);
    ffgkyd(f, "CRPIX1", &crpix1, nullptr, &st);
    ffgkyd(f, "CRPIX2", &crpix2, nullptr, &st);
    ffclos(f, &st);
    ASSERT_EQ(st, 0);
    double ra, dec;
    synth::pixel_to_sky(g.info.wcs, crpix1 - 1, crpix2 - 1, ra, dec);
    const double off = arcsec_between(crval1, crval2, ra, dec);
    EXPECT_LT(off, 0.1);
    printf("[ offsets ] ACT proper motion, CRVAL from truth %.3f\"\n", off);
}
