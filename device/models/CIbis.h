/*
 * Defines the shared behaviour of the infrared and ultraviolet models and the first model built on
 * it. The template replaces CHeron's derivation rule and its image and background list setup,
 * while each model supplies its class and feature table.
 */
#pragma once

#include "device/models/CHeron.h"

inline constexpr Device_Features IbisFeatures[] = {
    DF_Listed9, DF_BackgroundLines, DF_BackgroundWidthMultiple, DF_DriverErrorDiffusion,
    DF_ContinuousStage3, DF_PageMode, DF_CalibratePage, DF_CalibrationReuse25, DF_NVMAtJobStart,
    DF_ReleaseControlLink, DF_MinResolution75, DF_FixedPixelMultiple, DF_IRUVComposition,
    DF_ContinuousRewindow, DF_End
};

// The infrared and ultraviolet models: CIbis and CCrane share their code.
template <class TModel, const Device_Features* kFeatures>
class LxIRUVModel : public LxModel<TModel, CHeron, kFeatures> {
public:
    // The base depends on template parameters, so inherited methods are found only through this->.
    // The rule turns infrared kinds into 24-bit colour kinds.
    void InitializeNewScanParameter() override { this->DeriveScanParameter(kRuleIRUV); }
    void InitializeImageVariables(const LxScannerItemFields& item) override { this->BuildIRUVImageLists(item); }
    void InitializeBackgroundVariables(const LxScannerItemFields& item) override
    {
        this->BuildBackgroundList(item, true);
    }
};

class CIbis : public LxIRUVModel<CIbis, IbisFeatures> {};
