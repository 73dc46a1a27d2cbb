// Mutex and thread wrappers and small utilities.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "QxPlatform.h"
#include "log_test_util.h"

double CallQxRound(double x);

namespace {

// Casting the CQXMutex address to a pthread_mutex_t only works if the pthread mutex sits at the
// start of CQXMutex; the trylock checks below depend on that.
pthread_mutex_t* Raw(CQXMutex& m) { return reinterpret_cast<pthread_mutex_t*>(&m); }

TEST(SdkMutex, IsRecursiveAndExcludesOtherThreads) {
    CQXMutex m;
    QX_EnterMutex(&m);
    QX_EnterMutex(&m);  // recursive: no deadlock
    int nOther = -1;
    // The trylock runs on a separate thread because a recursive mutex would let the owning thread
    // lock it again, so a nonzero result shows that another thread is excluded.
    std::thread([&] { nOther = pthread_mutex_trylock(Raw(m)); }).join();
    EXPECT_NE(nOther, 0);
    QX_LeaveMutex(&m);
    std::thread([&] { nOther = pthread_mutex_trylock(Raw(m)); }).join();
    EXPECT_NE(nOther, 0);  // still held once
    QX_LeaveMutex(&m);
    std::thread([&] {
        // The mutex is unlocked only if this trylock took it, so it ends up free again.
        nOther = pthread_mutex_trylock(Raw(m));
        if (nOther == 0) {
            pthread_mutex_unlock(Raw(m));
        }
    }).join();
    EXPECT_EQ(nOther, 0);
}

// Nothing is asserted here; the test fails only if one of these calls dereferences null and
// crashes.
TEST(SdkMutex, NullArgumentsDoNothing) {
    QX_InitializeMutex(nullptr);
    QX_EnterMutex(nullptr);
    QX_LeaveMutex(nullptr);
    QX_DeleteMutex(nullptr);
    CQXMutexLock lock(nullptr);
}

void* AddOne(void* pArg) {
    static_cast<std::atomic<int>*>(pArg)->fetch_add(1);
    return nullptr;
}

// The increment runs before QX_EndThread, so the count reaching 2 shows the thread ran until it
// ended early.
void* EndEarly(void* pArg) {
    static_cast<std::atomic<int>*>(pArg)->fetch_add(1);
    QX_EndThread();
}

TEST(SdkThread, CreateWaitDestroy) {
    std::atomic<int> nCount{0};
    void* h = QX_CreateThread(nullptr, &AddOne, &nCount);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QX_WaitForThreadEnd(h), 0);
    EXPECT_EQ(nCount.load(), 1);
    EXPECT_EQ(QX_DestroyThread(h), 0);

    h = QX_CreateThread(nullptr, &EndEarly, &nCount);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QX_WaitForThreadEnd(h), 0);
    EXPECT_EQ(nCount.load(), 2);
    EXPECT_EQ(QX_DestroyThread(h), 0);
}

TEST(SdkThread, NullHandles) {
    // The null cases differ: waiting on null reports 0, while destroying null reports 1.
    EXPECT_EQ(QX_WaitForThreadEnd(nullptr), 0);
    EXPECT_EQ(QX_DestroyThread(nullptr), 1);
}

TEST(SdkUtil, RoundHalvesAwayFromZero) {
    EXPECT_EQ(CallQxRound(2.5), 3.0);
    EXPECT_EQ(CallQxRound(-2.5), -3.0);
    EXPECT_EQ(CallQxRound(1.49), 1.0);
    EXPECT_EQ(CallQxRound(-1.49), -1.0);
    EXPECT_EQ(CallQxRound(0.5), 1.0);
    double dZero = CallQxRound(0.0);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so only signbit can show that the result is negative
    // zero.
    EXPECT_EQ(dZero, 0.0);
    EXPECT_TRUE(std::signbit(dZero));  // ceil(-0.5) is -0.0
}

TEST(SdkUtil, MySplitParsesHexTokens) {
    unsigned int out[4] = {9, 9, 9, 9};
    // Tokens parse as hex, so "1a" gives 26; a non-hex token such as "zz" gives 0, and empty input
    // returns 0 with out unchanged.
    EXPECT_EQ(MySplit("", ",", out), 0);
    EXPECT_EQ(out[0], 9u);
    EXPECT_EQ(MySplit("ff", ",", out), 1);
    EXPECT_EQ(out[0], 255u);
    EXPECT_EQ(MySplit("1a,2", ",", out), 2);
    EXPECT_EQ(out[0], 26u);
    EXPECT_EQ(out[1], 2u);
    out[1] = 9;
    EXPECT_EQ(MySplit("7,", ",", out), 2);  // empty last token gives 0
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(MySplit("a::b::zz", "::", out), 3);
    EXPECT_EQ(out[0], 10u);
    EXPECT_EQ(out[1], 11u);
    EXPECT_EQ(out[2], 0u);
}

TEST(SdkUtil, BuildStampAndStubs) {
    char chStamp[256];
    // With the buffer prefilled with 'Z', any character the stamp does not overwrite breaks the
    // shape match.
    memset(chStamp, 'Z', sizeof(chStamp));
    GetMyVersion(chStamp);
    std::string s(chStamp);
    EXPECT_TRUE(qxlogtest::MatchShape(s, "######_##:##:##")) << s;
    int nMonth = std::stoi(s.substr(2, 2));
    EXPECT_TRUE(nMonth >= 1 && nMonth <= 12) << s;
    EXPECT_EQ(MyMilliseconds(), 0.0);
    EXPECT_EQ(SetTime(), 0);
}

class SdkCfgPath : public ::testing::Test {
protected:
    // The global path is cleared after each test, so the next test starts with an empty prefix.
    void TearDown() override { memset(g_strCurrentDllPath, 0, sizeof(g_strCurrentDllPath)); }
};

TEST_F(SdkCfgPath, EmptyPrefixIsCurrentDirectory) {
    char chPath[512];
    ASSERT_TRUE(qx::device::buildCfgFilePath(chPath, sizeof(chPath)));
    EXPECT_STREQ(chPath, "./Qx3dRgbdCfg.ini");
    strcpy(g_strCurrentDllPath, "/opt/cam/");
    ASSERT_TRUE(qx::device::buildCfgFilePath(chPath, sizeof(chPath)));
    EXPECT_STREQ(chPath, "/opt/cam/./Qx3dRgbdCfg.ini");
}

TEST_F(SdkCfgPath, UnterminatedPrefixIsReadBounded) {
    memset(g_strCurrentDllPath, 'a', sizeof(g_strCurrentDllPath));  // no NUL at all
    char chPath[512];
    ASSERT_TRUE(qx::device::buildCfgFilePath(chPath, sizeof(chPath)));
    // The prefix is read for at most 256 chars and then "./Qx3dRgbdCfg.ini" (17 chars) is
    // appended, 273 in all.
    EXPECT_EQ(std::string(chPath), std::string(256, 'a') + "./Qx3dRgbdCfg.ini");
    char chSmall[64];
    // 273 chars do not fit in 64, so the call returns false and leaves an empty string.
    EXPECT_FALSE(qx::device::buildCfgFilePath(chSmall, sizeof(chSmall)));
    EXPECT_STREQ(chSmall, "");
}

}  // namespace
