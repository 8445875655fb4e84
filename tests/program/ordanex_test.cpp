// The ordanex converter run as a program on small ACT text files; its
// output compared byte for byte with hand-made files, then read back
// through the ACT reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>

#include "act/readact.hpp"
#include "catalog_fixtures.hpp"
#include "files.hpp"
#include "hooks.hpp"
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/small_fits.hpp"
#include "support/user_file_cases.hpp"
#include "synth/catalog_writers.hpp"

using catfix::TempDir;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs ordanex with the arguments in directory dir, standard output and
// error captured elsewhere (dir may be read-only). A file-size limit, when
// given, makes the program's writes beyond it fail.
Outcome ordanex(const std::string& dir, const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY)
{
    std::vector<std::string> argv = {std::string(VK_BIN_DIR) + "/ordanex"};
    argv.insert(argv.end(), args.begin(), args.end());
    vktest::RunOptions how;
    how.cwd = dir;
    how.file_size_limit = file_size_limit;
    vktest::RunResult done = vktest::run_program(argv, how);
    return Outcome{done.status, done.out, done.err};
}

bool exists(const std::string& name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

std::string data(const std::string& name) { return std::string(VK_SOURCE_DIR) + "/tests/data/" + name; }

std::vector<ActStar> decode_all(const std::vector<unsigned char>& b)
{
    std::vector<ActStar> out;
    for (size_t i = 0; i + ACT_RECORD_BYTES <= b.size(); i += ACT_RECORD_BYTES)
        out.push_back(decode_act_star(b.data() + i));
    return out;
}

// Little-endian bytes of a record, spelled out without the shared codec.
std::vector<unsigned char> record_bytes(double id, double ra, double dec, float pmra, float pmdec,
                                        float m1, float m2, int32_t flags)
{
    std::vector<unsigned char> out;
    auto put = [&out](const void* v, size_t n) {
        unsigned char tmp[8];
        memcpy(tmp, v, n);
        // Host order: these suites run on little-endian machines only.
        for (size_t i = 0; i < n; i++) out.push_back(tmp[i]);
    };
    put(&id, 8);
    put(&ra, 8);
    put(&dec, 8);
    put(&pmra, 4);
    put(&pmdec, 4);
    put(&m1, 4);
    put(&m2, 4);
    put(&flags, 4);
    return out;
}

// An ACT text file of n stars of zone 1 (RA 7.5 to 15), Dec -45 to +45.
std::string zone_text(int n)
{
    std::string text;
    for (int i = 0; i < n; i++) {
        synth::ActStarRecord s;
        s.id = 500000 + i;
        s.ra = 8.0 + 6.0 * i / n;
        s.dec = -45.0 + 90.0 * i / n;
        s.pmra = 0;
        s.pmdec = 0;
        s.mag1 = 8.5f;
        s.mag2 = 9.25f;
        text += synth::act_text_line(s, ' ', '0', ' ');
    }
    return text;
}

// The pair in dir converted from text by ordanex in a directory of its own.
void convert_elsewhere(const std::string& text, std::string& acc, std::string& zone)
{
    TempDir work;
    catfix::write_text(work / "act0030.dat", text);
    ASSERT_EQ(ordanex(work.path(), {"act0030.dat"}).status, 0);
    acc = catfix::read_text(work / "act0030.acc");
    zone = catfix::read_text(work / "act0030fts.bin");
}

// What the ACT reader says of the catalog in dir, zone 1 (batch run).
std::string reader_message(const std::string& dir, int& result)
{
    init_globals();
    CatalogMap map = catfix::make_map(11.25, 0, 3, 3);
    std::vector<Star> list(CATALOG_STARS_MAX);
    testing::internal::CaptureStderr();
    install_batch_hooks();
    result = get_act_stars(map, list, dir, 2451545.0, true);
    install_null_hooks();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

// A directory that takes no new file, full or not: the pair is refused
// before either file is touched, with the reason, and the earlier pair
// still reads.
TEST(Ordanex, DirectoryThatTakesNoNewFileKeepsTheEarlierPair)
{
    const std::string old_acc = catfix::read_text(data("act0030.acc"));
    const std::string old_zone = catfix::read_text(data("act0030fts.bin"));
    const std::string new_text = zone_text(2000);  // 88 kB of records
    // Files writable by everyone in a directory only root may add to, run
    // as another user; and a small disk whose every file slot is taken.
    const bool have_setpriv = access("/usr/bin/setpriv", X_OK) == 0;
    for (int disk_case = 0; disk_case < 2; disk_case++) {
        SCOPED_TRACE(disk_case == 0 ? "directory of another user" : "no file slot left, 64 kB free");
        vktest::SmallDisk disk(160 * 1024, 16);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        const std::string dir = disk / "cat";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        catfix::write_text(dir + "/act0030.acc", old_acc);
        catfix::write_text(dir + "/act0030fts.bin", old_zone);
        catfix::write_text(dir + "/act0030.dat", new_text);
        for (const char* f : {"/act0030.acc", "/act0030fts.bin"}) chmod((dir + f).c_str(), 0666);
        std::vector<std::string> argv = {std::string(VK_BIN_DIR) + "/ordanex", "act0030.dat"};
        std::string why;
        if (disk_case == 0) {
            if (!have_setpriv || geteuid() != 0) {
                std::cout << "(case left out: needs root and setpriv)\n";
                continue;
            }
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
            why = "Permission denied";
        } else {
            disk.fill("room", 64 * 1024);
            disk.fill_inodes("slots");
            why = "No space left on device";
        }
        vktest::RunOptions how;
        how.cwd = dir;
        const vktest::RunResult r = vktest::run_program(argv, how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't open accelerator file act0030.acc for writing! (" + why + ")\n");
        EXPECT_EQ(catfix::read_text(dir + "/act0030.acc"), old_acc);
        EXPECT_EQ(catfix::read_text(dir + "/act0030fts.bin"), old_zone);
        EXPECT_EQ(vktest::entries_of(dir), (std::vector<std::string>{"act0030.acc", "act0030.dat", "act0030fts.bin"}));
        int result = -1;
        EXPECT_EQ(reader_message(dir, result), "");
        EXPECT_EQ(result, VK_OK);
    }
}

// Too little room for the new zone file: the message says so, and the
// earlier pair is kept whole.
TEST(Ordanex, FullDiskKeepsTheEarlierPair)
{
    vktest::SmallDisk disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string old_acc = catfix::read_text(data("act0030.acc"));
    const std::string old_zone = catfix::read_text(data("act0030fts.bin"));
    const std::string dir = disk / "cat";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    catfix::write_text(dir + "/act0030.acc", old_acc);
    catfix::write_text(dir + "/act0030fts.bin", old_zone);
    catfix::write_text(dir + "/act0030.dat", zone_text(2000));
    disk.fill("room", 64 * 1024);
    const Outcome o = ordanex(dir, {"act0030.dat"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error in writing to file act0030fts.bin! (No space left on device)\n");
    EXPECT_EQ(catfix::read_text(dir + "/act0030.acc"), old_acc);
    EXPECT_EQ(catfix::read_text(dir + "/act0030fts.bin"), old_zone);
    EXPECT_EQ(vktest::entries_of(dir), (std::vector<std::string>{"act0030.acc", "act0030.dat", "act0030fts.bin"}));
}

// A writer killed between its two renames leaves the new index beside the
// old zone file: the reader refuses that pair, naming both files, and the
// next run puts a whole pair in place and removes the temporary file left.
TEST(Ordanex, KilledBetweenTheRenames)
{
    TempDir dir;
    const std::string text = zone_text(300);
    std::string acc, zone;
    convert_elsewhere(text, acc, zone);
    catfix::write_text(dir / "act0030.acc", catfix::read_text(data("act0030.acc")));
    catfix::write_text(dir / "act0030fts.bin", catfix::read_text(data("act0030fts.bin")));
    catfix::write_text(dir / "act0030.dat", text);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        user_files_between_commits = [](size_t) { raise(SIGKILL); };
        write_user_files({{dir / "act0030.acc", acc}, {dir / "act0030fts.bin", zone}});
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(catfix::read_text(dir / "act0030.acc"), acc);
    ASSERT_EQ(vktest::entries_of(dir.path()).size(), 4u);  // and the zone file's temporary file

    int result = -1;
    EXPECT_EQ(reader_message(dir.path(), result),
              "The ACT accelerator file " + (dir / "act0030.acc") + " does not fit the catalog file " +
                  (dir / "act0030fts.bin") + ": it counts 300 records, the catalog file holds 3!\n");
    EXPECT_EQ(result, VK_FAIL);

    const Outcome o = ordanex(dir.path(), {"act0030.dat"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(catfix::read_text(dir / "act0030.acc"), acc);
    EXPECT_EQ(catfix::read_text(dir / "act0030fts.bin"), zone);
    EXPECT_EQ(vktest::entries_of(dir.path()), (std::vector<std::string>{"act0030.acc", "act0030.dat", "act0030fts.bin"}));
    EXPECT_EQ(reader_message(dir.path(), result), "");
    EXPECT_EQ(result, VK_OK);
}

TEST(Ordanex, RefusesMissingAndUnusableArguments)
{
    TempDir dir;
    catfix::write_text(dir / "noperiod", catfix::read_text(data("act0030.dat")));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"noperiod"}, "File name has no period!\n"},
        {{"absent.dat"}, "Can't open file absent.dat for reading!\n"},
        {{"./noperiod"}, "File name has no period!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome o = ordanex(dir.path(), c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_FALSE(exists(dir / "noperiodfts.bin"));
    EXPECT_FALSE(exists(dir / "fts.bin"));
    EXPECT_FALSE(exists(dir / ".acc"));
}

// No argument: the message, then the usage text, status 1; --help and -h
// give the usage text on standard output and succeed.
TEST(Ordanex, UsageText)
{
    TempDir dir;
    const Outcome none = ordanex(dir.path(), {});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.rfind("File name missing!\nUsage: ordanex ZONE.dat\n", 0), 0u) << none.err;
    for (const char* arg : {"--help", "-h"}) {
        SCOPED_TRACE(arg);
        const Outcome o = ordanex(dir.path(), {arg});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, none.err.substr(strlen("File name missing!\n")));
    }
    EXPECT_EQ(vktest::entries_of(dir.path()), std::vector<std::string>{});
}

// An input that cannot be read whole, that is empty, or of which not one
// line converts, ends with one message and status 1; the outputs of an
// earlier run stay as they were.
TEST(Ordanex, BadInputsLeaveTheOutputsAlone)
{
    std::string junk;
    for (int i = 0; i < 50; i++) junk += "not a catalog line " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;  // makes act0030.dat
        std::string err;
    } cases[] = {
        {"a directory", [](const TempDir& d) { mkdir((d / "act0030.dat").c_str(), 0755); },
         "Can't open file act0030.dat for reading!\n"},
        {"a read error", [](const TempDir& d) { ASSERT_EQ(symlink("/proc/self/mem", (d / "act0030.dat").c_str()), 0); },
         "Error in reading file act0030.dat!\n"},
        {"only junk", [&](const TempDir& d) { catfix::write_text(d / "act0030.dat", junk); },
         "No line of act0030.dat could be converted (50 lines skipped)!\n"},
        {"an empty file", [](const TempDir& d) { catfix::write_text(d / "act0030.dat", ""); },
         "No line of act0030.dat could be converted (the file is empty)!\n"},
        {"a FITS image",
         [](const TempDir& d) {
             ASSERT_TRUE(vktest::write_image(d / "act0030.dat", 200, 150, [](int x, int y) { return (x * 37 + y * 11) % 4000; }));
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        catfix::write_text(dir / "act0030.acc", "old index\n");
        catfix::write_text(dir / "act0030fts.bin", "old zone\n");
        c.make(dir);
        const Outcome o = ordanex(dir.path(), {"act0030.dat"});
        EXPECT_EQ(o.status, 1);
        if (!c.err.empty()) {
            EXPECT_EQ(o.err, c.err);
        } else {
            // One message, whatever the number of "lines" in the pixels.
            EXPECT_EQ(o.err.rfind("No line of act0030.dat could be converted (", 0), 0u) << o.err;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
        }
        EXPECT_EQ(catfix::read_text(dir / "act0030.acc"), "old index\n");
        EXPECT_EQ(catfix::read_text(dir / "act0030fts.bin"), "old zone\n");
        EXPECT_EQ(vktest::entries_of(dir.path()), (std::vector<std::string>{"act0030.acc", "act0030.dat", "act0030fts.bin"}));
    }
}

// Many lines that do not read: the first 20 are named, the rest counted.
TEST(Ordanex, SkippedLineMessagesAreCapped)
{
    TempDir dir;
    std::string text = catfix::read_text(data("act0030.dat"));
    for (int i = 0; i < 33; i++) text += "short\n";
    catfix::write_text(dir / "act0030.dat", text);
    const Outcome o = ordanex(dir.path(), {"act0030.dat"});
    EXPECT_EQ(o.status, 0);
    std::string expect;
    for (int i = 4; i < 24; i++) expect += "Line " + std::to_string(i) + " of act0030.dat skipped: too short\n";
    expect += "13 more lines of act0030.dat skipped\n";
    EXPECT_EQ(o.err, expect);
    EXPECT_EQ(catfix::read_bytes(dir / "act0030fts.bin"), catfix::read_bytes(data("act0030fts.bin")));
}

// Both outputs on each kind of target: written through links with their
// modes kept, or, when the accelerator may not be written, neither.
TEST(Ordanex, OutputsOnEveryKindOfTarget)
{
    const std::string text = catfix::read_text(data("act0030.dat"));
    const std::string zone = catfix::read_text(data("act0030fts.bin"));
    const std::string acc = catfix::read_text(data("act0030.acc"));
    for (const vktest::TargetCase& c : vktest::target_cases()) {
        if (vktest::skip_case(c)) continue;
        // A directory that takes no new file cannot take the pair whole:
        // refused, though its files could be rewritten one by one.
        vktest::TargetCase pair = c;
        if (c.kind == vktest::Target::ReadOnlyDir) pair.written = false;
        vktest::TargetSetup t(pair, {"act0030.acc", "act0030fts.bin"});
        catfix::write_text(t.path("act0030.dat"), text);
        t.lock();
        const Outcome o = ordanex(t.dir(), {"act0030.dat"});
        EXPECT_EQ(o.status, pair.written ? 0 : 1) << c.what;
        EXPECT_EQ(o.err, pair.written ? "" : "Can't open accelerator file act0030.acc for writing! (Permission denied)\n")
            << c.what;
        t.check({{"act0030.acc", acc}, {"act0030fts.bin", zone}}, USERFILE_PUBLIC, {"act0030.dat"});
    }
}

// tests/data/act0030.dat holds three catalog lines; act0030fts.bin and
// act0030.acc are the files they must give, made by hand.
TEST(Ordanex, ConvertsTheTextFixtureByteForByte)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub.v2").c_str(), 0755), 0);
    const std::string text = catfix::read_text(data("act0030.dat"));
    const std::string no_last_lf = text.substr(0, text.size() - 1);
    struct Case {
        const char* what;
        std::string arg, input, bin, acc;
    } cases[] = {
        {"plain name", "act0030.dat", text, "act0030fts.bin", "act0030.acc"},
        {"dot-slash name", "./act0030.dat", text, "./act0030fts.bin", "./act0030.acc"},
        {"period in the directory", "sub.v2/act0030.dat", text, "sub.v2/act0030fts.bin", "sub.v2/act0030.acc"},
        {"last line without line feed", "act0030.txt.old", no_last_lf, "act0030fts.bin", "act0030.acc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove((dir / c.bin).c_str());
        remove((dir / c.acc).c_str());
        catfix::write_text(dir / c.arg, c.input);
        const Outcome o = ordanex(dir.path(), {c.arg});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(catfix::read_bytes(dir / c.bin), catfix::read_bytes(data("act0030fts.bin")));
        EXPECT_EQ(catfix::read_text(dir / c.acc), catfix::read_text(data("act0030.acc")));
    }
    // The fixture itself, field by field.
    const auto b = catfix::read_bytes(data("act0030fts.bin"));
    std::vector<unsigned char> expect;
    for (auto r : {record_bytes(98765, (0 + 50 / 60.0 + 0.0f / 3600.0) * 15.0, -(5 + 30 / 60.0 + 36.0f / 3600.0),
                                -0.005f, 0.1f, 9.0f, 9.75f, 8),
                   record_bytes(5, (0 + 35 / 60.0 + 15.5f / 3600.0) * 15.0, -(0 + 0 / 60.0 + 30.0f / 3600.0),
                                0, 0, 12.0f, 12.5f, 10),
                   record_bytes(1234, (0 + 40 / 60.0 + 30.0f / 3600.0) * 15.0, 5 + 30 / 60.0 + 0.0f / 3600.0,
                                0.012f, -0.25f, 10.5f, 11.25f, 7)})
        expect.insert(expect.end(), r.begin(), r.end());
    EXPECT_EQ(b, expect);
}

TEST(Ordanex, SkipsLinesThatDoNotRead)
{
    TempDir dir;
    const std::string text = catfix::read_text(data("act0030.dat"));
    const size_t first_end = text.find('\n') + 1;
    std::string line1 = text.substr(0, first_end);
    const std::string rest = text.substr(first_end);
    // A line whose RA does not read, a short one, and one without its
    // proper motions: these are 0, not the previous line's.
    std::string bad_ra = line1;
    bad_ra.replace(0, 13, "xx yy zz.zzzz");
    std::string no_pm = line1;
    no_pm.replace(28, 16, std::string(16, ' '));
    no_pm.replace(14, 1, "-");
    const std::string input = line1 + bad_ra + "12 00 00.0000 +10 00 00.000\n" + rest + no_pm;
    catfix::write_text(dir / "act0030.dat", input);
    const Outcome o = ordanex(dir.path(), {"act0030.dat"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err,
              "Line 2 of act0030.dat skipped: RA does not read\n"
              "Line 3 of act0030.dat skipped: too short\n");
    const auto recs = decode_all(catfix::read_bytes(dir / "act0030fts.bin"));
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[1].dec, -5.5);  // the line without proper motions
    EXPECT_EQ(recs[1].pmra, 0.0f);
    EXPECT_EQ(recs[1].pmdec, 0.0f);
    EXPECT_EQ(recs[1].id, 1234);
    EXPECT_EQ(recs[3].pmra, 0.012f);  // the same line with them
    for (size_t i = 1; i < recs.size(); i++) EXPECT_LE(recs[i - 1].dec, recs[i].dec);
}

// RA and Dec that are no position on the sky do not convert: each such line
// is reported and skipped like one that does not read; the limits
// themselves convert.
TEST(Ordanex, ImpossiblePositionsAreSkipped)
{
    TempDir dir;
    const std::string text = catfix::read_text(data("act0030.dat"));
    const std::string line1 = text.substr(0, text.find('\n') + 1);
    auto with_ra = [&](const char* ra) { return std::string(line1).replace(0, 13, ra); };
    auto with_dec = [&](const char* dec) { return std::string(line1).replace(14, 13, dec); };
    struct Case {
        std::string line;
        const char* why;  // nullptr: converts
    } cases[] = {
        {with_ra("25 99 99.0000"), "RA out of range"},
        {with_ra("24  0  0.0000"), "RA out of range"},
        {with_ra(" 0 -5 10.0000"), "RA out of range"},
        {with_ra(" 0 60  0.0000"), "RA out of range"},
        {with_ra(" 0 40 60.0000"), "RA out of range"},
        {with_ra(" 0 40 -1.0000"), "RA out of range"},
        {with_ra("-1 40 10.0000"), "RA out of range"},
        {with_dec("-95 99 99.000"), "Dec out of range"},
        {with_dec("+90  0  1.000"), "Dec out of range"},
        {with_dec("+91  0  0.000"), "Dec out of range"},
        {with_dec("-05 -3 10.000"), "Dec out of range"},
        {with_dec("+05 30 -1.000"), "Dec out of range"},
        {with_dec("+05 60  0.000"), "Dec out of range"},
        {with_dec("+05 30 60.000"), "Dec out of range"},
        {with_dec("--5 30  0.000"), "Dec out of range"},
        {with_ra("23 59 59.9999"), nullptr},
        {with_dec("-90  0  0.000"), nullptr},
        {with_dec("+89 59 59.999"), nullptr},
    };
    std::string input = text, err;
    size_t converted = 3;
    int number = 3;
    for (const Case& c : cases) {
        input += c.line;
        number++;
        if (c.why) err += "Line " + std::to_string(number) + " of act0030.dat skipped: " + c.why + "\n";
        else converted++;
    }
    catfix::write_text(dir / "act0030.dat", input);
    const Outcome o = ordanex(dir.path(), {"act0030.dat"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, err);
    const auto recs = decode_all(catfix::read_bytes(dir / "act0030fts.bin"));
    ASSERT_EQ(recs.size(), converted);
    EXPECT_EQ(recs.front().dec, -90.0);
    for (const ActStar& r : recs) {
        EXPECT_GE(r.ra, 0.0);
        EXPECT_LT(r.ra, 360.0);
        EXPECT_LE(std::fabs(r.dec), 90.0);
    }

    // Not one line of them converts: nothing is written.
    std::string bad;
    for (const Case& c : cases)
        if (c.why) bad += c.line;
    catfix::write_text(dir / "act0030.dat", bad);
    catfix::write_text(dir / "act0030.acc", "old index\n");
    const Outcome none = ordanex(dir.path(), {"act0030.dat"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "No line of act0030.dat could be converted (15 lines skipped)!\n");
    EXPECT_EQ(catfix::read_text(dir / "act0030.acc"), "old index\n");
}

// An input that is itself one of the outputs, by its name or through
// another name for the same file, is refused before anything is read or
// written; it and the directory stay as they were.
TEST(Ordanex, RefusesToWriteOverItsInput)
{
    const std::string text = catfix::read_text(data("act0030.dat"));
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;
        std::string arg, err;
        std::vector<std::string> entries;
    } cases[] = {
        {"named like the accelerator", [&](const TempDir& d) { catfix::write_text(d / "zone.acc", text); },
         "zone.acc", "Can't write zone.acc over the input file zone.acc!\n", {"zone.acc"}},
        {"the same with a directory part", [&](const TempDir& d) { catfix::write_text(d / "zone.acc", text); },
         "./zone.acc", "Can't write ./zone.acc over the input file ./zone.acc!\n", {"zone.acc"}},
        {"a link to the accelerator",
         [&](const TempDir& d) {
             catfix::write_text(d / "zone.acc", text);
             ASSERT_EQ(symlink("zone.acc", (d / "zone.dat").c_str()), 0);
         },
         "zone.dat", "Can't write zone.acc over the input file zone.dat!\n", {"zone.acc", "zone.dat"}},
        {"the zone file under another name",
         [&](const TempDir& d) {
             catfix::write_text(d / "zonefts.bin", text);
             ASSERT_EQ(link((d / "zonefts.bin").c_str(), (d / "zone.dat").c_str()), 0);
         },
         "zone.dat", "Can't write zonefts.bin over the input file zone.dat!\n", {"zone.dat", "zonefts.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir);
        const Outcome o = ordanex(dir.path(), {c.arg});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(catfix::read_text(dir / c.arg), text);
        EXPECT_EQ(vktest::entries_of(dir.path()), c.entries);
    }
}

// Output files that cannot be written: every message ends with a line feed,
// and neither output is written unless both can be.
TEST(Ordanex, UnwritableOutputs)
{
    const std::string text = catfix::read_text(data("act0030.dat"));
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> block;
        rlim_t file_size_limit;
        std::string err;
    } cases[] = {
        {"accelerator is a directory", [](const TempDir& d) { mkdir((d / "act0030.acc").c_str(), 0755); },
         RLIM_INFINITY, "Can't open accelerator file act0030.acc for writing! (Is a directory)\n"},
        {"zone file is a directory", [](const TempDir& d) { mkdir((d / "act0030fts.bin").c_str(), 0755); },
         RLIM_INFINITY, "Can't open file act0030fts.bin for writing! (Is a directory)\n"},
        {"zone file is a device",
         [](const TempDir& d) { ASSERT_EQ(symlink("/dev/full", (d / "act0030fts.bin").c_str()), 0); },
         RLIM_INFINITY, "Can't open file act0030fts.bin for writing! (Invalid argument)\n"},
        {"no room for the accelerator", [](const TempDir&) {}, 100,
         "Error in writing to file act0030.acc! (File too large)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        catfix::write_text(dir / "act0030.dat", text);
        c.block(dir);
        const bool acc_blocked = std::filesystem::is_directory(dir / "act0030.acc");
        const bool zone_blocked = std::filesystem::is_directory(dir / "act0030fts.bin") ||
                                  std::filesystem::is_symlink(dir / "act0030fts.bin");
        if (!acc_blocked) catfix::write_text(dir / "act0030.acc", "old index\n");
        if (!zone_blocked) catfix::write_text(dir / "act0030fts.bin", "old zone\n");
        const Outcome o = ordanex(dir.path(), {"act0030.dat"}, c.file_size_limit);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        if (!acc_blocked) { EXPECT_EQ(catfix::read_text(dir / "act0030.acc"), "old index\n"); }
        if (!zone_blocked) { EXPECT_EQ(catfix::read_text(dir / "act0030fts.bin"), "old zone\n"); }
        EXPECT_EQ(vktest::entries_of(dir.path()), (std::vector<std::string>{"act0030.acc", "act0030.dat", "act0030fts.bin"}));
    }
}

// 25000 lines (the record array grows twice), sorted, with an accelerator
// that the ACT reader then uses to give back every star of a window.
TEST(Ordanex, LargeZoneRoundTripsThroughTheReader)
{
    TempDir dir;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ra(7.5, 15.0), dec(-89.0, 89.0);
    std::vector<synth::ActStarRecord> stars;
    std::string text;
    for (int i = 0; i < 25000; i++) {
        synth::ActStarRecord s;
        s.id = 100000 + i;
        s.ra = ra(rng);
        s.dec = i < 24000 ? dec(rng) : -30.0 + (i % 3) * 0.5;
        s.pmra = 0;
        s.pmdec = 0;
        s.mag1 = 8.5f;
        s.mag2 = 9.25f;
        stars.push_back(s);
        text += synth::act_text_line(s, 'X', '9', 'N');
    }
    catfix::write_text(dir / "act0030.dat", text);
    const Outcome o = ordanex(dir.path(), {"act0030.dat"});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    const auto bytes = catfix::read_bytes(dir / "act0030fts.bin");
    ASSERT_EQ(bytes.size(), 1100000u);
    const auto recs = decode_all(bytes);
    for (size_t i = 1; i < recs.size(); i++) ASSERT_LE(recs[i - 1].dec, recs[i].dec);

    // Each accelerator line points at the first record at or above its
    // boundary; a record exactly at -30 is the one given for -30.
    FILE* acc = fopen((dir / "act0030.acc").c_str(), "r");
    ASSERT_NE(acc, nullptr);
    for (int i = 0; i < 19; i++) {
        float b;
        int k;
        double d;
        ASSERT_EQ(fscanf(acc, "%f %d %lf", &b, &k, &d), 3);
        EXPECT_EQ(b, (i - 9) * 10.0f);
        ASSERT_GE(k, 0);
        ASSERT_LE(k, 25000);
        if (k < 25000) { EXPECT_GE(recs[k].dec, b); }
        if (k > 0) { EXPECT_LT(recs[k - 1].dec, b); }
        if (b == -30.0f) { EXPECT_EQ(recs[k].dec, -30.0); }
    }
    fclose(acc);

    init_globals();
    CatalogMap map = catfix::make_map(11.25, -30, 3, 3);
    map.extarea = 0;
    std::set<double> expect;
    for (const auto& r : recs)
        if (catfix::window_class(map, r.ra, r.dec) == 2) expect.insert(r.id);
    ASSERT_GT(expect.size(), 3u);
    std::vector<Star> list(CATALOG_STARS_MAX);
    ASSERT_EQ(get_act_stars(map, list, dir.path(), 2451545.0, true), VK_OK);
    std::set<double> found;
    for (int i = 0; i < map.n; i++) {
        found.insert(list[i].number);
        EXPECT_EQ(list[i].flags, 1 | 2 | 4);
        EXPECT_FLOAT_EQ(list[i].mag1, 8.5f);
    }
    EXPECT_EQ(found, expect);
}
