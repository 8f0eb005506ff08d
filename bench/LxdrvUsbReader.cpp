/*
 * Fills a table of three calls that put a C face on one IoObject. Open makes the transport from a
 * device record and hands the caller a handle that owns it. ReadImage works through that handle,
 * and Close deletes handle and transport together, so it must be the last call on it.
 */
#include "LxdrvUsbReader.h"

#include "core/LXDeviceList.h"
#include "device/UsbIOLibUsb_10.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

struct LxdrvUsbReader {
    std::unique_ptr<IoObject> io;
};

namespace {

constexpr uint16_t kCtrlID = 0x1234;

LxdrvUsbReader* Open(uint16_t wVendorID, uint16_t wProductID, const char* pszSerial)
{
    LxDrvDeviceInformation r;
    std::memset(&r, 0, sizeof r);
    r.dwInterface = LX_INTERFACE_USB;
    r.Ids.Usb.wVendorID = wVendorID;
    r.Ids.Usb.wProductID = wProductID;
    std::snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", pszSerial ? pszSerial : "");
    std::unique_ptr<IoObject> io(CUsbIO::Create(&r, kCtrlID));
    if (!io)
        return nullptr;
    // If this allocation fails, io still owns the transport and destroys it on return.
    LxdrvUsbReader* pReader = new (std::nothrow) LxdrvUsbReader;
    if (pReader)
        pReader->io = std::move(io);
    return pReader;
}

bool ReadImage(LxdrvUsbReader* pReader, void* pBlock, uint32_t dwSize, uint32_t* pdwValid)
{
    return pReader->io->ReadImage(nullptr, pBlock, nullptr, dwSize, 0, pdwValid);
}

void Close(LxdrvUsbReader* pReader)
{
    delete pReader;
}

constexpr LxdrvUsbReaderCalls kCalls = {Open, ReadImage, Close};

} // namespace

const LxdrvUsbReaderCalls* LxdrvUsbReaderEntry(void)
{
    return &kCalls;
}
