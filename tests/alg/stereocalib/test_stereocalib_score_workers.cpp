// The sharpness and RGB-D calibration scores end to end on rendered boards:
// board location, per-image windows, the caller's arrays, the checks, and
// scratch of exactly the reported size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_score.h"
#include "score_scenes.h"

namespace {

using qxtest::Pt2;

// These statuses are what the two workers return when board location fails, as the tests below
// show; they differ from the argument-check statuses.
constexpr QXB_ALG_STATUS kSharpFail = 0x32001001u, kRgbdFail = 0x32002001u;
constexpr double kPitch = 44;  // 7 x 5 corners: dx = 264, dy = 176, sampling radius 8, stride 2

// Test rig for the sharpness worker. It holds one rendered image per view with its boards, the
// true corners of each board, and the board count and window the worker is given for each image.
struct Sharp {
    int w, h;
    std::vector<std::vector<uint8_t>> images;
    std::vector<std::vector<std::vector<Pt2>>> truth;  // per image, per board
    std::vector<int32_t> boards;
    std::vector<uint32_t> windows;

    // Renders the boards at the given origins blurred by sigma, then records their true corners,
    // count and window for that image.
    void add(const std::vector<Pt2>& origins, double sigma, uint32_t window = 9) {
        images.push_back(qxtest::ScoreBoards(w, h, kPitch, origins, sigma));
        truth.emplace_back();
        for (const Pt2& o : origins) truth.back().push_back(qxtest::ScoreCorners(kPitch, o));
        boards.push_back(static_cast<int32_t>(origins.size()));
        windows.push_back(window);
    }
    QXB_ALG_STATUS run(uint32_t* score, const uint32_t* win, int32_t views = -1) const {
        // A negative views value means every image; a smaller value passes only the first views of
        // each list.
        const int32_t v = views < 0 ? static_cast<int32_t>(images.size()) : views;
        // The worker takes a fixed list of 40 planes; entries past the images stay null.
        const uint8_t* planes[40] = {};
        for (size_t i = 0; i < images.size(); ++i) planes[i] = images[i].data();
        int32_t total = 0;
        // The scratch is sized for the boards of the views passed, not for those of all images.
        for (int32_t i = 0; i < v; ++i) total += boards[i];
        uint64_t bytes = 0;
        EXPECT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize({w, h}, static_cast<uint32_t>(v),
                                                             static_cast<uint32_t>(total), &bytes),
                  0u);
        std::vector<uint8_t> scratch(bytes);  // exactly the reported size
        const _QXB3D_BINOSTEREO_BOARD_CFG cfg = qxtest::ScoreBoardCfg();
        // The step equals the width, since the images are unpadded.
        return QXB3D_BINOSTEREO_SharpnessScore(planes, w, {w, h}, v, &cfg, boards.data(), win, score, scratch.data());
    }
};

TEST(SharpnessScoreWorker, WorstCornerOverImagesAndBoards) {
    Sharp s{900, 420, {}, {}, {}, {}};
    // Blur grows from 0.5 to 2.5 across the three images.
    s.add({{60.25, 60.25}}, 0.5);
    s.add({{40.25, 50.25}, {480.25, 50.25}}, 1.2);  // two boards, both rated
    s.add({{300.25, 40.25}}, 2.5);
    uint32_t perImage[3];
    // The oracle score of each image over all its boards, computed from the true corners.
    for (size_t i = 0; i < 3; ++i) perImage[i] = qxtest::SharpnessOracle(s.images[i], s.w, s.h, s.truth[i]);
    EXPECT_GT(perImage[0], perImage[2]);  // the blur shows
    const std::vector<int32_t> boardsBefore = s.boards;
    const std::vector<uint32_t> windowsBefore = s.windows;
    // The run is made once with the per-image windows and once with none; both must give the worst
    // image's score.
    for (const uint32_t* win :
         {static_cast<const uint32_t*>(s.windows.data()), static_cast<const uint32_t*>(nullptr)}) {
        uint32_t score = 777;
        ASSERT_EQ(s.run(&score, win), 0u);
        EXPECT_EQ(score, std::min({perImage[0], perImage[1], perImage[2]}));
    }
    // Each image alone.
    for (size_t i = 0; i < 3; ++i) {
        // Each image alone must score as the oracle gave, so the minimum above comes from the
        // per-image scores themselves.
        Sharp one{s.w, s.h, {s.images[i]}, {s.truth[i]}, {s.boards[i]}, {9}};
        uint32_t score = 0;
        ASSERT_EQ(one.run(&score, one.windows.data()), 0u) << i;
        EXPECT_EQ(score, perImage[i]) << i;
    }
    // The worker leaves the caller's board counts and windows unchanged.
    EXPECT_EQ(s.boards, boardsBefore);
    EXPECT_EQ(s.windows, windowsBefore);
    // No image: 100 without looking at any.
    uint32_t score = 0;
    // With zero views the score is 100, without reading any image.
    ASSERT_EQ(s.run(&score, s.windows.data(), 0), 0u);
    EXPECT_EQ(score, 100u);
}

TEST(SharpnessScoreWorker, MissingBoardLeavesCallerDataAlone) {
    Sharp s{640, 480, {}, {}, {}, {}};
    s.add({{100.25, 80.25}}, 0.8);
    s.add({{120.25, 90.25}}, 0.8);
    // Asking for two boards where only one is drawn makes location fail.
    s.boards[1] = 2;  // only one board in the second image
    uint32_t score = 555;
    EXPECT_EQ(s.run(&score, s.windows.data()), kSharpFail);
    // On failure the score keeps its previous value.
    EXPECT_EQ(score, 555u);
    EXPECT_EQ(s.boards, (std::vector<int32_t>{1, 2}));  // the failing entry is not cleared
    s.boards[1] = 1;
    // A uniform grey image has no board.
    s.images[1].assign(s.images[1].size(), 128);  // no board at all
    EXPECT_EQ(s.run(&score, s.windows.data()), kSharpFail);
    EXPECT_EQ(score, 555u);
    EXPECT_EQ(s.boards, (std::vector<int32_t>{1, 1}));
}

TEST(SharpnessScoreWorker, Checks) {
    const std::vector<uint8_t> img(640 * 480, 0);
    const uint8_t* planes[40] = {img.data(), img.data()};
    const _QXB3D_BINOSTEREO_BOARD_CFG cfg = qxtest::ScoreBoardCfg();
    // Every case below expects a refusal, and the scratch is resized before the one call that
    // reaches location.
    std::vector<uint8_t> scratch(1024);
    uint32_t score = 9;
    // Board counts per view: one each; a zero; 20 + 21 = 41, over the limit; and 20 + 20 = 40, at
    // it.
    const int32_t one[2] = {1, 1}, zero[2] = {1, 0}, many[2] = {20, 21}, most[2] = {20, 20};
    const uint32_t win[2] = {9, 9};
    struct Case {
        const uint8_t* const* planes;
        const _QXB3D_BINOSTEREO_BOARD_CFG* cfg;
        const int32_t* boards;
        uint32_t* score;
        void* scratch;
        QXB_ALG_STATUS want;
    } cases[] = {
        {nullptr, &cfg, one, &score, scratch.data(), QXB_STS_ERR_NULL_PTR},
        {planes, nullptr, one, &score, scratch.data(), QXB_STS_ERR_NULL_PTR},
        {planes, &cfg, nullptr, &score, scratch.data(), QXB_STS_ERR_NULL_PTR},
        {planes, &cfg, one, nullptr, scratch.data(), QXB_STS_ERR_NULL_PTR},
        {planes, &cfg, one, &score, nullptr, QXB_STS_ERR_NULL_PTR},
        {planes, &cfg, zero, &score, scratch.data(), QXB_STS_ERR_BAD_ARG},
        // 41 boards would not fit the scratch the engine sizes for 40.
        {planes, &cfg, many, &score, scratch.data(), QXB_STS_ERR_BAD_ARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            QXB3D_BINOSTEREO_SharpnessScore(c.planes, 640, {640, 480}, 2, c.cfg, c.boards, win, c.score, c.scratch),
            c.want);
    // 41 views of one board each: refused before the plane list (40 long) is read.
    const std::vector<int32_t> ones(41, 1);
    const std::vector<uint32_t> wins(41, 9);
    EXPECT_EQ(QXB3D_BINOSTEREO_SharpnessScore(planes, 640, {640, 480}, 41, &cfg, ones.data(), wins.data(), &score,
                                              scratch.data()),
              QXB_STS_ERR_BAD_ARG);
    // Refused calls leave the score as it was.
    EXPECT_EQ(score, 9u);
    // A null plane among the views passed is refused.
    const uint8_t* withNull[40] = {img.data(), nullptr};
    EXPECT_EQ(QXB3D_BINOSTEREO_SharpnessScore(withNull, 640, {640, 480}, 2, &cfg, one, win, &score, scratch.data()),
              QXB_STS_ERR_NULL_PTR);
    // 40 boards are within the rule (the images carry none, so location fails).
    uint64_t bytes = 0;
    // A properly sized scratch for 2 views and 40 boards lets the call reach location, which fails
    // on the black images.
    ASSERT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize({640, 480}, 2, 40, &bytes), 0u);
    scratch.assign(bytes, 0);
    EXPECT_EQ(QXB3D_BINOSTEREO_SharpnessScore(planes, 640, {640, 480}, 2, &cfg, most, win, &score, scratch.data()),
              kSharpFail);
    EXPECT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize({640, 480}, 2, 40, nullptr), QXB_STS_ERR_NULL_PTR);
    // The size grows with the boards and views it is asked for.
    uint64_t fewer = 0, lessViews = 0;
    _QXB3D_BINOSTEREO_SharpnessScore_BufferSize({640, 480}, 2, 5, &fewer);
    _QXB3D_BINOSTEREO_SharpnessScore_BufferSize({640, 480}, 1, 40, &lessViews);
    // Fewer boards need strictly fewer bytes, and fewer views need no more.
    EXPECT_LT(fewer, bytes);
    EXPECT_LE(lessViews, bytes);
}

// Test rig for the RGB-D worker on a scene at depth d. The board count and fixed window are fields
// that tests set, and run can override the projection matrix and the depth map.
struct Rgbd {
    qxtest::RgbdScene scene;
    int32_t boards = 1, window = 0;
    explicit Rgbd(double d) : scene(d) {}
    QXB_ALG_STATUS run(uint32_t* score, const float* p = nullptr, const uint16_t* depth = nullptr) const {
        uint64_t bytes = 0;
        // The size is requested for at least one board, because a size for 0 boards is refused as
        // an overflow; run still passes a 0 count on to the worker.
        EXPECT_EQ(QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize({scene.kFullW, scene.kFullH},
                                                              static_cast<uint32_t>(std::max(boards, 1)), &bytes),
                  0u);
        std::vector<uint8_t> scratch(bytes);  // exactly the reported size
        const _QXB3D_BINOSTEREO_BOARD_CFG cfg = qxtest::ScoreBoardCfg();
        // The half image and the depth map share size and step; the board count and window go in
        // by pointer.
        return QXB3D_BINOSTEREO_RgbdCalibScore(
            scene.full.data(), scene.kFullW, {scene.kFullW, scene.kFullH}, scene.half.data(), scene.kHalfW,
            {scene.kHalfW, scene.kHalfH}, depth != nullptr ? depth : scene.depth.data(), scene.kHalfW,
            {scene.kHalfW, scene.kHalfH}, &cfg, &boards, &window, scene.halfCam, p != nullptr ? p : scene.p,
            scene.fullCam, scene.dist, score, scratch.data());
    }
};

TEST(RgbdCalibScoreWorker, GeometryOffsetCoverageAndWindows) {
    for (double d : {1000.0, 40000.0}) {  // depths above 32767 are ordinary unsigned depths
        SCOPED_TRACE(d);
        Rgbd r(d);
        for (int32_t window : {0, 15}) {
            // The fixed window is tried only at depth 1000.
            if (d > 1000 && window > 0) continue;
            r.window = window;
            uint32_t score = 0;
            ASSERT_EQ(r.run(&score), 0u) << window;
            EXPECT_GE(score, 97u) << window;  // location noise only
            // Passing the window by pointer must not change it.
            EXPECT_EQ(r.window, window);      // the caller's window is not halved
        }
        // 2.5 px off in the full image: 50.
        float p[12];
        std::copy(r.scene.p, r.scene.p + 12, p);
        // The x translation changes by 2.5·d/800; since the projection shift scales as 1/d, the
        // shift is the same at both depths, and the test expects 2.5 px.
        p[3] += static_cast<float>(2.5 * d / 800);
        uint32_t score = 0;
        ASSERT_EQ(r.run(&score, p), 0u);
        EXPECT_NEAR(static_cast<double>(score), 50.0, 2.0);
        // The hole tests run only at depth 1000.
        if (d > 1000) continue;
        // Depth at exactly 80 % of the 35 corners: 0; with one hole filled: scored.
        std::vector<uint16_t> holes = r.scene.depth;
        // Every fifth of the 35 half-image corners loses its depth: 7 holes leave 28/35 = 80 %.
        for (int k = 0; k < 7; ++k) {
            const Pt2 c = r.scene.halfCorners[static_cast<size_t>(k) * 5];
            holes[static_cast<size_t>(std::floor(c.y)) * r.scene.kHalfW + static_cast<size_t>(std::floor(c.x))] = 0;
        }
        ASSERT_EQ(r.run(&score, nullptr, holes.data()), 0u);
        EXPECT_EQ(score, 0u);
        const Pt2 c = r.scene.halfCorners[0];
        // Refilling one hole leaves 29/35 ≈ 82.9 % with depth, which is scored.
        holes[static_cast<size_t>(std::floor(c.y)) * r.scene.kHalfW + static_cast<size_t>(std::floor(c.x))] =
            static_cast<uint16_t>(d);
        ASSERT_EQ(r.run(&score, nullptr, holes.data()), 0u);
        EXPECT_GE(score, 97u);
    }
}

TEST(RgbdCalibScoreWorker, FailuresAndChecks) {
    Rgbd r(1000);
    uint32_t score = 7;
    // Two boards are asked for where each image has one, so location fails.
    r.boards = 2;  // one board in each image
    EXPECT_EQ(r.run(&score), kRgbdFail);
    // Counts of 0 and 16 are refused as arguments; for 0 the rig still sizes the scratch for one
    // board.
    for (int32_t b : {0, 16}) {  // the locator finds at most 15
        r.boards = b;
        EXPECT_EQ(r.run(&score), QXB_STS_ERR_BAD_ARG) << b;
    }
    EXPECT_EQ(score, 7u);
    r.boards = 1;
    r.window = 150;  // the fixed window reaches the locator, which refuses one above 100
    EXPECT_EQ(r.run(&score), kRgbdFail);
    // Neither failure writes the score.
    EXPECT_EQ(score, 7u);
    r.window = 0;
    Rgbd blank(1000);
    // A grey half image has no board.
    blank.scene.half.assign(blank.scene.half.size(), 128);
    EXPECT_EQ(blank.run(&score), kRgbdFail);
    const _QXB3D_BINOSTEREO_BOARD_CFG cfg = qxtest::ScoreBoardCfg();
    const int32_t one = 1, win = 0;
    // Both calls below expect a null-pointer refusal, one for the depth map and one for the
    // window.
    std::vector<uint8_t> scratch(128);
    const auto& s = r.scene;
    EXPECT_EQ(QXB3D_BINOSTEREO_RgbdCalibScore(s.full.data(), 640, {640, 480}, s.half.data(), 320, {320, 240}, nullptr,
                                              320, {320, 240}, &cfg, &one, &win, s.halfCam, s.p, s.fullCam, s.dist,
                                              &score, scratch.data()),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RgbdCalibScore(s.full.data(), 640, {640, 480}, s.half.data(), 320, {320, 240},
                                              s.depth.data(), 320, {320, 240}, &cfg, &one, nullptr, s.halfCam, s.p,
                                              s.fullCam, s.dist, &score, scratch.data()),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize({640, 480}, 1, nullptr), QXB_STS_ERR_NULL_PTR);
}

}  // namespace
