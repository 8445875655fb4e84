// Black-box runs of the two batch names, pelunkar and catalog.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/read_only_file.hpp"
#include "support/small_disk.hpp"
#include "support/small_fits.hpp"
#include "support/synth_stars.hpp"
#include "support/tempdir.hpp"
#include "support/small_disk.hpp"
#include "support/user_file_cases.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace {

struct Result {
    int status = -1;   // exit status, -1 when the program did not exit normally
    std::string out, err;
};

struct TempDir : vktest::TempDir {
    TempDir() : vktest::TempDir("vk_batch_") {}
};
using vktest::read_file;
using vktest::write_file;

// Runs program with the arguments (no shell) in directory cwd, standard
// input empty, and collects its output and exit status.
Result run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    vktest::RunOptions how;
    how.cwd = cwd;
    vktest::RunResult done = vktest::run_program(argv, how);
    return Result{done.status, done.out, done.err};
}

const std::string kPelunkar = VK_BIN_DIR "/pelunkar";
const std::string kCatalog = VK_BIN_DIR "/catalog";

const char* const kUnknownCatalog =
    "Unknown catalog\n"
    "Try one of these:\n"
    "  usno -- USNO\n"
    "  gscn -- GSC 1.1 from 90 to -7.5 declination\n"
    "  gscs -- GSC 1.1 from -7.5 to -90 declination\n"
    "  act -- ACT\n";

}  // namespace

// Without arguments each mode prints its usage; help asked for ends well.
TEST(BatchModes, UsageWithoutArgumentsAndOnRequest)
{
    TempDir dir;
    Result r = run(kPelunkar, {}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("Usage: pelunkar [-l log]", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string usage = r.err;
    r = run(kCatalog, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Usage: catalog -f file.dat", 0), 0u) << r.err;
    const std::string tail = "\nExit status 1 after any fatal message.\nNo file name!\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    for (const char* help : {"--help", "-?"}) {
        r = run(kPelunkar, {help, "x.fits"}, dir.path());
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.err, usage);
        r = run(kCatalog, {"-f", "none.dat", help}, dir.path());
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.err.rfind("Usage: catalog", 0), 0u) << r.err;
    }
}

// Options without an image: the usage, as without arguments, and nothing
// written.
TEST(BatchDetection, OptionsWithoutFilesPrintTheUsage)
{
    TempDir dir;
    const Result usage = run(kPelunkar, {}, dir.path());
    ASSERT_EQ(usage.err.rfind("Usage: pelunkar ", 0), 0u) << usage.err;
    const std::vector<std::string> option_sets[] = {{"-s", "5"}, {"-v"}, {"-s", "5", "--"}, {"-g", "-m", "20"}};
    for (const std::vector<std::string>& args : option_sets) {
        std::string what;
        for (const std::string& a : args) what += a + " ";
        SCOPED_TRACE(what);
        Result r = run(kPelunkar, args, dir.path());
        EXPECT_EQ(r.status, usage.status);
        EXPECT_EQ(r.err, usage.err);
        EXPECT_EQ(r.out, "");
    }
    Result r = run(kPelunkar, {"-q", "-s", "3", "-Z"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Unknown option -q ignored!\nUnknown option -Z ignored!\n" + usage.err);
    EXPECT_EQ(system(("test -z \"$(ls -A '" + dir.path() + "')\"").c_str()), 0);
}

TEST(BatchMatching, FatalOptionProblems)
{
    TempDir dir;
    write_file(dir / "list.dat", "Input file name: nothing.fits time:0 magfac: 0\n");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-c", "usno:/x", "-W"}, "No file name!\n"},
        {{"-f", "missing.dat"}, "Can not open starlist file: missing.dat!\n"},
        {{"-f", "list.dat", "-n", "2"}, "The number of stars in a constellation (-n 2) must be from 3 to 1000!\n"},
        {{"-n", "1001", "-f", "list.dat"},
         "The number of stars in a constellation (-n 1001) must be from 3 to 1000!\n"},
        {{"-f", "list.dat", "-e", "0"}, "The maximal position error (-e 0) must be above 0!\n"},
        {{"-f", "list.dat", "-x", "0"}, "The image width (-x 0) must be at least 1!\n"},
        {{"-f", "list.dat", "-y", "-5"}, "The image height (-y -5) must be at least 1!\n"},
        {{"-f", "list.dat", "-o", "7"}, "The plate fitting order (-o 7) must be from 1 to 5!\n"},
        {{"-o", "0", "-f", "list.dat"}, "The plate fitting order (-o 0) must be from 1 to 5!\n"},
        {{"-f", "list.dat", "-b", "3"}, "The number of bright stars in initial matching (-b 3) must be at least 6!\n"},
        {{"-f", "list.dat", "-E", "11"}, "The extended area (-E 11) must be from 0 to 10!\n"},
        {{"-f", "list.dat", "-r", "-1"}, "The maximal residual (-r -1) must be above 0!\n"},
        {{"-f", "list.dat", "-d", "-91"}, "The centre Dec (-d -91) must be from -90 to 90!\n"},
        {{"-f", "list.dat", "-n", "99999999999"},
         "The number of stars in a constellation (-n 99999999999) must be from 3 to 1000!\n"},
        {{"-f", "list.dat", "-E", "1e300"}, "The extended area (-E 1e300) must be from 0 to 10!\n"},
        {{"-z", "-c", "usnox:/x"}, "Unknown option -z ignored!\nUnknown catalog\n"
                                   "Try one of these:\n"
                                   "  usno -- USNO\n"
                                   "  gscn -- GSC 1.1 from 90 to -7.5 declination\n"
                                   "  gscs -- GSC 1.1 from -7.5 to -90 declination\n"
                                   "  act -- ACT\n"
                                   "No file name!\n"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        Result r = run(kCatalog, c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(BatchMatching, CatalogValueWithoutPathIsRefused)
{
    TempDir dir;
    Result r = run(kCatalog, {"-c", "usno"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kUnknownCatalog) + "No file name!\n");
}

namespace {

// A generated field: 512 x 512 pixels at 1.5"/px, about 150 stars.
synth::FieldSpec small_field()
{
    synth::FieldSpec spec;
    spec.width = 512;
    spec.height = 512;
    spec.stars = 150;
    spec.mag_min = 11;
    spec.mag_max = 16.5;
    return spec;
}

bool generate(const synth::FieldSpec& spec, const TempDir& dir, const std::string& name,
              synth::Generated& g)
{
    std::string error;
    bool ok = synth::generate(spec, dir.path(), name, g, &error);
    if (!ok) ADD_FAILURE() << error;
    return ok;
}

// The star lines of a star-list file, split into words, and its header.
struct ListFile {
    std::string header;
    std::vector<std::vector<std::string>> lines;
};

ListFile read_list(const std::string& path)
{
    ListFile l;
    std::istringstream in(read_file(path));
    std::string line;
    if (!std::getline(in, l.header)) return l;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) w.push_back(word);
        l.lines.push_back(w);
    }
    return l;
}

// Index of the truth star nearest to (x, y) inside the image, -1 when none
// lies within radius pixels.
int nearest_truth(const synth::Truth& t, double x, double y, double radius)
{
    int best = -1;
    double bd = radius * radius;
    for (size_t i = 0; i < t.stars.size(); i++) {
        const synth::Star& s = t.stars[i];
        double d = (s.x - x) * (s.x - x) + (s.y - y) * (s.y - y);
        if (d < bd) {
            bd = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

double arcsec_between(double ra1, double dec1, double ra2, double dec2)
{
    return synth::separation_deg(ra1, dec1, ra2, dec2) * 3600.0;
}

// The USNO-layout catalog of every star of the field's sky list.
bool write_usno(const synth::Truth& t, const std::string& dir)
{
    return synth::write_usno_catalog(dir, vktest::usno_stars(t.stars));
}

// The small field "sky" with its USNO catalog in usno/ and the star list
// sky.dat that batch detection writes of it.
bool detected_sky(const TempDir& dir, synth::Generated& g)
{
    if (!generate(small_field(), dir, "sky", g) || !write_usno(g.info, dir / "usno")) return false;
    Result r = run(kPelunkar, {"sky.fits"}, dir.path());
    if (r.status != 0) ADD_FAILURE() << r.err;
    return r.status == 0;
}

// The plate-solution keywords of a FITS file.
struct HeaderWcs {
    bool ok = false;
    bool matched = false;
    double crval1 = 0, crval2 = 0, crpix1 = 0, crpix2 = 0, cdelt1 = 0, cdelt2 = 0, crota = 0;
    char type[8] = "";
};

HeaderWcs read_header_wcs(const std::string& path)
{
    HeaderWcs h;
    fitsfile* f = nullptr;
    int status = 0;
    if (fits_open_file(&f, path.c_str(), READONLY, &status)) return h;
    fits_read_img_coord(f, &h.crval1, &h.crval2, &h.crpix1, &h.crpix2, &h.cdelt1, &h.cdelt2, &h.crota,
                        h.type, &status);
    h.ok = status == 0;
    status = 0;
    int matched = 0;
    if (fits_read_key(f, TLOGICAL, "MATCHED", &matched, nullptr, &status) == 0) h.matched = matched != 0;
    status = 0;
    fits_close_file(f, &status);
    return h;
}

// Sky position of a 0-based pixel under a header WCS.
void header_pixel_to_sky(const HeaderWcs& h, double x, double y, double& ra, double& dec)
{
    int status = 0;
    char type[8];
    snprintf(type, sizeof type, "%s", h.type);
    fits_pix_to_world(x + 1, y + 1, h.crval1, h.crval2, h.crpix1, h.crpix2, h.cdelt1, h.cdelt2, h.crota,
                      type, &ra, &dec, &status);
}

// RMS over the truth stars inside the image of the distance between their
// true sky position and the one the header WCS gives their pixel position.
double solution_rms_arcsec(const HeaderWcs& h, const synth::Truth& t)
{
    double sum = 0;
    int n = 0;
    for (const synth::Star& s : t.stars) {
        if (!s.in_image) continue;
        double ra, dec;
        header_pixel_to_sky(h, s.x, s.y, ra, dec);
        double d = arcsec_between(ra, dec, s.ra, s.dec);
        sum += d * d;
        n++;
    }
    return n ? sqrt(sum / n) : 1e9;
}

}  // namespace

TEST(BatchDetection, WritesOneStarListPerImage)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    spec.frames = 2;
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "field", g));
    Result r = run(kPelunkar, {"field_1.fits", "field_2.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Star list output written to: field_1.dat\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Star list output written to: field_2.dat\n"), std::string::npos) << r.out;

    for (const char* name : {"field_1.dat", "field_2.dat"}) {
        SCOPED_TRACE(name);
        ListFile l = read_list(dir / name);
        std::string image = std::string(name).substr(0, 7) + ".fits";
        EXPECT_EQ(l.header.rfind("Input file name: " + image + " time:", 0), 0u) << l.header;
        EXPECT_NE(l.header.find(" magfac: 0.000000e+00"), std::string::npos) << l.header;
        ASSERT_GT(l.lines.size(), 50u);
        // Four columns, and nearly every star is one of the field's.
        int found = 0;
        for (const auto& w : l.lines) {
            ASSERT_EQ(w.size(), 4u);
            if (nearest_truth(g.info, atof(w[1].c_str()), atof(w[2].c_str()), 1.0) >= 0) found++;
        }
        EXPECT_GT(found, static_cast<int>(l.lines.size() * 9 / 10));
    }
}

TEST(BatchDetection, MatchedHeaderGivesRaAndDec)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    spec.extra_cards = {"MATCHED = T"};
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "m", g));
    Result r = run(kPelunkar, {"m.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ListFile l = read_list(dir / "m.dat");
    ASSERT_GT(l.lines.size(), 50u);
    int close = 0;
    for (const auto& w : l.lines) {
        ASSERT_EQ(w.size(), 6u);
        int k = nearest_truth(g.info, atof(w[1].c_str()), atof(w[2].c_str()), 1.0);
        if (k >= 0 && arcsec_between(atof(w[4].c_str()), atof(w[5].c_str()), g.info.stars[k].ra,
                                     g.info.stars[k].dec) < 1.0)
            close++;
    }
    EXPECT_GT(close, static_cast<int>(l.lines.size() * 9 / 10));
}

TEST(BatchDetection, OptionValuesReachTheDetectionLog)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "c", g));
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"-s", "0.5"}, "      sensitivity threshold: 0.50 sigma\n"},
        {{"-s", "7.5"}, "      sensitivity threshold: 7.50 sigma\n"},
        {{"-m", "5"}, "      subimage size: 10 pixels\n"},
        {{"-m", "40"}, "      subimage size: 40 pixels\n"},
        {{"-i", "80"}, "      minimal brightness: 80.00\n"},
        {{"-b", "7"}, "      insensitive edge: 7\n"},
        {{"-a", "-n", "3", "-o", "9"}, "      Aperture astrometry\n      Inner radius:3.00\n      Outer radius:9.00\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("c.fits");
        SCOPED_TRACE(c.expected);
        Result r = run(kPelunkar, args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }

    // -g turns aperture photometry off; -l sends the log to a file.
    Result r = run(kPelunkar, {"-g", "-l", "run.log", "c.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string log = read_file(dir / "run.log");
    EXPECT_NE(log.find("    Image file name:c.fits\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Aperture astrometry"), std::string::npos);
    EXPECT_NE(log.find("Star list output written to: c.dat\n"), std::string::npos);
}

TEST(BatchDetection, StarListThatCannotBeWrittenEndsTheRun)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "w", g));
    // A directory stands where the list has to go.
    ASSERT_TRUE(synth::make_dirs(dir / "w.dat"));
    Result r = run(kPelunkar, {"w.fits"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can not open file w.dat for writing! (Is a directory)\n");
    // No temporary file is left beside it.
    std::string cmd = "test $(ls -A '" + dir.path() + "' | grep -c 'w.dat.') -eq 0";
    EXPECT_EQ(system(cmd.c_str()), 0);

    // The run ends there: a later image is not read.
    spec.frames = 2;
    ASSERT_TRUE(generate(spec, dir, "two", g));
    ASSERT_TRUE(synth::make_dirs(dir / "two_1.dat"));
    r = run(kPelunkar, {"two_1.fits", "two_2.fits"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can not open file two_1.dat for writing! (Is a directory)\n");
    EXPECT_EQ(access((dir / "two_2.dat").c_str(), F_OK), -1);
}

// The matched list that cannot be written ends the run before the plate
// solution would go into the header.
TEST(BatchMatching, StarListThatCannotBeWrittenEndsTheRun)
{
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(detected_sky(dir, g));
    ASSERT_EQ(rename((dir / "sky.dat").c_str(), (dir / "in.dat").c_str()), 0);
    // A directory stands where the matched list has to go.
    ASSERT_TRUE(synth::make_dirs(dir / "sky.dat"));
    const std::string image = read_file(dir / "sky.fits");
    Result r = run(kCatalog, {"-f", "in.dat", "-c", "usno:" + dir / "usno", "-W"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can not open file sky.dat for writing! (Is a directory)\n");
    EXPECT_NE(r.out.find("Number of reference stars: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Star list output written to"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "sky.fits"), image);
}

// A plate solution that cannot be written fails the run with the reason,
// and the image is byte for byte as it was: its header, exactly one full
// block, must grow on a full disk; it lies on a read-only mount; it is
// gzip-compressed.
TEST(BatchMatching, SolutionThatCannotBeWrittenFailsTheRun)
{
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(generate(small_field(), dir, "sky", g));
    ASSERT_TRUE(write_usno(g.info, dir / "usno"));
    {
        // Comments up to the last card of the last header block.
        fitsfile* f = nullptr;
        int status = 0, nkeys = 0, more = 0;
        ffopen(&f, (dir / "sky.fits").c_str(), READWRITE, &status);
        for (ffghsp(f, &nkeys, &more, &status); more > 0 && status == 0; more--) ffpcom(f, "filler", &status);
        ffclos(f, &status);
        ASSERT_EQ(status, 0);
    }
    Result r = run(kPelunkar, {"sky.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = read_file(dir / "sky.fits");
    const std::string cat = "usno:" + dir / "usno";
    size_t end = 0;
    while (end < image.size() && image.compare(end, 8, "END     ") != 0) end += 80;
    ASSERT_EQ(end % 2880, 2800u) << "END is not the last card of its block";

    {
        vktest::SmallDisk disk(1024 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        write_file(disk / "sky.fits", image);
        ASSERT_EQ(unlink((dir / "sky.fits").c_str()), 0);
        ASSERT_EQ(symlink((disk / "sky.fits").c_str(), (dir / "sky.fits").c_str()), 0);
        disk.fill("fill");
        r = run(kCatalog, {"-f", "sky.dat", "-c", cat, "-W"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Disaster: could not write file sky.fits (No space left on device)\n");
        EXPECT_NE(r.out.find("Star list output written to: sky.dat\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(disk / "sky.fits"), image);
        ASSERT_EQ(unlink((dir / "sky.fits").c_str()), 0);
        write_file(dir / "sky.fits", image);
    }
    {
        vktest::ReadOnlyFile ro(dir / "sky.fits");
        if (!ro.ready()) GTEST_SKIP() << ro.why();
        r = run(kCatalog, {"-f", "sky.dat", "-c", cat, "-W"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't open sky.fits for writing! (Read-only file system)\n");
    }
    EXPECT_EQ(read_file(dir / "sky.fits"), image);

    ASSERT_TRUE(vktest::write_gzip(dir / "sky.fits.gz", image));
    const std::string gz = read_file(dir / "sky.fits.gz");
    std::string list = read_file(dir / "sky.dat");
    list.replace(0, list.find(" time:"), "Input file name: sky.fits.gz");
    write_file(dir / "gz.dat", list);
    r = run(kCatalog, {"-f", "gz.dat", "-c", cat, "-W"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open sky.fits.gz for writing! (the image is gzip-compressed: write the solution into an "
                     "uncompressed copy)\n");
    EXPECT_EQ(read_file(dir / "sky.fits.gz"), gz);
}

// No run writes a star list or its log over one of its own images, under
// any name: the run is refused with the names, status 1, and every file is
// as it was.
TEST(BatchDetection, NeverWritesOverItsImages)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "plate", g));
    const std::string image = read_file(dir / "plate.fits");
    for (const char* copy : {"img.dat", "a.fits", "a.dat"}) write_file(dir / copy, image);
    ASSERT_EQ(link((dir / "plate.fits").c_str(), (dir / "hard.dat").c_str()), 0);
    ASSERT_EQ(symlink("plate.fits", (dir / "p.fits").c_str()), 0);
    ASSERT_EQ(symlink("plate.fits", (dir / "p.dat").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"img.dat"}, "Can not write star list img.dat: it is the image img.dat!\n"},
        {{"./img.dat"}, "Can not write star list ./img.dat: it is the image ./img.dat!\n"},
        {{"hard.dat"}, "Can not write star list hard.dat: it is the image hard.dat!\n"},
        // The list's name is a link to the image.
        {{"p.fits"}, "Can not write star list p.dat: it is the image p.fits!\n"},
        // A later image of the run is the list of an earlier one.
        {{"a.fits", "a.dat"}, "Can not write star list a.dat: it is the image a.dat!\n"},
        {{"-l", "hard.dat", "plate.fits"}, "Can not write log hard.dat: it is the image plate.fits!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Result r = run(kPelunkar, c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        for (const char* name : {"plate.fits", "img.dat", "a.fits", "a.dat"}) EXPECT_EQ(read_file(dir / name), image);
        EXPECT_EQ(access((dir / "plate.dat").c_str(), F_OK), -1);
    }
    // Distinct files are detected as always.
    Result r = run(kPelunkar, {"plate.fits"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "plate.dat").rfind("Input file name: plate.fits time:", 0), 0u);
}

TEST(BatchMatching, NeverWritesOverItsInputs)
{
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(detected_sky(dir, g));
    // The same image under a name ending in .dat, and its list elsewhere.
    const std::string image = read_file(dir / "sky.fits");
    write_file(dir / "img.dat", image);
    std::string list = read_file(dir / "sky.dat");
    list.replace(0, list.find(" time:"), "Input file name: img.dat");
    write_file(dir / "list.txt", list);
    const std::string cat = "usno:" + dir / "usno";
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-f", "list.txt", "-c", cat, "-W"}, "Can not write star list img.dat: it is the image img.dat!\n"},
        {{"-l", "sky.fits", "-f", "sky.dat", "-c", cat}, "Can not write log sky.fits: it is the image sky.fits!\n"},
        {{"-l", "./sky.dat", "-f", "sky.dat", "-c", cat},
         "Can not write log ./sky.dat: it is the star list sky.dat!\n"},
    };
    const std::string before = read_file(dir / "sky.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Result r = run(kCatalog, c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir / "img.dat"), image);
        EXPECT_EQ(read_file(dir / "sky.fits"), image);
        EXPECT_EQ(read_file(dir / "sky.dat"), before);
        EXPECT_EQ(read_file(dir / "list.txt"), list);
    }
}

// Rows whose numbers are impossible (a star number beyond 32 bits, an x of
// 1e308, nan positions) are skipped with their line; the others are matched
// and written back, and the run succeeds.
TEST(BatchMatching, ImpossibleRowsAreSkippedWithTheirLine)
{
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(detected_sky(dir, g));
    std::string list = read_file(dir / "sky.dat");
    const size_t good = read_list(dir / "sky.dat").lines.size();
    const size_t first = list.find('\n') + 1;
    list.insert(first, "99999999999   10.00   10.00      500.00\n"
                       "  900 1e308   20.00      600.00\n"
                       "  901   nan   nan      700.00\n");
    write_file(dir / "sky.dat", list);
    Result r = run(kCatalog, {"-f", "sky.dat", "-c", "usno:" + dir / "usno", "-W"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pixel = " must be a pixel position from -2147483648 to 2147483647.\n";
    EXPECT_EQ(r.err, "Line 2 of sky.dat skipped: the star number (99999999999) must be a whole number from "
                     "-2147483648 to 2147483647.\n"
                     "Line 3 of sky.dat skipped: the x (1e308)" + pixel +
                     "Line 4 of sky.dat skipped: the x (nan)" + pixel);
    ListFile l = read_list(dir / "sky.dat");
    EXPECT_EQ(l.lines.size(), good);
    for (const auto& w : l.lines) {
        ASSERT_GE(w.size(), 6u);
        EXPECT_LT(w[1].size(), 10u);
        EXPECT_EQ(w[4].find("nan"), std::string::npos);
        EXPECT_NE(w[0], "1215752191");
    }
}

// A file that cannot be read ends the run there: the files before it keep
// their lists, the later ones are not read. Every message is a line.
TEST(BatchDetection, UnreadableImageEndsTheRun)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    spec.frames = 2;
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "ok", g));
    write_file(dir / "bad.fits", "this is not a FITS file\n");
    // More than a header block of bytes that begin like no FITS file: the
    // library's texts would quote them.
    std::string junk(6000, '\x01');
    junk.replace(0, 9, "GARBAGE \x07");
    write_file(dir / "junk.fits", junk);
    struct Case {
        const char* broken;
        std::string err;
    } cases[] = {
        {"nosuch.fits", "Can't open nosuch.fits\nfailed to find or open the following file: (ffopen)\nnosuch.fits\n"},
        {"bad.fits", "File bad.fits is not a FITS file!\n"},
        {"junk.fits", "File junk.fits is not a FITS file!\n"},
    };
    // A FITS file cut inside its header keeps the library's texts.
    write_file(dir / "cut.fits", read_file(dir / "ok_1.fits").substr(0, 1000));
    Result cut = run(kPelunkar, {"cut.fits"}, dir.path());
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("\ncut.fits\n"), std::string::npos) << cut.err;
    EXPECT_EQ(cut.err.find("not a FITS file"), std::string::npos) << cut.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broken);
        unlink((dir / "ok_1.dat").c_str());
        Result r = run(kPelunkar, {"ok_1.fits", c.broken, "ok_2.fits"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(access((dir / "ok_1.dat").c_str(), F_OK), 0);
        EXPECT_EQ(access((dir / "ok_2.dat").c_str(), F_OK), -1);
    }
    EXPECT_EQ(access((dir / "bad.dat").c_str(), F_OK), -1);
}

// A value that does not read as a number is refused and the default kept.
TEST(BatchDetection, ValueThatIsNotANumberKeepsTheDefault)
{
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(generate(small_field(), dir, "n", g));
    Result r = run(kPelunkar, {"-s", "abc", "n.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Value abc of option -s is not a number, ignored!\n");
    EXPECT_NE(r.out.find("      sensitivity threshold: 5.00 sigma\n"), std::string::npos) << r.out;
}

// A number too large for its option's field is a number outside the range:
// the run ends before any image is read, and the star list of an earlier
// run stays as it was.
TEST(BatchDetection, NumberTooLargeForItsFieldEndsTheRun)
{
    TempDir dir;
    write_file(dir / "n.fits", "not read\n");
    write_file(dir / "n.dat", "old list\n");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-b", "70000"}, "The insensitive edge (-b 70000) must be from 0 to 32767!\n"},
        {{"-m", "100000"}, "The background grid size (-m 100000) must be from 2 to 65535!\n"},
        {{"-t", "99999999999"},
         "The saturation level (-t 99999999999) must be a whole number from -2147483648 to 2147483647!\n"},
        {{"-o", "inf"}, "The outer aperture radius (-o inf) must be from 0.1 to 50!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        args.push_back("n.fits");
        Result r = run(kPelunkar, args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir / "n.dat"), "old list\n");
    }
}

TEST(BatchMatching, SolvesTheFieldAndWritesThePlateSolution)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    spec.width = 800;
    spec.height = 700;
    spec.stars = 250;
    spec.rotation = 12.0;
    // The header's pointing is 20" and 0.3 degrees off.
    spec.err_ra_arcsec = 15;
    spec.err_dec_arcsec = -12;
    spec.err_rot_deg = 0.3;
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "sky", g));
    ASSERT_TRUE(write_usno(g.info, dir / "usno"));
    HeaderWcs before = read_header_wcs(dir / "sky.fits");
    ASSERT_TRUE(before.ok);
    EXPECT_GT(solution_rms_arcsec(before, g.info), 10.0);

    Result r = run(kPelunkar, {"sky.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The last star line lacks its line end: it still counts.
    std::string detected = read_file(dir / "sky.dat");
    ASSERT_EQ(detected.back(), '\n');
    detected.pop_back();
    write_file(dir / "sky.dat", detected);
    const size_t nstars = read_list(dir / "sky.dat").lines.size();
    r = run(kCatalog, {"-f", "sky.dat", "-c", "usno:" + dir / "usno", "-W"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("    Number of stars from the catalog:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Number of reference stars: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Star list output written to: sky.dat\n"), std::string::npos) << r.out;

    // The list now carries RA, Dec and the catalog columns.
    ListFile l = read_list(dir / "sky.dat");
    EXPECT_EQ(l.header.find(" magfac: 0.000000e+00"), std::string::npos) << l.header;
    int ten = 0, close = 0;
    for (const auto& w : l.lines) {
        ASSERT_TRUE(w.size() == 6 || w.size() == 10) << w.size();
        if (w.size() != 10) continue;
        ten++;
        EXPECT_EQ(w[6], "u");
        int k = nearest_truth(g.info, atof(w[1].c_str()), atof(w[2].c_str()), 1.0);
        if (k >= 0 && arcsec_between(atof(w[4].c_str()), atof(w[5].c_str()), g.info.stars[k].ra,
                                     g.info.stars[k].dec) < 0.5)
            close++;
    }
    EXPECT_GT(ten, 50);
    EXPECT_GT(close, ten * 9 / 10);
    EXPECT_EQ(l.lines.size(), nstars);

    // A list of ten-column lines is read through its first four columns.
    r = run(kCatalog, {"-f", "sky.dat", "-c", "usno:" + dir / "usno"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_list(dir / "sky.dat").lines.size(), nstars);

    // The header now holds a solution matching the truth.
    HeaderWcs after = read_header_wcs(dir / "sky.fits");
    ASSERT_TRUE(after.ok);
    EXPECT_TRUE(after.matched);
    EXPECT_LT(solution_rms_arcsec(after, g.info), 0.3);
}

TEST(BatchMatching, WcsOptionsStandInForAMissingHeaderWcs)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    spec.write_wcs = false;
    spec.east_left = false;  // RA grows with x, as positive pixel sizes say
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "nowcs", g));
    ASSERT_TRUE(write_usno(g.info, dir / "usno"));
    Result r = run(kPelunkar, {"nowcs.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string cat = "usno:" + dir / "usno";
    // Five of the six options: the header has no WCS to fall back on.
    r = run(kCatalog, {"-f", "nowcs.dat", "-c", cat, "-a", "150", "-d", "30", "-w", "1.5", "-h", "1.5", "-x",
                       "512", "-x", "512"},
            dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No image coordinates!\n");

    r = run(kCatalog, {"-f", "nowcs.dat", "-c", cat, "-a", "150.002", "-d", "30.001", "-w", "1.5", "-h",
                       "1.5", "-x", "512", "-y", "512", "-W"},
            dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    HeaderWcs after = read_header_wcs(dir / "nowcs.fits");
    ASSERT_TRUE(after.ok);
    EXPECT_LT(solution_rms_arcsec(after, g.info), 0.3);
}

// An image whose name begins with "~" of no user is detected, matched and
// written (-W) as a file of the working directory.
TEST(BatchMatching, ImageNamedWithATildeIsSolvedAndWritten)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "~vknouser", g));
    ASSERT_TRUE(write_usno(g.info, dir / "usno"));
    Result r = run(kPelunkar, {"~vknouser.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(kCatalog, {"-f", "~vknouser.dat", "-c", "usno:" + dir / "usno", "-W"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    HeaderWcs after = read_header_wcs(dir / "~vknouser.fits");
    ASSERT_TRUE(after.ok);
    EXPECT_TRUE(after.matched);
    EXPECT_LT(solution_rms_arcsec(after, g.info), 0.3);
}

TEST(BatchMatching, FatalProblemsAfterTheOptions)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "f", g));
    ASSERT_TRUE(synth::make_dirs(dir / "empty"));
    ASSERT_TRUE(synth::write_usno_catalog(dir / "nostars", {}));
    Result r = run(kPelunkar, {"f.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir / "noname.dat", "Input file name: \n1 2 3 4\n");
    write_file(dir / "garbage.dat", "Something else\n");
    write_file(dir / "headless.dat", "    1   10.00   20.00     1000.00\n    2   11.00   21.00     1100.00\n");
    write_file(dir / "empty.dat", "");
    write_file(dir / "missing.dat", "Input file name: gone.fits time:0 magfac: 0\n");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-f", "f.dat"}, "No catalog is specified!\n"},
        {{"-f", "f.dat", "-c", "bad:/x"}, "Unknown catalog\n"
                                          "Try one of these:\n"
                                          "  usno -- USNO\n"
                                          "  gscn -- GSC 1.1 from 90 to -7.5 declination\n"
                                          "  gscs -- GSC 1.1 from -7.5 to -90 declination\n"
                                          "  act -- ACT\n"
                                          "No catalog is specified!\n"},
        {{"-f", "noname.dat", "-c", "usno:/x"}, "The first line of noname.dat is no star-list header!\n"},
        {{"-f", "garbage.dat", "-c", "usno:/x"}, "The first line of garbage.dat is no star-list header!\n"},
        {{"-f", "headless.dat", "-c", "usno:/x"}, "The first line of headless.dat is no star-list header!\n"},
        {{"-f", "empty.dat", "-c", "usno:/x"}, "The first line of empty.dat is no star-list header!\n"},
        {{"-f", "f.dat", "-c", "usno:" + dir / "nostars"}, "Matching failed!\n"},
        // An ACT zone that cannot be read ends the run with the reader's message.
        {{"-f", "f.dat", "-c", "act:" + dir / "empty"},
         "Can't open the ACT accelerator file " + dir / "empty" + "/act0930.acc!\n"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        Result r2 = run(kCatalog, c.args, dir.path());
        EXPECT_EQ(r2.status, 1);
        EXPECT_EQ(r2.err, c.err);
    }

    // An image that cannot be read: the loader's own texts.
    Result r3 = run(kCatalog, {"-f", "missing.dat", "-c", "usno:/x"}, dir.path());
    EXPECT_EQ(r3.status, 1);
    EXPECT_NE(r3.err, "");
    EXPECT_EQ(r3.err.find("Can't load"), std::string::npos) << r3.err;

    // The list given with -f survives a failed run.
    EXPECT_EQ(read_list(dir / "f.dat").lines.front().size(), 4u);

    // An image name with a blank travels whole from detection to matching.
    write_file(dir / "my field.fits", read_file(dir / "f.fits"));
    ASSERT_EQ(run(kPelunkar, {"my field.fits"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "my field.dat").rfind("Input file name: my field.fits time:", 0), 0u);
    Result r4 = run(kCatalog, {"-f", "my field.dat", "-c", "usno:" + dir / "nostars"}, dir.path());
    EXPECT_EQ(r4.status, 1);
    EXPECT_EQ(r4.err, "Matching failed!\n");
}

// A failed match says on the log which step failed, before "Matching failed!".
TEST(BatchMatching, FailedMatchNamesTheStep)
{
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(detected_sky(dir, g));
    Result r = run(kCatalog, {"-f", "sky.dat", "-c", "usno:" + dir / "usno", "-r", "0.01"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Matching failed!\n");
    const size_t at = r.out.rfind("    Refinement: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" pairs within the maximal residual 0.01\" (median residual ", at), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n', at), r.out.size() - 1) << r.out;  // the last line
}

namespace {

// A crowded 512 x 512 field "crowd": about 1600 stars detected and 2700
// catalog stars in the window, with the header's scale and rotation right;
// its star list crowd.dat written by batch detection. The catalog's red
// magnitudes scatter by mag_scatter around the image's, as a photographic
// catalog's do around CCD fluxes.
bool crowded_field(const TempDir& dir, const synth::FieldSpec& spec, double mag_scatter, synth::Generated& g)
{
    if (!generate(spec, dir, "crowd", g)) return false;
    std::vector<synth::UsnoStar> usno = vktest::usno_stars(g.info.stars);
    std::mt19937 rng(7);
    std::normal_distribution<double> scatter(0, mag_scatter);
    if (mag_scatter > 0)
        for (synth::UsnoStar& u : usno) u.red = std::max(0.0, u.red + scatter(rng));
    if (!synth::write_usno_catalog(dir / "usno", usno)) return false;
    Result r = run(kPelunkar, {"crowd.fits"}, dir.path());
    if (r.status != 0) ADD_FAILURE() << r.err;
    return r.status == 0;
}

synth::FieldSpec crowded_spec(std::uint64_t seed, int stars, double mag_min, double zero_point)
{
    synth::FieldSpec spec;
    spec.width = 512;
    spec.height = 512;
    spec.seed = seed;
    spec.stars = stars;
    spec.mag_min = mag_min;
    spec.mag_max = 19;
    spec.zero_point = zero_point;
    return spec;
}

}  // namespace

// With a wide positional tolerance the refinement can end on a few dozen
// stars that a wrong map lines up, with residuals as small as a true fit's.
// Such a solution pairs no more of the field, or of its brightest stars,
// than chance: the match fails with the line that says so, and neither the
// image nor the star list is touched. The same fields match with the
// default tolerance.
TEST(BatchMatching, SolutionThatDoesNotExplainTheFieldIsRefused)
{
    struct Case {
        const char* name;
        synth::FieldSpec spec;
        double mag_scatter;
        const char* reason;  // the last log line, up to its figures
    };
    const Case cases[] = {
        // The refinement ends on 10 pairs, the solution 229" off.
        {"chance pairs", crowded_spec(4, 2300, 10, 26.2), 1.2, "    Verification: the solution pairs 17 stars where chance gives "},
        // A map wrong in scale and rotation that holds along a band of the
        // image: 46 pairs, the solution 30" off over the image.
        {"band", crowded_spec(20260101, 2600, 8, 26.5), 0,
         "    Verification: the solution pairs 2 of the 40 brightest stars where chance gives "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        synth::Generated g;
        ASSERT_TRUE(crowded_field(dir, c.spec, c.mag_scatter, g));
        EXPECT_GT(read_list(dir / "crowd.dat").lines.size(), 1500u);
        const std::string image = read_file(dir / "crowd.fits"), list = read_file(dir / "crowd.dat");
        Result r = run(kCatalog, {"-f", "crowd.dat", "-c", "usno:" + dir / "usno", "-e", "20", "-W"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Matching failed!\n");
        const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_EQ(last.rfind(c.reason, 0), 0u) << r.out;
        const std::string tail = ": not a match; try a smaller position error (-e)\n";
        ASSERT_GT(last.size(), tail.size());
        EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
        EXPECT_EQ(r.out.find(" - END"), std::string::npos);
        EXPECT_TRUE(read_file(dir / "crowd.fits") == image) << "the image was written";
        EXPECT_EQ(read_file(dir / "crowd.dat"), list);

        r = run(kCatalog, {"-f", "crowd.dat", "-c", "usno:" + dir / "usno", "-W"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        const HeaderWcs h = read_header_wcs(dir / "crowd.fits");
        ASSERT_TRUE(h.matched);
        EXPECT_LT(solution_rms_arcsec(h, g.info), 0.5);
    }
}

TEST(BatchMatching, FieldWithoutCatalogStarsNamesTheStep)
{
    TempDir dir, elsewhere;
    synth::FieldSpec spec = small_field();
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "sky", g));
    // A catalog of another part of the sky holds nothing in this field.
    synth::FieldSpec other = small_field();
    other.ra = 20;
    other.dec = -40;
    synth::Generated og;
    ASSERT_TRUE(generate(other, elsewhere, "other", og));
    ASSERT_TRUE(write_usno(og.info, dir / "usno"));
    Result r = run(kPelunkar, {"sky.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(kCatalog, {"-f", "sky.dat", "-c", "usno:" + dir / "usno"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Matching failed!\n");
    EXPECT_NE(r.out.find("    Catalog extraction: no star of the catalogs in use lies in the field\n"), std::string::npos)
        << r.out;
}

// A catalog that cannot be read is named in the log, not taken for a field
// without stars.
TEST(BatchMatching, UnreadableCatalogIsNamedInTheLog)
{
    TempDir dir;
    synth::FieldSpec spec = small_field();
    synth::Generated g;
    ASSERT_TRUE(generate(spec, dir, "sky", g));
    ASSERT_TRUE(write_usno(g.info, dir / "usno"));
    // Without its accelerator files the catalog cannot be read.
    for (int z = 0; z < 24; z++) {
        char name[32];
        snprintf(name, sizeof name, "/zone%04d.acc", z * 75);
        unlink((dir / "usno" + name).c_str());
    }
    Result r = run(kPelunkar, {"sky.fits"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(kCatalog, {"-f", "sky.dat", "-c", "usno:" + dir / "usno"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't read accelerator file "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("    Catalog extraction: the USNO A2.0 catalog could not be read\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("no star of the catalogs in use lies in the field"), std::string::npos) << r.out;
}

TEST(BatchDetection, LogFileThatCannotBeOpened)
{
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(generate(small_field(), dir, "x", g));
    Result r = run(kPelunkar, {"-l", dir / "no/such/log", "x.fits"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can not open log file! (No such file or directory)\n");
    EXPECT_EQ(access((dir / "x.dat").c_str(), F_OK), -1);
}

// A run that ends at a check of its options or inputs writes nothing: no
// log (nor a file named by an option letter's value).
TEST(BatchModes, RunsThatEndAtACheckLeaveNoLog)
{
    TempDir dir;
    write_file(dir / "list.dat", "Input file name: nothing.fits time:0 magfac: 0\n");
    struct Case {
        const std::string* program;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {&kPelunkar, {"-l", "new.log", "-s", "5"}, 0},      // the usage: no image named
        {&kPelunkar, {"-leading.fits"}, 0},                 // -l with "eading.fits"
        {&kPelunkar, {"-l", "new.log", "-s", "-1", "a.fits"}, 1},
        {&kPelunkar, {"-l", "new.log", "missing.fits"}, 1},
        {&kCatalog, {"-l", "m.log"}, 1},                    // no star list
        {&kCatalog, {"-l", "m.log", "-f", "list.dat", "-c", "usno:/x"}, 1},  // its image is missing
        {&kCatalog, {"-l", "m.log", "-f", "list.dat", "-n", "2"}, 1},
    };
    for (const Case& c : cases) {
        std::string what = *c.program;
        for (const std::string& a : c.args) what += " " + a;
        SCOPED_TRACE(what);
        Result r = run(*c.program, c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(vktest::entries_of(dir.path()), std::vector<std::string>{"list.dat"});
    }
}

// A log that cannot be written whole (a full disk) is said once, with the
// reason, and the run ends with 1; its star lists are written all the same.
TEST(BatchModes, LogOnAFullDiskEndsTheRunWithItsReason)
{
    vktest::SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    TempDir dir;
    synth::Generated g;
    ASSERT_TRUE(detected_sky(dir, g));
    disk.fill("fill");
    const std::string log = disk / "run.log";
    const std::string said = "Can not write log file " + log + "! (No space left on device)\n";
    Result r = run(kPelunkar, {"-v", "-l", log, "sky.fits"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, said);
    EXPECT_NE(read_file(dir / "sky.dat"), "");
    r = run(kCatalog, {"-l", log, "-f", "sky.dat", "-c", "usno:" + dir / "usno"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(read_file(log), "");
}
