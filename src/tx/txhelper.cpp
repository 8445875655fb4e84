// txhelper: the parts of tx that a shell does badly, run by tx.
//
//   txhelper to-date RA DEC [UNIXTIME]   J2000 (ICRS) place -> apparent place of date
//   txhelper to-j2000 RA DEC [UNIXTIME]  apparent place of date -> J2000 (ICRS) place
//   txhelper probe HOST PORT SECONDS     does an INDI server listen and answer there?
//   txhelper whole FILE                  is the FITS file as long as its headers say?
//
// RA in decimal hours, DEC in decimal degrees, both ways; the result is
// printed as "RA DEC" with 8 decimals. The place of date is the one a mount
// keeps in its of-date coordinates: referred to the true equator and
// equinox of date, with precession, nutation, annual aberration and light
// deflection (ERFA's eraAtci13 and its inverse eraAtic13; the equation of
// the origins turns the CIRS right ascension into one counted from the
// equinox). UNIXTIME (seconds since 1970, UTC) defaults to now; UTC becomes
// TT through ERFA's leap-second table.
//
// probe connects with a limit of SECONDS, asks the server for its
// properties and waits at most SECONDS for the first byte of the answer.
//
// whole reads every header of FILE (through CFITSIO) and compares the
// file's size with the end of its last data unit, padded to 2880 bytes. A
// file cut short (or one whose first header cannot be read) gets status 1
// and, on standard output, the system's reason why it could not be written
// whole: the missing bytes are reserved in a scratch file beside it (and
// given back at once), and the error of that reservation is the reason
// ("No space left on device"). When the reservation succeeds the line
// tells how many bytes are there and how many the headers announce.
//
// Exit status: 0 done; 1 the file is not whole; 2 bad arguments; 3 nothing
// listens at HOST:PORT; 4 the server accepts but sends nothing.
#include <erfa.h>
#include <erfam.h>
#include <fitsio.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr double HOURS_TO_RAD = ERFA_D2PI / 24.0;

bool number(const char* text, double& v)
{
    char* end = nullptr;
    errno = 0;
    v = strtod(text, &end);
    return end != text && *end == '\0' && errno != ERANGE && std::isfinite(v);
}

// TT of a UTC instant as a two-part Julian date; false when ERFA refuses
// the date.
bool tt_of(double unix_seconds, double& tt1, double& tt2)
{
    time_t whole = static_cast<time_t>(std::floor(unix_seconds));
    struct tm u;
    if (gmtime_r(&whole, &u) == nullptr) return false;
    double sec = u.tm_sec + (unix_seconds - static_cast<double>(whole));
    double utc1, utc2, tai1, tai2;
    if (eraDtf2d("UTC", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, sec, &utc1, &utc2) < 0)
        return false;
    if (eraUtctai(utc1, utc2, &tai1, &tai2) < 0) return false;
    return eraTaitt(tai1, tai2, &tt1, &tt2) == 0;
}

int convert(bool to_date, int argc, char** argv)
{
    double ra_h, dec_d, when;
    if (argc < 4 || argc > 5 || !number(argv[2], ra_h) || !number(argv[3], dec_d) || std::fabs(dec_d) > 90) {
        fprintf(stderr, "txhelper: usage: txhelper %s RA(hours) DEC(degrees) [UNIXTIME]\n", argv[1]);
        return 2;
    }
    if (argc == 5) {
        if (!number(argv[4], when)) {
            fprintf(stderr, "txhelper: bad time: %s\n", argv[4]);
            return 2;
        }
    } else {
        when = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    double tt1, tt2;
    if (!tt_of(when, tt1, tt2)) {
        fprintf(stderr, "txhelper: no TT for the time %.0f\n", when);
        return 2;
    }
    double ra = ra_h * HOURS_TO_RAD, dec = dec_d * ERFA_DD2R, out_ra, out_dec, eo;
    if (to_date) {
        double ri, di;
        eraAtci13(ra, dec, 0, 0, 0, 0, tt1, tt2, &ri, &di, &eo);
        out_ra = ri - eo;
        out_dec = di;
    } else {
        eo = eraEo06a(tt1, tt2);
        eraAtic13(eraAnp(ra + eo), dec, tt1, tt2, &out_ra, &out_dec, &eo);
    }
    printf("%.8f %.8f\n", eraAnp(out_ra) / HOURS_TO_RAD, out_dec / ERFA_DD2R);
    return 0;
}

double seconds_left(std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
}

int wait_for(int fd, short events, std::chrono::steady_clock::time_point end)
{
    for (;;) {
        double left = seconds_left(end);
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

std::chrono::steady_clock::duration until(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

int probe(int argc, char** argv)
{
    double port, limit;
    if (argc != 5 || !number(argv[3], port) || port < 1 || port > 65535 || port != std::floor(port) ||
        !number(argv[4], limit) || limit <= 0) {
        fprintf(stderr, "txhelper: usage: txhelper probe HOST PORT SECONDS\n");
        return 2;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(argv[2], argv[3], &hints, &list) != 0 || list == nullptr) return 3;
    int status = 3;
    for (addrinfo* a = list; a && status == 3; a = a->ai_next) {
        auto end = std::chrono::steady_clock::now() + until(limit);
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS && wait_for(fd, POLLOUT, end) > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (connected) {
            status = 4;
            const char ask[] = "<getProperties version=\"1.7\"/>\n";
            end = std::chrono::steady_clock::now() + until(limit);
            if (send(fd, ask, sizeof ask - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ask - 1) &&
                wait_for(fd, POLLIN, end) > 0) {
                char c;
                if (recv(fd, &c, 1, 0) == 1) status = 0;
            }
        }
        close(fd);
    }
    freeaddrinfo(list);
    return status;
}

// The size the headers of path announce: the end of the last data unit,
// padded to 2880 bytes; -1 when the first header cannot be read.
long long announced_size(const char* path)
{
    fitsfile* f = nullptr;
    int status = 0;
    // A plain file name, whatever characters it holds (no CFITSIO filters).
    if (fits_open_diskfile(&f, path, READONLY, &status) != 0) return -1;
    long long end = -1;
    for (;;) {
        LONGLONG head = 0, data = 0, data_end = 0;
        if (fits_get_hduaddrll(f, &head, &data, &data_end, &status) != 0) break;
        end = data_end;
        int type = 0;
        if (fits_movrel_hdu(f, 1, &type, &status) != 0) break;
    }
    status = 0;
    fits_close_file(f, &status);
    return end;
}

// Why `missing` more bytes could not be written beside path: the error of
// reserving them in a scratch file there; 0 when they can be reserved now.
int reason_for(const std::string& path, long long missing)
{
    const size_t slash = path.rfind('/');
    std::string scratch = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.txwhole.XXXXXX";
    const int fd = mkstemp(&scratch[0]);
    if (fd < 0) return errno;
    unlink(scratch.c_str());
    const int error = posix_fallocate(fd, 0, static_cast<off_t>(missing > 0 ? missing : 2880));
    close(fd);
    return error;
}

int whole(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "txhelper: usage: txhelper whole FILE\n");
        return 2;
    }
    struct stat st;
    if (stat(argv[2], &st) != 0) {
        printf("%s\n", strerror(errno));
        return 1;
    }
    const long long size = static_cast<long long>(st.st_size);
    const long long expected = announced_size(argv[2]);
    if (expected >= 0 && size >= expected) return 0;
    const int error = reason_for(argv[2], expected - size);
    if (error != 0)
        printf("%s\n", strerror(error));
    else if (expected < 0)
        printf("%lld bytes, no readable FITS header\n", size);
    else
        printf("%lld of %lld bytes\n", size, expected);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "to-date") == 0) return convert(true, argc, argv);
    if (argc >= 2 && strcmp(argv[1], "to-j2000") == 0) return convert(false, argc, argv);
    if (argc >= 2 && strcmp(argv[1], "probe") == 0) return probe(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "whole") == 0) return whole(argc, argv);
    fprintf(stderr,
            "txhelper: usage: txhelper to-date|to-j2000 RA DEC [UNIXTIME] | probe HOST PORT SECONDS | whole FILE\n");
    return 2;
}
