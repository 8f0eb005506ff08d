/*
 * Defines a CHeron variant with its own feature table and derivation rule.
 */
#pragma once

#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

/* HeronLFeatures plus DF_HarrowdenTray. */
inline constexpr Device_Features StarlingFeatures[] = {
    DF_Listed9, DF_BackgroundLines, DF_BackgroundWidthMultiple, DF_ContinuousStage3,
    DF_PageMode, DF_CalibratePage, DF_CalibrationReuse25, DF_NVMAtJobStart,
    DF_ContinuousRewindow, DF_ReleaseControlLink, DF_MinResolution75, DF_JPEGOverlap,
    DF_DeviceJPEG, DF_FixedPixelMultiple, DF_HarrowdenTray, DF_End
};

class CStarling : public LxModel<CStarling, CHeron, StarlingFeatures> {
public:
    /* A 200 request scans at 300 x 200, while 240 scans at 300 x 300. */
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleC); }
};
