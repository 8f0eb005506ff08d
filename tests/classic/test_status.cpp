// The status table: long codes to short codes and texts.
#include "classic/lxobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ClassicStatus, LongCodesGiveShortCodesAndTexts)
{
    // One long code with the two short codes it leads to, by way of an object and by way of the
    // static function. They differ only for the positioned paper jams.
    struct Case {
        uint32_t dwLong;
        uint32_t dwStatus;      // GetStatus
        uint32_t dwFromLong;    // GetShortStatusFromLong
        const char* pszText;
    };
    // Codes without a row share the short code 123 but not the text: 3450 gives one wording and
    // 2999 another.
    const Case cases[] = {
        {0, 0, 0, "OK"},
        {2019, 129, 129, "not find scanner"},
        {2006, 127, 127, "Allocate Memory Failed"},
        {3004, 5, 5, "RAM error"},                  // the first of its two rows
        {3301, 103, 123, "Paper Jam"},              // jams with a position: GetStatus only
        {3350, 103, 123, "Paper Jam"},
        {3399, 103, 123, "Paper Jam"},
        {3450, 123, 123, "Unknown"},
        {0xFFFF, 123, 123, "Unknown"},              // the end row is no row
        {2999, 123, 123, "unknow error"},
        {172, 172, 172, "Send data time out"},
        {64003, 153, 153, "Multiple EOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwLong);
        LXObj obj;
        obj.dwStatusLong = c.dwLong;
        EXPECT_EQ(obj.GetStatus(), c.dwStatus);
        EXPECT_EQ(LXObj::GetShortStatusFromLong(c.dwLong), c.dwFromLong);
        EXPECT_STREQ(obj.GetDescription(), c.pszText);
    }
}

TEST(ClassicStatus, TableEndsWithItsEndRowAndTextsAreZeroPadded)
{
    const LXErrorTableRow& end = LXObj::ErrorTable[LXLLD_ERROR_TABLE_ROWS - 1];
    EXPECT_EQ(end.dwShort, 0xFFFFu);
    EXPECT_EQ(end.dwLong, 0xFFFFu);
    EXPECT_STREQ(end.szText, "");
    // Stops one short of the end row, which is the only one allowed to hold 0xFFFF.
    for (uint32_t i = 0; i + 1 < LXLLD_ERROR_TABLE_ROWS; ++i) {
        const LXErrorTableRow& row = LXObj::ErrorTable[i];
        SCOPED_TRACE(row.szText);
        EXPECT_NE(row.dwShort, 0xFFFFu);
        const size_t n = std::strlen(row.szText);
        // A length below the array size proves that the terminator lies inside the row. It is an
        // ASSERT because the padding loop starts from that length.
        ASSERT_LT(n, sizeof row.szText);
        for (size_t k = n; k < sizeof row.szText; ++k)
            EXPECT_EQ(row.szText[k], '\0');
    }
    // The second row of 3004 is there, and never found.
    EXPECT_EQ(LXObj::ErrorTable[39].dwLong, 3004u);
    EXPECT_EQ(LXObj::ErrorTable[39].dwShort, 193u);
    EXPECT_STREQ(LXObj::ErrorTable[39].szText, "ADF DRAM Error");

    const LXObj fresh;
    EXPECT_EQ(fresh.dwStatusLong, 0u);
    EXPECT_EQ(fresh.dwReserved, 0u);
}
