// Settings file and analysis defaults.
#include "settings.hpp"

void set_defvals()
{
    ImageInfo& i = defvals.info;
    i.sigma = 5.0f;
    i.minbright = 50.0f;
    i.starsize = 2;
    i.gridsize = 30;
    i.edge = 0;
    i.satlevel = 65536;
    i.aperture = 1;
    i.inner = 3.0f;
    i.outer = 10.0f;
    MatchOptions& m = defvals.match;
    m.min = 15.0f;
    m.nstar = 12;
    m.firstbright = 40;
    m.poserrmax = 6.0f;
    m.magerr = 100.0f;
    m.maxres = 1.0f;
    m.mindist = 20.0f;
    m.fitorder = 1;
    defvals.map.minmag = -2.0f;
    defvals.map.maxmag = 18.0f;
    defvals.map.extarea = 0.3f;
}

void set_match_defaults(std::vector<Frame>& frames, int n)
{
    Frame& f = frames[n];
    const Frame& d = defvals;
    f.info.sigma = d.info.sigma;
    f.info.minbright = d.info.minbright;
    f.info.starsize = d.info.starsize;
    f.info.gridsize = d.info.gridsize;
    f.info.edge = d.info.edge;
    f.info.satlevel = d.info.satlevel;
    f.info.aperture = d.info.aperture;
    f.info.inner = d.info.inner;
    f.info.outer = d.info.outer;
    f.match.min = d.match.min;
    f.match.nstar = d.match.nstar;
    f.match.firstbright = d.match.firstbright;
    f.match.poserrmax = d.match.poserrmax;
    f.match.magerr = d.match.magerr;
    f.match.maxres = d.match.maxres;
    f.match.mindist = d.match.mindist;
    f.match.fitorder = d.match.fitorder;
    f.map.minmag = d.map.minmag;
    f.map.maxmag = d.map.maxmag;
    f.map.extarea = d.map.extarea;
}
