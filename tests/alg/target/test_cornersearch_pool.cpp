// The corner candidate search on thread pools of 1, 2, 4 and 8 workers gives
// the serial result bit for bit; a pool larger than the sized thread count,
// or a thread count below 1, takes the serial path. On a pool the level
// set-up (sampling, mask copy, border), the ring test with its listing and
// the clearing of the score spans run in row bands, and the short-ring test,
// the scoring and the suppression in list ranges on the workers (the
// order-dependent clearing replayed on the calling thread): several boards
// and a textured patch, windows whose levels take each of those passes with
// long lists, sides that no level factor or band height divides, and every
// SIMD level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxb_threadpool.h"
#include "qxbi_cornersearch.h"

namespace {

using namespace qxtest;

class Pool {
public:
    explicit Pool(int32_t threads) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size, &align);
        mem_ = std::aligned_alloc(align, size);
        ok_ = QXB_THREADPOOL_Create(threads, mem_, size, align, &h_) == 0;
    }
    ~Pool() {
        if (ok_) QXB_THREADPOOL_Destroy(h_);
        std::free(mem_);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    QXB_THREADPOOL_HANDLE get() const { return h_; }
    bool ok() const { return ok_; }

private:
    void* mem_ = nullptr;
    QXB_THREADPOOL_HANDLE h_ = nullptr;
    bool ok_ = false;
};

struct Found {
    std::vector<float> pts;
    int32_t count = 0;
};

// img is unpadded like the exclusion mask excl (both steps are the width).
Found Search(const Image<uint8_t>& img, const std::vector<uint8_t>& excl, int win, int cap = 10000,
             QXB_THREADPOOL_HANDLE pool = nullptr, int32_t threads = 0, int rwin = -1) {
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(pool, threads, img.size(), &bytes);
    ExactBuffer scratch(bytes);
    // Leftovers, as an earlier call may hand the scratch over: no result
    // may depend on them.
    std::memset(scratch.p, 0xA5, static_cast<size_t>(bytes));
    Found f;
    f.pts.assign(2 * 10000, -1.0f);
    const QXBI_CHECKERBOARD_LOC_PARAM prm{30, win, rwin < 0 ? win : rwin, cap};
    _QXBI_CheckerboardLocSym_8u_C1R_mt(img.data(), img.step, excl.data(), img.w, img.size(), f.pts.data(), &f.count,
                                       prm, scratch.p, pool, threads);
    return f;
}

struct Board {
    Image<uint8_t> img;  // unpadded
    std::vector<Pt2> truth;
};

Board MakeBoard(int sqX, int sqY, double side, double ox, double oy, double turnDeg, int W, int H, double blur = 0.8) {
    const BoardDesign d = Checkerboard(sqX, sqY, 0.6);
    const double th = turnDeg * 3.14159265358979 / 180;
    const double c = std::cos(th) * side, s = std::sin(th) * side;
    PlacedBoard b{d, {c, -s, ox, s, c, oy, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = blur;
    p.black = 30;
    p.white = 220;
    Board r{Image<uint8_t>(W, H, 0), TruthPoints(b, Camera{})};
    r.img.px = Render({b}, p);
    return r;
}

TEST(CornerSearch, PoolsGiveTheSerialResult) {
    const Board b = MakeBoard(9, 7, 20, 30.3, 25.6, 11, 256, 200);
    const std::vector<uint8_t> excl(b.img.px.size(), 0);
    const Found serial = Search(b.img, excl, 6);
    ASSERT_GT(serial.count, 30);
    for (int t : {1, 2, 4, 8}) {
        Pool pool(t);
        ASSERT_TRUE(pool.ok());
        const Found par = Search(b.img, excl, 6, 10000, pool.get(), t);
        ASSERT_EQ(par.count, serial.count) << t;
        EXPECT_EQ(par.pts, serial.pts) << t;
        // A pool with more workers than the scratch was sized for, and a
        // thread count below 1, take the serial path.
        if (t > 1) {
            const Found under = Search(b.img, excl, 6, 10000, pool.get(), 1);
            EXPECT_EQ(under.pts, serial.pts);
        }
        const Found zero = Search(b.img, excl, 6, 10000, pool.get(), 0);
        EXPECT_EQ(zero.pts, serial.pts);
    }
}

// Four boards at several scales and turns and a patch of blocky random
// texture (many ring-test survivors, X-junctions of every contrast and equal
// scores) in one 640 x 480 image.
Image<uint8_t> SeveralBoards() {
    constexpr int W = 640, H = 480;
    std::vector<PlacedBoard> boards;
    const double turns[4] = {0, 11, -23, 37};
    for (int b = 0; b < 4; ++b) {
        const double side = 14 + 4 * b, th = turns[b] * 3.14159265358979 / 180;
        const double c = std::cos(th) * side, s = std::sin(th) * side;
        boards.push_back(
            PlacedBoard{Checkerboard(7, 5, 0.6), {c, -s, 40.3 + 300 * (b % 2), s, c, 30.6 + 220 * (b / 2), 0, 0, 1}});
    }
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.noise = 2;
    p.black = 30;
    p.white = 220;
    Image<uint8_t> img(W, H, 0);
    img.px = Render(boards, p);
    uint32_t seed = 7;
    for (int y = 200; y < 280; ++y)
        for (int x = 240; x < 400; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int cell = ((x / 5) * 7 + (y / 5) * 13) % 4;
            img.at(x, y) = static_cast<uint8_t>(cell * 70 + (seed >> 29));
        }
    return img;
}

// Blocky random texture (cells of `cell` pixels in four grey levels plus
// noise below `noise`): long lists at every pass, strong pixels whose
// clearing reaches across the pool ranges.
Image<uint8_t> Texture(int W, int H, int cell, uint32_t seed, uint32_t noise) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> coarse(static_cast<size_t>((W / cell + 1) * (H / cell + 1)));
    for (uint8_t& v : coarse) v = static_cast<uint8_t>(rng() % 4 * 80);
    Image<uint8_t> im(W, H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            im.at(x, y) = static_cast<uint8_t>(coarse[static_cast<size_t>((y / cell) * (W / cell + 1) + x / cell)] +
                                               rng() % noise);
    return im;
}

TEST(CornerSearch, PoolsGiveTheSerialResultOnSeveralBoards) {
    const Image<uint8_t> boards = SeveralBoards(), texture = Texture(320, 240, 9, 5, 8);
    const std::vector<uint8_t> none1(boards.px.size(), 0), none2(texture.px.size(), 0);
    // 4: one level, its ring test over the whole image; 8: a short-ring
    // level, then full resolution; 12: a short-ring level, a scored coarse
    // level, full resolution.
    for (int win : {4, 8, 12})
        for (int image = 0; image < 2; ++image) {
            SCOPED_TRACE(win * 10 + image);
            const Image<uint8_t>& img = image == 0 ? boards : texture;
            const std::vector<uint8_t>& excl = image == 0 ? none1 : none2;
            const Found serial = Search(img, excl, win);
            ASSERT_GT(serial.count, 15);
            for (int t : {1, 2, 3, 4}) {
                Pool pool(t);
                ASSERT_TRUE(pool.ok());
                const Found par = Search(img, excl, win, 10000, pool.get(), t);
                ASSERT_EQ(par.count, serial.count) << t;
                EXPECT_EQ(par.pts, serial.pts) << t;
            }
        }
}

// Sides that no level factor divides (the levels drop the last columns and
// rows, the pool bands end short) and lists dense enough for the banded
// passes at every level: blocky texture (long lists, strong pixels close
// together) and a board, windows of one level (4), of a short-ring and a
// scored coarse level (12) and of two scored coarse levels (24), pools of 3
// and 2 workers in turn, at every SIMD level this CPU has (the ring test,
// the ring sums and the row comparison take their vector forms). Under
// ThreadSanitizer, whose concern is the pool and not the lane forms, the
// widest level only (the sweep runs some 30 times slower there).
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(CornerSearch, PoolsGiveTheSerialResultOnOddSidesAtEverySimdLevel) {
    using qx::common::SimdLevel;
    const Image<uint8_t> texture = Texture(645, 491, 5, 11, 8);
    const Board board = MakeBoard(11, 8, 37, 41.7, 33.2, -17, 643, 487);
    const Image<uint8_t>* const images[] = {&texture, &board.img};
    const std::vector<uint8_t> none(texture.px.size(), 0);  // the larger image
    Pool two(2), three(3);
    ASSERT_TRUE(two.ok() && three.ok());
    const std::vector<SimdLevel> levels =
        kThreadSanitizer ? std::vector<SimdLevel>{qx::common::usableSimdLevel()}
                         : simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512});
    for (size_t at = 0; at < levels.size(); ++at) {
        const SimdLevel level = levels[at];
        qx::common::setSimdLevelCap(level);
        // The widest level on the pool of 3, the next on the pool of 2, ...
        const bool onThree = (levels.size() - at) % 2 == 1;
        const Pool& pool = onThree ? three : two;
        const int32_t t = onThree ? 3 : 2;
        for (int win : {4, 12, 24}) {
            int32_t found = 0;
            for (const Image<uint8_t>* img : images) {
                SCOPED_TRACE(testing::Message() << simdLevelName(level) << " win " << win << " pool " << t
                                                << (img == &texture ? " texture" : " board"));
                const Found serial = Search(*img, none, win);
                found += serial.count;
                const Found par = Search(*img, none, win, 10000, pool.get(), t);
                ASSERT_EQ(par.count, serial.count);
                EXPECT_EQ(par.pts, serial.pts);
            }
            EXPECT_GT(found, 50) << win;
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

}  // namespace
