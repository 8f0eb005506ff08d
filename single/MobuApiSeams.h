// Test seam: the steps that open and close the USB library, in place of the
// command layer's Initialize and Terminate; null restores each.
#pragma once

void MobuSeamSetUsbLibrary(bool (*pfnOpen)(), bool (*pfnClose)());
