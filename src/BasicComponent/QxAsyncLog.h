// Asynchronous text log of the device layer.
//
// A caller formats one line and drops it into a ring of preallocated nodes;
// one writer thread per process drains the ring into
// "<dir>/Qx3dRgbd_00.log", rotating it to "<dir>/Qx3dRgbd_01.log" when it
// reaches the size limit. The log is process-wide and reference-counted:
// CreateAsyncLog / DestroyAsyncLog pair per user; the last destroy stops the
// writer after it has written every queued line.
//
// Line format: "[YYYY-MM-DD hh:mm:ss] | <file, right-aligned in 20>-L<line>: "
// followed by the message (at most 8191 characters in all). Callers end
// their messages with "\r\n".
//
// Lock order: the log mutex, then the ring's mutex; callers may log while
// holding a handle's or the factory's mutex.
#ifndef QX_QX_ASYNC_LOG_H_
#define QX_QX_ASYNC_LOG_H_

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "BufCtrl.h"

// Anything passed as a format to the log must be a literal: outside text
// goes through "%s".
#pragma GCC diagnostic warning "-Wformat-security"

// Level of a line and of the log: a line is written when its level is at
// most the log's level (so 4 writes everything, 1 only errors).
typedef enum _TRACE_LEVEL_ {
    TRACE_LEVEL_NULL = 0,
    TRACE_LEVEL_ERROR = 1,
    TRACE_LEVEL_WARNING = 2,
    TRACE_LEVEL_INFO = 3,
    TRACE_LEVEL_ALL = 4
} _TRACE_LEVEL_;

// Longest line including its terminating NUL.
constexpr uint32_t QX_LOG_LINE_SIZE = 8192;
// Ring nodes requested by the log: the largest count the ring accepts.
constexpr uint32_t QX_LOG_RING_NODES = QX_BUFLIST_MAX_NODES;
// Size limit of the log file until Init replaces it.
constexpr uint32_t QX_LOG_DEFAULT_LIMIT = 0x500000;

class CQxAsyncLog {
public:
    CQxAsyncLog();
    ~CQxAsyncLog();
    CQxAsyncLog(const CQxAsyncLog&) = delete;
    CQxAsyncLog& operator=(const CQxAsyncLog&) = delete;

    // Opens "<dir>/Qx3dRgbd_00.log" for appending (current directory for a
    // null dir), sets the size limit to nSizeMB MB, creates the ring and
    // starts the writer. The folder is opened once, never through a link (a
    // link planted as the folder is replaced by a new folder, mode 0775),
    // and the log files are made and rotated in the folder so opened. 0,
    // 0x80060003 (already running: Release first), 0x80060004 (path too
    // long) or 0x80060005.
    uint32_t Init(const char* pDirectory, unsigned int nSizeMB);
    void DeInit();
    // Stops the writer after it has drained the ring, frees the ring, closes
    // the file.
    void Release();

    // Levels above 4 give 0x80060004 and keep the old level.
    uint32_t SetLevel(_TRACE_LEVEL_ enLevel);
    int GetLevel() const { return m_nLevel.load(std::memory_order_relaxed); }
    void SetDebugMode(int nDebugMode);
    int GetDebugMode() const;
    bool IsRunning() const { return m_nRunning.load() != 0; }

    // Queues one line of nLength characters (plus its NUL). 0; 0x80060003
    // (no ring or not running); 0x80060005 (ring full: the line is counted
    // as lost and reported by the next line that fits); 0x80060004 (line
    // does not fit a node with its NUL).
    uint32_t AddtoList(_TRACE_LEVEL_ enLevel, char* pText, unsigned int nLength);

    // Opens pPath with mode 1 "ab+" (append) or 0 "wb+" (truncate); a link
    // under that name is replaced by a new file, never followed.
    // 0x80060004 for a null or over-long path or another mode, 0x80060003
    // while the log is running (the writer owns the file), 0x80060005 when
    // the file cannot be opened.
    uint32_t CreateLogFile(const char* pPath, int nMode);
    // Rotation: removes the previous file, renames the current one to it.
    // 0x80060004 for a null path, a path of 256 characters or more, or a
    // missing current file, else 0.
    uint32_t BackUpLogFile(const char* pCurrent, const char* pPrevious);

    static void* WriteLogThread(void* pArg);
    void WriteLogThreadProc();

    // Lines refused since the last report because the ring was full.
    uint32_t GetLostLines() const { return m_nLostLines; }
    // Lines waiting in the ring.
    uint32_t GetQueuedLines();

private:
    uint32_t QueueLostNotice();
    unsigned int FormatLostNotice(char* pBuf) const;
    // CreateLogFile and BackUpLogFile on the log's own files, in the folder
    // Init opened.
    uint32_t CreateOwnLogFile(int nMode);
    uint32_t BackUpOwnLogFile();

    FILE* m_pFile = nullptr;
    CBufCtrl* m_pBufCtrl = nullptr;
    std::atomic<int> m_nRunning{0};
    void* m_hThread = nullptr;
    std::atomic<int> m_nLevel{TRACE_LEVEL_NULL};
    std::atomic<int> m_nDebugMode{0};
    char m_chCurPath[256] = {0};
    char m_chPrevPath[256] = {0};
    int m_nDirFd = -1;                             // the folder Init opened; -1: the current directory
    uint64_t m_nSizeLimit = QX_LOG_DEFAULT_LIMIT;  // bytes
    uint32_t m_nLostLines = 0;                     // guarded by the log mutex
};

// ---------------------------------------------------------------------------
// Global interface over the one process-wide log.
// ---------------------------------------------------------------------------

// Creates the log on first use (and starts it with the two arguments) or
// adds a reference to the existing one. 0, or 0x80060005 when the log could
// not be started: the caller then holds a reference to the stopped log and
// drops it with DestroyAsyncLog; until then the next CreateAsyncLog tries to
// start that log with its own arguments.
uint32_t CreateAsyncLog(const char* pDirectory, unsigned int nSizeMB);
// Drops one reference; the last one destroys the log.
void DestroyAsyncLog();
void QxLog_SetLevel(_TRACE_LEVEL_ enLevel);
void QxLog_SetDebugMode(int nDebugMode);
// Formats one line and queues it; silent on every failure. A null source
// path or a level of 5 or more writes nothing.
void QxWriteLog(_TRACE_LEVEL_ enLevel, char* pFileName, int nLine, const char* pFormat, ...)
    __attribute__((format(printf, 4, 5)));
// As QxWriteLog, but only while a log exists and its debug mode is on.
void QxWriteLogDebugMode(_TRACE_LEVEL_ enLevel, char* pFileName, int nLine, const char* pFormat, ...)
    __attribute__((format(printf, 4, 5)));
// Base name of a path (after its last '/' or '\\'); null for null.
char* GetFileName(char* pPath);

// Convenience forms that fill in the source position.
#define QX_WRITE_LOG(level, ...) QxWriteLog((level), const_cast<char*>(__FILE__), __LINE__, __VA_ARGS__)
#define QX_WRITE_LOG_DEBUG(level, ...) QxWriteLogDebugMode((level), const_cast<char*>(__FILE__), __LINE__, __VA_ARGS__)

#endif  // QX_QX_ASYNC_LOG_H_
