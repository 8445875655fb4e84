// Progress-window entry points: forwarded to the installed interface.
#include "message.hpp"

#include "hooks.hpp"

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
