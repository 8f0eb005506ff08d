/*
 * Hands out malloc blocks and records each in a growable slot table, so that a pointer coming back
 * from the host can be checked before it is freed. NewMem fills a free slot, SlotOf finds it again
 * for DeleteMem and FindMem, and the destructor frees what is left. One mutex guards the table and
 * its counts, and LXMemFree is the host's way into DeleteMem.
 */
#include "core/CLLDMemoryManager.h"

#include "core/LXExportFrame.h"
#include "core/dbg.h"
#include "core/lxapi.h"

#include <cstdlib>
#include <cstring>

CLLDMemoryManager* pMemManager = nullptr;

CLLDMemoryManager::CLLDMemoryManager()
{
    InitialInvalidLxMutex(&m_Mutex);
    CreateLxMutex(&m_Mutex);
}

CLLDMemoryManager::~CLLDMemoryManager()
{
    for (uint32_t i = 0; i < m_dwCapacity; ++i)
        if (m_pTable[i].dwInUse)
            std::free(m_pTable[i].pBlock);
    std::free(m_pTable);
    DestroyLxMutex(&m_Mutex);
}

void* CLLDMemoryManager::NewMem(uint32_t dwSize)
{
    // A block of 0 bytes is still a distinct block the host can free.
    void* pBlock = std::malloc(dwSize ? dwSize : 1);
    if (!pBlock)
        return nullptr;
    LxMutexGuard lock(&m_Mutex);
    if (m_dwUsed == m_dwCapacity) {
        // When all 10 slots are in use the new table has 20: calloc leaves the added ones marked
        // free, and the old ones are copied in.
        const uint32_t dwCapacity = m_dwCapacity + kGrowth;
        auto* pTable = static_cast<Slot*>(std::calloc(dwCapacity, sizeof(Slot)));
        if (!pTable) {
            std::free(pBlock);
            return nullptr;
        }
        if (m_dwCapacity)
            std::memcpy(pTable, m_pTable, m_dwCapacity * sizeof(Slot));
        std::free(m_pTable);
        m_pTable = pTable;
        m_dwCapacity = dwCapacity;
    }
    uint32_t i = 0;
    // Needs no bounds test: m_dwUsed is below m_dwCapacity here, so a free slot exists.
    while (m_pTable[i].dwInUse)
        ++i;
    m_pTable[i] = Slot{1, pBlock, dwSize};
    ++m_dwUsed;
    return pBlock;
}

// Called with the lock held; m_dwCapacity when the block is not registered.
uint32_t CLLDMemoryManager::SlotOf(const void* pBlock) const
{
    uint32_t i = 0;
    while (i < m_dwCapacity && !(m_pTable[i].dwInUse && m_pTable[i].pBlock == pBlock))
        ++i;
    return i;
}

void CLLDMemoryManager::DeleteMem(void* pBlock)
{
    if (!pBlock)
        return;
    LxMutexGuard lock(&m_Mutex);
    // The lookup comes first so that free never sees a pointer without a slot, such as one already
    // given back.
    const uint32_t i = SlotOf(pBlock);
    if (i == m_dwCapacity)
        return;
    std::free(pBlock);
    m_pTable[i] = Slot{0, nullptr, 0};
    --m_dwUsed;
}

bool CLLDMemoryManager::FindMem(const void* pBlock, uint32_t* pdwSize) const
{
    if (!pBlock)
        return false;
    LxMutexGuard lock(&m_Mutex);
    const uint32_t i = SlotOf(pBlock);
    if (i == m_dwCapacity)
        return false;
    if (pdwSize)
        *pdwSize = m_pTable[i].dwSize;
    return true;
}

uint32_t CLLDMemoryManager::GetCapacity() const
{
    LxMutexGuard lock(&m_Mutex);
    return m_dwCapacity;
}

uint32_t CLLDMemoryManager::GetUsedCount() const
{
    LxMutexGuard lock(&m_Mutex);
    return m_dwUsed;
}

LXAPI long LXMemFree(uint32_t dwCtrlID, void* pBlock)
{
    (void)dwCtrlID;
    LxDriverUse use;
    DbgPrintf(1, "=> LXMemFree");
    if (pMemManager)
        pMemManager->DeleteMem(pBlock);
    DbgPrintf(1, "<= LXMemFree ret=%d", 0);
    return 0;
}
