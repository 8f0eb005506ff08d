/*
 * Defines a COsprey variant that differs only in its feature table, which repeats OspreyFeatures
 * and adds DF_OneStackPerJob.
 */
#pragma once

#include "device/models/COsprey.h"

inline constexpr Device_Features Rook_OneStackOfPaperPerJobFeatures[] = {
    DF_BackgroundLines, DF_CalibratePage, DF_ContinuousStage3, DF_BackgroundWidthMultiple,
    DF_Listed36, DF_FixedBlockSimplex, DF_DirectPipeSize, DF_InvertPadding, DF_PageMode,
    DF_SplitDataOut, DF_OneStackPerJob, DF_End
};

class CRook_OneStackOfPaperPerJob : public LxModel<CRook_OneStackOfPaperPerJob, COsprey, Rook_OneStackOfPaperPerJobFeatures> {};
