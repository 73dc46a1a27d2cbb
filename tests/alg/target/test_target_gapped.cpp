// The board-location routines with every scratch block placed apart: the
// area's sources are compiled into this program over the gapped carver of
// gapped_scratch.h, so a kernel that reads or writes past its own block into
// the next one (invisible in a buffer of exactly the reported size, where the
// next block is real memory) meets a poisoned gap (ASan) or leaves a changed
// canary. Small, odd, one-row and one-column images, noise, flat images and
// rendered boards; every SIMD level; the _mt forms on pools of several
// sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "board_render.h"
#include "gapped_scratch.h"
#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxb_threadpool.h"
#include "qxbi_calibboard.h"
#include "qxbi_cbsort.h"
#include "qxbi_circleboard.h"
#include "qxbi_cornersearch.h"
#include "qxbi_cornersubpix.h"

namespace {

using qx::common::SimdLevel;

class Pool {
public:
    explicit Pool(int32_t threads) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size, &align);
        mem_ = std::aligned_alloc(align, (size + align - 1) / align * align);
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

// A scratch buffer of exactly `bytes` (malloc: ASan sees its end).
struct Scratch {
    explicit Scratch(uint64_t bytes) : p(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes))) {}
    ~Scratch() { std::free(p); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* p;
};

// Images of the hostile kinds at one size (unpadded, step = width).
enum class Fill { kNoise, kBlack, kWhite, kStripes, kBoard };

std::vector<uint8_t> makeImage(Fill fill, int w, int h, uint32_t seed) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    switch (fill) {
        case Fill::kNoise:
            for (uint8_t& v : img) v = static_cast<uint8_t>(rng() & 255);
            break;
        case Fill::kBlack:
            break;
        case Fill::kWhite:
            std::fill(img.begin(), img.end(), 255);
            break;
        case Fill::kStripes:
            // Small dark and light squares: X-junctions everywhere.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = ((x / 4 + y / 4) & 1) ? 230 : 20;
            break;
        case Fill::kBoard: {
            qxtest::RenderParams p;
            p.width = w;
            p.height = h;
            p.background = 1.0;
            p.blur = 0.6;
            p.noise = 2;
            p.seed = seed;
            const double pitch = std::max(4.0, std::min(w, h) / 9.0);
            qxtest::PlacedBoard b{qxtest::Checkerboard(7, 6),
                                  {pitch, 0.1 * pitch, w * 0.1, -0.08 * pitch, pitch, h * 0.12, 0, 0, 1}};
            img = qxtest::Render({b}, p);
            break;
        }
    }
    return img;
}

const Fill kFills[] = {Fill::kNoise, Fill::kBlack, Fill::kWhite, Fill::kStripes, Fill::kBoard};

// Runs body at the wanted SIMD levels this CPU has, then restores the widest.
template <typename Body>
void atLevels(std::initializer_list<SimdLevel> wanted, const Body& body) {
    for (SimdLevel level : qxtest::simdLevelsRun(wanted)) {
        qx::common::setSimdLevelCap(level);
        SCOPED_TRACE(qxtest::simdLevelName(level));
        body();
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

template <typename Body>
void atEveryLevel(const Body& body) {
    atLevels({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512}, body);
}

// The corner search at small, odd and thin sizes, on its own and on pools.
TEST(TargetGapped, CornerSearchStaysInItsBlocks) {
    const QXBI_SIZE sizes[] = {{1, 1}, {1, 67}, {67, 1}, {3, 43}, {13, 11}, {65, 33}, {129, 47}};
    Pool pool3(3);
    ASSERT_TRUE(pool3.ok());
    struct Run {
        QXB_THREADPOOL_HANDLE pool;
        int32_t threads;
    };
    // Serial, a pool of as many workers as threads, and one sized for more.
    const Run runs[] = {{nullptr, 1}, {pool3.get(), 3}, {pool3.get(), 7}};
    atEveryLevel([&] {
        for (QXBI_SIZE s : sizes)
            for (const Run& r : runs) {
                uint64_t bytes = 0;
                _QXBI_CheckerboardLocSymBufferSize_8u_mt(r.pool, r.threads, s, &bytes);
                Scratch scratch(bytes);
                for (Fill fill : kFills) {
                    const std::vector<uint8_t> img = makeImage(fill, s.width, s.height, 7);
                    const std::vector<uint8_t> excl(img.size(), 0);
                    for (int win : {3, 12}) {
                        SCOPED_TRACE(testing::Message()
                                     << s.width << " x " << s.height << " fill " << static_cast<int>(fill) << " win "
                                     << win << " threads " << r.threads);
                        std::vector<float> pts(2 * 10000);
                        int32_t count = -1;
                        qxtest::armGaps();
                        _QXBI_CheckerboardLocSym_8u_C1R_mt(img.data(), s.width, excl.data(), s.width, s, pts.data(),
                                                           &count, QXBI_CHECKERBOARD_LOC_PARAM{20, win, 3, 10000},
                                                           scratch.p, r.pool, r.threads);
                        EXPECT_EQ(qxtest::disarmGaps(), 0);
                        EXPECT_GE(count, 0);
                    }
                }
            }
    });
}

// The sub-pixel refinement at every window (its blocks depend on it).
TEST(TargetGapped, SubpixStaysInItsBlocks) {
    const int w = 131, h = 97;
    atEveryLevel([&] {
        for (Fill fill : kFills) {
            const std::vector<uint8_t> img = makeImage(fill, w, h, 3);
            for (int win : {1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 20, 31, 45}) {
                SCOPED_TRACE(testing::Message() << "fill " << static_cast<int>(fill) << " win " << win);
                uint64_t bytes = 0;
                _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{win, win}, &bytes);
                Scratch scratch(bytes);
                std::vector<float> pts = {65.3f, 48.7f, 10.0f, 10.0f, 120.5f, 90.5f, 1.0f, 1.0f, 60.0f, 40.0f};
                std::vector<float> pts2 = pts;
                qxtest::armGaps();
                _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(img.data(), w, QXBI_SIZE{w, h}, pts.data(), 5,
                                                          QXBI_SIZE{win, win}, 40, scratch.p, 0.001f);
                _QXBI_ChessboardCornerGetSubpix_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, pts2.data(), 5,
                                                       QXBI_SIZE{win, win}, 40, scratch.p, 0.001f);
                EXPECT_EQ(qxtest::disarmGaps(), 0);
            }
        }
    });
}

// The grid ordering of the corners a search finds, and of random points.
TEST(TargetGapped, CornerSortStaysInItsBlocks) {
    const int w = 160, h = 120;
    atEveryLevel([&] {
        for (Fill fill : kFills) {
            const std::vector<uint8_t> img = makeImage(fill, w, h, 5);
            std::mt19937 rng(11);
            for (int n : {0, 1, 2, 3, 5, 17, 42, 130}) {
                std::vector<float> corners(2 * static_cast<size_t>(std::max(n, 1)));
                for (int i = 0; i < n; ++i) {
                    corners[2 * i] = static_cast<float>(rng() % (w * 8)) / 8.0f;
                    corners[2 * i + 1] = static_cast<float>(rng() % (h * 8)) / 8.0f;
                }
                for (int radius : {1, 3, 7}) {
                    SCOPED_TRACE(testing::Message()
                                 << "fill " << static_cast<int>(fill) << " n " << n << " radius " << radius);
                    uint64_t bytes = 0;
                    _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
                    Scratch scratch(bytes);
                    std::vector<float> points(2 * static_cast<size_t>(std::max(n, 1)));
                    std::vector<int32_t> ids(2 * static_cast<size_t>(std::max(n, 1)));
                    uint32_t count = 0;
                    QXBI_SIZE pattern{};
                    QXB_ALG_STATUS status = 0;
                    qxtest::armGaps();
                    _QXBI_CheckerboardCornerSort_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, corners.data(), n,
                                                        points.data(), ids.data(), &count, &pattern, &status,
                                                        QXBI_CB_SORT_CFG{radius, 6, 5, 0, 1}, scratch.p);
                    EXPECT_EQ(qxtest::disarmGaps(), 0);
                    int32_t boards = 3;
                    std::vector<int32_t> counts(3);
                    std::vector<QXBI_SIZE> patterns(3);
                    std::vector<QXB_ALG_STATUS> statuses(3);
                    qxtest::armGaps();
                    _QXBI_CheckerboardCornerSortMul_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, corners.data(), n, &boards,
                                                           points.data(), ids.data(), counts.data(), patterns.data(),
                                                           statuses.data(), QXBI_CB_SORT_CFG{radius, 6, 5, 1, 0},
                                                           scratch.p);
                    EXPECT_EQ(qxtest::disarmGaps(), 0);
                }
            }
        }
    });
}

// Board location of every type through the one entry, on hostile images
// and a rendered board, at the smallest regions and odd ones, serial and on
// pools.
TEST(TargetGapped, BoardLocationStaysInItsBlocks) {
    const QXBI_SIZE sizes[] = {{64, 64}, {65, 97}, {131, 67}};
    Pool pool3(3);
    ASSERT_TRUE(pool3.ok());
    struct Run {
        QXB_THREADPOOL_HANDLE pool;
        int32_t threads;
    };
    const Run runs[] = {{nullptr, 1}, {pool3.get(), 5}};
    // The kernels' vector forms are run at every level by the tests above;
    // here the plain form and the widest.
    atLevels({SimdLevel::kPlain, SimdLevel::kAvx512}, [&] {
        for (QXBI_SIZE s : sizes)
            for (const Run& r : runs) {
                uint64_t bytes = 0;
                ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(r.pool, r.threads, s, QXBI_SIZE{6, 5}, &bytes), 0u);
                Scratch scratch(bytes);
                for (Fill fill : kFills) {
                    const std::vector<uint8_t> img = makeImage(fill, s.width, s.height, 9);
                    for (int type = 1; type <= 11; ++type) {
                        SCOPED_TRACE(testing::Message()
                                     << s.width << " x " << s.height << " fill " << static_cast<int>(fill) << " type "
                                     << type << " threads " << r.threads);
                        QXBI_CALIBBOARD_CFG c{};
                        c.cols = 6;
                        c.rows = 5;
                        c.boardType = type;
                        c.contrast = 30;
                        c.searchWin = 3;
                        c.winMode = 1;
                        c.prefilter = 1;
                        c.circularity = 60;
                        c.shrink = 1;
                        c.polarity = 1;
                        c.sortColour = 1;
                        std::vector<float> pts(2 * 10000);
                        std::vector<int32_t> ids(2 * 10000);
                        int32_t count = 0;
                        QXBI_SIZE pattern{};
                        qxtest::armGaps();
                        QXBI_CalibboardLoc_8u_C1R_mt(img.data(), s.width, QXBI_POINT{0, 0}, s, s, pts.data(),
                                                     ids.data(), &count, &pattern, &c, scratch.p, r.pool, r.threads);
                        EXPECT_EQ(qxtest::disarmGaps(), 0);
                    }
                }
            }
    });
}

// The masked forms take regions down to one pixel: every route carves its
// blocks (the routes' carves overlap) and refuses or finds nothing.
TEST(TargetGapped, MaskedLocationOfTinyRegionsStaysInItsBlocks) {
    const QXBI_SIZE sizes[] = {{1, 1}, {1, 70}, {70, 1}, {5, 3}, {63, 64}};
    for (QXBI_SIZE s : sizes)
        for (Fill fill : {Fill::kNoise, Fill::kStripes}) {
            const std::vector<uint8_t> img = makeImage(fill, s.width, s.height, 4);
            const std::vector<uint8_t> mask(img.size(), 1);
            uint64_t bytes = 0;
            _QXBI_CalibboardLocBufferSize_8u(s, QXBI_SIZE{6, 5}, &bytes);
            Scratch scratch(bytes);
            for (int type = 1; type <= 11; ++type) {
                SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " type " << type);
                QXBI_CALIBBOARD_CFG c{6, 5, type, 0, 0, 30, 3, 1, 1, 60, 0, 0, 1, 0, 1, 0, 1};
                std::vector<float> pts(2 * 10000);
                std::vector<int32_t> ids(2 * 10000);
                int32_t count = 0;
                QXBI_SIZE pattern{};
                qxtest::armGaps();
                const QXB_ALG_STATUS st =
                    QXBI_CalibboardLoc_8u_C1RM(img.data(), s.width, mask.data(), s.width, QXBI_POINT{0, 0}, s, s,
                                               pts.data(), ids.data(), &count, &pattern, &c, scratch.p);
                EXPECT_EQ(qxtest::disarmGaps(), 0);
                EXPECT_NE(st, 0u);
                EXPECT_EQ(count, 0);
            }
        }
}

}  // namespace
