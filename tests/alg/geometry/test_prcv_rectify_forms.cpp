// The vector forms of the rectification maps against the plain form, bit for
// bit: every handle is built in a buffer of exactly the reported size at an
// odd address, on odd widths (the vector forms' last step of a row is
// partial) and on heights that leave a partial block of rows, with cameras
// that send some rays behind the camera (non-finite and out-of-range
// positions) and others off the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prcv_rectify.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"

namespace {

using qx::common::SimdLevel;

struct Case {
    int32_t w, h;
    double tilt;  // rotation about y of both rectifying rotations, radians
};

const Case kCases[] = {{1, 1, 0.0}, {3, 2, 0.1}, {17, 9, 0.0}, {31, 17, 1.4}, {67, 11, 0.3}, {131, 23, 1.2}};

template <class T>
struct Cameras {
    T k1[9] = {90, 0, 40, 0, 88, 20, 0, 0, 1}, k2[9] = {92, 0, 38, 0, 91, 22, 0, 0, 1};
    T d1[5] = {T(-0.2), T(0.05), T(0.001), T(-0.002), T(0.01)}, d2[5] = {T(-0.1), T(0.02), 0, T(0.001), 0};
    T r1[9], r2[9];
    T p1[12] = {80, 0, 33, 0, 0, 81, 9, 0, 0, 0, 1, 0}, p2[12] = {80, 0, 35, -8, 0, 81, 9, 0, 0, 0, 1, 0};
    explicit Cameras(double tilt) {
        const double c = std::cos(tilt), s = std::sin(tilt);
        const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
        const double q[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
        for (int i = 0; i < 9; ++i) r1[i] = static_cast<T>(r[i]), r2[i] = static_cast<T>(q[i]);
    }
};

enum class Kind { kMono, kStereo, kUndistort };

// The handle's bytes (every map, the table and the head) built at `level`.
template <class T>
std::vector<uint8_t> build(Kind kind, const Case& c, SimdLevel level) {
    qx::common::setSimdLevelCap(level);
    const QXBI_SIZE size{c.w, c.h};
    uint64_t persistent = 0, scratch = 0;
    int32_t st = 0;
    if constexpr (sizeof(T) == 4) {
        st = kind == Kind::kMono     ? PRCV_MonoRectification_BufferSize_32f(size, &persistent, &scratch)
             : kind == Kind::kStereo ? PRCV_SteroRectification_BufferSize_32f(size, &persistent, &scratch)
                                     : PRCV_UndistortAndRemap_BufferSize_32f(size, &persistent, &scratch);
    } else {
        st = kind == Kind::kMono     ? PRCV_MonoRectification_BufferSize_64f(size, &persistent, &scratch)
             : kind == Kind::kStereo ? PRCV_SteroRectification_BufferSize_64f(size, &persistent, &scratch)
                                     : PRCV_UndistortAndRemap_BufferSize_64f(size, &persistent, &scratch);
    }
    EXPECT_EQ(st, 0);
    qxtest::Scratch per(persistent, 3), scr(scratch, 1);
    std::memset(per.data(), 0xA5, persistent);
    const Cameras<T> cam(c.tilt);
    void* handle = nullptr;
    if constexpr (sizeof(T) == 4) {
        st = kind == Kind::kMono
                 ? PRCV_MonoRectification_Init_32f(cam.k1, cam.d1, size, per.data(), scr.data(), &handle)
             : kind == Kind::kStereo
                 ? PRCV_SteroRectification_Init_32f(cam.k1, cam.k2, cam.d1, cam.d2, cam.r1, cam.r2, cam.p1, cam.p2,
                                                    size, per.data(), scr.data(), &handle)
                 : PRCV_UndistortAndRemap_Init_32f(cam.k1, cam.d1, cam.k2, size, per.data(), scr.data(), &handle);
    } else {
        st = kind == Kind::kMono
                 ? PRCV_MonoRectification_Init_64f(cam.k1, cam.d1, size, per.data(), scr.data(), &handle)
             : kind == Kind::kStereo
                 ? PRCV_SteroRectification_Init_64f(cam.k1, cam.k2, cam.d1, cam.d2, cam.r1, cam.r2, cam.p1, cam.p2,
                                                    size, per.data(), scr.data(), &handle)
                 : PRCV_UndistortAndRemap_Init_64f(cam.k1, cam.d1, cam.k2, size, per.data(), scr.data(), &handle);
    }
    EXPECT_EQ(st, 0);
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    // The head holds the areas' addresses in this buffer: compare from the
    // first area on.
    return std::vector<uint8_t>(per.data() + 128, per.data() + persistent);
}

template <class T>
void compareForms(Kind kind) {
    for (const Case& c : kCases) {
        const auto plain = build<T>(kind, c, SimdLevel::kPlain);
        for (const SimdLevel level : qxtest::simdLevelsRun({SimdLevel::kAvx2, SimdLevel::kAvx512})) {
            const auto vec = build<T>(kind, c, level);
            ASSERT_EQ(vec.size(), plain.size());
            size_t first = 0;
            while (first < vec.size() && vec[first] == plain[first]) ++first;
            EXPECT_EQ(first, vec.size()) << qxtest::simdLevelName(level) << " " << c.w << "x" << c.h << " tilt "
                                         << c.tilt << ": first differing byte " << first;
        }
    }
}

TEST(PrcvRectifyForms, StereoMapsAndOffsetsMatchThePlainForm) {
    compareForms<float>(Kind::kStereo);
    compareForms<double>(Kind::kStereo);
}

TEST(PrcvRectifyForms, MonoAndUndistortMapsMatchThePlainForm) {
    compareForms<float>(Kind::kMono);
    compareForms<double>(Kind::kMono);
    compareForms<float>(Kind::kUndistort);
    compareForms<double>(Kind::kUndistort);
}

// The cameras above reach every branch of the offsets: inside, off the
// image and outside the 32-bit range (rays behind the camera).
TEST(PrcvRectifyForms, TheCasesReachEveryOffsetRule) {
    const Case c{131, 23, 1.2};
    const QXBI_SIZE size{c.w, c.h};
    uint64_t persistent = 0, scratch = 0;
    ASSERT_EQ(PRCV_SteroRectification_BufferSize_32f(size, &persistent, &scratch), 0);
    qxtest::Scratch per(persistent), scr(scratch);
    const Cameras<float> cam(c.tilt);
    void* handle = nullptr;
    ASSERT_EQ(PRCV_SteroRectification_Init_32f(cam.k1, cam.k2, cam.d1, cam.d2, cam.r1, cam.r2, cam.p1, cam.p2, size,
                                               per.data(), scr.data(), &handle),
              0);
    // Areas: map x, map y of camera 1, of camera 2, the table, then the
    // offsets and weight indices of camera 1 and 2.
    uint8_t* areas[9];
    std::memcpy(areas, per.data(), sizeof areas);
    const size_t n = static_cast<size_t>(c.w) * c.h;
    size_t inside = 0, outside = 0, huge = 0;
    for (size_t k = 0; k < n; ++k) {
        int32_t o;
        float u;
        std::memcpy(&o, areas[5] + 4 * k, 4);
        std::memcpy(&u, areas[0] + 4 * k, 4);
        if (o >= 0)
            ++inside;
        else if (std::isfinite(u) && std::fabs(u) < 1e7f)
            ++outside;
        else
            ++huge;
    }
    EXPECT_GT(inside, 0u);
    EXPECT_GT(outside, 0u);
    EXPECT_GT(huge, 0u);
}

}  // namespace
