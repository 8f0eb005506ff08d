/*
 * Defines a COsprey variant that differs only in its feature table, which leaves out
 * DF_InvertPadding and DF_SplitDataOut.
 */
#pragma once

#include "device/models/COsprey.h"

inline constexpr Device_Features LarkFeatures[] = {
    DF_BackgroundLines, DF_Listed9, DF_CalibratePage, DF_ContinuousStage3,
    DF_BackgroundWidthMultiple, DF_Listed36, DF_FixedBlockSimplex, DF_DirectPipeSize,
    DF_PageMode, DF_ReleaseControlLink, DF_End
};

class CLark : public LxModel<CLark, COsprey, LarkFeatures> {};
