// Records an export takes from the host, and records it fills for the host:
// into the host's own record, or into a new block of the block registry when
// the host passes none.
#pragma once

#include "core/CLLDMemoryManager.h"
#include "core/LXExportFrame.h"

#include <cstring>

// Copies the finished result out; a block of the driver's is handed out only
// then, so that a failed call leaves none behind.
inline void LxHandOutBlock(void** ppBlock, const void* pResult, uint32_t dwSize, const char* pszCaller)
{
    void* pBlock = *ppBlock;
    if (!pBlock) {
        pBlock = pMemManager->NewMem(dwSize);
        if (!pBlock) {
            DbgPrintf(1, "memory allocation failed : %s", pszCaller);
            LxFail(LX_ERR_MEMORY);
        }
        *ppBlock = pBlock;
    }
    std::memcpy(pBlock, pResult, dwSize);
}

template <class Record>
void LxHandOutRecord(Record** ppRecord, const Record& record, const char* pszCaller)
{
    void* pBlock = *ppRecord;
    LxHandOutBlock(&pBlock, &record, sizeof record, pszCaller);
    *ppRecord = static_cast<Record*>(pBlock);
}

// A copy of the host's record; a missing record is a bad parameter.
template <class Record>
Record LxTakeHostRecord(const Record* pRecord)
{
    if (!pRecord)
        LxFail(LX_ERR_PARAMETER);
    Record record;
    std::memcpy(&record, pRecord, sizeof record);
    return record;
}
