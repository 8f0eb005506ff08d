/*
 * Defines a CHeron variant that differs only in its derivation rule.
 */
#pragma once

#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& Heron_DPI300with300X200Features = HeronLFeatures;

class CHeron_DPI300with300X200 : public LxModel<CHeron_DPI300with300X200, CHeron, Heron_DPI300with300X200Features> {
public:
    // Requests up to 300 scan at 300 x 200, even 300 itself.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleE); }
};
