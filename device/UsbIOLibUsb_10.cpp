/*
 * Talks to USB scanners through libusb 1.0: it lists them, opens one and carries its commands,
 * data and button packets. Enumeration and opening share one path: a device reference is wrapped
 * in a record, its interface is chosen, opened and claimed, and its strings are read. An opened
 * object keeps that record until it is terminated, and DoIo lends it to a short-lived link object
 * through which the base class runs the command exchange. Enumeration and open objects share one
 * libusb context under an attach count, so a successful attach needs one detach, made after the
 * record is closed.
 */
#include "device/UsbIOLibUsb_10.h"

#include "core/dbg.h"
#include "core/lxstatus.h"
#include "device/UsbIOLibUsb_10Seams.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

// Shared by enumeration and the open objects. The context is valid while the count is above zero;
// AttachContext and DetachContext keep the two in step.
libusb_context* CUsbIO::pContext = nullptr;
int CUsbIO::iLibusbAttachCount = 0;

namespace {

constexpr uint8_t kCommandRequestType = 0x40;   // host to device, vendor, device
constexpr uint8_t kCommandRequest = 4;
constexpr unsigned kButtonTimeoutMs = 70;
constexpr uint32_t kButtonPacketSize = 8;
constexpr unsigned kDefaultWakeUpWaitMs = 1000;
constexpr int kWakeUpRereads = 5;
constexpr uint32_t kSplitDataOutSize = 512;
constexpr char kSleepText[] = "S3 sleep";
// Consecutive empty transfers that LibUsb_ReadFile forgives: with 3, the fourth in a row fails the
// read.
constexpr int kEmptyReadRetries = 3;

constexpr uint32_t kVendorNameSize = 64;
constexpr uint32_t kModelNameSize = 64;
constexpr uint32_t kSerialSize = 128;

// Loaded anew before each wait in WakeUp, so a change through the seam takes effect from the next
// wait, even in a wake-up already running.
std::atomic<unsigned> gWakeUpWaitMs{kDefaultWakeUpWaitMs};

const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}

// Keeps the low 32 bits of a pointer, enough to tell handles apart in the log: 0x7f1234567890
// prints as 34567890. The result must not be turned back into a pointer.
unsigned HandleText(const void* p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// A text field of a record that may fill its whole width.
template <size_t N>
std::string_view Field(const char (&sz)[N])
{
    return std::string_view(sz, strnlen(sz, N));
}

// ---- the open-device record ----

LibUsbIoHandleStructure* LibUsb_OpenRecord(libusb_device* pDevice)
{
    // Wraps the device without opening it; null means out of memory. The record takes its own
    // reference, because the device list it came from is freed with its references dropped while a
    // found device stays in use.
    LibUsbIoHandleStructure* p = new (std::nothrow) LibUsbIoHandleStructure{};
    if (p)
        p->device = libusb_ref_device(pDevice);
    return p;
}

// Undoes whatever part of the setup was reached, so it serves half-opened records too. The order
// matters: the interface is released through the handle, so it goes before the close. The caller's
// pointer is cleared, which makes a second call harmless.
void LibUsb_CloseRecord(LibUsbIoHandleStructure*& p)
{
    if (!p)
        return;
    if (p->handle) {
        if (p->claimed)
            libusb_release_interface(p->handle, static_cast<int>(p->interface));
        libusb_close(p->handle);
    }
    libusb_unref_device(p->device);
    delete p;
    p = nullptr;
}

const char* EndpointTypeText(uint8_t bAttributes)
{
    switch (bAttributes) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: return "Control";
    case LIBUSB_TRANSFER_TYPE_ISOCHRONOUS: return "Isochronous";
    case LIBUSB_TRANSFER_TYPE_BULK: return "Bulk";
    case LIBUSB_TRANSFER_TYPE_INTERRUPT: return "Interrupt";
    default: return "Unknown";
    }
}

// The first alternate setting of the interface the driver talks to: the only
// one, or the first that is not a printer interface. Null when there is none.
const libusb_interface_descriptor* ChooseInterface(const libusb_config_descriptor& config)
{
    const auto firstSetting = [&](int i) -> const libusb_interface_descriptor* {
        const libusb_interface& itf = config.interface[i];
        return itf.num_altsetting > 0 ? &itf.altsetting[0] : nullptr;
    };
    // A sole interface is taken whatever its class, even a printer one. The class decides only
    // when there are several: with a printer interface at index 0 and a vendor one at index 1,
    // index 1 is returned.
    if (config.bNumInterfaces == 1) {
        const libusb_interface_descriptor* p = firstSetting(0);
        if (p)
            DbgPrintf(1, "=>LibUsb-1.0: checking interface[0] class:0x%x", p->bInterfaceClass);
        return p;
    }
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        // The returned descriptor points into the configuration, so it is valid only until the
        // caller frees that.
        const libusb_interface_descriptor* p = firstSetting(i);
        if (!p)
            continue;
        DbgPrintf(1, "=>LibUsb-1.0: checking interface[%d] class:0x%x", i, p->bInterfaceClass);
        if (p->bInterfaceClass == LIBUSB_CLASS_PRINTER) {
            DbgPrintf(1, "=>LibUsb-1.0: printer interface class founded.(MFP)");
            continue;
        }
        return p;
    }
    return nullptr;
}

// Endpoints by their whole attributes byte; a later one of a kind replaces an earlier one.
void TakeEndpoints(LibUsbIoHandleStructure& r, const libusb_interface_descriptor& setting)
{
    for (int i = 0; i < setting.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = setting.endpoint[i];
        // The top bit of the address gives the direction: 0x81 is an IN endpoint, 0x02 an OUT one.
        // The full address, direction bit included, is stored because libusb transfers expect it
        // in that form.
        const bool blIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        // The byte is compared whole, so an endpoint with bits set above the two type bits matches
        // no case and is left out, although it is still logged.
        switch (ep.bmAttributes) {
        case LIBUSB_TRANSFER_TYPE_BULK:
            (blIn ? r.bulkInEndpoint : r.bulkOutEndpoint) = ep.bEndpointAddress;
            break;
        case LIBUSB_TRANSFER_TYPE_INTERRUPT:
            if (blIn)
                r.interruptInEndpoint = ep.bEndpointAddress;
            break;
        case LIBUSB_TRANSFER_TYPE_CONTROL:
            r.controlEndpoint = ep.bEndpointAddress;
            break;
        default:
            break;
        }
        DbgPrintf(1, "LibUsb_InitializeInterface - End point %d Direction: %s Type: %s ", i, blIn ? "In" : "Out",
                  EndpointTypeText(ep.bmAttributes));
    }
}

// Returns false so that a failing step can log and leave in one return statement.
bool LibUsbFailed(const char* pszWhat, int r)
{
    DbgPrintf(1, "%s", pszWhat);
    DbgPrintf(1, "Get Error code = %d", r);
    return false;
}

// Chooses interface and endpoints, opens the device, selects configuration 1
// on an unconfigured device and claims the interface. A failure may leave the
// handle open: the caller's close releases it.
bool LibUsb_SetUpInterface(LibUsbIoHandleStructure& r)
{
    libusb_config_descriptor* pConfig = nullptr;
    int rc = libusb_get_active_config_descriptor(r.device, &pConfig);
    // An unconfigured device has no active configuration: its first one is
    // what it gets below.
    if (rc == LIBUSB_ERROR_NOT_FOUND)
        rc = libusb_get_config_descriptor(r.device, 0, &pConfig);
    if (rc < 0) {
        DbgPrintf(1, "Get Error code = %d", rc);
        return false;
    }
    DbgPrintf(1, "=>LibUsb-1.0: num of interfaces: %d", pConfig->bNumInterfaces);
    const libusb_interface_descriptor* pSetting = ChooseInterface(*pConfig);
    // The outcome is kept in a flag because pSetting dangles once the configuration is freed
    // below. The interface number and endpoint addresses are copied out before that.
    bool ok = pSetting != nullptr;
    if (ok) {
        r.interface = pSetting->bInterfaceNumber;
        TakeEndpoints(r, *pSetting);
    }
    libusb_free_config_descriptor(pConfig);
    if (!ok)
        return false;
    // Zero stands for an endpoint that was not found. Commands need both bulk pipes, so a device
    // without them is refused before it is opened.
    if (!r.bulkInEndpoint || !r.bulkOutEndpoint) {
        DbgPrintf(1, "Not all pipe found");
        return false;
    }
    // Not a reason to refuse the device: scanning works without this endpoint, and GetButtonStatus
    // checks for it on its own.
    if (!r.interruptInEndpoint)
        DbgPrintf(1, "Warning: Interrupt End Point is missing...");

    if ((rc = libusb_open(r.device, &r.handle)) < 0) {
        // LibUsb_CloseRecord closes any handle that is not null, so a failed open must leave null
        // here.
        r.handle = nullptr;
        return LibUsbFailed("libusb_open fail!", rc);
    }
    int iConfiguration = 0;
    if ((rc = libusb_get_configuration(r.handle, &iConfiguration)) < 0)
        return LibUsbFailed("libusb_get_configuration fail!", rc);
    DbgPrintf(1, "LibUsb_InitializeInterface - Configuration Value = %d", iConfiguration);
    DbgPrintf(1, "LibUsb_InitializeInterface - Interface value  = %d", static_cast<int>(r.interface));
    DbgPrintf(1, "LibUsb_InitializeInterface - Control Pipe Index = 0x%02X", r.controlEndpoint);
    DbgPrintf(1, "LibUsb_InitializeInterface - Bulk In Pipe Index = 0x%02X", r.bulkInEndpoint);
    DbgPrintf(1, "LibUsb_InitializeInterface - Bulk Out Pipe Index = 0x%02X", r.bulkOutEndpoint);
    DbgPrintf(1, "LibUsb_InitializeInterface - Interrupt in pipe index=0x%02X", r.interruptInEndpoint);
    // Done only at 0, the unconfigured state, since selecting a configuration again makes a
    // configured device reset its USB state. It has to come before the claim: a configuration
    // cannot be changed while an interface is claimed.
    if (iConfiguration == 0) {
        DbgPrintf(1, " libusb_set_configuration config to 1");
        if ((rc = libusb_set_configuration(r.handle, 1)) < 0)
            return LibUsbFailed("libusb_set_configuration failure for configuration value 1", rc);
    }
    if ((rc = libusb_claim_interface(r.handle, static_cast<int>(r.interface))) < 0) {
        DbgPrintf(1, "usb_claim_interface failure for interface %d", static_cast<int>(r.interface));
        DbgPrintf(1, "Get Error code = %d", rc);
        return false;
    }
    // Tells LibUsb_CloseRecord that there is a claim to release. On the earlier failure paths it
    // stays unset, and the close then just closes the handle.
    r.claimed = 1;
    return true;
}

bool LibUsb_InitializeInterface(LibUsbIoHandleStructure& r)
{
    DbgPrintf(1, "=>LibUsb_InitializeInterface");
    const bool ok = LibUsb_SetUpInterface(r);
    DbgPrintf(1, "<=LibUsb_InitializeInterface %s", TrueFalse(ok));
    return ok;
}

// ---- string descriptors ----

bool ReadString(libusb_device_handle* h, uint8_t bIndex, char* pszOut, uint32_t dwSize, int* piLength)
{
    *piLength = libusb_get_string_descriptor_ascii(h, bIndex, reinterpret_cast<unsigned char*>(pszOut),
                                                   static_cast<int>(dwSize));
    // The result is negative on failure, which includes string index 0, the mark of a device that
    // has no such string. The buffer then becomes an empty text, so callers may still print or
    // compare it.
    if (*piLength < 0) {
        pszOut[0] = '\0';
        DbgPrintf(1, "Libusb return error code: %d", *piLength);
        return false;
    }
    return true;
}

bool Asleep(const char* pszManufacturer)
{
    // Compares the 8 characters of the sleep text without its terminator, so a manufacturer string
    // that merely begins with it also counts as asleep.
    return std::strncmp(pszManufacturer, kSleepText, sizeof kSleepText - 1) == 0;
}

// Waits out a device that still answers from its sleep state; *piLength is
// the length of the manufacturer string read last.
bool WakeUp(libusb_device_handle* h, const libusb_device_descriptor& d, char* pszVendor, char* pszModel,
            int* piLength)
{
    DbgPrintf(1, "KORU S3 wakeup...");
    char szProduct[kModelNameSize];
    // The product string is read here for its effect on the device, so a scratch buffer serves
    // when the caller wants no model. ReadDeviceStrings reads the model again after the wake-up.
    char* pszProduct = pszModel ? pszModel : szProduct;
    int n = 0;
    usleep(gWakeUpWaitMs.load() * 1000u);
    if (!ReadString(h, d.iProduct, pszProduct, kModelNameSize, &n))
        return false;
    // One wait precedes the product read and one each of up to five manufacturer reads, so with
    // the default of 1000 ms a device that stays asleep costs about 6 seconds before this fails.
    for (int i = 0; i < kWakeUpRereads; ++i) {
        usleep(gWakeUpWaitMs.load() * 1000u);
        if (!ReadString(h, d.iManufacturer, pszVendor, kVendorNameSize, piLength))
            return false;
        if (!Asleep(pszVendor))
            return true;
    }
    // Saved first, so that the number and the text in the log line describe the same error.
    const int iErrno = errno;
    DbgPrintf(1, "Linux return errno: %d(%s)", iErrno, std::strerror(iErrno));
    return false;
}

// Vendor (64 bytes), model (64) and serial (128), each only when its buffer is given.
bool ReadDeviceStrings(LibUsbIoHandleStructure& r, char* pszVendor, char* pszModel, char* pszSerial)
{
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(r.device, &d) < 0)
        return false;
    int n = 0;
    if (pszVendor) {
        // The manufacturer string comes first because it is what shows the sleep state. A caller
        // that passes no vendor buffer therefore gets no wake-up.
        if (!ReadString(r.handle, d.iManufacturer, pszVendor, kVendorNameSize, &n))
            return false;
        if (Asleep(pszVendor) && !WakeUp(r.handle, d, pszVendor, pszModel, &n))
            return false;
        DbgPrintf(1, "szVendorName(%d): %s", n, pszVendor);
    }
    if (pszModel) {
        if (!ReadString(r.handle, d.iProduct, pszModel, kModelNameSize, &n))
            return false;
        DbgPrintf(1, "szModelName(%d): %s", n, pszModel);
    }
    // A device without a serial string fails here, after vendor and model have been filled.
    // Enumeration ignores the result and so still lists those two texts.
    if (pszSerial) {
        if (!ReadString(r.handle, d.iSerialNumber, pszSerial, kSerialSize, &n))
            return false;
        DbgPrintf(1, "szSerialNumber(%d): %s", n, pszSerial);
    }
    return true;
}

bool LibUsb_GetDeviceString(LibUsbIoHandleStructure& r, char* pszVendor, char* pszModel, char* pszSerial)
{
    const bool ok = ReadDeviceStrings(r, pszVendor, pszModel, pszSerial);
    DbgPrintf(1, "<=CUsbIO::LibUsb_GetDeviceString %s", TrueFalse(ok));
    return ok;
}

// ---- transfers ----

bool LibUsb_ControlOut(LibUsbIoHandleStructure& r, const uint8_t* pbCommand)
{
    // The command goes out as a vendor request on the control endpoint, while its data uses the
    // bulk pipes. The last argument 0 means no time limit, so the call blocks until the device
    // answers or fails. libusb returns the byte count, hence the comparison with the full command
    // size.
    const int rc = libusb_control_transfer(r.handle, kCommandRequestType, kCommandRequest, 0, 0,
                                           const_cast<uint8_t*>(pbCommand), LX_COMMAND_SIZE, 0);
    if (rc != static_cast<int>(LX_COMMAND_SIZE)) {
        DbgPrintf(1, "LibUsb_ControlOut: Out command to pipe error = %d", rc);
        return false;
    }
    return true;
}

// Reads until every byte arrived. A device may end a block of whole packets
// with a zero-length packet, so an empty transfer is tried again a few times;
// one that keeps bringing nothing has ended its data early: the read fails.
bool LibUsb_ReadFile(LibUsbIoHandleStructure& r, void* pData, uint32_t dwLength)
{
    uint8_t* p = static_cast<uint8_t*>(pData);
    int iEmpty = 0;
    // A length of 0 makes no transfer and succeeds. For 1024 bytes arriving as 512, an empty
    // transfer and 512, dwDone goes 0, 512, 512, 1024 and the read succeeds.
    for (uint32_t dwDone = 0; dwDone < dwLength;) {
        // libusb takes the length as an int, so a larger request is cut into pieces of at most
        // INT_MAX bytes.
        const int iAsk = static_cast<int>(std::min<uint32_t>(dwLength - dwDone, INT_MAX));
        int iGot = 0;
        const int rc = libusb_bulk_transfer(r.handle, static_cast<unsigned char>(r.bulkInEndpoint), p + dwDone, iAsk,
                                            &iGot, 0);
        if (rc < 0) {
            DbgPrintf(1, "LibUsb_ReadFile : Read data from pipe error. error = %d", rc);
            return false;
        }
        if (iGot <= 0) {
            if (iEmpty++ < kEmptyReadRetries)
                continue;
            DbgPrintf(1, "LibUsb_ReadFile : no data from pipe after %u of %u bytes", dwDone, dwLength);
            return false;
        }
        // Data resets the count, so the retry limit applies to empty transfers in a row and not to
        // the whole read.
        iEmpty = 0;
        dwDone += static_cast<uint32_t>(iGot);
    }
    return true;
}

// One bulk write; it succeeds only when the device took every byte.
bool LibUsb_WriteFile(LibUsbIoHandleStructure& r, const void* pData, uint32_t dwLength)
{
    int iSent = 0;
    const int rc = libusb_bulk_transfer(r.handle, static_cast<unsigned char>(r.bulkOutEndpoint),
                                        static_cast<unsigned char*>(const_cast<void*>(pData)),
                                        static_cast<int>(dwLength), &iSent, 0);
    if (rc < 0) {
        DbgPrintf(1, "LibUsb_WriteFile : Write data to pipe error. error = %d", rc);
        return false;
    }
    if (static_cast<uint32_t>(iSent) != dwLength) {
        DbgPrintf(1, "LibUsb_WriteFile : device took %d of %u bytes", iSent, dwLength);
        return false;
    }
    return true;
}

// The transfers of one command exchange over USB.
class UsbTransfers : public IoObject::IoLink {
public:
    UsbTransfers(LibUsbIoHandleStructure& r, bool blSplit512, bool blPause)
        : m_r(r), m_blSplit512(blSplit512), m_blPause(blPause)
    {
    }
    bool SendCommand(const uint8_t* pbCommand) override { return LibUsb_ControlOut(m_r, pbCommand); }
    bool ReadIn(void* pData, uint32_t dwLength) override { return LibUsb_ReadFile(m_r, pData, dwLength); }
    bool WriteOut(const void* pData, uint32_t dwLength) override
    {
        // Exactly 512 bytes are split, and only for a device that asks for it: they go out as two
        // writes of 256. Blocks of 511 or 1024 bytes still go out in one write.
        if (dwLength != kSplitDataOutSize || !m_blSplit512)
            return LibUsb_WriteFile(m_r, pData, dwLength);
        DbgPrintf(1, "-- tq8 BUG , cann't send data 512 bytes , try send 256 bytes twice.");
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        const uint32_t dwHalf = kSplitDataOutSize / 2;
        if (!LibUsb_WriteFile(m_r, p, dwHalf)) {
            DbgPrintf(1, "-- 1st, DoIO: Write data error");
            return false;
        }
        // Gives the device one millisecond between the halves, when the object's pause flag is
        // set.
        if (m_blPause)
            usleep(1000);
        if (!LibUsb_WriteFile(m_r, p + dwHalf, dwHalf)) {
            DbgPrintf(1, "-- 2nd, DoIO: Write data error");
            return false;
        }
        return true;
    }

private:
    LibUsbIoHandleStructure& m_r;
    bool m_blSplit512;
    bool m_blPause;
};

} // namespace

void LxSeamSetUsbWakeUpWait(const unsigned* pdwMs)
{
    gWakeUpWaitMs = pdwMs ? *pdwMs : kDefaultWakeUpWaitMs;
}

// ---- the shared context ----

bool CUsbIO::AttachContext()
{
    // The first attach creates the context. A failed one leaves the count at 0, so the caller must
    // not detach after false.
    if (iLibusbAttachCount == 0) {
        const int rc = libusb_init(&pContext);
        if (rc < 0) {
            DbgPrintf(1, "Get Error code = %d", rc);
            pContext = nullptr;
            return false;
        }
    }
    ++iLibusbAttachCount;
    return true;
}

void CUsbIO::DetachContext()
{
    if (iLibusbAttachCount <= 0)
        return;
    // The last detach ends the context. Listing while one device is open takes the count from 1 to
    // 2 and back to 1, so the open device keeps its context.
    if (--iLibusbAttachCount == 0) {
        libusb_exit(pContext);
        pContext = nullptr;
    }
}

// ---- enumeration ----

namespace {

// Fills the record of one listed device; a device of this build is opened
// for its strings. False when its descriptor cannot be read.
bool ProbeDevice(LibUsbIoHandleStructure& r, int iIndex, const LxIoEnumeration& enumeration,
                 LxDrvDeviceInformation& info)
{
    libusb_device_descriptor d;
    const int rc = libusb_get_device_descriptor(r.device, &d);
    if (rc < 0) {
        DbgPrintf(1, "Get Error code = %d", rc);
        return false;
    }
    // The block comes from a plain new[], so the record is cleared first. Fields that are not
    // filled below then read as zero or empty text.
    std::memset(&info, 0, sizeof info);
    info.dwInterface = LX_INTERFACE_USB;
    info.Ids.Usb.wVendorID = d.idVendor;
    info.Ids.Usb.wProductID = d.idProduct;
    DbgPrintf(1, " device %d USB ID=%04X:%04X", iIndex, d.idVendor, d.idProduct);
    if (!enumeration.Takes(info)) {
        // Neither this case nor a failed setup drops the record: it is listed with its ids and
        // empty strings. A device whose interface is already claimed elsewhere ends up like that.
        DbgPrintf(1, "Not match.");
    } else if (!LibUsb_InitializeInterface(r)) {
        DbgPrintf(1, "initialize fail.");
    } else {
        LibUsb_GetDeviceString(r, info.VendorName, info.ModelName, info.szUSBSerial);
        std::memcpy(info.SerialNumber, info.szUSBSerial, sizeof info.SerialNumber);
        info.wReserved772 = 0;
        DbgPrintf(1, "Record device info VendorName = %s", info.VendorName);
        DbgPrintf(1, "Record device info ModelName = %s", info.ModelName);
        DbgPrintf(1, "Record device info SerialNumber = %s", info.SerialNumber);
    }
    return true;
}

// One record per device on the bus, matched or not; nothing on any failure.
void ListBus(libusb_context* pContext, const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList,
             uint32_t* pdwCount)
{
    libusb_device** ppDevices = nullptr;
    const ssize_t nDevices = libusb_get_device_list(pContext, &ppDevices);
    if (nDevices < 0) {
        DbgPrintf(1, "Get Error code = %d", static_cast<int>(nDevices));
        return;
    }
    DbgPrintf(1, " list device count=%d", static_cast<int>(nDevices));
    LxDrvDeviceInformation* pBlock = nDevices > 0 ? new (std::nothrow) LxDrvDeviceInformation[nDevices] : nullptr;
    uint32_t dwCount = 0;
    // An empty bus allocates nothing, so this is false and the outputs stay as the caller set
    // them.
    bool ok = pBlock != nullptr;
    for (ssize_t i = 0; i < nDevices && ok; ++i) {
        // A device that cannot be wrapped is left out; a probed one is closed whatever happened.
        LibUsbIoHandleStructure* pRecord = LibUsb_OpenRecord(ppDevices[i]);
        if (!pRecord)
            continue;
        // The slot is counted before the result is known. That is harmless, because a failed probe
        // ends the loop and the whole block is discarded below.
        ok = ProbeDevice(*pRecord, static_cast<int>(i), enumeration, pBlock[dwCount++]);
        LibUsb_CloseRecord(pRecord);
    }
    libusb_free_device_list(ppDevices, 1);
    // Ownership of the block passes to the caller here; otherwise it is freed. It may have more
    // slots than dwCount when devices were left out.
    if (ok && dwCount > 0) {
        *ppList = pBlock;
        *pdwCount = dwCount;
    } else {
        delete[] pBlock;
    }
}

// The first device with the ids (and the serial, when one is given) whose
// interface opens; it stays open and claimed. Null when there is none.
LibUsbIoHandleStructure* LibUsb_FindDevice(libusb_context* pContext, uint16_t wVendorID, uint16_t wProductID,
                                           std::string_view serial)
{
    libusb_device** ppDevices = nullptr;
    const ssize_t nDevices = libusb_get_device_list(pContext, &ppDevices);
    if (nDevices < 0) {
        DbgPrintf(1, "Get Error code = %d", static_cast<int>(nDevices));
        return nullptr;
    }
    LibUsbIoHandleStructure* pTaken = nullptr;
    for (ssize_t i = 0; i < nDevices && !pTaken; ++i) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(ppDevices[i], &d) < 0)
            break;
        DbgPrintf(1, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", static_cast<int>(i), d.idVendor,
                  d.idProduct);
        if (d.idVendor != wVendorID || d.idProduct != wProductID)
            continue;
        LibUsbIoHandleStructure* pRecord = LibUsb_OpenRecord(ppDevices[i]);
        if (!pRecord)
            continue;
        // A device that cannot be claimed is passed over. With two equal devices and no serial
        // given, a second object therefore gets the one the first has not taken.
        bool blTaken = LibUsb_InitializeInterface(*pRecord);
        if (blTaken && !serial.empty()) {
            // Through the manufacturer string: a sleeping device is woken first, as at enumeration.
            char szVendor[kVendorNameSize] = {};
            char szSerial[kSerialSize] = {};
            blTaken = LibUsb_GetDeviceString(*pRecord, szVendor, nullptr, szSerial) && Field(szSerial) == serial;
        }
        if (blTaken)
            pTaken = pRecord;
        else
            LibUsb_CloseRecord(pRecord);
    }
    // Drops the list's own references. The taken device lives on through the reference its record
    // holds.
    libusb_free_device_list(ppDevices, 1);
    return pTaken;
}

} // namespace

bool CUsbIO::GetDeviceList(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList, uint32_t* pdwCount)
{
    DbgPrintf(1, "=>CUsbIO::GetDeviceList");
    *ppList = nullptr;
    *pdwCount = 0;
    if (!enumeration.Lists(LX_ENUM_USB)) {
        DbgPrintf(1, " bypass USB scanner");
    } else if (AttachContext()) {
        // The context is needed only while listing: the records hold copied ids and texts and
        // nothing that belongs to libusb.
        ListBus(pContext, enumeration, ppList, pdwCount);
        DetachContext();
    }
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return *pdwCount > 0;
}

IoObject* CUsbIO::Create(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID)
{
    return CreateOpened<CUsbIO>(pInfo, wCtrlID);
}

// ---- one device ----

CUsbIO::CUsbIO(uint16_t wCtrlID) : IoObject(wCtrlID)
{
    std::snprintf(szInterfaceName, sizeof szInterfaceName, "%s", "USB Unlink");
    std::snprintf(szInterfaceSpeed, sizeof szInterfaceSpeed, "%s", "USB");
}

CUsbIO::~CUsbIO()
{
    DbgPrintf(1, "=>CUsbIO::~CUsbIO");
    // Closing has to happen here, since the base destructor can no longer reach this class's
    // override. The qualified name makes plain that this class's version runs.
    CUsbIO::TerminateDevice();
    DbgPrintf(1, "<=CUsbIO::~CUsbIO");
}

bool CUsbIO::InitializeDevice(LxDrvDeviceInformation* pInfo)
{
    DbgPrintf(1, "=>CUsbIO::InitializeDevice");
    // Re-opening an object first gives back its old claim and attach; otherwise the count would
    // never return to 0 and the old claim would block the new one.
    if (pHandle || blAttached)
        TerminateDevice();
    std::snprintf(szInterfaceName, sizeof szInterfaceName, "%s", "USB");
    if (pInfo) {
        // The copy a re-open starts from.
        if (pInfo != &DeviceInfo)
            DeviceInfo = *pInfo;
        // A view into DeviceInfo, which must stay unchanged until the search is over. The field
        // may lack a terminator, so the log prints it with an explicit length. An empty serial
        // makes the search go by ids alone.
        const std::string_view serial = Field(DeviceInfo.SerialNumber);
        DbgPrintf(1, "CUsbIO::InitializeDevice: find target USB device %04X:%04X serial number %.*s",
                  DeviceInfo.Ids.Usb.wVendorID, DeviceInfo.Ids.Usb.wProductID, static_cast<int>(serial.size()),
                  serial.data());
        blAttached = AttachContext();
        if (blAttached)
            pHandle = LibUsb_FindDevice(pContext, DeviceInfo.Ids.Usb.wVendorID, DeviceInfo.Ids.Usb.wProductID, serial);
    }
    // A null pInfo, a failed attach and a device that was not found all end here without a handle,
    // and are reported with the same status.
    const bool ok = pHandle != nullptr;
    if (ok) {
        DbgPrintf(1, "  Initialize device use handle 0x%x", HandleText(pHandle->handle));
        IoObject::InitializeDevice(&DeviceInfo);
    } else {
        SetObjStatus(LX_ERR_NO_DEVICE);
        TerminateDevice();
    }
    DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok);
    return ok;
}

bool CUsbIO::TerminateDevice()
{
    // The record is closed before the context is detached, as libusb_exit requires its devices to
    // be closed. Both steps clear their marks, so calling this again, or on an object that never
    // opened, does nothing to libusb.
    LibUsb_CloseRecord(pHandle);
    if (blAttached) {
        DetachContext();
        blAttached = false;
    }
    IoObject::TerminateDevice();
    return true;
}

bool CUsbIO::CheckDevice()
{
    DbgPrintf(1, "=>CUsbIO::CheckDevice");
    if (pHandle && pHandle->handle)
        DbgPrintf(1, "  CheckDevice for device handle 0x%x", HandleText(pHandle->handle));
    DbgPrintf(1, "<=CUsbIO::CheckDevice ret=%d", 1);
    // Nothing is sent to the device, so true does not tell whether it still answers.
    return true;
}

bool CUsbIO::DoIo(uint8_t* pbCommand, void* pData, uint32_t dwInLength, uint32_t dwOutLength)
{
    LogCommand("CUsbIO::DoIo", pbCommand);
    bool ok;
    if (!pHandle || !pHandle->handle) {
        DbgPrintf(1, "NULL handle.");
        ok = FailTransfer();
    } else {
        // The split is asked for at each command and not stored, because the item that decides it
        // may be attached after the object was opened.
        UsbTransfers transfers(*pHandle, SplitsDataOut(), blDataOutPause);
        ok = RunExchange(transfers, pbCommand, pData, dwInLength, dwOutLength);
    }
    DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", ok);
    return ok;
}

bool CUsbIO::GetButtonStatus(uint8_t* pbStatus)
{
    DbgPrintf(1, "=>CUsbIO::GetButtonStatus");
    // Starts as zeros, so when the device sends fewer than 8 bytes the rest read as zero.
    uint8_t bPacket[kButtonPacketSize] = {};
    for (uint32_t i = 0; i < kButtonPacketSize; ++i)
        DbgPrintf(1, "Before trans bBtnStatus[%u] = %d", i, bPacket[i]);
    bool ok = false;
    if (!pHandle || !pHandle->handle) {
        DbgPrintf(1, "NULL handle.");
    } else if (!pHandle->interruptInEndpoint) {
        // No endpoint to read: a transfer would go to the control endpoint.
        DbgPrintf(1, "Warning: Interrupt End Point is missing...");
    } else {
        int iGot = 0;
        const int rc = libusb_interrupt_transfer(pHandle->handle,
                                                 static_cast<unsigned char>(pHandle->interruptInEndpoint), bPacket,
                                                 kButtonPacketSize, &iGot, kButtonTimeoutMs);
        if (rc == 0) {
            DbgPrintf(1, "LibUsbReadFile : Read interrupt return = %d", iGot);
            ok = true;
        } else {
            // A timeout after 70 ms is the normal answer when the device has nothing to report:
            // the call succeeds with an all-zero packet. Clearing also drops bytes that came
            // before the timeout or the error.
            std::memset(bPacket, 0, sizeof bPacket);
            ok = rc == LIBUSB_ERROR_TIMEOUT;
            if (!ok)
                DbgPrintf(1, "LibUsbReadFile : Read interrupt from pipe error. error = %d", rc);
        }
    }
    if (!ok)
        SetObjStatus(LX_ERR_FAILURE);
    for (uint32_t i = 0; i < kButtonPacketSize; ++i)
        DbgPrintf(1, "After trans bBtnStatus[%u] = %d", i, bPacket[i]);
    // Copied on failure as well, so the caller's buffer then holds zeros and not stale values.
    std::memcpy(pbStatus, bPacket, LX_BUTTON_STATUS_SIZE);
    DbgPrintf(1, "<=CUsbIO::GetButtonStatus");
    return ok;
}

// The manager attaches the item only after Create: until then there is none to ask.
bool CUsbIO::SplitsDataOut() const
{
    return pItem && pItem->SplitsDataOut();
}
