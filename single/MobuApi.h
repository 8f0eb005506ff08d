// The driver's classic API for its one device: life cycle, abilities, status
// calls and the general operation, each returning true (1) or false (0) with
// a failure's code in gErrCode; and the internal operations the scan and
// service calls share.
#pragma once

#include "classic/ClassicRecords.h"
#include "single/MobuGlobals.h"

#include <cstdint>

constexpr uint32_t kMobuInquirySize = sizeof(LX_InquiryData);
constexpr uint32_t kMobuNvmSize = 128;
constexpr uint8_t kMobuNvmDataType = 0x69;

extern "C" {

bool InitializeDriver();
bool InitializeScanner();
bool TerminateDriver();
bool ResetScanner();
// The driver offers no device list: 0 devices, always.
bool GetDeviceList(uint64_t* pqwList, uint32_t* pdwCount);

bool GetScannerAbility(tagScannerAbility* pAbility);
bool GetScannerAbilityEx(SCANNERABILITYEX* pAbility);
// Map an INQUIRY record onto the host's records; the caller has zeroed the small one.
void InquiryToScannerAbility(LX_InquiryData* pInquiry, tagScannerAbility* pAbility);
void InquiryToScannerAbilityEx(LX_InquiryData* pInquiry, SCANNERABILITYEX* pAbility);

// The first arguments are accepted and not read.
bool GetScannerStatus(void*, void*, void*, uint8_t* pbStatus);
bool GetScannerStatusEx(void*, void*, void*, uint64_t* pqwStatus);
bool GetLastStatusCode(void*, uint64_t* pqwStatus);

bool GeneralOperation(uint8_t bOperation, uint16_t wTag, DDS_DATA_TYPE type, uint16_t wCount, void* pData);
bool GeneralRead(uint16_t wTag, DDS_DATA_TYPE type, uint16_t wCount, void* pData);
bool GeneralSend(uint16_t wTag, DDS_DATA_TYPE type, uint16_t wCount, void* pData);

} // extern "C"
