/*
 * Defines a Heron family model that CWren builds on.
 */
#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& SkuaLFeatures = HeronLFeatures;

class CSkua : public LxModel<CSkua, CHeronFamily, SkuaLFeatures> {
public:
    // Off the flatbed, surplus pixels are cut on the left instead of the right.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleBSplit); }
    using LxModel::LxModel;
};
