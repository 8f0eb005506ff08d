// Internal seams for the test suite: fixed system paths and long waits that
// tests redirect. Not exported from any library; production code never calls them.
#pragma once

#include <cstdint>

// "/tmp/DrvLog/Debug.conf" by default; nullptr restores the default.
void LxSeamSetDebugConfigFile(const char* pszPath);

// "/proc/meminfo" by default; nullptr restores the default.
void LxSeamSetMemInfoFile(const char* pszPath);

// Waits of the direct link in milliseconds: the greeting (3000), each of the
// seven waits of a stalled read or write (5000) and the pause after a
// disconnect (1000). nullptr restores the defaults.
struct LxDirectLinkWaits {
    unsigned dwGreetingMs;
    unsigned dwReadWaitMs;
    unsigned dwDisconnectMs;
};
void LxSeamSetDirectLinkWaits(const LxDirectLinkWaits* pWaits);

// Image-process chains: the n-th allocation from now fails (1: the next one); 0 turns it off.
void LxSeamFailImageProcessAllocation(uint32_t dwNth);

// Image library: the system allocation after nAfter successful ones fails,
// once; -1 (the default) switches the failure off.
void LxSeamFailImageAllocation(int nAfter);

// The wait before each string re-read of a USB device that still answers from
// its sleep state, in milliseconds (1000); nullptr restores the default.
void LxSeamSetUsbWakeUpWait(const unsigned* pdwMs);
