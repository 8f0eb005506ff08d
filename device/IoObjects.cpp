// The registered transports, in enumeration order: a transport joins with one row.
#include "core/CScannerManager.h"
#include "device/KTIOLinux_DirectLink.h"
#include "device/UsbIOLibUsb_10.h"

const LxIoTransport IoObjects[] = {
    {&CUsbIO::GetDeviceList, &CUsbIO::Create},
    {&CKTIO_DIRECTLINK::GetDeviceList, &CKTIO_DIRECTLINK::Create},
    {nullptr, nullptr},
};
