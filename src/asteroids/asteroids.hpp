// Client of the minor-planet identification server.
//
// Two requests exist. The field request ("fits") sends a frame's WCS, size
// and mid-exposure Julian day and gets back every known object in the image;
// get_asteroids turns them into the frame's markers and image stars. The
// position request ("check") sends a sky position, a time and a search
// radius and gets back the known objects near it, for the identification of
// a clicked object.
//
// Protocol (TCP over IPv4, port ASTEROID_PORT of the server host): every
// message in both directions is a text followed by one NUL byte. The client
// connects, sends the user identifier, reads and drops the server's
// greeting, sends one request, reads one reply and closes the connection.
// Each piece of at most 81 bytes is waited for at most 30 s.
//
// Reply lines: the first blank-separated token is the object's number (0
// when it is not a number); columns 7 to 24 (counted from 1) are the
// designation; from column 26 on follow blank-separated tokens: field reply
// RA (h:m:s), Dec (signed d:m:s), x, y (0-based pixels), magnitude; position
// reply RA, Dec, magnitude, distance. Shorter lines, lines lacking a token
// and, in a field reply, lines holding "ERROR" or "WARNING" are no objects.
// An object line with a token that cannot be read (an angle out of range or
// not written as one, a number that is none) or with a value no object can
// have (a negative number or one beyond ASTEROID_MAX_NUMBER, a negative
// distance, a field position far off the frame: see get_asteroids) is an
// unreadable record: it is skipped, and the requests count such records for
// the user's message.
//
// The exchange shows its progress window, polls its Cancel while it waits
// and alerts its failures where the installed interface shows progress;
// elsewhere it shows nothing. A reply is only an answer when it arrives
// whole, up to its NUL: a connection that ends, fails or falls silent
// before that is a failure ("Server timeout or error", with a line naming
// the partial reply when part of one came), never an empty sky. A refusal
// by the server and a frame without a solution are alerts.
//
// asteroids/ holds this client (core), its blink-window button
// (asteroids_form.cpp, front end) and idserver/, the server itself with its
// own small main.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "blink.hpp"

// One object of a reply.
struct AsteroidRecord {
    double x;                // pixel column, 0-based (field replies)
    double y;                // pixel row, 0-based (field replies)
    double ra;               // right ascension, degrees
    double dec;              // declination, degrees
    float mag;               // magnitude
    int32_t number;          // minor-planet number, 0 when unnumbered
    char designation[40];    // 18 columns of the reply, blanks kept, NUL-terminated
    float distance;          // distance from the requested position, server's radius unit (position replies)
};

// A request keeps at most this many records; callers provide room for them.
constexpr int ASTEROID_MAX_RECORDS = 200;
// The server's TCP port.
constexpr int ASTEROID_PORT = 58972;
// Longest wait for the connection and for each piece of a message, ms.
constexpr int ASTEROID_WAIT_MS = 30000;
// Longest time the whole exchange may take, connecting included, ms.
constexpr int ASTEROID_EXCHANGE_MS = 60000;
// Most bytes of a reply that are collected; the rest is not read.
constexpr size_t ASTEROID_MAX_REPLY = 1 << 20;
// The largest minor-planet number there can be: the largest the MPC's
// packed form of numbers, which every orbit file uses, can hold.
constexpr int32_t ASTEROID_MAX_NUMBER = 15396335;

// How a request ended, for the caller's message.
enum class AsteroidOutcome {
    Answered,   // the server's whole reply was read (with objects or none)
    NotAsked,   // nothing was sent: server or identifier unset, or no sky position
    Failed,     // the request failed and the user was told so (where alerts are shown)
    Cancelled,  // the user pressed Cancel in the progress window
};

// Field request for frame n (its header WCS, NAXIS1/2 and jd); with objects
// found it replaces the frame's markers (yellow boxes of size 5, labelled
// with the number, or the designation for an unnumbered object) and its
// image-star list, marker k belonging to star k. Afterwards the frame's
// stars are announced as changed (the interactive program draws it again).
// An object more than the frame's width or height off the frame is no
// place on it (the request asks for the objects on the image; a server may
// list some just beyond its edges): an unreadable record. Returns the
// number of objects (0 leaves the frame unchanged), or -1 on failure or
// Cancel (frame unchanged) and at once, without any contact, when server
// or identifier is unset. unreadable, when given, receives the number of
// unreadable records the reply held (0 on failure); outcome, when given,
// how the request ended.
int get_asteroids(std::vector<Frame>& frames, int n, const char* server, const char* identifier, float maxmag,
                  int* unreadable = nullptr, AsteroidOutcome* outcome = nullptr);

// Position request: objects near (ra, dec) (degrees) at Julian day jd within
// radius (the server's unit) and brighter than maxmag, stored in records
// (room for ASTEROID_MAX_RECORDS). Returns their number, or -1 on failure
// or Cancel and at once, without contacting anyone or showing anything,
// when the server or identifier is unset or empty. unreadable and outcome
// as for get_asteroids.
int check_asteroid(AsteroidRecord* records, double jd, double ra, double dec, double radius, const char* server,
                   const char* identifier, float maxmag, int* unreadable = nullptr,
                   AsteroidOutcome* outcome = nullptr);

// The "Asteroids" button on frame n (-1 when no frame is loaded): checks
// that a frame is loaded, asks whether to continue when its WCS is not
// known to be matched, checks the server settings (state) and runs
// get_asteroids. When the reply held unreadable records, an alert says how
// many objects were marked ("Nothing found!" for none) and how many records
// were skipped; a failed request has said so itself. Returns the number of
// objects marked; -1 when nothing was asked of the server, the request
// failed or was cancelled. Drawing the markers on the canvas is the
// caller's (the toolkit side).
int asteroidsC(std::vector<Frame>& frames, int n);

// The line of the user's message that counts the unreadable records of a
// reply ("2 unreadable records of the server's reply were skipped"); empty
// for none.
std::string unreadable_records_text(int unreadable);
// The line of the failure alert that names a reply cut short after
// `objects` readable objects ("The reply broke off after 2 objects; the
// partial list was not used").
std::string partial_reply_text(int objects);

// What read_fitsline and read_checkline make of a line.
constexpr int REPLY_OBJECT = 0;      // an object, stored as records[i]
constexpr int REPLY_NO_OBJECT = 1;   // no object line
constexpr int REPLY_UNREADABLE = 2;  // an object line with a token that cannot be read

// Line parsers of the field and position replies: REPLY_OBJECT when line
// is an object and was stored as records[i], else REPLY_NO_OBJECT or
// REPLY_UNREADABLE (records[i] may then be changed).
int read_fitsline(const char* line, AsteroidRecord* records, int i);
int read_checkline(const char* line, AsteroidRecord* records, int i);

// ---- Transport ----

// Connected TCP socket to host (dotted IPv4 address or a name, first IPv4
// address) on the server port, the connection bounded by the wait limit.
// Returns the socket (non-blocking), or -1 with error set to
// "make_connection:  Invalid network address!\n" or
// "make_connection:  Connect failed!\n".
int make_connection(const char* host, std::string& error);

// Writes text[0 .. length-1] and a NUL, never raising SIGPIPE, resuming
// after partial writes and interrupted calls. Returns length + 1, or what
// the failing write returned (-1, or 0 when the socket stayed unwritable
// for the wait limit).
long sock_write(int socket, const char* text, size_t length);

// Reads at most limit bytes, one at a time, up to and including a NUL; stops
// early when no further byte is available yet. buffer (limit + 1 bytes) is
// NUL-terminated. Returns the number of bytes read (the NUL included), or
// -1 on a read error or when the peer closed the connection before a byte.
long read_from_server(int socket, char* buffer, size_t limit);

// Waits at most milliseconds for socket to become readable: positive when
// it is (or has failed or closed, which the next read shows), 0 on time-out,
// negative on error.
int wait_for_data(int socket, int milliseconds);

// The IPv4 address of host (dotted form or resolved name, first address);
// none when it has none.
std::optional<in_addr> atoaddr(const char* host);

// Tests only: the port and the wait limit used from now on (port 0 and
// wait_ms 0 restore ASTEROID_PORT and ASTEROID_WAIT_MS).
void set_asteroid_connection_for_tests(int port, int wait_ms);
// Tests only: the limit of the whole exchange (0 restores ASTEROID_EXCHANGE_MS).
void set_asteroid_exchange_limit_for_tests(int exchange_ms);
