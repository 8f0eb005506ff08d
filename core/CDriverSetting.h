// What the host passed to LXInitializeDriverEx: in this release the
// enumeration flags, which the USB and network transports consult.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The host's settings record (little-endian). Every version begins with these two fields.
struct DRIVERSETTING_HEADER {
    uint16_t wVersion;                // 200 or 300
    uint16_t wSize;                   // as the host filled the record
};

// Version 200: accepted, nothing in it is taken.
struct DRIVERSETTING_VER200 {
    DRIVERSETTING_HEADER Header;
    char* pszSavePath;
    char* pszCachePath;
    uint32_t dwGrantDevCount;
    int* pGrantDevFd;
    uint8_t bReserved32[250];
};

// Version 300: only the flags byte is read.
struct DRIVERSETTING_VER300 {
    DRIVERSETTING_HEADER Header;
    uint8_t bFlags;                   // LX_ENUM_*; 0 enumerates everything
};

#pragma pack(pop)

static_assert(sizeof(DRIVERSETTING_VER200) == 282, "settings record version 200");
static_assert(offsetof(DRIVERSETTING_VER200, pszCachePath) == 12);
static_assert(offsetof(DRIVERSETTING_VER200, dwGrantDevCount) == 20);
static_assert(offsetof(DRIVERSETTING_VER200, pGrantDevFd) == 24);
static_assert(offsetof(DRIVERSETTING_VER300, bFlags) == 4);

constexpr uint16_t LX_DRIVERSETTING_V200 = 200;
constexpr uint16_t LX_DRIVERSETTING_V300 = 300;
constexpr uint16_t LX_DRIVERSETTING_V200_SIZE = 282;
constexpr uint16_t LX_DRIVERSETTING_V300_SIZE = 283;   // smallest declared size accepted

class CDriverSetting {
public:
    // Takes the host's record; false for another version or too small a size.
    bool Initialize(const void* pRecord);
    // The enumeration flags (LX_ENUM_* of device/LxIoTransport.h).
    uint8_t GetFlags() const { return m_bFlags; }

private:
    uint8_t m_bFlags = 0;
};

// The settings of LXInitializeDriverEx; null without a settings record.
extern CDriverSetting* pCDriverSetting;
