// The status holder of the classic driver: a plain base object of the
// command object, which keeps in it the long code of its last command. The
// table turns long codes into the short codes and texts that hosts read.
#pragma once

#include <cstdint>

// One row of the status table: short code, long code, text (zero-padded).
struct LXErrorTableRow {
    uint32_t dwShort;
    uint32_t dwLong;
    char szText[32];
};
static_assert(sizeof(LXErrorTableRow) == 40, "status table rows are 40 bytes");

constexpr uint32_t LXLLD_ERROR_TABLE_ROWS = 64;   // 63 codes and the end row
constexpr uint32_t LXLLD_ERROR_TABLE_END = 0xFFFF;
constexpr uint32_t LXLLD_SHORT_UNKNOWN = 123;      // a long code without a row

class LXObj {
public:
    LXObj() = default;

    // The short code and the text of the object's long status.
    uint32_t GetStatus() const;
    const char* GetDescription() const;
    // The short code of a long code, from the table alone.
    static uint32_t GetShortStatusFromLong(uint32_t dwLong);

    static const LXErrorTableRow ErrorTable[LXLLD_ERROR_TABLE_ROWS];

    uint32_t dwStatusLong = 0;   // long code of the last command; 0 = none
    uint32_t dwReserved = 0;
};
static_assert(sizeof(LXObj) == 8, "the status holder is two 32-bit words");
static_assert(sizeof(LXObj::ErrorTable) == 64 * 40, "the status table is 64 rows of 40 bytes");
