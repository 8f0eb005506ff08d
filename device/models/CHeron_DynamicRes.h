/*
 * Defines a CHeron variant that takes its scan resolution from the pair table in the device's
 * inquiry reply.
 */
#pragma once

#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& Heron_DynamicResFeatures = HeronLFeatures;

class CHeron_DynamicRes : public LxModel<CHeron_DynamicRes, CHeron, Heron_DynamicResFeatures> {
public:
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleDynamic); }
};
