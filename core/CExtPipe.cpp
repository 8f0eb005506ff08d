/*
 * Carries bytes from a writing thread to a reading thread through a ring of memory blocks that can
 * grow, or through one temporary file of fixed size. Each transfer waits under the lock for enough
 * room or data, copies with the lock released, then commits position and counts under the lock
 * again. As the copy relies on a position taken beforehand, at most one thread may write and one
 * may read at a time. Free and unread bytes add up to the total after each commit. A failed file
 * transfer sets a flag that ends the waits on both sides until the pipe is reset.
 */
#include "core/CExtPipe.h"

#include "core/dbg.h"
#include "core/CExtPipeSeams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <unistd.h>

namespace {

char g_szMemInfoFile[256] = "/proc/meminfo";

void DestroySync(mutex_Info& lock, cond_Info& data, cond_Info& space)
{
    DestroyLxCondition(&space);
    DestroyLxCondition(&data);
    DestroyLxMutex(&lock);
}

// Long transfers move in pieces of at most half the capacity, so that a writer
// and a reader waiting for different amounts can never both be stuck.
int64_t PieceOf(int64_t llRemaining, int64_t llTotal)
{
    // With a total of 100 a piece is at most 50. A writer waiting for 50 sees at most 49 free, so
    // at least 51 are unread and a reader's piece of up to 50 can go ahead. The floor of 1 keeps a
    // piece from being empty, which would make the loops of Read and Write spin forever.
    return std::min(llRemaining, std::max<int64_t>(1, llTotal / 2));
}

} // namespace

void LxSeamSetMemInfoFile(const char* pszPath)
{
    std::snprintf(g_szMemInfoFile, sizeof g_szMemInfoFile, "%s", pszPath ? pszPath : "/proc/meminfo");
}

void CExtPipe::Open(int64_t llSize, int64_t llMaximum)
{
    // All three are marked invalid before the first is created, because the cleanup below destroys
    // all three even when creation stopped early.
    InitialInvalidLxMutex(&m_Lock);
    InitialInvalidLxCondition(&m_DataCond);
    InitialInvalidLxCondition(&m_SpaceCond);
    try {
        if (!CreateLxMutex(&m_Lock) || !CreateLxCondition(&m_DataCond) || !CreateLxCondition(&m_SpaceCond))
            throw std::bad_alloc();
        Reset(llSize, llMaximum);   // leaves no storage behind when it throws
    } catch (...) {
        DestroySync(m_Lock, m_DataCond, m_SpaceCond);
        throw;
    }
}

CExtPipe::~CExtPipe()
{
    // No lock is taken here, so no thread may still be inside a call on this pipe.
    FreeStorage();
    DestroySync(m_Lock, m_DataCond, m_SpaceCond);
}

bool CExtPipe::ReadMemInfo(MemInfo* pInfo)
{
    *pInfo = MemInfo{0, 0, 0, 0, false, false, false, false};
    FILE* f = std::fopen(g_szMemInfoFile, "re");
    if (!f)
        return false;
    struct Key {
        const char* pszName;
        int64_t* pllValue;
        bool* pblFound;
    };
    // The whole name before the colon has to match, so a "SwapCached" line does not set Cached.
    // strtoll skips the blanks and stops before the unit, leaving the number as the file gives it,
    // in kB. A key that is absent keeps its found flag false while the call still returns true.
    const Key keys[] = {{"MemAvailable", &pInfo->llAvailable, &pInfo->blAvailable},
                        {"MemFree", &pInfo->llFree, &pInfo->blFree},
                        {"Buffers", &pInfo->llBuffers, &pInfo->blBuffers},
                        {"Cached", &pInfo->llCached, &pInfo->blCached}};
    char szLine[1024];
    while (std::fgets(szLine, sizeof szLine, f)) {
        char* pColon = std::strchr(szLine, ':');
        if (!pColon)
            continue;
        *pColon = '\0';
        for (const Key& k : keys) {
            if (strcasecmp(szLine, k.pszName) == 0) {
                *k.pllValue = std::strtoll(pColon + 1, nullptr, 10);
                *k.pblFound = true;
            }
        }
    }
    std::fclose(f);
    return true;
}

void CExtPipe::Reset(int64_t llSize, int64_t llMaximum)
{
    m_llRequested = llSize;
    m_llMaximum = RoundSize(llMaximum);
    m_llMinimum = RoundSize(llSize);
    // A maximum below the minimum is raised to it. Both limits have to be set before the Reset()
    // below, which chooses the storage from them.
    if (m_llMaximum < m_llMinimum)
        m_llMaximum = m_llMinimum;
    DbgPrintf(2, "Pipe=%x Allocate size = %lld ~ %lld", PipeId(), static_cast<long long>(m_llMinimum),
              static_cast<long long>(m_llMaximum));
    Reset();
}

void CExtPipe::FreeStorage()
{
    if (m_pFirst) {
        // The other blocks go first, since the walk knows its end by meeting m_pFirst again. The
        // ring therefore has to be closed whenever this runs, even during a half-finished Reset().
        Block* p = m_pFirst->pNext;
        while (p != m_pFirst) {
            Block* pNext = p->pNext;
            DeleteBlock(p);
            p = pNext;
        }
        DeleteBlock(m_pFirst);
        m_pFirst = nullptr;
    }
    if (m_pTempFile) {
        std::fclose(m_pTempFile);
        m_pTempFile = nullptr;
    }
    m_llTotal = m_llFree = m_llData = 0;
}

CExtPipe::Block* CExtPipe::NewBlock()
{
    // Both allocations report failure as null instead of throwing, so GrowLocked can fall back to
    // waiting for the reader.
    Block* p = new (std::nothrow) Block{nullptr, new (std::nothrow) char[static_cast<size_t>(m_llBlockSize)]};
    if (p && !p->pData) {
        delete p;
        p = nullptr;
    }
    return p;
}

void CExtPipe::DeleteBlock(Block* pBlock)
{
    delete[] pBlock->pData;
    delete pBlock;
}

void CExtPipe::Reset()
{
    LxMutexGuard guard(&m_Lock);
    m_dwPageCount = 0;
    m_dwWaitPage = 0;
    m_blFailed = false;
    FreeStorage();
    // A failure leaves no storage behind.
    auto fail = [this] {
        FreeStorage();
        throw std::bad_alloc();
    };
    // A minimum above the memory threshold selects the file. With threshold 100, minimum 150 and
    // maximum 400, the file has 400 bytes, treated as a single block, and the minimum becomes 400
    // too. With minimum 50 the ring is used instead and its maximum is cut to 100.
    if (m_llMemoryThreshold < m_llMinimum) {
        m_llMinimum = m_llMaximum;
        DbgPrintf(2, "  !!! disk mode");
        m_blDiskMode = true;
        m_llBlockSize = m_llMaximum;
        m_pTempFile = std::tmpfile();
        // Regions skipped by a null write read back as zeros, not as end of file.
        if (!m_pTempFile || ftruncate(fileno(m_pTempFile), m_llMaximum) != 0)
            fail();
        m_llTotal = m_llFree = m_llMaximum;
    } else {
        m_llMaximum = std::min(m_llMemoryThreshold, m_llMaximum);
        DbgPrintf(2, "  !!! memory mode");
        m_blDiskMode = false;
        m_llBlockSize = EXTPIPE_BLOCK_SIZE;
        m_pFirst = NewBlock();
        if (!m_pFirst)
            fail();
        m_pFirst->pNext = m_pFirst;
        m_llTotal = m_llBlockSize;
        Block* pLast = m_pFirst;
        // The body runs at least once, so a ring starts with two blocks or more even when one
        // would cover the minimum.
        do {
            Block* p = NewBlock();
            if (!p)
                fail();
            // The new block points back to the first before it is linked in, which keeps the ring
            // closed for fail() in the next round.
            p->pNext = m_pFirst;
            pLast->pNext = p;
            pLast = p;
            m_llTotal += m_llBlockSize;
        } while (m_llTotal < m_llMinimum);
        m_llFree = m_llTotal;
    }
    m_llData = 0;
    // In disk mode m_pFirst is null here, and the offsets alone tell the positions.
    m_Read = Position{m_pFirst, 0};
    m_Write = Position{m_pFirst, 0};
    m_llReadWait = m_llWriteWait = 0;
    DbgPrintf(2, "Pipe=%x Reset Total=%lld Free=%lld Data=%lld", PipeId(), static_cast<long long>(m_llTotal),
              static_cast<long long>(m_llFree), static_cast<long long>(m_llData));
}

// The reader sits ahead of the writer in the write block: unread data lie
// behind the write block's free part, and at its end.
bool CExtPipe::ReaderAheadInWriteBlock() const
{
    // Equal offsets mean either an empty pipe or a writer that has come all the way round; unread
    // data tell the two apart. With the writer at 30 and the reader at 70 in a block of 100, bytes
    // 30 to 69 are free and 70 to 99 unread.
    return m_Write.pBlock == m_Read.pBlock &&
           (m_Read.llOffset > m_Write.llOffset || (m_Read.llOffset == m_Write.llOffset && m_llData > 0));
}

// One more block, put after the write block. When the reader is ahead of the
// writer in that block, the unread end of the block moves to the same offsets
// of the new block and the reader goes on there: the rest of the write block
// and the start of the new block become free room. That waits until the
// reader is not copying. False when no block can be had (or the pipe failed).
bool CExtPipe::GrowLocked()
{
    // The caller holds the lock. The block is allocated first, so that running out of memory
    // changes nothing in the ring.
    Block* p = NewBlock();
    if (!p)
        return false;
    bool blLogged = false;
    while (ReaderAheadInWriteBlock() && !m_blFailed) {
        if (!blLogged)
            DbgPrintf(2, "Pipe=%x write & read in same block %x, Write offset %lld Read offset %lld data size %lld",
                      PipeId(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_Write.pBlock)),
                      static_cast<long long>(m_Write.llOffset), static_cast<long long>(m_Read.llOffset),
                      static_cast<long long>(m_llData));
        blLogged = true;
        // An idle reader can be moved at once. One that is copying works on its own copy of the
        // position and would later commit a place in the old block, undoing the move.
        if (!m_blReading)
            break;
        DbgPrintf(2, "graw size skipped (Need wait), write & read in same block and may overran existed data");
        m_blGrowWait = true;
        // The wait gives up the lock, so the loop tests again afterwards: the reader may have left
        // this block, or the pipe may have failed.
        WaitLxCondition(&m_SpaceCond, &m_Lock);
        m_blGrowWait = false;
    }
    if (m_blFailed) {
        DeleteBlock(p);
        return false;
    }
    if (ReaderAheadInWriteBlock()) {
        const int64_t llAt = m_Read.llOffset;
        // For a block of 100 with the writer at 30 and the reader at 70, bytes 70 to 99 go to the
        // same place in the new block. Free are then 30 to 99 here and 0 to 69 there, 140 bytes in
        // place of 40: just the one block size added to m_llFree below.
        std::memcpy(p->pData + llAt, m_Read.pBlock->pData + llAt, static_cast<size_t>(m_llBlockSize - llAt));
        m_Read.pBlock = p;
    }
    // The new block has to follow the write block directly, so that the writer passes through it
    // before it reaches older unread data.
    p->pNext = m_Write.pBlock->pNext;
    m_Write.pBlock->pNext = p;
    m_llTotal += m_llBlockSize;
    m_llFree += m_llBlockSize;
    return true;
}

bool CExtPipe::Transfer(Position& pos, int64_t llLength, char* pBytes, bool blWrite)
{
    while (llLength > 0) {
        // The wrap is done only when more bytes follow, so a position may rest at the block size.
        // In disk mode the block is the whole file: 300 bytes from offset 900 of 1000 go as 100 at
        // 900 and 200 at 0.
        if (pos.llOffset >= m_llBlockSize) {
            pos.llOffset = 0;
            if (pos.pBlock)
                pos.pBlock = pos.pBlock->pNext;
        }
        const int64_t n = std::min(llLength, m_llBlockSize - pos.llOffset);
        // Null bytes only move the position and leave the storage untouched.
        if (pBytes) {
            if (m_blDiskMode) {
                const int fd = fileno(m_pTempFile);
                int64_t done = 0;
                while (done < n) {
                    // pread and pwrite take their own offset, so reader and writer can use the one
                    // descriptor at once without disturbing each other's place.
                    const ssize_t r = blWrite ? pwrite(fd, pBytes + done, static_cast<size_t>(n - done), pos.llOffset + done)
                                              : pread(fd, pBytes + done, static_cast<size_t>(n - done), pos.llOffset + done);
                    if (r < 0 && errno == EINTR)
                        continue;
                    // Zero counts as failure too, since without progress this loop would never
                    // end.
                    if (r <= 0)
                        return false;
                    done += r;
                }
            } else if (blWrite) {
                std::memcpy(pos.pBlock->pData + pos.llOffset, pBytes, static_cast<size_t>(n));
            } else {
                std::memcpy(pBytes, pos.pBlock->pData + pos.llOffset, static_cast<size_t>(n));
            }
            pBytes += n;
        }
        pos.llOffset += n;
        llLength -= n;
    }
    return true;
}

void CExtPipe::FailLocked()
{
    m_blFailed = true;
    DbgPrintf(1, "Pipe=%x temporary file transfer failed", PipeId());
    // Both conditions are signalled, because either side may be waiting and has to see the flag.
    // The caller holds the lock.
    SignalLxCondition(&m_DataCond);
    SignalLxCondition(&m_SpaceCond);
}

bool CExtPipe::WriteOnce(int64_t llFirst, const char* pSource, int64_t llSecond, const char* pSecond)
{
    const int64_t llLength = llFirst + llSecond;
    Position pos;
    {
        LxMutexGuard guard(&m_Lock);
        if (!m_blDiskMode) {
            while (m_llTotal < m_llMaximum) {
                // When the reader's block comes next, the piece has to fit in the rest of the
                // write block with at least one byte to spare. In a block of 100 with the writer
                // at 30, 69 bytes go in as they are, while 70 add a block first, as long as the
                // total is below the maximum.
                if (m_Write.pBlock->pNext == m_Read.pBlock) {
                    if (llLength < m_llBlockSize - m_Write.llOffset)
                        break;
                } else if (llLength <= m_llFree) {
                    break;
                }
                if (!GrowLocked())
                    break; // no memory: wait for the reader instead
                DbgPrintf(2, "Pipe=%x Graw size Total=%lld Free=%lld Data=%lld", PipeId(),
                          static_cast<long long>(m_llTotal), static_cast<long long>(m_llFree),
                          static_cast<long long>(m_llData));
            }
        }
        while (m_llFree < llLength && !m_blFailed) {
            // Tells the reader's side how much room to wait for. It is set again on each turn,
            // because WakeWriterLocked clears it before it signals.
            m_llWriteWait = llLength;
            DbgPrintf(2, "Pipe=%x Need to wait free for size=%lld", PipeId(), static_cast<long long>(llLength));
            WaitLxCondition(&m_SpaceCond, &m_Lock);
        }
        if (m_blFailed)
            return false;
        pos = m_Write;
    }

    // The free region belongs to this thread alone.
    const bool ok = Transfer(pos, llFirst, const_cast<char*>(pSource), true) &&
                    Transfer(pos, llSecond, const_cast<char*>(pSecond), true);

    bool blWake = false;
    {
        LxMutexGuard guard(&m_Lock);
        if (!ok) {
            FailLocked();
            return false;
        }
        // Position and counts change only after the bytes are in place, so the reader never counts
        // bytes that are still being copied. Both parts become readable in this one step.
        m_Write = pos;
        m_llData += llLength;
        m_llFree -= llLength;
        // The reader is woken only once the amount it asked for is there, not by each small write.
        blWake = m_llReadWait != 0 && m_llData >= m_llReadWait;
        if (blWake) {
            m_llReadWait = 0;
            SignalLxCondition(&m_DataCond);
        }
    }
    if (blWake)
        DbgPrintf(2, "Pipe=%x Set read data ready", PipeId());
    return true;
}

int64_t CExtPipe::NextPiece(int64_t llRemaining)
{
    LxMutexGuard guard(&m_Lock);
    // The total is read under the lock for each piece, as the ring may have grown since the last
    // one.
    return PieceOf(llRemaining, m_llTotal);
}

bool CExtPipe::Write(int64_t llLength, const void* pSource)
{
    {
        LxMutexGuard guard(&m_Lock);
        DbgPrintf(2, "Pipe=%x Write Total=%lld Free=%lld Data=%lld", PipeId(), static_cast<long long>(m_llTotal),
                  static_cast<long long>(m_llFree), static_cast<long long>(m_llData));
        if (m_blFailed)
            return false;
    }
    const char* p = static_cast<const char*>(pSource);
    // Each piece is committed by itself, so the reader can make room while the rest is still to
    // come. With a steady total of 200, 250 bytes go as 100, 100 and 50.
    while (llLength > 0) {
        const int64_t n = NextPiece(llLength);
        if (!WriteOnce(n, p))
            return false;
        if (p)
            p += n;
        llLength -= n;
    }
    LxMutexGuard guard(&m_Lock);
    DbgPrintf(2, "Pipe=%x Write after write free space Total=%lld Free=%lld Data=%lld", PipeId(),
              static_cast<long long>(m_llTotal), static_cast<long long>(m_llFree), static_cast<long long>(m_llData));
    return true;
}

// Keeps two parts together when their sum fits one piece, so that a reader finds both or neither.
// With a total of 200, 20 and 70 bytes are committed at once, while 20 and 90 exceed the 100 of a
// piece and go as two writes.
bool CExtPipe::Write(int64_t llFirst, const void* pFirst, int64_t llSecond, const void* pSecond)
{
    // Parts too long for one piece go one after the other.
    if (llFirst <= 0 || llSecond <= 0 || NextPiece(llFirst + llSecond) < llFirst + llSecond)
        return Write(llFirst, pFirst) && Write(llSecond, pSecond);
    {
        LxMutexGuard guard(&m_Lock);
        DbgPrintf(2, "Pipe=%x Write Total=%lld Free=%lld Data=%lld", PipeId(), static_cast<long long>(m_llTotal),
                  static_cast<long long>(m_llFree), static_cast<long long>(m_llData));
        if (m_blFailed)
            return false;
    }
    if (!WriteOnce(llFirst, static_cast<const char*>(pFirst), llSecond, static_cast<const char*>(pSecond)))
        return false;
    LxMutexGuard guard(&m_Lock);
    DbgPrintf(2, "Pipe=%x Write after write free space Total=%lld Free=%lld Data=%lld", PipeId(),
              static_cast<long long>(m_llTotal), static_cast<long long>(m_llFree), static_cast<long long>(m_llData));
    return true;
}

// Gives direct access to the next free bytes without reserving them: position and counts stay as
// they are. A following Write of the same length with a null source commits what was put there,
// since Transfer then only moves the position. Null means that the caller has to use an ordinary
// write.
char* CExtPipe::FreeRegion(int64_t llLength)
{
    LxMutexGuard guard(&m_Lock);
    // Strictly inside the write block: committing it then never grows the ring.
    if (m_blDiskMode || m_blFailed || llLength <= 0 || m_llFree < llLength ||
        llLength >= m_llBlockSize - m_Write.llOffset)
        return nullptr;
    return m_Write.pBlock->pData + m_Write.llOffset;
}

void CExtPipe::WakeWriterLocked()
{
    // Room alone is not enough for a writer that also waits for pages. With m_dwWaitPage 1 and two
    // pages counted it sleeps on, until DecreasePageCount brings the count to 1 and calls this
    // again. The caller holds the lock.
    if (m_llWriteWait != 0 && m_llFree >= m_llWriteWait && (m_dwWaitPage == 0 || m_dwWaitPage >= m_dwPageCount)) {
        m_llWriteWait = 0;
        m_dwWaitPage = 0;
        DbgPrintf(2, "Pipe=%x Set write data ready", PipeId());
        SignalLxCondition(&m_SpaceCond);
    } else if (m_llWriteWait != 0) {
        DbgPrintf(2, "Pipe=%x wait size=%lld wait page=%d  FreeSize=%lld PageCount=%d", PipeId(),
                  static_cast<long long>(m_llWriteWait), m_dwWaitPage, static_cast<long long>(m_llFree), m_dwPageCount);
    }
}

bool CExtPipe::ReadOnce(int64_t llLength, char* pDestination, bool* pblShort)
{
    Position pos;
    bool blShort = false;
    {
        LxMutexGuard guard(&m_Lock);
        while (m_llData < llLength && !m_blFailed && !m_blNoWait) {
            m_llReadWait = llLength;
            WaitLxCondition(&m_DataCond, &m_Lock);
        }
        if (m_blFailed)
            return false;
        blShort = m_llData < llLength;   // only a no-wait read stops short
        pos = m_Read;
        // Set under the same lock that fixed the position; until it is cleared, GrowLocked leaves
        // the reader's block alone.
        m_blReading = !blShort;
    }
    if (blShort) {
        DbgPrintf(2, "Not enough data for read package header!!");
        *pblShort = true;
        return false;
    }

    const bool ok = Transfer(pos, llLength, pDestination, false);

    LxMutexGuard guard(&m_Lock);
    // Cleared before the result is looked at, so that a waiting GrowLocked goes on after a failed
    // transfer as well.
    m_blReading = false;
    if (m_blGrowWait)
        SignalLxCondition(&m_SpaceCond);
    if (!ok) {
        FailLocked();
        return false;
    }
    // The bytes count as free only now, after the copy, so the writer cannot overwrite them while
    // they are being read.
    m_Read = pos;
    m_llFree += llLength;
    m_llData -= llLength;
    WakeWriterLocked();
    return true;
}

bool CExtPipe::Read(int64_t llLength, void* pDestination)
{
    bool blShortOfData = false;
    {
        LxMutexGuard guard(&m_Lock);
        DbgPrintf(2, "Pipe=%x Read Total=%lld Free=%lld Data=%lld", PipeId(), static_cast<long long>(m_llTotal),
                  static_cast<long long>(m_llFree), static_cast<long long>(m_llData));
        // A no-wait read is all or nothing.
        blShortOfData = m_blNoWait && m_llData < llLength && llLength > 0;
        if (!blShortOfData && m_blFailed)
            return false;
    }
    if (blShortOfData) {
        DbgPrintf(2, "Not enough data for read package header!!");
        return false;
    }
    char* p = static_cast<char*>(pDestination);
    // The whole length was checked above, as pieces already taken could not be put back. A null
    // destination drops the bytes and still frees their room.
    while (llLength > 0) {
        const int64_t n = NextPiece(llLength);
        bool blShort = false;
        if (!ReadOnce(n, p, &blShort))
            return false;
        if (p)
            p += n;
        llLength -= n;
    }
    return true;
}

// Also returns when the pipe fails, so a return does not prove that there is room; nor is the room
// reserved. A size above the total cannot be met by reading alone.
void CExtPipe::WaitFree(int64_t llSize)
{
    LxMutexGuard guard(&m_Lock);
    while (llSize > 0 && m_llFree < llSize && !m_blFailed) {
        m_llWriteWait = llSize;
        WaitLxCondition(&m_SpaceCond, &m_Lock);
    }
}

void CExtPipe::WaitFreeAndPageCount(int64_t llSize, uint32_t dwPage)
{
    LxMutexGuard guard(&m_Lock);
    // Returns at once if either the room or the page count is already right. Once the wait below
    // has begun, both have to be right: for page 1 and a count of 3, the room must be free and the
    // count down to 1. Page 0 leaves the count out of the wait.
    if (llSize <= 0 || m_llFree >= llSize || dwPage >= m_dwPageCount)
        return;
    while ((m_llFree < llSize || (dwPage != 0 && dwPage < m_dwPageCount)) && !m_blFailed) {
        m_llWriteWait = llSize;
        m_dwWaitPage = dwPage;
        WaitLxCondition(&m_SpaceCond, &m_Lock);
    }
}

void CExtPipe::WaitData(int64_t llSize)
{
    LxMutexGuard guard(&m_Lock);
    while (llSize > 0 && m_llData < llSize && !m_blFailed) {
        // WriteOnce signals when the unread bytes reach this amount, then clears it.
        m_llReadWait = llSize;
        WaitLxCondition(&m_DataCond, &m_Lock);
    }
}

bool CExtPipe::IsHighUsage()
{
    LxMutexGuard guard(&m_Lock);
    DbgPrintf(2, "Pipe=%x Free size (%lld) + MaximumAllocateSize(%lld) - TotalBufferSize(%lld) : MinimizeAllocateSize(%lld)",
              PipeId(), static_cast<long long>(m_llFree), static_cast<long long>(m_llMaximum),
              static_cast<long long>(m_llTotal), static_cast<long long>(m_llMinimum));
    // The left side is the room free now plus what the ring may still grow. With minimum 50,
    // maximum 200 and 40 free, a total of 100 leaves 140 and is not high; at a total of 200 only
    // the 40 remain, and usage is high.
    if (m_llMaximum + m_llFree - m_llTotal < m_llMinimum)
        return true;
    if (m_dwMaximumPageCount != 0) {
        DbgPrintf(2, "Pipe=%x MaximumPage Count = %d : Current Page Count= %d", PipeId(), m_dwMaximumPageCount,
                  m_dwPageCount);
        if (m_dwPageCount >= m_dwMaximumPageCount)
            return true;
    }
    return false;
}

void CExtPipe::WaitToLowUsage()
{
    int64_t llLow = 0;
    bool blPageLimit = false;
    {
        LxMutexGuard guard(&m_Lock);
        // With maximum 200 and minimum 50 the goal is 150 free bytes. The cap at the total keeps
        // it reachable: a ring of 100 waits until it is empty. In disk mode minimum and maximum
        // are equal, so the whole file has to be free.
        llLow = std::min(std::max(m_llMaximum - m_llMinimum, m_llMinimum), m_llTotal);
        blPageLimit = m_dwMaximumPageCount != 0 && m_dwPageCount >= m_dwMaximumPageCount;
    }
    DbgPrintf(2, "Pipe=%x Low size = %lld ", PipeId(), static_cast<long long>(llLow));
    if (llLow == 0)
        return;
    // The lock is released by now, as both waits take it themselves.
    if (blPageLimit)
        WaitFreeAndPageCount(llLow, 1);
    else
        WaitFree(llLow);
}

bool CExtPipe::IsBufferFull(int64_t llLength)
{
    LxMutexGuard guard(&m_Lock);
    return m_llFree < llLength;
}

bool CExtPipe::EnlargeBuffer(int64_t llLength)
{
    (void)llLength;
    LxMutexGuard guard(&m_Lock);
    // Adds one block whatever the length asked for; a file keeps its size.
    return !m_blDiskMode && GrowLocked();
}

void CExtPipe::SetMaximumPageCount(uint32_t dwCount)
{
    LxMutexGuard guard(&m_Lock);
    m_dwMaximumPageCount = dwCount;
}

void CExtPipe::IncreasePageCount()
{
    LxMutexGuard guard(&m_Lock);
    ++m_dwPageCount;
}

void CExtPipe::DecreasePageCount()
{
    LxMutexGuard guard(&m_Lock);
    // The count stays at 0 instead of wrapping to a huge value that would hold page waits back.
    if (m_dwPageCount > 0)
        --m_dwPageCount;
    DbgPrintf(2, "Pipe=%x DecreasePageCount after=%d", PipeId(), m_dwPageCount);
    // Enough room may have been free already, with only the page count keeping the writer asleep.
    WakeWriterLocked();
}

void CExtPipe::SetNoWait(bool blNoWait)
{
    LxMutexGuard guard(&m_Lock);
    // Sends no signal: a reader already waiting sees the change when it next wakes.
    m_blNoWait = blNoWait;
}

bool CExtPipe::IsFailed()
{
    LxMutexGuard guard(&m_Lock);
    return m_blFailed;
}

CExtPipe::Usage CExtPipe::GetUsage()
{
    LxMutexGuard guard(&m_Lock);
    // Taken under one lock, so the figures fit together. Bytes of a transfer still in progress
    // appear as they were before it.
    return Usage{m_llTotal, m_llFree, m_llData, m_llMinimum, m_llMaximum, m_llBlockSize, m_dwPageCount, m_blDiskMode};
}
