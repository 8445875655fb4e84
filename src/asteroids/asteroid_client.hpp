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

// Connects to host, sends identifier, drops the greeting (a greeting that
// begins with "ERROR" is the server's answer: it becomes the reply and no
// request is sent), sends request and
// collects the reply (at most ASTEROID_MAX_REPLY bytes) split into lines (a
// last piece without a line end counts as a line, except when the reply was
// cut at its limit). Where the interface shows progress (progress_shown()),
// shows the progress window and, on failure, the alert; elsewhere nothing.
// Returns false on failure (lines then empty), also when
// the whole exchange has not ended within asteroid_exchange_ms(); a reply
// ended early by the peer or a read error keeps what was read.
bool asteroid_exchange(const char* host, const char* identifier, const std::string& request,
                       std::vector<std::string>& lines);
