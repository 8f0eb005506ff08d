/*
 * Defines the globals shared by the ability and scan code, with C linkage and zero as their start
 * value.
 */
#include "single/MobuApiStandIns.h"

extern "C" {
int64_t lScanFlag = 0;
LX_InquiryData InquiryData = {};
LX_InquiryData MyInquiryData = {};
tagScanParameter NewParam = {};
tagScanParameter OldParam = {};
uint32_t MaxSizeRead = 0;
uint32_t scannermaxwidth = 0;
uint32_t OverScanFlag = 0;
uint32_t gModelType = 0;
uint32_t wiaflag = 0;
uint8_t blSendInterrupt = 0;
}
