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
#include "qxbi_circlesort.h"
#include "qxbi_cornersearch.h"
#include "qxbi_cornersubpix.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_halcircle.h"
#include "qxbi_orientmark.h"

namespace {

using qx::common::SimdLevel;

// Owns one thread pool together with the aligned block it is built in. The constructor asks the
// library for a size and an alignment, allocates the block, and records in ok_ whether Create
// returned 0. Tests ASSERT ok() before they pass get() on, and copying is deleted so only one
// owner ever destroys the pool and frees its block.
class Pool {
public:
    explicit Pool(int32_t threads) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size, &align);
        // std::aligned_alloc wants a size that is a whole multiple of the alignment, so the
        // reported size is rounded up. For example, size 100 and align 64 give (100 + 63) / 64 *
        // 64 = 128 bytes.
        mem_ = std::aligned_alloc(align, (size + align - 1) / align * align);
        // The exact reported size, not the rounded one, is handed to Create; the extra tail bytes
        // are only there for aligned_alloc.
        ok_ = QXB_THREADPOOL_Create(threads, mem_, size, align, &h_) == 0;
    }
    ~Pool() {
        // Destroy runs only for a pool that Create built. The block is freed in every case and
        // only after Destroy, because the pool lives inside it.
        if (ok_) QXB_THREADPOOL_Destroy(h_);
        std::free(mem_);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    QXB_THREADPOOL_HANDLE get() const { return h_; }
    bool ok() const { return ok_; }

private:
    // Holds the pool's storage for the object's whole lifetime.
    void* mem_ = nullptr;
    QXB_THREADPOOL_HANDLE h_ = nullptr;
    bool ok_ = false;
};

// A scratch buffer of exactly `bytes` (malloc: ASan sees its end).
struct Scratch {
    // A zero-byte request becomes one byte so that malloc is always asked for a real block, which
    // the routines under test then get as their scratch.
    explicit Scratch(uint64_t bytes) : p(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes))) {}
    ~Scratch() { std::free(p); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* p;
};

// Images of the hostile kinds at one size (unpadded, step = width).
enum class Fill { kNoise, kBlack, kWhite, kStripes, kBoard };

// Each (fill, seed) pair gives the same image on every run: noise draws from an mt19937 seeded
// here, and the board render takes the seed through its parameters. The image is w * h bytes with
// no padding, so callers pass the width as the step.
std::vector<uint8_t> makeImage(Fill fill, int w, int h, uint32_t seed) {
    // The size is formed in size_t. A 1 x 1 request gives one byte, and the vector's
    // value-initialisation makes every pixel 0 before the switch.
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    switch (fill) {
        case Fill::kNoise:
            for (uint8_t& v : img) v = static_cast<uint8_t>(rng() & 255);
            break;
        case Fill::kBlack:
            // Black needs no work: the vector is already all zeros.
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
            // The pitch is a ninth of the shorter side, but never below 4 pixels. For example, 129
            // x 47 gives 47 / 9 ≈ 5.2, while 65 x 33 gives 3.7 and is raised to 4.
            const double pitch = std::max(4.0, std::min(w, h) / 9.0);
            // The board's offsets are fractions of w and h, and its other terms are multiples of
            // the pitch, so the same placement scales down to the smallest images.
            qxtest::PlacedBoard b{qxtest::Checkerboard(7, 6),
                                  {pitch, 0.1 * pitch, w * 0.1, -0.08 * pitch, pitch, h * 0.12, 0, 0, 1}};
            img = qxtest::Render({b}, p);
            break;
        }
    }
    return img;
}

// Lists all five Fill values, so loops over kFills cover every image kind.
const Fill kFills[] = {Fill::kNoise, Fill::kBlack, Fill::kWhite, Fill::kStripes, Fill::kBoard};

// Runs body at the wanted SIMD levels this CPU has, then restores the widest.
template <typename Body>
void atLevels(std::initializer_list<SimdLevel> wanted, const Body& body) {
    // Levels the CPU lacks are not run at all. The SCOPED_TRACE names the active level in every
    // failure raised from body.
    for (SimdLevel level : qxtest::simdLevelsRun(wanted)) {
        qx::common::setSimdLevelCap(level);
        SCOPED_TRACE(qxtest::simdLevelName(level));
        // An ASSERT that fails inside body returns only from body, so the loop continues and the
        // cap below is still restored.
        body();
    }
    // Later tests start from the widest cap whatever level ran last here.
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

template <typename Body>
void atEveryLevel(const Body& body) {
    // All four levels are asked for; on a CPU without AVX-512, for instance, only the first three
    // run.
    atLevels({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512}, body);
}

// The corner search at small, odd and thin sizes, on its own and on pools.
TEST(TargetGapped, CornerSearchStaysInItsBlocks) {
    // Sizes are {width, height}, so {1, 67} is one column and {67, 1} is one row. The rest are odd
    // or tiny, so vector tails and borders get hit.
    const QXBI_SIZE sizes[] = {{1, 1}, {1, 67}, {67, 1}, {3, 43}, {13, 11}, {65, 33}, {129, 47}};
    Pool pool3(3);
    // Every run below uses pool3's handle, so the test stops if the pool could not be built.
    ASSERT_TRUE(pool3.ok());
    struct Run {
        QXB_THREADPOOL_HANDLE pool;
        int32_t threads;
    };
    // Serial, a pool of as many workers as threads, and one sized for more.
    const Run runs[] = {{nullptr, 1}, {pool3.get(), 3}, {pool3.get(), 7}};
    // The whole sweep, sizes by runs by fills by windows, is repeated at each SIMD level.
    atEveryLevel([&] {
        for (QXBI_SIZE s : sizes)
            for (const Run& r : runs) {
                uint64_t bytes = 0;
                // The size depends on the pool, the thread count and the image size but not on the
                // window or the image content. One exact scratch therefore serves every fill and
                // both windows of this size and run.
                _QXBI_CheckerboardLocSymBufferSize_8u_mt(r.pool, r.threads, s, &bytes);
                Scratch scratch(bytes);
                for (Fill fill : kFills) {
                    const std::vector<uint8_t> img = makeImage(fill, s.width, s.height, 7);
                    // The exclusion image is all zeros, with the same size and step as the image.
                    const std::vector<uint8_t> excl(img.size(), 0);
                    for (int win : {3, 12}) {
                        SCOPED_TRACE(testing::Message()
                                     << s.width << " x " << s.height << " fill " << static_cast<int>(fill) << " win "
                                     << win << " threads " << r.threads);
                        // Room for 10000 x,y pairs, the same count passed as the parameter's last
                        // field.
                        std::vector<float> pts(2 * 10000);
                        // It starts at -1, so EXPECT_GE shows that the call wrote a count even on
                        // images too small to hold a corner.
                        int32_t count = -1;
                        // The arm/disarm pair brackets exactly one call, so any gap damage is tied
                        // to this size, fill, window and thread count; disarmGaps must report 0.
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
    // Both sides are odd, so row ends fall off any vector width.
    const int w = 131, h = 97;
    atEveryLevel([&] {
        for (Fill fill : kFills) {
            const std::vector<uint8_t> img = makeImage(fill, w, h, 3);
            // Windows run from 1 to 45, even and odd, because the scratch carve changes with the
            // window. The size is therefore asked for again inside this loop.
            for (int win : {1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 20, 31, 45}) {
                SCOPED_TRACE(testing::Message() << "fill " << static_cast<int>(fill) << " win " << win);
                uint64_t bytes = 0;
                // The refinement's scratch depends only on the window, not on the image size.
                _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{win, win}, &bytes);
                Scratch scratch(bytes);
                // Five x,y starts, two of them close to a border: (1, 1) and (120.5, 90.5) on a
                // 131 x 97 image. With wide windows the patch around them runs past the image
                // edge.
                std::vector<float> pts = {65.3f, 48.7f, 10.0f, 10.0f, 120.5f, 90.5f, 1.0f, 1.0f, 60.0f, 40.0f};
                // The refinement moves the points in place, so the second form gets its own copy
                // of the same starts.
                std::vector<float> pts2 = pts;
                qxtest::armGaps();
                // The two forms run one after the other on the same scratch within one arm, so
                // disarmGaps checks both at once. The 40 and 0.001f are the iteration limit and
                // epsilon.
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
    // The image is larger than any corner set needs, so the random points below all land inside
    // it.
    const int w = 160, h = 120;
    atEveryLevel([&] {
        for (Fill fill : kFills) {
            const std::vector<uint8_t> img = makeImage(fill, w, h, 5);
            // Reseeded for each fill, so each n draws the same points on every run.
            std::mt19937 rng(11);
            for (int n : {0, 1, 2, 3, 5, 17, 42, 130}) {
                // At least one pair is allocated, so with n = 0 the pointers still point at
                // storage.
                std::vector<float> corners(2 * static_cast<size_t>(std::max(n, 1)));
                for (int i = 0; i < n; ++i) {
                    // Coordinates sit on an eighth-pixel lattice inside the image. For w = 160,
                    // rng() % 1280 / 8 gives 0 to 159.875.
                    corners[2 * i] = static_cast<float>(rng() % (w * 8)) / 8.0f;
                    corners[2 * i + 1] = static_cast<float>(rng() % (h * 8)) / 8.0f;
                }
                for (int radius : {1, 3, 7}) {
                    SCOPED_TRACE(testing::Message()
                                 << "fill " << static_cast<int>(fill) << " n " << n << " radius " << radius);
                    uint64_t bytes = 0;
                    // The ordering's scratch depends only on the number of points.
                    _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
                    Scratch scratch(bytes);
                    std::vector<float> points(2 * static_cast<size_t>(std::max(n, 1)));
                    std::vector<int32_t> ids(2 * static_cast<size_t>(std::max(n, 1)));
                    uint32_t count = 0;
                    QXBI_SIZE pattern{};
                    // These outputs are not checked; this test looks only at the gaps.
                    QXB_ALG_STATUS status = 0;
                    qxtest::armGaps();
                    _QXBI_CheckerboardCornerSort_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, corners.data(), n,
                                                        points.data(), ids.data(), &count, &pattern, &status,
                                                        QXBI_CB_SORT_CFG{radius, 6, 5, 0, 1}, scratch.p);
                    EXPECT_EQ(qxtest::disarmGaps(), 0);
                    // The multi form reuses this scratch, points and ids. Its per-board counts,
                    // patterns and statuses have three slots, matching boards.
                    int32_t boards = 3;
                    std::vector<int32_t> counts(3);
                    std::vector<QXBI_SIZE> patterns(3);
                    std::vector<QXB_ALG_STATUS> statuses(3);
                    // A second arm, so a fault is pinned to the multi form rather than the single
                    // one.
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
    // {64, 64} is the smallest region; the other two are odd in one or both sides.
    const QXBI_SIZE sizes[] = {{64, 64}, {65, 97}, {131, 67}};
    Pool pool3(3);
    ASSERT_TRUE(pool3.ok());
    struct Run {
        QXB_THREADPOOL_HANDLE pool;
        int32_t threads;
    };
    // The pool run asks for five threads from three workers.
    const Run runs[] = {{nullptr, 1}, {pool3.get(), 5}};
    // The kernels' vector forms are run at every level by the tests above;
    // here the plain form and the widest.
    atLevels({SimdLevel::kPlain, SimdLevel::kAvx512}, [&] {
        for (QXBI_SIZE s : sizes)
            for (const Run& r : runs) {
                uint64_t bytes = 0;
                // A refused size ends this level's sweep: the ASSERT returns from the lambda, not
                // from the test.
                ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(r.pool, r.threads, s, QXBI_SIZE{6, 5}, &bytes), 0u);
                // One exact scratch per size and run is shared by every fill and all eleven board
                // types, so it must cover each type's carve.
                Scratch scratch(bytes);
                for (Fill fill : kFills) {
                    const std::vector<uint8_t> img = makeImage(fill, s.width, s.height, 9);
                    // Types 1 to 11 go through the single entry point.
                    for (int type = 1; type <= 11; ++type) {
                        SCOPED_TRACE(testing::Message()
                                     << s.width << " x " << s.height << " fill " << static_cast<int>(fill) << " type "
                                     << type << " threads " << r.threads);
                        // Value-initialised first, so every field not set below is zero.
                        QXBI_CALIBBOARD_CFG c{};
                        // The 6 x 5 pattern must match the one given to the size call above,
                        // because the scratch was sized for it.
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
                        // The origin is (0, 0) and the image size is passed for both size
                        // arguments, so the whole image is the region.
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
    // {63, 64} is one column short of the 64 x 64 region used in the test above; the others go
    // down to a single pixel.
    const QXBI_SIZE sizes[] = {{1, 1}, {1, 70}, {70, 1}, {5, 3}, {63, 64}};
    // This test is not wrapped in atLevels, so it runs at the cap the previous test restored.
    for (QXBI_SIZE s : sizes)
        for (Fill fill : {Fill::kNoise, Fill::kStripes}) {
            const std::vector<uint8_t> img = makeImage(fill, s.width, s.height, 4);
            // The mask is all ones, the same size and step as the image.
            const std::vector<uint8_t> mask(img.size(), 1);
            uint64_t bytes = 0;
            // The unthreaded size call, because the masked entry takes no pool.
            _QXBI_CalibboardLocBufferSize_8u(s, QXBI_SIZE{6, 5}, &bytes);
            Scratch scratch(bytes);
            for (int type = 1; type <= 11; ++type) {
                SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " type " << type);
                // Set positionally; the first three values are the 6 x 5 pattern and the board
                // type.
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
                // Every type on every one of these regions must refuse and report no points.
                EXPECT_NE(st, 0u);
                EXPECT_EQ(count, 0);
            }
        }
}

// The mark readers, the framed-board and circle locators and the edge
// extraction, each called on its own with a scratch of exactly its size: a
// routine nested in a locator's block has its gaps checked only here.
// Rendered boards with their truth points and ids (the readers then get far
// into their work), noise and flat images, at small, odd and larger sizes.
struct PlacedPoints {
    // The image, the board's true points as x,y floats, and two ids per point from the design.
    std::vector<uint8_t> img;
    std::vector<float> pts;
    std::vector<int32_t> ids;
};

// Fits the design's extent into three quarters of the smaller image-to-board ratio and puts its
// lower corner at 10% of each side. For a 200 x 150 image and an extent of 0..10 by 0..8, pitch =
// 0.75 * min(20, 18.75) ≈ 14.06, tx = 20 and ty = 15.
PlacedPoints placeBoard(const qxtest::BoardDesign& design, int w, int h, Fill fill, uint32_t seed) {
    // The whole board (margins included) over three quarters of the image,
    // slightly turned.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const qxtest::Pt2& q : design.Extent()) {
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    }
    const double pitch = 0.75 * std::min(w / (x1 - x0), h / (y1 - y0));
    const double tx = 0.1 * w - pitch * x0, ty = 0.1 * h - pitch * y0;
    const qxtest::PlacedBoard b{design, {pitch, 0.03 * pitch, tx, -0.03 * pitch, pitch, ty, 0, 0, 1}};
    PlacedPoints out;
    // Only kBoard draws the board. The other fills get a plain image but keep the board's truth
    // points and ids, so readers are handed plausible points on an image without the board.
    if (fill == Fill::kBoard) {
        qxtest::RenderParams p;
        p.width = w;
        p.height = h;
        p.background = 0.5;
        p.blur = 0.6;
        p.noise = 2;
        p.seed = seed;
        out.img = qxtest::Render({b}, p);
    } else {
        out.img = makeImage(fill, w, h, seed);
    }
    // The truth points come from the same placed board as the render, so on kBoard they fall on
    // its features.
    for (const qxtest::Pt2& q : qxtest::TruthPoints(b, qxtest::Camera{})) {
        out.pts.push_back(static_cast<float>(q.x));
        out.pts.push_back(static_cast<float>(q.y));
    }
    for (const auto& id : design.Ids()) {
        out.ids.push_back(id[0]);
        out.ids.push_back(id[1]);
    }
    return out;
}

TEST(TargetGapped, MarkReadersAndLocatorsCalledAloneStayInTheirBlocks) {
    // Sizes from 64 x 64 up to 320 x 240, including one portrait size and two sides that are not
    // multiples of 8.
    const QXBI_SIZE sizes[] = {{64, 64}, {97, 65}, {67, 131}, {200, 150}, {320, 240}};
    using SizeFn = void (*)(QXBI_SIZE, uint64_t*);
    using Reader = int32_t (*)(const uint8_t*, int32_t, QXBI_SIZE, const float*, const int32_t*, QXBI_SIZE, int32_t,
                               float*, int32_t*, QXBI_SIZE*, void*);
    // One table entry per mark reader: a label, a size function and the reader, so all four run
    // through one loop.
    struct Mark {
        const char* name;
        SizeFn size;
        Reader read;
    };
    // Captureless lambdas turn into SizeFn pointers and smooth over the size functions' differing
    // argument orders; the triangle form takes the size first.
    const Mark marks[] = {
        {"bar", [](QXBI_SIZE s, uint64_t* b) { _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(b, s); },
         _QXB_CALIB_checkerboard_corner_sign},
        {"dot", [](QXBI_SIZE s, uint64_t* b) { _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(b, s); },
         _QXB_CALIB_checkerboard_corner_dot_sign},
        {"triangle", [](QXBI_SIZE s, uint64_t* b) { _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(s, b); },
         _QXB_CALIB_checkerboard_corner_trg_sign},
        {"light triangle",
         [](QXBI_SIZE s, uint64_t* b) { _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(b, s); },
         _QXB_CALIB_checkerboard_corner_utrg_sign},
    };
    const qxtest::BoardDesign checker = qxtest::Checkerboard(7, 6);
    const qxtest::BoardDesign circles = qxtest::CircleGrid(7, 6, 0.25);
    const qxtest::BoardDesign framed = qxtest::FramedCircles(7, 7);
    // One parameter set is shared by the circle locator and the framed-board locator below.
    const QXBI_CIRCLEBOARD_PARAM param{0.6f, 0, 0};
    for (QXBI_SIZE s : sizes)
        for (Fill fill : kFills) {
            SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " fill " << static_cast<int>(fill));
            {
                const PlacedPoints b = placeBoard(checker, s.width, s.height, fill, 5);
                // The number of points, two ids each.
                const int32_t n = static_cast<int32_t>(b.ids.size() / 2);
                for (const Mark& m : marks) {
                    SCOPED_TRACE(m.name);
                    uint64_t bytes = 0;
                    // Each reader gets a scratch of exactly its own size, so a reader that borrows
                    // past its carve meets the gap directly.
                    m.size(s, &bytes);
                    Scratch scratch(bytes);
                    // Outputs are sized like the inputs: one x,y and one id pair per input point.
                    std::vector<float> pts(b.pts.size());
                    std::vector<int32_t> ids(b.ids.size());
                    QXBI_SIZE pattern{};
                    qxtest::armGaps();
                    m.read(b.img.data(), s.width, s, b.pts.data(), b.ids.data(), QXBI_SIZE{6, 5}, n, pts.data(),
                           ids.data(), &pattern, scratch.p);
                    EXPECT_EQ(qxtest::disarmGaps(), 0);
                }
            }
            {
                const PlacedPoints b = placeBoard(circles, s.width, s.height, fill, 6);
                const int32_t n = static_cast<int32_t>(b.ids.size() / 2);
                uint64_t bytes = 0;
                _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(&bytes, s);
                Scratch scratch(bytes);
                std::vector<float> pts(b.pts.size());
                std::vector<int32_t> ids(b.ids.size());
                QXBI_SIZE pattern{};
                qxtest::armGaps();
                // The ring reader takes one more argument than the four in the table, so it is
                // called directly.
                _QXB_CALIB_circleboard_ring_sign(b.img.data(), s.width, s, b.pts.data(), b.ids.data(), QXBI_SIZE{7, 6},
                                                 n, pts.data(), ids.data(), &pattern, 1, scratch.p);
                EXPECT_EQ(qxtest::disarmGaps(), 0);
                // The variable bytes is reused for the locator. It gets its own exact scratch, so
                // the ring reader's and the locator's blocks are each checked at their own size.
                _QXBI_CircleboardLocBufferSize_8u(s, QXBI_SIZE{7, 6}, &bytes);
                Scratch located(bytes);
                std::vector<QXBI_CIRCLE_GRID_POINT> records(2500);
                int32_t count = 0;
                int32_t found[2] = {0, 0};
                qxtest::armGaps();
                // The fourth argument is the factor (see CircleLocatorWithAFactorFarAboveTheRegion
                // in the hostile tests); with 1 the same image is passed as both the shrunk image
                // and the region.
                _QXBI_CircleboardLoc_8u_C1R(b.img.data(), s.width, s, 1, b.img.data(), s.width, s, records.data(),
                                            &count, found, &param, QXBI_SIZE{7, 6}, located.p);
                EXPECT_EQ(qxtest::disarmGaps(), 0);
            }
            {
                const PlacedPoints b = placeBoard(framed, s.width, s.height, fill, 7);
                uint64_t bytes = 0;
                _QXBI_HalCircleboardLocBufferSize_8u(s, &bytes);
                Scratch scratch(bytes);
                std::vector<QXBI_CIRCLE_GRID_POINT> records(QXBI_HALCIRCLE_MAX_CIRCLES);
                int32_t count = 0;
                qxtest::armGaps();
                _QXBI_HalCircleboardLoc_8u_C1R(b.img.data(), s.width, s, QXBI_SIZE{7, 7}, 0, records.data(), &count,
                                               &param, scratch.p);
                EXPECT_EQ(qxtest::disarmGaps(), 0);
                // The edge extraction needs two exact buffers: work space and the model it fills.
                uint64_t work = 0, model = 0;
                _QXBI_Calib_EdgeSubpix_BufferSize_8u(s, &work);
                _QXBI_Calib_EdgeSubpix_ModelSize_8u(s, &model);
                Scratch workBuf(work), modelBuf(model);
                // Both values of the third parameter field are run, each in its own arm.
                for (int mode : {1, 0}) {
                    const QXBI_EDGESUBPIX_PARAM edge{40.0f, 10.0f, mode};
                    QXBI_EDGESUBPIX_MODEL* out = nullptr;
                    int32_t any = 0;
                    qxtest::armGaps();
                    _QXBI_Calib_EdgesSubpix_8u_C1R(b.img.data(), s.width, s, &out, &any, &edge, workBuf.p, modelBuf.p);
                    EXPECT_EQ(qxtest::disarmGaps(), 0);
                }
            }
        }
    // A framed board the locator labels (640 x 480, 40 pixels a pitch).
    {
        // Unlike the boards above, this one must be found, so the test also checks that the
        // locator labels it.
        const QXBI_SIZE s{640, 480};
        qxtest::RenderParams p;
        p.width = s.width;
        p.height = s.height;
        p.blur = 0.8;
        p.noise = 1;
        p.black = 30;
        p.white = 215;
        // 40 pixels a pitch turned by 0.2 rad: c ≈ 39.20, t ≈ 7.95. Read as rows [c, -t, tx] and
        // [t, c, ty], the translations send design point (3, 3) to (320.3, 240.6), near the image
        // centre.
        const double c = 40 * std::cos(0.2), t = 40 * std::sin(0.2);
        const std::vector<uint8_t> img = qxtest::Render(
            {qxtest::PlacedBoard{framed, {c, -t, 320.3 - 3 * (c - t), t, c, 240.6 - 3 * (t + c), 0, 0, 1}}}, p);
        uint64_t bytes = 0;
        _QXBI_HalCircleboardLocBufferSize_8u(s, &bytes);
        Scratch scratch(bytes);
        std::vector<QXBI_CIRCLE_GRID_POINT> records(QXBI_HALCIRCLE_MAX_CIRCLES);
        int32_t count = 0;
        const QXBI_CIRCLEBOARD_PARAM located{0.75f, 0, 0};
        qxtest::armGaps();
        // This form returns 1 when it locates the board, and the count must be 49, the 7 x 7 grid.
        EXPECT_EQ(_QXBI_HalCircleboardLoc_8u_C1R(img.data(), s.width, s, QXBI_SIZE{7, 7}, 0, records.data(), &count,
                                                 &located, scratch.p),
                  1);
        EXPECT_EQ(qxtest::disarmGaps(), 0);
        EXPECT_EQ(count, 49);
    }
}

// The circle ordering and the landscape turn called on their own: grids of
// centres, portrait and landscape, turned, with stray candidates, and a few
// candidates only.
TEST(TargetGapped, CircleOrderingCalledAloneStaysInItsBlocks) {
    // A grid of centres: columns, rows, a number of stray candidates, and a turn in radians.
    struct Grid {
        int cols, rows, strays;
        double turn;
    };
    // Includes portrait 5 x 9 and landscape 11 x 4 grids, strays, and the 2 x 2 and 1 x 1 cases
    // with few candidates.
    const Grid grids[] = {{7, 6, 0, 0.0}, {5, 9, 3, 0.3}, {11, 4, 10, -0.2}, {2, 2, 1, 0.0}, {1, 1, 0, 0.0}};
    std::mt19937 rng(3);
    for (const Grid& g : grids) {
        SCOPED_TRACE(testing::Message() << g.cols << " x " << g.rows << " strays " << g.strays);
        std::vector<QXBI_CIRCLE_CANDIDATE> c;
        // The pitch is 20 pixels, turned by the grid's angle. The jitter (rng() % 100) / 200 adds
        // 0 to 0.495 pixels to each coordinate.
        const double cs = 20 * std::cos(g.turn), sn = 20 * std::sin(g.turn);
        for (int r = 0; r < g.rows; ++r)
            for (int k = 0; k < g.cols; ++k) {
                QXBI_CIRCLE_CANDIDATE q{};
                q.x = static_cast<float>(100 + cs * k - sn * r + (rng() % 100) / 200.0);
                q.y = static_cast<float>(100 + sn * k + cs * r + (rng() % 100) / 200.0);
                // Grid candidates have fit 1 and radius 5; strays keep fit 0 from the
                // value-initialisation and get radius 4.
                q.fit = 1;
                q.radius = 5;
                // Indices are 1-based and consecutive over grid and strays.
                q.index = static_cast<int32_t>(c.size()) + 1;
                c.push_back(q);
            }
        for (int k = 0; k < g.strays; ++k) {
            QXBI_CIRCLE_CANDIDATE q{};
            // Strays land anywhere in 0..399 on each axis, inside or outside the grid.
            q.x = static_cast<float>(rng() % 400);
            q.y = static_cast<float>(rng() % 400);
            q.radius = 4;
            q.index = static_cast<int32_t>(c.size()) + 1;
            c.push_back(q);
        }
        const int32_t n = static_cast<int32_t>(c.size());
        uint64_t bytes = 0;
        // The sort's scratch depends only on the candidate count.
        _QXBI_CircleboardSort_BufferSize(n, &bytes);
        Scratch scratch(bytes);
        std::vector<QXBI_CIRCLE_GRID_POINT> points(static_cast<size_t>(n));
        // The outputs are not checked; status starts at -1 only as a value the call should
        // replace.
        int32_t count = 0, status = -1;
        int32_t found[2] = {0, 0};
        const int32_t pattern[2] = {g.cols, g.rows};
        qxtest::armGaps();
        _QXBI_Circleboard_Sort(c.data(), n, points.data(), &count, found, &status, pattern, scratch.p);
        EXPECT_EQ(qxtest::disarmGaps(), 0);
        // The labels as a grid's, then the landscape turn of them.
        for (int32_t k = 0; k < g.cols * g.rows; ++k) {
            c[static_cast<size_t>(k)].col = k % g.cols;
            c[static_cast<size_t>(k)].row = k / g.cols;
        }
        // The landscape turn is given only the labelled grid candidates, not the strays.
        const int32_t m = g.cols * g.rows;
        QXBI_CRS_long_width_short_height_BufferSize(&bytes, m);
        Scratch turned(bytes);
        // A separate copy, because the turn rewrites the pattern it is given (see
        // LandscapeTurnOfLabelsFarOutsideThePattern).
        int32_t turnPattern[2] = {g.cols, g.rows};
        qxtest::armGaps();
        QXBI_CRS_long_width_short_height(c.data(), turnPattern, m, turned.p);
        EXPECT_EQ(qxtest::disarmGaps(), 0);
    }
}

}  // namespace
