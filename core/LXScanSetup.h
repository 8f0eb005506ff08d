// Setting up a scan: the host's records as the driver keeps them, the check of a
// scan parameter against the device, and the gamma tables of the item.
#pragma once

#include "core/CScannerManagerScannerItem.h"
#include "scan/LXScanParameter.h"

#include <cstdint>

// Copy a host record into the driver's form; -2005 ("Not support version = %d")
// unless it is of version 200.
long TransToUnionScanParameter(const SCANPARAMETER_UNION* pHost, SCANPARAMETER_UNION* pOut);
long TransToUnionHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION* pHost, HWIMAGEPROCPARAMETER_UNION* pOut);

// Whether the device can scan with the parameter; a refusal logs its reason.
bool CheckScanParameter(const CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& param);

// Stores a gamma table of dwSize bytes for a head (0: both) and a filter (0
// with head 0: the three colour channels); 0, or -2005 for a bad head or filter.
long IntenalSetGamma(CScannerManagerScannerItem& item, const uint8_t* pTable, uint32_t dwSize, uint32_t dwBits,
                     uint32_t dwFilter, uint32_t dwHead);
