// Scratch sizes of the board-location layouts: the byte counts the size
// functions report for ordinary inputs (pinned, so a change of layout shows),
// and the overflow answer where a layout's products do not fit 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <functional>
#include <string>

#include "qxbi_boardcommon.h"
#include "qxbi_cbcorner.h"
#include "qxbi_cbsort.h"
#include "qxbi_circleboard.h"
#include "qxbi_circlesort.h"
#include "qxbi_codedmark.h"
#include "qxbi_cornersearch.h"
#include "qxbi_cornersubpix.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_halcircle.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "qxbi_orientmark.h"

namespace {

// Largest int32 side; squared it is about 2^62, so any layout that multiplies that area by further
// counts or element sizes passes 64 bits.
constexpr int32_t kMax = INT32_MAX;

// A pool handle the size functions only compare with null.
QXB_THREADPOOL_HANDLE FakePool() {
    // The static token gives a non-null address that stays valid for the whole run; the tests
    // never read or write through it.
    static int32_t token = 0;
    return reinterpret_cast<QXB_THREADPOOL_HANDLE>(&token);
}

// One corner-search query: the image size, whether a pool handle is passed, the thread count, and
// the pinned byte counts for the search, the corner driver and its masked variant.
struct SearchCase {
    QXBI_SIZE size;
    bool pool;
    int32_t threads;
    uint64_t search, corner, cornerMasked;
};

TEST(TargetLayoutSizes, CornerSearchAndDriverSizesArePinned) {
    // Cases cover no pool with zero threads, pools with 1, 3 and 4 threads, an odd size (333 x
    // 101) and a width of 32767; in every listed case the masked corner size is below the plain
    // one, e.g. 10284416 against 10288512 at 64 x 64.
    const std::vector<SearchCase> cases = {
        {{64, 64}, false, 0, 9960192, 10288512, 10284416},    {{640, 480}, false, 0, 10566400, 11500928, 11193728},
        {{1280, 960}, true, 4, 18212608, 20990336, 19761536}, {{333, 101}, true, 3, 13888000, 14275456, 14241792},
        {{32767, 64}, true, 1, 25248000, 29762432, 27665280},
    };
    for (const SearchCase& c : cases) {
        // SCOPED_TRACE tags every failure in this iteration with the size and thread count, since
        // the EXPECTs below carry no message of their own.
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " threads " << c.threads);
        // Only the null or non-null choice of handle varies; the thread count is 0 exactly in the
        // cases without a pool.
        QXB_THREADPOOL_HANDLE pool = c.pool ? FakePool() : nullptr;
        // Outputs start at 0 and no pinned value is 0, so a function that leaves its output
        // unwritten fails the compare.
        uint64_t s = 0, b = 0, m = 0;
        _QXBI_CheckerboardLocSymBufferSize_8u_mt(pool, c.threads, c.size, &s);
        _QXBI_CheckerboardCornerSymBufferSize_8u(pool, c.threads, c.size, &b);
        _QXBI_CheckerboardCornerSymBufferSize_8u_M(pool, c.threads, c.size, &m);
        EXPECT_EQ(s, c.search);
        EXPECT_EQ(b, c.corner);
        EXPECT_EQ(m, c.cornerMasked);
        // The search scratch is a multiple of 128 bytes, e.g. 9960192 = 128 x 77814 at 64 x 64.
        EXPECT_EQ(s % 128, 0u);
    }
}

// Both row-sort size functions share one table: 1 corner needs 640 bytes, 28 need 1536, 1000 need
// 48256, and a zero or negative count gives 0.
TEST(TargetLayoutSizes, RowSortSizesArePinned) {
    const std::vector<std::pair<int32_t, uint64_t>> cases = {{0, 0}, {1, 640}, {28, 1536}, {1000, 48256}, {-5, 0}};
    for (const auto& [n, want] : cases) {
        // Starting at 1 rather than 0 shows the functions really write 0 for n = 0 and n = -5
        // instead of leaving the output alone.
        uint64_t a = 1, b = 1;
        QXBI_CB_corner_row_low_sort_BufferSize(&a, n);
        QXBI_CB_long_width_short_height_BufferSize(&b, n);
        EXPECT_EQ(a, want) << n;
        EXPECT_EQ(b, want) << n;
    }
}

// A circle-board query: the searched region, the pattern size and the pinned byte count.
struct CircleCase {
    QXBI_SIZE region, pattern;
    uint64_t bytes;
};

TEST(TargetLayoutSizes, CircleboardSizesArePinned) {
    // The last case has a pattern larger than its region (400 x 300 in 100 x 80) yet gets a finite
    // 179641088 bytes, far above the larger regions, so the pattern dominates that size.
    const std::vector<CircleCase> cases = {
        {{64, 64}, {3, 3}, 1993856},
        {{640, 480}, {7, 5}, 6908288},
        {{1001, 757}, {11, 9}, 16853888},
        {{100, 80}, {400, 300}, 179641088},
    };
    for (const CircleCase& c : cases) {
        uint64_t a = 0, b = 0;
        // The underscored form only writes the size; the plain form also returns a status, which
        // must be 0 here, and both must report the same bytes.
        _QXBI_CircleboardLocBufferSize_8u(c.region, c.pattern, &a);
        ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(c.region, c.pattern, &b), 0u);
        EXPECT_EQ(a, c.bytes) << c.region.width << "x" << c.region.height;
        EXPECT_EQ(b, c.bytes);
    }
}

// A named size query wrapped as a closure, so functions with different signatures fit one table.
struct SizeCase {
    std::string name;
    std::function<uint64_t()> size;
    uint64_t bytes;
};

TEST(TargetLayoutSizes, MarkSortAndCommonSizesArePinned) {
    // get turns a call that writes through a uint64_t pointer into a closure returning the written
    // value; the output starts at 1 so a case expecting 0 (sort 0) proves a write happened.
    auto get = [](auto f) {
        return [f] {
            uint64_t b = 1;
            f(&b);
            return b;
        };
    };
    const std::vector<SizeCase> cases = {
        {"sign 64x64", get([](uint64_t* b) {
             // Argument order varies: some size functions take the output pointer first and the
             // size second, others the reverse, and each lambda follows its own function's order.
             _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(b, {64, 64});
         }),
         145024},
        {"sign 333x101", get([](uint64_t* b) {
             _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(b, {333, 101});
         }),
         322432},
        {"decode", get([](uint64_t* b) { _QXBI_DeCodeBufferSize_8u(b); }), 146944},
        {"sort 0", get([](uint64_t* b) { QXBI_Commom_Sort_BufferSize(b, 0); }), 0},
        {"sort 1001", get([](uint64_t* b) { QXBI_Commom_Sort_BufferSize(b, 1001); }), 16128},
        {"rect sum 37x11", get([](uint64_t* b) {
             QXBI_Commom_rect_sum_32s_bufferSize_8u({37, 11}, b);
         }),
         1664},
        {"rect sum huge", get([](uint64_t* b) {
             // At INT32_MAX sides this layout reports a pinned value below UINT64_MAX, unlike the
             // layouts checked in the overflow test below.
             QXBI_Commom_rect_sum_32s_bufferSize_8u({kMax, kMax}, b);
         }),
         18446744056529682560u},
        {"circle sort 1", get([](uint64_t* b) { _QXBI_CircleboardSort_BufferSize(1, b); }), 125696},
        {"circle sort 99", get([](uint64_t* b) { _QXBI_CircleboardSort_BufferSize(99, b); }), 194304},
        {"circle rows 1", get([](uint64_t* b) { QXBI_CRS_long_width_short_height_BufferSize(b, 1); }), 512},
        {"circle rows 77", get([](uint64_t* b) { QXBI_CRS_long_width_short_height_BufferSize(b, 77); }), 5120},
        {"ls32f 1", get([](uint64_t* b) { _QXBI_HomoEstLsBufferSize_32f(1, b); }), 1152},
        {"ls64f 1", get([](uint64_t* b) { _QXBI_HomoEstLsBufferSize_64f(1, b); }), 1408},
        {"ransac 1", get([](uint64_t* b) { _QXBI_HomoEstRansacBufferSize_32f(1, b); }), 1792},
        {"regres 1", get([](uint64_t* b) { _QXBI_HomoEstRegresBufferSize_32f(1, b); }), 2560},
        {"ls32f 4", get([](uint64_t* b) { _QXBI_HomoEstLsBufferSize_32f(4, b); }), 1536},
        {"ls64f 4", get([](uint64_t* b) { _QXBI_HomoEstLsBufferSize_64f(4, b); }), 2560},
        {"ransac 4", get([](uint64_t* b) { _QXBI_HomoEstRansacBufferSize_32f(4, b); }), 2944},
        {"regres 4", get([](uint64_t* b) { _QXBI_HomoEstRegresBufferSize_32f(4, b); }), 3072},
        {"ls32f 1000", get([](uint64_t* b) { _QXBI_HomoEstLsBufferSize_32f(1000, b); }), 232448},
        {"ls64f 1000", get([](uint64_t* b) { _QXBI_HomoEstLsBufferSize_64f(1000, b); }), 432640},
        {"ransac 1000", get([](uint64_t* b) { _QXBI_HomoEstRansacBufferSize_32f(1000, b); }), 452864},
        {"regres 1000", get([](uint64_t* b) { _QXBI_HomoEstRegresBufferSize_32f(1000, b); }), 337408},
        {"subpix 3x3", get([](uint64_t* b) {
             // Sub-pixel refinement sizes for 3 x 3, 7 x 11 and 100 x 100 are 5888, 25216 and
             // 1934336 bytes.
             _QXBI_ChessboardCornerGetSubpixBufferSize_8u({3, 3}, b);
         }),
         5888},
        {"subpix 7x11", get([](uint64_t* b) {
             _QXBI_ChessboardCornerGetSubpixBufferSize_8u({7, 11}, b);
         }),
         25216},
        {"subpix 100x100", get([](uint64_t* b) {
             _QXBI_ChessboardCornerGetSubpixBufferSize_8u({100, 100}, b);
         }),
         1934336},
        {"trg 64x64", get([](uint64_t* b) {
             // The trg, utrg, dot and ring sizes each rise by exactly 29568 bytes from 64 x 64 to
             // 333 x 101, and trg and utrg agree although they take the output pointer in
             // different positions.
             _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u({64, 64}, b);
         }),
         4147200},
        {"utrg 64x64", get([](uint64_t* b) {
             _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(b, {64, 64});
         }),
         4147200},
        {"dot 64x64", get([](uint64_t* b) {
             _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(b, {64, 64});
         }),
         2467200},
        {"ring 64x64", get([](uint64_t* b) {
             _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(b, {64, 64});
         }),
         7515264},
        {"trg 333x101", get([](uint64_t* b) {
             _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u({333, 101}, b);
         }),
         4176768},
        {"utrg 333x101", get([](uint64_t* b) {
             _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(b, {333, 101});
         }),
         4176768},
        {"dot 333x101", get([](uint64_t* b) {
             _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(b, {333, 101});
         }),
         2496768},
        {"ring 333x101", get([](uint64_t* b) {
             _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(b, {333, 101});
         }),
         7544832},
        {"framed 64x64", get([](uint64_t* b) {
             // The framed board's size grows with the image: 224000, 1613568 and 14476544 bytes
             // for the three sizes.
             _QXBI_HalCircleboardLocBufferSize_8u({64, 64}, b);
         }),
         224000},
        {"framed 333x101", get([](uint64_t* b) {
             _QXBI_HalCircleboardLocBufferSize_8u({333, 101}, b);
         }),
         1613568},
        {"framed 640x480", get([](uint64_t* b) {
             _QXBI_HalCircleboardLocBufferSize_8u({640, 480}, b);
         }),
         14476544},
        {"edge work 5x5", get([](uint64_t* b) {
             // The edge model is smaller than the work buffer for each size; at 640 x 480 it is
             // 3072128 bytes, just under half of 6144384.
             _QXBI_Calib_EdgeSubpix_BufferSize_8u({5, 5}, b);
         }),
         1280},
        {"edge model 5x5", get([](uint64_t* b) {
             _QXBI_Calib_EdgeSubpix_ModelSize_8u({5, 5}, b);
         }),
         512},
        {"edge work 33x17", get([](uint64_t* b) {
             _QXBI_Calib_EdgeSubpix_BufferSize_8u({33, 17}, b);
         }),
         11904},
        {"edge model 33x17", get([](uint64_t* b) {
             _QXBI_Calib_EdgeSubpix_ModelSize_8u({33, 17}, b);
         }),
         5888},
        {"edge work 640x480", get([](uint64_t* b) {
             _QXBI_Calib_EdgeSubpix_BufferSize_8u({640, 480}, b);
         }),
         6144384},
        {"edge model 640x480", get([](uint64_t* b) {
             _QXBI_Calib_EdgeSubpix_ModelSize_8u({640, 480}, b);
         }),
         3072128},
        {"ec 18 24", get([](uint64_t* b) { _QXBI_ErrorCorrectBufferSize(18, 24, b); }), 1280},
        {"ec 4 100", get([](uint64_t* b) { _QXBI_ErrorCorrectBufferSize(4, 100, b); }), 2048},
        {"ec 100 4", get([](uint64_t* b) { _QXBI_ErrorCorrectBufferSize(100, 4, b); }), 4736},
        {"ec 0 0", get([](uint64_t* b) { _QXBI_ErrorCorrectBufferSize(0, 0, b); }), 1024},
        {"gen 10", get([](uint64_t* b) { QXB_GenCode_gf_gen_ploy_BufferSize(10, b); }), 128},
        {"gen 40", get([](uint64_t* b) { QXB_GenCode_gf_gen_ploy_BufferSize(40, b); }), 256},
    };
    // Each closure runs once; a mismatch is reported with the case's label, since the table holds
    // no other way to tell cases apart.
    for (const SizeCase& c : cases) EXPECT_EQ(c.size(), c.bytes) << c.name;
}

// Products past 64 bits: the unchecked sizes answer UINT64_MAX (no buffer
// has that size), the checked ones their overflow status; none a wrapped
// size.
TEST(TargetLayoutSizes, OverflowingLayoutsReportOverflow) {
    // Both sides are INT32_MAX, so every area product here is about 2^62.
    const QXBI_SIZE huge{kMax, kMax};
    uint64_t s = 0;
    // A null pool with 0 threads, the same form as the no-pool pinned cases.
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, huge, &s);
    EXPECT_EQ(s, UINT64_MAX);
    // s is reset to 0 before each unchecked call so a UINT64_MAX left by the previous call cannot
    // pass for an unwritten output.
    s = 0;
    _QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, huge, &s);
    EXPECT_EQ(s, UINT64_MAX);
    s = 0;
    _QXBI_CheckerboardCornerSymBufferSize_8u_M(nullptr, 0, huge, &s);
    EXPECT_EQ(s, UINT64_MAX);
    s = 0;
    _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&s, huge);
    EXPECT_EQ(s, UINT64_MAX);
    // The refinement's planes of (2 w + 5) x (2 h + 5) samples.
    s = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(huge, &s);
    EXPECT_EQ(s, UINT64_MAX);

    // The sub-pixel edge work planes and the model's chains and points.
    s = 0;
    _QXBI_Calib_EdgeSubpix_BufferSize_8u(huge, &s);
    EXPECT_EQ(s, UINT64_MAX);
    s = 0;
    _QXBI_Calib_EdgeSubpix_ModelSize_8u(huge, &s);
    EXPECT_EQ(s, UINT64_MAX);
    // The sentinel 7 shows the checked forms leave the output untouched when they return the
    // overflow status; both checked calls share s, so 7 at the end holds for both.
    s = 7;
    EXPECT_EQ(QXBI_Calib_EdgeSubpix_BufferSize_8u(huge, &s), QXB_STS_ERR_OVERFLOW);
    EXPECT_EQ(QXBI_Calib_EdgeSubpix_ModelSize_8u(huge, &s), QXB_STS_ERR_OVERFLOW);
    EXPECT_EQ(s, 7u);

    // The framed board's image planes.
    s = 0;
    _QXBI_HalCircleboardLocBufferSize_8u(huge, &s);
    EXPECT_EQ(s, UINT64_MAX);
    s = 7;
    EXPECT_EQ(QXBI_HalCircleboardLocBufferSize_8u(huge, &s), QXB_STS_ERR_OVERFLOW);
    EXPECT_EQ(s, 7u);

    // A pattern whose candidate records alone pass 64 bits.
    for (const QXBI_SIZE pattern : {QXBI_SIZE{kMax, kMax}, QXBI_SIZE{1 << 30, 1 << 30}}) {
        s = 0;
        // The region stays a modest 100 x 100, so any overflow comes from the pattern.
        _QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{100, 100}, pattern, &s);
        EXPECT_EQ(s, UINT64_MAX);
        s = 7;
        EXPECT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{100, 100}, pattern, &s), QXB_STS_ERR_OVERFLOW);
        EXPECT_EQ(s, 7u);
    }
}

}  // namespace
