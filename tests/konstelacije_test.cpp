// Constellation matching: the comparators, the odometer over candidate
// assignments, pairing through a known transformation, and pattern matching
// against a plain enumeration of every consistent assignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blink.hpp"
#include "field_compare/konstelacije.hpp"
#include "hooks.hpp"
#include "settings.hpp"

namespace {

Star star_at(double x, double y, float flux = 1, int index = 0)
{
    // Only the fields given are set; match and the rest keep their defaults.
    Star s;
    s.x = x;
    s.y = y;
    s.flux = flux;
    s.index = index;
    return s;
}

StarList list_of(const std::vector<Star>& stars)
{
    StarList l;
    l.s = stars;
    // n must always equal s.size(); the matcher reads n, not the vector size.
    l.n = static_cast<int32_t>(stars.size());
    return l;
}

// Maps A coordinates to B ones: x' = a x + b y + c, y' = d x + e y + f, as inverted in make_field.
struct Affine {
    const char* name;
    double a, b, c, d, e, f;
};

Affine rotation(const char* name, double deg, double scale, bool mirror, double c, double f)
{
    double r = deg * M_PI / 180;
    // Mirroring negates a and d, which flips x before the rotation; mirror with 0 degrees gives a
    // = -1, e = 1, b = d = 0.
    double m = mirror ? -1 : 1;
    return {name, scale * std::cos(r) * m, -scale * std::sin(r), c, scale * std::sin(r) * m, scale * std::cos(r), f};
}

// A field of list B and a list A that holds most of the same stars seen
// through the inverse of t, plus stars of its own; both sorted for matching.
struct Field {
    StarList A, B;
};

Field make_field(const Affine& t, int na, int nb, int extra_a, double noise, unsigned seed, double size = 1000)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, size);
    std::uniform_real_distribution<double> fl(1, 1000);
    std::normal_distribution<double> err(0, noise);
    std::vector<Star> b, a;
    for (int i = 0; i < nb; i++) b.push_back(star_at(pos(rng), pos(rng), static_cast<float>(fl(rng)), i));
    double det = t.a * t.e - t.b * t.d;
    for (int i = 0; i < na; i++) {
        const Star& s = b[static_cast<size_t>(i)];
        double X = s.x - t.c, Y = s.y - t.f;
        double x = (t.e * X - t.b * Y) / det + err(rng);
        double y = (-t.d * X + t.a * Y) / det + err(rng);
        // Halving the flux is why the fit's mag_b comes out near 2.
        a.push_back(star_at(x, y, s.flux / 2, i));
    }
    for (int i = 0; i < extra_a; i++) a.push_back(star_at(pos(rng), pos(rng), static_cast<float>(fl(rng)), na + i));
    Field f{list_of(a), list_of(b)};
    sort_star_list(f.A, compare_star);
    sort_star_list(f.B, compare_star);
    return f;
}

// Pattern matching as a plain enumeration of every consistent assignment
// through increment_constellation; the matcher must give the same pairs.
Transformation literal_mode0(const StarList& A, const StarList& B, Transformation T, const MatchOptions& opt)
{
    std::vector<MatchPair> gs;
    const int nstar = opt.nstar;
    const float poserr = opt.poserrmax;
    for (int i = 0; i < A.n; i++) {
        std::vector<double> raz;
        std::vector<int> ind;
        for (int l = 0; l < A.n; l++) {
            if (l == i) continue;
            double d = constellation_distance(A.s[i].x, A.s[i].y, A.s[l].x, A.s[l].y);
            // Once nstar neighbours are held, a star not strictly closer than the farthest of them
            // is skipped. Equal distances keep the earlier l, since the insertion point moves past
            // ties.
            if (static_cast<int>(raz.size()) == nstar && !(d < raz.back())) continue;
            size_t at = 0;
            while (at < raz.size() && !(d < raz[at])) at++;
            raz.insert(raz.begin() + static_cast<long>(at), d);
            ind.insert(ind.begin() + static_cast<long>(at), l);
            if (static_cast<int>(raz.size()) > nstar) raz.pop_back(), ind.pop_back();
        }
        int m = static_cast<int>(raz.size());
        // Fewer than three neighbours form no constellation, so this A star yields no pair.
        if (m < 3) continue;
        // Index 0 becomes the centre, so pot rows and columns run 0..m, with the neighbours at
        // 1..m.
        ind.insert(ind.begin(), i);
        // B stars further than R from a candidate centre in y cannot fit any neighbour within
        // tolerance. Since B is sorted by y first, they bound a contiguous window.
        double R = poserr + raz.back();
        std::vector<std::vector<double>> potm(m + 1, std::vector<double>(m + 1));
        std::vector<const double*> pot(m + 1);
        for (int k = 0; k <= m; k++) {
            for (int l = 0; l <= m; l++) {
                const Star& p = A.s[ind[k]];
                const Star& q = A.s[ind[l]];
                double d = constellation_distance(p.x, p.y, q.x, q.y);
                // Zero distances, the diagonal and coincident stars alike, become 1e-6, as the
                // odometer test's pot rows do.
                potm[k][l] = d == 0 ? 1e-6 : d;
            }
            pot[k] = potm[k].data();
        }
        double best = 0;
        int bestj = -1;
        for (int j = 0; j < B.n; j++) {
            int lo = j, hi = j;
            while (lo > 0 && std::fabs(B.s[lo - 1].y - B.s[j].y) <= R) lo--;
            while (hi + 1 < B.n && std::fabs(B.s[hi + 1].y - B.s[j].y) <= R) hi++;
            // Slot 0 of each row means "unassigned" (nkt[k] == 0), so candidates are stored from
            // slot 1. Once nk reaches 99, each further candidate overwrites slot 99.
            std::vector<std::vector<int>> kand(m + 1, std::vector<int>(100, 0));
            std::vector<const int*> kp(m + 1);
            std::vector<int> nk(m + 1, 0), nkt(m + 1, 0);
            for (int k = 1; k <= m; k++) {
                for (int l = lo; l <= hi; l++) {
                    if (l == j) continue;
                    double d = constellation_distance(B.s[j].x, B.s[j].y, B.s[l].x, B.s[l].y);
                    // A candidate must lie within poserr of the A distance from centre to
                    // neighbour k. Zero distance and NaN fail !(d > 0) and are dropped.
                    if (!(d > 0) || static_cast<float>(std::fabs(d - pot[0][k])) > poserr) continue;
                    if (nk[k] < 99) nk[k]++;
                    kand[k][nk[k]] = l;
                }
                kp[k] = kand[k].data();
            }
            // kmax is a global that increment_constellation uses across calls; it is set back to 1
            // before every enumeration.
            kmax = 1;
            // Each nonzero return leaves nkt holding the next consistent assignment of candidates
            // to neighbours.
            while (increment_constellation(nk.data(), nkt.data(), m, kp.data(), pot.data(), B, poserr)) {
                // The score adds one term per assigned neighbour against the centre, and one per
                // pair of assigned neighbours against their A distance.
                double s = 0;
                for (int k = 1; k <= m; k++)
                    if (nkt[k]) {
                        const Star& c = B.s[kand[k][nkt[k]]];
                        s += constellation_term(constellation_distance(B.s[j].x, B.s[j].y, c.x, c.y), pot[0][k], poserr);
                    }
                for (int k = 1; k <= m; k++)
                    for (int l = k + 1; l <= m; l++)
                        if (nkt[k] && nkt[l]) {
                            const Star& c1 = B.s[kand[k][nkt[k]]];
                            const Star& c2 = B.s[kand[l][nkt[l]]];
                            s += constellation_term(constellation_distance(c1.x, c1.y, c2.x, c2.y), pot[k][l], poserr);
                        }
                // Strictly greater keeps the first j that reaches the best score.
                if (s > best) best = s, bestj = j;
            }
        }
        // The best score must strictly exceed opt.min, so a score equal to min pairs nothing.
        if (bestj >= 0 && best > opt.min) {
            MatchPair p;
            p.x1 = static_cast<float>(A.s[i].x);
            p.y1 = static_cast<float>(A.s[i].y);
            p.flux1 = A.s[i].flux;
            p.x2 = static_cast<float>(B.s[bestj].x);
            p.y2 = static_cast<float>(B.s[bestj].y);
            p.flux2 = B.s[bestj].flux;
            gs.push_back(p);
        }
    }
    int count = static_cast<int>(gs.size());
    // Fewer than three pairs give no fit: chi2 is -1 and T keeps the coefficients it came with.
    if (count > 2)
        T.chi2 = 100.0 * transrot(gs.data(), count, T, opt);
    else
        T.chi2 = -1;
    return T;
}

class ConstellationTest : public ::testing::Test {
protected:
    // Fresh globals and null hooks for each test keep the progress and cancel callbacks of one
    // test from firing in another.
    void SetUp() override {
        init_globals();
        install_null_hooks();
    }
};

}  // namespace

TEST_F(ConstellationTest, ComparatorsOrderStars)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Star a, b;
        int star, starmag;  // signs of compare_star and compare_starmag
    };
    // compare_star orders by y, then x, then index. compare_starmag puts brighter first and
    // non-positive (saturated) flux last. NaN sorts after every number in both.
    const Case cases[] = {
        {star_at(5, 1), star_at(0, 2), -1, 0},
        {star_at(0.4, 2), star_at(0.9, 2), -1, 0},  // equal y: by x, also below a pixel apart
        {star_at(1, 2, 1, 7), star_at(1, 2, 1, 3), 1, 0},  // equal position: by index
        {star_at(1, 2, 9), star_at(1, 2, 3), 0, -1},  // brighter first
        {star_at(1, 2, -50), star_at(1, 2, 0.5f), 0, 1},  // saturated last
        {star_at(1, nan), star_at(1, 1e30), 1, 0},  // not a number after every number
        {star_at(1, 1, std::numeric_limits<float>::quiet_NaN()), star_at(1, 1, -1e30f), 0, 1},
    };
    // The comparators may return any magnitude, so only signs are compared; the swapped call
    // checks antisymmetry.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " vs " << c.b.x << "," << c.b.y);
        EXPECT_EQ(sign(compare_star(&c.a, &c.b)), c.star);
        EXPECT_EQ(sign(compare_star(&c.b, &c.a)), -c.star);
        EXPECT_EQ(sign(compare_starmag(&c.a, &c.b)), c.starmag);
        EXPECT_EQ(sign(compare_starmag(&c.b, &c.a)), -c.starmag);
    }
}

// Three stars of B; neighbour 1 may be star 1 or 2, neighbour 2 only star 2,
// and the two neighbours are as far apart as stars 1 and 2.
TEST_F(ConstellationTest, OdometerReturnsEveryConsistentAssignmentInOrder)
{
    StarList B = list_of({star_at(0, 0), star_at(10, 0), star_at(0, 10)});
    // Slot 0 is the unassigned marker. Neighbour 1's slots 1 and 2 name B stars 1 and 2, and
    // neighbour 2's slot 1 names star 2.
    int k1[3] = {0, 1, 2}, k2[2] = {0, 2};
    const int* kand[3] = {nullptr, k1, k2};
    // pot holds the A distances: 10 from centre to each neighbour, √200 ≈ 14.14 between the
    // neighbours and 1e-6 on the diagonal.
    double p0[3] = {0, 10, 10}, p1[3] = {10, 1e-6, std::sqrt(200.0)}, p2[3] = {10, std::sqrt(200.0), 1e-6};
    const double* pot[3] = {p0, p1, p2};
    int nk[3] = {0, 2, 1}, nkt[3] = {0, 0, 0};
    kmax = 1;
    std::vector<std::string> seen;
    // Neighbour 1's slot turns fastest. "00", with nothing assigned, is never returned, and the
    // loop ends with nkt back at all zeros.
    while (increment_constellation(nk, nkt, 2, kand, pot, B, 1.0f))
        seen.push_back(std::to_string(nkt[1]) + std::to_string(nkt[2]));
    // (2,1) would put star 2 on both neighbours, 14.1 pixels short.
    EXPECT_EQ(seen, (std::vector<std::string>{"10", "20", "01", "11"}));
    EXPECT_EQ(kmax, 3);
    EXPECT_EQ(nkt[1], 0);
    EXPECT_EQ(nkt[2], 0);

    int none[3] = {0, 0, 0}, zero[3] = {0, 0, 0};
    kmax = 1;
    // With no candidates for any neighbour there is no assignment, and the first call returns 0.
    EXPECT_EQ(increment_constellation(none, zero, 2, kand, pot, B, 1.0f), 0);
}

TEST_F(ConstellationTest, PairingThroughATransformation)
{
    Transformation T;
    // A maps to B by a pure shift of (100, 50), so A's star at (0, 0) lands at (100, 50).
    T.a = 1;
    T.e = 1;
    T.c = 100;
    T.f = 50;
    MatchOptions o = start_up_match_options();
    struct Case {
        const char* name;
        std::vector<Star> a, b;
        std::vector<int> match_a, match_b;
    };
    const Case cases[] = {
        {"nearest within the tolerance", {star_at(0, 0)}, {star_at(104, 50), star_at(102, 51), star_at(100, 57)}, {1}, {-1, 0, -1}},
        {"beyond the tolerance", {star_at(0, 0)}, {star_at(100, 56.5)}, {-1}, {-1}},
        {"on the tolerance", {star_at(0, 0)}, {star_at(106, 50)}, {0}, {0}},
        {"tie stays with the first", {star_at(0, 0, 1, 0), star_at(4, 0, 1, 1)}, {star_at(102, 50)}, {0, -1}, {0}},
        {"a nearer later star takes over", {star_at(0, 0, 1, 0), star_at(1, 0, 1, 1)}, {star_at(101.5, 50)}, {-1, 0}, {1}},
        {"one extra star at each end of the y range", {star_at(0, 0)}, {star_at(100, 43), star_at(100, 45), star_at(100, 55), star_at(100, 57)}, {1}, {-1, 0, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StarList A = list_of(c.a), B = list_of(c.b);
        sort_star_list(A, compare_star);
        sort_star_list(B, compare_star);
        Transformation before = T;
        // Mode 1 only pairs through T: matches are indices into the other list, and T's shift
        // stays as it was.
        constellations(A, B, 1, T, o);
        for (size_t i = 0; i < c.match_a.size(); i++) EXPECT_EQ(A.s[i].match, c.match_a[i]) << "A " << i;
        for (size_t i = 0; i < c.match_b.size(); i++) EXPECT_EQ(B.s[i].match, c.match_b[i]) << "B " << i;
        EXPECT_EQ(T.c, before.c);
    }
}

struct PatternCase {
    Affine t;
    bool from_image;  // B is the longer list
};

class PatternMatching : public ConstellationTest, public ::testing::WithParamInterface<Affine> {};

// A known rotation, mirror, scale and shift is recovered from a random field
// in which A holds 30 of B's 60 stars (with 0.2 pixel noise) and 8 of its own.
TEST_P(PatternMatching, RecoversAKnownAffineTransform)
{
    const Affine t = GetParam();
    Field f = make_field(t, 30, 60, 8, 0.2, 42);
    Transformation T;
    constellations(f.A, f.B, 0, T, start_up_match_options());
    ASSERT_GE(T.chi2, 0);
    // chi2 is 100 times transrot's result, so this asks for a result below 0.5.
    EXPECT_LT(T.chi2, 100 * 0.5);
    EXPECT_NEAR(T.a, t.a, 2e-3);
    EXPECT_NEAR(T.b, t.b, 2e-3);
    EXPECT_NEAR(T.d, t.d, 2e-3);
    EXPECT_NEAR(T.e, t.e, 2e-3);
    EXPECT_NEAR(T.c, t.c, 1.5);
    EXPECT_NEAR(T.f, t.f, 1.5);
    EXPECT_NEAR(T.mag_b, 2.0, 1e-3);
    // Mode 0 fits the transformation without setting any star's match.
    for (int i = 0; i < f.A.n; i++) EXPECT_EQ(f.A.s[i].match, -1);  // mode 0 pairs nothing
}

INSTANTIATE_TEST_SUITE_P(Transforms, PatternMatching,
                         ::testing::Values(rotation("shift", 0, 1, false, 40, -25),
                                           rotation("rotated 33 degrees", 33, 1, false, 300, -200),
                                           rotation("mirrored", 0, 1, true, 1000, 0),
                                           rotation("mirrored and rotated 120", 120, 1, true, 800, 300),
                                           rotation("half a turn", 180, 1, false, 1000, 1000),
                                           rotation("half a turn mirrored", 180, 1, true, 0, 1000),
                                           rotation("scaled 1.003 and rotated -70", -70, 1.003, false, 0, 900)),
                         [](const testing::TestParamInfo<Affine>& i) {
                             // Test names may hold only letters, digits and underscores. isalnum
                             // needs an unsigned char value, hence the cast.
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(ConstellationTest, TooFewStarsOrPairsGiveMinusOne)
{
    const Affine id = rotation("identity", 0, 1, false, 0, 0);
    MatchOptions o = start_up_match_options();
    Field three = make_field(id, 3, 3, 0, 0, 1);
    Transformation T;
    T.a = 7;
    // Three stars give each star at most two neighbours, so no constellation forms and T.a keeps
    // its 7.
    constellations(three.A, three.B, 0, T, o);
    EXPECT_EQ(T.chi2, -1.0);
    EXPECT_EQ(T.a, 7);
    // Four stars and their exact copies: every constellation has three
    // neighbours and scores 3 + 3 = 6 at best. A min of 6 passes none.
    Field four = make_field(id, 4, 4, 0, 0, 3);
    o.nstar = 3;
    o.min = 6;
    constellations(four.A, four.B, 0, T, o);
    EXPECT_EQ(T.chi2, -1.0);
    o.min = 5.99f;
    constellations(four.A, four.B, 0, T, o);
    // Every star now passes, and four exact pairs fit the identity.
    EXPECT_GE(T.chi2, 0);
    EXPECT_NEAR(T.a, 1, 1e-6);
}

// The pruned search and the plain enumeration accept the same pairs, so the
// fitted transformations agree to the last bit; fields with duplicated
// stars, dense clusters and few common stars included.
TEST_F(ConstellationTest, PrunedSearchAgreesWithPlainEnumeration)
{
    struct Case {
        int na, nb, extra, nstar;
        float min, poserr;
        double noise, size;
    };
    const Case cases[] = {
        {14, 22, 4, 6, 8, 6, 0.5, 600},  {12, 25, 8, 5, 6, 6, 1.0, 400},  {16, 20, 2, 7, 12, 4, 0.3, 800},
        {10, 30, 10, 6, 5, 8, 2.0, 300}, {18, 24, 0, 8, 20, 6, 0.2, 1000}, {9, 18, 9, 4, 3, 6, 3.0, 250},
    };
    // A fixed seed keeps every trial's angle and field repeatable.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> ang(-180, 180);
    int trial = 0;
    for (const Case& c : cases)
        for (int rep = 0; rep < 4; rep++, trial++) {
            SCOPED_TRACE(trial);
            // Scale 1.000 to 1.006, odd repetitions mirrored, shifts growing with the repetition.
            Affine t = rotation("random", ang(rng), 1.0 + 0.002 * rep, rep % 2 == 1, 50.0 * rep, -30.0 * rep);
            Field f = make_field(t, c.na, c.nb, c.extra, c.noise, 100 + trial, c.size);
            if (trial % 5 == 0) {
                // Coincident stars in both lists.
                f.A.s.push_back(f.A.s[2]);
                f.A.s.back().index = 999;
                f.A.n++;
                f.B.s.push_back(f.B.s[3]);
                f.B.n++;
                sort_star_list(f.A, compare_star);
                sort_star_list(f.B, compare_star);
            }
            MatchOptions o = start_up_match_options();
            o.nstar = c.nstar;
            o.min = c.min;
            o.poserrmax = c.poserr;
            Transformation fast, slow;
            // Both start at a = 5, so when neither finds three pairs the unchanged coefficients
            // are compared too.
            fast.a = slow.a = 5;
            constellations(f.A, f.B, 0, fast, o);
            slow = literal_mode0(f.A, f.B, slow, o);
            // Exact equality is intended: the same pairs through the same transrot give
            // bit-identical results.
            EXPECT_EQ(fast.chi2, slow.chi2);
            EXPECT_EQ(fast.a, slow.a);
            EXPECT_EQ(fast.b, slow.b);
            EXPECT_EQ(fast.c, slow.c);
            EXPECT_EQ(fast.d, slow.d);
            EXPECT_EQ(fast.e, slow.e);
            EXPECT_EQ(fast.f, slow.f);
            EXPECT_EQ(fast.mag_b, slow.mag_b);
        }
}

TEST_F(ConstellationTest, ProgressWindowAndCancel)
{
    hooks.shows_progress = [] { return true; };
    std::vector<std::string> events;
    int polls = 0;
    hooks.open_message = [&](const char* t) { events.push_back(std::string("open ") + t); };
    hooks.write_message = [&](const char* t) { events.push_back(t); };
    hooks.close_message = [&] { events.push_back("close"); };
    // The second poll cancels, right after the message for star 2.
    hooks.poll_cancel = [&] { return ++polls == 2; };
    const Affine t = rotation("turned", 20, 1, false, 10, 10);
    Field f = make_field(t, 30, 40, 0, 0.1, 5);
    Transformation T;
    constellations(f.A, f.B, 0, T, start_up_match_options());
    // Cancelled after the second star: two pairs are not enough.
    EXPECT_EQ(events, (std::vector<std::string>{"open Star matching", "Matching star 1 of 30", "Matching star 2 of 30",
                                                "close"}));
    // Two pairs are too few for a fit, so chi2 is -1.
    EXPECT_EQ(T.chi2, -1);

    // Pairing polls after stars 0, 100, 200, ...
    events.clear();
    polls = 0;
    hooks.poll_cancel = [&] { ++polls; return false; };
    Field big = make_field(t, 250, 250, 0, 0.1, 6);
    T = {};
    T.a = std::cos(20 * M_PI / 180);
    T.b = -std::sin(20 * M_PI / 180);
    T.d = -T.b;
    T.e = T.a;
    // T is the 20 degree rotation with shift 10 used to build the field, so mode 1 pairs through
    // the true mapping.
    T.c = T.f = 10;
    constellations(big.A, big.B, 1, T, start_up_match_options());
    EXPECT_EQ(polls, 3);
    // 252 = the open event, one message per star and the close event; index 250 is the last star's
    // message.
    EXPECT_EQ(events.size(), 252u);
    EXPECT_EQ(events[250], "Matching star 250 of 250");
}
