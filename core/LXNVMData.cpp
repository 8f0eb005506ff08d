#include "core/LXNVMData.h"

#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"

#include <cstring>

namespace {

enum class NvmKind : uint8_t { Unsigned, Signed, Text };

struct NvmField {
    const char* pszName;
    uint16_t wOffset;
    uint8_t bWidth;
    NvmKind kind;
};

#define LX_NVM_FIELD(T, f, kind) {#f, offsetof(T, f), sizeof(T::f), NvmKind::kind}
#define LX_NVM_COMMON(f, kind) LX_NVM_FIELD(NVMDATA_COMMON, f, kind)

// The shared fields, at their offsets inside NVMDATA_COMMON; a null name is
// the field whose name depends on the version.
constexpr NvmField kCommonFields[] = {
    LX_NVM_COMMON(PadScanCount, Unsigned),
    LX_NVM_COMMON(ADFSingleModeScanCount, Unsigned),
    LX_NVM_COMMON(ADFDuplexModeScanCount, Unsigned),
    LX_NVM_COMMON(FlatbedScanCount, Unsigned),
    LX_NVM_COMMON(LeadingEdgeFletbed, Signed),
    LX_NVM_COMMON(SideEdgeFletbed, Signed),
    LX_NVM_COMMON(LeadingEgdeADFFrontPage, Signed),
    LX_NVM_COMMON(SideEdgeADFFrontPage, Signed),
    LX_NVM_COMMON(LeadingEdgeADFRearPage, Signed),
    LX_NVM_COMMON(SideEdgeADFRearPage, Signed),
    LX_NVM_COMMON(BornMonth, Unsigned),
    LX_NVM_COMMON(BornDay, Unsigned),
    LX_NVM_COMMON(BornYear, Unsigned),
    LX_NVM_COMMON(FirstScanMonth, Unsigned),
    LX_NVM_COMMON(FirstScanDay, Unsigned),
    LX_NVM_COMMON(FirstScanYear, Unsigned),
    LX_NVM_COMMON(VerticalMagnification, Unsigned),
    LX_NVM_COMMON(HorizontalMagnification, Unsigned),
    LX_NVM_COMMON(CCDType, Unsigned),
    LX_NVM_COMMON(ScanSpeed, Unsigned),
    LX_NVM_COMMON(SN, Text),
    LX_NVM_COMMON(PowerSavingTime, Unsigned),
    LX_NVM_COMMON(RollerCount, Unsigned),
    LX_NVM_COMMON(MultifeedCount, Unsigned),
    LX_NVM_COMMON(JamCount, Unsigned),
    LX_NVM_COMMON(IdentifyInfo, Text),
    LX_NVM_COMMON(FormalName, Text),
    {nullptr, offsetof(NVMDATA_COMMON, byteVersioned), 1, NvmKind::Unsigned},
    LX_NVM_COMMON(PreFeed, Unsigned),
    LX_NVM_COMMON(PreFeedTime, Unsigned),
    LX_NVM_COMMON(FunctionIndex, Unsigned),
    LX_NVM_COMMON(PowerOffTime, Unsigned),
    LX_NVM_COMMON(PowerOnTime, Unsigned),
};

#define LX_NVM_V2(f, kind) LX_NVM_FIELD(NVMDATA_VER200, f, kind)

// The fields only version 2 has, at their offsets in the record.
constexpr NvmField kVersion2Fields[] = {
    LX_NVM_V2(ReverseRollerCount, Unsigned),
    LX_NVM_V2(PickupRollerCount, Unsigned),
    LX_NVM_V2(PadLife, Unsigned),
    LX_NVM_V2(ReverseRollerLife, Unsigned),
    LX_NVM_V2(PickupRollerLife, Unsigned),
    LX_NVM_V2(ERPSettingTime, Unsigned),
    LX_NVM_V2(ADFRollerLife, Unsigned),
    LX_NVM_V2(FrictionRollerCount, Unsigned),
    LX_NVM_V2(FrictionRollerLife, Unsigned),
    LX_NVM_V2(LowInkCartridgeWarning, Unsigned),
    LX_NVM_V2(CleanCounter, Unsigned),
};

// What tells the two layouts apart.
struct NvmLayout {
    uint8_t bHostVersion;
    uint32_t dwSize;
    uint16_t wCommonOffset;
    uint8_t bSizeWidth;
    const char* pszVersionedByte;
    const NvmField* pExtra;
    size_t nExtra;
};

constexpr NvmLayout kLayouts[] = {
    {100, sizeof(NVMDATA_VER100), offsetof(NVMDATA_VER100, Data), 1, "byte122", nullptr, 0},
    {200, sizeof(NVMDATA_VER200), offsetof(NVMDATA_VER200, Data), 2, "byte123", kVersion2Fields,
     sizeof kVersion2Fields / sizeof kVersion2Fields[0]},
};

void ToHostOrder(uint8_t* p, uint8_t bWidth)
{
    if (bWidth == 2)
        DeviceToHostWORDPtr(p);
    else if (bWidth == 4)
        DeviceToHostDWORDPtr(p);
}

uint32_t FieldValue(const uint8_t* p, const NvmField& f)
{
    switch (f.bWidth) {
    case 1: return *p;
    case 2: {
        uint16_t w;
        std::memcpy(&w, p, sizeof w);
        return f.kind == NvmKind::Signed ? static_cast<uint32_t>(static_cast<int16_t>(w)) : w;
    }
    default: {
        uint32_t dw;
        std::memcpy(&dw, p, sizeof dw);
        return dw;
    }
    }
}

// Converts one field in place and logs it as "NVMData.<name>".
void TakeField(uint8_t* pRecord, uint16_t wOffset, const NvmField& f, const char* pszName)
{
    uint8_t* p = pRecord + wOffset;
    if (f.kind == NvmKind::Text) {
        DbgPrintf(1, "NVMData.%s = %.*s", pszName, static_cast<int>(strnlen(reinterpret_cast<char*>(p), f.bWidth)),
                  reinterpret_cast<char*>(p));
        return;
    }
    ToHostOrder(p, f.bWidth);
    DbgPrintf(1, "NVMData.%s = %i", pszName, static_cast<int>(FieldValue(p, f)));
}

void ConvertRecord(uint8_t* pRecord, const NvmLayout& layout)
{
    pRecord[2] = layout.bHostVersion;
    const NvmField header[] = {
        {"CtrlID", 0, 2, NvmKind::Unsigned},
        {"Version", 2, 1, NvmKind::Unsigned},
        {"Size", 3, layout.bSizeWidth, NvmKind::Unsigned},
    };
    for (const NvmField& f : header)
        TakeField(pRecord, f.wOffset, f, f.pszName);
    for (const NvmField& f : kCommonFields)
        TakeField(pRecord, static_cast<uint16_t>(layout.wCommonOffset + f.wOffset), f,
                  f.pszName ? f.pszName : layout.pszVersionedByte);
    for (size_t i = 0; i < layout.nExtra; ++i)
        TakeField(pRecord, layout.pExtra[i].wOffset, layout.pExtra[i], layout.pExtra[i].pszName);
}

} // namespace

long InternalReadNVMData_Full(CScannerManagerScannerItem& item, uint8_t* pBuffer, uint8_t* pbVersion,
                              uint32_t* pdwSize)
{
    DbgPrintf(1, "=> InternalReadNVMData_Full");
    CScannerManagerScannerItem* const pItem = &item;
    const long lRet = LxGuard(pItem, [&]() -> long {
        IoObject& io = *item.pIoObject;
        if (!io.Read(pBuffer, LX_NVM_HEADER_SIZE, LX_DATATYPE_NVM))
            LxFailDevice(item);
        const uint8_t bDeviceVersion = pBuffer[2];
        if (bDeviceVersion != 1 && bDeviceVersion != 2) {
            DbgPrintf(1, "FW return unknowed version.");
            LxFailItem(item, LX_ERR_FAILURE);
        }
        const NvmLayout& layout = kLayouts[bDeviceVersion - 1];
        const uint32_t dwSize = bDeviceVersion == 1 ? pBuffer[3] : ReadDeviceWORD(pBuffer + 3);
        DbgPrintf(1, "FW NVM version = %d , size = %d", bDeviceVersion, static_cast<int>(dwSize));
        // The device's size must not take the read past the caller's buffer; a
        // record longer than the layout is read whole and the layout's bytes used.
        if (dwSize > LX_NVM_BUFFER_SIZE) {
            DbgPrintf(1, "FW NVM size %u exceeds the buffer (%u)", dwSize, LX_NVM_BUFFER_SIZE);
            LxFailItem(item, LX_ERR_FAILURE);
        }
        if (!io.Read(pBuffer, dwSize, LX_DATATYPE_NVM))
            LxFailDevice(item);
        ConvertRecord(pBuffer, layout);
        *pbVersion = layout.bHostVersion;
        *pdwSize = dwSize;
        return LX_OK;
    });
    if (lRet != LX_OK)
        item.lLastError = static_cast<int32_t>(lRet);
    DbgPrintf(1, "<= InternalReadNVMData_Full ret=%d", static_cast<int>(lRet));
    return lRet;
}
