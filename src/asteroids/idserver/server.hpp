// The identification server's network side: listens on a TCP address and
// speaks the protocol's exchange on each connection (identifier, greeting,
// request, reply, every message NUL-terminated).
#pragma once

#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"

// Longest identifier and request kept (longer ones are read and dropped).
constexpr size_t IDSERVER_MAX_IDENTIFIER = 256;
constexpr size_t IDSERVER_MAX_REQUEST = 4096;
// Time a connection may take for all its reading and sending, ms.
constexpr int IDSERVER_CONNECTION_MS = 60000;
// Connections served at the same time; up to IDSERVER_BUSY_CONNECTIONS
// more are answered "ERROR busy" within IDSERVER_BUSY_MS, others closed.
constexpr int IDSERVER_CONNECTIONS = 4;
constexpr int IDSERVER_BUSY_CONNECTIONS = 16;
constexpr int IDSERVER_BUSY_MS = 3000;

// A listening socket on address:port (port 0: any free one); -1 with a
// message on failure. The port actually bound is stored back.
int idserver_listen(const std::string& address, int& port, std::string& error);

// Serves connections on the listening socket for ever.
[[noreturn]] void idserver_serve(int listen_fd, const std::vector<Orbit>& orbits);

// One exchange on a connected socket (made non-blocking here, closed by
// the caller), within IDSERVER_CONNECTION_MS.
void idserver_exchange(int fd, const std::vector<Orbit>& orbits);
