// The found-device record of lxlld: what a transport's listing fills, the
// device table matches and a command object keeps to re-open its device.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t LXLLD_INTERFACE_USB = 1;

#pragma pack(push, 1)
struct LxDrvDeviceInformation {
    char szDeviceName[256];   // the target id text
    char szVendorName[64];
    char szModelName[64];
    char szSerialNumber[128];
    uint16_t wVendorID;
    uint16_t wProductID;
    uint8_t bReserved516[124];
    uint32_t dwInterface;     // LXLLD_INTERFACE_USB
    uint32_t dwReserved644;
    uint8_t bReserved648[1400];
};
#pragma pack(pop)

static_assert(sizeof(LxDrvDeviceInformation) == 2048, "found-device record");
static_assert(offsetof(LxDrvDeviceInformation, szVendorName) == 256);
static_assert(offsetof(LxDrvDeviceInformation, szModelName) == 320);
static_assert(offsetof(LxDrvDeviceInformation, szSerialNumber) == 384);
static_assert(offsetof(LxDrvDeviceInformation, wVendorID) == 512);
static_assert(offsetof(LxDrvDeviceInformation, wProductID) == 514);
static_assert(offsetof(LxDrvDeviceInformation, dwInterface) == 640);
static_assert(offsetof(LxDrvDeviceInformation, dwReserved644) == 644);
