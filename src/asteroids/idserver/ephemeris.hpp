// Positions of many minor planets at one time, seen from the geocentre.
//
// The Earth's position (libnova's VSOP87 solar coordinates) is computed once
// per request, the orbit of each object with libnova's elliptic motion; the
// result is the astrometric position (equatorial, J2000), corrected for
// light time, with the H-G magnitude. Before that, a quick solution on each
// orbit's plane, with a bound on how far libnova's answer can lie from it,
// rules out the objects that cannot be in the requested part of the sky
// (most of them), so that a request over a full orbit file stays short.
// Every function here may run on several threads at once.
#pragma once

#include "asteroids/idserver/mpcorb.hpp"

// Where one object stands.
struct SkyPosition {
    double ra = 0, dec = 0;   // degrees, J2000
    double delta = 0;         // distance from the Earth, AU
    double r = 0;             // distance from the Sun, AU
    float mag = 0;            // V magnitude by the H-G law
};

// The request's time and the Earth's place then.
struct Epoch {
    double jde = 0;           // Julian ephemeris day (TT)
    double sun[3] = {0, 0, 0};  // geocentric Sun, AU, equatorial J2000
    double sun_distance = 0;  // AU
};

// TT of a Julian day in UTC, as a Julian day: UTC + (TAI - UTC) + 32.184 s
// with ERFA's leap seconds (from 1960; earlier days are taken as UT and
// converted with libnova's Delta T).
double tt_from_utc(double jd_utc);

// Epoch of a Julian day in UTC.
Epoch epoch_at(double jd_utc);

// The light-time corrected position of one object.
SkyPosition locate(const Orbit& orbit, const Epoch& epoch);

// The eccentric anomaly E (radians, within [-pi, pi]) that solves Kepler's
// equation M = E - e sin E for an eccentricity e in [0, 1) and any finite
// mean anomaly M (radians), to about 1e-15 rad.
double eccentric_anomaly(double e, double mean_anomaly);

// Where an object stands roughly, and by how much (degrees) its light-time
// corrected position computed by libnova can differ from it. Solved
// directly from the orbit plane, for ruling most objects out cheaply.
struct Rough {
    double u[3];       // geocentric unit vector, equatorial J2000
    double delta;      // geocentric distance, AU
    double shift_deg;  // bound of the difference
};
Rough rough_position(const Orbit& orbit, const Epoch& epoch);

// The geometric heliocentric position (AU, equatorial J2000) that
// rough_position starts from.
void quick_helio(const Orbit& orbit, double jde, double h[3]);

// Faintest magnitude an orbit can be seen at, a lower bound over all times
// (its perihelion distance and the Earth's distance from the Sun); -inf when
// no bound exists.
double brightest_possible(const Orbit& orbit, const Epoch& epoch);

// H-G magnitude at heliocentric distance r, geocentric distance delta and
// Sun-Earth distance big_r (AU).
double hg_magnitude(double h, double g, double r, double delta, double big_r);

// Unit vector of (ra, dec), degrees.
void unit_vector(double ra, double dec, double u[3]);
