/*
 * Runs each tile variant on rectangular and banded shapes and compares the bests with a double
 * loop over directly computed pairs. Shapes and instruction sets are crossed as test parameters,
 * while the normalization, the bests kept, the indices and the band are template arguments of one
 * checking function. An instruction set the CPU lacks is skipped before the kernel is switched to
 * it. A last test feeds the same pairs row by row through a scratch that carries the diagonals
 * along, and expects the bests of a single large tile.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "backend/cpu_features.h"
#include "kernel/profile_rules.h"
#include "kernel/tile_kernel.h"
#include "precision/prepared_series.h"
#include "test_support.h"

// Every variant of the tile kernel, in each instruction set, against pair
// values computed directly: each row's and each column's best over the tile's
// pairs, and the partner that gave it.
namespace {

using test_support::pair_value;
using test_support::random_walk;

using stomp::kernel_isa;
using stomp::tile_bests_kept;

// Runs the kernel's entry points on one instruction set for the life of a
// test, and on AVX2 again after it.
class on_isa {
  public:
    explicit on_isa(kernel_isa isa) { stomp::use_kernel_isa(isa); }
    ~on_isa() { stomp::use_kernel_isa(kernel_isa::avx2); }
    // A copy would have a destructor of its own and could put the kernel back on AVX2 while the
    // test is still running.
    on_isa(const on_isa &) = delete;
    on_isa &operator=(const on_isa &) = delete;
};

// AVX2 is taken as given. AVX-512 counts as available only if the backend's own choice, made with
// a null argument, picks it.
bool cpu_runs(kernel_isa isa) {
    return isa == kernel_isa::avx2 || korvane::choose_kernel_isa(nullptr) == kernel_isa::avx512;
}

const kernel_isa every_isa[] = {kernel_isa::avx2, kernel_isa::avx512};

std::string isa_name(kernel_isa isa) { return isa == kernel_isa::avx512 ? "avx512" : "avx2"; }

// The tile pairs rows [r0, r1) of series A with columns [c0, c1) of series B, counted in windows
// of length m, not in values.
struct tile_case {
    const char *name;
    std::size_t nA, nB, m, r0, r1, c0, c1;
    bool banded;  // self-join: same series, columns c >= r + e + 1
};

// Folds one tile and checks every entry of the kept arrays, including windows outside the tile.
// The arrays span all windows of each series, so a store at a wrong offset lands in an entry that
// is expected to be untouched.
template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>
void check(const tile_case &t) {
    constexpr double sentinel =
        Normalize ? stomp::correlation_sentinel : stomp::squared_distance_sentinel;
    const auto A = random_walk(t.nA, 1, 50.0);
    // A banded tile is a self-join, so both sides must be the same series and nB goes unused.
    // Otherwise the two walks differ in seed and start level.
    const auto B = Banded ? A : random_walk(t.nB, 2, -20.0);
    stomp::prepared_series<Normalize> pa, pb;
    stomp::prepare_series(A.data(), A.size(), t.m, 0.0, pa);
    stomp::prepare_series(B.data(), B.size(), t.m, 0.0, pb);
    const std::size_t lA = pa.windows(), lB = pb.windows(), e = stomp::exclusion_zone(t.m);

    stomp::tile_shape s;
    s.m = t.m, s.r0 = t.r0, s.r1 = t.r1, s.c0 = t.c0, s.c1 = t.c1;
    // The first column allowed in row r is r + band_shift, the same bound as the direct loop below
    // applies.
    s.band_shift = static_cast<std::ptrdiff_t>(e + 1);
    std::vector<double> rows(lA, sentinel), columns(lB, sentinel);
    std::vector<std::int64_t> row_index(lA, -1), column_index(lB, -1);
    std::vector<double> scratch(stomp::tile_scratch_size(s));
    // Null index pointers go with the variants that keep no indices.
    stomp::fold_tile<Normalize, Kept, Indices, Banded>(
        pa.segment(), pb.segment(),
        {rows.data(), Indices ? row_index.data() : nullptr, columns.data(),
         Indices ? column_index.data() : nullptr},
        s, scratch.data());

    // The array that a variant does not keep is not examined at all.
    const bool keeps_rows = Kept != tile_bests_kept::columns;
    const bool keeps_columns = Kept != tile_bests_kept::rows;
    const auto better = [](double a, double b) { return Normalize ? a > b : a < b; };
    std::vector<double> want_rows(lA, sentinel), want_columns(lB, sentinel);
    for (std::size_t r = t.r0; r < t.r1; ++r)
        for (std::size_t c = t.c0; c < t.c1; ++c) {
            // Skipped pairs leave some windows without a partner: in the diagonal block, row 599
            // could only start beyond the last column 599, so its expected best stays the
            // sentinel.
            if (Banded && c < r + e + 1) continue;
            const double v = pair_value(A, r, B, c, t.m, Normalize);
            if (better(v, want_rows[r])) want_rows[r] = v;
            if (better(v, want_columns[c])) want_columns[c] = v;
        }
    // Normalized values are m times a correlation, so the bound grows with m. Raw squared
    // distances get a fixed bound of 1e-5.
    const double tolerance = 1e-9 * (Normalize ? t.m : 1e4);
    for (std::size_t r = 0; r < lA && keeps_rows; ++r) {
        // A window without any pair in the tile must still hold the sentinel exactly, not merely
        // something close to it.
        if (want_rows[r] == sentinel) {
            EXPECT_EQ(rows[r], sentinel) << t.name << " row " << r;
            continue;
        }
        EXPECT_NEAR(rows[r], want_rows[r], tolerance) << t.name << " row " << r;
        // The partner is judged by the value it gives, not by its number, so a near tie may go
        // either way. The sign is asserted first because -1 would turn into a huge window number
        // in pair_value.
        if (Indices) {
            const std::int64_t c = row_index[r];
            ASSERT_GE(c, 0) << t.name << " row " << r;
            EXPECT_NEAR(pair_value(A, r, B, c, t.m, Normalize), want_rows[r], tolerance);
        }
    }
    for (std::size_t c = 0; c < lB && keeps_columns; ++c) {
        if (want_columns[c] == sentinel) {
            EXPECT_EQ(columns[c], sentinel) << t.name << " column " << c;
            continue;
        }
        EXPECT_NEAR(columns[c], want_columns[c], tolerance) << t.name << " column " << c;
        if (Indices) {
            const std::int64_t r = column_index[c];
            ASSERT_GE(r, 0) << t.name << " column " << c;
            EXPECT_NEAR(pair_value(A, r, B, c, t.m, Normalize), want_columns[c], tolerance);
        }
    }
}

// Shapes: more rows than a band (128) and more columns than a chunk (512),
// tiles that start at column 0 and further right, the exclusion band binding
// for some rows only, and rows shorter than a vector.
const tile_case rectangles[] = {
    {"square", 700, 700, 20, 0, 681, 0, 681, false},
    {"tall", 1200, 60, 17, 0, 1184, 0, 44, false},
    {"wide", 90, 1500, 30, 0, 61, 0, 1471, false},
    {"inner", 800, 900, 12, 150, 400, 37, 700, false},
    {"narrow", 300, 300, 8, 10, 290, 5, 8, false},
};
const tile_case bands[] = {
    {"triangle", 900, 900, 24, 0, 870, 7, 877, true},
    {"diagonal block", 900, 900, 24, 300, 600, 300, 600, true},
    {"off-diagonal block", 900, 900, 24, 100, 300, 250, 877, true},
    {"partly banded", 900, 900, 24, 100, 400, 200, 877, true},
};

using tile_param = std::tuple<tile_case, kernel_isa>;
// Rectangles and bands need separate fixtures because the band is a template argument, fixed when
// each test is compiled.
class TileKernel : public ::testing::TestWithParam<tile_param> {};
class BandedTileKernel : public ::testing::TestWithParam<tile_param> {};

// GoogleTest accepts only letters, digits and underscores in these names, so "off-diagonal block"
// on AVX2 becomes off_diagonal_block_avx2.
std::string param_name(const ::testing::TestParamInfo<tile_param> &info) {
    std::string name = std::get<0>(info.param).name;
    for (char &ch : name)
        if (ch == ' ' || ch == '-') ch = '_';
    return name + "_" + isa_name(std::get<1>(info.param));
}

TEST_P(TileKernel, EveryVariantMatchesDirectPairs) {
    const auto &[t, isa] = GetParam();
    if (!cpu_runs(isa)) GTEST_SKIP() << "the CPU lacks " << isa_name(isa);
    // The object needs a name: an unnamed temporary would be destroyed at the end of the statement
    // and restore AVX2 before any check ran.
    const on_isa running(isa);
    check<true, tile_bests_kept::rows, false, false>(t);
    check<true, tile_bests_kept::rows, true, false>(t);
    check<true, tile_bests_kept::columns, false, false>(t);
    check<true, tile_bests_kept::rows_and_columns, true, false>(t);
    check<false, tile_bests_kept::rows, false, false>(t);
    check<false, tile_bests_kept::rows, true, false>(t);
    check<false, tile_bests_kept::columns, false, false>(t);
    check<false, tile_bests_kept::rows_and_columns, true, false>(t);
}

// Only variants that keep both rows and columns are run with a band: a self-join visits each pair
// once and must credit both of its windows.
TEST_P(BandedTileKernel, EveryVariantMatchesDirectPairs) {
    const auto &[t, isa] = GetParam();
    if (!cpu_runs(isa)) GTEST_SKIP() << "the CPU lacks " << isa_name(isa);
    const on_isa running(isa);
    check<true, tile_bests_kept::rows_and_columns, false, true>(t);
    check<true, tile_bests_kept::rows_and_columns, true, true>(t);
    check<false, tile_bests_kept::rows_and_columns, false, true>(t);
    check<false, tile_bests_kept::rows_and_columns, true, true>(t);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TileKernel,
                         ::testing::Combine(::testing::ValuesIn(rectangles),
                                            ::testing::ValuesIn(every_isa)),
                         param_name);
INSTANTIATE_TEST_SUITE_P(Shapes, BandedTileKernel,
                         ::testing::Combine(::testing::ValuesIn(bands),
                                            ::testing::ValuesIn(every_isa)),
                         param_name);

// A stream of one-row tiles, each continuing the diagonals that the one before
// left in the scratch, gives the same bests as one tile over all the rows.
class ContinuedDiagonals : public ::testing::TestWithParam<kernel_isa> {};

TEST_P(ContinuedDiagonals, OneRowTilesGiveTheBestsOfOneTile) {
    if (!cpu_runs(GetParam())) GTEST_SKIP() << "the CPU lacks " << isa_name(GetParam());
    const on_isa running(GetParam());
    const std::size_t m = 16, n = 400;
    const auto T = random_walk(n, 3, 10.0);
    stomp::prepared_series<true> p;
    stomp::prepare_series(T.data(), n, m, 0.0, p);
    // There are 400 - 16 + 1 = 385 rows but only 200 columns. No band applies, so windows below
    // 200 also meet themselves, with a value of m.
    const std::size_t l = p.windows(), c1 = 200;
    constexpr double sentinel = stomp::correlation_sentinel;

    std::vector<double> whole_rows(l, sentinel), whole_columns(l, sentinel);
    std::vector<std::int64_t> whole_row_index(l, -1), whole_column_index(l, -1);
    stomp::tile_shape all;
    all.m = m, all.r0 = 0, all.r1 = l, all.c0 = 0, all.c1 = c1;
    std::vector<double> scratch(stomp::tile_scratch_size(all));
    stomp::fold_tile<true, tile_bests_kept::rows_and_columns, true, false>(
        p.segment(), p.segment(),
        {whole_rows.data(), whole_row_index.data(), whole_columns.data(),
         whole_column_index.data()},
        all, scratch.data());

    std::vector<double> rows(l, sentinel), columns(l, sentinel);
    std::vector<std::int64_t> row_index(l, -1), column_index(l, -1);
    stomp::tile_shape one;
    one.m = m, one.r0 = 0, one.r1 = 1, one.c0 = 0, one.c1 = c1;
    // This buffer is sized for one row and must outlive the loop, since it carries the products
    // from each row to the next.
    std::vector<double> buffer(stomp::tile_scratch_size(one), 0.0);
    for (std::size_t r = 0; r < l; ++r) {
        one.r0 = r, one.r1 = r + 1;
        // Row 0 has no row before it and must start its products afresh. For later rows the shift
        // below has to come before the fold, and it needs memmove because source and target
        // overlap.
        one.continue_diagonals = r > 0;
        // Row r's slot for column c holds the product of (r - 1, c - 1): one
        // slot to the right of where row r - 1 kept it.
        if (r > 0)
            std::memmove(buffer.data() + 1, buffer.data(), (buffer.size() - 1) * sizeof(double));
        stomp::fold_tile<true, tile_bests_kept::rows_and_columns, true, false>(
            p.segment(), p.segment(),
            {rows.data(), row_index.data(), columns.data(), column_index.data()}, one,
            buffer.data());
    }
    for (std::size_t i = 0; i < l; ++i) {
        EXPECT_NEAR(rows[i], whole_rows[i], 1e-9) << i;
        // Unlike the check against direct pairs, this one demands the same partner, as both runs
        // fold the same pairs on the same instruction set.
        EXPECT_EQ(row_index[i], whole_row_index[i]) << i;
        // Columns from c1 on belong to neither tile, so only the first 200 are compared.
        if (i < c1) EXPECT_NEAR(columns[i], whole_columns[i], 1e-9) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Isa, ContinuedDiagonals, ::testing::ValuesIn(every_isa),
                         [](const auto &info) { return isa_name(info.param); });

}  // namespace
