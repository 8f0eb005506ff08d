// The exported C API of lxdrv.
#pragma once

#include <cstdint>

#define LXAPI extern "C" __attribute__((visibility("default")))

LXAPI long LXSetDebugMode(uint32_t dwCtrlID, uint32_t dwDebugLevel, const char* pszSavePath);
