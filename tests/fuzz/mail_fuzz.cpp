// The Mail window's message file: loaded as the window's first opening
// loads it, an observation line appended, saved to its file and loaded
// again. The lines are the file's lines, and what is saved is loaded back
// as it was.
#include <cstdlib>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "mail.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    if (fuzz::writing_seeds()) {
        fuzz::seed("report", "COD 500\nOBS J. Smith\nTEL 0.4-m reflector\nACK Wed Dec 16 10:01:17 2026\n"
                             "     K24A00A  C2024 03 01.91701 10 00 00.00 +30 00 00.0          15.2 R      500\n");
        fuzz::seed("odd", std::string("no line end\r\n\n\n") + std::string(300, 'x') + "\n\t\x01\xff\n" +
                              std::string(1, '\0') + "after a NUL");
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::write_file("m.mail", text);
    init_globals();
    install_null_hooks();
    forget_message();
    mail.file = "m.mail";
    load_message_once();
    // One list line per file line, the line feeds removed.
    std::string joined;
    for (size_t i = 0; i < message_lines.size(); i++) joined += message_lines[i] + "\n";
    if (!(joined == text || (!text.empty() && text.back() != '\n' && joined == text + "\n"))) abort();
    if (message_unsaved()) abort();
    const std::string line = "     K24A00A  C2024 03 01.91701 10 00 00.00 +30 00 00.0          15.2 R      500";
    append_observation(line);
    if (!message_unsaved()) abort();
    const std::vector<std::string> kept = message_lines;
    if (save_message_to_its_file() != 0) abort();
    forget_message();
    mail.file = "m.mail";
    load_message_once();
    if (message_lines != kept || message_unsaved()) abort();
    forget_message();
    return 0;
}
