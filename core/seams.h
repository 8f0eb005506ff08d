// Internal seams for the test suite: fixed system paths and long waits that
// tests redirect. Not exported from any library; production code never calls them.
#pragma once

// "/tmp/DrvLog/Debug.conf" by default; nullptr restores the default.
void LxSeamSetDebugConfigFile(const char* pszPath);

// "/proc/meminfo" by default; nullptr restores the default.
void LxSeamSetMemInfoFile(const char* pszPath);

// Image library: the system allocation after nAfter successful ones fails,
// once; -1 (the default) switches the failure off.
void LxSeamFailImageAllocation(int nAfter);
