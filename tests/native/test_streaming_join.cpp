/*
 * Checks that a self-join fed piece by piece gives the profile a batch join computes over the
 * values currently held. A stream is built from a short prefix, grows by random appends, and is
 * compared at random moments and at the end, with or without a length limit and non-finite gaps. A
 * separate test runs the kernel on a single row and checks the suffix records drawn from its
 * scratch against a right-to-left scan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "joins/selfjoin.h"
#include "kernel/profile_rules.h"
#include "kernel/tile_kernel.h"
#include "streaming/streaming_join.h"
#include "test_support.h"

namespace {

using test_support::same_distance;

std::vector<double> noisy_walk(std::size_t n, unsigned seed) {
    return test_support::random_walk(n, seed, 0.0, 0.1);
}

// Compares the overall, left and right profiles of the stream with a fresh batch join over the n
// values at T, which must be exactly those the stream holds. The left distances are also read on
// their own first, and must equal bit for bit those that come with the full profile.
template <bool Normalize>
void expect_batch_profile(stomp::streaming_join<Normalize> &stream, const double *T, std::size_t n,
                          std::size_t m) {
    std::vector<double> left_alone;
    stream.left_distances(left_alone);
    stomp::indexed_profile got, got_left, got_right, want, want_left, want_right;
    stream.profile(got, got_left, got_right);
    EXPECT_EQ(left_alone, got_left.distance);
    stomp::indexed_selfjoin<Normalize>(T, n, m, {}, nullptr, want, want_left, want_right);
    ASSERT_EQ(got.distance.size(), want.distance.size());
    const std::size_t e = stomp::exclusion_zone(m);
    for (std::size_t i = 0; i < want.distance.size(); ++i) {
        EXPECT_TRUE(same_distance(got.distance[i], want.distance[i])) << "window " << i;
        EXPECT_TRUE(same_distance(got_left.distance[i], want_left.distance[i])) << "window " << i;
        EXPECT_TRUE(same_distance(got_right.distance[i], want_right.distance[i])) << "window " << i;
        // Only the presence of a partner is compared, since near-equal partners may win
        // differently in the two computations. The next checks require each partner to lie on its
        // own side, outside the exclusion zone.
        EXPECT_EQ(got.index[i] >= 0, want.index[i] >= 0) << "window " << i;
        // Signed arithmetic keeps the comparison meaningful near the start of the series, where i
        // - e would wrap if unsigned.
        if (got_left.index[i] >= 0) EXPECT_LT(got_left.index[i] + std::int64_t(e), std::int64_t(i));
        if (got_right.index[i] >= 0) EXPECT_GT(got_right.index[i], std::int64_t(i + e));
    }
}

struct stream_case {
    bool normalize;
    // When set, the stream keeps only this many of the latest values, and window numbers count
    // from the oldest one held.
    std::size_t max_length;  // 0: no limit
    bool gaps;
};

std::string name_of(const stream_case &c) {
    return std::string(c.normalize ? "znorm" : "raw") +
           (c.max_length != 0 ? "_egress" : "_growing") + (c.gaps ? "_gaps" : "");
}

void PrintTo(const stream_case &c, std::ostream *out) { *out << name_of(c); }

class StreamingJoin : public ::testing::TestWithParam<stream_case> {};

// Appends in pieces of random sizes (single values, short and long blocks)
// and reads the profile now and then: every read equals the batch profile of
// the values held.
template <bool Normalize>
void run_random_appends(const stream_case &c) {
    const std::size_t m = 12, start = 40;
    std::vector<double> T = noisy_walk(900, 3);
    // All gaps lie beyond the first 40 values, so they arrive through append and not through the
    // constructor.
    if (c.gaps) {
        T[77] = std::numeric_limits<double>::quiet_NaN();
        T[400] = T[401] = std::numeric_limits<double>::infinity();
    }
    std::mt19937_64 gen(7);
    stomp::streaming_join<Normalize> stream(T.data(), start, m, c.max_length);
    std::size_t seen = start, reads = 0;
    while (seen < T.size()) {
        const std::size_t kind = gen() % 3;
        // Blocks of 1, of 2 to 11, or of 2 to 151 values. The longest exceeds the limit of 150
        // used by some cases, so one append can replace everything held.
        const std::size_t size = kind == 0 ? 1 : kind == 1 ? 2 + gen() % 10 : 2 + gen() % 150;
        const std::size_t count = std::min(size, T.size() - seen);
        stream.append(T.data() + seen, count);
        seen += count;
        const std::size_t held = c.max_length != 0 ? std::min(seen, c.max_length) : seen;
        ASSERT_EQ(stream.length(), held);
        // Reading only the left distances between appends must not disturb later results, which
        // the next full comparison would show.
        if (gen() % 5 == 0) {
            std::vector<double> left;  // read now and then: kept between reads
            stream.left_distances(left);
        }
        if (gen() % 4 == 0 || seen == T.size()) {
            // The held values are the last ones seen: with 400 seen and a limit of 150, the batch
            // join starts at T + 250.
            expect_batch_profile(stream, T.data() + (seen - held), held, m);
            ++reads;
        }
    }
    // Guards against a run of the random generator that hardly ever compares anything.
    EXPECT_GT(reads, 3u);
}

TEST_P(StreamingJoin, RandomAppendsMatchTheBatchProfile) {
    if (GetParam().normalize)
        run_random_appends<true>(GetParam());
    else
        run_random_appends<false>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingJoin,
    ::testing::Values(stream_case{true, 0, false}, stream_case{false, 0, false},
                      stream_case{true, 0, true}, stream_case{true, 150, false},
                      stream_case{false, 150, true}, stream_case{true, 150, true}),
    [](const ::testing::TestParamInfo<stream_case> &info) { return name_of(info.param); });

// The suffix records of a row, against a direct scan of its pair values.
TEST(RowSuffixRecords, AreThePartnersThatBeatEveryPartnerToTheirRight) {
    const std::size_t m = 10, n = 400;
    const std::vector<double> T = noisy_walk(n, 5);
    stomp::prepared_series<true> p;
    stomp::prepare_series(T.data(), n, m, 0.0, p);
    stomp::tile_shape row;
    row.m = m;
    row.r0 = 300, row.r1 = 301, row.c0 = 17, row.c1 = 290;  // 273 columns: a partial step
    // Added to reported columns only: local column 17 comes back as 1017, while the arrays below
    // are still indexed from 0.
    row.column_origin = 1000;
    std::vector<double> scratch(stomp::tile_scratch_size(row));
    std::vector<double> column_best(p.windows(), stomp::correlation_sentinel);
    std::vector<std::int64_t> column_index(p.windows(), -1);
    // Must run before the records are taken, since they are read from what this call leaves in
    // scratch.
    stomp::fold_tile<true, stomp::tile_bests_kept::columns, true, false>(
        p.segment(), p.segment(), {nullptr, nullptr, column_best.data(), column_index.data()}, row,
        scratch.data());
    std::vector<stomp::tile_record> records(row.c1 - row.c0);
    // The buffer has room for every column, and the returned count trims it to the records
    // written.
    records.resize(stomp::row_suffix_records<true>(p.segment(), p.segment(), row, scratch.data(),
                                                   records.data()));

    // From right to left, a column is recorded only if it strictly beats all those already passed.
    // Values 3, 5, 2, 4 would give the record 4, then 5.
    std::vector<stomp::tile_record> expected;
    double best = stomp::correlation_sentinel;
    for (std::size_t c = row.c1; c-- > row.c0;) {
        // The folded pair value of (r, c) is the column's best: it met one row.
        if (column_best[c] > best) {
            best = column_best[c];
            expected.push_back({std::int64_t(c) + 1000, best});
        }
    }
    ASSERT_EQ(records.size(), expected.size());
    // More than one record is required, or the order and the later entries would go untested.
    ASSERT_GT(records.size(), 1u);
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].column, expected[k].column);
        // The column best carries a tag in its lowest bits.
        EXPECT_NEAR(records[k].value, expected[k].value, 1e-12);
    }
}

}  // namespace
