// The ability records the host asks for, made from the device's INQUIRY
// record by two tables: values (each row one field from one INQUIRY byte or
// word) and flags (each row bits ORed into the flag words when one INQUIRY
// byte or word meets its test).
#include "single/MobuApi.h"
#include "single/MobuCommand.h"
#include "single/MobuExport.h"

#include "core/LXDrvByteOrder.h"

#include <cstddef>
#include <cstring>

namespace {

// A test on INQUIRY byte n (or the word at n, n + 1): any, none or all of the mask's bits set.
struct Cond {
    // Any needs at least one masked bit, None needs no masked bit and All needs the whole mask;
    // under Any, a mask of two bits such as 0x03 is met by either of them.
    enum Test : uint8_t { Any, None, All } test;
    uint8_t bOffset;
    uint16_t wMask;
    bool blWord;
};
// An empty mask leaves no bit to find, so None holds for every record; with Any the same mask
// would never hold.
constexpr Cond kAlways{Cond::None, 0, 0, false};
constexpr Cond Set(uint8_t n, uint8_t mask) { return {Cond::Any, n, mask, false}; }
constexpr Cond Clear(uint8_t n, uint8_t mask) { return {Cond::None, n, mask, false}; }
// This is a true comparison only for 0xFFFF, where both bytes must be 0xFF. With another value it
// tests that the given bits are set and ignores further set bits.
constexpr Cond WordIs(uint8_t n, uint16_t w) { return {Cond::All, n, w, true}; }

bool Holds(const uint8_t* I, const Cond& c)
{
    const uint16_t v = c.blWord ? ReadDeviceWORD(I + c.bOffset) : I[c.bOffset];
    // With mask 0x20, a byte of 0x35 leaves 0x20: Any and All hold, None does not.
    const uint16_t m = v & c.wMask;
    switch (c.test) {
    case Cond::Any: return m != 0;
    case Cond::None: return m == 0;
    case Cond::All: return m == c.wMask;
    }
    return false;
}

// Where a field's value comes from.
enum class Src : uint8_t {
    Const,     // the argument
    Byte,      // I[n]
    Word,      // W[n]
    Hundred,   // I[n] * 100
    Less12,    // W[n] - 12, in 16 bits
    Kind,      // the kind flags from I[36] and I[128]
};

// Rows run in table order. The tables give one field two rows only under opposite conditions, so
// the order never decides a value; a new pair that can hold together would let the later row win.
struct ValueRow {
    uint8_t bField;     // record offset
    // Width 1 keeps the low byte of the value; any other width writes two bytes.
    uint8_t bWidth;     // 1 or 2 bytes
    Src src;
    // Src::Kind does not read it, so its rows give 0.
    uint16_t wArg;      // the constant, or INQUIRY offset n
    Cond when;          // the row applies only while it holds
};

// Bits 0x70 of byte 36 choose the base: 0x10 gives 0xC0, 0x20 or 0x50 gives 0xA0, other values
// leave 0x80. Bit 0x40 of byte 128 then adds 0x10, turning 0xC0 into 0xD0. The result stays below
// 0x100, so the small record's one-byte field takes it whole.
uint16_t KindFlags(const uint8_t* I)
{
    const uint8_t bKind = I[36] & 0x70;
    uint16_t w = 0x80;
    if (bKind == 0x10)
        w |= 0x40;
    else if (bKind == 0x20 || bKind == 0x50)
        w |= 0x20;
    if (I[128] & 0x40)
        w |= 0x10;
    return w;
}

uint16_t Value(const uint8_t* I, const ValueRow& r)
{
    switch (r.src) {
    case Src::Const: return r.wArg;
    case Src::Byte: return I[r.wArg];
    case Src::Word: return ReadDeviceWORD(I + r.wArg);
    // A byte of 6 gives 600; the largest byte gives 25500, which still fits 16 bits.
    case Src::Hundred: return static_cast<uint16_t>(I[r.wArg] * 100);
    // A word of 1212 gives 1200; a word below 12 wraps round, 0 giving 65524.
    case Src::Less12: return static_cast<uint16_t>(ReadDeviceWORD(I + r.wArg) - 12);
    case Src::Kind: return KindFlags(I);
    }
    return 0;
}

// Characters I[from..from+n-1] at a record offset; blTrim clears trailing blanks.
struct TextRow {
    uint8_t bField;
    uint8_t bFrom;
    // No terminator is copied on purpose of this length: 7 characters go into the 8 bytes of
    // szProductName, and the string ends at the zero already in the record.
    uint8_t bLength;
    bool blTrim;
};

// Writes only the bytes its rows name, so the record must come in cleared. V and T are deduced
// from the arrays, so a row can be added without a count to update.
template <size_t V, size_t T>
void Apply(const uint8_t* I, unsigned char* pRecord, const ValueRow (&values)[V], const TextRow (&texts)[T])
{
    for (const TextRow& t : texts) {
        unsigned n = t.bLength;
        // Trimming shortens the copy and writes nothing in place of the blanks: two letters and
        // five blanks copy 2 bytes. The n > 0 test stops the walk on an all-blank text before it
        // reads ahead of bFrom.
        while (t.blTrim && n > 0 && I[t.bFrom + n - 1] == ' ')
            --n;
        std::memcpy(pRecord + t.bField, I + t.bFrom, n);
    }
    for (const ValueRow& r : values) {
        if (!Holds(I, r.when))
            continue;
        const uint16_t v = Value(I, r);
        if (r.bWidth == 1)
            pRecord[r.bField] = static_cast<unsigned char>(v);
        else
            std::memcpy(pRecord + r.bField, &v, sizeof v);
    }
}

// The cast to one byte loses nothing while a record is shorter than 256 bytes; these two have 44
// and 142. A longer one would need a wider bField.
#define SMALL(field) static_cast<uint8_t>(offsetof(tagScannerAbility, field))
#define EX(field) static_cast<uint8_t>(offsetof(SCANNERABILITYEX, field))

constexpr TextRow kSmallTexts[] = {
    {SMALL(szProductName), 16, 7, false},
    {SMALL(szRevision), 32, 3, false},
};

// Bit 0x20 of byte 39 chooses the source of the maximum resolutions: when set, the words at 44 and
// 46; when clear, byte 38 times 100 for both. The conditions are opposite, so exactly one row
// writes each field.
constexpr ValueRow kSmallValues[] = {
    {SMALL(wBaseResolution), 2, Src::Word, 89, kAlways},
    {SMALL(wMaxXResolution), 2, Src::Word, 44, Set(39, 0x20)},
    {SMALL(wMaxYResolution), 2, Src::Word, 46, Set(39, 0x20)},
    {SMALL(wMaxXResolution), 2, Src::Hundred, 38, Clear(39, 0x20)},
    {SMALL(wMaxYResolution), 2, Src::Hundred, 38, Clear(39, 0x20)},
    {SMALL(bDepthCode), 1, Src::Const, 137, Set(60, 0x40)},
    {SMALL(bDepthCode), 1, Src::Const, 136, Clear(60, 0x40)},
    {SMALL(bConstant), 1, Src::Const, 1, kAlways},
    {SMALL(bKindFlags), 1, Src::Kind, 0, kAlways},
    {SMALL(bScanMethods), 1, Src::Byte, 62, kAlways},
    {SMALL(wMaxWidth), 2, Src::Word, 81, kAlways},
    {SMALL(wMaxLength), 2, Src::Less12, 83, kAlways},
    {SMALL(wADFMaxWidth), 2, Src::Word, 85, kAlways},
    {SMALL(wADFMaxLength), 2, Src::Word, 87, kAlways},
    {SMALL(bHalftonePatterns), 1, Src::Byte, 63, kAlways},
    {SMALL(bAbilityFlag1), 1, Src::Const, 1, Clear(50, 0x08)},
    {SMALL(bAbilityFlag2), 1, Src::Const, 1, Clear(50, 0x08)},
    {SMALL(wInquiryWord77), 2, Src::Word, 77, kAlways},
    {SMALL(wInquiryWord79), 2, Src::Word, 79, kAlways},
};

// szProduct and szRevision can be filled to their last byte, so their text then ends only at the
// zeroed reserved bytes behind them; no row may write there.
constexpr TextRow kExTexts[] = {
    {EX(szVendor), 8, 7, true},
    {EX(szProduct), 16, 16, false},
    {EX(szRevision), 32, 4, false},
};

// Additions to an offset count bytes, so wResolution + 2 is the second 16-bit element. Words 77
// and 79 stay 0 here when bit 0x80 of byte 39 is set, while the small record takes them
// regardless. The last row sets the second byte of dwCapabilityG, which a little-endian host reads
// as 0x0A00.
constexpr ValueRow kExValues[] = {
    {EX(bHalftoneTableIndex) + 0, 1, Src::Const, 1, kAlways},
    {EX(bHalftoneTableIndex) + 1, 1, Src::Const, 2, kAlways},
    {EX(bHalftoneTableIndex) + 2, 1, Src::Const, 3, kAlways},
    {EX(bHalftoneTableIndex) + 3, 1, Src::Const, 4, kAlways},
    {EX(bHalftoneTableIndex) + 4, 1, Src::Const, 5, kAlways},
    {EX(bHalftonePatterns), 1, Src::Const, 5, kAlways},
    {EX(bHalftonePatternSelect), 1, Src::Const, 0, kAlways},
    {EX(wMaxWidth), 2, Src::Word, 81, kAlways},
    {EX(wMaxLength), 2, Src::Less12, 83, kAlways},
    {EX(wADFMaxWidth), 2, Src::Word, 85, kAlways},
    {EX(wADFMaxLength), 2, Src::Word, 87, kAlways},
    {EX(wBaseResolution), 2, Src::Word, 89, kAlways},
    {EX(wResolution) + 0, 2, Src::Word, 40, Set(39, 0x20)},
    {EX(wResolution) + 2, 2, Src::Word, 42, Set(39, 0x20)},
    {EX(wResolution) + 4, 2, Src::Word, 44, Set(39, 0x20)},
    {EX(wResolution) + 6, 2, Src::Word, 46, Set(39, 0x20)},
    {EX(wResolution) + 0, 2, Src::Hundred, 38, Clear(39, 0x20)},
    {EX(wResolution) + 2, 2, Src::Hundred, 38, Clear(39, 0x20)},
    {EX(wResolution) + 4, 2, Src::Hundred, 38, Clear(39, 0x20)},
    {EX(wResolution) + 6, 2, Src::Hundred, 38, Clear(39, 0x20)},
    {EX(wKindFlags), 2, Src::Kind, 0, kAlways},
    {EX(wScanMethods), 2, Src::Byte, 62, kAlways},
    {EX(bDepthFlags), 1, Src::Byte, 60, kAlways},
    {EX(bBitDepths), 1, Src::Byte, 61, kAlways},
    {EX(bLineartMultiple), 1, Src::Byte, 57, kAlways},
    {EX(bGrayMultiple), 1, Src::Byte, 55, kAlways},
    {EX(bColorMultiple), 1, Src::Byte, 54, kAlways},
    {EX(bHalftoneMultiple), 1, Src::Byte, 58, kAlways},
    {EX(bHalftoneSelectMultiple), 1, Src::Byte, 59, kAlways},
    {EX(bGray4Multiple), 1, Src::Byte, 56, kAlways},
    {EX(wInquiryWord77), 2, Src::Word, 77, Clear(39, 0x80)},
    {EX(wInquiryWord79), 2, Src::Word, 79, Clear(39, 0x80)},
    {EX(wInquiryWord75), 2, Src::Word, 75, kAlways},
    {EX(bInquiryByte92), 1, Src::Byte, 92, kAlways},
    {EX(bCompressionFlags), 1, Src::Byte, 129, kAlways},
    {EX(dwCapabilityG) + 1, 1, Src::Const, 0x0A, kAlways},
};

#undef SMALL
#undef EX

// Bits ORed into the four flag words of the extended record.
struct FlagRow {
    // The bits of all rows that hold add up, so row order is free and two rows may give the same
    // bit, as bytes 39 and 50 do with 0x2 in dwE. A byte 51 of 0x28 meets two rows and adds 0x100
    // and 0x9, together 0x109, to dwA.
    Cond when;
    uint32_t dwA;   // dwCapabilityA (offset 68)
    uint32_t dwB;   // dwCapabilityB (offset 72)
    uint32_t dwE;   // dwCapabilityE (offset 114)
    uint32_t dwF;   // dwCapabilityF (offset 118)
};

// Set in the extended record whatever the device reports; the dwB bits in kFlags all lie outside
// this mask.
constexpr uint32_t kCapabilityB = 0x82418BF7;

constexpr FlagRow kFlags[] = {
    {kAlways, 0x218000, 0, 0x40000, 0x800},
    {Clear(39, 0x80), 0x5, 0x1000000, 0, 0},
    {Clear(39, 0x40), 0x100000, 0, 0, 0},
    {Set(39, 0x10), 0, 0, 0x2, 0},
    {Set(39, 0x03), 0, 0, 0x200, 0},
    {Set(50, 0x80), 0x10000000, 0x300000, 0, 0},
    {Set(50, 0x40), 0x800000, 0x78000000, 0, 0},
    {Set(50, 0x10), 0, 0x2000, 0x2, 0},
    {Clear(50, 0x08), 0x4C0000, 0, 0, 0},
    {kAlways, 0x03000000, 0, 0, 0},
    {Set(50, 0x01), 0x04000000, 0, 0, 0},
    {Set(51, 0x80), 0x2, 0, 0, 0},
    {Set(51, 0x20), 0x100, 0, 0, 0},
    {Set(51, 0x10), 0x20000000, 0, 0, 0},
    {Set(51, 0x08), 0x9, 0, 0, 0},
    {Set(51, 0x02), 0, 0, 0x800, 0x1000},
    {Set(51, 0x01), 0, 0, 0x8, 0},
    {Set(52, 0x80), 0x10, 0, 0, 0},
    {Set(52, 0x40), 0x80, 0, 0, 0},
    {Set(52, 0x10), 0x1000, 0, 0, 0x1},
    {Set(52, 0x08), 0x2000, 0, 0, 0},
    {Set(52, 0x02), 0x4000, 0, 0, 0x80000000},
    {Set(52, 0x01), 0, 0, 0x80, 0x4},
    {WordIs(87, 0xFFFF), 0x400, 0, 0, 0},
    {Set(93, 0x80), 0, 0, 0x20, 0x8},
    {Set(93, 0x20), 0x10, 0, 0, 0},
    {Set(93, 0x10), 0, 0, 0, 0x430},
    {Set(93, 0x08), 0, 0, 0x60, 0x40},
    {Set(93, 0x04), 0, 0, 0x100, 0},
    {Set(93, 0x02), 0, 0, 0x400, 0x10},
    {Set(93, 0x01), 0, 0, 0x1000, 0},
    {Set(94, 0x40), 0, 0, 0x10, 0},
    {Set(94, 0x04), 0, 0, 0, 0x8080},
    {Set(94, 0x02), 0, 0, 0, 0x100},
    {Set(95, 0x40), 0, 0, 0, 0x4000},
    {Set(128, 0x40), 0, 0, 0x800000, 0},
    {Set(128, 0x20), 0, 0, 0x02000000, 0},
    {Set(128, 0x10), 0, 0, 0x400000, 0},
};

// 512 KiB, used when the INQUIRY word at 48 is 0; that word itself cannot announce more than
// 65535.
constexpr uint32_t kDefaultMaxSizeRead = 0x80000;

// ORs bits into the 32-bit field at a record offset (unaligned in the packed record).
void OrAt(unsigned char* pRecord, size_t nField, uint32_t dwBits)
{
    uint32_t v;
    std::memcpy(&v, pRecord + nField, sizeof v);
    v |= dwBits;
    std::memcpy(pRecord + nField, &v, sizeof v);
}

// INQUIRY into the scratch record, committed to MyInquiryData once it
// arrived (a running scan reads that copy), then the NVM record, whose
// contents nothing uses. In the bracket.
bool ReadAbilitySources()
{
    return MobuBracket([] {
        // Zeroed because Inquiry may fetch a record shorter than the buffer: fields past its end
        // then read as 0 in the tables, not as stray stack bytes.
        LX_InquiryData scratch{};
        if (!Inquiry(scratch.bData, kMobuInquirySize, 0))
            return false;
        // From here on the new record stays, even if the NVM read below fails and the caller gets
        // false.
        MyInquiryData = scratch;
        unsigned char bNvm[kMobuNvmSize];
        return Read(bNvm, sizeof bNvm, kMobuNvmDataType, kMobuReadQualifier, 0);
    });
}

bool NullRecord()
{
    MobuSetErrCode(kMobuParameterError);
    return false;
}

} // namespace

// Leaves MaxSizeRead, scannermaxwidth and OverScanFlag alone; the extended mapping sets those.
void InquiryToScannerAbility(LX_InquiryData* pInquiry, tagScannerAbility* pAbility)
{
    MobuCallLines lines(3, "InquiryToScannerAbility");
    Apply(pInquiry->bData, reinterpret_cast<unsigned char*>(pAbility), kSmallValues, kSmallTexts);
    lines.Result(true);
}

void InquiryToScannerAbilityEx(LX_InquiryData* pInquiry, SCANNERABILITYEX* pAbility)
{
    MobuCallLines lines(3, "InquiryToScannerAbilityEx");
    uint8_t* I = pInquiry->bData;
    unsigned char* pRecord = reinterpret_cast<unsigned char*>(pAbility);
    // The OR steps below add to what is already there and the texts bring no terminators, so both
    // need a record that starts at zero.
    std::memset(pAbility, 0, sizeof *pAbility);
    Apply(I, pRecord, kExValues, kExTexts);
    OrAt(pRecord, offsetof(SCANNERABILITYEX, dwCapabilityB), kCapabilityB);
    for (const FlagRow& f : kFlags) {
        if (!Holds(I, f.when))
            continue;
        OrAt(pRecord, offsetof(SCANNERABILITYEX, dwCapabilityA), f.dwA);
        OrAt(pRecord, offsetof(SCANNERABILITYEX, dwCapabilityB), f.dwB);
        OrAt(pRecord, offsetof(SCANNERABILITYEX, dwCapabilityE), f.dwE);
        OrAt(pRecord, offsetof(SCANNERABILITYEX, dwCapabilityF), f.dwF);
    }
    const uint16_t wMaxRead = ReadDeviceWORD(I + 48);
    MaxSizeRead = wMaxRead ? wMaxRead : kDefaultMaxSizeRead;
    scannermaxwidth = ReadDeviceWORD(I + 81);
    // A clear bit leaves the flag as it was.
    if (I[128] & 0x10)
        OverScanFlag = 1;
    // This alters the caller's own INQUIRY record, which is MyInquiryData when GetScannerAbilityEx
    // calls. No table row reads byte 53, so the ability record comes out the same either way.
    if (I[94] & 0x80)
        I[53] = 0;
    lines.Result(true);
}

bool GetScannerAbility(tagScannerAbility* pAbility)
{
    return MobuExport("GetScannerAbility", [&] {
        if (!pAbility)
            return NullRecord();
        // Cleared before the device is asked, so a failed call hands back zeros, not old values;
        // the mapping relies on the same zeros.
        std::memset(pAbility, 0, sizeof *pAbility);
        if (!ReadAbilitySources())
            return false;
        InquiryToScannerAbility(&MyInquiryData, pAbility);
        return true;
    });
}

bool GetScannerAbilityEx(SCANNERABILITYEX* pAbility)
{
    return MobuExport("GetScannerAbilityEx", [&] {
        if (!pAbility)
            return NullRecord();
        std::memset(pAbility, 0, sizeof *pAbility);
        if (!ReadAbilitySources())
            return false;
        // The interface texts have to follow this call, because it clears the whole record first.
        InquiryToScannerAbilityEx(&MyInquiryData, pAbility);
        // Seven characters without a terminator: the eighth byte of the field is still zero from
        // the clearing.
        std::memcpy(pAbility->szInterface, "USB 2.0", 7);
        std::memcpy(pAbility->szInterfaceType, "USB", 3);
        gModelType = 0;
        return true;
    });
}
