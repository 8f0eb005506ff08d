// The scanner's non-volatile record, the QM NVM block of the models that keep
// one, and the NVRAM of an attached endorser: read, write, self-test, factory
// initialisation and single changes. C linkage; each returns true on success
// and false with the status pair set.
#pragma once

#include "classic/LXLLDRecords.h"
#include "core/LXExport.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t LXLLD_QM_NVM_SIZE_SHORT = 160;
constexpr uint32_t LXLLD_QM_NVM_SIZE_LONG = 176;
constexpr uint32_t LXLLD_ENDORSER_NVRAM_SIZE = 128;
// The endorser write carries 8 + length in one byte of its block, and callers
// write at most 56 data bytes.
constexpr uint32_t LXLLD_ENDORSER_WRITE_MAX = 56;

#pragma pack(push, 1)
// The edge offsets SendEdgeData puts into the record, by scan method.
struct EdgeData {
    int16_t ADFFlatbedLeading;
    int16_t ADFFlatbedSide;
    int16_t ADFLeading;
    int16_t ADFReverseLeading;
    int16_t ADFSide;
    int16_t ADFReverseSide;
};

// The argument of InitializeNVM: at most these 55 bytes are read, none beyond
// dwSize (the serial number excepted).
struct NVMInitialData {
    uint32_t dwSize;
    char SN[24];
    uint8_t bReserved28[19];
    uint8_t CCDType;
    uint8_t bReserved48[6];
    uint8_t FunctionCode;
};
#pragma pack(pop)

static_assert(sizeof(EdgeData) == 12, "edge record");
static_assert(sizeof(NVMInitialData) == 55 && offsetof(NVMInitialData, SN) == 4 &&
                  offsetof(NVMInitialData, CCDType) == 47 && offsetof(NVMInitialData, FunctionCode) == 54,
              "initialisation record");

// Without taking the device (its callers do): the record in host order.
LXAPI bool ReadNVMDataInternal(NVMDATA* pNvm);
// The record, with the endorser's power-off time where the endorser keeps it.
LXAPI bool ReadNVMData(NVMDATA* pNvm);
LXAPI bool WriteNVMDataWithQualifier(NVMDATA* pNvm, uint16_t wQualifier);
LXAPI bool WriteNVMData(NVMDATA* pNvm);
// 176 or 160 bytes by the model; true without traffic for a model without one.
LXAPI bool ReadQMNVMData(uint8_t* pBlock);
LXAPI bool WriteQMNVMData(uint8_t* pBlock);
LXAPI bool TestNVM();
LXAPI bool InitializeNVM(NVMInitialData* pData);
LXAPI bool SendEdgeData(EdgeData* pEdge, uint8_t bScanMethod);
LXAPI bool SetNVRAMValue(void* pBuffer, uint32_t dwBufferSize, uint16_t wTag);
LXAPI bool ReadEndorserNVMData(uint8_t* pBuffer);
LXAPI bool WriteEndorserNVRAMInternal(uint32_t dwOffset, uint32_t dwLength, const void* pData, uint16_t wQualifier);
