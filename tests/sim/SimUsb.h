// The USB front end of the device models: emulated usbdevfs device nodes under
// umockdev, so that the real libusb-1.0 enumerates, opens and transfers
// through its Linux backend. A node keeps what the kernel keeps (claims,
// configuration, URBs to reap) and hands every URB to its target, which routes
// it to one device model: for the vendor model the control request 0x40/4
// carries the command, bulk-in serves data-in and the status, bulk-out takes
// data-out, the interrupt endpoint serves button reports; the classic model
// takes its command as a bulk-out transfer (SimClassicDevice.h). The process
// must run with umockdev's preload library (umockdev-wrapper).
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lxsim {

// What the emulated kernel reports to libusb (USBDEVFS_CAP_*). Without
// scatter-gather libusb cuts a bulk transfer into 16 KB URBs.
constexpr uint32_t kSimUsbCapBulkContinuation = 0x02;
constexpr uint32_t kSimUsbCapNoPacketSizeLimit = 0x04;
constexpr uint32_t kSimUsbCapBulkScatterGather = 0x08;
constexpr uint32_t kSimUsbCapsSplit = kSimUsbCapBulkContinuation | kSimUsbCapNoPacketSizeLimit;
constexpr uint32_t kSimUsbCapsWhole = kSimUsbCapsSplit | kSimUsbCapBulkScatterGather;

enum class SimUrbType : uint8_t { Iso = 0, Interrupt = 1, Control = 2, Bulk = 3 };

// How a device is plugged in. The kernel leaves a device without a matching
// driver unconfigured until someone selects a configuration: its sysfs
// bConfigurationValue is then empty and it has no interfaces to claim.
enum class SimUsbStart { Configured, Unconfigured };

// One request the device node received, in order.
struct SimUsbRequest {
    enum Kind { Claim, Release, SetConfiguration, Submit, Discard, Other } kind;
    uint32_t dwValue;        // interface, configuration, or the ioctl number (Other)
    SimUrbType type;         // Submit
    uint8_t bEndpoint;
    uint32_t dwFlags;
    uint32_t dwLength;       // the URB's buffer; a control URB's includes its setup packet
    uint8_t bSetup[8];       // control URBs
};

// What a target answers for one URB; blHold leaves it waiting for an event
// (an interrupt URB without a report), blGone unplugs the device after it.
struct SimUrbOutcome {
    bool blHold = false;
    int iStatus = 0;          // 0 or -errno
    uint32_t dwActual = 0;
    bool blGone = false;

    static SimUrbOutcome Completed(uint32_t dwActual) { return {false, 0, dwActual, false}; }
    static SimUrbOutcome Failed(int iErrno) { return {false, -iErrno, 0, false}; }
    static SimUrbOutcome Held() { return {true, 0, 0, false}; }
};

// A device model as the bus sees it: its descriptors and its endpoints. The
// node answers the standard descriptor requests from the descriptors and
// gives every other URB to the target, on the bus's thread.
class SimUsbTarget {
public:
    virtual ~SimUsbTarget() = default;
    virtual Bytes DeviceDescriptor() const = 0;
    virtual Bytes ConfigDescriptor() const = 0;
    // Index 0 lists the languages; nullopt for an index the device lacks.
    virtual std::optional<Bytes> StringDescriptor(uint8_t bIndex) = 0;
    // A control request other than a descriptor read: the 8 setup bytes and
    // the data stage (n bytes, the setup's length cut to the URB).
    virtual SimUrbOutcome Control(const uint8_t* pbSetup, uint8_t* pData, uint32_t n) = 0;
    virtual SimUrbOutcome BulkIn(uint8_t* p, uint32_t n) = 0;
    virtual SimUrbOutcome BulkOut(const uint8_t* p, uint32_t n) = 0;
    virtual SimUrbOutcome InterruptIn(uint8_t* p, uint32_t n) = 0;
};

class SimUsbBus;

// One emulated device node, answered by a device model.
class SimUsbDevice {
public:
    ~SimUsbDevice();
    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    const std::string& Node() const { return m_node; }
    std::vector<SimUsbRequest> Requests() const;
    void ClearRequests();
    // URBs submitted and not reaped yet, answered or not.
    size_t PendingUrbs() const;
    // Claims not released.
    int ClaimedInterfaces() const;
    int Claims() const;
    // The device is gone: every transfer fails as on an unplugged device.
    void Unplug();
    // The selected configuration value; 0 while unconfigured.
    unsigned ActiveConfiguration() const;

private:
    friend class SimUsbBus;
    struct Impl;
    SimUsbDevice(SimUsbTarget& target, std::string node, uint32_t dwCapabilities);

    std::string m_node;
    std::unique_ptr<Impl> m;
};

// The umockdev test bed with a thread that answers the device nodes.
class SimUsbBus {
public:
    SimUsbBus();
    ~SimUsbBus();
    SimUsbBus(const SimUsbBus&) = delete;
    SimUsbBus& operator=(const SimUsbBus&) = delete;

    // True when the process runs with umockdev's preload library, which
    // redirects /sys and /dev into the test bed.
    bool InMockEnvironment() const;
    // Plugs in a device on bus 1 answered by the model, with its current
    // descriptors; null on failure. The node lives as long as the bus.
    SimUsbDevice* AddDevice(SimDevice& device, uint32_t dwCapabilities = kSimUsbCapsSplit,
                            SimUsbStart start = SimUsbStart::Configured);
    // The same for any device model behind its target; the target outlives the bus.
    SimUsbDevice* AddDevice(SimUsbTarget& target, uint32_t dwCapabilities = kSimUsbCapsSplit,
                            SimUsbStart start = SimUsbStart::Configured);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace lxsim
