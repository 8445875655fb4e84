// Option parsing of the two batch modes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "noninteractive.hpp"
#include "settings.hpp"

namespace {

// An argument vector getopt may permute, and the messages of one parse.
struct Args {
    // Owns the argument texts; argv holds pointers into these strings, so an Args copy would still
    // point at the source object's strings.
    std::vector<std::string> words;
    // Holds argc() pointers plus a trailing null, as main receives them. The pointers are
    // non-const because getopt may reorder the entries.
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        // &s[0] gives a writable pointer even for an empty word, where it points at the
        // terminating null; the test of the empty value "" relies on this.
        for (std::string& s : words) argv.push_back(&s[0]);
        argv.push_back(nullptr);
    }
    // Counts the words only, without the trailing null. For {"pelunkar", "a.fits"} this gives 2
    // while argv holds 3 entries.
    int argc() const { return static_cast<int>(words.size()); }
};

// Result of one parse: the parser's return code and every message it wrote to its error stream,
// joined in order.
struct Parsed {
    int status;
    std::string messages;
};

// Runs parser on the words with its messages going to a scratch file, and
// gives back its status and those messages.
template <class Run>
Parsed parse_with(int (*parser)(int, char**, Run&, FILE*), std::vector<std::string> words, Run& run)
{
    // The words are moved into Args, so argv stays valid for the whole parser call.
    Args a(std::move(words));
    // A scratch file stands in for the parser's message stream, so exact texts can be compared
    // afterwards.
    FILE* err = tmpfile();
    int status = parser(a.argc(), a.argv.data(), run, err);
    // After the parser writes, the position is at the end; without the rewind the read loop would
    // see EOF at once and report no messages.
    rewind(err);
    std::string text;
    int c;
    while ((c = fgetc(err)) != EOF) text.push_back(static_cast<char>(c));
    fclose(err);
    // An empty messages string means the parser wrote nothing.
    return {status, text};
}

// Wrapper for the detection mode; Run is deduced as DetectRun from the run argument.
Parsed parse_detect(std::vector<std::string> words, DetectRun& run)
{
    return parse_with(parse_detect_options, std::move(words), run);
}

// Wrapper for the catalog matching mode; Run is deduced as MatchRun.
Parsed parse_match(std::vector<std::string> words, MatchRun& run)
{
    return parse_with(parse_match_options, std::move(words), run);
}

// Exact text expected once for each -c value that names no known catalog. The parse still returns
// VK_OK.
const char* const kUnknownCatalog =
    "Unknown catalog\n"
    "Try one of these:\n"
    "  usno -- USNO\n"
    "  gscn -- GSC 1.1 from 90 to -7.5 declination\n"
    "  gscs -- GSC 1.1 from -7.5 to -90 declination\n"
    "  act -- ACT\n";

// Makes a real empty file and returns its path. mkstemp replaces the XXXXXX in tmpl with a unique
// name and creates the file, and the descriptor is closed so only the path is used. Each caller
// unlinks the file when done.
std::string existing_file()
{
    char tmpl[] = "/tmp/vk_opts_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return tmpl;
}

}  // namespace

// With no options, every count field keeps its unset sentinel and verbose stays 0. The positional
// names are kept in the order given.
TEST(DetectOptions, DefaultsAreUnset)
{
    DetectRun run;
    Parsed p = parse_detect({"pelunkar", "a.fits", "b.fits"}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(run.count.sigma, VK_UNSET_F);
    EXPECT_EQ(run.count.gridsize, VK_UNSET);
    EXPECT_EQ(run.count.minbright, VK_UNSET_F);
    EXPECT_EQ(run.count.starsize, VK_UNSET);
    EXPECT_EQ(run.count.edge, VK_UNSET);
    EXPECT_EQ(run.count.satlevel, VK_UNSET);
    EXPECT_EQ(run.count.aperture, VK_UNSET);
    EXPECT_EQ(run.count.inner, VK_UNSET_F);
    EXPECT_EQ(run.count.outer, VK_UNSET_F);
    EXPECT_EQ(run.verbose, 0);
    EXPECT_EQ(run.files, (std::vector<std::string>{"a.fits", "b.fits"}));
}

// Grid sizes below 10 are raised to 10: 2, 5 and 9 all give 10, while 11 is kept. -a sets aperture
// to 1 and -g to 0, and the later one wins, so "-a -g" gives 0 and "-g -a" gives 1. A small sigma
// such as 0.01 is kept unchanged.
TEST(DetectOptions, ValuesAndClamps)
{
    struct Case {
        std::vector<std::string> args;
        float sigma;
        int gridsize;
        int aperture;
    } cases[] = {
        {{"-s", "3.5"}, 3.5f, VK_UNSET, VK_UNSET},
        {{"-s", "0.01"}, 0.01f, VK_UNSET, VK_UNSET},
        {{"-m", "2"}, VK_UNSET_F, 10, VK_UNSET},
        {{"-m", "5"}, VK_UNSET_F, 10, VK_UNSET},
        {{"-m", "9"}, VK_UNSET_F, 10, VK_UNSET},
        {{"-m", "11"}, VK_UNSET_F, 11, VK_UNSET},
        {{"-a"}, VK_UNSET_F, VK_UNSET, 1},
        {{"-a", "-g"}, VK_UNSET_F, VK_UNSET, 0},
        {{"-g", "-a"}, VK_UNSET_F, VK_UNSET, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> w{"pelunkar"};
        w.insert(w.end(), c.args.begin(), c.args.end());
        // The trace label is the option plus its value when there is one, such as "-m 2", or just
        // "-a".
        SCOPED_TRACE(w[1] + (w.size() > 2 ? " " + w[2] : ""));
        DetectRun run;
        Parsed p = parse_detect(w, run);
        EXPECT_EQ(p.status, VK_OK);
        EXPECT_EQ(run.count.sigma, c.sigma);
        EXPECT_EQ(run.count.gridsize, c.gridsize);
        EXPECT_EQ(run.count.aperture, c.aperture);
        // None of these cases gives a file name, so none may appear in files.
        EXPECT_TRUE(run.files.empty());
    }

    DetectRun run;
    // -v takes no value and sets verbose to 1; x.fits, after the last option, is the only file.
    Parsed p = parse_detect({"pelunkar", "-i", "75.5", "-c", "3", "-b", "4", "-t", "30000", "-n", "2.5",
                             "-o", "7.5", "-v", "x.fits"},
                            run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(run.count.minbright, 75.5f);
    EXPECT_EQ(run.count.starsize, 3);
    EXPECT_EQ(run.count.edge, 4);
    EXPECT_EQ(run.count.satlevel, 30000);
    EXPECT_EQ(run.count.inner, 2.5f);
    EXPECT_EQ(run.count.outer, 7.5f);
    EXPECT_EQ(run.verbose, 1);
    EXPECT_EQ(run.files, std::vector<std::string>{"x.fits"});
}

// Unknown letters are reported in the order met and then skipped; the -s between them still
// applies and the status stays VK_OK.
TEST(DetectOptions, UnknownOptionsAreReportedAndSkipped)
{
    DetectRun run;
    Parsed p = parse_detect({"pelunkar", "-z", "-s", "4", "-W", "f.fits"}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, "Unknown option -z ignored!\nUnknown option -W ignored!\n");
    EXPECT_EQ(run.count.sigma, 4.0f);
    EXPECT_EQ(run.files, std::vector<std::string>{"f.fits"});

    DetectRun run2;
    // An option at the end with no value is reported and skipped, leaving sigma unset; this is
    // still not a failure.
    p = parse_detect({"pelunkar", "-s"}, run2);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, "Option -s needs a value, ignored!\n");
    EXPECT_EQ(run2.count.sigma, VK_UNSET_F);
}

TEST(DetectOptions, DoubleDashEndsTheOptions)
{
    // Without "--" a name starting with '-' is read as options.
    DetectRun run;
    // After "--" every word is a file name, including "-leading.fits", while the -s before it is
    // still read.
    Parsed p = parse_detect({"pelunkar", "-s", "4", "--", "-leading.fits", "b.fits"}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(run.count.sigma, 4.0f);
    EXPECT_EQ(run.files, (std::vector<std::string>{"-leading.fits", "b.fits"}));
}

TEST(DetectOptions, LogFile)
{
    std::string log = existing_file();
    DetectRun run;
    Parsed p = parse_detect({"pelunkar", "-l", log}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(run.logfile, log);
    unlink(log.c_str());

    // Only named: the run opens it once every check has passed.
    DetectRun later;
    // The directory does not exist, yet no message appears and the name is stored as given.
    p = parse_detect({"pelunkar", "-l", "/nonexistent/dir/log.txt", "a.fits"}, later);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(later.logfile, "/nonexistent/dir/log.txt");
}

// Match fields start at fixed numbers rather than unset sentinels. -v is passed because a call
// with no arguments prints the usage instead (see UsageText).
TEST(MatchOptions, Defaults)
{
    MatchRun run;
    Parsed p = parse_match({"catalog", "-v"}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(run.match.min, 15.0f);
    EXPECT_EQ(run.match.nstar, 12);
    EXPECT_EQ(run.match.firstbright, 40);
    EXPECT_EQ(run.match.poserrmax, 6.0f);
    EXPECT_EQ(run.match.magerr, 100.0f);
    EXPECT_EQ(run.match.maxres, 1.0f);
    EXPECT_EQ(run.match.mindist, 20.0f);
    EXPECT_EQ(run.match.fitorder, 1);
    EXPECT_EQ(run.match.magfac, 0.0f);
    // Compares the sum of each x and y coefficient pair, for indexes 0 to 20, with zero.
    for (int k = 0; k < 21; k++) EXPECT_EQ(run.match.xcoef[k] + run.match.ycoef[k], 0.0);
    EXPECT_EQ(run.minmag, -2.0f);
    EXPECT_EQ(run.maxmag, 18.0f);
    EXPECT_EQ(run.extarea, 0.3f);
    EXPECT_EQ(run.ncatalogs, 0);
    EXPECT_FALSE(run.write_wcs);
    // None of the six position options is given, so the WCS data is incomplete.
    EXPECT_FALSE(run.wcs_complete());
    EXPECT_TRUE(run.starlist.empty());
}

// Each case is a boundary that is still accepted: -o 1 and 5, -b 6 and 100, -n 3 and 1000. The
// values just past them are refused in MatchOptions.RefusedValues. Fields not named keep their
// defaults of 1, 40 and 12.
TEST(MatchOptions, ValuesAndClamps)
{
    struct Case {
        std::vector<std::string> args;
        int fitorder;
        int firstbright;
        int nstar;
    } cases[] = {
        {{"-o", "1"}, 1, 40, 12},   {{"-o", "5"}, 5, 40, 12},  {{"-o", "3"}, 3, 40, 12},
        {{"-b", "6"}, 1, 6, 12},    {{"-b", "100"}, 1, 100, 12}, {{"-n", "3"}, 1, 40, 3},
        {{"-n", "30"}, 1, 40, 30},  {{"-n", "1000"}, 1, 40, 1000},
    };
    for (const Case& c : cases) {
        std::vector<std::string> w{"catalog"};
        w.insert(w.end(), c.args.begin(), c.args.end());
        // Every case here has a value, so w[2] always exists.
        SCOPED_TRACE(w[1] + " " + w[2]);
        MatchRun run;
        Parsed p = parse_match(w, run);
        EXPECT_EQ(p.status, VK_OK);
        EXPECT_EQ(p.messages, "");
        EXPECT_EQ(run.match.fitorder, c.fitorder);
        EXPECT_EQ(run.match.firstbright, c.firstbright);
        EXPECT_EQ(run.match.nstar, c.nstar);
    }

    MatchRun run;
    // -W and -v take no value; -N and -X set minmag and maxmag, and -E sets extarea outside the
    // match block.
    Parsed p = parse_match({"catalog", "-m", "20.5", "-D", "12", "-e", "3.5", "-i", "1.5", "-r", "0.7",
                            "-E", "0.1", "-N", "5", "-X", "16.5", "-v", "-W"},
                           run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(run.match.min, 20.5f);
    EXPECT_EQ(run.match.mindist, 12.0f);
    EXPECT_EQ(run.match.poserrmax, 3.5f);
    EXPECT_EQ(run.match.magerr, 1.5f);
    EXPECT_EQ(run.match.maxres, 0.7f);
    EXPECT_EQ(run.extarea, 0.1f);
    EXPECT_EQ(run.minmag, 5.0f);
    EXPECT_EQ(run.maxmag, 16.5f);
    EXPECT_EQ(run.verbose, 1);
    EXPECT_TRUE(run.write_wcs);
}

// -f opens the list file while parsing (starlist_file is non-null at once), and a later -n 8 is
// still applied.
TEST(MatchOptions, StarListGivenBeforeOtherOptionsKeepsThem)
{
    std::string list = existing_file();
    MatchRun run;
    Parsed p = parse_match({"catalog", "-f", list, "-n", "8"}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(run.starlist, list);
    EXPECT_TRUE(run.starlist_file != nullptr);
    EXPECT_EQ(run.match.nstar, 8);
    unlink(list.c_str());
}

// A value outside its range is never clamped: the run ends with the range.
TEST(DetectOptions, RefusedValues)
{
    // Each refusal message quotes the option and its value exactly as typed.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-s", "-1"}, "The detection threshold (-s -1) must be above 0!\n"},
        {{"-s", "0"}, "The detection threshold (-s 0) must be above 0!\n"},
        {{"-m", "1"}, "The background grid size (-m 1) must be from 2 to 65535!\n"},
        {{"-m", "-30"}, "The background grid size (-m -30) must be from 2 to 65535!\n"},
        {{"-m", "65536"}, "The background grid size (-m 65536) must be from 2 to 65535!\n"},
        {{"-b", "-1"}, "The insensitive edge (-b -1) must be from 0 to 32767!\n"},
        {{"-o", "60"}, "The outer aperture radius (-o 60) must be from 0.1 to 50!\n"},
        // Numbers too large for their fields, and the infinities, are
        // numbers outside the range too, not texts to skip.
        {{"-b", "70000"}, "The insensitive edge (-b 70000) must be from 0 to 32767!\n"},
        {{"-m", "99999999999"}, "The background grid size (-m 99999999999) must be from 2 to 65535!\n"},
        {{"-c", "2147483648"}, "The minimal star size (-c 2147483648) must be at least 0!\n"},
        {{"-t", "99999999999"},
         "The saturation level (-t 99999999999) must be a whole number from -2147483648 to 2147483647!\n"},
        {{"-t", "-2147483649"},
         "The saturation level (-t -2147483649) must be a whole number from -2147483648 to 2147483647!\n"},
        {{"-i", "inf"}, "The minimal star intensity (-i inf) must be from -1000000000 to 1000000000!\n"},
        {{"-n", "-inf"}, "The inner aperture radius (-n -inf) must be from 0.1 to 50!\n"},
        {{"-o", "1e999"}, "The outer aperture radius (-o 1e999) must be from 0.1 to 50!\n"},
        // A threshold that single precision holds as 0.
        {{"-s", "1e-50"}, "The detection threshold (-s 1e-50) must be above 0!\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> w{"pelunkar"};
        w.insert(w.end(), c.args.begin(), c.args.end());
        // A file name follows every value, so the refused value is the only thing that can stop
        // the run.
        w.push_back("f.fits");
        SCOPED_TRACE(w[1] + " " + w[2]);
        DetectRun run;
        Parsed p = parse_detect(w, run);
        // A value out of range gives VK_FAIL and one message. An unknown option or a non-number
        // gives VK_OK instead.
        EXPECT_EQ(p.status, VK_FAIL);
        EXPECT_EQ(p.messages, c.message);
    }
}

// Limits for the catalog mode. For example, -o takes 1 to 5, so 0, 7 and -2 are refused; -b needs
// at least 6, so 5 is refused. 1e39 is beyond the float range and counts as non-finite, and 1e-50
// is held as 0 in single precision. Unlike -l, -f is opened while parsing, so a missing star list
// fails here.
TEST(MatchOptions, RefusedValues)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-o", "0"}, "The plate fitting order (-o 0) must be from 1 to 5!\n"},
        {{"-o", "7"}, "The plate fitting order (-o 7) must be from 1 to 5!\n"},
        {{"-o", "-2"}, "The plate fitting order (-o -2) must be from 1 to 5!\n"},
        {{"-b", "3"}, "The number of bright stars in initial matching (-b 3) must be at least 6!\n"},
        {{"-b", "5"}, "The number of bright stars in initial matching (-b 5) must be at least 6!\n"},
        {{"-n", "2"}, "The number of stars in a constellation (-n 2) must be from 3 to 1000!\n"},
        {{"-n", "1001"}, "The number of stars in a constellation (-n 1001) must be from 3 to 1000!\n"},
        {{"-e", "0"}, "The maximal position error (-e 0) must be above 0!\n"},
        {{"-e", "-1.5"}, "The maximal position error (-e -1.5) must be above 0!\n"},
        {{"-r", "-1"}, "The maximal residual (-r -1) must be above 0!\n"},
        {{"-a", "360.5"}, "The centre RA (-a 360.5) must be from 0 to 360!\n"},
        {{"-a", "-10"}, "The centre RA (-a -10) must be from 0 to 360!\n"},
        {{"-d", "95"}, "The centre Dec (-d 95) must be from -90 to 90!\n"},
        {{"-w", "0"}, "The x pixel size (-w 0) must be from -3600 to 3600 but not 0!\n"},
        {{"-h", "5000"}, "The y pixel size (-h 5000) must be from -3600 to 3600 but not 0!\n"},
        {{"-x", "0"}, "The image width (-x 0) must be at least 1!\n"},
        {{"-y", "-10"}, "The image height (-y -10) must be at least 1!\n"},
        {{"-E", "1e30"}, "The extended area (-E 1e30) must be from 0 to 10!\n"},
        {{"-E", "-0.1"}, "The extended area (-E -0.1) must be from 0 to 10!\n"},
        {{"-E", "10.5"}, "The extended area (-E 10.5) must be from 0 to 10!\n"},
        {{"-E", "1e300"}, "The extended area (-E 1e300) must be from 0 to 10!\n"},
        {{"-o", "99999999999"}, "The plate fitting order (-o 99999999999) must be from 1 to 5!\n"},
        {{"-n", "99999999999"}, "The number of stars in a constellation (-n 99999999999) must be from 3 to 1000!\n"},
        {{"-b", "2147483648"}, "The number of bright stars in initial matching (-b 2147483648) must be at least 6!\n"},
        {{"-x", "2147483648"}, "The image width (-x 2147483648) must be at least 1!\n"},
        {{"-a", "1e999"}, "The centre RA (-a 1e999) must be from 0 to 360!\n"},
        {{"-d", "-inf"}, "The centre Dec (-d -inf) must be from -90 to 90!\n"},
        {{"-m", "inf"}, "The minimal constellation score (-m inf) must be a finite number!\n"},
        {{"-i", "-inf"}, "The magnitude error (-i -inf) must be a finite number!\n"},
        {{"-N", "1e39"}, "The minimal magnitude (-N 1e39) must be a finite number!\n"},
        {{"-e", "1e-50"}, "The maximal position error (-e 1e-50) must be above 0!\n"},
        {{"-f", "/nonexistent/list.dat"}, "Can not open starlist file: /nonexistent/list.dat!\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> w{"catalog"};
        w.insert(w.end(), c.args.begin(), c.args.end());
        // Every case has a value, so w[2] exists.
        SCOPED_TRACE(w[1] + " " + w[2]);
        MatchRun run;
        Parsed p = parse_match(w, run);
        EXPECT_EQ(p.status, VK_FAIL);
        EXPECT_EQ(p.messages, c.message);
    }
}

// A -c value is a catalog name, a colon, then a path. The name must match exactly and in lower
// case, so "USNO", "usnox" and "us" are rejected. Only the first colon splits, so "usno:C:/a:b"
// keeps the path "C:/a:b". An empty path is accepted. A value with no colon, or with nothing
// before it, is unknown.
TEST(MatchOptions, Catalogs)
{
    struct Case {
        const char* value;
        int index;           // catalog table entry enabled, -1 none
        const char* path;
    } cases[] = {
        {"usno:/cd/usno", CAT_USNO, "/cd/usno"},
        {"act:/data/act/", CAT_ACT, "/data/act/"},
        {"gscn:/gsc/n", CAT_GSC_NORTH, "/gsc/n"},
        {"gscs:/gsc/s", CAT_GSC_SOUTH, "/gsc/s"},
        {"usno:C:/a:b", CAT_USNO, "C:/a:b"},
        {"usno:", CAT_USNO, ""},
        {"usnox:/x", -1, ""},
        {"USNO:/x", -1, ""},
        {"us:/x", -1, ""},
        {"usno", -1, ""},
        {"/just/a/path", -1, ""},
        {":/x", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        MatchRun run;
        Parsed p = parse_match({"catalog", "-c", c.value}, run);
        EXPECT_EQ(p.status, VK_OK);
        // Checks all four use flags. With index -1, k == c.index is false for every k, so no
        // catalog may be enabled.
        for (int k = 0; k < 4; k++) EXPECT_EQ(run.use[k], k == c.index) << k;
        if (c.index >= 0) {
            EXPECT_EQ(p.messages, "");
            EXPECT_EQ(run.path[c.index], c.path);
            EXPECT_EQ(run.ncatalogs, 1);
        } else {
            EXPECT_EQ(p.messages, kUnknownCatalog);
            EXPECT_EQ(run.ncatalogs, 0);
        }
    }

    // A long path is kept whole.
    std::string longpath = "/" + std::string(1000, 'p');
    MatchRun run;
    // Two valid -c options each add one catalog, giving 2. The bad one adds a single message and
    // changes nothing else, and the 1001-character path is stored in full.
    Parsed p = parse_match({"catalog", "-c", "usno:" + longpath, "-c", "act:/a", "-c", "bad:/b"}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, kUnknownCatalog);
    EXPECT_EQ(run.path[CAT_USNO], longpath);
    EXPECT_EQ(run.path[CAT_ACT], "/a");
    EXPECT_TRUE(run.use[CAT_USNO] && run.use[CAT_ACT]);
    EXPECT_EQ(run.ncatalogs, 2);
}

// In the third case -a appears twice but -y is missing, and in the fourth -w repeats while -h is
// missing: a repeat does not stand in for a missing option. A repeat after all six, as in the last
// case, keeps the data complete.
TEST(MatchOptions, WcsOptionsCountOnlyWhenAllSixAreGiven)
{
    struct Case {
        std::vector<std::string> args;
        bool complete;
    } cases[] = {
        {{"-a", "150", "-d", "30", "-w", "1.5", "-h", "1.5", "-x", "1024", "-y", "1024"}, true},
        {{"-a", "150", "-d", "30", "-w", "1.5", "-h", "1.5", "-x", "1024"}, false},
        {{"-a", "150", "-a", "151", "-d", "30", "-w", "1.5", "-h", "1.5", "-x", "1024"}, false},
        {{"-a", "150", "-d", "30", "-w", "1.5", "-w", "1.5", "-x", "1024", "-y", "1024"}, false},
        {{"-a", "150", "-d", "30", "-w", "1.5", "-h", "1.5", "-x", "1024", "-y", "1024", "-a", "152"},
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> w{"catalog"};
        w.insert(w.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.size());
        MatchRun run;
        Parsed p = parse_match(w, run);
        EXPECT_EQ(p.status, VK_OK);
        EXPECT_EQ(run.wcs_complete(), c.complete);
    }
    // Both ends of each range are taken.
    for (const std::vector<std::string>& ends :
         {std::vector<std::string>{"-a", "0", "-d", "-90", "-w", "-3600", "-h", "0.001", "-x", "1", "-y", "1"},
          std::vector<std::string>{"-a", "360", "-d", "90", "-w", "3600", "-h", "-0.001", "-x", "2147483647", "-y",
                                   "2147483647"}}) {
        std::vector<std::string> w{"catalog"};
        w.insert(w.end(), ends.begin(), ends.end());
        MatchRun run;
        Parsed p = parse_match(w, run);
        EXPECT_EQ(p.status, VK_OK);
        EXPECT_EQ(p.messages, "");
        EXPECT_TRUE(run.wcs_complete()) << ends[1];
    }
    MatchRun run;
    // The six values are stored as given, with RA and Dec compared as doubles.
    parse_match({"catalog", "-a", "150.5", "-d", "-30.25", "-w", "1.5", "-h", "1.25", "-x", "800", "-y",
                 "600"},
                run);
    EXPECT_EQ(run.ra, 150.5);
    EXPECT_EQ(run.dec, -30.25);
    EXPECT_EQ(run.xsize, 1.5);
    EXPECT_EQ(run.ysize, 1.25);
    EXPECT_EQ(run.width, 800);
    EXPECT_EQ(run.height, 600);
}

// The catalog mode reports unknown letters the same way; -n between them still applies.
TEST(MatchOptions, UnknownOptionsAreReportedAndSkipped)
{
    MatchRun run;
    Parsed p = parse_match({"catalog", "-q", "-n", "9", "-g"}, run);
    EXPECT_EQ(p.status, VK_OK);
    EXPECT_EQ(p.messages, "Unknown option -q ignored!\nUnknown option -g ignored!\n");
    EXPECT_EQ(run.match.nstar, 9);
}

// A value that does not read as a number (for an integer option: as a
// whole number) is refused and the field keeps its value; the run goes on.
TEST(BatchOptions, ValuesThatAreNotNumbersAreRefused)
{
    // Cases cover an empty value, trailing letters ("4x"), a fraction or an exponent for an
    // integer option ("1.5", "1e3", "4.5", "5.5"), and "nan" for float options.
    struct Case {
        bool match;  // catalog, else pelunkar
        const char* option;
        const char* value;
    } cases[] = {
        {false, "-s", "abc"}, {false, "-s", ""},  {false, "-s", "4x"},  {false, "-m", "1.5"},
        {false, "-o", "nan"}, {false, "-c", "1e3"}, {true, "-o", "abc"}, {true, "-n", "x"},
        {true, "-e", "nan"},  {true, "-E", "nan"}, {true, "-b", "4.5"}, {true, "-x", "5.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
        // For the empty value the message reads "Value  of option -s ...", with two spaces.
        const std::string refused =
            std::string("Value ") + c.value + " of option " + c.option + " is not a number, ignored!\n";
        if (!c.match) {
            DetectRun run;
            Parsed p = parse_detect({"pelunkar", c.option, c.value, "f.fits"}, run);
            EXPECT_EQ(p.status, VK_OK);
            EXPECT_EQ(p.messages, refused);
            // Detect fields are compared with unset_count_options(), the values a parse with no
            // options leaves in place.
            const ImageInfo unset = unset_count_options();
            EXPECT_EQ(run.count.sigma, unset.sigma);
            EXPECT_EQ(run.count.minbright, unset.minbright);
            EXPECT_EQ(run.count.gridsize, unset.gridsize);
            EXPECT_EQ(run.count.edge, unset.edge);
            EXPECT_EQ(run.count.satlevel, unset.satlevel);
            EXPECT_EQ(run.count.outer, unset.outer);
            EXPECT_EQ(run.files, std::vector<std::string>{"f.fits"});
        } else {
            // plain is parsed with the same trailing -v, so every default is compared under the
            // same conditions.
            MatchRun run, plain;
            parse_match({"catalog", "-v"}, plain);
            Parsed p = parse_match({"catalog", c.option, c.value, "-v"}, run);
            EXPECT_EQ(p.status, VK_OK);
            EXPECT_EQ(p.messages, refused);
            EXPECT_EQ(run.match.fitorder, plain.match.fitorder);
            EXPECT_EQ(run.match.nstar, plain.match.nstar);
            EXPECT_EQ(run.match.firstbright, plain.match.firstbright);
            EXPECT_EQ(run.match.poserrmax, plain.match.poserrmax);
            EXPECT_EQ(run.extarea, plain.extarea);
            EXPECT_EQ(run.minmag, plain.minmag);
            // A refused -x must not count toward the six WCS options.
            EXPECT_EQ(run.wcs_given, 0u);
            EXPECT_EQ(run.verbose, 1);  // the options after it are read
        }
    }

    // Blanks around a number are no reason to refuse it.
    DetectRun run;
    // Leading and trailing blanks and a '+' sign are accepted: " 4.5 " gives 4.5 and "+12" gives
    // 12.
    Parsed p = parse_detect({"pelunkar", "-s", " 4.5 ", "-m", "+12"}, run);
    EXPECT_EQ(p.messages, "");
    EXPECT_EQ(run.count.sigma, 4.5f);
    EXPECT_EQ(run.count.gridsize, 12);
}

// Without arguments, and for --help or -? among the options, both modes
// print their usage; help runs nothing else.
TEST(BatchOptions, UsageText)
{
    // options lists every letter the mode accepts. parse returns the run's help flag, and the
    // captureless lambdas convert to plain function pointers.
    struct Mode {
        const char* name;
        const char* options;
        void (*usage)(FILE*);
        bool (*parse)(std::vector<std::string>, Parsed&);
    } modes[] = {
        {"pelunkar", "lsmicbtnoagv", print_detect_usage,
         [](std::vector<std::string> w, Parsed& p) { DetectRun r; p = parse_detect(std::move(w), r); return r.help; }},
        {"catalog", "oblndDawhmeirfcxyvENXW", print_match_usage,
         [](std::vector<std::string> w, Parsed& p) { MatchRun r; p = parse_match(std::move(w), r); return r.help; }},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        FILE* f = tmpfile();
        m.usage(f);
        rewind(f);
        std::string usage;
        for (int c; (c = fgetc(f)) != EOF;) usage.push_back(static_cast<char>(c));
        fclose(f);
        // rfind with start position 0 is a prefix test, for example "Usage: pelunkar ".
        EXPECT_EQ(usage.rfind(std::string("Usage: ") + m.name + " ", 0), 0u) << usage;
        EXPECT_EQ(usage.back(), '\n');
        // Every option letter is explained on a line of its own, and "--".
        for (const char* o = m.options; *o; o++) {
            // Spaces in the letter list are skipped.
            if (*o == ' ') continue;
            const std::string item = std::string("\n  -") + *o;
            const std::string pair = std::string(" -") + *o + " ";
            // A letter counts as explained if a line starts with "  -x" or if " -x " appears
            // inside a line.
            EXPECT_TRUE(usage.find(item) != std::string::npos || usage.find(pair) != std::string::npos) << *o;
        }
        // The "--" item must also be on its own line, with two spaces after it.
        EXPECT_NE(usage.find("\n  --  "), std::string::npos);

        Parsed p;
        // With no arguments the usage is printed but help stays false.
        EXPECT_FALSE(m.parse({m.name}, p));
        EXPECT_EQ(p.messages, usage);
        for (const char* help : {"--help", "-?"}) {
            // The -v before the help request is read. Parsing stops at the help request, so "-z"
            // after it adds no unknown-option message and the output is just the usage.
            EXPECT_TRUE(m.parse({m.name, "-v", help, "-z"}, p)) << help;
            EXPECT_EQ(p.messages, usage);  // nothing after it is read
        }
        // The value of an option, or a name after "--", is no request for help.
        EXPECT_FALSE(m.parse({m.name, "-m", "-?"}, p));
        EXPECT_EQ(p.messages, "Value -? of option -m is not a number, ignored!\n");
        // After "--", "--help" is a file name, so there is no help and no message.
        EXPECT_FALSE(m.parse({m.name, "-v", "--", "--help"}, p));
        EXPECT_EQ(p.messages, "");
    }
}
