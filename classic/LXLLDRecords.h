// Records of lxlld's state: the shared classic records and the batch settings.
#pragma once

#include "classic/ClassicRecords.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The host's batch settings; the job engine plans its pipe memory from them.
struct tagBatchScanParameter {
    uint32_t dwReferencePageCount;
    uint32_t dwMaximumCachePage;
    uint32_t dwMaximumCacheSize;
    uint32_t dwMaximumCacheSizeHighDWORD;
    uint8_t bReserved[16];        // copied unchanged
};

#pragma pack(pop)

static_assert(sizeof(tagBatchScanParameter) == 32 && offsetof(tagBatchScanParameter, bReserved) == 16,
              "batch record");
