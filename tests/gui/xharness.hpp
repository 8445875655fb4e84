// Runs the real program under a private X server and drives it the way a
// user would: xdotool for the pointer and keys, Xlib for window titles and
// for reading pixels back from the screen.
//
// Each fixture starts its own Xvfb, so suites running side by side never
// share a pointer or a window list.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros of these names collide with GoogleTest's templates.
#undef None
#undef Bool
#include <fcntl.h>
#include <fitsio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/tempdir.hpp"

extern char** environ;

namespace xh {

inline void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits until pred holds, polling; gives up after limit_ms (a safety net
// against a hung program, not a measurement).
inline bool wait_for(const std::function<bool()>& pred, int limit_ms = 15000)
{
    for (int t = 0; t < limit_ms; t += 20) {
        if (pred()) return true;
        pause_ms(20);
    }
    return pred();
}

using vktest::read_file;
using vktest::write_file;

// A temporary directory removed with its contents at the end.
struct TempDir : vktest::TempDir {
    TempDir() : vktest::TempDir("vkgui.") {}
};

// Writes a 16-bit FITS image of w x h pixels; value(x, y) gives pixel
// (x, y) with y counting FITS rows from 1 downwards in the array.
inline void write_fits(const std::string& path, int w, int h, const std::function<int(int, int)>& value,
                       const std::vector<std::string>& extra_cards = {})
{
    unlink(path.c_str());
    fitsfile* f = nullptr;
    int status = 0;
    long naxes[2] = {w, h};
    fits_create_diskfile(&f, path.c_str(), &status);
    fits_create_img(f, USHORT_IMG, 2, naxes, &status);
    for (const std::string& card : extra_cards) fits_write_record(f, card.c_str(), &status);
    std::vector<unsigned short> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px[static_cast<size_t>(y) * w + x] = static_cast<unsigned short>(value(x, y));
    fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(px.size()), px.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << "writing " << path;
}

// Starts argv with env; standard input from /dev/null, output and errors to
// the files named (or /dev/null). The child dies with the test process, so a
// crashed test leaves no program or server behind.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& out_path = "", const std::string& err_path = "", int keep_fd = -1,
                   const std::string& cwd = "")
{
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.empty() ? "/dev/null" : err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Nothing else of the test process (its output pipe above all) stays open.
    for (int fd = 3; fd < 1024; fd++)
        if (fd != keep_fd) close(fd);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
}

// Exit status of pid, waiting at most limit_ms; -1 while still running.
inline int wait_exit(pid_t pid, int limit_ms)
{
    int status = 0;
    for (int t = 0; t <= limit_ms; t += 20) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -2;
        pause_ms(20);
    }
    return -1;
}

// A private X server, 1600 x 1200 unless another screen is asked for
// (Xvfb's -screen form, such as "1024x768x24").
class Server {
public:
    explicit Server(const std::string& screen = "1600x1200x24")
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> env;
        for (char** p = environ; *p; p++) env.push_back(*p);
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, env,
                     "", "", fds[1]);
        close(fds[1]);
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') num.push_back(c);
        close(fds[0]);
        if (!num.empty()) name_ = ":" + num;
        if (!name_.empty()) dpy_ = XOpenDisplay(name_.c_str());
        // Windows come and go while the tests look at them: a request on a
        // window that has just gone fails, and that failure is no error here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Server()
    {
        if (dpy_) XCloseDisplay(dpy_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
    }
    const std::string& name() const { return name_; }
    Display* display() const { return dpy_; }
    bool ok() const { return dpy_ != nullptr; }

private:
    pid_t pid_ = -1;
    std::string name_;
    Display* dpy_ = nullptr;
};

struct WindowInfo {
    Window id = 0;
    std::string title;
    int x = 0, y = 0, w = 0, h = 0;
};

// Top-level windows that are mapped, with their titles and positions.
inline std::vector<WindowInfo> windows(Display* d)
{
    std::vector<WindowInfo> out;
    XSync(d, False);
    Window root = DefaultRootWindow(d), parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return out;
    for (unsigned int i = 0; i < n; i++) {
        XWindowAttributes at;
        if (!XGetWindowAttributes(d, kids[i], &at) || at.map_state != IsViewable) continue;
        char* name = nullptr;
        WindowInfo w;
        w.id = kids[i];
        if (XFetchName(d, kids[i], &name) && name) {
            w.title = name;
            XFree(name);
        }
        w.x = at.x;
        w.y = at.y;
        w.w = at.width;
        w.h = at.height;
        out.push_back(w);
    }
    if (kids) XFree(kids);
    return out;
}

inline bool find_window(Display* d, const std::string& title, WindowInfo* found = nullptr)
{
    for (const WindowInfo& w : windows(d))
        if (w.title == title) {
            if (found) *found = w;
            return true;
        }
    return false;
}

// What a window manager sends when the user presses a window's close box.
inline void send_close(Display* d, Window w)
{
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// The contents of a window as 0xRRGGBB values, row by row.
struct Capture {
    int w = 0, h = 0;
    std::vector<unsigned long> rgb;
    unsigned long at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0xffffffff;
        return rgb[static_cast<size_t>(y) * w + x];
    }
};

inline int mask_shift(unsigned long m)
{
    int s = 0;
    while (m && !(m & 1)) {
        m >>= 1;
        s++;
    }
    return s;
}

inline Capture capture(Display* d, Window win)
{
    Capture c;
    XSync(d, False);
    XWindowAttributes at;
    if (!XGetWindowAttributes(d, win, &at)) return c;
    XImage* im = XGetImage(d, win, 0, 0, at.width, at.height, AllPlanes, ZPixmap);
    if (!im) return c;
    c.w = at.width;
    c.h = at.height;
    c.rgb.resize(static_cast<size_t>(c.w) * c.h);
    Visual* v = at.visual;
    int rs = mask_shift(v->red_mask), gs = mask_shift(v->green_mask), bs = mask_shift(v->blue_mask);
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) {
            unsigned long p = XGetPixel(im, x, y);
            unsigned long r = (p & v->red_mask) >> rs, g = (p & v->green_mask) >> gs, b = (p & v->blue_mask) >> bs;
            c.rgb[static_cast<size_t>(y) * c.w + x] = (r << 16) | (g << 8) | b;
        }
    XDestroyImage(im);
    return c;
}

inline int grey_of(unsigned long rgb)
{
    return static_cast<int>(((rgb >> 16) & 255) + ((rgb >> 8) & 255) + (rgb & 255)) / 3;
}

// The program under test with a temporary HOME holding a settings file.
class Program {
public:
    Program(const Server& x, const TempDir& home) : x_(x), home_(home) {}
    ~Program() { stop(); }

    void start(const std::vector<std::string>& args, const std::vector<std::string>& more_env = {})
    {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"HOME=" + home_.path(), "DISPLAY=" + x_.name(),
                                        "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
        env.insert(env.end(), more_env.begin(), more_env.end());
        // The pointer starts at the same place in every run.
        xdo({"mousemove", "200", "250"});
        // Started in its home directory, where the file selector opens.
        pid_ = spawn(argv, env, home_.file("stdout"), home_.file("stderr"), -1, home_.path());
    }

    // Waits for both main windows and moves them apart: the panel to the
    // top-left corner and the blink window beside it.
    bool wait_ready()
    {
        bool ok = wait_for([&] {
            return find_window(x_.display(), "Vornaskel", &panel) && blinker_window(&blinker);
        });
        if (!ok) return false;
        xdo({"windowmove", std::to_string(panel.id), "0", "0"});
        xdo({"windowmove", std::to_string(blinker.id), "400", "0"});
        wait_for([&] {
            find_window(x_.display(), "Vornaskel", &panel);
            blinker_window(&blinker);
            return panel.x == 0 && blinker.x == 400;
        });
        pause_ms(200);
        return true;
    }

    // The blink window: the top-level window of 1000 pixels or more wide.
    bool blinker_window(WindowInfo* w)
    {
        for (const WindowInfo& i : windows(x_.display()))
            if (i.w >= 900 && i.h >= 800 && i.title != "Vornaskel") {
                *w = i;
                return true;
            }
        return false;
    }

    std::string blinker_title()
    {
        WindowInfo w;
        return blinker_window(&w) ? w.title : std::string();
    }

    void xdo(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        vktest::RunOptions how;
        how.env = std::vector<std::string>{"DISPLAY=" + x_.name(), "PATH=" + std::string(getenv("PATH"))};
        how.limit_s = 10;
        vktest::run_program(argv, how);
    }

    // Clicks at window position (x, y) of the window of the given title origin.
    void click_at(int sx, int sy, int button = 1)
    {
        xdo({"mousemove", std::to_string(sx), std::to_string(sy)});
        pause_ms(50);
        xdo({"click", std::to_string(button)});
        pause_ms(150);
    }
    void click_panel(int x, int y, int button = 1) { click_at(panel.x + x, panel.y + y, button); }
    void click_blinker(int x, int y, int button = 1) { click_at(blinker.x + x, blinker.y + y, button); }

    // Answers the toolkit's question box by pressing Yes or No.
    bool answer_question(bool yes)
    {
        WindowInfo q;
        if (!wait_for([&] { return find_window(x_.display(), "Question", &q); })) return false;
        pause_ms(200);
        click_at(q.x + (yes ? 125 : 335), q.y + 103);
        return true;
    }

    // Answers the toolkit's choice box of three buttons by the number key
    // of one ("1" to "3"), given to the box with the pointer over it.
    bool answer_choice(const char* key)
    {
        WindowInfo c;
        if (!wait_for([&] { return find_window(x_.display(), "Choice", &c); }, 5000)) return false;
        pause_ms(200);
        xdo({"mousemove", std::to_string(c.x + c.w / 2), std::to_string(c.y + 40)});
        pause_ms(150);
        xdo({"windowfocus", std::to_string(c.id)});
        pause_ms(100);
        xdo({"key", key});
        return true;
    }

    // A pop-up menu window: mapped, small, untitled or titled with the
    // menu's label (push menus show it as a title row).
    bool popup(WindowInfo* w, const std::string& title = "")
    {
        for (const WindowInfo& i : windows(x_.display()))
            if (i.title == title && i.w < 400 && i.h > 20) {
                *w = i;
                return true;
            }
        return false;
    }

    // Opens the menu whose button is at screen (sx, sy) with a press, and
    // returns which of its n items are selectable (their labels are drawn in
    // black; greyed ones are not). The menu is left without a choice.
    std::vector<bool> menu_items(int sx, int sy, int n)
    {
        std::vector<bool> active;
        xdo({"mousemove", std::to_string(sx), std::to_string(sy)});
        pause_ms(50);
        xdo({"mousedown", "1"});
        WindowInfo pop;
        if (wait_for([&] { return popup(&pop); })) {
            pause_ms(300);
            Capture c = capture(x_.display(), pop.id);
            for (int i = 0; i < n; i++) {
                bool dark = false;
                for (int y = i * c.h / n; y < (i + 1) * c.h / n && !dark; y++)
                    for (int x = 0; x < c.w && !dark; x++) dark = grey_of(c.at(x, y)) < 40;
                active.push_back(dark);
            }
        }
        xdo({"mousemove", std::to_string(sx + 600), std::to_string(sy + 500)});
        pause_ms(50);
        xdo({"mouseup", "1"});
        wait_for([&] { return !popup(&pop); });
        pause_ms(100);
        return active;
    }

    // Chooses item k (1-based) of n from the menu whose button is at (sx, sy);
    // a titled pop-up has a title row of an item's height above the items.
    bool choose(int sx, int sy, int k, int n, const std::string& title = "")
    {
        xdo({"mousemove", std::to_string(sx), std::to_string(sy)});
        pause_ms(50);
        xdo({"mousedown", "1"});
        WindowInfo pop;
        bool ok = wait_for([&] { return popup(&pop, title); });
        if (ok) {
            pause_ms(200);
            int rows = title.empty() ? n : n + 1, row = title.empty() ? k : k + 1;
            int y = pop.y + (2 * row - 1) * pop.h / (2 * rows);
            xdo({"mousemove", std::to_string(pop.x + pop.w / 2), std::to_string(y)});
            pause_ms(100);
        }
        xdo({"mouseup", "1"});
        pause_ms(200);
        return ok;
    }

    std::vector<bool> astrometry_items() { return menu_items(blinker.x + 60, blinker.y + 22, 12); }
    bool astrometry(int k) { return choose(blinker.x + 60, blinker.y + 22, k, 12); }
    bool help(int k) { return choose(panel.x + 147, panel.y + 462, k, 2, "Help"); }

    Capture blinker_capture() { return capture(x_.display(), blinker.id); }

    int wait_exit_status(int limit_ms = 10000)
    {
        if (pid_ <= 0) return -2;
        int s = wait_exit(pid_, limit_ms);
        if (s != -1) pid_ = -1;
        return s;
    }
    bool running() { return pid_ > 0 && wait_exit(pid_, 0) == -1; }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }
    std::string err() const { return read_file(home_.file("stderr")); }

    WindowInfo panel, blinker;
    std::string program = std::string(VK_BIN_DIR) + "/vornaskel";  // the program started

private:
    const Server& x_;
    const TempDir& home_;
    pid_t pid_ = -1;
};

}  // namespace xh
