// Hostile callers of the stereo engine, eleventh set: the multi-frame depth
// fusion across frames of different sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qxb3d_binostereo_fuse.h"
#include "stereo_test_util.h"

namespace {

// A fusion context for maps up to 64 x 64 in its own blocks.
struct Fusion {
    qxtest::Block persist, scratch;
    void* ctx = nullptr;
    Fusion() {
        uint64_t pb = 0, sb = 0;
        EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(QXBI_SIZE{64, 64}, &pb, &sb), QXB_STS_OK);
        persist = qxtest::alignedBlock(pb, 0x5C);
        scratch = qxtest::alignedBlock(sb, 0xC5);
        EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Init(QXBI_SIZE{64, 64}, &ctx, persist.get(), scratch.get()), QXB_STS_OK);
    }
    // One frame of w x h: depth d everywhere, intensity g everywhere (none
    // for mode 3); the process type's region, blur, threshold and peak.
    std::vector<uint16_t> run(int w, int h, int mode, uint16_t d, uint8_t g) {
        const std::vector<uint16_t> depth(static_cast<size_t>(w) * h, d);
        const std::vector<uint8_t> intensity(depth.size(), g);
        std::vector<uint16_t> out(depth.size(), 0);
        const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT in{w, h, mode == 3 ? nullptr : intensity.data(), depth.data()};
        const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT o{out.data()};
        const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg{5, 5, w - 6, h - 6, 11, mode, 155, 1, 70, 0, 0};
        EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &in, &o, &cfg), QXB_STS_OK);
        return out;
    }
};

// A frame of another size starts the history anew, and the frames before it
// have no bearing on what follows: a weighted fusion after an unweighted
// frame of the new size compares against no earlier weights, as after
// creation, not against the weights of a frame of the old size (laid out
// for another width). The oracle is a fresh context that sees only the
// frames of the new size; with intensity at the peak the new frame's weights
// are 255 inside the border, so against no earlier weights the new depth
// wins, and against the old frame's weights (also 255) both count and the
// depths are averaged. Both weighted modes, old sizes of other width and of
// the same width.
TEST(StereoHostile11, FusionAfterASizeChangeIgnoresTheOldFramesWeights) {
    struct Case {
        int oldW, oldH, mode;
    };
    for (const Case& k : {Case{40, 30, 2}, Case{40, 30, 1}, Case{30, 50, 2}, Case{64, 64, 1}}) {
        SCOPED_TRACE(::testing::Message() << "old " << k.oldW << " x " << k.oldH << ", mode " << k.mode);
        const int w = 30, h = 40;
        Fusion fresh;
        fresh.run(w, h, 3, 100, 0);
        const std::vector<uint16_t> want = fresh.run(w, h, k.mode, 300, 70);
        ASSERT_EQ(want[static_cast<size_t>(20) * w + 15], 300);

        Fusion used;
        used.run(k.oldW, k.oldH, k.mode, 1000, 70);
        used.run(w, h, 3, 100, 0);
        const std::vector<uint16_t> got = used.run(w, h, k.mode, 300, 70);
        // Inside the fusion window: the fused-map buffer outside it is left
        // to whatever scratch held.
        for (int y = 5; y <= h - 6; ++y)
            for (int x = 5; x < w - 6; ++x)
                ASSERT_EQ(got[static_cast<size_t>(y) * w + x], want[static_cast<size_t>(y) * w + x])
                    << "at " << x << ", " << y;
    }
}

}  // namespace
