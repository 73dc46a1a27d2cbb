// Process type 15 keeps no state: several threads may run it on one handle.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "qxb3d_binostereo.h"
#include "stereo_test_util.h"

TEST(BinoStereoTransThreads, OneHandleSeveralThreadsSameResults) {
    qxtest::Engine e;
    ASSERT_EQ(e.make(qxtest::deviceAbility()), QXB_STS_OK);
    constexpr int kW = 640;
    constexpr int kH = 480;
    std::vector<uint16_t> depth(static_cast<size_t>(kW) * kH);
    for (size_t i = 0; i < depth.size(); ++i) {
        depth[i] = static_cast<uint16_t>(i % 7 == 0 ? 0 : 800 + i % 1500);
    }
    const float K1[4] = {580.0f, 580.0f, 319.5f, 239.5f};
    const float K2[4] = {600.0f, 600.0f, 325.0f, 245.0f};
    const float T[12] = {1, 0, 0.01f, 25, 0, 1, 0, 0.5f, -0.01f, 0, 1, -1};

    // Each call builds fresh input and output structs on its own stack, so the only things threads
    // share are the handle `e` and the read-only depth, K1, K2 and T arrays captured by reference.
    auto run = [&](std::vector<uint16_t>& reg, std::vector<float>& pts) {
        _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT in;
        _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT out;
        qxtest::depthTransInput(in, out, depth.data(), kW, kH, K1);
        in.pT = T;
        in.pK2 = K2;
        out.pPoints32 = pts.data();
        out.stRegistered.plane[0] = reg.data();
        out.stRegistered.step[0] = kW;
        return QXB3D_BINOSTEREO_Process(e.handle, 15, &in, sizeof in, &out, sizeof out);
    };
    std::vector<uint16_t> refReg(depth.size());
    std::vector<float> refPts(depth.size() * 3);
    // The single-threaded reference is taken before any thread starts, so it cannot be affected by
    // concurrent calls.
    ASSERT_EQ(run(refReg, refPts), QXB_STS_OK);

    constexpr int kThreads = 4;
    std::vector<std::vector<uint16_t>> regs(kThreads, std::vector<uint16_t>(depth.size()));
    std::vector<std::vector<float>> pts(kThreads, std::vector<float>(depth.size() * 3));
    std::vector<QXB_ALG_STATUS> sts(kThreads, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own `regs[t]`, `pts[t]` and `sts[t]`. It repeats the call
        // five times and stops early once a call returns QXB_STS_ERR.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 5 && sts[t] != QXB_STS_ERR; ++k) {
                sts[t] = run(regs[t], pts[t]);
            }
        });
    }
    // All threads are joined before `sts`, `regs` or `pts` are read.
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(sts[t], QXB_STS_OK);
        EXPECT_EQ(regs[t], refReg);
        // `memcmp` requires bit-identical floats, so even a NaN point must match byte for byte.
        EXPECT_EQ(std::memcmp(pts[t].data(), refPts.data(), refPts.size() * sizeof(float)), 0);
    }
}
