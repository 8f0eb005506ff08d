// The sense table, over the sense record alone.
#include "single/MobuCommand.h"
#include "single/MobuGlobals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row holds the sense bytes to plant and the answer to expect. blResult is the return value of
// ProcessSense and dwCode the code read back afterwards; the rows with true also demand code 0.
struct SenseCase {
    uint8_t bResponse;
    uint8_t bKey;
    // ASC in the high byte and ASCQ in the low one: 0x1502 goes to byte 12 as 0x15 and to byte 13
    // as 0x02.
    uint16_t wAscAscq;
    bool blResult;
    uint32_t dwCode;
};

// The second row shows the order of the decisions: 0x71 with the listed pair 0x8001 must give 113,
// while the same pair under 0x70 gives 2013, so the response code is judged before the pair.
const SenseCase kCases[] = {
    // The response code alone.
    {0x00, 0, 0x0000, true, 0}, {0x71, 2, 0x8001, false, 113}, {0xF1, 0, 0x0000, false, 113},
    // The key alone, with ASC/ASCQ 0x0000.
    {0x70, 0, 0x0000, false, 2999}, {0x70, 1, 0x0000, true, 0}, {0x70, 2, 0x0000, false, 2009},
    {0x70, 3, 0x0000, false, 2004}, {0x70, 4, 0x0000, false, 2004}, {0x70, 5, 0x0000, false, 2005},
    {0x70, 6, 0x0000, false, 2004}, {0x7F, 9, 0x0000, false, 2004}, {0x70, 11, 0x0000, false, 2010},
    {0x70, 7, 0x0000, true, 0}, {0x70, 0x12, 0x0000, false, 2009},
    // Every pair of the table; the key does not matter.
    {0x70, 1, 0x1502, false, 3001}, {0x70, 2, 0x1503, false, 3002}, {0x70, 3, 0x1504, false, 2008},
    {0x70, 5, 0x1A00, false, 2005}, {0x70, 5, 0x2000, false, 2005}, {0x70, 5, 0x2600, false, 2005},
    {0x70, 5, 0x2601, false, 2005}, {0x70, 5, 0x2602, false, 2005}, {0x70, 5, 0x2C02, false, 2005},
    {0x70, 4, 0x4401, false, 3003}, {0x70, 4, 0x4402, false, 3004}, {0x70, 4, 0x4403, false, 3004},
    {0x70, 6, 0x6000, false, 2007}, {0x70, 6, 0x6001, false, 3005}, {0x70, 6, 0x6002, false, 3006},
    {0x70, 6, 0x6200, false, 2021}, {0x70, 3, 0x8001, false, 2013}, {0x70, 3, 0x8002, false, 2014},
    {0x70, 3, 0x8003, false, 2015}, {0x70, 3, 0x8004, false, 2022}, {0x70, 3, 0x8005, false, 3101},
    {0x70, 3, 0x8009, false, 2013}, {0x70, 3, 0x800A, false, 64001}, {0x70, 3, 0x800B, false, 64002},
    {0x70, 3, 0x800C, false, 64003}, {0x70, 3, 0x800D, false, 3201}, {0x70, 3, 0x800E, false, 3202},
    {0x70, 3, 0x800F, false, 3203}, {0x70, 3, 0x8010, false, 3204}, {0x70, 3, 0x8011, false, 3205},
    {0x70, 3, 0x8012, false, 3206}, {0x70, 3, 0x8013, false, 3207}, {0x70, 3, 0x8015, false, 2027},
    {0x70, 3, 0x8016, false, 3500}, {0x70, 3, 0x8017, false, 3501}, {0x70, 3, 0x8018, false, 3502},
    {0x70, 3, 0x8019, false, 3503}, {0x70, 3, 0x801A, false, 3504}, {0x70, 3, 0x801C, false, 2033},
    {0x70, 3, 0x801D, false, 3211}, {0x70, 3, 0x801F, false, 3212}, {0x70, 3, 0x8023, false, 2040},
    {0x70, 2, 0x9000, false, 2001}, {0x70, 2, 0xA001, false, 2001}, {0x70, 2, 0x9001, false, 3012},
    // Pairs of the other classic table and unlisted ones: a general failure, even with key 1.
    {0x70, 3, 0x1505, false, 2999}, {0x70, 2, 0x6003, false, 2999}, {0x70, 3, 0x8007, false, 2999},
    {0x70, 1, 0x2900, false, 2999}, {0x70, 3, 0x8014, false, 2999}, {0x70, 3, 0x8020, false, 2999},
};

} // namespace

TEST(MobuSenseTest, EverySenseGivesItsCode)
{
    for (const SenseCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.bResponse) << "/" << int(c.bKey) << "/" << c.wAscAscq);
        // SenseData is shared with the driver code and outlives a row, so it is zeroed before the
        // next bytes go in.
        std::memset(SenseData, 0, sizeof SenseData);
        SenseData[0] = c.bResponse;
        // Key 0x12 becomes 0xB2 here and must still act as key 2, giving 2009.
        SenseData[2] = static_cast<unsigned char>(c.bKey | 0xA0);   // only the low nibble is the key
        SenseData[12] = static_cast<unsigned char>(c.wAscAscq >> 8);
        SenseData[13] = static_cast<unsigned char>(c.wAscAscq);
        // The same in all rows, those expecting success included, so this value alone must not
        // cause a failure.
        SenseData[21] = 0xFF;
        // No row expects 77. A call that leaves the code untouched therefore fails its row, and a
        // successful one has to write 0 itself.
        MobuSetErrCode(77);
        EXPECT_EQ(ProcessSense(), c.blResult);
        EXPECT_EQ(MobuErrCode(), c.dwCode);
    }
}
