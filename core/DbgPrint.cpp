/*
 * Turns printf-style calls from several threads into whole log lines and appends them to one file.
 * Create builds the object, then Start makes the locks, the buffer and, for a buffered writer, the
 * thread. ThreadvPrintf formats a line under m_PrintLock and either appends it at once or gives it
 * to CheckUpdate, which copies it into the ring that WriterLoop empties into the file. Ring
 * positions, waiting flags and the stop request belong to m_RingLock, which is taken inside
 * m_PrintLock. The destructor drains the ring, so printing must have ended before it runs.
 */
#include "core/DbgPrint.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// getpid is a system call; the id only changes in a forked child.
std::atomic<unsigned> g_uPid{0};

// Zero marks an empty cache, which the handler registered here restores in a forked child. Threads
// that race store the same id, so relaxed order is enough.
unsigned CachedPid()
{
    static const int registered = pthread_atfork(nullptr, nullptr, [] { g_uPid = 0; });
    (void)registered;
    unsigned pid = g_uPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<unsigned>(GetCurrentLxProcessId());
        g_uPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

} // namespace

CDbgPrint::CDbgPrint(const char* pszPath, uint32_t dwFlags, uint32_t dwLevel)
    : m_dwLevel(dwLevel),
      m_dwTimeStamp(dwFlags & DBG_FLAG_TIMESTAMP ? 1 : 0),
      m_dwProcessThread(dwFlags & DBG_FLAG_PROCESS_THREAD ? 1 : 0),
      m_dwBuffered(dwFlags & DBG_FLAG_BUFFERED ? 1 : 0)
{
    std::snprintf(m_szPath, sizeof m_szPath, "%s", pszPath ? pszPath : "");
    // The destructor destroys these four even when Start created none of them, as at level 0, so
    // each gets its invalid state first.
    InitialInvalidLxMutex(&m_RingLock);
    InitialInvalidLxCondition(&m_DataReady);
    InitialInvalidLxCondition(&m_SpaceFree);
    InitialInvalidLxCriticalSection(&m_PrintLock);
}

CDbgPrint* CDbgPrint::Create(const char* pszPath, uint32_t dwFlags, uint32_t dwLevel)
{
    CDbgPrint* p = new (std::nothrow) CDbgPrint(pszPath, dwFlags, dwLevel);
    if (p && !p->Start()) {
        delete p;
        p = nullptr;
    }
    return p;
}

bool CDbgPrint::Start()
{
    // A level-0 writer stays silent for its whole life: nothing to make.
    if (m_dwLevel == 0)
        return true;
    m_ThreadColumn[0] = GetCurrentLxThreadId();
    if (!CreateLxMutex(&m_RingLock) || !CreateLxCriticalSection(&m_PrintLock) ||
        !CreateLxCondition(&m_DataReady) || !CreateLxCondition(&m_SpaceFree))
        return false;
    m_dwBufferSize = m_dwBuffered ? DBG_RING_SIZE : LX_DBG_LINE_MAX;
    m_pBuffer = new (std::nothrow) char[m_dwBufferSize];
    if (!m_pBuffer)
        return false;
    // Started last, because the thread uses the locks and the buffer at once. On failure the
    // handle goes back to 0 so that the destructor does not wait for it.
    if (m_dwBuffered && !CreateLxThread(&m_hThread, DebugPrintThread, this, nullptr)) {
        m_hThread = 0;
        return false;
    }
    return true;
}

CDbgPrint::~CDbgPrint()
{
    if (m_hThread) {
        // The stop request is set under the lock, so it cannot fall between the writer's check of
        // m_dwStop and its sleep, where the signal would be lost. The join comes before the locks
        // and the buffer go, since the writer needs them to drain the ring.
        LockLxMutex(&m_RingLock);
        m_dwStop = 1;
        SignalLxCondition(&m_DataReady);
        UnlockLxMutex(&m_RingLock);
        WaitLxThread(&m_hThread);
        DestroyLxThread(&m_hThread);
    }
    DestroyLxCondition(&m_SpaceFree);
    DestroyLxCondition(&m_DataReady);
    DestroyLxMutex(&m_RingLock);
    DestroyLxCriticalSection(&m_PrintLock);
    delete[] m_pBuffer;
}

bool CDbgPrint::DebugSaveFileBin(const char* pszPath, const void* pData, size_t nLength, int nMode, bool blOwnOnly)
{
    if (!pszPath || !*pszPath)
        return false;
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= nMode == 2 ? O_APPEND : O_TRUNC;
    const int fd = open(pszPath, flags, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    if (blOwnOnly && (fstat(fd, &st) != 0 || st.st_uid != geteuid())) {
        close(fd);
        return false;
    }
    const char* p = static_cast<const char*>(pData);
    bool ok = true;
    // write may take only part of the data, so the loop goes on from where it stopped. A return of
    // 0 counts as failure, which keeps the loop from spinning.
    while (nLength > 0) {
        const ssize_t n = write(fd, p, nLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        nLength -= static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

// A thread with no column of its own shares column 0. FormatLine calls this with m_PrintLock held.
int CDbgPrint::ColumnOf(unsigned long dwThreadId) const
{
    for (int i = 0; i < DBG_THREAD_COLUMNS; ++i)
        if (m_ThreadColumn[i] == dwThreadId)
            return i;
    return 0;
}

void CDbgPrint::NewThreadColumn(unsigned long dwThreadId)
{
    // At level 0 Start never created m_PrintLock, so it must not be taken.
    if (m_dwLevel == 0)
        return;
    LxCriticalSectionGuard guard(&m_PrintLock);
    for (int i = 0; i < DBG_THREAD_COLUMNS; ++i)
        if (m_ThreadColumn[i] == dwThreadId)
            return;
    for (int i = 0; i < DBG_THREAD_COLUMNS; ++i)
        if (m_ThreadColumn[i] == 0) {
            m_ThreadColumn[i] = dwThreadId;
            return;
        }
}

void CDbgPrint::DeleteThreadColumn(unsigned long dwThreadId)
{
    if (m_dwLevel == 0)
        return;
    LxCriticalSectionGuard guard(&m_PrintLock);
    for (int i = 0; i < DBG_THREAD_COLUMNS; ++i)
        if (m_ThreadColumn[i] == dwThreadId)
            m_ThreadColumn[i] = 0;
}

// Hand-made number formatting: the prefixes are written for every line.
static char* PutHex(char* p, unsigned v)
{
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v);
    while (n)
        *p++ = tmp[--n];
    return p;
}

// nWidth is the least number of digits, at most the ten that tmp holds. 4205 with width 6 is
// stored as 5, 0, 2, 4, 0, 0 and written as 004205.
static char* PutDec(char* p, unsigned v, int nWidth)
{
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < nWidth)
        tmp[n++] = '0';
    while (n)
        *p++ = tmp[--n];
    return p;
}

// Local time of the current second, converted once per second and thread.
static const tm& LocalTimeOf(time_t tSec)
{
    thread_local time_t tCached = -1;
    thread_local tm tmCached;
    if (tSec != tCached) {
        localtime_r(&tSec, &tmCached);
        tCached = tSec;
    }
    return tmCached;
}

// Builds one whole line (prefixes, indentation, message, CR LF) of at most
// LX_DBG_LINE_MAX bytes; a message that does not fit is cut.
size_t CDbgPrint::FormatLine(char* pszLine, unsigned long dwThreadId, const char* pszFormat, va_list args)
{
    // Before the message a line takes at most 66 bytes: 18 for the ids, 20 for the time and 28 of
    // indentation in column 7. nBody has to be larger than that, or the size passed to vsnprintf
    // would wrap.
    constexpr size_t nBody = LX_DBG_LINE_MAX - 2; // room left for CR LF
    char* p = pszLine;
    if (m_dwProcessThread) { // "%x-%x:"
        p = PutHex(p, CachedPid());
        *p++ = '-';
        p = PutHex(p, static_cast<unsigned>(dwThreadId));
        *p++ = ':';
    }
    if (m_dwTimeStamp) { // "[%d:%d:%d.%06d] : "
        timeval tv;
        gettimeofday(&tv, nullptr);
        const tm& t = LocalTimeOf(tv.tv_sec);
        *p++ = '[';
        p = PutDec(p, static_cast<unsigned>(t.tm_hour), 1);
        *p++ = ':';
        p = PutDec(p, static_cast<unsigned>(t.tm_min), 1);
        *p++ = ':';
        p = PutDec(p, static_cast<unsigned>(t.tm_sec), 1);
        *p++ = '.';
        p = PutDec(p, static_cast<unsigned>(tv.tv_usec), 6);
        std::memcpy(p, "] : ", 4);
        p += 4;
    }
    size_t n = static_cast<size_t>(p - pszLine);
    const int nIndent = 4 * ColumnOf(dwThreadId);
    for (int i = 0; i < nIndent; ++i)
        pszLine[n++] = ' ';
    // The size counts the terminator, whose place the CR may take over. vsnprintf returns the
    // length the whole message would have had, so n can run past nBody and is pulled back to it.
    const int written = std::vsnprintf(pszLine + n, nBody + 1 - n, pszFormat, args);
    if (written > 0)
        n += static_cast<size_t>(written);
    if (n > nBody)
        n = nBody;
    pszLine[n++] = '\r';
    pszLine[n++] = '\n';
    return n;
}

int CDbgPrint::ThreadvPrintf(unsigned long dwThreadId, uint32_t dwLevel, const char* pszFormat, va_list args)
{
    // A higher number is more detailed: a writer at level 2 takes 0 to 2 and drops 3. Level 0 is
    // tested apart because a line of level 0 would otherwise pass.
    if (m_dwLevel == 0 || dwLevel > m_dwLevel)
        return 0;
    LxCriticalSectionGuard guard(&m_PrintLock);
    if (m_dwBuffered) {
        char szLine[LX_DBG_LINE_MAX];
        const size_t n = FormatLine(szLine, dwThreadId, pszFormat, args);
        CheckUpdate(szLine, n);
        return static_cast<int>(n);
    }
    const size_t n = FormatLine(m_pBuffer, dwThreadId, pszFormat, args);
    DebugSaveFileBin(m_szPath, m_pBuffer, n, 2);
    return static_cast<int>(n);
}

// Waits for room, copies the line into the ring and publishes it. The writer
// thread is woken only when it sleeps idle or the ring fills up; otherwise it
// collects lines in batches.
void CDbgPrint::CheckUpdate(const char* pszLine, size_t nLength)
{
    LxMutexGuard guard(&m_RingLock);
    // Used space is the difference of the two positions, so equal means empty and the ring can be
    // filled to its last byte. A line longer than the ring would wait here for ever.
    while (m_dwBufferSize - (m_qwWrite - m_qwRead) < nLength) {
        m_blProducerWaiting = true;
        SignalLxCondition(&m_DataReady);
        WaitLxCondition(&m_SpaceFree, &m_RingLock);
    }
    m_blProducerWaiting = false;
    // A line may wrap: at position 524280, 20 bytes split into 8 at the end of the ring and 12 at
    // its start, and the next line begins at offset 12.
    const size_t nOffset = static_cast<size_t>(m_qwWrite % m_dwBufferSize);
    const size_t nFirst = nLength < m_dwBufferSize - nOffset ? nLength : m_dwBufferSize - nOffset;
    std::memcpy(m_pBuffer + nOffset, pszLine, nFirst);
    std::memcpy(m_pBuffer, pszLine + nFirst, nLength - nFirst);
    m_qwWrite += nLength;
    // The quarter is 131072 bytes. With neither flag set the writer is busy with the file and
    // compares the positions again before it sleeps, so it needs no signal.
    if (m_blWriterIdle || (m_blWriterWaiting && m_qwWrite - m_qwRead > m_dwBufferSize / 4))
        SignalLxCondition(&m_DataReady);
}

void* CDbgPrint::DebugPrintThread(void* pControl)
{
    static_cast<CDbgPrint*>(pControl)->WriterLoop();
    return nullptr;
}

// Empties the ring into the file, one append per contiguous run; on stop it
// writes out everything still buffered before it ends.
void CDbgPrint::WriterLoop()
{
    constexpr unsigned long kLingerMs = 10; // lets lines gather into one append
    LockLxMutex(&m_RingLock);
    m_dwStopped = 0;
    for (;;) {
        if (m_qwRead == m_qwWrite && !m_dwStop) {
            m_blWriterIdle = true;
            while (m_qwRead == m_qwWrite && !m_dwStop)
                WaitLxCondition(&m_DataReady, &m_RingLock);
            m_blWriterIdle = false;
            if (!m_dwStop && !m_blProducerWaiting) {
                m_blWriterWaiting = true;
                TimedWaitLxCondition(&m_DataReady, &m_RingLock, kLingerMs);
                m_blWriterWaiting = false;
            }
        }
        if (m_qwRead == m_qwWrite)
            break; // stop requested and nothing left
        const uint64_t qwRead = m_qwRead;
        const uint64_t qwWrite = m_qwWrite;
        // The file is written without the lock so that lines can still enter the ring. The run
        // stays untouched, because its bytes do not count as free until m_qwRead moves.
        UnlockLxMutex(&m_RingLock);

        const size_t nOffset = static_cast<size_t>(qwRead % m_dwBufferSize);
        const size_t nLength = static_cast<size_t>(qwWrite - qwRead);
        const size_t nFirst = nLength < m_dwBufferSize - nOffset ? nLength : m_dwBufferSize - nOffset;
        DebugSaveFileBin(m_szPath, m_pBuffer + nOffset, nFirst, 2);
        if (nLength > nFirst)
            DebugSaveFileBin(m_szPath, m_pBuffer, nLength - nFirst, 2);

        LockLxMutex(&m_RingLock);
        // Moves to the end of the run just written, not to m_qwWrite, which may have grown
        // meanwhile; the loop then takes the rest without sleeping.
        m_qwRead = qwWrite;
        if (m_blProducerWaiting)
            SignalLxCondition(&m_SpaceFree);
    }
    m_dwStopped = 1;
    UnlockLxMutex(&m_RingLock);
}
