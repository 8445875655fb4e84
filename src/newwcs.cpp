// Derivation of the TAN plate solution, the WCS window dialogue and the
// FITS header update.
#include "newwcs.hpp"

#include <fitsio.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fitsheader.hpp"
#include "hooks.hpp"
#include "message.hpp"
#include "parsecoor.hpp"
#include "skywcs.hpp"
#include "usno/skywindow.hpp"

namespace {

constexpr double kDegPerRad = 57.29577866666166;
constexpr const char* kComment = plate_solution_comment;

// Sky position of a 1-based pixel of a TAN grid; NaN when it has none.
void tan_pixel_to_sky(double x, double y, double ra0, double dec0, double xref, double yref, double xinc,
                      double yinc, double rot, double& ra, double& dec)
{
    PlateWcs w;
    w.crval1 = ra0;
    w.crval2 = dec0;
    w.crpix1 = xref;
    w.crpix2 = yref;
    w.cdelt1 = xinc;
    w.cdelt2 = yinc;
    w.crota = rot;
    if (!pixel_to_sky_deg(w, x, y, ra, dec)) ra = dec = std::numeric_limits<double>::quiet_NaN();
}

// Standard coordinates (degrees, xi toward increasing RA, eta toward north)
// of a sky position in the tangent plane at (ra0, dec0).
void standard_coordinates(double ra, double dec, double ra0, double dec0, double& xi, double& eta)
{
    PlateWcs w;
    w.crval1 = ra0;
    w.crval2 = dec0;
    w.cdelt1 = w.cdelt2 = 1.0;
    if (!sky_to_pixel_deg(w, ra, dec, xi, eta)) xi = eta = std::numeric_limits<double>::quiet_NaN();
}

// A failed header write: an alert with "Aborting!" and the reason in the
// interactive program; the text followed by the reason in parentheses on
// standard error in batch runs.
void report(const std::string& text, const std::string& reason = "")
{
    std::string batch = text;
    if (!reason.empty()) {
        if (!batch.empty() && batch.back() == '\n') batch.pop_back();
        batch += " (" + reason + ")\n";
    }
    report_problem(text.c_str(), "Aborting!", reason.c_str(), batch.c_str());
}

std::string keyword_failure(const char* key, const std::string& file)
{
    char buf[64];
    snprintf(buf, sizeof buf, "Disaster: could not update keyword %s for file ", key);
    return buf + file + "\n";
}

bool all_digits(const char* s)
{
    if (!*s) return false;
    for (; *s; s++)
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// "i_j" with both parts decimal numbers.
bool index_pair(const char* s)
{
    const char* u = strchr(s, '_');
    if (!u) return false;
    std::string a(s, u), b(u + 1);
    return all_digits(a.c_str()) && all_digits(b.c_str());
}

// Keywords of another form of the plate solution, which readers would prefer
// over (or combine with) the CDELT / CROTA form written here: the CDi_j and
// PCi_j matrices and their old forms CD00i00j and PC00i00j, the SIP
// distortion terms, the pole and fiducial point of an earlier solution
// (LONPOLE, LATPOLE and their forms PV1_0 .. PV1_4), and the DSS plate
// solution with the keywords that make a reader take the header for one.
bool stale_solution_keyword(const std::string& name)
{
    const char* s = name.c_str();
    if (strncmp(s, "CD", 2) == 0 || strncmp(s, "PC", 2) == 0) {
        if (index_pair(s + 2)) return true;
        if (strlen(s + 2) == 6 && all_digits(s + 2)) return true;
    }
    for (const char* p : {"A_", "B_", "AP_", "BP_"}) {
        size_t l = strlen(p);
        if (strncmp(s, p, l) != 0) continue;
        const char* rest = s + l;
        if (strcmp(rest, "ORDER") == 0 || index_pair(rest)) return true;
        if ((p[0] == 'A' || p[0] == 'B') && l == 2 && strcmp(rest, "DMAX") == 0) return true;
    }
    if (name == "LONPOLE" || name == "LATPOLE") return true;
    if (strncmp(s, "PV1_", 4) == 0 && strlen(s) == 5 && s[4] >= '0' && s[4] <= '4') return true;
    // The old names of the equinox and the reference system: a reader that
    // still looks at them would take the J2000 solution for another system.
    if (name == "EPOCH" || name == "RADECSYS") return true;
    for (const char* k : {"PLTRAH", "PLTRAM", "PLTRAS", "PLTDECSN", "PLTDECD", "PLTDECM", "PLTDECS", "CNPIX1",
                          "CNPIX2", "XPIXELSZ", "YPIXELSZ"})
        if (name == k) return true;
    // AMDX1..AMDX20, AMDY1..AMDY20, PPO1..PPO6
    auto numbered = [&](const char* stem, int last) {
        size_t l = strlen(stem);
        if (strncmp(s, stem, l) != 0 || !all_digits(s + l) || s[l] == '0' || strlen(s + l) > 2) return false;
        return atoi(s + l) <= last;
    };
    return numbered("AMDX", 20) || numbered("AMDY", 20) || numbered("PPO", 6);
}

// The keywords of the plate solution as written.
struct SolutionKey {
    const char* name;
    int kind;  // 0 string, 1 double, 2 logical, 3 double in fixed format
    double value;
    const char* text;
};

// Writes the keywords into a header: every other copy of a keyword written
// and every stale keyword is removed, each kept with its value in a HISTORY
// card (as is a replaced EQUINOX or RADESYS value), and each keyword written
// then stands once.
bool write_solution_keys(fitsfile* fptr, const std::vector<SolutionKey>& keys, const std::string& file,
                         HeaderFailure& failure)
{
    auto failed = [&](const char* key) {
        failure.text = keyword_failure(key, file);
        char text[FLEN_ERRMSG] = "";
        ffgmsg(text);
        failure.reason = text;
        return false;
    };
    std::set<std::string> written, seen;
    for (const SolutionKey& k : keys) written.insert(k.name);
    struct Removed {
        int index;
        std::string name, history;
    };
    std::vector<Removed> removed;
    // Equinox and reference system of the old header (their first copies),
    // kept in HISTORY cards when the written ones replace something else.
    std::vector<std::string> replaced;
    int nkeys = 0, status = 0;
    ffghsp(fptr, &nkeys, nullptr, &status);
    for (int i = 1; i <= nkeys && status == 0; i++) {
        char card[FLEN_CARD] = "", name[FLEN_KEYWORD] = "", value[FLEN_VALUE] = "", note[FLEN_COMMENT] = "";
        int len = 0, s = 0;
        if (ffgrec(fptr, i, card, &status) != 0) break;
        ffgknm(card, name, &len, &s);
        if (s != 0) continue;
        const bool solution = written.count(name) > 0;
        const bool again = solution && !seen.insert(name).second;
        if (!again && solution && (strcmp(name, "EQUINOX") == 0 || strcmp(name, "RADESYS") == 0)) {
            ffpsvc(card, value, note, &s);
            double year = 0;
            std::string bare;
            for (const char* c = value; *c; c++)
                if (*c != '\'' && *c != ' ') bare.push_back(static_cast<char>(toupper(static_cast<unsigned char>(*c))));
            const bool same = strcmp(name, "EQUINOX") == 0 ? equinox_year(value, year) && year == 2000.0 : bare == "FK5";
            if (!same) replaced.push_back(std::string(name) + " = " + value + " (replaced by vornaskel)");
        }
        if (!again && !stale_solution_keyword(name)) continue;
        s = 0;
        ffpsvc(card, value, note, &s);
        removed.push_back({i, name, std::string(name) + " = " + value + " (replaced by vornaskel)"});
    }
    if (status != 0) return failed("HISTORY");
    for (auto k = removed.rbegin(); k != removed.rend(); ++k)
        if (ffdrec(fptr, k->index, &status) != 0) return failed(k->name.c_str());
    char comment[32];
    snprintf(comment, sizeof comment, "%s", kComment);
    for (const SolutionKey& k : keys) {
        char name[16];
        snprintf(name, sizeof name, "%s", k.name);
        if (k.kind == 0) {
            char value[16];
            snprintf(value, sizeof value, "%s", k.text);
            ffukys(fptr, name, value, comment, &status);
        } else if (k.kind == 1) {
            ffukyd(fptr, name, k.value, 12, comment, &status);
        } else if (k.kind == 3) {
            ffukyg(fptr, name, k.value, 1, comment, &status);
        } else {
            ffukyl(fptr, name, 1, comment, &status);
        }
        if (status != 0) return failed(k.name);
    }
    for (const std::string& history : replaced)
        if (ffphis(fptr, history.c_str(), &status) != 0) return failed("HISTORY");
    for (const Removed& r : removed)
        if (ffphis(fptr, r.history.c_str(), &status) != 0) return failed("HISTORY");
    return true;
}

// Whether a header reads, as the loader reads it, as the solution written.
bool reads_as_written(fitsfile* header, const std::vector<SolutionKey>& keys, const std::string& file,
                      HeaderFailure& failure)
{
    FitsHeaderInfo back;
    read_header_wcs(header, back);
    int matched = 0, status = 0;
    ffgkyl(header, "MATCHED", &matched, nullptr, &status);
    ffcmsg();
    const std::map<std::string, double> got = {
        {"CRVAL1", back.crval1}, {"CRVAL2", back.crval2}, {"CRPIX1", back.crpix1}, {"CRPIX2", back.crpix2},
        {"CDELT1", back.cdelt1}, {"CDELT2", back.cdelt2}, {"CROTA2", back.crota}};
    const char* wrong = nullptr;
    if (!back.wcs_ok || back.proj != "-TAN") wrong = "CTYPE1";
    else if (back.fk4_b1950) wrong = "EQUINOX";
    else if (status != 0 || !matched) wrong = "MATCHED";
    for (const SolutionKey& k : keys) {
        auto g = got.find(k.name);
        // Written with 13 significant digits.
        if (!wrong && g != got.end() && !(std::fabs(g->second - k.value) <= 1e-11 * std::fabs(k.value))) wrong = k.name;
    }
    if (!wrong) return true;
    failure.text = keyword_failure(wrong, file);
    failure.reason = "the header does not read back as written";
    return false;
}

// The plate-solution keywords written into the FITS file, all or nothing.
int write_plate_solution(const std::string& file, double crval1, double crval2, double crpix1, double crpix2,
                         double cdelt1, double cdelt2, double crota)
{
    // The solution is J2000 (FK5), the system of the catalogs: the header
    // says so, whatever it said before.
    const std::vector<SolutionKey> keys = {
        {"CTYPE1", 0, 0, "RA---TAN"}, {"CRPIX1", 1, crpix1, nullptr}, {"CRVAL1", 1, crval1, nullptr},
        {"CDELT1", 1, cdelt1, nullptr}, {"CROTA1", 1, crota, nullptr}, {"CTYPE2", 0, 0, "DEC--TAN"},
        {"CRPIX2", 1, crpix2, nullptr}, {"CRVAL2", 1, crval2, nullptr}, {"CDELT2", 1, cdelt2, nullptr},
        {"CROTA2", 1, crota, nullptr}, {"EQUINOX", 3, 2000.0, nullptr}, {"RADESYS", 0, 0, "FK5"},
        {"MATCHED", 2, 1, nullptr},
    };
    // A solution that is not a number is no solution: refuse it before the
    // file is touched.
    for (const SolutionKey& k : keys)
        if (k.kind == 1 && !std::isfinite(k.value)) {
            report(keyword_failure(k.name, file));
            return VK_FAIL;
        }
    HeaderFailure failure;
    const bool ok = update_fits_header(
        file, [&](fitsfile* h, HeaderFailure& f) { return write_solution_keys(h, keys, file, f); },
        [&](fitsfile* h, HeaderFailure& f) { return reads_as_written(h, keys, file, f); }, failure);
    if (!ok) {
        report(failure.text, failure.reason);
        return VK_FAIL;
    }
    return VK_OK;
}

std::string printed(const char* format, double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

void cal_new_wcs(Transformation T, double ra, double dec, double rotation, double xref, double yref,
                 double xinc, double yinc, double& crval1, double& crval2, double& cdelt1, double& cdelt2,
                 double& crota)
{
    const double x0 = xref - 1, y0 = yref - 1;
    auto sky = [&](double x, double y, double& a, double& d) {
        double X, Y;
        apply_transformation(T, x, y, X, Y);
        tan_pixel_to_sky(X + 1, Y + 1, ra, dec, xref, yref, xinc, yinc, rotation, a, d);
    };
    sky(x0, y0, crval1, crval2);
    double aL, dL, aR, dR, aD, dD, aU, dU;
    sky(x0 - 0.5, y0, aL, dL);
    sky(x0 + 0.5, y0, aR, dR);
    sky(x0, y0 - 0.5, aD, dD);
    sky(x0, y0 + 0.5, aU, dU);
    // Scale and direction of the image axes in the tangent plane of the new
    // reference point itself: RA differences would shrink the scale towards
    // the pole, and the grid's own axes are turned against that plane by the
    // meridian convergence between the two reference points.
    double xiL, etaL, xiR, etaR, xiD, etaD, xiU, etaU;
    standard_coordinates(aL, dL, crval1, crval2, xiL, etaL);
    standard_coordinates(aR, dR, crval1, crval2, xiR, etaR);
    standard_coordinates(aD, dD, crval1, crval2, xiD, etaD);
    standard_coordinates(aU, dU, crval1, crval2, xiU, etaU);
    cdelt1 = std::hypot(xiR - xiL, etaR - etaL);
    cdelt2 = std::hypot(xiU - xiD, etaU - etaD);
    if (T.a * T.e - T.b * T.d < 0) cdelt2 = -cdelt2;
    crota = std::atan2(etaR - etaL, xiR - xiL) * kDegPerRad;
}

const char* wcs_button_text(int button)
{
    switch (button) {
    case WCS_YES: return "Yes";
    case WCS_NO: return "No";
    case WCS_WRITE: return "Write to file";
    default: return "";
    }
}

void newwcs(std::vector<Frame>& frames, int n, Transformation T)
{
    Frame& f = frames[static_cast<size_t>(n)];
    const double xr = f.info.width / 2.0, yr = f.info.height / 2.0;
    double ra, dec;
    if (grid_to_sky(f.map, xr, yr, ra, dec) == 0) {
        f.map.ra = ra;
        f.map.dec = dec;
    }
    double crval1, crval2, cdelt1, cdelt2, crota;
    cal_new_wcs(T, f.map.ra, f.map.dec, f.map.rotation, xr, yr, f.map.width / f.map.nx, f.map.height / f.map.ny,
                crval1, crval2, cdelt1, cdelt2, crota);

    std::vector<std::string> old_values{format_ra(f.header.crval1),
                                        format_dec(f.header.crval2),
                                        printed("%7.2f", f.header.crpix1),
                                        printed("%7.2f", f.header.crpix2),
                                        printed("%7.3f", f.xscale),
                                        printed("%7.3f", f.yscale),
                                        printed("%7.2f", f.header.crota)};
    std::vector<std::string> new_values{format_ra(crval1),
                                        format_dec(crval2),
                                        printed("%7.2f", xr),
                                        printed("%7.2f", yr),
                                        printed("%7.3f", 3600 * cdelt1),
                                        printed("%7.3f", 3600 * cdelt2),
                                        printed("%7.2f", crota)};
    int button = hooks.show_wcs(old_values, new_values);
    if (button == WCS_YES) {
        if (!(std::isfinite(crval1) && std::isfinite(crval2) && std::isfinite(cdelt1) && std::isfinite(cdelt2) &&
              std::isfinite(crota))) {
            hooks.alert("The new WCS values are not valid!", "", "");
            return;
        }
        f.header.crval1 = crval1;
        f.header.crval2 = crval2;
        f.ra = crval1;
        f.dec = crval2;
        f.header.crpix1 = xr;
        f.header.crpix2 = yr;
        f.header.cdelt1 = cdelt1;
        f.header.cdelt2 = cdelt2;
        f.xscale = std::fabs(3600 * cdelt1);
        f.yscale = std::fabs(3600 * cdelt2);
        f.header.crota = crota;
        f.rotation = crota;
        notify_frame_changed(n, FrameChange::Wcs);
    } else if (button == WCS_WRITE) {
        update_wcs_interactive(frames, n, crval1, crval2, xr, yr, cdelt1, cdelt2, crota);
    }
}

int update_wcs_interactive(std::vector<Frame>& frames, int n, double crval1, double crval2, double crpix1,
                           double crpix2, double cdelt1, double cdelt2, double crota)
{
    return write_plate_solution(frames[static_cast<size_t>(n)].filename, crval1, crval2, crpix1, crpix2, cdelt1,
                                cdelt2, crota);
}

int update_wcs(std::vector<Frame>& frames, int n, Transformation T)
{
    const Frame& f = frames[static_cast<size_t>(n)];
    const double xr = f.map.nx / 2, yr = f.map.ny / 2;
    double crval1, crval2, cdelt1, cdelt2, crota;
    cal_new_wcs(T, f.map.ra, f.map.dec, f.map.rotation, xr, yr, f.map.width / f.map.nx, f.map.height / f.map.ny,
                crval1, crval2, cdelt1, cdelt2, crota);
    return write_plate_solution(f.filename, crval1, crval2, xr, yr, cdelt1, cdelt2, crota);
}
