// The registry of every block the driver hands to the host, so that the host
// gives blocks back with LXMemFree and the driver frees the rest when it ends.
#pragma once

#include "core/LXDrvThreadType.h"

#include <cstdint>

class CLLDMemoryManager {
public:
    CLLDMemoryManager();
    ~CLLDMemoryManager();           // frees every block still registered
    CLLDMemoryManager(const CLLDMemoryManager&) = delete;
    CLLDMemoryManager& operator=(const CLLDMemoryManager&) = delete;

    // A new registered block of dwSize bytes (not initialised); null when out of memory.
    void* NewMem(uint32_t dwSize);
    // Frees a registered block; null or a pointer it never gave out is ignored.
    void DeleteMem(void* pBlock);
    // True when the block is registered; its size goes to *pdwSize. Records the
    // host hands back are refilled only through blocks that hold what is written.
    bool FindMem(const void* pBlock, uint32_t* pdwSize) const;

    uint32_t GetCapacity() const;   // slots in the table
    uint32_t GetUsedCount() const;  // slots holding a block

private:
    struct Slot {
        uint32_t dwInUse;
        void* pBlock;
        uint32_t dwSize;
    };
    static constexpr uint32_t kGrowth = 10;

    uint32_t SlotOf(const void* pBlock) const;

    mutable mutex_Info m_Mutex;     // guards the table and both counts
    Slot* m_pTable = nullptr;
    uint32_t m_dwCapacity = 0;
    uint32_t m_dwUsed = 0;
};

// The driver's registry, from LXInitializeDriver to LXTerminateDriver.
extern CLLDMemoryManager* pMemManager;
