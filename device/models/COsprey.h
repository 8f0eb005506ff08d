/*
 * Defines an Osprey family model that serves as base for others.
 */
#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"

inline constexpr Device_Features OspreyFeatures[] = {
    DF_BackgroundLines, DF_CalibratePage, DF_ContinuousStage3, DF_BackgroundWidthMultiple,
    DF_Listed36, DF_FixedBlockSimplex, DF_DirectPipeSize, DF_InvertPadding, DF_PageMode,
    DF_SplitDataOut, DF_End
};

/* The inherited constructors let a derived model pass its own feature table up. */
class COsprey : public LxModel<COsprey, COspreyFamily, OspreyFeatures> {
public:
    using LxModel::LxModel;
};
