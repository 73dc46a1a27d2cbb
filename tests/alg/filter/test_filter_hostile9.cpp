// Filters of every family on regions inside larger images (steps longer than
// the row, odd widths, rows stored bottom-up, in place), at every SIMD level
// this CPU offers: brute-force or plain-form references, nothing written
// outside the region or past the reported scratch; floating filters whose
// results must scale exactly with the source by a power of two; regions
// without pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "qxbi_gauss.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_simd.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Built with AddressSanitizer, no guard words follow the reported scratch size, so a write just
// past it falls outside the allocation and the sanitizer reports it.
constexpr size_t kSlack = 0;
#else
// Otherwise eight 64-bit guard words follow the scratch, holding a fixed pattern that the tests
// read back after each call to detect overruns.
constexpr size_t kSlack = 8;
#endif

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

// A w x h region at offset (ox, oy) inside a larger random image with row step `step` in elements;
// the tests compare everything outside the region before and after a call to find stray writes.
template <typename T>
struct Framed {
    // ox and oy give the region's top-left corner in the whole buffer; step is wider than ox + w,
    // so each row has frame elements on both sides.
    int32_t w, h, step, ox, oy;
    std::vector<T> all;
    T* roi() { return all.data() + static_cast<size_t>(oy) * step + ox; }
    // Coordinates are relative to the region, so at(0, 0) is *roi(); no bounds check, and negative
    // or too-large x, y reach the frame or beyond.
    T& at(int32_t x, int32_t y) { return all[static_cast<size_t>(oy + y) * step + ox + x]; }
    // Maps a flat index back to a stored row i / step and column i % step, then removes the
    // offsets. Example: step 10, ox 2, oy 1, i 23 gives row 2 and column 3, so y 1 and x 1, which
    // is inside when w and h are at least 2.
    bool inRoi(size_t i) const {
        const int64_t y = static_cast<int64_t>(i / step) - oy, x = static_cast<int64_t>(i % step) - ox;
        return y >= 0 && y < h && x >= 0 && x < w;
    }
};

// Floats are multiples of 1/8 in [-125, 125], exact in float and double, so every comparison and
// copy is exact; integers take the low bits of the generator word through the cast.
template <typename T>
T randVal(std::mt19937& rng) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(static_cast<int32_t>(rng() % 2001) - 1000) / T(8);
    else
        return static_cast<T>(rng());
}

// Offsets are ox in 1..5 and oy in 1..2. The step is ox + w + 1 plus up to 39 more, and there are
// h + 3 rows, so at least one frame column lies right of the region and 3 - oy rows (at least one)
// lie below it. Every element, region included, gets a random value.
template <typename T>
Framed<T> makeFramed(std::mt19937& rng, int32_t w, int32_t h) {
    const int32_t ox = 1 + static_cast<int32_t>(rng() % 5);
    // Aggregate order is w, h, step, ox, oy, all; the vector is sized and filled on the next
    // lines.
    Framed<T> f{w, h, ox + w + 1 + static_cast<int32_t>(rng() % 40), ox, 1 + static_cast<int32_t>(rng() % 2), {}};
    f.all.resize(static_cast<size_t>(f.step) * (h + 3));
    for (auto& v : f.all) v = randVal<T>(rng);
    return f;
}

// ---- max/min brute force
template <typename T>
struct MaxMinFns {
    // Reports the scratch size in bytes for a region and mask; the value is used to size the
    // buffer passed to max or min.
    void (*size)(QXBI_SIZE, QXBI_SIZE, uint64_t*);
    void (*max)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
    void (*min)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
};
// Picks the exported entry points by element type at compile time; any type not listed gets the
// 64f functions.
template <typename T>
MaxMinFns<T> maxMinFns() {
    if constexpr (std::is_same_v<T, uint8_t>)
        return {_QXBI_FilterMaxBufferSize_8u, _QXBI_FilterMax_8u_C1R, _QXBI_FilterMin_8u_C1R};
    else if constexpr (std::is_same_v<T, uint16_t>)
        return {_QXBI_FilterMaxBufferSize_16u, _QXBI_FilterMax_16u_C1R, _QXBI_FilterMin_16u_C1R};
    else if constexpr (std::is_same_v<T, int16_t>)
        return {_QXBI_FilterMaxBufferSize_16s, _QXBI_FilterMax_16s_C1R, _QXBI_FilterMin_16s_C1R};
    else if constexpr (std::is_same_v<T, float>)
        return {_QXBI_FilterMaxBufferSize_32f, _QXBI_FilterMax_32f_C1R, _QXBI_FilterMin_32f_C1R};
    else
        return {_QXBI_FilterMaxBufferSize_64f, _QXBI_FilterMax_64f_C1R, _QXBI_FilterMin_64f_C1R};
}

// The extremum over the window clipped to the region, against brute force;
// rows stored bottom-up (negative steps) half of the time.
template <typename T, bool IsMax>
void checkMaxMin(std::mt19937& rng, int32_t w, int32_t h, int32_t mw, int32_t mh, bool inPlace, const char* lvl) {
    // The flip is drawn per call, so each type and direction in one iteration gets its own layout.
    const bool flip = rng() % 2;
    Framed<T> s = makeFramed<T>(rng, w, h);
    // With flip, logical row y is stored at region row h - 1 - y, so logical row 0 is the last
    // stored row. Example: h 4 maps 0 to 3 and 3 to 0.
    auto py = [&](int32_t y) { return flip ? h - 1 - y : y; };
    // The ternary runs makeFramed only for the out-of-place case, so the generator draws differ
    // between the two modes; in place the output goes to s and d is only a copy.
    Framed<T> d = inPlace ? s : makeFramed<T>(rng, w, h);
    const Framed<T> d0 = d;
    std::vector<T> ref(static_cast<size_t>(w) * h);
    // Anchor of the window: x - ax is its left column. For mw 5, ax is 2 and the window is
    // centred; for mw 4, ax is 1 and it covers x - 1 to x + 2.
    const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Seeds the extremum with the first in-range window element, so no identity value per
            // type is needed.
            T m = s.at(std::max(0, x - ax), py(std::max(0, y - ay)));
            // The window is clipped to the region on all sides; nothing from the frame takes part,
            // so edge pixels see fewer elements.
            for (int32_t yy = std::max(0, y - ay); yy <= std::min(h - 1, y - ay + mh - 1); ++yy)
                for (int32_t xx = std::max(0, x - ax); xx <= std::min(w - 1, x - ax + mw - 1); ++xx)
                    m = IsMax ? std::max(m, s.at(xx, py(yy))) : std::min(m, s.at(xx, py(yy)));
            ref[static_cast<size_t>(y) * w + x] = m;
        }
    const MaxMinFns<T> f = maxMinFns<T>();
    uint64_t sz = 0;
    f.size({w, h}, {mw, mh}, &sz);
    // Rounds the byte size up to whole 64-bit words, e.g. 13 bytes to 2 words, then adds kSlack
    // guard words; every word starts as the pattern.
    std::vector<uint64_t> buf((sz + 7) / 8 + kSlack, 0x5a5a5a5a5a5a5a5aull);
    // Snapshot of the source before the call, needed as the reference frame when the filter writes
    // into s itself.
    const Framed<T> s0 = s;
    Framed<T>& out = inPlace ? s : d;
    const Framed<T>& before = inPlace ? s0 : d0;
    // A negative step with the pointer at stored row py(0) = h - 1 makes logical row y land at
    // py(y), matching the reference.
    const int32_t fs = flip ? -1 : 1;
    (IsMax ? f.max : f.min)(&s.at(0, py(0)), fs * s.step, &out.at(0, py(0)), fs * out.step, {w, h}, {mw, mh},
                            buf.data());
    // Only the guard words past the rounded size are checked; any bytes between sz and the next
    // word boundary are not.
    for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5a5a5a5a5a5a5a5aull) << "scratch overrun";
    // Every element outside the region must equal its value before the call, including rows and
    // columns the window would reach past the edge.
    for (size_t i = 0; i < out.all.size(); ++i)
        ASSERT_TRUE(out.inRoi(i) || out.all[i] == before.all[i])
            << "outside write " << lvl << " w " << w << " h " << h << " m " << mw << "x" << mh << " i " << i;
    // Reads through py, so the comparison is by logical row for both layouts.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(out.at(x, py(y)), ref[static_cast<size_t>(y) * w + x])
                << lvl << " max " << IsMax << " inplace " << inPlace << " w " << w << " h " << h << " m " << mw << "x"
                << mh << " at " << x << "," << y;
}

// The generator is shared across levels and keeps running, so each level sees a different series
// of shapes, masks and data.
TEST(FilterHostile9, MaxMinOfEveryTypeInsideLargerImages) {
    std::mt19937 rng(11);
    atEveryLevel([&](SimdLevel level) {
        const char* lvl = qxtest::simdLevelName(level);
        for (int it = 0; it < 60; ++it) {
            // Widths just below, at and above 16, 32 and 64, plus a few small and odd ones.
            const int32_t ws[] = {1, 2, 3, 15, 16, 17, 31, 33, 63, 64, 65, 100, 129};
            const bool big = rng() % 4 == 0;
            // One iteration in four draws large regions: width up to 200 and height up to 90.
            const int32_t w = big ? 1 + rng() % 200 : ws[rng() % 13], h = 1 + rng() % (big ? 90 : 40);
            // Half the masks are 1 to 6 wide; the rest reach 40 or 120, often wider than the
            // region.
            const int32_t mw = 1 + rng() % (rng() % 2 ? 6 : (big ? 120 : 40));
            const int32_t mh = 1 + rng() % (rng() % 2 ? 6 : (big ? 120 : 40));
            // One iteration in three filters in place.
            const bool ip = rng() % 3 == 0;
            // The six calls share the geometry but each draws its own flip, offsets and data.
            checkMaxMin<uint8_t, true>(rng, w, h, mw, mh, ip, lvl);
            checkMaxMin<uint16_t, false>(rng, w, h, mw, mh, ip, lvl);
            checkMaxMin<int16_t, true>(rng, w, h, mw, mh, ip, lvl);
            checkMaxMin<int16_t, false>(rng, w, h, mw, mh, ip, lvl);
            checkMaxMin<float, true>(rng, w, h, mw, mh, ip, lvl);
            checkMaxMin<double, false>(rng, w, h, mw, mh, ip, lvl);
            // An ASSERT in the helper only returns from the helper, so this check stops the level
            // after the first fatal failure.
            if (HasFatalFailure()) return;
        }
    });
}

// ---- resize 8u: every level vs the plain level, framed
TEST(FilterHostile9, Resize8uEveryLevelEqualsThePlainForm) {
    std::mt19937 rng(5);
    for (int it = 0; it < 2000; ++it) {
        // Six interpolation codes drawn uniformly and passed to the resize unchanged.
        const uint32_t types[] = {1, 2, 4, 8, 16, 3};
        const uint32_t type = types[rng() % 6];
        // Source width up to 400 one time in four, otherwise up to 90; height up to 24.
        const int32_t sw = 1 + rng() % (rng() % 4 == 0 ? 400 : 90), sh = 1 + rng() % 24;
        // Paired ratios num[r] / den[r], e.g. r 1 doubles and r 9 scales by 7/8.
        const int32_t num[] = {1, 2, 3, 1, 3, 2, 4, 5, 1, 7};
        const int32_t den[] = {2, 1, 2, 3, 1, 3, 1, 2, 4, 8};
        // r 10, one draw in eleven, gives destination sizes unrelated to the source.
        const int r = rng() % 11;
        int32_t dw, dh;
        if (r == 10) {
            dw = 1 + rng() % 300;
            dh = 1 + rng() % 30;
        } else {
            // Integer division floors the scaled size, at least 1. Example: sw 5 and r 0 give 5 *
            // 1 / 2 = 2.
            dw = std::max(1, sw * num[r] / den[r]);
            // Numerator and denominator come from independent draws, so the height ratio can be a
            // pair not in the table, such as 3/8.
            dh = std::max(1, sh * num[rng() % 10] / den[rng() % 10]);
            // Half the time the height uses the width's ratio, so both axes scale alike.
            if (rng() % 2) dh = std::max(1, sh * num[r] / den[r]);
        }
        if (dh < 1) dh = 1;
        Framed<uint8_t> s = makeFramed<uint8_t>(rng, sw, sh);
        // Source patterns: random 0 or 255, stripes of 0 and 255 along the flat buffer, all 255,
        // or the random bytes from makeFramed.
        switch (rng() % 4) {
            case 0:
                for (auto& v : s.all) v = rng() % 2 ? 255 : 0;
                break;
            case 1:
                // The stripe run length is 1 + it % 3 elements; it 4 gives runs of 2. Runs cross
                // row ends, so rows differ in phase.
                for (size_t i = 0; i < s.all.size(); ++i) s.all[i] = ((i / (1 + it % 3)) & 1) ? 255 : 0;
                break;
            case 2:
                for (auto& v : s.all) v = 255;
                break;
            default:
                break;
        }
        uint64_t sz = 0;
        _QXBI_ResizeBufferSize_32f({sw, sh}, {dw, dh}, &sz);
        std::vector<uint8_t> ref;
        // One destination frame per iteration; each level copies it, so all levels start from
        // identical bytes.
        Framed<uint8_t> d0 = makeFramed<uint8_t>(rng, dw, dh);
        // Flips are drawn once and shared by every level, so the levels differ only in the SIMD
        // path.
        const bool flipS = rng() % 2, flipD = rng() % 2;
        atEveryLevel([&](SimdLevel level) {
            Framed<uint8_t> d = d0;
            std::vector<uint64_t> buf((sz + 7) / 8 + kSlack, 0x5a5a5a5a5a5a5a5aull);
            // For a bottom-up source, point at the last region row and pass a negative step.
            const uint8_t* sp = flipS ? &s.at(0, sh - 1) : s.roi();
            uint8_t* dp = flipD ? &d.at(0, dh - 1) : d.roi();
            _QXBI_Resize_8u_C1R(sp, flipS ? -s.step : s.step, {sw, sh}, dp, flipD ? -d.step : d.step, {dw, dh}, type,
                                reinterpret_cast<uint8_t*>(buf.data()));
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5a5a5a5a5a5a5a5aull) << "scratch";
            for (size_t i = 0; i < d.all.size(); ++i)
                ASSERT_TRUE(d.inRoi(i) || d.all[i] == d0.all[i]) << "outside " << qxtest::simdLevelName(level);
            std::vector<uint8_t> got;
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < dw; ++x) got.push_back(d.at(x, y));
            // The kPlain pass records ref; every other pass must match it byte for byte.
            if (level == SimdLevel::kPlain)
                ref = got;
            else
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], ref[i]) << qxtest::simdLevelName(level) << " " << sw << "x" << sh << "->" << dw
                                              << "x" << dh << " type " << type << " at " << i;
        });
        // Stops the iteration loop after a fatal failure inside the level lambda.
        if (HasFatalFailure()) return;
    }
}

// ---- remap: every type, every level against the exported samplers
template <typename T, typename S>
void checkRemap(std::mt19937& rng, uint32_t type, S sampler,
                void (*remap)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, const QXBI_REMAP_MAPS*, int32_t,
                              std::conditional_t<std::is_floating_point_v<T>, T, int32_t>, QXBI_INTERP_TYPE)) {
    // Source up to 70 x 20 and destination up to 70 x 10, drawn per call.
    const int32_t sw = 1 + rng() % 70, sh = 1 + rng() % 20, dw = 1 + rng() % 70, dh = 1 + rng() % 10;
    Framed<T> s = makeFramed<T>(rng, sw, sh);
    // Map row stride in elements: dw to dw + 4, so map rows may carry unused tail elements.
    const int32_t ms = dw + rng() % 5;
    std::vector<float> mx(static_cast<size_t>(ms) * dh), my(mx.size());
    for (size_t i = 0; i < mx.size(); ++i) {
        // Coordinate generator for an axis of n pixels: exact edges 0 and n - 1, -0.0, values just
        // inside and just outside both edges, n - 1 + 0.25, infinity, NaN, random integers and
        // random multiples of 1/64 in [0, n).
        auto pos = [&](int32_t n) -> float {
            switch (rng() % 12) {
                case 8:
                    return std::numeric_limits<float>::infinity();
                case 9:
                    // A quiet NaN with its sign bit set.
                    return -std::numeric_limits<float>::quiet_NaN();
                case 10:
                    // The smallest negative subnormal, just left of 0 and so outside.
                    return std::nextafter(0.0f, -1.0f);
                case 11:
                    // The next float above n - 1, just outside the last pixel.
                    return std::nextafter(static_cast<float>(n - 1), 1e9f);
                case 0:
                    return static_cast<float>(n - 1);
                case 1:
                    return 0.0f;
                case 2:
                    return static_cast<float>(rng() % n);
                case 3:
                    // The next float below n - 1, still inside.
                    return std::nextafter(static_cast<float>(n - 1), 0.0f);
                case 4:
                    return -0.0f;
                case 5:
                    return static_cast<float>(n - 1) + 0.25f;
                default:
                    return static_cast<float>(rng() % (n * 64)) / 64.0f;
            }
        };
        // x coordinates use the source width, y coordinates the height.
        mx[i] = pos(sw);
        my[i] = pos(sh);
    }
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    // Written where a coordinate is outside the source; it fits every element type tested.
    const int32_t fill = 77;
    Framed<T> d0 = makeFramed<T>(rng, dw, dh);
    atEveryLevel([&](SimdLevel level) {
        Framed<T> d = d0;
        remap(s.roi(), s.step, {sw, sh}, d.roi(), d.step, {dw, dh}, &maps, ms, fill, type);
        for (size_t i = 0; i < d.all.size(); ++i) ASSERT_TRUE(d.inRoi(i) || d.all[i] == d0.all[i]) << "outside";
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t x = 0; x < dw; ++x) {
                const float px = mx[static_cast<size_t>(y) * ms + x], py = my[static_cast<size_t>(y) * ms + x];
                // A NaN fails every comparison and so counts as outside; -0.0 >= 0 is true, so
                // -0.0 counts as inside; infinity fails the upper bound.
                const bool in = px >= 0 && px <= sw - 1 && py >= 0 && py <= sh - 1;
                // In-range pixels must equal the exported sampler's value at the same position;
                // others must equal the fill.
                const T want = in ? sampler(s.roi(), s.step, QXBI_SIZE{sw, sh}, px, py) : static_cast<T>(fill);
                const T got = d.at(x, y);
                // Bitwise comparison, so for floats the sign of zero and any NaN bits must match
                // too.
                ASSERT_TRUE(std::memcmp(&got, &want, sizeof(T)) == 0)
                    << qxtest::simdLevelName(level) << " type " << type << " " << sw << "x" << sh << " at " << x << ","
                    << y << " pos " << px << "," << py << " got " << +got << " want " << +want;
            }
    });
}

// Each call draws its own sizes and maps; codes 1, 2 and 4 are paired with the NN, BL and BC
// samplers.
TEST(FilterHostile9, RemapOfEveryTypeEqualsTheSamplers) {
    std::mt19937 rng(3);
    for (int it = 0; it < 600; ++it) {
        checkRemap<double>(rng, 2, QXBI_GEO_Interp2D_BL_64f, _QXBI_Remap_64f_C1R);
        checkRemap<double>(rng, 4, QXBI_GEO_Interp2D_BC_64f, _QXBI_Remap_64f_C1R);
        checkRemap<double>(rng, 1, QXBI_GEO_Interp2D_NN_64f, _QXBI_Remap_64f_C1R);
        checkRemap<float>(rng, 1, QXBI_GEO_Interp2D_NN_32f, _QXBI_Remap_32f_C1R);
        checkRemap<uint32_t>(rng, 1, QXBI_GEO_Interp2D_NN_32u, _QXBI_Remap_32u_C1R);
        checkRemap<int32_t>(rng, 4, QXBI_GEO_Interp2D_BC_32s, _QXBI_Remap_32s_C1R);
        checkRemap<int16_t>(rng, 1, QXBI_GEO_Interp2D_NN_16s, _QXBI_Remap_16s_C1R);
        checkRemap<uint8_t>(rng, 1, QXBI_GEO_Interp2D_NN_8u, _QXBI_Remap_8u_C1R);
        checkRemap<uint8_t>(rng, 2, QXBI_GEO_Interp2D_BL_8u, _QXBI_Remap_8u_C1R);
        checkRemap<uint8_t>(rng, 4, QXBI_GEO_Interp2D_BC_8u, _QXBI_Remap_8u_C1R);
        checkRemap<uint16_t>(rng, 1, QXBI_GEO_Interp2D_NN_16u, _QXBI_Remap_16u_C1R);
        checkRemap<uint16_t>(rng, 2, QXBI_GEO_Interp2D_BL_16u, _QXBI_Remap_16u_C1R);
        checkRemap<uint16_t>(rng, 4, QXBI_GEO_Interp2D_BC_16u, _QXBI_Remap_16u_C1R);
        checkRemap<int16_t>(rng, 2, QXBI_GEO_Interp2D_BL_16s, _QXBI_Remap_16s_C1R);
        checkRemap<int16_t>(rng, 4, QXBI_GEO_Interp2D_BC_16s, _QXBI_Remap_16s_C1R);
        checkRemap<uint32_t>(rng, 2, QXBI_GEO_Interp2D_BL_32u, _QXBI_Remap_32u_C1R);
        checkRemap<uint32_t>(rng, 4, QXBI_GEO_Interp2D_BC_32u, _QXBI_Remap_32u_C1R);
        checkRemap<int32_t>(rng, 2, QXBI_GEO_Interp2D_BL_32s, _QXBI_Remap_32s_C1R);
        checkRemap<int32_t>(rng, 1, QXBI_GEO_Interp2D_NN_32s, _QXBI_Remap_32s_C1R);
        checkRemap<float>(rng, 2, QXBI_GEO_Interp2D_BL_32f, _QXBI_Remap_32f_C1R);
        checkRemap<float>(rng, 4, QXBI_GEO_Interp2D_BC_32f, _QXBI_Remap_32f_C1R);
        if (HasFatalFailure()) return;
    }
}

TEST(FilterHostile9, FastGaussEveryFormEqualsThePlainForm) {
    std::mt19937 rng(9);
    for (int it = 0; it < 1500; ++it) {
        // Width up to 900 one time in three, otherwise up to 70.
        const int32_t w = 1 + rng() % (rng() % 3 == 0 ? 900 : 70), h = 1 + rng() % 40;
        // Kernel sizes include 0, a negative value and sizes far beyond the region, next to the
        // small ones.
        const int32_t ks[] = {1, 2, 3, 4, 5, 7, 9, 11, 13, 21, 31, 61, 0, -3, 100, 650};
        const int32_t k = ks[rng() % 16];
        const bool ip = rng() % 3 == 0;
        const bool flip = rng() % 2;
        Framed<uint8_t> s = makeFramed<uint8_t>(rng, w, h);
        Framed<uint8_t> d0 = makeFramed<uint8_t>(rng, w, h);
        // Two scratch sizes: one for the plain function and one for the SSE-named function.
        uint64_t sp = 0, ss = 0;
        _QXBI_FastGaussBufferSize_8u({w, h}, k, &sp);
        _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &ss);
        std::vector<uint8_t> ref;
        // Form 0 is the plain function; forms 1 to 4 are the SSE-named function run under caps
        // kPlain, Sse42, Avx2 and Avx512.
        for (int form = 0; form < 5; ++form) {
            const SimdLevel lv[] = {SimdLevel::kPlain, SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2,
                                    SimdLevel::kAvx512};
            // Levels this CPU lacks are skipped.
            if (!qx::common::simdAtLeast(lv[form])) continue;
            // Sets a global cap; later forms and tests depend on the reset after this loop.
            qx::common::setSimdLevelCap(lv[form]);
            Framed<uint8_t> src = s;
            // In place, d is just a copy; the output pointer below is src.
            Framed<uint8_t> d = ip ? src : d0;
            // This line still reads the outer size sp, because the pointer sp below is declared
            // after it and shadows it only from there on.
            const uint64_t sz = form == 0 ? sp : ss;
            std::vector<uint64_t> buf((sz + 7) / 8 + kSlack, 0x5a5a5a5a5a5a5a5aull);
            // The output row pointer: the last region row for a bottom-up layout, with a negative
            // step on the next line.
            uint8_t* dp = ip ? (flip ? &src.at(0, h - 1) : src.roi()) : (flip ? &d.at(0, h - 1) : d.roi());
            const int32_t ds = (ip ? src.step : d.step) * (flip ? -1 : 1);
            const uint8_t* sp = flip ? &src.at(0, h - 1) : src.roi();
            const int32_t sst = flip ? -src.step : src.step;
            if (form == 0)
                _QXBI_FastGauss_8u_C1R(sp, sst, dp, ds, {w, h}, k, buf.data());
            else
                _QXBI_FastGauss_8u_C1R_SSE(sp, sst, dp, ds, {w, h}, k, buf.data());
            Framed<uint8_t>& out = ip ? src : d;
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], 0x5a5a5a5a5a5a5a5aull) << "scratch " << form;
            // In place the pre-call image is s, since src was copied from it.
            const Framed<uint8_t>& before = ip ? s : d0;
            for (size_t i = 0; i < out.all.size(); ++i)
                ASSERT_TRUE(out.inRoi(i) || out.all[i] == before.all[i])
                    << "outside form " << form << " w " << w << " k " << k;
            std::vector<uint8_t> got;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) got.push_back(out.at(x, y));
            // Form 0 comes first in the loop and sets ref; the other forms must match it.
            if (form == 0)
                ref = got;
            else
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], ref[i])
                        << "form " << form << " w " << w << " h " << h << " k " << k << " ip " << ip << " at " << i;
        }
        // Raises the cap back to the highest level named here, so the next iteration and later
        // tests are not held at the last form's cap.
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
        if (HasFatalFailure()) return;
    }
}

TEST(FilterHostile9, NetworkMediansAgainstBruteForce) {
    std::mt19937 rng(13);
    for (int it = 0; it < 3000; ++it) {
        const int32_t w = 1 + rng() % 70, h = 1 + rng() % 20;
        const int32_t ms[] = {3, 5, 7};
        // Only the network sizes 3, 5 and 7.
        const int32_t m = ms[rng() % 3];
        Framed<uint8_t> s = makeFramed<uint8_t>(rng, w, h);
        // Half the time values drop to 0..2, giving many equal values.
        if (rng() % 2)
            for (auto& v : s.all) v = static_cast<uint8_t>(v % 3);
        Framed<uint8_t> a = makeFramed<uint8_t>(rng, w, h);
        // b starts as the same frame as a; a0 keeps it to check writes outside b's region.
        Framed<uint8_t> b = a;
        const Framed<uint8_t> a0 = a;
        // For 3x3 the plain and SSE forms are compared with each other, with no brute-force
        // reference.
        if (m == 3) {
            _QXBI_FilterMedian3x3_8u_C1R(s.roi(), s.step, a.roi(), a.step, {w, h});
            _QXBI_FilterMedian3x3_8u_C1R_SSE(s.roi(), s.step, b.roi(), b.step, {w, h});
        } else {
            // reference: clipped columns at the sides, replicated rows elsewhere
            const int32_t r = m / 2;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    std::vector<int> v;
                    // Columns within r of either side use a window clipped to the region in both
                    // directions. Interior columns keep all columns and clamp rows to the first or
                    // last row, repeating them. Example: m 5, w 10 makes x < 2 and x >= 8 side
                    // columns.
                    const bool side = x < r || x >= w - r;
                    for (int32_t dy = -r; dy <= r; ++dy)
                        for (int32_t dx = -r; dx <= r; ++dx) {
                            int32_t yy = y + dy, xx = x + dx;
                            if (side) {
                                if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                            } else {
                                yy = std::min(std::max(yy, 0), h - 1);
                            }
                            v.push_back(s.at(xx, yy));
                        }
                    std::sort(v.begin(), v.end());
                    const size_t n = v.size();
                    // Odd counts take the middle value; even counts take the rounded mean of the
                    // two middle values, e.g. 2 and 5 give (2 + 5 + 1) >> 1 = 4.
                    a.at(x, y) = static_cast<uint8_t>(n & 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2] + 1) >> 1);
                }
            // The brute-force result is in a; b holds the SSE network for 5 or 7.
            if (m == 5)
                _QXBI_FilterMedian5x5_8u_C1R_SSE(s.roi(), s.step, b.roi(), b.step, {w, h});
            else
                _QXBI_FilterMedian7x7_8u_C1R_SSE(s.roi(), s.step, b.roi(), b.step, {w, h});
        }
        // Only b's frame is checked for writes outside; a was filled by the reference.
        for (size_t i = 0; i < b.all.size(); ++i)
            ASSERT_TRUE(b.inRoi(i) || b.all[i] == a0.all[i]) << "outside m " << m << " w " << w << " h " << h;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(b.at(x, y), a.at(x, y)) << "m " << m << " w " << w << " h " << h << " at " << x << "," << y;
    }
}

}  // namespace
namespace {
TEST(FilterHostile9, RegionMedian8uAgainstSorting) {
    std::mt19937 rng(17);
    for (int it = 0; it < 3000; ++it) {
        const int32_t w = 1 + rng() % 30, h = 1 + rng() % 12;
        Framed<uint8_t> s = makeFramed<uint8_t>(rng, w, h);
        if (rng() % 2)
            for (auto& v : s.all) v = static_cast<uint8_t>(v % 4 + 100);
        std::vector<int> v;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) v.push_back(s.at(x, y));
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // The same even-count rule as the network reference: the rounded mean of the two middle
        // values.
        const int want = n & 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2] + 1) >> 1;
        uint8_t got = 0;
        // One median of the whole region, written to a single byte.
        _QXBI_Median_8u_C1R(s.roi(), s.step, {w, h}, &got);
        ASSERT_EQ(got, want) << w << "x" << h;
    }
}
}  // namespace
namespace {
TEST(FilterHostile9, RegionsWithoutPixelsWriteNothing) {
    // Zero, negative and INT32_MIN sizes; INT32_MIN has no positive counterpart in int32_t, so
    // negating it or multiplying by it overflows.
    const QXBI_SIZE sizes[] = {{0, 5}, {5, 0}, {-1, 5}, {5, -1}, {INT32_MIN, 2}, {2, INT32_MIN}, {-3, -3}};
    // Any byte a call writes into dst shows as a value other than 0xEE.
    std::vector<uint8_t> src(4096, 9), dst(4096, 0xEE);
    std::vector<uint64_t> buf(1 << 12, 0);
    // Maps of 1.0 in every position, inside a 4x4 source.
    std::vector<float> mx(1024, 1.0f), my(1024, 1.0f);
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    // Checks the whole destination, then refills it, so each call is judged alone; EXPECT lists
    // every changed byte rather than stopping at the first.
    auto clean = [&](const char* what) {
        for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << what << " at " << i;
        std::fill(dst.begin(), dst.end(), 0xEE);
    };
    for (const QXBI_SIZE s : sizes) {
        // Adds the size under test to every failure message in this scope.
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        // Both pointers sit 512 bytes into the buffers, so a write before or after the nominal
        // start changes bytes that are checked.
        _QXBI_Resize_8u_C1R(src.data() + 512, 16, s, dst.data() + 512, 16, s, 2,
                            reinterpret_cast<uint8_t*>(buf.data()));
        clean("resize 8u same");
        _QXBI_Resize_32f_C1R(reinterpret_cast<float*>(src.data() + 512), 16, s,
                             reinterpret_cast<float*>(dst.data() + 512), 16, s, 2,
                             reinterpret_cast<uint8_t*>(buf.data()));
        clean("resize 32f same");
        // A valid 4x4 source resized into a destination without pixels.
        _QXBI_Resize_8u_C1R(src.data() + 512, 16, {4, 4}, dst.data() + 512, 16, s, 2,
                            reinterpret_cast<uint8_t*>(buf.data()));
        clean("resize 8u to");
        _QXBI_FilterMedian5x5_8u_C1R_SSE(src.data() + 512, 16, dst.data() + 512, 16, s);
        clean("median5");
        _QXBI_FilterMedian7x7_8u_C1R_SSE(src.data() + 512, 16, dst.data() + 512, 16, s);
        clean("median7");
        _QXBI_FilterMedian3x3_8u_C1R_SSE(src.data() + 512, 16, dst.data() + 512, 16, s);
        clean("median3");
        _QXBI_FilterMedianLargeSize_8u_C1R_SSE(src.data() + 512, 16, dst.data() + 512, 16, s, {9, 9},
                                               reinterpret_cast<uint16_t*>(buf.data()));
        clean("large");
        _QXBI_FilterMedian3x3_16u_C1R(reinterpret_cast<uint16_t*>(src.data() + 512), 16,
                                      reinterpret_cast<uint16_t*>(dst.data() + 512), 16, s);
        clean("median3 16u");
        _QXBI_FilterMedian_32f_C1R(reinterpret_cast<float*>(src.data() + 512), 16,
                                   reinterpret_cast<float*>(dst.data() + 512), 16, s, {3, 3},
                                   reinterpret_cast<float*>(buf.data()));
        clean("median 32f");
        _QXBI_Remap_8u_C1R(src.data() + 512, 16, {4, 4}, dst.data() + 512, 16, s, &maps, 16, 7, 2);
        clean("remap");
        _QXBI_Remap_32f_C1R(reinterpret_cast<float*>(src.data() + 512), 16, {4, 4},
                            reinterpret_cast<float*>(dst.data() + 512), 16, s, &maps, 16, 7, 4);
        clean("remap 32f");
        _QXBI_FilterMax_8u_C1R(src.data() + 512, 16, dst.data() + 512, 16, s, {3, 3}, buf.data());
        clean("max");
        _QXBI_FilterMean_16s_C1R(reinterpret_cast<int16_t*>(src.data() + 512), 16,
                                 reinterpret_cast<int16_t*>(dst.data() + 512), 16, s, {3, 3}, buf.data());
        clean("mean");
        _QXBI_FilterSobelHori_64f_C1R(reinterpret_cast<double*>(src.data() + 512), 16,
                                      reinterpret_cast<double*>(dst.data() + 512), 16, s);
        clean("sobel");
        // Thresholds dst in place; with no pixels it must stay all 0xEE.
        _QXBI_AdpThresholdOtsu_8u_C1IR(dst.data() + 512, 16, s);
        clean("otsu");
        _QXBI_ThresholdDynTemplate_8u_C1R(src.data() + 512, 16, src.data(), 16, dst.data() + 512, 16, s, 0, 0);
        clean("tmpl");
        _QXBI_ThresholdDynMean_32f8u_C1R(reinterpret_cast<float*>(src.data() + 512), 16, dst.data() + 512, 16, s,
                                         {3, 3}, 0, 0, reinterpret_cast<uint8_t*>(buf.data()));
        clean("dynmean");
        // Called only when the width is zero or negative; with that length nothing may be written.
        if (s.width <= 0) QXBI_FLT_VanherkMax_8u(src.data(), 1, dst.data() + 512, 1, s.width, 3, 1, buf.data());
        clean("vanherk");
    }
}
}  // namespace
namespace {
// f(x * 2^s) == f(x) * 2^s for the floating filters, where the right side is
// finite and below a third of the largest value (above, the last rounding
// may legitimately decide between the largest value and infinity).
template <typename E, typename F>
void checkScale(const char* what, F filter, int32_t w, int32_t h, std::mt19937& rng) {
    // Values are multiples of 1/1024 in about [-1.95, 1.95].
    std::vector<E> a(static_cast<size_t>(w) * h);
    for (auto& v : a) v = static_cast<E>(static_cast<int32_t>(rng() % 4001) - 2000) / E(1024);
    // Half the time all values are non-negative, so sums cannot cancel.
    if (rng() % 2)
        for (auto& v : a) v = std::fabs(v);
    const std::vector<E> base = filter(a);
    // The largest binary exponent of a finite value: 127 for float, 1023 for double. Scaling by
    // 2^kTop keeps |values| below 2 * 2^kTop, so they stay finite.
    constexpr int kTop = std::numeric_limits<E>::max_exponent - 1;
    // Scales run from the middle of the exponent range up to the top, where the filters' sums come
    // close to overflow.
    for (int s : {kTop / 2, kTop - 27, kTop - 7, kTop - 2, kTop - 1, kTop}) {
        std::vector<E> b(a.size());
        // ldexp only changes the exponent, so each scaled input is exact.
        for (size_t i = 0; i < a.size(); ++i) b[i] = std::ldexp(a[i], s);
        const std::vector<E> got = filter(b);
        for (size_t i = 0; i < base.size(); ++i) {
            const E want = std::ldexp(base[i], s);
            // Skips outputs whose expected value is infinite or above a third of the largest
            // value, where the last rounding may go either way.
            if (!std::isfinite(want) || std::fabs(want) > std::numeric_limits<E>::max() / 3) continue;
            // Either the same bits or numerical equality; the second accepts +0 against -0.
            EXPECT_TRUE(std::memcmp(&want, &got[i], sizeof(E)) == 0 || got[i] == want)
                << what << " s " << s << " at " << i << " got " << got[i] << " want " << want << " base " << base[i]
                << " w " << w << " h " << h;
            // Stops at the first failure to keep the output short.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The scale checks of one element type: mean, resize (every code), remap
// (every code), median and both Sobel directions on random small regions.
template <typename E>
void filtersScaleWithTheSource(uint32_t seed, int iterations, const char* type) {
    constexpr bool kF32 = std::is_same_v<E, float>;
    const std::string sfx = std::string(" ") + type;
    std::mt19937 rng(seed);
    for (int it = 0; it < iterations; ++it) {
        // The mask may be larger than the region on either axis.
        const int32_t w = 1 + rng() % 20, h = 1 + rng() % 12;
        const int32_t mw = 1 + rng() % 7, mh = 1 + rng() % 7;
        checkScale<E>(("mean" + sfx).c_str(),
                      [&](const std::vector<E>& s) {
                          std::vector<E> d(s.size());
                          uint64_t sz = 0;
                          if constexpr (kF32) {
                              _QXBI_FilterMeanBufferSize_32f({w, h}, &sz);
                          } else {
                              _QXBI_FilterMeanBufferSize_64f({w, h}, &sz);
                          }
                          // Rounds the byte count up to words and adds one spare word.
                          std::vector<uint64_t> buf(sz / 8 + 2);
                          if constexpr (kF32) {
                              // Rows are packed: the step equals the width.
                              _QXBI_FilterMean_32f_C1R(s.data(), w, d.data(), w, {w, h}, {mw, mh}, buf.data());
                          } else {
                              _QXBI_FilterMean_64f_C1R(s.data(), w, d.data(), w, {w, h}, {mw, mh}, buf.data());
                          }
                          return d;
                      },
                      w, h, rng);
        for (uint32_t code : {1u, 2u, 4u, 8u, 16u}) {
            // The destination size is drawn before the lambda, so the unscaled and scaled runs use
            // the same size.
            const int32_t dw = 1 + rng() % 25, dh = 1 + rng() % 15;
            checkScale<E>(("resize" + sfx).c_str(),
                          [&](const std::vector<E>& s) {
                              std::vector<E> d(static_cast<size_t>(dw) * dh);
                              uint64_t sz = 0;
                              if constexpr (kF32) {
                                  _QXBI_ResizeBufferSize_32f({w, h}, {dw, dh}, &sz);
                              } else {
                                  _QXBI_ResizeBufferSize_64f({w, h}, {dw, dh}, &sz);
                              }
                              std::vector<uint64_t> buf(sz / 8 + 2);
                              uint8_t* scratch = reinterpret_cast<uint8_t*>(buf.data());
                              if constexpr (kF32) {
                                  _QXBI_Resize_32f_C1R(s.data(), w, {w, h}, d.data(), dw, {dw, dh}, code, scratch);
                              } else {
                                  _QXBI_Resize_64f_C1R(s.data(), w, {w, h}, d.data(), dw, {dw, dh}, code, scratch);
                              }
                              return d;
                          },
                          w, h, rng);
        }
        // Remap codes 1, 2 and 4 over one set of maps per code.
        for (uint32_t code : {1u, 2u, 4u}) {
            const int32_t dw = 1 + rng() % 25, dh = 1 + rng() % 5;
            std::vector<float> mx(static_cast<size_t>(dw) * dh), my(mx.size());
            for (size_t i = 0; i < mx.size(); ++i) {
                // Coordinates are multiples of 1/64 in [0, w), so some lie beyond w - 1 and read
                // the fill.
                mx[i] = static_cast<float>(rng() % (64 * w)) / 64.0f;
                my[i] = static_cast<float>(rng() % (64 * h)) / 64.0f;
            }
            checkScale<E>(
                ("remap" + sfx).c_str(),
                [&](const std::vector<E>& s) {
                    std::vector<E> d(mx.size());
                    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
                    if constexpr (kF32) {
                        // Fill 0 scales to 0, so outputs outside the source compare equal at every
                        // scale.
                        _QXBI_Remap_32f_C1R(s.data(), w, {w, h}, d.data(), dw, {dw, dh}, &maps, dw, 0.0f, code);
                    } else {
                        _QXBI_Remap_64f_C1R(s.data(), w, {w, h}, d.data(), dw, {dw, dh}, &maps, dw, 0.0, code);
                    }
                    return d;
                },
                w, h, rng);
        }
        checkScale<E>(("median" + sfx).c_str(),
                      [&](const std::vector<E>& s) {
                          std::vector<E> d(s.size());
                          // Median scratch of one element per mask position.
                          std::vector<E> buf(static_cast<size_t>(mw) * mh);
                          if constexpr (kF32) {
                              _QXBI_FilterMedian_32f_C1R(s.data(), w, d.data(), w, {w, h}, {mw, mh}, buf.data());
                          } else {
                              _QXBI_FilterMedian_64f_C1R(s.data(), w, d.data(), w, {w, h}, {mw, mh}, buf.data());
                          }
                          return d;
                      },
                      w, h, rng);
        checkScale<E>(("sobelh" + sfx).c_str(),
                      [&](const std::vector<E>& s) {
                          std::vector<E> d(s.size());
                          if constexpr (kF32) {
                              _QXBI_FilterSobelHori_32f_C1R(s.data(), w, d.data(), w, {w, h});
                          } else {
                              _QXBI_FilterSobelHori_64f_C1R(s.data(), w, d.data(), w, {w, h});
                          }
                          return d;
                      },
                      w, h, rng);
        checkScale<E>(("sobelv" + sfx).c_str(),
                      [&](const std::vector<E>& s) {
                          std::vector<E> d(s.size());
                          if constexpr (kF32) {
                              _QXBI_FilterSobelVert_32f_C1R(s.data(), w, d.data(), w, {w, h});
                          } else {
                              _QXBI_FilterSobelVert_64f_C1R(s.data(), w, d.data(), w, {w, h});
                          }
                          return d;
                      },
                      w, h, rng);
        // Ends the type's run after the first failing iteration.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(FilterHostile9, FloatFiltersScaleWithTheSource) { filtersScaleWithTheSource<float>(23, 60, "32f"); }

TEST(FilterHostile9, DoubleFiltersScaleWithTheSource) { filtersScaleWithTheSource<double>(29, 40, "64f"); }
}  // namespace
namespace {
// Reference for one pass at a pixel with two neighbours, -1 meaning outside. A zero centre or zero
// neighbour gives 0; an outside neighbour counts as 1; otherwise the low byte of the neighbours'
// product, with 0 mapped to 1. Example: c 3, a 16, b 16 gives 256 & 255 = 0, so 1; c 5, a 2, b -1
// gives 2.
uint8_t gateRef(uint8_t c, int a, int b) {  // a, b: neighbour values, -1 outside
    if (c == 0) return 0;
    const int fa = a < 0 ? 1 : a, fb = b < 0 ? 1 : b;
    if (fa == 0 || fb == 0) return 0;
    const int p = (fa * fb) & 255;
    return static_cast<uint8_t>(p == 0 ? 1 : p);
}
TEST(FilterHostile9, ErosionAndItsPassesAgainstBruteForce) {
    std::mt19937 rng(31);
    for (int it = 0; it < 800; ++it) {
        const int32_t w = 1 + rng() % 80, h = 1 + rng() % 12;
        Framed<uint8_t> s = makeFramed<uint8_t>(rng, w, h);
        const int kind = rng() % 3;
        // Three data kinds: 0 and 1, 0 and 255, or about a quarter zeros with other bytes kept;
        // the frame is changed too.
        for (auto& v : s.all) v = kind == 0 ? v % 2 : (kind == 1 ? (v % 2) * 255 : (v % 4 == 0 ? 0 : v));
        Framed<uint8_t> d0 = makeFramed<uint8_t>(rng, w, h);
        // Zero, one or two full erosions.
        const int n = rng() % 3;
        // reference: n erosions (row pass then column pass)
        std::vector<uint8_t> cur(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) cur[static_cast<size_t>(y) * w + x] = s.at(x, y);
        // One horizontal pass; a single-column region has no neighbours and copies the centre
        // unchanged.
        auto rowRef = [&](const std::vector<uint8_t>& in) {
            std::vector<uint8_t> o(in.size());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t c = in[static_cast<size_t>(y) * w + x];
                    if (w == 1) {
                        o[static_cast<size_t>(y) * w + x] = c;
                        continue;
                    }
                    o[static_cast<size_t>(y) * w + x] =
                        gateRef(c, x > 0 ? in[static_cast<size_t>(y) * w + x - 1] : -1,
                                x + 1 < w ? in[static_cast<size_t>(y) * w + x + 1] : -1);
                }
            return o;
        };
        // The vertical counterpart; a single-row region copies the centre unchanged.
        auto colRef = [&](const std::vector<uint8_t>& in) {
            std::vector<uint8_t> o(in.size());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t c = in[static_cast<size_t>(y) * w + x];
                    if (h == 1) {
                        o[static_cast<size_t>(y) * w + x] = c;
                        continue;
                    }
                    o[static_cast<size_t>(y) * w + x] =
                        gateRef(c, y > 0 ? in[static_cast<size_t>(y - 1) * w + x] : -1,
                                y + 1 < h ? in[static_cast<size_t>(y + 1) * w + x] : -1);
                }
            return o;
        };
        // Single passes of the unchanged source, used as references for the row-only and
        // column-only entry points.
        const std::vector<uint8_t> row1 = rowRef(cur), col1 = colRef(cur);
        // Each full erosion is a row pass followed by a column pass over its result.
        for (int i = 0; i < n; ++i) cur = colRef(rowRef(cur));
        atEveryLevel([&](SimdLevel level) {
            Framed<uint8_t> d = d0;
            uint64_t sz = 0;
            _QXBI_Erode3x3BufferSize_8u({w, h}, &sz);
            // One guard byte at index sz must survive the call.
            std::vector<uint8_t> buf(sz + 1, 0x77);
            _QXBI_Erode3x3_8u_C1R(s.roi(), s.step, d.roi(), d.step, {w, h}, n, buf.data());
            ASSERT_EQ(buf[sz], 0x77);
            for (size_t i = 0; i < d.all.size(); ++i)
                ASSERT_TRUE(d.inRoi(i) || d.all[i] == d0.all[i]) << "outside erode";
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(d.at(x, y), n <= 0 ? s.at(x, y) : cur[static_cast<size_t>(y) * w + x])
                        << qxtest::simdLevelName(level) << " n " << n << " kind " << kind << " w " << w << " h " << h
                        << " at " << x << "," << y;
            // e and f start from the same frame as d; for these passes only the region is
            // compared.
            Framed<uint8_t> e = d0;
            _QXBI_ErodeRow3_8u_C1R(s.roi(), s.step, e.roi(), e.step, {w, h});
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) ASSERT_EQ(e.at(x, y), row1[static_cast<size_t>(y) * w + x]) << "row";
            Framed<uint8_t> f = d0;
            _QXBI_ErodeCol3_8u_C1R(s.roi(), s.step, f.roi(), f.step, {w, h});
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) ASSERT_EQ(f.at(x, y), col1[static_cast<size_t>(y) * w + x]) << "col";
        });
        if (HasFatalFailure()) return;
    }
}
}  // namespace
