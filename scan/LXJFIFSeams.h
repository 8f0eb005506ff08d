// Seam of the stream writer for the test suite; production code never calls it.
#pragma once

#include <cstdint>

// From the n-th allocation attempt on (1: the next), every one fails; 0 turns it off.
void LxSeamFailJFIFAllocation(uint32_t dwNth);
