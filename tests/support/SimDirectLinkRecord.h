// The device record of the simulated network scanner, as enumeration would list it.
#pragma once

#include "SimDevice.h"

#include "core/LXDeviceList.h"

#include <cstdio>
#include <cstring>

// Describes a simulated device as a virtual-interface entry reached over loopback at the given
// port. The record is zeroed first, so fields not set here read as zero, and snprintf cuts an
// overlong serial number but keeps it terminated.
inline LxDrvDeviceInformation SimDirectLinkRecord(const lxsim::SimDevice& device, uint16_t wPort, uint32_t dwPiece)
{
    LxDrvDeviceInformation r;
    std::memset(&r, 0, sizeof r);
    r.dwInterface = LX_INTERFACE_VIRTUAL;
    r.Ids.Usb.wVendorID = device.VendorID();
    r.Ids.Usb.wProductID = device.ProductID();
    std::snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", device.Serial().c_str());
    std::snprintf(r.szNetAddress, sizeof r.szNetAddress, "127.0.0.1");
    r.wNetPort = wPort;
    r.bBulkInEndpoint = 1;
    r.bBulkOutEndpoint = 2;
    r.bInterruptInEndpoint = 3;
    r.dwMaxBulkTransfer = dwPiece;
    return r;
}
