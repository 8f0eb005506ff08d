/*
 * Defines a CHeron variant that keeps the kRuleA derivation but has its own feature table and
 * gamma curve.
 */
#pragma once

#include "device/models/CHeron.h"

// HeronLFeatures plus DF_DriverHalftone, which makes DeriveScanParameter turn a halftone request
// into an 8-bit gray scan.
inline constexpr Device_Features DunlinFeatures[] = {
    DF_Listed9, DF_BackgroundLines, DF_BackgroundWidthMultiple, DF_ContinuousStage3,
    DF_PageMode, DF_CalibratePage, DF_CalibrationReuse25, DF_NVMAtJobStart,
    DF_ContinuousRewindow, DF_DriverHalftone, DF_ReleaseControlLink, DF_MinResolution75,
    DF_JPEGOverlap, DF_DeviceJPEG, DF_FixedPixelMultiple, DF_End
};

class CDunlin : public LxModel<CDunlin, CHeron, DunlinFeatures> {
public:
    // Colour-drop curve on the second byte of each 16-bit gamma entry.
    void AdjustSendingGammaTable(uint8_t* pTable, uint8_t bChannel, uint32_t dwLength,
                                 const SCANPARAMETER_UNION* pParam) override;
};
