/*
 * Drives USB devices through libusb: it lists them, resets them, opens one by its ids and serial
 * number, and moves commands, data and status over its bulk endpoints. The process shares one
 * counted libusb context, and each listing, reset pass and open object takes a use of it and gives
 * it back. Opening goes from InitializeDevice through InitializeInterface to a record kept in
 * pHandle, which DoIo and GetButtonStatus need. TerminateDevice closes that record before it gives
 * up the context. Open devices are also noted in gHeld, so that a reset pass by another object
 * skips them.
 */
#include "classic/io/CUsbIO.h"

#include "classic/LXLLDDbg.h"
#include "classic/io/CUsbIOSeams.h"
#include "classic/io/ClassicDeviceTable.h"
#include "core/dbg.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>
#include <vector>

// Made by the first use and freed by the last. Code that reads it must hold a use, or it may be
// null or about to be freed.
libusb_context* CUsbIO::pContext = nullptr;
int CUsbIO::iContextUses = 0;

namespace {

constexpr uint32_t kStatusSize = 1;
constexpr uint32_t kButtonReportSize = 8;
// One byte less than is read from the device: the last byte of the report is not handed to the
// caller.
constexpr uint32_t kButtonCopySize = 7;
constexpr unsigned kButtonTimeoutMs = 70;
// In microseconds, as usleep takes it, so three seconds.
constexpr uint32_t kDefaultResetPause = 3000000;
// Counted over a whole read, not in a row: the fourth empty transfer ends it even if data came in
// between.
constexpr int kEmptyReadRetries = 3;

std::mutex gContextMutex;
// Null means no override, which differs from an override whose value is 0.
std::atomic<const uint32_t*> gResetPause{nullptr};
uint32_t gResetPauseValue = 0;

// The devices this process holds open: the reset pass leaves them alone.
std::mutex gHeldMutex;
// Entries are compared by pointer. The reference and the context use of the open object keep such
// a pointer valid while it is listed, so it must leave the list before the record is closed.
std::vector<libusb_device*> gHeld;

void Hold(libusb_device* p, bool blHeld)
{
    std::lock_guard<std::mutex> lock(gHeldMutex);
    if (blHeld)
        gHeld.push_back(p);
    else
        gHeld.erase(std::remove(gHeld.begin(), gHeld.end(), p), gHeld.end());
}

bool Held(libusb_device* p)
{
    std::lock_guard<std::mutex> lock(gHeldMutex);
    return std::find(gHeld.begin(), gHeld.end(), p) != gHeld.end();
}

const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}

// Expects the type bits already masked out of the attributes. Of the four possible values, the one
// left for the default is isochronous.
const char* EndpointTypeText(uint8_t bType)
{
    switch (bType) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: return "Control";
    case LIBUSB_TRANSFER_TYPE_BULK: return "Bulk";
    case LIBUSB_TRANSFER_TYPE_INTERRUPT: return "Interrupt";
    default: return "Isochronous";
    }
}

// A use of the context for the length of a listing or a reset pass.
class ContextUse {
public:
    // The result is remembered so that the destructor gives back only a use that was really taken;
    // otherwise a failed start would lower the count of another user.
    ContextUse() : m_blTaken(CUsbIO::LibUsb_InitializeLibUsb()) {}
    ~ContextUse()
    {
        if (m_blTaken)
            CUsbIO::LibUsb_ExitLibUsb();
    }
    explicit operator bool() const { return m_blTaken; }

private:
    bool m_blTaken;
};

// The attached devices, freed with the object.
class DeviceList {
public:
    // Needs a context use that outlives the object. On an error the count is negative, so loops up
    // to Count() do not run.
    DeviceList() : m_iCount(libusb_get_device_list(CUsbIO::pContext, &m_ppList))
    {
        DbgPrintf(1, " list device count=%d", static_cast<int>(m_iCount));
    }
    ~DeviceList()
    {
        // The 1 also drops the list's reference to each device, so a device kept longer needs a
        // reference of its own, as OpenRecord takes.
        if (m_ppList)
            libusb_free_device_list(m_ppList, 1);
    }
    ssize_t Count() const { return m_iCount; }
    libusb_device* operator[](ssize_t i) const { return m_ppList[i]; }

private:
    // Must stay declared before m_iCount. Members are initialised in this order, and the other way
    // round the null here would overwrite the list that libusb has just stored.
    libusb_device** m_ppList = nullptr;
    ssize_t m_iCount;
};

// The new record holds a device reference but no open handle; SetUpInterface opens it. Returns
// null when memory runs out. CloseRecord is the counterpart.
LibUsbIoHandleStructure* OpenRecord(libusb_device* pDevice)
{
    LibUsbIoHandleStructure* p = new (std::nothrow) LibUsbIoHandleStructure{};
    if (p)
        p->device = libusb_ref_device(pDevice);
    return p;
}

// Undoes as much as was reached: the interface is released only if claimed, and the handle closed
// only if open, in that order and before the device reference goes. The caller's pointer becomes
// null, so a second call does nothing.
void CloseRecord(LibUsbIoHandleStructure*& p)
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

// The result is false in every case, so a caller can log and fail in one return statement.
bool LibUsbFailed(const char* pszWhat, int rc)
{
    DbgPrintf(1, "%s", pszWhat);
    DbgPrintf(1, "Get Error code = %d", rc);
    return false;
}

// Stores full addresses with the direction bit, so 0x81 is input endpoint 1 and 0x02 is output
// endpoint 2. If a type and direction occur twice, the later one wins. A field left at 0 means
// that no such endpoint was found.
void TakeEndpoints(LibUsbIoHandleStructure& r, const libusb_interface_descriptor& setting)
{
    for (int i = 0; i < setting.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = setting.endpoint[i];
        const bool blIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        const uint8_t bType = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        if (bType == LIBUSB_TRANSFER_TYPE_BULK)
            (blIn ? r.bulkInEndpoint : r.bulkOutEndpoint) = ep.bEndpointAddress;
        else if (bType == LIBUSB_TRANSFER_TYPE_INTERRUPT && blIn)
            r.interruptInEndpoint = ep.bEndpointAddress;
        else if (bType == LIBUSB_TRANSFER_TYPE_CONTROL)
            r.controlEndpoint = ep.bEndpointAddress;
        DbgPrintf(1, "LibUsb_InitializeInterface - End point %d Direction: %s Type: %s", i, blIn ? "In" : "Out",
                  EndpointTypeText(bType));
    }
}

// Endpoints from the first interface's first setting of the active
// configuration, as libusb parsed it; opens, configures an unconfigured
// device and claims. A failure may leave the handle open: the close frees it.
bool SetUpInterface(LibUsbIoHandleStructure& r)
{
    libusb_config_descriptor* pConfig = nullptr;
    int rc = libusb_get_active_config_descriptor(r.device, &pConfig);
    // A device that is not configured yet has no active descriptor, so its first configuration is
    // used instead.
    if (rc == LIBUSB_ERROR_NOT_FOUND)
        rc = libusb_get_config_descriptor(r.device, 0, &pConfig);
    if (rc < 0) {
        DbgPrintf(1, "Get Error code = %d", rc);
        return false;
    }
    // Both counts are checked before the first interface and setting are indexed. The descriptor
    // must still be freed when the check fails, hence the flag instead of a return.
    bool ok = pConfig->bNumInterfaces > 0 && pConfig->interface[0].num_altsetting > 0;
    // Copied because it is needed for the configuration step, after the descriptor has been freed.
    const uint8_t bConfigValue = pConfig->bConfigurationValue;
    if (ok) {
        const libusb_interface_descriptor& setting = pConfig->interface[0].altsetting[0];
        r.interface = setting.bInterfaceNumber;
        TakeEndpoints(r, setting);
    }
    libusb_free_config_descriptor(pConfig);
    if (!ok)
        return false;
    DbgPrintf(1, "LibUsb_InitializeInterface - Configuration Value = %d", bConfigValue);
    DbgPrintf(1, "LibUsb_InitializeInterface - Interface value  = %d", static_cast<int>(r.interface));
    DbgPrintf(1, "LibUsb_InitializeInterface - Control Pipe Index = 0x%02X", r.controlEndpoint);
    DbgPrintf(1, "LibUsb_InitializeInterface - Bulk In Pipe Index = 0x%02X", r.bulkInEndpoint);
    DbgPrintf(1, "LibUsb_InitializeInterface - Bulk Out Pipe Index = 0x%02X", r.bulkOutEndpoint);
    DbgPrintf(1, "LibUsb_InitializeInterface - Interrupt in pipe index=0x%02X", r.interruptInEndpoint);
    // DoIo cannot work without both bulk directions. The interrupt endpoint serves only
    // GetButtonStatus, so its absence below is just a warning.
    if (!r.bulkInEndpoint || !r.bulkOutEndpoint) {
        DbgPrintf(1, "Not all pipe found");
        return false;
    }
    if (!r.interruptInEndpoint)
        DbgPrintf(1, "Warning: Interrupt End Point is missing...");
    if ((rc = libusb_open(r.device, &r.handle)) < 0) {
        r.handle = nullptr;
        return LibUsbFailed("CUsbIO::LibUsb_InitializeInterface: Can not open usb device", rc);
    }
    int iConfiguration = 0;
    rc = libusb_get_configuration(r.handle, &iConfiguration);
    DbgPrintf(1, "  libusb_get_configuration(%d) config return %d", rc, iConfiguration);
    if (rc < 0)
        return LibUsbFailed("libusb_get_configuration", rc);
    // Configuration 0 means unconfigured. A device that already has a configuration keeps it,
    // since setting it again can reset the device's state. The claim comes afterwards because
    // interfaces belong to the active configuration.
    if (iConfiguration == 0 && (rc = libusb_set_configuration(r.handle, bConfigValue)) < 0) {
        DbgPrintf(1, "CUsbIO::LibUsb_InitializeInterface: usb_set_configuration failure for configuration value %d",
                  bConfigValue);
        DbgPrintf(1, "Get Error code = %d", rc);
        return false;
    }
    if ((rc = libusb_claim_interface(r.handle, static_cast<int>(r.interface))) < 0) {
        DbgPrintf(1, "CUsbIO::LibUsb_InitializeInterface: usb_claim_interface failure for interface %d",
                  static_cast<int>(r.interface));
        DbgPrintf(1, "Get Error code = %d", rc);
        return false;
    }
    // Set only after the claim succeeded, as CloseRecord releases the interface by this flag.
    r.claimed = 1;
    return true;
}

bool InitializeInterface(LibUsbIoHandleStructure& r)
{
    DbgPrintf(1, "=>LibUsb_InitializeInterface");
    const bool ok = SetUpInterface(r);
    DbgPrintf(1, "<=LibUsb_InitializeInterface %s", TrueFalse(ok));
    return ok;
}

// Index 0 is how a USB descriptor says that it has no such string; this gives an empty text and
// counts as success. The format must take an int and then a string.
bool ReadString(libusb_device_handle* h, uint8_t bIndex, char* pszOut, uint32_t dwSize, const char* pszFormat)
{
    // The last byte stays the terminator of a string that fills the field.
    const int n = bIndex ? libusb_get_string_descriptor_ascii(h, bIndex, reinterpret_cast<unsigned char*>(pszOut),
                                                              static_cast<int>(dwSize - 1))
                         : 0;
    if (n < 0) {
        pszOut[0] = '\0';
        DbgPrintf(1, "Libusb return error code: %d", n);
        return false;
    }
    pszOut[n] = '\0';
    DbgPrintf(1, pszFormat, n, pszOut);
    return true;
}

// The record must be open. A null pointer skips that string, and the first failure ends the
// reading. The buffers must hold 64, 64 and 128 bytes.
bool ReadDeviceStrings(LibUsbIoHandleStructure& r, char* pszVendor, char* pszModel, char* pszSerial)
{
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(r.device, &d) < 0)
        return false;
    return (!pszVendor || ReadString(r.handle, d.iManufacturer, pszVendor, 64, "szVendorName(%d): %s")) &&
           (!pszModel || ReadString(r.handle, d.iProduct, pszModel, 64, "szModelName(%d): %s")) &&
           (!pszSerial || ReadString(r.handle, d.iSerialNumber, pszSerial, 128, "szSerialNumber(%d): %s"));
}

// Timeout 0 means no limit, so the call blocks until the device takes the data or the transfer
// fails. The cast only satisfies libusb's signature, as an output transfer does not write to the
// buffer.
bool WriteFile(LibUsbIoHandleStructure& r, const void* pData, uint32_t dwLength)
{
    int iDone = 0;
    const int rc = libusb_bulk_transfer(r.handle, static_cast<unsigned char>(r.bulkOutEndpoint),
                                        static_cast<unsigned char*>(const_cast<void*>(pData)),
                                        static_cast<int>(dwLength), &iDone, 0);
    if (rc < 0) {
        DbgPrintf(1, "LibUsb_WriteFile: Write command to pipe error error=%d", rc);
        return false;
    }
    DbgPrintf(1, "LibUsb_WriteFile : Write data return = %d", iDone);
    // A device that takes only part of the bytes has not taken the command.
    return static_cast<uint32_t>(iDone) == dwLength;
}

// Reads until every byte arrived, each transfer asking only for what is
// missing. A device may end a block of whole packets with a zero-length
// packet: a few empty transfers are tried again, more end the read.
bool ReadFile(LibUsbIoHandleStructure& r, void* pData, uint32_t dwLength)
{
    uint8_t* p = static_cast<uint8_t*>(pData);
    int iEmpty = 0;
    for (uint32_t dwDone = 0; dwDone < dwLength;) {
        // libusb takes the length as an int, so a larger request is split. If 100 bytes are wanted
        // and 64 arrive, the next transfer asks for 36 and stores them at offset 64.
        const int iAsk = static_cast<int>(std::min<uint32_t>(dwLength - dwDone, INT_MAX));
        int iGot = 0;
        const int rc = libusb_bulk_transfer(r.handle, static_cast<unsigned char>(r.bulkInEndpoint), p + dwDone, iAsk,
                                            &iGot, 0);
        if (rc < 0) {
            DbgPrintf(1, "LibUsb_ReadFile : Read data from pipe error. error = %d", rc);
            return false;
        }
        DbgPrintf(1, "LibUsb_ReadFile : Read data transferred return = %d", iGot);
        // An empty transfer leaves dwDone unchanged. Without the retry limit, a device that keeps
        // sending empty packets would hold the loop forever.
        if (iGot <= 0) {
            if (iEmpty++ < kEmptyReadRetries)
                continue;
            return false;
        }
        dwDone += static_cast<uint32_t>(iGot);
    }
    return true;
}

bool IdsOf(libusb_device* pDevice, libusb_device_descriptor* pd)
{
    const int rc = libusb_get_device_descriptor(pDevice, pd);
    if (rc < 0)
        DbgPrintf(1, "Get Error code = %d", rc);
    return rc >= 0;
}

} // namespace

void LxSeamSetResetPause(const uint32_t* pdwMicroseconds)
{
    // The value is copied before the pointer is published, so the caller's variable need not
    // outlive the call. Null goes back to dwResetUSBTimeout.
    if (pdwMicroseconds)
        gResetPauseValue = *pdwMicroseconds;
    gResetPause.store(pdwMicroseconds ? &gResetPauseValue : nullptr);
}

// The count rises only on success, so each true result needs one LibUsb_ExitLibUsb and a false one
// needs none. The lock keeps two first users from both creating a context.
bool CUsbIO::LibUsb_InitializeLibUsb()
{
    std::lock_guard<std::mutex> lock(gContextMutex);
    if (iContextUses == 0) {
        // Without a context nothing can be listed or opened: the use fails.
        const int rc = libusb_init(&pContext);
        if (rc < 0) {
            DbgPrintf(1, "Get Error code = %d", rc);
            pContext = nullptr;
            return false;
        }
    }
    ++iContextUses;
    return true;
}

// The last use frees the context, so handles, device references and lists must be gone by then. A
// call with no use left does nothing.
void CUsbIO::LibUsb_ExitLibUsb()
{
    std::lock_guard<std::mutex> lock(gContextMutex);
    if (iContextUses > 0 && --iContextUses == 0) {
        libusb_exit(pContext);
        pContext = nullptr;
    }
}

CUsbIO::CUsbIO()
{
    DbgPrintf(1, "=>CUsbIO::CUsbIO");
    SetInterfaceTexts("USB Unlink", "USB");
    DbgPrintf(1, "<=CUsbIO::CUsbIO");
}

CUsbIO::~CUsbIO()
{
    DbgPrintf(1, "=>CUsbIO::~CUsbIO");
    // Releases the device if the owner has not done so. After an earlier termination pHandle and
    // blContextUse are already clear, so nothing is closed twice.
    CUsbIO::TerminateDevice();
    DbgPrintf(1, "<=CUsbIO::~CUsbIO");
}

// Gives the caller an opened object to own, or null if memory runs out or no device could be
// opened.
IoObject* CUsbIO::Create(LxDrvDeviceInformation* pInfo)
{
    CUsbIO* p = new (std::nothrow) CUsbIO();
    if (p && !p->InitializeDevice(pInfo)) {
        delete p;
        p = nullptr;
    }
    return p;
}

bool CUsbIO::InitializeDevice(LxDrvDeviceInformation* pInfo)
{
    DbgPrintf(1, "=>CUsbIO::InitializeDevice");
    // Done before the list is taken, because a reset can make a device enumerate again and leave
    // an older list entry stale.
    if (dwResetUSB)
        ResetMatchedDevice();
    SetInterfaceTexts("USB", szInterface2);
    // The search works on a copy, so ending the serial number with a null leaves the caller's
    // record unchanged. DeviceInfo receives the bytes as they were given.
    LxDrvDeviceInformation info = *pInfo;
    memcpy(&DeviceInfo, &info, sizeof(DeviceInfo));
    const char* pszSerial = info.szSerialNumber;
    info.szSerialNumber[sizeof(info.szSerialNumber) - 1] = '\0';
    DbgPrintf(1, "CUsbIO::InitializeDevice: find target USB device %04X:%04X serial number %s", info.wVendorID,
              info.wProductID, pszSerial);
    bool ok = false;
    // An object holds at most one use, however often it is initialised.
    if (!blContextUse)
        blContextUse = LibUsb_InitializeLibUsb();
    if (blContextUse) {
        // Lives only in this block, so the list is freed before a failure below can end the
        // context through TerminateDevice.
        DeviceList list;
        // Stops at the first device taken. If the object already has one open, the loop is skipped
        // and the call succeeds with that device.
        for (ssize_t i = 0; i < list.Count() && !pHandle; ++i) {
            libusb_device_descriptor d;
            if (!IdsOf(list[i], &d))
                break;
            DbgPrintf(1, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", static_cast<int>(i),
                      d.idVendor, d.idProduct);
            if (d.idVendor != info.wVendorID || d.idProduct != info.wProductID)
                continue;
            LibUsbIoHandleStructure* r = OpenRecord(list[i]);
            if (!r)
                continue;
            bool blTake = InitializeInterface(*r);
            // The serial number can be read only from an opened device, so each candidate is
            // opened and claimed first. It must then agree exactly, including case. With no serial
            // number asked for, the first device with the right ids that can be set up is taken.
            if (blTake && pszSerial[0]) {
                char szSerial[128] = {};
                blTake = ReadDeviceStrings(*r, nullptr, nullptr, szSerial) && strcmp(szSerial, pszSerial) == 0;
            }
            if (blTake) {
                pHandle = r;
                Hold(r->device, true);
            } else {
                CloseRecord(r);
            }
        }
        ok = pHandle != nullptr;
    }
    // The base class is initialised only for an open device. On failure TerminateDevice gives back
    // the context use taken above.
    if (!ok) {
        dwStatusLong = LXLLD_ERR_NO_DEVICE;
        TerminateDevice();
    } else {
        DbgPrintf(1, "  Initialize device use handle %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pHandle)));
        SetInterfaceTexts("USB", szInterface2);
        IoObject::InitializeDevice(&info);
    }
    DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok);
    return ok;
}

// The device leaves the held list while its pointer is still valid, and the record is closed
// before the context use that it depends on. Calling it again closes nothing twice.
bool CUsbIO::TerminateDevice()
{
    DbgPrintf(1, "=>CUsbIO::TerminateDevice");
    if (pHandle) {
        Hold(pHandle->device, false);
        CloseRecord(pHandle);
    }
    if (blContextUse) {
        blContextUse = false;
        LibUsb_ExitLibUsb();
    }
    IoObject::TerminateDevice();
    DbgPrintf(1, "<=CUsbIO::TerminateDevice");
    return true;
}

bool CUsbIO::CheckDevice()
{
    DbgPrintf(1, "=>CUsbIO::CheckDevice");
    DbgPrintf(1, "  CheckDevice for handle %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pHandle)));
    DbgPrintf(1, "<=CUsbIO::CheckDevice ret=%d", 1);
    return true;
}

// One exchange is the command block, then data in at most one direction, then one status byte. A
// nonzero dwIn wins over dwOut. With dwIn = 36 the block is written, 36 bytes are read, and then
// the status. The chain stops at the first step that fails, so later steps are not tried. pBuffer
// is not used when both lengths are 0.
bool CUsbIO::DoIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut)
{
    DbgPrintf(1, "=>CUsbIO::DoIo code=0x%02X", pbBlock[0]);
    bool ok = false;
    bool blSense = false;
    uint8_t bStatus = 0xFF;
    if (!pHandle) {
        ;
    } else if (!WriteFile(*pHandle, pbBlock, LXLLD_CDB_SIZE)) {
        DbgPrintf(1, "DoIo: Write command error");
    } else if (dwIn && !ReadFile(*pHandle, pBuffer, dwIn)) {
        DbgPrintf(1, "DoIo : Read data error");
    } else if (!dwIn && dwOut && !WriteFile(*pHandle, pBuffer, dwOut)) {
        DbgPrintf(1, " DoIO: Write data error");
    } else if (!ReadFile(*pHandle, &bStatus, kStatusSize)) {
        DbgPrintf(1, "DoIO: Read status from error");
    } else if (bStatus == LXLLD_STATUS_GOOD) {
        ok = true;
    } else if (bStatus == LXLLD_STATUS_CHECK_CONDITION) {
        // Stops here for a sense request, because asking for sense about a failed sense request
        // could go on without end.
        if (pbBlock[0] == LXLLD_OP_REQUEST_SENSE) {
            ok = true;
        } else {
            // Marks that the sense path has dealt with the error code, so the transport error
            // below does not replace it.
            blSense = true;
            ok = RequestSense();
            // A CHECK CONDITION whose sense says nothing is still a failure.
            if (ok && (bSense[0] & 0x7F) == 0) {
                // The masked top bit is the SCSI valid flag, not part of the response code: 0xF0
                // counts as 0x70, while 0x80 and 0x00 both carry no code.
                dwStatusLong = LXLLD_ERR_UNKNOWN;
                ok = false;
            }
        }
    } else {
        DbgPrintf(1, "Status return %d, undefined value", bStatus);
    }
    // Covers a missing device, a failed transfer and an undefined status byte alike.
    if (!ok && !blSense)
        dwStatusLong = LXLLD_ERR_TRANSPORT;
    DbgPrintf(1, "<=CUsbIO::DoIo ret=%d", ok);
    return ok;
}

// pbReport must have room for 7 bytes and is written only on success. A device that sends nothing
// in time still gives success, with zeros, so callers see no difference between a quiet device and
// a report of zeros. Fails without an open device or an interrupt endpoint.
bool CUsbIO::GetButtonStatus(uint8_t* pbReport)
{
    DbgPrintf(1, "=>CUsbIO::GetButtonStatus");
    uint8_t bReport[kButtonReportSize] = {};
    bool ok = pHandle && pHandle->interruptInEndpoint;
    // A report may come in pieces: after 3 bytes the next transfer asks for 5 and stores them at
    // offset 3. The 70 ms wait applies to each transfer, not to the whole report.
    for (uint32_t dwDone = 0; ok && dwDone < kButtonReportSize;) {
        int iGot = 0;
        const int rc = libusb_interrupt_transfer(pHandle->handle, static_cast<unsigned char>(pHandle->interruptInEndpoint),
                                                 bReport + dwDone, static_cast<int>(kButtonReportSize - dwDone), &iGot,
                                                 kButtonTimeoutMs);
        if (rc == LIBUSB_ERROR_TIMEOUT)
            break;   // no (more) report within the wait: what came, else zeros
        if (rc < 0) {
            DbgPrintf(1, "LibUsbReadFile : Read interrupt from pipe error. error = %d", rc);
            ok = false;
            break;
        }
        DbgPrintf(1, "LibUsbReadFile : Read interrupt return = %d", iGot);
        dwDone += static_cast<uint32_t>(iGot);
        // An empty transfer ends the report, as dwDone would not advance and the loop could repeat
        // without end.
        if (iGot == 0)
            break;
    }
    if (ok)
        memcpy(pbReport, bReport, kButtonCopySize);
    else
        dwStatusLong = LXLLD_ERR_TRANSPORT;
    DbgPrintf(1, "<=CUsbIO::GetButtonStatus");
    return ok;
}

// Returns true even when nothing was found or memory ran out; the caller must look at the count. A
// non-null list has at least one entry and is to be freed with delete[].
bool CUsbIO::GetDeviceList(LxDrvDeviceInformation** ppList, uint32_t* pdwCount)
{
    DbgPrintf(1, "=>CUsbIO::GetDeviceList");
    *ppList = nullptr;
    *pdwCount = 0;
    if (dwResetUSB)
        ResetMatchedDevice();
    ContextUse use;
    if (use) {
        DeviceList list;
        // Sized for all attached devices, which is the most that can be recorded. The count says
        // how many entries are filled, and the rest are left uninitialised.
        if (list.Count() > 0)
            *ppList = new (std::nothrow) LxDrvDeviceInformation[list.Count()];
        if (!*ppList)
            DbgPrintf(1, "Error catched");
        for (ssize_t i = 0; *ppList && i < list.Count(); ++i) {
            LibUsbIoHandleStructure* r = OpenRecord(list[i]);
            if (!r)
                continue;
            libusb_device_descriptor d;
            // Ends the listing but keeps the entries already made.
            if (!IdsOf(list[i], &d)) {
                CloseRecord(r);
                break;
            }
            // Indexed by the number recorded, not by i, so a device skipped for lack of memory
            // leaves no gap.
            LxDrvDeviceInformation& info = (*ppList)[*pdwCount];
            memset(&info, 0, sizeof(info));
            DbgPrintf(1, " device %d USB ID=%04X:%04X", static_cast<int>(i), d.idVendor, d.idProduct);
            info.dwInterface = LXLLD_INTERFACE_USB;
            info.wVendorID = d.idVendor;
            info.wProductID = d.idProduct;
            // The record holds only the kind and ids at this point. Its empty serial number passes
            // any filter, so the table is matched by ids alone and devices outside it are not
            // opened.
            if (!MatchDefaultDeviceArray(&info)) {
                DbgPrintf(1, "Not match.");
            } else if (InitializeInterface(*r) &&
                       ReadDeviceStrings(*r, info.szVendorName, info.szModelName, info.szSerialNumber)) {
                info.dwReserved644 = 0;
                DbgPrintf(1, "Record device info VendorName = %s", info.szVendorName);
                DbgPrintf(1, "Record device info ModelName = %s", info.szModelName);
                DbgPrintf(1, "Record device info SerialNumber = %s", info.szSerialNumber);
            } else {
                DbgPrintf(1, "initialize fail.");
            }
            // Releases the claim at once, so that a later InitializeDevice can take the device.
            CloseRecord(r);
            ++*pdwCount;
        }
    }
    // Keeps the rule that a non-null list comes with a nonzero count.
    if (*ppList && *pdwCount == 0) {
        delete[] *ppList;
        *ppList = nullptr;
    }
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return true;
}

void CUsbIO::ResetMatchedDevice()
{
    DbgPrintf(1, "=>CUsbIO::ResetMatchedDevice");
    ContextUse use;
    if (use) {
        DeviceList list;
        // The override comes first, then the configured time. A 0 from either one selects the
        // default pause, so the pause cannot be switched off this way.
        const uint32_t* pSeam = gResetPause.load();
        uint32_t dwPause = pSeam ? *pSeam : dwResetUSBTimeout;
        if (dwPause == 0)
            dwPause = kDefaultResetPause;
        for (ssize_t i = 0; i < list.Count(); ++i) {
            libusb_device_descriptor d;
            if (!IdsOf(list[i], &d))
                break;
            LxDrvDeviceInformation info{};
            // As in the listing, only ids are known here, so the serial filters of the table do
            // not limit which devices are reset.
            info.dwInterface = LXLLD_INTERFACE_USB;
            info.wVendorID = d.idVendor;
            info.wProductID = d.idProduct;
            // A device this process holds would lose its claim and its state.
            if (!MatchDefaultDeviceArray(&info) || Held(list[i]))
                continue;
            libusb_device_handle* h = nullptr;
            if (libusb_open(list[i], &h) < 0)
                continue;
            DbgPrintf(1, " Reset device %d USB ID=%04X:%04X", static_cast<int>(i), d.idVendor, d.idProduct);
            libusb_reset_device(h);
            // The wait follows each reset, so two matching devices at the default pause hold the
            // caller for about six seconds.
            usleep(dwPause);
            libusb_close(h);
        }
    }
    DbgPrintf(1, "<=CUsbIO::ResetMatchedDevice");
}
