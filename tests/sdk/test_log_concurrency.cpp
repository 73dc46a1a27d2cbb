// The log under several producer threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"
#include "log_test_util.h"
#include "qx_test_tmpdir.h"

using qxlogtest::CountReportedLost;
using qxlogtest::ReadFile;
using qxlogtest::SplitLines;

namespace {

const char* kDir = "./Qx3dRgbdLog";
const char* kCur = "./Qx3dRgbdLog/Qx3dRgbd_00.log";

void Burst(int nThreads, int nLinesEach) {
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([t, nLinesEach] {
            for (int i = 0; i < nLinesEach; ++i) {
                QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Burst] thread %d line %d\r\n", t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
}

// Fewer lines than ring slots: every line arrives, whatever the writer does.
TEST(SdkLogConcurrency, BurstWithinTheRingLosesNothing) {
    qxtest::ScopedTempDir dir;
    ASSERT_EQ(mkdir(kDir, 0775), 0);
    ASSERT_EQ(CreateAsyncLog(kDir, 5), 0u);
    QxLog_SetLevel(TRACE_LEVEL_ALL);
    Burst(4, 25);
    DestroyAsyncLog();
    auto lines = SplitLines(ReadFile(kCur));
    ASSERT_EQ(lines.size(), 100u);
    for (int t = 0; t < 4; ++t) {
        int nLast = -1;
        for (auto& l : lines) {  // per thread, lines keep their order
            std::string key = "thread " + std::to_string(t) + " line ";
            size_t p = l.find(key);
            if (p != std::string::npos) {
                int n = std::stoi(l.substr(p + key.size()));
                EXPECT_EQ(n, nLast + 1);
                nLast = n;
            }
        }
        EXPECT_EQ(nLast, 24);
    }
}

// A burst far larger than the ring: every line is either written or counted
// in a lost-line notice.
TEST(SdkLogConcurrency, LargeBurstAccountsForEveryLine) {
    qxtest::ScopedTempDir dir;
    ASSERT_EQ(mkdir(kDir, 0775), 0);
    ASSERT_EQ(CreateAsyncLog(kDir, 5), 0u);
    QxLog_SetLevel(TRACE_LEVEL_ALL);
    Burst(6, 1000);
    DestroyAsyncLog();
    std::string strText = ReadFile(kCur);
    unsigned long nWritten = 0;
    for (auto& l : SplitLines(strText)) {
        nWritten += l.find("[Burst] thread") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(nWritten + CountReportedLost(strText), 6000u);
}

// Sessions on several threads create and drop log references while others
// write.
TEST(SdkLogConcurrency, CreateDestroyAndWriteFromManyThreads) {
    qxtest::ScopedTempDir dir;
    ASSERT_EQ(mkdir(kDir, 0775), 0);
    ASSERT_EQ(CreateAsyncLog(kDir, 5), 0u);  // keeps the log alive throughout
    QxLog_SetLevel(TRACE_LEVEL_ALL);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(CreateAsyncLog(kDir, 5), 0u);
                QxLog_SetDebugMode(i & 1);
                QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "[Churn] debug %d %d\r\n", t, i);
                DestroyAsyncLog();
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Churn] last\r\n");
    DestroyAsyncLog();
    std::string strText = ReadFile(kCur);
    EXPECT_NE(strText.find("[Churn] last"), std::string::npos);
}

// Init or CreateLogFile on a running log are refused while the writer keeps
// writing: before, they closed and reopened the file under the writer (a
// race on the file, the folder and the names).
TEST(SdkLogConcurrency, ReopeningARunningLogIsRefused) {
    qxtest::ScopedTempDir dir;
    ASSERT_EQ(mkdir(kDir, 0775), 0);
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 5), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    constexpr int kLines = 300;
    std::atomic<bool> bDone{false};
    std::thread producer([&log, &bDone] {
        for (int i = 0; i < kLines; ++i) {
            std::string s = std::to_string(i) + ":";
            s.resize(2000, '.');
            s += "\r\n";
            while (log.GetQueuedLines() + 1 >= QX_LOG_RING_NODES) {
                usleep(200);
            }
            EXPECT_EQ(log.AddtoList(TRACE_LEVEL_ERROR, &s[0], static_cast<unsigned int>(s.size())), 0u);
        }
        bDone.store(true);
    });
    int nCalls = 0;
    while (!bDone.load() || nCalls < 20) {
        EXPECT_EQ(log.Init(kDir, 5), QX3D_RGBD_E_CALLORDER);
        EXPECT_EQ(log.CreateLogFile(kCur, 1), QX3D_RGBD_E_CALLORDER);
        ++nCalls;
        usleep(100);
    }
    producer.join();
    log.Release();
    auto lines = SplitLines(ReadFile(kCur));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        EXPECT_EQ(lines[i].substr(0, lines[i].find(':')), std::to_string(i));
    }
    // Stopped, the log opens again.
    ASSERT_EQ(log.Init(kDir, 5), 0u);
    log.Release();
}

}  // namespace
