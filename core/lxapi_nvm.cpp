// The exports of the device's non-volatile memory: read and write by whole
// record or by tag, the write-and-read-back test, and the initialisation.
#include "core/LXAbilityGate.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXNVMData.h"
#include "core/LXRecordHandOut.h"
#include "core/lxapi.h"

#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Inquiry byte 89: what the memory service of the device offers.
constexpr LxAbilityBit kTagWriteBit = LxInquiryBit(89, 1);
constexpr LxAbilityBit kFullWriteBit = LxInquiryBit(89, 2);
constexpr LxAbilityBit kTagReadBit = LxInquiryBit(89, 3);
constexpr LxAbilityBit kFullReadBit = LxInquiryBit(89, 4);
constexpr LxAbilityBit kPowerOffTimeBit = LxInquiryBit(89, 6);

constexpr uint16_t kPowerSavingTime = 15;
constexpr uint16_t kPowerOffTime = 240;
constexpr uint16_t kInitVersion = 200;

// The imprinter memory block that initialisation edits: it writes up to byte 118.
constexpr uint32_t kImprinterMemoryExtra = 7;
constexpr uint32_t kImprinterMemoryMin = 119;
constexpr uint32_t kImprinterCount = 112500000;

// A whole record in host order, as the full read leaves it.
struct NvmRecord {
    uint8_t bData[LX_NVM_BUFFER_SIZE] = {};
    uint8_t bVersion = 0;   // 100 or 200
    uint32_t dwSize = 0;

    // The record carries 100 or 200 but the write takes 1 or 2, so 200 becomes 2.
    uint8_t MemoryVersion() const { return static_cast<uint8_t>(bVersion / 100); }
    // The common part starts at a different offset in each layout, so bVersion must be set before
    // this is called; anything but 100 is treated as the 200 layout. The reference points into
    // bData and must not outlive the record.
    NVMDATA_COMMON& Common()
    {
        const size_t nAt = bVersion == 100 ? offsetof(NVMDATA_VER100, Data) : offsetof(NVMDATA_VER200, Data);
        return *reinterpret_cast<NVMDATA_COMMON*>(bData + nAt);
    }
};

void Check(long lStatus)
{
    if (lStatus != LX_OK)
        LxFail(static_cast<int32_t>(lStatus));
}

void ReadRecord(CScannerManagerScannerItem& item, NvmRecord& record)
{
    Check(InternalReadNVMData_Full(item, record.bData, &record.bVersion, &record.dwSize));
}

// Returns the status instead of failing, because LXTestNVM has to carry on after a bad write to
// put the old record back.
long WriteRecord(CScannerManagerScannerItem& item, const NvmRecord& record)
{
    return InternalWriteNVMData_Full_WithDTQ(item, record.bData, record.MemoryVersion(), LX_NVM_DTQ);
}

// Does not return, since LxFail leaves the function; code after a call may rely on the condition
// that was tested.
void Refuse(const char* pszWhy)
{
    DbgPrintf(1, "%s", pszWhy);
    LxFail(LX_ERR_PARAMETER);
}

void RequireAbility(const CScannerManagerScannerItem& item, LxAbilityBit bit, const char* pszWithout)
{
    if (!HasAbility(*item.pScanner, bit))
        Refuse(pszWithout);
}

// The month counts from 0 and the year from 1900, so callers add 1 and 1900 before storing them.
tm LocalToday()
{
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return t;
}

// The imprinter's memory block: counters cleared, serial number and today's date.
void InitializeImprinterMemory(CScannerManagerScannerItem& item, const char* pszSN, const tm& today)
{
    LX_Imprinter_Info_VER1 info;
    if (!item.pImprinter->GetImprinterInfo(&info))
        LxFailDevice(item);
    // The reported length leaves out 7 bytes. A wInfo23 of 112 gives 119 and just passes; 111
    // gives 118 and is refused before the block is read, as the year's last byte would fall
    // outside it.
    const uint32_t dwLength = info.wInfo23 + kImprinterMemoryExtra;
    if (dwLength < kImprinterMemoryMin) {
        DbgPrintf(1, "Imprinter memory of %u bytes is too short.", dwLength);
        LxFailItem(item, LX_ERR_FAILURE);
    }
    std::vector<uint8_t> block(dwLength);
    IoObject& io = *item.pIoObject;
    if (!io.Read(block.data(), dwLength, LX_DATATYPE_IMPRINTER_MEMORY))
        LxFailDevice(item);
    uint8_t* p = block.data();
    // Clears bytes 17 to 24; the count then fills 25 to 28, and the loop below clears 55 to 60.
    std::memset(p + 17, 0, 8);
    WriteDeviceDWORD(p + 25, kImprinterCount);
    for (size_t n : {55, 57, 59})
        WriteDeviceWORD(p + n, 0);
    // Copies the full width of the field and not up to a terminator, so the source must be a whole
    // SN field, as the one in the init record is.
    std::memcpy(p + 89, pszSN, sizeof NVMINITDATA_VER200::SN);
    WriteDeviceWORD(p + 113, static_cast<uint16_t>(today.tm_mon + 1));
    WriteDeviceWORD(p + 115, static_cast<uint16_t>(today.tm_mday));
    WriteDeviceWORD(p + 117, static_cast<uint16_t>(today.tm_year + 1900));
    if (!io.Send(p, dwLength, LX_DATATYPE_IMPRINTER_MEMORY))
        LxFailDevice(item);
}

} // namespace

LXAPI long LXReadNVMData(uint32_t dwCtrlID, uint32_t* pHandle, void** ppData, uint32_t dwTag)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXReadNVMData", pHandle, LxDeviceAccess::TakeUnlessJob, [&](CScannerManagerScannerItem& item) {
        DbgPrintf(1, " Tag=%d", static_cast<int>(dwTag));
        // Tags are checked before the abilities, so an unknown tag is refused as such on every
        // model.
        if (dwTag > LX_NVM_LAST_TAG)
            Refuse("Unknow Tag.");
        if (!ppData)
            LxFail(LX_ERR_PARAMETER);
        // Tag 0 stands for the whole record. The two ways have separate ability bits, so a device
        // may offer one and refuse the other.
        if (dwTag == 0) {
            RequireAbility(item, kFullReadBit, " Not support read whole NVRAM.");
            NvmRecord record;
            ReadRecord(item, record);
            LxHandOutBlock(ppData, record.bData, record.dwSize, "LXReadNVMData");
            return;
        }
        RequireAbility(item, kTagReadBit, " Not support read specific tag NVRAM.");
        // Sized for the widest tag; the read sets dwWidth, and just that many bytes are handed
        // out.
        uint8_t bValue[LX_NVM_TAG_WIDTH_MAX];
        uint32_t dwWidth = 0;
        Check(InternalReadNVMData_Tag(item, dwTag, bValue, &dwWidth));
        LxHandOutBlock(ppData, bValue, dwWidth, "LXReadNVMData");
    });
}

LXAPI long LXWriteNVMData(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwTag, uint32_t dwType, const void* pData,
                          uint32_t dwWriteToDevice)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXWriteNVMData", pHandle, LxDeviceAccess::TakeUnlessJob, [&](CScannerManagerScannerItem& item) {
        DbgPrintf(1, " Tag=%ld Type=%d WriteToDevice=%d", static_cast<long>(dwTag), static_cast<int>(dwType),
                  static_cast<int>(dwWriteToDevice));
        if (dwTag > LX_NVM_LAST_TAG)
            Refuse("Unknow Tag.");
        if (!pData)
            LxFail(LX_ERR_PARAMETER);
        // A tag write passes the value and its type on together. A whole-record write does not use
        // dwType.
        if (dwTag != 0) {
            RequireAbility(item, kTagWriteBit, " Not support write specific tag NVRAM.");
            Check(InternalWriteNVMData_Tag(item, dwTag, dwType, pData));
            return;
        }
        RequireAbility(item, kFullWriteBit, " Not support write whole NVRAM.");
        // The host's record must have the layout of the device's own memory version. It is checked
        // against that version before sending, so a mismatch never reaches the device.
        const uint8_t bMemoryVersion = item.pScanner->GetNVMVersion();
        const auto* pRecord = static_cast<const uint8_t*>(pData);
        if (!CheckSendUserNVMData(pRecord, bMemoryVersion))
            LxFail(LX_ERR_PARAMETER);
        Check(InternalWriteNVMData_Full_WithDTQ(item, pRecord, bMemoryVersion, LX_NVM_DTQ));
    });
}

LXAPI long LXTestNVM(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    return LxDeviceExport("TestNVM", pHandle, LxDeviceAccess::TakeUnlessJob, [&](CScannerManagerScannerItem& item) {
        // Stays unchanged through the test, as it is the only copy from which the device's record
        // can be restored.
        NvmRecord kept;
        ReadRecord(item, kept);
        // Today's date into the six date words, day of month first.
        const tm today = LocalToday();
        // On 5 March 2024 the words are 5, 3, 2024, 5, 3, 2024. The test needs them only to come
        // back equal.
        const uint16_t wDate[6] = {static_cast<uint16_t>(today.tm_mday), static_cast<uint16_t>(today.tm_mon + 1),
                                   static_cast<uint16_t>(today.tm_year + 1900), static_cast<uint16_t>(today.tm_mday),
                                   static_cast<uint16_t>(today.tm_mon + 1), static_cast<uint16_t>(today.tm_year + 1900)};
        // A full copy, so that what is written differs from the device's record in these 12 bytes
        // alone.
        NvmRecord test = kept;
        std::memcpy(&test.Common().BornMonth, wDate, sizeof wDate);
        long lTest = WriteRecord(item, test);
        if (lTest == LX_OK) {
            NvmRecord back;
            // Calls the read directly and keeps its status, because ReadRecord would fail on the
            // spot and skip the restore below.
            lTest = InternalReadNVMData_Full(item, back.bData, &back.bVersion, &back.dwSize);
            if (lTest == LX_OK && (back.bVersion != test.bVersion ||
                                   std::memcmp(&back.Common().BornMonth, wDate, sizeof wDate) != 0))
                lTest = LX_ERR_GENERAL;
        }
        // The record goes back whatever the test found; a device left with the test's dates is a failure.
        Check(WriteRecord(item, kept));
        Check(lTest);
    });
}

LXAPI long LXInitializeNVM(uint32_t dwCtrlID, uint32_t* pHandle, const void* pInitData)
{
    (void)dwCtrlID;
    return LxDeviceExport("InitializeNVM", pHandle, LxDeviceAccess::TakeUnlessJob, [&](CScannerManagerScannerItem& item) {
        if (!pInitData)
            LxFail(LX_ERR_PARAMETER);
        NVMINITDATA_VER200 init{};
        // Only the version is read at first, so a host record of another version need not be as
        // long as this one. The zeroed init then supplies an empty serial number, type and index.
        std::memcpy(&init.wVersion, pInitData, sizeof init.wVersion);
        // Another version gives no serial number, CCD type or function index.
        if (init.wVersion == kInitVersion)
            std::memcpy(&init, pInitData, sizeof init);

        NvmRecord current;
        ReadRecord(item, current);
        // A new record of the same layout: counters 0, the edge adjustments kept, born today.
        NvmRecord fresh;
        // Must be set before fresh.Common() is called, which picks its offset by it. Byte 2 of the
        // record carries the same version to the device.
        fresh.bVersion = current.bVersion;
        fresh.bData[2] = current.bVersion;
        NVMDATA_COMMON& from = current.Common();
        NVMDATA_COMMON& to = fresh.Common();
        // Copies everything from LeadingEdgeFletbed up to, but not including, BornMonth. Fields
        // that are neither copied here nor set below stay 0 from the new record.
        std::memcpy(&to.LeadingEdgeFletbed, &from.LeadingEdgeFletbed,
                    offsetof(NVMDATA_COMMON, BornMonth) - offsetof(NVMDATA_COMMON, LeadingEdgeFletbed));
        const tm today = LocalToday();
        to.BornMonth = static_cast<uint16_t>(today.tm_mon + 1);
        to.BornDay = static_cast<uint16_t>(today.tm_mday);
        to.BornYear = static_cast<uint16_t>(today.tm_year + 1900);
        to.PowerSavingTime = kPowerSavingTime;
        std::memcpy(to.SN, init.SN, sizeof to.SN);
        to.CCDType = init.CCDType;
        to.FunctionIndex = init.FunctionIndex;
        // A device without the power-off ability gets 0 instead of 240.
        to.PowerOffTime = HasAbility(*item.pScanner, kPowerOffTimeBit) ? kPowerOffTime : 0;
        // The device record goes first: if this write fails, the imprinter's memory is not
        // touched.
        Check(WriteRecord(item, fresh));

        // Both tests are needed, as the object exists even when the search at open found no
        // imprinter. The same date is passed on, so both memories agree even if midnight falls
        // between the writes.
        if (item.pImprinter && item.pImprinter->IsFound())
            InitializeImprinterMemory(item, init.SN, today);
    });
}
