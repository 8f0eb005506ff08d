/*
 * Serves tagged reads and sends on one scanner item, and holds the block and swap helpers that
 * both directions use. The exported call checks its arguments and hands them to the read or the
 * send side. A send picks its row by tag, checks the ability gate and the host's length, then
 * builds a headed block in device order, by the row's data or by the row's own walk. Blocks leave
 * through SendIOCommand, which refuses while a job runs and takes the device for that one
 * exchange. Failures come back as false, with the code kept in the item.
 */
#include "core/LXGeneralOperation.h"

#include "core/LXAbilityGate.h"
#include "core/LXDeviceLifeCycle.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXGeneralBlock.h"
#include "core/LXJobControl.h"
#include "core/lxapi.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFirstSendTag = 0x400B;
constexpr uint32_t kLastSendTag = 0x401B;
constexpr uint32_t kDeviceModeValue = 8;   // bytes of the value of tag 0x4014
// The short form holds its length in one byte, so a longer block cannot be described by it.
constexpr uint32_t kShortFormMax = 255;

// Table ids whose tables travel in the 512-byte block.
constexpr uint16_t kFirstLongTableId = 4001;
constexpr uint16_t kLastLongTableId = 4100;
// The 5 bytes before the record plus the 260 of the record.
constexpr uint32_t kShortTableBlock = 265;
constexpr uint32_t kLongTableBlock = 512;
constexpr uint32_t kLongTableWord = 281;       // a u16 of the 512-byte block after the record
// The host's buffer has no 5-byte header, so word 281 of the block is at 276 there.
constexpr uint32_t kHostLongTableWord = kLongTableWord - LX_TABLE_FORM_VALUE;

// The host's length of a row: exactly, at least, or the count taken as bytes
// (then at least wHostBytes of them, and a block of count + the value offset).
enum class HostLength : uint8_t { Exact, AtLeast, CountBytes };
enum class BlockForm : uint8_t { Short, Long };

// What a walk works from during one send. By the time a walk sees it, the gate is open and
// dwLength has met the row's rule, so the row's wHostBytes can be read from pHost without another
// check.
struct SendContext {
    uint32_t dwCtrlID;
    uint32_t* pHandle;
    CScannerManagerScannerItem& item;
    const uint8_t* pHost;
    // Held at UINT32_MAX when the product is larger, so a huge request never looks short.
    uint32_t dwLength;   // count x element size
    uint32_t dwCount;
    uint16_t wDataType;
};

using SendWalk = bool (*)(SendContext& ctx);

// A row is either plain data for SendFixed or a gate and length rule in front of a walk. In a walk
// row the form, block length, value offset and swap are not consulted; the walk decides them.
struct SendRow {
    uint16_t wTag;
    LxAbilityBit gate;
    HostLength rule;
    uint16_t wHostBytes;
    BlockForm form;
    uint16_t wBlockLength;   // 0: from the count
    uint8_t bValueAt;        // where the host's bytes go
    uint16_t wDataType;
    LxSwap swap;
    SendWalk pfnWalk;        // rows with a walk of their own
};

// Sets the code and returns false rather than leaving the enclosing step, which is why GeneralSend
// checks the walk's own result as well.
bool Refuse(CScannerManagerScannerItem& item)
{
    item.lLastError = LX_ERR_PARAMETER;
    return false;
}

// dwHostBytes may not exceed dwBlock - 5. wAfterRecord is in host order and is used by the
// 512-byte block only.
bool SendTableBlock(SendContext& ctx, uint32_t dwBlock, uint32_t dwHostBytes, uint16_t wAfterRecord)
{
    std::vector<uint8_t> block(dwBlock, 0);
    uint8_t* p = block.data();
    p[2] = dwBlock == kLongTableBlock ? 2 : 1;
    WriteDeviceWORD(p + 3, static_cast<uint16_t>(dwBlock));
    std::memcpy(p + LX_TABLE_FORM_VALUE, ctx.pHost, dwHostBytes);
    LxSwapTableRecord(p + LX_TABLE_FORM_VALUE);
    // Comes after the copy: a 507-byte host value has already put this word in place in host
    // order, and this write replaces it in device order.
    if (dwBlock == kLongTableBlock)
        WriteDeviceWORD(p + kLongTableWord, wAfterRecord);
    return SendIOCommand(ctx.item, p, dwBlock, ctx.wDataType);
}

// 0x400D: one table record; the ids of 4001 to 4100 go in the 512-byte block.
bool SendTable(SendContext& ctx)
{
    uint16_t wId;
    // The id is read from the host's buffer, still in host order; in the block it has been
    // swapped. Id 4050 gives the 512-byte block, 4101 the 265-byte one.
    std::memcpy(&wId, ctx.pHost, sizeof wId);
    const bool blLong = wId >= kFirstLongTableId && wId <= kLastLongTableId;
    return SendTableBlock(ctx, blLong ? kLongTableBlock : kShortTableBlock, LX_TABLE_RECORD_SIZE, 1);
}

// 0x4017: the 512-byte block whole from the host; its word after the record from the host's.
bool SendLongTable(SendContext& ctx)
{
    uint16_t wWord;
    std::memcpy(&wWord, ctx.pHost + kHostLongTableWord, sizeof wWord);
    return SendTableBlock(ctx, kLongTableBlock, kLongTableBlock - LX_TABLE_FORM_VALUE, wWord);
}

// 0x400E: host byte 0, a count n, then n entries of two u32.
bool SendEntries(SendContext& ctx)
{
    const uint32_t n = ctx.pHost[1];
    // With n = 3 the host must supply 26 bytes and the block is 33: 7 of header, 2 leading bytes
    // and 24 of entries. Host bytes beyond the entries are not sent.
    if (ctx.dwLength < 8 * n + 2)
        return Refuse(ctx.item);
    const uint32_t dwBlock = 8 * n + 9;
    std::vector<uint8_t> block(dwBlock);
    uint8_t* p = block.data();
    LxLongForm(p, dwBlock);
    std::memcpy(p + LX_LONG_FORM_VALUE, ctx.pHost, 8 * n + 2);
    LxApplySwap(p, {LX_LONG_FORM_VALUE + 2, static_cast<uint8_t>(2 * n), 4});
    return SendIOCommand(ctx.item, p, dwBlock, ctx.wDataType);
}

// 0x401A: the nested list of the host, walked within the host's length.
bool SendNestedList(SendContext& ctx)
{
    // Keeps the sum below from wrapping to a tiny block that the copy would overrun.
    if (ctx.dwLength > UINT32_MAX - LX_LONG_FORM_VALUE)
        return Refuse(ctx.item);
    const uint32_t dwBlock = ctx.dwLength + LX_LONG_FORM_VALUE;
    std::vector<uint8_t> block(dwBlock);
    uint8_t* p = block.data();
    LxLongForm(p, dwBlock);
    std::memcpy(p + LX_LONG_FORM_VALUE, ctx.pHost, ctx.dwLength);
    // The walk runs on the copy, so the host's buffer stays as it was, and a list with a bad count
    // is refused before anything is sent.
    if (!LxSwapNestedList(p + LX_LONG_FORM_VALUE, ctx.dwLength))
        return Refuse(ctx.item);
    return SendIOCommand(ctx.item, p, dwBlock, ctx.wDataType);
}

// 0x401B: kept for the scan-parameter derivation of the next job.
bool StoreScaleUpRequest(SendContext& ctx)
{
    std::memcpy(&ctx.item.dwScaleUpRequest, ctx.pHost, sizeof ctx.item.dwScaleUpRequest);
    return true;
}

// The first host byte picks the course: 0 stops the job, or failing that sets the scanner up
// afresh and then sends the block; 1 needs an ability bit and sends the block; other values
// succeed with nothing sent.
bool SendDeviceMode(SendContext& ctx)
{
    CScannerManagerScannerItem& item = ctx.item;
    switch (ctx.pHost[0]) {
    case 0:
        // A device whose job stops as asked keeps its set-up and is sent nothing.
        if (LxStopJobOfDevice(ctx.dwCtrlID, ctx.pHandle) == LX_OK)
            return true;
        // Initialization is tried only after termination has succeeded; if either fails, no block
        // goes out.
        if (!InternalTerminateScanner(item) || !InternalInitializeScanner(item))
            return false;
        break;
    case 1:
        if (!HasAbility(*item.pScanner, LxInquiryBit(120, 0))) {
            DbgPrintf(1, "not support this function");
            return Refuse(item);
        }
        break;
    default:
        return true;
    }
    uint8_t bBlock[LX_SHORT_FORM_VALUE + kDeviceModeValue];
    LxShortForm(bBlock, sizeof bBlock);
    std::memcpy(bBlock + LX_SHORT_FORM_VALUE, ctx.pHost, kDeviceModeValue);
    return SendIOCommand(item, bBlock, sizeof bBlock, ctx.wDataType);
}

constexpr LxAbilityBit kTables = LxInquiryBit(96, 4);
constexpr LxAbilityBit kEATList = LxEATBit(6, 4);

constexpr SendRow Fixed(uint16_t wTag, LxAbilityBit gate, HostLength rule, uint16_t wHostBytes, BlockForm form,
                        uint16_t wBlockLength, uint8_t bValueAt, uint16_t wDataType, LxSwap swap = kLxNoSwap)
{
    return {wTag, gate, rule, wHostBytes, form, wBlockLength, bValueAt, wDataType, swap, nullptr};
}

constexpr SendRow Walk(uint16_t wTag, LxAbilityBit gate, HostLength rule, uint16_t wHostBytes, uint16_t wDataType,
                       SendWalk pfnWalk)
{
    return {wTag, gate, rule, wHostBytes, BlockForm::Short, 0, 0, wDataType, kLxNoSwap, pfnWalk};
}

using H = HostLength;
using F = BlockForm;

// Rows are found by position, tag minus 0x400B, so 0x400D must be the third. The assertion below
// proves the number of rows, not their order: insert and move rows with care.
constexpr SendRow kSendRows[] = {
    Fixed(0x400B, kTables, H::Exact, 16, F::Short, 20, 4, 224, {4, 1, 4}),
    Fixed(0x400C, kTables, H::Exact, 2, F::Short, 6, 4, 225, {4, 1, 2}),
    Walk(0x400D, kTables, H::Exact, 260, 226, SendTable),
    Walk(0x400E, LxInquiryBit(97, 7), H::AtLeast, 2, 140, SendEntries),
    Fixed(0x400F, LxInquiryBit(96, 6), H::Exact, 9, F::Short, 12, 3, 156),
    Fixed(0x4010, LxInquiryBit(96, 5), H::Exact, 1, F::Short, 4, 3, 157),
    Fixed(0x4011, LxInquiryBit(97, 3), H::CountBytes, 2, F::Long, 0, 7, 240, {7, 1, 2}),
    Fixed(0x4012, LxInquiryBit(97, 0), H::CountBytes, 0, F::Short, 0, 4, 142),
    Fixed(0x4013, LxInquiryBit(120, 3), H::AtLeast, 2, F::Short, 6, 4, 213, {4, 1, 2}),
    Walk(0x4014, kLxAlways, H::AtLeast, kDeviceModeValue, LX_DATATYPE_DEVICE_MODE, SendDeviceMode),
    Fixed(0x4015, LxInquiryBit(97, 2), H::AtLeast, 2, F::Long, 9, 7, 527),
    Fixed(0x4016, LxEATBit(6, 5), H::AtLeast, 4, F::Short, 8, 4, 158),
    Walk(0x4017, kTables, H::Exact, 507, 226, SendLongTable),
    Fixed(0x4018, kEATList, H::AtLeast, 4, F::Short, 8, 4, 141),
    Fixed(0x4019, kEATList, H::AtLeast, 4, F::Short, 8, 4, 143),
    Walk(0x401A, kEATList, H::AtLeast, 0, 144, SendNestedList),
    Walk(0x401B, kLxAlways, H::AtLeast, 4, 0, StoreScaleUpRequest),
};
static_assert(sizeof kSendRows / sizeof kSendRows[0] == kLastSendTag - kFirstSendTag + 1, "one row per send tag");

bool SendFixed(SendContext& ctx, const SendRow& row)
{
    // Under Exact and AtLeast just the row's own bytes are copied, and a longer host buffer is
    // cut. Under CountBytes the count decides: 10 bytes for tag 0x4011 make a block of 17.
    const uint32_t dwHostBytes = row.rule == H::CountBytes ? ctx.dwCount : row.wHostBytes;
    const uint32_t dwBlock = row.wBlockLength ? row.wBlockLength : dwHostBytes + row.bValueAt;
    // Matters for tag 0x4012, whose length follows the count: 251 bytes fill a block of 255, and
    // 252 are refused.
    if (row.form == F::Short && dwBlock > kShortFormMax)
        return Refuse(ctx.item);
    std::vector<uint8_t> block(dwBlock);
    uint8_t* p = block.data();
    if (row.form == F::Short)
        LxShortForm(p, dwBlock);
    else
        LxLongForm(p, dwBlock);
    // Must follow the header, which zeroes the block. In rows whose value starts at byte 3, the
    // host's first byte takes the place of the length written there.
    std::memcpy(p + row.bValueAt, ctx.pHost, dwHostBytes);
    LxApplySwap(p, row.swap);
    return SendIOCommand(ctx.item, p, dwBlock, row.wDataType);
}

bool HostLengthFits(const SendRow& row, const SendContext& ctx)
{
    switch (row.rule) {
    case H::Exact: return ctx.dwLength == row.wHostBytes;
    case H::AtLeast: return ctx.dwLength >= row.wHostBytes;
    case H::CountBytes:
        // A type of unknown size gives length 0, so any count but 0 fails here. The second limit
        // leaves room for adding the header without overflow.
        return ctx.dwCount >= row.wHostBytes && ctx.dwCount <= ctx.dwLength &&
               ctx.dwCount <= UINT32_MAX - LX_LONG_FORM_VALUE;
    }
    return false;
}

} // namespace

// Works in place and checks no bounds: the caller's block must reach wOffset + bCount * bWidth. A
// width other than 2 or 4 changes nothing.
void LxApplySwap(uint8_t* pBlock, LxSwap swap)
{
    for (uint32_t i = 0; i < swap.bCount; ++i) {
        uint8_t* p = pBlock + swap.wOffset + i * swap.bWidth;
        if (swap.bWidth == 2)
            DeviceToHostWORDPtr(p);
        else if (swap.bWidth == 4)
            DeviceToHostDWORDPtr(p);
    }
}

// Needs at least 4 bytes and at most 255, since the length is cut to one byte.
void LxShortForm(uint8_t* pBlock, uint32_t dwLength)
{
    std::memset(pBlock, 0, dwLength);
    pBlock[2] = 1;
    pBlock[3] = static_cast<uint8_t>(dwLength);
}

// Needs at least 7 bytes; the length is written in device order.
void LxLongForm(uint8_t* pBlock, uint32_t dwLength)
{
    std::memset(pBlock, 0, dwLength);
    pBlock[2] = 1;
    WriteDeviceDWORD(pBlock + 3, dwLength);
}

void LxSwapTableRecord(uint8_t* pRecord)
{
    DeviceToHostWORDPtr(pRecord);
    // Kind and length are single bytes, so they read the same before and after a swap. Even length
    // 255 stays inside the record: 127 words from byte 6 end at 260.
    if (pRecord[2] == 1)
        LxApplySwap(pRecord, {6, static_cast<uint8_t>(pRecord[3] / 2), 2});
}

// Converts as it goes, so after false the earlier entries are already swapped and the buffer must
// be dropped. Bytes after the last group are accepted and left alone.
bool LxSwapNestedList(uint8_t* pList, uint32_t dwLength)
{
    uint32_t dwAt = 0;
    auto count = [&](uint32_t& n) {
        if (dwAt >= dwLength)
            return false;
        n = pList[dwAt++];
        return true;
    };
    if (dwLength == 0)
        return true;   // an empty list
    const uint32_t nGroups = pList[dwAt++];
    for (uint32_t g = 0; g < nGroups; ++g) {
        uint32_t nSets;
        if (!count(nSets))
            return false;
        for (uint32_t s = 0; s < nSets; ++s) {
            uint32_t nEntries;
            // The count is read first, which keeps dwAt within dwLength and the subtraction from
            // wrapping. For counts 1, 1, 2 in 19 bytes, dwAt is 3 and the 16 bytes of entries just
            // fit.
            if (!count(nEntries) || uint64_t(nEntries) * 8 > dwLength - dwAt)
                return false;
            LxApplySwap(pList + dwAt, {0, static_cast<uint8_t>(2 * nEntries), 4});
            dwAt += 8 * nEntries;
        }
    }
    return true;
}

uint32_t DDSDataTypeSize(uint32_t dwDataType)
{
    static const uint8_t kSize[] = {1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8};   // types 2 to 15
    return dwDataType >= 2 && dwDataType <= 15 ? kSize[dwDataType - 2] : 0;
}

// A device exchange here would race the job's IO thread on the same command object.
template <class Exchange>
bool IOCommand(CScannerManagerScannerItem& item, Exchange&& exchange)
{
    return LxItemStep(item, [&] {
        // Tested before the take, so a running job's device is not touched.
        if (item.blJobRunning.load())
            LxFail(LX_ERR_DEVICE_BUSY);
        // Lives to the end of the step, so a failed exchange is reported while the device is still
        // held.
        LxDeviceTake take(item);
        if (!exchange(*item.pIoObject))
            LxFailDevice(item);
    });
}

bool ReadIOCommand(CScannerManagerScannerItem& item, void* pBuffer, uint32_t dwLength, uint16_t wDataType)
{
    return IOCommand(item, [&](IoObject& io) { return io.Read(pBuffer, dwLength, wDataType); });
}

// Sends the block as it stands: header and byte order must be finished by the caller.
bool SendIOCommand(CScannerManagerScannerItem& item, const void* pBlock, uint32_t dwLength, uint16_t wDataType)
{
    return IOCommand(item, [&](IoObject& io) { return io.Send(pBlock, dwLength, wDataType); });
}

bool GeneralSend(uint32_t dwCtrlID, uint32_t* pHandle, CScannerManagerScannerItem& item, uint32_t dwTag,
                 uint32_t dwDataType, uint32_t dwCount, const void* pData)
{
    // A tag outside the table counts as success and sends nothing.
    if (dwTag < kFirstSendTag || dwTag > kLastSendTag)
        return true;
    const SendRow& row = kSendRows[dwTag - kFirstSendTag];
    // Multiplied in 64 bits: 0x20000001 elements of 8 bytes would wrap to a length of 8 in 32.
    const uint64_t qwLength = uint64_t(dwCount) * DDSDataTypeSize(dwDataType);
    SendContext ctx{dwCtrlID, pHandle, item, static_cast<const uint8_t*>(pData),
                    qwLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(qwLength), dwCount, row.wDataType};
    // Both checks precede any read of the host's buffer.
    if (!HasAbility(*item.pScanner, row.gate) || !HostLengthFits(row, ctx))
        return Refuse(item);
    bool ok = false;
    const bool blRan = LxItemStep(item, [&] { ok = row.pfnWalk ? row.pfnWalk(ctx) : SendFixed(ctx, row); });
    // The step may fail, or run through with a walk that refused; success needs both.
    return blRan && ok;
}

LXAPI long LXGeneralOperation(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwOperation, uint32_t dwTag,
                              uint32_t dwDataType, uint32_t dwCount, void* pData)
{
    return LxDeviceExport("LXGeneralOperation", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        const char* pszOperation = dwOperation == LX_GENERAL_OPERATION_READ   ? "Read"
                                   : dwOperation == LX_GENERAL_OPERATION_SEND ? "Write"
                                                                              : "Unknow";
        // Logged before the check, so refused calls show up too.
        DbgPrintf(1, "  Operation=%s, Tag=%d(0x%x), DataType=0x%x , Data Count=%d", pszOperation,
                  static_cast<int>(dwTag), dwTag, dwDataType, static_cast<int>(dwCount));
        // Both sides use the buffer without a null test of their own.
        if ((dwOperation != LX_GENERAL_OPERATION_READ && dwOperation != LX_GENERAL_OPERATION_SEND) || !pData)
            LxFail(LX_ERR_PARAMETER);
        const bool ok = dwOperation == LX_GENERAL_OPERATION_READ
                            ? GeneralRead(dwCtrlID, pHandle, item, dwTag, dwDataType, dwCount, pData)
                            : GeneralSend(dwCtrlID, pHandle, item, dwTag, dwDataType, dwCount, pData);
        // A false result has left its code in the item, so none is named here.
        if (!ok)
            LxFail(0);
    });
}
