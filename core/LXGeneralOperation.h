// The tagged value service of the driver. Built so far: the send of tag
// 0x4014 that a later open of a device makes; the other tags come with the
// rest of the service, and with them its export.
#pragma once

#include <cstdint>

struct CScannerManagerScannerItem;

constexpr uint32_t LX_GENERAL_OPERATION_READ = 1;
constexpr uint32_t LX_GENERAL_OPERATION_SEND = 2;
constexpr uint32_t LX_GENERAL_TAG_DEVICE_MODE = 0x4014;
constexpr uint16_t LX_DATATYPE_DEVICE_MODE = 255;

// Element sizes of the host's buffer by DDS_DATA_TYPE (2 to 15); 0 for other types.
uint32_t DDSDataTypeSize(uint32_t dwDataType);

long LXGeneralOperation(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwOperation, uint32_t dwTag,
                        uint32_t dwDataType, uint32_t dwCount, void* pData);

bool GeneralSend(uint32_t dwCtrlID, uint32_t* pHandle, CScannerManagerScannerItem& item, uint32_t dwTag,
                 uint32_t dwDataType, uint32_t dwCount, const void* pData);

// One data-out exchange inside its own take and give-back of the device.
bool SendIOCommand(CScannerManagerScannerItem& item, const void* pBlock, uint32_t dwLength, uint16_t wDataType);
