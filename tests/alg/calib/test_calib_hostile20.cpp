// Hostile callers, twentieth round: checked entry points given two faults at
// once must answer with the status their documented check order names first,
// each fault alone with its own status, and outputs the headers promise to
// leave alone must keep the caller's bytes on every refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "prds_container.h"
#include "prcv_rectify.h"
#include "prds_sort.h"
#include "prm_equa.h"
#include "prmt_lm.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb_threadpool.h"
#include "qxbi_image.h"
#include "qxbm_matrix.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_project.h"
#include "qxbi_calibboard.h"
#include "qxbi_cbcorner.h"
#include "qxbi_circleboard.h"
#include "qxbi_codedmark.h"
#include "qxbi_corner_transfer.h"
#include "qxbi_halcircle.h"
#include "qxbi_homography.h"
#include "qxbi_multi_calib.h"
#include "qxbi_stereo_flow.h"

namespace {

// One row of a status table: a name that labels any failure, a stored call, and the status that
// call must return. Arguments are bound when the table is built, but the entry point runs only
// inside runTable, so state captured by reference is read at that later moment.
struct Case {
    std::string name;
    std::function<int64_t()> call;
    int64_t expected;
};

// Rows run in vector order and use EXPECT_EQ, so one wrong status is reported under its row name
// and the later rows still run. Because rows share captured outputs, a row that wrote into them
// would change what the later rows and the final checks see.
void runTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// A scratch block whose start is 8-byte aligned, and one byte past it.
struct Scratch {
    // 4096 zeroed words give 32768 bytes of scratch. Every call in a test shares this block, and
    // no row depends on its contents.
    std::vector<uint64_t> words = std::vector<uint64_t>(4096, 0);
    void* aligned() { return words.data(); }
    // Start plus one byte is misaligned for any alignment above one byte, yet it is nonnull and
    // lies inside the block. So a row that returns anything other than MEM_ADDR_ALIGN with this
    // pointer shows that an earlier check fired first.
    void* odd() { return reinterpret_cast<uint8_t*>(words.data()) + 1; }
};

// A quiet float NaN from the GCC/Clang builtin. Every ordered comparison with it is false; rows
// use it for the float arguments that are expected to be refused.
constexpr float kNan = __builtin_nanf("");

// ---------------------------------------------------------------------------
// Single-view pose, estimators and their size functions.
// ---------------------------------------------------------------------------

TEST(CalibHostile20, SingleViewPoseNamesTheFirstListedFault) {
    // 2600 x,y pairs, more than the 2501 points the largest count asks for, so the counts tried
    // stay within the arrays.
    std::vector<float> board(2 * 2600, 1.0f), image(2 * 2600, 1.0f);
    const float K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
    const float dist[2] = {0, 0};
    // pose and err are the outputs whose bytes must survive every refusal; pose is captured by
    // reference below so the later loop sees the same array.
    float pose[16], err = 0;
    Scratch s;
    const float* b = board.data();
    const float* im = image.data();
    // Builds a row closure. The board, count, error pointer and scratch are copied in, K and dist
    // are copied as arrays, and pose is shared by reference.
    auto call = [&](const float* bb, int32_t n, float* e, void* buf) {
        return [=, &pose]() -> int64_t { return QXBI_CameraExtrinsEstimateErr_32f(bb, im, n, K, dist, pose, e, buf); };
    };
    // Counts 3, -1 and 2501 are refused with BAD_ARG while count 4 passes on to the alignment
    // check. Count 0 with an odd buffer is expected to give NULL_PTR rather than BAD_ARG or
    // MEM_ADDR_ALIGN.
    runTable({
        {"null board + count 3", call(nullptr, 3, &err, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"null err + count 2501", call(b, 2501, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"count 0 + odd buffer", call(b, 0, &err, s.odd()), QXB_STS_ERR_NULL_PTR},
        {"count 3 + odd buffer", call(b, 3, &err, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"count -1", call(b, -1, &err, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"count 2501", call(b, 2501, &err, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"odd buffer", call(b, 4, &err, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
    });
    // Nothing of the pose or the error is written on a refusal.
    for (int32_t n : {0, 3, 2501}) {
        // Fills every pose byte with 0x5A so any write, even a partial one, changes some word.
        std::memset(pose, 0x5A, sizeof(pose));
        float e = -7.0f;
        // The odd scratch adds a second fault to counts 0, 3 and 2501, so each call is refused
        // whichever check fires; only a non-OK status is required here.
        EXPECT_NE(QXBI_CameraExtrinsEstimateErr_32f(b, im, n, K, dist, pose, &e, s.odd()), QXB_STS_OK);
        for (float v : pose) {
            uint32_t bits;
            // The bits are compared through memcpy, so the check is exact on the byte pattern and
            // does not rest on float equality.
            std::memcpy(&bits, &v, 4);
            EXPECT_EQ(bits, 0x5A5A5A5Au) << n;
        }
        EXPECT_EQ(e, -7.0f) << n;
    }
}

TEST(CalibHostile20, EstimatorsNameTheFirstListedFault) {
    // 40 views of up to 100 points, two floats each: 8000 floats, enough for the largest views and
    // maxPoints values that pass the checks.
    std::vector<float> board(2 * 40 * 100, 1.0f), image(2 * 40 * 100, 1.0f);
    // Per-view point counts. good has 20 everywhere; small puts 3 in view 2, and big puts 101 in
    // view 4, one above the maxPoints 100 used by most rows.
    std::vector<int32_t> good(40, 20), small(40, 20), big(40, 20);
    small[2] = 3;
    big[4] = 101;
    float K[9], dist[2], rms = 0;
    std::vector<float> poses(16 * 40);
    // Zero-filled fixed values and flags; rows only need them to be nonnull so that the kf
    // argument alone decides the null check.
    const float kfix[9] = {};
    const uint32_t kflags[9] = {};
    const float dfix[2] = {};
    const uint32_t dflags[2] = {};
    Scratch s;
    // Each builder copies the counts pointer, sizes, rms pointer and scratch, and takes the
    // vectors and outputs by reference so data() is read from the live storage when the row runs.
    auto plain = [&](const int32_t* counts, int32_t maxPoints, int32_t views, float* r, void* buf) {
        return [=, &board, &image, &K, &dist, &poses]() -> int64_t {
            return QXBI_CameraParaEstimate_32f(board.data(), image.data(), counts, maxPoints, views, K, dist,
                                               poses.data(), r, buf);
        };
    };
    // The literal 2 is the distortion count given to both FixPara variants. kflags, dfix and
    // dflags stay fixed, so only kf varies the null-pointer fault.
    auto fixed = [&](const int32_t* counts, int32_t maxPoints, int32_t views, const float* kf, void* buf) {
        return [=, &board, &image, &K, &dist, &poses, &rms]() -> int64_t {
            return QXBI_CameraParaEstimateFixPara_32f(board.data(), image.data(), counts, maxPoints, views, 2, kf,
                                                      kflags, dfix, dflags, K, dist, poses.data(), &rms, buf);
        };
    };
    auto sample = [&](const int32_t* counts, int32_t maxPoints, int32_t views, float* r, void* buf) {
        return [=, &board, &image, &K, &dist, &poses]() -> int64_t {
            return QXBI_CameraParaEstimate_sample(board.data(), image.data(), counts, maxPoints, views, 2, K, dist,
                                                  poses.data(), r, buf);
        };
    };
    auto fixedSample = [&](const int32_t* counts, int32_t maxPoints, int32_t views, const float* kf, void* buf) {
        return [=, &board, &image, &K, &dist, &poses, &rms]() -> int64_t {
            return QXBI_CameraParaEstimateFixPara_sample(board.data(), image.data(), counts, maxPoints, views, 2, kf,
                                                         kflags, dfix, dflags, K, dist, poses.data(), &rms, buf);
        };
    };
    // Here k is the intrinsic matrix passed in, so a null k is the pointer fault this builder can
    // inject.
    auto extr = [&](const int32_t* counts, int32_t maxPoints, int32_t views, const float* k, void* buf) {
        return [=, &board, &image, &dist, &poses]() -> int64_t {
            return QXBI_CameraExtrinsParaEstimate_sample(board.data(), image.data(), counts, maxPoints, views, k, dist,
                                                         poses.data(), buf);
        };
    };
    const int32_t* g = good.data();
    const int32_t* sm = small.data();
    const int32_t* bg = big.data();
    // Views 4 and 41 and maxPoints 3 and 2501 are refused, while views 10 with maxPoints 100 reach
    // the later checks. A short view (3 points) or an overfull view (101 > 100) gives BAD_ARG even
    // with an odd buffer, so per-view counts are checked before alignment. Views 1 passes for the
    // pose-only estimator.
    runTable({
        // Null pointers, then views and maxPoints, then the view counts,
        // then the alignment.
        {"plain: null rms + views 4", plain(g, 100, 4, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"plain: null buffer + count 3", plain(sm, 100, 10, &rms, nullptr), QXB_STS_ERR_NULL_PTR},
        {"plain: views 41 + count 3", plain(sm, 100, 41, &rms, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"plain: maxPoints 2501 + odd", plain(g, 2501, 10, &rms, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"plain: count 3 + odd", plain(sm, 100, 10, &rms, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"plain: count above maxPoints + odd", plain(bg, 100, 10, &rms, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"plain: odd", plain(g, 100, 10, &rms, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"fixed: null Kfix + views 4", fixed(g, 100, 4, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"fixed: views 4 + count 3", fixed(sm, 100, 4, kfix, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"fixed: count 3 + odd", fixed(sm, 100, 10, kfix, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"fixed: odd", fixed(g, 100, 10, kfix, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"sample: null rms + maxPoints 3", sample(g, 3, 10, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"sample: views 4 + odd", sample(g, 100, 4, &rms, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"sample: count 3 + odd", sample(sm, 100, 10, &rms, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"sample: odd", sample(g, 100, 10, &rms, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"fixed sample: null Kfix + views 4", fixedSample(g, 100, 4, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"fixed sample: count above maxPoints + odd", fixedSample(bg, 100, 10, kfix, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"poses: null K + views 0", extr(g, 100, 0, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"poses: maxPoints 3 + odd", extr(g, 3, 1, K, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"poses: count 3 + odd", extr(sm, 100, 10, K, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"poses: odd", extr(g, 100, 1, K, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
    });
}

TEST(CalibHostile20, SizeFunctionsNameTheFirstListedFault) {
    // out is written only by rows that get past every check, and none here do.
    uint64_t out = 0;
    // Widths or heights of 63 are refused where 640x480 passes.
    const QXBI_SIZE ok{640, 480}, narrow{63, 480}, low{640, 63};
    // Each call is cast to int64_t so every row returns one type whatever the entry point's status
    // type. The rows show the order differs between functions: the sample size functions test
    // counts first, the estimate and pose size functions test the pointer first.
    runTable({
        // Views and maxPoints are tested before the null size.
        {"sample: views 0 + null", [] { return int64_t(QXBI_CameraParaEstimateSampleBufferSize(0, 100, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        {"sample: maxPoints 3 + null", [] { return int64_t(QXBI_CameraParaEstimateSampleBufferSize(5, 3, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        {"sample: null", [] { return int64_t(QXBI_CameraParaEstimateSampleBufferSize(5, 100, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        {"poses: views 0 + null",
         [] { return int64_t(QXBI_CameraExtrinsParaEstimateSampleBufferSize(0, 100, nullptr)); }, QXB_STS_ERR_BAD_ARG},
        {"poses: null", [] { return int64_t(QXBI_CameraExtrinsParaEstimateSampleBufferSize(1, 100, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        // The null size is tested before the counts.
        {"estimate: null + views 4", [] { return int64_t(QXBI_CameraParaEstimateBufferSize_32f(4, 100, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        {"estimate: views 4", [&] { return int64_t(QXBI_CameraParaEstimateBufferSize_32f(4, 100, &out)); },
         QXB_STS_ERR_BAD_ARG},
        {"pose: null + n 3", [] { return int64_t(QXBI_CameraExtrinsEstimateBufferSize_32f(3, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        {"pose: n 2501", [&] { return int64_t(QXBI_CameraExtrinsEstimateBufferSize_32f(2501, &out)); },
         QXB_STS_ERR_BAD_ARG},
        // Image size, then images, then null.
        {"driver: narrow + images 4 + null",
         [&] { return int64_t(QXBI_EstimateSingleParaBufferSize_8u(narrow, 4, nullptr)); }, QXB_STS_ERR_IMG_SIZE},
        {"driver: images 41 + null", [&] { return int64_t(QXBI_EstimateSingleParaBufferSize_8u(ok, 41, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        {"driver: null", [&] { return int64_t(QXBI_EstimateSingleParaBufferSize_8u(ok, 5, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        // Count, then image size, then null.
        {"calib: count 4 + low", [&] { return int64_t(QXBI_SingleCameraCalibBufferSize_8u(4, low, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        {"calib: low + null", [&] { return int64_t(QXBI_SingleCameraCalibBufferSize_8u(5, low, nullptr)); },
         QXB_STS_ERR_IMG_SIZE},
        {"calib: null", [&] { return int64_t(QXBI_SingleCameraCalibBufferSize_8u(5, ok, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        // Corner collection: size, then null.
        {"corner: narrow + null", [&] { return int64_t(QXBI_SingleCameraCorner_BufferSize_8u(narrow, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        {"corner: null", [&] { return int64_t(QXBI_SingleCameraCorner_BufferSize_8u(ok, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        // Board location: null, region, board side.
        {"board: null + region 63",
         [&] {
             // A 63-wide image and a 51-column pattern with a null output still give NULL_PTR: the
             // output pointer is tested first.
             return int64_t(QXBI_CalibboardLocBufferSize_8u(narrow, QXBI_SIZE{51, 5}, nullptr));
         },
         QXB_STS_ERR_NULL_PTR},
        {"board: region 63 + side 51",
         [&] {
             // With a valid output, the 63-wide image yields QXB_STS_ERR_SIZE before the 51-column
             // board side is looked at.
             return int64_t(QXBI_CalibboardLocBufferSize_8u(narrow, QXBI_SIZE{51, 5}, &out));
         },
         QXB_STS_ERR_SIZE},
        {"board: side 1",
         [&] {
             // With a 640x480 image, a pattern of {5, 1} alone is refused with BAD_ARG.
             return int64_t(QXBI_CalibboardLocBufferSize_8u(ok, QXBI_SIZE{5, 1}, &out));
         },
         QXB_STS_ERR_BAD_ARG},
    });
}

// ---------------------------------------------------------------------------
// Correction map.
// ---------------------------------------------------------------------------

TEST(CalibHostile20, CorrectionMapNamesTheFirstListedFaultAndWritesNothing) {
    const QXBI_SIZE size{16, 12};
    // Unset entries stay zero. Entries 16 and 17 equal the image's 16x12, which the size-mismatch
    // row relies on.
    float params[18] = {};
    params[0] = 20;
    params[2] = 8;
    params[4] = 20;
    params[5] = 6;
    params[8] = 1;
    params[9] = 1;
    params[16] = 16;
    params[17] = 12;
    float wrongSize[18];
    std::memcpy(wrongSize, params, sizeof(params));
    // Only entry 16 differs (17 against width 16), so the row named size mismatch tests that
    // comparison alone.
    wrongSize[16] = 17;
    float noScale[18];
    std::memcpy(noScale, params, sizeof(params));
    // A NaN in entry 9 makes the row named no scale fail its value check while every pointer fault
    // is also present.
    noScale[9] = kNan;
    // One 32-bit offset per pixel (192), filled with a sentinel that the end of the test checks.
    std::vector<uint32_t> offsets(16 * 12, 0xA5A5A5A5u);
    std::vector<uint16_t> w(4 * 16 * 12, 0x5A5A);
    // Four weight planes of 192 entries each, at element offsets 0, 192, 384 and 576 of one
    // 768-entry vector.
    QXBI_DISTORT_FAST_WEIGHTS weights{w.data(), w.data() + 192, w.data() + 384, w.data() + 576};
    QXBI_DISTORT_FAST_WEIGHTS holey = weights;
    // Only plane w10 is null, so the last row isolates the per-plane pointer check.
    holey.w10 = nullptr;
    auto call = [&](QXBI_SIZE sz, const float* p, int32_t sel, int32_t mode, uint32_t* off,
                    QXBI_DISTORT_FAST_WEIGHTS* wt) {
        return [=]() -> int64_t { return QXBI_DistortCorrect_Init_Fast_v2(sz, p, sel, mode, off, wt); };
    };
    uint32_t* o = offsets.data();
    // Width 7 gives IMG_SIZE ahead of every other fault. Mode 3 and selector 0 give BAD_ARG before
    // the null pointers, and the parameter contents are checked before the offsets pointer.
    // Selector 2 with mode 2 reaches the plane check.
    runTable({
        {"width 7 + mode 3 + null params", call({7, 12}, nullptr, 1, 3, o, &weights), QXB_STS_ERR_IMG_SIZE},
        {"mode 3 + null params", call(size, nullptr, 1, 3, o, &weights), QXB_STS_ERR_BAD_ARG},
        {"selector 0 + null offsets", call(size, params, 0, 1, nullptr, &weights), QXB_STS_ERR_BAD_ARG},
        {"null params + null offsets", call(size, nullptr, 1, 1, nullptr, &weights), QXB_STS_ERR_NULL_PTR},
        {"size mismatch + null offsets", call(size, wrongSize, 1, 1, nullptr, &weights), QXB_STS_ERR_BAD_ARG},
        {"no scale + null offsets", call(size, noScale, 3, 2, nullptr, nullptr), QXB_STS_ERR_BAD_ARG},
        {"null offsets + null weights", call(size, params, 1, 2, nullptr, nullptr), QXB_STS_ERR_NULL_PTR},
        {"null weights", call(size, params, 1, 2, o, nullptr), QXB_STS_ERR_NULL_PTR},
        {"null weight plane", call(size, params, 2, 2, o, &holey), QXB_STS_ERR_NULL_PTR},
    });
    // ASSERT_EQ stops at the first changed entry. After all nine refusals, offsets and every
    // weight plane keep their fill, so no refusal writes into them, even partly.
    for (uint32_t v : offsets) ASSERT_EQ(v, 0xA5A5A5A5u);
    for (uint16_t v : w) ASSERT_EQ(v, 0x5A5A);
}

// ---------------------------------------------------------------------------
// Estimation driver and calibration from images.
// ---------------------------------------------------------------------------

struct CornerSet {
    // Storage for 40 views of up to 100 points, though set() declares only 10 views.
    std::vector<float> points = std::vector<float>(2 * 40 * 100, 1.0f);
    std::vector<int32_t> ids = std::vector<int32_t>(2 * 40 * 100, 0);
    std::vector<int32_t> counts = std::vector<int32_t>(40, 20);
    // Two entries per view (view v at 2v and 2v+1), all 5.
    std::vector<int32_t> patterns = std::vector<int32_t>(80, 5);
    std::vector<int32_t> index = std::vector<int32_t>(40, 0);
    std::vector<uint32_t> used = std::vector<uint32_t>(40, 1);
    // Returns a descriptor that points into this object's vectors. It stays usable only while the
    // CornerSet lives and its vectors are not resized; copies of the descriptor share the same
    // arrays.
    QXBI_CALIB_CORNERS set() {
        QXBI_CALIB_CORNERS c{};
        c.boardIds = ids.data();
        c.imagePoints = points.data();
        c.counts = counts.data();
        c.patterns = patterns.data();
        c.imageIndex = index.data();
        c.used = used.data();
        c.views = 10;
        return c;
    }
};

TEST(CalibHostile20, EstimationDriverNamesTheFirstListedFaultAndWritesNothing) {
    CornerSet cs;
    // Only the method and cols fields are changed by the variants below; badMethod and smallBoard
    // each differ from good in one field.
    const QXBI_CALIB_ESTIMATE_CFG good{8, 6, 20.0f, 2, 2};
    QXBI_CALIB_ESTIMATE_CFG badMethod = good;
    badMethod.method = 3;
    QXBI_CALIB_ESTIMATE_CFG smallBoard = good;
    smallBoard.cols = 4;
    const float kfix[9] = {};
    const uint32_t kflags[9] = {};
    Scratch s;
    // Left uninitialised here; the refusal loop fills it before each check.
    QXBI_CAMERA_PARA out;
    // The corner descriptor is copied into the closure. mutable makes that copy modifiable, so the
    // address passed is of a non-const object, and any change lands in the copy, not in the
    // caller's sets. fixed selects the FixPara entry point with kf and kflags.
    auto drive = [&](QXBI_CALIB_CORNERS c, QXBI_SIZE size, int32_t images, const QXBI_CALIB_ESTIMATE_CFG* cfg,
                     bool fixed, const float* kf) {
        return [=, &out, &s]() mutable -> int64_t {
            return fixed ? QXBI_EstimateSingleParaFixPara_8u(&c, size, images, kf, kflags, &out, cfg, s.aligned())
                         : QXBI_EstimateSinglePara_8u(&c, size, images, &out, cfg, s.aligned());
        };
    };
    // A height of 63 is the image-size fault; 640x480 passes.
    const QXBI_SIZE ok{640, 480}, low{640, 63};
    QXBI_CALIB_CORNERS plain = cs.set();
    // Each variant copies plain and changes one field, so all of them still point at cs's vectors.
    QXBI_CALIB_CORNERS noIds = plain;
    noIds.boardIds = nullptr;
    QXBI_CALIB_CORNERS noUsed = plain;
    noUsed.used = nullptr;
    QXBI_CALIB_CORNERS fourViews = plain;
    fourViews.views = 4;
    // A separate CornerSet keeps plain's patterns at 5 while this one gives view 3 a 51-column
    // pattern.
    CornerSet wide;
    wide.patterns[6] = 51;  // view 3: 51 columns
    QXBI_CALIB_CORNERS wideSet = wide.set();
    CornerSet thin;
    // View 1 claims 3 points, the short-count fault.
    thin.counts[1] = 3;
    QXBI_CALIB_CORNERS thinSet = thin.set();
    // Null corner fields and a null Kfix come before the image size. The image size comes before
    // the view count and the method. With 10 views and 9 images the status is BAD_ARG, and a
    // 5-column pattern against cols 4 in the settings is also BAD_ARG.
    runTable({
        {"null ids + low", drive(noIds, low, 10, &good, false, nullptr), QXB_STS_ERR_NULL_PTR},
        {"null used + views 4", drive(noUsed, ok, 10, &good, false, nullptr), QXB_STS_ERR_NULL_PTR},
        {"null Kfix + low", drive(plain, low, 10, &good, true, nullptr), QXB_STS_ERR_NULL_PTR},
        {"low + views 4", drive(fourViews, low, 10, &good, false, nullptr), QXB_STS_ERR_IMG_SIZE},
        {"low + bad method", drive(plain, low, 10, &badMethod, false, nullptr), QXB_STS_ERR_IMG_SIZE},
        {"views above images", drive(plain, ok, 9, &good, false, nullptr), QXB_STS_ERR_BAD_ARG},
        {"pattern 51", drive(wideSet, ok, 10, &good, false, nullptr), QXB_STS_ERR_BAD_ARG},
        {"pattern above the settings", drive(plain, ok, 10, &smallBoard, true, kfix), QXB_STS_ERR_BAD_ARG},
        {"count 3", drive(thinSet, ok, 10, &good, false, nullptr), QXB_STS_ERR_BAD_ARG},
        {"bad method", drive(plain, ok, 10, &badMethod, true, kfix), QXB_STS_ERR_BAD_ARG},
    });
    // Nothing of out is written on any of these refusals.
    std::vector<std::function<int64_t()>> refusals = {
        drive(noIds, low, 10, &good, false, nullptr), drive(fourViews, ok, 10, &good, false, nullptr),
        drive(thinSet, ok, 10, &good, false, nullptr), drive(plain, ok, 10, &badMethod, true, kfix)};
    // Each refusal starts from out filled with 0x3C and checks every byte, padding included, so a
    // partial write is caught.
    for (auto& r : refusals) {
        std::memset(&out, 0x3C, sizeof(out));
        EXPECT_NE(r(), QXB_STS_OK);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
        for (size_t i = 0; i < sizeof(out); ++i) ASSERT_EQ(bytes[i], 0x3C) << i;
    }
}

// Zero-initialises the whole config, then sets the board and estimate parts; the board values
// match the locator test's good config.
QXBI_SINGLE_CALIB_CFG goodCalibCfg() {
    QXBI_SINGLE_CALIB_CFG c{};
    c.board = QXBI_CALIBBOARD_CFG{8, 6, 1, 0, 0, 30, 3, 1, 1, 75, 0, 0, 1, 0, 1, 0, 0};
    c.estimate = QXBI_CALIB_ESTIMATE_CFG{8, 6, 20.0f, 2, 2};
    return c;
}

TEST(CalibHostile20, CalibrationFromImagesNamesTheFirstListedFault) {
    const QXBI_SIZE size{64, 64};
    // A flat 64x64 grey image; refused calls never get to look at its content.
    std::vector<uint8_t> pixels(64 * 64, 128);
    // 40 pointers to the same pixel buffer, so any count up to 40 reads valid memory.
    std::vector<const uint8_t*> images(40, pixels.data());
    std::vector<const uint8_t*> holey = images;
    // Image 3 lies inside the first five, so a count of 5 reaches the null entry.
    holey[3] = nullptr;
    QXBI_SINGLE_CALIB_CFG good = goodCalibCfg();
    QXBI_SINGLE_CALIB_CFG badBoard = good;
    badBoard.board.contrast = 0;
    QXBI_SINGLE_CALIB_CFG badEstimate = good;
    badEstimate.estimate.distCount = 3;
    const float kfix[9] = {};
    const uint32_t kflags[9] = {};
    QXBI_CAMERA_PARA out;
    Scratch s;
    // The calibration entry points take the config as a uint32_t pointer, so the struct's address
    // is reinterpreted. The named locals it points at outlive every row.
    auto cfgOf = [](const QXBI_SINGLE_CALIB_CFG& c) { return reinterpret_cast<const uint32_t*>(&c); };
    auto cal = [&](const uint8_t* const* im, int32_t step, QXBI_SIZE sz, int32_t count, const uint32_t* cfg, bool fixed,
                   const float* kf) {
        return [=, &out, &s]() -> int64_t {
            return fixed ? QXBI_SingleCameraCalibFixPara_8u(im, step, sz, count, kf, kflags, &out, cfg, s.aligned())
                         : QXBI_SingleCameraCalib_8u(im, step, sz, count, &out, cfg, s.aligned());
        };
    };
    const uint8_t* const* im = images.data();
    // The list and config pointers come first. Height 63 and step 63 (below width 64) give
    // IMG_SIZE before counts 4 and 41. Count 4 comes before a null Kfix, and a null Kfix before
    // the board settings. The config contents come before the per-image pointers, which give
    // NULL_PTR only with a good config.
    runTable({
        {"null images + width 63", cal(nullptr, 64, {63, 64}, 5, cfgOf(good), false, nullptr), QXB_STS_ERR_NULL_PTR},
        {"null config + count 4", cal(im, 64, size, 4, nullptr, false, nullptr), QXB_STS_ERR_NULL_PTR},
        {"height 63 + count 4", cal(im, 64, {64, 63}, 4, cfgOf(good), false, nullptr), QXB_STS_ERR_IMG_SIZE},
        {"step 63 + count 41", cal(im, 63, size, 41, cfgOf(good), false, nullptr), QXB_STS_ERR_IMG_SIZE},
        {"count 4 + null Kfix", cal(im, 64, size, 4, cfgOf(good), true, nullptr), QXB_STS_ERR_BAD_ARG},
        {"null Kfix + board setting", cal(im, 64, size, 5, cfgOf(badBoard), true, nullptr), QXB_STS_ERR_NULL_PTR},
        {"board setting + null image", cal(holey.data(), 64, size, 5, cfgOf(badBoard), false, nullptr),
         QXB_STS_ERR_BAD_ARG},
        {"estimate setting + null image", cal(holey.data(), 64, size, 5, cfgOf(badEstimate), true, kfix),
         QXB_STS_ERR_BAD_ARG},
        {"null image", cal(holey.data(), 64, size, 5, cfgOf(good), false, nullptr), QXB_STS_ERR_NULL_PTR},
    });
}

TEST(CalibHostile20, StereoFlowsAndTransferNameTheFirstListedFault) {
    CornerSet left, right;
    // Two independent corner sets so that faults injected into copies of R never touch L's
    // storage.
    QXBI_CALIB_CORNERS L = left.set(), R = right.set();
    QXBI_CALIB_CORNERS noUsed = R;
    noUsed.used = nullptr;
    QXBI_CALIB_CORNERS noIndex = R;
    noIndex.imageIndex = nullptr;
    QXBI_CALIB_CORNERS many = L;
    // 41 views, one above both the 40 images and the 40-view storage; rows expect it refused
    // before anything is read.
    many.views = 41;
    QXBI_CALIB_CORNERS four = L;
    four.views = 4;
    // The variants change only square (to 0) or cols (to 51).
    const QXBI_STEREO_ESTIMATE_CFG good{{640, 480}, 5, 5, 20.0f, 1};
    QXBI_STEREO_ESTIMATE_CFG noSquare = good;
    noSquare.square = 0;
    QXBI_STEREO_ESTIMATE_CFG badCols = good;
    badCols.cols = 51;
    QXBI_STEREO_CAMERA_PARA out;
    // out is filled once with 0x47 and its bytes saved, so the final memcmp covers every stereo
    // row.
    std::memset(&out, 0x47, sizeof(out));
    std::vector<uint8_t> outBytes(sizeof(out));
    std::memcpy(outBytes.data(), &out, sizeof(out));
    // Zeroed fix parameters, captured by copy into each row.
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof(fix));
    Scratch s;
    // flow1 takes an explicit image count; flow2 has none and takes its view count from the corner
    // descriptors.
    auto flow1 = [&](const QXBI_CALIB_CORNERS* a, const QXBI_CALIB_CORNERS* b, int32_t images,
                     const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buf) {
        return [=, &out]() -> int64_t {
            return QXBI_StereoCameraParaEstimateFixPara_32f(a, b, images, &out, cfg, buf, fix);
        };
    };
    auto flow2 = [&](const QXBI_CALIB_CORNERS* a, const QXBI_CALIB_CORNERS* b, const QXBI_STEREO_ESTIMATE_CFG* cfg,
                     void* buf) {
        return
            [=, &out]() -> int64_t { return QXBI_StereoCameraParaEstimateFixPara_32f_v2(a, b, &out, cfg, buf, fix); };
    };
    // Group values of 5 pass; -1 in every slot is the negative-group fault.
    std::vector<int32_t> groups(40, 5), negative(40, -1);
    // 16 floats per view pose and 3 floats per point over 40 views of 100 points; the same camPts
    // buffer is passed for both cameras.
    std::vector<float> poses(16 * 40, 0.0f), camPts(3 * 40 * 100, 1.0f);
    std::vector<int32_t> only0(40), only1(40), common0(40), common1(40);
    // The counts start at -7 so the end of the test can show that refusals leave them unset.
    QXBI_MULTI_CALIB_VIEW_LINK link{only0.data(), only1.data(), common0.data(), common1.data(), -7, -7, -7, {}};
    QXBI_MULTI_CALIB_VIEW_LINK holey = link;
    holey.common1 = nullptr;
    // transfer fixes the second group array and camera points and varies poses, groups, group
    // count, scratch and the unit value.
    auto transfer = [&](QXBI_CALIB_CORNERS* a, QXBI_CALIB_CORNERS* b, const int32_t* ga, const float* pa,
                        int32_t nGroups, void* buf, float u) {
        return [=, &groups, &camPts, &poses]() -> int64_t {
            return QXBI_Common_a_b_corners_remap(a, b, ga, groups.data(), camPts.data(), camPts.data(), pa,
                                                 poses.data(), nullptr, nGroups, buf, u);
        };
    };
    // ids fixes the group count at 1 and the unit at 1.0f and adds the link struct as its own
    // pointer fault.
    auto ids = [&](const QXBI_CALIB_CORNERS* a, const QXBI_CALIB_CORNERS* b, const int32_t* ga, const float* pa,
                   QXBI_MULTI_CALIB_VIEW_LINK* lk, void* buf) {
        return [=, &groups, &camPts, &poses]() -> int64_t {
            return QXBI_Common_a_b_corners_remap_id(a, b, ga, groups.data(), camPts.data(), camPts.data(), pa,
                                                    poses.data(), nullptr, 1, lk, buf, 1.0f);
        };
    };
    const float* P = poses.data();
    // The image count 41 and views 4 give BAD_ARG ahead of alignment, as do a square of 0, cols
    // 51, a NaN unit and negative groups. A null link passed with four views gives BAD_ARG, not
    // NULL_PTR, while a link with a null array gives NULL_PTR ahead of the negative groups.
    runTable({
        {"flow 1: null used + images 4", flow1(&L, &noUsed, 4, &good, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"flow 1: null settings + images 4", flow1(&L, &R, 4, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"flow 1: images 41 + odd", flow1(&L, &R, 41, &good, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"flow 1: four views + odd", flow1(&four, &R, 10, &good, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"flow 1: square 0 + odd", flow1(&L, &R, 10, &noSquare, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"flow 1: odd", flow1(&L, &R, 10, &good, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"flow 2: null index + columns 51", flow2(&L, &noIndex, &badCols, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"flow 2: columns 51 + odd", flow2(&L, &R, &badCols, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"flow 2: 41 views + odd", flow2(&many, &R, &good, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"flow 2: odd", flow2(&L, &R, &good, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"flow size: images 4 + null", [] { return int64_t(QXBI_EstimateStereoPara_BufferSize(4, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        {"image size: n 4 + width 63",
         [] {
             return int64_t(QXBI_StereoCameraCalibBufferSize_8u(4, {63, 480}, nullptr));
         },
         QXB_STS_ERR_BAD_ARG},
        {"image size: width 63 + null",
         [] {
             return int64_t(QXBI_StereoCameraCalibBufferSize_8u(5, {63, 480}, nullptr));
         },
         QXB_STS_ERR_IMG_SIZE},
        {"transfer size: views 41 + null",
         [] { return int64_t(QXBI_Common_a_b_corners_remap_BufferSize(41, 100, nullptr)); }, QXB_STS_ERR_BAD_ARG},
        {"transfer: null poses + 41 views", transfer(&many, &R, groups.data(), nullptr, 1, s.aligned(), 1.0f),
         QXB_STS_ERR_NULL_PTR},
        {"transfer: null index + 41 views", transfer(&many, &noIndex, groups.data(), P, 1, s.aligned(), 1.0f),
         QXB_STS_ERR_NULL_PTR},
        {"transfer: 41 views + odd", transfer(&many, &R, groups.data(), P, 1, s.odd(), 1.0f), QXB_STS_ERR_BAD_ARG},
        {"transfer: unit NaN + odd", transfer(&L, &R, groups.data(), P, 1, s.odd(), kNan), QXB_STS_ERR_BAD_ARG},
        {"transfer: negative group + odd", transfer(&L, &R, negative.data(), P, 1, s.odd(), 1.0f), QXB_STS_ERR_BAD_ARG},
        {"transfer: odd", transfer(&L, &R, groups.data(), P, 1, s.odd(), 1.0f), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"ids: null poses + four views", ids(&four, &R, groups.data(), nullptr, &link, s.aligned()),
         QXB_STS_ERR_NULL_PTR},
        {"ids: four views + null link", ids(&four, &R, groups.data(), P, nullptr, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"ids: null link array + negative group", ids(&L, &R, negative.data(), P, &holey, s.aligned()),
         QXB_STS_ERR_NULL_PTR},
        {"ids: negative group + odd", ids(&L, &R, negative.data(), P, &link, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"ids: odd", ids(&L, &R, groups.data(), P, &link, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
    });

    // Saddle scores: pointers, step, region and window, thresholds, then the
    // scratch's alignment; no score is written on a refusal.
    std::vector<uint8_t> img(128 * 128, 100);
    // The second threshold of 101 is the row named threshold 101; all 10s pass.
    const uint32_t fine[4] = {10, 10, 10, 10}, tooHigh[4] = {10, 101, 10, 10};
    // Four scores in sc[0..3] and the pass flag in sc[4], all preset to 77 and checked after the
    // table.
    uint32_t sc[5] = {77, 77, 77, 77, 77};
    // Both images are 128x128 with step 128, and the region is 64x64 at origin. An origin of {65,
    // 0} ends at column 65 + 64 = 129, past 128, which is the region-outside fault.
    auto saddle = [&](int32_t step, int32_t window, QXBI_SIZE origin, const uint32_t* th, uint32_t* pass, void* buf) {
        return [=, &img, &sc]() -> int64_t {
            return QXB3D_BINOSTEREO_SaddleScore(img.data(), step, img.data(), 128, {128, 128}, window, origin, {64, 64},
                                                th, &sc[0], &sc[1], &sc[2], &sc[3], pass, buf);
        };
    };
    // The pass pointer comes first. Step 127 gives IMG_STEP before the region, the region comes
    // before the thresholds, and the thresholds come before the scratch's alignment.
    runTable({
        {"saddle: null pass + step 127", saddle(127, 32, {0, 0}, fine, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"saddle: step 127 + region outside", saddle(127, 32, {65, 0}, fine, &sc[4], s.aligned()),
         QXB_STS_ERR_IMG_STEP},
        {"saddle: region outside + threshold 101", saddle(128, 32, {0, 65}, tooHigh, &sc[4], s.aligned()),
         QXB_STS_ERR_BAD_ARG},
        {"saddle: threshold 101 + odd", saddle(128, 32, {0, 0}, tooHigh, &sc[4], s.odd()), QXB_STS_ERR_BAD_ARG},
        {"saddle: odd", saddle(128, 32, {0, 0}, fine, &sc[4], s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
    });
    for (uint32_t v : sc) EXPECT_EQ(v, 77u);
    // None of the stereo rows wrote any byte of out.
    EXPECT_EQ(std::memcmp(outBytes.data(), &out, sizeof(out)), 0);
    EXPECT_EQ(link.count0, -7);
    EXPECT_EQ(link.countBoth, -7);
    // Only the copies many and four had their views changed; L and R still declare 10.
    EXPECT_EQ(L.views, 10);
    EXPECT_EQ(R.views, 10);
}

// ---------------------------------------------------------------------------
// Board locators.
// ---------------------------------------------------------------------------

TEST(CalibHostile20, CircleLocatorsNameTheFirstListedFault) {
    std::vector<uint8_t> pixels(128 * 128, 200);
    const uint8_t* img = pixels.data();
    // Room for 2600 points; no row gets far enough to write one.
    std::vector<QXBI_CIRCLE_GRID_POINT> points(2600);
    int32_t count = -5;
    // loose differs in its first field (the circularity of 0.1 in the row names), and crossed in
    // its second, which exceeds the third (50 > 40).
    const QXBI_CIRCLEBOARD_PARAM good{0.5f, 20, 40};
    const QXBI_CIRCLEBOARD_PARAM loose{0.1f, 20, 40};
    const QXBI_CIRCLEBOARD_PARAM crossed{0.5f, 50, 40};
    Scratch s;
    auto hal = [&](int32_t step, QXBI_SIZE size, QXBI_SIZE pattern, uint32_t mode, const QXBI_CIRCLEBOARD_PARAM* p,
                   void* buf) {
        return [=, &points, &count]() -> int64_t {
            return QXBI_HalCircleboardLoc_8u_C1R(img, step, size, pattern, mode, points.data(), &count, p, buf);
        };
    };
    const QXBI_SIZE sz{128, 128};
    const QXBI_SIZE pat{7, 5};
    // The parameter and buffer pointers come first. Height 63 gives SIZE before pattern 3, and
    // pattern 26x25 gives BAD_ARG before step 127. Step 127 comes before the circularity, and mode
    // 2 and the crossed bounds give BAD_ARG ahead of alignment.
    runTable({
        {"hal: null param + width 63", hal(128, {63, 128}, pat, 0, nullptr, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"hal: null buffer + pattern 3", hal(128, sz, {3, 5}, 0, &good, nullptr), QXB_STS_ERR_NULL_PTR},
        {"hal: height 63 + pattern 3", hal(128, {128, 63}, {3, 5}, 0, &good, s.aligned()), QXB_STS_ERR_SIZE},
        {"hal: pattern 26x25 + step 127", hal(127, sz, {26, 25}, 0, &good, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"hal: step 127 + circularity 0.1", hal(127, sz, pat, 0, &loose, s.aligned()), QXB_STS_ERR_STEP},
        {"hal: mode 2 + odd buffer", hal(128, sz, pat, 2, &good, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"hal: low above high + odd buffer", hal(128, sz, pat, 0, &crossed, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"hal: odd buffer", hal(128, sz, pat, 0, &good, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
    });
    // The point count is untouched by every refusal.
    EXPECT_EQ(count, -5);

    // The detected-pattern output is preset to negative values checked at the end.
    int32_t pattern[2] = {-3, -4};
    // The shrunk image is the scaled-down view and factor its scale. img stands in as the
    // full-size region with its own step and size.
    auto grid = [&](const uint8_t* shrunk, int32_t shrunkStep, QXBI_SIZE shrunkSize, int32_t factor, int32_t roiStep,
                    QXBI_SIZE roiSize, const QXBI_CIRCLEBOARD_PARAM* p, QXBI_SIZE expected, void* buf) {
        return [=, &points, &count, &pattern]() -> int64_t {
            return QXBI_CircleboardLoc_8u_C1R(shrunk, shrunkStep, shrunkSize, factor, img, roiStep, roiSize,
                                              points.data(), &count, pattern, p, expected, buf);
        };
    };
    // 64x64 is 128 / 2, matching the factor 2 used by the passing rows.
    const QXBI_SIZE half{64, 64};
    // The ROI size comes before the ROI step (62 < 128), the ROI step before the shrunk size, and
    // the shrunk size before factor 0. A 129-wide shrunk image inside a 128-wide ROI is SIZE even
    // with a 256-byte step. The shrunk step 63 is checked before the parameters, and the expected
    // pattern {0,5} or {5,0} ahead of alignment.
    runTable({
        {"grid: null shrunk + roi 63", grid(nullptr, 64, half, 2, 128, {63, 128}, &good, pat, s.aligned()),
         QXB_STS_ERR_NULL_PTR},
        {"grid: roi 63 + roi step 62", grid(img, 64, half, 2, 62, {128, 63}, &good, pat, s.aligned()),
         QXB_STS_ERR_SIZE},
        {"grid: roi step 127 + shrunk 63", grid(img, 64, {63, 64}, 2, 127, sz, &good, pat, s.aligned()),
         QXB_STS_ERR_STEP},
        {"grid: shrunk 63 + factor 0", grid(img, 64, {64, 63}, 0, 128, sz, &good, pat, s.aligned()), QXB_STS_ERR_SIZE},
        {"grid: shrunk above roi + factor 0", grid(img, 256, {129, 64}, 0, 128, sz, &good, pat, s.aligned()),
         QXB_STS_ERR_SIZE},
        {"grid: factor 0 + shrunk step 63", grid(img, 63, half, 0, 128, sz, &good, pat, s.aligned()),
         QXB_STS_ERR_BAD_ARG},
        {"grid: shrunk step 63 + circularity 0.1", grid(img, 63, half, 2, 128, sz, &loose, pat, s.aligned()),
         QXB_STS_ERR_STEP},
        {"grid: low above high + expected 0", grid(img, 64, half, 2, 128, sz, &crossed, {0, 5}, s.aligned()),
         QXB_STS_ERR_BAD_ARG},
        {"grid: expected 0 + odd buffer", grid(img, 64, half, 2, 128, sz, &good, {5, 0}, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"grid: odd buffer", grid(img, 64, half, 2, 128, sz, &good, pat, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
    });
    EXPECT_EQ(count, -5);
    EXPECT_EQ(pattern[0], -3);
    EXPECT_EQ(pattern[1], -4);
}

TEST(CalibHostile20, BoardLocatorsNameTheFirstListedFault) {
    std::vector<uint8_t> pixels(128 * 128, 200), mask(128 * 128, 1);
    const uint8_t* img = pixels.data();
    std::vector<float> points(2 * 10000);
    // counts holds 15 sentinels of -1 so a write by the multi-board locators would show; patterns
    // has matching room.
    std::vector<int32_t> ids(2 * 10000), counts(15, -1);
    std::vector<QXBI_SIZE> patterns(15);
    int32_t count = -1;
    QXBI_SIZE pattern{-1, -1};
    // Each variant changes one field: polarity 3, boardType 3 or boardType 2.
    const QXBI_CALIBBOARD_CFG good{8, 6, 1, 0, 0, 30, 3, 1, 1, 75, 0, 0, 1, 0, 1, 0, 0};
    QXBI_CALIBBOARD_CFG badPolarity = good;
    badPolarity.polarity = 3;
    QXBI_CALIBBOARD_CFG circles = good;
    circles.boardType = 3;
    QXBI_CALIBBOARD_CFG typeTwo = good;
    typeTwo.boardType = 2;
    Scratch s;
    const QXBI_SIZE sz{128, 128};
    // one varies the image pointer, step, offset, region, image size, pattern output and config;
    // the scratch is always aligned.
    auto one = [&](const uint8_t* im, int32_t step, QXBI_POINT off, QXBI_SIZE region, QXBI_SIZE imageSize,
                   QXBI_SIZE* pat, const QXBI_CALIBBOARD_CFG* cfg) {
        return [=, &points, &ids, &count, &s]() -> int64_t {
            return QXBI_CalibboardLoc_8u_C1R(im, step, off, region, imageSize, points.data(), ids.data(), &count, pat,
                                             cfg, s.aligned());
        };
    };
    // oneMasked keeps img as the image and varies the mask and its step.
    auto oneMasked = [&](const uint8_t* m, int32_t step, int32_t maskStep, QXBI_POINT off, QXBI_SIZE region,
                         QXBI_SIZE imageSize, const QXBI_CALIBBOARD_CFG* cfg) {
        return [=, &points, &ids, &count, &pattern, &s]() -> int64_t {
            return QXBI_CalibboardLoc_8u_C1RM(img, step, m, maskStep, off, region, imageSize, points.data(), ids.data(),
                                              &count, &pattern, cfg, s.aligned());
        };
    };
    // A null pattern output or image gives NULL_PTR before the image size and polarity. Image
    // height 63 comes before step 62. Step 127 comes before the region, where offset {1,0} with a
    // 128-wide region ends at 129, past 128. The region comes before the polarity, which alone
    // gives BAD_ARG.
    runTable({
        {"one: null pattern + image 63", one(img, 128, {0, 0}, sz, {63, 128}, nullptr, &good), QXB_STS_ERR_NULL_PTR},
        {"one: null image + bad polarity", one(nullptr, 128, {0, 0}, sz, sz, &pattern, &badPolarity),
         QXB_STS_ERR_NULL_PTR},
        {"one: image 63 + step 62", one(img, 62, {0, 0}, {63, 63}, {128, 63}, &pattern, &good), QXB_STS_ERR_SIZE},
        {"one: step 127 + region outside", one(img, 127, {1, 0}, sz, sz, &pattern, &good), QXB_STS_ERR_STEP},
        {"one: region outside + bad polarity", one(img, 128, {0, 1}, sz, sz, &pattern, &badPolarity), QXB_STS_ERR_SIZE},
        {"one: region 63 + bad polarity", one(img, 128, {0, 0}, {63, 128}, sz, &pattern, &badPolarity),
         QXB_STS_ERR_SIZE},
        {"one: bad polarity", one(img, 128, {0, 0}, sz, sz, &pattern, &badPolarity), QXB_STS_ERR_BAD_ARG},
        {"masked: null mask + image 0", oneMasked(nullptr, 128, 128, {0, 0}, sz, {0, 128}, &good),
         QXB_STS_ERR_NULL_PTR},
        {"masked: image 0 + mask step 0", oneMasked(mask.data(), 128, 0, {0, 0}, sz, {128, 0}, &good),
         QXB_STS_ERR_SIZE},
        {"masked: mask step 127 + region outside", oneMasked(mask.data(), 128, 127, {0, 0}, {129, 1}, sz, &good),
         QXB_STS_ERR_STEP},
        {"masked: region outside + bad polarity", oneMasked(mask.data(), 128, 128, {-1, 0}, {1, 1}, sz, &badPolarity),
         QXB_STS_ERR_SIZE},
    });
    // No locator refusal wrote the count or the pattern.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(pattern.width, -1);

    // boards is the board-count argument; the tests check that refusals leave the pointed-to value
    // unchanged.
    auto many = [&](int32_t step, QXBI_POINT off, QXBI_SIZE region, QXBI_SIZE imageSize, int32_t* boards,
                    const QXBI_CALIBBOARD_CFG* cfg) {
        return [=, &points, &ids, &counts, &patterns, &s]() -> int64_t {
            return QXBI_MulCalibboardLoc_8u_C1R(img, step, off, region, imageSize, points.data(), ids.data(),
                                                counts.data(), patterns.data(), boards, cfg, s.aligned());
        };
    };
    // manyMasked fixes the mask step at 128 and the image size at 128x128.
    auto manyMasked = [&](int32_t step, QXBI_POINT off, QXBI_SIZE region, int32_t* boards,
                          const QXBI_CALIBBOARD_CFG* cfg) {
        return [=, &points, &ids, &counts, &patterns, &mask, &s]() -> int64_t {
            return QXBI_MulCalibboardLoc_8u_C1RM(img, step, mask.data(), 128, off, region, sz, points.data(),
                                                 ids.data(), counts.data(), patterns.data(), boards, cfg, s.aligned());
        };
    };
    // Board counts 0 and 16 are refused and 5 passes on to the later checks.
    int32_t zero = 0, sixteen = 16, five = 5;
    // The image size comes before the board count and the step before the board count. Board
    // counts come before the region: 0 with a shifted region and 16 with a 129-wide region both
    // give BAD_ARG. The region comes before the polarity and the board type, each of which alone
    // gives BAD_ARG.
    runTable({
        {"many: null boards + image 63", many(128, {0, 0}, sz, {63, 128}, nullptr, &good), QXB_STS_ERR_NULL_PTR},
        {"many: image 63 + boards 0", many(128, {0, 0}, {64, 64}, {63, 128}, &zero, &good), QXB_STS_ERR_SIZE},
        {"many: step 127 + boards 16", many(127, {0, 0}, sz, sz, &sixteen, &good), QXB_STS_ERR_STEP},
        {"many: boards 0 + region outside", many(128, {0, 1}, sz, sz, &zero, &good), QXB_STS_ERR_BAD_ARG},
        {"many: region outside + bad polarity", many(128, {0, 1}, sz, sz, &five, &badPolarity), QXB_STS_ERR_SIZE},
        {"many: region outside + type 3", many(128, {1, 0}, sz, sz, &five, &circles), QXB_STS_ERR_SIZE},
        {"many: bad polarity", many(128, {0, 0}, sz, sz, &five, &badPolarity), QXB_STS_ERR_BAD_ARG},
        {"many: type 2", many(128, {0, 0}, sz, sz, &five, &typeTwo), QXB_STS_ERR_BAD_ARG},
        {"many masked: boards 16 + region outside", manyMasked(128, {0, 0}, {129, 1}, &sixteen, &good),
         QXB_STS_ERR_BAD_ARG},
        {"many masked: region outside + type 3", manyMasked(128, {0, 0}, {129, 1}, &five, &circles), QXB_STS_ERR_SIZE},
    });
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(sixteen, 16);
    EXPECT_EQ(five, 5);
    // Every per-board count still holds -1.
    for (int32_t c : counts) EXPECT_EQ(c, -1);
}

TEST(CalibHostile20, CheckerboardDetectorNamesTheFirstListedFault) {
    std::vector<uint8_t> pixels(128 * 128, 200);
    const uint8_t* img = pixels.data();
    std::vector<float> points(2 * 10000);
    std::vector<int32_t> ids(2 * 10000), counts(15, -1);
    std::vector<QXBI_SIZE> patterns(15);
    int32_t count = -1;
    QXBI_SIZE pattern{-1, -1};
    // badWin changes only minWin, to 2.
    const QXBI_CHECKERBOARD_CORNER_CFG good{8, 6, 30, 3, 3, 1, 1, 0, 0};
    QXBI_CHECKERBOARD_CORNER_CFG badWin = good;
    badWin.minWin = 2;
    Scratch s;
    const QXBI_SIZE sz{128, 128};
    // Each builder passes the same trailing nullptr and 0 arguments, so only the listed arguments
    // vary.
    auto one = [&](const uint8_t* im, int32_t step, QXBI_SIZE size, int32_t* cnt,
                   const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* buf) {
        return [=, &points, &ids, &pattern]() -> int64_t {
            return QXBI_CheckerboardCornerSym_8u_C1R(im, step, size, points.data(), ids.data(), cnt, &pattern, cfg, buf,
                                                     nullptr, 0);
        };
    };
    auto masked = [&](const uint8_t* m, int32_t maskStep, const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* buf) {
        return [=, &points, &ids, &count, &pattern]() -> int64_t {
            return QXBI_CheckerboardCornerSym_8u_C1RM(img, 128, m, maskStep, sz, points.data(), ids.data(), &count,
                                                      &pattern, cfg, buf, nullptr, 0);
        };
    };
    auto many = [&](int32_t step, QXBI_SIZE size, int32_t* boards, const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* buf) {
        return [=, &points, &ids, &counts, &patterns]() -> int64_t {
            return QXBI_CheckerboardCornerSymMul_8u_C1R(img, step, size, points.data(), ids.data(), counts.data(),
                                                        patterns.data(), boards, cfg, buf, nullptr, 0);
        };
    };
    int32_t sixteen = 16, five = 5;
    // The count pointer comes first. Height 32768 gives IMG_SIZE before step 127, and the step
    // comes before the window. A bad window gives BAD_ARG even with a null image, so the image
    // pointer is checked after the config here. A null image comes before alignment, and the mask
    // step comes before the window in the masked form.
    runTable({
        {"one: null count + width 63", one(img, 128, {63, 128}, nullptr, &good, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"one: height 32768 + step 127", one(img, 127, {128, 32768}, &count, &good, s.aligned()), QXB_STS_ERR_IMG_SIZE},
        {"one: step 127 + bad window", one(img, 127, sz, &count, &badWin, s.aligned()), QXB_STS_ERR_IMG_STEP},
        {"one: bad window + null image", one(nullptr, 128, sz, &count, &badWin, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"one: null image + odd scratch", one(nullptr, 128, sz, &count, &good, s.odd()), QXB_STS_ERR_NULL_PTR},
        {"one: odd scratch", one(img, 128, sz, &count, &good, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"masked: mask step 127 + bad window", masked(img, 127, &badWin, s.aligned()), QXB_STS_ERR_IMG_STEP},
        {"masked: null mask + odd scratch", masked(nullptr, 128, &good, s.odd()), QXB_STS_ERR_NULL_PTR},
        {"many: null boards + width 63", many(128, {63, 128}, nullptr, &good, s.aligned()), QXB_STS_ERR_NULL_PTR},
        {"many: step 127 + boards 16", many(127, sz, &sixteen, &good, s.aligned()), QXB_STS_ERR_IMG_STEP},
        {"many: boards 16 + bad window", many(128, sz, &sixteen, &badWin, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"many: bad window + odd scratch", many(128, sz, &five, &badWin, s.odd()), QXB_STS_ERR_BAD_ARG},
        {"many: odd scratch", many(128, sz, &five, &good, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
    });
    // No detector refusal wrote the count, pattern, board counts or per-board counts.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(pattern.width, -1);
    EXPECT_EQ(sixteen, 16);
    EXPECT_EQ(five, 5);
    for (int32_t c : counts) EXPECT_EQ(c, -1);
}

TEST(CalibHostile20, MatrixAndImageChecksNameTheFirstListedFault) {
    // A diagonal matrix that is easy to invert; kept holds its values so the end can show no
    // refusal inverted it in place.
    float a[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    const float kept[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    uint32_t pivots[16] = {};
    // x starts at -1 so a solver write would show.
    float b[3] = {1, 2, 3}, x[3] = {-1, -1, -1};
    // 4096 bytes of zeroed work space for the solver and pool calls.
    std::vector<uint64_t> work(512, 0);
    uint64_t bytes = 7;
    uint8_t pixel = 0;
    // For inversion, a 3x2 shape gives SIZE before step 2, and a step of 2 with a 3-wide matrix
    // gives STEP. The buffer size and least-squares checks refuse 2 rows against 3 columns. For
    // the image checks, the pointer comes first, then a zero width or height, then the step; a
    // one-pixel-wide C3 row with step 2 is expected to give STEP.
    runTable({
        // Inversion: pointers, then shape, then step.
        {"invert: null pivots + 3x2",
         [&] {
             return int64_t(QXBM_Invert_32f_I(a, 3, {3, 2}, nullptr));
         },
         QXB_STS_ERR_NULL_PTR},
        {"invert: 3x2 + step 2",
         [&] {
             return int64_t(QXBM_Invert_32f_I(a, 2, {3, 2}, pivots));
         },
         QXB_STS_ERR_SIZE},
        {"invert: step 2",
         [&] {
             return int64_t(QXBM_Invert_32f_I(a, 2, {3, 3}, pivots));
         },
         QXB_STS_ERR_STEP},
        // Size functions: shape, then null.
        {"invert size: 2x3 + null",
         [] {
             return int64_t(QXBM_InvertBufferSize({2, 3}, nullptr));
         },
         QXB_STS_ERR_BAD_ARG},
        {"least squares size: m < n + null", [] { return int64_t(QXBM_LeastSquareBufferSize_64f(2, 3, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        // Solver: pointers, then shape.
        {"least squares: null x + m < n",
         [&] { return int64_t(QXBM_LeastSquare_32f(a, b, 2, nullptr, 3, work.data())); }, QXB_STS_ERR_NULL_PTR},
        {"least squares: m < n", [&] { return int64_t(QXBM_LeastSquare_32f(a, b, 2, x, 3, work.data())); },
         QXB_STS_ERR_BAD_ARG},
        // Image checks: pointer, then size, then step.
        {"image: null + width 0",
         [] {
             return int64_t(QXBI_CheckData_8u_C1R(nullptr, -5, {0, 1}));
         },
         QXB_STS_ERR_NULL_PTR},
        {"image: width 0 + step -5",
         [&] {
             return int64_t(QXBI_CheckData_8u_C1R(&pixel, -5, {0, 1}));
         },
         QXB_STS_ERR_SIZE},
        {"image C3: height 0 + step 2",
         [&] {
             return int64_t(QXBI_CheckData_8u_C3R(&pixel, 2, {1, 0}));
         },
         QXB_STS_ERR_SIZE},
        {"image C3: step 2",
         [&] {
             return int64_t(QXBI_CheckData_8u_C3R(&pixel, 2, {1, 1}));
         },
         QXB_STS_ERR_STEP},
        // Worker pool: pointers, then counts (no pool is made by any of these).
        {"pool size: null + threads 65",
         [] {
             // A valid size output, so the null third argument is the only pointer fault.
             uint32_t sz = 0;
             return int64_t(QXB_THREADPOOL_GetMemSize(65, &sz, nullptr));
         },
         QXB_STS_ERR_NULL_PTR},
        {"pool create: null handle + threads 65",
         [&] { return int64_t(QXB_THREADPOOL_Create(65, work.data(), 1, 1, nullptr)); }, QXB_STS_ERR_NULL_PTR},
        {"pool loop: null task + tile 0",
         [&] { return int64_t(QXB_THREADPOOL_Compute1DTiled(work.data(), nullptr, nullptr, 8, 0)); },
         QXB_STS_ERR_NULL_PTR},
    });
    // The refused inversions left a unchanged.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], kept[i]) << i;
    EXPECT_EQ(bytes, 7u);
    for (float v : x) EXPECT_EQ(v, -1.0f);
}

TEST(CalibHostile20, RectificationMapsNameTheFirstListedFault) {
    const QXBI_SIZE size{16, 12};
    // A plain 3x3 intrinsic matrix with zero distortion, an identity rotation and a 3x4
    // projection; all valid inputs so the handles can be built.
    const double K[9] = {20, 0, 8, 0, 20, 6, 0, 0, 1};
    const double D[5] = {};
    const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double P[12] = {20, 0, 8, 0, 0, 20, 6, 0, 0, 0, 1, 0};
    uint64_t persistent = 0, scratch = 0;
    // The stereo size query gives the persistent and scratch byte counts used for both handles.
    ASSERT_EQ(PRCV_SteroRectification_BufferSize_64f(size, &persistent, &scratch), PR_STS_OK);
    // Byte counts are turned into 8-byte words, plus 16 spare words; for example, 1000 bytes gives
    // 125 + 16 = 141 words.
    std::vector<uint64_t> pblock(persistent / 8 + 16), sblock(scratch / 8 + 16);
    void* mono = nullptr;
    void* pair = nullptr;
    // The stereo handle gets its own persistent block, so the two handles never share persistent
    // storage; the scratch block is shared.
    std::vector<uint64_t> pblock2(persistent / 8 + 16);
    // Both handles must build for the process rows to reach their checks, hence ASSERT.
    ASSERT_EQ(PRCV_MonoRectification_Init_64f(K, D, size, pblock.data(), sblock.data(), &mono), PR_STS_OK);
    ASSERT_EQ(PRCV_SteroRectification_Init_64f(K, K, D, D, R, R, P, P, size, pblock2.data(), sblock.data(), &pair),
              PR_STS_OK);
    std::vector<uint8_t> src(16 * 12, 90), dst(16 * 12, 0xEE), dst2(16 * 12, 0xEE);
    const uint8_t* in = src.data();
    // One row shorter than the 16x12 the handles were built for, the size-mismatch fault.
    const QXBI_SIZE other{16, 11};
    void* never = nullptr;
    // A null size output comes before width 0, and a null distortion before height 0. A null
    // handle comes before the null source. Step 15, below width 16, gives IMAGE_STEP before a null
    // destination, and the destination pointer is checked before the size is compared with the
    // handle's. The pair form checks the first step before the second source and the second step
    // before the size.
    runTable({
        {"size: null + width 0",
         [&] {
             return int64_t(PRCV_MonoRectification_BufferSize_64f({0, 12}, nullptr, &scratch));
         },
         PR_STS_ERR_NULL},
        {"init: null D + height 0",
         [&] {
             return int64_t(PRCV_MonoRectification_Init_64f(K, nullptr, {16, 0}, pblock.data(), sblock.data(), &never));
         },
         PR_STS_ERR_NULL},
        {"mono: null handle + null source",
         [&] { return int64_t(PRCV_MonoRectification_Process_64f(nullptr, 16, dst.data(), size, nullptr)); },
         PR_STS_ERR_NULL},
        {"mono: short step + null dst",
         [&] { return int64_t(PRCV_MonoRectification_Process_64f(in, 15, nullptr, size, mono)); },
         PR_STS_ERR_IMAGE_STEP},
        {"mono: null dst + other size",
         [&] { return int64_t(PRCV_MonoRectification_Process_64f(in, 16, nullptr, other, mono)); }, PR_STS_ERR_NULL},
        {"mono: other size",
         [&] { return int64_t(PRCV_MonoRectification_Process_64f(in, 16, dst.data(), other, mono)); },
         PR_STS_ERR_IMAGE_SIZE},
        {"pair: short first step + null second source",
         [&] {
             return int64_t(
                 PRCV_SteroRectification_Process_64f(in, 15, nullptr, 16, dst.data(), dst2.data(), size, pair));
         },
         PR_STS_ERR_IMAGE_STEP},
        {"pair: null second source + null dst",
         [&] {
             return int64_t(PRCV_SteroRectification_Process_64f(in, 16, nullptr, 16, nullptr, nullptr, size, pair));
         },
         PR_STS_ERR_NULL},
        {"pair: short second step + other size",
         [&] {
             return int64_t(PRCV_SteroRectification_Process_64f(in, 16, in, 15, dst.data(), dst2.data(), other, pair));
         },
         PR_STS_ERR_IMAGE_STEP},
        {"pair: null second dst + other size",
         [&] { return int64_t(PRCV_SteroRectification_Process_64f(in, 16, in, 16, dst.data(), nullptr, other, pair)); },
         PR_STS_ERR_NULL},
        {"pair: other size",
         [&] {
             return int64_t(PRCV_SteroRectification_Process_64f(in, 16, in, 16, dst.data(), dst2.data(), other, pair));
         },
         PR_STS_ERR_IMAGE_SIZE},
    });
    // The refused init left its handle output null.
    EXPECT_EQ(never, nullptr);
    // Neither destination image got a single pixel.
    for (uint8_t v : dst) ASSERT_EQ(v, 0xEE);
    for (uint8_t v : dst2) ASSERT_EQ(v, 0xEE);
}

TEST(CalibHostile20, HomographyAndMarkChecksNameTheFirstListedFault) {
    // Four point pairs; p2 is p1 scaled by 2.
    const float p1[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const float p2[8] = {0, 0, 2, 0, 2, 2, 0, 2};
    // H preset to 7s; every entry must still be 7 at the end.
    float H[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    // The last entry is 0, which is the zero-scale input to the distance call.
    const float zeroScale[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    float mean = -3;
    Scratch s;
    uint64_t size = 0;
    std::vector<uint8_t> image(80 * 80, 128);
    // Ten results filled with 0x6B and copied out, so the final memcmp catches any byte written.
    std::vector<QXBI_DECODE_RESULT> results(10);
    std::memset(results.data(), 0x6B, sizeof(QXBI_DECODE_RESULT) * results.size());
    std::vector<uint8_t> resultBytes(sizeof(QXBI_DECODE_RESULT) * results.size());
    std::memcpy(resultBytes.data(), results.data(), resultBytes.size());
    float corners[8] = {10, 10, 40, 10, 30, 40, 10, 40};
    // bits holds 8 x 24 values; symbols holds 24 sentinels of 0xCD for the correction output.
    std::vector<uint32_t> bits(8 * 24, 0), symbols(24, 0xCDu);
    // decode varies the count, corners, step, size and scratch; the image and results stay fixed.
    auto decode = [&](int32_t count, const float* c, int32_t step, QXBI_SIZE sz, void* buf) {
        return [=, &image, &results]() -> int64_t {
            return QXBI_DeCode_8u(count, c, image.data(), step, sz, results.data(), buf);
        };
    };
    // Three points are refused and four pass on. For RANSAC, n 3 gives SIZE before threshold 0,
    // and a ratio above 1 gives BAD_ARG ahead of alignment. Decode counts 0 and 11 give BAD_ARG
    // before any null pointer, null corners come before alignment, and alignment comes before step
    // 81. Step 81 with height 59 gives BAD_ARG. Correction m 1 and n 256 give BAD_ARG before the
    // null output or alignment.
    runTable({
        {"ls: null H + n 3", [&] { return int64_t(QXBI_HomoEstLs_32f(p1, p2, 3, nullptr, s.aligned())); },
         QXB_STS_ERR_NULL_PTR},
        {"ls: n 3 + odd buffer", [&] { return int64_t(QXBI_HomoEstLs_32f(p1, p2, 3, H, s.odd())); },
         QXB_STS_ERR_BAD_ARG},
        {"ransac: null buffer + n 3",
         [&] { return int64_t(QXBI_HomoEstRansac_32f(p1, p2, 3, H, 10, nullptr, 1.0f, 0.5f)); }, QXB_STS_ERR_NULL_PTR},
        {"ransac: n 3 + threshold 0",
         [&] { return int64_t(QXBI_HomoEstRansac_32f(p1, p2, 3, H, 10, s.aligned(), 0.0f, 0.5f)); }, QXB_STS_ERR_SIZE},
        {"ransac: ratio above 1 + odd buffer",
         [&] { return int64_t(QXBI_HomoEstRansac_32f(p1, p2, 4, H, 10, s.odd(), 1.0f, 1.5f)); }, QXB_STS_ERR_BAD_ARG},
        {"ransac: odd buffer", [&] { return int64_t(QXBI_HomoEstRansac_32f(p1, p2, 4, H, 10, s.odd(), 1.0f, 0.5f)); },
         QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"size: null + n 3", [] { return int64_t(QXBI_HomoEstRansacBufferSize_32f(3, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        {"size: n 3", [&] { return int64_t(QXBI_HomoEstLsBufferSize_32f(3, &size)); }, QXB_STS_ERR_BAD_ARG},
        {"distance: null mean + n 3",
         [&] { return int64_t(QXBI_HomographEstimateDistL2_32f(p1, p2, 3, zeroScale, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        {"decode: count 0 + null corners", decode(0, nullptr, 80, {80, 80}, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"decode: count 11 + null buffer", decode(11, corners, 80, {80, 80}, nullptr), QXB_STS_ERR_BAD_ARG},
        {"decode: null corners + odd buffer", decode(1, nullptr, 80, {80, 80}, s.odd()), QXB_STS_ERR_NULL_PTR},
        {"decode: odd buffer + step 81", decode(1, corners, 81, {80, 80}, s.odd()), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {"decode: step 81 + height 59", decode(1, corners, 81, {80, 59}, s.aligned()), QXB_STS_ERR_BAD_ARG},
        {"correction size: m 1 + null", [] { return int64_t(QXBI_ErrorCorrectBufferSize(1, 24, nullptr)); },
         QXB_STS_ERR_BAD_ARG},
        {"correction size: null", [] { return int64_t(QXBI_ErrorCorrectBufferSize(18, 24, nullptr)); },
         QXB_STS_ERR_NULL_PTR},
        {"correction: null out + m 24",
         [&] { return int64_t(QXBI_ErrorCorrect(bits.data(), 24, 24, nullptr, s.aligned())); }, QXB_STS_ERR_NULL_PTR},
        {"correction: n 256 + odd buffer",
         [&] { return int64_t(QXBI_ErrorCorrect(bits.data(), 18, 256, symbols.data(), s.odd())); },
         QXB_STS_ERR_BAD_ARG},
    });
    // No homography refusal wrote H.
    for (float v : H) EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(mean, -3.0f);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(std::memcmp(resultBytes.data(), results.data(), resultBytes.size()), 0);
    for (uint32_t v : symbols) EXPECT_EQ(v, 0xCDu);
}

// ---------------------------------------------------------------------------
// Containers, sort and the linear RANSAC size.
// ---------------------------------------------------------------------------

uint8_t compareKeys(const void* a, const void* b) {
    // Returns 1 when the int32_t key at a is less than the one at b, else 0; it reads four bytes,
    // matching the key size 4 the valid rows pass.
    return *static_cast<const int32_t*>(a) < *static_cast<const int32_t*>(b);
}

TEST(CalibHostile20, ContainerAndSortChecksNameTheFirstListedFault) {
    std::vector<uint64_t> block(4096, 0);
    void* mem = block.data();
    // Four bytes past an 8-byte aligned start, so aligned to 4 but not to 8.
    void* odd = reinterpret_cast<uint8_t*>(block.data()) + 4;
    uint64_t size = 0;
    PRDS_MAP_S32* map = nullptr;
    PRDS_VECTOR* vec = nullptr;
    PRDS_RBTREE* tree = nullptr;
    // Unsorted values and their identity index, checked at the end to show the refused sort moved
    // nothing.
    double a[4] = {3, 1, 2, 0};
    int32_t idx[4] = {0, 1, 2, 3};
    // For the map, min 5 above max 4 gives VALUE before a null size, yet a null size comes before
    // capacity -1; in the init, null or odd memory comes before both. For the vector and tree
    // sizes, zero capacity, element or key sizes give VALUE before null or odd memory, while in
    // the tree init a null comparator or odd memory comes first. Odd memory alone is expected to
    // give PR_STS_ERR_NULL. lo 2 with hi 2 is refused as VALUE, and a merge size of n 0 returns
    // FAIL.
    runTable({
        {"map size: min > max + null", [] { return int64_t(PRDS_MAP_S32_BufferSize(5, 4, 8, 8, nullptr)); },
         PR_STS_ERR_VALUE},
        {"map size: null + capacity -1", [] { return int64_t(PRDS_MAP_S32_BufferSize(0, 4, -1, 8, nullptr)); },
         PR_STS_ERR_NULL},
        {"map init: null memory + min > max", [&] { return int64_t(PRDS_MAP_S32_Init(5, 4, 8, 8, nullptr, &map)); },
         PR_STS_ERR_NULL},
        {"map init: odd memory + capacity -1", [&] { return int64_t(PRDS_MAP_S32_Init(0, 4, -1, 8, odd, &map)); },
         PR_STS_ERR_NULL},
        {"map init: min > max", [&] { return int64_t(PRDS_MAP_S32_Init(5, 4, 8, 8, mem, &map)); }, PR_STS_ERR_VALUE},
        {"vector size: capacity 0 + null", [] { return int64_t(PRDS_VECTOR_BufferSize(0, 8, nullptr)); },
         PR_STS_ERR_VALUE},
        {"vector size: element 0 + null", [] { return int64_t(PRDS_VECTOR_BufferSize(4, 0, nullptr)); },
         PR_STS_ERR_VALUE},
        {"vector init: capacity 0 + null memory", [&] { return int64_t(PRDS_VECTOR_Init(0, 8, nullptr, &vec)); },
         PR_STS_ERR_VALUE},
        {"vector init: element 0 + odd memory", [&] { return int64_t(PRDS_VECTOR_Init(4, 0, odd, &vec)); },
         PR_STS_ERR_VALUE},
        {"vector init: odd memory", [&] { return int64_t(PRDS_VECTOR_Init(4, 8, odd, &vec)); }, PR_STS_ERR_NULL},
        {"tree size: capacity 0 + null", [] { return int64_t(PRDS_RBTREE_BufferSize(0, 4, 4, nullptr)); },
         PR_STS_ERR_VALUE},
        {"tree init: null compare + capacity 0",
         [&] { return int64_t(PRDS_RBTREE_Init(0, 4, 4, nullptr, nullptr, nullptr, mem, &tree)); }, PR_STS_ERR_NULL},
        {"tree init: odd memory + key size 0",
         [&] { return int64_t(PRDS_RBTREE_Init(4, 0, 4, compareKeys, nullptr, nullptr, odd, &tree)); },
         PR_STS_ERR_NULL},
        {"tree init: key size 0",
         [&] { return int64_t(PRDS_RBTREE_Init(4, 0, 4, compareKeys, nullptr, nullptr, mem, &tree)); },
         PR_STS_ERR_VALUE},
        {"merge sort: lo >= hi + null",
         [] { return int64_t(PRDS_SORT_MergeSortAscend_Process_64f(2, 2, nullptr, nullptr, nullptr)); },
         PR_STS_ERR_VALUE},
        {"merge sort: null buffer",
         [&] { return int64_t(PRDS_SORT_MergeSortAscend_Process_64f(0, 3, a, idx, nullptr)); }, PR_STS_ERR_NULL},
        {"merge size: n 0 + null", [] { return int64_t(PRDS_SORT_MergeSortAscend_BufferSize_64f(0, nullptr)); },
         PR_STS_ERR_FAIL},
        {"ransac size: m 0 + null", [] { return int64_t(PRM_Equa_Ransac_BufferSize_64f(0, 3, nullptr)); },
         PR_STS_ERR_VALUE},
        {"ransac size: n 0 + null", [] { return int64_t(PRM_Equa_Ransac_BufferSize_32f(4, 0, nullptr)); },
         PR_STS_ERR_VALUE},
        {"ransac size: null", [] { return int64_t(PRM_Equa_Ransac_BufferSize_32f(4, 3, nullptr)); }, PR_STS_ERR_NULL},
        // The solver sizes test their counts before the null pointers.
        {"lm size: nzH 0 + null",
         [] { return int64_t(PRMT_LM_BufferSize_f64(3, 4, 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr)); },
         PRMT_LM_STS_ERR_COUNT},
        {"lm block size: m 0 + null",
         [] { return int64_t(PRMT_LM_HBLK_BufferSize_f64(3, 0, 5, 5, nullptr, nullptr, nullptr, nullptr, nullptr)); },
         PRMT_LM_STS_ERR_COUNT},
        {"lm cg size: nzJ 0 + null",
         [] { return int64_t(PRMT_LM_CG_BufferSize_f64(3, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr)); },
         PRMT_LM_STS_ERR_COUNT},
        {"lm energy size: n 0 + null",
         [] { return int64_t(PRMT_LM_HMSP_BufferSize_f64(0, 5, nullptr, nullptr, nullptr, nullptr, nullptr)); },
         PRMT_LM_STS_ERR_COUNT},
        {"lm size: null",
         [] { return int64_t(PRMT_LM_BufferSize_f64(3, 4, 5, 5, nullptr, nullptr, nullptr, nullptr, nullptr)); },
         PR_STS_ERR_NULL},
    });
    // None of these calls received size, so it stays 0.
    EXPECT_EQ(size, 0u);
    // Every refused init left its handle output null.
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(vec, nullptr);
    EXPECT_EQ(tree, nullptr);
    // The refused sort left the data alone.
    EXPECT_EQ(a[0], 3);
    // Index 0 still holds 0, as before the refused sort.
    EXPECT_EQ(idx[0], 0);
}

}  // namespace
