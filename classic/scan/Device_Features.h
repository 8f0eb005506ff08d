// Feature ids of the classic model classes; CScanner::GetFeature answers them.
// The ids are the classic driver's own: lxdrv's ids of the same numbers mean
// other things. Each id is named by what a set bit makes the driver do, or by
// its number where nothing in the driver gives it a meaning of its own.
#pragma once

#include <cstdint>

enum Device_Features : int32_t {
    DF_End = 0,                          // ends a feature list; never set
    DF_YCCAt150 = 1,                     // 1-4: colour may travel as YCC 4:2:0 at 150, 200,
    DF_YCCAt200 = 2,                     //   300 or 600 dpi vertical resolution
    DF_YCCAt300 = 3,
    DF_YCCAt600 = 4,
    DF_YCCAtEveryResolution = 5,
    DF_GammaIdentityTables = 6,          // the gamma upload sends identity tables
    DF_Feature7 = 7,
    DF_NVMQualifier2 = 8,                // NVM and service reads use qualifier 2
    DF_BackgroundLines = 9,              // the background line count is held within 1..100
    DF_Feature10 = 10,
    DF_Calibrate = 11,                   // calibration before a job
    DF_SimulatedContinuous = 12,         // 12, 21: continuous scans are simulated page by page
    DF_Feature13 = 13,
    DF_ScanBackground = 14,              // the background is scanned through a window of its own
    DF_NoRearOnly = 15,                  // a rear-only page is scanned as duplex
    DF_WindowPerPage = 16,               // the window is sent again for later pages
    DF_YCCMatrix = 17,                   // the YCC colour matrix is sent
    DF_WakeOnTestUnitReady = 18,         // TEST UNIT READY with byte 5 set wakes the device
    DF_Feature19 = 19,
    DF_BackgroundAsWideAsScan = 20,      // the background strip is as wide as the scan
    DF_SimulatedContinuous21 = 21,
    DF_MediaCheckRefresh = 22,           // a media check refreshes the paper state
    DF_Q7EOPStyle = 23,                  // Q7 end-of-page style; one inch of lines per read in the feeder
    DF_Q7EOPStyleByFlag = 24,            // the Q7 end-of-page style when the model's flag is set
    DF_Feature25 = 25,
    DF_Feature26 = 26,
    DF_Feature27 = 27,
    DF_GammaOneTable = 28,               // the gamma upload sends one table
    DF_FixedPixelMultiples = 29,         // the host's pixel multiples are fixed per mode
    DF_ReadNVMAtStart = 30,              // the NVM record is read when the device is selected
    DF_DriverHalftone = 31,              // halftone made by the driver, with its own five patterns
    DF_TransferByDepth = 32,             // transfer size by bits per pixel, without the one-inch cap
    DF_EdgeMargin = 33,                  // a pixel-multiple margin on each side of the scan
    DF_InvertedGamma = 34,               // the gamma upload sends the inverse tables
    DF_MultiFeedClosesPage = 35,         // a multi-feed closes the page instead of failing it
    DF_InterfaceTextUSB = 36,            // the ability record names the interface "USB"
    DF_PRNU = 37,                        // shading calibration in PRNU mode
    DF_Feature38 = 38,
    DF_HalftoneByPatternCount = 39,      // halftone by the driver beyond the device's pattern count
    DF_FormalName = 40,                  // the NVM record's formal name is used
    DF_Feature41 = 41,
    DF_LongInquiry = 42,                 // the inquiry is asked for 165 bytes
    DF_CalibrateWithDeviceParameter = 43,
    DF_SoftwareGamma = 44,               // gamma applied by the driver; 1-bit requests scanned as grey
    DF_Feature45 = 45,
    DF_FeederLimits = 46,                // the feeder limits come from the device's accessory data
    DF_EndorserReadsPageOnCancel = 47,   // a cancel with an active endorser reads the page to its end
    DF_Feature48 = 48,
    DF_Feature49 = 49,
    DF_Feature50 = 50,
    DF_NoWindowOption20 = 51,            // the host's option 0x0020 is not passed to the window
    DF_DuplexLinesNotDoubled = 52,       // a duplex window carries one side's line count
    DF_ContinuousWindowOption = 53,      // continuous batch scans set window byte 63 bit 5
    DF_QualityBitByOption = 54,          // window byte 49 bit 4 follows the host's option 0x4000
    DF_NoTK551LengthLimit = 55,          // no length limit for 600 dpi feeder scans
    DF_QMNVMBlock = 56,                  // a second NVM block of the QM models
    DF_Feature57 = 57,
    DF_Feature58 = 58,
    DF_SendDateTime = 59,                // the device takes the date and time
    DF_Feature60 = 60,
    DF_InvertedBytes61 = 61,
    DF_DuplexMultiFeedStyle2 = 62,       // duplex multi-feed style 2
    DF_PowerTimes = 63,
    DF_QMNVMBlock160 = 64,
    DF_QMNVMBlock176 = 65,
    DF_DeviceJPEG = 66,                  // with inquiry byte 129 bit 3: colour and grey as device JPEG
    DF_JPEGPageStage = 67,               // the JPEG page stage joins device strips into a file
    DF_Feature68 = 68,
    DF_Feature69 = 69,
    DF_Feature70 = 70,
};

// The feature set of a model object: 9 bytes, feature n at bit n % 8 of byte n / 8.
constexpr uint32_t LX_CLASSIC_FEATURE_BYTES = 9;
constexpr int32_t LX_CLASSIC_FEATURE_MAX = 71;   // the highest id the set can hold
