// Depth transforms (depth to points, registration with and without points):
// the SSE, AVX2 and AVX-512 forms give the plain form's bytes on odd widths, padded
// rows and the depth extremes, in every mode. A form the CPU lacks is left
// out with a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "binostereo_trans.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxb_base.h"

namespace {

using qx::common::SimdLevel;

// Depth rows of width w with `pad` unused samples after each row.
using Depth = qxtest::Image<uint16_t>;

const uint8_t* bytesOf(const Depth& d) { return reinterpret_cast<const uint8_t*>(d.data()); }

enum class Fill { kRandom, kExtremes, kAllMax, kSparse };

Depth makeDepth(int w, int h, int pad, Fill fill, uint32_t seed) {
    Depth d(w, h, pad, 7);
    std::mt19937 rng(seed);
    const uint16_t extremes[] = {0, 1, 2, 65534, 65535, 32767, 32768, 255, 256};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint16_t v = 0;
            switch (fill) {
                case Fill::kRandom:
                    v = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : 300 + rng() % 6000);
                    break;
                case Fill::kExtremes:
                    v = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
                    break;
                case Fill::kAllMax:
                    v = 65535;
                    break;
                case Fill::kSparse:
                    v = static_cast<uint16_t>(rng() % 16 == 0 ? 500 + rng() % 3000 : 0);
                    break;
            }
            d.at(x, y) = v;
        }
    }
    return d;
}

const float kT[12] = {0.9998f,  0.0017f, 0.0174f,  25.0f,   -0.0016f, 0.99996f,
                      -0.0087f, 0.5f,    -0.0174f, 0.0087f, 0.9998f,  -1.0f};
// Keeps Zc = d, so a depth of 65535 sits on the upper bound of what lands.
const float kTUnit[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
// Overflows Xc to infinities, and to NaN where both terms overflow.
const float kTOverflow[12] = {3e38f, -3e38f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
// Brings Zc below 1 and above 65535 for parts of the depth range.
const float kTFar[12] = {1.1f, 0.0f, 0.0f, -30.0f, 0.0f, 1.1f, 0.0f, 10.0f, 0.0f, 0.0f, 1.2f, -400.0f};
// The second camera: centred on the target like the first one on the depth
// map, or (kCorner) so that every landing pixel lands on the first sample.
enum class Target { kNone, kCentred, kCorner };
const float kDist[4] = {-0.21f, 0.07f, 0.0013f, -0.0009f};

struct Case {
    const char* name;
    int w, h, pad;
    Fill fill;
    const float* T;
    Target target;
    const float* dist;
    bool reg;
    bool points;
    int regStepCut;  // target row length = w - regStepCut
};

const Case kCases[] = {
    {"points only", 643, 7, 3, Fill::kRandom, nullptr, Target::kNone, nullptr, false, true, 0},
    {"points only, extremes", 37, 5, 1, Fill::kExtremes, nullptr, Target::kNone, nullptr, false, true, 0},
    {"transformed points", 645, 5, 2, Fill::kRandom, kT, Target::kCentred, nullptr, false, true, 0},
    {"transformed points, infinities and NaN", 41, 6, 1, Fill::kRandom, kTOverflow, Target::kCentred, nullptr, false,
     true, 0},
    {"transformed points, infinities and NaN, distortion", 43, 5, 0, Fill::kExtremes, kTOverflow, Target::kCentred,
     kDist, false, true, 0},
    {"transformed points, distortion", 29, 9, 0, Fill::kExtremes, kT, Target::kCentred, kDist, false, true, 0},
    {"registration", 647, 9, 5, Fill::kRandom, kT, Target::kCentred, nullptr, true, false, 0},
    {"registration, extremes", 641, 7, 1, Fill::kExtremes, kTFar, Target::kCentred, nullptr, true, false, 0},
    {"registration, all 65535", 23, 6, 0, Fill::kAllMax, kTUnit, Target::kCentred, nullptr, true, false, 0},
    {"registration, distortion", 643, 9, 3, Fill::kRandom, kT, Target::kCentred, kDist, true, false, 0},
    {"registration, distortion, extremes", 301, 7, 0, Fill::kExtremes, kTFar, Target::kCentred, kDist, true, false, 0},
    {"registration onto the first sample", 67, 5, 2, Fill::kSparse, kT, Target::kCorner, nullptr, true, false, 0},
    {"registration onto the first sample, distortion", 45, 4, 0, Fill::kSparse, kT, Target::kCorner, kDist, true, false,
     0},
    {"registration, short target rows", 131, 8, 0, Fill::kRandom, kT, Target::kCentred, nullptr, true, false, 40},
    {"registration with points", 643, 7, 1, Fill::kRandom, kT, Target::kCentred, nullptr, true, true, 0},
    {"registration with points, distortion", 97, 9, 0, Fill::kExtremes, kTFar, Target::kCentred, kDist, true, true, 0},
};

struct Result {
    std::vector<float> p32;
    std::vector<int16_t> p16;
    std::vector<int16_t> reg32;  // the map beside the float points
    std::vector<int16_t> reg16;  // the map beside the 16-bit points (or alone)
};

Result run(const Case& c, const Depth& d, SimdLevel path) {
    const size_t n = static_cast<size_t>(c.w) * c.h;
    Result r;
    r.p32.assign(n * 3, -5.0f);
    r.p16.assign(n * 3, -5);
    if (c.reg) {
        r.reg32.assign(n, -5);
        r.reg16.assign(n, -5);
    }
    const uint32_t rs = c.reg ? static_cast<uint32_t>(c.w - c.regStepCut) : 0u;
    const float cx = 0.5f * static_cast<float>(c.w) - 0.25f;
    const float cy = 0.5f * static_cast<float>(c.h) + 0.125f;
    const float K1[4] = {580.5f, 579.25f, cx, cy};
    const float K2centred[4] = {605.0f, 603.5f, 0.5f * static_cast<float>(rs) + 0.375f, cy - 0.5f};
    const float K2corner[4] = {1e-3f, 1e-3f, 0.25f, 0.25f};
    const float* K2 = c.target == Target::kCentred ? K2centred : c.target == Target::kCorner ? K2corner : nullptr;
    const QXBI_SIZE size{c.w, c.h};
    float* p32 = c.points ? r.p32.data() : nullptr;
    int16_t* p16 = c.points ? r.p16.data() : nullptr;
    EXPECT_EQ(qx::stereo::commonTransF32(bytesOf(d), d.step, size, p32, c.reg ? r.reg32.data() : nullptr, rs, K1, c.T,
                                         K2, c.dist, path),
              QXB_STS_OK);
    EXPECT_EQ(qx::stereo::commonTransS16(bytesOf(d), d.step, size, p16, c.reg ? r.reg16.data() : nullptr, rs, K1, c.T,
                                         K2, c.dist, path),
              QXB_STS_OK);
    return r;
}

// Byte equality (NaN payloads and signed zeros included).
template <typename V>
bool sameBytes(const V& a, const V& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

TEST(BinoStereoTransForms, EveryFormGivesThePlainBytes) {
    for (SimdLevel path : qxtest::simdLevelsRun({SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        const char* form = qxtest::simdLevelName(path);
        uint32_t seed = 1;
        for (const Case& c : kCases) {
            const Depth d = makeDepth(c.w, c.h, c.pad, c.fill, seed++);
            const Result ref = run(c, d, SimdLevel::kPlain);
            const Result got = run(c, d, path);
            const std::string what = std::string(form) + ", " + c.name;
            EXPECT_TRUE(sameBytes(ref.p32, got.p32)) << what << ": float points";
            EXPECT_TRUE(sameBytes(ref.p16, got.p16)) << what << ": 16-bit points";
            EXPECT_TRUE(sameBytes(ref.reg32, got.reg32)) << what << ": map beside float points";
            EXPECT_TRUE(sameBytes(ref.reg16, got.reg16)) << what << ": map";
            if (c.reg) {
                // The case must exercise the z-buffer: something lands, and
                // (onto the first sample) many pixels meet on one sample.
                size_t landed = 0;
                for (int16_t v : ref.reg16) landed += v != 0;
                EXPECT_GT(landed, 0u) << what;
            }
        }
    }
}

}  // namespace
