// The two requests of the identification protocol and their replies.
//
// "fits JD CRVAL1 CRVAL2 CRPIX1 CRPIX2 CDELT1 CDELT2 CROTA NAXIS1 NAXIS2 MAXMAG":
// every object inside the image (TAN projection of the WCS, CRPIX 1-based)
// at Julian day JD (UTC) and brighter than MAXMAG, one line each:
// number (columns 1-6), designation (8-24), then RA (hh:mm:ss.ss),
// Dec (+dd:mm:ss.s), x, y (0-based pixels) and magnitude.
//
// "check jdJD RA DEC RADIUS MAXMAG" (RA hh:mm:ss, Dec +dd:mm:ss, RADIUS in
// arcminutes): every object within RADIUS of the position, one line each:
// number, designation, RA, Dec, magnitude, distance (arcminutes).
//
// Lines come brightest first (field) or nearest first (position). A request
// that does not parse gets one "ERROR ..." line: every number must be the
// whole word, decimal, finite and within its range (hexadecimal, "inf" and
// an integer beyond its range are refused, never read in part).
//
// A request is answered in slices of the orbits: the computing threads
// share the slices of the requests waiting, and a request given up (its
// client gone) stops between two slices.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"

// One request on its way to its reply.
class RequestWork {
public:
    // Reads the request; one that does not parse is finished at once, its
    // reply the ERROR line.
    RequestWork(const std::string& request, const std::vector<Orbit>& orbits);
    ~RequestWork();
    RequestWork(const RequestWork&) = delete;
    RequestWork& operator=(const RequestWork&) = delete;

    // The slices of the orbits to look through; 0 when the reply is known.
    size_t slices() const;
    // Looks through slice k (below slices()): each slice once, on any
    // thread, several at once.
    void run_slice(size_t k);
    // The reply, once every slice has run.
    std::string reply() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The reply to a request, computed on the calling thread alone.
std::string answer_request(const std::string& request, const std::vector<Orbit>& orbits);

// The computing threads, all started at once and kept: requests are queued
// by client (the address they came from), and the threads take the next
// slice from each client with work in turn, so that one client's backlog
// holds another's request back by about one slice per thread. The thread
// that ran a request's last slice makes its reply.
class RequestPool {
public:
    // Starts `threads` threads (0: one per processor, at most 8). Threads
    // the system refuses are done without: started() says how many run,
    // start_error() why the others do not.
    RequestPool(unsigned threads, std::function<void()> finished);
    // Stops the threads once their current slices are done.
    ~RequestPool();
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    unsigned wanted() const { return wanted_; }
    unsigned started() const { return static_cast<unsigned>(threads_.size()); }
    const std::string& start_error() const { return start_error_; }

    // Queues the work (under an id of its own) for client. `finished`, given
    // to the constructor, is called on a computing thread after each reply
    // is ready (on this thread, before submit returns, for work whose reply
    // is known already). Throws std::bad_alloc when there is no memory for
    // it, and leaves nothing queued then.
    void submit(uint64_t id, uint32_t client, std::unique_ptr<RequestWork> work);
    // Gives request id up: its slices not yet begun are never run, and no
    // reply comes for it.
    void cancel(uint64_t id);
    // The replies ready since the last call, by request id.
    std::vector<std::pair<uint64_t, std::string>> take();

private:
    struct Job;
    void run();
    // With the lock held: the job's slices are all done (or given up).
    bool settled(const Job& job) const;

    const std::function<void()> finished_;
    unsigned wanted_ = 0;
    std::string start_error_;
    std::mutex mutex_;
    std::condition_variable wanted_work_;
    bool stopping_ = false;
    std::map<uint64_t, std::unique_ptr<Job>> jobs_;  // every request not taken or given up
    std::map<uint32_t, std::deque<Job*>> waiting_;   // by client: jobs with slices to hand out
    std::deque<uint32_t> turn_;                      // the clients of waiting_, next first
    size_t ready_ = 0;                               // jobs whose reply waits to be taken
    std::vector<std::thread> threads_;
};
