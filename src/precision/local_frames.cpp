#include "precision/local_frames.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "kernel/region_errors.h"
#include "precision/recurrence_bound.h"
#include "primitives/window_stats.h"

namespace stomp {
namespace {

// A power of two that brings the largest difference of the frame's values
// from its centre to [1, 2): scaling by it is exact, and keeps the products
// of a frame with a tiny spread clear of underflow (and of a huge one clear of
// overflow). z-normalized pair values do not change with it.
double frame_scale(const double *T, std::size_t m, std::size_t begin, std::size_t end,
                   double centre) {
    double largest = 0.0;
    for (std::size_t i = begin; i < end + m - 1; ++i)
        largest = std::max(largest, std::fabs(T[i] - centre));
    if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
    return std::ldexp(1.0, -std::ilogb(largest));
}

// Cuts run [begin, end) into frames, greedily: a frame grows while the
// recurrence can be trusted with every one of its windows in its own frame,
// centred on the mean of its first window. Adding a window only raises the
// frame's scale K4 and lowers its least deviation, so the first window that
// fails starts the next frame; a frame of one window always passes (its
// condition is sqrt(2m)). The statistics are those of the caller's values,
// summed relative to a value inside each window, so that they are right to
// the spread of near-flat windows whatever their level.
void cut_run(const double *T, std::size_t m, const window_run &run,
             std::vector<local_frame> &frames, frame_workspace &ws) {
    const std::size_t length = run.end - run.begin;
    const double *t = T + run.begin;
    ws.run_mean.resize(length);
    ws.run_std.resize(length);
    const double *mean = ws.run_mean.data(), *std = ws.run_std.data();
    compute_mean_std(t, ws.run_mean.data(), ws.run_std.data(), length + m - 1, m);

    const double root_2m = std::sqrt(2.0 * static_cast<double>(m));
    const auto close = [&](std::size_t first, std::size_t last, double centre) {
        frames.push_back({run.begin + first, run.begin + last, centre,
                          frame_scale(T, m, run.begin + first, run.begin + last, centre)});
    };
    std::size_t start = 0;
    double centre = mean[0], least = std[0];
    side_scale K4;
    K4.add(start_term(root_2m, std[0], 0.0));
    for (std::size_t v = 1; v < length; ++v) {
        const double df = 0.5 * (t[v + m - 1] - t[v - 1]);
        const double g = std::fabs(t[v + m - 1] - mean[v]) + std::fabs(t[v - 1] - mean[v - 1]);
        side_scale grown = K4;
        grown.add(step_term(root_2m, std[v], mean[v] - centre, df, g));
        const double grown_least = std::min(least, std[v]);
        if (trusted(grown.value(), grown_least)) {
            K4 = grown;
            least = grown_least;
            continue;
        }
        close(start, v, centre);
        start = v;
        centre = mean[v];
        least = std[v];
        K4 = side_scale{};
        K4.add(start_term(root_2m, std[v], 0.0));
    }
    close(start, length, centre);
}

}  // namespace

void find_local_frames(const double *T, std::size_t m, const prepared_series<true> &series,
                       std::vector<local_frame> &frames, frame_workspace &workspace) {
    for (const window_run &run : series.local_runs) cut_run(T, m, run, frames, workspace);
}

void prepare_frame(const double *T, std::size_t m, const local_frame &f, prepared_series<true> &p) {
    const std::size_t l = f.end - f.begin, n = l + m - 1;
    p.series.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) p.series.values[i] = (T[f.begin + i] - f.centre) * f.scale;
    p.stats1.resize(l);
    p.stats2.resize(l);
    p.df.resize(l);
    p.dg.resize(l);
    const double *values = p.series.values.data();
    compute_mean_std(values, p.stats1.data(), p.stats2.data(), n, m);
    window_steps(values, p.stats1.data(), 0, l, m, p.df.data(), p.dg.data());
    // A deviation that still rounds to zero (a spread below the smallest
    // normal double) leaves the window out rather than poisoning its pairs.
    for (double &s : p.stats2) s = s > 0.0 ? 1.0 / s : std::numeric_limits<double>::quiet_NaN();
}

namespace {

enum class job_kind {
    frame_rows,     // rows of a row frame against the columns in the main frame
    frame_columns,  // rows in the main frame against a column frame
    frame_pairs,    // rows of a row frame against every column frame
};

// One piece of work: rows r0 .. r1 - 1 of its tile's row side (positions
// within the frame for frame_rows and frame_pairs, of the side otherwise).
struct frame_job {
    job_kind kind;
    std::size_t frame;
    std::size_t r0, r1;
};

// Rows per job at least, when a tile is split among threads: every job starts
// its diagonals with direct sums of m products.
constexpr std::size_t least_job_rows = 256;

// Jobs handed to the threads at a time.
constexpr std::size_t jobs_per_round = 4096;

// The least scratch, in doubles, that a frame tile is folded in: below what a
// self-join's strip leaves a thread (selfjoin.cpp), so that frames folded in
// scratch lent by the main pass never grow it inside the region. Every piece
// of a tile cut to fit starts its first row and column with direct sums of m
// products; pieces at least half this size each way keep that cost to a few
// m / frame_scratch_floor of the tile's pairs.
constexpr std::size_t frame_scratch_floor = std::size_t{1} << 14;

// A tile's own cost in pair equivalents beyond its pairs and direct starts,
// below which a frame pair is computed directly, pair by pair.
constexpr std::size_t tile_overhead = 4096;

struct geometry {
    const frame_segment &R, &C;
    std::ptrdiff_t band_shift;
    std::size_t m;

    const std::vector<local_frame> &row_frames() const { return *R.frames; }
    const std::vector<local_frame> &column_frames() const { return *C.frames; }
    std::size_t row_windows() const { return R.series->windows(); }
    std::size_t column_windows() const { return C.series->windows(); }

    // The tiles of the three kinds; c0 >= c1 when a tile holds no pair.
    template <bool Banded>
    tile_shape frame_rows(const local_frame &P, std::size_t r0, std::size_t r1) const {
        tile_shape s;
        s.m = m;
        s.r0 = r0, s.r1 = r1;
        s.c0 = 0, s.c1 = column_windows();
        if (Banded) {
            // The first row's first column: no row of the tile reaches left of it.
            s.band_shift = static_cast<std::ptrdiff_t>(P.begin) + band_shift;
            const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(r0) + s.band_shift;
            s.c0 = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, first));
        }
        s.row_origin = R.origin + static_cast<std::int64_t>(P.begin);
        s.column_origin = C.origin;
        return s;
    }
    template <bool Banded>
    tile_shape frame_columns(const local_frame &Q, std::size_t r0, std::size_t r1) const {
        tile_shape s;
        s.m = m;
        s.r0 = r0, s.r1 = r1;
        s.c0 = 0, s.c1 = Q.end - Q.begin;
        if (Banded) s.band_shift = band_shift - static_cast<std::ptrdiff_t>(Q.begin);
        s.row_origin = R.origin;
        s.column_origin = C.origin + static_cast<std::int64_t>(Q.begin);
        return s;
    }
    template <bool Banded>
    tile_shape frame_pair(const local_frame &P, const local_frame &Q, std::size_t r0,
                          std::size_t r1) const {
        tile_shape s;
        s.m = m;
        s.r0 = r0, s.r1 = r1;
        s.c0 = 0, s.c1 = Q.end - Q.begin;
        if (Banded)
            s.band_shift = static_cast<std::ptrdiff_t>(P.begin) + band_shift -
                           static_cast<std::ptrdiff_t>(Q.begin);
        s.row_origin = R.origin + static_cast<std::int64_t>(P.begin);
        s.column_origin = C.origin + static_cast<std::int64_t>(Q.begin);
        return s;
    }

    // Rows of the main frame that have a column in frame Q.
    template <bool Banded>
    std::size_t rows_meeting(const local_frame &Q) const {
        if (!Banded) return row_windows();
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(Q.end) - band_shift;
        return static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(end, 0, static_cast<std::ptrdiff_t>(row_windows())));
    }

    // Calls visit(job) for every job, each tile cut into about `parts` jobs.
    template <bool Banded, class Visit>
    void for_each_job(std::size_t parts, Visit &&visit) const {
        const auto split = [&](job_kind kind, std::size_t frame, std::size_t rows) {
            const std::size_t size =
                std::max(least_job_rows, std::max(4 * m, (rows + parts - 1) / parts));
            for (std::size_t r0 = 0; r0 < rows; r0 += size)
                visit(frame_job{kind, frame, r0, std::min(rows, r0 + size)});
        };
        for (std::size_t p = 0; p < row_frames().size(); ++p) {
            const local_frame &P = row_frames()[p];
            split(job_kind::frame_rows, p, P.end - P.begin);
            if (!column_frames().empty()) split(job_kind::frame_pairs, p, P.end - P.begin);
        }
        for (std::size_t q = 0; q < column_frames().size(); ++q)
            split(job_kind::frame_columns, q, rows_meeting<Banded>(column_frames()[q]));
    }
};

template <bool Banded>
bool holds_pairs(const tile_shape &s) {
    return s.r0 < s.r1 && s.c0 < s.c1 && tile_pairs(s, Banded) > 0;
}

// The pairs of a tile shape between two prepared frames, computed directly:
// each pair value is a centred sum of m products, as a tile's direct start.
template <tile_bests_kept Kept, bool Indices, bool Banded>
void fold_directly(const prepared_series<true> &A, const prepared_series<true> &B,
                   const tile_bests &bests, const tile_shape &s) {
    constexpr bool rows = Kept != tile_bests_kept::columns;
    constexpr bool columns = Kept != tile_bests_kept::rows;
    const double *x = A.series.values.data(), *y = B.series.values.data();
    for (std::size_t r = s.r0; r < s.r1; ++r) {
        std::size_t c = s.c0;
        if (Banded) {
            const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(r) + s.band_shift;
            c = std::max<std::ptrdiff_t>(start, static_cast<std::ptrdiff_t>(c));
        }
        for (; c < s.c1; ++c) {
            double cov = 0.0;
            for (std::size_t k = 0; k < s.m; ++k)
                cov = std::fma(x[r + k] - A.stats1[r], y[c + k] - B.stats1[c], cov);
            const double R = A.stats2[r] * B.stats2[c] * cov;
            if (rows && R > bests.row_value[r]) {
                bests.row_value[r] = R;
                if (Indices) bests.row_index[r] = s.column_origin + static_cast<std::int64_t>(c);
            }
            if (columns && R > bests.column_value[c]) {
                bests.column_value[c] = R;
                if (Indices) bests.column_index[c] = s.row_origin + static_cast<std::int64_t>(r);
            }
        }
    }
}

// The bests of a tile whose row side starts at window `row_offset` of the
// join's row side and whose column side at `column_offset`.
tile_bests offset(const tile_bests &b, std::size_t row_offset, std::size_t column_offset) {
    tile_bests o = b;
    if (o.row_value != nullptr) o.row_value += row_offset;
    if (o.row_index != nullptr) o.row_index += row_offset;
    if (o.column_value != nullptr) o.column_value += column_offset;
    if (o.column_index != nullptr) o.column_index += column_offset;
    return o;
}

template <tile_bests_kept Kept, bool Indices, bool Banded>
struct frame_pass {
    const geometry &g;
    band_hook hook;
    std::atomic<bool> stopped{false};

    // Which frames a thread's slots hold, so that consecutive jobs on the
    // same frame prepare it once.
    struct held {
        const local_frame *rows = nullptr, *columns = nullptr;
    };

    const prepared_series<true> &rows_of(frame_workspace::slots &s, held &h,
                                         const local_frame &P) const {
        if (h.rows != &P) prepare_frame(g.R.T, g.m, P, s.rows);
        h.rows = &P;
        return s.rows;
    }
    const prepared_series<true> &columns_of(frame_workspace::slots &s, held &h,
                                            const local_frame &Q) const {
        if (h.columns != &Q) prepare_frame(g.C.T, g.m, Q, s.columns);
        h.columns = &Q;
        return s.columns;
    }

    // Folds tile s in pieces whose dot products fit the scratch the thread
    // holds (at least frame_scratch_floor doubles), so that a frame's rows
    // against a whole side take no scratch beyond what the main pass had.
    void fold(const prepared_series<true> &A, const prepared_series<true> &B,
              const tile_bests &bests, const tile_shape &s, frame_workspace::slots &slots) {
        if (!holds_pairs<Banded>(s)) return;
        const std::size_t room = std::max(slots.scratch.capacity(), frame_scratch_floor);
        const std::size_t height = std::min(s.r1 - s.r0, room / 2);
        const std::size_t width = room - height - 3 * widest_lanes;
        slots.scratch.resize(std::min(room, tile_scratch_size(s)));
        for (std::size_t r = s.r0; r < s.r1; r += height) {
            for (std::size_t c = s.c0; c < s.c1; c += width) {
                tile_shape piece = s;
                piece.r0 = r;
                piece.r1 = std::min(s.r1, r + height);
                piece.c0 = c;
                piece.c1 = std::min(s.c1, c + width);
                if (!holds_pairs<Banded>(piece)) continue;
                if (stopped ||
                    !fold_tile<true, Kept, Indices, Banded>(A.segment(), B.segment(), bests, piece,
                                                            slots.scratch.data(), hook))
                    stopped = true;
            }
        }
    }

    void run(const frame_job &job, frame_workspace::slots &slots, held &h,
             const tile_bests &bests) {
        if (stopped) return;
        const auto &P_frames = g.row_frames();
        const auto &Q_frames = g.column_frames();
        switch (job.kind) {
            case job_kind::frame_rows: {
                const local_frame &P = P_frames[job.frame];
                fold(rows_of(slots, h, P), *g.C.series, offset(bests, P.begin, 0),
                     g.frame_rows<Banded>(P, job.r0, job.r1), slots);
                break;
            }
            case job_kind::frame_columns: {
                const local_frame &Q = Q_frames[job.frame];
                fold(*g.R.series, columns_of(slots, h, Q), offset(bests, 0, Q.begin),
                     g.frame_columns<Banded>(Q, job.r0, job.r1), slots);
                break;
            }
            case job_kind::frame_pairs: {
                const local_frame &P = P_frames[job.frame];
                for (const local_frame &Q : Q_frames) {
                    const tile_shape s = g.frame_pair<Banded>(P, Q, job.r0, job.r1);
                    if (!holds_pairs<Banded>(s) || stopped) continue;
                    const prepared_series<true> &A = rows_of(slots, h, P);
                    const prepared_series<true> &B = columns_of(slots, h, Q);
                    const tile_bests b = offset(bests, P.begin, Q.begin);
                    const std::size_t pairs = tile_pairs(s, Banded);
                    const std::size_t tile_cost =
                        pairs + g.m * ((s.r1 - s.r0) + (s.c1 - s.c0)) + tile_overhead;
                    if (pairs * g.m <= tile_cost) {
                        fold_directly<Kept, Indices, Banded>(A, B, b, s);
                        if (!hook(pairs)) stopped = true;
                    } else {
                        fold(A, B, b, s, slots);
                    }
                }
                break;
            }
        }
    }
};

}  // namespace

template <tile_bests_kept Kept, bool Indices, bool Banded>
bool fold_local_frames(const frame_segment &rows, const frame_segment &columns,
                       std::ptrdiff_t band_shift, std::size_t m, const tile_bests *bests,
                       std::size_t threads, frame_workspace &workspace, band_hook hook) {
    const geometry g{rows, columns, band_shift, m};
    if (g.row_frames().empty() && g.column_frames().empty()) return true;
    const std::size_t t = std::min(threads, workspace.threads.size());
    frame_pass<Kept, Indices, Banded> pass{g, hook};
    if (t <= 1) {
        // One thread: the jobs run as they come, with nothing to allocate.
        typename frame_pass<Kept, Indices, Banded>::held h;
        g.for_each_job<Banded>(
            1, [&](const frame_job &job) { pass.run(job, workspace.threads[0], h, bests[0]); });
        return !pass.stopped;
    }

    // The jobs run in rounds of at most jobs_per_round, so that a series
    // with many frames does not hold a job list of its size.
    std::vector<frame_job> jobs;
    jobs.reserve(jobs_per_round);
    region_errors errors(t);
    const auto run_round = [&] {
#pragma omp parallel num_threads(static_cast<int>(t))
        {
            const std::size_t k = static_cast<std::size_t>(omp_get_thread_num());
            typename frame_pass<Kept, Indices, Banded>::held h;
#pragma omp for schedule(dynamic)
            for (std::size_t i = 0; i < jobs.size(); ++i)
                errors.run(k, [&] { pass.run(jobs[i], workspace.threads[k], h, bests[k]); });
        }
        errors.rethrow_first();
        jobs.clear();
    };
    g.for_each_job<Banded>(4 * t, [&](const frame_job &job) {
        jobs.push_back(job);
        if (jobs.size() == jobs_per_round) run_round();
    });
    if (!jobs.empty()) run_round();
    return !pass.stopped;
}

template <bool Banded>
std::size_t local_frame_pairs(const frame_segment &rows, const frame_segment &columns,
                              std::ptrdiff_t band_shift) {
    const geometry g{rows, columns, band_shift, 1};
    std::size_t pairs = 0;
    g.for_each_job<Banded>(1, [&](const frame_job &job) {
        const auto count = [&](const tile_shape &s) {
            if (s.r0 < s.r1 && s.c0 < s.c1) pairs += tile_pairs(s, Banded);
        };
        switch (job.kind) {
            case job_kind::frame_rows:
                count(g.frame_rows<Banded>(g.row_frames()[job.frame], job.r0, job.r1));
                break;
            case job_kind::frame_columns:
                count(g.frame_columns<Banded>(g.column_frames()[job.frame], job.r0, job.r1));
                break;
            case job_kind::frame_pairs:
                for (const local_frame &Q : g.column_frames())
                    count(g.frame_pair<Banded>(g.row_frames()[job.frame], Q, job.r0, job.r1));
                break;
        }
    });
    return pairs;
}

#define KORVANE_FRAMES(KEPT, INDICES, BANDED)                                      \
    template bool fold_local_frames<tile_bests_kept::KEPT, INDICES, BANDED>(       \
        const frame_segment &, const frame_segment &, std::ptrdiff_t, std::size_t, \
        const tile_bests *, std::size_t, frame_workspace &, band_hook);
KORVANE_FRAMES(rows_and_columns, false, true)
KORVANE_FRAMES(rows_and_columns, true, true)
KORVANE_FRAMES(rows, false, false)
KORVANE_FRAMES(rows, true, false)
#undef KORVANE_FRAMES
template std::size_t local_frame_pairs<true>(const frame_segment &, const frame_segment &,
                                             std::ptrdiff_t);
template std::size_t local_frame_pairs<false>(const frame_segment &, const frame_segment &,
                                              std::ptrdiff_t);

}  // namespace stomp
