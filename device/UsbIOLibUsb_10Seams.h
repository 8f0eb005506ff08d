// Test seam of the USB transport: the wake-up wait. Not exported; production
// code never calls it.
#pragma once

// The wait before each string re-read of a USB device that still answers from
// its sleep state, in milliseconds (1000); nullptr restores the default.
void LxSeamSetUsbWakeUpWait(const unsigned* pdwMs);
