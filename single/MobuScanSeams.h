// Test seams of the scan calls. Not exported; production code never calls them.
#pragma once

#include "core/LXDrvThreadType.h"

#include <cstdint>

// The two waits of 30,000 ms (for a free block, for a published one) in
// milliseconds; 0 restores them.
void MobuSeamSetScanWait(uint32_t dwMilliseconds);
// The n-th buffer the scan calls allocate from now fails (1: the next one);
// 0 turns the failure off.
void MobuSeamFailScanAllocation(uint32_t dwNth);
// The step that starts the scan's worker, in place of CreateLxThread; null restores it.
void MobuSeamSetWorkerStart(bool (*pfnCreate)(LXTHREAD*, LxThreadProc, void*, unsigned long*));
