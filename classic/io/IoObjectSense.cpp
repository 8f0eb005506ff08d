// The mapping of sense data to long codes, as data.
#include "classic/io/IoObject.h"

#include <cstddef>

namespace {

struct SenseKeyRow {
    uint8_t bKey;
    uint32_t dwLong;
};

// Keys missing here (1, 7, 8, 10 and 12 to 15) map to 0, which ProcessSense takes as success when
// the pair is zero too.
constexpr SenseKeyRow kSenseKeys[] = {
    {0, 2999}, {2, 2009}, {3, 2004}, {4, 2004}, {6, 2004}, {9, 2004}, {5, 2005}, {11, 2010},
};

struct SensePairRow {
    uint16_t wAscAscq;
    uint32_t dwLong;
};

constexpr uint16_t kPaperJamPair = 0x8001;
constexpr uint32_t kPaperJam = 2013;
constexpr uint32_t kPaperJamAt = 3300;   // plus the jam's position number

constexpr SensePairRow kSensePairs[] = {
    {0x1502, 3001}, {0x1503, 3002}, {0x1504, 2008}, {0x1505, 2036}, {0x1A00, 2005}, {0x2000, 2005},
    {0x2600, 2005}, {0x2601, 2005}, {0x2602, 2005}, {0x2C02, 2005}, {0x4401, 3003}, {0x4402, 3004},
    {0x4403, 2024}, {0x6000, 2007}, {0x6001, 3005}, {0x6002, 3006}, {0x6003, 3010}, {0x6200, 2021},
    {0x8002, 2014}, {0x8003, 2015}, {0x8004, 2022}, {0x8005, 3101}, {0x8007, 196},  {0x8009, 2013},
    {0x800A, 64001}, {0x800B, 64002}, {0x800C, 64003}, {0x800D, 3201}, {0x800E, 3202}, {0x800F, 3203},
    {0x8010, 3204}, {0x8011, 3205}, {0x8012, 3206}, {0x8013, 3207}, {0x8015, 2027}, {0x8016, 3500},
    {0x8017, 3501}, {0x8018, 3502}, {0x8019, 3503}, {0x801A, 3504}, {0x801C, 2033}, {0x801D, 3211},
    {0x801F, 3212}, {0x8023, 2040}, {0x9000, 2001}, {0xA001, 2001}, {0x9001, 3012},
};

} // namespace

// A non-zero pair overrides the key: key 2 alone gives 2009, but key 2 with pair 0x8003 gives
// 2015.
uint32_t ClassicSenseCode(const uint8_t* pbSense)
{
    uint32_t dwLong = 0;
    for (const SenseKeyRow& row : kSenseKeys)
        if (row.bKey == (pbSense[2] & 0x0F))
            dwLong = row.dwLong;
    uint16_t wPair = uint16_t(pbSense[12] << 8 | pbSense[13]);
    if (wPair == 0)
        return dwLong;
    // Handled before the table because the result depends on byte 3: 0 gives 2013, 4 gives 3304.
    // That byte is also the top byte of dwSenseInfo.
    if (wPair == kPaperJamPair)
        return pbSense[3] == 0 ? kPaperJam : kPaperJamAt + pbSense[3];
    for (const SensePairRow& row : kSensePairs)
        if (row.wAscAscq == wPair)
            return row.dwLong;
    // An unlisted pair ends here even if its key has a code of its own, so key 3 with an unknown
    // pair gives 2999, not 2004.
    return LXLLD_ERR_UNKNOWN;
}
