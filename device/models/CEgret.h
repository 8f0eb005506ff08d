/*
 * Defines a model on the CHeron feature table with its own derivation rule.
 */
#pragma once

#include "device/models/CHeron_DPI200with300X200.h"
#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

// Repeats HeronLFeatures.
inline constexpr const auto& EgretFeatures = HeronLFeatures;

class CEgret : public LxModel<CEgret, CHeron_DPI200with300X200, EgretFeatures> {
public:
    // A 200 request scans at 300 x 200; colour device JPEG uses kColorJPEGEgret.
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleCEgret); }
};
