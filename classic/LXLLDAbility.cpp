// The ability exports and the two mapping rules.
#include "classic/LXLLDAbility.h"

#include "classic/ClassicDeviceExport.h"
#include "classic/LXLLDGlobals.h"
#include "classic/io/IoObject.h"
#include "classic/lxlld_api.h"
#include "classic/scan/CScanner.h"
#include "core/LXDrvByteOrder.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <strings.h>

namespace {

// Start value of word B, to which the flag table adds bits. Bit 0x8 is clear here, so it comes
// from byte 62 alone.
constexpr uint32_t kCapabilityB = 0x82418BF7;
constexpr uint32_t kEndorserFlagByte = 42;

bool Has(Device_Features e)
{
    return pScanner && pScanner->GetFeature(e);
}

// Features 1-4 and 7: colour may travel as device YCC.
bool HasYccFeature()
{
    for (Device_Features e : {DF_YCCAt150, DF_YCCAt200, DF_YCCAt300, DF_YCCAt600, DF_Feature7})
        if (Has(e))
            return true;
    return false;
}

// A view of the raw record by byte number; it neither owns the bytes nor checks the index. The
// highest index used is 164, the last of the 165.
struct Inquiry {
    const uint8_t* I;
    uint8_t operator[](uint32_t n) const { return I[n]; }
    uint16_t W(uint32_t n) const { return ReadDeviceWORD(I + n); }
    // True when at least one bit of the mask is set; a test for all of them needs When::AllSet.
    bool Bit(uint32_t n, uint8_t mask) const { return (I[n] & mask) != 0; }
    // The resolution limit i of the four words, else the one byte's.
    uint16_t Resolution(uint32_t i) const { return Bit(39, 0x20) ? W(40 + 2 * i) : uint16_t(I[38] * 100); }
    // Bit 0x80 is constant. The kind field adds 0x40 or 0x20 and the YCC test 0x10, so kind 0x50
    // without YCC gives 0xA0.
    uint8_t KindFlags() const
    {
        uint8_t b = 0x80;
        const uint8_t bKind = I[36] & 0x70;
        if (bKind == 0x10)
            b |= 0x40;
        else if (bKind == 0x20 || bKind == 0x50)
            b |= 0x20;
        if (HasYccFeature() || Bit(128, 0x40))
            b |= 0x10;
        return b;
    }
    // The feeder is an accessory and it is absent.
    bool FeederAbsent() const { return Has(DF_FeederLimits) && Bit(93, 0x80) && !(bAccessoriyState[0] & 0x01); }
    // What is left of byte 62 without the feeder: 0x80 or 0x20 becomes 0x80, 0x08 stays and the
    // rest goes. So 0x28 gives 0x88 and 0x44 gives 0.
    uint8_t AbsentFeederMethods() const { return uint8_t((Bit(62, 0xA0) ? 0x80 : 0) | (Bit(62, 0x08) ? 0x08 : 0)); }
};

// Copies n bytes of text and clears the trailing blanks.
void CopyText(char* pszOut, const uint8_t* p, size_t n)
{
    memcpy(pszOut, p, n);
    // Cuts from the end only, so blanks inside the text stay; n > 0 ends the loop on an all-blank
    // text. A text that fills the field gets no terminator.
    while (n > 0 && pszOut[n - 1] == ' ')
        pszOut[--n] = '\0';
}

// At most the field's width of a text, without a terminator when it fills it.
template <size_t N, size_t M> void CopyName(char (&out)[N], const char (&text)[M])
{
    // The smaller width bounds both the read and the write. Bytes after the text are left as they
    // are, so the field must be zero beforehand.
    memcpy(out, text, strnlen(text, N < M ? N : M));
}

// The flag table of the extended record.
enum Word : uint8_t { A, B, E, F, G, kWords };
enum class When : uint8_t { Never, Always, Set, Clear, AllSet, Word87Max, Feature, YccFeatures, FeatureAndSet, Endorser };
struct Test {
    When e = When::Never;
    uint8_t n = 0;        // inquiry byte
    uint8_t mask = 0;     // its bits; the endorser inquiry's for When::Endorser
    uint8_t feature = 0;
};
// The row applies when either test holds; its bits are then ORed into w1 and, unless w2 is kWords,
// into w2. kWords is thus both the array size and the mark for no second word.
struct FlagRow {
    Test test;
    Test orElse;
    Word w1;
    uint32_t dwBits1;
    Word w2 = kWords;
    uint32_t dwBits2 = 0;
};

constexpr Test Always() { return {When::Always}; }
constexpr Test Set(uint8_t n, uint8_t mask) { return {When::Set, n, mask}; }
constexpr Test Clear(uint8_t n, uint8_t mask) { return {When::Clear, n, mask}; }
constexpr Test Feature(uint8_t f) { return {When::Feature, 0, 0, f}; }
constexpr Test FeatureAnd(uint8_t f, uint8_t n, uint8_t mask) { return {When::FeatureAndSet, n, mask, f}; }
constexpr Test Endorser(uint8_t mask) { return {When::Endorser, 0, mask}; }
constexpr Test None() { return {}; }

// Rows only add bits, so their order does not matter and several may give the same bit: E 0x2
// comes from byte 39 or byte 50. A Clear row sets its flag when the device's bit is 0. Features
// appear by number and are cast in Holds.
const FlagRow kFlagTable[] = {
    {Always(), None(), A, 0x3000000 | 0x8000 | 0x210000},
    {Always(), None(), E, 0x80000},
    {Always(), None(), F, 0x80000 | 0x800},
    {Clear(39, 0x80), None(), A, 0x5, B, 0x1000000},
    {Clear(39, 0x40), None(), A, 0x100000},
    {Set(39, 0x10), None(), E, 0x2},
    {Set(39, 0x03), None(), E, 0x200},
    {Set(50, 0x80), None(), A, 0x10000000, B, 0x300000},
    {Set(50, 0x40), None(), A, 0x800000, B, 0x78000000},
    {Set(50, 0x10), None(), E, 0x2, B, 0x2000},
    {Clear(50, 0x08), None(), A, 0x4C0000},
    {Set(50, 0x01), None(), A, 0x4000000},
    {Set(51, 0x80), None(), A, 0x2},
    {Set(51, 0x40), None(), A, 0x200},
    {Set(51, 0x20), None(), A, 0x100},
    {Set(51, 0x10), None(), A, 0x20000000},
    {Set(51, 0x08), None(), A, 0x9},
    {Set(51, 0x02), None(), E, 0x800, F, 0x1000},
    {Set(51, 0x01), None(), E, 0x8},
    {Set(52, 0x80), None(), A, 0x10},
    {Set(52, 0x40), None(), A, 0x80},
    {Set(52, 0x10), None(), A, 0x1000, F, 0x1},
    {Set(52, 0x08), None(), A, 0x2000},
    {Set(52, 0x02), None(), A, 0x4000, F, 0x80000000},
    {Set(52, 0x01), None(), E, 0x80, F, 0x4},
    {Set(62, 0x64), None(), B, 0x8},
    {{When::Word87Max}, None(), A, 0x400},
    {Set(93, 0x80), None(), E, 0x20, F, 0x8},
    {Set(93, 0x20), None(), A, 0x10},
    {Set(93, 0x08), None(), E, 0x20},
    {Set(93, 0x04), None(), E, 0x100},
    {Set(93, 0x01), None(), E, 0x1000},
    {Set(94, 0x40), None(), E, 0x10},
    {Set(94, 0x20), None(), E, 0x2000},
    {Set(94, 0x10), None(), E, 0x4000},
    {Set(94, 0x08), None(), E, 0x8000},
    {Set(94, 0x04), None(), F, 0x80},
    {Set(94, 0x02), None(), F, 0x100},
    {Set(95, 0x40), None(), F, 0x4000},
    {Set(95, 0x20), None(), E, 0x20000},
    {Feature(14), Set(95, 0x04), E, 0x40000},
    {Feature(12), Set(128, 0x80), E, 0x1000000},
    {{When::YccFeatures}, Set(128, 0x40), E, 0x800000},
    {Set(128, 0x20), None(), E, 0x2000000},
    {Set(128, 0x10), None(), E, 0x400000},
    {Set(128, 0x01), None(), E, 0x4000000},
    {Set(133, 0x80), None(), E, 0x8000000},
    {Set(133, 0x40), None(), E, 0x10000000},
    {Set(133, 0x20), None(), E, 0x20000000},
    {Set(133, 0x04), None(), G, 0x1},
    {Set(133, 0x02), None(), G, 0x2},
    {Set(133, 0x01), None(), G, 0x8},
    {Set(148, 0x80), None(), G, 0x4},
    {Set(149, 0x80), None(), G, 0x10},
    {Set(149, 0x40), FeatureAnd(49, 96, 0x01), E, 0x100000},
    {Set(149, 0x20), FeatureAnd(49, 96, 0x02), E, 0x200000},
    {Set(149, 0x10), None(), G, 0x40},
    {Set(149, 0x08), None(), G, 0x80},
    {Set(149, 0x04), Endorser(0x10), G, 0x200},
    {Set(149, 0x02), None(), G, 0x400},
    {Set(149, 0x01), Endorser(0x20), G, 0x800},
    {{When::AllSet, 156, 0x0C}, None(), E, 0x40000000, F, 0x30},
    {Set(157, 0x08), None(), F, 0x10000},
    {Set(157, 0x01), None(), E, 0x80000000},
    {Set(159, 0x80), None(), G, 0x20000},
    {Clear(159, 0x40), None(), G, 0x40000},
    {Set(159, 0x10), None(), G, 0x100000},
    {Set(159, 0x04), None(), G, 0x200000},
    {Set(159, 0x02), None(), G, 0x400000},
    {Set(159, 0x01), None(), G, 0x800000},
    {Clear(160, 0x10), None(), G, 0x8000000},
    {Set(164, 0x40), None(), G, 0x20},
};

bool Holds(const Test& t, const Inquiry& I)
{
    switch (t.e) {
    case When::Never: return false;
    case When::Always: return true;
    case When::Set: return I.Bit(t.n, t.mask);
    case When::Clear: return !I.Bit(t.n, t.mask);
    case When::AllSet: return (I[t.n] & t.mask) == t.mask;
    case When::Word87Max: return I.W(87) == 0xFFFF;
    case When::Feature: return Has(static_cast<Device_Features>(t.feature));
    case When::YccFeatures: return HasYccFeature();
    case When::FeatureAndSet: return Has(static_cast<Device_Features>(t.feature)) && I.Bit(t.n, t.mask);
    // The endorser's own inquiry counts only while bEndorserStatus is 1; otherwise its bytes set
    // no flag.
    case When::Endorser: return bEndorserStatus == 1 && (EndorserInquiryData[kEndorserFlagByte] & t.mask);
    }
    return false;
}

// The records are packed, and words such as dwCapabilityG at offset 133 are unaligned; copying
// bytes avoids a store through a misaligned pointer.
void Store32(void* p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}

void Store16(void* p, uint16_t v)
{
    memcpy(p, &v, sizeof v);
}

// The formal name of the NVM record, when the model uses it and it is set.
size_t FormalNameLength()
{
    // With the feature set the length is 0, which the callers take as no replacement name. The
    // scan stops at 16 bytes because the field may lack a terminator.
    return Has(DF_FormalName) ? 0 : strnlen(NvmScanner.FormalName, sizeof NvmScanner.FormalName);
}

// Shared body of both logical exports: checks the pointer, gets the inquiry record and calls map
// inside the device lock. For unit 0 map gets nullptr, meaning the stored InquiryData; for any
// other unit it gets a fresh record.
template <class Record, class Map> bool LogicalAbility(Record* pAbility, uint8_t bUnit, Map&& map)
{
    if (!pAbility) {
        SetClassicStatus(kClassicBadParameter);
        return false;
    }
    // Cleared before the device checks, so a refused or failed call leaves zeros instead of old
    // data. InquiryToScannerAbility also relies on it.
    memset(pAbility, 0, sizeof *pAbility);
    LX_InquiryData local{};
    return ClassicWithDevice([&](IoObject& io) {
        // Unit 0 skips the device inquiry, though the lock is still taken. On failure the status
        // is read from the command object before the lock ends.
        if (bUnit != 0 && !io.Inquiry(&local, sizeof local, bUnit)) {
            SetClassicStatusFrom(io);
            return false;
        }
        map(io, bUnit != 0 ? &local : nullptr);
        return true;
    });
}

} // namespace

void InquiryToScannerAbility(const LX_InquiryData* pInquiry, tagScannerAbility* p)
{
    const Inquiry I{pInquiry->bData};
    memcpy(p->szProductName, I.I + 16, 7);
    p->szProductName[7] = '\0';
    memcpy(p->szRevision, I.I + 32, 3);
    p->szRevision[3] = '\0';
    p->wBaseResolution = I.W(89);
    // With byte 39 bit 0x20 set these are the words at 44 and 46; otherwise both are byte 38 times
    // 100, so 6 gives 600.
    p->wMaxXResolution = I.Resolution(2);
    p->wMaxYResolution = I.Resolution(3);
    p->bDepthCode = I.Bit(60, 0x40) ? 0x89 : 0x88;
    p->bConstant = 1;
    p->bKindFlags = I.KindFlags();
    p->bScanMethods = I[62];
    p->wMaxWidth = I.W(81);
    p->wMaxLength = I.W(83);
    p->wADFMaxWidth = I.W(85);
    p->wADFMaxLength = I.W(87);
    if (I.FeederAbsent()) {
        p->wADFMaxWidth = p->wADFMaxLength = 0;
        p->bScanMethods = I.AbsentFeederMethods();
        // No method is left but bit 0x40 was set, so the full methods and the ADF limits come
        // back. Byte 62 of 0x44 ends as 0x44 with limits, 0x48 as 0x08 without.
        if (p->bScanMethods == 0 && I.Bit(62, 0x40)) {
            p->bScanMethods = I[62];
            p->wADFMaxWidth = I.W(85);
            p->wADFMaxLength = I.W(87);
        }
    }
    p->bHalftonePatterns = I[63];
    p->bAbilityFlag1 = p->bAbilityFlag2 = I.Bit(50, 0x08) ? 0 : 1;
    p->wInquiryWord77 = I.W(77);
    p->wInquiryWord79 = I.W(79);
}

void InquiryToScannerAbilityEx(LX_InquiryData* pInquiry, SCANNERABILITYEX* p)
{
    memset(p, 0, sizeof *p);
    const Inquiry I{pInquiry->bData};
    // Seven bytes leave the eighth as a terminator; the product's 16 and the revision's 4 may fill
    // their fields and leave none.
    CopyText(p->szVendor, I.I + 8, 7);
    CopyText(p->szProduct, I.I + 16, 16);
    memcpy(p->szRevision, I.I + 32, 4);

    uint32_t dw[kWords] = {};
    dw[B] = kCapabilityB;
    for (const FlagRow& row : kFlagTable) {
        if (!Holds(row.test, I) && !Holds(row.orElse, I))
            continue;
        dw[row.w1] |= row.dwBits1;
        if (row.w2 != kWords)
            dw[row.w2] |= row.dwBits2;
    }

    uint16_t wADFWidth = I.W(85);
    uint16_t wADFLength = I.W(87);
    // Byte 62 plus two methods from byte 155, whose bits change places: 0x02 becomes 0x100 and
    // 0x01 becomes 0x200. Bytes 0x88 and 0x01 give 0x288.
    uint16_t wMethods = uint16_t(I[62] | (I.Bit(155, 0x02) ? 0x100 : 0) | (I.Bit(155, 0x01) ? 0x200 : 0));
    if (I.FeederAbsent()) {
        wADFWidth = wADFLength = 0;
        wMethods = I.AbsentFeederMethods();
        // The table has already set these two flags from byte 62 and word 87, so this step must
        // follow the loop.
        dw[B] &= ~0x8u;
        dw[A] &= ~0x400u;
        // Bit 0x20 would have left 0x80 in wMethods, so only 0x40 can lead here. The limits and
        // the 0x8 flag return, the 0x400 flag only for a length of 0xFFFF.
        if (wMethods == 0 && I.Bit(62, 0x60)) {
            wMethods = I[62];
            wADFWidth = I.W(85);
            wADFLength = I.W(87);
            dw[B] |= 0x8;
            if (wADFLength == 0xFFFF)
                dw[A] |= 0x400;
        }
    }

    memcpy(p->bHalftoneTableIndex, I.I + 65, sizeof p->bHalftoneTableIndex);
    p->bHalftonePatterns = I[63];
    p->bHalftonePatternSelect = I[64];
    // The inquiry's halftone values are in place by now; the first matching feature overrides
    // them, so the order of the tests counts. Byte 91 matters only when none matches.
    static constexpr uint8_t kDriverPatterns[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    if (Has(DF_DriverHalftone)) {
        p->bHalftonePatterns = 5;
        p->bHalftonePatternSelect = 1;
        memcpy(p->bHalftoneTableIndex, kDriverPatterns, sizeof kDriverPatterns);
    } else if (Has(DF_Feature57)) {
        p->bHalftonePatterns = 0;
        p->bHalftonePatternSelect = 1;
        memset(p->bHalftoneTableIndex, 0, sizeof p->bHalftoneTableIndex);
    } else if (Has(DF_Feature58)) {
        p->bHalftonePatterns = 5;
        p->bHalftonePatternSelect = 0;
        memcpy(p->bHalftoneTableIndex, kDriverPatterns, sizeof kDriverPatterns);
    } else if (Has(DF_HalftoneByPatternCount)) {
        p->bHalftonePatternSelect = 1;
    } else if (I[91] == 7 || I[91] == 8) {
        p->bHalftonePatternSelect = 0;
    }

    Store32(&p->dwCapabilityA, dw[A]);
    Store32(&p->dwCapabilityB, dw[B]);
    Store16(&p->wMaxWidth, I.W(81));
    Store16(&p->wMaxLength, I.W(83));
    Store16(&p->wADFMaxWidth, wADFWidth);
    Store16(&p->wADFMaxLength, wADFLength);
    Store16(&p->wBaseResolution, I.W(89));
    for (uint32_t i = 0; i < 4; ++i)
        Store16(&p->wResolution[i], I.Resolution(i));
    Store16(&p->wKindFlags, I.KindFlags());
    Store16(&p->wScanMethods, wMethods);
    p->bDepthFlags = I[60];
    p->bBitDepths = I[61];
    // With this feature the device's bytes 54 to 59 are ignored and the six fields get 8, 1, 1, 8,
    // 8 and 2.
    const bool bl29 = Has(DF_FixedPixelMultiples);
    const bool bl31 = Has(DF_DriverHalftone);
    p->bLineartMultiple = bl29 ? 8 : I[57];
    p->bGrayMultiple = bl29 ? 1 : I[55];
    p->bColorMultiple = bl29 ? 1 : I[54];
    p->bHalftoneMultiple = bl29 || bl31 ? 8 : I[58];
    p->bHalftoneSelectMultiple = bl29 || bl31 || Has(DF_HalftoneByPatternCount) ? 8 : I[59];
    p->bGray4Multiple = bl29 ? 2 : I[56];
    Store32(&p->dwCapabilityE, dw[E]);
    Store32(&p->dwCapabilityF, dw[F]);
    Store16(&p->wInquiryWord77, I.W(77));
    Store16(&p->wInquiryWord79, I.W(79));
    Store16(&p->wInquiryWord75, I.W(75));
    p->bInquiryByte92 = I[92];
    // The low four bits go when the model has DF_DeviceJPEG and bit 0x08 is set; YCC then adds
    // 0x80. With both, 0x1B becomes 0x90.
    uint8_t bCompression = I[129];
    if (Has(DF_DeviceJPEG) && I.Bit(129, 0x08))
        bCompression &= 0xF0;
    if (HasYccFeature() || I.Bit(128, 0x40))
        bCompression |= 0x80;
    p->bCompressionFlags = bCompression;
    p->bUltraSonicSensorCount = bUltraSonicSensorCount;
    Store32(&p->dwCapabilityG, dw[G]);
    // Each half of byte 153 has a valid bit and a 3-bit code: the upper adds code * 8 + 8, the
    // lower code + 1. 0xA9 gives 24 + 2 = 26; the maximum of 72 fits the byte.
    uint8_t bSize = 0;
    if (I.Bit(153, 0x80))
        bSize = uint8_t(bSize + ((I[153] & 0x70) >> 4) * 8 + 8);
    if (I.Bit(153, 0x08))
        bSize = uint8_t(bSize + (I[153] & 7) + 1);
    p->bSizeCodes = bSize;
    // Byte 154 is split the same way, but only codes 0 and 1 add a bit. 0x98 has upper code 1 and
    // lower code 0 and gives 0x21.
    uint8_t bFill = 0;
    if (I.Bit(154, 0x80))
        bFill |= ((I[154] >> 4) & 7) == 0 ? 0x10 : ((I[154] >> 4) & 7) == 1 ? 0x20 : 0;
    if (I.Bit(154, 0x08))
        bFill |= (I[154] & 7) == 0 ? 1 : (I[154] & 7) == 1 ? 2 : 0;
    p->bFillCodes = bFill;
    // This changes the caller's record. For unit 0 that is the shared InquiryData, so the change
    // outlasts the call; the mapping above does not read byte 53.
    if (I.Bit(94, 0x80))
        pInquiry->bData[53] = 0;
}

bool GetLogicalScannerAbility(tagScannerAbility* pAbility, uint8_t bUnit)
{
    return ClassicExport({"GetLogicalScannerAbility"}, [&] {
        return LogicalAbility(pAbility, bUnit, [&](IoObject&, const LX_InquiryData* pLocal) {
            LX_InquiryData copy = pLocal ? *pLocal : InquiryData;
            InquiryToScannerAbility(&copy, pAbility);
            const size_t n = FormalNameLength();
            if (n) {
                // The name is cut at 8 bytes and then has no terminator; clearing first removes
                // the tail of a longer product name.
                memset(pAbility->szProductName, 0, sizeof pAbility->szProductName);
                memcpy(pAbility->szProductName, NvmScanner.FormalName, n < 8 ? n : 8);
            }
        });
    });
}

bool GetLogicalScannerAbilityEx(SCANNERABILITYEX* pAbility, uint8_t bUnit)
{
    return ClassicExport({"GetLogicalScannerAbilityEx"}, [&] {
        return LogicalAbility(pAbility, bUnit, [&](IoObject& io, LX_InquiryData* pLocal) {
            InquiryToScannerAbilityEx(pLocal ? pLocal : &InquiryData, pAbility);
            // The name field and the bytes after it up to the revision hold 20,
            // but the NVM record's name has 16.
            const size_t n = FormalNameLength();
            if (n) {
                uint8_t* pName = reinterpret_cast<uint8_t*>(pAbility) + offsetof(SCANNERABILITYEX, szProduct);
                memset(pName, 0, offsetof(SCANNERABILITYEX, szRevision) - offsetof(SCANNERABILITYEX, szProduct));
                memcpy(pName, NvmScanner.FormalName, n);
            }
            // The interface text is matched on its first three letters in either case. With the
            // feature both fields hold plain USB; otherwise the device's two texts are copied as
            // far as they fit.
            if (strncasecmp(io.szInterface, "usb", 3) == 0 && Has(DF_InterfaceTextUSB)) {
                memset(pAbility->szInterface, 0, sizeof pAbility->szInterface);
                memset(pAbility->szInterfaceType, 0, sizeof pAbility->szInterfaceType);
                memcpy(pAbility->szInterface, "USB", 3);
                memcpy(pAbility->szInterfaceType, "USB", 3);
            } else {
                CopyName(pAbility->szInterface, io.szInterface);
                CopyName(pAbility->szInterfaceType, io.szInterface2);
            }
        });
    });
}

// Unit 0 selects the stored inquiry. There is no frame of its own here, so the log shows the
// logical export's name.
bool GetScannerAbility(tagScannerAbility* pAbility)
{
    return GetLogicalScannerAbility(pAbility, 0);
}

bool GetScannerAbilityEx(SCANNERABILITYEX* pAbility)
{
    return GetLogicalScannerAbilityEx(pAbility, 0);
}
