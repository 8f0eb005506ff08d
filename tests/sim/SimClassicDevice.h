// A scanner of the classic protocol, as a plain object: a 10-byte command in
// one bulk-out transfer, data-in of exactly the asked length (padded), data-out
// sized by command bytes 6-8, then one status byte on bulk-in; status 2 leaves
// a sense that REQUEST SENSE serves at the length it asks. Interrupt reports
// of 8 bytes come from a queue. SimClassicUsb puts it on the emulated bus.
#pragma once

#include "SimClassicNvm.h"
#include "SimDevice.h"
#include "SimUsb.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lxsim {

struct SimClassicSense {
    uint8_t bResponse = 0x70;
    uint8_t bKey = 0;
    uint8_t bAsc = 0;
    uint8_t bAscq = 0;
    uint32_t dwInformation = 0;   // bytes 3-6: the valid bytes of a short block, or a jam's position
    Bytes further;                // bytes 22 on: the further values of a long sense


    static SimClassicSense Code(uint8_t bKey, uint16_t wAscAscq)
    {
        SimClassicSense s;
        s.bKey = bKey;
        s.bAsc = uint8_t(wAscAscq >> 8);
        s.bAscq = uint8_t(wAscAscq);
        return s;
    }
    // No sense pending: response code 0.
    static SimClassicSense None()
    {
        SimClassicSense s;
        s.bResponse = 0;
        return s;
    }
    Bytes Encode(uint32_t dwLength) const;   // the sense record, cut or padded to the length asked
};

enum class SimClassicFaultKind {
    CheckCondition,    // status 2 with the fault's sense pending
    Status,            // the status byte bStatus
    ShortDataIn,       // dwBytes of the data-in phase, then the status phase
    ShortDataOut,      // the bulk-out of the data phase takes only dwBytes
    ZeroLengthPacket,  // dwRepeat zero-length packets once dwBytes of the data-in phase went
    Stall,             // dwBytes of the data-in phase, then the endpoint stalls
    Unplug,            // dwBytes of the data-in phase (or at the status), then the device is gone
    CorruptDataIn,     // the data-in phase arrives with every byte inverted, the status good
};

// Applies once, to the (dwSkip + 1)-th command that matches opcode and data type.
struct SimClassicFault {
    SimClassicFaultKind kind = SimClassicFaultKind::CheckCondition;
    int16_t iOpcode = -1;       // -1: any command
    int16_t iDataType = -1;     // -1: any; else READ/SEND byte 2
    SimClassicSense sense;
    uint8_t bStatus = 0;
    uint32_t dwBytes = 0;
    uint32_t dwRepeat = 1;      // ZeroLengthPacket: how many (UINT32_MAX: for ever)
    uint32_t dwSkip = 0;
};

// One phase as the device saw it.
struct SimClassicPhase {
    enum Kind { Command, DataIn, DataOut, Status, Interrupt } kind;
    Bytes bytes;   // the command; the data (at most kJournalBytes); the status byte; the report
    uint32_t dwLength;
};

// What READ(10) of type 0 (the image) serves after SCAN, e.g. SimClassicPage;
// called under the device's lock.
class SimClassicImageSource {
public:
    virtual ~SimClassicImageSource() = default;
    virtual void Start(const std::optional<Bytes>& window) = 0;   // at SCAN: the last window received
    virtual Bytes Read(uint32_t dwLength) = 0;                    // the next bytes; padded to the length
};

// The single-model scanner: inquiry byte 4 = 160, a 165-byte record.
Bytes SimClassicInquiry(const char* pszProduct = "SimClassic");

class SimClassicDevice {
public:
    static constexpr uint32_t kJournalBytes = 1024;

    SimClassicDevice();

    // Profile.
    void SetIds(uint16_t wVendorID, uint16_t wProductID);
    void SetSerial(const char* pszSerial);   // string descriptor 3
    void SetInquiry(Bytes record);
    // READ(10) of that type, any qualifier. Type 0x69 holds the NVM record
    // (128 zeros at first), which a SEND(10) of type 0x85 replaces.
    void SetReadData(uint8_t bDataType, Bytes data);
    void PushInterruptReport(Bytes report);
    void SetConfigDescriptor(Bytes config);
    void SetPendingSense(const SimClassicSense& sense);
    void InjectFault(const SimClassicFault& fault);
    void SetImageSource(SimClassicImageSource* pSource);   // null: type 0 like any other

    // What the device received.
    std::vector<SimClassicPhase> Journal() const;
    std::vector<Bytes> Commands() const;
    void ClearJournal();
    // The last SEND(10) of that type and qualifier; the last SET WINDOW list.
    std::optional<Bytes> Sent(uint8_t bDataType, uint16_t wQualifier) const;
    std::optional<Bytes> Window() const;

    // The exchange, driven by a front end.
    void Command(const uint8_t* pbCommand);   // 10 bytes
    SimPhase Phase() const;
    uint32_t DataOutLeft() const;
    // The next bulk-in transfer: up to n bytes of data-in as the armed fault
    // allows, or the status byte; -errno when the endpoint stalls, nothing is
    // due or the device is gone (blGone).
    SimUrbOutcome ServeIn(uint8_t* p, uint32_t n);
    // Takes data-out; a short data-out of a fault drops the exchange.
    uint32_t DataOut(const uint8_t* p, uint32_t n);
    std::optional<uint32_t> TakeInterruptReport(uint8_t* p, uint32_t n);
    std::optional<SimClassicFault> TransportFault() const;

    Bytes DeviceDescriptor() const;
    Bytes ConfigDescriptor() const;

    // The QM block, the endorser NVRAM and the date switch.
    SimClassicNvm nvm;
    std::optional<Bytes> StringDescriptor(uint8_t bIndex) const;

private:
    void EndDataIn();
    void Append(SimClassicPhase::Kind kind, const uint8_t* p, uint32_t n);

    mutable std::mutex m_mutex;
    uint16_t m_wVendorID = 0x1A2B;
    uint16_t m_wProductID = 0x2AA9;
    std::string m_serial = "SC0001";
    Bytes m_inquiry;
    std::map<uint8_t, Bytes> m_read;
    std::map<std::pair<uint8_t, uint16_t>, Bytes> m_sent;
    std::optional<Bytes> m_window;
    std::vector<Bytes> m_reports;
    Bytes m_config;
    std::vector<SimClassicFault> m_faults;
    SimClassicSense m_sense = SimClassicSense::None();
    SimClassicImageSource* m_pImage = nullptr;

    // The exchange in progress.
    SimPhase m_phase = SimPhase::Idle;
    uint8_t m_cmd[10] = {};
    Bytes m_in;
    uint32_t m_dwInPos = 0;
    uint32_t m_dwOutLength = 0;
    Bytes m_out;
    uint8_t m_bStatus = 0;
    std::optional<SimClassicFault> m_transport;
    uint32_t m_dwZeroLengthSent = 0;
    std::vector<SimClassicPhase> m_journal;
};

// The classic model on the bus: a 10-byte bulk-out while idle is a command,
// bulk-out in the data phase its data, bulk-in its data and its status
// byte; interrupt-in serves the reports and waits while there are none.
class SimClassicUsb : public SimUsbTarget {
public:
    explicit SimClassicUsb(SimClassicDevice& device) : m_device(device) {}
    Bytes DeviceDescriptor() const override { return m_device.DeviceDescriptor(); }
    Bytes ConfigDescriptor() const override { return m_device.ConfigDescriptor(); }
    std::optional<Bytes> StringDescriptor(uint8_t bIndex) override { return m_device.StringDescriptor(bIndex); }
    SimUrbOutcome Control(const uint8_t*, uint8_t*, uint32_t) override { return SimUrbOutcome::Failed(EPIPE); }
    SimUrbOutcome BulkIn(uint8_t* p, uint32_t n) override;
    SimUrbOutcome BulkOut(const uint8_t* p, uint32_t n) override;
    SimUrbOutcome InterruptIn(uint8_t* p, uint32_t n) override;

private:
    SimClassicDevice& m_device;
};

} // namespace lxsim
