// The registered transports, in enumeration order: a transport joins with one row.
#include "core/CScannerManager.h"
#include "device/KTIOLinux_DirectLink.h"

const LxIoTransport IoObjects[] = {
    {&CKTIO_DIRECTLINK::GetDeviceList, &CKTIO_DIRECTLINK::Create},
    {nullptr, nullptr},
};
