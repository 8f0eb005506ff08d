/*
 * Plays the kernel's part for emulated USB device nodes: ioctls arrive from umockdev on one loop
 * thread, and each is answered there before the next. A submitted URB is served at once by its
 * target, its outcome is written into the URB, and the URB waits in a queue of its open file until
 * that file reaps it. The vendor target turns control and bulk URBs into the phases of a SimDevice
 * exchange and injects transport faults on the way. Test threads read the same state through
 * SimUsbDevice, so a mutex guards it. The bus owns the loop thread, the nodes and their routing,
 * and must stop the thread before it frees them.
 */
#include "SimUsb.h"

#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace lxsim {

// The header spells these values out itself. They must equal the kernel's, because the
// capabilities go to libusb unchanged and Submit casts the URB's type field straight to
// SimUrbType.
static_assert(kSimUsbCapBulkContinuation == USBDEVFS_CAP_BULK_CONTINUATION);
static_assert(kSimUsbCapNoPacketSizeLimit == USBDEVFS_CAP_NO_PACKET_SIZE_LIM);
static_assert(kSimUsbCapBulkScatterGather == USBDEVFS_CAP_BULK_SCATTER_GATHER);
static_assert(static_cast<int>(SimUrbType::Interrupt) == USBDEVFS_URB_TYPE_INTERRUPT);
static_assert(static_cast<int>(SimUrbType::Control) == USBDEVFS_URB_TYPE_CONTROL);
static_assert(static_cast<int>(SimUrbType::Bulk) == USBDEVFS_URB_TYPE_BULK);

namespace {

// A control URB's buffer starts with these setup bytes; the data stage follows them in the same
// buffer.
constexpr uint32_t kSetupSize = 8;
constexpr uint32_t kStatusSize = 3;

struct Unref {
    void operator()(void* p) const { g_object_unref(p); }
};
using DataRef = std::unique_ptr<UMockdevIoctlData, Unref>;

// Follows the pointer stored at offset to length bytes of client memory and returns a local copy,
// or null if that memory cannot be read. Changes to the copy reach the client when the ioctl is
// completed, so results must be written before that call.
DataRef Resolve(UMockdevIoctlData* p, size_t offset, size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(p, offset, length, &error);
    if (error)
        g_error_free(error);
    return DataRef(d);
}

std::string Hex(const Bytes& b)
{
    std::string s;
    // Two digits and the terminating zero.
    char sz[3];
    for (uint8_t c : b) {
        std::snprintf(sz, sizeof sz, "%02X", c);   // umockdev takes upper-case only
        s += sz;
    }
    return s;
}

using Outcome = SimUrbOutcome;

Outcome Completed(uint32_t dwActual)
{
    return SimUrbOutcome::Completed(dwActual);
}

Outcome Failed(int iErrno)
{
    return SimUrbOutcome::Failed(iErrno);
}

// The vendor model on the bus: the command comes as the control request
// 0x40/4, data and the 3-byte status over bulk.
class SimVendorTarget : public SimUsbTarget {
public:
    // Keeps only a reference, so the SimDevice must outlive the bus that owns this target.
    explicit SimVendorTarget(SimDevice& d) : device(d) {}
    Bytes DeviceDescriptor() const override { return device.DeviceDescriptor(); }
    Bytes ConfigDescriptor() const override { return device.ConfigDescriptor(); }
    std::optional<Bytes> StringDescriptor(uint8_t bIndex) override { return device.StringDescriptor(bIndex); }
    Outcome Control(const uint8_t* s, uint8_t* data, uint32_t n) override;
    Outcome BulkIn(uint8_t* p, uint32_t n) override;
    Outcome BulkOut(const uint8_t* p, uint32_t n) override;
    Outcome InterruptIn(uint8_t* p, uint32_t n) override
    {
        // Without a report the URB is held, not failed: an idle interrupt endpoint gives no
        // answer, and the client's transfer stays pending.
        const std::optional<uint32_t> got = device.TakeButtonReport(p, n);
        return got ? Completed(*got) : SimUrbOutcome::Held();
    }

private:
    SimDevice& device;
    // The exchange in progress, seen by the bus's thread only.
    uint32_t dwServed = 0;             // data-in bytes of this exchange
    // Reset with each command, so a single zero-length packet can occur once in each exchange.
    bool blZeroLengthSent = false;     // the one zero-length packet of a fault went
};

} // namespace

// ---- one device node ----

struct SimUsbDevice::Impl {
    // What the kernel keeps per open file of the node.
    struct Client {
        // Both lists own one reference to each URB, taken over from Submit. It is given up by Reap
        // or by Drop.
        std::deque<UMockdevIoctlData*> done;     // answered, waiting to be reaped
        std::vector<UMockdevIoctlData*> held;    // interrupt URBs without a report yet
    };

    Impl(SimUsbTarget& t, uint32_t dwCaps) : target(t), dwCapabilities(dwCaps) {}
    ~Impl()
    {
        // The testbed's worker may have answered the last URBs a moment ago.
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : clients)
            Drop(entry.second);
        if (handler)
            g_object_unref(handler);
    }

    // TRUE tells umockdev that the ioctl has been handled here; Handle completes the client in
    // each of its branches.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<Impl*>(self)->Handle(client);
        return TRUE;
    }
    // A closed file gives up its claims and its URBs.
    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        Impl* p = static_cast<Impl*>(self);
        std::lock_guard<std::mutex> lock(p->mutex);
        auto it = p->clients.find(client);
        if (it != p->clients.end()) {
            Drop(it->second);
            p->clients.erase(it);
        }
        // erase returns the following entry, so the loop advances by hand and stays valid while it
        // removes claims.
        for (auto owner = p->owners.begin(); owner != p->owners.end();)
            owner = owner->second == client ? p->owners.erase(owner) : std::next(owner);
    }
    // Takes no lock itself: the destructor and OnVanished call it with the mutex held.
    static void Drop(Client& c)
    {
        for (UMockdevIoctlData* u : c.done)
            g_object_unref(u);
        for (UMockdevIoctlData* u : c.held)
            g_object_unref(u);
        c.done.clear();
        c.held.clear();
    }

    void Handle(UMockdevIoctlClient* client);
    void Interface(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Record(const SimUsbRequest& r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(r);
    }
    // sysfs shows nothing for an unconfigured device, else the value and a line feed.
    void ShowConfiguration()
    {
        // Reads uActiveConfig without locking, since Interface calls this with the mutex held and
        // the mutex is not recursive.
        const std::string value = uActiveConfig ? std::to_string(uActiveConfig) + "\n" : "";
        umockdev_testbed_set_attribute(testbed, sysPath.c_str(), "bConfigurationValue", value.c_str());
    }
    // Locks the mutex, so code that already holds it, such as Interface, must read gone directly.
    bool Gone() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return gone;
    }

    Outcome Serve(const usbdevfs_urb& urb, uint8_t* p, uint32_t n);
    Outcome Control(uint8_t* p, uint32_t n);
    Outcome BulkIn(const usbdevfs_urb& urb, uint8_t* p, uint32_t n);

    SimUsbTarget& target;
    const uint32_t dwCapabilities;
    UMockdevIoctlBase* handler = nullptr;
    // Where the configuration shows, as the kernel's sysfs shows it.
    UMockdevTestbed* testbed = nullptr;
    // The path with the /sys prefix, as the attribute call expects it.
    std::string sysPath;
    unsigned uConfigValue = 1;          // the descriptor's

    mutable std::mutex mutex;   // guards what follows: the test thread reads it
    std::vector<SimUsbRequest> requests;
    std::map<UMockdevIoctlClient*, Client> clients;
    std::map<unsigned int, UMockdevIoctlClient*> owners;   // claimed interfaces
    int iClaims = 0;
    bool gone = false;
    unsigned uActiveConfig = 0;

    // Seen by the handler thread only: a short URB ended the transfer, drop its continuations.
    bool blCancelContinuation = false;
};

// Runs on the loop thread. A branch that is added here must complete the client exactly once, or
// the calling process stays blocked in its ioctl.
void SimUsbDevice::Impl::Handle(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        DataRef d = Resolve(arg, 0, sizeof(uint32_t));
        if (d)
            std::memcpy(d->data, &dwCapabilities, sizeof dwCapabilities);
        umockdev_ioctl_client_complete(client, d ? 0 : -1, d ? 0 : EFAULT);
        return;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
        Interface(client, request, arg);
        return;
    case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return;
    case USBDEVFS_DISCARDURB:
        Discard(client, arg);
        return;
    // Both forms are answered at once: when nothing is ready Reap returns EAGAIN even for the
    // blocking one, because waiting here would stop the thread that has to serve further submits.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        Reap(client, arg);
        return;
    default: {
        SimUsbRequest r{};
        // An unknown request is logged with its ioctl number, so a test can see what libusb tried,
        // and is refused as the kernel refuses an ioctl it does not know.
        r.kind = SimUsbRequest::Other;
        r.dwValue = static_cast<uint32_t>(request);
        Record(r);
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return;
    }
    }
}

// An interface belongs to the file that claimed it until it is released or closed.
void SimUsbDevice::Impl::Interface(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg)
{
    // The argument of all three requests points to one unsigned int: an interface number or a
    // configuration value.
    DataRef d = Resolve(arg, 0, sizeof(unsigned int));
    if (!d) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    SimUsbRequest r{};
    unsigned int uValue = 0;
    std::memcpy(&uValue, d->data, sizeof uValue);
    r.kind = request == USBDEVFS_CLAIMINTERFACE     ? SimUsbRequest::Claim
             : request == USBDEVFS_RELEASEINTERFACE ? SimUsbRequest::Release
                                                    : SimUsbRequest::SetConfiguration;
    r.dwValue = uValue;
    int iErrno = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Logged before the checks, so refused requests show up in Requests as well.
        requests.push_back(r);
        auto owner = owners.find(uValue);
        if (gone) {
            iErrno = ENODEV;
        } else if (r.kind == SimUsbRequest::SetConfiguration) {
            // The device has a single configuration. With uConfigValue 1, the values 1 and 0 are
            // accepted, 0 making the device unconfigured, and 2 gives EINVAL.
            if (uValue != 0 && uValue != uConfigValue) {
                iErrno = EINVAL;
            } else {
                uActiveConfig = uValue;
                ShowConfiguration();
            }
        } else if (r.kind == SimUsbRequest::Claim) {
            if (uActiveConfig == 0) {
                iErrno = ENOENT;   // an unconfigured device has no interfaces
            } else if (owner != owners.end() && owner->second != client) {
                iErrno = EBUSY;
            } else {
                // A repeated claim by the same file succeeds: it raises iClaims again but leaves
                // one entry in owners.
                owners[uValue] = client;
                ++iClaims;
            }
        } else if (r.kind == SimUsbRequest::Release) {
            // A file can release only what it claimed itself; a foreign or unclaimed interface
            // gives EINVAL.
            if (owner == owners.end() || owner->second != client)
                iErrno = EINVAL;
            else
                owners.erase(owner);
        }
    }
    umockdev_ioctl_client_complete(client, iErrno ? -1 : 0, iErrno);
}

// Checks, logs and serves one URB in the same call. The ioctl fails only if the URB cannot be
// accepted; a failed transfer still submits successfully and carries its error in urb->status,
// where the client finds it on reaping.
void SimUsbDevice::Impl::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    DataRef u = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!u) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
    // A negative length counts as 0, and then no buffer is resolved and p stays null.
    const uint32_t n = urb->buffer_length > 0 ? static_cast<uint32_t>(urb->buffer_length) : 0;
    // Resolved through the URB's own buffer field, which ties the copy to the URB, so data written
    // to p travels back with it when it is reaped.
    DataRef buffer = n ? Resolve(u.get(), offsetof(usbdevfs_urb, buffer), n) : nullptr;
    if (n && !buffer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    uint8_t* p = buffer ? buffer->data : nullptr;

    SimUsbRequest r{};
    r.kind = SimUsbRequest::Submit;
    r.type = static_cast<SimUrbType>(urb->type);
    r.bEndpoint = urb->endpoint;
    r.dwFlags = urb->flags;
    r.dwLength = n;
    // The setup bytes are copied only if the buffer holds all 8; otherwise bSetup stays zero and
    // Control stalls the URB.
    if (r.type == SimUrbType::Control && n >= kSetupSize)
        std::memcpy(r.bSetup, p, kSetupSize);
    Record(r);
    if (Gone()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // Isochronous and unknown types are refused here, before a target sees them.
    if (r.type != SimUrbType::Control && r.type != SimUrbType::Bulk && r.type != SimUrbType::Interrupt) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }

    // Called without the mutex, so a test thread can query the node while the device model works.
    const Outcome o = Serve(*urb, p, n);
    // Later submits fail with ENODEV, but this URB is still queued so that the client learns how
    // it ended.
    if (o.blGone) {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
    }
    urb->status = o.iStatus;
    urb->actual_length = static_cast<int>(o.dwActual);
    {
        std::lock_guard<std::mutex> lock(mutex);
        Client& c = clients[client];
        (o.blHold ? c.held.push_back(u.get()) : c.done.push_back(u.get()));
    }
    // The list now holds the reference. Without the release, u would drop it on return and leave a
    // dangling pointer in the list.
    u.release();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void SimUsbDevice::Impl::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // The argument is the URB's address in the client.
    unsigned long addr = 0;
    // arg holds the pointer value itself and not what it points to, so it is compared with
    // client_addr and is not resolved.
    std::memcpy(&addr, arg->data, std::min<size_t>(sizeof addr, static_cast<size_t>(arg->data_len)));
    SimUsbRequest r{};
    r.kind = SimUsbRequest::Discard;
    bool blFound = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Client& c = clients[client];
        for (auto it = c.held.begin(); it != c.held.end(); ++it) {
            if ((*it)->client_addr != addr)
                continue;
            usbdevfs_urb* urb = reinterpret_cast<usbdevfs_urb*>((*it)->data);
            // The kernel's status for an URB cancelled by its owner. The URB moves to done and is
            // not freed, since the client still has to reap it.
            urb->status = -ENOENT;
            urb->actual_length = 0;
            r.type = static_cast<SimUrbType>(urb->type);
            r.bEndpoint = urb->endpoint;
            c.done.push_back(*it);
            c.held.erase(it);
            blFound = true;
            break;
        }
        // If no held URB matched, the record keeps type Iso and endpoint 0.
        requests.push_back(r);
    }
    // An URB already answered cannot be discarded: it is reaped as it is.
    umockdev_ioctl_client_complete(client, blFound ? 0 : -1, blFound ? 0 : EINVAL);
}

void SimUsbDevice::Impl::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    UMockdevIoctlData* u = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Client& c = clients[client];
        if (!c.done.empty()) {
            // URBs are reaped in the order they were answered, which for transfers served at once
            // is the order of submission.
            u = c.done.front();
            c.done.pop_front();
        }
    }
    if (!u) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // The client passes the address of a pointer. Setting it to the URB's data makes the client
    // receive its own URB address, and the completion below copies status, length and buffer back.
    DataRef slot = Resolve(arg, 0, sizeof(void*));
    if (slot)
        umockdev_ioctl_data_set_ptr(slot.get(), 0, u);
    // Drops the reference the queue held; slot keeps the URB alive until the ioctl is complete.
    g_object_unref(u);
    umockdev_ioctl_client_complete(client, slot ? 0 : -1, slot ? 0 : EFAULT);
}

Outcome SimUsbDevice::Impl::Serve(const usbdevfs_urb& urb, uint8_t* p, uint32_t n)
{
    switch (static_cast<SimUrbType>(urb.type)) {
    case SimUrbType::Control:
        return Control(p, n);
    case SimUrbType::Bulk:
        // Bit 0x80 of the endpoint address means device to host.
        return (urb.endpoint & 0x80) ? BulkIn(urb, p, n) : target.BulkOut(p, n);
    case SimUrbType::Interrupt:
        if (!(urb.endpoint & 0x80))
            return Failed(EPIPE);
        return target.InterruptIn(p, n);
    default:
        return Failed(EINVAL);
    }
}

// The standard descriptor requests; every other request goes to the target.
Outcome SimUsbDevice::Impl::Control(uint8_t* p, uint32_t n)
{
    // Also keeps the subtraction below from wrapping around.
    if (n < kSetupSize)
        return Failed(EPIPE);
    const uint8_t* s = p;
    uint8_t* data = p + kSetupSize;
    // wLength is little-endian in setup bytes 6 and 7. An URB of 26 bytes with wLength 255 gives
    // min(18, 255) = 18, so the data stage cannot run past the buffer.
    const uint32_t dwWant = std::min<uint32_t>(n - kSetupSize, static_cast<uint32_t>(s[6] | s[7] << 8));
    // GET_DESCRIPTOR: setup byte 3 is the descriptor type and byte 2 the index, which is used for
    // strings only. A host may ask for less than the whole, as when it reads 8 bytes of the
    // 18-byte device descriptor.
    if (s[0] == 0x80 && s[1] == 6) {
        std::optional<Bytes> d;
        switch (s[3]) {
        case 1: d = target.DeviceDescriptor(); break;
        case 2: d = target.ConfigDescriptor(); break;
        case 3: d = target.StringDescriptor(s[2]); break;
        default: break;
        }
        // An unknown type or a missing string stalls, which is how a device declines a request.
        if (!d)
            return Failed(EPIPE);
        const uint32_t dwCopy = std::min<uint32_t>(dwWant, static_cast<uint32_t>(d->size()));
        std::memcpy(data, d->data(), dwCopy);
        return Completed(dwCopy);
    }
    return target.Control(s, data, dwWant);
}

// Handles a transfer that libusb cut into several URBs. Say 40 KB goes out as 16, 16 and 8 KB and
// the first gets only 1000 bytes: it ends with EREMOTEIO and keeps its count of 1000, and the two
// continuations get ECONNRESET without reaching the target, so they cannot swallow the status that
// follows.
Outcome SimUsbDevice::Impl::BulkIn(const usbdevfs_urb& urb, uint8_t* p, uint32_t n)
{
    if (blCancelContinuation && (urb.flags & USBDEVFS_URB_BULK_CONTINUATION))
        return Failed(ECONNRESET);
    // An URB without the continuation flag starts a new transfer, which ends the dropping.
    blCancelContinuation = false;
    Outcome o = target.BulkIn(p, n);
    // A short packet ends the transfer; the kernel drops the URBs queued behind it.
    if (o.iStatus == 0 && !o.blHold && o.dwActual < n && (urb.flags & USBDEVFS_URB_SHORT_NOT_OK)) {
        o.iStatus = -EREMOTEIO;
        blCancelContinuation = true;
    }
    return o;
}

// Accepts just the command request, and only with a data stage of 12 bytes; anything else stalls.
// Starting a command also restarts the counters, so a fault's dwBytes counts from the beginning of
// that exchange's data-in.
Outcome SimVendorTarget::Control(const uint8_t* s, uint8_t* data, uint32_t dwWant)
{
    if (s[0] == 0x40 && s[1] == 4) {
        if (dwWant != 12)
            return Failed(EPIPE);
        device.Command(data);
        dwServed = 0;
        blZeroLengthSent = false;
        return Completed(dwWant);
    }
    return Failed(EPIPE);
}

// Data-in and the status. A bulk-in with nothing to send stalls instead of
// waiting: the emulated device always answers.
Outcome SimVendorTarget::BulkIn(uint8_t* p, uint32_t n)
{
    const std::optional<SimFault> fault = device.TransportFault();
    // Without a fault the kind is CheckCondition, which no branch below tests, so fault is
    // dereferenced only when it is set.
    const SimFaultKind kind = fault ? fault->kind : SimFaultKind::CheckCondition;
    const bool blZeroLength = kind == SimFaultKind::ZeroLengthPacket || kind == SimFaultKind::ZeroLengthPackets;
    // Comes before the phase switch, so that the empty packet can also precede the status when the
    // data end before dwBytes. With dwBytes 1000 and 16384-byte URBs, the first URB gets up to
    // 1000 bytes and the second 0; after that ZeroLengthPacket resumes the normal flow, while
    // ZeroLengthPackets keeps answering 0.
    if (blZeroLength && (device.Phase() == SimPhase::Status || dwServed >= fault->dwBytes) &&
        (kind == SimFaultKind::ZeroLengthPackets || !blZeroLengthSent)) {
        blZeroLengthSent = true;
        return Completed(0);
    }
    switch (device.Phase()) {
    case SimPhase::DataIn: {
        uint32_t dwAllowed = n;
        if (blZeroLength) {
            // The block before the zero-length packet ends where the fault says.
            if (dwServed < fault->dwBytes)
                dwAllowed = std::min(n, fault->dwBytes - dwServed);
        } else if (kind == SimFaultKind::ShortDataIn || kind == SimFaultKind::Disconnect ||
                   kind == SimFaultKind::Stall) {
            // The limit covers the whole exchange: with dwBytes 1000, 600 already served and n
            // 512, 400 bytes are allowed. The comparison comes first because the unsigned
            // difference would wrap once the limit is passed.
            dwAllowed = std::min(n, fault->dwBytes > dwServed ? fault->dwBytes - dwServed : 0);
            if (dwAllowed == 0 && kind != SimFaultKind::ShortDataIn) {
                Outcome o = Failed(kind == SimFaultKind::Disconnect ? ENODEV : EPIPE);
                // Submit sees this flag and marks the node as gone.
                o.blGone = kind == SimFaultKind::Disconnect;
                return o;
            }
        }
        // DataInView lends a pointer to the device's data, so the bytes are copied once, straight
        // into the URB.
        const uint8_t* pIn = nullptr;
        const uint32_t dwGot = device.DataInView(dwAllowed, &pIn);
        if (dwGot)
            std::memcpy(p, pIn, dwGot);
        dwServed += dwGot;
        return Completed(dwGot);
    }
    case SimPhase::Status: {
        // Reached when the data ended before the fault's limit cut them off; the device then
        // vanishes in place of the status.
        if (kind == SimFaultKind::Disconnect) {
            Outcome o = Failed(ENODEV);
            o.blGone = true;
            return o;
        }
        // The status is not split: an URB too small for its 3 bytes fails with the kernel's
        // overflow error, and the device stays in this phase.
        if (n < kStatusSize)
            return Failed(EOVERFLOW);
        device.Status(p);
        return Completed(kStatusSize);
    }
    case SimPhase::Idle:
    case SimPhase::DataOut:
        break;
    }
    return Failed(EPIPE);
}

Outcome SimVendorTarget::BulkOut(const uint8_t* p, uint32_t n)
{
    if (device.Phase() != SimPhase::DataOut)
        return Failed(EPIPE);
    const std::optional<SimFault> fault = device.TransportFault();
    // No more than the command still expects is taken. The URB then completes with a lower actual
    // length, which is how the host notices.
    uint32_t dwTake = std::min(n, device.DataOutLeft());
    // The fault's limit is compared with this URB alone, not with a sum over the exchange.
    if (fault && fault->kind == SimFaultKind::ShortDataOut)
        dwTake = std::min(dwTake, fault->dwBytes);
    device.DataOut(p, dwTake);
    return Completed(dwTake);
}

SimUsbDevice::SimUsbDevice(SimUsbTarget& target, std::string node, uint32_t dwCapabilities)
    : m_node(std::move(node)), m(std::make_unique<Impl>(target, dwCapabilities))
{
}

// Defined here, where Impl is complete, as the unique_ptr needs to delete it.
SimUsbDevice::~SimUsbDevice() = default;

std::vector<SimUsbRequest> SimUsbDevice::Requests() const
{
    // Returns a copy made under the lock, because the loop thread may append at any moment.
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->requests;
}

void SimUsbDevice::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m->mutex);
    m->requests.clear();
}

size_t SimUsbDevice::PendingUrbs() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    size_t n = 0;
    // Sums over all open files of the node, so 0 means that no client has left an URB behind.
    for (const auto& entry : m->clients)
        n += entry.second.done.size() + entry.second.held.size();
    return n;
}

int SimUsbDevice::ClaimedInterfaces() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    // Counts interfaces, so two claims of one interface by the same file give 1.
    return static_cast<int>(m->owners.size());
}

int SimUsbDevice::Claims() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    // Successful claims since the node was created; releasing or closing does not lower it.
    return m->iClaims;
}

void SimUsbDevice::Unplug()
{
    std::lock_guard<std::mutex> lock(m->mutex);
    // Takes effect with the next submit or interface request. URBs answered earlier can still be
    // reaped.
    m->gone = true;
}

unsigned SimUsbDevice::ActiveConfiguration() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->uActiveConfig;
}

// ---- the test bed ----

struct SimUsbBus::Impl {
    UMockdevTestbed* testbed = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    // The nodes refer to their targets, so they must be freed before the targets.
    std::vector<std::unique_ptr<SimUsbDevice>> devices;
    std::vector<std::unique_ptr<SimUsbTarget>> targets;   // the routing of plain vendor models

    // Runs the work on the thread that answers the nodes: umockdev attaches
    // a node to the main context of the thread that attaches it.
    void OnLoop(const std::function<void()>& work)
    {
        // Lives on the caller's stack, which is sound because the caller waits below until the
        // work is done. For the same reason OnLoop must not be called from the loop thread: it
        // would wait for itself.
        struct Call {
            const std::function<void()>* pWork;
            std::mutex mutex;
            std::condition_variable cv;
            bool blDone = false;
        } call{&work, {}, {}, false};
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer p) -> gboolean {
                Call* c = static_cast<Call*>(p);
                (*c->pWork)();
                // Notifying with the lock held keeps the waiter from returning, and so from
                // destroying cv, while notify_one still uses it.
                std::lock_guard<std::mutex> lock(c->mutex);
                c->blDone = true;
                c->cv.notify_one();
                return G_SOURCE_REMOVE;
            },
            &call, nullptr);
        g_source_attach(source, context);
        // The context holds its own reference until the source has run.
        g_source_unref(source);
        std::unique_lock<std::mutex> lock(call.mutex);
        // The predicate covers the case where the work finished before the wait began.
        call.cv.wait(lock, [&] { return call.blDone; });
    }
};

SimUsbBus::SimUsbBus() : m(std::make_unique<Impl>())
{
    m->testbed = umockdev_testbed_new();
    m->context = g_main_context_new();
    m->loop = g_main_loop_new(m->context, FALSE);
    m->thread = std::thread([this] {
        // Makes this context the thread's default, so that nodes attached from OnLoop are served
        // by this loop and not by the global one.
        g_main_context_push_thread_default(m->context);
        g_main_loop_run(m->loop);
        g_main_context_pop_thread_default(m->context);
    });
}

SimUsbBus::~SimUsbBus()
{
    // From the loop itself: a quit before the loop runs would be lost.
    m->OnLoop([this] { g_main_loop_quit(m->loop); });
    // Once the thread has ended no ioctl can reach a node, and only then may the nodes go,
    // followed by their targets and the test bed.
    m->thread.join();
    m->devices.clear();
    m->targets.clear();
    g_object_unref(m->testbed);
    g_main_loop_unref(m->loop);
    g_main_context_unref(m->context);
}

bool SimUsbBus::InMockEnvironment() const
{
    // umockdev answers this from the test bed's /sys, once, so only after it exists.
    return umockdev_in_mock_environment();
}

SimUsbDevice* SimUsbBus::AddDevice(SimDevice& device, uint32_t dwCapabilities, SimUsbStart start)
{
    // Targets are held by pointer, so the reference passed on stays valid when the vector grows.
    m->targets.push_back(std::make_unique<SimVendorTarget>(device));
    return AddDevice(*m->targets.back(), dwCapabilities, start);
}

SimUsbDevice* SimUsbBus::AddDevice(SimUsbTarget& device, uint32_t dwCapabilities, SimUsbStart start)
{
    // The first device gets index 1 and device number 2: node /dev/bus/usb/001/002 and path
    // /devices/usb1/1-1.
    const unsigned uIndex = static_cast<unsigned>(m->devices.size()) + 1;
    char szNode[64], szPath[64], szNumber[8];
    std::snprintf(szNumber, sizeof szNumber, "%03u", uIndex + 1);
    std::snprintf(szNode, sizeof szNode, "/dev/bus/usb/001/%s", szNumber);
    std::snprintf(szPath, sizeof szPath, "/devices/usb1/1-%u", uIndex);
    // The device descriptor followed by the configuration, the layout of both the usbfs node and
    // the sysfs descriptors file; libusb may read either, so the record carries the same bytes
    // twice.
    Bytes descriptors = device.DeviceDescriptor();
    const Bytes config = device.ConfigDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    const std::string hex = Hex(descriptors);
    // umockdev's text format: P is the sysfs path, N the node with its content, E a uevent
    // property, A a text attribute and H a binary one in hex. The doubled backslashes pass a
    // literal \n on, which umockdev turns into the line feed that ends a sysfs value.
    const std::string record = std::string("P: ") + szPath + "\nN: bus/usb/001/" + szNumber + "=" + hex +
                               "\nE: SUBSYSTEM=usb\nE: DEVNAME=" + szNode +
                               "\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=" + szNumber +
                               "\nA: busnum=1\\n\nA: devnum=" + std::to_string(uIndex + 1) +
                               "\\n\nA: speed=480\\n\nH: descriptors=" + hex + "\n";

    // The constructor is private and open only to this friend class, so make_unique cannot call
    // it.
    std::unique_ptr<SimUsbDevice> node(new SimUsbDevice(device, szNode, dwCapabilities));
    SimUsbDevice::Impl* impl = node->m.get();
    impl->testbed = m->testbed;
    impl->sysPath = std::string("/sys") + szPath;
    // Byte 5 of a configuration descriptor is bConfigurationValue; a descriptor too short to have
    // it counts as 1.
    impl->uConfigValue = config.size() > 5 ? config[5] : 1;
    impl->uActiveConfig = start == SimUsbStart::Configured ? impl->uConfigValue : 0;
    bool ok = false;
    m->OnLoop([&] {
        impl->handler = umockdev_ioctl_base_new();
        g_signal_connect(impl->handler, "handle-ioctl", G_CALLBACK(&SimUsbDevice::Impl::OnIoctl), impl);
        g_signal_connect(impl->handler, "client-vanished", G_CALLBACK(&SimUsbDevice::Impl::OnVanished), impl);
        GError* error = nullptr;
        // The handler first: the node must answer from the moment it exists.
        ok = umockdev_testbed_attach_ioctl(m->testbed, szNode, impl->handler, &error) &&
             umockdev_testbed_add_from_string(m->testbed, record.c_str(), &error);
        // The attribute can be set only once the device exists in the test bed.
        if (ok)
            impl->ShowConfiguration();
        if (error) {
            std::fprintf(stderr, "SimUsbBus: %s\n", error->message);
            g_error_free(error);
        }
    });
    if (!ok)
        return nullptr;
    // Moving the unique_ptr does not move the node, so the Impl pointer given to the signal
    // handlers stays valid.
    m->devices.push_back(std::move(node));
    return m->devices.back().get();
}

} // namespace lxsim
