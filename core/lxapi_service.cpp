// The service exports beside scanning: push buttons, the host-driven
// calibration loop, the raw-data channel with the flash information built on
// it, the ultrasonic sensor's data, detail tuning, the explicit take and
// give-back of the device, and the pass-through calls.
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXRecordHandOut.h"
#include "core/lxapi.h"
#include "scan/CImageProcess.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Given to the host when the start block or the state read of a calibration pass fails, in place
// of the plain device failure.
constexpr int32_t kCalibrationFailure = -2020;

constexpr uint16_t kDataTypeButtons = 161;
constexpr uint16_t kDataTypeCalibrationCount = 111;
constexpr uint16_t kDataTypeCalibrationStart = 96;
constexpr uint16_t kDataTypeCalibrationState = 109;
constexpr uint16_t kDataTypeRawRequest = 147;
constexpr uint16_t kDataTypeRawStatus = 153;
constexpr uint16_t kDataTypeUltraSonic = 156;
constexpr uint16_t kDataTypeTuneBase = 87;   // + the detail parameter type

constexpr uint8_t kBulkButtonsBit = 0x20;    // inquiry byte 125
constexpr uint32_t kShortBlock = 8;          // calibration and tuning blocks
constexpr uint32_t kRawStatusSize = 36;
// Used for all three phases of LXSCSICommand; LXUSBBypass takes its timeout from the host instead.
constexpr uint32_t kPassTimeout = 30;

// The short form of a block: byte 2 = 1, byte 3 = its length.
template <size_t N>
void ShortForm(uint8_t (&bBlock)[N])
{
    // Clears the whole block first, so callers must fill in their values, from byte 4 on, after
    // this call. The length has one byte, which limits a block to 255 bytes.
    std::memset(bBlock, 0, N);
    bBlock[2] = 1;
    bBlock[3] = static_cast<uint8_t>(N);
}

// For exports that run without the frame's take but still must not reach a device in use by a job.
void RefuseDuringJob(const CScannerManagerScannerItem& item)
{
    if (item.blJobRunning.load())
        LxFail(LX_ERR_DEVICE_BUSY);
}

template <class T>
void NeedPointer(const T* p)
{
    if (!p)
        LxFail(LX_ERR_PARAMETER);
}

void LogButtons(const LX_ButtonStatus& b)
{
    DbgPrintf(1, "pButtonIndex->PressState: %x", b.PressState);
    for (int i = 0; i < 5; ++i)
        DbgPrintf(1, "pButtonIndex->ButtonIndex[%d]: %d", i, b.ButtonIndex[i]);
    DbgPrintf(1, "pButtonIndex->FuncNum: %d", b.FuncNum);
}

// ---- calibration loop ----

void EndCalibrationLoop(CScannerManagerScannerItem& item)
{
    // dwCalibrationTaken records whether the loop holds the device, so this can be called at any
    // time, even twice, and still gives back only a take that was made.
    if (item.dwCalibrationTaken)
        item.pIoObject->IoLockEnd();
    item.dwCalibrationTaken = 0;
}

// One step of the loop, called once per LXDoCalibrationData: take the device if it isn't held yet,
// send the start block once, read the state and count down. Failures leave by exception and are
// tidied up by the caller.
void CalibrationPass(CScannerManagerScannerItem& item)
{
    IoObject& io = *item.pIoObject;
    CScanner& scanner = *item.pScanner;
    if (!item.dwCalibrationTaken) {
        if (!io.IoLockStart()) {
            // A failed start is closed here because dwCalibrationTaken is still 0, and
            // EndCalibrationLoop would therefore skip it.
            io.IoLockEnd();
            LxFailDevice(item);
        }
        item.dwCalibrationTaken = 1;
    }
    // Without passes to do the loop has not been reset: nothing to count down.
    if (item.dwCalibrationPasses == 0)
        LxFail(LX_ERR_PARAMETER);
    // The start block goes out in the first pass only. LXResetCalibrationData and a failed pass
    // clear the flag, so the next loop begins with a new start.
    if (!scanner.IsCalibrationStarted()) {
        uint8_t bStart[kShortBlock] = {};
        bStart[3] = kShortBlock;
        if (!io.Send(bStart, sizeof bStart, kDataTypeCalibrationStart))
            LxFailItem(item, kCalibrationFailure);
        scanner.SetCalibrationStarted(true);
    }
    uint8_t bState[kShortBlock];
    if (!io.Read(bState, sizeof bState, kDataTypeCalibrationState))
        LxFailItem(item, kCalibrationFailure);
    // Byte 4 at zero means the device is done, anything else that it is busy.
    const bool blFinished = bState[4] == 0;
    DbgPrintf(1, blFinished ? "Calibration -- finish" : "Calibration -- busy...");
    item.dwCalibrationFinished = blFinished ? 1 : 0;
    // The count ends the loop, not the device's state. With 3 passes the third call brings it to 0
    // and gives the device back, even if an earlier pass already reported finish.
    if (--item.dwCalibrationPasses == 0)
        EndCalibrationLoop(item);
}

// ---- raw data ----

// The colour pack of planar raw lines, when the stored request and the
// shading calibration's information ask for it.
std::unique_ptr<CImageProcess> ColorPackChain(const CScannerManagerScannerItem& item)
{
    // The pack needs data kind 4 and bit 15 of the second status word. Read as signed, 0x8000 is
    // negative and passes, while 0x0001 ends here. A null result tells the caller to leave the
    // data as read.
    if (item.RawDataRequest.bDataKind != 4 || static_cast<int16_t>(item.RawDataInfo2.wStatus[1]) >= 0)
        return nullptr;
    auto chain = std::make_unique<CImageProcess>();
    // The stage refers to this by pointer, so it must stay alive until Initialize has returned.
    // The pixel count is the first status word of the latest raw request.
    const CImageProcess_PixelParameter param{item.RawDataInfo.wStatus[0]};
    const CImageProcess_InitializeParameter stage{IPStage_TK551ColorPack, &param};
    // A chain that fails without setting a code is reported as a memory error, so the failure
    // never carries LX_OK.
    if (!chain->Initialize(1, &stage))
        LxFail(chain->lErrorCode != LX_OK ? chain->lErrorCode : LX_ERR_MEMORY);
    return chain;
}

// ---- tuning ----

struct TuneRow {
    uint8_t bType;
    const char* pszName;
    // Such a row sends two bytes, first PlusMinus and then Value; the others send a single byte.
    bool blSigned;   // PlusMinus and Value
};
// The type also forms the data type of the block, 87 plus the type, so these rows use 88 to 95. A
// type 9 would land on 96, which already starts the calibration.
constexpr TuneRow kTuneTable[] = {
    {1, "AFEGainValueR", false},
    {2, "AFEGainValueG", false},
    {3, "AFEGainValueB", false},
    {4, "MotorCurrentSelection", false},
    {5, "MotorStepSelection", false},
    {6, "ImageSensorStepStartPosition", true},
    {7, "ImageSensorStepCalibrationPosition", true},
    {8, "ForceDoCalibration", false},
};

// Null for a type without a row. LXTuneDetailParameter depends on this to refuse unknown types
// before it forms a data type from them.
const TuneRow* FindTuneRow(uint8_t bType)
{
    for (const TuneRow& row : kTuneTable)
        if (row.bType == bType)
            return &row;
    return nullptr;
}

// ---- pass-through ----

// The phase's buffer must be there for the bytes it announces.
void PassPhase(CScannerManagerScannerItem& item, uint32_t dwIOType, uint8_t* pBuffer, uint32_t dwSize,
               uint32_t dwTimeout)
{
    // A phase of size zero is skipped without touching the device and counts as done.
    if (dwSize && !item.pIoObject->DoIoPass(dwIOType, pBuffer, dwSize, dwTimeout))
        LxFailDevice(item);
}

void LogPhase(const char* pszPhase, const uint8_t* pBuffer, uint32_t dwSize, uint32_t dwIOType)
{
    DbgPrintf(1, "LXSCSICommand: %s, size=%i IOtype=%i", pszPhase, static_cast<int>(dwSize),
              static_cast<int>(dwIOType));
    if (pBuffer && dwSize)
        DbgDump(1, pBuffer, dwSize);
}

} // namespace

LXAPI long LXReadPushButton(uint32_t dwCtrlID, uint32_t* pHandle, LX_ButtonStatus** ppButton)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXReadPushButton", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        NeedPointer(ppButton);
        LX_ButtonStatus status{};
        // The job's IO thread owns the device: the host is told nothing is pressed.
        if (item.blJobRunning.load()) {
            DbgPrintf(1, "APJobWorking");
            LxHandOutRecord(ppButton, status, "LXReadPushButton");
            return;
        }
        IoObject& io = *item.pIoObject;
        LX_InquiryData_UNION inquiry;
        item.pScanner->GetInquiryData(&inquiry);
        // Bit 5 of inquiry byte 125 chooses between two ways to read the same data. Only the bulk
        // read takes the device for its duration.
        if (inquiry.bData[125] & kBulkButtonsBit) {
            LxDeviceTake take(item);
            DbgPrintf(1, "bulk read button status");
            uint8_t b[LX_BUTTON_RECORD_SIZE];
            if (!io.Read(b, sizeof b, kDataTypeButtons))
                LxFailDevice(item);
            // The bulk record has a four-byte head: state in byte 4, the five buttons in bytes 5
            // to 9, the function number in byte 10.
            status.wVersion = b[2];
            status.PressState = b[4];
            std::memcpy(status.ButtonIndex, b + 5, sizeof status.ButtonIndex);
            status.FuncNum = b[10];
        } else {
            DbgPrintf(1, "interrupt read button status");
            uint8_t b[LX_BUTTON_STATUS_SIZE];
            if (!io.GetButtonStatus(b))
                LxFailDevice(item);
            // The interrupt answer has no head, so the version is filled in here and each value
            // sits four bytes earlier than in the bulk record.
            status.wVersion = LX_SERVICE_RECORD_VERSION;
            status.PressState = b[0];
            std::memcpy(status.ButtonIndex, b + 1, sizeof status.ButtonIndex);
            status.FuncNum = b[6];
        }
        // Both ways report the same size, so the host can't tell from the record which one was
        // used.
        status.wSize = LX_BUTTON_RECORD_SIZE;
        LogButtons(status);
        LxHandOutRecord(ppButton, status, "LXReadPushButton");
    });
}

// Must come before LXDoCalibrationData: it asks the device how many passes are needed and hands
// that number to the host, which then makes one call for each.
LXAPI long LXResetCalibrationData(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t* pdwPasses)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXResetCalibrationData", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        NeedPointer(pdwPasses);
        // A loop that was left half-way gives its take back.
        EndCalibrationLoop(item);
        // Makes the first pass of the new loop send the start block again.
        item.pScanner->SetCalibrationStarted(false);
        uint8_t bCount[kShortBlock];
        if (!item.pIoObject->Read(bCount, sizeof bCount, kDataTypeCalibrationCount))
            LxFailDevice(item);
        // The count stands in bytes 4 to 7 in device byte order.
        const uint32_t dwPasses = ReadDeviceDWORD(bCount + 4);
        *pdwPasses = dwPasses;
        DbgPrintf(1, "Need do times = %d", static_cast<int>(dwPasses));
        item.dwCalibrationPasses = dwPasses;
        item.dwCalibrationFinished = 0;
    });
}

LXAPI long LXDoCalibrationData(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    // The loop keeps the device taken from its first pass to its last.
    return LxDeviceExport("LXDoCalibrationData", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        // Kept outside the try block, so a refusal because of a job doesn't tear down a loop that
        // is under way.
        RefuseDuringJob(item);
        try {
            CalibrationPass(item);
        } catch (...) {
            // Any failure ends the whole loop: the device is given back and the count goes to
            // zero, so further calls are refused until the next reset. The exception then travels
            // on to the export frame.
            item.pScanner->SetCalibrationStarted(false);
            EndCalibrationLoop(item);
            item.dwCalibrationPasses = 0;
            throw;
        }
    });
}

LXAPI long LXSendRawDataControl(uint32_t dwCtrlID, uint32_t* pHandle, const LX_RawDataSetting* pSetting)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSendRawDataControl", pHandle, LxDeviceAccess::None,
                          [&](CScannerManagerScannerItem& item) {
        const LX_RawDataSetting setting = LxTakeHostRecord(pSetting);
        if (setting.wVersion != LX_SERVICE_RECORD_VERSION) {
            DbgPrintf(1, "Not support version = %d", setting.wVersion);
            LxFail(LX_ERR_PARAMETER);
        }
        // Only stored, not sent. LXShadingCalibration builds its request from it, and
        // LXReadFlashRAMInfo takes the data kind from it.
        item.RawDataSetting = setting;
    });
}

LXAPI long LXSendControlRawData(uint32_t dwCtrlID, uint32_t* pHandle, const LX_RawDataRequest* pRequest,
                                LX_RawDataInfo* pInfo)
{
    (void)dwCtrlID;
    return LxDeviceExport("SendControlRawData", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        const LX_RawDataRequest request = LxTakeHostRecord(pRequest);
        NeedPointer(pInfo);
        // Kept for LXReadRawData, which needs the data kind and line count to decide on the colour
        // pack and its length. A request of another version is sent but leaves the stored one
        // alone.
        if (request.wVersion == LX_SERVICE_RECORD_VERSION)
            item.RawDataRequest = request;
        uint8_t bBlock[LX_RAWDATA_REQUEST_SIZE];
        ShortForm(bBlock);
        std::memcpy(bBlock + 4, reinterpret_cast<const uint8_t*>(&request) + 4, sizeof bBlock - 4);
        // Must follow the copy above, which brought this word over in host byte order; here it is
        // overwritten in device order.
        WriteDeviceWORD(bBlock + 4, request.wValue4);
        IoObject& io = *item.pIoObject;
        if (!io.Send(bBlock, sizeof bBlock, kDataTypeRawRequest))
            LxFailDevice(item);
        uint8_t bStatus[kRawStatusSize];
        // The device answers the request just sent, so the status can only be read after it. Five
        // words in device order are used, at bytes 4, 6, 8, 10 and 12.
        if (!io.Read(bStatus, sizeof bStatus, kDataTypeRawStatus))
            LxFailDevice(item);
        LX_RawDataInfo info{};
        info.wVersion = LX_SERVICE_RECORD_VERSION;
        info.wSize = LX_RAWDATA_REQUEST_SIZE;
        for (int i = 0; i < 5; ++i)
            info.wStatus[i] = ReadDeviceWORD(bStatus + 4 + 2 * i);
        // Stored as well as returned: the first word is the line width in pixels for the colour
        // pack.
        item.RawDataInfo = info;
        std::memcpy(pInfo, &info, sizeof info);
    });
}

LXAPI long LXShadingCalibration(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t bValue)
{
    return LxDeviceExport("ShadingCalibration", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        const LX_RawDataSetting& s = item.RawDataSetting;
        LX_RawDataRequest request{};
        request.wVersion = LX_SERVICE_RECORD_VERSION;
        request.wSize = LX_RAWDATA_REQUEST_SIZE;
        request.wValue4 = s.wValue4;
        std::memcpy(request.bValue6, s.bValue6, sizeof request.bValue6);
        request.bDataKind = s.bDataKind;
        request.bValue13 = bValue;
        request.bLines = 1;
        // 0, 1 and 5 pass unchanged, and every other value becomes 1; a stored 3 is sent as 1.
        request.bValue15 = s.bValue21 == 5 || s.bValue21 < 2 ? s.bValue21 : 1;
        // The nested export takes the device, which is why the outer frame does not. It fills
        // RawDataInfo2 through the pointer and also replaces the stored request and RawDataInfo,
        // so a following LXReadRawData works with this one-line request.
        const long lRet = LXSendControlRawData(dwCtrlID, pHandle, &request, &item.RawDataInfo2);
        if (lRet != LX_OK)
            LxFail(static_cast<int32_t>(lRet));
    });
}

LXAPI long LXReadRawData(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, uint32_t dwLength)
{
    (void)dwCtrlID;
    return LxDeviceExport("ReadRawData", pHandle, LxDeviceAccess::TakeUnlessJob, [&](CScannerManagerScannerItem& item) {
        if (!pBuffer && dwLength)
            LxFail(LX_ERR_PARAMETER);
        // Built before the read, so a chain that can't be set up fails while the image data is
        // still in the device.
        const std::unique_ptr<CImageProcess> chain = ColorPackChain(item);
        uint32_t dwValid = 0;
        if (!item.pIoObject->ReadImage(nullptr, pBuffer, nullptr, dwLength, LX_DATATYPE_RAW, &dwValid))
            LxFailDevice(item);
        if (!chain)
            return;
        // The pack runs over the lines the request names, never past the host's bytes.
        const uint64_t qwLines = uint64_t(item.RawDataInfo.wStatus[0]) * item.RawDataRequest.bLines * 3;
        // 1000 pixels and 2 lines make 6000 bytes in three colours. A host buffer of 4000 bytes
        // cuts the run to 4000.
        const uint32_t dwRun = static_cast<uint32_t>(std::min<uint64_t>(dwLength, qwLines));
        const uint8_t* pOut = nullptr;
        uint32_t dwOut = 0;
        if (!chain->Process(pBuffer, dwRun, &pOut, &dwOut))
            LxFail(chain->lErrorCode != LX_OK ? chain->lErrorCode : LX_ERR_MEMORY);
        // The chain's output may lie in the host's own buffer, so the copy must allow overlap. The
        // smaller size keeps it within dwLength.
        if (dwOut)
            std::memmove(pBuffer, pOut, std::min(dwOut, dwLength));
    });
}

LXAPI long LXReadFlashRAMInfo(uint32_t dwCtrlID, uint32_t* pHandle, LX_FlashRAMInfo* pInfo)
{
    (void)dwCtrlID;
    return LxDeviceExport("ReadFlashRAMInfo", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        NeedPointer(pInfo);
        // Works from stored values alone, so LXSendRawDataControl and LXShadingCalibration have to
        // run first for the line size to mean something.
        const uint8_t bKind = item.RawDataSetting.bDataKind;
        uint16_t wLine = item.RawDataInfo2.wStatus[0];
        // Turns pixels into bytes per line. A width of 2400 gives 300 for kinds 0 and 1, 7200 for
        // kinds 3 and 4, and stays 2400 for the rest.
        if (bKind < 2)
            wLine = static_cast<uint16_t>(wLine / 8);
        else if (bKind == 3 || bKind == 4)
            wLine = static_cast<uint16_t>(wLine * 3);
        LX_FlashRAMInfo info{};
        info.wVersion = LX_SERVICE_RECORD_VERSION;
        info.wSize = LX_FLASHRAM_INFO_SIZE;
        info.bValue4 = 1;
        info.bValue5 = 4;
        info.dwValue10 = 0xAABBCC;
        info.wLineSize = wLine;
        std::memcpy(pInfo, &info, sizeof info);
    });
}

LXAPI long LXReadFlashRAMData(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, uint32_t dwLength)
{
    return LxDeviceExport("ReadFlashRAMData", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem&) {
        if (!pBuffer && dwLength)
            LxFail(LX_ERR_PARAMETER);
        // Bytes the read doesn't fill reach the host as zero. The length test keeps memset away
        // from a null pointer, which is allowed when dwLength is 0.
        if (dwLength)
            std::memset(pBuffer, 0, dwLength);
        // The nested export takes the device and applies the colour pack where needed; its error
        // code is passed on unchanged.
        const long lRet = LXReadRawData(dwCtrlID, pHandle, pBuffer, dwLength);
        if (lRet != LX_OK)
            LxFail(static_cast<int32_t>(lRet));
    });
}

LXAPI long LXReadUltraSonicRawData(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, uint32_t dwLength)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXReadUltraSonicRawData", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        if (!pBuffer && dwLength)
            LxFail(LX_ERR_PARAMETER);
        if (dwLength)
            std::memset(pBuffer, 0, dwLength);
        if (!item.pIoObject->Read(pBuffer, dwLength, kDataTypeUltraSonic))
            LxFailDevice(item);
    });
}

LXAPI long LXTuneDetailParameter(uint32_t dwCtrlID, uint32_t* pHandle, const LX_TuneDetailParameter* pParameter)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXTuneDetailParameter", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        const LX_TuneDetailParameter p = LxTakeHostRecord(pParameter);
        DbgPrintf(1, "======= version = %i =======", p.wVersion);
        DbgPrintf(1, " Size = %i", p.Size);
        DbgPrintf(1, " DetailParamType = %i", p.DetailParamType);
        const TuneRow* pRow = FindTuneRow(p.DetailParamType);
        if (!pRow)
            LxFail(LX_ERR_PARAMETER);
        uint8_t bBlock[kShortBlock];
        ShortForm(bBlock);
        bBlock[4] = p.bValue[0];
        if (pRow->blSigned) {
            bBlock[5] = p.bValue[1];
            DbgPrintf(1, " %s.PlusMinus = %i", pRow->pszName, p.bValue[0]);
            DbgPrintf(1, " %s.Value = %i", pRow->pszName, p.bValue[1]);
        } else {
            DbgPrintf(1, " %s = %i", pRow->pszName, p.bValue[0]);
        }
        // Type 6 goes out as data type 93, with both of its bytes in the block.
        if (!item.pIoObject->Send(bBlock, sizeof bBlock, static_cast<uint16_t>(kDataTypeTuneBase + pRow->bType)))
            LxFailDevice(item);
    });
}

LXAPI long LXIOLock(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    // The take has to outlast this call, so it can't be left to the frame's access mode or to an
    // LxDeviceTake. The host gives it back with LXIOUnlock.
    return LxDeviceExport("LXIOLock", pHandle, LxDeviceAccess::None, [](CScannerManagerScannerItem& item) {
        RefuseDuringJob(item);
        if (!item.pIoObject->IoLockStart())
            LxFailDevice(item);
    });
}

LXAPI long LXIOUnlock(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXIOUnlock", pHandle, LxDeviceAccess::None,
                          [](CScannerManagerScannerItem& item) { item.pIoObject->IoLockEnd(); });
}

LXAPI long LXSCSICommand(uint32_t dwCtrlID, uint32_t* pHandle, LX_SCSICommandPhase Command, LX_SCSIPhase Data,
                         LX_SCSIPhase Status)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSCSICommand", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        // All three buffers are checked before the first transfer, so a bad status buffer can't
        // leave the device with a command half done.
        if ((Command.bSize && !Command.pBuffer) || (Data.dwSize && !Data.pBuffer) ||
            (Status.dwSize && !Status.pBuffer))
            LxFail(LX_ERR_PARAMETER);
        LogPhase("Cmd", Command.pBuffer, Command.bSize, Command.dwIOType);
        // Logged before the transfer, so for a phase that reads from the device the dump shows
        // what the buffer held beforehand.
        LogPhase("Data", Data.pBuffer, Data.dwSize, Data.dwIOType);
        LogPhase("Status", Status.pBuffer, Status.dwSize, Status.dwIOType);
        // The phases run strictly in this order, and a failed one leaves by exception, so the
        // later ones are not tried.
        PassPhase(item, Command.dwIOType, Command.pBuffer, Command.bSize, kPassTimeout);
        PassPhase(item, Data.dwIOType, Data.pBuffer, Data.dwSize, kPassTimeout);
        PassPhase(item, Status.dwIOType, Status.pBuffer, Status.dwSize, kPassTimeout);
    });
}

LXAPI long LXUSBBypass(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, LX_USBBypassParameter Parameter)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXUSBBypass", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        NeedPointer(pBuffer);
        DbgPrintf(1, " PipeType = %d", Parameter.PipeType);
        // Set by both branches that go on; the last branch ends in LxFail, which does not return.
        uint32_t dwKind, dwSize, dwTimeout;
        if (Parameter.PipeType == 0) {
            const uint8_t* s = Parameter.Control.SetupPacket;
            DbgPrintf(1, " SetupPacket = 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", s[0], s[1], s[2],
                      s[3], s[4], s[5], s[6], s[7]);
            dwKind = 2;
            dwSize = Parameter.Control.dwDataSize;
            dwTimeout = Parameter.Control.dwTimeOut;
        } else if (Parameter.PipeType == 1 || Parameter.PipeType == 2) {
            DbgPrintf(1, " Direct = %d", static_cast<int>(Parameter.Pipe.Direct));
            // Type 2 is always kind 5, whatever Direct says. For type 1, Direct picks kind 4 when
            // set and kind 3 when clear.
            dwKind = Parameter.PipeType == 2 ? 5 : Parameter.Pipe.Direct ? 4 : 3;
            dwSize = Parameter.Pipe.dwDataSize;
            dwTimeout = Parameter.Pipe.dwTimeOut;
        } else {
            LxFail(LX_ERR_PARAMETER);
        }
        DbgPrintf(1, " dwDataSize = %d", static_cast<int>(dwSize));
        DbgPrintf(1, " dwTimeOut = %d", static_cast<int>(dwTimeout));
        PassPhase(item, dwKind, pBuffer, dwSize, dwTimeout);
    });
}
