// Constellation matching (mode 0), pairing through a known transformation
// (mode 1) and the odometer over candidate assignments.
#include "field_compare/konstelacije.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "message.hpp"

Transformation trglob;
int32_t kmax = 1;
double constellation_best_score = 0;
int constellation_pairs = 0;

namespace {

// Total order on doubles: non-finite values (NaN) after every number.
int cmp_total(double a, double b)
{
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

template <class V>
void reserve_or_die(V& v, size_t n, const char* function, const char* variable)
{
    grow_or_exit([&] { v.reserve(n); }, function, variable);
}

const float kMaxCandidates = 99;  // slots 1..99 of a candidate list

// The search for the best-scoring consistent assignment of candidates of B to
// the neighbours of one constellation centred on a star j of B. Finds the same
// maximum as enumerating every consistent assignment, but prunes every branch
// whose score bound cannot beat the threshold. Scores of complete assignments
// are summed in the same order as the plain enumeration, so equal scores
// compare equal.
class AssignmentSearch {
public:
    struct Cand {
        int star;     // index in B
        double gain;  // first term plus pair terms with the assigned neighbours
    };

    void setup(int m) {
        m_ = m;
        levels_.resize(static_cast<size_t>(m + 2));
        for (auto& lv : levels_) lv.resize(static_cast<size_t>(m + 1));
        chosen_.assign(static_cast<size_t>(m + 1), -1);
    }

    // cands[k] (k = 1..m) with their first terms t1; returns the best score
    // strictly above threshold, or threshold itself when there is none.
    double run(const std::vector<std::vector<Cand>>& cands, double threshold,
               const double* const* pot, const StarList& B, const Star& centre, float poserr) {
        pot_ = pot;
        B_ = &B;
        centre_ = &centre;
        poserr_ = poserr;
        best_ = threshold;
        auto& top = levels_[0];
        for (int k = 1; k <= m_; k++) top[k] = cands[k];
        std::fill(chosen_.begin(), chosen_.end(), -1);
        nassigned_ = 0;
        search(1, 0, 0.0);
        return best_;
    }

private:
    static constexpr double kSlack = 1e-9;

    double bound(int k, int level, double partial) const {
        const auto& lv = levels_[level];
        double ub = partial;
        int r = 0;
        for (int q = k; q <= m_; q++) {
            if (lv[q].empty()) continue;
            r++;
            double g = 0;
            for (const Cand& c : lv[q]) g = std::max(g, c.gain);
            ub += g;
        }
        return ub + 0.5 * r * (r - 1);
    }

    // Score of the current assignment, summed as the plain enumeration does.
    double literal_score() const {
        double s = 0;
        const Star* b = B_->s.data();
        for (int k = 1; k <= m_; k++) {
            if (chosen_[k] < 0) continue;
            const Star& c = b[chosen_[k]];
            s += constellation_term(constellation_distance(centre_->x, centre_->y, c.x, c.y), pot_[0][k], poserr_);
        }
        for (int k = 1; k <= m_; k++) {
            if (chosen_[k] < 0) continue;
            for (int l = k + 1; l <= m_; l++) {
                if (chosen_[l] < 0) continue;
                const Star& c1 = b[chosen_[k]];
                const Star& c2 = b[chosen_[l]];
                s += constellation_term(constellation_distance(c1.x, c1.y, c2.x, c2.y), pot_[k][l], poserr_);
            }
        }
        return s;
    }

    void search(int k, int level, double partial) {
        while (k <= m_ && levels_[level][k].empty()) k++;
        if (k > m_) {
            if (nassigned_ == 0) return;
            double s = literal_score();
            if (s > best_) best_ = s;
            return;
        }
        if (bound(k, level, partial) + kSlack <= best_) return;
        const Star* b = B_->s.data();
        // Try the candidates of neighbour k, best first, then leave it unassigned.
        std::vector<Cand> mine = levels_[level][k];
        std::sort(mine.begin(), mine.end(), [](const Cand& x, const Cand& y) { return x.gain > y.gain; });
        auto& next = levels_[level + 1];
        for (const Cand& c : mine) {
            const Star& sc = b[c.star];
            for (int q = k + 1; q <= m_; q++) {
                next[q].clear();
                for (const Cand& o : levels_[level][q]) {
                    const Star& so = b[o.star];
                    double d = constellation_distance(sc.x, sc.y, so.x, so.y);
                    if (std::fabs(d - pot_[k][q]) > poserr_) continue;
                    next[q].push_back({o.star, o.gain + constellation_term(d, pot_[k][q], poserr_)});
                }
            }
            chosen_[k] = c.star;
            nassigned_++;
            search(k + 1, level + 1, partial + c.gain);
            nassigned_--;
            chosen_[k] = -1;
            if (bound(k, level, partial) + kSlack <= best_) return;
        }
        // Unassigned: neighbour k contributes nothing; the later lists are
        // those of this level, which the branches above did not touch.
        search(k + 1, level, partial);
    }

    int m_ = 0;
    std::vector<std::vector<std::vector<Cand>>> levels_;
    std::vector<int> chosen_;
    int nassigned_ = 0;
    const double* const* pot_ = nullptr;
    const StarList* B_ = nullptr;
    const Star* centre_ = nullptr;
    float poserr_ = 1;
    double best_ = 0;
};

struct Neighbour {
    double d;
    int l;
};

bool progress_open()
{
    if (!progress_shown()) return false;
    open_message("Star matching");
    return true;
}

void progress_text(bool open, int i, int n)
{
    if (!open) return;
    char text[80];
    snprintf(text, sizeof text, "Matching star %d of %d", i + 1, n);
    write_message(text);
}

// Neighbour order: nearer first, the lower index among equal distances. A
// function object, so that the sorts inline it.
struct Nearer {
    bool operator()(const Neighbour& x, const Neighbour& y) const
    {
        return x.d < y.d || (x.d == y.d && x.l < y.l);
    }
};
constexpr Nearer nearer{};

// Every star of B with the other stars of B sorted by distance, so that
// candidates at a given distance are found by binary search. Coincident
// stars (distance 0) are never candidates and are left out.
std::vector<std::vector<Neighbour>> distance_rings(const StarList& B)
{
    const int nb = B.n;
    std::vector<std::vector<Neighbour>> rings(static_cast<size_t>(nb));
    for (int j = 0; j < nb; j++) {
        auto& r = rings[j];
        r.reserve(static_cast<size_t>(nb));
        for (int l = 0; l < nb; l++) {
            if (l == j) continue;
            double d = constellation_distance(B.s[j].x, B.s[j].y, B.s[l].x, B.s[l].y);
            if (d > 0) r.push_back({d, l});
        }
        std::sort(r.begin(), r.end(), nearer);
    }
    return rings;
}

// A constellation of A: star indeks[0] and its m nearest neighbours
// indeks[1..m] at distances razdalja[1..m], with the distances between every
// two of them (potm, coincident stars 1e-6 apart; pot points at its rows).
struct Constellation {
    int m = 0;
    std::vector<int> indeks;
    std::vector<double> razdalja;
    std::vector<std::vector<double>> potm;
    std::vector<const double*> pot;
    std::vector<Neighbour> near;  // scratch of the neighbour search

    explicit Constellation(int nstar)
        : indeks(static_cast<size_t>(nstar + 1)),
          razdalja(static_cast<size_t>(nstar + 1)),
          potm(static_cast<size_t>(nstar + 1), std::vector<double>(static_cast<size_t>(nstar + 1))),
          pot(static_cast<size_t>(nstar + 1))
    {
        for (int k = 0; k <= nstar; k++) pot[k] = potm[k].data();
    }
};

// The constellation of star i of A with its nstar nearest other stars; the
// distance table is filled only when it has at least three neighbours.
// Returns the number of neighbours.
int build_constellation(const StarList& A, int i, int nstar, Constellation& c)
{
    const int na = A.n;
    const Star& si = A.s[i];
    auto& near = c.near;
    near.clear();
    for (int l = 0; l < na; l++)
        if (l != i) near.push_back({constellation_distance(si.x, si.y, A.s[l].x, A.s[l].y), l});
    const int m = std::min(nstar, static_cast<int>(near.size()));
    std::partial_sort(near.begin(), near.begin() + m, near.end(), nearer);
    c.m = m;
    if (m < 3) return m;
    c.indeks[0] = i;
    c.razdalja[0] = 0;
    for (int k = 1; k <= m; k++) {
        c.indeks[k] = near[k - 1].l;
        c.razdalja[k] = near[k - 1].d;
    }
    for (int k = 0; k <= m; k++)
        for (int l = 0; l <= m; l++) {
            const Star& a = A.s[c.indeks[k]];
            const Star& b = A.s[c.indeks[l]];
            double d = constellation_distance(a.x, a.y, b.x, b.y);
            c.potm[k][l] = d == 0 ? 1e-6 : d;
        }
    return m;
}

// Scratch of the search for the best centre in B.
struct CentreSearch {
    std::vector<int> found;
    std::vector<std::vector<AssignmentSearch::Cand>> cands;
    AssignmentSearch search;

    explicit CentreSearch(int nstar) : cands(static_cast<size_t>(nstar + 1)) {}
};

// The candidates in B of every neighbour of constellation c centred on star
// j of B, in list order of B, into cs.cands[1..m]: stars within R in y of the
// centre whose distance from it differs from the neighbour's by at most
// poserr. rings, when given, are distance_rings(B). Returns the number of
// neighbours with candidates and, in ub_first, the sum of their best first
// terms.
int gather_candidates(const StarList& B, int j, const Constellation& c, double R, float poserr,
                      const std::vector<std::vector<Neighbour>>* rings, CentreSearch& cs, double& ub_first)
{
    const int nb = B.n;
    const Star& sj = B.s[j];
    auto& found = cs.found;
    ub_first = 0;
    int with_cands = 0;
    for (int k = 1; k <= c.m; k++) {
        found.clear();
        const double ref = c.potm[0][k];
        auto accept = [&](int l, double d) {
            if (!(d > 0)) return;
            if (std::fabs(B.s[l].y - sj.y) > R) return;
            if (static_cast<float>(std::fabs(d - ref)) <= poserr) found.push_back(l);
        };
        if (rings) {
            const auto& r = (*rings)[j];
            const double slack = 1e-5 * (ref + poserr) + 1e-6;
            auto lo = std::lower_bound(r.begin(), r.end(), ref - poserr - slack,
                                       [](const Neighbour& x, double v) { return x.d < v; });
            for (auto it = lo; it != r.end() && it->d <= ref + poserr + slack; ++it) accept(it->l, it->d);
            std::sort(found.begin(), found.end());
        } else {
            int lo = j, hi = j;
            while (lo > 0 && std::fabs(B.s[lo - 1].y - sj.y) <= R) lo--;
            while (hi + 1 < nb && std::fabs(B.s[hi + 1].y - sj.y) <= R) hi++;
            for (int l = lo; l <= hi; l++)
                if (l != j) accept(l, constellation_distance(sj.x, sj.y, B.s[l].x, B.s[l].y));
        }
        // Only 99 slots: once they are full every further candidate
        // takes the last slot.
        if (found.size() > kMaxCandidates) {
            found[static_cast<size_t>(kMaxCandidates) - 1] = found.back();
            found.resize(static_cast<size_t>(kMaxCandidates));
        }
        auto& ck = cs.cands[k];
        ck.clear();
        double g = 0;
        for (int l : found) {
            double d = constellation_distance(sj.x, sj.y, B.s[l].x, B.s[l].y);
            double t = constellation_term(d, ref, poserr);
            ck.push_back({l, t});
            g = std::max(g, t);
        }
        if (!ck.empty()) {
            with_cands++;
            ub_first += g;
        }
    }
    return with_cands;
}

// The star of B on which constellation c (of at least three neighbours)
// scores best, above opt.min; -1 when none does. The score is in best.
int best_centre(const StarList& B, const Constellation& c, const MatchOptions& opt,
                const std::vector<std::vector<Neighbour>>* rings, CentreSearch& cs, double& best)
{
    const int nb = B.n;
    const float poserr = opt.poserrmax;
    const double R = poserr + c.razdalja[c.m];
    cs.search.setup(c.m);
    best = 0;
    int bestj = -1;
    for (int j = 0; j < nb; j++) {
        double threshold = std::max(best, static_cast<double>(opt.min));
        double ub_first = 0;
        const int with_cands = gather_candidates(B, j, c, R, poserr, rings, cs, ub_first);
        // Cheapest bound first: every neighbour perfect with its best
        // candidate and every pair perfect.
        if (with_cands == 0 || ub_first + 0.5 * with_cands * (with_cands - 1) + 1e-9 <= threshold) continue;
        double s = cs.search.run(cs.cands, threshold, c.pot.data(), B, B.s[j], poserr);
        if (s > threshold) {
            best = s;
            bestj = j;
        }
    }
    return bestj;
}

// Pattern matching: every star of A whose constellation finds a centre in B
// gives a pair, and the pairs fit T (chi2 100 times the fit's error, -1 with
// fewer than three pairs). The progress window counts the stars of A and can
// cancel the search, which keeps the pairs found so far.
void constellations_mode0(StarList& A, StarList& B, Transformation& T, const MatchOptions& opt)
{
    const int na = A.n, nb = B.n;
    const int nstar = std::max(0, opt.nstar);
    std::vector<MatchPair> gs;
    reserve_or_die(gs, static_cast<size_t>(std::max(na, 1)), "constellations", "gs");

    // Small lists search their distance rings; large ones scan a band in y.
    std::vector<std::vector<Neighbour>> rings;
    if (nb <= 1024) rings = distance_rings(B);
    const std::vector<std::vector<Neighbour>>* ring_index = nb <= 1024 ? &rings : nullptr;

    constellation_best_score = 0;
    Constellation c(nstar);
    CentreSearch cs(nstar);
    bool open = progress_open();
    for (int i = 0; i < na; i++) {
        progress_text(open, i, na);
        if (build_constellation(A, i, nstar, c) >= 3) {
            double best = 0;
            const int bestj = best_centre(B, c, opt, ring_index, cs, best);
            constellation_best_score = std::max(constellation_best_score, best);
            if (bestj >= 0 && best > opt.min) {
                const Star& si = A.s[i];
                MatchPair p;
                p.x1 = static_cast<float>(si.x);
                p.y1 = static_cast<float>(si.y);
                p.flux1 = si.flux;
                p.x2 = static_cast<float>(B.s[bestj].x);
                p.y2 = static_cast<float>(B.s[bestj].y);
                p.flux2 = B.s[bestj].flux;
                p.index1 = -1;
                p.index2 = -1;
                gs.push_back(p);
            }
        }
        if (open && message_cancelled()) break;
    }
    if (open) close_message();

    int count = static_cast<int>(gs.size());
    constellation_pairs = count;
    if (count > 2)
        T.chi2 = 100.0 * transrot(gs.data(), count, T, opt);
    else
        T.chi2 = -1.0;
}

// Distance from a mapped position to a star, with the coordinate differences
// rounded to single precision before squaring.
float pairing_distance(double X, double Y, const Star& b)
{
    float dx = static_cast<float>(b.x - X);
    float dy = static_cast<float>(b.y - Y);
    return std::sqrt(dx * dx + dy * dy);
}

void constellations_mode1(StarList& A, StarList& B, const Transformation& T, const MatchOptions& opt)
{
    const int na = A.n, nb = B.n;
    const float poserr = opt.poserrmax;
    constellation_best_score = 0;
    bool open = progress_open();
    for (int i = 0; i < na; i++) {
        progress_text(open, i, na);
        double X, Y;
        apply_transformation(T, A.s[i].x, A.s[i].y, X, Y);
        // Stars of B whose y lies within poserr of Y (B is in ascending y).
        auto first = std::lower_bound(B.s.begin(), B.s.begin() + nb, Y - poserr,
                                      [](const Star& s, double v) { return s.y < v; });
        auto last = std::upper_bound(first, B.s.begin() + nb, Y + poserr,
                                     [](double v, const Star& s) { return v < s.y; });
        int b = -1;
        float bd = 0;
        for (auto it = first; it != last; ++it) {
            float d = pairing_distance(X, Y, *it);
            if (d <= poserr && (b < 0 || d < bd)) {
                b = static_cast<int>(it - B.s.begin());
                bd = d;
            }
        }
        if (b >= 0) {
            Star& sb = B.s[b];
            int prev = sb.match;
            if (prev < 0 || prev >= na) {
                A.s[i].match = b;
                sb.match = i;
            } else {
                double PX, PY;
                apply_transformation(T, A.s[prev].x, A.s[prev].y, PX, PY);
                if (pairing_distance(PX, PY, sb) > bd) {
                    A.s[prev].match = -1;
                    A.s[i].match = b;
                    sb.match = i;
                }
            }
        }
        if (open && i % 100 == 0 && message_cancelled()) break;
    }
    if (open) close_message();
}

}  // namespace

int compare_star(const void* p1, const void* p2)
{
    const Star* a = static_cast<const Star*>(p1);
    const Star* b = static_cast<const Star*>(p2);
    if (int c = cmp_total(a->y, b->y)) return c;
    if (int c = cmp_total(a->x, b->x)) return c;
    return (a->index > b->index) - (a->index < b->index);
}

int compare_starmag(const void* p1, const void* p2)
{
    const Star* a = static_cast<const Star*>(p1);
    const Star* b = static_cast<const Star*>(p2);
    return cmp_total(-static_cast<double>(a->flux), -static_cast<double>(b->flux));
}

void sort_star_list(StarList& list, int (*cmp)(const void*, const void*))
{
    int n = std::min(list.n, static_cast<int32_t>(list.s.size()));
    std::stable_sort(list.s.begin(), list.s.begin() + n,
                     [cmp](const Star& a, const Star& b) { return cmp(&a, &b) < 0; });
}

int increment_constellation(const int* nk, int* nkt, int m, const int* const* kandidat,
                            const double* const* pot, const StarList& B, float poserr)
{
    int p = 1;
    for (;;) {
        nkt[p]++;
        if (nkt[p] > nk[p]) {
            nkt[p] = 0;
            p++;
            if (p > kmax) kmax = p;
            if (p > m) return 0;
            continue;
        }
        bool consistent = true;
        const Star& sp = B.s[kandidat[p][nkt[p]]];
        for (int q = p + 1; q <= kmax && q <= m; q++) {
            if (nkt[q] == 0) continue;
            const Star& sq = B.s[kandidat[q][nkt[q]]];
            double d = constellation_distance(sp.x, sp.y, sq.x, sq.y);
            if (std::fabs(d - pot[p][q]) > poserr) {
                consistent = false;
                break;
            }
        }
        if (consistent) return 1;
        for (int q = 1; q < p; q++) nkt[q] = 0;
    }
}

void constellations(StarList& A, StarList& B, int mode, Transformation& T, MatchOptions opt)
{
    if (mode == 0)
        constellations_mode0(A, B, T, opt);
    else
        constellations_mode1(A, B, T, opt);
}
