// Test seam of the local time the device commands carry. Not exported;
// production code never calls it.
#pragma once

#include <ctime>

// The time ClassicLocalTime gives from now on; nullptr restores the clock.
void LxSeamSetClassicLocalTime(const std::tm* pTime);
