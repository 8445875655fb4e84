// The control program tx, run as the window runs it: its argument checks,
// an unreachable server, and the whole command set against INDI's mount and
// camera simulators under an indiserver the test starts on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "parsecoor.hpp"
#include "settings.hpp"
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"
#include "support/user_file_cases.hpp"
#include "support/header_value.hpp"
#include "telescope.hpp"

extern char** environ;

namespace {

using vktest::read_file;

struct Result {
    int status = -1;  // exit status; -1 when it did not end in time or was killed
    std::string out, err;
    std::vector<std::string> lines() const
    {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
};

std::string tx_path()
{
    return std::string(VK_BIN_DIR) + "/tx";
}

// Starts argv with the extra environment, output and errors to files, in
// its own process group; the child dies with the test.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
            const std::string& err, bool own_group)
{
    std::vector<std::string> envs;
    for (char** p = environ; *p; p++) envs.push_back(*p);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (own_group) setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int r = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(r, 2);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
}

// Runs tx with args and waits at most limit_s seconds for it.
Result tx(const vktest::TempDir&, const std::vector<std::string>& args, const std::vector<std::string>& env,
          int limit_s = 60)
{
    std::vector<std::string> argv = {tx_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    vktest::RunOptions how;
    how.env = std::vector<std::string>();
    for (char** p = environ; *p; p++) how.env->push_back(*p);
    how.env->insert(how.env->end(), env.begin(), env.end());
    how.limit_s = limit_s;
    vktest::RunResult done = vktest::run_program(argv, how);
    Result r;
    r.status = done.status;
    r.out = done.out;
    r.err = done.err;
    return r;
}

bool on_path(const std::string& name)
{
    const char* path = getenv("PATH");
    std::istringstream in(path ? path : "");
    for (std::string d; std::getline(in, d, ':');)
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

bool have_indi()
{
    for (const char* p : {"indiserver", "indi_getprop", "indi_setprop", "indi_simulator_telescope", "indi_simulator_ccd"})
        if (!on_path(p)) return false;
    return true;
}

const char* NO_INDI = "indi-bin is not installed (indiserver, indi_getprop, indi_setprop and the simulators); "
                      "scripts/install-deps installs it";

// A loopback port nothing listens on at the moment.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Angular distance of two positions, arcminutes (degrees in).
double arcmin_between(double ra1, double dec1, double ra2, double dec2)
{
    const double rad = M_PI / 180.0;
    double c = sin(dec1 * rad) * sin(dec2 * rad) + cos(dec1 * rad) * cos(dec2 * rad) * cos((ra1 - ra2) * rad);
    return acos(std::max(-1.0, std::min(1.0, c))) / rad * 60.0;
}

// A header value of the form "H M S" or "[-]D M S" as a number.
double sexagesimal_keyword(const std::string& path, const char* name)
{
    fitsfile* f = nullptr;
    int status = 0;
    char value[FLEN_VALUE] = "";
    ffopen(&f, path.c_str(), READONLY, &status);
    ffgkys(f, name, value, nullptr, &status);
    int s = 0;
    ffclos(f, &s);
    EXPECT_EQ(status, 0) << name;
    double a = 0, b = 0, c = 0;
    EXPECT_EQ(sscanf(value, "%lf %lf %lf", &a, &b, &c), 3) << name << " = " << value;
    bool negative = strchr(value, '-') != nullptr;
    double v = std::fabs(a) + b / 60 + c / 3600;
    return negative ? -v : v;
}

bool accepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

TEST(Tx, BadCommandsAndArgumentsEndWithStatusTwo)
{
    vktest::TempDir dir("vk_tx_");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {{}, {}},
        {{"bogus"}, {}},
        {{"goto", "05:34:31.92"}, {}},
        {{"goto", "25:00:00", "+10:00:00"}, {}},
        {{"goto", "05:34:31.92", "+95:00:00"}, {}},
        {{"zero", "5h34m", "+10:00:00"}, {}},
        {{"expose", dir.file("a.fits"), "abc"}, {}},
        {{"expose", dir.file("a.fits"), "1.000", "light"}, {}},
        {{"expose", dir.file("no such dir/a.fits"), "1.000"}, {}},
        {{"settemp", "cold"}, {}},
        {{"where"}, {"TX_PORT=70000"}},
        {{"where"}, {"TX_TELESCOPE=My.Scope"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + testing::PrintToString(c.env));
        Result r = tx(dir, c.args, c.env, 10);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("tx: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A socket listening on 127.0.0.1, at an ephemeral port stored in port (-1
// when it could not listen).
int loopback_listener(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 64) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    return fd;
}

// A listening socket that accepts connections (the kernel completes them)
// and never says anything.
class SilentServer {
public:
    SilentServer() { fd_ = loopback_listener(port_); }
    ~SilentServer() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

// Every command that needs the server says at once that nothing listens,
// or that the server there stays silent, and ends with status 3.
TEST(Tx, UnreachableOrSilentServerIsReportedAtOnce)
{
    vktest::TempDir dir("vk_tx_");
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    std::string none = std::to_string(free_port()), quiet = std::to_string(silent.port());
    std::vector<std::vector<std::string>> commands = {
        {"start"}, {"park"}, {"goto", "01:00:00", "+01:00:00"}, {"zero", "01:00:00", "+01:00:00"}, {"where"},
        {"center", "1.000"}, {"gettemp"}, {"settemp", "-5"}, {"expose", dir.file("new.fits"), "1.000"}};
    struct Server {
        std::string port;
        std::string message;
    } servers[] = {{none, "cannot reach the INDI server at 127.0.0.1:" + none},
                   {quiet, "the INDI server at 127.0.0.1:" + quiet + " does not answer"}};
    for (const Server& srv : servers) {
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(args[0] + " on port " + srv.port);
            auto began = std::chrono::steady_clock::now();
            Result r = tx(dir, args,
                          {"TX_HOST=127.0.0.1", "TX_PORT=" + srv.port, "TX_ANSWER_WAIT=1", "TMPDIR=" + dir.path()}, 20);
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            EXPECT_EQ(r.status, 3);
            EXPECT_NE(r.err.find(srv.message), std::string::npos) << r.err;
            EXPECT_LT(took, 5.0);
        }
    }
    EXPECT_NE(access(dir.file("new.fits").c_str(), F_OK), 0);
}

// txhelper's conversions: J2000 to the apparent place of date and back
// agree to a milliarcsecond; on 2026-12-16 the Crab's place of date lies
// 22.9' from its J2000 place (precession over 27 years, nutation and
// aberration), as the mount simulator showed before the conversion.
TEST(Tx, HelperConvertsBetweenJ2000AndTheDate)
{
    vktest::TempDir dir("vk_tx_");
    std::string helper = std::string(VK_BIN_DIR) + "/txhelper";
    const std::string when = "1797451200";  // 2026-12-16 20:00 UTC
    auto run = [&](const std::vector<std::string>& args) {
        Result r;
        std::vector<std::string> argv = {helper};
        argv.insert(argv.end(), args.begin(), args.end());
        vktest::RunResult done = vktest::run_program(argv);
        r.status = done.status;
        r.out = done.out;
        r.err = done.err;
        return r;
    };
    struct Case {
        double ra_h, dec;
    } cases[] = {{5.5755389, 22.0145}, {0.0, 0.0}, {18.0, -89.5}, {23.99, 60.0}, {12.0, 89.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ra_h) + " " + std::to_string(c.dec));
        char ra[32], dec[32];
        snprintf(ra, sizeof ra, "%.8f", c.ra_h);
        snprintf(dec, sizeof dec, "%.8f", c.dec);
        Result to = run({"to-date", ra, dec, when});
        ASSERT_EQ(to.status, 0) << to.err;
        double dra = 0, ddec = 0, bra = 0, bdec = 0;
        ASSERT_EQ(sscanf(to.out.c_str(), "%lf %lf", &dra, &ddec), 2) << to.out;
        Result back = run({"to-j2000", std::to_string(dra), std::to_string(ddec), when});
        ASSERT_EQ(back.status, 0) << back.err;
        ASSERT_EQ(sscanf(back.out.c_str(), "%lf %lf", &bra, &bdec), 2) << back.out;
        // std::to_string keeps 6 decimals: 0.0036 s of time, 0.0036".
        EXPECT_LT(arcmin_between(c.ra_h * 15, c.dec, bra * 15, bdec) * 60, 0.1);
        if (c.ra_h == 5.5755389) {
            EXPECT_NEAR(arcmin_between(c.ra_h * 15, c.dec, dra * 15, ddec), 22.9, 0.3);
        }
    }
    for (std::vector<std::string> bad : {std::vector<std::string>{"to-date", "x", "1"}, {"to-date", "1", "95"},
                                         {"to-j2000", "1"}, {"probe", "127.0.0.1", "0", "1"}, {"bogus"}}) {
        SCOPED_TRACE(bad[0]);
        EXPECT_EQ(run(bad).status, 2);
    }
}

// An existing file, or a link under its name, is refused before anything
// is asked of the camera, and stays as it was.
TEST(Tx, ExposeRefusesAnExistingFile)
{
    vktest::TempDir dir("vk_tx_");
    vktest::write_file(dir.file("first.fits"), "the first frame");
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("link.fits").c_str()), 0);
    std::string port = std::to_string(free_port());
    for (const char* name : {"first.fits", "link.fits"}) {
        SCOPED_TRACE(name);
        Result r = tx(dir, {"expose", dir.file(name), "1.000"}, {"TX_HOST=127.0.0.1", "TX_PORT=" + port}, 10);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(dir.file(name) + " exists"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(dir.file("first.fits")), "the first frame");
    EXPECT_NE(access(dir.file("nowhere").c_str(), F_OK), 0);
}

// A listening socket on 127.0.0.1 that answers every connection with a
// few bytes and closes it: a server that is there, for tx's probe.
class AnsweringServer {
public:
    AnsweringServer()
    {
        fd_ = loopback_listener(port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                (void)!write(c, "<x/>\n", 5);
                close(c);
            }
        });
    }
    ~AnsweringServer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a server reports reaches tx's output only as a position, a
// temperature or a file that it is: values that are no number (or no
// position), and a frame path that leaves the directory asked for, end the
// command with status 1 and its reason, and nothing else is touched. The
// INDI clients are stand-ins (tests/support/fake_indi) that report the
// values each case sets.
TEST(Tx, ReportedValuesThatAreNoPositionTemperatureOrFrameAreRefused)
{
    vktest::TempDir dir("vk_tx_");
    AnsweringServer server;
    ASSERT_GT(server.port(), 0);
    const std::string props = dir.file("props");
    ASSERT_EQ(mkdir(props.c_str(), 0700), 0);
    const std::vector<std::string> env = {
        "PATH=" + std::string(VK_SOURCE_DIR) + "/tests/support/fake_indi:" + (getenv("PATH") ? getenv("PATH") : ""),
        "FAKE_INDI_DIR=" + props, "TX_HOST=127.0.0.1", "TX_PORT=" + std::to_string(server.port()),
        "TX_CONFIG=" + dir.file("none"), "TX_EXPOSE_MARGIN=0", "TMPDIR=" + dir.path()};
    auto prop = [&](const std::string& name, const std::string& value) {
        vktest::write_file(props + "/" + name, value);
    };
    prop("Telescope Simulator.CONNECTION.CONNECT", "On");
    prop("CCD Simulator.CONNECTION.CONNECT", "On");
    prop("Telescope Simulator.EQUATORIAL_COORD._STATE", "Ok");

    struct Position {
        std::string ra, dec;
        const char* line;  // the reply's first line; nullptr: refused
    } positions[] = {
        {"5.5", "-20.25", "where done ra=05:30:00.0 dec=-20:15:00"},
        {"1e-05", "0", "where done ra=00:00:00.0 dec=+00:00:00"},
        {"nan", "10", nullptr},          {"inf", "10", nullptr},        {"", "10", nullptr},
        {"abc", "10", nullptr},          {"12 34", "10", nullptr},      {"-1", "10", nullptr},
        {"25", "10", nullptr},           {"1e999", "10", nullptr},      {"5.5\n6", "10", nullptr},
        {"$(touch pwned)", "10", nullptr}, {"0x10", "10", nullptr},     {"5.5", "91", nullptr},
        {"5.5", "-90.5", nullptr},       {"5.5", "nan", nullptr},       {"5.5", "1e400", nullptr},
        {"5.5", "\x1b[2J", nullptr},
    };
    for (const Position& p : positions) {
        SCOPED_TRACE("RA [" + p.ra + "] DEC [" + p.dec + "]");
        prop("Telescope Simulator.EQUATORIAL_COORD.RA", p.ra);
        prop("Telescope Simulator.EQUATORIAL_COORD.DEC", p.dec);
        Result r = tx(dir, {"where"}, env, 20);
        if (p.line) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.lines().empty() ? "" : r.lines()[0], p.line);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("tx: the mount reported no usable position"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        }
    }
    EXPECT_NE(access(dir.file("pwned").c_str(), F_OK), 0);

    struct Temperature {
        std::string value;
        const char* line;
    } temperatures[] = {{"-12.25", "ccd done temp=-12.25"}, {"nan", nullptr}, {"", nullptr},
                        {"cold", nullptr}, {"1e999", nullptr}, {"-inf", nullptr}, {"-5 C", nullptr}};
    for (const Temperature& t : temperatures) {
        SCOPED_TRACE("temperature [" + t.value + "]");
        prop("CCD Simulator.CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE", t.value);
        Result r = tx(dir, {"gettemp"}, env, 20);
        if (t.line) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.lines().empty() ? "" : r.lines()[0], t.line);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("tx: CCD Simulator reported no usable temperature"), std::string::npos) << r.err;
        }
    }

    // The camera's frame path: a file of tx's prefix in the directory, or
    // one reached through a directory of that prefix and "..", outside it.
    const std::string frames = dir.file("frames"), other = dir.file("other");
    ASSERT_EQ(mkdir(frames.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    vktest::write_file(other + "/secret", "not a frame");
    prop("CCD Simulator.CCD_EXPOSURE._STATE", "Ok");
    const std::string path_prop = props + "/CCD Simulator.CCD_FILE_PATH.FILE_PATH";
    auto frame_path = [&](const std::string& tail) {
        vktest::write_file(path_prop, "#!/bin/sh\n"
                                      "d=$(cat \"$FAKE_INDI_DIR/CCD Simulator.UPLOAD_SETTINGS.UPLOAD_DIR\")\n"
                                      "p=$(cat \"$FAKE_INDI_DIR/CCD Simulator.UPLOAD_SETTINGS.UPLOAD_PREFIX\")\n"
                                      "p=${p%XXX}\n" + tail);
        chmod(path_prop.c_str(), 0700);
    };
    ASSERT_TRUE(vktest::write_image(props + "/frame.fits", 8, 4, [](int x, int y) { return long(x + y); }));
    frame_path("cp \"$FAKE_INDI_DIR/frame.fits\" \"$d/${p}001.fits\"; echo \"$d/${p}001.fits\"\n");
    Result r = tx(dir, {"expose", frames + "/a.fits", "0"}, env, 20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "expose done " + frames + "/a.fits\n");
    EXPECT_EQ(read_file(frames + "/a.fits"), read_file(props + "/frame.fits"));
    frame_path("mkdir -p \"$d/${p}x\"; echo \"$d/${p}x/../../other/secret\"\n");
    r = tx(dir, {"expose", frames + "/b.fits", "0"}, env, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the exposure was not written"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(other + "/secret"), "not a frame");
    EXPECT_NE(access((frames + "/b.fits").c_str(), F_OK), 0);
}

// indiserver with the mount and camera simulators on a free loopback port,
// with its own HOME (the drivers keep their settings there) and its own
// local socket. Stopped with its drivers, as one process group, on every
// way out of the test.
class IndiServer {
public:
    explicit IndiServer(const vktest::TempDir& dir) : dir_(dir)
    {
        port_ = free_port();
        pid_ = start({"indiserver", "-p", std::to_string(port_), "-u", dir.file("indi.sock"),
                      "indi_simulator_telescope", "indi_simulator_ccd"},
                     {"HOME=" + dir.path()}, dir.file("server.out"), dir.file("server.err"), true);
        if (pid_ > 0) setpgid(pid_, pid_);
        for (int i = 0; i < 200 && !accepts(port_); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~IndiServer()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int status;
        bool ended = false;
        for (int i = 0; i < 100 && !ended; i++) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Whatever of the group is left (a driver that hangs) goes too.
        kill(-pid_, SIGKILL);
        if (!ended) waitpid(pid_, &status, 0);
    }
    bool ready() const { return pid_ > 0 && accepts(port_); }
    std::vector<std::string> env() const
    {
        return {"TX_HOST=127.0.0.1", "TX_PORT=" + std::to_string(port_), "TX_CONFIG=" + dir_.file("none"),
                "TX_SLEW_TIMEOUT=40", "TX_EXPOSE_MARGIN=20"};
    }
    std::string log() const { return read_file(dir_.file("server.err")); }

private:
    const vktest::TempDir& dir_;
    int port_ = -1;
    pid_t pid_ = -1;  // also the process group of the server and its drivers
};

// Sets an environment variable for the test's lifetime only.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value) : name_(name)
    {
        const char* old = getenv(name.c_str());
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The window's path without the toolkit: the sample settings file's
// templates, expanded and run by the command runner, tx found on PATH, the
// replies read back from each command's own output.
TEST(TxIndi, SampleTemplatesDriveTheMountAndCameraSimulators)
{
    if (!have_indi()) GTEST_SKIP() << NO_INDI;
    vktest::TempDir dir("vk_txindi_");
    IndiServer server(dir);
    ASSERT_TRUE(server.ready()) << server.log();
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const std::string& kv : server.env()) {
        size_t eq = kv.find('=');
        env.push_back(std::make_unique<ScopedEnv>(kv.substr(0, eq), kv.substr(eq + 1)));
    }
    env.push_back(std::make_unique<ScopedEnv>("HOME", dir.path()));
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0700), 0);
    env.push_back(std::make_unique<ScopedEnv>("TMPDIR", dir.file("tmp")));
    std::string path = std::string(VK_BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    env.push_back(std::make_unique<ScopedEnv>("PATH", path));
    vktest::write_file(dir.file(".vornaskelrc"), read_file(std::string(VK_SOURCE_DIR) + "/share/vornaskelrc-indi"));
    init_globals();
    install_null_hooks();
    ASSERT_EQ(load_settings(), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    std::string log;
    auto run = [&](TelescopeTemplate which) {
        TelCommand cmd = expand_command(which, telescope);
        EXPECT_TRUE(cmd.ok) << cmd.message;
        log += "$ " + cmd.text + "\n";
        return run_command(cmd.argv, [&](const std::string& l) { log += l + "\n"; });
    };
    auto where = [&](double& ra, double& dec) {
        RunResult r = run(TEL_WHERE);
        const std::string* reply = reply_line(r);
        return r.status == 0 && reply && parse_where_reply(*reply, ra, dec);
    };

    ASSERT_EQ(run(TEL_START).status, 0) << log << server.log();
    double ra0 = 0, dec0 = 0;
    ASSERT_TRUE(where(ra0, dec0)) << log;
    // Sync on where the mount stands, then a target near it keeps the slew short.
    telescope.ra = ra0;
    telescope.dec = dec0;
    EXPECT_EQ(run(TEL_ZERO).status, 0) << log;
    double ra = fmod(ra0 + 7.5, 360.0), dec = 80.25;
    telescope.ra = ra;
    telescope.dec = dec;
    ASSERT_EQ(run(TEL_POINT).status, 0) << log;
    double got_ra = 0, got_dec = 0;
    ASSERT_TRUE(where(got_ra, got_dec)) << log;
    EXPECT_LT(arcmin_between(ra, dec, got_ra, got_dec), 1.0) << log;

    // The camera writes where the mount points, as J2000: the target the
    // window sent (a J2000 place) within 1'.
    telescope.file = dir.file("pointing.fits");
    telescope.exposure = 1.0;
    telescope.dark = 0;
    ASSERT_EQ(run(CCD_EXPOSE).status, 0) << log;
    double head_ra = sexagesimal_keyword(telescope.file, "OBJCTRA") * 15.0;
    double head_dec = sexagesimal_keyword(telescope.file, "OBJCTDEC");
    EXPECT_LT(arcmin_between(ra, dec, head_ra, head_dec), 1.0)
        << "OBJCTRA/OBJCTDEC " << head_ra << " " << head_dec << "\n" << log;

    // A dark frame written under a name with blanks and shell characters,
    // loaded as a frame.
    std::string file = dir.file("M1 night; $(touch x) 'a'.fits");
    telescope.file = file;
    telescope.exposure = 1.0;
    telescope.dark = 1;
    ASSERT_EQ(run(CCD_EXPOSE).status, 0) << log;
    int n = load_new_frame(file);
    ASSERT_GE(n, 0) << log;
    EXPECT_GT(frame[n].info.width, 0);
    EXPECT_GT(frame[n].info.height, 0);
    EXPECT_NE(access(dir.file("x").c_str(), F_OK), 0);
    // Expose again under the same name: refused, the first frame kept.
    std::string first = read_file(file);
    RunResult again = run(CCD_EXPOSE);
    EXPECT_EQ(again.status, 1) << log;
    EXPECT_NE(log.find(file + " exists"), std::string::npos) << log;
    EXPECT_EQ(read_file(file), first);

    // Center writes its own frame, outside the working directory, twice.
    for (int k = 0; k < 2; k++) {
        RunResult c = run(TEL_CENTER);
        EXPECT_EQ(c.status, 0) << log;
        ASSERT_FALSE(c.tail.empty()) << log;
        const std::string& done = c.tail.back();
        ASSERT_EQ(done.rfind("center done ", 0), 0u) << log;
        std::string center = done.substr(12);
        EXPECT_EQ(center.rfind(dir.file("tmp") + "/", 0), 0u) << center;
        EXPECT_GE(load_new_frame(center), 0) << log;
    }
    EXPECT_NE(access(dir.file("center.fits").c_str(), F_OK), 0);

    telescope.temperature = -5;
    EXPECT_EQ(run(CCD_SETTEMP).status, 0) << log;
    RunResult r = run(CCD_GETTEMP);
    EXPECT_EQ(r.status, 0) << log;
    const std::string* reply = reply_line(r);
    double temp = 99;
    ASSERT_NE(reply, nullptr) << log;
    EXPECT_TRUE(parse_temp_reply(*reply, temp)) << log;
    EXPECT_LE(std::fabs(temp), 270.0);

    EXPECT_EQ(run(TEL_PARK).status, 0) << log;
    EXPECT_EQ(chdir(cwd), 0);
}

// An exposure the camera could not write whole (a disk with 1 MB or with
// nothing left) is said so at once with the system's reason, status 1, and
// nothing is left: neither the frame cut short nor a file under the name
// asked for. With room again the same name takes a whole frame.
TEST(TxIndi, ExposureCutShortByAFullDisk)
{
    if (!have_indi()) GTEST_SKIP() << NO_INDI;
    vktest::TempDir dir("vk_txindi_");
    IndiServer server(dir);
    ASSERT_TRUE(server.ready()) << server.log();
    ASSERT_EQ(tx(dir, {"start"}, server.env()).status, 0) << server.log();
    for (size_t free_bytes : {size_t(1) << 20, size_t(0)}) {
        SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
        vktest::SmallDisk disk(4u << 20);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        ASSERT_EQ(mkdir((disk / "night").c_str(), 0755), 0);
        disk.fill("fill", free_bytes);
        // Well inside the 20 s margin the server's settings give tx.
        Result r = tx(dir, {"expose", disk / "night/a.fits", "1"}, server.env(), 15);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "tx: the exposure could not be written whole: No space left on device\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(vktest::entries_of(disk / "night"), std::vector<std::string>{});
        std::remove((disk / "fill").c_str());
        r = tx(dir, {"expose", disk / "night/a.fits", "1"}, server.env(), 30);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "expose done " + disk / "night/a.fits" + "\n");
        EXPECT_EQ(vktest::entries_of(disk / "night"), std::vector<std::string>{"a.fits"});
    }
}

}  // namespace
