// Preparation of the scanner and the driver before the pages of a job: lamp
// check, background image and padding colours, shading calibration, colour
// matrix and gamma tables. Each talks to the device through the item's command
// object and returns non-zero on success; a device failure leaves its status in
// the command object.
#pragma once

#include "scan/LXScanParameter.h"

#include <cstdint>

struct CScannerManagerScannerItem;

// Data-type codes of the preparation records.
constexpr uint16_t LX_DATATYPE_GAMMA = 0x0081;
constexpr uint16_t LX_DATATYPE_GAIN = 0x0082;
constexpr uint16_t LX_DATATYPE_MATRIX = 0x0083;
constexpr uint16_t LX_DATATYPE_CALIBRATION_INFO = 0x0060;
constexpr uint16_t LX_DATATYPE_CALIBRATION_GRAY = 0x0061;
constexpr uint16_t LX_DATATYPE_CALIBRATION_COLOR = 0x0062;
constexpr uint16_t LX_DATATYPE_LAMP = 0x00A0;

constexpr uint32_t LX_LAMP_SIZE = 5;
constexpr uint32_t LX_CALIBRATION_INFO_SIZE = 36;
constexpr uint32_t LX_MATRIX_SIZE = 18;

// 1 lamp ready; 0 with the item's last error set (-2009 fault, -2041 off).
int DoLightCheck(CScannerManagerScannerItem& item);
int ScanBackgroundToBuffer(CScannerManagerScannerItem& item);
// Always 1: a failed read leaves a zeroed background marked invalid.
int GetBackgroundToBuffer(CScannerManagerScannerItem& item);
// Always 1: fills the item's six padding bytes.
int CountingPaddingValues(CScannerManagerScannerItem& item);
void DoClearBackground(CScannerManagerScannerItem& item);

// Trimmed mean of n samples: about a sixth at each end of the first n - 1 are
// left out; the last sample always counts. Reorders the array.
uint16_t BubbleSort(uint16_t* pSamples, uint8_t n);
int DoCalibration(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& device);

// Sign at bit 12, integer part (modulo 4) at bits 10-11, thousandths below;
// returned in device byte order.
uint16_t ConvertDoubleToColorMatrixWord(double x);
int DoSendYCCMatrix(CScannerManagerScannerItem& item);
int DoSendGammaTable(CScannerManagerScannerItem& item);

// Not called by the job engine.
int IsInvertScan(CScannerManagerScannerItem& item);
void DoInvertGammaTable(CScannerManagerScannerItem& item);
