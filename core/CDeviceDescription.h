// One row of the device configuration array: which found devices this build
// takes and which model class drives them.
#pragma once

#include "core/LXDeviceList.h"

#include <cstddef>
#include <cstdint>

class CScanner;
typedef CScanner* (*LxCreateScannerProc)();   // a new model object; throws std::bad_alloc

#pragma pack(push, 1)

struct CDeviceDescription {
    char szModelClass[64];            // "?" in an empty row
    union {
        struct {
            uint16_t wVendorID;
            uint16_t wProductID;
            uint16_t wVendorID2;
            uint16_t wProductID2;
        } Usb;                        // USB, virtual and dual USB rows
        struct {
            char szVendor[8];
            char szProduct[120];
        } Scsi;                       // SCSI and FireWire rows
        char szVendorName[128];       // TCP/IP rows: empty takes every vendor
    } Ids;
    char szSerialFilter[128];         // empty: any serial
    uint32_t dwInterface;             // LxDrvInterfaceKind; 0 ends the array
    uint8_t bReserved324[4];
    LxCreateScannerProc pfnCreate;

    // True when this row takes the found device.
    bool CheckMatch(const LxDrvDeviceInformation& record) const;
    // Writes the device's id text into its name field.
    static void FillDeviceName(LxDrvDeviceInformation& record);
    // The interface text of the device list for a kind.
    static const char* GetInterfaceText(uint32_t dwInterface);
};

#pragma pack(pop)

static_assert(sizeof(CDeviceDescription) == 336, "device table row");
static_assert(offsetof(CDeviceDescription, Ids) == 64);
static_assert(offsetof(CDeviceDescription, Ids.Scsi.szProduct) == 72);
static_assert(offsetof(CDeviceDescription, szSerialFilter) == 192);
static_assert(offsetof(CDeviceDescription, dwInterface) == 320);
static_assert(offsetof(CDeviceDescription, pfnCreate) == 328);

// This build's rows, ended by a row of kind 0 (the build's device table source).
extern const CDeviceDescription DeviceConfigurationArray[];

// The first row before the end row that takes the device, or null.
const CDeviceDescription* FindDeviceDescription(const CDeviceDescription* pRows,
                                                const LxDrvDeviceInformation& record);
