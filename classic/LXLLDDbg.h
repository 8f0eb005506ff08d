// lxlld's own parts of the runtime: the start of the debug log, which also
// reads the USB settings file, the header block it writes, and the small
// helpers and values the classic code keeps beside the log. The shared log
// itself is core/dbg.h.
#pragma once

#include "core/dbg.h"

#include <cstdint>

constexpr uint32_t LXLLD_DRIVER_PATH_MAX = 256;

extern "C" {

extern double fCPUSpeed;
extern uint32_t dwResetUSB;          // non-zero: USB devices are reset before use
extern uint32_t dwResetUSBTimeout;   // pause after a reset, microseconds; 0 = 3 s
extern char DriverPath[LXLLD_DRIVER_PATH_MAX];   // never filled: empty

// fCPUSpeed = 100.0.
void DetectCPUSpeed();
// The processor time of the process in milliseconds.
uint32_t MyGetTickCount();
// Does nothing.
void LogToDV(const char* pszText, ...);
// DriverPath.
char* GetDriverPath();

} // extern "C"
