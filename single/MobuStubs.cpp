// The exports of the classic API that this driver has no work for: each logs
// its entry and exit lines and succeeds, so that a host written for the
// larger API loads and drives the driver. None reads its arguments.
#include "single/MobuExport.h"

// Name and the number of its entry line, in export order.
#define MOBU_STUBS(X)                                                                                         \
    X(GetOperatingDeviceName, 1) X(SelectDevice, 1) X(DestroyDeviceList, 1) X(ReadLEDNumber, 1)              \
    X(SetLEDNumber, 1) X(SearchPushButton, 1) X(ResetPushButton, 1) X(CheckPushButton, 1)                     \
    X(SaveIntelligentMultiFeedState, 1) X(ManageIntelligentMultiFeedData, 1)                                  \
    X(ResetIntelligentMultiFeedData, 1) X(GetLightStatus, 1) X(LampDim, 1) X(LampOff, 1) X(LampOn, 1)         \
    X(FlatbedTransLightSwitch, 1) X(SendUltraSonicIgnoreLength, 1) X(DoEjectPaperAfterScan, 1)                \
    X(SetImprinterParameter, 1) X(Send2DConvolutionFilter, 1) X(SetBatchScanParameter, 1)                     \
    X(SendUltraSonicConcernArea, 1) X(GetMicrData, 1) X(PrepareScan, 1) X(DoCalibrationData, 1)               \
    X(DoCalibration, 1) X(ResetCalibrationData, 1) X(GetEOPStatus, 1) X(DoPaperFeed, 1) X(ReadScanEx2, 1)     \
    X(ReadScanEx, 1) X(GetBackgroundRaster, 0) X(TruncateScanLength, 0) X(SwitchStrip, 0) X(SetSpeedMode, 0)  \
    X(GetADFStatus, 1) X(EndScanJob, 1) X(StartScanJob, 1) X(IsCalibrationDataFileExist, 1)

// A caller's arguments, whatever they are, stay in its registers and on its stack.
#define MOBU_STUB(name, entry)                                                                                \
    extern "C" bool name()                                                                                    \
    {                                                                                                         \
        MobuCallLines lines(2, #name, entry);                                                                 \
        return lines.Result(true);                                                                            \
    }

MOBU_STUBS(MOBU_STUB)
