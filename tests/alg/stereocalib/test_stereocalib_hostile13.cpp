// Hostile callers, thirteenth round: the result texts of the RGB-D
// calibration written while the calling thread runs in a numeric locale whose
// decimal point is a comma.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qx_test_locale.h"
#include "qx_test_tmpdir.h"
#include "rgbd_common.h"
#include "rgbd_record.h"

// glibc's newlocale splits LOCPATH into a list it never frees (the made-up
// locale below is found through LOCPATH); LeakSanitizer would report those
// few bytes of the C library as this test's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

using qx::stereocalib::StereoRecord;

// A stereo record whose values all have fractional parts.
StereoRecord SampleRecord() {
    StereoRecord r;
    std::memset(&r, 0, sizeof r);
    const float K[9] = {1234.5f, 0.25f, 640.75f, 0.0f, 1233.125f, 480.5f, 0.0f, 0.0f, 1.0f};
    const float dist[5] = {-0.125f, 0.0625f, 0.001f, -0.002f, 0.5f};
    std::memcpy(r.left.K, K, sizeof K);
    std::memcpy(r.right.K, K, sizeof K);
    std::memcpy(r.left.dist, dist, sizeof dist);
    std::memcpy(r.right.dist, dist, sizeof dist);
    r.left.rms = 0.375f;
    r.right.rms = 0.4375f;
    for (int i = 0; i < 9; ++i) {
        r.R[i] = (i % 4 == 0) ? 1.0f : 0.015625f * static_cast<float>(i);
        r.F[i] = 1.5e-6f * static_cast<float>(i + 1);
        r.E[i] = -0.75f * static_cast<float>(i);
    }
    r.T[0] = -60.5f;
    r.T[1] = 0.25f;
    r.T[2] = 1.125f;
    r.rowMax = 0.3125f;
    r.error = 0.5f;
    for (int i = 0; i < 40; ++i) {
        r.used[i] = i % 2;
        r.left.used[i] = 1;
        r.right.used[i] = i < 20;
    }
    return r;
}

std::string StereoText(const StereoRecord& r) {
    std::vector<char> text(4096, 'x');
    qx::stereocalib::formatStereoResult(r, text.data(), text.size());
    return text.data();
}

std::string CameraText(const StereoRecord& r) {
    std::vector<char> text(1024, 'x');
    QXBI_CAMERA_PARA cam;
    static_assert(sizeof cam == sizeof r.left, "camera block layout");
    std::memcpy(&cam, &r.left, sizeof cam);
    qx::stereocalib::formatCameraResult(1, cam, text.data(), text.size());
    return text.data();
}

// The result texts are records of the calibration: a decimal-comma locale
// of the calling thread must not turn "0.500000" into "0,500000". The C
// locale's texts are the reference; they also hold the plain values.
TEST(StereocalibHostile13, ResultTextsKeepTheDecimalPointUnderACommaLocale) {
    const StereoRecord r = SampleRecord();
    const std::string stereoC = StereoText(r);
    const std::string cameraC = CameraText(r);
    ASSERT_NE(stereoC.find("rms:\t0.500000\n"), std::string::npos) << stereoC;
    ASSERT_NE(stereoC.find("dist:\t0.312500\n"), std::string::npos) << stereoC;
    ASSERT_NE(cameraC.find("Intr:\t1234.500000\t0.250000\t640.750000\n"), std::string::npos) << cameraC;
    ASSERT_NE(cameraC.find("RmsE:\t0.375000\n"), std::string::npos) << cameraC;

    qxtest::ScopedTempDir dir;
    locale_t comma = qxtest::CommaLocale();
    if (comma == nullptr) GTEST_SKIP() << "no decimal-comma locale could be had";
    {
        qxtest::ThreadLocale in(comma);
        // The locale is in force: the thread's own formatting writes a comma.
        char probe[32];
        std::snprintf(probe, sizeof probe, "%f", 0.5);
        ASSERT_STREQ(probe, "0,500000");
        EXPECT_EQ(StereoText(r), stereoC);
        EXPECT_EQ(CameraText(r), cameraC);
        // The caller's locale is still in force after the calls.
        std::snprintf(probe, sizeof probe, "%f", 0.5);
        EXPECT_STREQ(probe, "0,500000");
    }
    freelocale(comma);
}

// Several threads format at once, half of them under the comma locale: every
// text equals the C locale's, and every thread keeps its own locale.
TEST(StereocalibHostile13, ResultTextsFromThreadsInDifferentLocales) {
    const StereoRecord r = SampleRecord();
    const std::string stereoC = StereoText(r);
    qxtest::ScopedTempDir dir;
    locale_t comma = qxtest::CommaLocale();
    if (comma == nullptr) GTEST_SKIP() << "no decimal-comma locale could be had";
    constexpr int kThreads = 6;
    std::vector<int> sameText(kThreads, 0), ownLocale(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool useComma = t % 2 == 0;
            qxtest::ThreadLocale in(useComma ? comma : LC_GLOBAL_LOCALE);
            bool same = true;
            for (int k = 0; k < 20; ++k) same = same && StereoText(r) == stereoC;
            char probe[32];
            std::snprintf(probe, sizeof probe, "%f", 0.5);
            sameText[t] = same ? 1 : 0;
            ownLocale[t] = std::strcmp(probe, useComma ? "0,500000" : "0.500000") == 0 ? 1 : 0;
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(sameText[t], 1) << "thread " << t;
        EXPECT_EQ(ownLocale[t], 1) << "thread " << t;
    }
    freelocale(comma);
}

}  // namespace
