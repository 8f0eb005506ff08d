/*
 * Defines a model on the CHeron feature table whose scan resolution comes from the device's own
 * pair table.
 */
#pragma once

#include "device/models/CHeron_DPI200with300X200.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& Egret_DynamicResFeatures = HeronLFeatures;

class CEgret_DynamicRes : public LxModel<CEgret_DynamicRes, CHeron_DPI200with300X200, Egret_DynamicResFeatures> {
public:
    // Without a usable pair there, kSnapC decides.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleDynamicEgret); }
};
