/*
 * Reads and writes the device's non-volatile memory, either as a whole record or one tag at a
 * time, turning values between the device's byte order and the host's. Tables of field offsets and
 * widths drive the whole-record work: a full read picks a layout from the version byte, converts
 * each listed field in place and logs it, and a full write runs the same tables over a copy before
 * sending. Tag access takes its data type, length and swap from a separate table. Failures end up
 * as a code in the item, which the public read and write functions also return.
 */
#include "core/LXNVMData.h"

#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"

#include <cstring>

namespace {

// Signed only affects how a two-byte value is logged; Text is never byte-swapped.
enum class NvmKind : uint8_t { Unsigned, Signed, Text };

// The offset is relative to NVMDATA_COMMON for the shared fields, but to the start of the record
// for the header and version 2 fields. Mixing the two bases would convert the wrong bytes.
struct NvmField {
    const char* pszName;
    uint16_t wOffset;
    uint8_t bWidth;
    NvmKind kind;
};

// Offset and width come from the packed struct itself, so the tables follow a change of its
// layout. The member's spelling becomes the name in the log.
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
    // The version byte the host sees, 100 or 200, where the device itself uses 1 or 2.
    uint8_t bHostVersion;
    uint32_t dwSize;
    // Also the header's length, 4 or 5 bytes, because the shared fields follow it directly.
    uint16_t wCommonOffset;
    // Version 1 holds its size in one byte, version 2 in two; that extra byte is what shifts the
    // shared fields.
    uint8_t bSizeWidth;
    const char* pszVersionedByte;
    const NvmField* pExtra;
    size_t nExtra;
};

// Indexed by the device's version minus 1, so the order of the rows matters.
constexpr NvmLayout kLayouts[] = {
    {100, sizeof(NVMDATA_VER100), offsetof(NVMDATA_VER100, Data), 1, "byte122", nullptr, 0},
    {200, sizeof(NVMDATA_VER200), offsetof(NVMDATA_VER200, Data), 2, "byte123", kVersion2Fields,
     sizeof kVersion2Fields / sizeof kVersion2Fields[0]},
};

// Widths other than 2 and 4 are left as they are, which lets single bytes pass through. A second
// call undoes the first.
void ToHostOrder(uint8_t* p, uint8_t bWidth)
{
    if (bWidth == 2)
        DeviceToHostWORDPtr(p);
    else if (bWidth == 4)
        DeviceToHostDWORDPtr(p);
}

// Expects a value already in host order and a width of 1, 2 or 4; any other width would be read as
// four bytes. The copies through memcpy are needed because packed fields can lie at odd addresses.
uint32_t FieldValue(const uint8_t* p, const NvmField& f)
{
    switch (f.bWidth) {
    case 1: return *p;
    case 2: {
        uint16_t w;
        std::memcpy(&w, p, sizeof w);
        // Widening through int16_t keeps the sign: 0xFFFE is logged as -2, not 65534.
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
        // The text may fill its field without a terminating zero, so the length is bounded by the
        // width, for example 24 for SN.
        DbgPrintf(1, "NVMData.%s = %.*s", pszName, static_cast<int>(strnlen(reinterpret_cast<char*>(p), f.bWidth)),
                  reinterpret_cast<char*>(p));
        return;
    }
    ToHostOrder(p, f.bWidth);
    DbgPrintf(1, "NVMData.%s = %i", pszName, static_cast<int>(FieldValue(p, f)));
}

// Visits every field of the layout after its header: visit(offset, field, name).
template <class Visit>
void ForEachField(const NvmLayout& layout, Visit&& visit)
{
    // Shared offsets are moved by the layout's header length: SN, at 46 in the shared part, lies
    // at 50 in version 100 and at 51 in version 200.
    for (const NvmField& f : kCommonFields)
        visit(static_cast<uint16_t>(layout.wCommonOffset + f.wOffset), f,
              f.pszName ? f.pszName : layout.pszVersionedByte);
    // These offsets already count from the start of the record, so nothing is added.
    for (size_t i = 0; i < layout.nExtra; ++i)
        visit(layout.pExtra[i].wOffset, layout.pExtra[i], layout.pExtra[i].pszName);
}

void ConvertRecord(uint8_t* pRecord, const NvmLayout& layout)
{
    // Set before the header is logged, so the log shows 100 or 200 and not the device's 1 or 2.
    pRecord[2] = layout.bHostVersion;
    // Built for each call because the width of Size depends on the layout; its offset of 3 does
    // not.
    const NvmField header[] = {
        {"CtrlID", 0, 2, NvmKind::Unsigned},
        {"Version", 2, 1, NvmKind::Unsigned},
        {"Size", 3, layout.bSizeWidth, NvmKind::Unsigned},
    };
    for (const NvmField& f : header)
        TakeField(pRecord, f.wOffset, f, f.pszName);
    ForEachField(layout, [&](uint16_t wOffset, const NvmField& f, const char* pszName) {
        TakeField(pRecord, wOffset, f, pszName);
    });
}

// The fields after the header, from host order to the device's (the swap serves both ways).
void FieldsToDeviceOrder(uint8_t* pRecord, const NvmLayout& layout)
{
    // The header is not visited and stays in host order, so the caller has to build the device's
    // header itself. Reserved bytes are in no table and pass unchanged.
    ForEachField(layout, [&](uint16_t wOffset, const NvmField& f, const char*) {
        if (f.kind != NvmKind::Text)
            ToHostOrder(pRecord + wOffset, f.bWidth);
    });
}

// How a tag's value is turned between host and device order.
enum class NvmTagValue : uint8_t { Bytes, Word, DWord, ThreeWords };

// The length read and the width handed back can differ: tag 3 reads 10 bytes, of which 6 are
// value, yet hands back 12.
struct NvmTag {
    uint16_t wDataType;
    uint8_t bReadLength;   // the block: a 4-byte header and the value
    uint8_t bWidth;        // what a tag read hands back
    NvmTagValue value;
};

constexpr uint32_t kTagHeader = 4;

// Tags 1 to 22; tags above 10 exist only in memories of version 2.
constexpr NvmTag kNvmTags[LX_NVM_LAST_TAG] = {
    {256, 20, 16, NvmTagValue::Bytes},      {257, 20, 16, NvmTagValue::Bytes},
    {258, 10, 12, NvmTagValue::ThreeWords}, {259, 8, 4, NvmTagValue::DWord},
    {260, 8, 4, NvmTagValue::DWord},        {261, 6, 2, NvmTagValue::Word},
    {262, 6, 2, NvmTagValue::Word},         {263, 5, 1, NvmTagValue::Bytes},
    {264, 5, 1, NvmTagValue::Bytes},        {265, 8, 4, NvmTagValue::DWord},
    {266, 8, 4, NvmTagValue::DWord},        {267, 8, 4, NvmTagValue::DWord},
    {268, 8, 4, NvmTagValue::DWord},        {269, 8, 4, NvmTagValue::DWord},
    {270, 8, 4, NvmTagValue::DWord},        {271, 6, 2, NvmTagValue::Word},
    {272, 8, 4, NvmTagValue::DWord},        {273, 8, 4, NvmTagValue::DWord},
    {274, 8, 4, NvmTagValue::DWord},        {275, 5, 1, NvmTagValue::Bytes},
    {276, 8, 4, NvmTagValue::DWord},        {277, 5, 1, NvmTagValue::Bytes},
};
// A row left out would leave the last entry zero or shifted, and its data type would no longer be
// 277.
static_assert(kNvmTags[LX_NVM_LAST_TAG - 1].wDataType == LX_DATATYPE_NVM_TAG + LX_NVM_LAST_TAG - 1);

constexpr uint32_t kLastVersion1Tag = 10;

// Value lengths of the write type codes 1 to 6.
constexpr uint8_t kTypeLength[] = {1, 2, 4, 16, 24, 6};

// The longest type is 24 bytes, so with the header at most 28 bytes of the block are used.
constexpr uint32_t kTagBlockSize = 64;

// Reversing bytes is its own inverse, so reads and writes share this function.
void TagValueSwap(uint8_t* pValue, NvmTagValue value)
{
    switch (value) {
    case NvmTagValue::Bytes: break;
    case NvmTagValue::Word: DeviceToHostWORDPtr(pValue); break;
    case NvmTagValue::DWord: DeviceToHostDWORDPtr(pValue); break;
    // Each word is swapped by itself; the order of the three words stays.
    case NvmTagValue::ThreeWords:
        for (int i = 0; i < 3; ++i)
            DeviceToHostWORDPtr(pValue + 2 * i);
        break;
    }
}

// The row of a tag of 1 to 22 that the memory holds; else -2005 in the item.
const NvmTag& TagOfMemory(CScannerManagerScannerItem& item, uint32_t dwTag)
{
    // The tag must already lie in 1 to 22, since it is used as an index below. This test only
    // refuses tags 11 to 22 on a version 1 memory.
    if (dwTag > kLastVersion1Tag && item.pScanner->GetNVMVersion() == 1) {
        DbgPrintf(1, "Not support version 2 tag.");
        LxFailItem(item, LX_ERR_PARAMETER);
    }
    return kNvmTags[dwTag - 1];
}

// Runs a step whose failure leaves its code in the item, and returns the code.
template <class Work>
long NvmStep(CScannerManagerScannerItem& item, Work&& work)
{
    // On failure the code is taken from the item's last error, so the work has to report through
    // the item.
    return LxItemStep(item, work) ? LX_OK : LxFailureStatus(&item, item.lLastError);
}

} // namespace

// Reads twice: the first five bytes tell the version and size, then the whole record is fetched
// from its start over the same buffer. The two outputs are set only once both reads have
// succeeded.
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
        // The version becomes a table index below, so other values have to stop here.
        if (bDeviceVersion != 1 && bDeviceVersion != 2) {
            DbgPrintf(1, "FW return unknowed version.");
            LxFailItem(item, LX_ERR_FAILURE);
        }
        const NvmLayout& layout = kLayouts[bDeviceVersion - 1];
        // Five header bytes cover both forms. In version 2 the size is big-endian, so bytes 01 05
        // give 261.
        const uint32_t dwSize = bDeviceVersion == 1 ? pBuffer[3] : ReadDeviceWORD(pBuffer + 3);
        DbgPrintf(1, "FW NVM version = %d , size = %d", bDeviceVersion, static_cast<int>(dwSize));
        // The device's size must not take the read past the caller's buffer; a
        // record longer than the layout is read whole and the layout's bytes used.
        if (dwSize > LX_NVM_BUFFER_SIZE) {
            DbgPrintf(1, "FW NVM size %u exceeds the buffer (%u)", dwSize, LX_NVM_BUFFER_SIZE);
            LxFailItem(item, LX_ERR_FAILURE);
        }
        // The header arrives again with this read, so the version byte is the device's until
        // ConvertRecord replaces it.
        if (!io.Read(pBuffer, dwSize, LX_DATATYPE_NVM))
            LxFailDevice(item);
        ConvertRecord(pBuffer, layout);
        *pbVersion = layout.bHostVersion;
        *pdwSize = dwSize;
        return LX_OK;
    });
    // This function runs under LxGuard and not NvmStep, so it records the code in the item itself.
    if (lRet != LX_OK)
        item.lLastError = static_cast<int32_t>(lRet);
    DbgPrintf(1, "<= InternalReadNVMData_Full ret=%d", static_cast<int>(lRet));
    return lRet;
}

// Only the tag's width in bytes is written to pBuffer, whatever the buffer's size.
long InternalReadNVMData_Tag(CScannerManagerScannerItem& item, uint32_t dwTag, uint8_t* pBuffer, uint32_t* pdwWidth)
{
    return NvmStep(item, [&] {
        const NvmTag& tag = TagOfMemory(item, dwTag);
        // Room for the longest tag block, 20 bytes for tags 1 and 2.
        uint8_t bBlock[kTagHeader + LX_NVM_TAG_WIDTH_MAX] = {};
        if (!item.pIoObject->Read(bBlock, tag.bReadLength, tag.wDataType))
            LxFailDevice(item);
        uint8_t* pValue = bBlock + kTagHeader;
        TagValueSwap(pValue, tag.value);
        // The value's bytes, then zeros up to the width (tag 3's three words).
        const uint32_t dwValue = tag.bReadLength - kTagHeader;
        // Tag 3 fills 6 bytes with its words and leaves 6 zero; for the other tags value and width
        // are equal. Taking the smaller length keeps the copy within the width.
        std::memset(pBuffer, 0, tag.bWidth);
        std::memcpy(pBuffer, pValue, dwValue < tag.bWidth ? dwValue : tag.bWidth);
        *pdwWidth = tag.bWidth;
    });
}

// The type code sets how many bytes are taken from pValue, while the tag sets how they are
// swapped. pValue must therefore hold the type's full length, even where the tag needs less.
long InternalWriteNVMData_Tag(CScannerManagerScannerItem& item, uint32_t dwTag, uint32_t dwType, const void* pValue)
{
    return NvmStep(item, [&] {
        const NvmTag& tag = TagOfMemory(item, dwTag);
        // The table's elements are single bytes, so its size is also the number of types.
        if (dwType < 1 || dwType > sizeof kTypeLength) {
            DbgPrintf(1, "Unknow Type.");
            LxFailItem(item, LX_ERR_PARAMETER);
        }
        const uint32_t dwLength = kTypeLength[dwType - 1];
        // A value shorter than the tag's own would be sent from bytes the host never gave.
        if (dwLength < tag.bReadLength - kTagHeader) {
            DbgPrintf(1, "Type %u too short for tag %u.", dwType, dwTag);
            LxFailItem(item, LX_ERR_PARAMETER);
        }
        if (!pValue)
            LxFailItem(item, LX_ERR_PARAMETER);
        uint8_t bBlock[kTagBlockSize] = {};
        std::memcpy(bBlock + kTagHeader, pValue, dwLength);
        // Swapped inside the block, so the host's value is not altered. Bytes beyond the tag's own
        // value go out as given.
        TagValueSwap(bBlock + kTagHeader, tag.value);
        bBlock[2] = 1;
        bBlock[3] = static_cast<uint8_t>(dwLength);
        // Gives the same number as the tag's table row: 256 for tag 1, 277 for tag 22.
        if (!item.pIoObject->Send(bBlock, dwLength + kTagHeader, static_cast<uint16_t>(LX_DATATYPE_NVM_TAG - 1 + dwTag)))
            LxFailDevice(item);
    });
}

// The record's version must be exactly 100 times the memory's, so a version 100 record is refused
// for a version 2 memory. The first test separates an unknown version from a mismatch in the log.
bool CheckSendUserNVMData(const uint8_t* pRecord, uint8_t bMemoryVersion)
{
    const uint8_t bVersion = pRecord[2];
    if (bVersion != kLayouts[0].bHostVersion && bVersion != kLayouts[1].bHostVersion) {
        DbgPrintf(1, "Not support user version = %d", bVersion);
        return false;
    }
    if (bVersion != bMemoryVersion * 100u) {
        DbgPrintf(1, " Version not match!");
        return false;
    }
    return true;
}

// The memory's version alone decides how many bytes are read from pRecord; the record's own
// version byte is not looked at. Check the pair with CheckSendUserNVMData beforehand.
long InternalWriteNVMData_Full_WithDTQ(CScannerManagerScannerItem& item, const uint8_t* pRecord, uint8_t bMemoryVersion,
                                       uint16_t wDTQ)
{
    DbgPrintf(1, "=> WriteNVMDataInternal");
    const long lRet = NvmStep(item, [&] {
        if (bMemoryVersion != 1 && bMemoryVersion != 2)
            LxFailItem(item, LX_ERR_PARAMETER);
        const NvmLayout& layout = kLayouts[bMemoryVersion - 1];
        // A working copy, because the swap is done in place and the host's record is const.
        uint8_t bRecord[sizeof(NVMDATA_VER200)];
        std::memcpy(bRecord, pRecord, layout.dwSize);
        FieldsToDeviceOrder(bRecord, layout);
        // Control id, version, size and DTQ, then the record after its header.
        uint8_t bBlock[sizeof(NVMDATA_VER200) + sizeof wDTQ];
        // The two DTQ bytes count towards the size sent: 134 for version 1, which still fits its
        // single size byte, and 263 for version 2.
        const uint32_t dwBlock = layout.dwSize + sizeof wDTQ;
        uint16_t wCtrlID;
        std::memcpy(&wCtrlID, pRecord, sizeof wCtrlID);
        WriteDeviceWORD(bBlock, wCtrlID);
        // The device expects its own version number here, not the host's 100 or 200.
        bBlock[2] = bMemoryVersion;
        if (layout.bSizeWidth == 1)
            bBlock[3] = static_cast<uint8_t>(dwBlock);
        else
            WriteDeviceWORD(bBlock + 3, static_cast<uint16_t>(dwBlock));
        WriteDeviceWORD(bBlock + layout.wCommonOffset, wDTQ);
        // The DTQ pushes the fields two bytes on. In version 1 it takes bytes 4 and 5 and 128
        // bytes follow from 6; in version 2 it takes 5 and 6 and 256 bytes follow from 7.
        std::memcpy(bBlock + layout.wCommonOffset + sizeof wDTQ, bRecord + layout.wCommonOffset,
                    layout.dwSize - layout.wCommonOffset);
        if (!item.pIoObject->Send(bBlock, dwBlock, LX_DATATYPE_NVM_WRITE))
            LxFailDevice(item);
    });
    DbgPrintf(1, "<= WriteNVMDataInternal ret=%d", static_cast<int>(lRet));
    return lRet;
}
