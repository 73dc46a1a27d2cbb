// Checkerboard corner candidate search over an image pyramid.
#include "qxbi_cornersearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "cornersearch_rings.h"
#include "qxbi_boardcommon.h"
#include "qxbi_cornersubpix.h"
#include "qxbi_image.h"
#include "qx_scratch.h"
#include "qx_simd.h"

namespace {

constexpr int32_t kMaxList = QXBI_CHECKERBOARD_LOC_MAX;
constexpr uint64_t kBestBytes = 80128;
constexpr uint64_t kSlotBytes = 40064;  // 10000 four-byte slots, rounded
constexpr float kEps32 = 1.1920929e-7f;

using qx::common::countOf;
using qx::common::mulFits;
using qx::common::round128;
using qx::common::ScratchCarver;

uint64_t refineBlock() {
    uint64_t b = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{100, 100}, &b);
    return round128(b);
}

struct Layout {
    int32_t* best;  // candidate indices of the best list
    uint8_t* levelMask;
    uint8_t* fullMask;
    // Level work area.
    int16_t* list;
    uint8_t* levelImg;
    // One byte per listed pixel (passes run on a pool); from a carry into M
    // to the listing of the next level, one byte per row of M instead.
    uint8_t* outcome;
    float* score;
    // Refinement area (the same memory, used after the levels).
    float* contrast;
    float* cand;
    int32_t* state;
    uint8_t* blocks;
    uint64_t blockBytes;
    uint64_t total;
    bool overflow;
};

// The search's blocks from `scratch` (null: sizes only) for an image of
// `size` and `threads` refinement threads. The level work and the
// refinement share one area, carved twice from its start.
Layout carve(void* scratch, QXBI_SIZE size, uint64_t threads) {
    const uint64_t wh = countOf(size.width) * countOf(size.height);  // both below 2^31
    ScratchCarver c(scratch);
    Layout l{};
    l.best = static_cast<int32_t*>(c.takeBytes(kBestBytes));
    l.levelMask = c.take<uint8_t>(wh);
    l.fullMask = c.take<uint8_t>(wh);
    uint8_t* const work = c.overflow() || scratch == nullptr ? nullptr : c.base() + c.bytes();
    // Level work: pixel list (two 16-bit coordinates a pixel), level image,
    // byte image, score, radius tables.
    ScratchCarver lv(work);
    l.list = lv.take<int16_t>(2, wh);
    l.levelImg = lv.take<uint8_t>(wh);
    l.outcome = lv.take<uint8_t>(wh);
    l.score = lv.take<float>(wh);
    lv.takeBytes(2560);
    // Refinement: contrasts (and a spare slot), candidates, states, one
    // subpixel block for each of the four callers and each thread.
    ScratchCarver rf(work);
    l.contrast = rf.take<float>(kMaxList);
    rf.takeBytes(kSlotBytes);
    l.cand = rf.take<float>(2, kMaxList);
    l.state = rf.take<int32_t>(kMaxList);
    l.blockBytes = refineBlock();
    uint64_t blocks = 0;
    if (!mulFits(4 + threads, l.blockBytes, &blocks)) rf.setOverflow();
    l.blocks = static_cast<uint8_t*>(rf.takeBytes(blocks));
    if (lv.overflow() || rf.overflow()) c.setOverflow();
    c.takeBytes(std::max(lv.bytes(), rf.bytes()));
    l.overflow = c.overflow();
    l.total = l.overflow ? UINT64_MAX : c.bytes();
    return l;
}

struct Level {
    const uint8_t* img;
    int32_t W, H;
    int64_t stride;  // row step of img in bytes
    int32_t at(int32_t x, int32_t y) const {
        // Clamped to the level: identical wherever the rings fit.
        x = x < 0 ? 0 : x >= W ? W - 1 : x;
        y = y < 0 ? 0 : y >= H ? H - 1 : y;
        return img[static_cast<int64_t>(y) * stride + x];
    }
};

bool quadPasses(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t t, int32_t Tf) {
    if (t + a1 < a2 && t + a3 < a2)
        return t + std::max(a1, a3) < std::min(a2, a4) && std::min(a1, a3) + Tf < std::max(a2, a4);
    if (t + a1 >= a2 && t + a2 < a1 && t + a4 < a1)
        return t + std::max(a2, a4) < std::min(a1, a3) && std::min(a2, a4) + Tf < std::max(a1, a3);
    return false;
}

bool ringTest(const Level& L, int32_t x, int32_t y, int32_t r1, int32_t t, int32_t Tf) {
    const int32_t lo = std::max(r1 / 2, 1);
    if (x >= r1 && y >= r1 && x + r1 < L.W && y + r1 < L.H) {
        // All samples inside the level: read them without clamping.
        const int64_t S = L.stride;
        const uint8_t* c = L.img + static_cast<int64_t>(y) * S + x;
        for (int32_t rho = r1; rho >= lo; --rho) {
            const int64_t up = -rho * S, dn = rho * S;
            if (quadPasses(c[up], c[-rho], c[dn], c[rho], t, Tf)) return true;
            if (quadPasses(c[up + rho], c[up - rho], c[dn - rho], c[dn + rho], t, Tf)) return true;
        }
        return false;
    }
    for (int32_t rho = r1; rho >= lo; --rho) {
        if (quadPasses(L.at(x, y - rho), L.at(x - rho, y), L.at(x, y + rho), L.at(x + rho, y), t, Tf)) return true;
        if (quadPasses(L.at(x + rho, y - rho), L.at(x - rho, y - rho), L.at(x - rho, y + rho), L.at(x + rho, y + rho),
                       t, Tf))
            return true;
    }
    return false;
}

// quadPasses in sixteen byte lanes with saturating sums: for y <= 255,
// t + x < y exactly when min(t + x, 255) < y, so every comparison of
// quadPasses holds with the saturated sums (thresholds above 255 clamped to
// 255 fail alike). Lanes not 0 where it passes.
//
// Of quadPasses' tests only the two pairs that decide remain: the first
// pair (t + max(a1, a3) < min(a2, a4) and min(a1, a3) + Tf < max(a2, a4))
// implies its condition t + a1 < a2 and t + a3 < a2; the second pair
// implies t + a2 < a1 and t + a4 < a1, hence a2 < a1 <= t + a1 (t >= 0), so
// the first condition fails as its branch requires. With saturated sums the
// same holds: the sums only grow with their terms, and a saturated sum
// below a byte value is exact. So quadPasses is whether either pair holds.
// x < y is y - x (saturated) not 0; both tests of a pair hold where the
// smaller difference is not 0, either pair where the larger is not.
__m128i quadPasses16(__m128i a1, __m128i a2, __m128i a3, __m128i a4, __m128i t, __m128i Tf) {
    const __m128i mx13 = _mm_max_epu8(a1, a3), mn13 = _mm_min_epu8(a1, a3);
    const __m128i mx24 = _mm_max_epu8(a2, a4), mn24 = _mm_min_epu8(a2, a4);
    const __m128i passA =
        _mm_min_epu8(_mm_subs_epu8(mn24, _mm_adds_epu8(t, mx13)), _mm_subs_epu8(mx24, _mm_adds_epu8(mn13, Tf)));
    const __m128i passB =
        _mm_min_epu8(_mm_subs_epu8(mn13, _mm_adds_epu8(t, mx24)), _mm_subs_epu8(mx13, _mm_adds_epu8(mn24, Tf)));
    return _mm_max_epu8(passA, passB);
}

// The ring test of the centres c[0..n) of one row (row step S, n at least
// 16), whose samples all lie inside the level, sixteen at a time: clears
// mark[i] where it is set and centre i fails. A last group that n leaves
// short overlaps the one before it (testing a centre again changes nothing).
// Within a group the radii stop once every marked centre passes.
void ringTestRow16(const uint8_t* c, int64_t S, int32_t r1, int32_t t, int32_t Tf, uint8_t* mark, int32_t n) {
    const int32_t lo = std::max(r1 / 2, 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i vt = _mm_set1_epi8(static_cast<char>(std::min(t, 255))),
                  vT = _mm_set1_epi8(static_cast<char>(std::min(Tf, 255)));
    for (int32_t i0 = 0; i0 < n; i0 += 16) {
        const int32_t i = std::min(i0, n - 16);
        __m128i* mp = reinterpret_cast<__m128i*>(mark + i);
        const __m128i m = _mm_loadu_si128(mp);
        const uint32_t want = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero))) & 0xFFFFu;
        if (want == 0) continue;
        const uint8_t* p = c + i;
        auto at = [&](int64_t off) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off)); };
        // Not 0 in the lanes that have passed at some radius.
        __m128i pass = zero;
        for (int32_t rho = r1; rho >= lo; --rho) {
            const int64_t up = -rho * S, dn = rho * S;
            pass = _mm_max_epu8(pass, quadPasses16(at(up), at(-rho), at(dn), at(rho), vt, vT));
            pass = _mm_max_epu8(pass, quadPasses16(at(up + rho), at(up - rho), at(dn - rho), at(dn + rho), vt, vT));
            if ((static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(pass, zero))) & want) == 0) break;
        }
        _mm_storeu_si128(mp, _mm_andnot_si128(_mm_cmpeq_epi8(pass, zero), m));
    }
}

using qx::target::RingSums8;

// 1 / N_k for k = 1..127, N_k = (2k + 1)^2 - 1 pixels in rings 1..k.
struct InvN {
    float v[128];
    InvN() {
        v[0] = 0;
        for (int32_t k = 1; k < 128; ++k) v[k] = 1.0f / static_cast<float>((2 * k + 1) * (2 * k + 1) - 1);
    }
};
const InvN kInvN;

// The ring sums of rings 1..k around (x, y), k = kLo..R, into centre j of
// rs (the forms below; their samples clamped to the level here).
void ringSumsClamped(const Level& L, int32_t x, int32_t y, int32_t kLo, int32_t R, RingSums8* rs, int32_t j) {
    int64_t s1 = 0, s2 = 0, s90 = 0, s180 = 0;
    for (int32_t k = 1; k <= R; ++k) {
        for (int32_t dy = -k; dy <= k; ++dy) {
            const int32_t stepX = (dy == -k || dy == k) ? 1 : 2 * k;
            for (int32_t dx = -k; dx <= k; dx += stepX) {
                const int64_t v = L.at(x + dx, y + dy);
                s1 += v;
                s2 += v * v;
                s90 += v * L.at(x - dy, y + dx);
                s180 += v * L.at(x - dx, y - dy);
            }
        }
        if (k < kLo) continue;
        rs->s1[k][j] = s1;
        rs->s2[k][j] = s2;
        rs->s90[k][j] = s90;
        rs->s180[k][j] = s180;
    }
}

// The same sums for a centre whose rings all lie inside the level. Ring k
// splits into 2k orbits of the quarter turn: a = v(dx, -k), b = v(k, dx),
// c = v(-dx, k), e = v(-k, -dx) for dx = -k..k-1 (top row, right column,
// bottom row, left column). Within one orbit the quarter-turn products sum to
// ab + bc + ce + ea = (a + c)(b + e) and the half-turn products to
// 2(ac + be). Integer sums, so the grouping changes nothing. Per ring the
// terms stay below 8 x 127 x 255^2 < 2^31 (radius at most 127); the totals
// run in 64 bits.
void ringSumsInside(const Level& L, int32_t x, int32_t y, int32_t kLo, int32_t R, RingSums8* rs, int32_t j) {
    const int64_t W = L.stride;
    const uint8_t* c0 = L.img + static_cast<int64_t>(y) * W + x;
    int64_t s1 = 0, s2 = 0, s90 = 0, s180 = 0;
    for (int32_t k = 1; k <= R; ++k) {
        const uint8_t* top = c0 - k * W;  // v(dx, -k) = top[dx]
        const uint8_t* bot = c0 + k * W;  // v(-dx, k) = bot[-dx]
        const uint8_t* rgt = c0 + k;      // v(k, dx) = rgt[dx * W]
        const uint8_t* lft = c0 - k;      // v(-k, -dx) = lft[-dx * W]
        int32_t r1 = 0, r2 = 0, r90 = 0, r180 = 0;
        for (int32_t dx = -k; dx < k; ++dx) {
            const int32_t a = top[dx], b = rgt[dx * W], cc = bot[-dx], e = lft[-dx * W];
            r1 += a + b + cc + e;
            r2 += a * a + b * b + cc * cc + e * e;
            r90 += (a + cc) * (b + e);
            r180 += a * cc + b * e;
        }
        s1 += r1;
        s2 += r2;
        s90 += r90;
        s180 += 2 * static_cast<int64_t>(r180);
        if (k < kLo) continue;
        rs->s1[k][j] = s1;
        rs->s2[k][j] = s2;
        rs->s90[k][j] = s90;
        rs->s180[k][j] = s180;
    }
}

// The sums of the four centres (x + j, y), j = 0..3, whose rings all lie
// inside the level, one centre per SSE2 lane: the orbit members of the four
// centres are four neighbouring bytes. Per orbit (a, b) and (c, e) are
// interleaved as 16-bit pairs, so one multiply-add gives a c + b e, a^2 + b^2
// or c^2 + e^2 per centre, and (a + c)(b + e) comes from pairs with a zero.
// The per-ring lane sums obey the bounds of ringSumsInside.
void ringSumsInside4(const Level& L, int32_t x, int32_t y, int32_t kLo, int32_t R, RingSums8* rs) {
    const int64_t W = L.stride;
    const uint8_t* c0 = L.img + static_cast<int64_t>(y) * W + x;
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    auto load4 = [&](const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    };
    int64_t s1[4] = {}, s2[4] = {}, s90[4] = {}, s180[4] = {};
    for (int32_t k = 1; k <= R; ++k) {
        const uint8_t* top = c0 - k * W;
        const uint8_t* bot = c0 + k * W;
        const uint8_t* rgt = c0 + k;
        const uint8_t* lft = c0 - k;
        __m128i a1 = zero, a2 = zero, a90 = zero, a180 = zero;
        for (int32_t dx = -k; dx < k; ++dx) {
            const __m128i a = load4(top + dx), b = load4(rgt + dx * W), cc = load4(bot - dx), e = load4(lft - dx * W);
            const __m128i ab = _mm_unpacklo_epi16(a, b), ce = _mm_unpacklo_epi16(cc, e);
            a1 = _mm_add_epi32(a1, _mm_add_epi32(_mm_madd_epi16(ab, ones), _mm_madd_epi16(ce, ones)));
            a2 = _mm_add_epi32(a2, _mm_add_epi32(_mm_madd_epi16(ab, ab), _mm_madd_epi16(ce, ce)));
            a180 = _mm_add_epi32(a180, _mm_madd_epi16(ab, ce));
            const __m128i ac = _mm_add_epi16(a, cc), be = _mm_add_epi16(b, e);
            a90 = _mm_add_epi32(a90, _mm_madd_epi16(_mm_unpacklo_epi16(ac, zero), _mm_unpacklo_epi16(be, zero)));
        }
        alignas(16) int32_t t1[4], t2[4], t90[4], t180[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(t1), a1);
        _mm_store_si128(reinterpret_cast<__m128i*>(t2), a2);
        _mm_store_si128(reinterpret_cast<__m128i*>(t90), a90);
        _mm_store_si128(reinterpret_cast<__m128i*>(t180), a180);
        for (int32_t j = 0; j < 4; ++j) {
            s1[j] += t1[j];
            s2[j] += t2[j];
            s90[j] += t90[j];
            s180[j] += 2 * static_cast<int64_t>(t180[j]);
            if (k < kLo) continue;
            rs->s1[k][j] = s1[j];
            rs->s2[k][j] = s2[j];
            rs->s90[k][j] = s90[j];
            rs->s180[k][j] = s180[j];
        }
    }
}

// The largest radius whose clamped square is copied for ringSumsInside.
constexpr int32_t kBoxRadius = 32;

void ringSums(const Level& L, int32_t x, int32_t y, int32_t kLo, int32_t R, RingSums8* rs, int32_t j) {
    if (x >= R && y >= R && x + R < L.W && y + R < L.H) {
        ringSumsInside(L, x, y, kLo, R, rs, j);
    } else if (R <= kBoxRadius) {
        // Near the border: the square of side 2R + 1 around the centre with
        // its samples clamped to the level, then the inside form on it. The
        // rings read the same clamped values, and the sums are integers, so
        // they are those of ringSumsClamped.
        uint8_t box[(2 * kBoxRadius + 1) * (2 * kBoxRadius + 1)];
        const int32_t side = 2 * R + 1;
        for (int32_t j = 0; j < side; ++j)
            for (int32_t i = 0; i < side; ++i) box[j * side + i] = static_cast<uint8_t>(L.at(x - R + i, y - R + j));
        ringSumsInside(Level{box, side, side, side}, R, R, kLo, R, rs, j);
    } else {
        ringSumsClamped(L, x, y, kLo, R, rs, j);
    }
}

// The ring sums of one centre: centre j of a RingSums8.
struct RingSumsOf {
    const RingSums8& g;
    int32_t j;
    int64_t s90(int32_t k) const { return g.s90[k][j]; }
    int64_t s180(int32_t k) const { return g.s180[k][j]; }
};

void corr(const RingSumsOf& rs, int32_t k, float* c90, float* c180) {
    const float s1 = static_cast<float>(rs.g.s1[k][rs.j]);
    const float m = s1 * s1 * kInvN.v[k];
    const float d = static_cast<float>(rs.g.s2[k][rs.j]) - m;
    *c90 = (static_cast<float>(rs.g.s90[k][rs.j]) - m) / d;
    *c180 = (static_cast<float>(rs.g.s180[k][rs.j]) - m) / d;
}

// Ring sums of the listed pixels of one level. Where list entries i..i+3
// are four neighbours of one row with their rings inside the level (at the
// AVX2 level: where the centres x..x+7 of a listed x have their rings inside
// and hold another listed pixel), they are formed together and kept for the
// following entries.
class SumsOfList {
public:
    SumsOfList(const Level& L, const int16_t* list, int32_t n, int32_t kLo, int32_t R)
        : level_(L),
          list_(list),
          n_(n),
          lowest_(kLo),
          radius_(R),
          wide_(qx::common::simdAtLeast(qx::common::SimdLevel::kAvx2)),
          wide512_(qx::common::simdAtLeast(qx::common::SimdLevel::kAvx512)) {}
    RingSumsOf at(int32_t i) {
        const int32_t x = list_[2 * i], y = list_[2 * i + 1];
        if (y == gy_ && x >= gx_ && x < gx_ + gw_) return {group_, x - gx_};
        const bool inside = x >= radius_ && y >= radius_ && y + radius_ < level_.H;
        auto run = [&](int32_t len) {
            return i + len - 1 < n_ && list_[2 * (i + len - 1)] == x + len - 1 && list_[2 * (i + len - 1) + 1] == y &&
                   x + len - 1 + radius_ < level_.W;
        };
        // Eight centres cost about two single ones: formed when the next
        // listed pixel falls among them too (the sums of unlisted centres
        // are formed and not used).
        const bool nextNear = i + 1 < n_ && list_[2 * (i + 1) + 1] == y && list_[2 * (i + 1)] < x + 8;
        if (inside && wide_ && nextNear && x + 7 + radius_ < level_.W) {
            const uint8_t* c0 = level_.img + static_cast<int64_t>(y) * level_.stride + x;
            if (wide512_)
                ringSumsInside8Avx512(c0, level_.stride, lowest_, radius_, &group_);
            else
                ringSumsInside8Avx2(c0, level_.stride, lowest_, radius_, &group_);
            gx_ = x;
            gy_ = y;
            gw_ = 8;
            return {group_, 0};
        }
        if (inside && run(4)) {
            ringSumsInside4(level_, x, y, lowest_, radius_, &group_);
            gx_ = x;
            gy_ = y;
            gw_ = 4;
            return {group_, 0};
        }
        // A single centre in centre 0 of the group: the list runs in raster
        // order, so no later entry falls among the centres formed before.
        ringSums(level_, x, y, lowest_, radius_, &group_, 0);
        gw_ = 0;
        return {group_, 0};
    }

private:
    const Level& level_;
    const int16_t* list_;
    int32_t n_, lowest_, radius_;
    bool wide_, wide512_;
    int32_t gx_ = -1, gy_ = -1, gw_ = 0;
    RingSums8 group_;
};

// Appends the pixels of mask row y (W pixels) with a non-zero mark to list
// (n entries so far) in raster order; returns the new count.
int32_t collectRow(const uint8_t* row, int32_t W, int32_t y, int16_t* list, int32_t n) {
    int32_t x = 0;
    // Sixteen bytes at a time: the marked ones in order from the bits of
    // their comparison with 0 (64 unmarked ones passed over at a time).
    for (; x + 16 <= W; x += 16) {
        if (x + 64 <= W) {
            const __m128i* q = reinterpret_cast<const __m128i*>(row + x);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
                x += 48;
                continue;
            }
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        uint32_t marked = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
        for (; marked != 0; marked &= marked - 1) {
            list[2 * n] = static_cast<int16_t>(x + __builtin_ctz(marked));
            list[2 * n + 1] = static_cast<int16_t>(y);
            ++n;
        }
    }
    for (; x < W; ++x) {
        if (row[x]) {
            list[2 * n] = static_cast<int16_t>(x);
            list[2 * n + 1] = static_cast<int16_t>(y);
            ++n;
        }
    }
    return n;
}

// The minimum (sign 1) or the maximum (sign -1) of v over the rows
// [y - half, y + half] clamped to [0, H), for every y, into out: blocks of
// w = 2 half + 1 rows with their running minima from the block start (g)
// and to the block end (e, both clamped to the last row); a clamped window
// lies in one block or two neighbouring ones (van Herk's sliding minimum).
void windowExtremes(const int32_t* v, int32_t H, int32_t half, int32_t sign, int32_t* g, int32_t* e, int32_t* out) {
    const int32_t w = 2 * half + 1;
    auto pick = [sign](int32_t a, int32_t b) { return sign * a <= sign * b ? a : b; };
    for (int32_t y = 0; y < H; ++y) g[y] = y % w == 0 ? v[y] : pick(g[y - 1], v[y]);
    for (int32_t y = H - 1; y >= 0; --y) e[y] = (y % w == w - 1 || y == H - 1) ? v[y] : pick(e[y + 1], v[y]);
    for (int32_t y = 0; y < H; ++y) {
        const int32_t l = std::max(y - half, 0), r = std::min(y + half, H - 1);
        if (l / w != r / w)
            out[y] = pick(e[l], g[r]);
        else
            out[y] = l % w == 0 ? g[r] : e[l];
    }
}

// Zeroes the score plane (W x H) wherever a level reads it: scores are
// written only at the listed pixels (raster order) and read only within
// `half` of them (clamped to the plane). Two covers of that region, the
// cheaper one cleared: the squares around the listed pixels (neighbours of
// one row whose squares touch sharing one span), or per row the span from
// the leftmost to the rightmost listed pixel of the rows within `half`,
// widened by `half`. Either cover zeroes every score the level reads, so the
// choice decides the speed only. rows: `rowBytes` bytes of scratch for
// eight int32 tables of H rows; where they do not fit (levels narrower than
// 32 pixels), the squares. The spans of the rows are independent: they are
// cleared through rowBands(area, body), which runs body(y0, count) over
// bands of rows [0, H) covering them once (on a pool, or in one call).
template <typename RowBands>
void clearScores(float* score, int32_t W, int32_t H, const int16_t* list, int32_t n, int32_t half, int32_t* rows,
                 uint64_t rowBytes, const RowBands& rowBands) {
    auto clearSquares = [&] {
        auto clear = [&](int32_t y, int32_t x0, int32_t x1) {
            const int32_t a = std::max(x0 - half, 0), b = std::min(x1 + half, W - 1);
            for (int32_t yy = std::max(y - half, 0); yy <= std::min(y + half, H - 1); ++yy)
                std::memset(score + static_cast<int64_t>(yy) * W + a, 0,
                            sizeof(float) * static_cast<size_t>(b - a + 1));
        };
        int32_t i = 0;
        while (i < n) {
            const int32_t y = list[2 * i + 1], x0 = list[2 * i];
            int32_t x1 = x0;
            for (++i; i < n && list[2 * i + 1] == y && list[2 * i] - x1 <= 2 * half + 1; ++i) x1 = list[2 * i];
            clear(y, x0, x1);
        }
    };
    if (static_cast<uint64_t>(H) * 8 * sizeof(int32_t) > rowBytes) {
        clearSquares();
        return;
    }
    int32_t* lo = rows;
    int32_t* hi = rows + H;
    int32_t* a = rows + 2 * H;  // leftmost listed x of the rows within half
    int32_t* b = rows + 3 * H;  // rightmost
    int32_t* g = rows + 4 * H;
    int32_t* e = rows + 6 * H;
    for (int32_t y = 0; y < H; ++y) {
        lo[y] = W;
        hi[y] = -1;
    }
    // The list runs in raster order: a row's leftmost listed pixel is its
    // first entry and its rightmost its last, so no entry reads the tables.
    for (int32_t i = 0, prevY = -1; i < n; ++i) {
        const int32_t x = list[2 * i], y = list[2 * i + 1];
        if (y != prevY) lo[y] = x;
        hi[y] = x;
        prevY = y;
    }
    windowExtremes(lo, H, half, 1, g, e, a);
    windowExtremes(hi, H, half, -1, g, e, b);
    // The area of the row spans, to choose the cover.
    const int64_t side = 2 * static_cast<int64_t>(half) + 1;
    int64_t area = 0;
    for (int32_t yy = 0; yy < H; ++yy)
        if (b[yy] >= a[yy]) area += std::min(b[yy] + half, W - 1) - std::max(a[yy] - half, 0) + 1;
    if (static_cast<int64_t>(n) * side * side < area) {
        clearSquares();
        return;
    }
    rowBands(area, [score, W, half, a, b](int32_t y0, int32_t count) {
        for (int32_t yy = y0; yy < y0 + count; ++yy) {
            if (b[yy] < a[yy]) continue;
            const int32_t x0 = std::max(a[yy] - half, 0), x1 = std::min(b[yy] + half, W - 1);
            std::memset(score + static_cast<int64_t>(yy) * W + x0, 0, sizeof(float) * static_cast<size_t>(x1 - x0 + 1));
        }
    });
}

// Whether every v[0..n) >= s (false for NaN).
bool rowAtLeast4(const float* v, int32_t n, float s) {
    const __m128 vs = _mm_set1_ps(s);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        if (_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(v + i), vs)) != 0xF) return false;
    for (; i < n; ++i)
        if (!(v[i] >= s)) return false;
    return true;
}

// row[x] = m for x in [xa, xb) where ex[x] is 0.
void fillWhereClear(uint8_t* row, const uint8_t* ex, int32_t xa, int32_t xb, uint8_t m) {
    const __m128i vm = _mm_set1_epi8(static_cast<char>(m)), zero = _mm_setzero_si128();
    int32_t x = xa;
    for (; x + 16 <= xb; x += 16) {
        const __m128i clear = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ex + x)), zero);
        __m128i* d = reinterpret_cast<__m128i*>(row + x);
        _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(clear, vm), _mm_andnot_si128(clear, _mm_loadu_si128(d))));
    }
    for (; x < xb; ++x)
        if (ex[x] == 0) row[x] = m;
}

int32_t roundHalfAway(float v) { return static_cast<int32_t>(v >= 0 ? v + 0.5f : v - 0.5f); }

struct RefineJob {
    const uint8_t* img;
    int32_t step;
    const uint8_t* excl;
    int32_t exclStep;
    QXBI_SIZE size;
    int32_t win, rwin;
    const Layout* lay;
};

// Refines candidates [start, start + count) in place with refinement block
// `block` (one call: the window weights and the radial mask are made once,
// each point refined on its own as a call per point does) and scores them.
void refineRange(const RefineJob& j, int32_t start, int32_t count, uint32_t block) {
    if (count < 1) return;
    const Layout& l = *j.lay;
    void* scratch = l.blocks + static_cast<uint64_t>(block) * l.blockBytes;
    _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(j.img, j.step, j.size, l.cand + 2 * start, count,
                                              QXBI_SIZE{j.rwin, j.rwin}, 40, scratch, 0.001f);
    for (int32_t i = start; i < start + count; ++i) {
        const float* p = l.cand + 2 * i;
        l.state[i] = static_cast<int32_t>(QXB_STS_ERR);
        // Refined points stay within the window of their integer start.
        const int32_t X = roundHalfAway(p[0]), Y = roundHalfAway(p[1]);
        if (X < j.win || X > j.size.width - 1 - j.win || Y < j.win || Y > j.size.height - 1 - j.win) continue;
        if (j.excl[static_cast<int64_t>(Y) * j.exclStep + X] != 0) continue;
        float q90 = 0, q180 = 0;
        const int32_t side = 2 * j.win + 1;
        if (QXBI_Commom_simil_solor_value(j.img, j.step, j.size, QXBI_POINT{X - j.win, Y - j.win},
                                          QXBI_SIZE{side, side}, &q90, &q180) != QXB_STS_OK)
            continue;
        if (q90 > 0.5f || q180 < 0.5f) continue;
        l.contrast[i] = q180 - q90;
        l.state[i] = 0;
    }
}

void refineWorker(void* arg, uint32_t start, uint32_t count, uint32_t thread) {
    const RefineJob& j = *static_cast<const RefineJob*>(arg);
    refineRange(j, static_cast<int32_t>(start), static_cast<int32_t>(count), 4 + thread);
}

void keepBest(const Layout& l, int32_t* len, int32_t cand, float d, int32_t K) {
    const float px = l.cand[2 * cand], py = l.cand[2 * cand + 1], s = l.contrast[cand];
    bool higher = false;
    for (int32_t i = 0; i < *len;) {
        const int32_t e = l.best[i];
        if (std::fabs(l.cand[2 * e] - px) < d && std::fabs(l.cand[2 * e + 1] - py) < d) {
            if (l.contrast[e] < s) {
                l.best[i] = l.best[--*len];
                continue;
            }
            if (l.contrast[e] > s) higher = true;
        }
        ++i;
    }
    if (!higher) l.best[(*len)++] = cand;
    if (*len > K) {
        int32_t lo = 0;
        for (int32_t i = 1; i < *len; ++i)
            if (l.contrast[l.best[i]] < l.contrast[l.best[lo]]) lo = i;
        l.best[lo] = l.best[--*len];
    }
}

// The marks of the mask planes. A level's mask holds one byte per pixel:
// kCleared where the pixel is no candidate; any other value keeps it listed.
// M starts as kOpen everywhere; the scored passes set kWeak or kStrong by
// the best ring (kCleared where none passes), and a level's marks are
// carried into M for the next level.
enum Mark : uint8_t {
    kCleared = 0,
    kUnscored = 1,  // an outcome of the scored passes: no ring passed
    kWeak = 3,      // a ring passed the weak test (or the short-ring test)
    kStrong = 4,    // a ring passed the strong test
    kOpen = 255,    // M before the first level
};

// The threads the refinement blocks are sized for.
uint64_t refineThreads(QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    return (pool != nullptr && threads > 0) ? static_cast<uint64_t>(threads) : 1;
}

// The inputs of one search and the scratch it carves.
struct Search {
    const uint8_t* img;
    int32_t step;
    const uint8_t* excl;
    int32_t exclStep;
    int32_t w, h;
    int32_t win;
    int32_t contrast;
    Layout l;
    // The pool the passes and the refinement run on (null: the calling
    // thread) and the thread count the caller gave.
    QXB_THREADPOOL_HANDLE pool;
    int32_t threads;
};

// Runs body(start, count) over the tiles of [0, n) on the pool's workers
// (the calling thread waits). The tiles write disjoint data.
template <typename Body>
void onPool(const Search& s, int32_t n, int32_t tile, const Body& body) {
    QXB_THREADPOOL_Compute1DTiled(
        s.pool,
        [](void* arg, uint32_t start, uint32_t count, uint32_t) {
            (*static_cast<const Body*>(arg))(static_cast<int32_t>(start), static_cast<int32_t>(count));
        },
        const_cast<Body*>(&body), n, std::max(tile, 1));
}

// Whether a pass over n items goes to the pool: one is given and the pass
// is long enough to pay for waking it.
bool pooled(const Search& s, int32_t n, int32_t least) { return s.pool != nullptr && n >= least; }

// Tiles of list passes: about eight a thread, at least 32 items.
int32_t listTile(const Search& s, int32_t n) { return std::max(n / (8 * s.threads), 32); }

// One level of the pyramid: the image sampled every f pixels, its mask, the
// list of its candidate pixels and the ring-test parameters.
struct LevelPass {
    int32_t f;
    int32_t W, H;
    Level L;
    uint8_t* mask;
    // Null, or a byte per row of mask: the rows whose byte is 0 hold no
    // marks, and their mask bytes are left as they are and never read (see
    // carryRows).
    const uint8_t* rowMarked = nullptr;
    int32_t n = 0;  // listed pixels in l.list
    int32_t r1, Tf, t;
    uint8_t& mark(int32_t x, int32_t y) const { return mask[static_cast<int64_t>(y) * W + x]; }
};

// The coarsest level: f = 1 for windows up to 5, else the smallest power of
// two up to 16 that brings the window to 5 or below (16 when none does).
int32_t coarsestFactor(int32_t win) {
    if (win <= 5) return 1;
    for (int32_t f = 2, s = 1; f <= 16; f *= 2, ++s)
        if ((win >> s) <= 5) return f;
    return 16;
}

// The level's image and mask. At full resolution the level is the image
// itself and the level mask is M itself (M is not read again after this
// level). The mask M starts as kOpen everywhere: its first level is filled
// directly (a sample of kOpen everywhere is kOpen everywhere); a coarse
// level after the first finds its mask in M already at its own size
// (written by the level above, see carryMarks), and so does full resolution
// after a coarse level, with the row bytes of its marked rows in the
// outcome block (only those rows are copied and have their border cleared:
// no other row is read). The border of width win / f is cleared. Every step
// works row by row, each row on its own: on a pool in bands of rows.
LevelPass prepareLevel(const Search& s, int32_t f, bool firstLevel) {
    const Layout& l = s.l;
    LevelPass p{};
    p.f = f;
    p.W = s.w / f;
    p.H = s.h / f;
    const int32_t W = p.W, H = p.H;
    p.mask = f == 1 ? l.fullMask : l.levelMask;
    p.L = f > 1 ? Level{l.levelImg, W, H, W} : Level{s.img, W, H, s.step};
    if (!firstLevel) p.rowMarked = l.outcome;
    const int32_t b = s.win / f;
    auto rows = [&s, &l, &p, f, firstLevel, W, H, b](int32_t y0, int32_t count) {
        const int64_t at = static_cast<int64_t>(y0) * W;
        if (f > 1)
            QXBI_Commom_sample_img(s.img + static_cast<int64_t>(y0) * f * s.step, s.step, l.levelImg + at, W,
                                   QXBI_SIZE{W, count}, f);
        if (firstLevel) _QXBI_Set_8u_C1R(kOpen, p.mask + at, W, QXBI_SIZE{W, count});
        for (int32_t y = y0; y < y0 + count; ++y) {
            if (p.rowMarked != nullptr && p.rowMarked[y] == 0) continue;
            uint8_t* row = p.mask + static_cast<int64_t>(y) * W;
            if (f > 1 && !firstLevel)
                std::memcpy(row, l.fullMask + static_cast<int64_t>(y) * W, static_cast<size_t>(W));
            if (y < b || y >= H - b) {
                std::memset(row, kCleared, static_cast<size_t>(W));
            } else {
                for (int32_t x = 0; x < std::min(b, W); ++x) row[x] = kCleared;
                for (int32_t x = std::max(W - b, 0); x < W; ++x) row[x] = kCleared;
            }
        }
    };
    if (pooled(s, H, 64) && static_cast<int64_t>(W) * H >= 65536)
        onPool(s, H, H / (8 * s.threads), rows);
    else
        rows(0, H);
    p.r1 = std::max(s.win / f, 2);
    p.Tf = std::max(s.contrast / f, 1);
    p.t = std::max(p.Tf / 3, 1);
    return p;
}

// The ring test of the marked pixels of rows [y0, y1): a mark whose test
// fails is cleared. The centres whose samples all lie inside the level
// (x and y at least r1 from the far side, see ringTest) are tested a row
// segment at a time in the widest lanes the CPU level offers; the others
// one by one. The outcome of each pixel depends on the level image only.
// Rows without marks (see LevelPass::rowMarked) are passed over. With a
// list, the pixels that pass are appended to it (*n entries so far) row by
// row, while the row is at hand: the raster order of collectRow.
void ringTestRows(const LevelPass& p, int32_t y0, int32_t y1, int16_t* list, int32_t* n) {
    using qx::common::SimdLevel;
    const int32_t W = p.W, H = p.H, r1 = p.r1;
    const int32_t x0 = r1, x1 = W - r1;
    const int32_t span = x1 - x0;
    using RowTest = void (*)(const uint8_t*, int64_t, int32_t, int32_t, int32_t, uint8_t*, int32_t);
    RowTest rowTest = span >= 16 ? ringTestRow16 : nullptr;
    if (span >= 64 && qx::common::simdAtLeast(SimdLevel::kAvx512))
        rowTest = qx::target::ringTestRow64Avx512;
    else if (span >= 32 && qx::common::simdAtLeast(SimdLevel::kAvx2))
        rowTest = qx::target::ringTestRow32Avx2;
    // One by one, the marked pixels of row[xa, xb) (sixteen unmarked ones
    // passed over at a time).
    auto oneByOne = [&p, r1](uint8_t* row, int32_t y, int32_t xa, int32_t xb) {
        const __m128i zero = _mm_setzero_si128();
        for (int32_t x = xa; x < xb;) {
            if (x + 16 <= xb && _mm_movemask_epi8(_mm_cmpeq_epi8(
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), zero)) == 0xFFFF) {
                x += 16;
                continue;
            }
            if (row[x] != kCleared && !ringTest(p.L, x, y, r1, p.t, p.Tf)) row[x] = kCleared;
            ++x;
        }
    };
    for (int32_t y = y0; y < y1; ++y) {
        if (p.rowMarked != nullptr && p.rowMarked[y] == 0) continue;
        uint8_t* row = p.mask + static_cast<int64_t>(y) * W;
        if (rowTest != nullptr && y >= r1 && y + r1 < H) {
            oneByOne(row, y, 0, x0);
            rowTest(p.L.img + static_cast<int64_t>(y) * p.L.stride + x0, p.L.stride, r1, p.t, p.Tf, row + x0, span);
            oneByOne(row, y, x1, W);
        } else {
            oneByOne(row, y, 0, W);
        }
        if (list != nullptr) *n = collectRow(row, W, y, list, *n);
    }
}

// Clears the marked pixels that fail the ring test and lists those that
// pass: the list of the next pass, which takes it as it stands (the passes
// after that compact it to the pixels still marked).
//
// Rows are independent: on a pool, bands of rows run on the workers, each
// band listing its pixels from entry y0 W of the list (its first row y0; the
// rows before it hold at most y0 W pixels, so the bands' lists do not
// overlap) and its count into the score plane's first bytes (not read
// before scorePass clears what it reads). The calling thread then moves the
// bands' lists together in band order: the list of the serial pass.
void ringTestPass(const Search& s, LevelPass& p) {
    p.n = 0;
    int16_t* const list = s.l.list;
    if (pooled(s, p.H, 64) && static_cast<int64_t>(p.W) * p.H >= 65536) {
        const int32_t tile = std::max(p.H / (8 * s.threads), 1);
        float* const counts = s.l.score;
        onPool(s, p.H, tile, [&p, list, counts](int32_t y0, int32_t n) {
            int32_t count = 0;
            ringTestRows(p, y0, y0 + n, list + 2 * static_cast<int64_t>(y0) * p.W, &count);
            std::memcpy(counts + y0, &count, sizeof count);
        });
        for (int32_t y0 = 0; y0 < p.H; y0 += tile) {
            int32_t count = 0;
            std::memcpy(&count, counts + y0, sizeof count);
            // The band's list starts at or after the end of the list so far.
            std::memmove(list + 2 * static_cast<int64_t>(p.n), list + 2 * static_cast<int64_t>(y0) * p.W,
                         sizeof(int16_t) * 2 * static_cast<size_t>(count));
            p.n += count;
        }
    } else {
        ringTestRows(p, 0, p.H, list, &p.n);
    }
}

// Coarse levels with rings up to 5: a survivor stays (kWeak) when some ring
// from R = max(r, 6) down to r has a negative quarter-turn and a positive
// half-turn correlation.
// Each listed pixel's outcome depends on its own ring sums only, so the list
// splits into ranges that run on the pool.
void shortRingRange(const LevelPass& p, const int16_t* list, int32_t start, int32_t count) {
    const int32_t r = p.r1, R = std::max(r, 6);
    const int16_t* sub = list + 2 * static_cast<int64_t>(start);
    SumsOfList sums(p.L, sub, count, r, R);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = sub[2 * i], y = sub[2 * i + 1];
        const RingSumsOf rs = sums.at(i);
        if (!(rs.s90(R) < rs.s180(R))) continue;
        bool ok = false;
        for (int32_t k = R; k >= r && !ok; --k) {
            if (!(rs.s90(k) < rs.s180(k))) continue;
            float c90, c180;
            corr(rs, k, &c90, &c180);
            if (c90 < 0 && c180 > 0) ok = true;
        }
        p.mark(x, y) = ok ? kWeak : kCleared;
    }
}

void shortRingPass(const Search& s, LevelPass& p) {
    // The list holds the marked pixels exactly (ringTestPass lists them).
    const int16_t* list = s.l.list;
    if (pooled(s, p.n, 512))
        onPool(s, p.n, listTile(s, p.n),
               [&p, list](int32_t start, int32_t count) { shortRingRange(p, list, start, count); });
    else
        shortRingRange(p, list, 0, p.n);
}

// The outcome byte of a listed pixel whose outcome a pool range has not
// formed yet (kCleared there: passed over, see skipLaterInSquare).
constexpr uint8_t kPending = 0xFF;

// In a pool range [.., end) of the list, the pixels after entry i that a
// visit of i clears when it keeps i (the scoring's strong mark, the
// suppression's smallest score): those of the rows y..y + rad within rad
// columns of i's x (in i's own row, those right of it). Their outcome bytes
// are set to kCleared, so the range passes over them as the serial order
// does. Speculative: i itself may be cleared in the serial order by a pixel
// of an earlier range, and then its clearing does not happen; the replay
// forms the outcome of such a passed-over pixel when it visits it.
//
// The list runs in raster order, so in each row those pixels are one run of
// entries: the run of a row below is found by galloping over the entries
// from where the row above ended (the rows between are passed over without
// visiting their entries).
void skipLaterInSquare(const int16_t* list, int32_t i, int32_t end, int32_t rad, uint8_t* outcome) {
    const int32_t x = list[2 * i], y = list[2 * i + 1];
    // Raster keys: coordinates are below 2^15 and not negative.
    auto key = [list](int32_t j) { return list[2 * j + 1] << 16 | list[2 * j]; };
    // The first entry from j on whose key is at least k (end when none).
    auto seek = [&](int32_t j, int32_t k) {
        int32_t lo = j, hi = j;
        for (int32_t step = 1; hi < end && key(hi) < k; step *= 2) {
            lo = hi + 1;
            hi += step;
        }
        hi = std::min(hi, end);
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (key(mid) < k)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    int32_t j = i + 1;
    for (int32_t yy = y; j < end;) {
        // Row yy: from x + 1 (own row) or x - rad, up to x + rad.
        for (; j < end && list[2 * j + 1] == yy && list[2 * j] <= x + rad; ++j) outcome[j] = kCleared;
        if (++yy > y + rad) break;
        j = seek(j, yy << 16 | std::max(x - rad, 0));
        // No entry in row yy: go on at the row of the entry found.
        if (j < end && list[2 * j + 1] > yy) {
            yy = list[2 * j + 1];
            if (yy > y + rad) break;
            j = seek(j, yy << 16 | std::max(x - rad, 0));
        }
    }
}

// The thresholds of the scored levels.
struct ScoreTests {
    float s90, s180, w90, w180;
};

// The mark (kStrong, kWeak or kUnscored) and score that scorePass gives a
// listed pixel it visits uncleared: a function of the pixel's ring sums
// alone.
struct Scored {
    uint8_t mark;
    float score;
};

Scored scoreOf(const RingSumsOf& rs, int32_t r, int32_t R, const ScoreTests& st) {
    Scored o{kUnscored, 0.0f};
    for (int32_t k = R; k >= r; --k) {
        if (!(rs.s90(k) < rs.s180(k))) continue;
        float c90, c180;
        corr(rs, k, &c90, &c180);
        if (c90 < st.s90 && c180 > st.s180) {
            o.score = (c90 - c180) * 100.0f;
            o.mark = kStrong;
            break;
        }
        if (c90 < st.w90 && c180 > st.w180) {
            const float ws = (c90 - c180) * 10.0f;
            if (o.mark == kUnscored) {
                o.score = ws;
                o.mark = kWeak;
            } else if (o.mark == kWeak && ws < o.score) {
                o.score = ws;
            }
        }
    }
    return o;
}

// A strong mark at (x, y) clears the marks of the rest of its row and the
// rows below within r (the half square after it in raster order).
void clearAfterStrong(const LevelPass& p, int32_t x, int32_t y, int32_t r) {
    for (int32_t dy = 0; dy <= r && y + dy < p.H; ++dy) {
        const int32_t x0 = std::max(dy == 0 ? x + 1 : x - r, 0), x1 = std::min(x + r, p.W - 1);
        if (x0 <= x1) std::memset(&p.mark(x0, y + dy), kCleared, static_cast<size_t>(x1 - x0 + 1));
    }
}

// Full resolution and rings of 6 and more: every survivor is scored from
// its rings, R down to r. The first ring that passes the strong test gives
// the score (x100) and kStrong, and clears the marks of the half square
// after it in raster order; else the lowest score of the rings that pass the
// weak test (x10) with kWeak. Survivors without either are cleared.
//
// On a pool the outcome of every listed pixel (scoreOf) is formed in list
// ranges on the workers, its score written to the pixel and its mark to the
// outcome bytes; then the calling thread replays the visits in list order
// with those outcomes: a pixel that an earlier strong mark has cleared is
// skipped and its score set back to 0 (never written in the serial order),
// the others take their outcome and a strong one clears its half square.
// The marks and scores are those of the serial order.
void scorePass(const Search& s, LevelPass& p) {
    const Layout& l = s.l;
    int16_t* const list = l.list;
    const int32_t f = p.f, W = p.W, H = p.H;
    // The list holds the marked pixels exactly (ringTestPass lists them).
    const int32_t n = p.n, r = p.r1, R = std::max(r, 6);
    // The spans on the pool where they hold enough bytes to pay for it.
    auto rowBands = [&s, H](int64_t area, const auto& body) {
        if (pooled(s, H, 64) && area >= 65536)
            onPool(s, H, H / (8 * s.threads), body);
        else
            body(0, H);
    };
    // Row table of the clearing: at full resolution in the idle level mask
    // block, at a coarse level in M, which this level has already sampled
    // and clears before it writes it again.
    clearScores(l.score, W, H, list, n, r - 1, reinterpret_cast<int32_t*>(f == 1 ? l.levelMask : l.fullMask),
                countOf(s.w) * countOf(s.h), rowBands);
    // Every listed pixel is marked (not kCleared) here. A visit sets the
    // mark of its pixel from its outcome, kCleared where no ring passes
    // (unscored: its score stays the 0 of the clearing); no visit reads
    // another pixel's mark but to clear it, so a pixel's mark before its
    // visit only has to be non-zero, and it ends kCleared, kWeak or kStrong.
    //
    // A visit clears marks after its own pixel only (in raster order), so a
    // pixel's mark is final once it is visited: the visits compact the list
    // to the pixels still marked as they go (entry `kept` written after
    // entry i is read, kept <= i), the list suppressPass takes.
    int32_t kept = 0;
    auto keep = [list, &kept](int32_t x, int32_t y) {
        list[2 * kept] = static_cast<int16_t>(x);
        list[2 * kept + 1] = static_cast<int16_t>(y);
        ++kept;
    };
    const ScoreTests st{f == 1 ? -0.8f : -0.5f, f == 1 ? 0.9f : 0.8f, f == 1 ? -0.5f : -0.3f, 0.5f};
    auto scoreAt = [&](int32_t i) -> float& {
        return l.score[static_cast<int64_t>(list[2 * i + 1]) * W + list[2 * i]];
    };
    if (pooled(s, n, 256)) {
        onPool(s, n, listTile(s, n), [&](int32_t start, int32_t count) {
            std::memset(l.outcome + start, kPending, static_cast<size_t>(count));
            SumsOfList sums(p.L, list + 2 * static_cast<int64_t>(start), count, r, R);
            for (int32_t i = 0; i < count; ++i) {
                if (l.outcome[start + i] == kCleared) continue;
                const Scored o = scoreOf(sums.at(i), r, R, st);
                l.outcome[start + i] = o.mark;
                if (o.mark != kUnscored) scoreAt(start + i) = o.score;
                if (o.mark == kStrong) skipLaterInSquare(list, start + i, start + count, r, l.outcome);
            }
        });
        // The sums of the pixels passed over in the ranges: formed in list
        // order, eight neighbours at once where they can be (the entries
        // that at() reads, i and those after it, are not yet compacted).
        SumsOfList passedOver(p.L, list, n, r, R);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = list[2 * i], y = list[2 * i + 1];
            uint8_t& m = p.mark(x, y);
            if (m == kCleared) {
                scoreAt(i) = 0;
                continue;
            }
            if (l.outcome[i] == kCleared) {
                // Passed over after a strong mark that this order clears.
                const Scored o = scoreOf(passedOver.at(i), r, R, st);
                l.outcome[i] = o.mark;
                if (o.mark != kUnscored) scoreAt(i) = o.score;
            }
            m = l.outcome[i] == kUnscored ? static_cast<uint8_t>(kCleared) : l.outcome[i];
            if (m == kCleared) continue;
            if (m == kStrong) clearAfterStrong(p, x, y, r);
            keep(x, y);
        }
    } else {
        SumsOfList sums(p.L, list, n, r, R);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = list[2 * i], y = list[2 * i + 1];
            uint8_t& m = p.mark(x, y);
            if (m == kCleared) continue;
            const Scored o = scoreOf(sums.at(i), r, R, st);
            if (o.mark == kUnscored) {
                m = kCleared;
                continue;
            }
            m = o.mark;
            scoreAt(i) = o.score;
            if (m == kStrong) clearAfterStrong(p, x, y, r);
            keep(x, y);
        }
    }
    p.n = kept;
}

using RowAtLeast = bool (*)(const float*, int32_t, float);

// rowAtLeast in the widest lanes the CPU level offers (the comparisons are
// exact, so every form gives the same answer).
RowAtLeast rowAtLeastForm() {
    using qx::common::SimdLevel;
    if (qx::common::simdAtLeast(SimdLevel::kAvx512)) return qx::target::rowAtLeastAvx512;
    if (qx::common::simdAtLeast(SimdLevel::kAvx2)) return qx::target::rowAtLeastAvx2;
    return rowAtLeast4;
}

// Whether the score at (x, y) (level W x H) less kEps32 is at most every
// score of the square of half side `half` around it, clamped to the level:
// its column segment, its row segment, then the whole square, in this order
// (NaN fails), the rows through rowAtLeast. Reads the scores only.
bool smallestInSquare(const float* score, int32_t W, int32_t H, int32_t x, int32_t y, int32_t half,
                      RowAtLeast rowAtLeast) {
    auto scoreAt = [&](int32_t xx, int32_t yy) {
        xx = std::clamp(xx, 0, W - 1);
        yy = std::clamp(yy, 0, H - 1);
        return score[static_cast<int64_t>(yy) * W + xx];
    };
    const float sv = scoreAt(x, y) - kEps32;
    bool smallest = true;
    const bool inside = x >= half && y >= half && x + half < W && y + half < H;
    if (inside) {
        // The same tests in the same order, without clamping. The tests
        // have no side effects: the outcome is whether every score of the
        // square is at least sv, tested a row of four at a time (NaN
        // fails as in the plain test).
        const float* c = score + static_cast<int64_t>(y) * W + x;
        for (int32_t d = -half; d <= half && smallest; ++d) smallest = c[d * W] >= sv;
        for (int32_t d = -half; d <= half && smallest; ++d) smallest = c[d] >= sv;
        for (int32_t dy = -half; dy <= half && smallest; ++dy)
            smallest = rowAtLeast(c + dy * W - half, 2 * half + 1, sv);
    } else {
        for (int32_t d = -half; d <= half && smallest; ++d) smallest = scoreAt(x, y + d) >= sv;
        for (int32_t d = -half; d <= half && smallest; ++d) smallest = scoreAt(x + d, y) >= sv;
        for (int32_t dy = -half; dy <= half && smallest; ++dy)
            for (int32_t dx = -half; dx <= half && smallest; ++dx) smallest = scoreAt(x + dx, y + dy) >= sv;
    }
    return smallest;
}

// Non-maximum suppression after scorePass: the lowest score of the square
// of half side r - 1 wins and clears the square's other marks; a mark whose
// square holds a lower score (by more than kEps32) is cleared. The pass
// changes marks only, so whether a pixel is the smallest of its square does
// not depend on the order: on a pool that test runs in list ranges on the
// workers (into the outcome bytes) and the calling thread replays the visits
// in list order.
void suppressPass(const Search& s, LevelPass& p) {
    const Layout& l = s.l;
    const int16_t* list = l.list;
    const int32_t W = p.W, H = p.H;
    // The list holds the marked pixels exactly (scorePass compacts it).
    const int32_t n = p.n, half = p.r1 - 1;
    const RowAtLeast rowTest = rowAtLeastForm();
    const bool onWorkers = pooled(s, n, 256);
    // Outcome bytes: kSmallest or kNotSmallest where formed.
    constexpr uint8_t kSmallest = 1, kNotSmallest = 2;
    if (onWorkers)
        onPool(s, n, listTile(s, n), [&](int32_t start, int32_t count) {
            std::memset(l.outcome + start, kPending, static_cast<size_t>(count));
            for (int32_t i = start; i < start + count; ++i) {
                if (l.outcome[i] == kCleared) continue;
                const bool smallest = smallestInSquare(l.score, W, H, list[2 * i], list[2 * i + 1], half, rowTest);
                l.outcome[i] = smallest ? kSmallest : kNotSmallest;
                if (smallest) skipLaterInSquare(list, i, start + count, half, l.outcome);
            }
        });
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = list[2 * i], y = list[2 * i + 1];
        if (p.mark(x, y) == kCleared) continue;
        // On the pool: the outcome formed there, or, for a pixel passed over
        // there after a kept one that this order clears, formed here.
        const bool smallest = onWorkers && l.outcome[i] != kCleared
                                  ? l.outcome[i] == kSmallest
                                  : smallestInSquare(l.score, W, H, x, y, half, rowTest);
        const uint8_t own = p.mark(x, y);
        if (smallest) {
            for (int32_t yy = std::max(y - half, 0); yy <= std::min(y + half, H - 1); ++yy) {
                const int32_t x0 = std::max(x - half, 0), x1 = std::min(x + half, W - 1);
                if (x0 <= x1)
                    std::memset(p.mask + static_cast<int64_t>(yy) * W + x0, kCleared, static_cast<size_t>(x1 - x0 + 1));
            }
            p.mark(x, y) = own;
        } else {
            p.mark(x, y) = kCleared;
        }
    }
}

// The marks of a coarse level into M for the next level. The marked pixels
// are all listed (marks are set on listed pixels only, and the list is
// compacted after every pass that clears some), and the list runs in raster
// order: the list stands for a raster scan of the level. Each mark fills the
// 2f x 2f block from (x f - f + 1, y f - f + 1) where the exclusion image is
// 0, in list order. The next level reads M at every g-th pixel (g = f / 2):
// for g > 1 only those pixels are written, packed at the next level's size
// (w / g) x (h / g) with their row step; for g = 1 the whole of M at full
// size.
//
// Each row of M is cleared and then written by the marks whose blocks meet
// it, in list order: bands of M's rows are independent, and on a pool they
// are carried on the workers.
//
// Only the rows of M that some block meets are cleared, each when the first
// block meets it (before that block writes it, so the row ends as a
// clear-then-write gives it), and their bytes in the outcome block (one a
// row, LevelPass::rowMarked) are set; the other rows hold no marks and get a
// 0 byte, their bytes in M left as they are. The next level reads its mask
// whole only when it takes it from M (prepareLevel), in its ring test and in
// its listing, which all pass over the rows with a 0 byte; every later read
// of its mask is at a listed pixel, which lies in a cleared row. Its writes
// (cleared squares and halves of squares) may fall anywhere, and nothing
// reads them outside the listed pixels.
void carryRows(const Search& s, const LevelPass& p, int32_t r0, int32_t r1) {
    const Layout& l = s.l;
    const int32_t f = p.f, w = s.w, h = s.h;
    const int32_t g = f / 2, gs = __builtin_ctz(static_cast<uint32_t>(g));
    const int32_t Wn = w / g;
    uint8_t* const rowMarked = l.outcome;
    std::memset(rowMarked + r0, 0, static_cast<size_t>(r1 - r0));
    // The full-resolution rows of the band, and the first listed pixel
    // whose block may reach them (its rows y f - f + 1 .. y f + f).
    const int32_t lo = r0 * g, hi = r1 * g;
    const int32_t yFirst = std::max((lo - f - 1) / f, 0);
    int32_t first = 0;
    for (int32_t count = p.n; count > 0;) {
        const int32_t half = count / 2;
        if (l.list[2 * (first + half) + 1] < yFirst) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    for (int32_t i = first; i < p.n; ++i) {
        const int32_t x = l.list[2 * i], y = l.list[2 * i + 1];
        const int32_t x0 = x * f - (f - 1), y0 = y * f - (f - 1);
        if (y0 >= hi) break;
        const uint8_t m = p.mark(x, y);
        if (m == kCleared) continue;
        const int32_t xa = std::max(x0, 0), xb = std::min(x0 + 2 * f, w);
        const int32_t ya = std::max({y0, 0, lo}), yb = std::min({y0 + 2 * f, h, hi});
        if (g == 1) {
            for (int32_t yy = ya; yy < yb; ++yy) {
                uint8_t* row = l.fullMask + static_cast<int64_t>(yy) * w;
                if (rowMarked[yy] == 0) {
                    rowMarked[yy] = 1;
                    std::memset(row, kCleared, static_cast<size_t>(w));
                }
                fillWhereClear(row, s.excl + static_cast<int64_t>(yy) * s.exclStep, xa, xb, m);
            }
            continue;
        }
        // The multiples of g in [xa, xb) and [ya, yb) that the next level
        // holds (g a power of two and the coordinates not negative: the
        // divisions by g are shifts).
        for (int32_t yy = (ya + g - 1) >> gs << gs; yy < yb && (yy >> gs) < r1; yy += g) {
            const uint8_t* ex = s.excl + static_cast<int64_t>(yy) * s.exclStep;
            uint8_t* out = l.fullMask + static_cast<int64_t>(yy >> gs) * Wn;
            if (rowMarked[yy >> gs] == 0) {
                rowMarked[yy >> gs] = 1;
                std::memset(out, kCleared, static_cast<size_t>(Wn));
            }
            for (int32_t xx = (xa + g - 1) >> gs << gs; xx < xb && (xx >> gs) < Wn; xx += g)
                if (ex[xx] == 0) out[xx >> gs] = m;
        }
    }
}

void carryMarks(const Search& s, const LevelPass& p) {
    const int32_t Hn = s.h / (p.f / 2);
    if (pooled(s, Hn, 64) && p.n >= 256)
        onPool(s, Hn, Hn / (8 * s.threads), [&s, &p](int32_t r0, int32_t count) { carryRows(s, p, r0, r0 + count); });
    else
        carryRows(s, p, 0, Hn);
}

// The marked pixels of full resolution as candidates in raster order, at
// most the list's capacity; returns their count.
//
// The candidate blocks lie in the same memory as the level's list (the
// refinement area starts where the level work does): the candidate and
// state blocks begin at list entries 20032 and 40032, so writing them while
// the list is read would overwrite entries not yet read once more than
// 20032 pixels are listed. The kept pixels are first compacted to the
// front of the list (entry k written after entry i >= k is read), whose
// first 10000 entries end before the candidate block; then they are copied
// out.
int32_t takeCandidates(const Search& s, const LevelPass& p) {
    const Layout& l = s.l;
    int16_t* const list = l.list;
    int32_t nCand = 0;
    for (int32_t i = 0; i < p.n && nCand < kMaxList; ++i) {
        const int16_t x = list[2 * i], y = list[2 * i + 1];
        if (p.mark(x, y) != kCleared) {
            list[2 * nCand] = x;
            list[2 * nCand + 1] = y;
            ++nCand;
        }
    }
    for (int32_t k = 0; k < nCand; ++k) {
        l.cand[2 * k] = static_cast<float>(list[2 * k]);
        l.cand[2 * k + 1] = static_cast<float>(list[2 * k + 1]);
        l.state[k] = 1;
    }
    return nCand;
}

// The candidates of every level from the coarsest to full resolution.
int32_t findCandidates(const Search& s) {
    bool firstLevel = true;
    int32_t nCand = 0;
    for (int32_t f = coarsestFactor(s.win); f >= 1; f /= 2) {
        if (s.w / f < 1 || s.h / f < 1) continue;
        LevelPass p = prepareLevel(s, f, firstLevel);
        firstLevel = false;
        ringTestPass(s, p);
        if (p.r1 <= 5 && f > 1) {
            shortRingPass(s, p);
        } else {
            scorePass(s, p);
            suppressPass(s, p);
        }
        if (f > 1)
            carryMarks(s, p);
        else
            nCand = takeCandidates(s, p);
    }
    return nCand;
}

// Refines the candidates (on the pool's threads when one is given), then
// keeps the best of every neighbourhood into pts; returns their count.
int32_t refineAndKeep(const Search& s, QXBI_SIZE size, int32_t rwin, int32_t capacity, int32_t nCand, float* pts) {
    const Layout& l = s.l;
    const RefineJob job{s.img, s.step, s.excl, s.exclStep, size, s.win, rwin, &l};
    if (s.pool != nullptr) {
        const int32_t tile = std::max((nCand / s.threads) / 8, 1);
        QXB_THREADPOOL_Compute1DTiled(s.pool, refineWorker, const_cast<RefineJob*>(&job), nCand, tile);
    } else {
        const int32_t q = nCand / 4;
        for (int32_t part = 0; part < 4; ++part) refineRange(job, part * q, q, static_cast<uint32_t>(part));
        refineRange(job, 4 * q, nCand - 4 * q, 0);
    }
    const float d = static_cast<float>(std::max(s.win, rwin));
    const int32_t K = std::min(capacity, kMaxList);
    int32_t len = 0;
    for (int32_t i = 0; i < nCand; ++i)
        if (l.state[i] == 0) keepBest(l, &len, i, d, K);
    for (int32_t i = 0; i < len; ++i) {
        pts[2 * i] = l.cand[2 * l.best[i]];
        pts[2 * i + 1] = l.cand[2 * l.best[i] + 1];
    }
    return len;
}

}  // namespace

extern "C" {

void _QXBI_CheckerboardLocSymBufferSize_8u_mt(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                              uint64_t* bytes) {
    *bytes = carve(nullptr, size, refineThreads(pool, threads)).total;
}

void _QXBI_CheckerboardLocSym_8u_C1R_mt(const uint8_t* img, int32_t step, const uint8_t* excl, int32_t exclStep,
                                        QXBI_SIZE size, float* pts, int32_t* count, QXBI_CHECKERBOARD_LOC_PARAM param,
                                        void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    *count = 0;
    // The blocks hold f32 and i32 arrays: a scratch off a 4-byte boundary
    // finds nothing.
    if (!qx::common::aligned4(scratch)) return;
    const int32_t win = param.win, rwin = param.refineWin;
    // The radius tables hold 127 radii and the refinement blocks {100, 100};
    // candidate coordinates are 16-bit.
    if (win < 3 || win > 100 || rwin < 1 || rwin > 100) return;
    if (size.width < 1 || size.height < 1 || size.width > 32767 || size.height > 32767) return;
    const int32_t w = size.width, h = size.height;
    // The pool serves when the scratch holds a refinement block for each of
    // its workers; else everything runs on the calling thread (same result).
    uint32_t poolThreads = 0;
    const bool usePool = pool != nullptr && threads >= 1 &&
                         QXB_THREADPOOL_GetThreadsCnt(pool, &poolThreads) == QXB_STS_OK && poolThreads >= 1 &&
                         poolThreads <= static_cast<uint32_t>(threads);
    const Search s{img,
                   step,
                   excl,
                   exclStep,
                   w,
                   h,
                   win,
                   param.contrast,
                   carve(scratch, size, refineThreads(pool, threads)),
                   usePool ? pool : nullptr,
                   usePool ? threads : 1};
    const int32_t nCand = findCandidates(s);
    if (nCand == 0) return;
    *count = refineAndKeep(s, size, rwin, param.capacity, nCand, pts);
}

}  // extern "C"
