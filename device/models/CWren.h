/*
 * Defines a CSkua variant that scans 200 requests at 300 x 200 and keeps the left-side cut.
 */
#pragma once

#include "device/models/CSkua.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& WrenFeatures = HeronLFeatures;

class CWren : public LxModel<CWren, CSkua, WrenFeatures> {
public:
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleCSplit); }
};
