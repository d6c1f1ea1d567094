/*
 * Keeps each window's k best scores with their partners and, when sides are kept, its best partner
 * on the left and on the right. A window's scores lie from best to worst, the last copied to kth
 * as the bar a newcomer must beat. Offers test that bar themselves, so callers may filter pairs
 * coarsely beforehand. Separately filled lists are finally folded into the first.
 */
#include "joins/neighbour_lists.h"

#include <algorithm>

namespace stomp {

side_bests::side_bests(std::size_t windows)
    : left(windows, no_score),
      right(windows, no_score),
      left_partner(windows, -1),
      right_partner(windows, -1) {}

neighbour_lists::neighbour_lists(std::size_t windows, std::size_t k_, bool with_sides)
    : k(k_),
      score(windows * k_, no_score),
      partner(windows * k_, -1),
      kth(windows, no_score),
      sides(with_sides ? windows : 0),
      column_bar(with_sides ? windows : 0, no_score) {}

void neighbour_lists::offer_left(std::size_t w, double s, std::int64_t p) {
    if (!(s > sides.left[w])) return;
    sides.left[w] = s;
    sides.left_partner[w] = p;
    // The bar stays the lower of kth[w] and the left best, so a score that fails it can change
    // neither.
    column_bar[w] = std::min(kth[w], s);
}

void neighbour_lists::offer_right(std::size_t w, double s, std::int64_t p) {
    if (s > sides.right[w]) sides.right[w] = s, sides.right_partner[w] = p;
}

void neighbour_lists::offer_pair(std::size_t w, double s, std::int64_t p) {
    offer(w, s, p);
    if (p < static_cast<std::int64_t>(w))
        offer_left(w, s, p);
    else
        offer_right(w, s, p);
}

// Needs s > kth[w], as the last entry is overwritten untested. Equal scores stay ahead of the
// newcomer. With k = 3 and scores 9, 5, 2, a 7 drops the 2 and leaves 9, 7, 5, so kth rises from 2
// to 5.
void neighbour_lists::enter(std::size_t w, double s, std::int64_t p) {
    double *sc = score.data() + w * k;
    std::int64_t *pa = partner.data() + w * k;
    std::size_t at = k - 1;
    while (at > 0 && s > sc[at - 1]) {
        sc[at] = sc[at - 1];
        pa[at] = pa[at - 1];
        --at;
    }
    sc[at] = s;
    pa[at] = p;
    kth[w] = sc[k - 1];
    if (with_sides()) column_bar[w] = std::min(kth[w], sides.left[w]);
}

void neighbour_lists::offer(std::size_t w, double s, std::int64_t p) {
    if (s > kth[w]) enter(w, s, p);
}

void neighbour_lists::offer_abjoin_pairs(std::size_t r, std::size_t c, const double *scores,
                                         unsigned hits) {
    for (; hits != 0; hits &= hits - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctz(hits));
        offer(r, scores[i], static_cast<std::int64_t>(c + i));
    }
}

void neighbour_lists::offer_selfjoin_pairs(std::size_t r, std::size_t c, const double *scores,
                                           unsigned hits) {
    const auto row = static_cast<std::int64_t>(r);
    for (; hits != 0; hits &= hits - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctz(hits));
        const auto column = static_cast<std::int64_t>(c + i);
        // A hit may have cleared just one of the bars, so each offer tests its own. The row is
        // taken as the column's left neighbour, which needs c + i > r.
        offer(r, scores[i], column);
        offer(c + i, scores[i], row);
        offer_right(r, scores[i], column);
        offer_left(c + i, scores[i], row);
    }
}

void merge_lists(std::vector<neighbour_lists> &lists) {
    neighbour_lists &into = lists[0];
    const std::size_t k = into.k, l = into.kth.size();
    for (std::size_t t = 1; t < lists.size(); ++t)
        for (std::size_t w = 0; w < l; ++w)
            for (std::size_t j = 0; j < k; ++j) {
                const double s = lists[t].score[w * k + j];
                // The bar rises as entries are taken, and ties keep the earlier list's entry.
                // Partners are not compared, so a pair held by two lists would enter twice.
                if (!(s > into.kth[w])) break;  // the rest of this list is no better
                into.enter(w, s, lists[t].partner[w * k + j]);
            }
    if (!into.with_sides()) return;
    for (std::size_t t = 1; t < lists.size(); ++t) {
        const side_bests &from = lists[t].sides;
        for (std::size_t w = 0; w < l; ++w) {
            into.offer_left(w, from.left[w], from.left_partner[w]);
            into.offer_right(w, from.right[w], from.right_partner[w]);
        }
    }
}

}  // namespace stomp
