// Separate engines in separate memory are independent: several threads each
// create an engine and run a sequence of process types on it (depth frames of
// both matchers with their history over time, the multi-frame fusion, the
// depth scores), all at once. Each thread's results equal those of the same
// sequence run alone; the ThreadSanitizer run of this program checks that the
// engines share no state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "stereo_test_util.h"

namespace {

constexpr int kW = 640, kH = 480;

// A textured left image and a right image shifted by `shift` pixels.
struct Pair {
    std::vector<uint8_t> left, right;
    Pair(int shift, uint32_t seed) : left(static_cast<size_t>(kW) * kH), right(left.size()) {
        std::mt19937 g(seed);
        for (uint8_t& v : left) v = static_cast<uint8_t>(g() & 255);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                right[static_cast<size_t>(y) * kW + x] =
                    left[static_cast<size_t>(y) * kW + std::min(kW - 1, x + shift)];
    }
};

ZVA_IMAGE image(int format, void* plane) {
    return ZVA_IMAGE{static_cast<uint32_t>(format), kW, kH, {kW, 0, 0, 0}, {}, {plane, nullptr, nullptr, nullptr}};
}

// The statuses of a sequence's calls and the samples of its results.
struct Log {
    std::vector<QXB_ALG_STATUS> statuses;
    std::vector<int32_t> values;
    bool operator==(const Log& o) const { return statuses == o.statuses && values == o.values; }
};

void setParam(QXB3D_BINOSTEREO_HANDLE h, uint32_t id, int32_t value, Log& log) {
    _QXB3D_BINOSTEREO_PARAM p{id, value};
    log.statuses.push_back(QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM, &p, sizeof p));
}

// Two depth frames of one scene (fresh texture, same disparity) by one
// matcher with a history of two frames, the second frame rectified, on an
// engine of its own.
Log depthSequence(int32_t matcher, int shift) {
    Log log;
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = kW;
    a.nMaxHeight = kH;
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
    a.nFrames = 2;
    qxtest::Engine e;
    log.statuses.push_back(e.make(a));
    _QXB3D_BINOSTEREO_INIT_INPUT init{};
    init.stRect = qxtest::pinholeRect(kW, kH, 500.0f, 60.0f);
    init.nWidth = kW;
    init.nHeight = kH;
    init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_HISI;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
    log.statuses.push_back(QXB3D_BINOSTEREO_Process(e.handle, 1, &init, sizeof init, &io, sizeof io));
    setParam(e.handle, 3, 16, log);
    setParam(e.handle, 4, matcher, log);
    std::vector<uint16_t> depth(static_cast<size_t>(kW) * kH);
    for (int frame = 0; frame < 2; ++frame) {
        const Pair pair(shift, 5 + frame);
        _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
        in.stLeft = image(1, const_cast<uint8_t*>(pair.left.data()));
        in.stRight = image(1, const_cast<uint8_t*>(pair.right.data()));
        in.nRectify = frame == 1 ? 1 : 0;
        _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
        out.stDepth.plane[0] = depth.data();
        log.statuses.push_back(QXB3D_BINOSTEREO_Process(e.handle, 2, &in, sizeof in, &out, sizeof out));
        log.values.insert(log.values.end(), depth.begin(), depth.end());
    }
    return log;
}

// Three frames of the weighted multi-frame fusion, then both depth scores of
// the last fused map, on an engine of its own.
Log fuseAndScoreSequence(uint32_t seed) {
    Log log;
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = kW;
    a.nMaxHeight = kH;
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_FUSE | QXB3D_BINOSTEREO_ABILITY_SCORE;
    qxtest::Engine e;
    log.statuses.push_back(e.make(a));
    setParam(e.handle, 257, 1, log);
    setParam(e.handle, 259, 100, log);
    std::mt19937 g(seed);
    std::vector<uint16_t> fused(static_cast<size_t>(kW) * kH);
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<uint16_t> depth(fused.size());
        std::vector<uint8_t> grey(fused.size());
        for (size_t i = 0; i < depth.size(); ++i) {
            depth[i] = static_cast<uint16_t>(g() % 5 == 0 ? 0 : 900 + g() % 200);
            grey[i] = static_cast<uint8_t>(40 + g() % 60);
        }
        _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT in{image(3, depth.data()), image(1, grey.data())};
        ZVA_IMAGE out = image(3, fused.data());
        log.statuses.push_back(QXB3D_BINOSTEREO_Process(e.handle, 6, &in, sizeof in, &out, sizeof out));
        log.values.insert(log.values.end(), fused.begin(), fused.end());
    }
    _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT s3{};
    s3.stDepth = image(3, fused.data());
    s3.nX = 20;
    s3.nY = 30;
    s3.u.stSize.nWidth = 300;
    s3.u.stSize.nHeight = 200;
    int32_t score = -1;
    log.statuses.push_back(QXB3D_BINOSTEREO_Process(e.handle, 3, &s3, sizeof s3, &score, sizeof score));
    log.values.push_back(score);
    const int32_t regions[8] = {0, 0, 100, 100, 300, 200, 200, 150};
    _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT s13{};
    s13.stDepth = image(3, fused.data());
    s13.nX = 2;
    s13.u.pRegions = regions;
    log.statuses.push_back(QXB3D_BINOSTEREO_Process(e.handle, 13, &s13, sizeof s13, &score, sizeof score));
    log.values.push_back(score);
    return log;
}

TEST(StereoEnginesThreads, SeparateEnginesRunTogetherAsAlone) {
    const std::vector<Log (*)()> jobs = {
        [] { return depthSequence(2, 9); },
        [] { return depthSequence(1, 12); },
        [] { return fuseAndScoreSequence(3); },
    };
    std::vector<Log> alone;
    for (auto job : jobs) alone.push_back(job());
    for (const Log& log : alone) {
        // Every call of the sequence succeeds and its maps hold depths.
        EXPECT_TRUE(
            std::all_of(log.statuses.begin(), log.statuses.end(), [](QXB_ALG_STATUS s) { return s == QXB_STS_OK; }));
        EXPECT_GT(std::count_if(log.values.begin(), log.values.end(), [](int32_t v) { return v > 0; }),
                  static_cast<std::ptrdiff_t>(kW) * kH);
    }
    std::vector<Log> together(jobs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); ++t) {
        threads.emplace_back([&, t] { together[t] = jobs[t](); });
    }
    for (std::thread& th : threads) th.join();
    for (size_t t = 0; t < jobs.size(); ++t) {
        EXPECT_TRUE(together[t] == alone[t]) << "job " << t;
    }
}

}  // namespace
