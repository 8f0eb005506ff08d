/*
 * Drives a USB device through libusb, from library start-up to bulk and interrupt transfers. The
 * calls build on each other: Open starts the library, CreateDeviceHandle makes an empty record for
 * a device, and InitializeInterface fills in its endpoint addresses, opens the device and claims
 * the interface; only then can the transfers run. CloseDeviceHandle undoes this for one record,
 * and Close ends the library. Results of libusb calls pass through Keep, which leaves the latest
 * code in the global object's iResult, while the methods themselves report plain success or
 * failure.
 */
#include "single/LxLibUsb.h"
#include "single/MobuLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
// Keep writes to this object by name, so iResult changes here even when a method runs on another
// LxLibUsb. Nothing in these methods locks it: with transfers on two threads it holds the code of
// whichever finished last.
LxLibUsb pLxLibUsb;
}

namespace {

unsigned Hex32(const void* p)
{
    // Keeps the low 32 bits, enough to match log lines with each other: 0x7F12A4B0C010 is logged
    // as A4B0C010.
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// The entry and exit lines of a member, at level 4.
class MemberLines : public MobuCallLines {
public:
    explicit MemberLines(const char* pszName) : MobuCallLines(4, pszName) {}
};

// Stores libusb's result; true when it is not an error.
bool Keep(int rc)
{
    // Overwritten by successes too, so an error code must be read before the next call. Positive
    // results, such as the length of a string descriptor, count as success.
    pLxLibUsb.iResult = rc;
    if (rc < 0)
        LogOutput(4, DebugFunctionFile, "Libusb return error code: %d", rc);
    return rc >= 0;
}

// For failures found before libusb is called: the reason goes to errno, and iResult keeps its
// earlier value.
void LinuxFailed(int iErrno)
{
    errno = iErrno;
    LogOutput(4, DebugFunctionFile, "Linux return errno: %d(%s)", iErrno, std::strerror(iErrno));
}

const char* TypeName(uint8_t bAttributes)
{
    // Compares the whole attributes byte, so whatever is not exactly one of the three values takes
    // the default, for instance 0x05, an isochronous endpoint with synchronisation bits.
    switch (bAttributes) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: return "Control";
    case LIBUSB_TRANSFER_TYPE_BULK: return "Bulk";
    case LIBUSB_TRANSFER_TYPE_INTERRUPT: return "Interrupt";
    default: return "Isochronous";
    }
}

// Interface 0, alternate setting 0, only when the descriptor has them.
const libusb_interface_descriptor* FirstSetting(const libusb_config_descriptor& config)
{
    if (config.bNumInterfaces < 1 || !config.interface || config.interface[0].num_altsetting < 1)
        return nullptr;
    // Points into the configuration descriptor and is valid only until that is freed.
    return &config.interface[0].altsetting[0];
}

} // namespace

bool LxLibUsb::Open()
{
    LogOutput(4, DebugFunctionFile, "In   %d : LxLibUsb::Open() : pContext = 0x%X, hDevice = 0x%X", 0,
              Hex32(pContext), Hex32(pHandle ? pHandle->hDevice : nullptr));
    // An open library keeps its context and its device.
    bool ok = blOpened || Keep(libusb_init(&pContext));
    // A flag and not a count: after several Opens, a single Close ends the library.
    if (ok)
        blOpened = 1;
    else
        LogOutput(4, DebugFunctionFile, "libusb_init failure to initialize");
    LogOutput(4, DebugFunctionFile, "Out  %d : LxLibUsb::Open() : pContext = 0x%X, hDevice = 0x%X", ok,
              Hex32(pContext), Hex32(pHandle ? pHandle->hDevice : nullptr));
    return ok;
}

void LxLibUsb::Close()
{
    MemberLines lines("LxLibUsb::Close()");
    // The device goes first, because libusb_close needs a context that is still alive.
    if (pHandle) {
        CloseDeviceHandle(pHandle);
        pHandle = nullptr;
    }
    if (blOpened)
        libusb_exit(pContext);
    // With the handle, context and flag cleared, a second Close finds nothing to release, and a
    // later Open starts the library afresh.
    pContext = nullptr;
    blOpened = 0;
    lines.Result(true);
}

LibUsbHandleStructure* LxLibUsb::CreateDeviceHandle(libusb_device* pDevice)
{
    MemberLines lines("LxLibUsb::CreateDeviceHandle()");
    if (!pDevice) {
        LinuxFailed(EINVAL);
        return nullptr;
    }
    // Zeroed memory matters: a pipe of 0 means not found, and a null hDevice and a clear blClaimed
    // tell CloseDeviceHandle what it need not undo. It frees the record with std::free, so the
    // allocation must stay calloc.
    auto* h = static_cast<LibUsbHandleStructure*>(std::calloc(1, sizeof(LibUsbHandleStructure)));
    if (!h) {
        LinuxFailed(ENOMEM);
        return nullptr;
    }
    // No libusb reference is taken here. The caller's reference to the device must last until
    // libusb_open takes its own.
    h->pDevice = pDevice;
    lines.Result(true);
    return h;
}

bool LxLibUsb::InitializeInterface(LibUsbHandleStructure* h)
{
    MemberLines lines("LxLibUsb::InitializeInterface()");
    libusb_config_descriptor* pConfig = nullptr;
    int rc = libusb_get_active_config_descriptor(h->pDevice, &pConfig);
    // An unconfigured device has no active configuration: its first one is read instead.
    if (rc == LIBUSB_ERROR_NOT_FOUND)
        rc = libusb_get_config_descriptor(h->pDevice, 0, &pConfig);
    if (!Keep(rc)) {
        LogOutput(4, DebugFunctionFile,
                  "libusb_get_active_config_descriptor failure to get configuration descriptor for the active "
                  "configuration 0x%X",
                  Hex32(h->pDevice));
        return lines.Result(false);
    }
    const libusb_interface_descriptor* pSetting = FirstSetting(*pConfig);
    // Copied now because the descriptor is freed before the configuration is compared and set.
    const int iConfigValue = pConfig->bConfigurationValue;
    bool ok = pSetting != nullptr;
    if (ok) {
        h->iInterface = pSetting->bInterfaceNumber;
        // A later endpoint of the same kind replaces an earlier one: with bulk endpoints 0x81,
        // 0x02 and 0x83, the bulk-in pipe ends as 0x83. The stored address keeps its direction
        // bit, which libusb reads to choose between sending and receiving.
        for (int i = 0; i < pSetting->bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = pSetting->endpoint[i];
            const bool blIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            // The attributes byte taken whole: endpoints with further bits are none of these.
            if (ep.bmAttributes == LIBUSB_TRANSFER_TYPE_BULK)
                (blIn ? h->dwBulkInPipe : h->dwBulkOutPipe) = ep.bEndpointAddress;
            else if (ep.bmAttributes == LIBUSB_TRANSFER_TYPE_INTERRUPT && blIn)
                h->dwInterruptInPipe = ep.bEndpointAddress;
            else if (ep.bmAttributes == LIBUSB_TRANSFER_TYPE_CONTROL)
                h->dwControlPipe = ep.bEndpointAddress;
            LogOutput(4, DebugFunctionFile, "End point %d Direction: %s Type: %s", i, blIn ? "In" : "Out",
                      TypeName(ep.bmAttributes));
        }
    }
    libusb_free_config_descriptor(pConfig);
    LogOutput(4, DebugFunctionFile, "Configuration Value = %d", iConfigValue);
    LogOutput(4, DebugFunctionFile, "Interface value  = %d", h->iInterface);
    LogOutput(4, DebugFunctionFile, "Control Pipe Index = 0x%02X", h->dwControlPipe);
    LogOutput(4, DebugFunctionFile, "Bulk In Pipe Index = 0x%02X", h->dwBulkInPipe);
    LogOutput(4, DebugFunctionFile, "Bulk Out Pipe Index = 0x%02X", h->dwBulkOutPipe);
    LogOutput(4, DebugFunctionFile, "Interrupt in pipe index = 0x%02X", h->dwInterruptInPipe);
    // Both bulk pipes are required, while a missing interrupt pipe only gives a warning. Checked
    // before libusb_open, so this failure leaves no open device behind.
    if (!ok || !h->dwBulkInPipe || !h->dwBulkOutPipe) {
        LogOutput(4, DebugFunctionFile, "Not all pipe found");
        return lines.Result(false);
    }
    if (!h->dwInterruptInPipe)
        LogOutput(4, DebugFunctionFile, "Warning: Interrupt End Point is missing...");

    if (!Keep(libusb_open(h->pDevice, &h->hDevice))) {
        // Keeps CloseDeviceHandle from closing a device that never opened.
        h->hDevice = nullptr;
        LogOutput(4, DebugFunctionFile, "libusb_open failure to open usb device for handle 0x%X", Hex32(h));
        return lines.Result(false);
    }
    // Starts at 0, the value of an unconfigured device, so a failed query leads to setting the
    // configuration.
    int iCurrent = 0;
    if (!Keep(libusb_get_configuration(h->hDevice, &iCurrent)))
        LogOutput(4, DebugFunctionFile, "libusb_get_configuration failure to get configuration %d", iCurrent);
    // Skipped when the configuration is already active, since setting it again would act as a
    // light device reset. It has to come before the claim, because libusb refuses to change the
    // configuration while an interface is claimed.
    if (iCurrent < 1 || iCurrent != iConfigValue) {
        if (!Keep(libusb_set_configuration(h->hDevice, iConfigValue))) {
            LogOutput(4, DebugFunctionFile, "usb_set_configuration failure for configuration %d", iConfigValue);
            return lines.Result(false);
        }
    }
    if (!Keep(libusb_claim_interface(h->hDevice, h->iInterface))) {
        LogOutput(4, DebugFunctionFile, "usb_claim_interface failure for interface %d", h->iInterface);
        return lines.Result(false);
    }
    // Marks that a release is owed. On the failures between libusb_open and here, the device stays
    // open in the record, and the caller ends it with CloseDeviceHandle.
    h->blClaimed = 1;
    return lines.Result(true);
}

// Accepts a record from any stage of InitializeInterface, as well as null. The record is gone
// afterwards, so a caller passing pHandle must clear it as Close does, or Close would free it
// again.
void LxLibUsb::CloseDeviceHandle(LibUsbHandleStructure* h)
{
    MemberLines lines("LxLibUsb::CloseDeviceHandle()");
    if (!h)
        return;
    if (h->hDevice) {
        if (h->blClaimed)
            Keep(libusb_release_interface(h->hDevice, h->iInterface));
        // Runs even when the release failed; that result is only stored and logged.
        libusb_close(h->hDevice);
    }
    std::free(h);
    lines.Result(true);
}

// A device unplugged while open shows only as failing transfers.
bool LxLibUsb::CheckDevice(LibUsbHandleStructure*)
{
    MemberLines lines("LxLibUsb::CheckDevice()");
    return lines.Result(true);
}

// Succeeds only with all dwLength bytes, joining short transfers: for 1000 bytes, 600 and then 400
// make one read. The timeout of 0 means that each transfer waits without limit. On failure, bytes
// already received stay in the buffer, but their number is not reported.
bool LxLibUsb::ReadFile(LibUsbHandleStructure* h, void* pBuffer, uint32_t dwLength)
{
    MemberLines lines("LxLibUsb::ReadFile()");
    auto* p = static_cast<unsigned char*>(pBuffer);
    uint32_t dwDone = 0;
    int iEmpty = 0;
    while (dwDone < dwLength) {
        int iActual = 0;
        if (!Keep(libusb_bulk_transfer(h->hDevice, static_cast<unsigned char>(h->dwBulkInPipe), p + dwDone,
                                       static_cast<int>(dwLength - dwDone), &iActual, 0))) {
            LogOutput(4, DebugFunctionFile, "libusb_bulk_transfer failure to read data from pipe");
            return lines.Result(false);
        }
        LogOutput(4, DebugFunctionFile, "Read data return = %d", iActual);
        // Counts only empty transfers in a row, as data sets the count back to 0.
        if (iActual == 0 && ++iEmpty > kMobuZeroLengthRetries) {
            LogOutput(4, DebugFunctionFile, "libusb_bulk_transfer failure to read data from pipe");
            return lines.Result(false);
        }
        if (iActual > 0)
            iEmpty = 0;
        dwDone += static_cast<uint32_t>(iActual);
    }
    return lines.Result(true);
}

bool LxLibUsb::WriteFile(LibUsbHandleStructure* h, const void* pBuffer, uint32_t dwLength)
{
    MemberLines lines("LxLibUsb::WriteFile()");
    int iActual = 0;
    // One transfer without a time limit, and no second attempt for a remainder. The cast is needed
    // because libusb uses one non-const buffer type for both directions; sending only reads it.
    if (!Keep(libusb_bulk_transfer(h->hDevice, static_cast<unsigned char>(h->dwBulkOutPipe),
                                   static_cast<unsigned char*>(const_cast<void*>(pBuffer)), static_cast<int>(dwLength),
                                   &iActual, 0))) {
        LogOutput(4, DebugFunctionFile, "libusb_bulk_transfer failure to write command or data to pipe");
        return lines.Result(false);
    }
    LogOutput(4, DebugFunctionFile, "Write command or data return = %d", iActual);
    // A device that took less than the block has not got the command.
    return lines.Result(static_cast<uint32_t>(iActual) == dwLength);
}

bool LxLibUsb::InterruptRead(LibUsbHandleStructure* h, void* pBuffer, uint32_t dwLength, uint32_t* pdwReceived)
{
    MemberLines lines("LxLibUsb::InterruptRead()");
    auto* p = static_cast<unsigned char*>(pBuffer);
    uint32_t dwDone = 0;
    bool ok = true;
    while (ok && dwDone < dwLength) {
        int iActual = 0;
        // The timeout applies to each transfer, not to the whole read, and running into it ends
        // the loop as a failure.
        ok = Keep(libusb_interrupt_transfer(h->hDevice, static_cast<unsigned char>(h->dwInterruptInPipe), p + dwDone,
                                            static_cast<int>(dwLength - dwDone), &iActual, kMobuInterruptTimeoutMs));
        if (!ok)
            LogOutput(4, DebugFunctionFile, "libusb_interrupt_transfer failure to read interrupt from pipe");
        else
            LogOutput(4, DebugFunctionFile, "Read interrupt return = %d", iActual);
        // Added after a failure too, since a transfer that timed out may have delivered some
        // bytes.
        dwDone += static_cast<uint32_t>(iActual > 0 ? iActual : 0);
    }
    // Set on success and failure alike: if 3 of 8 bytes arrive before the timeout, the caller gets
    // false and 3.
    if (pdwReceived)
        *pdwReceived = dwDone;
    return lines.Result(ok);
}

bool LxLibUsb::InterruptWrite(LibUsbHandleStructure* h, const void* pBuffer, uint32_t dwLength)
{
    MemberLines lines("LxLibUsb::InterruptWrite()");
    int iActual = 0;
    return lines.Result(Keep(libusb_interrupt_transfer(h->hDevice, static_cast<unsigned char>(h->dwInterruptInPipe),
                                                       static_cast<unsigned char*>(const_cast<void*>(pBuffer)),
                                                       static_cast<int>(dwLength), &iActual, 1)));
}

// Needs a record that InitializeInterface has opened. The caller's buffers must hold at least 64,
// 64 and 128 bytes, terminating zero included.
bool LxLibUsb::GetDeviceString(LibUsbHandleStructure* h, char* pszVendor, char* pszModel, char* pszSerial)
{
    MemberLines lines("LxLibUsb::GetDeviceString()");
    if (!h || !h->hDevice || !pszVendor || !pszModel || !pszSerial) {
        LinuxFailed(EINVAL);
        return lines.Result(false);
    }
    libusb_device_descriptor d{};
    if (!Keep(libusb_get_device_descriptor(h->pDevice, &d)))
        return lines.Result(false);
    struct Text {
        uint8_t bIndex;
        char* psz;
        int iSize;
    } texts[] = {{d.iManufacturer, pszVendor, 64}, {d.iProduct, pszModel, 64}, {d.iSerialNumber, pszSerial, 128}};
    for (Text& t : texts) {
        // Index 0 means that the device has no such string: the text stays empty and the call can
        // still succeed. A failed read returns at once, leaving the buffers after it untouched.
        t.psz[0] = '\0';
        if (t.bIndex && !Keep(libusb_get_string_descriptor_ascii(h->hDevice, t.bIndex,
                                                                 reinterpret_cast<unsigned char*>(t.psz), t.iSize)))
            return lines.Result(false);
    }
    return lines.Result(true);
}

const char* LxLibUsb::GetUsbSpeed(LibUsbHandleStructure* h)
{
    MemberLines lines("LxLibUsb::GetUsbSpeed()");
    lines.Result(true);
    // Asks the device and not the open handle, so it works before InitializeInterface. A null
    // record, an unknown speed or one without a case here gives plain "USB". The texts are
    // literals, which the caller must not free.
    switch (h && h->pDevice ? libusb_get_device_speed(h->pDevice) : LIBUSB_SPEED_UNKNOWN) {
    case LIBUSB_SPEED_LOW:
    case LIBUSB_SPEED_FULL: return "USB 1.1";
    case LIBUSB_SPEED_HIGH: return "USB 2.0";
    case LIBUSB_SPEED_SUPER: return "USB 3.0";
    default: return "USB";
    }
}
