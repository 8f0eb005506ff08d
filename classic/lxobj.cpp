/*
 * Turns long status codes into the short code and the text that callers read. A single static
 * table holds both, and the same row search serves the static lookup, the object's short code and
 * its text. GetStatus and GetDescription read dwStatusLong and first test for the
 * position-numbered jams, which have no rows of their own. Both need that test, or a jam could
 * show short code 103 beside the text "Unknown". Nothing here changes the table or the object.
 */
#include "classic/lxobj.h"

namespace {

// Paper jams with a position number; GetStatus and GetDescription take them as one.
constexpr uint32_t kJamFirst = 3301;
// The range includes this last value: 3399 is still a jam, while 3400 goes to the table.
constexpr uint32_t kJamLast = 3399;
constexpr uint32_t kJamShort = 103;

// The first row of the long code; lookups stop at the end row, so the second
// row of 3004 and the end row itself are never found.
const LXErrorTableRow* FindRow(uint32_t dwLong)
{
    // The end mark in dwShort stops the walk, so the end row must stay last. The rows need not be
    // sorted by long code: 2024 stands before 2023.
    for (const LXErrorTableRow* p = LXObj::ErrorTable; p->dwShort != LXLLD_ERROR_TABLE_END; ++p)
        if (p->dwLong == dwLong)
            return p;
    return nullptr;
}

bool IsPositionedJam(uint32_t dwLong) { return dwLong >= kJamFirst && dwLong <= kJamLast; }

} // namespace

// Short codes repeat (2013, 2029 and 3205 all give 103), so a short code can't be turned back into
// a long one. All 64 places are taken, so a new row needs LXLLD_ERROR_TABLE_ROWS and the size
// assert in the header raised with it.
const LXErrorTableRow LXObj::ErrorTable[LXLLD_ERROR_TABLE_ROWS] = {
    {0, 0, "OK"},
    {150, 2000, "Driver Busy"},
    {162, 2001, "Scanner Busy"},
    {162, 2002, "IO Port busy"},
    {131, 2003, "HandShake Time Out"},
    {155, 2004, "Scanner Connect Failed"},
    {151, 2005, "Parameter Check Error"},
    {127, 2006, "Allocate Memory Failed"},
    {178, 2007, "Lamp Error"},
    {179, 2008, "Scanner locked"},
    {164, 2009, "Scanner Warm up"},
    {159, 2010, "Read Abort"},
    {2, 2011, "Register R/W Verify Failed"},
    {2, 2012, "Memory RW Verify Failed"},
    {103, 2013, "Paper Jam"},
    {104, 2014, "ADF Cover Open"},
    {105, 2015, "No paper in ADF"},
    {107, 2016, "no Transparancy kit"},
    {108, 2017, "Transparancy Kit power off"},
    {125, 2018, "not find winaspi"},
    {129, 2019, "not find scanner"},
    {7, 2020, "calibration fail"},
    {176, 2021, "Back to Home Position Failed"},
    {184, 2022, "end of page"},
    {109, 2024, "Write NVRAM error"},
    {250, 2023, "System error"},
    {123, 2999, "unknow error"},
    {5, 3004, "RAM error"},
    {189, 2027, "EOP+Multifeed"},
    {173, 173, "Read data time out"},
    {172, 172, "Send data time out"},
    {104, 2028, "Endorser ADF Cover Open"},
    {103, 2029, "Endorser Paper Jam"},
    {253, 2033, "Occur skew"},
    {154, 2036, "Ultrasonic error"},
    {154, 2037, "AFE R/W test error"},
    {190, 3001, "Flatbed Home Sensor Error"},
    {191, 3002, "ADF Home Sensor Error"},
    {192, 3003, "Flatbed DRAM Error"},
    {193, 3004, "ADF DRAM Error"},
    {194, 3005, "Flatbed Lamp Error"},
    {195, 3006, "ADF Lamp Error"},
    {195, 3010, "ADF Rear Lamp Error"},
    {196, 196, "Flatbed cover open"},
    {187, 3101, "Multiple feed"},
    {7, 3201, "Manual Calibration Fail"},
    {7, 3202, "Manual Cali. Fail-Lead Edge"},
    {7, 3203, "Manual Cali. Fail-Side Edge"},
    {7, 3204, "Manual Cali. Fail-Shading"},
    {103, 3205, "Paper Jam 2"},
    {103, 3206, "Paper Jam 3"},
    {103, 3207, "Paper Jam 4"},
    {8, 3208, "Pick Up Roller"},
    {103, 3211, "Next page miss feed"},
    {103, 3212, "Next page too close"},
    {197, 3500, "IP format incorrect"},
    {198, 3501, "Invalid IP getway"},
    {199, 3502, "Invalid IP mask"},
    {200, 3503, "Invalid IP"},
    {201, 3504, "Discontinuous mask"},
    {153, 64001, "Start of page"},
    {153, 64002, "Multiple SOP and EOP"},
    {153, 64003, "Multiple EOP"},
    {LXLLD_ERROR_TABLE_END, LXLLD_ERROR_TABLE_END, ""},
};

uint32_t LXObj::GetShortStatusFromLong(uint32_t dwLong)
{
    const LXErrorTableRow* p = FindRow(dwLong);
    // Long code 2999 gives 123 through its own row, so 123 alone doesn't tell it from a code
    // without a row.
    return p ? p->dwShort : LXLLD_SHORT_UNKNOWN;
}

uint32_t LXObj::GetStatus() const
{
    // With 3305 in the object this gives 103, while GetShortStatusFromLong(3305) finds no row and
    // gives 123.
    return IsPositionedJam(dwStatusLong) ? kJamShort : GetShortStatusFromLong(dwStatusLong);
}

const char* LXObj::GetDescription() const
{
    if (IsPositionedJam(dwStatusLong))
        return "Paper Jam";
    const LXErrorTableRow* p = FindRow(dwStatusLong);
    // The text lies in the static table or in a literal, so the caller must not free it, and it
    // outlives the object.
    return p ? p->szText : "Unknown";
}
