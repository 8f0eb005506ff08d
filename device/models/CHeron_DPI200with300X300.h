/*
 * Defines a CHeron variant that differs only in its derivation rule.
 */
#pragma once

#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& Heron_DPI200with300X300Features = HeronLFeatures;

class CHeron_DPI200with300X300 : public LxModel<CHeron_DPI200with300X300, CHeron, Heron_DPI200with300X300Features> {
public:
    // A 200 request scans at 300 x 300 and is then scaled.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleB); }
};
