/*
 * Reduces sampled windows to short vectors of segment means, then finds close pairs among those
 * vectors without comparing them all. Random projection trees split the points into small leaves,
 * and only points that share a leaf are compared. Each tree fills nearest-partner lists of its own
 * from its own seeded engine; the lists are then merged in tree order, so the result does not
 * depend on the number of threads.
 */
#include "anytime/window_sketch.h"

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

#include "kernel/region_errors.h"

namespace stomp {

// Needs 1 <= dims <= m: with more dimensions than values some segment would be empty and its mean
// 0 / 0.
template <bool Normalize>
window_sketches sketch_windows(const prepared_series<Normalize> &p, std::size_t m,
                               std::size_t stride, std::size_t dims) {
    window_sketches out;
    out.dims = dims;
    const double *values = p.series.values.data();
    std::vector<std::size_t> bounds(dims + 1);
    // Integer division spreads the remainder over the segments: m = 100 and dims = 16 give bounds
    // 0, 6, 12, 18, 25, so lengths of 6, 6, 6, 7 and so on.
    for (std::size_t k = 0; k <= dims; ++k) bounds[k] = k * m / dims;
    for (std::size_t w = 0; w < p.windows(); w += stride) {
        // Skipped windows leave no gap in the output, so a sketch's position is not w / stride;
        // out.window maps it back.
        if (p.excluded(w)) continue;
        out.window.push_back(static_cast<std::int64_t>(w));
        for (std::size_t k = 0; k < dims; ++k) {
            double sum = 0.0;
            for (std::size_t i = w + bounds[k]; i < w + bounds[k + 1]; ++i) sum += values[i];
            const double mean = sum / static_cast<double>(bounds[k + 1] - bounds[k]);
            // stats2 is the factor by which the join scales a product into a correlation, so
            // normalized sketches compare shape rather than level or amplitude.
            out.coordinates.push_back(Normalize ? (mean - p.stats1[w]) * p.stats2[w] : mean);
        }
    }
    return out;
}

template window_sketches sketch_windows<true>(const prepared_series<true> &, std::size_t,
                                              std::size_t, std::size_t);
template window_sketches sketch_windows<false>(const prepared_series<false> &, std::size_t,
                                               std::size_t, std::size_t);

namespace {

// The sketches of both sets as one list of points: first's, then second's.
class point_set {
  public:
    point_set(const window_sketches &first, const window_sketches *second, std::size_t exclusion)
        : first_(first), second_(second), exclusion_(exclusion) {}

    std::size_t size() const { return first_.size() + (second_ ? second_->size() : 0); }
    std::size_t first_size() const { return first_.size(); }
    // Both sets must have been sketched with the same dims, as the second's coordinates are
    // addressed with the first's.
    std::size_t dims() const { return first_.dims; }

    const double *coordinates(std::size_t p) const {
        return p < first_.size() ? &first_.coordinates[p * dims()]
                                 : &second_->coordinates[(p - first_.size()) * dims()];
    }
    std::int64_t window(std::size_t p) const {
        return p < first_.size() ? first_.window[p] : second_->window[p - first_.size()];
    }
    // Whether p and q may pair: two windows of one series outside each
    // other's exclusion zone, or a window of each series.
    bool may_pair(std::size_t p, std::size_t q) const {
        if (second_ != nullptr) return (p < first_.size()) != (q < first_.size());
        const std::int64_t apart = window(p) - window(q);
        // The bound is strict: with an exclusion of 25, windows 100 and 125 may not pair, 100 and
        // 126 may.
        return static_cast<std::size_t>(apart < 0 ? -apart : apart) > exclusion_;
    }
    double squared_distance(std::size_t p, std::size_t q) const {
        const double *a = coordinates(p), *b = coordinates(q);
        double sum = 0.0;
        for (std::size_t k = 0; k < dims(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
        return sum;
    }

  private:
    // Held by reference: the sketches must outlive this object.
    const window_sketches &first_;
    const window_sketches *second_;
    std::size_t exclusion_;
};

// The nearest partners found so far of every point of the first set, nearest
// first, `kept` per point.
class nearest_lists {
  public:
    nearest_lists(std::size_t points, std::size_t kept)
        : kept_(kept),
          distance_(points * kept, std::numeric_limits<double>::infinity()),
          partner_(points * kept, none) {}

    // Insertion into a sorted list of fixed length, which needs kept_ >= 1. With two kept at
    // distances 1 and 4, an offer at 3 shifts the 4 out and leaves 1 and 3; a further offer at 3
    // is turned away, so ties keep the earlier partner.
    void offer(std::size_t p, std::size_t q, double d) {
        double *dist = &distance_[p * kept_];
        std::size_t *partner = &partner_[p * kept_];
        if (!(d < dist[kept_ - 1])) return;
        for (std::size_t i = 0; i < kept_; ++i)
            if (partner[i] == q) return;  // already found in another tree
        std::size_t i = kept_ - 1;
        for (; i > 0 && d < dist[i - 1]; --i) {
            dist[i] = dist[i - 1];
            partner[i] = partner[i - 1];
        }
        dist[i] = d;
        partner[i] = q;
    }

    bool holds(std::size_t p, std::size_t q) const {
        for (std::size_t i = 0; i < kept_; ++i)
            if (partner_[p * kept_ + i] == q) return true;
        return false;
    }

    template <typename Visit>
    void for_each(Visit &&visit) const {
        // Slots still at `none` belong to points that met fewer than kept_ partners.
        for (std::size_t i = 0; i < partner_.size(); ++i)
            if (partner_[i] != none) visit(i / kept_, partner_[i], distance_[i]);
    }

  private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t kept_;
    std::vector<double> distance_;
    std::vector<std::size_t> partner_;
};

// A uniform double in [-1, 1) from the raw output of the engine, which the
// standard fixes (unlike its distributions).
double symmetric_unit(std::mt19937_64 &engine) {
    // The shift keeps 53 bits, which a double holds exactly: 0 maps to -1 and 2^53 - 1 to 1 -
    // 2^-52.
    return static_cast<double>(engine() >> 11) * 0x1.0p-52 - 1.0;
}

// Compares each unordered pair of the leaf once and offers it to whichever ends lie in the first
// set: both within one series, one across two.
void offer_leaf(const point_set &points, const std::size_t *leaf, std::size_t count,
                nearest_lists &nearest) {
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            const std::size_t p = leaf[i], q = leaf[j];
            if (!points.may_pair(p, q)) continue;
            const double d = points.squared_distance(p, q);
            if (p < points.first_size()) nearest.offer(p, q, d);
            if (q < points.first_size()) nearest.offer(q, p, d);
        }
    }
}

// Splits ranges of `order` at the median of a random projection until they fit a leaf, with an
// explicit stack instead of recursion. 40 points with leaves of 16 become 20 + 20, then four
// leaves of 10. The ranges on the stack are disjoint, so a pair meets at most once per tree.
void search_tree(const point_set &points, std::size_t leaf_size, std::mt19937_64 &engine,
                 nearest_lists &nearest) {
    std::vector<std::size_t> order(points.size());
    for (std::size_t p = 0; p < order.size(); ++p) order[p] = p;
    std::vector<std::pair<double, std::size_t>> projected;
    std::vector<double> direction(points.dims());
    std::vector<std::pair<std::size_t, std::size_t>> pending{{0, order.size()}};
    while (!pending.empty()) {
        const auto [lo, hi] = pending.back();
        pending.pop_back();
        if (hi - lo <= leaf_size) {
            offer_leaf(points, order.data() + lo, hi - lo, nearest);
            continue;
        }
        for (double &u : direction) u = symmetric_unit(engine);
        projected.clear();
        for (std::size_t i = lo; i < hi; ++i) {
            const double *x = points.coordinates(order[i]);
            double along = 0.0;
            for (std::size_t k = 0; k < direction.size(); ++k) along += direction[k] * x[k];
            projected.emplace_back(along, order[i]);
        }
        const std::size_t half = (hi - lo) / 2;
        // Only the two halves matter, not the order within them. Splitting by count keeps the tree
        // balanced even when many projections are equal, where the pair's second member, the
        // point, decides.
        std::nth_element(projected.begin(), projected.begin() + half, projected.end());
        for (std::size_t i = lo; i < hi; ++i) order[i] = projected[i - lo].second;
        pending.emplace_back(lo, lo + half);
        pending.emplace_back(lo + half, hi);
    }
}

}  // namespace

std::vector<sketch_pair> close_sketch_pairs(const window_sketches &first,
                                            const window_sketches *second, std::size_t exclusion,
                                            const sketch_search &search) {
    const point_set points(first, second, exclusion);
    // One set of lists per tree lets the threads write without locks, at the cost of trees *
    // first.size() * neighbours entries.
    std::vector<nearest_lists> per_tree(search.trees,
                                        nearest_lists(first.size(), search.neighbours));
    region_errors errors(search.trees);
#pragma omp parallel for schedule(static, 1)
    for (std::size_t t = 0; t < search.trees; ++t) {
        // An exception must not leave an OpenMP iteration, so the body runs through `errors` and a
        // failure is raised after the loop.
        errors.run(t, [&] {
            std::mt19937_64 engine(search.seed + t);
            // A leaf size of 0 would split a single point into an empty range and itself without
            // end, and leaves of one would yield no pairs; hence at least 2.
            search_tree(points, std::max<std::size_t>(search.leaf_size, 2), engine, per_tree[t]);
        });
    }
    errors.rethrow_first();
    nearest_lists nearest(first.size(), search.neighbours);
    for (const nearest_lists &tree : per_tree)
        tree.for_each([&](std::size_t p, std::size_t q, double d) { nearest.offer(p, q, d); });
    // A pair of two sketches of the first set found from both ends once.
    std::vector<sketch_pair> pairs;
    nearest.for_each([&](std::size_t p, std::size_t q, double d) {
        // If 3 and 7 hold each other, the pair is emitted at 3 and dropped at 7. If only 7 holds
        // 3, it is emitted as (7, 3), so callers can't rely on the first window being the lower.
        if (second == nullptr && q < p && nearest.holds(q, p)) return;
        pairs.push_back({points.window(p), points.window(q), d});
    });
    return pairs;
}

}  // namespace stomp
