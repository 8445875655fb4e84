// The program-wide records and their start-up values.
#include "blink.hpp"

#include <sys/select.h>

#include <cstdlib>
#include <cstring>

#include "settings.hpp"

// Holds the program-wide records and sets their start-up values. init_globals resets every record,
// sizes the frame list and the catalog table, and looks up the manual beside the executable. The
// other functions are small helpers for allocation that exits on failure, timed waits, and
// choosing a mode from the program's invoked name.
ProgramState state;
std::vector<Frame> frame;
Frame defvals;
ImageInfo count_options;
MatchOptions match_options;
CatalogSource catalog[4];
ObservatorySetup observatory;
MailSetup mail;
TelescopeSetup telescope;

// Copies every field except the row pointers in pi, which would point into the source's image;
// they are rebuilt over this object's own image, or cleared when the source had none.
ImageInfo& ImageInfo::operator=(const ImageInfo& o)
{
    if (this == &o) return *this;
    width = o.width; height = o.height;
    xmin = o.xmin; ymin = o.ymin; xmax = o.xmax; ymax = o.ymax;
    image = o.image;
    minbright = o.minbright; starsize = o.starsize; gridsize = o.gridsize;
    sigma = o.sigma; edge = o.edge; satlevel = o.satlevel;
    aperture = o.aperture; inner = o.inner; outer = o.outer;
    name = o.name;
    if (o.pi.empty()) pi.clear(); else build_rows();
    return *this;
}

void ImageInfo::build_rows()
{
    // Rows stay null when image holds fewer than width*height pixels; a negative height leaves pi
    // empty.
    pi.assign(height > 0 ? height : 0, nullptr);
    if (image.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return;
    for (int32_t y = 0; y < height; y++)
        pi[y] = image.data() + static_cast<size_t>(y) * width;
}

void* myalloc(size_t size, const char* function, const char* variable)
{
    if (size == 0)
        fprintf(stderr, "Zero size, function %s, variable %s.\n", function, variable);
    // A zero-size request is reported but still returns a usable one-byte block; a failed
    // allocation ends the program instead of returning null.
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) out_of_memory_exit(function, variable);
    return p;
}

void out_of_memory_exit(const char* message)
{
    fputs(message, stderr);
    exit(1);
}

void out_of_memory_exit(const char* function, const char* variable)
{
    fprintf(stderr, "Out of memory, function %s, variable %s.\n", function, variable);
    exit(1);
}

void delay(int32_t t)
{
    if (t <= 0) return;
    struct timeval tv;
    // t is in hundredths of a second: t = 250 waits 2 s and 500000 µs.
    tv.tv_sec = t / 100;
    tv.tv_usec = (t % 100) * 10000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

std::string manual_beside_program()
{
    char* exe = realpath("/proc/self/exe", nullptr);
    if (exe == nullptr) return "";
    std::string path = exe;
    free(exe);
    // Drops the file name and its directory, so /usr/bin/prog gives /usr and the manual path
    // /usr/share/doc/vornaskel/vornaskel.html.
    for (int up = 0; up < 2; up++) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return "";
        path.erase(slash);
    }
    return path + "/share/doc/vornaskel/vornaskel.html";
}

void init_globals()
{
    frame.clear();
    // Eight frames, matching framemax below.
    frame.resize(8);

    state = ProgramState();
    state.framemax = 8;
    state.width = 1000;
    state.height = 910;
    state.zoom = 4;
    state.autolevel_high = 0.01f;
    state.log = stdout;
    state.browser = "xdg-open";
    state.helpfile = manual_beside_program();
    state.asteroid_maxmag = 30.0f;

    defvals = Frame();
    set_defvals();

    count_options = unset_count_options();
    match_options = unset_match_options();

    static const char* const names[4] = {"USNO A2.0", "ACT", "GSC 1.1", "GSC 1.1"};
    for (int i = 0; i < 4; i++) {
        catalog[i].use = 0;
        catalog[i].size = 256;
        catalog[i].name = names[i];
        catalog[i].path.clear();
        catalog[i].path.reserve(256);
    }

    observatory = ObservatorySetup();

    telescope = TelescopeSetup();
    telescope.exposure = 1.0;

    mail = MailSetup();
}

int invocation_mode(const char* argv0)
{
    if (argv0 == nullptr) return 0;
    const char* base = strrchr(argv0, '/');
    base = base ? base + 1 : argv0;
    // Only the base name counts: "/usr/bin/catalog" gives 2; a null or any other name gives 0.
    if (strcmp(base, "pelunkar") == 0) return 1;
    if (strcmp(base, "catalog") == 0) return 2;
    return 0;
}
