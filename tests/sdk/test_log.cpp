// Asynchronous log: global interface, line format, levels, debug mode,
// truncation, rotation, ring semantics and the lost-line notice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BufCtrl.h"
#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"
#include "log_test_util.h"
#include "qx_test_tmpdir.h"

using qxlogtest::CountReportedLost;
using qxlogtest::ReadFile;
using qxlogtest::SplitLines;

namespace {

const char* kDir = "./Qx3dRgbdLog";
const std::string kCur = std::string(kDir) + "/Qx3dRgbd_00.log";
const std::string kPrev = std::string(kDir) + "/Qx3dRgbd_01.log";

class SdkLog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkdir(kDir, 0775), 0); }
    // Starts the global log at level 4.
    void Start() {
        ASSERT_EQ(CreateAsyncLog(kDir, 5), 0u);
        QxLog_SetLevel(TRACE_LEVEL_ALL);
    }
    std::vector<std::string> Lines() { return SplitLines(ReadFile(kCur)); }
    qxtest::ScopedTempDir dir_;
};

char* Src(const char* p) { return const_cast<char*>(p); }

TEST_F(SdkLog, LinePrefixAndFileField) {
    Start();
    QxWriteLog(TRACE_LEVEL_ERROR, Src("../../src/Manager/Manager.cpp"), 42, "[Fn] value %d.\r\n", 7);
    QxWriteLog(TRACE_LEVEL_ERROR, Src("C:\\proj\\src\\Api.cpp"), 12345, "b\r\n");
    QxWriteLog(TRACE_LEVEL_ERROR, Src("a/ThisIsAVeryLongSourceFileName.cpp"), 1, "c\r\n");
    QxWriteLog(TRACE_LEVEL_ERROR, Src("plain.cpp"), 3, "%s\r\n", "%n%s outside text");
    DestroyAsyncLog();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string kStamp = "[####-##-## ##:##:##] | ";
    EXPECT_TRUE(qxlogtest::MatchShape(lines[0], kStamp + "         Manager.cpp-L0042: [Fn] value 7.")) << lines[0];
    EXPECT_TRUE(qxlogtest::MatchShape(lines[1], kStamp + "             Api.cpp-L12345: b")) << lines[1];
    EXPECT_TRUE(qxlogtest::MatchShape(lines[2], kStamp + "ThisIsAVeryLongSourceFileName.cpp-L0001: c")) << lines[2];
    int nMonth = std::stoi(lines[0].substr(6, 2));
    EXPECT_TRUE(nMonth >= 1 && nMonth <= 12);
    EXPECT_NE(lines[3].find(": %n%s outside text"), std::string::npos) << lines[3];
}

TEST_F(SdkLog, GetFileNameTakesTextAfterLastSeparator) {
    EXPECT_EQ(GetFileName(nullptr), nullptr);
    char a[] = "x/y\\z.cpp";
    char b[] = "x\\y/z.cpp";
    char c[] = "z.cpp";
    char d[] = "dir/";
    EXPECT_STREQ(GetFileName(a), "z.cpp");
    EXPECT_STREQ(GetFileName(b), "z.cpp");
    EXPECT_EQ(GetFileName(c), c);
    EXPECT_STREQ(GetFileName(d), "");
}

TEST_F(SdkLog, LevelFilter) {
    Start();
    QxLog_SetLevel(TRACE_LEVEL_WARNING);
    QxLog_SetLevel(static_cast<_TRACE_LEVEL_>(7));  // refused: the level stays 2
    for (int nLevel = 0; nLevel <= 5; ++nLevel) {
        QxWriteLog(static_cast<_TRACE_LEVEL_>(nLevel), Src("f.cpp"), 1, "level %d\r\n", nLevel);
    }
    QxWriteLog(TRACE_LEVEL_ERROR, nullptr, 1, "no source\r\n");
    DestroyAsyncLog();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find("level " + std::to_string(i)), std::string::npos) << lines[i];
    }
}

TEST_F(SdkLog, DebugModeWritesOnlyWhenOn) {
    QxWriteLogDebugMode(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "no log yet\r\n");
    Start();
    QxWriteLogDebugMode(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "off\r\n");
    QxLog_SetDebugMode(5);
    QxWriteLogDebugMode(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "on\r\n");
    QxLog_SetDebugMode(0);
    QxWriteLogDebugMode(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "off again\r\n");
    DestroyAsyncLog();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": on"), std::string::npos);
}

TEST_F(SdkLog, LongLineIsCutAt8191Characters) {
    Start();
    std::string strLong(10000, 'x');
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "%s\r\n", strLong.c_str());
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 2, "next\r\n");
    DestroyAsyncLog();
    std::string strText = ReadFile(kCur);
    size_t nNext = strText.find('[', 1);
    ASSERT_NE(nNext, std::string::npos);
    EXPECT_EQ(nNext, 8191u);
    EXPECT_EQ(strText[8190], 'x');
}

TEST_F(SdkLog, ReferenceCountedCreateAndDestroy) {
    ASSERT_EQ(CreateAsyncLog(kDir, 5), 0u);
    ASSERT_EQ(CreateAsyncLog("ignored-second-directory", 1), 0u);
    QxLog_SetLevel(TRACE_LEVEL_ALL);
    DestroyAsyncLog();
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "still running\r\n");
    DestroyAsyncLog();  // last reference: written, stopped
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "after destroy\r\n");
    DestroyAsyncLog();  // nothing to do
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("still running"), std::string::npos);
    EXPECT_NE(access("ignored-second-directory", F_OK), 0);

    // A new log appends to the same file.
    Start();
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "second life\r\n");
    DestroyAsyncLog();
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(SdkLog, FailedStartLeavesNoReference) {
    EXPECT_EQ(CreateAsyncLog("./missing-dir", 5), QX3D_RGBD_E_RESOURCE);
    DestroyAsyncLog();  // deletes the log that could not start
    Start();
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "works\r\n");
    DestroyAsyncLog();
    EXPECT_EQ(Lines().size(), 1u);
}

// A session whose start failed drops, with its clean-up, its own reference
// only: another session that started in between keeps a running log. Before,
// the second session got 0 for the stopped log (nothing it wrote arrived) and
// the first session's clean-up then deleted the log under it.
TEST_F(SdkLog, FailedStartCleanUpKeepsAnotherSessionsLog) {
    EXPECT_EQ(CreateAsyncLog("./missing-dir", 5), QX3D_RGBD_E_RESOURCE);  // session A
    ASSERT_EQ(CreateAsyncLog(kDir, 5), 0u);                               // session B
    DestroyAsyncLog();                                                    // A cleans up
    QxLog_SetLevel(TRACE_LEVEL_ALL);
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "session b\r\n");
    ASSERT_EQ(CreateAsyncLog(kDir, 5), 0u);  // session C
    DestroyAsyncLog();                       // B
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "session c\r\n");
    DestroyAsyncLog();  // C: the last reference
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "after the last\r\n");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("session b"), std::string::npos);
    EXPECT_NE(lines[1].find("session c"), std::string::npos);

    // Two failed starts, each followed by its clean-up in either order, leave
    // nothing behind: the next start makes a fresh log.
    EXPECT_EQ(CreateAsyncLog("./missing-dir", 5), QX3D_RGBD_E_RESOURCE);
    EXPECT_EQ(CreateAsyncLog("./missing-dir", 5), QX3D_RGBD_E_RESOURCE);
    DestroyAsyncLog();
    DestroyAsyncLog();
    Start();
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "fresh\r\n");
    DestroyAsyncLog();
    QxWriteLog(TRACE_LEVEL_ERROR, Src("f.cpp"), 1, "after the last\r\n");
    lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("fresh"), std::string::npos);
}

// Every queued line is written before the writer stops.
TEST_F(SdkLog, DestroyDrainsQueuedLines) {
    Start();
    for (int i = 0; i < 100; ++i) {
        QxWriteLog(TRACE_LEVEL_INFO, Src("f.cpp"), 1, "line %03d\r\n", i);
    }
    DestroyAsyncLog();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_NE(lines[99].find("line 099"), std::string::npos);
}

// Direct use of the log object: raw lines, 1 MB limit.
class SdkLogObject : public SdkLog {
protected:
    // Queues the text once two slots are free (room for a pending
    // lost-line notice too), so the line is never refused.
    void Add(CQxAsyncLog& log, std::string strText) {
        while (log.GetQueuedLines() + 2 > QX_LOG_RING_NODES) {
            usleep(1000);
        }
        ASSERT_EQ(log.AddtoList(TRACE_LEVEL_ERROR, strText.data(), strText.size()), 0u);
    }
    // 8000-byte line whose first characters are its number.
    static std::string NumberedLine(int n) {
        std::string s = std::to_string(n) + ":";
        s.resize(7998, '.');
        return s + "\r\n";
    }
};

TEST_F(SdkLogObject, RotatesWhenTheFileReachesTheLimit) {
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    for (int i = 0; i < 140; ++i) {
        Add(log, NumberedLine(i));
    }
    log.Release();
    // 132 lines of 8000 bytes are the first to reach 1,048,576 bytes: the
    // line that crossed the limit is the last of the previous file.
    auto prev = SplitLines(ReadFile(kPrev));
    auto cur = SplitLines(ReadFile(kCur));
    ASSERT_EQ(prev.size(), 132u);
    ASSERT_EQ(cur.size(), 8u);
    EXPECT_EQ(prev.back().substr(0, 4), "131:");
    EXPECT_EQ(cur.front().substr(0, 4), "132:");
}

TEST_F(SdkLogObject, FailedRotationKeepsWritingToTheCurrentFile) {
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    // The current file vanishes: the rotation cannot rename it.
    ASSERT_EQ(remove(kCur.c_str()), 0);
    for (int i = 0; i < 134; ++i) {
        Add(log, NumberedLine(i));
    }
    Add(log, "after the failed rotation\r\n");
    log.Release();
    std::string strText = ReadFile(kCur);
    EXPECT_EQ(strText.find("132:"), 0u);
    EXPECT_NE(strText.find("after the failed rotation"), std::string::npos);
    EXPECT_NE(access(kPrev.c_str(), F_OK), 0);
}

// The previous-file name is taken by a folder that cannot be removed: the
// rename fails while the current file exists, and its lines are kept.
TEST_F(SdkLogObject, FailedRenameKeepsTheCurrentFilesLines) {
    ASSERT_EQ(mkdir(kPrev.c_str(), 0775), 0);
    const std::string strBlocker = kPrev + "/blocker";
    FILE* pBlocker = fopen(strBlocker.c_str(), "w");
    ASSERT_NE(pBlocker, nullptr);
    fclose(pBlocker);
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    for (int i = 0; i < 134; ++i) {
        Add(log, NumberedLine(i));
    }
    log.Release();
    auto cur = SplitLines(ReadFile(kCur));
    ASSERT_EQ(cur.size(), 134u) << "nothing written before the failed rotation is lost";
    EXPECT_EQ(cur.front().substr(0, 2), "0:");
    EXPECT_EQ(cur.back().substr(0, 4), "133:");
    remove(strBlocker.c_str());
    rmdir(kPrev.c_str());
}

// A writer stops itself when the file of a rotation cannot be created (here:
// no descriptor may be opened). The next Init must start a new writer: with
// the stopped one's handle still set it reported success, and every line it
// then took stayed in the ring, never written.
TEST_F(SdkLogObject, InitAfterTheWriterStoppedItselfStartsANewWriter) {
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    for (int i = 0; i < 131; ++i) {
        Add(log, NumberedLine(i));
    }
    while (log.GetQueuedLines() != 0) {
        usleep(1000);
    }
    struct rlimit stOld;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &stOld), 0);
    struct rlimit stNone = stOld;
    stNone.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &stNone), 0);
    Add(log, NumberedLine(131));  // crosses the limit: renamed, no new file
    bool bStopped = false;
    for (int nWait = 0; nWait < 10000 && !bStopped; ++nWait) {
        usleep(1000);
        bStopped = access(kPrev.c_str(), F_OK) == 0 && log.GetQueuedLines() == 0;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &stOld), 0);
    ASSERT_TRUE(bStopped);
    ASSERT_EQ(access(kCur.c_str(), F_OK), -1) << "the file of the rotation was created";
    // Once stopped the writer takes no line.
    for (int nWait = 0; nWait < 10000; ++nWait) {
        std::string strProbe = "probe\r\n";
        if (log.AddtoList(TRACE_LEVEL_ERROR, strProbe.data(), strProbe.size()) == QX3D_RGBD_E_CALLORDER) {
            break;
        }
        usleep(1000);
    }

    ASSERT_EQ(log.Init(kDir, 1), 0u);
    Add(log, "after the restart\r\n");
    log.Release();
    EXPECT_NE(ReadFile(kCur).find("after the restart"), std::string::npos);
    EXPECT_EQ(SplitLines(ReadFile(kPrev)).size(), 132u);
}

// A link planted under the log file's name (at start, appending, and at a
// rotation, truncating) is replaced by a file of its own, never followed:
// the file it points at keeps its contents.
TEST_F(SdkLogObject, PlantedLinkUnderTheLogNameIsNotFollowed) {
    {
        FILE* pVictim = fopen("victim", "w");
        ASSERT_NE(pVictim, nullptr);
        fputs("victim text", pVictim);
        fclose(pVictim);
    }
    struct stat st;
    for (int nMode : {1, 0}) {
        ASSERT_EQ(symlink("../victim", kCur.c_str()), 0) << nMode;
        CQxAsyncLog log;
        if (nMode == 1) {
            ASSERT_EQ(log.Init(kDir, 1), 0u);
            log.SetLevel(TRACE_LEVEL_ALL);
            Add(log, "a line\r\n");
            log.Release();
            EXPECT_EQ(ReadFile(kCur), "a line\r\n");
        } else {
            ASSERT_EQ(log.CreateLogFile(kCur.c_str(), 0), 0u);
            log.Release();
        }
        EXPECT_EQ(ReadFile("victim"), "victim text") << nMode;
        ASSERT_EQ(lstat(kCur.c_str(), &st), 0) << nMode;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << nMode;
        ASSERT_EQ(remove(kCur.c_str()), 0);
    }
}

// A link planted as the log folder itself is replaced by a folder of its
// own, never followed (as a link under a log file's name is): the folder it
// points at stays empty.
TEST_F(SdkLogObject, PlantedLinkAsTheLogFolderIsNotFollowed) {
    ASSERT_EQ(mkdir("elsewhere", 0775), 0);
    ASSERT_EQ(rmdir(kDir), 0);
    ASSERT_EQ(symlink("elsewhere", kDir), 0);
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    Add(log, "a line\r\n");
    log.Release();
    struct stat st;
    ASSERT_EQ(lstat(kDir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(ReadFile(kCur), "a line\r\n");
    EXPECT_NE(access("elsewhere/Qx3dRgbd_00.log", F_OK), 0);
}

// The folder named with trailing slashes is the same folder: a link planted
// there is replaced as well, never resolved through the slash.
TEST_F(SdkLogObject, PlantedLinkAsTheLogFolderNamedWithTrailingSlashesIsNotFollowed) {
    ASSERT_EQ(mkdir("elsewhere", 0775), 0);
    for (const char* pName : {"./Qx3dRgbdLog/", "./Qx3dRgbdLog//"}) {
        ASSERT_EQ(rmdir(kDir), 0) << pName;
        ASSERT_EQ(symlink("elsewhere", kDir), 0) << pName;
        CQxAsyncLog log;
        ASSERT_EQ(log.Init(pName, 1), 0u) << pName;
        log.SetLevel(TRACE_LEVEL_ALL);
        Add(log, "a line\r\n");
        log.Release();
        struct stat st;
        ASSERT_EQ(lstat(kDir, &st), 0) << pName;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << pName;
        EXPECT_EQ(ReadFile(kCur), "a line\r\n") << pName;
        EXPECT_NE(access("elsewhere/Qx3dRgbd_00.log", F_OK), 0) << pName;
        ASSERT_EQ(unlink(kCur.c_str()), 0) << pName;
    }
}

// Size limits of 4096 MB and more are not taken modulo 4096 MB: with 4096
// the limit became 0 (every line rotated), with 4097 it became 1 MB.
TEST_F(SdkLogObject, SizeLimitsBeyond4095MbDoNotWrap) {
    for (unsigned int nSizeMB : {4096u, 4097u, 0xFFFFFFFFu}) {
        CQxAsyncLog log;
        ASSERT_EQ(log.Init(kDir, nSizeMB), 0u) << nSizeMB;
        log.SetLevel(TRACE_LEVEL_ALL);
        for (int i = 0; i < 134; ++i) {
            Add(log, NumberedLine(i));
        }
        log.Release();
        EXPECT_NE(access(kPrev.c_str(), F_OK), 0) << nSizeMB;
        auto cur = SplitLines(ReadFile(kCur));
        ASSERT_EQ(cur.size(), 134u) << nSizeMB;
        EXPECT_EQ(cur.front().substr(0, 2), "0:") << nSizeMB;
        ASSERT_EQ(unlink(kCur.c_str()), 0) << nSizeMB;
    }
}

// A rotation path that does not fit the 256-byte name buffers is refused:
// cut, it named another file, which the rotation deleted and replaced while
// reporting success.
TEST_F(SdkLogObject, RotationPathsTooLongForTheNameBuffersAreRefused) {
    const std::string strVictim = "./" + std::string(253, 'v');  // 255 characters
    auto writeFile = [](const std::string& strPath, const char* pText) {
        FILE* f = fopen(strPath.c_str(), "wb");
        ASSERT_NE(f, nullptr) << strPath;
        fputs(pText, f);
        fclose(f);
    };
    writeFile(strVictim, "victim");
    writeFile("a.log", "current");
    CQxAsyncLog log;
    // The previous name is one character longer than the victim's.
    EXPECT_EQ(log.BackUpLogFile("a.log", (strVictim + "w").c_str()), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(ReadFile(strVictim), "victim");
    EXPECT_EQ(ReadFile("a.log"), "current");
    // The current name likewise: the victim is not renamed over b.log.
    writeFile("b.log", "previous");
    EXPECT_EQ(log.BackUpLogFile((strVictim + "w").c_str(), "b.log"), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(ReadFile(strVictim), "victim");
    EXPECT_EQ(ReadFile("b.log"), "previous");
    // A 255-character name still fits.
    EXPECT_EQ(log.BackUpLogFile("a.log", strVictim.c_str()), 0u);
    EXPECT_EQ(ReadFile(strVictim), "current");
    EXPECT_NE(access("a.log", F_OK), 0);
}

// The folder is swapped for a link while the log runs: the rotation renames
// and creates its files in the folder the log opened, not where the link
// points.
TEST_F(SdkLogObject, RotationStaysInTheFolderTheLogOpened) {
    ASSERT_EQ(mkdir("elsewhere", 0775), 0);
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    Add(log, NumberedLine(0));
    while (log.GetQueuedLines() != 0) {
        usleep(1000);
    }
    ASSERT_EQ(rename(kDir, "moved"), 0);
    ASSERT_EQ(symlink("elsewhere", kDir), 0);
    for (int i = 1; i < 134; ++i) {
        Add(log, NumberedLine(i));
    }
    log.Release();
    EXPECT_NE(access("elsewhere/Qx3dRgbd_00.log", F_OK), 0);
    EXPECT_NE(access("elsewhere/Qx3dRgbd_01.log", F_OK), 0);
    auto prev = SplitLines(ReadFile("moved/Qx3dRgbd_01.log"));
    auto cur = SplitLines(ReadFile("moved/Qx3dRgbd_00.log"));
    ASSERT_EQ(prev.size(), 132u);
    ASSERT_EQ(cur.size(), 2u);
    EXPECT_EQ(cur.front().substr(0, 4), "132:");
    ASSERT_EQ(unlink(kDir), 0);
    ASSERT_EQ(rename("moved", kDir), 0);
}

TEST_F(SdkLogObject, AddtoListChecks) {
    CQxAsyncLog log;
    char chText[QX_LOG_LINE_SIZE + 1];
    memset(chText, 'a', sizeof(chText));
    EXPECT_EQ(log.AddtoList(TRACE_LEVEL_ERROR, chText, 1), QX3D_RGBD_E_CALLORDER);  // not started
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    // A line must leave room for its terminating NUL.
    EXPECT_EQ(log.AddtoList(TRACE_LEVEL_ERROR, chText, QX_LOG_LINE_SIZE), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(log.AddtoList(TRACE_LEVEL_ERROR, chText, QX_LOG_LINE_SIZE - 1), 0u);
    log.Release();
    EXPECT_EQ(ReadFile(kCur), std::string(QX_LOG_LINE_SIZE - 1, 'a'));
    EXPECT_EQ(log.AddtoList(TRACE_LEVEL_ERROR, chText, 1), QX3D_RGBD_E_CALLORDER);  // stopped
}

// The writer blocks on a FIFO, the ring fills up, lines are refused; the
// next line that fits is preceded by a notice with the exact count.
TEST_F(SdkLogObject, LostLinesAreReported) {
    ASSERT_EQ(mkfifo(kCur.c_str(), 0600), 0);
    CQxAsyncLog log;
    ASSERT_EQ(log.Init(kDir, 1), 0u);
    log.SetLevel(TRACE_LEVEL_ALL);
    std::string strLine(998, 'q');
    strLine += "\r\n";
    unsigned long nAccepted = 0, nLost = 0;
    for (int i = 0; i < 400; ++i) {
        uint32_t nRet = log.AddtoList(TRACE_LEVEL_ERROR, strLine.data(), strLine.size());
        if (nRet == 0) {
            ++nAccepted;
        } else {
            ASSERT_EQ(nRet, QX3D_RGBD_E_RESOURCE);
            ++nLost;
        }
    }
    ASSERT_GT(nLost, 0u);
    // Lost lines not yet reported (a notice may already have gone out when
    // the writer freed a slot during the loop).
    const bool bPending = log.GetLostLines() > 0;

    std::string strRead;
    std::thread reader([&] {
        FILE* f = fopen(kCur.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char chBuf[4096];
        while (strRead.find("END\r\n") == std::string::npos) {
            size_t n = fread(chBuf, 1, sizeof(chBuf), f);
            if (n == 0) {
                break;
            }
            strRead.append(chBuf, n);
        }
        fclose(f);
    });
    Add(log, "after\r\n");
    Add(log, "END\r\n");
    log.Release();
    reader.join();

    EXPECT_EQ(CountReportedLost(strRead), nLost);
    auto lines = SplitLines(strRead);
    unsigned long nWritten = 0;
    for (auto& l : lines) {
        nWritten += (l == std::string(998, 'q')) ? 1 : 0;
    }
    EXPECT_EQ(nWritten, nAccepted);
    ASSERT_GE(lines.size(), 3u);
    if (bPending) {
        EXPECT_NE(lines[lines.size() - 3].find("log lines lost"), std::string::npos);
    }
    EXPECT_EQ(lines[lines.size() - 2], "after");
}

TEST_F(SdkLogObject, FileMaintenanceChecks) {
    CQxAsyncLog log;
    EXPECT_EQ(log.CreateLogFile(nullptr, 1), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(log.CreateLogFile("x.log", 2), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(log.CreateLogFile(std::string(300, 'p').c_str(), 1), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(log.CreateLogFile("./missing-dir/x.log", 1), QX3D_RGBD_E_RESOURCE);
    EXPECT_EQ(log.BackUpLogFile(nullptr, "b"), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(log.BackUpLogFile("missing.log", "b.log"), QX3D_RGBD_E_PARAMETER);
    FILE* f = fopen("a.log", "wb");
    fputs("new", f);
    fclose(f);
    f = fopen("b.log", "wb");
    fputs("old", f);
    fclose(f);
    EXPECT_EQ(log.BackUpLogFile("a.log", "b.log"), 0u);
    EXPECT_NE(access("a.log", F_OK), 0);
    EXPECT_EQ(ReadFile("b.log"), "new");
    EXPECT_EQ(log.SetLevel(static_cast<_TRACE_LEVEL_>(5)), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(log.GetLevel(), TRACE_LEVEL_NULL);
    EXPECT_EQ(log.Init(std::string(300, 'd').c_str(), 1), QX3D_RGBD_E_PARAMETER);
}

// ---------------------------------------------------------------------------
// Ring semantics
// ---------------------------------------------------------------------------
TEST(SdkBufList, RingSizeFollowsTheNodeCount) {
    struct Case {
        uint32_t nCount, nRing;
    } cases[] = {{0, 10}, {120, 10}, {300, 10}, {1, 2}, {119, 120}, {5, 6}};
    for (auto c : cases) {
        CBufList list;
        ASSERT_EQ(list.InitBufList(c.nCount, 16, 4, 0, 0), 0u);
        EXPECT_EQ(list.GetRingSize(), c.nRing) << c.nCount;
        // ring size - 1 nodes can wait at once
        uint32_t nQueued = 0;
        while (DATA_NODE* p = list.GetSpareNode()) {
            p->pMainBuf[0] = static_cast<unsigned char>(nQueued);
            ASSERT_EQ(list.CommitWrite(), 1);
            ++nQueued;
        }
        EXPECT_EQ(nQueued, c.nRing - 1);
        EXPECT_EQ(list.GetDataNodeCount(), c.nRing - 1);
        EXPECT_EQ(list.IsCanWrite(), 0);
        for (uint32_t i = 0; i < nQueued; ++i) {
            DATA_NODE* p = list.GetNodeData();
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->pMainBuf[0], static_cast<unsigned char>(i));
            EXPECT_EQ(list.CommitRead(), 1);
        }
        EXPECT_EQ(list.GetNodeData(), nullptr);
        EXPECT_EQ(list.IsCanRead(), 0);
    }
}

TEST(SdkBufList, PositionsCountAndIndexes) {
    CBufList list;
    EXPECT_EQ(list.IsCanWrite(), 0);  // no nodes yet
    EXPECT_EQ(list.CommitWrite(), 0);
    EXPECT_EQ(list.CommitRead(), 0);
    EXPECT_EQ(list.InitBufList(9, 0, 0, 0, 0), QX3D_RGBD_E_PARAMETER);
    ASSERT_EQ(list.InitBufList(0, 8, 0, 8, 2), 0u);
    EXPECT_EQ(list.GetDataNodeCount(), 4u);
    EXPECT_EQ(list.AdjustIndex(-1), 9);
    EXPECT_EQ(list.AdjustIndex(10), 0);
    EXPECT_EQ(list.AdjustIndex(4), 4);
    EXPECT_NE(list.GetOffestNodeData(10), nullptr);
    EXPECT_EQ(list.GetOffestNodeData(10), list.GetOffestNodeData(0));
    EXPECT_EQ(list.GetOffestNodeData(11), nullptr);
    list.EmptyDataNode();
    EXPECT_EQ(list.GetDataNodeCount(), 0u);
    EXPECT_EQ(list.GetOffestNodeData(0), nullptr);  // empty
    list.ReleaseBufList();
    EXPECT_EQ(list.GetRingSize(), 10u);
    EXPECT_EQ(list.GetSpareNode(), nullptr);

    // Start positions outside the ring wrap instead of indexing past it.
    ASSERT_EQ(list.InitBufList(4, 8, 4, 13, 27), 0u);  // ring 5: read 3, write 2
    EXPECT_EQ(list.GetDataNodeCount(), 4u);
    DATA_NODE* p = list.GetNodeData();
    ASSERT_NE(p, nullptr);
    p->pMainBuf[7] = 1;                       // inside the node's own buffer
    EXPECT_EQ(list.GetSpareNode(), nullptr);  // full
}

TEST(SdkBufList, ReallocatingANodeBuffer) {
    CBufList list;
    ASSERT_EQ(list.InitBufList(3, 8, 0, 0, 0), 0u);
    DATA_NODE* p = list.GetSpareNode();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pSecondBuf, nullptr);
    EXPECT_EQ(list.RellocNodeMainBuf(nullptr, 8), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(list.RellocNodeMainBuf(p, 0), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(list.RellocNodeMainBuf(p, QX_BUFLIST_MAX_BUF_SIZE + 1), QX3D_RGBD_E_RESOURCE);
    EXPECT_EQ(list.RellocNodeMainBuf(p, 64), 0u);
    EXPECT_EQ(p->nMainBufSize, 64u);
    EXPECT_EQ(p->pMainBuf[63], 0);
    DATA_NODE stBare = {};
    EXPECT_EQ(list.RellocNodeMainBuf(&stBare, 8), QX3D_RGBD_E_CALLORDER);

    CBufCtrl ctrl;
    EXPECT_EQ(ctrl.GetSpareNode(), nullptr);
    EXPECT_EQ(ctrl.CommitWrite(), 0);
    EXPECT_EQ(ctrl.GetDataNodeCount(), 0u);
    EXPECT_EQ(ctrl.RellocNodeMainBuf(p, 8), QX3D_RGBD_E_CALLORDER);
    ASSERT_EQ(ctrl.Init(2, 8, 4, 0, 0), 0u);
    EXPECT_EQ(ctrl.GetBufList()->GetRingSize(), 3u);
}

}  // namespace
