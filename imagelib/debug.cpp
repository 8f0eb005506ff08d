/*
 * Writes the image library's text logs and raw dumps into one configurable folder and finds the
 * folder of the library itself. The settings functions store a level and a folder; MDBG filters
 * each message by level, builds its text in a local buffer, then appends it to the named file,
 * which it opens and closes for every message. The folder, the table of names and the file writes
 * share one lock, while the level is atomic so that a filtered message costs no locking. Level 0
 * silences both messages and dumps.
 */
#include "imagelib/debug.h"

#include "core/DbgPrint.h"
#include "core/dbg.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kQZModule[] = "debug";

constexpr int kLogNames = 50;
constexpr size_t kLogNameMax = 50;
constexpr off_t kLogSizeLimit = 0x4000000;   // 64 MiB
constexpr int kOpenAttempts = 1024;
constexpr size_t kMessageMax = 2048;
// Holds the longest folder (255), its final '/', a name of 50 and the terminator, 307 bytes in
// all, so a path is never cut.
constexpr size_t kFilePathMax = QZ_DEBUG_PATH_MAX + 2 + kLogNameMax + 1;

struct LogName {
    char szName[kLogNameMax + 1];
    uint64_t ulLines;
};

std::atomic<uint32_t> nDebugLevel{0};
std::atomic<bool> nQZSetDebugMode{false};

// Guards the folder, the table of log names and every write to a log file.
std::mutex& LogLock()
{
    // The mutex is not recursive: code that holds it must not call MDBG or QZLOG, which would lock
    // it again.
    static std::mutex lock;
    return lock;
}
char DebugPath[QZ_DEBUG_PATH_MAX + 2] = "/tmp/";
LogName LogNames[kLogNames];
int nLogNames = 0;

// Under LogLock. Null when the table is full.
LogName* FindLogName(const char* pszName)
{
    // Entries are never removed and the table never moves, so the returned pointer stays valid.
    // With 50 names taken, a new one gets null and MDBG drops its message.
    for (int i = 0; i < nLogNames; ++i)
        if (std::strcmp(LogNames[i].szName, pszName) == 0)
            return &LogNames[i];
    if (nLogNames >= kLogNames)
        return nullptr;
    LogName* p = &LogNames[nLogNames++];
    std::snprintf(p->szName, sizeof p->szName, "%s", pszName);
    // Zero marks a file that has had no message yet; MDBG then writes the start header first.
    p->ulLines = 0;
    return p;
}

bool IsTransientOpenError(int nError)
{
    // Interrupted calls and exhausted descriptors may clear up, so they are worth another try;
    // other errors, such as a missing folder, end the attempts at once.
    return nError == EINTR || nError == EAGAIN || nError == EMFILE || nError == ENFILE;
}

// Appends to the file without following a link; new files are private.
int OpenLogFile(const char* pszPath)
{
    for (int i = 0; i < kOpenAttempts; ++i) {
        const int fd = open(pszPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || !IsTransientOpenError(errno))
            return fd;
    }
    return -1;
}

void WriteAll(int fd, const char* p, size_t n)
{
    // A write may take only part of the data, so the loop goes on from where it stopped. Any error
    // but an interruption drops the rest silently.
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Bounded append of formatted text to a line buffer.
void Append(char* pszLine, size_t nSize, size_t* pnUsed, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
void Append(char* pszLine, size_t nSize, size_t* pnUsed, const char* pszFormat, ...)
{
    if (*pnUsed + 1 >= nSize)
        return;
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(pszLine + *pnUsed, nSize - *pnUsed, pszFormat, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what fitted, so the count is capped to keep
    // *pnUsed on the terminator. With nSize 10, 4 used and 8 more characters, it becomes 9.
    if (n > 0)
        *pnUsed += static_cast<size_t>(n) < nSize - *pnUsed ? static_cast<size_t>(n) : nSize - *pnUsed - 1;
}

bool PassesLevel(uint32_t dwCurrent, uint32_t dwLevel)
{
    if (dwCurrent == 0)
        return false;
    // A message passes by number or when both sides carry the timestamp bit. QZ_LV_DETAIL (5)
    // fails at level 3 but passes at 0x80000001, although 1 is below 5.
    return (dwCurrent & QZ_DEBUG_LEVEL_MASK) >= (dwLevel & QZ_DEBUG_LEVEL_MASK) ||
           ((dwLevel & QZ_DEBUG_TIMESTAMP) && (dwCurrent & QZ_DEBUG_TIMESTAMP));
}

} // namespace

uint32_t jpgGetDebugLevel() { return nDebugLevel.load(std::memory_order_relaxed); }

bool jpgHasDebugInfo() { return nQZSetDebugMode.load(); }

bool jpgSetDebugInfo(uint32_t dwLevel, const char* pszFolder)
{
    // Low four bits above 4 switch memory accounting on as well: level 5 is stored as 0x20000005.
    if ((dwLevel & 0xF) > 4)
        dwLevel |= QZ_DEBUG_ACCOUNTING;
    const char* pszUse = pszFolder && *pszFolder ? pszFolder : "./";
    const size_t n = std::strlen(pszUse);
    std::lock_guard<std::mutex> lock(LogLock());
    // The level takes effect even if the folder is refused below.
    nDebugLevel = dwLevel;
    nQZSetDebugMode = true;
    // A cut folder text could name another folder: refuse it instead.
    if (n > QZ_DEBUG_PATH_MAX)
        return false;
    std::snprintf(DebugPath, sizeof DebugPath, "%s%s", pszUse, pszUse[n - 1] == '/' ? "" : "/");
    // The result is ignored because the folder usually exists already. Only the last path
    // component can be created.
    if (pszFolder && *pszFolder && dwLevel != 0)
        mkdir(pszFolder, 0700);
    return true;
}

void DebugVarInitilize()
{
    // Checking the flag under the lock keeps settings made by jpgSetDebugInfo from being
    // overwritten by these defaults.
    std::lock_guard<std::mutex> lock(LogLock());
    if (nQZSetDebugMode)
        return;
    nDebugLevel = 0;
    std::snprintf(DebugPath, sizeof DebugPath, "%s", "/tmp/");
    nQZSetDebugMode = true;
}

size_t jpgGetDebugPath(char* pszBuffer, size_t nSize)
{
    if (!pszBuffer || nSize == 0)
        return 0;
    std::lock_guard<std::mutex> lock(LogLock());
    std::snprintf(pszBuffer, nSize, "%s", DebugPath);
    return std::strlen(pszBuffer);
}

void MDBG(uint32_t dwLevel, const char* pszName, const char* pszPrefix, const char* pszFormat, ...)
{
    if (!PassesLevel(jpgGetDebugLevel(), dwLevel))
        return;
    if (!pszName)
        pszName = "";
    // A longer name would be cut in the table and never match again, taking a new entry for each
    // message.
    if (std::strlen(pszName) > kLogNameMax)
        return;
    const char* pszFile = *pszName ? pszName : QZ_LOG_FILE;

    char szText[kMessageMax];
    size_t nText = 0;
    szText[0] = '\0';
    if ((dwLevel & QZ_DEBUG_TIMESTAMP) && pszFormat) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Milliseconds of the monotonic clock, not the time of day: 12 s and 345678901 ns give
        // 12345.
        const unsigned long ulMs =
            static_cast<unsigned long>(ts.tv_sec) * 1000UL + static_cast<unsigned long>(ts.tv_nsec / 1000000);
        Append(szText, sizeof szText, &nText, "%11lu => ", ulMs);
    }
    if (pszPrefix)
        Append(szText, sizeof szText, &nText, "%s", pszPrefix);
    if (pszFormat && nText + 1 < sizeof szText) {
        va_list args;
        va_start(args, pszFormat);
        const int n = std::vsnprintf(szText + nText, sizeof szText - nText, pszFormat, args);
        va_end(args);
        if (n > 0)
            nText += static_cast<size_t>(n) < sizeof szText - nText ? static_cast<size_t>(n) : sizeof szText - nText - 1;
    }

    // The text is complete before the lock is taken, so formatting does not hold up other threads.
    std::lock_guard<std::mutex> lock(LogLock());
    LogName* pName = FindLogName(pszFile);
    if (!pName)
        return;
    char szPath[kFilePathMax];
    std::snprintf(szPath, sizeof szPath, "%s%s", DebugPath, pszFile);
    const int fd = OpenLogFile(szPath);
    if (fd < 0)
        return;
    // Before the first message to a name, a file above 64 MiB is emptied. O_APPEND makes the
    // following writes start at the new end.
    if (pName->ulLines == 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > kLogSizeLimit && ftruncate(fd, 0) == 0) {
            static const char kDeleted[] = "Delete the previous log data.\n";
            WriteAll(fd, kDeleted, sizeof kDeleted - 1);
        }
        const time_t now = time(nullptr);
        tm t;
        char szTime[64] = "";
        if (localtime_r(&now, &t))
            asctime_r(&t, szTime);
        char szStart[96];
        size_t nStart = 0;
        Append(szStart, sizeof szStart, &nStart, "\nStart time:\t%s\n", szTime);
        WriteAll(fd, szStart, nStart);
    }
    WriteAll(fd, szText, nText);
    close(fd);
    // Counts messages, and only after a successful open, so a failed open leaves the header for
    // the next try.
    ++pName->ulLines;
}

void MDBG_RAWLv(uint32_t dwLevel, const void* pData, uint64_t ulSize, const char* pszName)
{
    const uint32_t dwCurrent = jpgGetDebugLevel();
    // Unlike in MDBG, the timestamp bit does not help here: the raw dump bit must be set and the
    // level number must be high enough.
    if (dwCurrent == 0 || !(dwCurrent & QZ_DEBUG_RAW_DUMPS) ||
        (dwCurrent & QZ_DEBUG_LEVEL_MASK) < (dwLevel & QZ_DEBUG_LEVEL_MASK) || !pData || ulSize == 0 || !pszName ||
        !*pszName)
        return;
    char szSafe[kLogNameMax + 1];
    LxSanitizeFileName(pszName, szSafe, sizeof szSafe);
    std::lock_guard<std::mutex> lock(LogLock());
    char szPath[kFilePathMax];
    std::snprintf(szPath, sizeof szPath, "%s%s", DebugPath, szSafe);
    CDbgPrint::DebugSaveFileBin(szPath, pData, static_cast<size_t>(ulSize), 1);
}

long GetCurrentPath(uint32_t dwSize, char* pszBuffer)
{
    static std::mutex lock;
    static char szFolder[4096];
    static long lFolder = -1;   // -1 until found

    if (!pszBuffer || dwSize == 0)
        return 0;
    if (dwSize > 260)
        dwSize = 260;
    std::lock_guard<std::mutex> guard(lock);
    if (lFolder >= 0) {
        QZLOG(QZ_LV_PATH, "Return the last result.\n");
    } else {
        const size_t n = GetLLDFilePathLinux(szFolder, sizeof szFolder);
        if (n == 0) {
            pszBuffer[0] = '\0';
            return 0;
        }
        // Set only on success, so a failed lookup is tried again on the next call.
        lFolder = static_cast<long>(n);
        // Logging under this function's own mutex is possible because MDBG takes a different one
        // and never calls back here.
        QZLOG(QZ_LV_PATH, "Library folder: %s\n", szFolder);
    }
    // One byte is kept for the terminator: a folder of 300 characters and dwSize 260 give 259.
    const size_t nCopy = static_cast<size_t>(lFolder) < dwSize - 1 ? static_cast<size_t>(lFolder) : dwSize - 1;
    std::memcpy(pszBuffer, szFolder, nCopy);
    pszBuffer[nCopy] = '\0';
    return static_cast<long>(nCopy);
}
