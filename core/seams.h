// Internal seams for the test suite: fixed system paths and long waits that
// tests redirect. Not exported from any library; production code never calls them.
#pragma once

#include <cstdint>

// "/tmp/DrvLog/Debug.conf" by default; nullptr restores the default.
void LxSeamSetDebugConfigFile(const char* pszPath);

// "/proc/meminfo" by default; nullptr restores the default.
void LxSeamSetMemInfoFile(const char* pszPath);

// Image-process chains: the n-th allocation from now fails (1: the next one); 0 turns it off.
void LxSeamFailImageProcessAllocation(uint32_t dwNth);
