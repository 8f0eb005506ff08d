/*
 * Defines a model on the CHeron feature table that replaces its base's derivation rule.
 */
#pragma once

#include "device/models/CHeron_DPI200with300X200.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& Egret_DPI200with300X300Features = HeronLFeatures;

class CEgret_DPI200with300X300 : public LxModel<CEgret_DPI200with300X300, CHeron_DPI200with300X200, Egret_DPI200with300X300Features> {
public:
    // kSnapB has no 200 row, so a 200 request scans at 300 x 300.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleBEgret); }
};
