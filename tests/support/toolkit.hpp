// The toolkit inside a GUI test program: opening it on the test's X server,
// letting it draw, reading window titles and clicking with xdotool.
// Header only: the GUI suites link the toolkit, the shared support library
// does not.
#pragma once

#include <X11/Xlib.h>
#include <forms.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vktest {

// Opens the toolkit on $DISPLAY under the program name prog; false when
// there is no display.
inline bool open_toolkit(const char* prog)
{
    static std::string name;
    static char* argv[2] = {nullptr, nullptr};
    name = prog;
    argv[0] = &name[0];
    int argc = 1;
    return fl_initialize(&argc, argv, "VornaskelTest", nullptr, 0) != nullptr;
}

// What to say when open_toolkit fails.
inline std::string no_display()
{
    return std::string("no X display (DISPLAY=") + (getenv("DISPLAY") ? getenv("DISPLAY") : "") + ")";
}

// Lets the toolkit map and draw what was shown.
inline void settle()
{
    // At least 20 rounds, then on until ten rounds in a row found no event
    // (a loaded machine delivers another client's synthetic events late).
    Display* d = fl_get_display();
    XSync(d, False);
    int quiet = 0;
    for (int i = 0; i < 400 && (i < 20 || quiet < 10); i++) {
        bool busy = XPending(d) > 0;
        FL_OBJECT* o = fl_check_forms();
        if (o == FL_EVENT) {
            XEvent ev;
            fl_XNextEvent(&ev);
        }
        quiet = busy ? 0 : quiet + 1;
        usleep(5000);
        if (quiet == 5) XSync(d, False);
    }
}

inline std::string window_title(Window w)
{
    char* name = nullptr;
    std::string t;
    if (XFetchName(fl_get_display(), w, &name) && name) {
        t = name;
        XFree(name);
    }
    return t;
}

// Starts xdotool with the arguments, without waiting for it; -1 when it
// cannot be started.
inline pid_t spawn_xdotool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string prog = "xdotool";
    argv.push_back(&prog[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The exit status of pid, waiting for it; -1 if it did not start or exit.
inline int wait_exit(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Clicks button 1 at (x, y) inside the window, without waiting: the click
// may land while the program under test waits in the toolkit's loop.
inline pid_t click(Window w, int x, int y)
{
    return spawn_xdotool({"mousemove", "--sync", "--window", std::to_string(w), std::to_string(x),
                          std::to_string(y), "click", "1"});
}

// The text of an input field ("" when it has none).
inline std::string input(FL_OBJECT* o)
{
    const char* t = fl_get_input(o);
    return t ? t : "";
}

// Types text into an input field and completes the entry, as leaving the
// field would.
inline void enter(FL_OBJECT* o, const std::string& text)
{
    fl_set_input(o, text.c_str());
    fl_call_object_callback(o);
}

}  // namespace vktest
