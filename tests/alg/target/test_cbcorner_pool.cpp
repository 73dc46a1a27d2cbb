// The checkerboard detector with thread pools of 1 to 4 workers gives
// the serial result bit for bit, in the one-board and the multi-board forms,
// with and without an exclusion mask; so does the grid ordering on a pool,
// also with a pool larger than its scratch was sized for (it runs serially
// then).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board_render.h"
#include "cbsort_pool.h"
#include "homo_test_util.h"
#include "qxb_threadpool.h"
#include "qxbi_cbcorner.h"
#include "qxbi_cbsort.h"
#include "qxbi_cornersearch.h"

namespace {

using namespace qxtest;

struct Detect {
    std::vector<float> pts = std::vector<float>(20000);
    std::vector<int32_t> ids = std::vector<int32_t>(20000);
    int32_t count = 0;
    QXBI_SIZE pattern{};
    int32_t counts[QXBI_CHECKERBOARD_MAX_BOARDS] = {};
    QXBI_SIZE patterns[QXBI_CHECKERBOARD_MAX_BOARDS] = {};
    int32_t boards = 0;
};

// Every output the same, bit for bit (the points as bytes).
void ExpectSame(const Detect& a, const Detect& b) {
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.boards, b.boards);
    EXPECT_EQ(a.pattern.width, b.pattern.width);
    EXPECT_EQ(a.pattern.height, b.pattern.height);
    EXPECT_EQ(std::memcmp(a.counts, b.counts, sizeof a.counts), 0);
    EXPECT_EQ(std::memcmp(a.patterns, b.patterns, sizeof a.patterns), 0);
    EXPECT_EQ(std::memcmp(a.pts.data(), b.pts.data(), sizeof(float) * a.pts.size()), 0);
    EXPECT_EQ(a.ids, b.ids);
}

// A pool of t workers, destroyed with the object.
struct Pool {
    explicit Pool(int t) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(t), &size, &align);
        mem = std::aligned_alloc(align, size);
        EXPECT_EQ(QXB_THREADPOOL_Create(t, mem, size, align, &h), 0u);
    }
    ~Pool() {
        QXB_THREADPOOL_Destroy(h);
        std::free(mem);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void* mem = nullptr;
    QXB_THREADPOOL_HANDLE h = nullptr;
};

// Four 9 x 6 boards in a 640 x 480 image, each turned and foreshortened
// its own way.
std::vector<uint8_t> FourBoards() {
    const BoardDesign design = Checkerboard(10, 7, 0.8);
    std::vector<PlacedBoard> boards;
    const double ox[2] = {20, 330}, oy[2] = {20, 250};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const double x = ox[c], y = oy[r], k = 6.0 * (2 * r + c);
            boards.push_back(PlacedBoard{
                design,
                HomographyFrom4(design.Extent(), {Pt2{x + 10.3 + k, y + 12.2}, Pt2{x + 265.6, y + 5.1 + k},
                                                  Pt2{x + 255.4 - k, y + 195.7}, Pt2{x + 4.9, y + 188.3 - k}})});
        }
    RenderParams p;
    p.blur = 0.8;
    p.noise = 2;
    return Render(boards, p);
}

// form: 0 one board, 1 one board with mask, 2 several boards, 3 several with mask.
Detect Detector(int form, const std::vector<uint8_t>& img, const std::vector<uint8_t>& mask, int W, int H,
                QXB_THREADPOOL_HANDLE pool, int32_t threads, int32_t boards = 0) {
    const bool masked = form % 2 == 1;
    const QXBI_SIZE size{W, H};
    uint64_t bytes = 0;
    EXPECT_EQ(masked ? QXBI_CheckerboardCornerSymBufferSize_8u_M(pool, threads, size, &bytes)
                     : QXBI_CheckerboardCornerSymBufferSize_8u(pool, threads, size, &bytes),
              0u);
    ExactBuffer scratch(bytes);
    const QXBI_CHECKERBOARD_CORNER_CFG cfg{9, 6, 30, 20, 3, 1, 1, 0, 0};
    Detect d;
    QXBI_SIZE* pats = d.patterns;
    d.boards = form >= 2 && boards > 0 ? boards : 3;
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
            SCOPED_TRACE(t);
            ExpectSame(par, serial);
            QXB_THREADPOOL_Destroy(pool);
            std::free(mem);
        }
    }
}

// Four boards: the grid ordering's per-corner steps run on the pool in the
// multi-board and the one-board forms. Pools of 2 and 4 with scratch sized
// for them, and a pool of 4 with scratch sized for 2 (the ordering and the
// search run serially then). The masked forms differ only in the search's
// exclusion (the test above).
TEST(CbCornerPool, SeveralBoardsGiveTheSerialResultOnEveryPool) {
    const std::vector<uint8_t> img = FourBoards();
    struct Run {
        int form;
        int workers;
        int32_t threads;
    };
    const Run runs[] = {{2, 2, 2}, {2, 4, 4}, {2, 4, 2}, {0, 4, 4}};
    Detect serial[3];
    for (int form : {0, 2}) {
        serial[form] = Detector(form, img, {}, 640, 480, nullptr, 0, 6);
        ASSERT_EQ(serial[form].count, form == 0 ? 54 : 216) << form;
    }
    for (const Run& r : runs) {
        SCOPED_TRACE(testing::Message() << "form " << r.form << ", " << r.workers << " workers, scratch for "
                                        << r.threads);
        Pool pool(r.workers);
        ExpectSame(Detector(r.form, img, {}, 640, 480, pool.h, r.threads, 6), serial[r.form]);
    }
}

struct SortOut {
    std::vector<float> pts = std::vector<float>(20000);
    std::vector<int32_t> ids = std::vector<int32_t>(20000);
    int32_t boards = 0;
    int32_t counts[QXBI_CHECKERBOARD_MAX_BOARDS] = {};
    QXBI_SIZE patterns[QXBI_CHECKERBOARD_MAX_BOARDS] = {};
    QXB_ALG_STATUS statuses[QXBI_CHECKERBOARD_MAX_BOARDS] = {};
    uint32_t count = 0;
    QXBI_SIZE pattern{};
    QXB_ALG_STATUS status = 0;
};

void ExpectSame(const SortOut& a, const SortOut& b) {
    EXPECT_EQ(a.boards, b.boards);
    EXPECT_EQ(std::memcmp(a.counts, b.counts, sizeof a.counts), 0);
    EXPECT_EQ(std::memcmp(a.patterns, b.patterns, sizeof a.patterns), 0);
    EXPECT_EQ(std::memcmp(a.statuses, b.statuses, sizeof a.statuses), 0);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.pattern.width, b.pattern.width);
    EXPECT_EQ(a.pattern.height, b.pattern.height);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(std::memcmp(a.pts.data(), b.pts.data(), sizeof(float) * a.pts.size()), 0);
    EXPECT_EQ(a.ids, b.ids);
}

// The corner search's candidates (serial) with window win.
std::vector<float> Candidates(const std::vector<uint8_t>& img, int W, int H, int32_t win) {
    const QXBI_SIZE size{W, H};
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, size, &bytes);
    ExactBuffer scratch(bytes);
    const std::vector<uint8_t> excl(static_cast<size_t>(W), 0);
    std::vector<float> cand(20000);
    int32_t n = 0;
    _QXBI_CheckerboardLocSym_8u_C1R_mt(img.data(), W, excl.data(), 0, size, cand.data(), &n,
                                       QXBI_CHECKERBOARD_LOC_PARAM{30, win, win, 10000}, scratch.p, nullptr, 0);
    cand.resize(2 * static_cast<size_t>(n));
    return cand;
}

// Both ordering forms of the candidates: the serial entries (null pool), or
// the pool entries with scratch sized for `threads`; the scratch of exactly
// the reported size.
SortOut Ordered(const std::vector<uint8_t>& img, int W, int H, const std::vector<float>& cand,
                const QXBI_CB_SORT_CFG& cfg, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    const QXBI_SIZE size{W, H};
    const int32_t n = static_cast<int32_t>(cand.size() / 2);
    SortOut o;
    o.boards = 6;
    if (pool == nullptr) {
        uint64_t bytes = 0;
        _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
        ExactBuffer scratch(bytes);
        _QXBI_CheckerboardCornerSortMul_8u_C1R(img.data(), W, size, cand.data(), n, &o.boards, o.pts.data(),
                                               o.ids.data(), o.counts, o.patterns, o.statuses, cfg, scratch.p);
        _QXBI_CheckerboardCornerSort_8u_C1R(img.data(), W, size, cand.data(), n, o.pts.data() + 10000,
                                            o.ids.data() + 10000, &o.count, &o.pattern, &o.status, cfg, scratch.p);
        return o;
    }
    ExactBuffer scratch(qx::target::cornerSortBufferSize(n, threads));
    qx::target::cornerSortMul(img.data(), W, size, cand.data(), n, &o.boards, o.pts.data(), o.ids.data(), o.counts,
                              o.patterns, o.statuses, cfg, scratch.p, pool, threads);
    qx::target::cornerSort(img.data(), W, size, cand.data(), n, o.pts.data() + 10000, o.ids.data() + 10000, &o.count,
                           &o.pattern, &o.status, cfg, scratch.p, pool, threads);
    return o;
}

// The grid ordering itself on the corner search's candidates, in scratch of
// exactly the reported size (a worker past the blocks the scratch holds
// would write past its end): the pool form gives the serial entries' bits
// in both forms, strict and lenient, with and without the colour check.
TEST(CbCornerPool, GridOrderingOnThePoolGivesTheSerialBits) {
    const std::vector<uint8_t> img = FourBoards();
    const std::vector<float> cand = Candidates(img, 640, 480, 12);
    const int32_t n = static_cast<int32_t>(cand.size() / 2);
    ASSERT_GE(n, 216);
    // The exported sizes are the serial ones; a pool adds a stage and each
    // worker past the first a block.
    uint64_t serialBytes = 0;
    _QXBI_CheckerboardCornerSortBufferSize_8u(n, &serialBytes);
    EXPECT_EQ(qx::target::cornerSortBufferSize(n, 1), serialBytes);
    EXPECT_EQ(qx::target::cornerSortBufferSize(n, 0), serialBytes);
    const uint64_t two = qx::target::cornerSortBufferSize(n, 2), three = qx::target::cornerSortBufferSize(n, 3);
    EXPECT_GT(two, serialBytes);
    EXPECT_EQ(qx::target::cornerSortBufferSize(n, 4), three + (three - two));
    const QXBI_CB_SORT_CFG cfgs[] = {{12, 9, 6, 0, 0}, {12, 9, 6, 1, 1}, {5, 9, 6, 0, 1}};
    struct Run {
        int workers;
        int32_t threads;
    };
    const Run runs[] = {{2, 2}, {4, 4}, {4, 2}, {3, 8}};
    for (const QXBI_CB_SORT_CFG& cfg : cfgs) {
        SCOPED_TRACE(testing::Message() << "radius " << cfg.radius << " lenient " << cfg.lenient);
        const SortOut serial = Ordered(img, 640, 480, cand, cfg, nullptr, 0);
        if (cfg.radius == 12) {
            EXPECT_EQ(serial.boards, 4);
            EXPECT_EQ(serial.count, 54u);
        }
        for (const Run& r : runs) {
            SCOPED_TRACE(testing::Message() << r.workers << " workers, scratch for " << r.threads);
            Pool pool(r.workers);
            ExpectSame(Ordered(img, 640, 480, cand, cfg, pool.h, r.threads), serial);
        }
    }
}

// A grid of more than 1024 corners is too large for a worker's blocks: it
// finishes on the calling thread, the small boards beside it on the pool;
// the result is the serial one.
TEST(CbCornerPool, LargeGridFinishesBesideThePool) {
    const BoardDesign big = Checkerboard(35, 34, 0.8), small = Checkerboard(10, 7, 0.8);
    const std::vector<PlacedBoard> boards = {
        PlacedBoard{big, HomographyFrom4(big.Extent(),
                                         {Pt2{12.3, 14.2}, Pt2{580.6, 10.1}, Pt2{575.4, 585.7}, Pt2{8.9, 580.3}})},
        PlacedBoard{small, HomographyFrom4(small.Extent(),
                                           {Pt2{600.3, 20.2}, Pt2{790.6, 25.1}, Pt2{785.4, 160.7}, Pt2{604.9, 150.3}})},
        PlacedBoard{small, HomographyFrom4(small.Extent(), {Pt2{602.3, 300.2}, Pt2{788.6, 295.1}, Pt2{790.4, 440.7},
                                                            Pt2{598.9, 430.3}})}};
    RenderParams p;
    p.width = 800;
    p.height = 600;
    p.blur = 0.8;
    p.noise = 2;
    const std::vector<uint8_t> img = Render(boards, p);
    const std::vector<float> cand = Candidates(img, 800, 600, 8);
    const QXBI_CB_SORT_CFG cfg{8, 34, 33, 0, 0};
    const SortOut serial = Ordered(img, 800, 600, cand, cfg, nullptr, 0);
    ASSERT_EQ(serial.boards, 3);
    int32_t most = 0;
    for (int32_t b = 0; b < serial.boards; ++b) most = std::max(most, serial.counts[b]);
    ASSERT_GT(most, 1024);
    for (int t : {2, 4}) {
        SCOPED_TRACE(t);
        Pool pool(t);
        ExpectSame(Ordered(img, 800, 600, cand, cfg, pool.h, t), serial);
    }
}

}  // namespace
