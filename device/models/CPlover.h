/*
 * Defines a CHeron variant with its own feature table and derivation rule.
 */
#pragma once

#include "device/models/CHeron.h"
#include "device/models/LxModelRules.h"

/* HeronLFeatures plus DF_DriverHalftone and DF_InvertPadding. */
inline constexpr Device_Features PloverFeatures[] = {
    DF_Listed9, DF_BackgroundLines, DF_BackgroundWidthMultiple, DF_ContinuousStage3,
    DF_PageMode, DF_CalibratePage, DF_CalibrationReuse25, DF_NVMAtJobStart,
    DF_ContinuousRewindow, DF_DriverHalftone, DF_ReleaseControlLink, DF_InvertPadding,
    DF_MinResolution75, DF_JPEGOverlap, DF_DeviceJPEG, DF_FixedPixelMultiple, DF_End
};

class CPlover : public LxModel<CPlover, CHeron, PloverFeatures> {
public:
    /* A 200 request stays at 200 x 200, 240 goes to 300 and 400 to 600. */
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleD); }
};
