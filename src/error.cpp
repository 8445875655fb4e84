// Error-list entry points: forwarded to the installed interface.
#include "error.hpp"

#include "hooks.hpp"

void show_errors(const std::vector<std::string>& texts)
{
    hooks.show_errors(texts);
}

void show_errors(int count, const char* const* texts)
{
    std::vector<std::string> t;
    for (int i = 0; i < count; i++) t.emplace_back(texts[i] ? texts[i] : "");
    hooks.show_errors(t);
}
