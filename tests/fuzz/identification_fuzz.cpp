// Identification-server replies: the field and position line parsers on
// every line of the input, then the input as the reply of a loopback server
// to both requests, so that the client's own reading and line splitting run.
// Both requests must keep exactly the object lines that the parsers accept
// among the reply's lines (the field request only those on or near the
// frame), count the lines they find unreadable, and the field request must
// replace the frame's markers and stars with them (or leave the frame as it
// was). A reply cut off before its NUL is a failure that changes nothing.
// A record's position is always on the sky.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asteroids/asteroids.hpp"
#include "blink.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "markers.hpp"

namespace {

constexpr int WAIT_MS = 2000;

// A loopback server that answers each connection with the current reply:
// greeting, then the reply bytes as they are; without a NUL among them it
// ends its side after sending, so the client sees a reply cut off by the
// peer. Connections are served one at a time, each waited for by serve().
class ReplyServer {
public:
    ReplyServer()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(listen_fd_, 4) != 0) {
            perror("reply server");
            abort();
        }
        port_ = ntohs(a.sin_port);
        std::thread([this] { run(); }).detach();
    }
    int port() const { return port_; }

    // Makes reply the answer of the next connection.
    void set_reply(const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = reply;
        served_ = false;
    }
    // Waits until the connection of the last request has been served.
    void wait_served()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(4 * WAIT_MS), [this] { return served_; })) {
            fputs("reply server: the client never connected\n", stderr);
            abort();
        }
    }

private:
    static bool read_message(int fd)
    {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            char c;
            if (poll(&p, 1, WAIT_MS) <= 0 || recv(fd, &c, 1, 0) != 1) return false;
            if (c == '\0') return true;
        }
    }
    static void send_all(int fd, const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t w = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (w <= 0) return;
            done += static_cast<size_t>(w);
        }
    }
    void run()
    {
        for (;;) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            if (read_message(fd)) {
                send_all(fd, std::string("Identification server ready") + '\0');
                if (read_message(fd)) {
                    send_all(fd, reply);
                    if (reply.find('\0') == std::string::npos) shutdown(fd, SHUT_WR);
                }
            }
            // Until the client closes; then a reset, so that no connection
            // lingers in the kernel after thousands of inputs.
            pollfd p{fd, POLLIN, 0};
            char c;
            while (poll(&p, 1, WAIT_MS) > 0 && recv(fd, &c, 1, 0) > 0) {
            }
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(fd);
            std::lock_guard<std::mutex> lock(mutex_);
            served_ = true;
            cv_.notify_all();
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string reply_;
    bool served_ = true;
};

ReplyServer* server = nullptr;

// The lines of a reply as the protocol defines them: the message ends at
// its NUL; lines end at "\n" (a "\r" before it dropped); a last piece
// without a line end is a line only when the NUL ended the message.
std::vector<std::string> reply_lines(const std::string& input)
{
    const size_t nul = input.find('\0');
    const bool complete = nul != std::string::npos;
    const std::string text = input.substr(0, nul);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (complete) lines.push_back(text.substr(start));
            break;
        }
        size_t len = end - start;
        if (len > 0 && text[end - 1] == '\r') len--;
        lines.push_back(text.substr(start, len));
        start = end + 1;
    }
    return lines;
}

void check_record(const AsteroidRecord& r, bool field)
{
    if (!(r.ra >= 0 && r.ra < 360) || !(r.dec >= -90 && r.dec <= 90) || !std::isfinite(r.mag)) abort();
    if (strnlen(r.designation, sizeof r.designation) != 18) abort();
    if (field ? !(std::isfinite(r.x) && std::isfinite(r.y)) : !std::isfinite(r.distance)) abort();
}

// The frame of one_frame(), 1024 x 512 pixels: a field object more than
// its width or height off it is no place on it.
bool near_the_frame(const AsteroidRecord& r)
{
    return r.x >= -1024 && r.x <= 2048 && r.y >= -512 && r.y <= 1024;
}

// The objects a parser takes from lines (at most the record limit), and
// the number of lines it finds unreadable; with on_frame, field objects
// far off the frame count as unreadable too.
std::vector<AsteroidRecord> objects(const std::vector<std::string>& lines,
                                    int (*parse)(const char*, AsteroidRecord*, int), bool field,
                                    int* unreadable = nullptr, bool on_frame = false)
{
    std::vector<AsteroidRecord> out;
    AsteroidRecord r;
    int skipped = 0;
    for (const std::string& l : lines) {
        int what = parse(l.c_str(), &r, 0);
        if (what == REPLY_OBJECT && on_frame && !near_the_frame(r)) what = REPLY_UNREADABLE;
        if (what == REPLY_OBJECT) {
            check_record(r, field);
            if (out.size() < ASTEROID_MAX_RECORDS) out.push_back(r);
        } else if (what == REPLY_UNREADABLE) {
            skipped++;
        } else if (what != REPLY_NO_OBJECT) {
            abort();
        }
    }
    if (unreadable) *unreadable = skipped;
    return out;
}

bool same(const AsteroidRecord& a, const AsteroidRecord& b)
{
    return a.x == b.x && a.y == b.y && a.ra == b.ra && a.dec == b.dec && a.mag == b.mag && a.number == b.number &&
           strcmp(a.designation, b.designation) == 0 && a.distance == b.distance;
}

void one_frame()
{
    state.nframes = 1;
    frame[0] = Frame();
    Frame& f = frame[0];
    f.jd = 2461297.5;
    f.header.crval1 = 101.7;
    f.header.crval2 = -22.5;
    f.header.naxes[0] = 1024;
    f.header.naxes[1] = 512;
    f.header.crpix1 = 512;
    f.header.crpix2 = 256;
    f.header.cdelt1 = -0.0005;
    f.header.cdelt2 = 0.0005;
    f.imagelist.s.assign(1, Star());
    f.imagelist.n = 1;
    append_marker(frame, 0, 10, 20, 3, "old", MARK_RED, MARK_CIRCLE);
}

std::string fits_line(int number, const char* designation, double x, double y)
{
    char b[160];
    snprintf(b, sizeof b, "%5d %-18.18s 06:46:49.56 +22:59:09.2 %.2f %.2f 15.5\n", number, designation, x, y);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    if (fuzz::writing_seeds()) {
        // Replies as the client's tests script them.
        fuzz::seed("field", "Objects in the field\n" + fits_line(433, "Eros", 100.25, 200.5) +
                                "WARNING 12345 no orbit update for this object lately 1 2 3\n" +
                                fits_line(0, "  2019 AB12", 7.5, 8.25) + "    1 short line\n" +
                                "ERROR   77  designation      06:46:49.56 +22:59:09.2 1.0 2.0 3.0\n" + '\0');
        fuzz::seed("position", std::string("Objects near the position\n"
                                           "  433 Eros               10:00:01.00 +30:15:10.0 12.3 0.45\n"
                                           "ERROR 2019 AB12          10:00:02.00 -00:15:10.0 19.9 4.5\r\n"
                                           "  X12 Name               10:00:03.00 +30:00:00.0 18.0 2.0\n"
                                           "   16 bad distance       10:00:03.00 +30:00:00.0 18.0 near") +
                                   '\0');
        fuzz::seed("unreadable", std::string("Objects near the position\n"
                                             "  433 Eros               25:00:00.00 +30:15:10.0 12.3 0.45\n"
                                             "    1 Ceres              00:-5:00.00 +91:00:00.0 9.1 1.5\n"
                                             "    2 Pallas             10:00:02.00 +89:61:00.0 9.9 2.5\n") +
                                     '\0');
        fuzz::seed("cut-off", "No objects\n" + fits_line(1, "Ceres", 1, 2) + fits_line(2, "Pallas", 3, 4).substr(0, 40));
        fuzz::seeds_done();
    }
    init_globals();
    install_null_hooks();
    server = new ReplyServer;
    set_asteroid_connection_for_tests(server->port(), WAIT_MS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Every line of the whole input, NULs cutting lines short.
    std::vector<std::string> raw;
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        raw.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    objects(raw, read_fitsline, true);
    objects(raw, read_checkline, false);

    const std::vector<std::string> lines = reply_lines(input);
    // A reply whose first line is an ERROR is a refusal, and one the server
    // cut off before its NUL a failure: no objects at all.
    const bool failed =
        input.find('\0') == std::string::npos || (!lines.empty() && lines[0].compare(0, 5, "ERROR") == 0);
    std::vector<AsteroidRecord> records(ASTEROID_MAX_RECORDS);
    server->set_reply(input);
    int unreadable = -1, expect_unreadable = 0;
    const int near =
        check_asteroid(records.data(), 2461297.5, 150.0, 30.25, 5.0, "127.0.0.1", "observer7", 21.0f, &unreadable);
    server->wait_served();
    const std::vector<AsteroidRecord> expect_near =
        failed ? std::vector<AsteroidRecord>() : objects(lines, read_checkline, false, &expect_unreadable);
    if (near != (failed ? -1 : static_cast<int>(expect_near.size()))) abort();
    if (unreadable != (failed ? 0 : expect_unreadable)) abort();
    for (int i = 0; i < near; i++)
        if (!same(records[static_cast<size_t>(i)], expect_near[static_cast<size_t>(i)])) abort();

    one_frame();
    server->set_reply(input);
    unreadable = -1;
    expect_unreadable = 0;
    const int found = get_asteroids(frame, 0, "127.0.0.1", "observer7", 19.5f, &unreadable);
    server->wait_served();
    const std::vector<AsteroidRecord> expect_field =
        failed ? std::vector<AsteroidRecord>() : objects(lines, read_fitsline, true, &expect_unreadable, true);
    if (found != (failed ? -1 : static_cast<int>(expect_field.size()))) abort();
    if (unreadable != (failed ? 0 : expect_unreadable)) abort();
    const Frame& f = frame[0];
    const int kept = found > 0 ? found : 1;
    if (f.nobj != kept || f.imagelist.n != kept || f.imagelist.s.size() != static_cast<size_t>(kept)) abort();
    if (found <= 0 && f.obj[0].label != "old") abort();
    for (int i = 0; i < found; i++) {
        const AsteroidRecord& r = expect_field[static_cast<size_t>(i)];
        const Star& st = f.imagelist.s[static_cast<size_t>(i)];
        if (st.x != r.x || st.y != r.y || st.ra != r.ra || st.dec != r.dec || st.index != i) abort();
        const std::string label = r.number != 0 ? std::to_string(r.number) : std::string(r.designation);
        if (f.obj[static_cast<size_t>(i)].label != label) abort();
    }
    return 0;
}
