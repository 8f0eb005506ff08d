/*
 * Reads and writes three stores of the current device: the scanner's NVM record, the QM block of
 * some models and the endorser's NVRAM. Callers work in host order; numbers are turned to
 * big-endian on a copy just before sending and back after reading. To change a few fields of the
 * record, the code reads it from the scanner, alters it and sends it back whole, while endorser
 * values are written singly by offset. The globals pScanner, bEndorserStatus and
 * EndorserInquiryData decide the qualifier, the QM size and whether the power-off time belongs to
 * the endorser. Failures return false, in most cases with the classic status set.
 */
#include "classic/service/LXLLDNvm.h"

#include "classic/ClassicDeviceExport.h"
#include "classic/LXLLDClock.h"
#include "classic/LXLLDGlobals.h"
#include "classic/io/IoObject.h"
#include "classic/scan/CScanner.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint8_t kReadNvmType = 0x69;
constexpr uint8_t kSendNvmType = 0x85;
// The QM block shares the type codes 0x69 and 0x85 with the record, so this qualifier alone tells
// the device which of the two is meant.
constexpr uint16_t kQMQualifier = 0xF0;
constexpr uint16_t kOwnQualifier = 20;
constexpr uint32_t kNvmSize = sizeof(NVMDATA);

// A SCSI READ(10) with data type 0x69 in byte 2 and a transfer length of 0x80, 128 bytes, in byte
// 8.
constexpr uint8_t kEndorserRead[LXLLD_CDB_SIZE] = {0x28, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00};
constexpr uint8_t kEndorserWriteType = 0xD1;
constexpr uint32_t kEndorserFlagByte = 42;
// With this bit ReadNVMData takes PowerOffTime from the endorser, and InitializeNVM stores 240
// there instead of 0.
constexpr uint8_t kEndorserKeepsPowerOff = 0x10;
// With this bit tag 16 of SetNVRAMValue goes to the endorser instead of the scanner's record.
constexpr uint8_t kEndorserTakesPowerOff = 0x20;
constexpr uint32_t kEndorserPowerOffAt = 22;

// The fields of the record in the order of the log lines; the numeric ones
// are the 23 that travel big-endian.
enum class NvmKind : uint8_t { U8, U16, S16, U32, Text };
// Offset and width are single bytes. A field beyond offset 255 would not compile, because brace
// initialisation refuses a constant that does not fit.
struct NvmField {
    const char* pszName;
    uint8_t bOffset;
    NvmKind eKind;
    uint8_t bWidth;            // bytes of a text field
    bool blLoggedOnWrite = true;
};

// Name, offset and width come from the same token, so a log line cannot name one field and show
// another.
#define NVM_FIELD(name, kind) {#name, offsetof(NVMDATA, name), NvmKind::kind, sizeof(NVMDATA::name)}

// ScanSpeed is spelled out because the macro cannot set blLoggedOnWrite; the field is still sent,
// just not logged on a write. A numeric field missing from this table would travel in host order.
constexpr NvmField kNvmFields[] = {
    NVM_FIELD(PadScanCount, U32),
    NVM_FIELD(ADFSingleModeScanCount, U32),
    NVM_FIELD(ADFDuplexModeScanCount, U32),
    NVM_FIELD(FlatbedScanCount, U32),
    NVM_FIELD(LeadingEdgeFletbed, S16),
    NVM_FIELD(SideEdgeFletbed, S16),
    NVM_FIELD(LeadingEgdeADFFrontPage, S16),
    NVM_FIELD(SideEdgeADFFrontPage, S16),
    NVM_FIELD(LeadingEdgeADFRearPage, S16),
    NVM_FIELD(SideEdgeADFRearPage, S16),
    NVM_FIELD(BornMonth, U16),
    NVM_FIELD(BornDay, U16),
    NVM_FIELD(BornYear, U16),
    NVM_FIELD(FirstScanMonth, U16),
    NVM_FIELD(FirstScanDay, U16),
    NVM_FIELD(FirstScanYear, U16),
    NVM_FIELD(VerticalMagnification, U16),
    NVM_FIELD(HorizontalMagnification, U16),
    NVM_FIELD(PowerSavingTime, U16),
    NVM_FIELD(SN, Text),
    NVM_FIELD(AutoFeed, U8),
    NVM_FIELD(CCDType, U8),
    {"ScanSpeed", offsetof(NVMDATA, ScanSpeed), NvmKind::U8, 1, false},
    NVM_FIELD(RollerCount, U32),
    NVM_FIELD(MultifeedCount, U32),
    NVM_FIELD(JamCount, U32),
    NVM_FIELD(IdentifyInfo, Text),
    NVM_FIELD(FormalName, Text),
    NVM_FIELD(ReservedB, U8),
    NVM_FIELD(FunctionCode, U8),
    NVM_FIELD(PreFeed, U8),
    NVM_FIELD(PreFeedTime, U8),
    NVM_FIELD(ButtonNumber, U8),
    NVM_FIELD(PowerOffTime, U16),
};

#undef NVM_FIELD

// Single bytes and text have no byte order and are left as they are.
constexpr bool IsNumber(NvmKind e)
{
    return e == NvmKind::U16 || e == NvmKind::S16 || e == NvmKind::U32;
}

constexpr uint32_t CountNumbers()
{
    uint32_t n = 0;
    for (const NvmField& f : kNvmFields)
        n += IsNumber(f.eKind) ? 1 : 0;
    return n;
}
// 7 fields are U32, 6 are S16 and 10 are U16. A new numeric field in the table needs a new count
// here.
static_assert(CountNumbers() == 23, "the converted fields of the record");

// Either direction: the fields are swapped in place.
void SwapNvmData(NVMDATA& r)
{
    // A swap undoes itself, so each transfer needs exactly one call; a second one would bring the
    // device order back.
    uint8_t* p = reinterpret_cast<uint8_t*>(&r);
    for (const NvmField& f : kNvmFields) {
        // IsNumber holds for U32 too, so the four-byte case has to be tested first, or just two of
        // its bytes would be swapped.
        if (f.eKind == NvmKind::U32)
            DeviceToHostDWORDPtr(p + f.bOffset);
        else if (IsNumber(f.eKind))
            DeviceToHostWORDPtr(p + f.bOffset);
    }
}

void LogNvmData(const char* pszPrefix, const NVMDATA& r, bool blWrite)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    for (const NvmField& f : kNvmFields) {
        if (blWrite && !f.blLoggedOnWrite)
            continue;
        const uint8_t* q = p + f.bOffset;
        // Values are copied out with memcpy because a byte offset into the record promises no
        // alignment. The record must be in host order by now, or the log shows swapped numbers.
        uint16_t w;
        uint32_t dw;
        switch (f.eKind) {
        case NvmKind::U8: DbgPrintf(1, "%s.%s = %i", pszPrefix, f.pszName, *q); break;
        case NvmKind::U16: memcpy(&w, q, 2); DbgPrintf(1, "%s.%s = %i", pszPrefix, f.pszName, int(w)); break;
        // The cast restores the sign: 0xFFFE is logged as -2, not as 65534.
        case NvmKind::S16: memcpy(&w, q, 2); DbgPrintf(1, "%s.%s = %i", pszPrefix, f.pszName, int(int16_t(w))); break;
        case NvmKind::U32: memcpy(&dw, q, 4); DbgPrintf(1, "%s.%s = %i", pszPrefix, f.pszName, int(dw)); break;
        case NvmKind::Text:
            // The precision stops at the field's width, so text that fills its field without a
            // closing NUL is not read past its end.
            DbgPrintf(1, "%s.%s = %.*s", pszPrefix, f.pszName, int(strnlen(reinterpret_cast<const char*>(q), f.bWidth)),
                      reinterpret_cast<const char*>(q));
            break;
        }
    }
}

// The fields of the QM block that travel big-endian; the long form has more.
struct QMField {
    uint8_t bOffset;
    uint8_t bWidth;
    bool blLongOnly;
};
// Bytes outside these ranges, such as the date bytes 12 to 14 and the texts, travel unchanged.
constexpr QMField kQMFields[] = {
    {0, 4, false},   {4, 4, false},   {8, 4, false},   {40, 4, false},  {44, 4, false},  {48, 4, false},
    {64, 4, false},  {68, 4, false},  {72, 4, false},  {52, 2, false},  {54, 2, false},  {56, 2, false},
    {80, 2, false},  {82, 2, false},  {84, 2, false},  {58, 2, true},   {96, 2, true},   {98, 2, true},
    {100, 2, true},  {102, 2, true},  {128, 2, true},  {160, 2, true},  {162, 2, true},  {164, 2, true},
    {166, 2, true},  {60, 4, true},   {168, 4, true},
};

void SwapQMBlock(uint8_t* p, uint32_t dwSize)
{
    for (const QMField& f : kQMFields) {
        // Position does not tell the forms apart: offset 58 lies among fields swapped in both
        // forms, yet it is swapped in the long form only.
        if (f.blLongOnly && dwSize != LXLLD_QM_NVM_SIZE_LONG)
            continue;
        if (f.bWidth == 4)
            DeviceToHostDWORDPtr(p + f.bOffset);
        else
            DeviceToHostWORDPtr(p + f.bOffset);
    }
}

bool HasFeature(Device_Features e)
{
    // Without a model object every feature counts as absent; QMBlockSize is then 0 and writes keep
    // their own qualifier.
    return pScanner && pScanner->GetFeature(e);
}

// 0 without a QM block.
uint32_t QMBlockSize()
{
    if (!HasFeature(DF_QMNVMBlock))
        return 0;
    // The long form wins when both size features are set. DF_QMNVMBlock without either of them
    // still means no block.
    return HasFeature(DF_QMNVMBlock176) ? LXLLD_QM_NVM_SIZE_LONG
           : HasFeature(DF_QMNVMBlock160) ? LXLLD_QM_NVM_SIZE_SHORT
                                          : 0;
}

// The qualifier of the writes that do not name their own.
uint16_t WriteQualifier(uint16_t wOwn)
{
    // Feature 8 goes before feature 19: an own qualifier of 20 becomes 2 with the first, 0 with
    // just the second, and stays 20 with neither.
    if (HasFeature(DF_NVMQualifier2))
        return 2;
    return HasFeature(DF_Feature19) ? 0 : wOwn;
}

bool EndorserFlag(uint8_t bMask)
{
    // The inquiry data counts only while the status is 1; otherwise both flags read as clear.
    return bEndorserStatus == 1 && (EndorserInquiryData[kEndorserFlagByte] & bMask);
}

bool ReadEndorserNvram(IoObject& io, uint8_t* pBlock)
{
    uint8_t bBlock[LXLLD_CDB_SIZE];
    memcpy(bBlock, kEndorserRead, sizeof bBlock);
    // The third argument is the number of bytes to receive, the fourth the number to send. The
    // status is left to the caller, which has to return Failed(io) on false.
    return io.EndoserDoIo(bBlock, pBlock, LXLLD_ENDORSER_NVRAM_SIZE, 0);
}

// The device failure as the status pair.
bool Failed(IoObject& io)
{
    // Returning false lets a caller write "transfer || Failed(io)": the status is taken only when
    // the transfer failed, and the result is right in both cases.
    SetClassicStatusFrom(io);
    return false;
}

// The scanner's own record, without the endorser's values: what the
// read-modify-write calls start from, so that they never write an endorser
// value into the scanner.
bool ReadScannerRecord(NVMDATA& r)
{
    memset(&r, 0, sizeof r);
    // ReadNVMData would not do here, since it may replace PowerOffTime with the endorser's value.
    return ClassicWithDevice([&](IoObject&) { return ReadNVMDataInternal(&r); });
}

bool Refuse()
{
    SetClassicStatus(kClassicBadParameter);
    return false;
}

// The big-endian form of count values of the given width from host order.
void ToDevice(uint8_t* pOut, const void* pIn, uint32_t dwLength, uint32_t dwWidth)
{
    memcpy(pOut, pIn, dwLength);
    // Each group of dwWidth bytes is reversed on its own: 01 00 02 00 03 00 with width 2 becomes
    // 00 01 00 02 00 03. Width 1 leaves the plain copy, as text needs.
    for (uint32_t i = 0; dwWidth > 1 && i + dwWidth <= dwLength; i += dwWidth)
        std::reverse(pOut + i, pOut + i + dwWidth);
}

bool WriteEndorserValue(uint32_t dwOffset, uint32_t dwLength, uint32_t dwValue, uint16_t wQualifier)
{
    uint8_t b[4];
    // dwLength must be 2 or 4; for anything but 4 only two bytes of b are filled.
    if (dwLength == 4)
        WriteDeviceDWORD(b, dwValue);
    else
        WriteDeviceWORD(b, uint16_t(dwValue));
    return WriteEndorserNVRAMInternal(dwOffset, dwLength, b, wQualifier);
}

// What a tag of SetNVRAMValue changes.
enum class NvramTarget : uint8_t { ZeroRecord, RecordField, WholeRecord, Endorser, EndorserOrRecordField };
enum class NvramSize : uint8_t { Any, Exactly, AtLeast };   // BufferSize the row needs; Exactly: else no action
// For record rows wQualifier is a default that WriteQualifier may replace; endorser rows send it
// as it stands. Record rows keep NvramSize::Any because SetRecordValue checks the size against the
// record's end.
struct NvramTagRow {
    NvramTarget eTarget;
    uint8_t bOffset;          // in the record, or in the endorser NVRAM
    uint16_t wQualifier;
    NvramSize eSize = NvramSize::Any;
    uint8_t bLength = 0;      // endorser rows: bytes sent
    uint8_t bWidth = 1;       // endorser rows: width of each big-endian value
    uint8_t bRecordOffset = 0;   // the record field of EndorserOrRecordField
};

// The tag is the index, so rows must keep their places and a new tag goes at the end. Tags 3 to 6
// differ only in the qualifier. Tag 13 sends 6 bytes as three 16-bit values, tag 11 sends 4 bytes
// as one 32-bit value.
constexpr NvramTagRow kNvramTags[] = {
    /* 0 */ {NvramTarget::ZeroRecord, 0, 20},
    /* 1 */ {NvramTarget::RecordField, offsetof(NVMDATA, FormalName), 19},
    /* 2 */ {NvramTarget::RecordField, offsetof(NVMDATA, IdentifyInfo), 19},
    /* 3 */ {NvramTarget::WholeRecord, 0, 17},
    /* 4 */ {NvramTarget::WholeRecord, 0, 18},
    /* 5 */ {NvramTarget::WholeRecord, 0, 19},
    /* 6 */ {NvramTarget::WholeRecord, 0, 20},
    /* 7 */ {NvramTarget::RecordField, offsetof(NVMDATA, FirstScanMonth), 18},
    /* 8 */ {NvramTarget::RecordField, offsetof(NVMDATA, PadScanCount), 18},
    /* 9 */ {NvramTarget::RecordField, offsetof(NVMDATA, RollerCount), 18},
    /* 10 */ {NvramTarget::RecordField, offsetof(NVMDATA, PowerSavingTime), 18},
    /* 11 */ {NvramTarget::Endorser, 10, 18, NvramSize::Exactly, 4, 4},
    /* 12 */ {NvramTarget::Endorser, 80, 20, NvramSize::Exactly, 24, 1},
    /* 13 */ {NvramTarget::Endorser, 48, 20, NvramSize::AtLeast, 6, 2},
    /* 14 */ {NvramTarget::RecordField, offsetof(NVMDATA, PreFeed), 19},
    /* 15 */ {NvramTarget::RecordField, offsetof(NVMDATA, PreFeedTime), 19},
    /* 16 */ {NvramTarget::EndorserOrRecordField, kEndorserPowerOffAt, 18, NvramSize::AtLeast, 2, 2,
              offsetof(NVMDATA, PowerOffTime)},
    /* 17 */ {NvramTarget::Endorser, kEndorserPowerOffAt, 18, NvramSize::Exactly, 2, 2},
};

// The host's bytes over the record at the offset: the record as the scanner
// has it for a field, a zeroed one for the whole record. Nothing is copied
// past the record's end.
bool SetRecordValue(const NvramTagRow& row, const void* pBuffer, uint32_t dwSize, uint8_t bOffset)
{
    // Zeroed so that a whole-record write with a short buffer sends zeros for the remainder.
    // ZeroRecord sends it like this and looks at neither the buffer nor its size.
    NVMDATA r{};
    if (row.eTarget != NvramTarget::ZeroRecord) {
        // The sum is taken in 64 bits: in 32 bits an offset of 10 and a size of 0xFFFFFFFF would
        // wrap to 9 and pass. An empty write needs no buffer.
        if (bOffset + uint64_t(dwSize) > kNvmSize || (dwSize && !pBuffer))
            return Refuse();
        if (row.eTarget != NvramTarget::WholeRecord && !ReadScannerRecord(r))
            return false;
        // The host's bytes are in host order, as the write below swaps the numbers. The size is
        // not tied to one field, so a longer buffer also sets the fields that follow.
        if (dwSize)
            memcpy(reinterpret_cast<uint8_t*>(&r) + bOffset, pBuffer, dwSize);
    }
    return WriteNVMDataWithQualifier(&r, WriteQualifier(row.wQualifier));
}

// The row's value from the start of the host's buffer, which holds at least that much.
bool SetEndorserValue(const NvramTagRow& row, const void* pBuffer)
{
    if (!pBuffer)
        return Refuse();
    // ToDevice does not check lengths, so bLength in the tag table must stay within
    // LXLLD_ENDORSER_WRITE_MAX; the longest row has 24.
    uint8_t b[LXLLD_ENDORSER_WRITE_MAX];
    ToDevice(b, pBuffer, row.bLength, row.bWidth);
    // The row's length is sent, not the host's, so extra bytes of an AtLeast buffer are ignored.
    return WriteEndorserNVRAMInternal(row.bOffset, row.bLength, b, row.wQualifier);
}

} // namespace

bool ReadNVMDataInternal(NVMDATA* pNvm)
{
    if (!pNvm)
        return Refuse();
    // Takes the global directly instead of entering ClassicWithDevice; ReadNVMData and
    // ReadScannerRecord have already done that when they call it.
    IoObject* p = pIo;
    if (!p) {
        SetClassicStatus(kClassicNoDevice);
        return false;
    }
    if (!p->Read(pNvm, kNvmSize, kReadNvmType, LXLLD_DEFAULT_QUALIFIER, 0))
        return Failed(*p);
    SwapNvmData(*pNvm);
    LogNvmData("NVMData", *pNvm, false);
    return true;
}

bool ReadNVMData(NVMDATA* pNvm)
{
    return ClassicExport({"ReadNVMData"}, [&] {
        if (!pNvm)
            return Refuse();
        memset(pNvm, 0, sizeof *pNvm);
        return ClassicWithDevice([&](IoObject& io) {
            if (!ReadNVMDataInternal(pNvm))
                return false;
            // The scanner's record has to be read first, as it fills PowerOffTime too and would
            // overwrite the endorser's value. If the endorser read fails, the whole call fails
            // although the record has arrived.
            if (EndorserFlag(kEndorserKeepsPowerOff)) {
                uint8_t bEndorser[LXLLD_ENDORSER_NVRAM_SIZE] = {};
                if (!ReadEndorserNvram(io, bEndorser))
                    return Failed(io);
                pNvm->PowerOffTime = ReadDeviceWORD(bEndorser + kEndorserPowerOffAt);
            }
            return true;
        });
    });
}

// Sends wQualifier unchanged, so callers that want the model's rule pass it through WriteQualifier
// first.
bool WriteNVMDataWithQualifier(NVMDATA* pNvm, uint16_t wQualifier)
{
    return ClassicExport({"WriteNVMDataInternal", "=> WriteNVMDataWithQualifier"}, [&] {
        if (!pNvm)
            return Refuse();
        LogNvmData("NewNVMData", *pNvm, true);
        // The swap works on a copy and comes after the log, so the caller's record and the logged
        // values both stay in host order.
        NVMDATA wire = *pNvm;
        SwapNvmData(wire);
        return ClassicWithDevice([&](IoObject& io) {
            return io.Send(&wire, kNvmSize, kSendNvmType, wQualifier) || Failed(io);
        });
    });
}

bool WriteNVMData(NVMDATA* pNvm)
{
    // Feature 19 need not be asked, because it would give the same 0.
    return WriteNVMDataWithQualifier(pNvm, HasFeature(DF_NVMQualifier2) ? 2 : 0);
}

bool ReadQMNVMData(uint8_t* pBlock)
{
    return ClassicDeviceExport({"ReadQMNVMData"}, [&](IoObject& io) {
        const uint32_t dwSize = QMBlockSize();
        // A model without the block counts as success and leaves the buffer untouched; a null
        // pointer passes here too. Otherwise pBlock must hold dwSize bytes, which the caller has
        // to know from the model, as no size is passed.
        if (!dwSize)
            return true;
        if (!pBlock)
            return Refuse();
        if (!io.Read(pBlock, dwSize, kReadNvmType, kQMQualifier, 0))
            return Failed(io);
        SwapQMBlock(pBlock, dwSize);
        return true;
    });
}

bool WriteQMNVMData(uint8_t* pBlock)
{
    return ClassicDeviceExport({"WriteQMNVMData"}, [&](IoObject& io) {
        const uint32_t dwSize = QMBlockSize();
        if (!dwSize)
            return true;
        if (!pBlock)
            return Refuse();
        // Sized for the long form, so either block fits; the swap then leaves the caller's block
        // in host order.
        uint8_t wire[LXLLD_QM_NVM_SIZE_LONG];
        memcpy(wire, pBlock, dwSize);
        SwapQMBlock(wire, dwSize);
        return io.Send(wire, dwSize, kSendNvmType, kQMQualifier) || Failed(io);
    });
}

bool TestNVM()
{
    return ClassicExport({"TestNVM"}, [] {
        const uint16_t wQualifier = WriteQualifier(kOwnQualifier);
        NVMDATA saved;
        // Nothing has been written yet, so a failed read may return without a restore. Past this
        // point the saved record must go back.
        if (!ReadScannerRecord(saved))
            return false;
        NVMDATA test = saved;
        uint16_t* const pDates[] = {&test.BornMonth,      &test.BornDay,      &test.BornYear,
                                    &test.FirstScanMonth, &test.FirstScanDay, &test.FirstScanYear};
        // The six dates get the values 1 to 6; being different, they also reveal fields that come
        // back in each other's place.
        for (uint16_t i = 0; i < 6; ++i)
            *pDates[i] = uint16_t(i + 1);
        NVMDATA back;
        // back is filled only when both calls succeed, which is why it is compared under blResult.
        bool blResult = WriteNVMDataWithQualifier(&test, wQualifier) && ReadScannerRecord(back);
        if (blResult) {
            const uint16_t wBack[] = {back.BornMonth,      back.BornDay,      back.BornYear,
                                      back.FirstScanMonth, back.FirstScanDay, back.FirstScanYear};
            for (uint16_t i = 0; i < 6 && blResult; ++i)
                blResult = wBack[i] == i + 1;
            // The transfers themselves succeeded, so no device failure has set a status for the
            // mismatch.
            if (!blResult)
                SetClassicStatus(kClassicUnknown);
        }
        // The record is put back in every case; a failed restore is the result.
        return WriteNVMDataWithQualifier(&saved, wQualifier) && blResult;
    });
}

bool InitializeNVM(NVMInitialData* pData)
{
    return ClassicExport({"InitializeNVM"}, [&] {
        const uint16_t wQualifier = WriteQualifier(kOwnQualifier);
        if (!pData)
            return Refuse();
        uint8_t bInit[sizeof(NVMInitialData)] = {};
        // dwSize is the host's own size of its structure. A shorter one leaves the fields past its
        // end 0 in bInit, and a longer one is cut, so CCDType and FunctionCode are read from this
        // copy.
        memcpy(bInit, pData, std::min<size_t>(pData->dwSize, sizeof bInit));
        NVMDATA current;
        if (!ReadNVMData(&current))
            return false;

        // Only the six edge adjustments survive. The counters, the first scan date and the names
        // start again from zero, and the endorser's power-off time that ReadNVMData may have put
        // into current is not carried over.
        NVMDATA r{};
        r.LeadingEdgeFletbed = current.LeadingEdgeFletbed;
        r.SideEdgeFletbed = current.SideEdgeFletbed;
        r.LeadingEgdeADFFrontPage = current.LeadingEgdeADFFrontPage;
        r.SideEdgeADFFrontPage = current.SideEdgeADFFrontPage;
        r.LeadingEdgeADFRearPage = current.LeadingEdgeADFRearPage;
        r.SideEdgeADFRearPage = current.SideEdgeADFRearPage;
        const std::tm today = ClassicLocalTime();
        // tm_mon counts from 0 and tm_year from 1900: 2 and 125 become month 3 of 2025.
        r.BornMonth = uint16_t(today.tm_mon + 1);
        r.BornDay = uint16_t(today.tm_mday);
        r.BornYear = uint16_t(today.tm_year + 1900);
        memcpy(r.SN, pData->SN, sizeof r.SN);
        r.CCDType = bInit[offsetof(NVMInitialData, CCDType)];
        r.FunctionCode = bInit[offsetof(NVMInitialData, FunctionCode)];
        // The feature wins over the inquiry bit; with neither, both times stay 0.
        if (HasFeature(DF_PowerTimes)) {
            r.PowerSavingTime = 14;
            r.PowerOffTime = 120;
        } else if (InquiryData.bData[149] & 0x04) {
            r.PowerSavingTime = 15;
            r.PowerOffTime = 240;
        }
        // The scanner's record goes first; if it fails, neither the endorser nor the QM block is
        // touched.
        if (!WriteNVMDataWithQualifier(&r, wQualifier))
            return false;

        if (bEndorserStatus == 1) {
            // In this order; numbers big-endian, the serial number as it is.
            struct Value {
                uint8_t bOffset, bLength;
                uint16_t wQualifier;
                uint32_t dwValue;
                const char* pText = nullptr;
            };
            // A row with pText is sent as bytes, one without as a big-endian number of 2 or 4
            // bytes. The offsets are those that ReadEndorserNVMData converts and logs, so a change
            // in one place needs the other.
            const Value values[] = {
                {10, 4, 18, 0},
                {14, 4, 18, 0},
                {18, 4, 18, 72000000},
                {42, 2, 20, 0},
                {44, 2, 20, 0},
                {46, 2, 20, 0},
                {80, sizeof pData->SN, 20, 0, pData->SN},
                {104, 2, 20, r.BornMonth},
                {106, 2, 20, r.BornDay},
                {108, 2, 20, r.BornYear},
                {kEndorserPowerOffAt, 2, 18, EndorserFlag(kEndorserKeepsPowerOff) ? 240u : 0u},
            };
            // The first failure ends the call; values already sent stay in the endorser, and the
            // QM block is not written.
            for (const Value& v : values) {
                const bool blOk = v.pText ? WriteEndorserNVRAMInternal(v.bOffset, v.bLength, v.pText, v.wQualifier)
                                          : WriteEndorserValue(v.bOffset, v.bLength, v.dwValue, v.wQualifier);
                if (!blOk)
                    return false;
            }
        }

        const uint32_t dwSize = QMBlockSize();
        if (!dwSize)
            return true;
        uint8_t qm[LXLLD_QM_NVM_SIZE_LONG] = {};
        qm[12] = uint8_t(r.BornMonth);
        qm[13] = uint8_t(r.BornDay);
        // One byte cannot hold the full year, so 2025 is stored as 25.
        qm[14] = uint8_t(r.BornYear % 100);
        memcpy(qm + 25, r.SN, 14);
        const LxDrvDeviceInformation& device = pIo->DeviceInfo;
        auto put16 = [&](uint32_t at, uint16_t w) { memcpy(qm + at, &w, 2); };
        if (device.dwInterface == LXLLD_INTERFACE_USB) {
            put16(96, device.wVendorID);
            put16(98, device.wProductID);
            // The cast keeps the low 16 bits of the sum: 0xF000 + 0x2000 is stored as 0x1000.
            put16(100, uint16_t(device.wVendorID + device.wProductID));
        }
        static constexpr char kVendorText[] = "Marlow-Thatcher";
        // sizeof counts the closing NUL, so one is taken off; the length and the copied text both
        // leave it out.
        put16(102, sizeof kVendorText - 1);
        memcpy(qm + 104, kVendorText, sizeof kVendorText - 1);
        const char* pszProduct = reinterpret_cast<const char*>(InquiryData.bData + 16);
        // The SCSI product name takes 16 bytes, is padded with blanks and has no closing NUL. The
        // loop drops the padding, and a name of blanks alone gives length 0.
        size_t n = strnlen(pszProduct, 16);
        while (n > 0 && pszProduct[n - 1] == ' ')
            --n;
        put16(128, uint16_t(n));
        memcpy(qm + 130, pszProduct, n);
        // The sum, modulo 256, covers every byte but the last, which holds it, so it has to follow
        // the last field. The later swap merely reorders bytes and does not change it.
        uint8_t bSum = 0;
        for (uint32_t i = 0; i + 1 < dwSize; ++i)
            bSum = uint8_t(bSum + qm[i]);
        qm[dwSize - 1] = bSum;
        return WriteQMNVMData(qm);
    });
}

bool SendEdgeData(EdgeData* pEdge, uint8_t bScanMethod)
{
    return ClassicExport({"SendEdgeData"}, [&] {
        const uint16_t wQualifier = WriteQualifier(kOwnQualifier);
        if (!pEdge)
            return Refuse();
        DbgPrintf(1, "SendEdgeData : ScanMethod = %i", bScanMethod);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFLeading = %i", pEdge->ADFLeading);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFSide = %i", pEdge->ADFSide);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFReverseLeading = %i", pEdge->ADFReverseLeading);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFReverseSide = %i", pEdge->ADFReverseSide);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedLeading = %i", pEdge->ADFFlatbedLeading);
        DbgPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedSide = %i", pEdge->ADFFlatbedSide);
        NVMDATA r;
        // The record is sent back whole, so the current one is needed to keep the counters, dates
        // and names.
        if (!ReadScannerRecord(r))
            return false;
        // Each call stores one pair: 0 the flatbed, 1 the front page, 5 the rear page. Duplex,
        // method 4, ends in the default branch with nothing written, so each side needs a call of
        // its own.
        switch (bScanMethod) {
        case 0:
            r.LeadingEdgeFletbed = pEdge->ADFFlatbedLeading;
            r.SideEdgeFletbed = pEdge->ADFFlatbedSide;
            break;
        case 1:
            r.LeadingEgdeADFFrontPage = pEdge->ADFLeading;
            r.SideEdgeADFFrontPage = pEdge->ADFSide;
            break;
        case 5:
            r.LeadingEdgeADFRearPage = pEdge->ADFReverseLeading;
            r.SideEdgeADFRearPage = pEdge->ADFReverseSide;
            break;
        default:
            return false;
        }
        if (!WriteNVMDataWithQualifier(&r, wQualifier))
            return false;
        // The edge data is already stored by now; a failed wake-up still makes the call return
        // false.
        if (HasFeature(DF_WakeOnTestUnitReady))
            return ClassicWithDevice([](IoObject& io) { return io.TestUnit(1) || Failed(io); });
        return true;
    });
}

bool SetNVRAMValue(void* pBuffer, uint32_t dwBufferSize, uint16_t wTag)
{
    char szEntry[96];
    // The format takes an unsigned, so a 64-bit pointer is logged by its low part only.
    snprintf(szEntry, sizeof szEntry, "=> SetNVRAMValue  pBuffer=0x%x BufferSize=%d wTag=%04X",
             unsigned(reinterpret_cast<uintptr_t>(pBuffer)), int(dwBufferSize), wTag);
    return ClassicExport({"SetNVRAMValue", szEntry}, [&] {
        // A tag beyond the table does nothing and reports success; the test must come before the
        // row is indexed.
        if (wTag >= sizeof kNvramTags / sizeof kNvramTags[0])
            return true;
        const NvramTagRow& row = kNvramTags[wTag];
        // A wrong size is answered in two ways: tag 11 with 2 bytes does nothing and succeeds, tag
        // 13 with 4 bytes is refused as a bad parameter.
        if (row.eSize == NvramSize::Exactly && dwBufferSize != row.bLength)
            return true;
        if (row.eSize == NvramSize::AtLeast && dwBufferSize < row.bLength)
            return Refuse();
        switch (row.eTarget) {
        case NvramTarget::Endorser:
            return SetEndorserValue(row, pBuffer);
        case NvramTarget::EndorserOrRecordField:
            // Tag 16 has two homes. The endorser gets the first two bytes turned to big-endian,
            // while the record gets the host's bytes as they are and is swapped when sent.
            if (EndorserFlag(kEndorserTakesPowerOff))
                return SetEndorserValue(row, pBuffer);
            return SetRecordValue(row, pBuffer, dwBufferSize, row.bRecordOffset);
        default:
            return SetRecordValue(row, pBuffer, dwBufferSize, row.bOffset);
        }
    });
}

bool ReadEndorserNVMData(uint8_t* pBuffer)
{
    return ClassicExport({"ReadEndorserNVMData"}, [&] {
        if (!pBuffer)
            return Refuse();
        memset(pBuffer, 0, LXLLD_ENDORSER_NVRAM_SIZE);
        return ClassicWithDevice([&](IoObject& io) {
            if (!ReadEndorserNvram(io, pBuffer))
                return Failed(io);
            // The conversion happens in the caller's buffer, so the numbers are returned in host
            // order. It must precede the log below, which reads them from there.
            for (uint32_t at : {10u, 14u, 18u})
                DeviceToHostDWORDPtr(pBuffer + at);
            for (uint32_t at : {22u, 42u, 44u, 46u, 104u, 106u, 108u})
                DeviceToHostWORDPtr(pBuffer + at);
            // Offsets such as 10 are not multiples of 4, so the value is copied out instead of
            // being read through a pointer.
            auto dw = [&](uint32_t at) { uint32_t v; memcpy(&v, pBuffer + at, 4); return int(v); };
            auto w = [&](uint32_t at) { uint16_t v; memcpy(&v, pBuffer + at, 2); return int(v); };
            DbgPrintf(1, " Roller Count = %d", dw(10));
            DbgPrintf(1, " Inkjet Count = %d", dw(14));
            DbgPrintf(1, " Ink Cartidge capacity = %d", dw(18));
            DbgPrintf(1, " Power Off Time (minute) = %d", w(22));
            DbgPrintf(1, " 1st month = %d", w(42));
            DbgPrintf(1, " 1st day = %d", w(44));
            DbgPrintf(1, " 1st year = %d", w(46));
            DbgPrintf(1, " SN = %.*s", int(strnlen(reinterpret_cast<const char*>(pBuffer + 80), 24)),
                      reinterpret_cast<const char*>(pBuffer + 80));
            DbgPrintf(1, " Born month = %d", w(104));
            DbgPrintf(1, " Born day = %d", w(106));
            DbgPrintf(1, " Born year = %d", w(108));
            return true;
        });
    });
}

// pData must already be in device order, as the bytes go out unchanged; SetEndorserValue and
// WriteEndorserValue convert before they call.
bool WriteEndorserNVRAMInternal(uint32_t dwOffset, uint32_t dwLength, const void* pData, uint16_t wQualifier)
{
    return ClassicExport({"WriteEndorserNVRAMInternal"}, [&] {
        // The limit keeps the copy within b, which has room for the 8-byte header and the longest
        // value. Null data is accepted for length 0 only.
        if (dwLength > LXLLD_ENDORSER_WRITE_MAX || (dwLength && !pData))
            return Refuse();
        uint8_t b[8 + LXLLD_ENDORSER_WRITE_MAX];
        // The data begins with offset and length as big-endian 32-bit numbers. Writing 240 at
        // offset 22 sends 00 00 00 16, 00 00 00 02, 00 F0.
        WriteDeviceDWORD(b, dwOffset);
        WriteDeviceDWORD(b + 4, dwLength);
        if (dwLength)
            memcpy(b + 8, pData, dwLength);
        // The transfer length counts the header too, 10 bytes for a 2-byte value. It has byte 8 to
        // itself, so a value may not exceed 247 bytes. The qualifier goes high byte first into
        // bytes 4 and 5.
        uint8_t bBlock[LXLLD_CDB_SIZE] = {0x2A, 0x00, kEndorserWriteType, 0x00, uint8_t(wQualifier >> 8),
                                          uint8_t(wQualifier), 0x00, 0x00, uint8_t(dwLength + 8), 0x00};
        return ClassicWithDevice(
            [&](IoObject& io) { return io.EndoserDoIo(bBlock, b, 0, dwLength + 8) || Failed(io); });
    });
}
