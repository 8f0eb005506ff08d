/*
 * Maps internal error codes to message and status pairs, hands out memory through caller-supplied
 * hooks or the system allocator, and can keep a tally of the blocks. An allocation picks its
 * source and is then recorded in a mutex-guarded list; a release removes the node before freeing
 * the block. The debug level is asked at each call. Hooks must stay the same between allocating a
 * block and releasing it, because nothing in the block tells which allocator it came from.
 */
#include "imagelib/Public.h"

#include "imagelib/PublicSeams.h"
#include "imagelib/Interface.h"
#include "imagelib/debug.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>

namespace {

constexpr char kQZModule[] = "Public";

// ---------------------------------------------------------------------------
// Result mapping

struct QZMessageRow {
    int32_t nCode;
    long lMsg;
    long lStatus;
};

// Message and status are independent: QZ_ERR_DAMAGED_DATA gives a success message with a failure
// status, so noticing damaged data takes a look at the status.
constexpr QZMessageRow kMessageTable[] = {
    {QZ_ERR_DAMAGED_STREAM, QZ_MSG_CODEC, QZ_STATUS_WRONG_PARAMETER},
    {QZ_ERR_DAMAGED_DATA, QZ_MSG_SUCCESS, QZ_STATUS_WRONG_PARAMETER},
    {QZ_ERR_NULL_POINTER, QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER},
    {QZ_ERR_ALLOCATION, QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION},
    {QZ_ERR_NO_CONTEXT, QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA},
    {QZ_ERR_NOT_SUPPORTED, QZ_MSG_NOT_SUPPORTED, QZ_STATUS_WRONG_PARAMETER},
    {QZ_ERR_CRITICAL, QZ_MSG_CRITICAL, QZ_STATUS_WRONG_DATA},
    {QZ_ERR_PARAMETER, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER},
};

// ---------------------------------------------------------------------------
// Hooks and accounting

std::atomic<QZAllocFunction> pAllocFunction{nullptr};
std::atomic<QZFreeFunction> pFreeFunction{nullptr};
std::atomic<QZReallocFunction> pReallocFunction{nullptr};
std::atomic<QZGlobalSizeFunction> pGlobalSizeFunction{nullptr};

// Partial means one to three hooks are set; AllocateMemory and FreeMemoryExternal then do nothing
// rather than mix two allocators.
enum class HookState { None, All, Partial };

struct Hooks {
    QZAllocFunction pAlloc;
    QZFreeFunction pFree;
    QZReallocFunction pRealloc;
    QZGlobalSizeFunction pGlobalSize;
    HookState eState;
};

Hooks LoadHooks()
{
    Hooks h{pAllocFunction.load(), pFreeFunction.load(), pReallocFunction.load(), pGlobalSizeFunction.load(),
            HookState::Partial};
    const int n = (h.pAlloc != nullptr) + (h.pFree != nullptr) + (h.pRealloc != nullptr) + (h.pGlobalSize != nullptr);
    h.eState = n == 4 ? HookState::All : n == 0 ? HookState::None : HookState::Partial;
    return h;
}

// Accounting node; made with the system allocator so that accounting never recurses.
struct MemoryUsage {
    void* pPtr;
    uint64_t unSize;
    int nIsForInternal;
    MemoryUsage* pNext;
};

constexpr uint64_t kNodeOverhead = 24;

// Guards the list and the four totals. The mutex is not recursive, so code holding it, logging
// included, must not re-enter AccountBlock or ForgetBlock with accounting on.
std::mutex& MemoryUsageLock()
{
    static std::mutex lock;
    return lock;
}
MemoryUsage* pMemoryUsageFirst = nullptr;
uint64_t unMemoryUsage = 0;
uint64_t unMemoryUsageInternal = 0;
uint64_t unMemoryUsageMax = 0;
uint64_t unMemoryUsageInternalMax = 0;

bool AccountingOn() { return (jpgGetDebugLevel() & QZ_DEBUG_ACCOUNTING) != 0; }

// Records a new block, or moves the node of pOld to pNew after a resize. A null pNew changes
// nothing, since a failed realloc leaves the old block valid.
void AccountBlock(void* pOld, void* pNew, uint64_t ulSize, bool blInternal)
{
    if (!AccountingOn() || !pNew)
        return;
    std::lock_guard<std::mutex> lock(MemoryUsageLock());
    MemoryUsage** ppLink = &pMemoryUsageFirst;
    MemoryUsage* pNode = nullptr;
    // When pOld is null or unknown, the loop ends with ppLink on the tail's null link, where the
    // new node is then hung.
    for (; *ppLink; ppLink = &(*ppLink)->pNext)
        if (pOld && (*ppLink)->pPtr == pOld) {
            pNode = *ppLink;
            break;
        }
    if (!pNode) {
        pNode = static_cast<MemoryUsage*>(std::calloc(1, sizeof(MemoryUsage)));
        if (!pNode) {
            QZLOG(QZ_LV_API, "Warning!!Memory allocation failed on MemoryUsage.\n");
            return;
        }
        *ppLink = pNode;
    }
    const uint64_t ulWant = ulSize + kNodeOverhead;
    // Only growth counts. A new 100-byte block adds 124, and resizing it to 200 adds 100 more; a
    // later request for 50 adds nothing, as SystemAllocate keeps the larger block.
    const uint64_t ulIncrease = pNode->unSize < ulWant ? ulWant - pNode->unSize : 0;
    pNode->unSize += ulIncrease;
    pNode->pPtr = pNew;
    pNode->nIsForInternal = blInternal ? 1 : 0;
    unMemoryUsage += ulIncrease;
    if (blInternal)
        unMemoryUsageInternal += ulIncrease;
    if (unMemoryUsage > unMemoryUsageMax)
        unMemoryUsageMax = unMemoryUsage;
    if (unMemoryUsageInternal > unMemoryUsageInternalMax)
        unMemoryUsageInternalMax = unMemoryUsageInternal;
}

void ForgetBlock(void* pBlock)
{
    if (!AccountingOn() || !pBlock)
        return;
    std::lock_guard<std::mutex> lock(MemoryUsageLock());
    for (MemoryUsage** ppLink = &pMemoryUsageFirst; *ppLink; ppLink = &(*ppLink)->pNext) {
        MemoryUsage* pNode = *ppLink;
        if (pNode->pPtr != pBlock)
            continue;
        *ppLink = pNode->pNext;
        unMemoryUsage -= pNode->unSize < unMemoryUsage ? pNode->unSize : unMemoryUsage;
        if (pNode->nIsForInternal)
            unMemoryUsageInternal -= pNode->unSize < unMemoryUsageInternal ? pNode->unSize : unMemoryUsageInternal;
        std::free(pNode);
        return;
    }
}

// Test seam: the allocation after this many successful ones fails once (-1: never).
std::atomic<int> nFailAllocationAfter{-1};

bool SeamRefusesAllocation()
{
    int n = nFailAllocationAfter.load();
    // With 2 stored, two calls count down to 0 and pass, the third swaps 0 for -1 and is refused,
    // and later ones skip the loop. A failed exchange reloads n for the next try.
    while (n >= 0) {
        if (nFailAllocationAfter.compare_exchange_weak(n, n - 1))
            return n == 0;
    }
    return false;
}

// QZ_MEM_ZERO takes effect here only for new blocks; callers clear resized ones themselves. When
// realloc fails, the result is null and pBlock is still allocated and owned by the caller.
void* SystemAllocate(void* pBlock, uint64_t ulSize, uint32_t dwFlags)
{
    if (SeamRefusesAllocation())
        return nullptr;
    if (!pBlock)
        return (dwFlags & QZ_MEM_ZERO) ? std::calloc(1, ulSize) : std::malloc(ulSize);
    if (malloc_usable_size(pBlock) < ulSize)
        return std::realloc(pBlock, ulSize);
    return pBlock;
}

} // namespace

void LxSeamFailImageAllocation(int nAfter) { nFailAllocationAfter = nAfter; }

long jpgGetQZMessage(int32_t nCode, long* plStatus) { return jpgHandOut(jpgGetQZResult(nCode), plStatus); }

long jpgHandOut(const QZResult& r, long* plStatus)
{
    if (plStatus)
        *plStatus = r.lStatus;
    return r.lMsg;
}

QZResult jpgGetQZResult(int32_t nCode)
{
    if (nCode >= 0)
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    for (const auto& row : kMessageTable)
        if (row.nCode == nCode)
            return {row.lMsg, row.lStatus};
    return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_PARAMETER};
}

int32_t jpgChannelSeqFromScanMode(uint8_t byScanMode)
{
    // Bit 7 is dropped first, so 0x88 counts as 8 and gives 2. Unknown values give 1 here, but 0
    // in jpgChannelSeqFromOutMode.
    const int n = byScanMode & 0x7F;
    if (n == 8)
        return 2;
    if (n == 16)
        return 5;
    return 1;
}

int32_t jpgChannelSeqFromOutMode(uint16_t wOutMode)
{
    switch (wOutMode & 0x7F) {
    case 4: return 1;
    case 8: return 2;
    case 16: return 5;
    default: return 0;
    }
}

long GetLibVersion(long lSize, char* pszBuffer)
{
    if (!pszBuffer || lSize <= 0)
        return 0;
    std::memset(pszBuffer, 0, static_cast<size_t>(lSize));
    const char* p = std::strchr(QZ_LIBRARY_VERSION, ':') + 1;
    long n = 0;
    for (int i = 0; i < 10 && p[i] && n < lSize; ++i) {
        if (p[i] == ' ')
            continue;
        pszBuffer[n++] = p[i] == ',' ? '.' : p[i];
    }
    return n;
}

void* AllocateMemory(void* pBlock, uint64_t ulSize, uint32_t dwFlags)
{
    const Hooks h = LoadHooks();
    void* p = nullptr;
    switch (h.eState) {
    case HookState::Partial:
        return nullptr;
    case HookState::None:
        p = SystemAllocate(pBlock, ulSize, dwFlags);
        if (p && !pBlock)
            dwFlags &= ~QZ_MEM_ZERO;   // calloc cleared it already
        break;
    case HookState::All:
        if (!pBlock)
            p = h.pAlloc(ulSize);
        else if (h.pGlobalSize(pBlock, ulSize, dwFlags) < ulSize)
            p = h.pRealloc(pBlock, ulSize);
        else
            p = pBlock;
        break;
    }
    // Clears the full ulSize, so a resized block loses its old contents too.
    if (p && (dwFlags & QZ_MEM_ZERO))
        std::memset(p, 0, ulSize);
    AccountBlock(pBlock, p, ulSize, false);
    return p;
}

// Bypasses the hooks, so the result must go back through FreeMemoryInternal, which uses std::free.
void* AllocateMemoryInternal(void* pBlock, uint64_t ulSize, uint32_t dwFlags)
{
    void* p = SystemAllocate(pBlock, ulSize, dwFlags);
    if (p && pBlock && (dwFlags & QZ_MEM_ZERO))
        std::memset(p, 0, ulSize);
    AccountBlock(pBlock, p, ulSize, true);
    return p;
}

void FreeMemoryInternal(void* pBlock)
{
    if (!pBlock)
        return;
    // The node must go first: once freed, the address may be handed to another thread and recorded
    // anew, and the wrong node would be removed.
    ForgetBlock(pBlock);
    std::free(pBlock);
}

void FreeMemoryExternal(void* pBlock)
{
    if (!pBlock)
        return;
    const Hooks h = LoadHooks();
    if (h.eState == HookState::Partial)
        return;
    if (h.eState == HookState::None) {
        FreeMemoryInternal(pBlock);
        return;
    }
    ForgetBlock(pBlock);
    QZLOG(QZ_LV_DETAIL, "Free buffer with external user provided functions.\n");
    h.pFree(pBlock);
}

int SetAllocFunctions(QZAllocFunction pAlloc, QZFreeFunction pFree, QZReallocFunction pRealloc,
                      QZGlobalSizeFunction pGlobalSize)
{
    if (GetInitializeStatus() > 0)
        QZLOG(QZ_LV_API, "Warning!!Should be called before InitializeLib() and after TerminateLib().\n");
    // Stored even after the warning. Four nulls bring back the system allocator, yet return 0 just
    // like an incomplete set.
    pAllocFunction = pAlloc;
    pFreeFunction = pFree;
    pReallocFunction = pRealloc;
    pGlobalSizeFunction = pGlobalSize;
    return pAlloc && pFree && pRealloc && pGlobalSize ? 1 : 0;
}

long MemoryAllocationTest(void* pBuffer, uint64_t ulCount, uint32_t dwElementSize, long* plStatus)
{
    const uint32_t dwLevel = jpgGetDebugLevel() & QZ_DEBUG_LEVEL_MASK;
    if (dwLevel > 5) {
        if (pBuffer && ulCount > 0 && dwElementSize > 0) {
            // Reads the last byte, offset 299 for 100 elements of 3 bytes; volatile keeps the read
            // from being optimized away. Above level 8 the same value is written back, probing
            // write access without changing the contents.
            volatile uint8_t* pLast = static_cast<uint8_t*>(pBuffer) + (ulCount * dwElementSize - 1);
            const uint8_t by = *pLast;
            if (dwLevel > 8)
                *pLast = by;
        }
        void* p = AllocateMemoryInternal(nullptr, 4096, 0);
        if (!p) {
            QZLOG(QZ_LV_API, ": Exception!!Critical issue!!Memory Test - Failed!!\n");
            if (plStatus)
                *plStatus = QZ_STATUS_MEMORY_TEST;
            return QZ_MSG_CRITICAL;
        }
        FreeMemoryInternal(p);
    }
    if (plStatus)
        *plStatus = QZ_STATUS_SUCCESS;
    return QZ_MSG_SUCCESS;
}

bool jpgImageExtent(uint64_t ulX, uint64_t ulY, uint64_t ulPixels, uint64_t ulLines, uint32_t dwBitsPerPixel,
                    uint64_t ulPitch, uint64_t* pulBytes)
{
    // 128 bits hold every product of record fields exactly.
    using Wide = unsigned __int128;
    // The last line counts only up to its last used byte. With ulX 10, 100 pixels of 24 bits, ulY
    // 5, 20 lines and pitch 400 it takes 330 bytes, and the extent is 24 * 400 + 330 = 9930.
    const Wide last = ((Wide(ulX) + ulPixels) * dwBitsPerPixel + 7) / 8;
    const Wide bytes = Wide(ulY) + ulLines == 0 ? 0 : (Wide(ulY) + ulLines - 1) * ulPitch + last;
    // A larger extent would not fit a pointer difference; *pulBytes is then left untouched.
    if (bytes > Wide(PTRDIFF_MAX))
        return false;
    *pulBytes = uint64_t(bytes);
    return true;
}

QZMemoryUsage jpgGetMemoryUsage()
{
    std::lock_guard<std::mutex> lock(MemoryUsageLock());
    QZMemoryUsage u{unMemoryUsageInternal, unMemoryUsage, unMemoryUsageInternalMax, unMemoryUsageMax, 0};
    for (const MemoryUsage* p = pMemoryUsageFirst; p; p = p->pNext)
        ++u.dwBlocks;
    return u;
}

void jpgReportAndResetMemoryUsage()
{
    std::lock_guard<std::mutex> lock(MemoryUsageLock());
    if (AccountingOn()) {
        QZLOG(QZ_LV_API, "Out: Current memory usage: Internal=%" PRIu64 ", Total=%" PRIu64 "\n",
              unMemoryUsageInternal, unMemoryUsage);
        QZLOG(QZ_LV_API, "Out: Maximum memory usage: Internal=%" PRIu64 ", Total=%" PRIu64 "\n",
              unMemoryUsageInternalMax, unMemoryUsageMax);
    }
    // Frees the nodes, not the blocks they describe, even if accounting is off by now. ForgetBlock
    // cannot be used because it would take the held lock again. A block released later finds no
    // node and leaves the totals alone.
    while (MemoryUsage* p = pMemoryUsageFirst) {
        QZLOG(QZ_LV_API, "In: MemoryUsage->pPtr=0x%p, MemoryUsage->unSize=%" PRIu64 ", MemoryUsage->nIsForInternal=%d\n",
              p->pPtr, p->unSize, p->nIsForInternal);
        pMemoryUsageFirst = p->pNext;
        std::free(p);
    }
    unMemoryUsage = unMemoryUsageInternal = unMemoryUsageMax = unMemoryUsageInternalMax = 0;
}
