/*
 * Defines a model that differs from its base only in its feature table.
 */
#pragma once

#include "device/models/CHeron_DPI200with300X200.h"

/* Without DF_DeviceJPEG, DeriveScanParameter does not switch to device JPEG, whatever the rule
   allows. */
inline constexpr Device_Features PipitFeatures[] = {
    DF_Listed9, DF_BackgroundLines, DF_BackgroundWidthMultiple, DF_ContinuousStage3,
    DF_PageMode, DF_CalibratePage, DF_CalibrationReuse25, DF_NVMAtJobStart,
    DF_ContinuousRewindow, DF_ReleaseControlLink, DF_MinResolution75, DF_JPEGOverlap,
    DF_FixedPixelMultiple, DF_HarrowdenTray, DF_End
};

class CPipit : public LxModel<CPipit, CHeron_DPI200with300X200, PipitFeatures> {};
