// The corner candidate search and the sub-pixel refinement must give, bit for
// bit, what their plain forms (cornersearch_ref.h) give: rendered boards
// under several windows, contrasts and exclusion images, textured random
// images, and refinement starts spread over rendered boards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "board_render.h"
#include "cornersearch_ref.h"
#include "cornersearch_rings.h"
#include "cornersubpix_edge.h"
#include "homo_test_util.h"
#include "qx_test_image.h"

namespace {

using namespace qxtest;

// Unpadded images (the step is the width), as the exclusion masks are.
using Img = Image<uint8_t>;

Img Unpadded(std::vector<uint8_t> px, int w, int h) {
    Img im(w, h, 0);
    im.px = std::move(px);
    return im;
}

Img Board(int w, int h, uint32_t seed) {
    CaseRanges r;
    r.width = w;
    r.height = h;
    r.fillMin = 0.5;
    r.fillMax = 0.9;
    r.maxTilt = 45;
    const Case c = MakeCase(Checkerboard(9, 7, 1.0), r, seed);
    return Unpadded(Render({c.board}, c.params), w, h);
}

// Blocky random texture: plenty of ring-test survivors and X-junctions of
// every contrast, and constant patches that give equal scores.
Img Texture(int w, int h, uint32_t seed, int cell) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> coarse(static_cast<size_t>((w / cell + 1) * (h / cell + 1)));
    for (uint8_t& v : coarse) v = static_cast<uint8_t>(rng() % 4 * 80);
    Img im(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.at(x, y) =
                static_cast<uint8_t>(coarse[static_cast<size_t>((y / cell) * (w / cell + 1) + x / cell)] + rng() % 8);
    return im;
}

struct Found {
    std::vector<float> pts;
    int32_t count = -1;
};

template <typename Fn>
Found Search(const Img& im, const std::vector<uint8_t>& excl, QXBI_CHECKERBOARD_LOC_PARAM prm, Fn fn) {
    const QXBI_SIZE size{im.w, im.h};
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, size, &bytes);
    ExactBuffer scratch(bytes);
    Found f;
    f.pts.assign(2 * QXBI_CHECKERBOARD_LOC_MAX, -1.0f);
    fn(im.data(), im.step, excl.data(), im.w, size, f.pts.data(), &f.count, prm, scratch.p, nullptr, 0);
    return f;
}

void ExpectSame(const Img& im, const std::vector<uint8_t>& excl, QXBI_CHECKERBOARD_LOC_PARAM prm) {
    const Found fast = Search(im, excl, prm, _QXBI_CheckerboardLocSym_8u_C1R_mt);
    const Found ref = Search(im, excl, prm, cbref::CheckerboardLocSym);
    ASSERT_EQ(fast.count, ref.count) << "win " << prm.win << " contrast " << prm.contrast;
    EXPECT_EQ(0, std::memcmp(fast.pts.data(), ref.pts.data(), sizeof(float) * 2 * static_cast<size_t>(ref.count)))
        << "win " << prm.win << " contrast " << prm.contrast;
}

TEST(CornerSearchPlainForm, RenderedBoardsEveryWindowAndContrast) {
    // Windows 3 and 5: one level, rings reaching past the border margin;
    // 8 and 12: coarse levels with small windows; 24: coarse levels with
    // windows of 6 and more.
    const int wins[] = {3, 5, 8, 12, 24};
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const Img im = Board(320, 240, 500 + seed);
        const std::vector<uint8_t> none(im.px.size(), 0);
        int found = 0;
        for (int win : wins)
            for (int contrast : {30, 8}) {
                SCOPED_TRACE(seed);
                ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{contrast, win, win, 10000});
                found += Search(im, none, QXBI_CHECKERBOARD_LOC_PARAM{contrast, win, win, 10000},
                                _QXBI_CheckerboardLocSym_8u_C1R_mt)
                             .count;
            }
        EXPECT_GT(found, 0);
    }
}

TEST(CornerSearchPlainForm, ExclusionCapacityAndRefinementWindow) {
    const Img im = Board(320, 240, 77);
    std::vector<uint8_t> excl(im.px.size(), 0);
    for (int y = 0; y < im.h; ++y)
        for (int x = im.w / 2; x < im.w; ++x) excl[static_cast<size_t>(y * im.w + x)] = (x + y) % 7 ? 1 : 0;
    ExpectSame(im, excl, QXBI_CHECKERBOARD_LOC_PARAM{30, 12, 12, 10000});
    ExpectSame(im, excl, QXBI_CHECKERBOARD_LOC_PARAM{30, 6, 9, 10000});
    const std::vector<uint8_t> none(im.px.size(), 0);
    ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{30, 10, 4, 7});
}

TEST(CornerSearchPlainForm, RandomTextures) {
    for (uint32_t seed = 1; seed <= 2; ++seed)
        for (int cell : {3, 9}) {
            const Img im = Texture(160 + 24 * static_cast<int>(seed), 120, seed, cell);
            const std::vector<uint8_t> none(im.px.size(), 0);
            for (int win : {3, 7, 16}) {
                SCOPED_TRACE(cell);
                ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{20, win, win, 10000});
            }
        }
}

void RefineFormsMatch();
bool HasAvx2();

// The search with the ring sums of eight centres in AVX2 lanes and without
// them: windows whose coarse levels take the short-ring test (8) and the
// scored levels (24), on a board and on texture.
TEST(CornerSearchPlainForm, RingSumFormsMatch) {
    const bool avx2 = HasAvx2();
    if (!avx2) std::printf("no AVX2 on this CPU: the AVX2 ring sums are not run\n");
    const Img board = Board(320, 240, 501), tex = Texture(208, 120, 3, 3);
    const std::vector<uint8_t> none(board.px.size(), 0), none2(tex.px.size(), 0);
    for (int use : {0, 1}) {
        if (use == 1 && !avx2) continue;
        SCOPED_TRACE(use ? "AVX2 ring sums" : "SSE2 ring sums");
        qx::target::setRingSumsAvx2(use);
        for (int win : {8, 24}) {
            ExpectSame(board, none, QXBI_CHECKERBOARD_LOC_PARAM{30, win, win, 10000});
            ExpectSame(tex, none2, QXBI_CHECKERBOARD_LOC_PARAM{20, win, win, 10000});
        }
    }
    qx::target::setRingSumsAvx2(-1);
}

bool HasAvx2() {
    uint32_t level = 0;
    _QXB_CheckCpuAvx(&level);
    return level >= 2;
}

// Both refinement forms from starts spread over a rendered board (some near
// the border, where the patch leaves the image) and over an axis-parallel
// board, whose gradients lie exactly on orientation-bin edges, every start
// refined in one call; the edge-line mask in its SSE2 form and, where the
// processor has it, its AVX2 form.
TEST(CornerRefinePlainForm, BothFormsMatch) {
    using qx::target::EdgeMaskPath;
    const bool avx2 = HasAvx2();
    if (!avx2) std::printf("no AVX2 on this CPU: the AVX2 edge-line mask is not run\n");
    for (const EdgeMaskPath path : {EdgeMaskPath::kSse, EdgeMaskPath::kAvx2}) {
        if (path == EdgeMaskPath::kAvx2 && !avx2) continue;
        SCOPED_TRACE(path == EdgeMaskPath::kSse ? "SSE2 mask" : "AVX2 mask");
        qx::target::setEdgeMaskPath(path);
        RefineFormsMatch();
    }
    qx::target::setEdgeMaskPath(EdgeMaskPath::kAuto);
}

void RefineFormsMatch() {
    Img grid(320, 240, 0);
    for (int y = 0; y < grid.h; ++y)
        for (int x = 0; x < grid.w; ++x) grid.at(x, y) = ((x / 16 + y / 16) % 2) ? 200 : 40;
    const Img board = Board(320, 240, 9);
    std::mt19937 rng(4);
    const Img* const images[] = {&board, &grid};
    for (const Img* im : images) {
        std::vector<float> start;
        for (int i = 0; i < 60; ++i) {
            if (im == &grid) {
                start.push_back(static_cast<float>(16 * (1 + rng() % 18)) + static_cast<float>(rng() % 9) / 4 - 1);
                start.push_back(static_cast<float>(16 * (1 + rng() % 13)) + static_cast<float>(rng() % 9) / 4 - 1);
            } else {
                start.push_back(static_cast<float>(rng() % 3200) / 10.0f);
                start.push_back(static_cast<float>(rng() % 2400) / 10.0f);
            }
        }
        const QXBI_SIZE size{im->w, im->h};
        for (int win : {2, 5, 11, 20})
            for (bool edge : {false, true}) {
                uint64_t bytes = 0;
                _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{win, win}, &bytes);
                ExactBuffer a(bytes), b(bytes);
                std::vector<float> fast = start, ref = start;
                const int n = static_cast<int>(start.size() / 2);
                if (edge)
                    _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(im->data(), im->step, size, fast.data(), n,
                                                              QXBI_SIZE{win, win}, 40, a.p, 0.001f);
                else
                    _QXBI_ChessboardCornerGetSubpix_8u_C1R(im->data(), im->step, size, fast.data(), n,
                                                           QXBI_SIZE{win, win}, 40, a.p, 0.001f);
                cbref::refine(im->data(), im->step, size, ref.data(), n, QXBI_SIZE{win, win}, 40, b.p, 0.001f, edge);
                EXPECT_EQ(0, std::memcmp(fast.data(), ref.data(), sizeof(float) * fast.size()))
                    << "win " << win << " edge " << edge << " axis-parallel " << (im == &grid);
            }
    }
}

// The exported direction search over orientations of every kind: spread
// over [0, pi], on the bin edges, beyond the range, NaN.
TEST(CornerRefinePlainForm, EdgeDirectionSearchMatches) {
    std::mt19937 rng(11);
    const float pi = 3.14159265358979f;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<float> o(50), m(50);
        const float d1 = static_cast<float>(rng() % 32) * pi / 32, d2 = static_cast<float>(rng() % 1000) / 1000 * pi;
        for (size_t i = 0; i < o.size(); ++i) {
            const uint32_t kind = rng() % 8;
            o[i] = kind < 3 ? d1 : kind < 6 ? d2 : static_cast<float>(rng() % 4000) / 1000 - 0.5f;
            if (trial % 50 == 0 && i == 7) o[i] = std::nanf("");
            m[i] = static_cast<float>(rng() % 100) / 10;
        }
        float a1[2] = {9, 9}, a2[2] = {9, 9}, b1[2] = {9, 9}, b2[2] = {9, 9};
        const int32_t ra = QXBI_Common_around_edge_orit(o.data(), m.data(), 50, a1, a2);
        const int32_t rb = cbref::aroundEdgeOrit(o.data(), m.data(), 50, b1, b2);
        ASSERT_EQ(ra, rb);
        EXPECT_EQ(0, std::memcmp(a1, b1, sizeof a1));
        EXPECT_EQ(0, std::memcmp(a2, b2, sizeof a2));
    }
}

}  // namespace
