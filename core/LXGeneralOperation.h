// The tagged value service of the driver: read tags 1 to 39 answer from the
// device, its inquiry or the item's tables; send tags 0x400B to 0x401B send a
// block to the device (or store a value in the item).
#pragma once

#include <cstdint>

struct CScannerManagerScannerItem;

constexpr uint32_t LX_GENERAL_OPERATION_READ = 1;
constexpr uint32_t LX_GENERAL_OPERATION_SEND = 2;
constexpr uint32_t LX_GENERAL_TAG_DEVICE_MODE = 0x4014;
constexpr uint16_t LX_DATATYPE_DEVICE_MODE = 255;

// Element sizes of the host's buffer by DDS_DATA_TYPE (2 to 15); 0 for other types.
uint32_t DDSDataTypeSize(uint32_t dwDataType);

// A false result leaves its code in the item.
bool GeneralRead(uint32_t dwCtrlID, uint32_t* pHandle, CScannerManagerScannerItem& item, uint32_t dwTag,
                 uint32_t dwDataType, uint32_t dwCount, void* pData);
bool GeneralSend(uint32_t dwCtrlID, uint32_t* pHandle, CScannerManagerScannerItem& item, uint32_t dwTag,
                 uint32_t dwDataType, uint32_t dwCount, const void* pData);

// One data-in or data-out exchange inside its own take and give-back of the
// device; refused with "device busy" while a job runs.
bool ReadIOCommand(CScannerManagerScannerItem& item, void* pBuffer, uint32_t dwLength, uint16_t wDataType);
bool SendIOCommand(CScannerManagerScannerItem& item, const void* pBlock, uint32_t dwLength, uint16_t wDataType);
