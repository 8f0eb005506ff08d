// The two ability records made from INQUIRY records: an all-zero record and
// a realistic one give the expected records byte for byte; each row of the
// table sets one INQUIRY bit or value over both and names every record byte
// and flag bit that changes with it, so a misplaced offset or bit shows.
#include "single/MobuApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// I[n] = I[n] & bAnd | bOr.
struct Mut {
    // The mask works first and the new bits go in after it, so 0xFF keeps the rest of the byte and
    // 0 replaces it whole.
    uint8_t n, bAnd, bOr;
};
// Over the realistic record, where I[39] is 0x30, Bits(39, 0x80) gives 0xB0: bits that are already
// set stay.
Mut Bits(uint8_t n, uint8_t mask) { return {n, 0xFF, mask}; }
// The complement is computed as an int, so it needs the cast back to a byte before it can stand in
// the braces; mask 0x20 gives 0xDF.
Mut Unset(uint8_t n, uint8_t mask) { return {n, static_cast<uint8_t>(~mask), 0}; }
Mut Byte(uint8_t n, uint8_t v) { return {n, 0, v}; }

// A record field after the change: its value, or bits added to or dropped from a flag word.
struct Change {
    // Is fits a field that the change decides alone. Adds and Drops leave the other bits of a flag
    // word as the base record had them, so one row holds over both bases even where a bit is
    // already set or clear.
    enum Op { Is, Adds, Drops } op;
    // The offset is in bytes from the start of the record and the width is 1, 2 or 4, never more
    // than v holds.
    uint8_t bOffset, bWidth;
    uint32_t v;
};
Change Is8(uint8_t o, uint32_t v) { return {Change::Is, o, 1, v}; }
Change Is16(uint8_t o, uint32_t v) { return {Change::Is, o, 2, v}; }
Change Adds(uint8_t o, uint32_t v) { return {Change::Adds, o, 4, v}; }
Change Drops(uint8_t o, uint32_t v) { return {Change::Drops, o, 4, v}; }

// The flag words of the extended record.
constexpr uint8_t A = 68, B = 72, E = 114, F = 118;

using Muts = std::vector<Mut>;
using Changes = std::vector<Change>;

// No terminator is added, and text that is shorter than its field leaves the rest of the field as
// it was. A row that must replace a whole field therefore pads its text with blanks.
void Append(Muts& m, uint8_t n, const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        m.push_back(Byte(static_cast<uint8_t>(n + i), static_cast<uint8_t>(text[i])));
}
// INQUIRY words have their high byte first: 300 is 0x012C, so Word(40, 300) puts 0x01 in I[40] and
// 0x2C in I[41].
Muts Word(uint8_t n, uint16_t w) { return {Byte(n, uint8_t(w >> 8)), Byte(uint8_t(n + 1), uint8_t(w))}; }
// The length comes from the string object, not from a terminator, so callers that expect zero
// bytes in the record build the string with an explicit length.
Changes Text(uint8_t o, const std::string& text)
{
    Changes c;
    for (size_t i = 0; i < text.size(); ++i)
        c.push_back(Is8(static_cast<uint8_t>(o + i), static_cast<uint8_t>(text[i])));
    return c;
}
// The parts keep their order. This matters when two of them touch one byte, because the later
// change then works on the result of the earlier one.
Muts Join(std::initializer_list<Muts> parts)
{
    Muts m;
    for (const Muts& p : parts)
        m.insert(m.end(), p.begin(), p.end());
    return m;
}

// Record offsets need not be aligned for their width, so the fields are copied in and out with
// memcpy. The low bytes of v are taken as the field, which holds on a little-endian machine.
void Apply(std::vector<uint8_t>& record, const Changes& changes)
{
    for (const Change& c : changes) {
        // Narrow fields fill only the low bytes, so the others must start at zero.
        uint32_t v = 0;
        std::memcpy(&v, &record[c.bOffset], c.bWidth);
        // Is ignores the value just read; the two flag operations build on it.
        v = c.op == Change::Is ? c.v : c.op == Change::Adds ? v | c.v : v & ~c.v;
        std::memcpy(&record[c.bOffset], &v, c.bWidth);
    }
}

// The record is taken by value, so a base can serve many rows without carrying one row's change
// into the next.
LX_InquiryData Mutate(LX_InquiryData inquiry, const Muts& muts)
{
    for (const Mut& m : muts)
        inquiry.bData[m.n] = static_cast<uint8_t>((inquiry.bData[m.n] & m.bAnd) | m.bOr);
    return inquiry;
}

// The whole structure is compared byte by byte, so it is zeroed before the mapping: a byte that
// the mapping does not write then has a known value.
std::vector<uint8_t> Small(LX_InquiryData inquiry)
{
    tagScannerAbility a;
    std::memset(&a, 0, sizeof a);
    InquiryToScannerAbility(&inquiry, &a);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    // Two pointers in the braces choose the vector's range constructor, which copies every byte of
    // the structure.
    return {p, p + sizeof a};
}

// The mapping can write to the INQUIRY record it is given, as the test of the limits shows for
// I[53]. Passing the record by value keeps that away from the caller's base.
std::vector<uint8_t> Ex(LX_InquiryData inquiry)
{
    SCANNERABILITYEX a;
    std::memset(&a, 0xEE, sizeof a);   // the mapping zeroes it first
    InquiryToScannerAbilityEx(&inquiry, &a);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    return {p, p + sizeof a};
}

LX_InquiryData Zero()
{
    LX_InquiryData i;
    std::memset(&i, 0, sizeof i);
    return i;
}

// A scanner's record: blank-padded texts, resolution words, limits and a few capabilities.
LX_InquiryData Realistic()
{
    // Bits that override other fields are left clear here: I[39] bit 7, which zeroes the fields of
    // W[77] and W[79], and I[128] bit 6, which would alter the value that the kind rows expect.
    // I[39] is 0x30, so bit 5 is set and the resolutions come from the words at 40 to 46.
    Muts m = Join({Word(40, 300), Word(42, 600), Word(44, 600), Word(46, 1200), Word(48, 0x4000), Word(75, 7),
                   Word(77, 0x1234), Word(79, 0x0102), Word(81, 2550), Word(83, 3508), Word(85, 2550), Word(87, 4200),
                   Word(89, 300)});
    // Eight characters fill I[8] to I[15] right up to the product text, which in turn fills its 16
    // bytes up to the revision at 32.
    Append(m, 8, "SIMVENDR");
    Append(m, 16, "Teton 2         ");
    Append(m, 32, "1.00");
    for (Mut x : {Byte(0, 6), Byte(4, 160), Byte(38, 6), Byte(39, 0x30), Byte(50, 0x05), Byte(52, 0x10),
                  Byte(54, 1), Byte(55, 1), Byte(56, 2), Byte(57, 8), Byte(58, 8), Byte(59, 8), Byte(60, 0x40),
                  Byte(61, 0x90), Byte(62, 0x80), Byte(63, 2), Byte(92, 3), Byte(93, 0x80), Byte(94, 0x02),
                  Byte(128, 0x01), Byte(129, 0x88)})
        m.push_back(x);
    return Mutate(Zero(), m);
}

// Fields not named are expected to be zero, and n is the exact size of the structure, since
// vectors of different length never compare equal.
std::vector<uint8_t> Record(size_t n, const Changes& fields)
{
    std::vector<uint8_t> r(n, 0);
    Apply(r, fields);
    return r;
}

TEST(MobuAbilityTest, AnAllZeroInquiryGivesTheRecordsConstants)
{
    // The 0xFFF4 comes from W[83] less 12 in 16 bits: 0 - 12 wraps to 65524.
    EXPECT_EQ(Small(Zero()), Record(44, {Is8(18, 136), Is8(19, 1), Is8(20, 0x80), Is16(24, 0xFFF4), Is8(32, 1),
                                         Is8(33, 1)}));
    EXPECT_EQ(Ex(Zero()),
              Record(142, {Is8(60, 1), Is8(61, 2), Is8(62, 3), Is8(63, 4), Is8(64, 5), Is8(106, 5), Is8(107, 0),
                           Is16(82, 0xFFF4), Is16(98, 0x80), Is8(134, 0x0A), Adds(A, 0x037D8005),
                           Adds(B, 0x83418BF7), Adds(E, 0x40000), Adds(F, 0x800)}));
}

// The expected record is the mapping's own result for the unchanged base with the row's changes
// applied. A field that moves without being named in the row fails the comparison just as a
// missing change does.
TEST(MobuAbilityTest, EachInquiryBitAndValueReachesItsFieldsAndNoOthers)
{
    struct Row {
        const char* pszCase;
        Muts muts;
        // An empty list means that this record must not change at all.
        Changes small;
        Changes ex;
    };
    // The texts are built beforehand because Append works on an existing list. Each vendor text
    // has all 8 characters, so nothing of the realistic vendor name remains behind it.
    Muts product, revision, vendor, shortVendor, blankVendor;
    Append(product, 16, "ABCDEFGH");
    Append(revision, 32, "9.87");
    Append(vendor, 8, "ABCDEFGH");
    Append(shortVendor, 8, "AB C    ");
    Append(blankVendor, 8, "        ");
    // The small record keeps one character less than the product and revision fields, to make room
    // for a zero, while the extended one keeps them whole and shortens the vendor instead.
    // Trailing blanks go, inner ones stay. With I[39] bit 5 clear, each resolution is I[38] times
    // 100, so 12 gives 1200. W[83] = 0x1000 gives 0x0FF4, and 5 wraps to 0xFFF9. The last row sets
    // the bits that must have no effect.
    const Row rows[] = {
        // Texts.
        {"product", product, Text(0, std::string("ABCDEFG\0", 8)), Text(12, "ABCDEFGH")},
        {"revision", revision, Text(8, std::string("9.8\0", 4)), Text(32, "9.87")},
        {"vendor of 8 characters", vendor, {}, Text(0, std::string("ABCDEFG\0", 8))},
        {"vendor with trailing blanks", shortVendor, {}, Text(0, std::string("AB C\0\0\0\0", 8))},
        {"blank vendor", blankVendor, {}, Text(0, std::string(8, '\0'))},
        // Values.
        {"W[89]", Word(89, 0x0258), {Is16(12, 600)}, {Is16(88, 600)}},
        {"resolution words", Join({{Bits(39, 0x20)}, Word(40, 150), Word(42, 300), Word(44, 1200), Word(46, 2400)}),
         {Is16(14, 1200), Is16(16, 2400)},
         {Is16(90, 150), Is16(92, 300), Is16(94, 1200), Is16(96, 2400)}},
        {"I[38] x 100", {Unset(39, 0x20), Byte(38, 12)}, {Is16(14, 1200), Is16(16, 1200)},
         {Is16(90, 1200), Is16(92, 1200), Is16(94, 1200), Is16(96, 1200)}},
        {"I[60] bit 6", {Byte(60, 0x40)}, {Is8(18, 137)}, {Is8(104, 0x40)}},
        {"I[60] other bits", {Byte(60, 0xBF)}, {Is8(18, 136)}, {Is8(104, 0xBF)}},
        {"kind 0x10", {Byte(36, 0x10)}, {Is8(20, 0xC0)}, {Is16(98, 0xC0)}},
        {"kind 0x10 among other bits", {Byte(36, 0x9F)}, {Is8(20, 0xC0)}, {Is16(98, 0xC0)}},
        {"kind 0x20", {Byte(36, 0x20)}, {Is8(20, 0xA0)}, {Is16(98, 0xA0)}},
        {"kind 0x50", {Byte(36, 0x50)}, {Is8(20, 0xA0)}, {Is16(98, 0xA0)}},
        {"kind 0x30", {Byte(36, 0x30)}, {Is8(20, 0x80)}, {Is16(98, 0x80)}},
        {"I[128] bit 6", {Bits(128, 0x40)}, {Is8(20, 0x90)}, {Is16(98, 0x90), Adds(E, 0x800000)}},
        {"I[62]", {Byte(62, 0x64)}, {Is8(21, 0x64)}, {Is16(100, 0x64)}},
        {"W[81]", Word(81, 0x1234), {Is16(22, 0x1234)}, {Is16(80, 0x1234)}},
        {"W[83]", Word(83, 0x1000), {Is16(24, 0x0FF4)}, {Is16(82, 0x0FF4)}},
        {"W[83] below 12 wraps", Word(83, 5), {Is16(24, 0xFFF9)}, {Is16(82, 0xFFF9)}},
        {"W[85]", Word(85, 0x0A0B), {Is16(26, 0x0A0B)}, {Is16(84, 0x0A0B)}},
        {"W[87]", Word(87, 0x0C0D), {Is16(28, 0x0C0D)}, {Is16(86, 0x0C0D)}},
        {"W[87] 0xFFFF", Word(87, 0xFFFF), {Is16(28, 0xFFFF)}, {Is16(86, 0xFFFF), Adds(A, 0x400)}},
        {"I[63]", {Byte(63, 9)}, {Is8(31, 9)}, {Is8(106, 5)}},
        {"W[77], W[79]", Join({Word(77, 0x0506), Word(79, 0x0708)}), {Is16(34, 0x0506), Is16(36, 0x0708)},
         {Is16(122, 0x0506), Is16(124, 0x0708)}},
        {"W[75]", Word(75, 0x4321), {}, {Is16(126, 0x4321)}},
        {"I[92]", {Byte(92, 0x5A)}, {}, {Is8(128, 0x5A)}},
        {"I[129]", {Byte(129, 0xC3)}, {}, {Is8(131, 0xC3)}},
        {"I[61]", {Byte(61, 0x33)}, {}, {Is8(105, 0x33)}},
        {"pixel multiples", {Byte(54, 11), Byte(55, 12), Byte(56, 13), Byte(57, 14), Byte(58, 15), Byte(59, 16)}, {},
         {Is8(110, 11), Is8(109, 12), Is8(113, 13), Is8(108, 14), Is8(111, 15), Is8(112, 16)}},
        {"I[48], I[53], I[64..72] and I[91] are not in the records",
         Join({Word(48, 0x2000), {Byte(53, 7), Byte(64, 3), Byte(65, 9), Byte(72, 9), Byte(91, 7)}}), {}, {}},
        // Flags, and the fields they gate.
        {"I[39] bit 7", {Bits(39, 0x80)}, {}, {Is16(122, 0), Is16(124, 0), Drops(A, 0x5), Drops(B, 0x1000000)}},
        {"I[39] bit 6", {Bits(39, 0x40)}, {}, {Drops(A, 0x100000)}},
        {"I[39] bit 4", {Bits(39, 0x10)}, {}, {Adds(E, 0x2)}},
        {"I[39] bit 1", {Bits(39, 0x02)}, {}, {Adds(E, 0x200)}},
        {"I[39] bit 0", {Bits(39, 0x01)}, {}, {Adds(E, 0x200)}},
        {"I[50] bit 7", {Bits(50, 0x80)}, {}, {Adds(A, 0x10000000), Adds(B, 0x300000)}},
        {"I[50] bit 6", {Bits(50, 0x40)}, {}, {Adds(A, 0x800000), Adds(B, 0x78000000)}},
        {"I[50] bit 4", {Bits(50, 0x10)}, {}, {Adds(B, 0x2000), Adds(E, 0x2)}},
        {"I[50] bit 3", {Bits(50, 0x08)}, {Is8(32, 0), Is8(33, 0)}, {Drops(A, 0x4C0000)}},
        {"I[50] bit 0", {Bits(50, 0x01)}, {}, {Adds(A, 0x04000000)}},
        {"I[51] bit 7", {Bits(51, 0x80)}, {}, {Adds(A, 0x2)}},
        {"I[51] bit 5", {Bits(51, 0x20)}, {}, {Adds(A, 0x100)}},
        {"I[51] bit 4", {Bits(51, 0x10)}, {}, {Adds(A, 0x20000000)}},
        {"I[51] bit 3", {Bits(51, 0x08)}, {}, {Adds(A, 0x9)}},
        {"I[51] bit 1", {Bits(51, 0x02)}, {}, {Adds(E, 0x800), Adds(F, 0x1000)}},
        {"I[51] bit 0", {Bits(51, 0x01)}, {}, {Adds(E, 0x8)}},
        {"I[52] bit 7", {Bits(52, 0x80)}, {}, {Adds(A, 0x10)}},
        {"I[52] bit 6", {Bits(52, 0x40)}, {}, {Adds(A, 0x80)}},
        {"I[52] bit 4", {Bits(52, 0x10)}, {}, {Adds(A, 0x1000), Adds(F, 0x1)}},
        {"I[52] bit 3", {Bits(52, 0x08)}, {}, {Adds(A, 0x2000)}},
        {"I[52] bit 1", {Bits(52, 0x02)}, {}, {Adds(A, 0x4000), Adds(F, 0x80000000)}},
        {"I[52] bit 0", {Bits(52, 0x01)}, {}, {Adds(E, 0x80), Adds(F, 0x4)}},
        {"I[93] bit 7", {Bits(93, 0x80)}, {}, {Adds(E, 0x20), Adds(F, 0x8)}},
        {"I[93] bit 5", {Bits(93, 0x20)}, {}, {Adds(A, 0x10)}},
        {"I[93] bit 4", {Bits(93, 0x10)}, {}, {Adds(F, 0x430)}},
        {"I[93] bit 3", {Bits(93, 0x08)}, {}, {Adds(E, 0x60), Adds(F, 0x40)}},
        {"I[93] bit 2", {Bits(93, 0x04)}, {}, {Adds(E, 0x100)}},
        {"I[93] bit 1", {Bits(93, 0x02)}, {}, {Adds(E, 0x400), Adds(F, 0x10)}},
        {"I[93] bit 0", {Bits(93, 0x01)}, {}, {Adds(E, 0x1000)}},
        {"I[94] bit 6", {Bits(94, 0x40)}, {}, {Adds(E, 0x10)}},
        {"I[94] bit 2", {Bits(94, 0x04)}, {}, {Adds(F, 0x8080)}},
        {"I[94] bit 1", {Bits(94, 0x02)}, {}, {Adds(F, 0x100)}},
        {"I[95] bit 6", {Bits(95, 0x40)}, {}, {Adds(F, 0x4000)}},
        {"I[128] bit 5", {Bits(128, 0x20)}, {}, {Adds(E, 0x02000000)}},
        {"I[128] bit 4", {Bits(128, 0x10)}, {}, {Adds(E, 0x400000)}},
        {"bits no row reads", {Bits(50, 0x26), Bits(51, 0x44), Bits(52, 0x24), Bits(94, 0xB9), Bits(95, 0xBF),
                               Bits(128, 0x8F)}, {}, {}},
    };
    // The zero base shows what a bit does alone, the realistic one that the effect is the same
    // among other capabilities.
    for (const auto& base : {Zero(), Realistic()}) {
        const std::vector<uint8_t> small = Small(base), ex = Ex(base);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.pszCase);
            std::vector<uint8_t> wantSmall = small, wantEx = ex;
            Apply(wantSmall, r.small);
            Apply(wantEx, r.ex);
            // The change goes into a fresh copy of the base, so the rows do not depend on their
            // order.
            const LX_InquiryData changed = Mutate(base, r.muts);
            EXPECT_EQ(Small(changed), wantSmall);
            EXPECT_EQ(Ex(changed), wantEx);
        }
    }
}

// Besides filling the record, the extended mapping leaves results in globals and in the INQUIRY
// record itself; those are checked here.
TEST(MobuAbilityTest, TheExtendedMappingSetsTheDriversLimitsAndFlags)
{
    struct Row {
        const char* pszCase;
        Muts muts;
        // A read size of 0 in W[48] becomes 0x80000, while 0x8000 is taken as it is. The width is
        // W[81] unchanged, so 0 stays 0.
        uint32_t dwMaxSizeRead, dwMaxWidth, dwOverScan;
        uint8_t bByte53;
    };
    const Row rows[] = {
        {"zero read size", {}, 0x80000, 0, 0, 0x77},
        {"read size and width", Join({Word(48, 0x8000), Word(81, 2550)}), 0x8000, 2550, 0, 0x77},
        {"over-scan", {Bits(128, 0x10)}, 0x80000, 0, 1, 0x77},
        {"I[94] bit 7 clears I[53]", {Bits(94, 0x80)}, 0x80000, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszCase);
        // Both start at 1, which no row expects, so a mapping that left them alone would show.
        MaxSizeRead = 1;
        scannermaxwidth = 1;
        // The mapping sets this flag but does not clear it, so the value left by an earlier row or
        // test has to be removed by hand.
        OverScanFlag = 0;
        LX_InquiryData inquiry = Mutate(Zero(), r.muts);
        // Written after the row's changes and not zero, so that both outcomes can be told apart:
        // kept as 0x77, or cleared by I[94] bit 7.
        inquiry.bData[53] = 0x77;
        SCANNERABILITYEX a;
        InquiryToScannerAbilityEx(&inquiry, &a);
        EXPECT_EQ(MaxSizeRead, r.dwMaxSizeRead);
        EXPECT_EQ(scannermaxwidth, r.dwMaxWidth);
        EXPECT_EQ(OverScanFlag, r.dwOverScan);
        EXPECT_EQ(inquiry.bData[53], r.bByte53);
    }
    // Set once, the over-scan flag stays.
    LX_InquiryData zero = Zero();
    SCANNERABILITYEX a;
    InquiryToScannerAbilityEx(&zero, &a);
    // The last row cleared the flag and had no over-scan bit, so it is still 0 here; a zero record
    // does not raise it.
    EXPECT_EQ(OverScanFlag, 0u);
    OverScanFlag = 1;
    InquiryToScannerAbilityEx(&zero, &a);
    EXPECT_EQ(OverScanFlag, 1u);
}

} // namespace
