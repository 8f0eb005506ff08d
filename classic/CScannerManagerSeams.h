// Test seam of the device manager: rows of its own (test model classes) and
// transports of its own (a transport with an endorser channel) in place of
// the device table and IoObjects. Not exported; production code never calls it.
#pragma once

#include "classic/devices/CDeviceDescription.h"

// Each ends as its table does (kind 0, a null pair); nullptr restores the table.
void LxSeamSetDeviceRows(const CDeviceDescription* pRows, const IoObjectEntry* pTransports);
