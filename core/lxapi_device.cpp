// Open and close of a device, its first-open set-up, its ability record and status.
#include "core/LXDeviceLifeCycle.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXGeneralOperation.h"
#include "core/LXNVMData.h"
#include "core/lxapi.h"

#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

constexpr uint16_t kDataTypeDateTime = 168;
constexpr uint32_t kDateTimeSize = 32;

// Inquiry bits that the first open follows.
constexpr uint8_t kDateTimeBit = 0x04;    // byte 125
constexpr uint8_t kNVMReadBit = 0x10;     // byte 89
constexpr uint8_t kImprinterBit = 0x04;   // byte 97

// Fills a zeroed 32-byte block: bytes 2 and 3 are fixed, six device-order words take bytes 4 to
// 15, and the rest stays 0. A failed send fails the whole open.
void SendDateAndTime(CScannerManagerScannerItem& item)
{
    uint8_t bBlock[kDateTimeSize] = {};
    bBlock[2] = 1;
    bBlock[3] = 0x20;
    const time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    // The values go out just as `tm` counts them, the year from 1900 and the month from 0. 5 March
    // 2024, 14:07:09 is sent as 124, 2, 5, 14, 7, 9.
    const int fields[6] = {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    for (int i = 0; i < 6; ++i)
        WriteDeviceWORD(&bBlock[4 + 2 * i], static_cast<uint16_t>(fields[i]));
    // The pause before data-out belongs to this send alone, whatever its outcome.
    IoObject& io = *item.pIoObject;
    io.blDataOutPause = true;
    const bool ok = io.Send(bBlock, sizeof bBlock, kDataTypeDateTime);
    // Cleared before the result is tested, because LxFailDevice leaves the function and would skip
    // it.
    io.blDataOutPause = false;
    if (!ok)
        LxFailDevice(item);
}

void ReadNVM(CScannerManagerScannerItem& item)
{
    uint8_t bRecord[LX_NVM_BUFFER_SIZE] = {};
    uint8_t bVersion = 0;
    uint32_t dwSize = 0;
    if (InternalReadNVMData_Full(item, bRecord, &bVersion, &dwSize) != LX_OK)
        LxFail(0);
    // Reached only after a successful read, so the scanner object is never handed a half-read
    // record.
    item.pScanner->SetNVMData(bRecord, bVersion, dwSize);
}

// The object is created before the search, so a non-null pImprinter says only that the inquiry bit
// was set. Whether an imprinter is there is told by IsFound(), which callers must test as well.
void ProbeImprinter(CScannerManagerScannerItem& item)
{
    item.pImprinter = std::make_unique<CImprinter>(item.pIoObject.get());
    CImprinter& imprinter = *item.pImprinter;
    imprinter.FindImprinter();
    imprinter.CheckImprinterHead();
    if (imprinter.IsFound() && !imprinter.GetImprinterInfo(nullptr))
        LxFailDevice(item);
}

// Eight identity tables of 512 entries when the high nibble of inquiry byte
// 120 is 1, else of 256.
void MakeIdentityGamma(CScannerManagerScannerItem& item, uint8_t bGammaKind)
{
    // A kind of 0x1F gives 1 after the shift, so 512 entries and a 4096-byte buffer; 0x20 gives 2,
    // so 256 entries and 2048 bytes.
    const uint32_t dwEntries = (bGammaKind >> 4) == 1 ? 512 : 256;
    std::vector<uint8_t> gamma(8 * dwEntries);
    // The cast keeps the low byte, so a 512-entry table holds the ramp 0 to 255 twice: entry 300
    // is 44.
    for (size_t i = 0; i < gamma.size(); ++i)
        gamma[i] = static_cast<uint8_t>(i);
    item.Gamma.swap(gamma);
    // The stride is in bytes and spans four tables, half the buffer: 2048 or 1024.
    item.wGammaStride = static_cast<uint16_t>(4 * dwEntries);
}

} // namespace

// The inquiry has to come first, since its bytes decide which later steps run. A failure in any
// step ends the rest and comes back as false, on which LXInitializeDevice closes the device again.
bool InternalInitializeScanner(CScannerManagerScannerItem& item)
{
    return LxItemStep(item, [&] {
        IoObject& io = *item.pIoObject;
        CScanner& scanner = *item.pScanner;
        LX_InquiryData_UNION reply;
        LX_InquiryDataEAT_VER2 eat;
        // Both records start at zero, so bytes the device does not fill read as 0 and their
        // feature bits as clear.
        std::memset(&reply, 0, sizeof reply);
        std::memset(&eat, 0, sizeof eat);

        // Lives to the end of the lambda, so the inquiry and the steps that depend on it run under
        // one take of the device.
        LxDeviceTake take(item);
        // The second inquiry is sent only when the first failed and the model has DF_InquiryRetry;
        // other models fail at once.
        if (!io.Inquiry(&reply, sizeof reply, &eat, sizeof eat) &&
            !(scanner.GetFeature(DF_InquiryRetry) && io.Inquiry(&reply, sizeof reply, &eat, sizeof eat)))
            LxFailDevice(item);
        // A reply the model refuses (a record version it does not know) fails the open.
        if (!scanner.SetInquiryData(&reply, &eat))
            LxFailItem(item, LX_ERR_FAILURE);
        // The bits are tested on the record as the scanner object gives it back, not on the raw
        // reply.
        LX_InquiryData_UNION inquiry;
        scanner.GetInquiryData(&inquiry);
        const uint8_t* q = inquiry.bData;

        if (q[125] & kDateTimeBit)
            SendDateAndTime(item);
        // Bytes 98 to 100 count when nonzero, but byte 101 only from 4 up: a 3 there with zeros in
        // the others leaves the flag as it was.
        if (q[98] || q[99] || q[100] || q[101] >= 4) {
            DbgPrintf(1, "Support ASIC do image processing.");
            item.blASICImageProcess = 1;
        }
        if (q[89] & kNVMReadBit)
            ReadNVM(item);
        MakeIdentityGamma(item, q[120]);
        if (q[97] & kImprinterBit)
            ProbeImprinter(item);
    });
}

// With no imprinter object there is nothing to undo, and the device is not taken at all. The
// imprinter was given a bare pointer to the item's IoObject, so it must go while that object still
// exists.
bool InternalTerminateScanner(CScannerManagerScannerItem& item)
{
    if (!item.pImprinter)
        return true;
    return LxItemStep(item, [&] {
        LxDeviceTake take(item);
        item.pImprinter.reset();
    });
}

LXAPI long LXInitializeDevice(uint32_t dwCtrlID, const char* pszTargetID, uint32_t* pHandle)
{
    LxDriverUse use;
    DbgPrintf(1, "=> LXInitializeDevice *******> Target ID = %s", pszTargetID ? pszTargetID : "(null)");
    CScannerManagerScannerItem* pItem = nullptr;
    const long lRet = LxGuard(pItem, [&]() -> long {
        if (!pManager)
            LxFail(LX_ERR_NO_DEVICE);
        pManager->LockListOperate();
        // Unlocks on every way out of the lambda, including LxFail. The lock therefore covers the
        // search, the blOpened test and the whole first-open set-up.
        struct ListUnlock {
            ~ListUnlock() { pManager->UnlockListOperate(); }
        } unlock;
        if (!pHandle)
            LxFail(LX_ERR_PARAMETER);
        // The prefix matches in any letter case. The address is added before the search so that
        // FindDeviceHandle runs with it already listed.
        if (pszTargetID && strncasecmp(pszTargetID, "tcpip:", 6) == 0)
            AddInIPAddressList(pszTargetID);
        if (!pManager->FindDeviceHandle(pszTargetID, pHandle))
            LxFail(LX_ERR_NO_DEVICE);
        pItem = pManager->GetTargetScannerItem(*pHandle);
        DbgPrintf(1, " *******> Get Device Handle = %d", static_cast<int>(*pHandle));
        if (pItem->blOpened) {
            // An open device is only told again; what that answers does not matter.
            uint8_t bValue[8] = {};
            LXGeneralOperation(dwCtrlID, pHandle, LX_GENERAL_OPERATION_SEND, LX_GENERAL_TAG_DEVICE_MODE, 6,
                               sizeof bValue, bValue);
            return LX_OK;
        }
        if (!InternalInitializeScanner(*pItem)) {
            InternalTerminateDevice(pHandle);
            LxFail(0);
        }
        // Set last, so an open that failed part way is not taken for an open device and the next
        // call runs the set-up again.
        pItem->blOpened = 1;
        return LX_OK;
    });
    DbgPrintf(1, "<= LXInitializeDevice ret=%d", static_cast<int>(lRet));
    return lRet;
}

// Shared by the export and by a failed open. With no manager there is no device to close, so it
// reports success even for a null handle. The access is None because InternalTerminateScanner
// takes the device itself when it needs to.
long InternalTerminateDevice(uint32_t* pHandle)
{
    LxDriverUse use;
    if (!pManager) {
        DbgPrintf(1, "=> LXTerminateDevice -------> HDevice = %d", pHandle ? static_cast<int>(*pHandle) : 0);
        DbgPrintf(1, "<= LXTerminateDevice ret=%d", 0);
        return LX_OK;
    }
    return LxDeviceExport("LXTerminateDevice", pHandle, LxDeviceAccess::None, [](CScannerManagerScannerItem& item) {
        if (!InternalTerminateScanner(item))
            LxFail(0);
    });
}

LXAPI long LXTerminateDevice(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    return InternalTerminateDevice(pHandle);
}

LXAPI long LXGetDeviceAbility(uint32_t dwCtrlID, uint32_t* pHandle, SCANNERDEVICEABILITY_UNION** ppAbility)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXGetDeviceAbility", pHandle, LxDeviceAccess::Hold, [&](CScannerManagerScannerItem& item) {
        if (!ppAbility)
            LxFail(LX_ERR_PARAMETER);
        const long lRet = Inquiry2ToScannerDeviceAbility200(item, ppAbility);
        if (lRet != LX_OK)
            LxFail(static_cast<int32_t>(lRet));
        // Changes the record in place, so it has to follow the status check: *ppAbility is relied
        // on only after LX_OK.
        ApplyModelNameOverride(**ppAbility, item.DeviceInfo.Ids.Usb.wProductID, LxDrvSecondProductID);
    });
}

LXAPI long LXDeviceStatus(uint32_t dwCtrlID, uint32_t* pHandle, void* pReserved)
{
    (void)dwCtrlID;
    (void)pReserved;
    return LxDeviceExport("LXDeviceStatus", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [](CScannerManagerScannerItem& item) {
                              if (!item.pIoObject->RequestSense(1))
                                  LxFailDevice(item);
                          });
}
