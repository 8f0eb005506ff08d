/*
 * Defines a Heron family model on the CHeron feature table with a coarser derivation rule.
 */
#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& Sparrow_DPI300with200X200LFeatures = HeronLFeatures;

class CSparrow_DPI300with200X200 : public LxModel<CSparrow_DPI300with200X200, CHeronFamily, Sparrow_DPI300with200X200LFeatures> {
public:
    // A 300 request scans at 200 x 200 and is scaled up.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleF); }
};
