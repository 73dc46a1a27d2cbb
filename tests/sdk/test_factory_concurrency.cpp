// Handle factory and entry points under several application threads.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "HandleFactory.h"
#include "Qx3dRgbdApi.h"
#include "qx_test_tmpdir.h"

namespace {

constexpr int kThreads = 4;

class SdkFactoryConcurrency : public ::testing::Test {
protected:
    void SetUp() override { mkdir("./Qx3dRgbdLog", 0775); }
    qxtest::ScopedTempDir dir_;
};

TEST_F(SdkFactoryConcurrency, OneSingletonForAllThreads) {
    std::vector<CMyHandleFactory*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&seen, t] { seen[t] = CMyHandleFactory::CreateFactory(); });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
    EXPECT_NE(seen[0], nullptr);
}

// Threads open and close sessions and call locked entry points on their own
// handles while other threads probe handles that are being closed. Every
// result is a defined code, and the factory never makes more mutexes than
// sessions that lived at once.
TEST_F(SdkFactoryConcurrency, CreateUseCloseWhileOthersProbe) {
    CMyHandleFactory* f = CMyHandleFactory::CreateFactory();
    ASSERT_NE(f, nullptr);
    std::atomic<void*> published[kThreads];
    for (auto& p : published) {
        p = nullptr;
    }
    std::atomic<bool> bStop{false};
    std::atomic<int> nBadCodes{0};
    auto isDefined = [](uint32_t n) {
        return n == 0 || n == QX3D_RGBD_E_HANDLE || n == QX3D_RGBD_E_CALLORDER || n == QX3D_RGBD_E_PARAMETER;
    };

    std::vector<std::thread> owners;
    for (int t = 0; t < kThreads; ++t) {
        owners.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                void* h = f->CreateHandle();
                if (h == nullptr) {
                    ++nBadCodes;
                    continue;
                }
                published[t] = h;
                for (uint32_t n : {QX3D_RGBD_Start(h), QX3D_RGBD_Stop(h), QX3D_RGBD_SetImageNodeNum(h, 3)}) {
                    if (!isDefined(n) || n == QX3D_RGBD_E_HANDLE) {
                        ++nBadCodes;
                    }
                }
                published[t] = nullptr;
                if (QX3D_RGBD_CloseDevice(&h) != 0 || h != nullptr) {
                    ++nBadCodes;
                }
            }
        });
    }
    // Probers use only locked entry points: a session cannot be destroyed
    // while its mutex is held, so a stale handle is either refused or (when
    // its address was reused) reaches the session now living there.
    std::vector<std::thread> probers;
    for (int t = 0; t < 2; ++t) {
        probers.emplace_back([&] {
            while (!bStop.load()) {
                for (auto& p : published) {
                    void* h = p.load();
                    if (h == nullptr) {
                        continue;
                    }
                    uint32_t nNum = 0;
                    if (!isDefined(QX3D_RGBD_Stop(h)) || !isDefined(QX3D_RGBD_GetGvcpTimeout(h, &nNum))) {
                        ++nBadCodes;
                    }
                }
            }
        });
    }
    for (auto& th : owners) {
        th.join();
    }
    bStop = true;
    for (auto& th : probers) {
        th.join();
    }
    EXPECT_EQ(nBadCodes.load(), 0);
    EXPECT_FALSE(f->HasLiveHandles());
    EXPECT_LE(f->GetMutexNodeCount(), static_cast<uint32_t>(kThreads));
}

}  // namespace
