// The service calls that reach the device: the 128-byte non-volatile record
// (read, write, change one value, self-test, factory initialisation), the push
// buttons, the scan-length tuning and the power-save and power-off times. Each
// returns true (1) or false (0) with a failure's code in gErrCode.
#pragma once

#include "classic/ClassicRecords.h"
#include "single/MobuGlobals.h"
#include "single/MobuStatus.h"

#include <cstdint>

// The host's NVM initialisation record: the bytes taken from it.
constexpr unsigned kMobuNvmInitSize = 55;
constexpr unsigned kMobuNvmInitSerial = 4;
constexpr unsigned kMobuNvmInitCCDType = 47;
constexpr unsigned kMobuNvmInitFunctionCode = 54;

constexpr unsigned kMobuButtonRecordSize = 16;
constexpr unsigned kMobuButtonInfoSize = 24;
constexpr unsigned kMobuTunePortions = 4;

extern "C" {

// The record in host order; the device holds its numbers big-endian.
bool ReadNVMData(NVMDATA* pNvm);
bool WriteNVMData(NVMDATA* pNvm);
bool WriteNVMDataWithQualifier(NVMDATA* pNvm, uint16_t wQualifier);
// Without the bracket: the read, and the write with qualifier 20.
bool ReadNVMDataInternal(NVMDATA* pNvm);
bool WriteNVMDataInternal(NVMDATA* pNvm);
// Copies dwLength bytes of the value (host order) into the record at the kind's place.
bool SetNVRAMValue(void* pValue, uint32_t dwLength, uint16_t wKind);
bool TestNVM();
bool InitializeNVM(void* pInitData);

// 16 bytes: the interrupt report with the pressed button made explicit.
bool ReadPushButton(unsigned char* pButton);
// 24 bytes: what buttons the device has, from a fresh INQUIRY.
bool InitialButton(unsigned char* pInfo);

bool TuneScanLength(uint16_t wDirection, uint16_t wLine, uint8_t bPortion);
bool SetPowerSaveTime(uint16_t wTime);
bool SendPowerOffTime(uint16_t wTime);

} // extern "C"

// A host pointer or value the call cannot use: false with the parameter error, nothing sent.
inline bool MobuParameterRefused()
{
    MobuSetErrCode(kMobuParameterError);
    return false;
}
