#include "core/LXGeneralOperation.h"

#include "core/LXDeviceLifeCycle.h"
#include "core/LXExportFrame.h"
#include "core/LXJobControl.h"

#include <cstring>

namespace {

constexpr uint32_t kFirstSendTag = 0x400B;
constexpr uint32_t kLastSendTag = 0x401B;
constexpr uint32_t kDeviceModeValue = 8;   // bytes of the value of tag 0x4014

// The short form of a block: byte 2 = 1, byte 3 = the block's length, the value from byte 4.
void ShortForm(uint8_t* pBlock, uint32_t dwLength, const void* pValue, uint32_t dwValueLength)
{
    std::memset(pBlock, 0, dwLength);
    pBlock[2] = 1;
    pBlock[3] = static_cast<uint8_t>(dwLength);
    std::memcpy(pBlock + 4, pValue, dwValueLength);
}

bool SendDeviceMode(uint32_t dwCtrlID, uint32_t* pHandle, CScannerManagerScannerItem& item, uint32_t dwLength,
                    const uint8_t* pbValue)
{
    // The block takes eight bytes of the host's buffer.
    if (dwLength < kDeviceModeValue) {
        item.lLastError = LX_ERR_PARAMETER;
        return false;
    }
    switch (pbValue[0]) {
    case 0:
        // A device whose job stops as asked keeps its set-up and is sent nothing.
        if (LxStopJobOfDevice(dwCtrlID, pHandle) == LX_OK)
            return true;
        if (!InternalTerminateScanner(item) || !InternalInitializeScanner(item))
            return false;
        break;
    case 1: {
        LX_InquiryData_UNION inquiry;
        item.pScanner->GetInquiryData(&inquiry);
        if (!(inquiry.bData[120] & 0x01)) {
            DbgPrintf(1, "not support this function");
            item.lLastError = LX_ERR_PARAMETER;
            return false;
        }
        break;
    }
    default:
        return true;
    }
    uint8_t bBlock[4 + kDeviceModeValue];
    ShortForm(bBlock, sizeof bBlock, pbValue, kDeviceModeValue);
    return SendIOCommand(item, bBlock, sizeof bBlock, LX_DATATYPE_DEVICE_MODE);
}

} // namespace

uint32_t DDSDataTypeSize(uint32_t dwDataType)
{
    static const uint8_t kSize[] = {1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8};   // types 2 to 15
    return dwDataType >= 2 && dwDataType <= 15 ? kSize[dwDataType - 2] : 0;
}

bool SendIOCommand(CScannerManagerScannerItem& item, const void* pBlock, uint32_t dwLength, uint16_t wDataType)
{
    return LxItemStep(item, [&] {
        LxDeviceTake take(item);
        if (!item.pIoObject->Send(pBlock, dwLength, wDataType))
            LxFailDevice(item);
    });
}

bool GeneralSend(uint32_t dwCtrlID, uint32_t* pHandle, CScannerManagerScannerItem& item, uint32_t dwTag,
                 uint32_t dwDataType, uint32_t dwCount, const void* pData)
{
    const uint64_t qwLength = uint64_t(dwCount) * DDSDataTypeSize(dwDataType);
    const uint32_t dwLength = qwLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(qwLength);
    if (dwTag < kFirstSendTag || dwTag > kLastSendTag)
        return true;
    if (dwTag == LX_GENERAL_TAG_DEVICE_MODE && pData)
        return SendDeviceMode(dwCtrlID, pHandle, item, dwLength, static_cast<const uint8_t*>(pData));
    // The other send tags are not built yet.
    item.lLastError = LX_ERR_PARAMETER;
    return false;
}

long LXGeneralOperation(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwOperation, uint32_t dwTag,
                        uint32_t dwDataType, uint32_t dwCount, void* pData)
{
    return LxDeviceExport("LXGeneralOperation", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        const char* pszOperation = dwOperation == LX_GENERAL_OPERATION_READ   ? "Read"
                                   : dwOperation == LX_GENERAL_OPERATION_SEND ? "Write"
                                                                              : "Unknow";
        DbgPrintf(1, "  Operation=%s, Tag=%d(0x%x), DataType=0x%x , Data Count=%d", pszOperation,
                  static_cast<int>(dwTag), dwTag, dwDataType, static_cast<int>(dwCount));
        // Reading comes with the rest of the service.
        if (dwOperation != LX_GENERAL_OPERATION_SEND ||
            !GeneralSend(dwCtrlID, pHandle, item, dwTag, dwDataType, dwCount, pData))
            LxFail(0);
    });
}
