/*
 * Defines a Heron family model that other models build on, together with a feature table that many
 * of them share.
 */
#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/LxModelRules.h"

/* Other headers bind references to this array, so a changed entry changes those models too. */
inline constexpr Device_Features HeronLFeatures[] = {
    DF_Listed9, DF_BackgroundLines, DF_BackgroundWidthMultiple, DF_ContinuousStage3,
    DF_PageMode, DF_CalibratePage, DF_CalibrationReuse25, DF_NVMAtJobStart,
    DF_ContinuousRewindow, DF_ReleaseControlLink, DF_MinResolution75, DF_JPEGOverlap,
    DF_DeviceJPEG, DF_FixedPixelMultiple, DF_End
};

class CHeron : public LxModel<CHeron, CHeronFamily, HeronLFeatures> {
public:
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleA); }
    using LxModel::LxModel;
};
