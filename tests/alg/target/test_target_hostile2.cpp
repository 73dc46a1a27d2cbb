// Hostile callers of the target area, second part: the circle-grid locator
// with an expected pattern whose layout does not fit 64 bits; scratch
// buffers placed off the alignment of the arrays carved from them (the
// homography estimators, the regression fit, the perspective removal, the
// circle-grid, framed-board and sub-pixel edge locators, the mark readers,
// the circle ordering and the board helpers); the automatic edge thresholds
// of non-finite magnitudes and quantiles; the checkerboard grid ordering
// with a stray point beside a corner, an expected board of no columns or
// rows and an L-shaped grid in every corner order; circle grids whose
// ordering gave labels that are not the board's; the circle locators'
// enclosing-circle fallback on patches that a neighbouring disc or the mark
// reaches into, and on light discs. A refusal writes nothing; a scratch on
// an accepted boundary gives the bits of an aligned one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_boardcommon.h"
#include "qxbi_calibboard.h"
#include "qxbi_calibhomo.h"
#include "qxbi_cbcorner.h"
#include "qxbi_cbsort.h"
#include "qxbi_circleboard.h"
#include "qxbi_circlesort.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_halcircle.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "qxbi_orientmark.h"

namespace {

using namespace qxtest;

constexpr QXB_ALG_STATUS kAlign = 0x10000006u;  // QXB_STS_ERR_MEM_ADDR_ALIGN
constexpr uint8_t kUntouched = 0x5A;
constexpr int64_t kAnyWritten = INT64_MIN;

// One call of a routine on a scratch placed at a given address: fills `out`
// (pre-set to kUntouched bytes) with everything the routine writes and
// returns its status or result.
using ScratchCall = std::function<int64_t(void* scratch, std::vector<uint8_t>& out)>;

struct ScratchCase {
    const char* name;
    uint64_t bytes;   // the scratch size the routine's size function reports
    uintptr_t need;   // the boundary the routine accepts
    int64_t refusal;  // what a refused call returns
    int64_t ok;       // what the call returns on an aligned scratch (kAnyWritten:
                      // any result, with output written)
    size_t outBytes;  // bytes of output the routine may write
    ScratchCall call;
};

// Runs each case on a scratch of exactly its size placed 0..12 bytes past a
// 128-byte boundary: off the case's boundary the call returns the refusal
// and writes nothing; at offset 0 it succeeds, and on any other accepted
// boundary it returns and writes the same.
void expectAlignmentRule(const std::vector<ScratchCase>& cases, std::initializer_list<size_t> offsets) {
    for (const ScratchCase& c : cases) {
        int64_t ref = 0;
        std::vector<uint8_t> refOut;
        for (size_t off : offsets) {
            SCOPED_TRACE(testing::Message() << c.name << " offset " << off);
            // Exactly the reported bytes from the placed start.
            void* raw = nullptr;
            ASSERT_EQ(posix_memalign(&raw, 128, std::max<uint64_t>(c.bytes + off, 1)), 0);
            std::vector<uint8_t> out(c.outBytes, kUntouched);
            const int64_t r = c.call(static_cast<uint8_t*>(raw) + off, out);
            std::free(raw);
            if (off % c.need != 0) {
                EXPECT_EQ(r, c.refusal);
                EXPECT_EQ(out, std::vector<uint8_t>(c.outBytes, kUntouched));
            } else if (off == 0) {
                ref = r;
                refOut = out;
                if (c.ok == kAnyWritten) {
                    EXPECT_NE(out, std::vector<uint8_t>(c.outBytes, kUntouched));
                } else {
                    EXPECT_EQ(r, c.ok);
                }
            } else {
                EXPECT_EQ(r, ref);
                EXPECT_EQ(out, refOut);
            }
        }
    }
}

template <typename T>
void put(std::vector<uint8_t>& out, size_t at, const T* v, size_t n) {
    std::memcpy(out.data() + at, v, sizeof(T) * n);
}

// Eight well-spread pairs related by a mild perspective map.
std::vector<float> firstSet() { return {20, 30, 610, 25, 600, 450, 35, 440, 300, 200, 150, 330, 480, 120, 250, 400}; }
std::vector<float> secondSet() {
    std::vector<float> p1 = firstSet(), p2(p1.size());
    for (size_t i = 0; i < p1.size(); i += 2) {
        const float x = p1[i], y = p1[i + 1];
        const float w = 1e-4f * x + 2e-4f * y + 1;
        p2[i] = (1.1f * x + 0.05f * y + 7) / w;
        p2[i + 1] = (-0.03f * x + 0.95f * y + 3) / w;
    }
    return p2;
}

std::vector<uint8_t> circleGridImage(int W, int H) {
    const PlacedBoard b{CircleGrid(7, 5, 0.25), {30, 0, 80, 0, 30, 70, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.black = 30;
    p.white = 215;
    return Render({b}, p);
}

// The checked circle-grid locator carves its candidate records for the
// expected pattern: a pattern whose layout does not fit 64 bits left every
// block null and the records were cleared through a null pointer (SIGSEGV).
// It is refused as the buffer size refuses it, with nothing written.
TEST(TargetHostile2, CircleLocatorRefusesAPatternWhoseLayoutDoesNotFit) {
    const int W = 320, H = 260;
    const std::vector<uint8_t> im = circleGridImage(W, H);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 5}, &bytes), 0u);
    ExactBuffer buf(bytes);
    std::vector<QXBI_CIRCLE_GRID_POINT> pts(2 * 35 + 2500);
    const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
    const struct {
        QXBI_SIZE expected;
        QXB_ALG_STATUS want;
        int32_t count;
    } cases[] = {{{7, 5}, 0u, 35},
                 {{INT32_MAX, INT32_MAX}, 0x10000015u, -1},
                 {{INT32_MAX, 1 << 28}, 0x10000015u, -1},
                 {{1 << 30, 1 << 30}, 0x10000015u, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.expected.width << " x " << c.expected.height);
        int32_t count = -1, pat[2] = {-1, -1};
        uint64_t size = 7;
        EXPECT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, c.expected, &size), c.want);
        EXPECT_EQ(QXBI_CircleboardLoc_8u_C1R(im.data(), W, QXBI_SIZE{W, H}, 1, im.data(), W, QXBI_SIZE{W, H},
                                             pts.data(), &count, pat, &prm, c.expected, buf.p),
                  c.want);
        EXPECT_EQ(count, c.count);
        if (c.want != 0u) {
            EXPECT_EQ(pat[0], -1);
            EXPECT_EQ(pat[1], -1);
        }
    }
}

// The estimators carve f32 and i32 arrays (f64 in the double forms) from
// the caller's scratch: one placed off that boundary gave misaligned typed
// accesses (UBSan). The checked forms refuse it with
// QXB_STS_ERR_MEM_ADDR_ALIGN, the unchecked ones fail (0); H, the distance
// and the resampled image stay untouched.
TEST(TargetHostile2, EstimatorsRefuseAScratchOffItsAlignment) {
    const std::vector<float> p1 = firstSet(), p2 = secondSet();
    std::vector<int32_t> q1(p1.size()), q2(p2.size());
    for (size_t i = 0; i < p1.size(); ++i) {
        q1[i] = static_cast<int32_t>(std::lround(p1[i]));
        q2[i] = static_cast<int32_t>(std::lround(p2[i]));
    }
    const int n = static_cast<int>(p1.size() / 2);
    uint64_t ls = 0, ls64 = 0, rs = 0, rg = 0;
    _QXBI_HomoEstLsBufferSize_32f(n, &ls);
    _QXBI_HomoEstLsBufferSize_64f(n, &ls64);
    _QXBI_HomoEstRansacBufferSize_32f(n, &rs);
    _QXBI_HomoEstRegresBufferSize_32f(n, &rg);
    const QXBI_HOMO_REGRES_CFG rc{0, 1, 2, 10, 1e-6f, 2.0f};
    auto regres = [&](bool ints) {
        return [&, ints](void* s, std::vector<uint8_t>& out) -> int64_t {
            float H[9];
            float d = 0;
            uint32_t conv = 0;
            std::memcpy(H, out.data(), sizeof H);
            std::memcpy(&d, out.data() + 36, 4);
            std::memcpy(&conv, out.data() + 40, 4);
            const QXB_ALG_STATUS st = ints ? QXBI_HomoEstRegres_32s(q1.data(), q2.data(), n, H, &d, &conv, &rc, s)
                                           : QXBI_HomoEstRegres_32f(p1.data(), p2.data(), n, H, &d, &conv, &rc, s);
            put(out, 0, H, 9);
            put(out, 36, &d, 1);
            put(out, 40, &conv, 1);
            return st;
        };
    };
    // H pre-set to the untouched bytes, then copied back whole.
    auto withH = [](auto f) {
        return [f](void* s, std::vector<uint8_t>& out) -> int64_t {
            float H[9];
            std::memcpy(H, out.data(), sizeof H);
            const int64_t r = f(s, H);
            put(out, 0, H, 9);
            return r;
        };
    };
    const int32_t ransacIters = 20;
    std::vector<ScratchCase> cases = {
        {"least squares 32f", ls, 4, kAlign, 0, 36,
         withH([&](void* s, float* H) { return QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, s); })},
        {"least squares 32s", ls, 4, kAlign, 0, 36,
         withH([&](void* s, float* H) { return QXBI_HomoEstLs_32s(q1.data(), q2.data(), n, H, s); })},
        {"unchecked least squares 32f", ls, 4, 0, 1, 36,
         withH([&](void* s, float* H) { return _QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, s); })},
        {"least squares 64f", ls64, 8, 0, 1, 72,
         [&](void* s, std::vector<uint8_t>& out) -> int64_t {
             double H[9];
             std::memcpy(H, out.data(), sizeof H);
             const int32_t r = _QXBI_HomoEstLs_64f(p1.data(), p2.data(), n, H, s);
             put(out, 0, H, 9);
             return r;
         }},
        {"RANSAC 32f", rs, 4, kAlign, 0, 36, withH([&](void* s, float* H) {
             std::srand(3);
             return QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, ransacIters, s, 2.0f, 0.9f);
         })},
        {"RANSAC 64f", rs, 8, 0, 1, 72,
         [&](void* s, std::vector<uint8_t>& out) -> int64_t {
             double H[9];
             std::memcpy(H, out.data(), sizeof H);
             std::srand(3);
             const int32_t r = _QXBI_HomoEstRansac_64f(p1.data(), p2.data(), n, H, ransacIters, s, 2.0, 0.9);
             put(out, 0, H, 9);
             return r;
         }},
        {"calibration least squares", ls, 4, kAlign, 0, 36,
         withH([&](void* s, float* H) { return QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, 2, H, s); })},
        {"calibration RANSAC", rs, 4, kAlign, 0, 36, withH([&](void* s, float* H) {
             std::srand(3);
             return QXBI_CalibHomoEstRansac_32f(p1.data(), p2.data(), n, 2, H, ransacIters, s, 100.0f, 0.9f);
         })},
        {"regression 32f", rg, 4, kAlign, 0, 44, regres(false)},
        {"regression 32s", rg, 4, kAlign, 0, 44, regres(true)},
        {"unchecked regression 32f", rg, 4, 0, 1, 36, withH([&](void* s, float* H) {
             float d = 0;
             uint32_t conv = 0;
             return _QXBI_HomoEstRegres_32f(p1.data(), p2.data(), n, H, &d, &conv, &rc, s);
         })},
    };
    // The perspective removal: the 16 x 16 upright patch and H.
    const int W = 64, Hh = 48;
    std::vector<uint8_t> img(static_cast<size_t>(W) * Hh);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37 % 251);
    const float dst[8] = {0, 0, 15, 0, 15, 15, 0, 15}, src[8] = {5, 6, 50, 4, 52, 40, 7, 41};
    cases.push_back({"perspective removal", QXBI_PERSPECT_REMOVE_BUFFER_SIZE, 4, 0, 1, 36 + 256,
                     [&](void* s, std::vector<uint8_t>& out) -> int64_t {
                         float H[9];
                         std::memcpy(H, out.data(), sizeof H);
                         int32_t status = -1;
                         const int32_t r = QXBI_PerspectRemove(dst, src, 4, img.data(), W, QXBI_SIZE{W, Hh}, 16,
                                                               QXBI_SIZE{16, 16}, H, out.data() + 36, &status, s);
                         put(out, 0, H, 9);
                         return r == 1 && status == 1 ? 1 : r == 0 && status == 0 ? 0 : -1;
                     }});
    expectAlignmentRule(cases, {0, 1, 2, 3, 4, 6, 8, 12});
}

// The circle-grid and framed-board locators carve region tables holding
// pointers (8-byte aligned) and the sub-pixel edge extraction a model of
// chains holding pointers; their f32 and i32 blocks share the buffers. A
// buffer off those boundaries gave misaligned accesses (UBSan). The checked
// forms refuse it with QXB_STS_ERR_MEM_ADDR_ALIGN, the unchecked ones find
// nothing; no point is written.
TEST(TargetHostile2, LocatorsRefuseAScratchOffItsAlignment) {
    const int W = 320, H = 260;
    const std::vector<uint8_t> grid = circleGridImage(W, H);
    uint64_t circleBytes = 0;
    ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 5}, &circleBytes), 0u);
    const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
    constexpr size_t kRec = sizeof(QXBI_CIRCLE_GRID_POINT);
    auto circle = [&](bool checked) {
        return [&, checked](void* s, std::vector<uint8_t>& out) -> int64_t {
            std::vector<QXBI_CIRCLE_GRID_POINT> pts(2 * 35 + 2500);
            std::memset(pts.data(), kUntouched, kRec * pts.size());
            int32_t count = 0, pat[2] = {0, 0};
            std::memcpy(&count, out.data() + 35 * kRec, 4);
            std::memcpy(pat, out.data() + 35 * kRec + 4, 8);
            const int64_t r =
                checked
                    ? QXBI_CircleboardLoc_8u_C1R(grid.data(), W, QXBI_SIZE{W, H}, 1, grid.data(), W, QXBI_SIZE{W, H},
                                                 pts.data(), &count, pat, &prm, QXBI_SIZE{7, 5}, s)
                    : _QXBI_CircleboardLoc_8u_C1R(grid.data(), W, QXBI_SIZE{W, H}, 1, grid.data(), W, QXBI_SIZE{W, H},
                                                  pts.data(), &count, pat, &prm, QXBI_SIZE{7, 5}, s);
            put(out, 0, pts.data(), 35);
            // The unchecked form reports a failure with a count of 0 and
            // the pattern {0, 0}: only its points are compared.
            if (checked) {
                put(out, 35 * kRec, &count, 1);
                put(out, 35 * kRec + 4, pat, 2);
            }
            return r;
        };
    };
    // Framed board of 7 x 7 discs.
    const int FW = 640, FH = 480;
    const double c = 40 * std::cos(0.2), sn = 40 * std::sin(0.2);
    const PlacedBoard fb{FramedCircles(7, 7),
                         {c, -sn, 320.3 - (c * 3 - sn * 3), sn, c, 240.6 - (sn * 3 + c * 3), 0, 0, 1}};
    RenderParams rp;
    rp.width = FW;
    rp.height = FH;
    rp.blur = 0.8;
    rp.noise = 1;
    rp.black = 30;
    rp.white = 215;
    const std::vector<uint8_t> framed = Render({fb}, rp);
    uint64_t framedBytes = 0;
    ASSERT_EQ(QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE{FW, FH}, &framedBytes), 0u);
    const QXBI_CIRCLEBOARD_PARAM fprm{0.75f, 0, 0};
    auto framedCall = [&](bool checked) {
        return [&, checked](void* s, std::vector<uint8_t>& out) -> int64_t {
            std::vector<QXBI_CIRCLE_GRID_POINT> pts(49);
            std::memcpy(pts.data(), out.data(), kRec * 49);
            int32_t count = 0;
            std::memcpy(&count, out.data() + 49 * kRec, 4);
            const int64_t r = checked
                                  ? QXBI_HalCircleboardLoc_8u_C1R(framed.data(), FW, QXBI_SIZE{FW, FH}, QXBI_SIZE{7, 7},
                                                                  0, pts.data(), &count, &fprm, s)
                                  : _QXBI_HalCircleboardLoc_8u_C1R(framed.data(), FW, QXBI_SIZE{FW, FH},
                                                                   QXBI_SIZE{7, 7}, 0, pts.data(), &count, &fprm, s);
            put(out, 0, pts.data(), 49);
            put(out, 49 * kRec, &count, 1);
            return r;
        };
    };
    // Sub-pixel edges of one disc: the work buffer and the model buffer in
    // turn placed off their boundaries.
    const int EW = 40, EH = 36;
    std::vector<uint8_t> disc(static_cast<size_t>(EW) * EH);
    for (int y = 0; y < EH; ++y)
        for (int x = 0; x < EW; ++x)
            disc[static_cast<size_t>(y) * EW + x] = (x - 19.3) * (x - 19.3) + (y - 17.6) * (y - 17.6) < 120 ? 30 : 210;
    uint64_t work = 0, model = 0;
    ASSERT_EQ(QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE{EW, EH}, &work), 0u);
    ASSERT_EQ(QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE{EW, EH}, &model), 0u);
    const QXBI_EDGESUBPIX_PARAM ep{40, 20, 0};
    // The extraction's outcome: found, the chain count and every chain point
    // (the model's own pointers differ between placements).
    auto edges = [&](bool checked, bool placeWork) {
        return [&, checked, placeWork](void* s, std::vector<uint8_t>& out) -> int64_t {
            std::vector<uint8_t> other(placeWork ? model : work);
            void* w = placeWork ? s : other.data();
            void* m = placeWork ? other.data() : s;
            QXBI_EDGESUBPIX_MODEL* em = nullptr;
            int32_t found = 0;
            std::memcpy(&found, out.data(), 4);
            int64_t r = 0;
            if (checked) {
                r = QXBI_Calib_EdgesSubpix_8u_C1R(disc.data(), EW, QXBI_SIZE{EW, EH}, &em, &found, &ep, w, m);
                put(out, 0, &found, 1);
            } else {
                // The unchecked form reports no edge with found 0.
                _QXBI_Calib_EdgesSubpix_8u_C1R(disc.data(), EW, QXBI_SIZE{EW, EH}, &em, &found, &ep, w, m);
                r = found;
            }
            if (em != nullptr) {
                std::vector<float> all;
                for (int32_t k = 0; k < em->count; ++k)
                    all.insert(all.end(), em->chains[k].points, em->chains[k].points + 2 * em->chains[k].count);
                const int32_t nc = em->count;
                put(out, 4, &nc, 1);
                put(out, 8, all.data(), std::min<size_t>(all.size(), 500));
            }
            return r;
        };
    };
    const std::vector<ScratchCase> cases = {
        {"circle grid", circleBytes, 8, kAlign, 0, 35 * kRec + 12, circle(true)},
        {"unchecked circle grid", circleBytes, 8, 0, 1, 35 * kRec + 12, circle(false)},
        {"framed board", framedBytes, 8, kAlign, 0, 49 * kRec + 4, framedCall(true)},
        {"unchecked framed board", framedBytes, 8, 0, 1, 49 * kRec + 4, framedCall(false)},
        {"edge work", work, 4, kAlign, 0, 8 + 2000, edges(true, true)},
        {"edge model", model, 8, kAlign, 0, 8 + 2000, edges(true, false)},
        {"unchecked edge work", work, 4, 0, 1, 8 + 2000, edges(false, true)},
        {"unchecked edge model", model, 8, 0, 1, 8 + 2000, edges(false, false)},
    };
    expectAlignmentRule(cases, {0, 2, 4, 8});
}

// The mark readers, the circle ordering and its landscape turn carve f32
// and i32 arrays from the caller's scratch: one off that boundary gave
// misaligned accesses (UBSan). The readers refuse it (0, their outputs not
// written, not even the copies of the inputs every reading starts with),
// the ordering keeps nothing and the turn changes nothing.
TEST(TargetHostile2, MarkReadersRefuseAScratchOffItsAlignment) {
    const int W = 240, H = 200;
    std::vector<uint8_t> img(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) img[static_cast<size_t>(y) * W + x] = ((x / 20 + y / 20) & 1) ? 215 : 30;
    // The 8 x 6 inner corners of the squares, in the portrait order the
    // readers first turn.
    std::vector<float> pts;
    std::vector<int32_t> ids;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 6; ++c) {
            pts.push_back(40.0f + 20.0f * static_cast<float>(c));
            pts.push_back(30.0f + 20.0f * static_cast<float>(r) - 10.0f);
            ids.push_back(c);
            ids.push_back(r);
        }
    const int32_t n = static_cast<int32_t>(ids.size() / 2);
    const QXBI_SIZE pat{6, 8}, size{W, H};
    using Reader = std::function<int32_t(float*, int32_t*, QXBI_SIZE*, void*)>;
    auto reading = [&](Reader f) {
        return [&, f](void* s, std::vector<uint8_t>& out) -> int64_t {
            std::vector<float> po(pts.size());
            std::vector<int32_t> io(ids.size());
            QXBI_SIZE po2{};
            std::memcpy(po.data(), out.data(), 4 * po.size());
            std::memcpy(io.data(), out.data() + 4 * po.size(), 4 * io.size());
            std::memcpy(&po2, out.data() + 8 * po.size(), sizeof po2);
            const int32_t r = f(po.data(), io.data(), &po2, s);
            put(out, 0, po.data(), po.size());
            put(out, 4 * po.size(), io.data(), io.size());
            put(out, 8 * po.size(), &po2, 1);
            return r;
        };
    };
    uint64_t bar = 0, dot = 0, ring = 0, trg = 0, utrg = 0, sort = 0;
    _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&bar, size);
    _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&dot, size);
    _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(&ring, size);
    _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(size, &trg);
    _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(&utrg, size);
    _QXBI_CircleboardSort_BufferSize(n, &sort);
    const size_t outBytes = 8 * pts.size() + sizeof(QXBI_SIZE);
    std::vector<QXBI_CIRCLE_CANDIDATE> cand(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        cand[i] = QXBI_CIRCLE_CANDIDATE{};
        cand[i].x = pts[2 * i];
        cand[i].y = pts[2 * i + 1];
        cand[i].radius = 5;
        cand[i].fit = 1;
        cand[i].index = i + 1;
    }
    // Labelled candidates of a portrait 6 x 8 grid for the landscape turn.
    std::vector<QXBI_CIRCLE_CANDIDATE> labelled = cand;
    for (int32_t i = 0; i < n; ++i) {
        labelled[i].col = ids[2 * i];
        labelled[i].row = ids[2 * i + 1];
    }
    const int32_t pattern[2] = {6, 8};
    const size_t candBytes = sizeof(QXBI_CIRCLE_CANDIDATE) * labelled.size();
    uint64_t turn = 0;
    QXBI_CRS_long_width_short_height_BufferSize(&turn, n);
    const std::vector<ScratchCase> cases = {
        {"corner bar", bar, 4, 0, kAnyWritten, outBytes, reading([&](float* po, int32_t* io, QXBI_SIZE* pp, void* s) {
             return _QXB_CALIB_checkerboard_corner_sign(img.data(), W, size, pts.data(), ids.data(), pat, n, po, io, pp,
                                                        s);
         })},
        {"dots", dot, 4, 0, kAnyWritten, outBytes, reading([&](float* po, int32_t* io, QXBI_SIZE* pp, void* s) {
             return _QXB_CALIB_checkerboard_corner_dot_sign(img.data(), W, size, pts.data(), ids.data(), pat, n, po, io,
                                                            pp, s);
         })},
        {"rings", ring, 4, 0, kAnyWritten, outBytes, reading([&](float* po, int32_t* io, QXBI_SIZE* pp, void* s) {
             return _QXB_CALIB_circleboard_ring_sign(img.data(), W, size, pts.data(), ids.data(), pat, n, po, io, pp, 1,
                                                     s);
         })},
        {"dark triangle", trg, 4, 0, kAnyWritten, outBytes,
         reading([&](float* po, int32_t* io, QXBI_SIZE* pp, void* s) {
             return _QXB_CALIB_checkerboard_corner_trg_sign(img.data(), W, size, pts.data(), ids.data(), pat, n, po, io,
                                                            pp, s);
         })},
        {"light triangle", utrg, 4, 0, kAnyWritten, outBytes,
         reading([&](float* po, int32_t* io, QXBI_SIZE* pp, void* s) {
             return _QXB_CALIB_checkerboard_corner_utrg_sign(img.data(), W, size, pts.data(), ids.data(), pat, n, po,
                                                             io, pp, s);
         })},
        {"circle ordering", sort, 4, 0, n, sizeof(QXBI_CIRCLE_GRID_POINT) * static_cast<size_t>(n),
         [&](void* s, std::vector<uint8_t>& out) -> int64_t {
             std::vector<QXBI_CIRCLE_GRID_POINT> gp(static_cast<size_t>(n));
             std::memcpy(gp.data(), out.data(), out.size());
             int32_t count = -1, found[2] = {-1, -1}, status = -1;
             const int32_t expected[2] = {8, 6};
             _QXBI_Circleboard_Sort(cand.data(), n, gp.data(), &count, found, &status, expected, s);
             put(out, 0, gp.data(), gp.size());
             return count;
         }},
        {"landscape turn", turn, 4, 0, kAnyWritten, candBytes + sizeof(pattern),
         [&](void* s, std::vector<uint8_t>& out) -> int64_t {
             // In place: the bytes it changes, as differences from kUntouched.
             std::vector<QXBI_CIRCLE_CANDIDATE> c = labelled;
             int32_t p[2] = {pattern[0], pattern[1]};
             QXBI_CRS_long_width_short_height(c.data(), p, n, s);
             const uint8_t* a = reinterpret_cast<const uint8_t*>(labelled.data());
             const uint8_t* b = reinterpret_cast<const uint8_t*>(c.data());
             for (size_t i = 0; i < candBytes; ++i) out[i] = static_cast<uint8_t>(kUntouched ^ a[i] ^ b[i]);
             for (size_t i = 0; i < sizeof(p); ++i)
                 out[candBytes + i] = static_cast<uint8_t>(kUntouched ^ reinterpret_cast<const uint8_t*>(pattern)[i] ^
                                                           reinterpret_cast<const uint8_t*>(p)[i]);
             return 0;
         }},
    };
    expectAlignmentRule(cases, {0, 1, 2, 3, 4, 8});
}

// The index sorts keep three i32 arrays in their scratch, the checkerboard
// row sort and landscape turn i32 arrays and the window sum an u32 plane: a
// scratch off the 4-byte boundary gave misaligned accesses (UBSan). The
// index sorts place their arrays on the first 4-byte boundary of the scratch
// (its size leaves room for it) and give the same order; the row sort and
// the turn change nothing; the window sum refuses it with QXB_STS_ERR and
// writes nothing.
TEST(TargetHostile2, BoardHelpersWithAScratchOffItsAlignment) {
    const int32_t n = 37;
    std::vector<double> k64(n);
    std::vector<float> k32(n);
    std::vector<int32_t> k32s(n);
    std::vector<uint8_t> k8(n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = (i * 29 + 7) % 23;
        k64[i] = v;
        k32[i] = static_cast<float>(v);
        k32s[i] = v;
        k8[i] = static_cast<uint8_t>(v);
    }
    uint64_t sortBytes = 0;
    QXBI_Commom_Sort_BufferSize(&sortBytes, n);
    auto sorting = [&](int kind, uint32_t mode) {
        return [&, kind, mode](void* s, std::vector<uint8_t>& out) -> int64_t {
            std::vector<int32_t> index(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) index[i] = 100 + i;
            if (kind == 0) QXBI_Calib_Common_sort_64f(k64.data(), n, index.data(), mode, s);
            if (kind == 1) QXBI_Calib_Common_sort_32f(k32.data(), n, index.data(), mode, s);
            if (kind == 2) QXBI_Calib_Common_sort_32s(k32s.data(), n, index.data(), mode, s);
            if (kind == 3) QXBI_Calib_Common_sort_8u(k8.data(), n, index.data(), mode, s);
            put(out, 0, index.data(), index.size());
            return 0;
        };
    };
    const int RW = 19, RH = 11;
    std::vector<int32_t> src(static_cast<size_t>(RW) * RH);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int32_t>(i * 7919 % 1000) - 500;
    uint64_t rectBytes = 0;
    QXBI_Commom_rect_sum_32s_bufferSize_8u(QXBI_SIZE{RW, RH}, &rectBytes);
    const size_t sortOut = 4 * static_cast<size_t>(n);
    std::vector<ScratchCase> cases;
    for (int kind = 0; kind < 4; ++kind)
        for (uint32_t mode : {1u, 0u})
            cases.push_back({"index sort", sortBytes, 1, -1, 0, sortOut, sorting(kind, mode)});
    // The checkerboard row sort and landscape turn (a portrait 4 x 9 grid,
    // shuffled) keep i32 arrays in their scratch too: off the 4-byte
    // boundary they sort and turn nothing.
    std::vector<float> gridPts(2 * n);
    std::vector<int32_t> gridIds(2 * n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = (i * 17 + 5) % n;  // 17 is prime to 37: a permutation
        gridIds[2 * i] = j % 4;
        gridIds[2 * i + 1] = j / 4;
        gridPts[2 * i] = 10.0f * static_cast<float>(j % 4) + 0.25f;
        gridPts[2 * i + 1] = 10.0f * static_cast<float>(j / 4) + 0.5f;
    }
    const size_t gridOut = 16 * static_cast<size_t>(n) + sizeof(QXBI_SIZE);
    auto gridCall = [&](bool turn) {
        return [&, turn](void* s, std::vector<uint8_t>& out) -> int64_t {
            std::vector<float> p = gridPts;
            std::vector<int32_t> id = gridIds;
            QXBI_SIZE pattern{4, 9};
            if (turn) {
                QXBI_CB_long_width_short_height(p.data(), id.data(), &pattern, n, s);
            } else {
                QXBI_CB_corner_row_low_sort(p.data(), id.data(), n, s);
            }
            // The bytes that changed, as differences from kUntouched.
            auto diff = [&](size_t at, const void* a, const void* b, size_t bytes) {
                for (size_t i = 0; i < bytes; ++i)
                    out[at + i] = static_cast<uint8_t>(kUntouched ^ static_cast<const uint8_t*>(a)[i] ^
                                                       static_cast<const uint8_t*>(b)[i]);
            };
            const QXBI_SIZE before{4, 9};
            diff(0, gridPts.data(), p.data(), 8 * static_cast<size_t>(n));
            diff(8 * static_cast<size_t>(n), gridIds.data(), id.data(), 8 * static_cast<size_t>(n));
            diff(16 * static_cast<size_t>(n), &before, &pattern, sizeof(QXBI_SIZE));
            return 0;
        };
    };
    uint64_t rowBytes = 0, turnBytes = 0;
    QXBI_CB_corner_row_low_sort_BufferSize(&rowBytes, n);
    QXBI_CB_long_width_short_height_BufferSize(&turnBytes, n);
    cases.push_back({"checkerboard row sort", rowBytes, 4, 0, kAnyWritten, gridOut, gridCall(false)});
    cases.push_back({"checkerboard landscape turn", turnBytes, 4, 0, kAnyWritten, gridOut, gridCall(true)});
    cases.push_back(
        {"window sum", rectBytes, 4, 0x10000000, 0, 4 * src.size(), [&](void* s, std::vector<uint8_t>& out) -> int64_t {
             return QXBI_Commom_rect_sum_32s(src.data(), RW, reinterpret_cast<int32_t*>(out.data()), RW,
                                             QXBI_SIZE{RW, RH}, QXBI_SIZE{4, 3}, s);
         }});
    expectAlignmentRule(cases, {0, 1, 2, 3, 4, 8});
    // The sorts against a plain stable sort of the keys.
    std::vector<int32_t> want(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) want[i] = 100 + i;
    std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) { return k32s[a - 100] < k32s[b - 100]; });
    std::vector<uint8_t> out(sortOut, kUntouched);
    void* raw = nullptr;
    ASSERT_EQ(posix_memalign(&raw, 128, sortBytes + 3), 0);
    sorting(2, 1)(static_cast<uint8_t*>(raw) + 3, out);
    std::free(raw);
    std::vector<int32_t> got(static_cast<size_t>(n));
    std::memcpy(got.data(), out.data(), sortOut);
    EXPECT_EQ(got, want);
}

// The automatic edge thresholds bin each magnitude by converting
// m 63 / M + 0.5 to an integer and cut the histogram at the quantile's count
// converted to int64: a NaN or infinite magnitude (or an infinite maximum)
// and a quantile whose count leaves the int64 range or is NaN were
// converted out of range (UBSan float-cast-overflow; x86 then gave
// INT64_MIN, so a huge quantile cut at bin 0). Such a bin saturates (NaN in
// bin 0), the count saturates and a NaN count is exceeded by none (k = 64);
// finite magnitudes and quantiles keep their bins and cut.
TEST(TargetHostile2, EdgeThresholdsOfNonFiniteMagnitudesAndQuantiles) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const int W = 10, H = 10;
    // The documented binning for finite magnitudes and a finite maximum.
    auto oracle = [&](const std::vector<float>& m, float q, std::vector<uint32_t>* hist) {
        const float M = *std::max_element(m.begin(), m.end());
        const float scale = M > 0 ? 63.0f / M : 0.0f;
        hist->assign(64, 0);
        for (float v : m) ++(*hist)[std::clamp(static_cast<int32_t>(v * scale + 0.5f), 0, 63)];
        const int64_t limit = static_cast<int64_t>(static_cast<float>(m.size()) * q);
        int64_t sum = 0;
        for (int32_t b = 0; b < 64; ++b)
            if ((sum += (*hist)[b]) > limit) return b;
        return 64;
    };
    std::vector<float> ramp(W * H);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i * 37 % 101) * 0.75f;
    const struct {
        int poison;  // element set to `value` (-1: none)
        float value, quantile;
        int32_t k;  // -1: as the oracle
    } cases[] = {
        {-1, 0, 0.7f, -1},   {-1, 0, 0.0f, -1},   {-1, 0, 1.0f, -1},    {-1, 0, -0.5f, -1},  {7, 1e38f, 0.7f, -1},
        {-1, 0, 1e30f, 64},  {-1, 0, -1e30f, 0},  {-1, 0, kNaN, 64},    {-1, 0, kInf, 64},   {-1, 0, -kInf, 0},
        {7, kNaN, 0.7f, -2}, {7, kInf, 0.7f, -2}, {7, -kInf, 0.7f, -2}, {7, kNaN, kNaN, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "poison " << c.poison << " value " << c.value << " quantile " << c.quantile);
        std::vector<float> m = ramp;
        if (c.poison >= 0) m[c.poison] = c.value;
        uint32_t hist[64];
        float lo = -1, hi = -1;
        const int32_t k =
            QXBI_CalibEdgeSubpix_cal_threshold(m.data(), QXBI_SIZE{W, H}, &lo, &hi, hist, c.quantile, 0.4f);
        uint64_t total = 0;
        for (uint32_t h : hist) total += h;
        EXPECT_EQ(total, static_cast<uint64_t>(W * H));
        EXPECT_GE(k, 0);
        EXPECT_LE(k, 64);
        if (c.k == -1) {
            std::vector<uint32_t> want;
            EXPECT_EQ(k, oracle(m, c.quantile, &want));
            EXPECT_EQ(std::vector<uint32_t>(hist, hist + 64), want);
        } else if (c.k >= 0) {
            EXPECT_EQ(k, c.k);
        }
    }
}

// A checkerboard of squares x squares 40-pixel squares around (320, 240)
// (blur 0.7), its inner corners in pixel-area coordinates and their true
// ids (column, row), row by row.
struct StrayBoard {
    std::vector<uint8_t> img;
    std::vector<float> corners;
    std::vector<std::array<int, 2>> ids;
};

StrayBoard StrayBoardImage(int squares) {
    const BoardDesign d = Checkerboard(squares, squares, 0.8);
    const double h = squares / 2.0;
    const PlacedBoard b{d, {40, 0, 320 - 40 * h, 0, 40, 240 - 40 * h, 0, 0, 1}};
    RenderParams p;
    p.blur = 0.7;
    StrayBoard s{Render({b}, p), {}, d.Ids()};
    for (const Pt2& q : TruthPoints(b, p.camera))
        s.corners.insert(s.corners.end(), {static_cast<float>(q.x + 0.5), static_cast<float>(q.y + 0.5)});
    return s;
}

// Checks one ordered board against the true corners: ids inside the
// pattern, row by row and each id once; every point a candidate; the true
// corners among them numbered by one turn or mirror of the true ids.
void ExpectOneGrid(const float* pts, const int32_t* ids, int32_t count, QXBI_SIZE pattern,
                   const std::vector<float>& cand, const StrayBoard& truth) {
    ASSERT_GT(count, 0);
    std::set<std::pair<int32_t, int32_t>> seen;
    std::vector<std::array<int, 4>> pairs;  // output id, true id of the true corners
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = ids[2 * i], r = ids[2 * i + 1];
        EXPECT_TRUE(c >= 0 && r >= 0 && c < pattern.width && r < pattern.height) << c << "," << r;
        EXPECT_TRUE(seen.insert({r, c}).second) << "id (" << c << "," << r << ") twice";
        if (i > 0) {
            EXPECT_LE(std::make_pair(ids[2 * i - 1], ids[2 * i - 2]), std::make_pair(r, c));
        }
        bool isCand = false;
        for (size_t k = 0; k < cand.size(); k += 2)
            isCand = isCand || (cand[k] == pts[2 * i] && cand[k + 1] == pts[2 * i + 1]);
        EXPECT_TRUE(isCand) << pts[2 * i] << "," << pts[2 * i + 1];
        for (size_t k = 0; k < truth.ids.size(); ++k)
            if (truth.corners[2 * k] == pts[2 * i] && truth.corners[2 * k + 1] == pts[2 * i + 1])
                pairs.push_back({c, r, truth.ids[k][0], truth.ids[k][1]});
    }
    static const int kA[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                                 {-1, 0, 0, 1}, {0, 1, 1, 0},  {1, 0, 0, -1},  {0, -1, -1, 0}};
    bool grid = pairs.empty();
    for (const auto& a : kA) {
        bool ok = !pairs.empty();
        for (const auto& p : pairs)
            ok = ok && p[2] - (a[0] * p[0] + a[1] * p[1]) == pairs[0][2] - (a[0] * pairs[0][0] + a[1] * pairs[0][1]) &&
                 p[3] - (a[2] * p[0] + a[3] * p[1]) == pairs[0][3] - (a[2] * pairs[0][0] + a[3] * pairs[0][1]);
        grid = grid || ok;
    }
    EXPECT_TRUE(grid) << "the ids are no turn or mirror of the true ids";
}

// A stray candidate about a pixel from an inner corner is linked to some of
// that corner's neighbours, the corner to the others: the labelling gave
// both the same id without meeting a conflicting link, and the ordering
// returned the pair with status 0 (26 points on a 5 x 5 pattern, one id
// twice). Two corners on one id conflict as one corner on two ids does: such
// a grid is never the single form's result, and the several-board form
// reports it with QXB_STS_ERR.
TEST(TargetHostile2, GridOrderingNeverGivesTwoCornersOneId) {
    const StrayBoard b = StrayBoardImage(6);  // 5 x 5 inner corners
    struct Case {
        float dx, dy;  // the stray's offset from inner corner (2, 2)
        int32_t radius, lenient, colour;
    };
    const Case cases[] = {
        {0.68f, -0.91f, 4, 1, 0}, {0.68f, -0.91f, 9, 1, 1}, {0.68f, -0.91f, 4, 0, 0},
        {-0.8f, 0.7f, 4, 1, 0},   {1.2f, 0.3f, 6, 1, 1},    {0.5f, 0.5f, 4, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stray " << c.dx << "," << c.dy << " radius " << c.radius << " lenient "
                                        << c.lenient << " colour " << c.colour);
        std::vector<float> cand = b.corners;
        cand.insert(cand.end(), {b.corners[2 * 12] + c.dx, b.corners[2 * 12 + 1] + c.dy});
        const int32_t n = static_cast<int32_t>(cand.size() / 2);
        uint64_t bytes = 0;
        _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
        ExactBuffer scratch(bytes);
        const QXBI_CB_SORT_CFG cfg{c.radius, 5, 5, c.lenient, c.colour};
        std::vector<float> pts(2 * static_cast<size_t>(n));
        std::vector<int32_t> ids(2 * static_cast<size_t>(n));
        uint32_t count = 0;
        QXBI_SIZE pattern{0, 0};
        QXB_ALG_STATUS status = 0;
        _QXBI_CheckerboardCornerSort_8u_C1R(b.img.data(), 640, QXBI_SIZE{640, 480}, cand.data(), n, pts.data(),
                                            ids.data(), &count, &pattern, &status, cfg, scratch.p);
        if (status == 0) ExpectOneGrid(pts.data(), ids.data(), static_cast<int32_t>(count), pattern, cand, b);
        int32_t boards = 4, counts[4] = {}, at = 0;
        QXBI_SIZE patterns[4] = {};
        QXB_ALG_STATUS statuses[4] = {};
        std::vector<float> mp(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
        std::vector<int32_t> mi(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
        _QXBI_CheckerboardCornerSortMul_8u_C1R(b.img.data(), 640, QXBI_SIZE{640, 480}, cand.data(), n, &boards,
                                               mp.data(), mi.data(), counts, patterns, statuses, cfg, scratch.p);
        for (int32_t g = 0; g < boards; ++g) {
            if (statuses[g] == 0)
                ExpectOneGrid(mp.data() + 2 * at, mi.data() + 2 * at, counts[g], patterns[g], cand, b);
            at += counts[g];
        }
    }
}

// An expected board of no columns or rows (a zeroed or negative setting)
// cropped every grid to an empty window: the single form returned count 0,
// a pattern of {-3, 4} or {0, 4} and status 0, the several-board form boards
// of no points with status 0. Such settings are refused as a radius outside
// 1..100 is: status QXB_STS_ERR, no point, no board.
TEST(TargetHostile2, GridOrderingRefusesAnExpectedBoardOfNoColumnsOrRows) {
    const StrayBoard b = StrayBoardImage(6);
    const int32_t n = static_cast<int32_t>(b.corners.size() / 2);
    uint64_t bytes = 0;
    _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
    ExactBuffer scratch(bytes);
    const int32_t settings[][2] = {{0, 5}, {5, 0}, {-3, 4}, {4, -1}, {0, 0}, {INT32_MIN, 5}};
    for (const auto& e : settings)
        for (int32_t lenient = 0; lenient < 2; ++lenient) {
            SCOPED_TRACE(testing::Message() << "expected " << e[0] << " x " << e[1] << " lenient " << lenient);
            const QXBI_CB_SORT_CFG cfg{4, e[0], e[1], lenient, 1};
            std::vector<int32_t> ids(2 * static_cast<size_t>(n), 7);
            std::vector<float> pts(2 * static_cast<size_t>(n), 7.0f);
            uint32_t count = 99;
            QXBI_SIZE pattern{99, 99};
            QXB_ALG_STATUS status = 0;
            _QXBI_CheckerboardCornerSort_8u_C1R(b.img.data(), 640, QXBI_SIZE{640, 480}, b.corners.data(), n, pts.data(),
                                                ids.data(), &count, &pattern, &status, cfg, scratch.p);
            EXPECT_EQ(status, QXB_STS_ERR);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(pattern.width, 0);
            EXPECT_EQ(pattern.height, 0);
            EXPECT_EQ(ids, std::vector<int32_t>(2 * static_cast<size_t>(n), 7));
            int32_t boards = 4, counts[4] = {};
            QXBI_SIZE patterns[4] = {};
            QXB_ALG_STATUS statuses[4] = {};
            std::vector<float> mp(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
            std::vector<int32_t> mi(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
            _QXBI_CheckerboardCornerSortMul_8u_C1R(b.img.data(), 640, QXBI_SIZE{640, 480}, b.corners.data(), n, &boards,
                                                   mp.data(), mi.data(), counts, patterns, statuses, cfg, scratch.p);
            EXPECT_EQ(boards, 0);
            EXPECT_EQ(statuses[0], QXB_STS_ERR);
        }
    // The smallest accepted board still orders the corners.
    const QXBI_CB_SORT_CFG cfg{4, 5, 5, 0, 1};
    std::vector<float> pts(2 * static_cast<size_t>(n));
    std::vector<int32_t> ids(2 * static_cast<size_t>(n));
    uint32_t count = 0;
    QXBI_SIZE pattern{0, 0};
    QXB_ALG_STATUS status = 1;
    _QXBI_CheckerboardCornerSort_8u_C1R(b.img.data(), 640, QXBI_SIZE{640, 480}, b.corners.data(), n, pts.data(),
                                        ids.data(), &count, &pattern, &status, cfg, scratch.p);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(count, 25u);
}

// The several-board form keeps a grid only when its members are not all on
// one grid line, judged against the line through the second and third
// members in corner-index order: the first member was never tested, so an
// L of six corners (a row of five and one corner below its first) was kept
// when the off-line corner came last in the list and dropped when it came
// first. Both orders keep the same board.
TEST(TargetHostile2, SeveralBoardFormKeepsAnLWhateverTheCornerOrder) {
    const StrayBoard b = StrayBoardImage(6);
    // Inner corner (c, r) of the 5 x 5 is number 5 r + c: the row r = 0 and
    // the corner (0, 1).
    const int lists[][6] = {{5, 0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}, {0, 5, 1, 2, 3, 4}, {4, 3, 2, 1, 0, 5}};
    std::vector<int32_t> firstIds;
    for (const auto& list : lists) {
        SCOPED_TRACE(testing::Message() << "first corner " << list[0]);
        std::vector<float> cand;
        for (int k : list) cand.insert(cand.end(), {b.corners[2 * k], b.corners[2 * k + 1]});
        const int32_t n = 6;
        uint64_t bytes = 0;
        _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
        ExactBuffer scratch(bytes);
        const QXBI_CB_SORT_CFG cfg{4, 5, 5, 1, 0};
        int32_t boards = 4, counts[4] = {};
        QXBI_SIZE patterns[4] = {};
        QXB_ALG_STATUS statuses[4] = {};
        std::vector<float> mp(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
        std::vector<int32_t> mi(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
        _QXBI_CheckerboardCornerSortMul_8u_C1R(b.img.data(), 640, QXBI_SIZE{640, 480}, cand.data(), n, &boards,
                                               mp.data(), mi.data(), counts, patterns, statuses, cfg, scratch.p);
        ASSERT_EQ(boards, 1);
        EXPECT_EQ(statuses[0], 0u);
        ASSERT_EQ(counts[0], 6);
        ExpectOneGrid(mp.data(), mi.data(), counts[0], patterns[0], cand, b);
        const std::vector<int32_t> ids(mi.begin(), mi.begin() + 12);
        if (firstIds.empty()) firstIds = ids;
        EXPECT_EQ(ids, firstIds);
    }
}

// The circle ordering's labels must be the board's own up to a turn, a
// mirror and a shift; checked by brute force over the eight symmetries of the
// square lattice. Candidates without an id (strays) must not be returned.
bool LabelsAreTheBoards(const std::vector<QXBI_CIRCLE_GRID_POINT>& got, int32_t count,
                        const std::vector<QXBI_CIRCLE_CANDIDATE>& cand) {
    static const int kSym[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                                   {-1, 0, 0, 1}, {1, 0, 0, -1}, {0, 1, 1, 0},   {0, -1, -1, 0}};
    std::vector<const QXBI_CIRCLE_CANDIDATE*> truth;
    for (int32_t i = 0; i < count; ++i) {
        const QXBI_CIRCLE_CANDIDATE* t = nullptr;
        for (const auto& c : cand)
            if (c.x == got[i].x && c.y == got[i].y) t = &c;
        if (!t || t->col < 0) return false;
        truth.push_back(t);
    }
    for (const auto& m : kSym) {
        bool same = true;
        int dc = 0, dr = 0;
        for (int32_t i = 0; i < count && same; ++i) {
            const int c = m[0] * truth[i]->col + m[1] * truth[i]->row, r = m[2] * truth[i]->col + m[3] * truth[i]->row;
            if (i == 0) {
                dc = got[i].col - c;
                dr = got[i].row - r;
            }
            same = got[i].col - c == dc && got[i].row - r == dr;
        }
        if (same) return true;
    }
    return false;
}

// Whether the located points (pts and ids, count of them) carry the board's
// own labels: each point is given the id (tid) of the nearest imaged centre
// in truth; *worst is the largest distance to that centre.
bool LocatedLabelsAreTheBoards(const std::vector<Pt2>& truth, const std::vector<std::array<int, 2>>& tid,
                               const std::vector<float>& pts, const std::vector<int32_t>& ids, int32_t count,
                               double* worst) {
    std::vector<QXBI_CIRCLE_GRID_POINT> got;
    std::vector<QXBI_CIRCLE_CANDIDATE> cand;
    *worst = 0;
    for (int32_t i = 0; i < count; ++i) {
        double dist = 0;
        const size_t t = NearestPoint(truth, pts[2 * i], pts[2 * i + 1], &dist);
        *worst = std::max(*worst, dist);
        got.push_back(QXBI_CIRCLE_GRID_POINT{0, ids[2 * i + 1], ids[2 * i], 0, pts[2 * i], pts[2 * i + 1]});
        QXBI_CIRCLE_CANDIDATE q{};
        q.x = pts[2 * i];
        q.y = pts[2 * i + 1];
        q.col = tid[t][0];
        q.row = tid[t][1];
        cand.push_back(q);
    }
    return LabelsAreTheBoards(got, count, cand);
}

// _QXBI_Circleboard_Sort of the candidates in a scratch of exactly the
// reported size, expecting a board of cols x rows.
struct CircleSort {
    std::vector<QXBI_CIRCLE_GRID_POINT> got;
    int32_t count = -1, found[2] = {-1, -1}, status = -1;
};
CircleSort sortCircles(const std::vector<QXBI_CIRCLE_CANDIDATE>& cand, int32_t cols, int32_t rows) {
    const int32_t n = static_cast<int32_t>(cand.size());
    uint64_t bytes = 0;
    _QXBI_CircleboardSort_BufferSize(n, &bytes);
    ExactBuffer scratch(bytes);
    CircleSort r;
    r.got.resize(static_cast<size_t>(n));
    const int32_t expected[2] = {cols, rows};
    _QXBI_Circleboard_Sort(cand.data(), n, r.got.data(), &r.count, r.found, &r.status, expected, scratch.p);
    return r;
}

// A 3 x 3 circle grid without its centre circle, set square to the image or
// at 45 degrees: its four edge-middle circles form a square of sqrt(2) times
// the pitch, turned by 45 degrees, whose neighbours lie exactly on the sector
// boundaries and so do not link. That square came back as a full 2 x 2 grid,
// labels not the board's. Now a full grid whose left-out circles fill as many
// cell centres around it as it has members is refused; the complete grid, and
// the grid with a stray circle at a cell centre, keep their results.
TEST(TargetHostile2, CircleOrderingRefusesTheDiagonalSquareOfAGridWithoutItsCentre) {
    const double kPitch = 40;
    for (const int turn : {0, 45, 90, 135}) {
        for (const int layout : {0, 1, 2}) {  // without the centre, complete, a stray at a cell centre
            SCOPED_TRACE(testing::Message() << "turn " << turn << " layout " << layout);
            const double th = turn * 3.14159265358979323846 / 180;
            std::vector<QXBI_CIRCLE_CANDIDATE> cand;
            auto put = [&](double gc, double gr, int id) {
                QXBI_CIRCLE_CANDIDATE q{};
                const double gx = (gc - 1) * kPitch, gy = (gr - 1) * kPitch;
                q.x = static_cast<float>(300 + std::cos(th) * gx - std::sin(th) * gy);
                q.y = static_cast<float>(300 + std::sin(th) * gx + std::cos(th) * gy);
                q.radius = 10;
                q.fit = 1;
                q.col = id < 0 ? -1 : static_cast<int32_t>(gc);  // the truth for the check
                q.row = id < 0 ? -1 : static_cast<int32_t>(gr);
                q.index = id;
                cand.push_back(q);
            };
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    if (layout != 0 || r != 1 || c != 1) put(c, r, r * 3 + c);
            if (layout == 2) put(1.5, 0.5, -1);
            const CircleSort r = sortCircles(cand, 3, 3);
            const std::vector<QXBI_CIRCLE_GRID_POINT>& got = r.got;
            const int32_t count = r.count, status = r.status;
            const int32_t* found = r.found;
            EXPECT_EQ(status, 0);
            if (layout == 0) {
                // No grid of four or more circles with the board's labels
                // exists here: at most a single circle may come back.
                EXPECT_LE(count, 1);
            } else {
                ASSERT_EQ(count, 9);
                EXPECT_EQ(found[0], 3);
                EXPECT_EQ(found[1], 3);
            }
            EXPECT_TRUE(LabelsAreTheBoards(got, count, cand));
        }
    }
}

// A 7 x 5 circle grid in perspective without the two neighbours of its
// top-left circle along the rows and columns: that corner circle linked to
// its diagonal neighbour and took the label one cell away from where it lies
// (all 33 circles back, one of them labelled wrong). A grid with a member that
// every prediction from its labelled neighbours misses by half a spacing or
// more is now refused (the other attempt's grid, correct, comes back); the
// complete board keeps all its circles.
TEST(TargetHostile2, CircleOrderingRefusesACornerCircleLabelledACellAway) {
    struct View {
        double px, py, turnDeg;
    } views[] = {{-0.0008, 0, 0}, {-0.0008, 0, 135}, {0, -0.0016, 40}, {0.0016, -0.0016, 220}};
    for (const View& vw : views) {
        for (const bool complete : {false, true}) {
            SCOPED_TRACE(testing::Message() << "turn " << vw.turnDeg << " perspective " << vw.px << ", " << vw.py
                                            << (complete ? " complete" : ""));
            const double th = vw.turnDeg * 3.14159265358979323846 / 180 + 0.01;
            std::vector<QXBI_CIRCLE_CANDIDATE> cand;
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 7; ++c) {
                    if (!complete && ((c == 1 && r == 0) || (c == 0 && r == 1))) continue;
                    const double gx = (c - 3) * 40.0, gy = (r - 2) * 40.0, w = 1 + vw.px * gx + vw.py * gy;
                    QXBI_CIRCLE_CANDIDATE q{};
                    q.x = static_cast<float>(400 + (std::cos(th) * gx - std::sin(th) * gy) / w);
                    q.y = static_cast<float>(400 + (std::sin(th) * gx + std::cos(th) * gy) / w);
                    q.radius = 10;
                    q.fit = 1;
                    q.col = c;  // the truth for the check
                    q.row = r;
                    cand.push_back(q);
                }
            const CircleSort r = sortCircles(cand, 7, 5);
            const std::vector<QXBI_CIRCLE_GRID_POINT>& got = r.got;
            const int32_t count = r.count, status = r.status;
            EXPECT_EQ(status, 0);
            if (complete) {
                EXPECT_EQ(count, 35);
            }
            EXPECT_TRUE(LabelsAreTheBoards(got, count, cand)) << count << " circles";
        }
    }
}

// A two-row circle grid without one inner column: the circles beside the gap
// have no neighbour pair across it for the distance test, and the square
// across the gap closes, so the two parts came back as one grid with the gap
// closed (labels 0, 1, 2, 3 on circles at 0, 1, 3, 4 spacings). Three circles
// of a grid line lie evenly spaced up to perspective and distortion; a middle
// circle a third of the spacing or more off the middle of its two line
// neighbours now refuses the grid. The complete boards keep every circle.
TEST(TargetHostile2, CircleOrderingRefusesALineLabelledAcrossAGap) {
    struct Board {
        int cols, rows, gapCol, gapRow;
        double turnDeg;
    } boards[] = {{5, 2, 2, -1, 0.7}, {7, 2, 2, -1, 38.7}, {2, 6, -1, 3, 100.3}, {6, 2, 4, -1, 213.0}};
    for (const Board& b : boards) {
        for (const bool complete : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << b.cols << " x " << b.rows << " turn " << b.turnDeg << (complete ? " complete" : ""));
            const double th = b.turnDeg * 3.14159265358979323846 / 180;
            std::vector<QXBI_CIRCLE_CANDIDATE> cand;
            for (int r = 0; r < b.rows; ++r)
                for (int c = 0; c < b.cols; ++c) {
                    if (!complete && (c == b.gapCol || r == b.gapRow)) continue;
                    const double gx = (c - (b.cols - 1) / 2.0) * 40, gy = (r - (b.rows - 1) / 2.0) * 40;
                    QXBI_CIRCLE_CANDIDATE q{};
                    q.x = static_cast<float>(400 + std::cos(th) * gx - std::sin(th) * gy);
                    q.y = static_cast<float>(400 + std::sin(th) * gx + std::cos(th) * gy);
                    q.radius = 10;
                    q.fit = 1;
                    q.col = c;  // the truth for the check
                    q.row = r;
                    cand.push_back(q);
                }
            const int32_t n = static_cast<int32_t>(cand.size());
            const CircleSort r = sortCircles(cand, b.cols, b.rows);
            const std::vector<QXBI_CIRCLE_GRID_POINT>& got = r.got;
            const int32_t count = r.count, status = r.status;
            EXPECT_EQ(status, 0);
            if (complete) {
                EXPECT_EQ(count, n);
            }
            EXPECT_TRUE(LabelsAreTheBoards(got, count, cand)) << count << " circles";
        }
    }
}

// The same on rendered views through the circle-grid locator: a 5 x 2 board
// with its middle column covered came back with status 0 and eight circles
// labelled 0..3 along the rows (the gap closed). Now no grid comes back;
// the uncovered board keeps its ten circles with the board's labels.
TEST(TargetHostile2, CircleLocatorRefusesARenderedTwoRowBoardWithACoveredColumn) {
    const int W = 640, H = 480;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{5, 2}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    for (const double turn : {3.0, 213.0}) {
        for (const bool covered : {true, false}) {
            SCOPED_TRACE(testing::Message() << "turn " << turn << (covered ? " covered" : ""));
            const BoardDesign d = CircleGrid(5, 2, 0.28, false, 1.0);
            const double th = turn * 3.14159265358979323846 / 180;
            std::array<Pt2, 4> to{};
            const std::array<Pt2, 4> ext = d.Extent();
            for (int i = 0; i < 4; ++i) {
                const double x0 = (ext[i].x - 2) * 60, y0 = (ext[i].y - 0.5) * 60;
                to[i] = {320.3 + std::cos(th) * x0 - std::sin(th) * y0, 240.6 + std::sin(th) * x0 + std::cos(th) * y0};
            }
            const PlacedBoard b{d, HomographyFrom4(ext, to)};
            RenderParams rp;
            rp.width = W;
            rp.height = H;
            rp.blur = 0.8;
            rp.noise = 1.5;
            rp.black = 40;
            rp.white = 215;
            std::vector<uint8_t> img = Render({b}, rp);
            const std::vector<Pt2> truth = EllipseCentres(b);
            const std::vector<std::array<int, 2>> ids = d.Ids();
            for (size_t k = 0; k < truth.size() && covered; ++k) {
                if (ids[k][0] != 2) continue;
                for (int y = static_cast<int>(truth[k].y) - 25; y <= static_cast<int>(truth[k].y) + 25; ++y)
                    for (int x = static_cast<int>(truth[k].x) - 25; x <= static_cast<int>(truth[k].x) + 25; ++x)
                        if (std::hypot(x - truth[k].x, y - truth[k].y) < 24) img[static_cast<size_t>(y) * W + x] = 215;
            }
            std::vector<QXBI_CIRCLE_GRID_POINT> got(3000);
            int32_t count = -1, pattern[2] = {-1, -1};
            const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
            ASSERT_EQ(QXBI_CircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, 1, img.data(), W, QXBI_SIZE{W, H},
                                                 got.data(), &count, pattern, &prm, QXBI_SIZE{5, 2}, scratch.p),
                      0u);
            // Each returned circle carries the truth id of the nearest
            // ellipse centre; the labels must be those up to the board's
            // symmetries.
            std::vector<QXBI_CIRCLE_CANDIDATE> truthCand;
            for (int32_t i = 0; i < count; ++i) {
                size_t best = 0;
                for (size_t k = 1; k < truth.size(); ++k)
                    if (std::hypot(got[i].x - truth[k].x, got[i].y - truth[k].y) <
                        std::hypot(got[i].x - truth[best].x, got[i].y - truth[best].y))
                        best = k;
                EXPECT_LT(std::hypot(got[i].x - truth[best].x, got[i].y - truth[best].y), 0.2);
                QXBI_CIRCLE_CANDIDATE q{};
                q.x = got[i].x;
                q.y = got[i].y;
                q.col = ids[best][0];
                q.row = ids[best][1];
                truthCand.push_back(q);
            }
            if (!covered) {
                EXPECT_EQ(count, 10);
            }
            EXPECT_TRUE(LabelsAreTheBoards(got, count, truthCand)) << count << " circles";
        }
    }
}

// The confirming pass's window is half the smallest spacing between
// neighbouring corners of the ordered grid. A grid with a hole (a corner the
// ordering left out) measured the empty cell as a corner at the origin: its
// neighbour's distance from (0, 0) passed for a spacing, and a board with
// squares of 40 px gave a window of 6. Only pairs of two corners count; the
// oracle forms every such pair by brute force.
TEST(TargetHostile2, GridWindowOfAGridWithHoles) {
    struct Case {
        const char* name;
        QXBI_SIZE pattern;
        // Cell (c, r) at (x0 + c ax + r bx, y0 + c ay + r by); the listed cells
        // left out.
        float x0, y0, ax, ay, bx, by;
        std::vector<std::array<int32_t, 2>> holes;
    };
    const std::vector<Case> cases = {
        {"columns to the left", {3, 2}, 100, 10, -40, 0, 0, 40, {{1, 0}}},
        {"rows upwards", {2, 3}, 12, 100, 40, 0, 0, -40, {{0, 1}}},
        {"turned half, two holes", {4, 3}, 130, 95, -40, 1, -2, -40, {{2, 1}, {1, 2}}},
        {"3 x 3, corner cell empty", {3, 3}, 20, 30, 40, 0, 0, 40, {{0, 0}}},
        {"3 x 3, centre empty", {3, 3}, 20, 30, 40, 0, 0, 40, {{1, 1}}},
        {"complete", {3, 2}, 20, 30, 40, 0, 0, 40, {}},
    };
    for (const Case& c : cases) {
        std::vector<float> pts;
        std::vector<int32_t> ids;
        for (int32_t r = 0; r < c.pattern.height; ++r)
            for (int32_t col = 0; col < c.pattern.width; ++col) {
                if (std::find(c.holes.begin(), c.holes.end(), std::array<int32_t, 2>{col, r}) != c.holes.end())
                    continue;
                pts.push_back(c.x0 + col * c.ax + r * c.bx);
                pts.push_back(c.y0 + col * c.ay + r * c.by);
                ids.push_back(col);
                ids.push_back(r);
            }
        const int32_t n = static_cast<int32_t>(ids.size() / 2);
        // Brute force: the smallest distance (at least 3) between two listed
        // corners whose ids are one column or one row apart.
        double best = -1;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                const int32_t dc = ids[2 * j] - ids[2 * i], dr = ids[2 * j + 1] - ids[2 * i + 1];
                if (!((dc == 1 && dr == 0) || (dc == 0 && dr == 1))) continue;
                const double d = std::hypot(pts[2 * j] - pts[2 * i], pts[2 * j + 1] - pts[2 * i + 1]);
                if (d >= 3 && (best < 0 || d < best)) best = d;
            }
        ASSERT_GT(best, 0) << c.name;
        std::vector<float> grid(2 * static_cast<size_t>(c.pattern.width) * static_cast<size_t>(c.pattern.height));
        EXPECT_EQ(QXBI_CheckerboardCornerSym_grid_window(pts.data(), ids.data(), c.pattern, n, grid.data()),
                  static_cast<int32_t>(best * 0.5 + 0.5))
            << c.name;
    }
}

// Edge thresholds no chain passes (low 250, high 255) send every circle to
// the enclosing circle of its Otsu patch. That circle enclosed every pixel
// of the class it took, wherever it lay in the box: a neighbouring disc close
// enough to reach into the box (discs of 0.42 of the pitch) pulled the centre
// a few pixels towards it, and for light discs on a dark board (polarity 2,
// the reduced image inverted and the region not) it took the dark background
// around the disc, so the centre was the box's. The patch's disc is now the
// largest connected part of the disc's class, the class read from the sign
// of the correlation between the reduced image and the region; a patch with
// the disc alone keeps its result. Truth: the imaged ellipses' centres.
TEST(TargetHostile2, CircleFallbackMeasuresTheDiscAloneInBothPolarities) {
    const int W = 400, H = 300;
    struct Case {
        bool light;  // light discs on a dark board, polarity 2
        double radius, turn;
        int shrink;
    } cases[] = {{false, 0.42, 10, 1}, {false, 0.42, 33, 2}, {false, 0.3, 10, 2},
                 {true, 0.3, 20, 2},   {true, 0.42, 10, 1},  {true, 0.35, 40, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.light ? "light" : "dark") << " radius " << k.radius << " shrink "
                                        << k.shrink);
        const BoardDesign d = CircleGrid(6, 5, k.radius, k.light, 1.0);
        const double th = k.turn * 3.14159265358979323846 / 180, c = std::cos(th) * 32, s = std::sin(th) * 32;
        const PlacedBoard b{d, {c, -s, 200 - (2.5 * c - 2 * s) + 0.3, s, c, 150 - (2.5 * s + 2 * c) - 0.2, 0, 0, 1}};
        RenderParams rp;
        rp.width = W;
        rp.height = H;
        rp.background = k.light ? 0.0 : 1.0;
        rp.blur = 0.8;
        rp.noise = 1;
        rp.black = 30;
        rp.white = 220;
        rp.supersample = 4;
        const std::vector<uint8_t> img = Render({b}, rp);
        QXBI_CALIBBOARD_CFG cfg{};
        cfg.cols = 6;
        cfg.rows = 5;
        cfg.boardType = 3;
        cfg.contrast = 30;
        cfg.searchWin = 3;
        cfg.winMode = 1;
        cfg.prefilter = 1;
        cfg.circularity = 60;
        cfg.lowEdge = 250;
        cfg.highEdge = 255;
        cfg.shrink = k.shrink;
        cfg.polarity = k.light ? 2 : 1;
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{6, 5}, &bytes), 0u);
        ExactBuffer scratch(bytes);
        std::vector<float> pts(60, -1);
        std::vector<int32_t> ids(60, -1);
        int32_t count = -1;
        QXBI_SIZE pattern{};
        ASSERT_EQ(QXBI_CalibboardLoc_8u_C1R(img.data(), W, QXBI_POINT{0, 0}, QXBI_SIZE{W, H}, QXBI_SIZE{W, H},
                                            pts.data(), ids.data(), &count, &pattern, &cfg, scratch.p),
                  0u);
        ASSERT_EQ(count, 30);
        const std::vector<Pt2> truth = EllipseCentres(b);
        const std::vector<std::array<int, 2>> tid = d.Ids();
        double worst = 0;
        EXPECT_TRUE(LocatedLabelsAreTheBoards(truth, tid, pts, ids, count, &worst));
        EXPECT_LT(worst, 0.5);
    }
}

// The framed board's fallback (edge thresholds no chain passes) enclosed
// every dark pixel of a disc's Otsu patch: the mark beside the disc at
// (0, 0) reaches into that disc's box and pulled its centre 3.7 and 6.1
// pixels towards the mark with status 0 (views 51, 41), or moved it off the
// labelling's lines so that the board was refused (views 25, 16). Only the
// largest connected part is enclosed now; a patch of the disc alone keeps
// its result. Truth: the imaged ellipses' centres and the board's ids.
TEST(TargetHostile2, FramedFallbackMeasuresTheDiscAlone) {
    const int W = 480, H = 400;
    const struct {
        uint32_t seed;
        double fill;
    } views[] = {{25, 0.751}, {41, 0.441}, {51, 0.741}, {16, 0.531}};
    for (const auto& v : views) {
        SCOPED_TRACE(testing::Message() << "view " << v.seed);
        const BoardDesign d = FramedCircles(7, 7);
        CaseRanges cr;
        cr.width = W;
        cr.height = H;
        cr.maxTilt = 15;
        cr.noiseMax = 2;
        cr.blurMax = 1.2;
        cr.contrastMin = 100;
        cr.fillMin = v.fill;
        cr.fillMax = v.fill + 0.05;
        Case c = MakeCase(d, cr, v.seed);
        c.params.supersample = 4;
        const PlacedBoard& b = c.board;
        const std::vector<uint8_t> img = Render({b}, c.params);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, &bytes), 0u);
        ExactBuffer scratch(bytes);
        std::vector<QXBI_CIRCLE_GRID_POINT> got(49);
        int32_t count = -1;
        const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 250, 255};
        ASSERT_EQ(QXBI_HalCircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, QXBI_SIZE{7, 7}, 0, got.data(), &count,
                                                &prm, scratch.p),
                  0u);
        ASSERT_EQ(count, 49);
        const std::vector<Pt2> truth = EllipseCentres(b);
        const std::vector<std::array<int, 2>> tid = d.Ids();
        std::vector<QXBI_CIRCLE_CANDIDATE> cand;
        double worst = 0;
        for (int32_t i = 0; i < count; ++i) {
            double dist = 0;
            const size_t t = NearestPoint(truth, got[i].x, got[i].y, &dist);
            worst = std::max(worst, dist);
            QXBI_CIRCLE_CANDIDATE q{};
            q.x = got[i].x;
            q.y = got[i].y;
            q.col = tid[t][0];
            q.row = tid[t][1];
            cand.push_back(q);
        }
        EXPECT_LT(worst, 0.75);
        EXPECT_TRUE(LabelsAreTheBoards(got, count, cand));
    }
}

}  // namespace

// When the region filters keep only every other disc of a board (or a
// diagonal set of them), the survivors form a regular coarser grid that the
// ordering labels as a board of its own: the location returned status 0
// with 4 to 6 points whose labels are not the board's (two 2-pitch rows
// labelled as neighbours, or the sqrt(2) diagonal lattice). The discs the
// filters dropped still lie between the members, at half cells; a full grid
// smaller than the board with such discs is now refused. The renders are
// clean boards whose small discs sit at the filters' limits (circularity 66
// to 76 %, shrink 3); all five returned wrong labels with status 0 before.
// Truth: the imaged ellipses' centres and the board's ids; a success must
// carry the board's labels up to its symmetries.
TEST(TargetHostile2, CircleBoardRefusesACoarserLatticeOfItsDiscs) {
    struct Shot {
        int cols, rows;
        double radius;
        int circularity, shrink;
        uint32_t seed;  // the view (MakeCase)
    } cases[] = {{4, 3, 0.281, 75, 3, 9},
                 {6, 6, 0.214, 74, 3, 30},
                 {8, 7, 0.320, 67, 3, 71},
                 {8, 6, 0.201, 66, 3, 139},
                 {8, 5, 0.269, 76, 3, 289}};
    for (const Shot& k : cases) {
        SCOPED_TRACE(testing::Message() << k.cols << "x" << k.rows << " seed " << k.seed);
        const BoardDesign d = CircleGrid(k.cols, k.rows, k.radius, false, 1.0);
        CaseRanges cr;
        cr.maxTilt = 40;
        cr.blurMax = 1.2;
        cr.noiseMax = 2;
        cr.gradients = false;
        const qxtest::Case view = MakeCase(d, cr, k.seed);
        const int W = view.params.width, H = view.params.height;
        const std::vector<uint8_t> img = Render({view.board}, view.params);
        QXBI_CALIBBOARD_CFG cfg{};
        cfg.cols = k.cols;
        cfg.rows = k.rows;
        cfg.boardType = 3;
        cfg.contrast = 30;
        cfg.searchWin = 3;
        cfg.winMode = 1;
        cfg.prefilter = 1;
        cfg.circularity = k.circularity;
        cfg.shrink = k.shrink;
        cfg.polarity = 1;
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{k.cols, k.rows}, &bytes), 0u);
        ExactBuffer scratch(bytes);
        const size_t cap = 2 * static_cast<size_t>(k.cols * k.rows);
        std::vector<float> pts(cap, -1);
        std::vector<int32_t> ids(cap, -1);
        int32_t count = -1;
        QXBI_SIZE pattern{};
        const QXB_ALG_STATUS st =
            QXBI_CalibboardLoc_8u_C1R(img.data(), W, QXBI_POINT{0, 0}, QXBI_SIZE{W, H}, QXBI_SIZE{W, H}, pts.data(),
                                      ids.data(), &count, &pattern, &cfg, scratch.p);
        if (st != 0) {
            EXPECT_EQ(st, 0x10000103u);
            EXPECT_EQ(count, 0);
            continue;
        }
        const std::vector<Pt2> truth = EllipseCentres(view.board);
        const std::vector<std::array<int, 2>> tid = d.Ids();
        double worst = 0;
        EXPECT_TRUE(LocatedLabelsAreTheBoards(truth, tid, pts, ids, count, &worst))
            << count << " circles, pattern " << pattern.width << "x" << pattern.height;
        EXPECT_LT(worst, 1.0);
    }
}
