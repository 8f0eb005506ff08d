/*
 * Defines a Heron family model on the CHeron feature table.
 */
#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& SparrowLFeatures = HeronLFeatures;

class CSparrow : public LxModel<CSparrow, CHeronFamily, SparrowLFeatures> {
public:
    // Requests above 300 scan at 600 x 600, the table's highest resolution.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleA); }
};
