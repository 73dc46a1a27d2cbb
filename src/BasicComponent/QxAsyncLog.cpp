// Asynchronous log: formatting, queuing, the writer thread and rotation.
#include "QxAsyncLog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "Qx3dRgbdApi.h"

namespace {

// The log mutex, the global log and its reference count. The mutex is never
// destroyed, so it stays usable by threads that still log during process
// exit.
CQXMutex& logMutex() {
    static CQxNoDestroy<CQXMutex> s_xMutex;
    return s_xMutex.Get();
}

CQxAsyncLog* g_pQxAsyncLog = nullptr;  // guarded by logMutex()
int g_nLogRefCount = 0;                // guarded by logMutex()
bool g_bLogStarted = false;            // the global log's Init succeeded; guarded by logMutex()

constexpr useconds_t kWriterIdleSleepUs = 5000;

// Names of the log files inside the log folder.
constexpr const char* kCurName = "Qx3dRgbd_00.log";
constexpr const char* kPrevName = "Qx3dRgbd_01.log";

// Opens the log folder pDirectory without following a link planted as the
// folder itself: such a link is replaced by a new folder (mode 0775, as the
// session makes it), as a link under a log file's name is replaced by a new
// file. -1 when no folder can be opened.
int openLogFolder(const char* pDirectory) {
    const int nFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(pDirectory, nFlags);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        struct stat stInfo;
        if (lstat(pDirectory, &stInfo) == 0 && S_ISLNK(stInfo.st_mode) && unlink(pDirectory) == 0 &&
            mkdir(pDirectory, 0775) == 0) {
            fd = open(pDirectory, nFlags);
        }
    }
    return fd;
}

// As fopen of pName in the folder nDirFd with "ab+" (nMode 1) or "wb+"
// (nMode 0), except that a link planted under the name is replaced by a file
// of its own, never followed: the log would otherwise be written into (or
// truncate) the file it points at. Null when the file cannot be opened.
FILE* openLogFileAt(int nDirFd, const char* pName, int nMode) {
    const int nFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (nMode == 1 ? O_APPEND : O_TRUNC);
    int fd = openat(nDirFd, pName, nFlags, 0666);
    if (fd < 0 && errno == ELOOP && unlinkat(nDirFd, pName, 0) == 0) {
        fd = openat(nDirFd, pName, nFlags | O_EXCL, 0666);
    }
    if (fd < 0) {
        return nullptr;
    }
    FILE* pFile = fdopen(fd, nMode == 1 ? "ab+" : "wb+");
    if (pFile == nullptr) {
        close(fd);
    }
    return pFile;
}

// Rotation of pCurrent to pPrevious, both in the folder nDirFd; the messages
// name them pCurPath and pPrevPath.
uint32_t backUpLogFileAt(int nDirFd, const char* pCurrent, const char* pPrevious, const char* pCurPath,
                         const char* pPrevPath) {
    if (faccessat(nDirFd, pCurrent, F_OK, 0) != 0) {
        puts("Failed find log file!\r");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (faccessat(nDirFd, pPrevious, F_OK, 0) == 0) {
        // As remove: a file, else an empty folder.
        int nRemoved = unlinkat(nDirFd, pPrevious, 0);
        if (nRemoved != 0 && errno == EISDIR) {
            nRemoved = unlinkat(nDirFd, pPrevious, AT_REMOVEDIR);
        }
        if (nRemoved == 0) {
            printf("succeed to delete the log file(%s)!\r\n", pPrevPath);
        } else {
            printf("fail to delete the log file(%s)!\r\n", pPrevPath);
        }
    }
    if (renameat(nDirFd, pCurrent, nDirFd, pPrevious) == 0) {
        printf("Success change the filename form (%s) to (%s)!\r\n", pCurPath, pPrevPath);
        return 0;
    }
    printf("Failed change the filename form (%s) to (%s)!\r\n", pCurPath, pPrevPath);
    // The current file is still there: the caller must append to it, not
    // truncate it.
    return QX3D_RGBD_E_RESOURCE;
}

// One line per event: the texts a line carries (keys and file names from the
// application, strings from the camera) may hold line breaks, which would
// forge whole lines, or escape sequences for whoever views the log. Every
// control character but a tab and the line's closing "\r\n" or "\n" is
// written as '?'; a line without any keeps its bytes.
void neutraliseControls(char* pLine, unsigned int nLength) {
    unsigned int nEnd = nLength;
    if (nEnd >= 1 && pLine[nEnd - 1] == '\n') {
        --nEnd;
        if (nEnd >= 1 && pLine[nEnd - 1] == '\r') {
            --nEnd;
        }
    }
    for (unsigned int i = 0; i < nEnd; ++i) {
        const unsigned char c = static_cast<unsigned char>(pLine[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            pLine[i] = '?';
        }
    }
}

// Formats the line prefix and message into pBuf (QX_LOG_LINE_SIZE bytes);
// returns the line length (at most QX_LOG_LINE_SIZE - 1).
unsigned int formatLine(char* pBuf, char* pFileName, int nLine, const char* pFormat, va_list args) {
    time_t tNow = time(nullptr);
    struct tm stTime;
    memset(&stTime, 0, sizeof(stTime));
    localtime_r(&tNow, &stTime);
    int nPrefix = snprintf(pBuf, QX_LOG_LINE_SIZE,
                           "[%04d-%02d-%02d %02d:%02d:%02d] | %20s-L%04d: ", stTime.tm_year + 1900, stTime.tm_mon + 1,
                           stTime.tm_mday, stTime.tm_hour, stTime.tm_min, stTime.tm_sec, GetFileName(pFileName), nLine);
    if (nPrefix < 0) {
        pBuf[0] = '\0';
        return 0;
    }
    if (static_cast<uint32_t>(nPrefix) < QX_LOG_LINE_SIZE - 1) {
        vsnprintf(pBuf + nPrefix, QX_LOG_LINE_SIZE - nPrefix, pFormat, args);
    }
    const unsigned int nLength = static_cast<unsigned int>(strnlen(pBuf, QX_LOG_LINE_SIZE - 1));
    neutraliseControls(pBuf, nLength);
    return nLength;
}

unsigned int formatLineF(char* pBuf, char* pFileName, int nLine, const char* pFormat, ...)
    __attribute__((format(printf, 4, 5)));
unsigned int formatLineF(char* pBuf, char* pFileName, int nLine, const char* pFormat, ...) {
    va_list args;
    va_start(args, pFormat);
    unsigned int nLength = formatLine(pBuf, pFileName, nLine, pFormat, args);
    va_end(args);
    return nLength;
}

// Shared body of QxWriteLog and QxWriteLogDebugMode; the caller holds the log
// mutex.
void writeLogLocked(_TRACE_LEVEL_ enLevel, char* pFileName, int nLine, const char* pFormat, va_list args) {
    if (pFileName == nullptr || static_cast<unsigned int>(enLevel) >= 5 || pFormat == nullptr) {
        return;
    }
    if (g_pQxAsyncLog == nullptr) {
        return;  // nothing would receive the line
    }
    char chLine[QX_LOG_LINE_SIZE];
    unsigned int nLength = formatLine(chLine, pFileName, nLine, pFormat, args);
    g_pQxAsyncLog->AddtoList(enLevel, chLine, nLength);
}

}  // namespace

// ---------------------------------------------------------------------------
CQxAsyncLog::CQxAsyncLog() = default;

CQxAsyncLog::~CQxAsyncLog() {
    Release();
    CQXMutexLock lock(&logMutex());
    if (g_pQxAsyncLog == this) {
        g_pQxAsyncLog = nullptr;
    }
}

void CQxAsyncLog::DeInit() { Release(); }

uint32_t CQxAsyncLog::Init(const char* pDirectory, unsigned int nSizeMB) {
    if (m_nRunning.load() != 0) {
        // The writer owns the file, the folder and their names while it
        // runs: reopening them here would race with it.
        return QX3D_RGBD_E_CALLORDER;
    }
    int nCur, nPrev;
    // The folder without its trailing slashes ("dir/" names the folder
    // "dir"): opened with them, a link planted as the folder would be
    // resolved through the slash before the open could refuse to follow it.
    char chFolder[sizeof(m_chCurPath)] = {0};
    if (pDirectory != nullptr && strnlen(pDirectory, sizeof(chFolder)) == sizeof(chFolder)) {
        nCur = nPrev = -1;  // no log path of the folder fits
    } else if (pDirectory != nullptr) {
        size_t nFolder = strlen(pDirectory);
        while (nFolder > 1 && pDirectory[nFolder - 1] == '/') {
            --nFolder;
        }
        memcpy(chFolder, pDirectory, nFolder);
        nCur = snprintf(m_chCurPath, sizeof(m_chCurPath), "%s/Qx3dRgbd_00.log", chFolder);
        nPrev = snprintf(m_chPrevPath, sizeof(m_chPrevPath), "%s/Qx3dRgbd_01.log", chFolder);
    } else {
        nCur = snprintf(m_chCurPath, sizeof(m_chCurPath), "Qx3dRgbd_00.log");
        nPrev = snprintf(m_chPrevPath, sizeof(m_chPrevPath), "Qx3dRgbd_01.log");
    }
    if (nCur < 0 || nPrev < 0 || nCur >= static_cast<int>(sizeof(m_chCurPath)) ||
        nPrev >= static_cast<int>(sizeof(m_chPrevPath))) {
        // A cut path would name another file.
        m_chCurPath[0] = m_chPrevPath[0] = '\0';
        return QX3D_RGBD_E_PARAMETER;
    }
    m_nSizeLimit = static_cast<uint64_t>(nSizeMB) << 20;  // 4096 MB and more do not wrap

    if (m_nDirFd >= 0) {
        close(m_nDirFd);
        m_nDirFd = -1;
    }
    uint32_t nRet = QX3D_RGBD_E_RESOURCE;
    if (pDirectory != nullptr) {
        m_nDirFd = openLogFolder(chFolder[0] != '\0' ? chFolder : "/");  // "" names "/Qx3dRgbd_00.log"
    }
    if (pDirectory == nullptr || m_nDirFd >= 0) {
        nRet = CreateOwnLogFile(1);
    }
    if (nRet != 0) {
        Release();
        printf("Failed create log file (%s)!\r\n", m_chCurPath);
        return nRet;
    }
    if (m_pBufCtrl == nullptr) {
        m_pBufCtrl = new (std::nothrow) CBufCtrl();
        if (m_pBufCtrl == nullptr ||
            m_pBufCtrl->Init(QX_LOG_RING_NODES, QX_LOG_LINE_SIZE, sizeof(uint32_t), 0, 0) != 0) {
            Release();
            return QX3D_RGBD_E_RESOURCE;
        }
    }
    if (m_hThread != nullptr) {
        // A writer that stopped itself (a rotation could not create the new
        // file) has ended or is ending: join it so a new one is started.
        QX_WaitForThreadEnd(m_hThread);
        QX_DestroyThread(m_hThread);
        m_hThread = nullptr;
    }
    m_nRunning.store(1);
    m_hThread = QX_CreateThread(nullptr, &CQxAsyncLog::WriteLogThread, this);
    if (m_hThread == nullptr) {
        Release();
        return QX3D_RGBD_E_RESOURCE;
    }
    return 0;
}

void CQxAsyncLog::Release() {
    m_nRunning.store(0);
    if (m_hThread != nullptr) {
        QX_WaitForThreadEnd(m_hThread);
        QX_DestroyThread(m_hThread);
        m_hThread = nullptr;
    }
    // Lines refused after the last one that fitted are reported here, now
    // that the writer is gone and the file is ours.
    if (m_nLostLines != 0 && m_pFile != nullptr && m_nLevel.load() >= TRACE_LEVEL_ERROR) {
        char chLine[QX_LOG_LINE_SIZE];
        unsigned int nLength = FormatLostNotice(chLine);
        fwrite(chLine, 1, nLength, m_pFile);
        fflush(m_pFile);
    }
    m_nLostLines = 0;
    delete m_pBufCtrl;
    m_pBufCtrl = nullptr;
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (m_nDirFd >= 0) {
        close(m_nDirFd);
        m_nDirFd = -1;
    }
}

uint32_t CQxAsyncLog::SetLevel(_TRACE_LEVEL_ enLevel) {
    if (static_cast<unsigned int>(enLevel) > TRACE_LEVEL_ALL) {
        return QX3D_RGBD_E_PARAMETER;
    }
    m_nLevel.store(enLevel);
    return 0;
}

void CQxAsyncLog::SetDebugMode(int nDebugMode) { m_nDebugMode.store(nDebugMode); }

int CQxAsyncLog::GetDebugMode() const { return m_nDebugMode.load(); }

unsigned int CQxAsyncLog::FormatLostNotice(char* pBuf) const {
    return formatLineF(pBuf, const_cast<char*>(__FILE__), __LINE__,
                       "[AddtoList] %u log lines lost: the log ring was full.\r\n", m_nLostLines);
}

uint32_t CQxAsyncLog::GetQueuedLines() { return m_pBufCtrl != nullptr ? m_pBufCtrl->GetDataNodeCount() : 0; }

uint32_t CQxAsyncLog::QueueLostNotice() {
    DATA_NODE* pNode = m_pBufCtrl->GetSpareNode();
    if (pNode == nullptr) {
        return QX3D_RGBD_E_RESOURCE;
    }
    char chLine[QX_LOG_LINE_SIZE];
    unsigned int nLength = FormatLostNotice(chLine);
    memset(pNode->pMainBuf, 0, pNode->nMainBufSize);
    memcpy(pNode->pMainBuf, chLine, nLength);
    pNode->nMainDataLen = nLength;
    uint32_t nLevel = TRACE_LEVEL_ERROR;
    memcpy(pNode->pSecondBuf, &nLevel, sizeof(nLevel));
    pNode->nSecondDataLen = sizeof(nLevel);
    m_pBufCtrl->CommitWrite();
    m_nLostLines = 0;
    return 0;
}

uint32_t CQxAsyncLog::AddtoList(_TRACE_LEVEL_ enLevel, char* pText, unsigned int nLength) {
    if (m_pBufCtrl == nullptr || m_nRunning.load() == 0) {
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_nLostLines != 0 && QueueLostNotice() != 0) {
        ++m_nLostLines;
        return QX3D_RGBD_E_RESOURCE;
    }
    DATA_NODE* pNode = m_pBufCtrl->GetSpareNode();
    if (pNode == nullptr) {
        ++m_nLostLines;
        return QX3D_RGBD_E_RESOURCE;
    }
    // The text must keep its terminating NUL inside the node.
    if (pText == nullptr || nLength >= pNode->nMainBufSize || pNode->pSecondBuf == nullptr ||
        pNode->nSecondBufSize < sizeof(uint32_t)) {
        return QX3D_RGBD_E_PARAMETER;
    }
    memset(pNode->pMainBuf, 0, pNode->nMainBufSize);
    memcpy(pNode->pMainBuf, pText, nLength);
    pNode->nMainDataLen = nLength;
    uint32_t nLevel = static_cast<uint32_t>(enLevel);
    memcpy(pNode->pSecondBuf, &nLevel, sizeof(nLevel));
    pNode->nSecondDataLen = sizeof(nLevel);
    m_pBufCtrl->CommitWrite();
    return 0;
}

uint32_t CQxAsyncLog::CreateLogFile(const char* pPath, int nMode) {
    if (pPath == nullptr || (nMode != 0 && nMode != 1)) {
        puts("Invaile input value!\r");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (strnlen(pPath, 257) > 256) {
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_nRunning.load() != 0) {
        return QX3D_RGBD_E_CALLORDER;  // the writer is using the file
    }
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_pFile = openLogFileAt(AT_FDCWD, pPath, nMode);
    return m_pFile != nullptr ? 0 : QX3D_RGBD_E_RESOURCE;
}

uint32_t CQxAsyncLog::CreateOwnLogFile(int nMode) {
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_pFile = openLogFileAt(m_nDirFd >= 0 ? m_nDirFd : AT_FDCWD, kCurName, nMode);
    return m_pFile != nullptr ? 0 : QX3D_RGBD_E_RESOURCE;
}

uint32_t CQxAsyncLog::BackUpOwnLogFile() {
    return backUpLogFileAt(m_nDirFd >= 0 ? m_nDirFd : AT_FDCWD, kCurName, kPrevName, m_chCurPath, m_chPrevPath);
}

uint32_t CQxAsyncLog::BackUpLogFile(const char* pCurrent, const char* pPrevious) {
    if (pCurrent == nullptr || pPrevious == nullptr) {
        puts("Invaile input value!\r");
        return QX3D_RGBD_E_PARAMETER;
    }
    char chCurrent[256];
    char chPrevious[256];
    const int nCurrent = snprintf(chCurrent, sizeof(chCurrent), "%s", pCurrent);
    const int nPrevious = snprintf(chPrevious, sizeof(chPrevious), "%s", pPrevious);
    if (nCurrent < 0 || nPrevious < 0 || nCurrent >= static_cast<int>(sizeof(chCurrent)) ||
        nPrevious >= static_cast<int>(sizeof(chPrevious))) {
        // A cut path would name another file, which would be deleted or
        // renamed in its place.
        puts("Invaile input value!\r");
        return QX3D_RGBD_E_PARAMETER;
    }
    return backUpLogFileAt(AT_FDCWD, chCurrent, chPrevious, chCurrent, chPrevious);
}

void* CQxAsyncLog::WriteLogThread(void* pArg) {
    if (pArg != nullptr) {
        static_cast<CQxAsyncLog*>(pArg)->WriteLogThreadProc();
    }
    return nullptr;
}

void CQxAsyncLog::WriteLogThreadProc() {
    for (;;) {
        DATA_NODE* pNode = m_pBufCtrl->GetDataNode();
        if (pNode == nullptr) {
            // Stop only once every queued line is written.
            if (m_nRunning.load() == 0) {
                break;
            }
            usleep(kWriterIdleSleepUs);
            continue;
        }
        uint32_t nLevel = 0;
        if (pNode->pSecondBuf != nullptr) {
            memcpy(&nLevel, pNode->pSecondBuf, sizeof(nLevel));
        }
        bool bStop = false;
        if (nLevel <= static_cast<uint32_t>(m_nLevel.load()) && m_pFile != nullptr) {
            const char* pText = reinterpret_cast<const char*>(pNode->pMainBuf);
            fwrite(pText, 1, strnlen(pText, pNode->nMainBufSize), m_pFile);
            fflush(m_pFile);
            long nPos = ftell(m_pFile);
            if (nPos >= 0 && static_cast<unsigned long>(nPos) >= m_nSizeLimit) {
                fclose(m_pFile);
                m_pFile = nullptr;
                if (BackUpOwnLogFile() != 0) {
                    printf("Failed renmame logfile name (%s) to (%s)!\r\n", m_chCurPath, m_chPrevPath);
                    // Keep logging into the current file rather than going
                    // silent for the rest of the process.
                    CreateOwnLogFile(1);
                } else if (CreateOwnLogFile(0) != 0) {
                    printf("Failed create log file (%s)!\r\n", m_chCurPath);
                    bStop = true;
                }
            }
        }
        m_pBufCtrl->CommitRead();
        if (bStop) {
            m_nRunning.store(0);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
uint32_t CreateAsyncLog(const char* pDirectory, unsigned int nSizeMB) {
    CQXMutexLock lock(&logMutex());
    if (g_pQxAsyncLog == nullptr) {
        CQxAsyncLog* pLog = new (std::nothrow) CQxAsyncLog();
        if (pLog == nullptr) {
            return QX3D_RGBD_E_RESOURCE;
        }
        g_pQxAsyncLog = pLog;
        g_bLogStarted = false;
    }
    uint32_t nRet = 0;
    if (!g_bLogStarted) {
        // A new log, or one whose start failed while its caller still holds
        // that reference: start it with these arguments.
        nRet = g_pQxAsyncLog->Init(pDirectory, nSizeMB) == 0 ? 0 : QX3D_RGBD_E_RESOURCE;
        g_bLogStarted = nRet == 0;
    }
    // A failed start holds a reference too, which the caller's DestroyAsyncLog
    // drops: that clean-up must not drop the reference of a session that
    // started in between.
    ++g_nLogRefCount;
    return nRet;
}

void DestroyAsyncLog() {
    CQXMutexLock lock(&logMutex());
    if (g_nLogRefCount > 0) {
        --g_nLogRefCount;
    }
    if (g_nLogRefCount == 0 && g_pQxAsyncLog != nullptr) {
        CQxAsyncLog* pLog = g_pQxAsyncLog;
        delete pLog;  // joins the writer after it drained the ring
        g_pQxAsyncLog = nullptr;
    }
}

void QxLog_SetLevel(_TRACE_LEVEL_ enLevel) {
    CQXMutexLock lock(&logMutex());
    if (g_pQxAsyncLog != nullptr) {
        g_pQxAsyncLog->SetLevel(enLevel);
    }
}

void QxLog_SetDebugMode(int nDebugMode) {
    CQXMutexLock lock(&logMutex());
    if (g_pQxAsyncLog != nullptr) {
        g_pQxAsyncLog->SetDebugMode(nDebugMode != 0 ? 1 : 0);
    }
}

void QxWriteLog(_TRACE_LEVEL_ enLevel, char* pFileName, int nLine, const char* pFormat, ...) {
    CQXMutexLock lock(&logMutex());
    va_list args;
    va_start(args, pFormat);
    writeLogLocked(enLevel, pFileName, nLine, pFormat, args);
    va_end(args);
}

void QxWriteLogDebugMode(_TRACE_LEVEL_ enLevel, char* pFileName, int nLine, const char* pFormat, ...) {
    CQXMutexLock lock(&logMutex());
    if (g_pQxAsyncLog == nullptr || g_pQxAsyncLog->GetDebugMode() == 0) {
        return;
    }
    va_list args;
    va_start(args, pFormat);
    writeLogLocked(enLevel, pFileName, nLine, pFormat, args);
    va_end(args);
}

char* GetFileName(char* pPath) {
    if (pPath == nullptr) {
        return nullptr;
    }
    char* pSlash = strrchr(pPath, '/');
    char* pBackslash = strrchr(pPath, '\\');
    char* pLast = pSlash;
    if (pBackslash != nullptr && (pLast == nullptr || pBackslash > pLast)) {
        pLast = pBackslash;
    }
    return pLast != nullptr ? pLast + 1 : pPath;
}
