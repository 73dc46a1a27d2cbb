// Pins of the stereo engine's scratch layouts and matcher output: the byte
// count and every block offset of each layout over a table of sizes that fit,
// and the multi-scale matcher's disparity maps and the median check's output
// on rendered pairs, as fingerprints of the values. A change of layout code or
// of the matcher's passes that moves one byte or one disparity shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qx_stereo_synth.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_msm.h"
#include "qxb3d_geo.h"
#include "qxb3d_math.h"

namespace {

// FNV-1a over 64-bit values.
class Fingerprint {
public:
    // Hashes the eight bytes of v lowest first, with an xor followed by a multiply per byte. Both
    // the values and the order of add calls shape the result.
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h_ = (h_ ^ ((v >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    }
    uint64_t value() const { return h_; }

private:
    // The FNV-1a 64-bit starting value.
    uint64_t h_ = 0xCBF29CE484222325ull;
};

// A base that is never dereferenced: only the offsets of the blocks count.
uint8_t* const kBase = reinterpret_cast<uint8_t*>(uintptr_t{1} << 40);

// Records the byte count and then each block's offset from kBase. A null block becomes UINT64_MAX
// so it cannot be confused with offset 0. N is taken from the array, so the table must have
// exactly as many slots as the layout writes.
template <int N>
void addTable(Fingerprint& f, void* const (&t)[N], uint64_t bytes) {
    f.add(bytes);
    for (void* p : t) {
        f.add(p == nullptr ? UINT64_MAX : static_cast<uint64_t>(static_cast<uint8_t*>(p) - kBase));
    }
}

// The sizes include zero, a negative width and one-pixel-wide shapes. Whatever the layout code
// yields for these is pinned as it stands.
const QXBI_SIZE kSizes[] = {{0, 0},     {1, 1},      {-5, 7},      {7, 5},         {33, 21},   {160, 120},
                            {641, 479}, {1280, 960}, {4096, 3000}, {20000, 15000}, {65536, 2}, {3, 65535}};

TEST(StereoPins, MatcherLayouts) {
    Fingerprint f;
    for (const QXBI_SIZE s : kSizes) {
        // b is zeroed once per size, not before each call. A call that leaves b unwritten
        // therefore hashes the previous call's count.
        uint64_t b = 0;
        void* t10[10];
        QXB3D_BINOSTEREO_MultiSgbm_alloc_mem(t10, s, kBase, &b);
        addTable(f, t10, b);
        _QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &b);
        f.add(b);
        void* t11[11];
        // The third argument is width * 2 + 1, for example 15 for the 7 x 5 size.
        QXB3D_BINOSTEREO_MSM_disp_to_up_alloc_mem(t11, s, s.width * 2 + 1, kBase, &b);
        addTable(f, t11, b);
        void* t7[7];
        QXB3D_BINOSTEREO_MSM_pyramid_two_pass_alloc_mem(t7, s, kBase, &b);
        addTable(f, t7, b);
        void* t28[28];
        QXB3D_BINOSTEREO_MSM_single_pyramid_alloc_mem(t28, s, kBase, &b);
        addTable(f, t28, b);
        void* t6[6];
        QXB3D_BINOSTEREO_MSM_select_check_alloc_mem(t6, s, kBase, &b);
        addTable(f, t6, b);
        _QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &b);
        f.add(b);
        _QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &b);
        f.add(b);
        _QXB3D_BINOSTEREO_BM_BufferSize(s, &b);
        f.add(b);
        _QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &b);
        f.add(b);
    }
    // The bin counts run from 0 up to UINT32_MAX to cover the extremes of the temporary layout.
    for (uint32_t bins : {0u, 1u, 17u, 288u, 65536u, 0xFFFFFFFFu}) {
        uint64_t b = 0;
        void* t2[2];
        QXB3D_BINOSTEREO_FUSE_DISP_initSpecTmp(bins, t2, kBase, &b);
        addTable(f, t2, b);
    }
    // Moving any recorded byte count or offset, or reordering the add calls, changes this value.
    EXPECT_EQ(f.value(), 16806956873622937852ull);
}

TEST(StereoPins, PipelineLayouts) {
    Fingerprint f;
    for (const QXBI_SIZE s : kSizes) {
        // The return value of each pipeline BufferSize call is hashed together with both of its
        // outputs, for two disparity counts per size.
        for (uint32_t D : {16u, 288u}) {
            uint64_t p = 0;
            uint64_t q = 0;
            f.add(QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(s, D, &p, &q));
            f.add(p);
            f.add(q);
        }
        uint64_t p = 0;
        uint64_t q = 0;
        f.add(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(s, &p, &q));
        f.add(p);
        f.add(q);
    }
    EXPECT_EQ(f.value(), 14149049356759461436ull);
}

TEST(StereoPins, MathLayouts) {
    Fingerprint f;
    const QXBI_SIZE sizes[] = {{0, 0}, {1, 1}, {3, 3}, {-2, 4}, {4, 9}, {9, 4}, {17, 5}, {100, 100}, {1000, 3}};
    for (const QXBI_SIZE s : sizes) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Det_BufferSize_32f(s, &b);
        f.add(b);
        _QXB3D_MATH_MAT_Det_BufferSize_64f(s, &b);
        f.add(b);
        _QXB3D_MATH_MAT_Inv_BufferSize_32f(s, &b);
        f.add(b);
        _QXB3D_MATH_MAT_Inv_BufferSize_64f(s, &b);
        f.add(b);
        // Every pair of sizes is tried, 81 combinations per precision.
        for (const QXBI_SIZE s2 : sizes) {
            _QXB3D_MATH_MAT_Solve_BufferSize_32f(s, s2, &b);
            f.add(b);
            _QXB3D_MATH_MAT_Solve_BufferSize_64f(s, s2, &b);
            f.add(b);
        }
        void* t4[4];
        _QXB3D_MATH_MAT_Svd_BufferLayout_32f(s, kBase, t4, &b);
        addTable(f, t4, b);
        _QXB3D_MATH_MAT_Svd_BufferLayout_64f(s, kBase, t4, &b);
        addTable(f, t4, b);
        _QXB3D_MATH_MAT_Svd_BufferSize_32f(s, &b);
        f.add(b);
        _QXB3D_MATH_MAT_Svd_BufferSize_64f(s, &b);
        f.add(b);
        _QXB3D_MATH_MAT_SvdSolve_BufferLayout_64f(s, kBase, t4, &b);
        addTable(f, t4, b);
        _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(s, &b);
        f.add(b);
    }
    // Point counts range from 0 to UINT32_MAX.
    for (uint32_t n : {0u, 1u, 3u, 5u, 100u, 1000000u, 0xFFFFFFFFu}) {
        uint64_t b = 0;
        void* t8[8];
        _QXB3D_MATH_PF_LS_BufferLayout_64f(n, kBase, t8, &b);
        addTable(f, t8, b);
        _QXB3D_MATH_PF_LSBufferSize_64f(n, &b);
        f.add(b);
        void* t9[9];
        _QXB3D_MATH_PF_Ransac_BufferLayout_64f(n, kBase, t9, &b);
        addTable(f, t9, b);
        _QXB3D_MATH_PF_RansacBufferSize_64f(n, &b);
        f.add(b);
    }
    EXPECT_EQ(f.value(), 11729739100449426209ull);
}

// The matcher's output on rendered pairs for every level count, window and
// penalty case; then the median check of the finest map.
TEST(StereoPins, MatcherOutput) {
    struct Case {
        qxtest::StereoScene scene;
        _QXB3D_BINOSTEREO_MSM_PARAM prm;
    };
    const Case cases[] = {
        {qxtest::SlantedScene(240, 160, 8.0, 20.0), {7, 0, 32, 3, 4}},
        {qxtest::SlantedScene(240, 160, 8.0, 20.0), {7, 0, 32, 2, 4}},
        {qxtest::SlantedScene(240, 160, 8.0, 20.0), {5, 0, 32, 1, 4}},
        {qxtest::BoxScene(200, 150, 30.0, 60.0), {9, 16, 64, 3, 9}},
        {qxtest::FrontoParallelScene(161, 121, 9.4), {5, 0, 32, 3, 0}},
    };
    Fingerprint f;
    for (const Case& c : cases) {
        const qxtest::StereoPair p = qxtest::RenderStereo(c.scene);
        const QXBI_SIZE size{p.width, p.height};
        uint64_t bytes = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(size, &bytes), QXB_STS_OK);
        // The 128 spare bytes cover the round-up below. For example, an address of 4101 rounds to
        // 4224, skipping 123 bytes, which stays within the slack.
        std::vector<uint8_t> scratch(bytes + 128);
        void* base = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch.data()) + 127) / 128 * 128);
        // The map is packed, with a row stride of p.width elements, matching the stride passed to
        // the matcher.
        std::vector<int16_t> disp(static_cast<size_t>(p.width) * p.height, 0);
        ASSERT_EQ(QXB3D_BINOSTEREO_MultSgbm(p.left.data(), p.width, p.right.data(), p.width, disp.data(), p.width, size,
                                            &c.prm, base),
                  QXB_STS_OK);
        // The cast to uint16_t keeps a negative disparity from being sign-extended: -1 is hashed
        // as 65535.
        for (int16_t v : disp) f.add(static_cast<uint16_t>(v));
        uint64_t mb = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(size, &mb), QXB_STS_OK);
        std::vector<uint8_t> ms(mb);
        std::vector<uint16_t> med(disp.size());
        // The median check reads the same disparity bits as unsigned 16-bit values.
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(reinterpret_cast<const uint16_t*>(disp.data()), p.width, med.data(),
                                               p.width, size, ms.data()),
                  QXB_STS_OK);
        for (uint16_t v : med) f.add(v);
    }
    // Any disparity or median value that changes in any case moves this fingerprint.
    EXPECT_EQ(f.value(), 15508209290735489098ull);
}

}  // namespace
