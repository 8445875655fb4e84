// The settings file: read, written and read again. A second save after a
// second read must write what the first save wrote after one read: reader
// and writer agree on every value once it has been through them.
#include <cstdlib>

#include "blink.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "settings.hpp"

namespace {

std::string rc() { return fuzz::work_dir() + "/.vornaskelrc"; }

std::string save_and_read()
{
    if (save_settings() != VK_OK) abort();
    return fuzz::read_file(rc());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("HOME", fuzz::work_dir().c_str(), 1);
    install_null_hooks();
    if (fuzz::writing_seeds()) {
        init_globals();
        fuzz::seed("start-up", save_and_read());
        catalog[CAT_USNO].path = "/media/obs/USNO A2";
        observatory.observer = "A. Observer";
        observatory.code = 106;
        state.width = 1200;
        defvals.match.fitorder = 3;
        mail.title = "Astrometry";
        telescope.templates[TEL_POINT] = "point %r %d";
        const std::string text = save_and_read();
        fuzz::seed("values", text);
        std::string crlf;
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        fuzz::seed("crlf", crlf);
        fuzz::seed("older-names", "COLOR 1\nINVERSE 0\nDELAY 2.5\nUnknown x\n");
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    init_globals();
    install_null_hooks();
    fuzz::write_file(rc(), data, size);
    load_settings();
    save_and_read();
    init_globals();
    load_settings();
    const std::string first = save_and_read();
    init_globals();
    load_settings();
    if (save_and_read() != first) abort();
    return 0;
}
