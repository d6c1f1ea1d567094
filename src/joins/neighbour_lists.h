#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// The lists of the k-nearest-neighbour joins (nearest_k.h): every window's k
// best pair scores so far and their partners. A score is larger for a nearer
// pair: z-normalized, m times the Pearson correlation; raw, minus the squared
// distance.
//
// Compiled once: the main pass (nearest_k_rows.h), compiled once per
// instruction set, reads the lists' bars directly and offers its scores
// through the functions below, which it calls only for a vector step where a
// score clears a bar.
namespace stomp {

// A list's entries before any pair: every pair value beats it.
constexpr double no_score = std::numeric_limits<double>::lowest();

// A self-join's single nearest neighbour on either side of every window:
// the best score among its partners before it (left) and after it (right),
// and those partners.
struct side_bests {
    std::vector<double> left, right;
    std::vector<std::int64_t> left_partner, right_partner;

    explicit side_bests(std::size_t windows);
};

// One thread's lists: for every window its k best scores, best first, and
// their partners; kth[w] is the k-th best score, the one to beat. A
// self-join's lists also keep the side bests (empty in an AB-join), and for
// every window as a column the score a pair must beat to enter its list or
// its left best, column_bar[w] = min(kth[w], sides.left[w]), so that the
// main pass reads one array for both.
struct neighbour_lists {
    std::size_t k;
    std::vector<double> score;
    std::vector<std::int64_t> partner;
    std::vector<double> kth;
    side_bests sides;
    std::vector<double> column_bar;

    neighbour_lists(std::size_t windows, std::size_t k_, bool with_sides);

    bool with_sides() const { return !column_bar.empty(); }
    void offer_left(std::size_t w, double s, std::int64_t p);
    void offer_right(std::size_t w, double s, std::int64_t p);
    // Pair (w, p) of a self-join to w's list and the best of its side.
    void offer_pair(std::size_t w, double s, std::int64_t p);
    // Enters a pair whose score beats kth[w].
    void enter(std::size_t w, double s, std::int64_t p);
    void offer(std::size_t w, double s, std::int64_t p);

    // The pairs (r, c + i) of a row of the main pass for every bit i set in
    // `hits`, with their scores scores[i], in increasing column order, so
    // that of two equal scores the one of the lower column stays. An
    // AB-join's go to the row's list; a self-join's also to each column's
    // list, and are the row's right partners and the columns' left partners.
    void offer_abjoin_pairs(std::size_t r, std::size_t c, const double *scores, unsigned hits);
    void offer_selfjoin_pairs(std::size_t r, std::size_t c, const double *scores, unsigned hits);
};

// Merges the lists of every thread into the first.
void merge_lists(std::vector<neighbour_lists> &lists);

}  // namespace stomp
