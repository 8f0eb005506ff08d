// The non-volatile record: read, written, patched, tested and initialised.
// The device holds its numbers big-endian, the host's copy in host order; one
// table names the numbers, and every read and every write converts through it.
#include "single/MobuService.h"
#include "single/MobuApi.h"
#include "single/MobuCommand.h"
#include "single/MobuExport.h"

#include "core/LXDrvByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

constexpr uint8_t kSendNvmDataType = 0x85;
constexpr uint16_t kNvmWriteQualifier = 20;
constexpr uint16_t kDefaultPowerSavingTime = 15;
constexpr uint16_t kAutoPowerOffTime = 240;
constexpr unsigned kInquiryPowerOff = 149;   // bit 2: the device switches itself off

// The numeric fields of the record; every other byte is text or a single byte.
struct NvmNumber {
    uint8_t bOffset;
    uint8_t bWidth;
};
#define MOBU_NVM_NUMBER(field) {offsetof(NVMDATA, field), sizeof(NVMDATA::field)}
constexpr NvmNumber kNvmNumbers[] = {
    MOBU_NVM_NUMBER(PadScanCount),          MOBU_NVM_NUMBER(ADFSingleModeScanCount),
    MOBU_NVM_NUMBER(ADFDuplexModeScanCount), MOBU_NVM_NUMBER(FlatbedScanCount),
    MOBU_NVM_NUMBER(LeadingEdgeFletbed),    MOBU_NVM_NUMBER(SideEdgeFletbed),
    MOBU_NVM_NUMBER(LeadingEgdeADFFrontPage), MOBU_NVM_NUMBER(SideEdgeADFFrontPage),
    MOBU_NVM_NUMBER(LeadingEdgeADFRearPage), MOBU_NVM_NUMBER(SideEdgeADFRearPage),
    MOBU_NVM_NUMBER(BornMonth),             MOBU_NVM_NUMBER(BornDay),
    MOBU_NVM_NUMBER(BornYear),              MOBU_NVM_NUMBER(FirstScanMonth),
    MOBU_NVM_NUMBER(FirstScanDay),          MOBU_NVM_NUMBER(FirstScanYear),
    MOBU_NVM_NUMBER(VerticalMagnification), MOBU_NVM_NUMBER(HorizontalMagnification),
    MOBU_NVM_NUMBER(PowerSavingTime),       MOBU_NVM_NUMBER(RollerCount),
    MOBU_NVM_NUMBER(MultifeedCount),        MOBU_NVM_NUMBER(JamCount),
    MOBU_NVM_NUMBER(PowerOffTime),
};
#undef MOBU_NVM_NUMBER
static_assert(std::size(kNvmNumbers) == 23, "the converted fields of the record");

// Host order to device order and back: the same swap.
void SwapNumbers(NVMDATA& r)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&r);
    for (const NvmNumber& f : kNvmNumbers) {
        if (f.bWidth == 4)
            DeviceToHostDWORDPtr(p + f.bOffset);
        else
            DeviceToHostWORDPtr(p + f.bOffset);
    }
}

bool SendRecord(const NVMDATA& r, uint16_t wQualifier)
{
    NVMDATA wire = r;
    SwapNumbers(wire);
    return Send(reinterpret_cast<unsigned char*>(&wire), sizeof wire, kSendNvmDataType, wQualifier);
}

// Where SetNVRAMValue puts the host's value, and the write's qualifier.
struct NvramKind {
    bool blRead;       // into the device's record, else over a record of zeros
    bool blCopy;       // kind 0 writes the zeros alone
    uint8_t bOffset;
    uint16_t wQualifier;
};
constexpr NvramKind kNvramKinds[] = {
    {false, false, 0, 20},
    {true, true, offsetof(NVMDATA, FormalName), 19},
    {true, true, offsetof(NVMDATA, IdentifyInfo), 19},
    {false, true, 0, 17},
    {false, true, 0, 18},
    {false, true, 0, 19},
    {false, true, 0, 20},
    {true, true, offsetof(NVMDATA, FirstScanMonth), 18},
    {true, true, offsetof(NVMDATA, PadScanCount), 18},
    {true, true, offsetof(NVMDATA, RollerCount), 18},
    {true, true, offsetof(NVMDATA, PowerSavingTime), 18},
};

// The self-test writes these as the six dates and reads them back.
constexpr uint16_t kTestDates[] = {1, 2, 3, 4, 5, 6};
static_assert(offsetof(NVMDATA, FirstScanYear) - offsetof(NVMDATA, BornMonth) == sizeof kTestDates - 2,
              "the six dates lie side by side");
constexpr size_t kEdgeBytes = offsetof(NVMDATA, BornMonth) - offsetof(NVMDATA, LeadingEdgeFletbed);

} // namespace

bool ReadNVMDataInternal(NVMDATA* pNvm)
{
    if (!pNvm)
        return MobuParameterRefused();
    if (!Read(reinterpret_cast<unsigned char*>(pNvm), sizeof *pNvm, kMobuNvmDataType, kMobuReadQualifier, 0))
        return false;
    SwapNumbers(*pNvm);
    return true;
}

bool WriteNVMDataInternal(NVMDATA* pNvm)
{
    return pNvm ? SendRecord(*pNvm, kNvmWriteQualifier) : MobuParameterRefused();
}

bool ReadNVMData(NVMDATA* pNvm)
{
    return MobuExport("ReadNVMData", [&] {
        if (!pNvm)
            return MobuParameterRefused();
        std::memset(pNvm, 0, sizeof *pNvm);
        return MobuBracket([&] { return ReadNVMDataInternal(pNvm); });
    });
}

bool WriteNVMData(NVMDATA* pNvm)
{
    return MobuExport("WriteNVMData", [&] {
        if (!pNvm)
            return MobuParameterRefused();
        return MobuBracket([&] { return WriteNVMDataInternal(pNvm); });
    });
}

bool WriteNVMDataWithQualifier(NVMDATA* pNvm, uint16_t wQualifier)
{
    // Its exit line has always had three spaces; log readers match it.
    LogOutput(2, DebugFunctionFile, "In   %d : WriteNVMDataWithQualifier :", 0);
    const bool ok = MobuGuard([&] {
        if (!pNvm)
            return MobuParameterRefused();
        return MobuBracket([&] { return SendRecord(*pNvm, wQualifier); });
    });
    LogOutput(2, DebugFunctionFile, "Out   %d : WriteNVMDataWithQualifier :", ok);
    return ok;
}

bool SetNVRAMValue(void* pValue, uint32_t dwLength, uint16_t wKind)
{
    return MobuExport("SetNVRAMValue", [&] {
        if (wKind >= std::size(kNvramKinds))
            return MobuParameterRefused();
        const NvramKind& k = kNvramKinds[wKind];
        const uint32_t dwCopy = k.blCopy ? dwLength : 0;
        // The host's length must keep the copy inside the record.
        if (dwCopy > sizeof(NVMDATA) - k.bOffset || (dwCopy && !pValue))
            return MobuParameterRefused();
        NVMDATA r{};
        if (k.blRead && !ReadNVMData(&r))
            return false;
        if (dwCopy)
            std::memcpy(reinterpret_cast<unsigned char*>(&r) + k.bOffset, pValue, dwCopy);
        return WriteNVMDataWithQualifier(&r, k.wQualifier);
    });
}

bool TestNVM()
{
    return MobuExport("TestNVM", [] {
        NVMDATA saved{};
        if (!ReadNVMData(&saved))
            return false;
        NVMDATA test = saved;
        std::memcpy(&test.BornMonth, kTestDates, sizeof kTestDates);
        if (!WriteNVMDataWithQualifier(&test, kNvmWriteQualifier))
            return false;
        NVMDATA back{};
        const bool blMatch = ReadNVMData(&back) && std::memcmp(&back.BornMonth, kTestDates, sizeof kTestDates) == 0;
        // The device's own record goes back whatever the test found.
        const bool blRestored = WriteNVMDataWithQualifier(&saved, kNvmWriteQualifier);
        if (blMatch)
            return blRestored;
        MobuSetErrCode(kMobuGeneralFailure);
        return false;
    });
}

bool InitializeNVM(void* pInitData)
{
    return MobuExport("InitializeNVM", [&] {
        if (!pInitData)
            return MobuParameterRefused();
        // No more than the record's size says; the bytes beyond it count as 0.
        uint32_t dwSize = 0;
        std::memcpy(&dwSize, pInitData, sizeof dwSize);
        unsigned char bInit[kMobuNvmInitSize] = {};
        std::memcpy(bInit, pInitData, std::min<uint32_t>(dwSize, sizeof bInit));

        NVMDATA current{};
        if (!ReadNVMData(&current))
            return false;
        NVMDATA r{};
        std::memcpy(&r.LeadingEdgeFletbed, &current.LeadingEdgeFletbed, kEdgeBytes);
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        r.BornMonth = static_cast<uint16_t>(today.tm_mon + 1);
        r.BornDay = static_cast<uint16_t>(today.tm_mday);
        r.BornYear = static_cast<uint16_t>(today.tm_year + 1900);
        std::memcpy(r.SN, bInit + kMobuNvmInitSerial, sizeof r.SN);
        r.CCDType = bInit[kMobuNvmInitCCDType];
        r.FunctionCode = bInit[kMobuNvmInitFunctionCode];
        r.PowerSavingTime = kDefaultPowerSavingTime;
        r.PowerOffTime = (InquiryData.bData[kInquiryPowerOff] & 0x04) ? kAutoPowerOffTime : 0;
        return WriteNVMDataWithQualifier(&r, kNvmWriteQualifier);
    });
}
