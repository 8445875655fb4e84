// Problem reports and the progress-window entry points: forwarded to the
// installed interface.
#include "message.hpp"

#include "hooks.hpp"

void report_problem(const char* title, const char* line1, const char* line2, const char* batch)
{
    hooks.problem(title ? title : "", line1 ? line1 : "", line2 ? line2 : "", batch);
}

bool progress_shown()
{
    return hooks.shows_progress();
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
