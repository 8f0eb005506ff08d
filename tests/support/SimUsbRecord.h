// The device record of an emulated USB scanner, as enumeration would list it.
#pragma once

#include "SimDevice.h"

#include "core/LXDeviceList.h"

#include <cstdio>
#include <cstring>

// The record enumeration would list for a device model.
inline LxDrvDeviceInformation SimUsbRecord(const lxsim::SimDevice& device, bool blWithSerial = true)
{
    LxDrvDeviceInformation r;
    std::memset(&r, 0, sizeof r);
    r.dwInterface = LX_INTERFACE_USB;
    r.Ids.Usb.wVendorID = device.VendorID();
    r.Ids.Usb.wProductID = device.ProductID();
    if (blWithSerial)
        std::snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", device.Serial().c_str());
    return r;
}
