// The read tags of the tagged value service, one row per tag.
#include "core/LXAbilityGate.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXGeneralBlock.h"
#include "core/LXGeneralOperation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kLastReadTag = 39;
constexpr uint32_t kTableReadBlock = 265;
constexpr uint32_t kSizedListHeader = 7;   // what a device size counts beyond the data
constexpr uint32_t kCountedListMin = 9;    // tag 30's two u32 after the header
constexpr uint32_t kInquiryEntry = 6;      // tag 28: a u16 and a u32

enum class ReadSource : uint8_t { Nothing, LengthWord, ItemTable, InquiryBit, Device, Walk };
// What a closed gate gives: a zero value and success, or -2005.
enum class Closed : uint8_t { Zero, Refuse };

struct ReadRow;

struct ReadContext {
    CScannerManagerScannerItem& item;
    const uint8_t* q;              // the stored inquiry record
    uint32_t dwTag;
    uint32_t dwLength;             // count x element size
    uint32_t dwCount;
    std::vector<uint8_t>& value;   // handed over, cut to the host's length
};

using ReadWalk = void (*)(ReadContext& ctx, const ReadRow& row);

struct ReadRow {
    uint8_t bTag;
    LxAbilityBit gate[2];
    Closed closed;
    ReadSource source;
    uint16_t wWhere;       // an inquiry offset or byte, or the data type
    uint8_t bArg;          // the bit's mask, or the length of the device read
    uint8_t bValueAt;
    uint8_t bWidth;
    LxSwap swap[2];
    ReadWalk pfnWalk;
};

std::vector<uint8_t> ReadBlock(ReadContext& ctx, uint32_t dwLength, uint16_t wDataType)
{
    std::vector<uint8_t> block(dwLength);
    if (!ReadIOCommand(ctx.item, block.data(), dwLength, wDataType))
        LxFail(0);
    return block;
}

void Take(ReadContext& ctx, const std::vector<uint8_t>& block, uint32_t dwAt, uint32_t dwWidth)
{
    ctx.value.assign(block.begin() + dwAt, block.begin() + dwAt + dwWidth);
}

void TakeWord(ReadContext& ctx, uint16_t wValue)
{
    ctx.value.resize(sizeof wValue);
    std::memcpy(ctx.value.data(), &wValue, sizeof wValue);
}

// A length of the device in the host's units: scaled by the inquiry words at 58 and 16.
uint16_t ScaledLength(const uint8_t* q, uint32_t dwLength)
{
    const uint16_t wBase = ReadDeviceWORD(q + 16);
    return wBase ? static_cast<uint16_t>(dwLength * ReadDeviceWORD(q + 58) / wBase) : 0;
}

// Tags 1 to 8: a 2-bit kind over a 14-bit length; kind 1 serves both tags of
// the pair, kind 0 the odd one only.
void ReadLengthWord(ReadContext& ctx, const ReadRow& row)
{
    const uint16_t wWord = ReadDeviceWORD(ctx.q + row.wWhere);
    const uint32_t dwKind = wWord >> 14;
    const bool blServed = dwKind == 1 || (dwKind == 0 && (ctx.dwTag & 1));
    TakeWord(ctx, blServed ? ScaledLength(ctx.q, wWord & 0x3FFF) : 0);
}

// Tags 9 to 18: the item's JPEG tables; a Huffman table's values as many as its counts add up to.
void ReadItemTable(ReadContext& ctx, const ReadRow&)
{
    CScannerManagerScannerItem& item = ctx.item;
    if (ctx.dwTag <= 10) {
        const uint8_t* p = ctx.dwTag == 9 ? item.bDQT_Y : item.bDQT_C;
        ctx.value.assign(p, p + LX_DQT_SIZE);
        return;
    }
    static constexpr LxHuffmanTable CScannerManagerScannerItem::*kTables[] = {
        &CScannerManagerScannerItem::DHT_Y_AC, &CScannerManagerScannerItem::DHT_Y_DC,
        &CScannerManagerScannerItem::DHT_C_AC, &CScannerManagerScannerItem::DHT_C_DC};
    const LxHuffmanTable& table = item.*kTables[(ctx.dwTag - 11) / 2];
    if (ctx.dwTag % 2) {
        ctx.value.assign(table.bCounts, table.bCounts + LX_DHT_COUNTS_SIZE);
        return;
    }
    uint32_t dwValues = 0;
    for (uint8_t b : table.bCounts)
        dwValues += b;
    ctx.value.assign(table.bValues, table.bValues + std::min(dwValues, LX_DHT_VALUES_SIZE));
}

// Tag 26: one table record in the 265-byte block.
void ReadTable(ReadContext& ctx, const ReadRow& row)
{
    std::vector<uint8_t> block = ReadBlock(ctx, kTableReadBlock, row.wWhere);
    LxSwapTableRecord(block.data() + LX_TABLE_FORM_VALUE);
    Take(ctx, block, LX_TABLE_FORM_VALUE, LX_TABLE_RECORD_SIZE);
}

// Tag 27: as many table records as the host's length holds; another length reads nothing.
void ReadTables(ReadContext& ctx, const ReadRow& row)
{
    if (ctx.dwLength % LX_TABLE_RECORD_SIZE != 0 || ctx.dwLength > UINT32_MAX - LX_LONG_FORM_VALUE)
        return;
    std::vector<uint8_t> block = ReadBlock(ctx, ctx.dwLength + LX_LONG_FORM_VALUE, row.wWhere);
    for (uint32_t dwAt = LX_LONG_FORM_VALUE; dwAt < block.size(); dwAt += LX_TABLE_RECORD_SIZE)
        LxSwapTableRecord(block.data() + dwAt);
    Take(ctx, block, LX_LONG_FORM_VALUE, ctx.dwLength);
}

// Tag 28: the inquiry's counted table at the offset in its word at 48; none when it lies outside the record.
void ReadInquiryEntries(ReadContext& ctx, const ReadRow&)
{
    const uint8_t* pTable = ctx.item.pScanner->GetInquiryTable(ReadDeviceWORD(ctx.q + 48), kInquiryEntry);
    if (!pTable)
        return;
    ctx.value.assign(pTable + 1, pTable + 1 + kInquiryEntry * pTable[0]);
    for (size_t n = 2; n < ctx.value.size(); n += kInquiryEntry)
        DeviceToHostDWORDPtr(ctx.value.data() + n);
}

// Tags 29 and 37: the size of the list the device holds, without its header.
void ReadListSize(ReadContext& ctx, const ReadRow& row)
{
    const std::vector<uint8_t> block = ReadBlock(ctx, row.bArg, row.wWhere);
    const uint32_t dwTotal = ReadDeviceDWORD(block.data() + 3);
    if (dwTotal < kSizedListHeader)
        LxFailItem(ctx.item, LX_ERR_FAILURE);
    const uint32_t dwSize = dwTotal - kSizedListHeader;
    ctx.value.resize(sizeof dwSize);
    std::memcpy(ctx.value.data(), &dwSize, sizeof dwSize);
}

// Tag 30: the host's count (taken as bytes) of the list: two u32, then entries of three bytes led by a u16.
void ReadCountedList(ReadContext& ctx, const ReadRow& row)
{
    const uint32_t dwCount = ctx.dwCount;
    if (dwCount < kCountedListMin || dwCount > UINT32_MAX - LX_LONG_FORM_VALUE)
        LxFailItem(ctx.item, LX_ERR_PARAMETER);
    std::vector<uint8_t> block = ReadBlock(ctx, dwCount + LX_LONG_FORM_VALUE, row.wWhere);
    LxApplySwap(block.data(), {8, 2, 4});
    for (uint32_t k = 0; k < (dwCount - kCountedListMin) / 3; ++k)
        DeviceToHostWORDPtr(block.data() + 16 + 3 * k);
    Take(ctx, block, LX_LONG_FORM_VALUE, dwCount);
}

// Tag 38: the device's nested list, its size first.
void ReadNestedList(ReadContext& ctx, const ReadRow& row)
{
    const uint32_t dwTotal = ReadDeviceDWORD(ReadBlock(ctx, row.bArg, row.wWhere).data() + 3);
    if (dwTotal < kSizedListHeader)
        LxFailItem(ctx.item, LX_ERR_FAILURE);
    std::vector<uint8_t> block = ReadBlock(ctx, dwTotal, row.wWhere);
    if (!LxSwapNestedList(block.data() + kSizedListHeader, dwTotal - kSizedListHeader))
        LxFailItem(ctx.item, LX_ERR_FAILURE);
    Take(ctx, block, kSizedListHeader, dwTotal - kSizedListHeader);
}

// Tag 39: the length word of the extended ability table at 18, scaled.
void ReadEATLength(ReadContext& ctx, const ReadRow&)
{
    LX_InquiryDataEAT_VER2 eat;
    ctx.item.pScanner->GetInquiryDataEAT(&eat);
    TakeWord(ctx, ScaledLength(ctx.q, ReadDeviceWORD(&eat.wLength18)));
}

void ReadDevice(ReadContext& ctx, const ReadRow& row)
{
    std::vector<uint8_t> block = ReadBlock(ctx, row.bArg, row.wWhere);
    for (const LxSwap& swap : row.swap)
        LxApplySwap(block.data(), swap);
    Take(ctx, block, row.bValueAt, row.bWidth);
}

constexpr ReadRow Nothing(uint8_t bTag)
{
    return {bTag, {kLxAlways, kLxAlways}, Closed::Zero, ReadSource::Nothing, 0, 0, 0, 0, {}, nullptr};
}

constexpr ReadRow LengthWord(uint8_t bTag, LxAbilityBit gate, uint16_t wOffset)
{
    return {bTag, {gate, kLxAlways}, Closed::Zero, ReadSource::LengthWord, wOffset, 0, 0, 2, {}, nullptr};
}

constexpr ReadRow ItemTable(uint8_t bTag)
{
    return {bTag, {kLxAlways, kLxAlways}, Closed::Zero, ReadSource::ItemTable, 0, 0, 0, 0, {}, nullptr};
}

constexpr ReadRow InquiryBit(uint8_t bTag, uint8_t bByte, uint8_t bBit)
{
    return {bTag, {kLxAlways, kLxAlways}, Closed::Zero, ReadSource::InquiryBit, bByte,
            static_cast<uint8_t>(1u << bBit), 0, 1, {}, nullptr};
}

constexpr ReadRow Device(uint8_t bTag, LxAbilityBit gate, Closed closed, uint16_t wDataType, uint8_t bReadLength,
                         uint8_t bValueAt, uint8_t bWidth, LxSwap swap0 = kLxNoSwap, LxSwap swap1 = kLxNoSwap)
{
    return {bTag, {gate, kLxAlways}, closed, ReadSource::Device, wDataType, bReadLength, bValueAt, bWidth,
            {swap0, swap1}, nullptr};
}

constexpr ReadRow Walk(uint8_t bTag, LxAbilityBit gate0, LxAbilityBit gate1, Closed closed, uint16_t wDataType,
                       uint8_t bReadLength, ReadWalk pfnWalk)
{
    return {bTag, {gate0, gate1}, closed, ReadSource::Walk, wDataType, bReadLength, 0, 0, {}, pfnWalk};
}

constexpr LxAbilityBit kLengths1 = LxInquiryBit(91, 0);
constexpr LxAbilityBit kLengths2 = LxInquiryBit(91, 1);
constexpr LxAbilityBit kTables = LxInquiryBit(96, 4);
constexpr LxAbilityBit kCountedList = LxInquiryBit(97, 3);
constexpr LxAbilityBit kCountedList2 = LxInquiryBit(120, 2);
constexpr LxAbilityBit kEATList = LxEATBit(6, 4);

constexpr ReadRow kReadRows[kLastReadTag] = {
    LengthWord(1, kLengths1, 80),
    LengthWord(2, kLengths1, 80),
    LengthWord(3, kLengths1, 82),
    LengthWord(4, kLengths1, 82),
    LengthWord(5, kLengths2, 84),
    LengthWord(6, kLengths2, 84),
    LengthWord(7, kLengths2, 86),
    LengthWord(8, kLengths2, 86),
    ItemTable(9),
    ItemTable(10),
    ItemTable(11),
    ItemTable(12),
    ItemTable(13),
    ItemTable(14),
    ItemTable(15),
    ItemTable(16),
    ItemTable(17),
    ItemTable(18),
    Nothing(19),
    InquiryBit(20, 96, 7),
    InquiryBit(21, 96, 6),
    Device(22, LxInquiryBit(96, 6), Closed::Zero, 157, 7, 4, 2, {4, 1, 2}),
    InquiryBit(23, 96, 5),
    Device(24, LxInquiryBit(96, 5), Closed::Zero, 157, 7, 6, 1),
    Device(25, kTables, Closed::Zero, 224, 20, 4, 16, {4, 1, 4}, {8, 1, 2}),
    Walk(26, kTables, kLxAlways, Closed::Zero, 225, 0, ReadTable),
    Walk(27, kTables, kLxAlways, Closed::Zero, 226, 0, ReadTables),
    Walk(28, kLxAlways, kLxAlways, Closed::Zero, 0, 0, ReadInquiryEntries),
    Walk(29, kCountedList, kCountedList2, Closed::Refuse, 240, 7, ReadListSize),
    Walk(30, kCountedList, kCountedList2, Closed::Refuse, 240, 0, ReadCountedList),
    Device(31, LxInquiryBit(120, 3), Closed::Refuse, 213, 32, 4, 28, {4, 14, 2}),
    Device(32, LxInquiryBit(97, 2), Closed::Refuse, 527, 9, 7, 2),
    Nothing(33),
    Device(34, LxInquiryBit(97, 2), Closed::Refuse, 528, 11, 7, 4, {7, 1, 4}),
    Device(35, LxEATBit(6, 5), Closed::Refuse, 158, 8, 4, 4),
    Device(36, kEATList, Closed::Refuse, 141, 8, 4, 4),
    Walk(37, kEATList, kLxAlways, Closed::Refuse, 142, 8, ReadListSize),
    Walk(38, kEATList, kLxAlways, Closed::Refuse, 142, 8, ReadNestedList),
    Walk(39, kLxAlways, kLxAlways, Closed::Zero, 0, 0, ReadEATLength),
};

constexpr bool RowsInTagOrder()
{
    for (uint32_t i = 0; i < kLastReadTag; ++i)
        if (kReadRows[i].bTag != i + 1)
            return false;
    return true;
}
static_assert(RowsInTagOrder(), "row n - 1 reads tag n");

void RunRow(ReadContext& ctx, const ReadRow& row)
{
    switch (row.source) {
    case ReadSource::Nothing: break;
    case ReadSource::LengthWord: ReadLengthWord(ctx, row); break;
    case ReadSource::ItemTable: ReadItemTable(ctx, row); break;
    case ReadSource::InquiryBit: ctx.value.assign(1, (ctx.q[row.wWhere] & row.bArg) ? 1 : 0); break;
    case ReadSource::Device: ReadDevice(ctx, row); break;
    case ReadSource::Walk: row.pfnWalk(ctx, row); break;
    }
}

} // namespace

bool GeneralRead(uint32_t dwCtrlID, uint32_t* pHandle, CScannerManagerScannerItem& item, uint32_t dwTag,
                 uint32_t dwDataType, uint32_t dwCount, void* pData)
{
    (void)dwCtrlID;
    (void)pHandle;
    const uint64_t qwLength = uint64_t(dwCount) * DDSDataTypeSize(dwDataType);
    const uint32_t dwLength = qwLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(qwLength);
    auto* pOut = static_cast<uint8_t*>(pData);
    std::memset(pOut, 0, dwLength);
    if (dwTag < 1 || dwTag > kLastReadTag)
        return true;
    const ReadRow& row = kReadRows[dwTag - 1];
    return LxItemStep(item, [&] {
        LX_InquiryData_UNION inquiry;
        item.pScanner->GetInquiryData(&inquiry);
        std::vector<uint8_t> value;
        ReadContext ctx{item, inquiry.bData, dwTag, dwLength, dwCount, value};
        for (const LxAbilityBit& bit : row.gate) {
            if (!HasAbility(*item.pScanner, bit)) {
                if (row.closed == Closed::Refuse)
                    LxFailItem(item, LX_ERR_PARAMETER);
                return;
            }
        }
        RunRow(ctx, row);
        if (!value.empty())
            std::memcpy(pOut, value.data(), std::min<size_t>(value.size(), dwLength));
    });
}
