// The registered transports, in enumeration order: a transport joins with one row.
#include "device/KTIOLinux.h"
#include "device/KTIOLinux_DirectLink.h"
#include "device/LxIoTransport.h"
#include "device/UsbIOLibUsb_10.h"

const LxIoTransport IoObjects[] = {
    {&CUsbIO::GetDeviceList, &CUsbIO::Create},
    {&CKTIO_DIRECTLINK::GetDeviceList, &CKTIO_DIRECTLINK::Create},
#ifdef LXDRV_RELAY_TRANSPORT
    {&CKTIO::GetDeviceList, &CKTIO::Create},
#endif
    {nullptr, nullptr},
};
