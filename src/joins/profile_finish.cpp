/*
 * Turns the best pair values left by the joins' passes into finished profiles of distances, with
 * partner indices where asked for. Bests held in several parts are merged first, then one
 * finishing function runs over the result. Each finishing function maps entries without a pair to
 * +inf, applies the rules for excluded, non-finite and partnerless windows, and then lets the
 * directly compared far pairs replace an entry where they are strictly nearer. The profile-only
 * functions convert the best value itself to a distance, while the indexed ones use the partner to
 * recompute the distance from the two windows.
 */
#include "joins/profile_finish.h"

#include <cmath>
#include <limits>
#include <utility>

#include "kernel/profile_rules.h"
#include "precision/far_pairs.h"
#include "precision/pair_distance.h"

namespace stomp {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

template <bool Normalize>
constexpr double sentinel_for() {
    return Normalize ? correlation_sentinel : squared_distance_sentinel;
}

// Strict in both directions, so on a tie the current value stays, and a NaN candidate never gets
// in.
template <bool Normalize>
bool improves(double candidate, double current) {
    return Normalize ? candidate > current : candidate < current;
}

// The distance of a best pair value, or +inf when no pair was folded in.
template <bool Normalize>
double distance_of(double value, std::size_t m) {
    // The conversion also runs on a sentinel, and its result is then dropped by the selection at
    // the end. This keeps the function free of an early return, which the vectorized loops calling
    // it rely on.
    double distance;
    if constexpr (Normalize) {
        const double two_m = 2.0 * static_cast<double>(m);
        distance = correlation_to_distance(value, two_m, 1.0 / static_cast<double>(m));
    } else {
        distance = squared_distance_to_distance(value);
    }
    return value == sentinel_for<Normalize>() ? infinity : distance;
}

// Windows W .. e have neither a right partner (i >= W) nor a left one (i <= e).
bool partnerless(std::size_t i, std::size_t l, std::size_t m) {
    // For l = 10 and e = 6, window 3 would need a partner at 10 or later, past the last window 9,
    // or at -4 or earlier, so windows 3 .. 6 have none. For l = 20 and the same e, W is 13, which
    // lies beyond e, and no window is partnerless.
    const std::size_t e = exclusion_zone(m);
    return i >= row_count(l, e) && i <= e;
}

// The fixed distance of a window that has no admissible partner: z-normalized, that of a
// correlation of zero, for example 4 for m = 8; raw, +inf.
template <bool Normalize>
double partnerless_distance(std::size_t m) {
    return Normalize ? std::sqrt(2.0 * static_cast<double>(m)) : infinity;
}

// Takes the pairs of far windows into a profile entry: the nearer of the
// main pass's and the direct pairs' partners.
void take_nearer(const far_partners &far, std::size_t i, double &distance,
                 std::int64_t *index = nullptr) {
    // Emptiness is tested first because an empty result has no entry i to read. The negated
    // comparison keeps the main pass's entry on a tie, and also when the far distance is +inf or
    // NaN. Distance and index change together, so an entry never pairs one partner's distance with
    // the other's index.
    if (far.empty() || !(far.distance[i] < distance)) return;
    distance = far.distance[i];
    if (index != nullptr) *index = far.index[i];
}

}  // namespace

// Offsets are partner minus window. The closest admissible partner is e + 1 away: with e = 4 the
// right side starts at 5 and the left side ends at -5.
partner_offsets right_partners(std::size_t m) {
    return {static_cast<std::int64_t>(exclusion_zone(m)) + 1,
            std::numeric_limits<std::int64_t>::max()};
}

partner_offsets left_partners(std::size_t m) {
    // The zone size is cast to a signed type before it is negated; negating the unsigned value
    // would wrap around.
    return {std::numeric_limits<std::int64_t>::min(),
            -static_cast<std::int64_t>(exclusion_zone(m)) - 1};
}

// Folds one part's bests into the arrays at `value` and `index`, which must hold at least
// from.value.size() entries. Ties keep the entry already present, so among equal values the order
// of merging decides which partner stays. With a null `index` only the values are merged and
// from.index is not read.
template <bool Normalize>
void merge_bests(double *value, std::int64_t *index, const partial_bests &from) {
    for (std::size_t i = 0; i < from.value.size(); ++i) {
        if (improves<Normalize>(from.value[i], value[i])) {
            value[i] = from.value[i];
            if (index != nullptr) index[i] = from.index[i];
        }
    }
}

template <bool Normalize>
void merge_bests(partial_bests &into, const partial_bests &from) {
    // An empty index in the target means a join without partners. It is passed on as null, so
    // `from` needs no indices either.
    merge_bests<Normalize>(into.value.data(), into.index.empty() ? nullptr : into.index.data(),
                           from);
}

// Writes the distances in `out` in layers, each relying on the one before: the converted bests,
// the partnerless run over them, the refinement in place, and last the far pairs. `out` must hold
// one entry for every window of the series.
template <bool Normalize>
void finish_selfjoin_profile(const double *best, double *out,
                             const prepared_series<Normalize> &series, std::size_t m) {
    const std::size_t l = series.windows();
    // A window with a non-finite value is excluded; of the others, the
    // partnerless ones (W .. e, in one run) get their own distance. Written
    // as selections over the whole profile and then over that run, so that
    // the loops vectorize.
    for (std::size_t i = 0; i < l; ++i) {
        const double distance = distance_of<Normalize>(best[i], m);
        out[i] = series.excluded(i) ? infinity : distance;
    }
    const std::size_t e = exclusion_zone(m);
    // This run overwrites what the first loop wrote, so an excluded window that is also
    // partnerless ends with the partnerless distance, and only a non-finite value keeps it at
    // +inf. The second bound is needed because e can reach past the last window of a short series.
    for (std::size_t i = row_count(l, e); i <= e && i < l; ++i)
        out[i] = series.has_nonfinite(i) ? infinity : partnerless_distance<Normalize>(m);
    refine_near_copies(series, series, m, static_cast<std::ptrdiff_t>(exclusion_zone(m)), out);
    if (!holds_far_values(series)) return;
    // The two sides are searched separately because the exclusion zone splits the admissible
    // offsets into two ranges. Both results are then offered to the same entry: from 5.0 with 4.0
    // on the right and 4.5 on the left, 4.0 remains.
    const far_partners right = far_pair_partners(series, 0, series, 0, m, right_partners(m));
    const far_partners left = far_pair_partners(series, 0, series, 0, m, left_partners(m));
    for (std::size_t i = 0; i < l; ++i) {
        // Partnerless windows are passed over so that their fixed distance stands.
        if (series.has_nonfinite(i) || partnerless(i, l, m) || series.excluded(i)) continue;
        take_nearer(right, i, out[i]);
        take_nearer(left, i, out[i]);
    }
}

// The AB-join has no exclusion zone, hence no partnerless windows, and a single far search with
// default offsets covers its pairs. Entries belong to the windows of `series`; `other` only
// supplies partners.
template <bool Normalize>
void finish_abjoin_profile(const double *best, double *out,
                           const prepared_series<Normalize> &series,
                           const prepared_series<Normalize> &other, std::size_t m) {
    // As a selection over the whole profile, so that the loop vectorizes.
    for (std::size_t i = 0; i < series.windows(); ++i) {
        const double distance = distance_of<Normalize>(best[i], m);
        out[i] = series.excluded(i) ? infinity : distance;
    }
    // An AB-join passes -1 where the self-join passes the size of its exclusion zone. The call has
    // to follow the loop above, which would otherwise overwrite its results.
    refine_near_copies(series, other, m, -1, out);
    // Far values on either side are enough to need the direct pairs, so both series are asked.
    if (!holds_far_values(series) && !holds_far_values(other)) return;
    const far_partners far = far_pair_partners(series, 0, other, 0, m, {});
    for (std::size_t i = 0; i < series.windows(); ++i)
        if (!series.excluded(i)) take_nearer(far, i, out[i]);
}

namespace {

// assign replaces old contents as well as the size, so a reused profile starts with no pair in any
// entry, and windows the callers skip are already finished.
void resize(indexed_profile &p, std::size_t l) {
    p.distance.assign(l, infinity);
    p.index.assign(l, -1);
}

// The distance and partner of one side, -1 wherever the distance is +inf.
// The distance and partner of one side, +inf and -1 where no pair was found;
// a found pair's distance is recomputed from its two windows (`pair`).
template <bool Normalize, class Pair>
void side_entry(const partial_bests &bests, std::size_t i, const Pair &pair,
                indexed_profile &side) {
    // The sentinel is tested before the index is used, since `pair` forms a pointer from the
    // partner and needs a real one.
    if (bests.value[i] == sentinel_for<Normalize>()) {
        side.distance[i] = infinity;
        side.index[i] = -1;
        return;
    }
    const std::int64_t j = bests.index[i];
    side.distance[i] = pair(i, j);
    side.index[i] = j;
}

// The same in place: `side` holds the bests on entry (the best pair value
// as its distance).
template <bool Normalize, class Pair>
void side_entry_in_place(std::size_t i, const Pair &pair, indexed_profile &side) {
    // The slot holds the best value until it is overwritten with the distance, so the sentinel
    // test has to come first. It also means an entry can be passed through here only once.
    if (side.distance[i] == sentinel_for<Normalize>()) {
        side.distance[i] = infinity;
        side.index[i] = -1;
        return;
    }
    side.distance[i] = pair(i, side.index[i]);
}

// An entry of a side without a pair.
void no_side(std::size_t i, indexed_profile &side) {
    side.distance[i] = infinity;
    side.index[i] = -1;
}

}  // namespace

namespace {

// Whether a self-join window's side entries come from its bests: not for a
// window with a non-finite value, a partnerless one or an excluded one, whose
// sides stay +inf and -1.
template <bool Normalize>
bool has_sides(const prepared_series<Normalize> &series, std::size_t i, std::size_t l,
               std::size_t m) {
    return !series.has_nonfinite(i) && !partnerless(i, l, m) && !series.excluded(i);
}

}  // namespace

// Finishes only the entries from .. to - 1 of one side, so a profile can be finished in stretches.
// `side` is not resized here and must already reach `to`; entries outside the range are left
// alone.
template <bool Normalize>
void finish_selfjoin_side(const partial_bests &bests, const prepared_series<Normalize> &series,
                          const double *T, std::int64_t origin, std::size_t m, std::size_t from,
                          std::size_t to, indexed_profile &side, const partner_offsets &offsets,
                          std::size_t first_held) {
    const std::size_t l = series.windows();
    const auto pair = [&](std::size_t i, std::int64_t j) {
        // Partner indices count from `origin`, while T starts at the first window of this series:
        // with origin 1000, partner 1042 is read at T + 42. The stored index keeps the origin.
        return pair_distance<Normalize>(T + i, T + (j - origin), m);
    };
    const far_partners far = far_pair_partners(series, origin, series, origin, m, offsets,
                                               far_scope{from, to, first_held});
    for (std::size_t i = from; i < to; ++i) {
        if (has_sides(series, i, l, m)) {
            side_entry<Normalize>(bests, i, pair, side);
            take_nearer(far, i, side.distance[i], &side.index[i]);
        } else {
            side.distance[i] = infinity;
            side.index[i] = -1;
        }
    }
}

// Consumes the bests: their buffers become the left and right sides, so no second pair of arrays
// is needed. The sides must be complete, far pairs included, before the overall profile is chosen
// from them.
template <bool Normalize>
void finish_indexed_selfjoin(partial_bests &&left_bests, partial_bests &&right_bests,
                             const prepared_series<Normalize> &series, const double *T,
                             std::int64_t origin, std::size_t m, indexed_profile &profile,
                             indexed_profile &left, indexed_profile &right) {
    const std::size_t l = series.windows();
    // Each side's distances and partners take the place of its bests, entry
    // by entry: entry i is read before it is written.
    left.distance = std::move(left_bests.value);
    left.index = std::move(left_bests.index);
    right.distance = std::move(right_bests.value);
    right.index = std::move(right_bests.index);
    resize(profile, l);
    // l windows of length m span l + m - 1 values, for example 8 for l = 5 and m = 4. The shapes
    // are computed once and shared by every pair, with both windows looked up in the same set; raw
    // distances are given an empty one.
    const window_shapes shapes = Normalize ? shapes_of(T, l + m - 1, m) : window_shapes{};
    const auto pair = [&](std::size_t i, std::int64_t j) {
        const auto k = static_cast<std::size_t>(j - origin);
        return pair_distance<Normalize>(T + i, T + k, m, shapes, i, shapes, k);
    };
    for (std::size_t i = 0; i < l; ++i) {
        if (has_sides(series, i, l, m)) {
            side_entry_in_place<Normalize>(i, pair, left);
            side_entry_in_place<Normalize>(i, pair, right);
        } else {
            no_side(i, left);
            no_side(i, right);
        }
    }
    if (holds_far_values(series)) {
        const far_partners far_right =
            far_pair_partners(series, origin, series, origin, m, right_partners(m));
        const far_partners far_left =
            far_pair_partners(series, origin, series, origin, m, left_partners(m));
        for (std::size_t i = 0; i < l; ++i) {
            if (!has_sides(series, i, l, m)) continue;
            take_nearer(far_right, i, right.distance[i], &right.index[i]);
            take_nearer(far_left, i, left.distance[i], &left.index[i]);
        }
    }
    // Windows skipped here keep the +inf and -1 set by resize. The partnerless test comes before
    // the exclusion test, so a window that is both gets the partnerless distance, as in
    // finish_selfjoin_profile; its index stays -1.
    for (std::size_t i = 0; i < l; ++i) {
        if (series.has_nonfinite(i)) continue;
        if (partnerless(i, l, m)) {
            profile.distance[i] = partnerless_distance<Normalize>(m);
            continue;
        }
        if (series.excluded(i)) continue;
        // On a tie the left partner is taken, which is the one of lower index. When neither side
        // has a pair, both are +inf and the left side's -1 is copied.
        const indexed_profile &nearer = right.distance[i] < left.distance[i] ? right : left;
        profile.distance[i] = nearer.distance[i];
        profile.index[i] = nearer.index[i];
    }
}

// For callers that still need their bests: the copies are temporaries, which select the overload
// above that consumes them.
template <bool Normalize>
void finish_indexed_selfjoin(const partial_bests &left_bests, const partial_bests &right_bests,
                             const prepared_series<Normalize> &series, const double *T,
                             std::int64_t origin, std::size_t m, indexed_profile &profile,
                             indexed_profile &left, indexed_profile &right) {
    finish_indexed_selfjoin(partial_bests(left_bests), partial_bests(right_bests), series, T,
                            origin, m, profile, left, right);
}

// Rows and partners come from different series, so each has its own origin: `origin` is subtracted
// from a partner index to reach its window in T2, and `row_origin` goes with `series` in the far
// search.
template <bool Normalize>
void finish_indexed_abjoin(const partial_bests &bests, const prepared_series<Normalize> &series,
                           const double *T1, const double *T2, std::size_t n_B, std::int64_t origin,
                           std::size_t m, indexed_profile &profile,
                           const prepared_series<Normalize> &other, std::int64_t row_origin,
                           const partner_offsets &offsets) {
    const std::size_t l = series.windows();
    const window_shapes shapes_A = Normalize ? shapes_of(T1, l + m - 1, m) : window_shapes{};
    const window_shapes shapes_B = Normalize ? shapes_of(T2, n_B, m) : window_shapes{};
    const auto pair = [&](std::size_t i, std::int64_t j) {
        const auto k = static_cast<std::size_t>(j - origin);
        return pair_distance<Normalize>(T1 + i, T2 + k, m, shapes_A, i, shapes_B, k);
    };
    resize(profile, l);
    for (std::size_t i = 0; i < l; ++i)
        if (!series.excluded(i)) side_entry<Normalize>(bests, i, pair, profile);
    // Searched without asking for far values first; an empty result is handled by take_nearer.
    // Excluded windows are skipped in both loops and keep +inf and -1.
    const far_partners far = far_pair_partners(series, row_origin, other, origin, m, offsets);
    for (std::size_t i = 0; i < l; ++i)
        if (!series.excluded(i)) take_nearer(far, i, profile.distance[i], &profile.index[i]);
}

// The templates are defined in this source file, so both values of Normalize are instantiated
// explicitly for callers elsewhere to link against. A change to a signature above has to be
// repeated here.
#define KORVANE_FINISH(N)                                                                          \
    template void merge_bests<N>(partial_bests &, const partial_bests &);                          \
    template void merge_bests<N>(double *, std::int64_t *, const partial_bests &);                 \
    template void finish_selfjoin_profile<N>(const double *, double *, const prepared_series<N> &, \
                                             std::size_t);                                         \
    template void finish_abjoin_profile<N>(const double *, double *, const prepared_series<N> &,   \
                                           const prepared_series<N> &, std::size_t);               \
    template void finish_selfjoin_side<N>(const partial_bests &, const prepared_series<N> &,       \
                                          const double *, std::int64_t, std::size_t, std::size_t,  \
                                          std::size_t, indexed_profile &, const partner_offsets &, \
                                          std::size_t);                                            \
    template void finish_indexed_selfjoin<N>(                                                      \
        const partial_bests &, const partial_bests &, const prepared_series<N> &, const double *,  \
        std::int64_t, std::size_t, indexed_profile &, indexed_profile &, indexed_profile &);       \
    template void finish_indexed_selfjoin<N>(                                                      \
        partial_bests &&, partial_bests &&, const prepared_series<N> &, const double *,            \
        std::int64_t, std::size_t, indexed_profile &, indexed_profile &, indexed_profile &);       \
    template void finish_indexed_abjoin<N>(                                                        \
        const partial_bests &, const prepared_series<N> &, const double *, const double *,         \
        std::size_t, std::int64_t, std::size_t, indexed_profile &, const prepared_series<N> &,     \
        std::int64_t, const partner_offsets &);
KORVANE_FINISH(true)
KORVANE_FINISH(false)
#undef KORVANE_FINISH

}  // namespace stomp
