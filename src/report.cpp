// The astrometry report and its Save.
#include "report.hpp"

#include <cerrno>

#include "files.hpp"
#include "hooks.hpp"
#include "mail.hpp"

std::vector<std::string> report_lines;

namespace {
// These live for the whole run, so each Save starts the selector from the last use's values.
std::string directory, pattern = "*.rep", name;
}  // namespace

int save_report()
{
    std::string chosen = hooks.select_file(SELECTOR_REPORT, "Choose output file", directory, pattern, name);
    if (chosen.empty()) return 1;
    if (save_lines(chosen, report_lines) != 0) {
        // The alert shows only the last path component: "/home/u/night.rep" gives "night.rep".
        size_t slash = chosen.rfind('/');
        std::string base = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
        hooks.alert("Can not open file", base.c_str(), with_reason("for writing!", errno).c_str());
        return 1;
    }
    return 0;
}
