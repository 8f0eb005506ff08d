/*
 * Defines a COsprey variant that differs only in its feature table.
 */
#pragma once

#include "device/models/COsprey.h"

/* Leaves out DF_SplitDataOut, which COsprey has; nothing is inherited from the base's table. */
inline constexpr Device_Features GannetFeatures[] = {
    DF_BackgroundLines, DF_Listed9, DF_CalibratePage, DF_ContinuousStage3,
    DF_BackgroundWidthMultiple, DF_Listed36, DF_FixedBlockSimplex, DF_DirectPipeSize,
    DF_InvertPadding, DF_PageMode, DF_ReleaseControlLink, DF_Listed62, DF_End
};

class CGannet : public LxModel<CGannet, COsprey, GannetFeatures> {};
