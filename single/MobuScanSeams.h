// Test seam of the scan engine: the two waits of 30,000 ms (for a free block,
// for a published one) in milliseconds; 0 restores them.
#pragma once

#include <cstdint>

void MobuSeamSetScanWait(uint32_t dwMilliseconds);
