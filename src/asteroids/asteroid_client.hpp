// The exchange with the identification server shared by both requests.
#pragma once

#include <string>
#include <vector>

// Port and wait limit in use (ASTEROID_PORT and ASTEROID_WAIT_MS unless a
// test changed them).
int asteroid_port();
int asteroid_wait_ms();
// The limit of the whole exchange in use (ASTEROID_EXCHANGE_MS unless a
// test changed it).
int asteroid_exchange_ms();

// How an exchange ended.
enum class ExchangeEnd {
    Replied,    // the whole reply (or the greeting's ERROR answer) was read
    Failed,     // no reply: no connection, a failed write, silence, or the
                // connection ended before the reply began; alerted
    CutShort,   // the reply began but the connection ended, failed or fell
                // silent before its end; not alerted (the caller names
                // what was read)
    Cancelled,  // Cancel was pressed in the progress window; not alerted
};

// Connects to host, sends identifier, drops the greeting (a greeting that
// begins with "ERROR" is the server's answer: it becomes the reply and no
// request is sent), sends request and collects the reply (at most
// ASTEROID_MAX_REPLY bytes) split into lines (a last piece without a line
// end counts as a line, except when the reply was cut at its limit). Where
// the interface shows progress (progress_shown()), shows the progress
// window, polls its Cancel through the interface while it waits, and on a
// failure shows the alert; elsewhere nothing. Returns true when the reply
// was read to its end (how = Replied); false otherwise, also when the whole
// exchange has not ended within asteroid_exchange_ms(), how (when given)
// saying why; lines are then empty, except after CutShort, when they hold
// the complete lines that came.
bool asteroid_exchange(const char* host, const char* identifier, const std::string& request,
                       std::vector<std::string>& lines, ExchangeEnd* how = nullptr);
