// Byte FIFO between the threads of a scan job: one writer thread, one reader
// thread. Memory mode keeps a ring of 2 MB blocks that grows on demand; disk
// mode keeps a temporary file when free memory is too small for the pipe.
#pragma once

#include "core/LXDrvThreadType.h"

#include <cstdint>
#include <cstdio>

constexpr int64_t EXTPIPE_BLOCK_SIZE = 0x200000;

class CExtPipe {
public:
    // Each driver defines its own constructor and memory threshold. Both throw
    // std::bad_alloc when the first blocks cannot be made.
    // lxdrv: the memory divider and hard limit come from the job's memory plan.
    CExtPipe(int64_t llMemoryDivider, int64_t llMemoryHardLimit, int64_t llSize, int64_t llMaximum);
    // The classic drivers: from their job-wide plan globals.
    CExtPipe(int64_t llMinimum, int64_t llMaximum);
    ~CExtPipe();

    CExtPipe(const CExtPipe&) = delete;
    CExtPipe& operator=(const CExtPipe&) = delete;

    void Reset(int64_t llSize, int64_t llMaximum);
    void Reset();

    // Both block until the transfer is possible. A null pointer moves the
    // position without copying. False when the pipe has failed (a temporary-file
    // error), or for Read when the no-wait flag is set and the bytes are not there.
    bool Write(int64_t llLength, const void* pSource);
    bool Read(int64_t llLength, void* pDestination);
    // The two parts of one record (a header and its payload) as one write: a
    // reader waiting for the first part wakes once, with the second part there too.
    bool Write(int64_t llFirst, const void* pFirst, int64_t llSecond, const void* pSecond);
    // For a writer that reads its bytes straight into the pipe: where the next
    // llLength bytes go when they are free now and lie inside the write block,
    // else null (write by copy then). Write(n, nullptr) commits the first n of
    // them; any other write first takes the place over.
    char* FreeRegion(int64_t llLength);

    void WaitFree(int64_t llSize);
    void WaitFreeAndPageCount(int64_t llSize, uint32_t dwPage);
    void WaitData(int64_t llSize);

    bool IsHighUsage();
    void WaitToLowUsage();
    bool IsBufferFull(int64_t llLength);
    bool EnlargeBuffer(int64_t llLength);

    void SetMaximumPageCount(uint32_t dwCount);
    void IncreasePageCount();
    void DecreasePageCount();

    void SetNoWait(bool blNoWait);
    bool IsFailed();

    // The counters of /proc/meminfo by key, in kB; false when the file cannot be read.
    struct MemInfo {
        int64_t llAvailable, llFree, llBuffers, llCached;
        bool blAvailable, blFree, blBuffers, blCached;
    };
    static bool ReadMemInfo(MemInfo* pInfo);
    // Free memory from /proc/meminfo, in bytes (lxdrv).
    static bool GetMemAvailable(int64_t* pllBytes);
    void InitialThresholdValues();

    // Snapshot of the counters, for logs and tests.
    struct Usage {
        int64_t llTotal, llFree, llData, llMinimum, llMaximum, llBlockSize;
        uint32_t dwPageCount;
        bool blDiskMode;
    };
    Usage GetUsage();
    int64_t GetMemoryThreshold() const { return m_llMemoryThreshold; }

    // Sizes are whole 2 MB units; an exact multiple gains one more unit.
    static int64_t RoundSize(int64_t llSize) { return (llSize + EXTPIPE_BLOCK_SIZE) / EXTPIPE_BLOCK_SIZE * EXTPIPE_BLOCK_SIZE; }

private:
    // The constructors' common part: the locks, then the storage as Reset makes it.
    void Open(int64_t llSize, int64_t llMaximum);

    struct Block {
        Block* pNext;
        char* pData;
    };

    struct Position {
        Block* pBlock;
        int64_t llOffset; // may equal the block size until the next transfer moves on
    };

    void FreeStorage();
    // The one block allocator: null when memory is short.
    Block* NewBlock();
    static void DeleteBlock(Block* pBlock);
    int64_t NextPiece(int64_t llRemaining);
    bool ReaderAheadInWriteBlock() const;
    bool GrowLocked();
    bool WriteOnce(int64_t llLength, const char* pSource, int64_t llSecond = 0, const char* pSecond = nullptr);
    bool ReadOnce(int64_t llLength, char* pDestination, bool* pblShort);
    bool Transfer(Position& pos, int64_t llLength, char* pBytes, bool blWrite);
    void WakeWriterLocked();
    void FailLocked();
    unsigned PipeId() const { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)); }

    Block* m_pFirst = nullptr;
    int64_t m_llTotal = 0;
    int64_t m_llFree = 0;
    int64_t m_llData = 0;
    int64_t m_llRequested = 0;
    int64_t m_llMaximum = 0;
    int64_t m_llMinimum = 0;
    int64_t m_llBlockSize = EXTPIPE_BLOCK_SIZE;
    int64_t m_llMemoryDivider;
    int64_t m_llMemoryHardLimit;
    Position m_Read{nullptr, 0};
    Position m_Write{nullptr, 0};
    cond_Info m_DataCond;
    cond_Info m_SpaceCond;
    int64_t m_llReadWait = 0;
    int64_t m_llWriteWait = 0;
    mutex_Info m_Lock;
    FILE* m_pTempFile = nullptr;
    bool m_blDiskMode = false;
    bool m_blFailed = false;
    int64_t m_llMemoryThreshold = 0;
    uint32_t m_dwMaximumPageCount = 0;
    uint32_t m_dwPageCount = 0;
    uint32_t m_dwWaitPage = 0;
    bool m_blNoWait = false;
    bool m_blReading = false;   // the reader copies outside the lock
    bool m_blGrowWait = false;  // the writer waits for that copy to end
};
