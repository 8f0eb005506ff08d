/*
 * Defines a COsprey variant that adds a gamma curve for colour-drop scans and keeps the base's
 * other behaviour.
 */
#pragma once

#include "device/models/COsprey.h"

// OspreyFeatures plus DF_Listed9 and DF_ColorDropGamma; the base's entries have to be repeated
// because this table replaces them.
inline constexpr Device_Features Osprey_HarrowdenColorDropFeatures[] = {
    DF_BackgroundLines, DF_Listed9, DF_CalibratePage, DF_ContinuousStage3,
    DF_BackgroundWidthMultiple, DF_Listed36, DF_FixedBlockSimplex, DF_DirectPipeSize,
    DF_ColorDropGamma, DF_InvertPadding, DF_PageMode, DF_SplitDataOut, DF_End
};

class COsprey_HarrowdenColorDrop
    : public LxModel<COsprey_HarrowdenColorDrop, COsprey, Osprey_HarrowdenColorDropFeatures> {
public:
    // Colour-drop scans of line art and gray: the dropped channel's curve.
    void AdjustSendingGammaTable(uint8_t* pTable, uint8_t bChannel, uint32_t dwLength,
                                 const SCANPARAMETER_UNION* pParam) override;
};
