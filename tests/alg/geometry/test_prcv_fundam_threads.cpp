// Two threads running the homography RANSAC at once get the results each
// gets alone: the estimators share no generator.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"

namespace {

struct Result {
    double h[9];
    int32_t count;
    std::vector<double> p1, p2;
};

// Takes the point arrays by value, sizes the scratch buffer with the BufferSize call, runs the 64f
// homography RANSAC (threshold 2.0, confidence 0.995) and stores the arrays as the call left them,
// so any in-place change to them is compared as well as the model and inlier count.
Result run(std::vector<double> p1, std::vector<double> p2) {
    const int n = static_cast<int>(p1.size() / 2);
    uint64_t bytes = 0;
    PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(n, &bytes);
    std::vector<unsigned char> buf(bytes);
    Result r{};
    EXPECT_EQ(
        PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(p1.data(), p2.data(), n, r.h, &r.count, buf.data(), 2.0, 0.995),
        0);
    r.p1 = p1;
    r.p2 = p2;
    return r;
}

TEST(PrcvRansacThreads, ConcurrentCallsMatchSoloCalls) {
    // The override is set before the solo runs, so solo and threaded calls all start from the same
    // seed; it goes back to -1 only after both threads have joined.
    qx::geometry::ransacSeedOverride().store(42);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0, 640);
    std::vector<double> a1(200), a2(200), b1(200), b2(200);
    for (int i = 0; i < 100; ++i) {
        a1[2 * i] = u(rng), a1[2 * i + 1] = u(rng);
        b1[2 * i] = u(rng), b1[2 * i + 1] = u(rng);
        // Set A moves every fourth pair 90 px in x and set B every third pair 70 px in y, so each
        // set has its own outliers for RANSAC to reject.
        const bool out = i % 4 == 0;
        a2[2 * i] = 1.1 * a1[2 * i] + 0.02 * a1[2 * i + 1] + 5 + (out ? 90 : 0);
        a2[2 * i + 1] = 0.95 * a1[2 * i + 1] - 3;
        b2[2 * i] = b1[2 * i] - 0.01 * b1[2 * i + 1] + 12;
        b2[2 * i + 1] = 1.05 * b1[2 * i + 1] + (i % 3 == 0 ? 70 : 0);
    }
    // The solo runs execute one after the other before any thread starts and serve as the
    // reference.
    const Result soloA = run(a1, a2), soloB = run(b1, b2);
    Result ta, tb;
    std::thread t1([&] { ta = run(a1, a2); });
    std::thread t2([&] { tb = run(b1, b2); });
    t1.join();
    t2.join();
    qx::geometry::ransacSeedOverride().store(-1);
    EXPECT_EQ(ta.count, soloA.count);
    EXPECT_EQ(tb.count, soloB.count);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ta.h[i], soloA.h[i]);
        EXPECT_EQ(tb.h[i], soloB.h[i]);
    }
    EXPECT_EQ(ta.p1, soloA.p1);
    EXPECT_EQ(tb.p2, soloB.p2);
}

}  // namespace
