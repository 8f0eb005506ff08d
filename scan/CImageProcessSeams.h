// Test seam of the image-process chains: allocation failure on demand. Not
// exported; production code never calls it.
#pragma once

#include <cstdint>

// The n-th allocation from now fails (1: the next one); 0 turns it off.
void LxSeamFailImageProcessAllocation(uint32_t dwNth);
