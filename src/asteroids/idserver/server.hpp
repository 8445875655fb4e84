// The identification server's network side: listens on a TCP address and
// speaks the protocol's exchange on each connection (identifier, greeting,
// request, reply, every message NUL-terminated).
#pragma once

#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"

// Longest identifier and request read, and the wait for each, ms.
constexpr size_t IDSERVER_MAX_IDENTIFIER = 256;
constexpr size_t IDSERVER_MAX_REQUEST = 4096;
constexpr int IDSERVER_WAIT_MS = 30000;
// Connections served at the same time.
constexpr int IDSERVER_CONNECTIONS = 4;

// A listening socket on address:port (port 0: any free one); -1 with a
// message on failure. The port actually bound is stored back.
int idserver_listen(const std::string& address, int& port, std::string& error);

// Serves connections on the listening socket for ever.
[[noreturn]] void idserver_serve(int listen_fd, const std::vector<Orbit>& orbits);

// One exchange on a connected socket (closed by the caller).
void idserver_exchange(int fd, const std::vector<Orbit>& orbits);
