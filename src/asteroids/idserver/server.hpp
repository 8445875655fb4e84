// The identification server's network side: listens on a TCP address and
// speaks the protocol's exchange on each connection (identifier, greeting,
// request, reply, every message NUL-terminated).
//
// One thread reads the identifiers and requests of all connections at once
// and sends the greetings and replies, never waiting on any one client; a
// complete request goes to the computing threads (started once, with the
// server), so that a client that has not delivered its request holds none
// of them. They take the requests of the client addresses in turn; a
// request whose connection closes before its reply is given up. A
// connection whose request is not complete within its deadline is closed
// without a reply; a reply not taken within its own deadline is dropped
// with the connection.
#pragma once

#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"

// Longest identifier and request kept (longer ones are read and dropped).
constexpr size_t IDSERVER_MAX_IDENTIFIER = 256;
constexpr size_t IDSERVER_MAX_REQUEST = 4096;

// The server's limits; the defaults are the program's.
struct IdServerLimits {
    // From accept until the request's NUL has arrived, ms: identifier,
    // greeting and request together.
    int request_ms = 10000;
    // From the reply being ready until its last byte is sent, ms.
    int reply_ms = 30000;
    // Connections open at once. When a new one would exceed it, the open
    // connection idle longest (no byte read or sent) whose request is not
    // being computed is closed to make room.
    int max_connections = 256;
    // Computing threads; 0: one per processor, at most 8.
    int threads = 0;
    // Requests of one client address waiting or being computed at once; a
    // further one gets "ERROR too many requests from this address".
    int per_address = 32;
};

// A listening socket on address:port (port 0: any free one); -1 with a
// message on failure. The port actually bound is stored back.
int idserver_listen(const std::string& address, int& port, std::string& error);

// Serves connections on the listening socket for ever. max_connections is
// lowered to what the process's descriptor limit allows.
[[noreturn]] void idserver_serve(int listen_fd, const std::vector<Orbit>& orbits,
                                 const IdServerLimits& limits = IdServerLimits());
