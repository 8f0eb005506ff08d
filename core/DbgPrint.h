// The log writer: formats whole lines and appends them to the log file, either
// directly or through a ring that a writer thread empties in the background.
#pragma once

#include "core/LXDrvThreadType.h"
#include "core/dbg.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr uint32_t DBG_FLAG_TIMESTAMP = 0x1;
constexpr uint32_t DBG_FLAG_PROCESS_THREAD = 0x2;
constexpr uint32_t DBG_FLAG_BUFFERED = 0x4;

constexpr uint32_t DBG_RING_SIZE = 0x80000;
constexpr int DBG_THREAD_COLUMNS = 8;

class CDbgPrint {
public:
    // Returns nullptr when the writer cannot be made (no memory, no thread).
    static CDbgPrint* Create(const char* pszPath, uint32_t dwFlags, uint32_t dwLevel);
    ~CDbgPrint();

    CDbgPrint(const CDbgPrint&) = delete;
    CDbgPrint& operator=(const CDbgPrint&) = delete;

    int ThreadvPrintf(unsigned long dwThreadId, uint32_t dwLevel, const char* pszFormat, va_list args);
    void NewThreadColumn(unsigned long dwThreadId);
    void DeleteThreadColumn(unsigned long dwThreadId);

    uint32_t GetLevel() const { return m_dwLevel; }

    // Mode 1 writes the file anew, mode 2 appends. Never follows a link; new files
    // are 0600. blOwnOnly leaves a file that another user owns alone.
    static bool DebugSaveFileBin(const char* pszPath, const void* pData, size_t nLength, int nMode,
                                 bool blOwnOnly = false);

private:
    CDbgPrint(const char* pszPath, uint32_t dwFlags, uint32_t dwLevel);
    bool Start();
    size_t FormatLine(char* pszLine, unsigned long dwThreadId, const char* pszFormat, va_list args);
    int ColumnOf(unsigned long dwThreadId) const;
    void CheckUpdate(const char* pszLine, size_t nLength);
    static void* DebugPrintThread(void* pControl);
    void WriterLoop();

    uint32_t m_dwLevel;
    uint32_t m_dwTimeStamp;
    uint32_t m_dwProcessThread;
    uint32_t m_dwBuffered;
    char m_szPath[260];

    // Ring: bytes [m_qwRead, m_qwWrite) are waiting for the file; positions only grow.
    char* m_pBuffer = nullptr;
    uint32_t m_dwBufferSize = 0;
    uint64_t m_qwRead = 0;
    uint64_t m_qwWrite = 0;
    bool m_blWriterIdle = false;    // sleeping until the first line arrives
    bool m_blWriterWaiting = false; // lingering so that lines gather
    bool m_blProducerWaiting = false;
    uint32_t m_dwStop = 0;
    uint32_t m_dwStopped = 0;

    LXTHREAD m_hThread = 0;
    mutex_Info m_RingLock;
    cond_Info m_DataReady;
    cond_Info m_SpaceFree;
    crit_Info m_PrintLock;
    unsigned long m_ThreadColumn[DBG_THREAD_COLUMNS] = {};
};
