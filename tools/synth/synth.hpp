// Synthetic sky-field generator: FITS images with known stars, a TAN world
// coordinate system in CDELT/CROTA form, date keywords and a truth file.
//
// It is independent of the program's own code (links CFITSIO only) and uses
// its own gnomonic formulas, so that the program's WCS code is checked
// against something it does not share.
//
// Conventions used throughout:
// - Angles are in degrees unless a name says otherwise; RA is returned in
//   [0, 360).
// - Pixel positions are 0-based: pixel (i, j) is the sample at x = i, y = j
//   (row j, column i of the stored image) and covers [i-0.5, i+0.5] x
//   [j-0.5, j+0.5]. FITS (1-based) position = 0-based position + 1.
// - The WCS is the classic FITS one, as CFITSIO's ffwldp/ffxypx read it:
//     dx = (x + 1 - CRPIX1) * CDELT1,  dy = (y + 1 - CRPIX2) * CDELT2
//     xi  = dx cos(CROTA2) - dy sin(CROTA2)      (standard coordinate, east)
//     eta = dx sin(CROTA2) + dy cos(CROTA2)      (standard coordinate, north)
//   and (xi, eta) are the gnomonic (TAN) standard coordinates about
//   (CRVAL1, CRVAL2). A negative CDELT1 (the default) puts east, i.e.
//   increasing RA, towards decreasing x (to the left when row 0 is at the
//   bottom); CDELT2 is positive (north towards increasing y).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace synth {

// A TAN world coordinate system in FITS CDELT/CROTA form.
struct Wcs {
    double crval1 = 0.0;   // RA of the reference point, degrees
    double crval2 = 0.0;   // Dec of the reference point, degrees
    double crpix1 = 1.0;   // reference pixel, FITS 1-based
    double crpix2 = 1.0;
    double cdelt1 = -1.0 / 3600.0;   // degrees per pixel along x
    double cdelt2 = 1.0 / 3600.0;    // degrees per pixel along y
    double crota = 0.0;    // rotation (CROTA2), degrees
};

// Gnomonic standard coordinates (xi east, eta north, degrees) of (ra, dec)
// about the tangent point (ra0, dec0). Returns false, leaving xi/eta
// unspecified, when the point is 90 degrees or more from the tangent point
// (it has no image on the tangent plane).
bool sky_to_standard(double ra0, double dec0, double ra, double dec, double& xi, double& eta);

// Inverse of sky_to_standard: the sky position of standard coordinates
// (xi, eta) in degrees about (ra0, dec0). RA in [0, 360).
void standard_to_sky(double ra0, double dec0, double xi, double eta, double& ra, double& dec);

// Sky position to 0-based pixel position with the given WCS. Returns false
// when the point is not on the tangent plane's visible hemisphere.
bool sky_to_pixel(const Wcs& wcs, double ra, double dec, double& x, double& y);

// 0-based pixel position to sky position (RA in [0, 360)).
void pixel_to_sky(const Wcs& wcs, double x, double y, double& ra, double& dec);

// Angular distance between two sky positions, degrees.
double separation_deg(double ra1, double dec1, double ra2, double dec2);

enum class Storage {
    U16,   // BITPIX 16, BZERO 32768, BSCALE 1: unsigned 0..65535 (as CCDs write them)
    S16    // BITPIX 16 without BZERO: signed -32768..32767
};

// Everything that describes a synthetic field. Defaults give a usable
// 1024 x 1024 field at RA 150, Dec 30.
struct FieldSpec {
    // Geometry and true WCS.
    int width = 1024;
    int height = 1024;
    double ra = 150.0;        // sky position of the reference pixel, degrees
    double dec = 30.0;
    double scale = 1.5;       // arcseconds per pixel (both axes)
    double rotation = 0.0;    // CROTA2, degrees
    bool east_left = true;    // CDELT1 negative (RA grows towards smaller x)
    // Reference pixel, FITS 1-based; a value <= 0 means width/2 (height/2),
    // the pixel whose sky position the program takes as the image centre.
    double crpix1 = 0.0;
    double crpix2 = 0.0;

    // Stars. `stars` is the expected number inside the image; the sky list
    // spreads stars * area_factor^2 of them uniformly over a rectangle
    // area_factor times the image in each direction, centred on the image.
    int stars = 300;
    double area_factor = 1.6;
    double mag_min = 10.0;    // red magnitudes are drawn from [mag_min, mag_max]
    double mag_max = 17.0;
    // Logarithmic slope of the counts: dN/dm proportional to 10^(mag_slope*m);
    // 0 gives magnitudes uniform over the range.
    double mag_slope = 0.3;
    // Rendered total flux in ADU: 10^(0.4 (zero_point - red magnitude)).
    double zero_point = 24.5;
    double fwhm = 3.0;        // Gaussian PSF full width at half maximum, pixels

    // Background and noise.
    double sky = 500.0;       // background level, ADU
    double noise = 5.0;       // Gaussian read noise sigma, ADU
    // Electrons per ADU for the shot noise of sky + stars; 0 turns shot noise
    // off (then the noise is the read noise alone).
    double gain = 1.0;
    // Seed of the star list; the noise of frame k comes from a stream derived
    // from (seed, k), so every frame has its own noise and the same stars.
    std::uint64_t seed = 20260101;

    // Pixel storage and clipping. Pixels above `saturate` are clipped to it
    // (it is also clipped to the storage range); a star is flagged saturated
    // when the noiseless image reaches the level at its brightest pixel.
    Storage storage = Storage::U16;
    double saturate = 65535.0;

    // Header WCS. When write_wcs is false no WCS keyword is written at all.
    bool write_wcs = true;
    bool write_crota1 = false;   // also write CROTA1 (same value as CROTA2)
    // Deliberate error of the header WCS against the truth: the header's
    // reference point is moved by err_ra_arcsec along RA (an angle on the
    // sky, i.e. already multiplied by cos(dec)) and err_dec_arcsec along Dec;
    // its rotation is off by err_rot_deg and its scale by the factor
    // (1 + err_scale).
    double err_ra_arcsec = 0.0;
    double err_dec_arcsec = 0.0;
    double err_rot_deg = 0.0;
    double err_scale = 0.0;

    // Date keywords of frame 0 (later frames start frame_interval seconds
    // apart). date_obs is 'YYYY-MM-DD' or 'YYYY-MM-DDThh:mm:ss'; with the
    // second form DATE-OBS carries the time as well. ut is 'hh:mm:ss' and
    // is used as the start time when date_obs has none.
    std::string date_obs = "2000-01-01";
    std::string ut = "22:00:00";
    double exposure = 60.0;       // seconds
    double frame_interval = 300.0;
    bool write_date_obs = true;
    bool write_ut = true;
    bool write_exposure = true;
    // Further header cards as CFITSIO templates ("EXPTIME = 600 / seconds"),
    // written after the standard ones.
    std::vector<std::string> extra_cards;

    // Series and moving object.
    int frames = 1;
    // Pointing drift: frame k shows the field moved by (k*dither_dx,
    // k*dither_dy) pixels (its stars appear there, and its CRPIX moves with
    // them, so its header WCS stays right). Blinking needs that offset.
    double dither_dx = 0.0;
    double dither_dy = 0.0;
    bool mover = false;
    double mover_x = -1.0;    // 0-based position in frame 0; < 0 means image centre
    double mover_y = -1.0;
    double mover_dx = 5.0;    // motion on the sky, pixels per frame (without the dither)
    double mover_dy = 3.0;
    double mover_mag = 13.0;  // red magnitude (flux by the zero point)
};

// One star of the sky list.
struct Star {
    int index = 0;
    double x = 0.0, y = 0.0;      // 0-based pixel position on the true WCS
    double ra = 0.0, dec = 0.0;   // degrees
    double mag_blue = 0.0;        // first magnitude (blue), as catalogs give it
    double mag_red = 0.0;         // second magnitude (red); sets the flux
    double flux = 0.0;            // rendered total flux, ADU
    bool in_image = false;        // 0 <= x <= width-1 and 0 <= y <= height-1
    bool saturated = false;
};

// Position of the moving object in one frame.
struct MoverPos {
    int frame = 0;                // 0-based frame index
    double x = 0.0, y = 0.0;      // in that frame's own image (dither included)
    double ra = 0.0, dec = 0.0;
    double flux = 0.0;
};

// A rendered image, row-major (value of pixel (x, y) at y*width + x), values
// already rounded and clipped to the storage range.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::int32_t> pix;
    std::int32_t at(int x, int y) const { return pix[static_cast<std::size_t>(y) * width + x]; }
};

// What a truth file holds.
struct Truth {
    int width = 0, height = 0;
    Wcs wcs;                 // the true WCS
    bool has_header_wcs = false;
    Wcs header_wcs;          // the WCS written into the headers (with any error)
    double scale = 0.0;      // arcsec/px
    double rotation = 0.0;   // degrees
    double fwhm = 0.0, sky = 0.0, noise = 0.0, gain = 0.0, zero_point = 0.0, saturate = 0.0;
    std::uint64_t seed = 0;
    int frames = 0;
    std::vector<std::string> files;   // image file names (no directory), frame order
    std::vector<std::string> date_obs, ut;   // header date texts per frame
    double dither_dx = 0.0, dither_dy = 0.0;   // frame k is shifted by k times these
    std::vector<Star> stars;
    std::vector<MoverPos> mover;
};

// The true WCS of frame `frame` of a field and the one its header carries.
// They differ between frames only by the dither's shift of CRPIX.
Wcs true_wcs(const FieldSpec& spec, int frame = 0);
Wcs header_wcs(const FieldSpec& spec, int frame = 0);

// The sky list of a field (deterministic from spec.seed), with pixel
// positions of frame 0 (frame k: plus k times the dither), in_image and
// saturated flags (both of frame 0) filled in.
std::vector<Star> make_stars(const FieldSpec& spec);

// Positions of the moving object in every frame (empty without a mover).
std::vector<MoverPos> mover_positions(const FieldSpec& spec);

// The noiseless image of frame `frame` (sky + stars shifted by the frame's
// dither + the mover of that frame) as doubles, no clipping; frame -1 means
// frame 0 without the mover. Each star adds its flux times the Gaussian
// integrated over each pixel of a box of about 5 sigma radius.
std::vector<double> render_model(const FieldSpec& spec, const std::vector<Star>& stars, int frame);

// Frame `frame` of the field: the model plus noise from (seed, frame),
// rounded and clipped to [storage minimum, min(saturate, storage maximum)].
Image render(const FieldSpec& spec, const std::vector<Star>& stars, int frame);

// Writes an image as a FITS file (overwriting), with the header of `frame`.
// Returns true on success; on failure `error` gets CFITSIO's message.
bool write_fits(const std::string& path, const FieldSpec& spec, const Image& image, int frame,
                std::string* error = nullptr);

// Header date texts of a frame: DATE-OBS value, UT value ('hh:mm:ss').
std::string frame_date_obs(const FieldSpec& spec, int frame);
std::string frame_ut(const FieldSpec& spec, int frame);

// Truth of a field (what write_truth writes) from its stars.
Truth make_truth(const FieldSpec& spec, const std::vector<Star>& stars,
                 const std::vector<std::string>& files);

// Writes / reads a truth file. Lines starting with '#' carry "# key value"
// pairs (true WCS, header WCS, parameters, files, mover positions); then one
// line per star: index x y ra dec mag1 mag2 flux in_image saturated.
bool write_truth(const std::string& path, const Truth& truth, std::string* error = nullptr);
bool read_truth(const std::string& path, Truth& truth, std::string* error = nullptr);

// Result of generate().
struct Generated {
    std::vector<std::string> images;   // full paths, frame order
    std::string truth;                 // full path of the truth file
    Truth info;
};

// Writes the whole field: DIR/NAME.fits for one frame, DIR/NAME_1.fits ...
// DIR/NAME_K.fits for K frames, and DIR/NAME.truth. Returns true on success.
bool generate(const FieldSpec& spec, const std::string& dir, const std::string& name,
              Generated& out, std::string* error = nullptr);

}  // namespace synth
