// Feature ids a model class lists; CScanner::GetFeature answers them.
// Each comment says what a set bit makes the driver do.
#pragma once

#include <cstdint>

enum Device_Features : uint32_t {
    DF_End = 0,                       // ends a feature list; never set
    DF_AllowYCC1 = 1,                 // 1, 2, 3, 4, 7: a YCC request passes without the
    DF_AllowYCC2 = 2,                 //   device's YCC capability bit
    DF_AllowYCC3 = 3,
    DF_AllowYCC4 = 4,
    DF_FourTableGamma = 6,            // gamma of scan kinds 1 and 2 in the four-table layout
    DF_AllowYCC7 = 7,
    DF_BackgroundLines = 8,           // the background-line count is normalised
    DF_Listed9 = 9,                   // listed by models, tested nowhere
    DF_CalibratePage = 10,            // calibrate at page start (and between continuous pages with 15)
    DF_NoTransferCap = 11,            // no one-inch cap in continuous ADF scans; with 20 release per page
    DF_ContinuousStage3 = 12,         // continuous scanning of flow 1 uses stage 3
    DF_BackgroundScan = 13,           // the background is scanned instead of read
    DF_ContinuousRewindow = 15,       // continuous scans resend the window (and calibrate, YCC matrix)
    DF_YCCMatrix = 16,                // the YCC colour matrix is sent
    DF_BackgroundWidthMultiple = 19,  // background width is a whole multiple of the pixel multiple
    DF_ReleaseEachPage = 20,          // release the unit after each page
    DF_MediaCheckPage = 21,           // media check before a page
    DF_EOPStyle1 = 22,                // end-of-page style 1
    DF_EOPStyleStored = 23,           // end-of-page style as stored
    DF_CalibrationReuse25 = 25,       // 25, 26: when calibration data are used again
    DF_CalibrationReuse26 = 26,
    DF_ColorDropGamma = 27,           // colour-drop scans send the dropped channel as three tables
    DF_FixedPixelMultiple = 28,       // pixel multiples fixed by scan mode; six ability bytes fixed
    DF_NVMAtJobStart = 29,            // the full NVM record is read at job start
    DF_DriverHalftone = 30,           // halftone made by the driver from 8-bit gray
    DF_TransferByDepth = 31,          // transfer size by bits per pixel, without further cap
    DF_GammaFlag33 = 33,              // a flag kept for the gamma upload
    DF_MultiFeedVirtualEOP = 34,      // a multi-feed is passed on with a virtual end of page
    DF_InterfaceTextUSB = 35,         // the ability record's interface texts become "USB"/"virtual"
    DF_Listed36 = 36,                 // listed by models, tested nowhere
    DF_FixedBlockSimplex = 37,        // simplex flows read fixed blocks
    DF_DriverErrorDiffusion = 38,     // error diffusion made by the driver from 8-bit gray
    DF_InquiryRetry = 41,             // the inquiry is retried once at open
    DF_NoPageCalibration = 42,        // no calibration at page start
    DF_GammaLayoutByKind = 43,        // layout of the gamma tables by scan kind
    DF_Duplex4KeepsFlagClear = 44,    // duplex mode 4 keeps the item's duplex flag clear
    DF_DirectPipeSize = 48,           // duplex source 4 with mode 3 sizes its pipes directly
    DF_InvertPadding = 59,            // the padding value is inverted
    DF_PageMode = 60,                 // the IO thread waits for the next page call between pages
    DF_ReleaseControlLink = 61,       // release unit carries the control-link flag
    DF_Listed62 = 62,                 // listed by models, tested nowhere
    DF_IRUVComposition = 63,          // window composition word patched for infrared/ultraviolet
    DF_JPEGOverlap = 64,              // the device's JPEG strips overlap; the overlap is dropped
    DF_DeviceJPEG = 65,               // colour and gray travel as device JPEG, decoded by the driver
    DF_MinResolution75 = 67,          // minimum resolution 75 instead of the device's
    DF_PageEndHandling = 68,          // page-end handling of the delivery and JPEG decode threads
    DF_OneStackPerJob = 69,           // after the last page the sensor reports no paper until the next job
    DF_SecondAxisMaxRes = 70,         // the maximum-resolution test passes for the second axis pair
    DF_SplitDataOut = 71,             // every 512-byte data-out goes out as two 256-byte writes
    DF_HarrowdenTray = 72,            // the tray status is set for sources 17 and 33
};

constexpr uint32_t LX_FEATURE_BITS = 80;      // ids at or above this are never set
