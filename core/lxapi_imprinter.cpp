// The imprinter and the internal storage of a device.
#include "core/CImprinter.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXRecordHandOut.h"
#include "core/lxapi.h"

#include <cstring>

namespace {

constexpr uint16_t kAbilityVersion = 200;
constexpr uint32_t kTestPrintPrefire = 0x4000;   // ExtParam0 bit 14

// The host record's fields as the log prints them.
struct ParameterField {
    const char* pszName;
    size_t nOffset;
    uint8_t bWidth;
};
// LogParameter walks this table, so a new field needs just a row here with its right width. The
// width must not exceed 4, the size of the variable it is copied into. CounterControl is printed
// apart because it is shown in hex.
constexpr ParameterField kParameterFields[] = {
    {"EnableCounter", offsetof(LX_Imprinter_Parameter, EnableCounter), 1},
    {"EnablePrintImage", offsetof(LX_Imprinter_Parameter, EnablePrintImage), 1},
    {"CounterLength", offsetof(LX_Imprinter_Parameter, CounterLength), 1},
    {"DigitNumberDirection", offsetof(LX_Imprinter_Parameter, DigitNumberDirection), 1},
    {"dwCounterStartValue", offsetof(LX_Imprinter_Parameter, dwCounterStartValue), 4},
    {"dwCounterYPosition", offsetof(LX_Imprinter_Parameter, dwCounterYPosition), 4},
    {"dwPrintImageYPosition", offsetof(LX_Imprinter_Parameter, dwPrintImageYPosition), 4},
    {"dwPrintImageSize", offsetof(LX_Imprinter_Parameter, dwPrintImageSize), 4},
    {"DateTimeType", offsetof(LX_Imprinter_Parameter, DateTimeType), 1},
    {"DateTimeSeparateSymbolDirection", offsetof(LX_Imprinter_Parameter, DateTimeSeparateSymbolDirection), 1},
    {"dwDateTimeYPosition", offsetof(LX_Imprinter_Parameter, dwDateTimeYPosition), 4},
    {"EnableMultiPagesSetting", offsetof(LX_Imprinter_Parameter, EnableMultiPagesSetting), 1},
    {"dwMultiPagesSettingSize", offsetof(LX_Imprinter_Parameter, dwMultiPagesSettingSize), 4},
};

void LogParameter(const LX_Imprinter_Parameter& p)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    for (const ParameterField& f : kParameterFields) {
        uint32_t dwValue = 0;
        // The value is zeroed first and the field's bytes go to its start, which on a
        // little-endian host are the low ones: a one-byte 6 prints as 6. Copying also avoids an
        // unaligned read.
        std::memcpy(&dwValue, b + f.nOffset, f.bWidth);
        DbgPrintf(1, " ImprinterParameter.%s = %d", f.pszName, static_cast<int>(dwValue));
    }
    DbgPrintf(1, " ImprinterParameter.CounterControl = 0x%02x", p.CounterControl);
}

// The pointer is null when the first open did not see the imprinter bit in the inquiry. A
// reference from here does not prove that an imprinter was found.
CImprinter& ImprinterOf(CScannerManagerScannerItem& item)
{
    if (!item.pImprinter)
        LxFail(LX_ERR_NO_DEVICE);
    return *item.pImprinter;
}

// A test print when the host's scan parameters ask the imprinter to prefire.
void TestPrintIfAsked(CScannerManagerScannerItem& item, CImprinter& imprinter)
{
    SCANPARAMETER_UNION param;
    item.pScanner->GetAPScanParameter(&param);
    const uint16_t wMethod = param.ScanMethod;
    // Nothing is sent unless all three hold: an imprinter was found, bit 14 is set and the scan
    // method is 1, 4 or 5. Otherwise the setting succeeds without a print.
    if (!imprinter.IsFound() || !(param.ExtParam0 & kTestPrintPrefire) ||
        !(wMethod == 1 || wMethod == 4 || wMethod == 5))
        return;
    static const uint8_t kTestPrint[9] = {0, 0, 1, 0, 9, 0, 0, 0, 0};
    // The steps run from left to right and the first that fails stops the chain, so the print is
    // sent only once the head is enabled.
    if (!imprinter.EnableImprinterHead() ||
        !item.pIoObject->Send(kTestPrint, sizeof kTestPrint, LX_DATATYPE_IMPRINTER_TEST_PRINT) ||
        !imprinter.DisableImprinterHead() || !imprinter.StopImprinterMotor(true))
        LxFailDevice(item);
}

// ---- internal storage ----

constexpr uint16_t kDataTypeDirectory = 0x00D6;
constexpr uint16_t kDataTypeSpace = 0x00D7;
// An entry is a 4-byte number, 256 bytes that are left as they are, then eleven 4-byte numbers
// from offset 260: 4 + 256 + 44 = 304.
constexpr uint32_t kEntrySize = 304;
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kNameBlock = LX_IMPRINTER_HEADER_SIZE + kNameSize;   // 263
// The 7-byte header and one 4-byte number.
constexpr uint32_t kSpaceBlock = 11;
constexpr uint32_t kNoTimeout = 0xFFFFFFFF;

constexpr uint8_t kExtendedTableBit = 0x80;   // inquiry byte 125
constexpr uint8_t kStoragePresent = 0x01;     // extended ability byte 7

// The storage flag bit of functions 1-6.
constexpr uint8_t kFunctionBit[7] = {0, 0x02, 0x04, 0x08, 0x10, 0x20, 0x08};

// The transfers that wait as long as the device needs.
class LongTransfer {
public:
    // The long wait lasts as long as this object, and the destructor ends it on failure too. It
    // sets 0 rather than an earlier value, so two of these must not be nested on one IoObject.
    explicit LongTransfer(IoObject& io) : m_io(io) { m_io.SetIOTimeout(kNoTimeout); }
    ~LongTransfer() { m_io.SetIOTimeout(0); }
    LongTransfer(const LongTransfer&) = delete;
    LongTransfer& operator=(const LongTransfer&) = delete;

private:
    IoObject& m_io;
};

// Without the extended-table bit the result is 0, which LXInternalStorage takes as no storage,
// since the present bit is then clear as well.
uint8_t StorageFlags(const CScannerManagerScannerItem& item)
{
    LX_InquiryData_UNION inquiry;
    item.pScanner->GetInquiryData(&inquiry);
    if (!(inquiry.bData[125] & kExtendedTableBit))
        return 0;
    LX_InquiryDataEAT_VER2 eat;
    item.pScanner->GetInquiryDataEAT(&eat);
    return eat.bAbility7;
}

// The directory in host order: the header's version and total, then every
// complete entry within the size.
void DirectoryToHost(uint8_t* p, uint32_t dwSize)
{
    if (dwSize < LX_IMPRINTER_HEADER_SIZE)
        return;
    // Both values are read before anything is written, because the host form overlaps the device
    // form: the version moves to bytes 0 and 1 and the total from bytes 3-6 to 2-5. A version byte
    // of 2 becomes 200. The entries stay at offset 7.
    const uint16_t wVersion = static_cast<uint16_t>(100 * p[2]);
    const uint32_t dwTotal = ReadDeviceDWORD(p + 3);
    std::memcpy(p, &wVersion, sizeof wVersion);
    std::memcpy(p + 2, &dwTotal, sizeof dwTotal);
    // With 700 bytes, the entries at 7 and 311 are converted, and the one at 615 is not, since it
    // would end at 919. The 64-bit offset keeps the sum from wrapping when the size is near the
    // 32-bit limit.
    for (uint64_t e = LX_IMPRINTER_HEADER_SIZE; e + kEntrySize <= dwSize; e += kEntrySize) {
        DeviceToHostDWORDPtr(p + e);
        for (uint32_t off = 260; off < kEntrySize; off += 4)
            DeviceToHostDWORDPtr(p + e + off);
    }
}

// A null buffer passes only with a size of 0 and a need of 0. The null test of the size pointer
// must stay first, as the other two tests read through it.
void NeedHostBytes(const void* pData, const uint32_t* pdwSize, uint32_t dwNeed)
{
    if (!pdwSize || (*pdwSize && !pData) || *pdwSize < dwNeed)
        LxFail(LX_ERR_PARAMETER);
}

// Bad arguments leave at once through NeedHostBytes, while a failed transfer is kept in `ok` and
// reported once at the end. The host's size is read but never updated, so it does not tell how
// much was transferred.
void RunStorageFunction(CScannerManagerScannerItem& item, uint32_t dwFunction, uint8_t* pData, uint32_t* pdwSize)
{
    IoObject& io = *item.pIoObject;
    bool ok = true;
    switch (dwFunction) {
    case 1: {
        NeedHostBytes(pData, pdwSize, 0);
        // The braces of the case end the long wait as soon as the directory is converted.
        LongTransfer wait(io);
        ok = io.Read(pData, *pdwSize, kDataTypeDirectory);
        if (ok)
            DirectoryToHost(pData, *pdwSize);
        break;
    }
    case 2: {
        // The host needs room for the 4-byte result alone; the 11-byte device block stays local
        // and its number is taken from bytes 7 to 10.
        NeedHostBytes(pData, pdwSize, 4);
        uint8_t bBlock[kSpaceBlock];
        ok = io.Read(bBlock, sizeof bBlock, kDataTypeSpace);
        if (ok) {
            const uint32_t dwSpace = ReadDeviceDWORD(bBlock + 7);
            std::memcpy(pData, &dwSpace, sizeof dwSpace);
        }
        break;
    }
    case 3:
        NeedHostBytes(pData, pdwSize, 0);
        ok = io.Read(pData, *pdwSize, LX_DATATYPE_STORAGE);
        break;
    case 4:
    // Both functions send the same 263-byte block and differ only in the data type. The copy reads
    // 256 host bytes whatever the length of the name, so a shorter buffer is refused.
    case 6: {
        NeedHostBytes(pData, pdwSize, kNameSize);
        uint8_t bBlock[kNameBlock] = {};
        LxPutBlockHeader(bBlock, kNameBlock, 2);
        std::memcpy(bBlock + LX_IMPRINTER_HEADER_SIZE, pData, kNameSize);
        ok = io.Send(bBlock, sizeof bBlock, dwFunction == 4 ? kDataTypeDirectory : LX_DATATYPE_STORAGE);
        break;
    }
    // Takes nothing from the host, so both host pointers may be null. The four bytes after the
    // header go out as 0.
    case 5: {
        uint8_t bBlock[kSpaceBlock] = {};
        LxPutBlockHeader(bBlock, kSpaceBlock, 2);
        LongTransfer wait(io);
        ok = io.Send(bBlock, sizeof bBlock, kDataTypeSpace);
        break;
    }
    // Function 0 and those above 6 end here with `ok` still true, so they succeed without any
    // transfer.
    default:
        break;
    }
    if (!ok)
        LxFailDevice(item);
}

} // namespace

LXAPI long LXSetImprinterParameter(uint32_t dwCtrlID, uint32_t* pHandle, const LX_Imprinter_Parameter* pParameter,
                                   const uint8_t* pDigitGlyphs, const uint8_t* pImage, const uint8_t* pDateGlyphs,
                                   const uint8_t* pPageFlags)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSetImprinterParameter", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        CImprinter& imprinter = ImprinterOf(item);
        // Taken outside the try block: a refused host record leaves the device's present setting
        // alone, while any later failure clears it.
        const LX_Imprinter_Parameter param = LxTakeHostRecord(pParameter);
        try {
            LogParameter(param);
            // Checks and prepares the host's data before anything is sent. The test print comes
            // last because it needs the new setting on the device.
            const int32_t lRet = imprinter.PrepareSettings(param, {pDigitGlyphs, pImage, pDateGlyphs, pPageFlags});
            if (lRet != LX_OK)
                LxFail(lRet);
            if (!imprinter.InternalSetImprinterParameter())
                LxFailDevice(item);
            TestPrintIfAsked(item, imprinter);
        } catch (...) {
            // The device never keeps half a setting.
            imprinter.ClearEnableFlags();
            imprinter.ClearAllData();
            // Sends the cleared state. Its result is not looked at, so the caller gets the failure
            // that led here.
            imprinter.InternalSetImprinterParameter();
            throw;
        }
    });
}

LXAPI long LXGetImprinterAbility(uint32_t dwCtrlID, uint32_t* pHandle, LX_Imprinter_Ability** ppAbility)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXGetImprinterAbility", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        CImprinter& imprinter = ImprinterOf(item);
        if (!ppAbility)
            LxFail(LX_ERR_PARAMETER);
        LX_Imprinter_Ability ability{};
        ability.wVersion = kAbilityVersion;
        ability.wSize = LX_IMPRINTER_ABILITY_SIZE;
        // These three ranges come from the status block the imprinter object already holds, while
        // the info values below are asked of the device in this call.
        std::memcpy(ability.bStatus18, imprinter.bStatusBlock + 18, sizeof ability.bStatus18);
        std::memcpy(ability.bStatus26, imprinter.bStatusBlock + 26, sizeof ability.bStatus26);
        std::memcpy(ability.bStatus14, imprinter.bStatusBlock + 14, sizeof ability.bStatus14);
        LX_Imprinter_Info_VER1 info;
        if (!imprinter.GetImprinterInfo(&info))
            LxFailDevice(item);
        const uint32_t dwInfo[4] = {info.dwInfo7, info.dwInfo11, info.dwInfo15, info.dwInfo19};
        std::memcpy(ability.dwInfo, dwInfo, sizeof dwInfo);
        // Handing out comes last, so a failed device read gives the host no half-filled record.
        LxHandOutRecord(ppAbility, ability, "LXGetImprinterAbility");
    });
}

LXAPI long LXInternalStorage(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwFunction, void* pData,
                             uint32_t* pdwSize)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXInternalStorage", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
        const uint8_t bFlags = StorageFlags(item);
        if (!(bFlags & kStoragePresent)) {
            DbgPrintf(1, "not support internal storage...");
            LxFail(LX_ERR_NO_DEVICE);
        }
        // The range test also protects the index into the seven-entry table. Functions 3 and 6
        // share bit 0x08: flags of 0x09 allow those two and refuse 1, 2, 4 and 5.
        if (dwFunction >= 1 && dwFunction <= 6 && !(bFlags & kFunctionBit[dwFunction])) {
            DbgPrintf(1, "not support function %d ...", static_cast<int>(dwFunction));
            LxFail(LX_ERR_PARAMETER);
        }
        RunStorageFunction(item, dwFunction, static_cast<uint8_t*>(pData), pdwSize);
    });
}
