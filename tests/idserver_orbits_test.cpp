// Reading the identification server's orbit file: bad lines named and then
// only counted, lines too long for an orbit, files that are no orbit file,
// files that change while they are read, the three kinds of line end and
// designations that come twice; and the server program over such files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"
#include "support/mpcorb_fixture.hpp"
#include "support/tempdir.hpp"

namespace {

using vktest::MpcorbElements;

const std::string HEADER = "MINOR PLANET CENTER ORBIT DATABASE (MPCORB)\n\nDes'n     H     G   Epoch     M\n" +
                           std::string(202, '-') + "\n";

// An orbit line of its own for each k: a main-belt orbit numbered k.
std::string orbit(int k)
{
    MpcorbElements o = vktest::ceres();
    char packed[16];
    snprintf(packed, sizeof packed, "%05d", k % 100000);
    o.packed = packed;
    o.m = 10 + k % 300;
    o.readable = "(" + std::to_string(k) + ") Object";
    return vktest::mpcorb_line(o);
}

struct Loaded {
    bool ok = false;
    std::vector<Orbit> orbits;
    std::vector<std::string> messages;
    MpcorbCounts counts;
};

Loaded load(const std::string& path)
{
    Loaded l;
    l.ok = load_mpcorb(path, l.orbits, l.messages, &l.counts);
    return l;
}

Loaded load_text(const vktest::TempDir& dir, const std::string& text)
{
    vktest::write_file(dir.file("MPCORB.DAT"), text);
    return load(dir.file("MPCORB.DAT"));
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

}  // namespace

// The first ten bad lines are named by number, the rest counted in one
// message; a wrong file never costs a message per line.
TEST(IdServerOrbitFile, BadLinesAreNamedThenCounted)
{
    vktest::TempDir dir;
    std::string text = HEADER + orbit(1) + "\n";
    for (int k = 0; k < 200000; k++) text += "not an orbit\n";
    text += orbit(2) + "\n";
    Loaded l = load_text(dir, text);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.orbits.size(), 2u);
    EXPECT_EQ(l.counts.bad_lines, 200000);
    ASSERT_EQ(l.messages.size(), MPCORB_BAD_LINES_NAMED + 1);
    for (size_t k = 0; k < MPCORB_BAD_LINES_NAMED; k++)
        EXPECT_EQ(l.messages[k], "Bad orbit line " + std::to_string(k + 6) + " of " + dir.file("MPCORB.DAT") +
                                     " skipped");
    EXPECT_EQ(l.messages.back(), "199990 more bad orbit lines of " + dir.file("MPCORB.DAT") + " skipped");
}

// A line longer than any orbit line is a bad line, whatever it begins with;
// the lines after it are read as usual.
TEST(IdServerOrbitFile, LinesLongerThanAnOrbitLineAreBad)
{
    vktest::TempDir dir;
    ASSERT_EQ(orbit(2).size(), 202u);
    struct Case {
        const char* name;
        std::string line;
        bool bad;
    } cases[] = {
        {"an orbit followed by 10 MB of junk", orbit(2) + std::string(10 << 20, 'x'), true},
        {"an orbit followed by 10 MB of blanks", orbit(2) + std::string(10 << 20, ' '), true},
        {"an orbit and blanks up to the longest line", orbit(2) + std::string(MPCORB_MAX_LINE - 202, ' '), false},
        {"an orbit and one blank beyond it", orbit(2) + std::string(MPCORB_MAX_LINE - 201, ' '), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load_text(dir, HEADER + orbit(1) + "\n" + c.line + "\n" + orbit(3) + "\n");
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.orbits.size(), c.bad ? 2u : 3u);
        EXPECT_EQ(l.counts.bad_lines, c.bad ? 1 : 0);
        if (c.bad) {
            ASSERT_EQ(l.messages.size(), 1u);
            EXPECT_EQ(l.messages[0],
                      "Bad orbit line 6 of " + dir.file("MPCORB.DAT") + " skipped (longer than any orbit line)");
        }
    }
}

// Without a valid orbit in its first 1000 lines (or as many bytes as 1000
// of the longest lines take) a file is no orbit file: reading stops there
// with one message. The MPC's header before its dashes is no obstacle.
TEST(IdServerOrbitFile, FilesWithoutAnEarlyOrbitAreNoOrbitFiles)
{
    vktest::TempDir dir;
    const std::string path = dir.file("MPCORB.DAT");
    std::string junk;
    for (int k = 1; k < MPCORB_FIRST_ORBIT_WITHIN; k++) junk += "line " + std::to_string(k) + "\n";
    std::string long_header = "MINOR PLANET CENTER ORBIT DATABASE (MPCORB)\n";
    for (int k = 0; k < 60; k++) long_header += "This file contains published orbital elements " + std::to_string(k) + "\n";
    long_header += std::string(202, '-') + "\n";
    const std::string lines_message = path + " is not an orbit file: no valid orbit in its first 1000 lines";
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // empty: read, with `orbits`
        size_t orbits;
    } cases[] = {
        {"first orbit on line 1001", junk + "one line more\n" + orbit(1) + "\n", lines_message.c_str(), 0},
        {"first orbit on line 1000", junk + orbit(1) + "\n" + orbit(2) + "\n", "", 2},
        {"10 MB of short lines", std::string(10 << 20, '\n').replace(0, 5, "x\nx\nx"), lines_message.c_str(), 0},
        {"a long header, then orbits", long_header + orbit(1) + "\n" + orbit(2) + "\n", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load_text(dir, c.text);
        EXPECT_EQ(l.ok, *c.message == '\0');
        EXPECT_EQ(l.orbits.size(), c.orbits);
        if (*c.message) {
            EXPECT_EQ(l.messages, std::vector<std::string>{c.message});
        }
    }
    // The junk of the 1000-line case is named and counted, not refused.
    Loaded l = load_text(dir, junk + orbit(1) + "\n");
    ASSERT_EQ(l.messages.size(), MPCORB_BAD_LINES_NAMED + 1);
    EXPECT_EQ(l.messages.back(), "989 more bad orbit lines of " + path + " skipped");

    // 2 GiB without a line end (a sparse file): refused after its first
    // quarter megabyte.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(2) << 30), 0);
    close(fd);
    l = load(path);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.messages, std::vector<std::string>{path + " is not an orbit file: no valid orbit in its first " +
                                                   std::to_string(MPCORB_FIRST_ORBIT_WITHIN * (MPCORB_MAX_LINE + 2)) +
                                                   " bytes"});
}

// Lines end in LF, CR or CR LF, mixed as they come, also when a CR LF is
// split between two blocks of reading: every orbit is read, and the line
// numbers of bad lines count each line end once.
TEST(IdServerOrbitFile, LineEndsOfEveryKind)
{
    vktest::TempDir dir;
    std::vector<std::string> lines;
    for (int k = 1; k <= 20; k++) lines.push_back(orbit(k));
    struct Case {
        const char* name;
        std::string text;
    };
    std::vector<Case> cases;
    for (const char* end : {"\n", "\r", "\r\n"}) {
        std::string t;
        for (const std::string& l : lines) t += l + end;
        cases.push_back({end[0] == '\n' ? "LF" : end[1] ? "CR LF" : "CR", t + "bad" + end});
    }
    {
        std::string t;
        const char* ends[] = {"\n", "\r", "\r\n"};
        for (size_t k = 0; k < lines.size(); k++) t += lines[k] + ends[k % 3];
        cases.push_back({"mixed, no end after the last", t + "bad"});
    }
    {
        // The first 64 KiB block read ends between a CR and its LF.
        std::string t;
        for (int k = 100; t.size() + 204 < 65535; k++) t += orbit(k) + "\r\n";
        t += std::string(65535 - t.size(), ' ') + "\r\n";
        EXPECT_EQ(t.substr(65535, 2), "\r\n");
        for (const std::string& l : lines) t += l + "\r\n";
        cases.push_back({"CR LF across the block's end", t + "bad\r\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load_text(dir, c.text);
        ASSERT_TRUE(l.ok);
        // The bad last line is line (line ends before it) + 1.
        size_t line_ends = 0;
        for (size_t k = 0; k < c.text.size(); k++)
            line_ends += c.text[k] == '\n' || (c.text[k] == '\r' && (k + 1 == c.text.size() || c.text[k + 1] != '\n'));
        const size_t bad_line = c.text.compare(c.text.size() - 3, 3, "bad") == 0 ? line_ends + 1 : line_ends;
        EXPECT_EQ(l.messages, std::vector<std::string>{"Bad orbit line " + std::to_string(bad_line) + " of " +
                                                       dir.file("MPCORB.DAT") + " skipped"});
        EXPECT_GE(l.orbits.size(), 20u);
        EXPECT_EQ(std::string(l.orbits.back().designation), "Object");
    }
    // 20 orbits in the plain cases, and a CR-only file is not one line.
    EXPECT_EQ(load_text(dir, cases[1].text).orbits.size(), 20u);
}

// Of lines with the same designation the later is kept, in its place; the
// count of those dropped is reported.
TEST(IdServerOrbitFile, TheLaterOfTwoLinesWithOneDesignationIsKept)
{
    vktest::TempDir dir;
    MpcorbElements first = vktest::ceres(), later = vktest::ceres();
    later.m += 40;
    MpcorbElements other = vktest::ceres();
    other.packed = "K19A01B";
    other.readable = "2019 AB1";
    // The same designation written with blanks around it is the same.
    std::string again = vktest::mpcorb_line(first);
    again.replace(0, 7, " 00001 ");
    Loaded l = load_text(dir, HEADER + vktest::mpcorb_line(first) + "\n" + vktest::mpcorb_line(other) + "\n" + again +
                                  "\n" + vktest::mpcorb_line(later) + "\n");
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.counts.duplicates, 2);
    ASSERT_EQ(l.orbits.size(), 2u);
    EXPECT_STREQ(l.orbits[0].designation, "2019 AB1");
    EXPECT_STREQ(l.orbits[1].designation, "Ceres");
    Orbit want;
    ASSERT_TRUE(parse_mpcorb_line(vktest::mpcorb_line(later), want));
    EXPECT_DOUBLE_EQ(l.orbits[1].elements.JD, want.elements.JD);
}

namespace {

// What the block hook does to the file being read, once, after its first
// block.
std::string hooked_path;
int hook_action = 0;
int hook_calls = 0;

void change_file()
{
    if (hook_calls++ != 0) return;
    struct stat st;
    stat(hooked_path.c_str(), &st);
    int fd = open(hooked_path.c_str(), O_WRONLY);
    if (fd < 0) return;
    if (hook_action == 1) {
        // Appended to, as a download in progress is.
        lseek(fd, 0, SEEK_END);
        std::string more = orbit(999) + "\n";
        if (write(fd, more.data(), more.size()) != static_cast<ssize_t>(more.size())) abort();
    } else if (hook_action == 2) {
        // Cut short.
        if (ftruncate(fd, st.st_size / 2) != 0) abort();
    } else if (hook_action == 3) {
        // Rewritten in place with as many bytes, later.
        std::string head(100, ' ');
        if (pwrite(fd, head.data(), head.size(), 0) != 100) abort();
        timespec times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + 10, 0}};
        futimens(fd, times);
    }
    close(fd);
}

}  // namespace

// A file whose size or modification time changes while it is read holds no
// whole catalogue: nothing of it is served.
TEST(IdServerOrbitFile, AFileChangedWhileItIsReadIsRefused)
{
    vktest::TempDir dir;
    std::string text = HEADER;
    for (int k = 1; k <= 2000; k++) text += orbit(k) + "\n";
    ASSERT_GT(text.size(), 3u << 16);
    hooked_path = dir.file("MPCORB.DAT");
    set_mpcorb_block_hook_for_tests(change_file);
    struct Case {
        const char* name;
        int action;
    } cases[] = {{"left alone", 0}, {"appended to", 1}, {"cut short", 2}, {"rewritten, as long", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hook_action = c.action;
        hook_calls = 0;
        Loaded l = load_text(dir, text);
        EXPECT_GT(hook_calls, 1);
        if (c.action == 0) {
            EXPECT_TRUE(l.ok);
            EXPECT_EQ(l.orbits.size(), 2000u);
            EXPECT_TRUE(l.messages.empty());
        } else {
            EXPECT_FALSE(l.ok);
            EXPECT_TRUE(l.orbits.empty());
            EXPECT_EQ(l.messages, std::vector<std::string>{
                                      hooked_path + " changed while it was read; start idserver again once it is "
                                                    "written whole"});
        }
    }
    set_mpcorb_block_hook_for_tests(nullptr);
}

// The program over such files: it says what it found and ends at once, or
// serves, and a line without an end costs no memory of its length (the
// server runs here within an address space of 512 MiB).
TEST(IdServerOrbitFile, TheServerProgramOverWrongFiles)
{
    vktest::TempDir dir;
    const std::string path = dir.file("MPCORB.DAT");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer builds reserve their shadow memory up front: no address-
    // space limit leaves them room to start.
    const rlim_t limit = RLIM_INFINITY;
#else
    const rlim_t limit = rlim_t(512) << 20;
#endif
    // An orbit, then 2 GiB without a line end (sparse), then an orbit.
    {
        std::string head = orbit(1) + "\n" + orbit(2);
        vktest::write_file(path, head);
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const off_t end = (off_t(2) << 30) + off_t(head.size());
        std::string tail = "\n" + orbit(3) + "\n";
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), end), static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    {
        vktest::IdServer server(VK_BIN_DIR, path, dir.file("stderr"), {}, {}, limit);
        EXPECT_GT(server.port(), 0) << vktest::read_file(dir.file("stderr"));
        EXPECT_NE(server.banner().find(": 2 orbits, listening"), std::string::npos) << server.banner();
        EXPECT_EQ(vktest::read_file(dir.file("stderr")),
                  "idserver: Bad orbit line 2 of " + path + " skipped (longer than any orbit line)\n");
    }
    // A file of 10 MB of short lines ends the server with one message.
    vktest::write_file(path, std::string(10 << 20, '\n').replace(0, 3, "x\ny"));
    {
        vktest::IdServer server(VK_BIN_DIR, path, dir.file("stderr"), {}, {}, limit);
        EXPECT_EQ(server.port(), 0);
        EXPECT_EQ(vktest::read_file(dir.file("stderr")),
                  "idserver: " + path + " is not an orbit file: no valid orbit in its first 1000 lines\n");
    }
    // The same designation twice: served once, and the start-up says so.
    vktest::write_file(path, HEADER + joined({orbit(1), orbit(2), orbit(1), orbit(2), orbit(3)}));
    {
        vktest::IdServer server(VK_BIN_DIR, path, dir.file("stderr"), {}, {}, limit);
        EXPECT_NE(server.banner().find(": 3 orbits (2 duplicate designations dropped, the later line of each "
                                       "kept), listening on 127.0.0.1 port "),
                  std::string::npos)
            << server.banner();
    }
}
