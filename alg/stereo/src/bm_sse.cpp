// X-Sobel prefilter and block matching, _SSE forms for SSE4.2; the block
// matcher chooses among equal costs by lanes k mod 8 and hands the work to
// its AVX2 or AVX-512 form (bm_avx2.cpp, bm_avx512.cpp) where the processor
// offers them.
#include <smmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "bm_body.h"
#include "bm_check.h"
#include "bm_forms.h"
#include "qx_scratch.h"
#include "qx_simd.h"
#include "qxb3d_binostereo_bm.h"

namespace {

// |a - b| of 16 bytes widened to two vectors of 8 16-bit values.
inline void absDiff16(__m128i a, __m128i b, __m128i* lo, __m128i* hi) {
    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    const __m128i z = _mm_setzero_si128();
    *lo = _mm_unpacklo_epi8(d, z);
    *hi = _mm_unpackhi_epi8(d, z);
}

// X-Sobel of one image, eight pixels per instruction: the three rows' central
// differences widened to 16 bits (|v| <= 1020), clamped to [-cap, cap] and
// shifted by cap, the scalar body's arithmetic lane by lane; the columns the
// vectors do not cover (and caps outside 0..127, whose bytes the packing
// would saturate where the scalar body wraps) go through the scalar body.
void xSobelSse(const uint8_t* src, uint8_t* dst, int32_t W, int32_t H, int32_t cap) {
    if (H < 2 || W < 1 || cap < 0 || cap > 127 || W < 18) {
        xSobelBody(src, dst, W, H, cap);
        return;
    }
    const __m128i hi = _mm_set1_epi16(static_cast<short>(cap));
    const __m128i lo = _mm_set1_epi16(static_cast<short>(-cap));
    auto diff8 = [](const uint8_t* row, int32_t x) {
        const __m128i l = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x - 1)));
        const __m128i r = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x + 1)));
        return _mm_sub_epi16(r, l);
    };
    // The 16 outputs from column x on.
    auto out16 = [&](const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* o, int32_t x) {
        __m128i v[2];
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t xx = x + 8 * h;
            const __m128i dc = diff8(c, xx);
            const __m128i s = _mm_add_epi16(_mm_add_epi16(diff8(a, xx), _mm_add_epi16(dc, dc)), diff8(b, xx));
            v[h] = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(s, lo), hi), hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(v[0], v[1]));
    };
    for (int32_t y = 0; y < H; ++y) {
        const int32_t ya = y == 0 ? 1 : y - 1;
        const int32_t yb = y == H - 1 ? H - 2 : y + 1;
        const uint8_t* a = src + static_cast<ptrdiff_t>(ya) * W;
        const uint8_t* c = src + static_cast<ptrdiff_t>(y) * W;
        const uint8_t* b = src + static_cast<ptrdiff_t>(yb) * W;
        uint8_t* o = dst + static_cast<ptrdiff_t>(y) * W;
        // Columns 1..W-2 in blocks of 16; the last block is moved left to end
        // at W-2 (it rewrites a few columns with the same values), so every
        // load stays inside the row (x + 16 <= W - 1).
        for (int32_t x = 1; x < W - 1; x += 16) {
            out16(a, c, b, o, std::min(x, W - 17));
        }
        o[0] = 0;
        o[W - 1] = 0;
    }
}

// The lane rule over D (a multiple of 16) costs: per lane k mod 8 the
// smallest cost and the smallest k reaching it, then lanes merged i with
// i + 4, i with i + 2, 0 with 1, the lower slot winning ties.
inline int32_t winnerSse(const uint16_t* sad, int32_t D) {
    // Unsigned order through the signed compare: both sides biased by 0x8000.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i minv = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sad)), bias);
    __m128i idx = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i k = idx;
    const __m128i eight = _mm_set1_epi16(8);
    for (int32_t j = 8; j < D; j += 8) {
        k = _mm_add_epi16(k, eight);
        const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sad + j)), bias);
        const __m128i lt = _mm_cmpgt_epi16(minv, c);
        minv = _mm_min_epi16(minv, c);
        idx = _mm_blendv_epi8(idx, k, lt);
    }
    minv = _mm_xor_si128(minv, bias);
    alignas(16) uint16_t cost[8];
    alignas(16) uint16_t ix[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(cost), minv);
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), idx);
    for (int32_t step = 4; step >= 1; step >>= 1) {
        for (int32_t i = 0; i < step; ++i) {
            if (cost[i + step] < cost[i]) {
                cost[i] = cost[i + step];
                ix[i] = ix[i + step];
            }
        }
    }
    return ix[0];
}

// Block matching with 16-bit lanes and the same running sums as the plain
// form: per output column the window's row sums of every image row (from the
// previous column's), then the window sums down the column.
void bmSse(const uint8_t* L, const uint8_t* R, int32_t W, int32_t H, int32_t win, int32_t minD, int32_t D, int16_t* out,
           uint16_t* rowSum, uint16_t* texRow) {
    const int32_t hw = win / 2;
    const int32_t maxD = minD + D - 1;
    const int32_t y0 = hw;
    const int32_t y1 = H - hw - 1;
    if (y1 < y0 || W <= maxD + 2 * hw + 1) {
        return;
    }
    auto rightBase = [&](int32_t c) { return std::min(std::max(c - maxD, 0), W - D); };
    auto leftCol = [&](int32_t c) { return std::min(std::max(c, 0), W - 1); };
    alignas(16) uint16_t sad[304];
    for (int32_t X = maxD; X < W; ++X) {
        const int32_t cin = X + hw;
        const int32_t cout = X - hw - 1;
        for (int32_t r = 0; r < H; ++r) {
            const uint8_t* lr = L + static_cast<ptrdiff_t>(r) * W;
            const uint8_t* rr = R + static_cast<ptrdiff_t>(r) * W;
            uint16_t* rs = rowSum + static_cast<ptrdiff_t>(r) * 304;
            if (X == maxD) {
                std::fill_n(rs, D, uint16_t{0});
                uint16_t t = 0;
                for (int32_t c = X - hw; c <= X + hw; ++c) {
                    const __m128i lv = _mm_set1_epi8(static_cast<char>(lr[leftCol(c)]));
                    const uint8_t* rp = rr + rightBase(c);
                    for (int32_t k = 0; k < D; k += 16) {
                        __m128i lo, hi;
                        absDiff16(lv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rp + k)), &lo, &hi);
                        __m128i* o = reinterpret_cast<__m128i*>(rs + k);
                        _mm_storeu_si128(o, _mm_add_epi16(_mm_loadu_si128(o), lo));
                        _mm_storeu_si128(o + 1, _mm_add_epi16(_mm_loadu_si128(o + 1), hi));
                    }
                    t = static_cast<uint16_t>(t + std::abs(lr[leftCol(c)] - 31));
                }
                texRow[r] = t;
                continue;
            }
            const uint8_t li = lr[leftCol(cin)];
            const uint8_t lo8 = lr[leftCol(cout)];
            const __m128i vi = _mm_set1_epi8(static_cast<char>(li));
            const __m128i vo = _mm_set1_epi8(static_cast<char>(lo8));
            const uint8_t* ri = rr + rightBase(cin);
            const uint8_t* ro = rr + rightBase(cout);
            for (int32_t k = 0; k < D; k += 16) {
                __m128i ilo, ihi, olo, ohi;
                absDiff16(vi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ri + k)), &ilo, &ihi);
                absDiff16(vo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ro + k)), &olo, &ohi);
                __m128i* o = reinterpret_cast<__m128i*>(rs + k);
                _mm_storeu_si128(o, _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(o), ilo), olo));
                _mm_storeu_si128(o + 1, _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(o + 1), ihi), ohi));
            }
            texRow[r] = static_cast<uint16_t>(texRow[r] + std::abs(li - 31) - std::abs(lo8 - 31));
        }
        std::fill_n(sad, D, uint16_t{0});
        uint16_t tex = 0;
        for (int32_t r = y0 - hw; r <= y0 + hw; ++r) {
            const uint16_t* rs = rowSum + static_cast<ptrdiff_t>(r) * 304;
            for (int32_t k = 0; k < D; k += 8) {
                __m128i* o = reinterpret_cast<__m128i*>(sad + k);
                _mm_store_si128(
                    o, _mm_add_epi16(_mm_load_si128(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(rs + k))));
            }
            tex = static_cast<uint16_t>(tex + texRow[r]);
        }
        for (int32_t y = y0; y <= y1; ++y) {
            if (y > y0) {
                const uint16_t* ri = rowSum + static_cast<ptrdiff_t>(y + hw) * 304;
                const uint16_t* ro = rowSum + static_cast<ptrdiff_t>(y - hw - 1) * 304;
                for (int32_t k = 0; k < D; k += 8) {
                    __m128i* o = reinterpret_cast<__m128i*>(sad + k);
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ri + k));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ro + k));
                    _mm_store_si128(o, _mm_sub_epi16(_mm_add_epi16(_mm_load_si128(o), a), b));
                }
                tex = static_cast<uint16_t>(tex + texRow[y + hw] - texRow[y - hw - 1]);
            }
            int16_t v = 0;
            if (tex > 9) {
                v = bmSubpixel(sad, winnerSse(sad, D), D, maxD);
            }
            out[static_cast<ptrdiff_t>(y) * W + X] = v;
        }
    }
    bmZeroEdges(out, W, y0, y1, maxD, hw);
}

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE size, uint64_t* bytes) {
    const uint64_t h = static_cast<uint64_t>(size.height > 0 ? size.height : 0);
    *bytes = qx::common::round128(17700 * h + 2400) + 256;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    _QXB3D_BINOSTEREO_BM_BufferSize_SSE(size, bytes);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                              const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg) {
    if (cfg->nMode != 1) {
        return;
    }
    xSobelSse(in->pLeft, out->pLeft, in->stSize.width, in->stSize.height, cfg->nCap);
    xSobelSse(in->pRight, out->pRight, in->stSize.width, in->stSize.height, cfg->nCap);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                                       _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                                       const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg) {
    if (in == nullptr || out == nullptr || cfg == nullptr || in->pLeft == nullptr || in->pRight == nullptr ||
        out->pLeft == nullptr || out->pRight == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (cfg->nMode == 1 && (cfg->nCap < 0 || cfg->nCap > 127)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    _QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(in, out, cfg);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_BM_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                                      _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    const int32_t H = in->stSize.height;
    const int32_t W = in->stSize.width;
    const int32_t win = static_cast<int32_t>(cfg->nWinSize);
    const int32_t minD = static_cast<int32_t>(cfg->nMinDisp);
    const int32_t D = static_cast<int32_t>(cfg->nDispNum);
    // The wider forms give this kernel's bits (bm_band.h).
    if (qx::common::simdAtLeast(qx::common::SimdLevel::kAvx512)) {
        qx::stereo::bmProcessAvx512(in->pLeft, in->pRight, W, H, win, minD, D, out->pData, scratch);
        return;
    }
    if (qx::common::simdAtLeast(qx::common::SimdLevel::kAvx2)) {
        qx::stereo::bmProcessAvx2(in->pLeft, in->pRight, W, H, win, minD, D, out->pData, scratch);
        return;
    }
    auto* base = static_cast<uint8_t*>(scratch);
    auto* rowSum = reinterpret_cast<uint16_t*>(base + 256);
    auto* tex = rowSum + static_cast<ptrdiff_t>(H + 1) * 304;
    bmSse(in->pLeft, in->pRight, in->stSize.width, H, static_cast<int32_t>(cfg->nWinSize),
          static_cast<int32_t>(cfg->nMinDisp), static_cast<int32_t>(cfg->nDispNum), out->pData, rowSum, tex);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                               const _QXB3D_BINOSTEREO_BM_CFG* cfg, _QXB3D_BINOSTEREO_DISP_OUT* out,
                                               void* scratch) {
    const QXB_ALG_STATUS sts = qx::stereo::bmCheck(in, cfg, out, scratch, true);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    _QXB3D_BINOSTEREO_BM_Process_SSE(in, cfg, out, scratch);
    return QXB_STS_OK;
}

}  // extern "C"
