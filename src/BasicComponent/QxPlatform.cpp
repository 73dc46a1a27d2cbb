// Mutex and thread wrappers over POSIX threads, and small utilities.
#include "QxPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------
void LINUX_InitializeCriticalSection(pthread_mutex_t* pMutex) {
    // A null mutex is ignored here and in the enter, leave and delete wrappers below, so those
    // calls do nothing.
    if (pMutex == nullptr) {
        return;
    }
    pthread_mutexattr_t stAttr;
    pthread_mutexattr_init(&stAttr);
    // The mutex is recursive: a thread that already holds it may lock it again without deadlock,
    // and it stays held until each lock has its own unlock.
    pthread_mutexattr_settype(&stAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(pMutex, &stAttr);
    pthread_mutexattr_destroy(&stAttr);
}

void LINUX_EnterCriticalSection(pthread_mutex_t* pMutex) {
    if (pMutex != nullptr) {
        pthread_mutex_lock(pMutex);
    }
}

void LINUX_LeaveCriticalSection(pthread_mutex_t* pMutex) {
    if (pMutex != nullptr) {
        pthread_mutex_unlock(pMutex);
    }
}

void LINUX_DeleteCriticalSection(pthread_mutex_t* pMutex) {
    if (pMutex != nullptr) {
        pthread_mutex_destroy(pMutex);
    }
}

extern "C" {

// These C wrappers take an untyped pointer, which must point at storage for a pthread_mutex_t.
void QX_InitializeMutex(void* pMutex) { LINUX_InitializeCriticalSection(static_cast<pthread_mutex_t*>(pMutex)); }

void QX_EnterMutex(void* pMutex) { LINUX_EnterCriticalSection(static_cast<pthread_mutex_t*>(pMutex)); }

void QX_LeaveMutex(void* pMutex) { LINUX_LeaveCriticalSection(static_cast<pthread_mutex_t*>(pMutex)); }

void QX_DeleteMutex(void* pMutex) { LINUX_DeleteCriticalSection(static_cast<pthread_mutex_t*>(pMutex)); }

void* QX_CreateThread(QX_THREAD_ATTR* pAttr, QX_THREAD_ROUTINE pRoutine, void* pArg) {
    return LINUX_CreateThread(pAttr, pRoutine, pArg);
}

int QX_WaitForThreadEnd(void* hThread) { return LINUX_WaitForThreadEnd(hThread); }

int QX_DestroyThread(void* hThread) { return LINUX_DestroyThread(hThread); }

void QX_EndThread(void) { LINUX_EndThread(); }

}  // extern "C"

CQXMutex::CQXMutex() { QX_InitializeMutex(&m_xMutex); }

CQXMutex::~CQXMutex() { QX_DeleteMutex(&m_xMutex); }

// The object is nothing but its mutex, so its size is exactly a pthread_mutex_t.
static_assert(sizeof(CQXMutex) == sizeof(pthread_mutex_t), "CQXMutex holds only its mutex");

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------
void* LINUX_CreateThread(QX_THREAD_ATTR* /*pAttr*/, QX_THREAD_ROUTINE pRoutine, void* pArg) {
    // A thread without a routine would jump to address 0 when it runs.
    if (pRoutine == nullptr) {
        return nullptr;
    }
    // The thread handle is a heap-held pthread_t. The caller joins with LINUX_WaitForThreadEnd
    // before freeing with LINUX_DestroyThread, because the join reads the id that the free
    // releases.
    pthread_t* pThread = static_cast<pthread_t*>(malloc(sizeof(pthread_t)));
    if (pThread == nullptr) {
        return nullptr;
    }
    // If creation fails, the allocation is freed and null returned, so there is no handle left to
    // destroy.
    if (pthread_create(pThread, nullptr, pRoutine, pArg) != 0) {
        free(pThread);
        printf("*******************pthread_create fail \n");
        return nullptr;
    }
    return pThread;
}

int LINUX_WaitForThreadEnd(void* hThread) {
    if (hThread == nullptr) {
        return 0;
    }
    // A failed join is only printed; the result is 0 either way, and the handle still has to be
    // passed to LINUX_DestroyThread.
    if (pthread_join(*static_cast<pthread_t*>(hThread), nullptr) != 0) {
        printf("*******************thread join fail \n");
    }
    return 0;
}

int LINUX_DestroyThread(void* hThread) {
    if (hThread == nullptr) {
        // Null gives 1. Otherwise this only frees the handle; it neither joins nor stops the
        // thread.
        return 1;
    }
    free(hThread);
    return 0;
}

// pthread_exit ends the calling thread and never returns.
void LINUX_EndThread(void) { pthread_exit(nullptr); }

// ---------------------------------------------------------------------------
// Utilities
// ---------------------------------------------------------------------------
void GetMyVersion(char* pOut) {
    if (pOut == nullptr) {
        return;
    }
    static const char* const s_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* pDate = __DATE__;  // "Mmm dd yyyy"
    const char* pTime = __TIME__;  // "hh:mm:ss"
    // The month stays 0 when no name matches.
    int nMonth = 0;
    for (int i = 0; i < 12; ++i) {
        if (strstr(pDate, s_months[i]) != nullptr) {
            nMonth = i + 1;
            break;
        }
    }
    char chYear[5] = {pDate[7], pDate[8], pDate[9], pDate[10], 0};
    char chDay[3] = {pDate[4], pDate[5], 0};
    // __DATE__ pads a one-digit day with a space, which atoi skips. Subtracting 2000 leaves a
    // two-digit year, so the stamp reads YYMMDD_hh:mm:ss.
    int nYear = atoi(chYear) - 2000;
    int nDay = atoi(chDay);
    char chStamp[128];
    snprintf(chStamp, sizeof(chStamp), "%02d%02d%02d_%s", nYear, nMonth, nDay, pTime);
    strcpy(pOut, chStamp);
}

double MyMilliseconds() { return 0.0; }

int SetTime() { return 0; }

void QX_DebugInfo(char* /*pFormat*/, ...) {}

void QX_RunInfo(char* /*pFormat*/, ...) {}

int MySplit(std::string strText, std::string strDelim, unsigned int* pOut) {
    if (strText.empty() || strDelim.empty() || pOut == nullptr) {
        return 0;
    }
    // A delimiter is appended so the last token ends like the others. With "1a,ff" and ",", the
    // tokens are "1a" (26) and "ff" (255), and the count is 2. An empty token between two
    // delimiters gives 0.
    strText += strDelim;
    int nCount = 0;
    std::string::size_type nPos = 0;
    while (nPos < strText.size()) {
        std::string::size_type nFound = strText.find(strDelim, nPos);
        if (nFound == std::string::npos) {
            break;
        }
        std::string strToken = strText.substr(nPos, nFound - nPos);
        // Each token is read as hexadecimal; text that strtoul cannot parse becomes 0.
        pOut[nCount++] = static_cast<unsigned int>(strtoul(strToken.c_str(), nullptr, 16));
        nPos = nFound + strDelim.size();
    }
    return nCount;
}

bool qx::device::buildCfgFilePath(char* pOut, unsigned long nSize) {
    if (pOut == nullptr || nSize == 0) {
        return false;
    }
    // The application owns g_strCurrentDllPath and need not terminate it.
    size_t nPrefix = strnlen(g_strCurrentDllPath, sizeof(g_strCurrentDllPath));
    // "%.*s" reads at most nPrefix characters, so an unterminated prefix is not overrun. The
    // result is the prefix followed by "./Qx3dRgbdCfg.ini".
    int nLen = snprintf(pOut, nSize, "%.*s./%s", static_cast<int>(nPrefix), g_strCurrentDllPath, "Qx3dRgbdCfg.ini");
    // On an encoding error or truncation the output is emptied and false is returned, so a partial
    // path is never used.
    if (nLen < 0 || static_cast<unsigned long>(nLen) >= nSize) {
        pOut[0] = '\0';
        return false;
    }
    return true;
}

FILE* QX_OpenFileToRead(const char* pPath) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device before its type is checked.
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    const int nFd = open(pPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0) {
        return nullptr;
    }
    struct stat stInfo;
    const int nFlags = fcntl(nFd, F_GETFL);
    // Only regular files no larger than QX_READ_FILE_MAX_BYTES are accepted. Non-blocking mode is
    // then cleared so that reads wait normally.
    if (fstat(nFd, &stInfo) != 0 || !S_ISREG(stInfo.st_mode) || stInfo.st_size > QX_READ_FILE_MAX_BYTES || nFlags < 0 ||
        fcntl(nFd, F_SETFL, nFlags & ~O_NONBLOCK) != 0) {
        close(nFd);
        return nullptr;
    }
    FILE* pFile = fdopen(nFd, "r");
    // On success the FILE owns the descriptor and fclose closes it. On failure the descriptor is
    // closed here.
    if (pFile == nullptr) {
        close(nFd);
    }
    return pFile;
}
