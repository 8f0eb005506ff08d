// The per-device item of the device manager: the device's command object and
// model object, what its first open set up, and the codes of its last failure.
#pragma once

#include "core/CImprinter.h"
#include "core/LXDeviceList.h"
#include "core/LXJpegDefaultTables.h"
#include "core/LXServiceRecords.h"
#include "device/CScanner.h"
#include "device/IoObject.h"
#include "scan/LXJobRecord.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct CScannerManagerScannerItem : IoObjectOwner {
    // Members are destroyed in reverse order: the imprinter, which uses the
    // command object, goes before it.
    std::unique_ptr<IoObject> pIoObject;
    std::unique_ptr<CScanner> pScanner;
    LxDrvDeviceInformation DeviceInfo{};  // its name field holds the id text

    uint8_t blOpened = 0;                 // set by the first successful open
    // Eight identity gamma tables made at first open: table k of set s starts
    // at s * wGammaStride + k * (wGammaStride / 4).
    std::vector<uint8_t> Gamma;
    uint16_t wGammaStride = 0;

    // Padding colours: front colour, then rear colour; a gray value sits in a colour's first byte.
    uint8_t bPaddingValue[6] = {220, 220, 220, 220, 220, 220};
    double dGrayWeight[3] = {0.299, 0.587, 0.114};  // red, green, blue

    // JPEG tables of the item, replaceable; the standard's example tables at first.
    uint8_t bDQT_Y[LX_DQT_SIZE];
    uint8_t bDQT_C[LX_DQT_SIZE];
    LxHuffmanTable DHT_Y_AC = kLxDHTLuminanceAC;
    LxHuffmanTable DHT_Y_DC = kLxDHTLuminanceDC;
    LxHuffmanTable DHT_C_AC = kLxDHTChrominanceAC;
    LxHuffmanTable DHT_C_DC = kLxDHTChrominanceDC;

    // Job state: the job engine writes it from its own threads.
    std::atomic<bool> blJobRunning{false};
    std::atomic<uint32_t> dwPageCount{0};   // pages started in the running job

    uint8_t blASICImageProcess = 0;       // the device processes images itself
    int32_t lBackground[4] = {-1, -1, -1, -1};
    std::unique_ptr<CImprinter> pImprinter;

    // The host-driven calibration loop.
    uint32_t dwCalibrationTaken = 0;      // the device is taken across the passes
    uint32_t dwCalibrationPasses = 0;     // passes still to do
    uint32_t dwCalibrationFinished = 0;   // the last pass found the calibration done
    // The raw-data service: the host's settings and last request, the
    // device's last information, and the copy the shading calibration keeps.
    LX_RawDataSetting RawDataSetting{};
    LX_RawDataRequest RawDataRequest{};
    LX_RawDataInfo RawDataInfo{};
    LX_RawDataInfo RawDataInfo2{};
    LxJobRecord Job;

    int32_t lLastError = 0;               // code of the last failed step
    int32_t lLastStatus = 0;              // the code when the last error is 0
    uint32_t dwScaleUpRequest = 0;        // general send 0x401B; the next job's scan parameters take it

    CScannerManagerScannerItem();
    CScannerManagerScannerItem(const CScannerManagerScannerItem&) = delete;
    CScannerManagerScannerItem& operator=(const CScannerManagerScannerItem&) = delete;

    bool SplitsDataOut() const override { return pScanner && pScanner->GetFeature(DF_SplitDataOut); }
};
