/*
 * Prints the identifying fields of a device record to the debug log at level 1; the texts go
 * through %s, so each must already be null-terminated.
 */
#include "device/KTIOCommon.h"

#include "core/dbg.h"

void LogKTDeviceRecord(const LxDrvDeviceInformation& r)
{
    DbgPrintf(1, " device USB ID=%04X:%04X", r.Ids.Usb.wVendorID, r.Ids.Usb.wProductID);
    DbgPrintf(1, " device info VendorName = %s", r.VendorName);
    DbgPrintf(1, " device info ModelName = %s", r.ModelName);
    DbgPrintf(1, " device info SerialNumber = %s", r.SerialNumber);
    DbgPrintf(1, " device info KT Address = %s", r.szNetAddress);
    DbgPrintf(1, " device info KT Port = %d", static_cast<int>(r.wNetPort));
}
