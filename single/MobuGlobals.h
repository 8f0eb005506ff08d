// The driver state that the command layer and the log share, as exported
// globals (C linkage, default visibility) that a host may read.
#pragma once

#include <cstdint>

constexpr unsigned kMobuSenseSize = 22;

extern "C" {
extern uint32_t gErrCode;                       // the last status code
extern unsigned char SenseData[kMobuSenseSize]; // the last REQUEST SENSE data
}

// gErrCode is written by the scan worker while the host reads it.
inline uint32_t MobuErrCode()
{
    return __atomic_load_n(&gErrCode, __ATOMIC_RELAXED);
}
inline void MobuSetErrCode(uint32_t dwCode)
{
    __atomic_store_n(&gErrCode, dwCode, __ATOMIC_RELAXED);
}
