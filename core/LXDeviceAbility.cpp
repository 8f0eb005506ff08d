// The ability record of a device, built from its stored inquiry reply and
// extended ability table.
#include "core/CLLDMemoryManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/LXDeviceLifeCycle.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

// A bit of the inquiry reply or of the extended ability table.
enum class Source : uint8_t { None, Inquiry, EAT };

// bBit counts from the lowest bit, so 7 stands for the mask 0x80.
struct Bit {
    Source source;
    uint8_t bByte;
    uint8_t bBit;
};

constexpr Bit Q(uint8_t bByte, uint8_t bBit)
{
    return {Source::Inquiry, bByte, bBit};
}

constexpr Bit E(uint8_t bByte, uint8_t bBit)
{
    return {Source::EAT, bByte, bBit};
}

// Test takes this entry as set, so spare places in "when" do not hold a rule back. In "unless" and
// "select" it means absent, which is why their source is checked before Test is asked.
constexpr Bit kNone{Source::None, 0, 0};

// The values index dwWord in MakeAbilityWords and FillNumbers, so they must stay 0 to 3.
enum Word : uint8_t { A, B, C, D };

// One ability bit: set when every bit of "when" is set and "unless" is not;
// with a selector, dwMask when the selector is set, else dwElse.
struct AbilityRule {
    Word word;
    uint32_t dwMask;
    Bit when[3];
    Bit unless;
    Bit select;
    // Used only with a selector; without one, dwMask is the only outcome.
    uint32_t dwElse;
};

constexpr AbilityRule Set(Word w, uint32_t dwMask, Bit b)
{
    return {w, dwMask, {b, kNone, kNone}, kNone, kNone, 0};
}

// The rule "selector ? p : q" of the bit "when".
constexpr AbilityRule Pick(Word w, Bit select, uint32_t p, uint32_t q, Bit when)
{
    return {w, p, {when, kNone, kNone}, kNone, select, q};
}

// Bits are only added, so the order of the rules does not matter. The third rule gives 0x8 when
// byte 98 is 0xC0, 0x4 when it is 0x40, and nothing when it is 0x80, because bit 6 has to be set
// before bit 7 chooses. Of the pair on byte 91, 0x20 gives 0x8000, while 0x60 gives just 0x10000,
// since bit 6 bars the other.
constexpr AbilityRule kAbilityRules[] = {
    Set(A, 0x1, Q(89, 0)),
    Set(A, 0x2, Q(90, 4)),
    Pick(A, Q(98, 7), 0x8, 0x4, Q(98, 6)),
    Set(A, 0x10, Q(98, 5)),
    Set(A, 0x20, Q(98, 4)),
    Pick(A, Q(98, 2), 0x80, 0x40, Q(98, 3)),
    Pick(A, Q(98, 0), 0x200, 0x100, Q(98, 1)),
    Pick(A, Q(99, 6), 0x800, 0x400, Q(99, 7)),
    Pick(A, Q(99, 4), 0x2000, 0x1000, Q(99, 5)),
    Pick(A, Q(99, 2), 0x8000, 0x4000, Q(99, 3)),
    Pick(A, Q(99, 0), 0x20000, 0x10000, Q(99, 1)),
    Pick(A, Q(100, 6), 0x80000, 0x40000, Q(100, 7)),
    Pick(A, Q(100, 4), 0x200000, 0x100000, Q(100, 5)),
    Pick(A, Q(101, 6), 0x800000, 0x400000, Q(101, 7)),
    Pick(A, Q(100, 2), 0x2000000, 0x1000000, Q(100, 3)),
    Pick(A, Q(100, 0), 0x8000000, 0x4000000, Q(100, 1)),
    Pick(A, Q(101, 2), 0x80000000, 0x40000000, Q(101, 3)),

    Set(B, 0x1, Q(88, 7)),
    Set(B, 0x2, Q(88, 6)),
    Set(B, 0x4, Q(88, 5)),
    Set(B, 0x8, Q(88, 2)),
    Set(B, 0x10, Q(88, 1)),
    Set(B, 0x20, Q(89, 7)),
    Set(B, 0x40, Q(89, 6)),
    Set(B, 0x80, Q(89, 3)),
    Set(B, 0x100, Q(89, 4)),
    Set(B, 0x200, Q(89, 1)),
    Set(B, 0x400, Q(89, 2)),
    Set(B, 0x800, Q(90, 5)),
    Set(B, 0x1000, Q(90, 3)),
    Set(B, 0x2000, Q(96, 4)),
    Set(B, 0x20000, Q(96, 3)),
    Set(B, 0x40000, Q(96, 2)),
    Set(B, 0x10000, Q(91, 6)),
    {B, 0x8000, {Q(91, 5), kNone, kNone}, Q(91, 6), kNone, 0},
    Set(B, 0x80000, Q(91, 1)),
    Set(B, 0x100000, Q(91, 0)),
    Set(B, 0x200000, Q(92, 7)),
    Set(B, 0x400000, Q(92, 6)),
    Set(B, 0x20000000, Q(97, 7)),
    Set(B, 0x40000000, Q(97, 6)),
    Set(B, 0x80000000, Q(97, 5)),

    Set(C, 0x80000000, E(6, 1)),
    Set(C, 0x40000000, Q(125, 3)),
    Set(C, 0x20000000, Q(90, 7)),
    Set(C, 0x10000000, Q(125, 4)),
    Set(C, 0x8000000, Q(125, 5)),
    {C, 0x4000000, {Q(97, 3), Q(120, 2), Q(125, 6)}, kNone, kNone, 0},
    Pick(C, Q(102, 0), 0x2000000, 0x1000000, Q(102, 1)),
    Pick(C, Q(102, 2), 0x800000, 0x400000, Q(102, 3)),
    Set(C, 0x200000, Q(120, 1)),
    Pick(C, Q(100, 0), 0x100000, 0x80000, Q(101, 1)),
    Set(C, 0x40000, Q(120, 0)),
    Set(C, 0x20000, Q(120, 2)),
    Set(C, 0x10000, Q(120, 3)),
    Set(C, 0x8000, Q(97, 0)),
    Set(C, 0x4000, Q(97, 1)),
    Set(C, 0x2000, Q(97, 2)),
    Set(C, 0x1000, Q(97, 3)),

    Set(D, 0x8000, E(8, 0)),
    Set(D, 0x4000, E(8, 2)),
    Set(D, 0x2000, E(8, 1)),
    Set(D, 0x1000, E(8, 4)),
    Set(D, 0x800, E(8, 3)),
    Set(D, 0x400, E(8, 7)),
    Set(D, 0x200, E(8, 6)),
    Set(D, 0x100, E(8, 5)),
    Set(D, 0x80, E(6, 3)),
    Set(D, 0x40, E(6, 4)),
    Set(D, 0x20, E(6, 5)),
    Set(D, 0x10, E(6, 7)),
    Set(D, 0x8, E(6, 6)),
    Set(D, 0x4, E(6, 0)),
    Pick(D, Q(125, 0), 0x2, 0x1, Q(125, 1)),
};

// Bits of an ability word copied from a bit field of an inquiry byte.
struct AbilityField {
    Word word;
    uint8_t bByte;
    uint8_t bLowBit;
    uint8_t bWidth;
    uint8_t bToBit;
};

// The byte is shifted down by bLowBit, masked to bWidth bits and shifted up to bToBit: with 0xA5
// in byte 102 the second entry adds 0xA00 to C. The target ranges, bits 23 to 28 of B and 0 to 2,
// 4 to 6 and 8 to 11 of C, are left free by the rules above and must stay so.
constexpr AbilityField kAbilityFields[] = {
    {B, 92, 0, 6, 23},
    {C, 102, 4, 4, 8},
    {C, 91, 2, 3, 4},
    {C, 90, 0, 3, 0},
};

// The bytes the ability record is made from.
class AbilitySource {
public:
    // The inquiry is read first because its flag decides about the extended table. Unannounced,
    // that table is all zero, so its bits test as clear and its numbers come out as 0. The scanner
    // is held by reference and must outlive this object.
    AbilitySource(const CScanner& scanner) : m_Scanner(scanner)
    {
        scanner.GetInquiryData(&m_Inquiry);
        // The extended table counts only when the inquiry announces it.
        if (m_Inquiry.Ver2.bExtFlags & 0x80)
            scanner.GetInquiryDataEAT(&m_EAT);
        else
            std::memset(&m_EAT, 0, sizeof m_EAT);
    }

    uint8_t Byte(uint32_t n) const { return m_Inquiry.bData[n]; }
    uint16_t BE16(uint32_t n) const { return ReadDeviceWORD(m_Inquiry.bData + n); }
    // A 24-bit field: the low three bytes of the word that ends with it.
    uint32_t BE24(uint32_t n) const { return ReadDeviceDWORD(m_Inquiry.bData + n - 1) & 0xFFFFFF; }
    const uint8_t* EAT() const { return reinterpret_cast<const uint8_t*>(&m_EAT); }
    bool Feature(uint32_t dwFeature) const { return m_Scanner.GetFeature(dwFeature); }
    const CScanner& Scanner() const { return m_Scanner; }

    bool Test(const Bit& b) const
    {
        switch (b.source) {
        case Source::Inquiry: return (Byte(b.bByte) >> b.bBit) & 1;
        case Source::EAT: return (EAT()[b.bByte] >> b.bBit) & 1;
        default: return true;
        }
    }

private:
    const CScanner& m_Scanner;
    LX_InquiryData_UNION m_Inquiry;
    LX_InquiryDataEAT_VER2 m_EAT;
};

// dwWord must come in zeroed, as both loops only OR into it.
void MakeAbilityWords(const AbilitySource& s, uint32_t dwWord[4])
{
    for (const AbilityRule& r : kAbilityRules) {
        if (!s.Test(r.when[0]) || !s.Test(r.when[1]) || !s.Test(r.when[2]))
            continue;
        if (r.unless.source != Source::None && s.Test(r.unless))
            continue;
        dwWord[r.word] |= r.select.source == Source::None || s.Test(r.select) ? r.dwMask : r.dwElse;
    }
    for (const AbilityField& f : kAbilityFields)
        dwWord[f.word] |= ((s.Byte(f.bByte) >> f.bLowBit) & ((1u << f.bWidth) - 1)) << f.bToBit;
}

// A counted list of the inquiry: its count (at most 8) and that many bytes.
void CopyList(const AbilitySource& s, uint16_t wOffset, uint8_t* pbCount, uint8_t* pbList)
{
    // A missing table gives count 0 and leaves the list as it was, which is zero here because the
    // record was cleared beforehand. A count byte of 12 is cut to 8, so pbList needs room for
    // eight bytes.
    const uint8_t* p = s.Scanner().GetInquiryTable(wOffset, 1);
    *pbCount = p ? std::min<uint8_t>(p[0], 8) : 0;
    if (p)
        std::memcpy(pbList, p + 1, *pbCount);
}

// Expects a cleared record and leaves the text pointers alone; they are set once their blocks
// exist.
void FillNumbers(const AbilitySource& s, SCANNERDEVICEABILITY_UNION& a)
{
    a.wVersion = LX_DEVICEABILITY_VERSION;
    a.wSize = sizeof a;
    a.wAbility16 = s.BE16(16);
    // Two packed rows of six: 24-bit values in bytes 18 to 35 and 16-bit values in bytes 36 to 47.
    for (int i = 0; i < 6; ++i) {
        a.dwDimension[i] = s.BE24(18 + 3 * i);
        a.wAbility36[i] = s.BE16(36 + 2 * i);
    }
    const uint16_t wByteOffset = s.BE16(48);
    // An offset of 0 means there is none, and one at or past the inquiry length is not followed;
    // both give 0.
    a.bAbilityByte = wByteOffset != 0 && wByteOffset < s.Scanner().GetInquiryLength() ? s.Byte(wByteOffset) : 0;
    a.dwScanModeCaps = s.BE24(51);
    if (s.Feature(DF_DeviceJPEG))
        a.dwScanModeCaps &= ~uint32_t(0x1000 | 0x10000);
    a.dwDeviceType = s.BE16(54);
    a.dwLightSource = s.BE16(56);
    a.wMaxXRes = s.BE16(58);
    a.wMaxFeederRes = s.BE16(60);
    a.wMaxYRes = s.BE16(62);
    CopyList(s, s.BE16(66), &a.bHalftoneCount, a.bHalftone);
    CopyList(s, s.BE16(68), &a.bListCount, a.bList);

    const bool blFixed = s.Feature(DF_FixedPixelMultiple);
    static const uint8_t kFixedMultiples[6] = {8, 1, 1, 8, 8, 2};
    for (int i = 0; i < 6; ++i)
        a.bPixelMultiple[i] = blFixed ? kFixedMultiples[i] : s.Byte(70 + i);
    a.bInquiry76[0] = s.Byte(76);
    a.bInquiry76[1] = s.Byte(77);
    // Without the feature, a zero byte falls back to an earlier one, 78 to 71 and 79 to 72: with
    // byte 78 at 0 and byte 71 at 4 the result is 4.
    a.bInquiry78 = blFixed ? 1 : s.Byte(78) ? s.Byte(78) : s.Byte(71);
    a.bInquiry79 = blFixed ? 1 : s.Byte(79) ? s.Byte(79) : s.Byte(72);
    a.bInquiry93 = s.Byte(93);
    a.wMinRes = s.Feature(DF_MinResolution75) ? 75 : s.BE16(94);
    for (int i = 0; i < 9; ++i)
        a.bInquiry103[i] = s.Byte(103 + i);
    a.bInquiry97Bit4 = (s.Byte(97) & 0x10) ? 1 : 0;

    uint32_t dwWord[4] = {};
    MakeAbilityWords(s, dwWord);
    a.dwAbilityA = dwWord[A];
    a.dwAbilityB = dwWord[B];
    a.dwAbilityC = dwWord[C];
    a.dwAbilityD = dwWord[D];
    a.wAbility121 = s.BE16(121);
    a.wAbility123 = s.BE16(123);
    a.wMaxXRes2 = ReadDeviceWORD(s.EAT() + 2);
    a.bEAT7 = s.EAT()[7];
    std::memcpy(a.bEAT9, s.EAT() + 9, sizeof a.bEAT9);
}

// Compares no more than the length of the prefix, so USB3 matches usb and US does not.
bool StartsWithNoCase(const char* psz, std::string_view prefix)
{
    return strncasecmp(psz, prefix.data(), prefix.size()) == 0;
}

// The five texts of the record, in record order.
struct AbilityTexts {
    // Views only: the scanner and the interface record behind them must stay unchanged until the
    // texts are copied.
    std::string_view text[5];
};

AbilityTexts MakeTexts(const CScannerManagerScannerItem& item)
{
    const IoObject& io = *item.pIoObject;
    const CScanner& scanner = *item.pScanner;
    AbilityTexts t;
    for (unsigned i = 0; i < 3; ++i)
        t.text[i] = scanner.GetInquiryText(i);
    const std::string_view name(io.szInterfaceName, strnlen(io.szInterfaceName, sizeof io.szInterfaceName));
    const std::string_view speed(io.szInterfaceSpeed, strnlen(io.szInterfaceSpeed, sizeof io.szInterfaceSpeed));
    const bool blFeature = scanner.GetFeature(DF_InterfaceTextUSB);
    // With the feature set, a name such as usb3 gives USB for both texts, and one that begins with
    // virtual gives that word and USB as its speed. In all other cases the stored name and speed
    // are used.
    if (blFeature && StartsWithNoCase(io.szInterfaceName, "usb")) {
        t.text[3] = t.text[4] = "USB";
    } else if (blFeature && StartsWithNoCase(io.szInterfaceName, "virtual")) {
        t.text[3] = "virtual";
        t.text[4] = "USB";
    } else {
        t.text[3] = name;
        t.text[4] = speed;
    }
    return t;
}

// The five text pointers of the record, in record order; they sit unaligned,
// so they are read and written as bytes.
constexpr size_t kTextOffsets[5] = {
    offsetof(SCANNERDEVICEABILITY_UNION, pszInquiryText),
    offsetof(SCANNERDEVICEABILITY_UNION, pszInquiryText) + sizeof(char*),
    offsetof(SCANNERDEVICEABILITY_UNION, pszInquiryText) + 2 * sizeof(char*),
    offsetof(SCANNERDEVICEABILITY_UNION, pszInterface),
    offsetof(SCANNERDEVICEABILITY_UNION, pszInterfaceSpeed),
};

char* GetText(const SCANNERDEVICEABILITY_UNION& a, int i)
{
    char* psz;
    std::memcpy(&psz, reinterpret_cast<const uint8_t*>(&a) + kTextOffsets[i], sizeof psz);
    return psz;
}

void SetText(SCANNERDEVICEABILITY_UNION& a, int i, char* psz)
{
    std::memcpy(reinterpret_cast<uint8_t*>(&a) + kTextOffsets[i], &psz, sizeof psz);
}

} // namespace

// On entry *ppAbility is either null, which makes a new record, or a record of an earlier call,
// which is refilled in place. Numbers and text pointers are gathered in a local copy that replaces
// the record in one step at the end.
long Inquiry2ToScannerDeviceAbility200(const CScannerManagerScannerItem& item, SCANNERDEVICEABILITY_UNION** ppAbility)
{
    SCANNERDEVICEABILITY_UNION* pOld = *ppAbility;
    // Another version or size means another layout, which the copy at the end would overrun or
    // garble.
    if (pOld && (pOld->wVersion != LX_DEVICEABILITY_VERSION || pOld->wSize != sizeof *pOld)) {
        DbgPrintf(1, "Ability record version %d size %d refused", pOld->wVersion, pOld->wSize);
        return LX_ERR_PARAMETER;
    }
    if (!pMemManager)
        return LX_ERR_MEMORY;

    SCANNERDEVICEABILITY_UNION a;
    std::memset(&a, 0, sizeof a);
    FillNumbers(AbilitySource(*item.pScanner), a);

    // Every block is ready before the record changes, so a failure leaves it as it was.
    const AbilityTexts texts = MakeTexts(item);
    std::vector<void*> made;
    // Lists just the blocks made in this call, so that a failure frees those and spares the ones
    // the old record still uses.
    auto newBlock = [&](uint32_t dwSize) {
        void* p = pMemManager->NewMem(dwSize);
        if (p)
            made.push_back(p);
        return static_cast<char*>(p);
    };
    auto* pRecord = pOld ? pOld : reinterpret_cast<SCANNERDEVICEABILITY_UNION*>(newBlock(sizeof a));
    bool ok = pRecord != nullptr;
    char* pszText[5];
    for (int i = 0; i < 5 && ok; ++i) {
        const uint32_t dwNeed = static_cast<uint32_t>(texts.text[i].size() + 1);
        char* pszOld = pOld ? GetText(*pOld, i) : nullptr;
        uint32_t dwHave = 0;
        // An old block is kept when the manager finds it and it is large enough: the text USB
        // needs 4 bytes, so a block of 8 is reused, while for one of 3 a new block is made.
        pszText[i] = pszOld && pMemManager->FindMem(pszOld, &dwHave) && dwHave >= dwNeed ? pszOld : newBlock(dwNeed);
        ok = pszText[i] != nullptr;
    }
    if (!ok) {
        DbgPrintf(1, "memory allocation failed : %s", "ability record");
        for (void* p : made)
            pMemManager->DeleteMem(p);
        return LX_ERR_MEMORY;
    }
    // Nothing can fail from here on. A view carries no terminator, so it is written by hand, and
    // the pointers go into the local copy because the final copy overwrites those in the record.
    for (int i = 0; i < 5; ++i) {
        std::memcpy(pszText[i], texts.text[i].data(), texts.text[i].size());
        pszText[i][texts.text[i].size()] = '\0';
        SetText(a, i, pszText[i]);
    }
    std::memcpy(pRecord, &a, sizeof a);
    *ppAbility = pRecord;
    return LX_OK;
}

void ApplyModelNameOverride(SCANNERDEVICEABILITY_UNION& ability, uint16_t wProductID, int32_t lSecondProductID)
{
    static const char kReported[] = "Petrelwing1.";
    static const char kName[] = "Petrelwing2";
    static_assert(sizeof kName <= sizeof kReported, "the new name fits the block of the old one");
    char* psz = ability.pszInquiryText[1];
    // A negative second id turns the override off. The exact match, final dot included, also
    // proves that the block holds at least 13 bytes, enough for the 12 of the new name.
    if (lSecondProductID < 0 || wProductID != lSecondProductID || !psz || std::strcmp(psz, kReported) != 0)
        return;
    // Written into the record's own block, which the next refill may rewrite.
    std::memcpy(psz, kName, sizeof kName);
}
