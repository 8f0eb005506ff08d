#include "core/DbgPrint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/time.h>
#include <unistd.h>

CDbgPrint::CDbgPrint(const char* pszPath, uint32_t dwFlags, uint32_t dwLevel)
    : m_dwLevel(dwLevel),
      m_dwTimeStamp(dwFlags & DBG_FLAG_TIMESTAMP ? 1 : 0),
      m_dwProcessThread(dwFlags & DBG_FLAG_PROCESS_THREAD ? 1 : 0),
      m_dwBuffered(dwFlags & DBG_FLAG_BUFFERED ? 1 : 0)
{
    std::snprintf(m_szPath, sizeof m_szPath, "%s", pszPath ? pszPath : "");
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
    if (m_dwBuffered && !CreateLxThread(&m_hThread, DebugPrintThread, this, nullptr)) {
        m_hThread = 0;
        return false;
    }
    return true;
}

CDbgPrint::~CDbgPrint()
{
    if (m_hThread) {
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

bool CDbgPrint::DebugSaveFileBin(const char* pszPath, const void* pData, size_t nLength, int nMode)
{
    if (!pszPath || !*pszPath)
        return false;
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= nMode == 2 ? O_APPEND : O_TRUNC;
    const int fd = open(pszPath, flags, 0600);
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(pData);
    bool ok = true;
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

int CDbgPrint::ColumnOf(unsigned long dwThreadId) const
{
    for (int i = 0; i < DBG_THREAD_COLUMNS; ++i)
        if (m_ThreadColumn[i] == dwThreadId)
            return i;
    return 0;
}

void CDbgPrint::NewThreadColumn(unsigned long dwThreadId)
{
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

// Builds one whole line (prefixes, indentation, message, CR LF) of at most
// LX_DBG_LINE_MAX bytes; a message that does not fit is cut.
size_t CDbgPrint::FormatLine(char* pszLine, unsigned long dwThreadId, const char* pszFormat, va_list args)
{
    constexpr size_t nBody = LX_DBG_LINE_MAX - 2; // room left for CR LF
    size_t n = 0;
    auto append = [&](int written) {
        if (written > 0)
            n += static_cast<size_t>(written);
        if (n > nBody)
            n = nBody;
    };
    if (m_dwProcessThread)
        append(std::snprintf(pszLine + n, nBody + 1 - n, "%x-%x:", static_cast<unsigned>(GetCurrentLxProcessId()),
                             static_cast<unsigned>(dwThreadId)));
    if (m_dwTimeStamp) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        tm t;
        localtime_r(&tv.tv_sec, &t);
        append(std::snprintf(pszLine + n, nBody + 1 - n, "[%d:%d:%d.%06d] : ", t.tm_hour, t.tm_min, t.tm_sec,
                             static_cast<int>(tv.tv_usec)));
    }
    const int nIndent = 4 * ColumnOf(dwThreadId);
    for (int i = 0; i < nIndent && n < nBody; ++i)
        pszLine[n++] = ' ';
    append(std::vsnprintf(pszLine + n, nBody + 1 - n, pszFormat, args));
    pszLine[n++] = '\r';
    pszLine[n++] = '\n';
    return n;
}

int CDbgPrint::ThreadvPrintf(unsigned long dwThreadId, uint32_t dwLevel, const char* pszFormat, va_list args)
{
    if (m_dwLevel == 0 || dwLevel > m_dwLevel)
        return 0;
    LxCriticalSectionGuard guard(&m_PrintLock);
    if (m_dwBuffered) {
        char szLine[LX_DBG_LINE_MAX];
        const size_t n = FormatLine(szLine, dwThreadId, pszFormat, args);
        WaitFreeSpace(n);
        CheckUpdate(szLine, n);
        return static_cast<int>(n);
    }
    const size_t n = FormatLine(m_pBuffer, dwThreadId, pszFormat, args);
    DebugSaveFileBin(m_szPath, m_pBuffer, n, 2);
    return static_cast<int>(n);
}

void CDbgPrint::WaitFreeSpace(size_t nLength)
{
    LxMutexGuard guard(&m_RingLock);
    while (m_dwBufferSize - (m_qwWrite - m_qwRead) < nLength) {
        m_blProducerWaiting = true;
        WaitLxCondition(&m_SpaceFree, &m_RingLock);
    }
    m_blProducerWaiting = false;
}

// Copies the line into the free region (only the print-lock holder writes there)
// and publishes it to the writer thread.
void CDbgPrint::CheckUpdate(const char* pszLine, size_t nLength)
{
    LockLxMutex(&m_RingLock);
    const uint64_t qwWrite = m_qwWrite;
    UnlockLxMutex(&m_RingLock);

    const size_t nOffset = static_cast<size_t>(qwWrite % m_dwBufferSize);
    const size_t nFirst = nLength < m_dwBufferSize - nOffset ? nLength : m_dwBufferSize - nOffset;
    std::memcpy(m_pBuffer + nOffset, pszLine, nFirst);
    std::memcpy(m_pBuffer, pszLine + nFirst, nLength - nFirst);

    LxMutexGuard guard(&m_RingLock);
    m_qwWrite = qwWrite + nLength;
    if (m_blWriterWaiting)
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
    LockLxMutex(&m_RingLock);
    m_dwStopped = 0;
    for (;;) {
        while (m_qwRead == m_qwWrite && !m_dwStop) {
            m_blWriterWaiting = true;
            WaitLxCondition(&m_DataReady, &m_RingLock);
        }
        m_blWriterWaiting = false;
        if (m_qwRead == m_qwWrite)
            break; // stop requested and nothing left
        const uint64_t qwRead = m_qwRead;
        const uint64_t qwWrite = m_qwWrite;
        UnlockLxMutex(&m_RingLock);

        const size_t nOffset = static_cast<size_t>(qwRead % m_dwBufferSize);
        const size_t nLength = static_cast<size_t>(qwWrite - qwRead);
        const size_t nFirst = nLength < m_dwBufferSize - nOffset ? nLength : m_dwBufferSize - nOffset;
        DebugSaveFileBin(m_szPath, m_pBuffer + nOffset, nFirst, 2);
        if (nLength > nFirst)
            DebugSaveFileBin(m_szPath, m_pBuffer, nLength - nFirst, 2);

        LockLxMutex(&m_RingLock);
        m_qwRead = qwWrite;
        if (m_blProducerWaiting)
            SignalLxCondition(&m_SpaceFree);
    }
    m_dwStopped = 1;
    UnlockLxMutex(&m_RingLock);
}
