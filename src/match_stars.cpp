// Astrometry drivers of one frame and the star-list file.
#include "match_stars.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- The star-list file ----------------------------------------------------

std::string star_list_header(const std::string& image_name, double jd, float magfac)
{
    std::string line = "Input file name: " + image_name;
    char tail[96];
    snprintf(tail, sizeof tail, " time:%.8f magfac: %e\n", jd, static_cast<double>(magfac));
    return line + tail;
}

std::string star_list_line(const Star& s, bool matched, const Star* partner)
{
    char buf[160];
    int len = snprintf(buf, sizeof buf, "%5d %7.2f %7.2f %11.2f", s.index, s.x, s.y,
                       static_cast<double>(s.flux));
    std::string line(buf, static_cast<size_t>(len));
    if (matched) {
        len = snprintf(buf, sizeof buf, " %9.6f %9.6f", s.ra, s.dec);
        line.append(buf, static_cast<size_t>(len));
        if (partner) {
            len = snprintf(buf, sizeof buf, " %c %12.0f %6.2f %6.2f", static_cast<char>(s.catalog),
                           s.number, static_cast<double>(s.residual),
                           -2.5 * log10(static_cast<double>(partner->flux)));
            line.append(buf, static_cast<size_t>(len));
        }
    }
    line += '\n';
    return line;
}

int write_star_list(const std::string& path, const Frame& f, double jd)
{
    // The temporary file lives beside the target so that the final rename
    // stays within one file system.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) return STARLIST_CANNOT_OPEN;
    // mkstemp creates the file private; give it the mode a plain create has.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* fp = fdopen(fd, "w");
    if (!fp) {
        close(fd);
        unlink(tmp.c_str());
        return STARLIST_CANNOT_OPEN;
    }

    bool ok = fputs(star_list_header(f.info.name, jd, f.match.magfac).c_str(), fp) >= 0;
    const bool matched = f.matched != 0;
    for (int i = 0; ok && i < f.imagelist.n; i++) {
        const Star& s = f.imagelist.s[static_cast<size_t>(i)];
        const Star* partner = nullptr;
        if (s.match >= 0 && s.match < f.star.n && static_cast<size_t>(s.match) < f.star.s.size())
            partner = &f.star.s[static_cast<size_t>(s.match)];
        ok = fputs(star_list_line(s, matched, partner).c_str(), fp) >= 0;
    }
    if (fflush(fp) != 0) ok = false;
    if (fclose(fp) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return STARLIST_CANNOT_OPEN;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return STARLIST_CANNOT_WRITE;
    }
    return VK_OK;
}

StarListHeader parse_star_list_header(const std::string& line)
{
    StarListHeader h;
    int pos = -1;
    sscanf(line.c_str(), "Input file name: %n", &pos);
    if (pos >= 0) {
        size_t end = line.find_first_of(" \t\r\n\f\v", static_cast<size_t>(pos));
        h.name = line.substr(static_cast<size_t>(pos),
                             end == std::string::npos ? std::string::npos : end - static_cast<size_t>(pos));
    }
    size_t key = line.find("magfac: ");
    if (key != std::string::npos) {
        h.has_magfac = true;
        h.magfac = strtof(line.c_str() + key + 8, nullptr);
    }
    return h;
}

int parse_star_list_line(const std::string& line, Star& s)
{
    int index;
    double x, y, ra, dec, number;
    float flux, residual;
    char letter;
    int k = sscanf(line.c_str(), "%d %lf %lf %f %lf %lf %c %lf %f", &index, &x, &y, &flux, &ra, &dec,
                   &letter, &number, &residual);
    if (k < 0) return 0;
    if (k >= 1) s.index = index;
    if (k >= 2) s.x = x;
    if (k >= 3) s.y = y;
    if (k >= 4) s.flux = flux;
    if (k >= 5) s.ra = ra;
    if (k >= 6) s.dec = dec;
    if (k >= 7) s.catalog = static_cast<unsigned char>(letter);
    if (k >= 8) s.number = number;
    if (k >= 9) s.residual = residual;
    return k;
}

Star blank_image_star()
{
    Star s;
    s.catalog = '0';
    s.number = 0;
    s.match = -1;
    s.flags = 0;
    s.ra = s.dec = 0;
    return s;
}

float star_marker_size(float flux, float m)
{
    double size = log(fabs(static_cast<double>(flux))) * 6.0 / log(static_cast<double>(m));
    return std::isfinite(size) ? static_cast<float>(size) : 0.0f;
}
