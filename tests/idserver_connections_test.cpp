// The identification server as its clients meet it: many at once, slow
// ones, hostile ones, over 20,000 orbits. The test command also runs this
// suite built with ThreadSanitizer; the server's own standard error must
// then hold no report.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/mpcorb_fixture.hpp"
#include "support/run_program.hpp"
#include "support/tempdir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded machine: a test fails when one is passed,
// none is a measurement.
constexpr int WAIT_MS = 20000;

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Around (1) Ceres at 2026-09-14 0h UTC, where the ecliptic crosses the
// field: a 10 x 8 degree field, and two position requests (5 degrees and
// 1 degree), each finding some objects.
const char* const REQUESTS[] = {
    "fits 2461297.50000000 101.700000 22.980000 3600.500000 2880.500000 -1.388889e-03 1.388889e-03 "
    "1.000000e+01 7200 5760 30.00\n",
    "check jd2461297.50000000 06:46:49.56 +22:59:09.2 300.000000 30.00\n",
    "check jd2461297.50000000 06:50:00.00 +22:00:00.0 60.000000 30.00\n",
};

// Every object within 20 degrees: a reply of about 120 kB, far more than
// the sockets' buffers hold for a client that does not read.
const char* const LARGE_REQUEST = "check jd2461297.50000000 06:46:49.56 +22:59:09.2 1200.000000 30.00\n";

// Every object within 60 degrees: about 7,000 lines, ten times the work of
// the position request near Ceres.
const char* const HEAVY_REQUEST = "check jd2461297.50000000 06:46:49.56 +22:59:09.2 3600.000000 30.00\n";

class IdServerConnections : public testing::Test {
protected:
    void SetUp() override
    {
        std::string text = "MINOR PLANET CENTER ORBIT DATABASE (MPCORB)\n" + std::string(202, '-') + "\n" +
                           vktest::mpcorb_line(vktest::ceres()) + "\n";
        for (const std::string& l : vktest::main_belt_lines(20000, 7)) text += l + "\n";
        vktest::write_file(dir.file("MPCORB.DAT"), text);
    }

    // The server's standard error holds no sanitizer report.
    void TearDown() override
    {
        server.reset();
        const std::string err = vktest::read_file(dir.file("stderr"));
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }

    void start(const std::vector<std::string>& options = {})
    {
        server.reset(new vktest::IdServer(VK_BIN_DIR, dir.file("MPCORB.DAT"), dir.file("stderr"), options));
        ASSERT_GT(server->port(), 0) << vktest::read_file(dir.file("stderr"));
    }

    // The reply to request served alone.
    std::string alone(const std::string& request)
    {
        std::string greeting, reply;
        EXPECT_TRUE(vktest::exchange(server->port(), request, greeting, reply, WAIT_MS)) << request;
        return reply;
    }

    vktest::TempDir dir;
    std::unique_ptr<vktest::IdServer> server;
};

// A client (from the address `from`, as connect_loopback takes it) whose
// reply is the one the position request near Ceres gets.
void expect_real_reply(int port, const std::string& want, const char* from = nullptr)
{
    auto began = Clock::now();
    std::string greeting, reply;
    ASSERT_TRUE(vktest::exchange(port, REQUESTS[2], greeting, reply, 5000, from))
        << "no reply after " << seconds_since(began) << " s";
    EXPECT_EQ(greeting.rfind("idserver ", 0), 0u) << greeting;
    EXPECT_EQ(reply, want);
}

}  // namespace

// Eight clients send the three requests over and over at the same time;
// every reply is byte for byte the one the request gets served alone.
TEST_F(IdServerConnections, ManyClientsAtOnceGetTheReplyServedAlone)
{
    start();
    std::vector<std::string> want;
    for (const char* r : REQUESTS) {
        want.push_back(alone(r));
        ASSERT_GE(std::count(want.back().begin(), want.back().end(), '\n'), 5) << want.back();
    }

    constexpr int CLIENTS = 8, ROUNDS = 4;
    std::mutex m;
    int differing = 0, replies = 0;
    std::string example;
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; c++)
        clients.emplace_back([&, c] {
            for (int round = 0; round < ROUNDS; round++)
                for (size_t k = 0; k < want.size(); k++) {
                    // Each client starts at another request, so that
                    // different requests run at once too.
                    size_t r = (k + static_cast<size_t>(c)) % want.size();
                    std::string greeting, reply;
                    bool ok = vktest::exchange(server->port(), REQUESTS[r], greeting, reply, WAIT_MS);
                    std::lock_guard<std::mutex> lock(m);
                    replies++;
                    if (!ok || reply != want[r]) {
                        differing++;
                        if (example.empty()) example = ok ? reply.substr(0, 400) : "(no reply)";
                    }
                }
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(replies, CLIENTS * ROUNDS * 3);
    EXPECT_EQ(differing, 0) << differing << " of " << replies << " replies differ, for example:\n" << example;
}

// 50 clients drip a byte of their identifier every 2 s and never end it,
// 10 send their request and never read, 5 flood the server with an
// identifier that never ends: a fresh client still gets its real reply
// within 5 s. The dripping ones are closed once the request deadline has
// passed, the ones that do not read once their reply's deadline has.
TEST_F(IdServerConnections, StalledClientsDoNotShutOthersOut)
{
    constexpr int REQUEST_S = 5, REPLY_S = 2;
    start({"--request-seconds", std::to_string(REQUEST_S), "--reply-seconds", std::to_string(REPLY_S)});
    const std::string want = alone(REQUESTS[2]);

    auto began = Clock::now();
    std::vector<int> drippers, readers_not, flooders;
    for (int k = 0; k < 50; k++) {
        drippers.push_back(vktest::connect_loopback(server->port()));
        ASSERT_GE(drippers.back(), 0);
        ASSERT_EQ(send(drippers.back(), "t", 1, MSG_NOSIGNAL), 1);
    }
    for (int k = 0; k < 10; k++) {
        // A small receive buffer, so that the server's sending blocks.
        readers_not.push_back(vktest::connect_loopback(server->port(), 1024));
        ASSERT_GE(readers_not.back(), 0);
        ASSERT_TRUE(vktest::send_message(readers_not.back(), "tester"));
        ASSERT_TRUE(vktest::send_message(readers_not.back(), LARGE_REQUEST));
    }
    for (int k = 0; k < 5; k++) {
        flooders.push_back(vktest::connect_loopback(server->port()));
        ASSERT_GE(flooders.back(), 0);
    }
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        const std::string flood(65536, 'f');
        auto next_drip = Clock::now() + std::chrono::seconds(2);
        while (!stop) {
            if (Clock::now() >= next_drip) {
                for (int fd : drippers) send(fd, "t", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                next_drip += std::chrono::seconds(2);
            }
            for (int fd : flooders) send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    expect_real_reply(server->port(), want);
    EXPECT_LT(seconds_since(began), REQUEST_S) << "the stalled clients may already be gone";

    // Every dripping client is closed after the request deadline, none
    // before it.
    double first_closed = 1e9;
    for (int fd : drippers) {
        ASSERT_TRUE(vktest::closed_by_peer(fd, (REQUEST_S + 10) * 1000)) << "still open after " << seconds_since(began);
        first_closed = std::min(first_closed, seconds_since(began));
    }
    EXPECT_GT(first_closed, REQUEST_S - 0.5);
    for (int fd : readers_not) EXPECT_TRUE(vktest::closed_by_peer(fd, (REPLY_S + 10) * 1000));
    stop = true;
    noise.join();
    for (int fd : flooders) EXPECT_TRUE(vktest::closed_by_peer(fd, (REQUEST_S + 10) * 1000));
    for (const std::vector<int>* group : {&drippers, &readers_not, &flooders})
        for (int fd : *group) close(fd);

    // And the server goes on serving.
    expect_real_reply(server->port(), want);
}

// With every connection taken, a new client gets its reply and the
// connection idle longest is the one closed for it.
TEST_F(IdServerConnections, TheConnectionIdleLongestMakesRoom)
{
    start({"--max-connections", "8", "--request-seconds", "60"});
    const std::string want = alone(REQUESTS[2]);
    std::vector<int> silent;
    for (int k = 0; k < 8; k++) {
        silent.push_back(vktest::connect_loopback(server->port()));
        ASSERT_GE(silent.back(), 0);
        // The first is idle longest; the others have sent a byte since.
        std::this_thread::sleep_for(std::chrono::milliseconds(k == 0 ? 300 : 20));
        if (k > 0) {
            ASSERT_EQ(send(silent.back(), "t", 1, MSG_NOSIGNAL), 1);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expect_real_reply(server->port(), want);
    EXPECT_TRUE(vktest::closed_by_peer(silent[0], WAIT_MS));
    for (size_t k = 1; k < silent.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(vktest::closed_by_peer(silent[k], 0));
    }
    for (int fd : silent) close(fd);
}

// Messages as a connection may deliver them: a client that ends its
// sending side before a NUL gets an ERROR line; one that sends its
// identifier and request at once gets the greeting and the real reply.
TEST_F(IdServerConnections, MessagesEndedEarlyOrSentTogether)
{
    start();
    const std::string want = alone(REQUESTS[2]);
    const std::string id = std::string("tester") + '\0';
    struct Case {
        const char* name;
        std::string first;       // sent at once
        bool shut_first;         // the sending side is shut after it
        std::string second;      // sent after the greeting, then shut
        const char* greeting;    // its beginning
        const char* reply;       // none when null; `want` when ""
    } cases[] = {
        {"identifier without its NUL", "test", true, "", "ERROR identifier not complete", nullptr},
        {"nothing after the identifier", id, false, "", "idserver ", "ERROR request not complete\n"},
        {"request without its NUL", id, false, "check jd2461297.5 06:50:00.00", "idserver ",
         "ERROR request not complete\n"},
        {"identifier and request at once", id + REQUESTS[2] + '\0', false, "", "idserver ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = vktest::connect_loopback(server->port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.first.data(), c.first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.first.size()));
        if (c.shut_first) shutdown(fd, SHUT_WR);
        std::string greeting, reply;
        ASSERT_TRUE(vktest::read_message(fd, greeting, WAIT_MS));
        EXPECT_EQ(greeting.rfind(c.greeting, 0), 0u) << greeting;
        if (c.reply != nullptr) {
            const bool whole = *c.reply == '\0';
            if (!whole) {
                ASSERT_EQ(send(fd, c.second.data(), c.second.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(c.second.size()));
                shutdown(fd, SHUT_WR);
            }
            ASSERT_TRUE(vktest::read_message(fd, reply, WAIT_MS));
            EXPECT_EQ(reply, whole ? want : std::string(c.reply));
        }
        EXPECT_TRUE(vktest::closed_by_peer(fd, WAIT_MS));
        close(fd);
    }
}

// One address sends 300 heavy requests, every other one closed at once
// and the rest waiting for their replies: a client from another address
// still gets its real reply within 5 s. Of the waiting ones, those beyond
// the address's share are refused with an ERROR line, the others get their
// real reply.
TEST_F(IdServerConnections, OneAddressBacklogDoesNotHoldUpAnother)
{
    start();
    const std::string want = alone(REQUESTS[2]);
    const std::string heavy = alone(HEAVY_REQUEST);
    ASSERT_GT(std::count(heavy.begin(), heavy.end(), '\n'), 5000);
    std::vector<int> waiting;
    for (int k = 0; k < 300; k++) {
        int fd = vktest::connect_loopback(server->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vktest::send_message(fd, "tester"));
        ASSERT_TRUE(vktest::send_message(fd, HEAVY_REQUEST));
        if (k % 2 == 0) {
            close(fd);
        } else {
            waiting.push_back(fd);
        }
    }
    expect_real_reply(server->port(), want, "127.0.0.2");

    int real = 0, refused = 0;
    std::string other;
    for (int fd : waiting) {
        std::string greeting, reply;
        if (vktest::read_message(fd, greeting, WAIT_MS) && vktest::read_message(fd, reply, WAIT_MS)) {
            if (reply == heavy) {
                real++;
            } else if (reply == "ERROR too many requests from this address\n") {
                refused++;
            } else if (other.empty()) {
                other = reply.substr(0, 200);
            }
        }
        close(fd);
    }
    EXPECT_GT(real, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(other, "");
}

// 300 heavy requests sent and closed at once are given up: a further
// request from the same address gets its real reply within 5 s.
TEST_F(IdServerConnections, RequestsOfClosedConnectionsAreGivenUp)
{
    start();
    const std::string want = alone(REQUESTS[2]);
    for (int k = 0; k < 300; k++) {
        int fd = vktest::connect_loopback(server->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vktest::send_message(fd, "tester"));
        ASSERT_TRUE(vktest::send_message(fd, HEAVY_REQUEST));
        close(fd);
    }
    expect_real_reply(server->port(), want);
}
