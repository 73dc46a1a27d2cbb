// Hostile callers, fifth set: remap functions given the handle of another
// map operation or element type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "prcv_rectify.h"

namespace {

constexpr int kW = 64, kH = 48;

// The six kinds of handle, each filled by its own Init.
enum Kind { kMono32, kMono64, kUndistort32, kUndistort64, kStereo32, kStereo64, kKinds };
const char* const kNames[kKinds] = {"mono 32f",      "mono 64f",   "undistort 32f",
                                    "undistort 64f", "stereo 32f", "stereo 64f"};

// A handle in an allocation of exactly its reported size, so that a read
// past its end meets the allocator's guard.
struct OwnHandle {
    void* block = nullptr;
    void* h = nullptr;
    OwnHandle() = default;
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;
    ~OwnHandle() { std::free(block); }
};

// Every map position lies near (1, 1): the camera matrix K has its centre at
// (1, 1) and the rectified cameras a focal length of 1e6. Such positions read
// as the other element type are small finite numbers, so a remap that takes
// a float handle for a double one reads both of its map planes twice as far
// as they reach: the second runs past the handle's end.
void fill(Kind kind, OwnHandle* o) {
    const QXBI_SIZE sz{kW, kH};
    const float kf[9] = {1, 0, 1, 0, 1, 1, 0, 0, 1}, nf[9] = {1e6f, 0, 0, 0, 1e6f, 0, 0, 0, 1};
    const float df[5] = {}, rf[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, pf[12] = {1e6f, 0, 0, 0, 0, 1e6f, 0, 0, 0, 0, 1, 0};
    const double kd[9] = {1, 0, 1, 0, 1, 1, 0, 0, 1}, nd[9] = {1e6, 0, 0, 0, 1e6, 0, 0, 0, 1};
    const double dd[5] = {}, rd[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, pd[12] = {1e6, 0, 0, 0, 0, 1e6, 0, 0, 0, 0, 1, 0};
    uint64_t pb = 0, sb = 0;
    PR_STATUS st = -1;
    switch (kind) {
        case kMono32:
            st = PRCV_MonoRectification_BufferSize_32f(sz, &pb, &sb);
            break;
        case kMono64:
            st = PRCV_MonoRectification_BufferSize_64f(sz, &pb, &sb);
            break;
        case kUndistort32:
            st = PRCV_UndistortAndRemap_BufferSize_32f(sz, &pb, &sb);
            break;
        case kUndistort64:
            st = PRCV_UndistortAndRemap_BufferSize_64f(sz, &pb, &sb);
            break;
        case kStereo32:
            st = PRCV_SteroRectification_BufferSize_32f(sz, &pb, &sb);
            break;
        default:
            st = PRCV_SteroRectification_BufferSize_64f(sz, &pb, &sb);
            break;
    }
    ASSERT_EQ(st, 0) << kNames[kind];
    o->block = std::malloc(pb);
    std::vector<uint64_t> scratch(sb / 8 + 1);
    void* sc = scratch.data();
    switch (kind) {
        case kMono32:
            st = PRCV_MonoRectification_Init_32f(kf, df, sz, o->block, sc, &o->h);
            break;
        case kMono64:
            st = PRCV_MonoRectification_Init_64f(kd, dd, sz, o->block, sc, &o->h);
            break;
        case kUndistort32:
            st = PRCV_UndistortAndRemap_Init_32f(kf, df, nf, sz, o->block, sc, &o->h);
            break;
        case kUndistort64:
            st = PRCV_UndistortAndRemap_Init_64f(kd, dd, nd, sz, o->block, sc, &o->h);
            break;
        case kStereo32:
            st = PRCV_SteroRectification_Init_32f(kf, kf, df, df, rf, rf, pf, pf, sz, o->block, sc, &o->h);
            break;
        default:
            st = PRCV_SteroRectification_Init_64f(kd, kd, dd, dd, rd, rd, pd, pd, sz, o->block, sc, &o->h);
    }
    ASSERT_EQ(st, 0) << kNames[kind];
}

// The remap of kind `process` through handle h into two destinations (the
// second used by the stereo kinds only).
PR_STATUS remap(Kind process, const void* h, const std::vector<uint8_t>& src, uint8_t* d1, uint8_t* d2) {
    const QXBI_SIZE sz{kW, kH};
    const uint8_t* s = src.data();
    switch (process) {
        case kMono32:
            return PRCV_MonoRectification_Process_32f(s, kW, d1, sz, h);
        case kMono64:
            return PRCV_MonoRectification_Process_64f(s, kW, d1, sz, h);
        case kUndistort32:
            return PRCV_UndistortAndRemap_Process_32f(s, kW, sz, d1, sz, h);
        case kUndistort64:
            return PRCV_UndistortAndRemap_Process_64f(s, kW, sz, d1, sz, h);
        case kStereo32:
            return PRCV_SteroRectification_Process_32f(s, kW, s, kW, d1, d2, sz, h);
        default:
            return PRCV_SteroRectification_Process_64f(s, kW, s, kW, d1, d2, sz, h);
    }
}

// The head told the maps' addresses and size, not whose maps they were: a
// remap took any handle whose addresses were set. A float handle given to a
// double remap (mono or undistort) read its maps as doubles, twice their
// length: AddressSanitizer reported a heap-buffer-overflow, a read of 8
// bytes just past the 32896-byte handle of an undistort 32f map given to
// PRCV_UndistortAndRemap_Process_64f; without the sanitizer the call
// returned 0. Other pairs returned 0 with destinations remapped through
// planes of another layout (a double handle read as float, a stereo handle's
// second camera read as the weight table). Each remap now takes only the
// handles of its own layout and element type (mono and undistort handles
// share theirs) and refuses the others with -21, writing nothing.
TEST(GeometryHostile5, RemapRefusesTheHandleOfAnotherOperationOrType) {
    OwnHandle handles[kKinds];
    for (int k = 0; k < kKinds; ++k) ASSERT_NO_FATAL_FAILURE(fill(static_cast<Kind>(k), &handles[k]));
    std::vector<uint8_t> src(kW * kH);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int p = 0; p < kKinds; ++p)
        for (int k = 0; k < kKinds; ++k) {
            const std::string what = std::string(kNames[k]) + " handle, " + kNames[p] + " remap";
            std::vector<uint8_t> d1(kW * kH, 0xAB), d2(kW * kH, 0xAB);
            const PR_STATUS st = remap(static_cast<Kind>(p), handles[k].h, src, d1.data(), d2.data());
            // Mono and undistort handles of one type share their layout:
            // either remap takes the other's handle.
            const bool twoPlane = p < kStereo32 && k < kStereo32 && p % 2 == k % 2;
            if (p == k || twoPlane) {
                EXPECT_EQ(st, 0) << what;
                continue;
            }
            EXPECT_EQ(st, -21) << what;
            const auto untouched = [](const std::vector<uint8_t>& d) {
                return std::all_of(d.begin(), d.end(), [](uint8_t v) { return v == 0xAB; });
            };
            EXPECT_TRUE(untouched(d1) && untouched(d2)) << what;
        }
}

}  // namespace
