// Board location through the one entry: configuration check, checked-form
// orders, scratch sizes and the scratch layout block by block (every
// alignment), rendered boards of every type available in this
// build in regions at non-zero offsets (with and without masks) against the
// renderer's truth, the coded-board organisation table, several boards, one
// scratch for every type, tiny regions, pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "homo_test_util.h"
#include "qxb_threadpool.h"
#include "calibboard_internal.h"
#include "qxbi_calibboard.h"
#include "qxbi_cbcorner.h"
#include "qxbi_circleboard.h"
#include "qxbi_codedmark.h"
#include "qxbi_halcircle.h"
#include "qxbi_homoregres.h"
#include "qxbi_orientmark.h"
#include "qxbi_resize.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;
constexpr QXB_ALG_STATUS kFew = 0x10000103u, kNoBoard = 0x10000102u, kErr = 0x10000000u;
constexpr QXB_ALG_STATUS kNull = 0x10000014u, kBad = 0x10000019u, kSize = 0x1000001Au, kStep = 0x1000001Bu;

QXBI_CALIBBOARD_CFG cfgFor(int type, int cols, int rows) {
    QXBI_CALIBBOARD_CFG c{};
    c.cols = cols;
    c.rows = rows;
    c.boardType = type;
    c.framedMode = 0;
    c.reserved0 = 18;
    c.contrast = 30;
    c.searchWin = 3;
    c.winMode = 1;
    c.prefilter = 1;
    c.circularity = 75;
    c.lowEdge = 0;
    c.highEdge = 0;
    c.shrink = 1;
    c.polarity = 1;
    return c;
}

PlacedBoard place(const BoardDesign& d, double turnDeg, double pitch, double cx, double cy) {
    const double th = turnDeg * kPi / 180, c = std::cos(th) * pitch, s = std::sin(th) * pitch;
    const double mx = d.kind == BoardDesign::Kind::kCheckerboard ? d.cols / 2.0 : (d.cols - 1) / 2.0;
    const double my = d.kind == BoardDesign::Kind::kCheckerboard ? d.rows / 2.0 : (d.rows - 1) / 2.0;
    return PlacedBoard{d, {c, -s, cx - (c * mx - s * my), s, c, cy - (s * mx + c * my), 0, 0, 1}};
}

std::vector<uint8_t> image(const std::vector<PlacedBoard>& b, int W, int H) {
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.noise = 1;
    p.black = 30;
    p.white = 215;
    return Render(b, p);
}

using Loc = LocatedBoard;

// One location through the physical-size form (mask or not), the scratch
// allocated at exactly the reported size.
Loc locate(const std::vector<uint8_t>& img, int W, int H, QXBI_POINT off, QXBI_SIZE region,
           const QXBI_CALIBBOARD_CFG& cfg, const std::vector<uint8_t>* mask = nullptr,
           QXB_THREADPOOL_HANDLE pool = nullptr, int32_t threads = 0) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(pool, threads, region, QXBI_SIZE{cfg.cols, cfg.rows}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    Loc l;
    l.pts.assign(20000, -7);
    l.ids.assign(20000, -7);
    l.st = _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img.data(), W, mask ? mask->data() : nullptr, mask ? W : 0, off,
                                                       region, QXBI_SIZE{W, H}, l.pts.data(), l.ids.data(), &l.count,
                                                       &l.pattern, &l.physical, &cfg, scratch.p, pool, threads);
    return l;
}

// Every returned point lies within tol of a distinct truth point (after the
// route's convention shift), and (checkIds) its id is the truth id.
void expectMatchesTruth(const Loc& l, const std::vector<Pt2>& truth, const std::vector<std::array<int, 2>>& truthIds,
                        double shift, bool checkIds, double tol, const std::string& what) {
    std::vector<int> hit(truth.size(), 0);
    for (int i = 0; i < l.count; ++i) {
        double d = 0;
        const size_t k = NearestPoint(truth, l.pts[2 * i] - shift, l.pts[2 * i + 1] - shift, &d);
        EXPECT_LT(d, tol) << what << " point " << i;
        if (checkIds) {
            EXPECT_EQ(l.ids[2 * i], truthIds[k][0]) << what << " point " << i;
            EXPECT_EQ(l.ids[2 * i + 1], truthIds[k][1]) << what << " point " << i;
        }
        EXPECT_EQ(++hit[k], 1) << what;
    }
}

TEST(CalibboardCfg, CheckRangesInOffsetOrder) {
    const QXBI_CALIBBOARD_CFG ok = cfgFor(1, 9, 6);
    EXPECT_EQ(QXBI_CalibboardLoc_check_config(&ok), 0u);
    EXPECT_EQ(QXBI_CalibboardLoc_check_config(nullptr), kNull);
    struct Field {
        int32_t QXBI_CALIBBOARD_CFG::*f;
        int32_t lo, hi;
    } fields[] = {{&QXBI_CALIBBOARD_CFG::cols, 2, 50},       {&QXBI_CALIBBOARD_CFG::rows, 2, 50},
                  {&QXBI_CALIBBOARD_CFG::boardType, 1, 11},  {&QXBI_CALIBBOARD_CFG::contrast, 1, 255},
                  {&QXBI_CALIBBOARD_CFG::searchWin, 3, 100}, {&QXBI_CALIBBOARD_CFG::winMode, 1, 2},
                  {&QXBI_CALIBBOARD_CFG::prefilter, 1, 2},   {&QXBI_CALIBBOARD_CFG::circularity, 20, 100},
                  {&QXBI_CALIBBOARD_CFG::lowEdge, 0, 255},   {&QXBI_CALIBBOARD_CFG::highEdge, 0, 255},
                  {&QXBI_CALIBBOARD_CFG::polarity, 1, 2}};
    for (const Field& f : fields) {
        for (int32_t v : {f.lo, f.hi}) {
            QXBI_CALIBBOARD_CFG c = ok;
            c.*f.f = v;
            EXPECT_EQ(QXBI_CalibboardLoc_check_config(&c), 0u) << v;
        }
        for (int32_t v : {f.lo - 1, f.hi + 1, INT32_MIN}) {
            QXBI_CALIBBOARD_CFG c = ok;
            c.*f.f = v;
            EXPECT_EQ(QXBI_CalibboardLoc_check_config(&c), kBad) << v;
        }
    }
    // Fields the check leaves to the caller.
    QXBI_CALIBBOARD_CFG c = ok;
    c.framedMode = -5;
    c.reserved0 = INT32_MIN;
    c.shrink = 0;
    c.reserved1 = 77;
    c.sortLenient = -1;
    c.sortColour = 9;
    EXPECT_EQ(QXBI_CalibboardLoc_check_config(&c), 0u);
}

TEST(CalibboardCheck, SingleBoardOrder) {
    const int W = 128, H = 96;
    std::vector<uint8_t> img(W * H, 128), mask(W * H, 255);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int32_t count = 0;
    QXBI_SIZE pat{};
    QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 5, 4), badCfg = cfgFor(12, 5, 4);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{5, 4}, &bytes), 0u);
    ExactBuffer s(bytes);
    const QXBI_SIZE full{W, H};
    struct C {
        const uint8_t* img;
        int32_t step;
        const uint8_t* mask;
        int32_t mstep;
        QXBI_POINT off;
        QXBI_SIZE region, size;
        const QXBI_CALIBBOARD_CFG* cfg;
        int32_t* count;
        QXB_ALG_STATUS r1, rm;  // C1R, C1RM
    } cases[] = {
        {img.data(), W, mask.data(), W, {0, 0}, full, full, nullptr, &count, kNull, kNull},
        {nullptr, W, mask.data(), W, {0, 0}, full, full, &cfg, &count, kNull, kNull},
        {img.data(), W, mask.data(), W, {0, 0}, full, full, &cfg, nullptr, kNull, kNull},
        {img.data(), W, nullptr, W, {0, 0}, full, full, &cfg, &count, kFew, kNull},
        {img.data(), W, mask.data(), W, {0, 0}, {40, 40}, {40, 40}, &cfg, &count, kSize, kFew},
        {img.data(), W, mask.data(), W, {0, 0}, full, {0, H}, &cfg, &count, kSize, kSize},
        // The C1R forms check the step too.
        {img.data(), W - 1, mask.data(), W, {0, 0}, full, full, &cfg, &count, kStep, kStep},
        {img.data(), W, mask.data(), W - 1, {0, 0}, full, full, &cfg, &count, kFew, kStep},
        {img.data(), W, mask.data(), W, {-1, 0}, {64, 64}, full, &cfg, &count, kSize, kSize},
        {img.data(), W, mask.data(), W, {65, 0}, {64, 64}, full, &cfg, &count, kSize, kSize},
        {img.data(), W, mask.data(), W, {0, 0}, {64, 63}, full, &cfg, &count, kSize, kFew},
        {img.data(), W, mask.data(), W, {0, 0}, {0, 64}, full, &cfg, &count, kSize, kSize},
        {img.data(), W, mask.data(), W, {0, 0}, full, full, &badCfg, &count, kBad, kBad},
    };
    int i = 0;
    for (const C& c : cases) {
        EXPECT_EQ(QXBI_CalibboardLoc_8u_C1R(c.img, c.step, c.off, c.region, c.size, pts.data(), ids.data(), c.count,
                                            &pat, c.cfg, s.p),
                  c.r1)
            << i;
        EXPECT_EQ(QXBI_CalibboardLoc_8u_C1RM(c.img, c.step, c.mask, c.mstep, c.off, c.region, c.size, pts.data(),
                                             ids.data(), c.count, &pat, c.cfg, s.p),
                  c.rm)
            << i;
        ++i;
    }
    // A pool with no threads (checked after the configuration).
    int dummy = 0;
    EXPECT_EQ(QXBI_CalibboardLoc_8u_C1R_mt(img.data(), W, {0, 0}, full, full, pts.data(), ids.data(), &count, &pat,
                                           &cfg, s.p, &dummy, 0),
              kBad);
    EXPECT_EQ(QXBI_CalibboardLoc_8u_C1RM_mt(img.data(), W, mask.data(), W, {0, 0}, full, full, pts.data(), ids.data(),
                                            &count, &pat, &badCfg, s.p, &dummy, 0),
              kBad);
    EXPECT_EQ(QXBI_CalibboardLoc_8u_C1R_mt(img.data(), W, {0, 0}, full, full, pts.data(), ids.data(), &count, &pat,
                                           &cfg, nullptr, nullptr, 0),
              kNull);
}

TEST(CalibboardCheck, MultiBoardOrderAndTypes) {
    const int W = 128, H = 96;
    std::vector<uint8_t> img(W * H, 128), mask(W * H, 255);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int32_t counts[15];
    QXBI_SIZE pats[15];
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{5, 4}, &bytes), 0u);
    ExactBuffer s(bytes);
    const QXBI_SIZE full{W, H};
    auto r1 = [&](int type, int32_t boards, int32_t step = 128, QXBI_SIZE region = QXBI_SIZE{128, 96}) {
        const QXBI_CALIBBOARD_CFG cfg = cfgFor(type, 5, 4);
        return QXBI_MulCalibboardLoc_8u_C1R(img.data(), step, {0, 0}, region, full, pts.data(), ids.data(), counts,
                                            pats, &boards, &cfg, s.p);
    };
    auto rm = [&](int type, int32_t boards, int32_t mstep = 128, QXBI_SIZE region = QXBI_SIZE{128, 96}) {
        const QXBI_CALIBBOARD_CFG cfg = cfgFor(type, 5, 4);
        return QXBI_MulCalibboardLoc_8u_C1RM(img.data(), W, mask.data(), mstep, {0, 0}, region, full, pts.data(),
                                             ids.data(), counts, pats, &boards, &cfg, s.p);
    };
    // Board types: C1R 1, 10, 11; C1RM 1, 2, 10.
    for (int t = 1; t <= 11; ++t) {
        const bool ok1 = t == 1 || t == 10 || t == 11, okm = t == 1 || t == 2 || t == 10;
        if (ok1) {
            EXPECT_NE(r1(t, 3), kBad) << t;
        } else {
            EXPECT_EQ(r1(t, 3), kBad) << t;
        }
        if (okm) {
            EXPECT_NE(rm(t, 3), kBad) << t;
        } else {
            EXPECT_EQ(rm(t, 3), kBad) << t;
        }
    }
    EXPECT_EQ(r1(1, 3), kFew);
    EXPECT_EQ(rm(1, 3), kFew);
    // Board counts: 1..15 for both (the mask forms used to take 0 or less).
    for (int32_t b : {0, -1, 16}) {
        EXPECT_EQ(r1(1, b), kBad) << b;
        EXPECT_EQ(rm(1, b), kBad) << b;
    }
    // Step before board count before region.
    EXPECT_EQ(r1(1, 0, W - 1), kStep);
    EXPECT_EQ(rm(1, 0, W - 1), kStep);
    EXPECT_EQ(r1(1, 3, W, QXBI_SIZE{63, 64}), kSize);
    EXPECT_EQ(rm(1, 3, W, QXBI_SIZE{63, 64}), kFew);
    EXPECT_EQ(rm(1, 3, W, QXBI_SIZE{W + 1, 64}), kSize);
    // The unchecked mask form refuses a wanted count of 0 or less too.
    const QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 5, 4);
    for (int32_t b : {0, -3}) {
        int32_t boards = b;
        EXPECT_EQ(_QXBI_MulCalibboardLoc_8u_C1RM(img.data(), W, mask.data(), W, {0, 0}, full, full, pts.data(),
                                                 ids.data(), counts, pats, &boards, &cfg, s.p),
                  kBad);
        EXPECT_EQ(boards, 0);
    }
}

TEST(CalibboardSize, CheckedSizes) {
    uint64_t a = 0, b = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{64, 64}, QXBI_SIZE{2, 2}, nullptr), kNull);
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{63, 64}, QXBI_SIZE{2, 2}, &a), kSize);
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{64, 64}, QXBI_SIZE{1, 2}, &a), kBad);
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{64, 64}, QXBI_SIZE{2, 51}, &a), kBad);
    int dummy = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(&dummy, 0, QXBI_SIZE{64, 64}, QXBI_SIZE{2, 2}, &a), kBad);
    // No pool: the same size as the plain form.
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{641, 481}, QXBI_SIZE{9, 6}, &a), 0u);
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(nullptr, 0, QXBI_SIZE{641, 481}, QXBI_SIZE{9, 6}, &b), 0u);
    EXPECT_EQ(a, b);
    // Larger regions and boards need at least as much.
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{641, 481}, QXBI_SIZE{50, 50}, &b), 0u);
    EXPECT_GE(b, a);
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{1280, 960}, QXBI_SIZE{9, 6}, &b), 0u);
    EXPECT_GT(b, a);
    // A size past the signed 64-bit range.
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{INT32_MAX, INT32_MAX}, QXBI_SIZE{50, 50}, &a), 0x10000015u);
}

// `bytes` of scratch starting `shift` bytes past a 128-byte boundary, the
// allocation ending where the scratch ends.
struct ShiftedBuffer {
    ShiftedBuffer(uint64_t bytes, uintptr_t shift) {
        void* r = nullptr;
        if (posix_memalign(&r, 128, shift + bytes) == 0) raw = static_cast<uint8_t*>(r);
        p = raw != nullptr ? raw + shift : nullptr;
    }
    ~ShiftedBuffer() { std::free(raw); }
    ShiftedBuffer(const ShiftedBuffer&) = delete;
    ShiftedBuffer& operator=(const ShiftedBuffer&) = delete;
    uint8_t* raw = nullptr;
    uint8_t* p;
};

// A thread pool in memory of its own, for the size and layout tests.
struct Pool {
    explicit Pool(uint32_t t) : threads(static_cast<int32_t>(t)) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(t, &size, &align);
        mem = std::aligned_alloc(align, (size + align - 1) / align * align);
        QXB_THREADPOOL_Create(threads, mem, size, align, &handle);
    }
    ~Pool() {
        QXB_THREADPOOL_Destroy(handle);
        std::free(mem);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    int32_t threads;
    void* mem = nullptr;
    QXB_THREADPOOL_HANDLE handle = nullptr;
};

// The scratch layout block by block, for every route, with and without a
// mask, with and without a pool, at every alignment of the caller's buffer:
// each block a route uses holds what its user needs (from the users' own
// size functions), lies inside the buffer on a 128-byte boundary and
// overlaps no other block of the same route. An overhang past a block can
// stay inside the whole buffer (the coded routes keep their point arrays
// after the checkerboard block), where an exact-size buffer does not show
// it; the unmasked corner detector needs one byte per region pixel more
// than the masked one.
TEST(CalibboardSize, EveryBlockWithinItsOwnExtent) {
    using qx::target::CalibboardScratch;
    using qx::target::ScratchBlock;
    Pool four(4);
    // One 128-byte aligned arena for every case (the blocks are only
    // located, not touched): large enough for the largest case.
    uint64_t largest = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(four.handle, 4, QXBI_SIZE{2048, 1536}, QXBI_SIZE{50, 50}, &largest),
              0u);
    struct Arena {
        explicit Arena(uint64_t n) : bytes(n) {
            void* r = nullptr;
            if (posix_memalign(&r, 128, n) == 0) p = static_cast<uint8_t*>(r);
        }
        ~Arena() { std::free(p); }
        uint64_t bytes;
        uint8_t* p = nullptr;
    } arena(largest + 128);
    ASSERT_NE(arena.p, nullptr);
    struct PoolCase {
        QXB_THREADPOOL_HANDLE pool;
        int32_t threads;
    } pools[] = {{nullptr, 0}, {four.handle, 4}};
    for (QXBI_SIZE region : {QXBI_SIZE{64, 64}, QXBI_SIZE{641, 481}, QXBI_SIZE{1280, 960}, QXBI_SIZE{2048, 1536}}) {
        for (QXBI_SIZE board : {QXBI_SIZE{2, 2}, QXBI_SIZE{9, 6}, QXBI_SIZE{50, 50}}) {
            for (const PoolCase& pc : pools) {
                const std::string what = std::to_string(region.width) + " x " + std::to_string(region.height) +
                                         ", board " + std::to_string(board.width) + " x " +
                                         std::to_string(board.height) + ", threads " + std::to_string(pc.threads);
                uint64_t total = 0;
                ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(pc.pool, pc.threads, region, board, &total), 0u) << what;
                EXPECT_EQ(qx::target::calibboardScratch(nullptr, region, board, pc.pool, pc.threads).total, total);
                // What each user of a block needs.
                const uint64_t area = static_cast<uint64_t>(region.width) * static_cast<uint64_t>(region.height);
                const uint64_t cells = static_cast<uint64_t>(board.width) * static_cast<uint64_t>(board.height);
                uint64_t det = 0, detM = 0, marks = 0, v = 0;
                _QXBI_CheckerboardCornerSymBufferSize_8u(pc.pool, pc.threads, region, &det);
                _QXBI_CheckerboardCornerSymBufferSize_8u_M(pc.pool, pc.threads, region, &detM);
                _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&v, region);
                marks = std::max(marks, v);
                _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(region, &v);
                marks = std::max(marks, v);
                _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(&v, region);
                marks = std::max(marks, v);
                _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&v, region);
                marks = std::max(marks, v);
                _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(&v, region);
                marks = std::max(marks, v);
                uint64_t dec = 0, reg = 0, rs = 0, cl = 0, hal = 0;
                _QXBI_DeCodeBufferSize_8u(&dec);
                _QXBI_HomoEstRegresBufferSize_32f(10000, &reg);
                _QXBI_ResizeBufferSize_32f(region, region, &rs);
                _QXBI_CircleboardLocBufferSize_8u(region, board, &cl);
                _QXBI_HalCircleboardLocBufferSize_8u(region, &hal);
                const uint64_t records =
                    sizeof(QXBI_CIRCLE_GRID_POINT) * std::max<uint64_t>(2 * cells, QXBI_CIRCLEBOARD_MAX_CANDIDATES);
                struct Use {
                    ScratchBlock CalibboardScratch::*block;
                    uint64_t need;
                };
                struct Route {
                    const char* name;
                    std::vector<Use> uses;
                };
                for (int masked = 0; masked < 2; ++masked) {
                    const uint64_t detector = std::max(masked ? detM : det, marks);
                    const std::vector<Use> checker = {{&CalibboardScratch::invMask, area},
                                                      {&CalibboardScratch::cbScratch, detector}};
                    std::vector<Use> coded = checker;
                    coded.insert(coded.end(), {{&CalibboardScratch::codedPts, 80000},
                                               {&CalibboardScratch::codedIds, 80000},
                                               {&CalibboardScratch::idsF, 80000},
                                               {&CalibboardScratch::gridPts, 8 * cells},
                                               {&CalibboardScratch::gridIds, 8 * cells},
                                               {&CalibboardScratch::decode, sizeof(QXBI_DECODE_RESULT)},
                                               {&CalibboardScratch::codedScratch, std::max(dec, reg)}});
                    const Route routes[] = {
                        {"checkerboard", checker},
                        {"coded", coded},
                        {"circles",
                         {{&CalibboardScratch::reduced, area},
                          {&CalibboardScratch::records, records},
                          {&CalibboardScratch::circleScratch, std::max({rs, cl, marks})}}},
                        {"framed",
                         {{&CalibboardScratch::framed, 49 * sizeof(QXBI_CIRCLE_GRID_POINT)},
                          {&CalibboardScratch::framedScratch, hal}}},
                    };
                    // The caller's buffer at every offset from a 128-byte
                    // boundary that matters: none, one byte, a word, half.
                    ASSERT_LE(total + 128, arena.bytes) << what;
                    for (uintptr_t shift : {0u, 1u, 4u, 8u, 64u, 127u}) {
                        uint8_t* const lo = arena.p + shift;
                        const CalibboardScratch k =
                            qx::target::calibboardScratch(lo, region, board, pc.pool, pc.threads);
                        for (const Route& r : routes) {
                            const std::string where =
                                what + ", " + r.name + (masked ? " masked" : "") + ", offset " + std::to_string(shift);
                            for (size_t i = 0; i < r.uses.size(); ++i) {
                                const ScratchBlock& b = k.*(r.uses[i].block);
                                const uint8_t* at = static_cast<const uint8_t*>(b.at);
                                EXPECT_GE(b.bytes, r.uses[i].need) << where << ", block " << i;
                                EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 128, 0u) << where << ", block " << i;
                                EXPECT_GE(at, lo) << where << ", block " << i;
                                EXPECT_LE(at + b.bytes, lo + total) << where << ", block " << i;
                                for (size_t j = 0; j < i; ++j) {
                                    const ScratchBlock& o = k.*(r.uses[j].block);
                                    const uint8_t* oat = static_cast<const uint8_t*>(o.at);
                                    EXPECT_TRUE(at + b.bytes <= oat || oat + o.bytes <= at)
                                        << where << ", blocks " << j << " and " << i;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// The scratch at any alignment: a buffer of exactly the reported size that
// starts one byte or half a block past a 128-byte boundary gives
// the results of an aligned one (every access inside stays aligned for its
// type, which the undefined-behaviour sanitizer checks).
TEST(CalibboardLoc, ScratchAtAnyAlignment) {
    const int W = 360, H = 280;
    const PlacedBoard b = place(Checkerboard(8, 6, 0.8), 6, 30, 181.3, 139.6);
    const std::vector<uint8_t> img = image({b}, W, H);
    const QXBI_SIZE region{W, H};
    for (int type : {1, 3, 5, 6}) {
        QXBI_CALIBBOARD_CFG cfg = cfgFor(type, 7, 5);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(region, QXBI_SIZE{7, 5}, &bytes), 0u);
        std::vector<float> ref;
        QXB_ALG_STATUS refSt = 0;
        int32_t refCount = 0;
        for (uintptr_t shift : {0u, 1u, 64u}) {
            ShiftedBuffer buf(bytes, shift);
            ASSERT_NE(buf.p, nullptr);
            uint8_t* const s = buf.p;
            std::vector<float> pts(20000, -7);
            std::vector<int32_t> ids(20000, -7);
            int32_t count = -1;
            QXBI_SIZE pat{};
            const QXB_ALG_STATUS st = QXBI_CalibboardLoc_8u_C1R(img.data(), W, {0, 0}, region, region, pts.data(),
                                                                ids.data(), &count, &pat, &cfg, s);
            pts.resize(2 * static_cast<size_t>(std::max(count, 0)));
            if (shift == 0) {
                ref = pts;
                refSt = st;
                refCount = count;
                if (type == 1) {
                    EXPECT_EQ(st, 0u);
                    EXPECT_EQ(count, 35);
                }
                continue;
            }
            EXPECT_EQ(st, refSt) << type << " " << shift;
            EXPECT_EQ(count, refCount) << type << " " << shift;
            EXPECT_EQ(pts, ref) << type << " " << shift;
        }
    }
}

// Type 1 in a region at an offset: pixel-area points (truth + 0.5), ids of an
// upright board are the design ids minus one; masks keep their points.
TEST(CalibboardLoc, PlainCheckerboardInOffsetRegion) {
    const int W = 400, H = 320;
    const QXBI_POINT off{37, 29};
    const QXBI_SIZE region{330, 270};
    const PlacedBoard b = place(Checkerboard(8, 6, 0.8), 4, 30, off.x + 165.3, off.y + 134.6);
    const std::vector<uint8_t> img = image({b}, W, H);
    const std::vector<Pt2> truth = TruthPoints(b, Camera{});
    const std::vector<std::array<int, 2>> tid = b.design.Ids();
    const QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 7, 5);
    const Loc l = locate(img, W, H, off, region, cfg);
    ASSERT_EQ(l.st, 0u);
    ASSERT_EQ(l.count, 35);
    EXPECT_EQ(l.pattern.width, 7);
    EXPECT_EQ(l.pattern.height, 5);
    EXPECT_EQ(l.physical, 1.0f);
    expectMatchesTruth(l, truth, tid, 0.5, true, 0.2, "type 1");

    // Mask keeping the left half of the image: only points there, in order.
    std::vector<uint8_t> mask(W * H, 0);
    const int cut = static_cast<int>(off.x + 165);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < cut; ++x) mask[y * W + x] = 255;
    const Loc m = locate(img, W, H, off, region, cfg, &mask);
    ASSERT_EQ(m.st, 0u);
    int expect = 0;
    for (int i = 0; i < l.count; ++i) expect += static_cast<int>(l.pts[2 * i] + 0.5f) < cut ? 1 : 0;
    // The detector sees only the kept half (it may stop short of its edge).
    EXPECT_LE(m.count, expect);
    EXPECT_GE(m.count, 12);
    EXPECT_LT(m.count, 35);
    for (int i = 0; i < m.count; ++i) EXPECT_LT(m.pts[2 * i], static_cast<float>(cut));
    // The kept part is ordered as a board of its own: positions only.
    expectMatchesTruth(m, truth, tid, 0.5, false, 0.2, "type 1 masked");

    // A mask zero at exactly the rounded positions of two corners: no kept
    // point rounds onto a hole (the detector's exclusion alone would not
    // guarantee it).
    std::vector<uint8_t> holes(W * H, 1);
    for (int k : {3, 20}) {
        const int cx = static_cast<int>(l.pts[2 * k] + 0.5f), cy = static_cast<int>(l.pts[2 * k + 1] + 0.5f);
        holes[cy * W + cx] = 0;
    }
    const Loc h = locate(img, W, H, off, region, cfg, &holes);
    ASSERT_EQ(h.st, 0u);
    EXPECT_LE(h.count, 33);
    for (int i = 0; i < h.count; ++i) {
        const int x = static_cast<int>(h.pts[2 * i] + 0.5f), y = static_cast<int>(h.pts[2 * i + 1] + 0.5f);
        EXPECT_NE(holes[y * W + x], 0) << i;
    }
    expectMatchesTruth(h, truth, tid, 0.5, false, 0.2, "type 1 holes");

    // A mask keeping exactly four corners: small windows around four truths.
    std::vector<uint8_t> four(W * H, 0);
    for (int k : {0, 1, 7, 8}) {
        const int cx = static_cast<int>(l.pts[2 * k] + 0.5f), cy = static_cast<int>(l.pts[2 * k + 1] + 0.5f);
        for (int y = cy - 8; y <= cy + 8; ++y)
            for (int x = cx - 8; x <= cx + 8; ++x) four[y * W + x] = 1;
    }
    const Loc f = locate(img, W, H, off, region, cfg, &four);
    ASSERT_EQ(f.st, 0u);
    EXPECT_EQ(f.count, 4);

    // An all-zero mask: too few points.
    const std::vector<uint8_t> zero(W * H, 0);
    const Loc z = locate(img, W, H, off, region, cfg, &zero);
    EXPECT_EQ(z.st, kFew);
    EXPECT_EQ(z.count, 0);
    EXPECT_EQ(z.pattern.width, 0);
    EXPECT_EQ(z.physical, -1.0f);  // not written on failure
}

// Types 3 (both polarities, shrink 1 and 2): integer-centre points within
// 0.15 px of the ellipse centres, ids of an upright grid = design ids.
TEST(CalibboardLoc, CircleGridInOffsetRegion) {
    const int W = 400, H = 320;
    const QXBI_POINT off{21, 33};
    const QXBI_SIZE region{340, 270};
    for (bool inverted : {false, true}) {
        for (int shrink : {1, 2}) {
            BoardDesign d = CircleGrid(7, 5, 0.3, inverted, 1.0);
            const PlacedBoard b = place(d, 3, 40, off.x + 170.4, off.y + 135.2);
            RenderParams p;
            p.width = W;
            p.height = H;
            p.blur = 0.8;
            p.noise = 1;
            p.black = 30;
            p.white = 215;
            p.background = inverted ? 0.1 : 0.5;
            const std::vector<uint8_t> img = Render({b}, p);
            QXBI_CALIBBOARD_CFG cfg = cfgFor(3, 7, 5);
            cfg.shrink = shrink;
            cfg.polarity = inverted ? 2 : 1;
            const std::string what = std::string(inverted ? "light" : "dark") + " shrink " + std::to_string(shrink);
            const Loc l = locate(img, W, H, off, region, cfg);
            ASSERT_EQ(l.st, 0u) << what;
            ASSERT_EQ(l.count, 35) << what;
            EXPECT_EQ(l.pattern.width, 7);
            EXPECT_EQ(l.pattern.height, 5);
            EXPECT_EQ(l.physical, 1.0f);
            expectMatchesTruth(l, EllipseCentres(b), d.Ids(), 0.0, true, 0.15, what);
        }
    }
}

// Circle grid in a 641 x 481 region with factor 2 (reduced to 320 x 240);
// a mask keeping the left part keeps those circles with their full-board
// ids (each circle's own position is tested).
TEST(CalibboardLoc, CircleGridOddRegionAndMask) {
    const int W = 661, H = 497;
    const QXBI_POINT off{11, 9};
    const QXBI_SIZE region{641, 481};
    BoardDesign d = CircleGrid(7, 5, 0.3, false, 1.0);
    const PlacedBoard b = place(d, -4, 60, off.x + 320.6, off.y + 240.2);
    const std::vector<uint8_t> img = image({b}, W, H);
    QXBI_CALIBBOARD_CFG cfg = cfgFor(3, 7, 5);
    cfg.shrink = 2;
    const Loc l = locate(img, W, H, off, region, cfg);
    ASSERT_EQ(l.st, 0u);
    ASSERT_EQ(l.count, 35);
    const std::vector<Pt2> truth = EllipseCentres(b);
    expectMatchesTruth(l, truth, d.Ids(), 0.0, true, 0.15, "641 x 481");
    std::vector<uint8_t> mask(W * H, 0);
    const int cut = off.x + 330;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < cut; ++x) mask[y * W + x] = 9;
    const Loc m = locate(img, W, H, off, region, cfg, &mask);
    ASSERT_EQ(m.st, 0u);
    int expect = 0;
    for (int i = 0; i < l.count; ++i) expect += static_cast<int>(l.pts[2 * i] + 0.5f) < cut ? 1 : 0;
    EXPECT_EQ(m.count, expect);
    EXPECT_EQ(m.pattern.width, 7);
    EXPECT_EQ(m.pattern.height, 5);
    expectMatchesTruth(m, truth, d.Ids(), 0.0, true, 0.15, "641 x 481 masked");
    const std::vector<uint8_t> zero(W * H, 0);
    EXPECT_EQ(locate(img, W, H, off, region, cfg, &zero).st, kFew);
}

// Type 5: the pattern is 7 x 7 whatever the configuration says; the disc
// beside the mark is (0, 0).
TEST(CalibboardLoc, FramedBoardPatternFixed) {
    const int W = 420, H = 400;
    const QXBI_POINT off{30, 20};
    const QXBI_SIZE region{370, 360};
    const PlacedBoard b = place(FramedCircles(7, 7), 0, 30, off.x + 185.3, off.y + 180.6);
    const std::vector<uint8_t> img = image({b}, W, H);
    const Loc l = locate(img, W, H, off, region, cfgFor(5, 9, 6));
    ASSERT_EQ(l.st, 0u);
    ASSERT_EQ(l.count, 49);
    EXPECT_EQ(l.pattern.width, 7);
    EXPECT_EQ(l.pattern.height, 7);
    EXPECT_EQ(l.physical, 1.0f);
    const std::vector<Pt2> truth = EllipseCentres(b);
    const std::vector<std::array<int, 2>> ids = b.design.Ids();
    for (int i = 0; i < l.count; ++i) {
        double d = 0;
        const size_t k = NearestPoint(truth, l.pts[2 * i], l.pts[2 * i + 1], &d);
        EXPECT_LT(d, 0.75) << i;
        const bool straight = l.ids[2 * i] == ids[k][0] && l.ids[2 * i + 1] == ids[k][1];
        const bool mirrored = l.ids[2 * i] == ids[k][1] && l.ids[2 * i + 1] == ids[k][0];
        EXPECT_TRUE(straight || mirrored) << i;
    }
    const std::vector<uint8_t> zero(W * H, 0);
    EXPECT_EQ(locate(img, W, H, off, region, cfgFor(5, 9, 6), &zero).st, kFew);
}

// The circle routes divide by the shrink factor: below 1 is refused by the
// unchecked and the checked forms; the other types do not read it.
TEST(CalibboardLoc, ShrinkFactorBelowOne) {
    const int W = 128, H = 128;
    const std::vector<uint8_t> img(W * H, 200);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int32_t count = 0;
    QXBI_SIZE pat{};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 5}, &bytes), 0u);
    ExactBuffer s(bytes);
    for (int type : {3, 4, 9}) {
        for (int k : {0, -2}) {
            QXBI_CALIBBOARD_CFG cfg = cfgFor(type, 7, 5);
            cfg.shrink = k;
            EXPECT_EQ(_QXBI_CalibboardLoc_8u_C1R(img.data(), W, {0, 0}, {W, H}, {W, H}, pts.data(), ids.data(), &count,
                                                 &pat, &cfg, s.p),
                      kBad)
                << type;
            EXPECT_EQ(QXBI_CalibboardLoc_8u_C1R(img.data(), W, {0, 0}, {W, H}, {W, H}, pts.data(), ids.data(), &count,
                                                &pat, &cfg, s.p),
                      kBad)
                << type;
        }
    }
    QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 7, 5);
    cfg.shrink = 0;
    EXPECT_EQ(QXBI_CalibboardLoc_8u_C1R(img.data(), W, {0, 0}, {W, H}, {W, H}, pts.data(), ids.data(), &count, &pat,
                                        &cfg, s.p),
              kFew);
}

// A uniform image: no board of any type; the coded types report their own
// failure code.
TEST(CalibboardLoc, NoBoardStatusPerType) {
    const int W = 160, H = 120;
    const std::vector<uint8_t> img(W * H, 200);
    for (int type = 1; type <= 11; ++type) {
        const Loc l = locate(img, W, H, {0, 0}, {W, H}, cfgFor(type, 7, 5));
        EXPECT_EQ(l.st, type == 6 || type == 7 ? kErr : kFew) << type;
        EXPECT_EQ(l.count, 0);
    }
}

// One scratch sized for 50 x 50 and the region, at exactly the reported size,
// serves every type in turn; tiny regions through the mask forms give a
// defined status and read nothing outside the image.
TEST(CalibboardLoc, OneScratchAllTypesAndTinyRegions) {
    const int W = 360, H = 300;
    const QXBI_POINT off{10, 12};
    const QXBI_SIZE region{340, 280};
    const PlacedBoard b = place(Checkerboard(8, 6, 0.8), 10, 28, off.x + 170, off.y + 140);
    const std::vector<uint8_t> img = image({b}, W, H);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(region, QXBI_SIZE{50, 50}, &bytes), 0u);
    ExactBuffer s(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    const std::vector<uint8_t> mask(W * H, 1);
    for (int type = 1; type <= 11; ++type) {
        for (int masked = 0; masked < 2; ++masked) {
            QXBI_CALIBBOARD_CFG cfg = cfgFor(type, 7, 5);
            int32_t count = -1;
            QXBI_SIZE pat{-1, -1};
            const QXB_ALG_STATUS st =
                QXBI_CalibboardLoc_8u_C1RM(img.data(), W, masked ? mask.data() : nullptr, W, off, region, {W, H},
                                           pts.data(), ids.data(), &count, &pat, &cfg, s.p);
            if (masked == 0) {
                EXPECT_EQ(st, kNull);
                continue;
            }
            EXPECT_TRUE(st == 0 || st == kFew || st == kNoBoard || st == kErr) << type << " " << st;
            if (type == 1) {
                EXPECT_EQ(st, 0u);
                EXPECT_EQ(count, 35);
            }
            if (st != 0) {
                EXPECT_EQ(count, 0);
            }
        }
    }
    for (QXBI_SIZE sz : {QXBI_SIZE{1, 1}, QXBI_SIZE{64, 1}, QXBI_SIZE{1000, 8}, QXBI_SIZE{8, 1000}}) {
        std::vector<uint8_t> tiny(static_cast<size_t>(sz.width) * sz.height, 100), tmask(tiny.size(), 1);
        uint64_t tb = 0;
        _QXBI_CalibboardLocBufferSize_8u(sz, QXBI_SIZE{50, 50}, &tb);
        ExactBuffer ts(tb);
        for (int type = 1; type <= 11; ++type) {
            QXBI_CALIBBOARD_CFG cfg = cfgFor(type, 7, 5);
            int32_t count = -1;
            QXBI_SIZE pat{-1, -1};
            const QXB_ALG_STATUS st =
                QXBI_CalibboardLoc_8u_C1RM(tiny.data(), sz.width, tmask.data(), sz.width, {0, 0}, sz, sz, pts.data(),
                                           ids.data(), &count, &pat, &cfg, ts.p);
            EXPECT_TRUE(st == kFew || st == kErr) << type << " " << st;
            EXPECT_EQ(count, 0);
            int32_t counts[15], boards = 3;
            QXBI_SIZE pats[15];
            if (type == 1 || type == 2 || type == 10) {
                const QXB_ALG_STATUS ms =
                    QXBI_MulCalibboardLoc_8u_C1RM(tiny.data(), sz.width, tmask.data(), sz.width, {0, 0}, sz, sz,
                                                  pts.data(), ids.data(), counts, pats, &boards, &cfg, ts.p);
                EXPECT_TRUE(ms == kFew) << type;
                EXPECT_EQ(boards, 0);
            }
        }
    }
}

TEST(CalibboardLoc, PoolGivesIdenticalOutputs) {
    const int W = 360, H = 280;
    const PlacedBoard b = place(Checkerboard(10, 7, 0.8), 20, 24, 181, 139);
    const std::vector<uint8_t> img = image({b}, W, H);
    const QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 9, 6);
    const Loc serial = locate(img, W, H, {5, 7}, {340, 265}, cfg);
    ASSERT_EQ(serial.st, 0u);
    ASSERT_EQ(serial.count, 54);
    for (int t : {2, 4}) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(t), &size, &align);
        void* mem = std::aligned_alloc(align, size);
        QXB_THREADPOOL_HANDLE pool = nullptr;
        ASSERT_EQ(QXB_THREADPOOL_Create(t, mem, size, align, &pool), 0u);
        const Loc par = locate(img, W, H, {5, 7}, {340, 265}, cfg, nullptr, pool, t);
        EXPECT_EQ(par.st, 0u);
        EXPECT_EQ(par.count, serial.count);
        EXPECT_EQ(par.pts, serial.pts) << t;
        EXPECT_EQ(par.ids, serial.ids) << t;
        QXB_THREADPOOL_Destroy(pool);
        std::free(mem);
    }
}

// Several plain boards: per-board counts and patterns, points offset into
// whole-image coordinates; a mask dropping the middle board's points keeps
// its entry with count 0.
TEST(CalibboardLoc, SeveralPlainBoards) {
    const int W = 520, H = 220;
    const QXBI_POINT off{8, 10};
    const QXBI_SIZE region{500, 200};
    std::vector<PlacedBoard> boards;
    for (double x : {20.3, 185.6, 350.2})
        boards.push_back(PlacedBoard{Checkerboard(6, 5, 0.8), {20, 0, off.x + x, 0, 20, off.y + 50.4, 0, 0, 1}});
    const std::vector<uint8_t> img = image(boards, W, H);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(region, QXBI_SIZE{5, 4}, &bytes), 0u);
    ExactBuffer s(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int32_t counts[15];
    QXBI_SIZE pats[15];
    int32_t n = 5;
    const QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 5, 4);
    ASSERT_EQ(QXBI_MulCalibboardLoc_8u_C1R(img.data(), W, off, region, {W, H}, pts.data(), ids.data(), counts, pats, &n,
                                           &cfg, s.p),
              0u);
    ASSERT_EQ(n, 3);
    std::vector<Pt2> truth;
    for (const PlacedBoard& b : boards)
        for (const Pt2& p : TruthPoints(b, Camera{})) truth.push_back(p);
    int at = 0;
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(counts[k], 20);
        EXPECT_EQ(pats[k].width * pats[k].height, 20);
        for (int i = 0; i < counts[k]; ++i, ++at) {
            double d = 0;
            NearestPoint(truth, pts[2 * at] - 0.5, pts[2 * at + 1] - 0.5, &d);
            EXPECT_LT(d, 0.2);
        }
    }
    // Mask away the middle board.
    std::vector<uint8_t> mask(W * H, 1);
    for (int y = 0; y < H; ++y)
        for (int x = off.x + 170; x < off.x + 320; ++x) mask[y * W + x] = 0;
    n = 5;
    ASSERT_EQ(QXBI_MulCalibboardLoc_8u_C1RM(img.data(), W, mask.data(), W, off, region, {W, H}, pts.data(), ids.data(),
                                            counts, pats, &n, &cfg, s.p),
              0u);
    int total = 0;
    for (int k = 0; k < n; ++k) total += counts[k];
    EXPECT_EQ(total, 40);
    for (int i = 0; i < total; ++i) {
        const float x = pts[2 * i];
        EXPECT_TRUE(x < off.x + 170 || x >= off.x + 320) << x;
    }
}

// Grid organisation of the coded boards: the table's ids, visiting orders and
// patterns; the transposing orientations transpose the pattern.
TEST(CalibboardCoded, OrganisationTable) {
    const int nc = 3, nr = 2;
    std::vector<float> gp(2 * nc * nr);
    std::vector<int32_t> gi(2 * nc * nr);
    for (int r = 0; r < nr; ++r)
        for (int c = 0; c < nc; ++c) {
            const int k = r * nc + c;
            gp[2 * k] = static_cast<float>(10 * c);
            gp[2 * k + 1] = static_cast<float>(10 * r);
            gi[2 * k] = 4 + c;  // detected ids start at (4, 7)
            gi[2 * k + 1] = 7 + r;
        }
    // Cell (1, 0) is empty.
    gi[2] = gi[3] = static_cast<int32_t>(0x80000000u);
    const int refC = 6, refR = 8;  // bottom-right cell
    const int codeC = 20, codeR = 30;
    for (int o = 1; o <= 8; ++o) {
        std::vector<float> pts(12, -1);
        std::vector<int32_t> ids(12, -1);
        QXBI_SIZE pat{};
        const int32_t n = qx::target::organiseByMark(gp.data(), gi.data(), nc, nr, refC, refR, codeC, codeR, o,
                                                     pts.data(), ids.data(), &pat);
        ASSERT_EQ(n, 5) << o;
        const bool tr = o == 2 || o == 4 || o == 5 || o == 7;
        EXPECT_EQ(pat.width, tr ? nr : nc) << o;
        EXPECT_EQ(pat.height, tr ? nc : nr) << o;
        // Every output id lies in the pattern shifted to the code position's
        // range: span of the ids equals the pattern minus one.
        int minC = 1 << 30, maxC = -(1 << 30), minR = minC, maxR = maxC;
        for (int i = 0; i < n; ++i) {
            minC = std::min(minC, ids[2 * i]);
            maxC = std::max(maxC, ids[2 * i]);
            minR = std::min(minR, ids[2 * i + 1]);
            maxR = std::max(maxR, ids[2 * i + 1]);
            // Each point's id follows the table from its grid id.
            const int c = static_cast<int>(pts[2 * i] / 10) + 4, r = static_cast<int>(pts[2 * i + 1] / 10) + 7;
            const int dc = c - refC, dr = r - refR;
            const int table[8][2] = {{codeC + dc, codeR + dr}, {codeC + dr, codeR - dc}, {codeC - dc, codeR - dr},
                                     {codeC - dr, codeR + dc}, {codeC + dr, codeR + dc}, {codeC - dc, codeR + dr},
                                     {codeC - dr, codeR - dc}, {codeC + dc, codeR - dr}};
            EXPECT_EQ(ids[2 * i], table[o - 1][0]) << o;
            EXPECT_EQ(ids[2 * i + 1], table[o - 1][1]) << o;
        }
        EXPECT_EQ(maxC - minC, pat.width - 1) << o;
        EXPECT_EQ(maxR - minR, pat.height - 1) << o;
    }
    // Orientation 3 (half turn about the reference corner): bottom row first,
    // right to left; the reference corner gets the code position.
    std::vector<float> pts(12);
    std::vector<int32_t> ids(12);
    QXBI_SIZE pat{};
    ASSERT_EQ(qx::target::organiseByMark(gp.data(), gi.data(), nc, nr, refC, refR, codeC, codeR, 3, pts.data(),
                                         ids.data(), &pat),
              5);
    EXPECT_EQ(pts[0], 20.0f);
    EXPECT_EQ(pts[1], 10.0f);
    EXPECT_EQ(ids[0], codeC);
    EXPECT_EQ(ids[1], codeR);
    EXPECT_EQ(ids[2], codeC + 1);
    // Orientation 1 is row-major: first the top-left cell, then (2, 0).
    ASSERT_EQ(qx::target::organiseByMark(gp.data(), gi.data(), nc, nr, refC, refR, codeC, codeR, 1, pts.data(),
                                         ids.data(), &pat),
              5);
    EXPECT_EQ(pts[0], 0.0f);
    EXPECT_EQ(pts[2], 20.0f);
    EXPECT_EQ(qx::target::organiseByMark(gp.data(), gi.data(), nc, nr, refC, refR, codeC, codeR, 0, pts.data(),
                                         ids.data(), &pat),
              -1);
    EXPECT_EQ(qx::target::organiseByMark(gp.data(), gi.data(), nc, nr, refC, refR, codeC, codeR, 9, pts.data(),
                                         ids.data(), &pat),
              -1);
}

}  // namespace
