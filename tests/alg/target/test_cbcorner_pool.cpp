// The checkerboard detector with thread pools of 1 to 4 workers gives
// the serial result bit for bit, in the one-board and the multi-board forms,
// with and without an exclusion mask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxb_threadpool.h"
#include "qxbi_cbcorner.h"

namespace {

using namespace qxtest;

struct Detect {
    std::vector<float> pts = std::vector<float>(20000);
    std::vector<int32_t> ids = std::vector<int32_t>(20000);
    int32_t count = 0;
    QXBI_SIZE pattern{};
    int32_t counts[QXBI_CHECKERBOARD_MAX_BOARDS] = {};
    int32_t boards = 0;
};

// form: 0 one board, 1 one board with mask, 2 several boards, 3 several with mask.
Detect Detector(int form, const std::vector<uint8_t>& img, const std::vector<uint8_t>& mask, int W, int H,
                QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    const bool masked = form % 2 == 1;
    const QXBI_SIZE size{W, H};
    uint64_t bytes = 0;
    EXPECT_EQ(masked ? QXBI_CheckerboardCornerSymBufferSize_8u_M(pool, threads, size, &bytes)
                     : QXBI_CheckerboardCornerSymBufferSize_8u(pool, threads, size, &bytes),
              0u);
    ExactBuffer scratch(bytes);
    const QXBI_CHECKERBOARD_CORNER_CFG cfg{9, 6, 30, 20, 3, 1, 1, 0, 0};
    Detect d;
    QXBI_SIZE pats[QXBI_CHECKERBOARD_MAX_BOARDS];
    d.boards = 3;
    QXB_ALG_STATUS st = 0;
    switch (form) {
        case 0:
            st = QXBI_CheckerboardCornerSym_8u_C1R(img.data(), W, size, d.pts.data(), d.ids.data(), &d.count,
                                                   &d.pattern, &cfg, scratch.p, pool, threads);
            break;
        case 1:
            st = QXBI_CheckerboardCornerSym_8u_C1RM(img.data(), W, mask.data(), W, size, d.pts.data(), d.ids.data(),
                                                    &d.count, &d.pattern, &cfg, scratch.p, pool, threads);
            break;
        case 2:
            st = QXBI_CheckerboardCornerSymMul_8u_C1R(img.data(), W, size, d.pts.data(), d.ids.data(), d.counts, pats,
                                                      &d.boards, &cfg, scratch.p, pool, threads);
            break;
        default:
            st = QXBI_CheckerboardCornerSymMul_8u_C1RM(img.data(), W, mask.data(), W, size, d.pts.data(), d.ids.data(),
                                                       d.counts, pats, &d.boards, &cfg, scratch.p, pool, threads);
    }
    EXPECT_EQ(st, 0u);
    if (form >= 2)
        for (int32_t b = 0; b < d.boards; ++b) d.count += d.counts[b];
    return d;
}

TEST(CbCornerPool, PoolsGiveTheSerialResult) {
    const BoardDesign design = Checkerboard(10, 7, 0.8);
    const PlacedBoard a{design, HomographyFrom4(design.Extent(), {Pt2{50.3, 40.2}, Pt2{275.6, 52.1}, Pt2{262.4, 205.7},
                                                                  Pt2{58.9, 190.3}})};
    const PlacedBoard b{design, HomographyFrom4(design.Extent(), {Pt2{350.3, 30.2}, Pt2{575.6, 42.1}, Pt2{562.4, 195.7},
                                                                  Pt2{358.9, 180.3}})};
    RenderParams p;
    p.width = 640;
    p.height = 240;
    p.blur = 0.8;
    p.noise = 2;
    const std::vector<uint8_t> img = Render({a, b}, p);
    // The mask excludes a strip at the left border (nonzero: not searched).
    std::vector<uint8_t> mask(640 * 240, 0);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 24; ++x) mask[y * 640 + x] = 1;
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE(form);
        const Detect serial = Detector(form, img, mask, 640, 240, nullptr, 0);
        ASSERT_EQ(serial.count, form < 2 ? 54 : 108);
        for (int t : {1, 2, 3, 4}) {
            uint32_t size = 0, align = 0;
            QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(t), &size, &align);
            void* mem = std::aligned_alloc(align, size);
            QXB_THREADPOOL_HANDLE pool = nullptr;
            ASSERT_EQ(QXB_THREADPOOL_Create(t, mem, size, align, &pool), 0u);
            const Detect par = Detector(form, img, mask, 640, 240, pool, t);
            EXPECT_EQ(par.count, serial.count);
            EXPECT_EQ(par.boards, serial.boards);
            EXPECT_EQ(par.pts, serial.pts) << t;
            EXPECT_EQ(par.ids, serial.ids) << t;
            QXB_THREADPOOL_Destroy(pool);
            std::free(mem);
        }
    }
}

}  // namespace
