// Batch and null installations of the hook table and the events.
#include "hooks.hpp"

#include <cstdio>
#include <cstring>

Hooks hooks;

namespace {
struct NullHooksInstaller {
    NullHooksInstaller() { install_null_hooks(); }
} null_hooks_installer;

// Reads one answer line from standard input; false at end of input.
bool read_answer(std::string& line)
{
    line.clear();
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return c != EOF || !line.empty();
}
}  // namespace

void install_null_hooks()
{
    hooks.alert = [](const char*, const char*, const char*) {};
    hooks.question = [](const char*) { return 0; };
    hooks.choice = [](const char*, const char*, const char*, const char*) { return 0; };
    hooks.show_errors = [](const std::vector<std::string>&) {};
    hooks.open_message = [](const char*) {};
    hooks.write_message = [](const char*) {};
    hooks.close_message = [] {};
    hooks.poll_cancel = [] { return false; };
    hooks.select_file = [](int, const char*, std::string&, std::string&, std::string&) {
        return std::string();
    };
    hooks.fill_report = [](const std::vector<std::string>&) {};
    hooks.show_wcs = [](const std::vector<std::string>&, const std::vector<std::string>&) { return 2; };
    hooks.frame_loaded.clear();
    hooks.frame_changed.clear();
    hooks.frame_removed.clear();
    hooks.observation_appended.clear();
}

// The lists are copied before the calls: a subscriber may subscribe another
// one (a window built on its first event) without invalidating the loop.
void notify_frame_loaded(int n)
{
    const auto subscribers = hooks.frame_loaded;
    for (const auto& s : subscribers) s(n);
}

void notify_frame_changed(int n, FrameChange what)
{
    const auto subscribers = hooks.frame_changed;
    for (const auto& s : subscribers) s(n, what);
}

void notify_frame_removed(int n)
{
    const auto subscribers = hooks.frame_removed;
    for (const auto& s : subscribers) s(n);
}

void notify_observation_appended(const std::string& line)
{
    const auto subscribers = hooks.observation_appended;
    for (const auto& s : subscribers) s(line);
}

void install_batch_hooks()
{
    install_null_hooks();
    hooks.alert = [](const char* title, const char* l1, const char* l2) {
        const char* parts[3] = {title, l1, l2};
        for (const char* p : parts)
            if (p && *p) fprintf(stderr, "%s\n", p);
    };
    hooks.show_errors = [](const std::vector<std::string>& texts) {
        for (const std::string& t : texts) {
            fputs(t.c_str(), stderr);
            if (t.empty() || t.back() != '\n') fputc('\n', stderr);
        }
    };
    hooks.question = [](const char* text) {
        fprintf(stderr, "%s [y/n] ", text);
        std::string a;
        if (!read_answer(a)) return 0;
        return (a[0] == 'y' || a[0] == 'Y') ? 1 : 0;
    };
    // Nobody may be there to choose: any line, Return included, takes the
    // first (default) button, and only the end of input gives up.
    hooks.choice = [](const char* text, const char*, const char*, const char*) {
        fprintf(stderr, "%s", text);
        if (!*text || text[strlen(text) - 1] != '\n') fputc('\n', stderr);
        std::string a;
        return read_answer(a) ? 1 : 0;
    };
}
