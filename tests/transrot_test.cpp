// Affine least-squares fit with outlier rejection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "field_compare/transrot.hpp"

namespace {

// Only the rejection tolerance is set; the scale test passes six times its scale factor, so the
// tolerance follows the units of the positions.
MatchOptions options(float poserrmax = 6.0f)
{
    MatchOptions o;
    o.poserrmax = poserrmax;
    return o;
}

// The map sends (x1, y1) to (a x1 + b y1 + c, d x1 + e y1 + f), as pairs_through applies it; under
// the shift case (100, 200) goes to (125, 160).
struct Affine {
    const char* name;
    double a, b, c, d, e, f;
};

// Builds n pairs whose second positions are the image of the first under t, with coordinates
// rounded to integers in [0, spread] so integer maps give exact float images; a fixed seed makes
// each case reproducible, and flux2 is 2.5 times flux1, the mag_b the fits are checked against.
std::vector<MatchPair> pairs_through(const Affine& t, int n, unsigned seed, double spread = 1000)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, spread);
    std::vector<MatchPair> gs(static_cast<size_t>(n));
    for (auto& p : gs) {
        p.x1 = static_cast<float>(std::round(pos(rng)));
        p.y1 = static_cast<float>(std::round(pos(rng)));
        p.x2 = static_cast<float>(t.a * p.x1 + t.b * p.y1 + t.c);
        p.y2 = static_cast<float>(t.d * p.x1 + t.e * p.y1 + t.f);
        p.flux1 = static_cast<float>(100 + pos(rng));
        p.flux2 = 2.5f * p.flux1;
    }
    return gs;
}

// Gives a through f, chi2 and mag_b distinct values, so expect_untouched can tell whether a call
// wrote any of them; a chi2 still at 17 after a success shows the fit leaves it alone.
Transformation sentinel()
{
    Transformation T;
    T.a = 11;
    T.b = 12;
    T.c = 13;
    T.d = 14;
    T.e = 15;
    T.f = 16;
    T.chi2 = 17;
    T.mag_b = 18;
    return T;
}

// Exact equality holds only if the field was never written, since sentinel's values are stored
// unchanged.
void expect_untouched(const Transformation& T)
{
    Transformation s = sentinel();
    EXPECT_EQ(T.a, s.a);
    EXPECT_EQ(T.b, s.b);
    EXPECT_EQ(T.c, s.c);
    EXPECT_EQ(T.d, s.d);
    EXPECT_EQ(T.e, s.e);
    EXPECT_EQ(T.f, s.f);
    EXPECT_EQ(T.chi2, s.chi2);
    EXPECT_EQ(T.mag_b, s.mag_b);
}

}  // namespace

// Transformations whose images of integer positions are integers: the fit
// is exact, the residuals are rounding noise and one pass keeps every pair.
TEST(Transrot, IntegerTransformsAreRecoveredExactlyInOnePass)
{
    const Affine cases[] = {
        {"shift", 1, 0, 25, 0, 1, -40},
        {"quarter turn", 0, -1, 1000, 1, 0, 0},
        {"half turn", -1, 0, 1000, 0, -1, 1000},
        {"mirror", -1, 0, 999, 0, 1, 3},
        {"scale and shear", 2, 1, -7, 0, 3, 5},
    };
    for (const Affine& t : cases) {
        SCOPED_TRACE(t.name);
        auto gs = pairs_through(t, 30, 7);
        int n = 30;
        Transformation T = sentinel();
        // transrot returns the residual and updates n, the pair count, in place; a return of -1
        // marks failure, as the failure test shows.
        float r = transrot(gs.data(), n, T, options());
        EXPECT_LT(r, 1e-12f);
        EXPECT_EQ(n, 30);
        EXPECT_NEAR(T.a, t.a, 1e-9);
        EXPECT_NEAR(T.b, t.b, 1e-9);
        EXPECT_NEAR(T.c, t.c, 1e-6);
        EXPECT_NEAR(T.d, t.d, 1e-9);
        EXPECT_NEAR(T.e, t.e, 1e-9);
        EXPECT_NEAR(T.f, t.f, 1e-6);
        EXPECT_NEAR(T.mag_b, 2.5, 1e-6);
        EXPECT_EQ(T.mag_a, 0);
        EXPECT_EQ(T.sigma_a, 0);
        EXPECT_EQ(T.sigma_b, 0);
        EXPECT_EQ(T.chi2, 17);  // left to the caller
    }
}

TEST(Transrot, GrossOutliersAreDroppedAndTheRestKeepTheirOrder)
{
    const Affine t{"rotation", 0.8, -0.6, 300, 0.6, 0.8, -100};
    auto gs = pairs_through(t, 25, 3);
    auto good = gs;
    // Three wrong partners, 15 pixels off: beyond the tolerance.
    for (int k : {4, 11, 20}) gs[k].x2 += 12, gs[k].y2 -= 9;
    int n = 25;
    Transformation T;
    float r = transrot(gs.data(), n, T, options());
    // 25 pairs less the three moved ones; the survivors are packed to the front of gs in their
    // first order, which the loop below checks against the clean copy.
    ASSERT_EQ(n, 22);
    EXPECT_LT(r, 1e-6);
    EXPECT_NEAR(T.a, 0.8, 1e-6);
    EXPECT_NEAR(T.b, -0.6, 1e-6);
    EXPECT_NEAR(T.c, 300, 1e-3);
    EXPECT_NEAR(T.f, -100, 1e-3);
    // k walks the packed survivors while i walks the original 25, skipping the three rejected
    // indices.
    int k = 0;
    for (int i = 0; i < 25; i++) {
        if (i == 4 || i == 11 || i == 20) continue;
        EXPECT_EQ(gs[k].x1, good[i].x1) << i;
        EXPECT_EQ(gs[k].y2, good[i].y2) << i;
        k++;
    }
}

TEST(Transrot, NoisyPairsGiveTheMeanSquaredResidual)
{
    const Affine t{"scale", 1.5, 0.0, 10, 0.0, 1.5, 20};
    auto gs = pairs_through(t, 200, 5);
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0, 0.1);
    for (auto& p : gs) p.x2 += static_cast<float>(noise(rng)), p.y2 += static_cast<float>(noise(rng));
    int n = 200;
    Transformation T;
    float r = transrot(gs.data(), n, T, options());
    // Two coordinates of variance 0.01 each, less the fitted parameters.
    EXPECT_NEAR(r, 0.02, 0.005);
    // A 6-pixel tolerance is many standard deviations beyond 0.1-pixel noise, so nearly all 200
    // pairs stay; the bound allows a few rejections.
    EXPECT_GT(n, 190);
    EXPECT_NEAR(T.a, 1.5, 1e-3);
}

TEST(Transrot, FailuresLeaveTheTransformationAlone)
{
    const Affine t{"identity", 1, 0, 0, 0, 1, 0};
    struct Case {
        const char* name;
        std::vector<MatchPair> gs;
    };
    std::vector<Case> cases;
    // Two pairs give four equations for six parameters, too few to fit.
    cases.push_back({"two pairs", pairs_through(t, 2, 1)});
    cases.push_back({"no pair", {}});
    auto line = pairs_through(t, 10, 2);
    // First positions all on one line make the fit singular; the next case puts them all at one
    // point.
    for (size_t i = 0; i < line.size(); i++) line[i].y1 = 2 * line[i].x1 + 3;  // collinear
    cases.push_back({"collinear", line});
    auto same = pairs_through(t, 10, 2);
    for (auto& p : same) p.x1 = 5, p.y1 = 7;
    cases.push_back({"coincident", same});
    auto nan = pairs_through(t, 10, 4);
    // One non-finite coordinate among the second positions; the next case puts an infinite one
    // among the first.
    nan[3].x2 = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({"not a number", nan});
    auto inf = pairs_through(t, 10, 4);
    inf[6].y1 = std::numeric_limits<float>::infinity();
    cases.push_back({"infinite", inf});
    // A saddle that no affine map follows: every residual is 10 pixels.
    std::vector<MatchPair> saddle;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            MatchPair p;
            p.x1 = p.x2 = 100.0f * i;
            p.y1 = p.y2 = 100.0f * j;
            // The offset sign is (2i - 1)(2j - 1): +10 at (0, 0) and (100, 100), -10 at (0, 100)
            // and (100, 0), a pattern no affine term can absorb.
            p.x2 += 10.0f * (2 * i - 1) * (2 * j - 1);
            p.flux1 = p.flux2 = 1;
            saddle.push_back(p);
        }
    cases.push_back({"nothing survives", saddle});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // n0 keeps the input count, because a failing call must leave n as it was.
        int n0 = static_cast<int>(c.gs.size());
        int n = n0;
        Transformation T = sentinel();
        EXPECT_EQ(transrot(c.gs.data(), n, T, options()), -1.0f);
        expect_untouched(T);
        EXPECT_EQ(n, n0);
    }
}

// The singularity test follows the scale of the positions: a well spread
// field measured in tiny units still solves.
TEST(Transrot, TinyAndHugeFieldsAreNotSingular)
{
    for (double scale : {1e-9, 1e-3, 1e6}) {
        SCOPED_TRACE(scale);
        std::vector<MatchPair> gs;
        // A 5 by 5 grid sheared by 0.3 per column and centred near zero, multiplied by scale; the
        // target map is x2 = 2 x1 - y1, y2 = x1 + 3 y1.
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 5; j++) {
                MatchPair p;
                p.x1 = static_cast<float>((i - 2) * scale);
                p.y1 = static_cast<float>((j - 2 + 0.3 * i) * scale);
                // The image is computed in double from the float positions already stored, so it
                // is the exact map of what transrot sees, rounded once to float.
                p.x2 = static_cast<float>(2 * static_cast<double>(p.x1) - static_cast<double>(p.y1));
                p.y2 = static_cast<float>(static_cast<double>(p.x1) + 3 * static_cast<double>(p.y1));
                p.flux1 = p.flux2 = 1;
                gs.push_back(p);
            }
        int n = 25;
        Transformation T;
        ASSERT_GE(transrot(gs.data(), n, T, options(static_cast<float>(6 * scale))), 0.0f);
        EXPECT_NEAR(T.a, 2, 1e-5);
        EXPECT_NEAR(T.b, -1, 1e-5);
        EXPECT_NEAR(T.d, 1, 1e-5);
        EXPECT_NEAR(T.e, 3, 1e-5);
    }
}
