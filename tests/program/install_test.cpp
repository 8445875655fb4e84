// Installing the build tree into a fresh prefix, as a user does with
// `cmake --install build --prefix PREFIX`: every program lands in
// PREFIX/bin with the manual beside, the installed tools run from there,
// and the installed program's Telescope control runs the installed tx
// although no tx is on PATH.
#include "gui/xharness.hpp"

#include <sys/stat.h>

#include "support/scripted_server.hpp"

namespace {

// No directory of this PATH holds a tx: a tx that runs is the installed one.
const char* const PLAIN_PATH = "/usr/bin:/bin";

class Installed : public testing::Test {
protected:
    void SetUp() override
    {
        vktest::RunResult r = vktest::run_program({VK_CMAKE, "--install", VK_BUILD_DIR, "--prefix", prefix.path()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    std::string bin(const std::string& name) const { return prefix.file("bin/" + name); }

    // Runs an installed program with the plain PATH and the extra variables.
    vktest::RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) const
    {
        vktest::RunOptions how;
        std::vector<std::string> e = {"PATH=" + std::string(PLAIN_PATH), "HOME=" + home.path()};
        e.insert(e.end(), env.begin(), env.end());
        how.env = e;
        how.limit_s = 60;
        return vktest::run_program(argv, how);
    }

    xh::TempDir prefix, home;
};

}  // namespace

TEST_F(Installed, EveryProgramAndTheManualAreInPlace)
{
    for (const char* name : {"vornaskel", "tx", "txhelper", "idserver", "ordanex"}) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(lstat(bin(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(access(bin(name).c_str(), X_OK), 0);
    }
    // The batch modes are the program under other names.
    for (const char* name : {"pelunkar", "catalog"}) {
        SCOPED_TRACE(name);
        char target[64] = {};
        ASSERT_GT(readlink(bin(name).c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "vornaskel");
    }
    EXPECT_NE(xh::read_file(prefix.file("share/doc/vornaskel/vornaskel.html")).find("Telescope"), std::string::npos);

    for (const char* name : {"tx", "ordanex", "idserver"}) {
        SCOPED_TRACE(name);
        vktest::RunResult r = run({bin(name), "--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("sage: ") + name), std::string::npos) << r.out;
    }
    // The installed tx takes the installed txhelper from beside itself: it
    // gets as far as probing the INDI server (nothing listens there).
    const int port = vktest::unused_port();
    vktest::RunResult where = run({bin("tx"), "where"}, {"TX_PORT=" + std::to_string(port)});
    EXPECT_EQ(where.status, 3);
    EXPECT_EQ(where.err, "tx: cannot reach the INDI server at localhost:" + std::to_string(port) + "\n");
}

TEST_F(Installed, TelescopeControlRunsTheInstalledTx)
{
    for (const char* dir : {"/usr/bin", "/bin"}) ASSERT_NE(access((std::string(dir) + "/tx").c_str(), F_OK), 0) << dir;
    xh::Server x;
    ASSERT_TRUE(x.ok()) << "no private X server";
    // Center makes tx's own directory under TMPDIR before it asks the
    // (absent) INDI server for an exposure: the mark that the installed tx ran.
    const std::string tmp = home.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::string own = tmp + "/tx-" + std::to_string(getuid());
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nTEL_CENTER center TIME\n");

    xh::Program p(x, home);
    p.program = bin("vornaskel");
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : PLAIN_PATH;
    setenv("PATH", PLAIN_PATH, 1);
    p.start({}, {"TMPDIR=" + tmp, "TX_PORT=" + std::to_string(vktest::unused_port())});
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(p.wait_ready()) << p.err();

    // The "Telescope control" button, top right of the blink window; then Center.
    p.click_blinker(885, 22);
    xh::WindowInfo w;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Telescope control", &w); })) << p.err();
    xh::pause_ms(300);
    xh::find_window(x.display(), "Telescope control", &w);
    p.click_at(w.x + 315, w.y + 240);
    struct stat st;
    EXPECT_TRUE(xh::wait_for([&] { return stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }, 20000))
        << "the installed tx did not run; " << p.err();
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.err(), "");
}
