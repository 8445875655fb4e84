// Problem reports and the progress-window entry points: forwarded to the
// installed interface.
#include "message.hpp"

#include <cstdio>

#include "blink.hpp"
#include "hooks.hpp"

void report_problem(const char* title, const char* line1, const char* line2, const char* batch)
{
    if (state.interactive) {
        hooks.alert(title ? title : "", line1 ? line1 : "", line2 ? line2 : "");
        return;
    }
    if (batch != nullptr) {
        fputs(batch, stderr);
        return;
    }
    for (const char* p : {title, line1, line2})
        if (p && *p) fprintf(stderr, "%s\n", p);
}

void open_message(const char* title)
{
    hooks.open_message(title ? title : "");
}

void write_message(const char* text)
{
    hooks.write_message(text ? text : "");
}

void close_message()
{
    hooks.close_message();
}

bool message_cancelled()
{
    return hooks.poll_cancel();
}
