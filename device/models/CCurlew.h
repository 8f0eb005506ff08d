/*
 * Defines a model of the Heron family that runs on the CHeron feature table.
 */
#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& CurlewLFeatures = HeronLFeatures;

class CCurlew : public LxModel<CCurlew, CHeronFamily, CurlewLFeatures> {
public:
    // kRuleA snaps upwards: a 240 request scans at 300 x 300.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleA); }
};
