#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <limits>

// The vector width of the kernels: the few operations on packed doubles they
// need, for four lanes (AVX2 with FMA) and for eight (AVX-512 F and DQ). The
// tile kernel and the k-nearest-neighbour pass are written once against these
// names; their translation units are compiled once per width (tile_kernel.cpp,
// nearest_k_rows.cpp), and each width is defined only where the compiler
// targets its instruction set.
namespace stomp {

// Masked lanes are neither read nor written: a masked step may start before
// the first or end after the last double of its array.
#if defined(__AVX2__) && defined(__FMA__)
struct avx2_width {
    using vec = __m256d;
    using mask = __m256i;
    static constexpr std::size_t lanes = 4;
    static constexpr std::size_t bytes = 32;

    static vec load(const double *p) { return _mm256_load_pd(p); }
    static void store(double *p, vec v) { _mm256_store_pd(p, v); }
    static vec loadu(const double *p) { return _mm256_loadu_pd(p); }
    static void storeu(double *p, vec v) { _mm256_storeu_pd(p, v); }
    static vec broadcast(double x) { return _mm256_set1_pd(x); }
    static vec zero() { return _mm256_setzero_pd(); }
    static vec fmadd(vec a, vec b, vec c) { return _mm256_fmadd_pd(a, b, c); }
    static vec fnmadd(vec a, vec b, vec c) { return _mm256_fnmadd_pd(a, b, c); }
    static vec fmsub(vec a, vec b, vec c) { return _mm256_fmsub_pd(a, b, c); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
    // MAXPD and MINPD return their second operand unless the first is
    // greater (smaller): a NaN first operand leaves the second in place.
    static vec max(vec a, vec b) { return _mm256_max_pd(a, b); }
    static vec min(vec a, vec b) { return _mm256_min_pd(a, b); }
    // The root of a squared distance x: 0 for x <= 0 (rounding), +inf for
    // NaN and +inf. MAXPD and MINPD return their second operand when either
    // is NaN: the clamp at 0 keeps a NaN, and the last MINPD turns it into
    // +inf.
    static vec root_of_squared(vec x) {
        return _mm256_min_pd(_mm256_sqrt_pd(_mm256_max_pd(_mm256_setzero_pd(), x)),
                             _mm256_set1_pd(std::numeric_limits<double>::infinity()));
    }
    // The same 64-bit pattern in every lane, and the bitwise and / or.
    static vec bits(std::uint64_t pattern) {
        return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(pattern)));
    }
    static vec bit_and(vec a, vec b) { return _mm256_and_pd(a, b); }
    static vec bit_or(vec a, vec b) { return _mm256_or_pd(a, b); }
    // Rows v[0 .. 3] into columns, in place: v[i] lane j becomes v[j] lane i.
    static void transpose(vec *v) {
        const vec t0 = _mm256_unpacklo_pd(v[0], v[1]), t1 = _mm256_unpackhi_pd(v[0], v[1]);
        const vec t2 = _mm256_unpacklo_pd(v[2], v[3]), t3 = _mm256_unpackhi_pd(v[2], v[3]);
        v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    // The lanes of v moved up by one, the first taking the last lane of
    // `before`: {before[3], v[0], v[1], v[2]}.
    static vec shift_in(vec before, vec v) {
        return _mm256_shuffle_pd(_mm256_permute2f128_pd(before, v, 0x21), v, 0b0101);
    }
    // Lane i's bit set where a[i] == b[i] (a[i] > b[i], a[i] < b[i]); never
    // where either is NaN.
    static unsigned equal(vec a, vec b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ)));
    }
    static unsigned greater(vec a, vec b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ)));
    }
    static unsigned less(vec a, vec b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)));
    }

    // The lanes first .. end - 1 (end may exceed the lane count).
    static mask lanes_between(std::size_t first, std::size_t end) {
        const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
        return _mm256_andnot_si256(
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(first)), lane),
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(end)), lane));
    }
    // The lanes where v != 0 (NaN included, as for a double).
    static mask nonzero_lanes(vec v) {
        return _mm256_castpd_si256(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_UQ));
    }
    // b in the lanes of k, a in the others.
    static vec select(mask k, vec a, vec b) {
        return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(k));
    }
    static vec masked_load(mask k, const double *p) { return _mm256_maskload_pd(p, k); }
    static void masked_store(mask k, double *p, vec v) { _mm256_maskstore_pd(p, k, v); }
    // v in the lanes of k, NaN in the others.
    static vec nan_outside(mask k, vec v) {
        return _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), v,
                                _mm256_castsi256_pd(k));
    }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512DQ__)
struct avx512_width {
    using vec = __m512d;
    using mask = __mmask8;
    static constexpr std::size_t lanes = 8;
    static constexpr std::size_t bytes = 64;

    static vec load(const double *p) { return _mm512_load_pd(p); }
    static void store(double *p, vec v) { _mm512_store_pd(p, v); }
    static vec loadu(const double *p) { return _mm512_loadu_pd(p); }
    static void storeu(double *p, vec v) { _mm512_storeu_pd(p, v); }
    static vec broadcast(double x) { return _mm512_set1_pd(x); }
    static vec zero() { return _mm512_setzero_pd(); }
    static vec fmadd(vec a, vec b, vec c) { return _mm512_fmadd_pd(a, b, c); }
    static vec fnmadd(vec a, vec b, vec c) { return _mm512_fnmadd_pd(a, b, c); }
    static vec fmsub(vec a, vec b, vec c) { return _mm512_fmsub_pd(a, b, c); }
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm512_sub_pd(a, b); }
    // VMAXPD and VMINPD keep the second operand for a NaN first one, as the
    // 256-bit forms do.
    static vec max(vec a, vec b) { return _mm512_max_pd(a, b); }
    static vec min(vec a, vec b) { return _mm512_min_pd(a, b); }
    // As avx2_width's. VSQRTPD on 512 bits issues one root per 16 cycles or
    // so; an estimate y of 1/sqrt(x) to 14 bits (VRSQRT14PD, exact in form
    // for subnormals), corrected by the series of
    // (1 - e)^(-1/2) = 1 + e/2 + 3e^2/8 + 5e^3/16 + ... in e = 1 - x y^2
    // (|e| < 2^-13, so the first omitted term is below 2^-53), takes six
    // FMA-unit operations and comes within a unit or two in the last place of
    // the root. Where x is not a positive finite the estimate gives NaN
    // (0 x inf, inf x 0, or a negative's estimate), and VFIXUPIMMPD puts in
    // what x's class calls for.
    static vec root_of_squared(vec x) {
        const vec estimate = _mm512_rsqrt14_pd(x);
        const vec root = _mm512_mul_pd(x, estimate);
        const vec e = _mm512_fnmadd_pd(root, estimate, _mm512_set1_pd(1.0));
        vec series = _mm512_fmadd_pd(e, _mm512_set1_pd(5.0 / 16.0), _mm512_set1_pd(3.0 / 8.0));
        series = _mm512_fmadd_pd(series, e, _mm512_set1_pd(0.5));
        // VFIXUPIMMPD's answer to each class of x, four bits each from the
        // lowest: QNaN, SNaN -> +inf (5); 0 -> +0 (8); +1 -> the root (0);
        // -inf -> +0; +inf -> +inf; negative -> +0; positive -> the root.
        const __m512i answers = _mm512_set1_epi64(0x08580855);
        return _mm512_fixupimm_pd(_mm512_fmadd_pd(root, _mm512_mul_pd(series, e), root), x, answers,
                                  0);
    }
    static vec bits(std::uint64_t pattern) {
        return _mm512_castsi512_pd(_mm512_set1_epi64(static_cast<long long>(pattern)));
    }
    static vec bit_and(vec a, vec b) { return _mm512_and_pd(a, b); }
    static vec bit_or(vec a, vec b) { return _mm512_or_pd(a, b); }
    // Rows v[0 .. 7] into columns, in place: v[i] lane j becomes v[j] lane i.
    // Pairs of rows interleave, then 128-bit blocks gather: from 0x88 the
    // even blocks of both operands, from 0xdd the odd ones.
    static void transpose(vec *v) {
        vec t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm512_unpacklo_pd(v[i], v[i + 1]);
            t[i + 1] = _mm512_unpackhi_pd(v[i], v[i + 1]);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0x88);
            u[i + 1] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0xdd);
            u[i + 2] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0x88);
            u[i + 3] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0xdd);
        }
        v[0] = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
        v[4] = _mm512_shuffle_f64x2(u[0], u[4], 0xdd);
        v[2] = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
        v[6] = _mm512_shuffle_f64x2(u[1], u[5], 0xdd);
        v[1] = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
        v[5] = _mm512_shuffle_f64x2(u[2], u[6], 0xdd);
        v[3] = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
        v[7] = _mm512_shuffle_f64x2(u[3], u[7], 0xdd);
    }
    static vec shift_in(vec before, vec v) {
        return _mm512_castsi512_pd(
            _mm512_alignr_epi64(_mm512_castpd_si512(v), _mm512_castpd_si512(before), 7));
    }
    static unsigned equal(vec a, vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static unsigned greater(vec a, vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static unsigned less(vec a, vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }

    static mask lanes_between(std::size_t first, std::size_t end) {
        const unsigned below_end = end >= lanes ? 0xffu : (1u << end) - 1u;
        const unsigned below_first = first >= lanes ? 0xffu : (1u << first) - 1u;
        return static_cast<mask>(below_end & ~below_first);
    }
    static mask nonzero_lanes(vec v) {
        return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    }
    static vec select(mask k, vec a, vec b) { return _mm512_mask_blend_pd(k, a, b); }
    static vec masked_load(mask k, const double *p) { return _mm512_maskz_loadu_pd(k, p); }
    static void masked_store(mask k, double *p, vec v) { _mm512_mask_storeu_pd(p, k, v); }
    static vec nan_outside(mask k, vec v) {
        return _mm512_mask_blend_pd(k, _mm512_set1_pd(std::numeric_limits<double>::quiet_NaN()), v);
    }
};
#endif

}  // namespace stomp
