// Answering field and position requests over the loaded orbits, and the
// threads that compute them.
#include "asteroids/idserver/requests.hpp"

#include <fitsio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "asteroids/idserver/ephemeris.hpp"
#include "parsecoor.hpp"

namespace {

constexpr double DEG = M_PI / 180.0;
// Object lines of one reply at most (the brightest, or the nearest); a
// short WARNING line then says how many more there were. Keeps the memory
// of a connection bounded whatever the request asks for.
constexpr size_t MAX_OBJECT_LINES = 10000;

// The reply of the found objects, each line made by `line`.
template <class Line>
std::string reply_of(size_t count, Line line)
{
    std::string reply;
    for (size_t i = 0; i < count && i < MAX_OBJECT_LINES; i++) reply += line(i);
    // At most 24 characters, so that no reader takes it for an object.
    if (count > MAX_OBJECT_LINES) reply += "WARNING +" + std::to_string(count - MAX_OBJECT_LINES) + " more\n";
    return reply;
}

// A sexagesimal text "a:b:c" of three plain numbers, minutes and seconds
// in [0, 60); a sign before the first only when `signed_text`. The value
// in units of the first field; false when the text is anything else.
bool sexagesimal(const char* text, bool signed_text, double& value)
{
    const char* p = text;
    bool negative = false;
    if (signed_text && (*p == '+' || *p == '-')) negative = *p++ == '-';
    double f[3];
    for (int k = 0; k < 3; k++) {
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        f[k] = strtod(p, &end);
        // Only digits and one decimal point: no exponents, no "inf".
        for (const char* q = p; q < end; q++)
            if (!((*q >= '0' && *q <= '9') || *q == '.')) return false;
        p = end;
        if (k < 2 && *p++ != ':') return false;
    }
    if (*p != '\0' || f[1] >= 60 || f[2] >= 60) return false;
    value = f[0] + f[1] / 60 + f[2] / 3600;
    if (negative) value = -value;
    return std::isfinite(value);
}

struct Found {
    size_t index;
    SkyPosition sky;
    double x = 0, y = 0;     // 0-based pixels (field)
    double distance = 0;     // arcminutes (position)
};

// One reply line; the designation starts one blank after the number so that
// six-digit numbers stay a token of their own. A number too long for its
// six columns (from 1,000,000 on) is written in its packed form: the
// client reads no number from it, and the designation keeps its columns.
std::string object_line(const Orbit& o, const SkyPosition& p, const char* tail)
{
    const std::string number = o.number > 999999 ? pack_number(o.number) : std::to_string(o.number);
    const std::string ra = format_ra_text(p.ra);
    const std::string dec = format_dec_text(p.dec);
    char line[200];
    snprintf(line, sizeof line, "%6.6s %-17.17s %s %s %s\n", number.c_str(), o.designation, ra.c_str(), dec.c_str(),
             tail);
    return line;
}

// The words of a request; blanks, tabs and line ends separate them.
std::vector<std::string> words(const std::string& text)
{
    static const char* const separators = " \t\r\n";
    std::vector<std::string> out;
    size_t p = text.find_first_not_of(separators);
    while (p != std::string::npos) {
        size_t q = text.find_first_of(separators, p);
        if (q == std::string::npos) q = text.size();
        out.push_back(text.substr(p, q - p));
        p = text.find_first_not_of(separators, q);
    }
    return out;
}

// A whole word as a finite decimal number within [low, high]: an optional
// sign, digits with at most one point, an optional exponent. Hexadecimal,
// "inf", "nan" and numbers beyond a double are refused.
bool decimal(const std::string& word, double low, double high, double& v)
{
    const char* p = word.c_str();
    const char* end = p + word.size();
    if (p < end && *p == '+') p++;
    if (p == end || *p == '+' || (*p == '-' && word[0] == '+')) return false;
    for (const char* q = p; q < end; q++)
        if (!((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' || *q == '+' || *q == '-')) return false;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v) && v >= low && v <= high;
}

// A whole word as a decimal integer within [low, high].
bool integer(const std::string& word, int low, int high, int& v)
{
    const char* p = word.c_str();
    const char* end = p + word.size();
    if (p < end && *p == '+') p++;
    if (p == end || (*p == '-' && word[0] == '+')) return false;
    long x = 0;
    auto r = std::from_chars(p, end, x, 10);
    if (r.ec != std::errc() || r.ptr != end || x < low || x > high) return false;
    v = static_cast<int>(x);
    return true;
}

// Julian days of the years 763 to 2953, wider than any orbit file's reach;
// the limiting magnitudes and image sides (pixels) a request may give.
constexpr double JD_MIN = 2000000.0, JD_MAX = 2800000.0;
constexpr double MAG_LIMIT = 100;
constexpr int SIDE_MAX = 1000000;
// Degrees per pixel: at least a ten-thousandth of a milliarcsecond.
constexpr double CDELT_MIN = 1e-10, CDELT_MAX = 180;

// Orbits per slice of a request: a few milliseconds of one thread.
constexpr size_t SLICE = 8192;

// What a request asks, once read: whether an orbit is in its reply, the
// order of the reply and the tail of its lines.
class Query {
public:
    virtual ~Query() = default;
    // Whether orbit o is in the reply; its place and position go to f.
    virtual bool find(const Orbit& o, Found& f) const = 0;
    virtual void sort(std::vector<Found>& found) const = 0;
    virtual std::string tail(const Found& f) const = 0;
};

class FieldQuery : public Query {
public:
    // The request's reply when it does not parse, else "".
    std::string read(const std::string& text)
    {
        const std::vector<std::string> w = words(text);
        if (w.size() != 12 || w[0] != "fits") return "ERROR field request not understood\n";
        int width, height;
        if (!decimal(w[1], JD_MIN, JD_MAX, jd_) || !decimal(w[2], -360, 360, crval1_) ||
            !decimal(w[3], -90, 90, crval2_) || !decimal(w[4], -1e7, 1e7, crpix1_) ||
            !decimal(w[5], -1e7, 1e7, crpix2_) || !decimal(w[6], -CDELT_MAX, CDELT_MAX, cdelt1_) ||
            !decimal(w[7], -CDELT_MAX, CDELT_MAX, cdelt2_) || std::fabs(cdelt1_) < CDELT_MIN ||
            std::fabs(cdelt2_) < CDELT_MIN || !decimal(w[8], -360, 360, crota_) ||
            !integer(w[9], 1, SIDE_MAX, width) || !integer(w[10], 1, SIDE_MAX, height) ||
            !decimal(w[11], -MAG_LIMIT, MAG_LIMIT, maxmag_))
            return "ERROR field request out of range\n";
        wide_ = width;
        high_ = height;
        // A cone around the reference point holds the whole image: half its
        // diagonal (in degrees) plus the distance of the reference point
        // from the image centre bounds every pixel's distance on the
        // tangent plane, and so its angle from the reference point.
        sx_ = std::fabs(cdelt1_);
        sy_ = std::fabs(cdelt2_);
        const double s = std::max(sx_, sy_);
        const double half_diag = 0.5 * std::hypot(wide_ * s, high_ * s);
        const double ref_off = std::hypot((crpix1_ - 0.5 - 0.5 * wide_) * s, (crpix2_ - 0.5 - 0.5 * high_) * s);
        cone_ = half_diag + ref_off;
        if (cone_ >= 89) return "ERROR field too large\n";
        unit_vector(crval1_, crval2_, centre_);
        ep_ = epoch_at(jd_);
        return "";
    }

    bool find(const Orbit& o, Found& f) const override
    {
        if (brightest_possible(o, ep_) > maxmag_) return false;
        // The quick position rules the object out when even its bound
        // cannot bring it into the image.
        Rough q = rough_position(o, ep_);
        const double reach = cone_ + q.shift_deg;
        double c = q.u[0] * centre_[0] + q.u[1] * centre_[1] + q.u[2] * centre_[2];
        if (c < std::cos(std::min(180.0, reach) * DEG)) return false;
        // Near the tangent point the projection only stretches: two points
        // within `reach` of it and `shift` apart lie at most shift /
        // cos^2(reach) apart on the tangent plane, and at most that over
        // the smaller pixel scale apart in pixels. Beyond 89 degrees the
        // pixel test is left to the exact position.
        if (reach < 89) {
            const double stretch = 1 / (std::cos(reach * DEG) * std::cos(reach * DEG));
            double ra = std::atan2(q.u[1], q.u[0]) / DEG, dec = std::asin(q.u[2]) / DEG, x, y;
            if (!inside(ra, dec, q.shift_deg * stretch / std::min(sx_, sy_), x, y)) return false;
        }
        f.sky = locate(o, ep_);
        return f.sky.mag < maxmag_ && inside(f.sky.ra, f.sky.dec, 0, f.x, f.y);
    }

    void sort(std::vector<Found>& found) const override
    {
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.sky.mag < b.sky.mag; });
    }

    std::string tail(const Found& f) const override
    {
        char tail[80];
        snprintf(tail, sizeof tail, "%.2f %.2f %.2f", f.x, f.y, static_cast<double>(f.sky.mag));
        return tail;
    }

private:
    // Whether (ra, dec) projects inside the image widened by margin_px
    // pixels, with its 0-based pixel position in (x, y).
    bool inside(double ra, double dec, double margin_px, double& x, double& y) const
    {
        int status = 0;
        double px, py;
        char tan[] = "-TAN";
        ffxypx(ra, dec, crval1_, crval2_, crpix1_, crpix2_, cdelt1_, cdelt2_, crota_, tan, &px, &py, &status);
        if (status != 0) return false;
        x = px - 1;
        y = py - 1;
        return x >= -0.5 - margin_px && x <= wide_ - 0.5 + margin_px && y >= -0.5 - margin_px &&
               y <= high_ - 0.5 + margin_px;
    }

    double jd_ = 0, crval1_ = 0, crval2_ = 0, crpix1_ = 0, crpix2_ = 0, cdelt1_ = 0, cdelt2_ = 0, crota_ = 0;
    double maxmag_ = 0, wide_ = 0, high_ = 0, sx_ = 0, sy_ = 0, cone_ = 0;
    double centre_[3] = {0, 0, 0};
    Epoch ep_;
};

class PositionQuery : public Query {
public:
    std::string read(const std::string& text)
    {
        const std::vector<std::string> w = words(text);
        if (w.size() != 6 || w[0] != "check" || w[1].compare(0, 2, "jd") != 0 ||
            w[2].find(':') == std::string::npos || w[3].find(':') == std::string::npos)
            return "ERROR position request not understood\n";
        double jd, ra_h, dec;
        if (!decimal(w[1].substr(2), JD_MIN, JD_MAX, jd) || !sexagesimal(w[2].c_str(), false, ra_h) || ra_h >= 24 ||
            !sexagesimal(w[3].c_str(), true, dec) || std::fabs(dec) > 90 || !decimal(w[4], 0, 60 * 60, radius_) ||
            !(radius_ > 0) || !decimal(w[5], -MAG_LIMIT, MAG_LIMIT, maxmag_))
            return "ERROR position request out of range\n";
        unit_vector(ra_h * 15, dec, centre_);
        ep_ = epoch_at(jd);
        return "";
    }

    bool find(const Orbit& o, Found& f) const override
    {
        if (brightest_possible(o, ep_) > maxmag_) return false;
        Rough q = rough_position(o, ep_);
        double c = q.u[0] * centre_[0] + q.u[1] * centre_[1] + q.u[2] * centre_[2];
        if (c < std::cos(std::min(180.0, radius_ / 60 + q.shift_deg) * DEG)) return false;
        f.sky = locate(o, ep_);
        double u[3];
        unit_vector(f.sky.ra, f.sky.dec, u);
        c = std::max(-1.0, std::min(1.0, u[0] * centre_[0] + u[1] * centre_[1] + u[2] * centre_[2]));
        f.distance = std::acos(c) / DEG * 60;
        return f.sky.mag < maxmag_ && f.distance <= radius_;
    }

    void sort(std::vector<Found>& found) const override
    {
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.distance < b.distance; });
    }

    std::string tail(const Found& f) const override
    {
        char tail[80];
        snprintf(tail, sizeof tail, "%.2f %.2f", static_cast<double>(f.sky.mag), f.distance);
        return tail;
    }

private:
    double radius_ = 0, maxmag_ = 0;  // arcminutes; magnitude
    double centre_[3] = {0, 0, 0};
    Epoch ep_;
};

}  // namespace

struct RequestWork::State {
    explicit State(const std::vector<Orbit>& o) : orbits(o) {}
    const std::vector<Orbit>& orbits;
    std::unique_ptr<Query> query;     // none when the reply is known
    std::string reply;                // of a request that does not parse
    std::vector<std::vector<Found>> found;  // by slice, each in orbit order
};

RequestWork::RequestWork(const std::string& request, const std::vector<Orbit>& orbits)
    : state_(new State(orbits))
{
    State& s = *state_;
    if (request.compare(0, 5, "fits ") == 0) {
        auto q = std::make_unique<FieldQuery>();
        s.reply = q->read(request);
        if (s.reply.empty()) s.query = std::move(q);
    } else if (request.compare(0, 8, "check jd") == 0) {
        auto q = std::make_unique<PositionQuery>();
        s.reply = q->read(request);
        if (s.reply.empty()) s.query = std::move(q);
    } else {
        s.reply = "ERROR unknown request\n";
    }
    if (s.query) s.found.resize(std::max<size_t>(1, (orbits.size() + SLICE - 1) / SLICE));
}

RequestWork::~RequestWork() = default;

size_t RequestWork::slices() const
{
    return state_->found.size();
}

void RequestWork::run_slice(size_t k)
{
    State& s = *state_;
    const size_t end = std::min(s.orbits.size(), (k + 1) * SLICE);
    std::vector<Found>& found = s.found[k];
    for (size_t i = k * SLICE; i < end; i++) {
        Found f{i, SkyPosition()};
        if (s.query->find(s.orbits[i], f)) found.push_back(f);
    }
}

std::string RequestWork::reply() const
{
    const State& s = *state_;
    if (!s.query) return s.reply;
    std::vector<Found> found;
    for (const std::vector<Found>& f : s.found) found.insert(found.end(), f.begin(), f.end());
    s.query->sort(found);
    return reply_of(found.size(), [&](size_t i) {
        const Found& f = found[i];
        return object_line(s.orbits[f.index], f.sky, s.query->tail(f).c_str());
    });
}

std::string answer_request(const std::string& request, const std::vector<Orbit>& orbits)
{
    RequestWork work(request, orbits);
    for (size_t k = 0; k < work.slices(); k++) work.run_slice(k);
    return work.reply();
}

// A request in the pool.
struct RequestPool::Job {
    uint64_t id = 0;
    uint32_t client = 0;
    std::unique_ptr<RequestWork> work;  // released once the reply is made
    size_t slices = 0;
    size_t handed = 0, done = 0;  // slices handed to threads, and run
    bool cancelled = false;       // given up: no further slice, no reply
    bool failed = false;          // out of memory: the reply is an ERROR line
    bool replying = false;        // its last slice's thread makes the reply
    bool ready = false;           // the reply is made, not yet taken
    std::string reply;
};

RequestPool::RequestPool(unsigned threads, std::function<void()> finished) : finished_(std::move(finished))
{
    wanted_ = threads > 0 ? threads : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    threads_.reserve(wanted_);
    for (unsigned k = 0; k < wanted_; k++) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::exception& e) {
            // A process or memory limit: the threads started do the work.
            start_error_ = e.what();
            break;
        }
    }
}

RequestPool::~RequestPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wanted_work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void RequestPool::submit(uint64_t id, uint32_t client, std::unique_ptr<RequestWork> work)
{
    auto job = std::make_unique<Job>();
    job->id = id;
    job->client = client;
    job->slices = work->slices();
    if (job->slices == 0) {
        job->reply = work->reply();
        job->ready = true;
    } else {
        job->work = std::move(work);
    }
    Job* const queued = job.get();
    const bool ready = queued->ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto placed = jobs_.emplace(id, std::move(job)).first;
        if (ready) {
            ready_++;
        } else {
            try {
                std::deque<Job*>& queue = waiting_[client];
                queue.push_back(queued);
                if (queue.size() == 1) turn_.push_back(client);
            } catch (...) {
                // Nothing half-queued stays behind.
                auto queue = waiting_.find(client);
                if (queue != waiting_.end()) {
                    std::deque<Job*>& q = queue->second;
                    q.erase(std::remove(q.begin(), q.end(), queued), q.end());
                    if (q.empty()) waiting_.erase(queue);
                }
                jobs_.erase(placed);
                throw;
            }
        }
    }
    if (ready) {
        finished_();
    } else {
        wanted_work_.notify_one();
    }
}

bool RequestPool::settled(const Job& job) const
{
    return job.done == job.handed && (job.cancelled || job.handed == job.slices);
}

void RequestPool::cancel(uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    Job& job = *it->second;
    job.cancelled = true;
    auto queue = waiting_.find(job.client);
    if (queue != waiting_.end()) {
        std::deque<Job*>& q = queue->second;
        q.erase(std::remove(q.begin(), q.end(), &job), q.end());
        if (q.empty()) {
            waiting_.erase(queue);
            turn_.erase(std::remove(turn_.begin(), turn_.end(), job.client), turn_.end());
        }
    }
    // A slice still running, or the reply being made, ends it instead.
    if (settled(job) && !job.replying) {
        if (job.ready) ready_--;
        jobs_.erase(it);
    }
}

std::vector<std::pair<uint64_t, std::string>> RequestPool::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<uint64_t, std::string>> out;
    for (auto it = jobs_.begin(); ready_ > 0 && it != jobs_.end();) {
        Job& job = *it->second;
        if (!job.ready) {
            ++it;
            continue;
        }
        out.emplace_back(it->first, job.failed ? std::string("ERROR request failed\n") : std::move(job.reply));
        ready_--;
        it = jobs_.erase(it);
    }
    return out;
}

void RequestPool::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wanted_work_.wait(lock, [this] { return stopping_ || !turn_.empty(); });
        if (stopping_) return;
        // The next slice of the client whose turn it is; the client goes
        // to the back of the turn while it has more.
        const uint32_t client = turn_.front();
        turn_.pop_front();
        auto queue = waiting_.find(client);
        Job& job = *queue->second.front();
        const size_t slice = job.handed++;
        if (job.handed == job.slices) queue->second.pop_front();
        if (queue->second.empty()) {
            waiting_.erase(queue);
        } else {
            turn_.push_back(client);
        }
        if (!turn_.empty()) wanted_work_.notify_one();

        lock.unlock();
        bool failed = false;
        try {
            job.work->run_slice(slice);
        } catch (const std::exception&) {
            failed = true;
        }
        lock.lock();

        job.done++;
        job.failed = job.failed || failed;
        if (!settled(job)) continue;
        if (job.cancelled) {
            const uint64_t id = job.id;
            jobs_.erase(id);
            continue;
        }
        // The reply is made without the lock; the job stays until it is
        // taken or given up. Nothing here needs memory but the reply: out
        // of it, the reply is the ERROR line take() writes.
        job.replying = true;
        lock.unlock();
        if (!job.failed) {
            try {
                job.reply = job.work->reply();
            } catch (const std::exception&) {
                job.failed = true;
            }
        }
        job.work.reset();
        lock.lock();
        job.replying = false;
        if (job.cancelled) {
            const uint64_t id = job.id;
            jobs_.erase(id);
            continue;
        }
        job.ready = true;
        ready_++;
        lock.unlock();
        finished_();
        lock.lock();
    }
}
