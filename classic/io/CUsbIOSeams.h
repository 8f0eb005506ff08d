// Test seam of the classic USB transport: the pause after each device reset.
// Not exported; production code never calls it.
#pragma once

#include <cstdint>

// The pause in microseconds instead of dwResetUSBTimeout (0 keeps 0 = 3 s);
// nullptr restores the setting.
void LxSeamSetResetPause(const uint32_t* pdwMicroseconds);
