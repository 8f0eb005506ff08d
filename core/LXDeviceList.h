// Records of the devices the driver finds: the record a transport fills for
// each device, and the device list handed to the host (version 200).
#pragma once

#include <cstddef>
#include <cstdint>

// Interface kinds of a device record.
enum LxDrvInterfaceKind : uint32_t {
    LX_INTERFACE_NONE = 0,            // ends the device configuration array
    LX_INTERFACE_USB = 1,
    LX_INTERFACE_SCSI = 2,
    LX_INTERFACE_FIREWIRE = 3,
    LX_INTERFACE_DUALUSB = 0x101,
    LX_INTERFACE_TCPIP = 0x201,
    LX_INTERFACE_VIRTUAL = 0xF01,
};

#pragma pack(push, 1)

// Bytes 640-647 of a device record, by interface kind.
union LxDrvDeviceIds {
    struct {
        uint16_t wVendorID;
        uint16_t wProductID;
        uint16_t wVendorID2;          // dual USB
        uint16_t wProductID2;
    } Usb;
    char szVendor[8];                 // SCSI and FireWire; not terminated when all 8 are used
    struct {
        uint32_t dwAddress;           // IPv4, first octet in the lowest byte
        uint16_t wPort;
        uint16_t wUnused;
    } Tcp;
};

struct LxDrvDeviceInformation {
    char szDeviceName[256];           // the id text (FillDeviceName)
    char VendorName[64];
    char ModelName[64];
    char SerialNumber[128];           // used in the id text and by the serial filter
    char szUSBSerial[128];            // as read from the USB string descriptor
    LxDrvDeviceIds Ids;
    char szProduct[120];              // SCSI and FireWire
    uint32_t dwInterface;             // LxDrvInterfaceKind
    uint16_t wReserved772;
    char szNetAddress[16];
    uint16_t wNetPort;
    uint8_t bBulkInEndpoint;
    uint8_t bBulkOutEndpoint;
    uint8_t bInterruptInEndpoint;
    uint8_t bReserved795;
    uint32_t dwMaxBulkTransfer;       // network transport
    char szLockName[260];             // relay transport: the device's lock name (never opened)
    uint8_t bReserved1060[992];
};

struct DEVLIST_ELEMENT {
    char* DeviceName;                 // 256-byte block
    char* VendorName;                 // 64-byte block
    char* ModelName;                  // 64-byte block
    char* SerialNumber;               // 128-byte block
    char* Interface;                  // 10-byte block
    uint32_t VID;
    uint32_t PID;
    char* Address;                    // always null
    DEVLIST_ELEMENT* pNext;
};

struct DEVLIST {
    uint16_t wVersion;                // 200
    DEVLIST_ELEMENT* pFirst;          // null when there is no device
};

#pragma pack(pop)

constexpr uint16_t LX_DEVLIST_VERSION = 200;
constexpr size_t LX_DEVLIST_INTERFACE_SIZE = 10;

static_assert(sizeof(LxDrvDeviceIds) == 8);
static_assert(sizeof(LxDrvDeviceInformation) == 2052, "device record");
static_assert(offsetof(LxDrvDeviceInformation, VendorName) == 256);
static_assert(offsetof(LxDrvDeviceInformation, ModelName) == 320);
static_assert(offsetof(LxDrvDeviceInformation, SerialNumber) == 384);
static_assert(offsetof(LxDrvDeviceInformation, szUSBSerial) == 512);
static_assert(offsetof(LxDrvDeviceInformation, Ids) == 640);
static_assert(offsetof(LxDrvDeviceInformation, szProduct) == 648);
static_assert(offsetof(LxDrvDeviceInformation, dwInterface) == 768);
static_assert(offsetof(LxDrvDeviceInformation, szNetAddress) == 774);
static_assert(offsetof(LxDrvDeviceInformation, wNetPort) == 790);
static_assert(offsetof(LxDrvDeviceInformation, bBulkInEndpoint) == 792);
static_assert(offsetof(LxDrvDeviceInformation, bInterruptInEndpoint) == 794);
static_assert(offsetof(LxDrvDeviceInformation, dwMaxBulkTransfer) == 796);
static_assert(offsetof(LxDrvDeviceInformation, szLockName) == 800);

static_assert(sizeof(DEVLIST_ELEMENT) == 64, "device list element");
static_assert(offsetof(DEVLIST_ELEMENT, Interface) == 32);
static_assert(offsetof(DEVLIST_ELEMENT, VID) == 40);
static_assert(offsetof(DEVLIST_ELEMENT, PID) == 44);
static_assert(offsetof(DEVLIST_ELEMENT, Address) == 48);
static_assert(offsetof(DEVLIST_ELEMENT, pNext) == 56);
static_assert(sizeof(DEVLIST) == 10, "device list header");
static_assert(offsetof(DEVLIST, pFirst) == 2);
