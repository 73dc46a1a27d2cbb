// Thin platform layer of the device layer: recursive mutexes, threads, the
// ini-file reader and a few small utilities. The rest of the device layer
// reaches POSIX only through these functions.
#ifndef QX_QX_PLATFORM_H_
#define QX_QX_PLATFORM_H_

#include <new>
#include <pthread.h>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// Mutexes. Every mutex of the device layer is recursive. A null argument makes
// each wrapper do nothing; POSIX results are not reported.
// ---------------------------------------------------------------------------
void LINUX_InitializeCriticalSection(pthread_mutex_t* pMutex);
void LINUX_EnterCriticalSection(pthread_mutex_t* pMutex);
void LINUX_LeaveCriticalSection(pthread_mutex_t* pMutex);
void LINUX_DeleteCriticalSection(pthread_mutex_t* pMutex);

// Thread-attribute record of QX_CreateThread: accepted and ignored (threads
// always get the default attributes).
typedef struct _QX_THREAD_ATTR_ {
    int nReserved;
} QX_THREAD_ATTR;

typedef void* (*QX_THREAD_ROUTINE)(void*);

extern "C" {
// pMutex points to a pthread_mutex_t (or a CQXMutex, whose address is its
// mutex's address).
void QX_InitializeMutex(void* pMutex);
void QX_EnterMutex(void* pMutex);
void QX_LeaveMutex(void* pMutex);
void QX_DeleteMutex(void* pMutex);

// Starts a thread with default attributes. Returns an owned handle (a heap
// block holding the pthread_t) or null when the block or the thread could
// not be created. Join with QX_WaitForThreadEnd, then free with
// QX_DestroyThread.
void* QX_CreateThread(QX_THREAD_ATTR* pAttr, QX_THREAD_ROUTINE pRoutine, void* pArg);
// Joins the thread; always 0 (also for a null handle).
int QX_WaitForThreadEnd(void* hThread);
// Frees a joined thread's handle: 0, or 1 for a null handle.
int QX_DestroyThread(void* hThread);
// Ends the calling thread; does not return.
[[noreturn]] void QX_EndThread(void);
}

void* LINUX_CreateThread(QX_THREAD_ATTR* pAttr, QX_THREAD_ROUTINE pRoutine, void* pArg);
int LINUX_WaitForThreadEnd(void* hThread);
int LINUX_DestroyThread(void* hThread);
[[noreturn]] void LINUX_EndThread(void);

// One recursive mutex. The object's address is its mutex's address, so the
// QX_ wrappers take the object itself. No copy.
class CQXMutex {
public:
    CQXMutex();
    ~CQXMutex();
    CQXMutex(const CQXMutex&) = delete;
    CQXMutex& operator=(const CQXMutex&) = delete;

private:
    pthread_mutex_t m_xMutex;
};

// Holds one T in static storage and never destroys it: for process-wide
// objects (mutexes) that threads may still use while the process exits.
template <class T>
class CQxNoDestroy {
public:
    CQxNoDestroy() { new (m_chStorage) T(); }
    T& Get() { return *std::launder(reinterpret_cast<T*>(m_chStorage)); }

private:
    alignas(T) unsigned char m_chStorage[sizeof(T)];
};

// Scoped hold of a CQXMutex (or any QX_ mutex); a null mutex is not taken.
class CQXMutexLock {
public:
    explicit CQXMutexLock(void* pMutex) : m_pMutex(pMutex) { QX_EnterMutex(m_pMutex); }
    ~CQXMutexLock() { QX_LeaveMutex(m_pMutex); }
    CQXMutexLock(const CQXMutexLock&) = delete;
    CQXMutexLock& operator=(const CQXMutexLock&) = delete;

private:
    void* m_pMutex;
};

// ---------------------------------------------------------------------------
// Ini-file reader ("[section]" lines, "key = value" lines). See the .cpp for
// the exact line rules.
// ---------------------------------------------------------------------------

// Value of key in section, converted with base 0 (decimal, 0x hex, 0 octal);
// the default when the file, section or key is missing or the value is 0.
int Linux_GetPrivateProfileInt(const char* lpAppName, const char* lpKeyName, int nDefault, const char* lpFileName);

// Text of key in section into lpReturnedString (nSize bytes, always
// NUL-terminated when nSize >= 1; nothing is written when nSize is 0).
// An empty key lists the key names of the section, an empty section lists
// the section names (each name followed by a NUL, the list by one more NUL).
// Returns the number of characters placed (see the .cpp for the list modes).
unsigned long Linux_GetPrivateProfileString(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                                            char* lpReturnedString, unsigned long nSize, const char* lpFileName);

// ---------------------------------------------------------------------------
// Utilities
// ---------------------------------------------------------------------------

// Build stamp "YYMMDD_hh:mm:ss" of this library into pOut (callers give 256
// bytes).
void GetMyVersion(char* pOut);
// Millisecond clock of the elapsed-time log lines; 0.0 on this platform.
double MyMilliseconds();
// No effect; 0.
int SetTime();
// Diagnostic printing, switched off: no effect.
void QX_DebugInfo(char* pFormat, ...);
void QX_RunInfo(char* pFormat, ...);
// Splits strText at every strDelim and stores each token converted as hex
// (strtoul base 16) into pOut; returns the count. pOut needs room for every
// token; strDelim must not be empty.
int MySplit(std::string strText, std::string strDelim, unsigned int* pOut);

// Opens pPath to read as fopen's "r" does, without waiting: opening a FIFO
// blocks until a writer comes, and its data are whatever that writer sends.
// Only a regular file of at most QX_READ_FILE_MAX_BYTES is read: null for a
// FIFO, a socket, a device (one such as /dev/zero never ends its data, a
// terminal waits for input), a folder or a larger file, as for a file that
// cannot be opened. The files read this way (configuration, calibration)
// hold a few kilobytes; a huge one (a sparse file made in a shared folder)
// would take the ini reader hours to go through and the XML reader as much
// memory as its size.
constexpr long long QX_READ_FILE_MAX_BYTES = 16LL << 20;
FILE* QX_OpenFileToRead(const char* pPath);

// Folder prefix written by the application (never by the library), 256
// bytes, not necessarily terminated.
extern "C" char g_strCurrentDllPath[256];

// Path of the configuration file that the session reads its buffer-node
// count from: "%s./%s" with the application-written g_strCurrentDllPath
// (read at most 256 bytes, never trusted to be terminated) and
// "Qx3dRgbdCfg.ini". Returns false when pOut (nSize bytes) cannot hold the
// whole path; pOut then holds an empty string.
namespace qx::device {
bool buildCfgFilePath(char* pOut, unsigned long nSize);
}  // namespace qx::device

#endif  // QX_QX_PLATFORM_H_
