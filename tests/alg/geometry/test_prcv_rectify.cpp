// Rectification and undistortion maps, the Q15 remap, point undistortion,
// image-argument checks and the stereo rectification from two poses, against
// OpenCV (initUndistortRectifyMap, remap, undistortPoints, stereoRectify) and
// exact cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "prcv_rectify.h"
#include "prm_pose.h"
#include "prm_test_util.h"

using qxtest::ExactBuffer;

namespace {

constexpr QXBI_SIZE Sz(int w, int h) { return QXBI_SIZE{w, h}; }

// The area addresses of a handle's head.
void* area(const void* handle, int i) {
    // Reads the i-th pointer-sized slot counted from the handle's start through memcpy, so neither
    // alignment nor a type for the head is assumed; in the tests slots 0 and 1 are the x and y
    // maps, a stereo handle has camera 2's maps in 2 and 3, and the table follows the map planes.
    void* p = nullptr;
    std::memcpy(&p, static_cast<const unsigned char*>(handle) + i * sizeof(void*), sizeof p);
    return p;
}

// A smooth test image with texture.
std::vector<uint8_t> testImage(int w, int h, int step) {
    // Rows are padded to step bytes and the padding stays 0; values stay within 68 to 237 (128 ±
    // 60 plus at most 49), so the cast never wraps.
    std::vector<uint8_t> img(static_cast<size_t>(step) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[y * step + x] =
                static_cast<uint8_t>(128 + 60 * std::sin(x * 0.21) * std::cos(y * 0.17) + (x * 7 + y * 3) % 50);
    return img;
}

// K has fx 220, fy 210 and principal point (81.5, 59.25); the five distortion values are handed to
// OpenCV in its k1, k2, p1, p2, k3 order.
const double kK[9] = {220, 0, 81.5, 0, 210, 59.25, 0, 0, 1};
const double kD[5] = {-0.25, 0.08, 0.002, -0.001, 0.01};

// Owns the persistent and scratch buffers for one Init; h receives the handle, which the table
// test expects to be the start of the persistent buffer.
struct Handle {
    ExactBuffer persistent, scratch;
    void* h = nullptr;
    Handle(uint64_t p, uint64_t s) : persistent(p), scratch(s) {}
};

// The handle's layout block by block: the head, then the map planes of w·h
// elements, the 8192-byte table and (stereo 32f) four 4-byte planes, each
// rounded up to 128 bytes from the handle's start; the last ends where the
// reported size does. The head holds no address past the last area.
TEST(PrcvRectify, HandleAreasLieWhereTheLayoutSays) {
    // Float and double twins of one camera: K, D, an identity R and P = [K | 0].
    const float kf[9] = {220, 0, 81.5f, 0, 210, 59.25f, 0, 0, 1}, df[5] = {-0.25f, 0.08f, 0.002f, -0.001f, 0.01f};
    const float rf[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, pf[12] = {220, 0, 81.5f, 0, 0, 210, 59.25f, 0, 0, 0, 1, 0};
    double r[9], p[12];
    std::copy(rf, rf + 9, r);
    std::copy(pf, pf + 12, p);
    // Rounds up to a multiple of 128: for example 13·7·4 = 364 bytes become 384.
    auto r128 = [](uint64_t b) { return (b + 127) / 128 * 128; };
    // 13 × 7 gives plane sizes that are not multiples of 128, while 64 × 48 gives sizes that are.
    for (QXBI_SIZE sz : {Sz(13, 7), Sz(64, 48)}) {
        const uint64_t px = static_cast<uint64_t>(sz.width) * sz.height;
        const struct {
            const char* name;
            // e is the element size of the map planes, planes their count, and planes4 the number
            // of extra 4-byte planes placed after the table.
            int e, planes, planes4;
        } rows[] = {{"mono32", 4, 2, 0},
                    {"mono64", 8, 2, 0},
                    {"stereo32", 4, 4, 4},
                    {"stereo64", 8, 4, 0},
                    {"undistort32", 4, 2, 0}};
        for (const auto& row : rows) {
            const std::string what = std::string(row.name) + " " + std::to_string(sz.width);
            // The kind is derived from the row: 4-byte elements mean the 32f call, four planes
            // mean stereo, and a name starting with 'u' means undistortion.
            const bool f = row.e == 4, stereo = row.planes == 4, und = row.name[0] == 'u';
            uint64_t pb = 0, sb = 0;
            PR_STATUS st = stereo ? (f ? PRCV_SteroRectification_BufferSize_32f(sz, &pb, &sb)
                                       : PRCV_SteroRectification_BufferSize_64f(sz, &pb, &sb))
                           : und  ? PRCV_UndistortAndRemap_BufferSize_32f(sz, &pb, &sb)
                           : f    ? PRCV_MonoRectification_BufferSize_32f(sz, &pb, &sb)
                                  : PRCV_MonoRectification_BufferSize_64f(sz, &pb, &sb);
            ASSERT_EQ(st, 0) << what;
            Handle h(pb, sb);
            void* ph = h.persistent.get();
            void* sc = h.scratch.get();
            if (stereo)
                st = f ? PRCV_SteroRectification_Init_32f(kf, kf, df, df, rf, rf, pf, pf, sz, ph, sc, &h.h)
                       : PRCV_SteroRectification_Init_64f(kK, kK, kD, kD, r, r, p, p, sz, ph, sc, &h.h);
            else if (und)
                st = PRCV_UndistortAndRemap_Init_32f(kf, df, kf, sz, ph, sc, &h.h);
            else
                st = f ? PRCV_MonoRectification_Init_32f(kf, df, sz, ph, sc, &h.h)
                       : PRCV_MonoRectification_Init_64f(kK, kD, sz, ph, sc, &h.h);
            ASSERT_EQ(st, 0) << what;
            std::vector<uint64_t> want;
            // The head takes the first 128 bytes. For mono32 at 13 × 7, the planes sit at 128 and
            // 512, the table at 896, and the block ends at 9088.
            uint64_t off = 128;
            for (int i = 0; i < row.planes; ++i, off += r128(px * row.e)) want.push_back(off);
            want.push_back(off);
            off += 8192;
            for (int i = 0; i < row.planes4; ++i, off += r128(px * 4)) want.push_back(off);
            // The computed end must equal the reported persistent size, with no slack and no
            // overrun.
            EXPECT_EQ(off, pb) << what;
            const auto* base = static_cast<const unsigned char*>(h.h);
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(static_cast<const unsigned char*>(area(h.h, static_cast<int>(i))) - base,
                          static_cast<std::ptrdiff_t>(want[i]))
                    << what << " area " << i;
            // The slot after the last area must hold null.
            EXPECT_EQ(area(h.h, static_cast<int>(want.size())), nullptr) << what;
        }
    }
}

TEST(PrcvRectify, BufferSizesAndTable) {
    uint64_t p = 0, s = 0;
    ASSERT_EQ(PRCV_MonoRectification_BufferSize_32f(Sz(64, 48), &p, &s), 0);
    // At 64 × 48 in 32f each plane is 3072·4 = 12288 bytes, already a multiple of 128; 8320 is the
    // 128-byte head plus the 8192-byte table.
    EXPECT_EQ(p, 2u * 12288 + 8320);
    EXPECT_EQ(s, 256u);
    // A 63 × 1 row in 64f needs 504 bytes, which rounds up to 512.
    ASSERT_EQ(PRCV_MonoRectification_BufferSize_64f(Sz(63, 1), &p, &s), 0);
    EXPECT_EQ(p, 2u * 512 + 8320);
    EXPECT_EQ(s, 512u);
    // Stereo 32f counts four map planes plus four 4-byte planes, so eight planes of 12288 bytes.
    ASSERT_EQ(PRCV_SteroRectification_BufferSize_32f(Sz(64, 48), &p, &s), 0);
    EXPECT_EQ(p, 8u * 12288 + 8320);
    ASSERT_EQ(PRCV_SteroRectification_BufferSize_64f(Sz(64, 48), &p, &s), 0);
    EXPECT_EQ(p, 4u * 24576 + 8320);
    ASSERT_EQ(PRCV_UndistortAndRemap_BufferSize_64f(Sz(64, 48), &p, &s), 0);
    EXPECT_EQ(p, 2u * 24576 + 8320);
    // The expected statuses are -22 for a 20000 × 20000 stereo map, -27 for a zero width and -21
    // for a null size pointer.
    EXPECT_EQ(PRCV_SteroRectification_BufferSize_64f(Sz(20000, 20000), &p, &s), -22);
    EXPECT_EQ(PRCV_MonoRectification_BufferSize_32f(Sz(0, 48), &p, &s), -27);
    EXPECT_EQ(PRCV_MonoRectification_BufferSize_32f(Sz(4, 4), nullptr, &s), -21);

    ASSERT_EQ(PRCV_MonoRectification_BufferSize_64f(Sz(16, 8), &p, &s), 0);
    Handle h(p, s);
    ASSERT_EQ(PRCV_MonoRectification_Init_64f(kK, kD, Sz(16, 8), h.persistent.get(), h.scratch.get(), &h.h), 0);
    // The handle returned is the start of the persistent buffer itself.
    EXPECT_EQ(h.h, h.persistent.get());
    // Slot 2 of a mono handle is the table: 1024 entries of four int16 weights, with entry c
    // standing for fx = c % 32 and fy = c / 32.
    const int16_t* t = static_cast<const int16_t*>(area(h.h, 2));
    // Entry 0 cannot hold 32768 in one int16, so its weights are expected to be 32767 and 1, which
    // still sum to 32768.
    EXPECT_EQ(t[0], 32767);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(t[3], 1);
    for (int c = 0; c < 1024; ++c) {
        EXPECT_EQ(t[4 * c] + t[4 * c + 1] + t[4 * c + 2] + t[4 * c + 3], 32768);
        const int fy = c / 32, fx = c % 32;
        if (c > 0) {
            // For example c = 33 (fx = 1, fy = 1) gives a second weight of 31·1·32 = 992 and a
            // fourth weight of 1·1·32 = 32; the first and third weights are checked only through
            // the sum.
            EXPECT_EQ(t[4 * c + 1], (32 - fy) * fx * 32);
            EXPECT_EQ(t[4 * c + 3], fy * fx * 32);
        }
    }
    // Init errors: singular K, null pointer.
    const double sing[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    // The rows of sing are proportional, so it has no inverse; Init must return -3002 and leave
    // the out handle null.
    void* none = nullptr;
    EXPECT_EQ(PRCV_MonoRectification_Init_64f(sing, kD, Sz(16, 8), h.persistent.get(), h.scratch.get(), &none), -3002);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(PRCV_MonoRectification_Init_64f(kK, nullptr, Sz(16, 8), h.persistent.get(), h.scratch.get(), &none), -21);
}

// Sizes whose pixel count times the element size leaves 64 bits (once wrapped
// to a small persistent count) are refused by the Inits too, before anything
// is written: -22, the handle and the buffer untouched.
TEST(PrcvRectify, InitRefusesSizesWhoseMapsOverflow) {
    // The buffers are only 8320 + 4096 bytes because the Inits must refuse these sizes before
    // writing anything.
    const QXBI_SIZE mono = Sz(2147437671, 1073764813), stereo = Sz(2147437487, 1073764905);
    ExactBuffer persistent(8320 + 4096), scratch(512);
    // A snapshot of the persistent buffer, compared at the end to show that nothing was written.
    std::vector<uint8_t> before(8320 + 4096);
    std::memcpy(before.data(), persistent.get(), before.size());
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, p[12] = {200, 0, 80, 0, 0, 200, 60, 0, 0, 0, 1, 0};
    float kf[9], df[5], rf[9], pf[12];
    for (int i = 0; i < 9; ++i) {
        kf[i] = static_cast<float>(kK[i]);
        rf[i] = static_cast<float>(r[i]);
    }
    for (int i = 0; i < 5; ++i) df[i] = static_cast<float>(kD[i]);
    for (int i = 0; i < 12; ++i) pf[i] = static_cast<float>(p[i]);
    void* h = nullptr;
    void* pb = persistent.get();
    void* sb = scratch.get();
    // Each size is tried against all six Inits.
    for (QXBI_SIZE sz : {mono, stereo}) {
        EXPECT_EQ(PRCV_MonoRectification_Init_64f(kK, kD, sz, pb, sb, &h), -22);
        EXPECT_EQ(PRCV_MonoRectification_Init_32f(kf, df, sz, pb, sb, &h), -22);
        EXPECT_EQ(PRCV_UndistortAndRemap_Init_64f(kK, kD, kK, sz, pb, sb, &h), -22);
        EXPECT_EQ(PRCV_UndistortAndRemap_Init_32f(kf, df, kf, sz, pb, sb, &h), -22);
        EXPECT_EQ(PRCV_SteroRectification_Init_64f(kK, kK, kD, kD, r, r, p, p, sz, pb, sb, &h), -22);
        EXPECT_EQ(PRCV_SteroRectification_Init_32f(kf, kf, df, df, rf, rf, pf, pf, sz, pb, sb, &h), -22);
    }
    // No Init ever set the handle.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(std::memcmp(before.data(), persistent.get(), before.size()), 0);
}

// Our maps against OpenCV's for the same K, D, R and P.
template <class T>
void compareMaps(const void* handle, int first, const cv::Mat& mx, const cv::Mat& my, double tol) {
    // `first` is the slot of the x map and the y map sits in the next slot; both are read
    // row-major with mx.cols elements per row and no padding, and the worst absolute difference
    // over all pixels is compared with tol.
    const T* ox = static_cast<const T*>(area(handle, first));
    const T* oy = static_cast<const T*>(area(handle, first + 1));
    double worst = 0;
    for (int i = 0; i < mx.rows; ++i)
        for (int j = 0; j < mx.cols; ++j) {
            worst = std::max(worst, std::fabs(double(ox[i * mx.cols + j]) - mx.at<float>(i, j)));
            worst = std::max(worst, std::fabs(double(oy[i * mx.cols + j]) - my.at<float>(i, j)));
        }
    EXPECT_LT(worst, tol);
}

TEST(PrcvRectify, MapsAgainstOpenCv) {
    const int w = 160, h = 120;
    // The arrays are wrapped without copying; cv::Mat takes a non-const pointer, which is why
    // const_cast is needed.
    const cv::Mat kcv(3, 3, CV_64F, const_cast<double*>(kK)), dcv(1, 5, CV_64F, const_cast<double*>(kD));
    cv::Mat mx, my;
    uint64_t p = 0, s = 0;
    // Mono, both twins.
    cv::initUndistortRectifyMap(kcv, dcv, cv::Mat(), kcv, cv::Size(w, h), CV_32FC1, mx, my);
    ASSERT_EQ(PRCV_MonoRectification_BufferSize_64f(Sz(w, h), &p, &s), 0);
    Handle m64(p, s);
    ASSERT_EQ(PRCV_MonoRectification_Init_64f(kK, kD, Sz(w, h), m64.persistent.get(), m64.scratch.get(), &m64.h), 0);
    compareMaps<double>(m64.h, 0, mx, my, 1e-4);
    float kf[9], df[5];
    for (int i = 0; i < 9; ++i) kf[i] = static_cast<float>(kK[i]);
    for (int i = 0; i < 5; ++i) df[i] = static_cast<float>(kD[i]);
    ASSERT_EQ(PRCV_MonoRectification_BufferSize_32f(Sz(w, h), &p, &s), 0);
    Handle m32(p, s);
    ASSERT_EQ(PRCV_MonoRectification_Init_32f(kf, df, Sz(w, h), m32.persistent.get(), m32.scratch.get(), &m32.h), 0);
    // The float twin gets 2e-3 where the double twin got 1e-4.
    compareMaps<float>(m32.h, 0, mx, my, 2e-3);

    // Stereo: camera i with rotation R_i and projection P_i.
    const double rv1[3] = {0.02, -0.03, 0.01}, rv2[3] = {-0.01, 0.02, 0.015};
    double r1[9], r2[9];
    _PRM_POSE_V2R_64f(rv1, r1);
    _PRM_POSE_V2R_64f(rv2, r2);
    const double p1[12] = {200, 0, 78, 0, 0, 200, 61, 0, 0, 0, 1, 0};
    const double p2[12] = {200, 0, 85, -2000, 0, 200, 61, 0, 0, 0, 1, 0};
    const double k2[9] = {215, 0, 79, 0, 214, 60, 0, 0, 1}, d2[5] = {0.1, -0.02, 0, 0.001, 0};
    ASSERT_EQ(PRCV_SteroRectification_BufferSize_64f(Sz(w, h), &p, &s), 0);
    Handle s64(p, s);
    ASSERT_EQ(PRCV_SteroRectification_Init_64f(kK, k2, kD, d2, r1, r2, p1, p2, Sz(w, h), s64.persistent.get(),
                                               s64.scratch.get(), &s64.h),
              0);
    // OpenCV receives only the left 3 × 3 part of each P, so P2's -2000 column does not enter its
    // map; matching within 1e-4 shows that column does not move our maps either.
    const cv::Mat p1cv = cv::Mat(3, 4, CV_64F, const_cast<double*>(p1)).colRange(0, 3);
    const cv::Mat p2cv = cv::Mat(3, 4, CV_64F, const_cast<double*>(p2)).colRange(0, 3);
    cv::initUndistortRectifyMap(kcv, dcv, cv::Mat(3, 3, CV_64F, r1), p1cv, cv::Size(w, h), CV_32FC1, mx, my);
    compareMaps<double>(s64.h, 0, mx, my, 1e-4);
    cv::Mat mx2, my2;
    cv::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, const_cast<double*>(k2)),
                                cv::Mat(1, 5, CV_64F, const_cast<double*>(d2)), cv::Mat(3, 3, CV_64F, r2), p2cv,
                                cv::Size(w, h), CV_32FC1, mx2, my2);
    // Camera 2's maps are in slots 2 and 3.
    compareMaps<double>(s64.h, 2, mx2, my2, 1e-4);

    // Remap against OpenCV's fixed-point remap where the 2 x 2 neighbourhood
    // lies inside (the borders differ by definition).
    const int step = w + 5;
    // Rows are 5 bytes wider than the image, so the source step differs from the width.
    const auto src = testImage(w, h, step);
    const cv::Mat srcCv(h, w, CV_8UC1, const_cast<uint8_t*>(src.data()), step);
    std::vector<uint8_t> d1(w * h), dd2(w * h);
    ASSERT_EQ(
        PRCV_SteroRectification_Process_64f(src.data(), step, src.data(), step, d1.data(), dd2.data(), Sz(w, h), s64.h),
        0);
    cv::Mat fx, fy, ref;
    // CV_16SC2 is OpenCV's fixed-point map form; our Q15 remap must match it within one grey
    // level.
    cv::convertMaps(mx, my, fx, fy, CV_16SC2);
    cv::remap(srcCv, ref, fx, fy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    const double* ox = static_cast<const double*>(area(s64.h, 0));
    const double* oy = static_cast<const double*>(area(s64.h, 1));
    int compared = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const double u = ox[i * w + j], v = oy[i * w + j];
            // Only pixels whose source position keeps a margin of 0.1 inside [0, w-2] × [0, h-2]
            // are compared, so their whole 2 × 2 neighbourhood lies inside the image.
            if (u < 0.1 || v < 0.1 || u > w - 2.1 || v > h - 2.1) continue;
            EXPECT_LE(std::abs(d1[i * w + j] - ref.at<uint8_t>(i, j)), 1) << i << "," << j;
            ++compared;
        }
    // More than half the pixels must be compared, so the check cannot pass by skipping nearly
    // everything.
    EXPECT_GT(compared, w * h / 2);

    // Undistort into a new camera matrix and another size.
    const double kn[9] = {150, 0, 50, 0, 150, 40, 0, 0, 1};
    ASSERT_EQ(PRCV_UndistortAndRemap_BufferSize_64f(Sz(100, 80), &p, &s), 0);
    Handle u64(p, s);
    ASSERT_EQ(PRCV_UndistortAndRemap_Init_64f(kK, kD, kn, Sz(100, 80), u64.persistent.get(), u64.scratch.get(), &u64.h),
              0);
    cv::initUndistortRectifyMap(kcv, dcv, cv::Mat(), cv::Mat(3, 3, CV_64F, const_cast<double*>(kn)), cv::Size(100, 80),
                                CV_32FC1, mx, my);
    compareMaps<double>(u64.h, 0, mx, my, 1e-4);
    std::vector<uint8_t> ud(100 * 80);
    // The output size 100 × 80 differs from the 160 × 120 source; Process takes both sizes.
    ASSERT_EQ(PRCV_UndistortAndRemap_Process_64f(src.data(), step, Sz(w, h), ud.data(), Sz(100, 80), u64.h), 0);
    // The expected statuses are -27 for the swapped output size, -21 for a null destination and
    // -28 for a step one byte shorter than the width.
    EXPECT_EQ(PRCV_UndistortAndRemap_Process_64f(src.data(), step, Sz(w, h), ud.data(), Sz(80, 100), u64.h), -27);
    EXPECT_EQ(PRCV_UndistortAndRemap_Process_64f(src.data(), step, Sz(w, h), nullptr, Sz(100, 80), u64.h), -21);
    EXPECT_EQ(PRCV_UndistortAndRemap_Process_64f(src.data(), w - 1, Sz(w, h), ud.data(), Sz(100, 80), u64.h), -28);
}

TEST(PrcvRectify, IdentityMapsAndTheOutsideRules) {
    const int w = 40, h = 30;
    // Zero distortion, an identity R and P = [K | 0] map every pixel onto itself.
    const double k[9] = {100, 0, 20, 0, 100, 15, 0, 0, 1}, d[5] = {}, eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double p[12] = {100, 0, 20, 0, 0, 100, 15, 0, 0, 0, 1, 0};
    // P's principal point 3 px to the right: every source column is j - 3.
    const double pShift[12] = {100, 0, 23, 0, 0, 100, 15, 0, 0, 0, 1, 0};
    float kf[9], ef[9], pf[12], psf[12];
    const float dfz[5] = {};
    for (int i = 0; i < 9; ++i) kf[i] = (float)k[i], ef[i] = (float)eye[i];
    for (int i = 0; i < 12; ++i) pf[i] = (float)p[i], psf[i] = (float)pShift[i];
    const auto src = testImage(w, h, w);
    uint64_t ps = 0, ss = 0;

    // 32f offset maps and 64f coordinate maps give the source back, the last
    // row and column 0.
    ASSERT_EQ(PRCV_SteroRectification_BufferSize_32f(Sz(w, h), &ps, &ss), 0);
    Handle s32(ps, ss);
    ASSERT_EQ(PRCV_SteroRectification_Init_32f(kf, kf, dfz, dfz, ef, ef, pf, psf, Sz(w, h), s32.persistent.get(),
                                               s32.scratch.get(), &s32.h),
              0);
    ASSERT_EQ(PRCV_SteroRectification_BufferSize_64f(Sz(w, h), &ps, &ss), 0);
    Handle s64(ps, ss);
    ASSERT_EQ(PRCV_SteroRectification_Init_64f(k, k, d, d, eye, eye, p, pShift, Sz(w, h), s64.persistent.get(),
                                               s64.scratch.get(), &s64.h),
              0);
    std::vector<uint8_t> a1(w * h), a2(w * h), b1(w * h), b2(w * h);
    ASSERT_EQ(PRCV_SteroRectification_Process_32f(src.data(), w, src.data(), w, a1.data(), a2.data(), Sz(w, h), s32.h),
              0);
    ASSERT_EQ(PRCV_SteroRectification_Process_64f(src.data(), w, src.data(), w, b1.data(), b2.data(), Sz(w, h), s64.h),
              0);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            // Even at exact integer positions, the last row and the last column are expected to be
            // 0.
            const uint8_t same = i < h - 1 && j < w - 1 ? src[i * w + j] : 0;
            EXPECT_EQ(a1[i * w + j], same);
            EXPECT_EQ(b1[i * w + j], same);
            // Camera 2: columns 0..2 lie left of the image and are 0 on every
            // row (not pixels of the row above).
            const uint8_t shifted = j >= 3 && i < h - 1 && j - 3 < w - 1 ? src[i * w + j - 3] : 0;
            EXPECT_EQ(a2[i * w + j], shifted) << i << "," << j;
            EXPECT_EQ(b2[i * w + j], shifted) << i << "," << j;
        }
    // Another size than Init's is refused.
    EXPECT_EQ(
        PRCV_SteroRectification_Process_32f(src.data(), w, src.data(), w, a1.data(), a2.data(), Sz(w - 1, h), s32.h),
        -27);

    // Coordinate maps: u = -0.04 still reads column 0, u = -0.05 is outside;
    // non-finite and huge positions (also 65536 + 5, which 16 bits would fold
    // to 5) are outside.
    ASSERT_EQ(PRCV_MonoRectification_BufferSize_64f(Sz(w, h), &ps, &ss), 0);
    Handle m(ps, ss);
    ASSERT_EQ(PRCV_MonoRectification_Init_64f(k, d, Sz(w, h), m.persistent.get(), m.scratch.get(), &m.h), 0);
    double* mx = static_cast<double*>(area(m.h, 0));
    double* my = static_cast<double*>(area(m.h, 1));
    // The test positions lie in row 1 (index w + j, columns 1 to 6); column 7 keeps its identity
    // value and acts as a control.
    mx[w + 1] = -0.04;
    mx[w + 2] = -0.05;
    mx[w + 3] = NAN;
    my[w + 4] = INFINITY;
    mx[w + 5] = 1e12;
    // 65541 does not fit 16 bits; it must read as outside, not as column 5.
    mx[w + 6] = 65536 + 5;
    std::vector<uint8_t> out(w * h);
    ASSERT_EQ(PRCV_MonoRectification_Process_64f(src.data(), w, out.data(), Sz(w, h), m.h), 0);
    EXPECT_EQ(out[w + 1], src[w]);
    for (int j = 2; j <= 6; ++j) EXPECT_EQ(out[w + j], 0) << j;
    EXPECT_EQ(out[w + 7], src[w + 7]);
    // The expected statuses are -27 for a height one larger than Init's and -21 for a null handle.
    EXPECT_EQ(PRCV_MonoRectification_Process_64f(src.data(), w, out.data(), Sz(w, h + 1), m.h), -27);
    EXPECT_EQ(PRCV_MonoRectification_Process_64f(src.data(), w, out.data(), Sz(w, h), nullptr), -21);

    // The float mono form remaps through its own maps.
    ASSERT_EQ(PRCV_MonoRectification_BufferSize_32f(Sz(w, h), &ps, &ss), 0);
    Handle mf(ps, ss);
    ASSERT_EQ(PRCV_MonoRectification_Init_32f(kf, dfz, Sz(w, h), mf.persistent.get(), mf.scratch.get(), &mf.h), 0);
    // The output is prefilled with 77, so a pixel that was never written cannot pass as a copy of
    // the source.
    std::vector<uint8_t> outf(w * h, 77);
    ASSERT_EQ(PRCV_MonoRectification_Process_32f(src.data(), w, outf.data(), Sz(w, h), mf.h), 0);
    // Only the interior is checked, without the last row and column.
    for (int i = 0; i < h - 1; ++i)
        for (int j = 0; j < w - 1; ++j) EXPECT_EQ(outf[i * w + j], src[i * w + j]);
}

TEST(PrcvRectify, PointsAgainstOpenCv) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 160), v(0, 120);
    std::vector<double> pts;
    std::vector<cv::Point2d> cvPts;
    for (int i = 0; i < 40; ++i) {
        pts.push_back(u(rng));
        pts.push_back(v(rng));
        cvPts.emplace_back(pts[2 * i], pts[2 * i + 1]);
    }
    const double kn[9] = {180, 0, 70, 0, 170, 55, 0, 0, 1};
    std::vector<double> out(pts.size());
    // The outputs are pixel coordinates in the camera kn.
    ASSERT_EQ(PRCV_UndistortAndRemapPoints_Process_64f(pts.data(), out.data(), 40, kK, kn, kD), 0);
    std::vector<cv::Point2d> ref;
    // Passing kn as P makes OpenCV return pixels too; 200 iterations with eps 1e-14 let its
    // iterative inversion converge well below the 1e-3 tolerance.
    cv::undistortPoints(cvPts, ref, cv::Mat(3, 3, CV_64F, const_cast<double*>(kK)),
                        cv::Mat(1, 5, CV_64F, const_cast<double*>(kD)), cv::noArray(),
                        cv::Mat(3, 3, CV_64F, const_cast<double*>(kn)),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-14));
    for (int i = 0; i < 40; ++i) {
        EXPECT_NEAR(out[2 * i], ref[i].x, 1e-3);
        EXPECT_NEAR(out[2 * i + 1], ref[i].y, 1e-3);
    }
    // In place, float twin.
    std::vector<float> pf(pts.begin(), pts.end());
    float kf[9], knf[9], df[5];
    for (int i = 0; i < 9; ++i) kf[i] = (float)kK[i], knf[i] = (float)kn[i];
    for (int i = 0; i < 5; ++i) df[i] = (float)kD[i];
    // In place: input and output are the same array, compared with the double results within 2e-2.
    ASSERT_EQ(PRCV_UndistortAndRemapPoints_Process_32f(pf.data(), pf.data(), 40, kf, knf, df), 0);
    for (int i = 0; i < 80; ++i) EXPECT_NEAR(pf[i], out[i], 2e-2);
    // Zero distortion: the camera change alone.
    const double zero[5] = {};
    // Without distortion the result is affine: for x = 103.5, (103.5 - 81.5)/220·180 + 70 = 88.
    ASSERT_EQ(PRCV_UndistortAndRemapPoints_Process_64f(pts.data(), out.data(), 40, kK, kn, zero), 0);
    for (int i = 0; i < 40; ++i) {
        EXPECT_NEAR(out[2 * i], kn[0] * (pts[2 * i] - kK[2]) / kK[0] + kn[2], 1e-12);
        EXPECT_NEAR(out[2 * i + 1], kn[4] * (pts[2 * i + 1] - kK[5]) / kK[4] + kn[5], 1e-12);
    }
    // Zero points return 0, and a null kn returns -21.
    EXPECT_EQ(PRCV_UndistortAndRemapPoints_Process_64f(pts.data(), out.data(), 0, kK, kn, kD), 0);
    EXPECT_EQ(PRCV_UndistortAndRemapPoints_Process_64f(pts.data(), out.data(), 4, kK, nullptr, kD), -21);
}

// A camera matrix with fx or fy = 0 has no inverse (the map Inits refuse it
// with -3002): the points must not come back as NaN and infinities with
// status 0, nor be overwritten.
TEST(PrcvUndistortPoints, SingularCameraMatrixIsRefused) {
    const double kn[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1}, d[5] = {0.1, 0, 0, 0, 0};
    // zeroAt 0 zeroes fx and zeroAt 4 zeroes fy.
    for (int zeroAt : {0, 4}) {
        double k[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
        k[zeroAt] = 0;
        double pts[4] = {100, 120, 300, 200};
        // In place, so the checks on the first and last coordinates show the input was left as it
        // was.
        EXPECT_EQ(PRCV_UndistortAndRemapPoints_Process_64f(pts, pts, 2, k, kn, d), -3002) << zeroAt;
        EXPECT_EQ(pts[0], 100.0);
        EXPECT_EQ(pts[3], 200.0);
        float kf[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1}, knf[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
        const float df[5] = {0.1f, 0, 0, 0, 0};
        kf[zeroAt] = 0;
        float pf[2] = {100, 120};
        EXPECT_EQ(PRCV_UndistortAndRemapPoints_Process_32f(pf, pf, 1, kf, knf, df), -3002) << zeroAt;
        EXPECT_EQ(pf[1], 120.0f);
    }
}

TEST(PrcvCheckData, Table) {
    // The data is a zeroed 64-byte array shared by every case; each row pairs a check's status
    // with the value it must return.
    uint8_t buf[64] = {};
    const uint8_t* planes[3] = {buf, buf, buf};
    const uint8_t* missing[3] = {buf, nullptr, buf};
    struct Case {
        PR_STATUS got, expected;
    } const cases[] = {
        {PRCV_CheckData_8u_C1R(buf, 10, Sz(10, 2)), 0},
        {PRCV_CheckData_8u_C1R(nullptr, 10, Sz(10, 2)), -21},
        {PRCV_CheckData_8u_C1R(buf, 10, Sz(0, 2)), -27},
        {PRCV_CheckData_8u_C1R(buf, 9, Sz(10, 2)), -28},
        {PRCV_CheckData_8u_C3R(buf, 29, Sz(10, 1)), -28},
        {PRCV_CheckData_8u_C3R(buf, 30, Sz(10, 1)), 0},
        {PRCV_CheckData_8u_C2R(buf, 19, Sz(10, 1)), -28},
        {PRCV_CheckData_64f_C3R(reinterpret_cast<const double*>(buf), 6, Sz(2, 1)), 0},
        {PRCV_CheckData_32fc_C1R(buf, 1, Sz(2, 1)), -28},
        {PRCV_CheckData_8u_P3R(planes, 10, Sz(10, 2)), 0},
        {PRCV_CheckData_8u_P3R(missing, 10, Sz(10, 2)), -21},
        {PRCV_CheckData_8u_P2R(missing, 10, Sz(10, 2)), -21},
        {PRCV_CheckData_8u_P2R(planes, 9, Sz(10, 2)), -28},
        {PRCV_CheckData_8u_P3R(nullptr, 10, Sz(10, 2)), -21},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << i;
    // The luma step is 640 and both chroma steps are 320; an odd width gives -27 and a chroma step
    // of 319 gives -28.
    const int32_t steps[3] = {640, 320, 320}, shortSteps[3] = {640, 319, 320};
    EXPECT_EQ(PRCV_CheckYUV420_8u_P3R(planes, steps, Sz(640, 480)), 0);
    EXPECT_EQ(PRCV_CheckYUV420_8u_P3R(planes, steps, Sz(641, 480)), -27);
    EXPECT_EQ(PRCV_CheckYUV420_8u_P3R(planes, shortSteps, Sz(640, 480)), -28);
    EXPECT_EQ(PRCV_CheckYUV420_8u_P3R(missing, steps, Sz(640, 480)), -21);
    EXPECT_EQ(PRCV_CheckYUV420_8u_P3R(planes, nullptr, Sz(640, 480)), -21);
}

// ---------------------------------------------------------------------------
// Stereo rectification from two poses

struct RectOut {
    // Outputs of one StereoRectifyCalcRP2 call: the two rotations, the two projections, the
    // relative pose and the two new camera matrices.
    double r1[9], r2[9], p1[12], p2[12], k1[9], k2[9];
    PRMT_POSE_3D rel;
};

// v[0..8] holds the rotation from the rotation vector and v[9..11] the translation.
PRMT_POSE_3D poseOf(const double* rv, const double* t) {
    PRMT_POSE_3D p;
    _PRM_POSE_V2R_64f(rv, p.v);
    for (int i = 0; i < 3; ++i) p.v[9 + i] = t[i];
    return p;
}

PR_STATUS rectify(QXBI_SIZE size, int flag, const double* k1, const double* k2, const double* d1, const double* d2,
                  const PRMT_POSE_3D& a, const PRMT_POSE_3D& b, RectOut* o) {
    return PRCV_StereoRectifyCalcRP2_Process_64f(size, flag, k1, k2, d1, d2, a, b, o->r1, o->r2, o->p1, o->p2, &o->rel,
                                                 o->k1, o->k2);
}

TEST(PrcvStereoRectify, PureBaselines) {
    const double k[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1}, d[5] = {}, zero[3] = {};
    const double tx[3] = {0.1, 0, 0}, tnx[3] = {-0.1, 0, 0};
    const QXBI_SIZE size = Sz(640, 480);
    RectOut o;
    // A pure x baseline needs no rotation: R1 and R2 are identity within 1e-15, and the relative
    // translation is (0.1, 0, ...).
    ASSERT_EQ(rectify(size, 0, k, k, d, d, poseOf(zero, zero), poseOf(zero, tx), &o), 0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(o.r1[i], i % 4 == 0 ? 1 : 0, 1e-15);
        EXPECT_NEAR(o.r2[i], i % 4 == 0 ? 1 : 0, 1e-15);
    }
    EXPECT_NEAR(o.rel.v[9], 0.1, 1e-15);
    EXPECT_NEAR(o.rel.v[10], 0, 1e-15);
    // 480/479 ≈ 1.00209 exceeds 640/639 ≈ 1.00156, so f = 500·480/479 ≈ 501.04.
    const double f = 500 * std::max(640.0 / 639.0, 480.0 / 479.0);
    EXPECT_NEAR(o.k1[0], f, 1e-9);
    EXPECT_NEAR(o.p2[3], -f * 0.1, 1e-9);  // P2 = K2'·[I | (-B, 0, 0)]
    EXPECT_EQ(o.k1[2], o.k2[2]);
    EXPECT_EQ(o.k1[5], o.k2[5]);
    // The index i/3·4 + i%3 places 3 × 3 element i inside a 3 × 4 row-major matrix, so P1's left
    // block must equal K1'.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(o.p1[i / 3 * 4 + i % 3], o.k1[i]);

    // A baseline along -x turns both images by a half turn about the axis
    // (W = diag(-1, -1, 1)); the rectified corners then run right to left,
    // the usable width is negative and the focal length meaningless: refused,
    // nothing written.
    RectOut keep = o;
    EXPECT_EQ(rectify(size, 0, k, k, d, d, poseOf(zero, zero), poseOf(zero, tnx), &o), -26);
    // A refused call must leave earlier outputs unchanged.
    EXPECT_EQ(o.r1[0], keep.r1[0]);
    EXPECT_EQ(o.k1[0], keep.k1[0]);

    // Flag: shared or separate horizontal principal points; the vertical one
    // is always shared.
    const double k2[9] = {480, 0, 300, 0, 490, 250, 0, 0, 1}, d2[5] = {-0.1, 0.01, 0, 0, 0};
    RectOut a, b;
    ASSERT_EQ(rectify(size, 0, k, k2, d, d2, poseOf(zero, zero), poseOf(zero, tx), &a), 0);
    ASSERT_EQ(rectify(size, 1, k, k2, d, d2, poseOf(zero, zero), poseOf(zero, tx), &b), 0);
    EXPECT_EQ(a.k1[2], a.k2[2]);
    EXPECT_NE(b.k1[2], b.k2[2]);
    EXPECT_EQ(b.k1[5], b.k2[5]);
    // With flag 1, the two horizontal principal points average to the shared value from flag 0.
    EXPECT_NEAR((b.k1[2] + b.k2[2]) / 2, a.k1[2], 1e-9);
}

TEST(PrcvStereoRectify, AgainstOpenCvAndGeometry) {
    const double k1[9] = {520, 0, 318, 0, 515, 242, 0, 0, 1}, k2[9] = {510, 0, 325, 0, 512, 238, 0, 0, 1};
    const double d1[5] = {-0.2, 0.05, 0.001, 0, 0}, d2[5] = {-0.18, 0.04, 0, 0.001, 0};
    // Camera 2 one decimetre to the right, slightly turned.
    const double rv[3] = {0.01, -0.02, 0.005}, zero[3] = {};
    double r[9];
    _PRM_POSE_V2R_64f(rv, r);
    const double c2[3] = {0.1, 0, 0};  // camera 2's centre in camera 1
    const PRMT_POSE_3D pose1 = poseOf(zero, zero), pose2 = poseOf(rv, c2);
    RectOut o;
    ASSERT_EQ(rectify(Sz(640, 480), 0, k1, k2, d1, d2, pose1, pose2, &o), 0);

    // OpenCV's stereo extrinsics: p2 = R_cv·p1 + T_cv with R_cv = Rᵀ, T_cv = -Rᵀ·c2.
    cv::Matx33d rcv(r);
    rcv = rcv.t();
    const cv::Vec3d tcv = -(rcv * cv::Vec3d(c2[0], c2[1], c2[2]));
    cv::Mat cr1, cr2, cp1, cp2, q;
    cv::stereoRectify(cv::Mat(3, 3, CV_64F, const_cast<double*>(k1)), cv::Mat(1, 5, CV_64F, const_cast<double*>(d1)),
                      cv::Mat(3, 3, CV_64F, const_cast<double*>(k2)), cv::Mat(1, 5, CV_64F, const_cast<double*>(d2)),
                      cv::Size(640, 480), rcv, tcv, cr1, cr2, cp1, cp2, q, 0);
    for (int i = 0; i < 9; ++i) {
        // OpenCV aligns the baseline by the smallest rotation, ours builds
        // the frame from (b, z × b): the two agree to second order.
        EXPECT_NEAR(o.r1[i], cr1.at<double>(i / 3, i % 3), 1e-4);
        EXPECT_NEAR(o.r2[i], cr2.at<double>(i / 3, i % 3), 1e-4);
    }

    // A 3-D point's two rectified images lie on one row; P2 carries -f·B.
    const double baseline = std::sqrt(c2[0] * c2[0] + c2[1] * c2[1] + c2[2] * c2[2]);
    EXPECT_NEAR(o.rel.v[9], baseline, 1e-12);
    EXPECT_NEAR(o.p2[3], -o.k2[0] * baseline, 1e-9);
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 10; ++i) {
        // Points 1 to 3 units in front of camera 1.
        const double x1[3] = {u(rng), u(rng), 2 + u(rng)};
        double xr[3];
        // xr = R1·x1 is the point in the rectified frame; both P matrices project this same xr,
        // since P2 already carries the baseline.
        for (int a = 0; a < 3; ++a) xr[a] = o.r1[3 * a] * x1[0] + o.r1[3 * a + 1] * x1[1] + o.r1[3 * a + 2] * x1[2];
        double h1[3], h2[3];
        for (int a = 0; a < 3; ++a) {
            h1[a] = o.p1[4 * a] * xr[0] + o.p1[4 * a + 1] * xr[1] + o.p1[4 * a + 2] * xr[2] + o.p1[4 * a + 3];
            h2[a] = o.p2[4 * a] * xr[0] + o.p2[4 * a + 1] * xr[1] + o.p2[4 * a + 2] * xr[2] + o.p2[4 * a + 3];
        }
        // Same row means equal y over w for both images, within 1e-9.
        EXPECT_NEAR(h1[1] / h1[2], h2[1] / h2[2], 1e-9);
        EXPECT_GT(h1[0] / h1[2], h2[0] / h2[2]);  // positive disparity
    }
}

TEST(PrcvStereoRectify, DegenerateInputIsRefused) {
    const double k[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1}, d[5] = {}, zero[3] = {};
    const double tz[3] = {0, 0, 0.1};
    RectOut o;
    std::fill(o.r1, o.r1 + 9, 7.0);
    // The expected status is -26 both for identical poses and for a baseline along z only.
    EXPECT_EQ(rectify(Sz(640, 480), 0, k, k, d, d, poseOf(zero, zero), poseOf(zero, zero), &o), -26);
    EXPECT_EQ(rectify(Sz(640, 480), 0, k, k, d, d, poseOf(zero, zero), poseOf(zero, tz), &o), -26);
    // r1 was prefilled with 7, so an unchanged value shows the refused calls wrote nothing.
    EXPECT_EQ(o.r1[0], 7.0);  // nothing written
    const double tx[3] = {0.1, 0, 0};
    // A width of 1 is refused with -26, and a null R1 with -21.
    EXPECT_EQ(rectify(Sz(1, 480), 0, k, k, d, d, poseOf(zero, zero), poseOf(zero, tx), &o), -26);
    EXPECT_EQ(PRCV_StereoRectifyCalcRP2_Process_64f(Sz(640, 480), 0, k, k, d, d, poseOf(zero, zero), poseOf(zero, tx),
                                                    nullptr, o.r2, o.p1, o.p2, &o.rel, o.k1, o.k2),
              -21);
}

}  // namespace
