#pragma once

#include "device/models/CHeron.h"

inline constexpr Device_Features IbisFeatures[] = {
    DF_Listed9, DF_BackgroundLines, DF_BackgroundWidthMultiple, DF_DriverErrorDiffusion,
    DF_ContinuousStage3, DF_PageMode, DF_CalibratePage, DF_CalibrationReuse25, DF_NVMAtJobStart,
    DF_ReleaseControlLink, DF_MinResolution75, DF_FixedPixelMultiple, DF_IRUVComposition,
    DF_ContinuousRewindow, DF_End
};

class CIbis : public LxModel<CIbis, CHeron, IbisFeatures> {};
