// The record of one enumerated device, as the transports fill it and the
// device manager keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

// Interface kinds.
constexpr uint32_t LX_INTERFACE_USB = 0x001;
constexpr uint32_t LX_INTERFACE_SCSI = 0x002;
// The kinds are not separate bits: 0x003 is the bits of USB and SCSI together, so compare a kind
// as a whole value.
constexpr uint32_t LX_INTERFACE_FIREWIRE = 0x003;
constexpr uint32_t LX_INTERFACE_DUALUSB = 0x101;
constexpr uint32_t LX_INTERFACE_TCPIP = 0x201;
constexpr uint32_t LX_INTERFACE_VIRTUAL = 0xF01;

#pragma pack(push, 1)
// Packed to a fixed 2052 bytes. The asserts below pin the offsets, so a field that grows must take
// its bytes from a reserved one.
struct LxDrvDeviceInformation {
    char szDeviceName[256];
    char szVendorName[64];
    char szModelName[64];
    char szSerialNumber[128];
    char szUsbSerialNumber[128];
    // Eight shared bytes, read according to dwInterfaceKind. With the TCP/IP kind, dwIPv4 covers
    // wVendorID and wProductID, which leaves wVendorID2 at byte 4 free for the port.
    union {
        struct {
            uint16_t wVendorID;
            uint16_t wProductID;
            uint16_t wVendorID2;   // TCP port for the TCP/IP kind
            uint16_t wProductID2;
        } usb;
        char szVendorText[8];      // SCSI and FireWire kinds
        // Octets 1, 2, 3, 4 are held as 0x04030201.
        uint32_t dwIPv4;           // TCP/IP kind, first octet in the lowest byte
    } id;
    char szProductText[120];
    uint32_t dwInterfaceKind;
    uint16_t wReserved;
    // Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its null.
    char szNetAddress[16];
    uint16_t wNetPort;
    uint8_t bBulkInEndpoint;
    uint8_t bBulkOutEndpoint;
    uint8_t bInterruptInEndpoint;
    uint8_t bPad;
    uint32_t dwMaxTransferSize;
    // Fills the record from offset 800 to 2052.
    uint8_t bReserved[1252];
};
#pragma pack(pop)

static_assert(sizeof(LxDrvDeviceInformation) == 2052, "device record size");
static_assert(offsetof(LxDrvDeviceInformation, szVendorName) == 256, "VendorName offset");
static_assert(offsetof(LxDrvDeviceInformation, szSerialNumber) == 384, "SerialNumber offset");
static_assert(offsetof(LxDrvDeviceInformation, id) == 640, "id offset");
static_assert(offsetof(LxDrvDeviceInformation, szProductText) == 648, "product text offset");
static_assert(offsetof(LxDrvDeviceInformation, dwInterfaceKind) == 768, "interface kind offset");
static_assert(offsetof(LxDrvDeviceInformation, szNetAddress) == 774, "network address offset");
static_assert(offsetof(LxDrvDeviceInformation, wNetPort) == 790, "network port offset");
static_assert(offsetof(LxDrvDeviceInformation, bBulkInEndpoint) == 792, "endpoint offset");
static_assert(offsetof(LxDrvDeviceInformation, dwMaxTransferSize) == 796, "transfer size offset");
