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
#include "scan/LXPipePacket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The gray weights and the scale-up request are the scanner's fields (LxScannerItemFields).
struct CScannerManagerScannerItem : IoObjectOwner, LxScannerItemFields {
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
    std::atomic<uint8_t> bPaperStatus{0};   // last paper status of the feeder (bit 0: paper)
    std::atomic<bool> blNoPaperAfterJob{false};  // feature 69: no paper until the next job
    std::atomic<bool> blBackgroundStale{false};  // a gamma table changed: read the background again

    // The last page's information, from the delivery thread to the host's requests.
    void SetLastPageInformation(const LXPipePageInformation& info)
    {
        std::lock_guard<std::mutex> lock(PageInformationLock);
        LastPageInformation = info;
    }
    LXPipePageInformation GetLastPageInformation() const
    {
        std::lock_guard<std::mutex> lock(PageInformationLock);
        return LastPageInformation;
    }

    // Image-send family: the information block and the image bytes a job start sends.
    uint8_t bSendInformation[36] = {};
    std::vector<uint8_t> SendBuffer;
    std::atomic<bool> blSendMode{false};    // the job sends the collected image first
    std::atomic<bool> blReadLess{false};    // and ends after the send: no host read

    uint8_t blASICImageProcess = 0;       // the device processes images itself
    int32_t lBackground[4] = {-1, -1, -1, -1};
    std::unique_ptr<CImprinter> pImprinter;

    // Background image the scanner sees behind the paper: the front part, then
    // the rear part in two-sided jobs. lBackground holds the host XRes,
    // ScanMode, ScanMethod and byBackgroundLines it was made for.
    std::vector<uint8_t> Background;
    uint32_t dwBackgroundSize = 0;        // bytes of one side, host form
    int32_t lBackgroundPixelNum = -1;     // the host PixelNum it was made for
    bool blBackgroundInvalid = false;     // the last read failed: read again next job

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

    CScannerManagerScannerItem();
    CScannerManagerScannerItem(const CScannerManagerScannerItem&) = delete;
    CScannerManagerScannerItem& operator=(const CScannerManagerScannerItem&) = delete;

    bool SplitsDataOut() const override { return pScanner && pScanner->GetFeature(DF_SplitDataOut); }

private:
    mutable std::mutex PageInformationLock;
    LXPipePageInformation LastPageInformation{};
};
