/*
 * Defines a model of the Osprey family with its own feature table and derivation rule; CRobin
 * builds on it and shares the table.
 */
#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/LxModelRules.h"

inline constexpr Device_Features FinchFeatures[] = {
    DF_BackgroundLines, DF_Listed9, DF_CalibratePage, DF_ContinuousStage3,
    DF_BackgroundWidthMultiple, DF_Listed36, DF_FixedBlockSimplex, DF_DirectPipeSize,
    DF_InvertPadding, DF_PageMode, DF_MinResolution75, DF_PageEndHandling,
    DF_ReleaseControlLink, DF_End
};

class CFinch : public LxModel<CFinch, COspreyFamily, FinchFeatures> {
public:
    /* Recomputed pixel counts round down here: with a multiple of 32, 1700 becomes 1696. */
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleGDown); }
    using LxModel::LxModel;
};
