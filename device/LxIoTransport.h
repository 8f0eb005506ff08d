// A transport as the device manager registers it: its device listing and its
// command-object factory, and what the manager hands them. The transports take
// nothing from the layers above.
#pragma once

#include "core/CDeviceDescription.h"
#include "core/LXDeviceList.h"

#include <cstdint>

class IoObject;

// Enumeration flags of the driver settings: the transports that list devices.
constexpr uint8_t LX_ENUM_USB = 0x01;
constexpr uint8_t LX_ENUM_NETWORK = 0x02;

// Which devices a listing takes.
struct LxIoEnumeration {
    uint8_t bFlags = 0;                         // LX_ENUM_*; 0 lists over every transport
    const CDeviceDescription* pRows = nullptr;  // the build's device table, ended by a row of kind 0

    // True when the settings let the transport of that kind list devices.
    bool Lists(uint8_t bKind) const { return bFlags == 0 || (bFlags & bKind) != 0; }
    // True when a row of the table takes the found device.
    bool Takes(const LxDrvDeviceInformation& record) const { return FindDeviceDescription(pRows, record) != nullptr; }
};

// One row of the transport table: the transport's device listing (an array
// made with new[], which the manager frees) and its command-object factory,
// which makes an object open on a listed record whose commands carry the
// control id (null when the device cannot be opened).
struct LxIoTransport {
    bool (*pfnGetDeviceList)(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList, uint32_t* pdwCount);
    IoObject* (*pfnCreate)(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID);
};

// The transport table of the build, ended by a row without a listing.
extern const LxIoTransport IoObjects[];
