// The checkerboard detector with thread pools of 1, 2 and 4 workers gives
// the serial result bit for bit.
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
};

Detect Detector(const std::vector<uint8_t>& img, int W, int H, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(pool, threads, QXBI_SIZE{W, H}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    const QXBI_CHECKERBOARD_CORNER_CFG cfg{9, 6, 30, 20, 3, 1, 1, 0, 0};
    Detect d;
    EXPECT_EQ(QXBI_CheckerboardCornerSym_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, d.pts.data(), d.ids.data(), &d.count,
                                                &d.pattern, &cfg, scratch.p, pool, threads),
              0u);
    return d;
}

TEST(CbCornerPool, PoolsGiveTheSerialResult) {
    const BoardDesign design = Checkerboard(10, 7, 0.8);
    const PlacedBoard b{design, HomographyFrom4(design.Extent(), {Pt2{50.3, 40.2}, Pt2{275.6, 52.1}, Pt2{262.4, 205.7},
                                                                  Pt2{58.9, 190.3}})};
    RenderParams p;
    p.width = 320;
    p.height = 240;
    p.blur = 0.8;
    p.noise = 2;
    const std::vector<uint8_t> img = Render({b}, p);
    const Detect serial = Detector(img, 320, 240, nullptr, 0);
    ASSERT_EQ(serial.count, 54);
    for (int t : {1, 2, 4}) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(t), &size, &align);
        void* mem = std::aligned_alloc(align, size);
        QXB_THREADPOOL_HANDLE pool = nullptr;
        ASSERT_EQ(QXB_THREADPOOL_Create(t, mem, size, align, &pool), 0u);
        const Detect par = Detector(img, 320, 240, pool, t);
        EXPECT_EQ(par.count, serial.count);
        EXPECT_EQ(par.pts, serial.pts) << t;
        EXPECT_EQ(par.ids, serial.ids) << t;
        QXB_THREADPOOL_Destroy(pool);
        std::free(mem);
    }
}

}  // namespace
