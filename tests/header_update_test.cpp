// Writing the plate solution into an image as observers' machines fail: a
// full disk, a writer killed on the way, two writers at once, checksums,
// links and directories that take no new file. Two headers are tried: one
// whose keywords fill its one block exactly (36 cards with END), so that
// the solution needs a second block, and one with room. After every run
// the pixels are byte for byte what they were and the header is wholly the
// old or wholly the new one, as CFITSIO and wcslib read it.
#include <gtest/gtest.h>

#include <fitsio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "newwcs.hpp"
#include "support/read_only_file.hpp"
#include "support/small_disk.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"
#include "support/user_file_cases.hpp"
#include "support/wcslib_reader.hpp"

namespace {

using vktest::read_file;
using vktest::TempDir;
using vktest::write_file;

constexpr int W = 100, H = 80;

struct Solution {
    double crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota;
};
const Solution kOld{150.0, 30.0, 50.0, 40.0, -4.0e-4, 4.0e-4, 0.0};
const Solution kA{150.01, 30.02, 50.5, 40.5, -4.1e-4, 4.2e-4, 12.5};
const Solution kB{149.99, 29.98, 50.0, 40.0, -3.9e-4, 3.8e-4, -7.25};

std::string card(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

std::string number_card(const char* key, double v)
{
    char text[81];
    snprintf(text, sizeof text, "%-8s= %20.10G", key, v);
    return card(text);
}

// An image of W x H 16-bit pixels that all differ from their neighbours,
// with the old solution in its header. full: filler cards make the header
// exactly one block of 36 cards (END the last), which the new keywords
// overflow; otherwise the block has room for them.
std::string image_bytes(bool full, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> cards = {
        card("SIMPLE  =                    T"),   card("BITPIX  =                   16"),
        card("NAXIS   =                    2"),   number_card("NAXIS1", W),
        number_card("NAXIS2", H),                 card("CTYPE1  = 'RA---TAN'"),
        card("CTYPE2  = 'DEC--TAN'"),             number_card("CRVAL1", kOld.crval1),
        number_card("CRVAL2", kOld.crval2),       number_card("CRPIX1", kOld.crpix1),
        number_card("CRPIX2", kOld.crpix2),       number_card("CDELT1", kOld.cdelt1),
        number_card("CDELT2", kOld.cdelt2),       number_card("CROTA2", kOld.crota),
        card("DATE-OBS= '2024-03-01T22:00:00'"),
    };
    for (const std::string& e : extra) cards.push_back(card(e));
    for (int n = 1; full && cards.size() < 35; n++) cards.push_back(card("COMMENT filler " + std::to_string(n)));
    std::string bytes;
    for (const std::string& c : cards) bytes += c;
    bytes += card("END");
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const unsigned v = static_cast<unsigned>(x * 7919 + y * 104729) & 0xffff;
            bytes.push_back(static_cast<char>(v >> 8));
            bytes.push_back(static_cast<char>(v & 0xff));
        }
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
    return bytes;
}

// The data unit and what follows: everything after the block of END.
std::string data_of(const std::string& bytes)
{
    for (size_t at = 0; at + 80 <= bytes.size(); at += 80)
        if (bytes.compare(at, 8, "END     ") == 0) return bytes.substr((at / 2880 + 1) * 2880);
    return "no END card";
}

// Writes solution s into path as "Write to file" does; the alert's texts,
// title first, go to *alert.
int write_solution(const std::string& path, const Solution& s, std::string* alert = nullptr)
{
    hooks.alert = [alert](const char* t, const char* l1, const char* l2) {
        if (alert) *alert = std::string(t) + "|" + l1 + "|" + l2;
    };
    frame[0].filename = path;
    return update_wcs_interactive(frame, 0, s.crval1, s.crval2, s.crpix1, s.crpix2, s.cdelt1, s.cdelt2, s.crota);
}

// The same in a child process, with VORNASKEL_HEADER_TEST set to test
// (none when empty). Returns its pid; it exits 0 when the solution was
// written.
pid_t start_writer(const std::string& path, const Solution& s, const std::string& test = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (test.empty()) unsetenv("VORNASKEL_HEADER_TEST");
        else setenv("VORNASKEL_HEADER_TEST", test.c_str(), 1);
        _exit(write_solution(path, s) == VK_OK ? 0 : 1);
    }
    return pid;
}

// The file after writing the solutions one after the other into a copy of
// bytes.
std::string written(const std::string& bytes, const std::vector<Solution>& solutions)
{
    TempDir dir("vk_hdr_ref_");
    write_file(dir / "ref.fits", bytes);
    for (const Solution& s : solutions) EXPECT_EQ(write_solution(dir / "ref.fits", s), VK_OK);
    return read_file(dir / "ref.fits");
}

double separation_arcsec(double ra1, double dec1, double ra2, double dec2)
{
    const double r = M_PI / 180;
    const double c = std::sin(dec1 * r) * std::sin(dec2 * r) + std::cos(dec1 * r) * std::cos(dec2 * r) * std::cos((ra1 - ra2) * r);
    return std::acos(std::min(1.0, c)) / r * 3600;
}

// Both readers, CFITSIO and wcslib, find solution s in the header of path.
void expect_readers_find(const std::string& path, const Solution& s)
{
    fitsfile* f = nullptr;
    int status = 0;
    Solution got{};
    char type[FLEN_VALUE] = "";
    ffopen(&f, path.c_str(), READONLY, &status);
    ffgics(f, &got.crval1, &got.crval2, &got.crpix1, &got.crpix2, &got.cdelt1, &got.cdelt2, &got.crota, type, &status);
    int st = 0;
    ffclos(f, &st);
    ASSERT_EQ(status, 0);
    const double want[] = {s.crval1, s.crval2, s.crpix1, s.crpix2, s.cdelt1, s.cdelt2, s.crota};
    const double have[] = {got.crval1, got.crval2, got.crpix1, got.crpix2, got.cdelt1, got.cdelt2, got.crota};
    for (int i = 0; i < 7; i++) EXPECT_NEAR(have[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << i;
    for (const auto& px : {std::pair<double, double>{1, 1}, {W, H}, {W / 2.0, 7}}) {
        double ra = 0, dec = 0, ra_w = 0, dec_w = 0;
        char tan[] = "-TAN";
        st = 0;
        ffwldp(px.first, px.second, s.crval1, s.crval2, s.crpix1, s.crpix2, s.cdelt1, s.cdelt2, s.crota, tan, &ra, &dec,
               &st);
        ASSERT_TRUE(vktest::wcslib_sky(path, px.first, px.second, ra_w, dec_w));
        EXPECT_LT(separation_arcsec(ra, dec, ra_w, dec_w), 0.001);
    }
}

struct Header {
    const char* what;
    bool full;  // the new keywords need a second block
};
const Header kHeaders[] = {{"36 cards, one full block", true}, {"a block with room", false}};

class HeaderUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        unsetenv("VORNASKEL_HEADER_TEST");
    }
    void TearDown() override { install_null_hooks(); }
};

}  // namespace

// On a full disk the header with room is rewritten in its block; the full
// one, which needs a copy of the image, is refused with the system's reason
// and the image stays as it was, without a temporary file beside it.
TEST_F(HeaderUpdateTest, FullDisk)
{
    for (const Header& h : kHeaders) {
        SCOPED_TRACE(h.what);
        vktest::SmallDisk disk(256 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        const std::string old = image_bytes(h.full);
        write_file(disk / "img.fits", old);
        disk.fill("fill");
        std::string alert;
        const int r = write_solution(disk / "img.fits", kA, &alert);
        const std::string now = read_file(disk / "img.fits");
        EXPECT_EQ(vktest::entries_of(disk.path()), (std::vector<std::string>{"fill", "img.fits"}));
        if (h.full) {
            EXPECT_EQ(r, VK_FAIL);
            EXPECT_EQ(alert, "Disaster: could not write file " + (disk / "img.fits") +
                                 "\n|Aborting!|No space left on device");
            EXPECT_EQ(now, old);
        } else {
            EXPECT_EQ(r, VK_OK) << alert;
            EXPECT_EQ(now, written(old, {kA}));
            EXPECT_EQ(now.size(), old.size());
            expect_readers_find(disk / "img.fits", kA);
        }
        EXPECT_EQ(data_of(now), data_of(old));
    }
}

// A writer killed at each step of its way leaves the old file or the new
// one, never a part of either.
TEST_F(HeaderUpdateTest, KilledAtEveryStep)
{
    struct Step {
        const char* name;
        bool full;     // the step of the copy (true) or of the rewrite in place
        bool is_new;   // the file is then the new one
    };
    const Step steps[] = {
        {"locked", false, false}, {"built", false, false},   {"written", false, true}, {"synced", false, true},
        {"locked", true, false},  {"built", true, false},    {"copying", true, false}, {"copied", true, false},
        {"renamed", true, true},
    };
    TempDir dir("vk_hdr_kill_");
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.full ? "full header, " : "room, ") + s.name);
        const std::string old = image_bytes(s.full);
        const std::string fresh = written(old, {kA});
        ASSERT_NE(fresh, old);
        ASSERT_EQ(fresh.size() > old.size(), s.full);
        const std::string path = dir / (std::string(s.name) + (s.full ? "_full" : "_room") + ".fits");
        write_file(path, old);
        const pid_t pid = start_writer(path, kA, std::string("kill:") + s.name);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer did not reach the step";
        const std::string now = read_file(path);
        EXPECT_EQ(now, s.is_new ? fresh : old);
        EXPECT_EQ(data_of(now), data_of(old));
        expect_readers_find(path, s.is_new ? kA : kOld);
    }
}

// A second writer waits while the first holds the image, then builds its
// header from what the first wrote.
TEST_F(HeaderUpdateTest, TwoWritersAtOnce)
{
    for (const Header& h : kHeaders) {
        SCOPED_TRACE(h.what);
        TempDir dir("vk_hdr_two_");
        const std::string old = image_bytes(h.full);
        const std::string path = dir / (h.full ? "full.fits" : "room.fits");
        write_file(path, old);
        // The first stops with its header built, holding the lock.
        const pid_t first = start_writer(path, kA, "stop:built");
        int status = 0;
        ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
        ASSERT_TRUE(WIFSTOPPED(status));
        const pid_t second = start_writer(path, kB);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the second writer did not wait";
        EXPECT_EQ(read_file(path), old);
        kill(first, SIGCONT);
        ASSERT_EQ(waitpid(first, &status, 0), first);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(waitpid(second, &status, 0), second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string now = read_file(path);
        EXPECT_EQ(now, written(old, {kA, kB}));
        EXPECT_EQ(data_of(now), data_of(old));
        expect_readers_find(path, kB);
        EXPECT_EQ(vktest::entries_of(dir.path()), std::vector<std::string>{h.full ? "full.fits" : "room.fits"});
    }
}

// CHECKSUM and DATASUM are computed anew, whichever way the header goes.
TEST_F(HeaderUpdateTest, ChecksumsAreComputedAnew)
{
    TempDir dir("vk_hdr_sum_");
    for (const Header& h : kHeaders) {
        SCOPED_TRACE(h.what);
        const std::string path = dir / (h.full ? "full.fits" : "room.fits");
        // CFITSIO's own checksums on the image, the filler taking their room.
        std::string bytes = image_bytes(h.full);
        if (h.full) bytes.replace(33 * 80, 160, card("DATASUM = '0'") + card("CHECKSUM= '0'"));
        write_file(path, bytes);
        fitsfile* f = nullptr;
        int status = 0;
        ffopen(&f, path.c_str(), READWRITE, &status);
        ffpcks(f, &status);
        ffclos(f, &status);
        ASSERT_EQ(status, 0);
        const std::string old = read_file(path);
        ASSERT_EQ(old.size(), bytes.size());

        std::string alert;
        ASSERT_EQ(write_solution(path, kA, &alert), VK_OK) << alert;
        ffopen(&f, path.c_str(), READONLY, &status);
        int data_ok = 0, hdu_ok = 0;
        ffvcks(f, &data_ok, &hdu_ok, &status);
        ffclos(f, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(data_ok, 1);
        EXPECT_EQ(hdu_ok, 1);
        EXPECT_EQ(data_of(read_file(path)), data_of(old));
        EXPECT_EQ(read_file(path).size() > old.size(), h.full);
    }
}

// Refusals that leave the image byte for byte as it was, each with its
// reason: a gzip image, an image on a read-only mount, and a header that
// must grow in a directory that takes no new file.
TEST_F(HeaderUpdateTest, RefusalsSayWhy)
{
    TempDir dir("vk_hdr_refuse_");
    const std::string old = image_bytes(true);

    ASSERT_TRUE(vktest::write_gzip(dir / "img.fits.gz", old));
    const std::string gz = read_file(dir / "img.fits.gz");
    std::string alert;
    EXPECT_EQ(write_solution(dir / "img.fits.gz", kA, &alert), VK_FAIL);
    EXPECT_EQ(alert, "Can't open " + dir / "img.fits.gz" +
                         " for writing!\n|Aborting!|the image is gzip-compressed: write the solution into an "
                         "uncompressed copy");
    EXPECT_EQ(read_file(dir / "img.fits.gz"), gz);

    write_file(dir / "ro.fits", old);
    {
        vktest::ReadOnlyFile ro(dir / "ro.fits");
        if (!ro.ready()) GTEST_SKIP() << ro.why();
        EXPECT_EQ(write_solution(dir / "ro.fits", kA, &alert), VK_FAIL);
        EXPECT_EQ(alert, "Can't open " + dir / "ro.fits" + " for writing!\n|Aborting!|Read-only file system");
    }
    EXPECT_EQ(read_file(dir / "ro.fits"), old);

    // A user's own images in a directory of someone else's: the header
    // with room is rewritten in place, the full one cannot be copied.
    if (geteuid() != 0) GTEST_SKIP() << "the directory case runs as root, as another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const Header& h : kHeaders) {
        SCOPED_TRACE(h.what);
        const std::string path = dir / (h.full ? "their_full.fits" : "their_room.fits");
        write_file(path, image_bytes(h.full));
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            std::string why;
            if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
            const int r = write_solution(path, kA, &why);
            const std::string want = "Disaster: could not write file " + path +
                                     "\n|Aborting!|its header must grow by a block, and no new file can be made "
                                     "beside it: Permission denied";
            _exit(r == VK_OK ? 0 : why == want ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), h.full ? 1 : 0);
        EXPECT_EQ(read_file(path), h.full ? image_bytes(true) : written(image_bytes(false), {kA}));
    }
}

// The copy goes where a symbolic link points; the link stays a link and the
// image keeps its mode, and its owner and group where they may be given.
TEST_F(HeaderUpdateTest, CopyThroughALinkKeepsLinkModeAndOwner)
{
    TempDir dir("vk_hdr_link_");
    std::filesystem::create_directory(dir / "night");
    const std::string old = image_bytes(true);
    const std::string real = dir / "night/img.fits";
    write_file(real, old);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
    }
    std::filesystem::create_symlink("night/img.fits", dir / "img.fits");
    ASSERT_EQ(write_solution(dir / "img.fits", kA), VK_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "img.fits"));
    EXPECT_EQ(read_file(real), written(old, {kA}));
    EXPECT_EQ(vktest::mode_of(real), 0640u);
    EXPECT_EQ(vktest::entries_of(dir / "night"), std::vector<std::string>{"img.fits"});
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// The file written is the one the loader reads for the name: "~/" is the
// home directory.
TEST_F(HeaderUpdateTest, NameIsTakenAsTheLoaderTakesIt)
{
    TempDir home("vk_hdr_home_");
    const char* was = getenv("HOME");
    const std::string saved = was ? was : "";
    setenv("HOME", home.path().c_str(), 1);
    write_file(home / "img.fits", image_bytes(true));
    const int r = write_solution("~/img.fits", kA);
    if (was) setenv("HOME", saved.c_str(), 1);
    else unsetenv("HOME");
    ASSERT_EQ(r, VK_OK);
    expect_readers_find(home / "img.fits", kA);
}
