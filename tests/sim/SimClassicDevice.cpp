/*
 * Plays the device side of a scanner exchange for a host driver under test. SimClassicUsb hands a
 * 10-byte bulk-out to Command, which works out the reply, the expected data-out, the status and
 * any fault before a data byte moves. ServeIn and DataOut then carry the phase through data and
 * status back to idle, and each phase is logged in a journal that tests read. Tests set replies
 * and faults beforehand. Members that touch the state take one non-recursive mutex, so the private
 * helpers expect it held and must not lock it.
 */
#include "SimClassicDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace lxsim {

namespace {

constexpr uint32_t kSenseSize = 18;
// The record is written under one data type and read under another, so a SEND of 0x85 has to be
// stored under 0x69 to be read back.
constexpr uint8_t kReadNvm = 0x69;
constexpr uint8_t kSendNvm = 0x85;
constexpr uint32_t kNvmSize = 128;   // what the device knows; REQUEST SENSE pads it to the length asked

uint32_t Be24(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// Pads with zeros as well as cutting, so the result has exactly the length asked: a 165-byte
// record asked for 36 bytes gives its first 36, asked for 200 it gives 35 zeros at the end.
Bytes Cut(const Bytes& data, uint32_t dwLength)
{
    Bytes b(dwLength, 0);
    std::copy_n(data.begin(), std::min<size_t>(data.size(), dwLength), b.begin());
    return b;
}

// Builds a USB string descriptor: length, type 3, then each character widened to UTF-16LE by a
// zero byte, which is right for ASCII only. Eleven characters give 2 + 22 = 24 bytes. The length
// must fit one byte, so the text may have at most 126 characters.
Bytes AsciiString(const char* psz)
{
    Bytes b = {0, 3};
    for (; *psz; ++psz) {
        b.push_back(static_cast<uint8_t>(*psz));
        b.push_back(0);
    }
    b[0] = static_cast<uint8_t>(b.size());
    return b;
}

} // namespace

Bytes SimClassicSense::Encode(uint32_t dwLength) const
{
    Bytes b(kSenseSize, 0);
    b[0] = bResponse;
    b[2] = bKey;
    // Counts the bytes after this one: 18 - 8 = 10.
    b[7] = kSenseSize - 8;
    b[3] = uint8_t(dwInformation >> 24);
    b[4] = uint8_t(dwInformation >> 16);
    b[5] = uint8_t(dwInformation >> 8);
    b[6] = uint8_t(dwInformation);
    b[12] = bAsc;
    b[13] = bAscq;
    // The further values start at byte 22, so bytes 18 to 21 are filled with zeros first. Without
    // further values the record stays at 18 bytes.
    if (!further.empty()) {
        b.resize(22, 0);
        b.insert(b.end(), further.begin(), further.end());
    }
    return Cut(b, dwLength);
}

Bytes SimClassicInquiry(const char* pszProduct)
{
    Bytes r(165, 0);
    r[0] = 0x06;                   // scanner
    r[2] = 2;
    r[4] = 160;                    // additional length: 165 in all
    std::memcpy(&r[8], "SIMVENDR", 8);
    // The name field is filled with spaces first because the copy below writes only the characters
    // of the name. A name over 16 characters is cut, which keeps it out of the revision at byte
    // 32.
    std::memset(&r[16], ' ', 16);
    std::memcpy(&r[16], pszProduct, std::min<size_t>(std::strlen(pszProduct), 16));
    std::memcpy(&r[32], "1.00", 4);
    r[48] = 0x40;                  // largest READ 0x4000 bytes
    r[54] = 1; r[55] = 1; r[56] = 2; r[57] = 8; r[58] = 8; r[59] = 8;
    r[60] = 0x40;
    r[61] = 0x90;
    r[62] = 0x80;                  // flatbed
    r[81] = 0x09; r[82] = 0xF6;    // 2550 pixels at 300 dpi
    return r;
}

// The default configuration has one vendor-specific interface with bulk-in 0x81, bulk-out 0x02 and
// interrupt-in 0x83.
SimClassicDevice::SimClassicDevice()
    : m_inquiry(SimClassicInquiry()), m_config(BuildConfigDescriptor({{0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 3}}}}))
{
    // The record exists from the start so that the first write with dropped dates has old date
    // bytes to keep; an empty record would let the new dates through.
    m_read[kReadNvm] = Bytes(kNvmSize, 0);
}

void SimClassicDevice::SetSerial(const char* pszSerial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serial = pszSerial;
}

void SimClassicDevice::SetIds(uint16_t wVendorID, uint16_t wProductID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wVendorID = wVendorID;
    m_wProductID = wProductID;
}

void SimClassicDevice::SetInquiry(Bytes record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inquiry = std::move(record);
}

// This data comes last in a READ: an image source takes type 0, and the stores in nvm take their
// own qualifiers of type 0x69.
void SimClassicDevice::SetReadData(uint8_t bDataType, Bytes data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_read[bDataType] = std::move(data);
}

void SimClassicDevice::PushInterruptReport(Bytes report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.push_back(std::move(report));
}

void SimClassicDevice::SetConfigDescriptor(Bytes config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = std::move(config);
}

// Does not change the status of any command. The sense waits for the next REQUEST SENSE, unless a
// failing command replaces it first.
void SimClassicDevice::SetPendingSense(const SimClassicSense& sense)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sense = sense;
}

// Faults stay in the order they were added, and a command looks no further than the first one that
// matches it.
void SimClassicDevice::InjectFault(const SimClassicFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

// The source is not owned and must outlive its use here. Its Start and Read run with the mutex
// held, so calling back into a locking member of this device from them would deadlock.
void SimClassicDevice::SetImageSource(SimClassicImageSource* pSource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pImage = pSource;
}

std::vector<SimClassicPhase> SimClassicDevice::Journal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

std::vector<Bytes> SimClassicDevice::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Bytes> v;
    for (const SimClassicPhase& e : m_journal)
        if (e.kind == SimClassicPhase::Command)
            v.push_back(e.bytes);
    return v;
}

void SimClassicDevice::ClearJournal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.clear();
}

// Empty until a SEND with data of that type and qualifier has completed with status 0.
std::optional<Bytes> SimClassicDevice::Sent(uint8_t bDataType, uint16_t wQualifier) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sent.find({bDataType, wQualifier});
    return it == m_sent.end() ? std::nullopt : std::optional<Bytes>(it->second);
}

std::optional<Bytes> SimClassicDevice::Window() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_window;
}

// Keeps the first 1024 bytes but the full length, so a 16384-byte read is logged with 1024 bytes
// and dwLength 16384.
void SimClassicDevice::Append(SimClassicPhase::Kind kind, const uint8_t* p, uint32_t n)
{
    m_journal.push_back({kind, Bytes(p, p + std::min(n, kJournalBytes)), n});
}

// Prepares the data phase and the status of one command.
void SimClassicDevice::Command(const uint8_t* pbCommand)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy is kept because DataOut needs the opcode, data type and qualifier again when the data
    // is complete.
    std::memcpy(m_cmd, pbCommand, sizeof m_cmd);
    Append(SimClassicPhase::Command, m_cmd, sizeof m_cmd);
    const uint8_t bOpcode = m_cmd[0];
    const uint8_t bType = m_cmd[2];
    // Only the 10-byte commands carry this length; the short ones below take theirs from byte 4.
    const uint32_t dwLength = Be24(&m_cmd[6]);
    m_in.clear();
    m_dwInPos = 0;
    m_dwOutLength = 0;
    m_out.clear();
    m_bStatus = 0;
    m_transport.reset();
    m_dwZeroLengthSent = 0;

    std::optional<SimClassicFault> fault;
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // Byte 2 is a data type only in READ(10) and SEND(10), so a fault with a data type never
        // matches another opcode.
        const bool blTyped = bOpcode == 0x28 || bOpcode == 0x2A;
        if ((it->iOpcode >= 0 && it->iOpcode != bOpcode) || (it->iDataType >= 0 && (!blTyped || it->iDataType != bType)))
            continue;
        // With dwSkip 2 the first two matching commands count it down and the third takes the
        // fault. The break means a skipped fault also hides later faults from this command.
        if (it->dwSkip) {
            --it->dwSkip;
            break;
        }
        fault = *it;
        // The fault is copied out before the erase, and the loop ends at once because the erase
        // invalidates the iterator.
        m_faults.erase(it);
        break;
    }

    switch (bOpcode) {
    case 0x03:   // REQUEST SENSE: the pending sense, once
        m_in = m_sense.Encode(m_cmd[4]);
        m_sense = SimClassicSense::None();
        break;
    case 0x12:   // INQUIRY
        m_in = Cut(m_inquiry, m_cmd[4]);
        break;
    // The source gets the last window received, or none if no SET WINDOW has completed.
    case 0x1B:   // SCAN
        if (m_pImage)
            m_pImage->Start(m_window);
        break;
    case 0x16: case 0x17:   // RESERVE UNIT, RELEASE UNIT
    case 0x00: case 0x31:   // TEST UNIT READY, OBJECT POSITION
        break;
    case 0x08:   // MEDIA CHECK: a clear reply of the length asked
        m_in = Bytes(m_cmd[4], 0);
        break;
    case 0x24: case 0x2A:   // SET WINDOW, SEND(10)
        m_dwOutLength = dwLength;
        break;
    case 0x28: {   // READ(10), into the buffer of the last one: large reads stay cheap
        if (bType == 0 && m_pImage) {
            // The source may return less than asked, as at the end of a page; the rest is padded
            // with zeros.
            m_in = Cut(m_pImage->Read(dwLength), dwLength);
            break;
        }
        // Bytes 4 and 5 form a big-endian qualifier: 00 F0 selects the QM block. The nvm stores
        // are asked first, because m_read knows only the data type.
        const std::optional<Bytes> stored = nvm.Read(bType, uint16_t(m_cmd[4] << 8 | m_cmd[5]));
        auto it = m_read.find(bType);
        const Bytes* pData = stored ? &*stored : it == m_read.end() ? nullptr : &it->second;
        const size_t nData = pData ? std::min<size_t>(pData->size(), dwLength) : 0;
        if (nData)
            m_in.assign(pData->begin(), pData->begin() + static_cast<std::ptrdiff_t>(nData));
        // The buffer was cleared above, so an unknown type reads as all zeros and a short record
        // gets a zero tail.
        m_in.resize(dwLength, 0);
        break;
    }
    default:   // invalid command operation code
        // Sense key 5 is an illegal request; 0x2000 splits into additional code 0x20 and qualifier
        // 0. Status 2 tells the host to fetch it.
        m_sense = SimClassicSense::Code(5, 0x2000);
        m_bStatus = 2;
        break;
    }
    // A status fault leaves the data phase in place: the host still moves the data and learns of
    // the failure from the status byte. The remaining kinds change the transfers themselves, so
    // they are kept for ServeIn and DataOut.
    if (fault) {
        if (fault->kind == SimClassicFaultKind::CheckCondition) {
            m_sense = fault->sense;
            m_bStatus = 2;
        } else if (fault->kind == SimClassicFaultKind::Status) {
            m_bStatus = fault->bStatus;
        } else if (fault->kind == SimClassicFaultKind::CorruptDataIn) {
            for (uint8_t& b : m_in)
                b = static_cast<uint8_t>(~b);
        } else {
            m_transport = fault;
        }
    }
    // A length of zero skips the data phase. A SEND or SET WINDOW of length 0 therefore never
    // reaches DataOut and stores nothing.
    m_phase = !m_in.empty() ? SimPhase::DataIn : m_dwOutLength ? SimPhase::DataOut : SimPhase::Status;
}

SimPhase SimClassicDevice::Phase() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase;
}

uint32_t SimClassicDevice::DataOutLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase == SimPhase::DataOut ? m_dwOutLength - static_cast<uint32_t>(m_out.size()) : 0;
}

// Logs the bytes delivered, not the bytes prepared, so a shortened reply shows its real length.
void SimClassicDevice::EndDataIn()
{
    Append(SimClassicPhase::DataIn, m_in.data(), m_dwInPos);
    m_phase = SimPhase::Status;
}

SimUrbOutcome SimClassicDevice::ServeIn(uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SimClassicFaultKind kind = m_transport ? m_transport->kind : SimClassicFaultKind::CheckCondition;
    const uint32_t dwAt = m_transport ? m_transport->dwBytes : 0;
    // In the status phase the fault counts as reached even if dwBytes is larger than the whole
    // reply.
    const bool blPastFault = m_phase == SimPhase::Status || m_dwInPos >= dwAt;
    if (m_transport && blPastFault) {
        // Once the repeats are used up the reply goes on from where it stopped.
        if (kind == SimClassicFaultKind::ZeroLengthPacket && m_dwZeroLengthSent < m_transport->dwRepeat) {
            ++m_dwZeroLengthSent;
            return SimUrbOutcome::Completed(0);
        }
        if (kind == SimClassicFaultKind::Stall)
            return SimUrbOutcome::Failed(EPIPE);
        if (kind == SimClassicFaultKind::Unplug) {
            SimUrbOutcome o = SimUrbOutcome::Failed(ENODEV);
            o.blGone = true;
            return o;
        }
        // Falls through to the status code below, so this same transfer returns the status byte.
        if (kind == SimClassicFaultKind::ShortDataIn && m_phase == SimPhase::DataIn)
            EndDataIn();
    }
    if (m_phase == SimPhase::DataIn) {
        uint32_t dwTake = std::min<uint32_t>(n, static_cast<uint32_t>(m_in.size()) - m_dwInPos);
        // Ends the transfer at the fault position. With dwBytes 100 and 64-byte requests the host
        // gets 64, then 36, and the third request meets the fault.
        if (m_transport && m_dwInPos < dwAt)
            dwTake = std::min(dwTake, dwAt - m_dwInPos);
        std::memcpy(p, m_in.data() + m_dwInPos, dwTake);
        m_dwInPos += dwTake;
        // The phase changes with the last byte, but the status needs a transfer of its own.
        if (m_dwInPos == m_in.size())
            EndDataIn();
        return SimUrbOutcome::Completed(dwTake);
    }
    // Bulk-in while idle or during data-out stalls. An empty buffer at the status phase overflows
    // and leaves the status for the next request.
    if (m_phase != SimPhase::Status || n < 1)
        return SimUrbOutcome::Failed(m_phase == SimPhase::Status ? EOVERFLOW : EPIPE);
    p[0] = m_bStatus;
    Append(SimClassicPhase::Status, p, 1);
    m_phase = SimPhase::Idle;
    return SimUrbOutcome::Completed(1);
}

uint32_t SimClassicDevice::DataOut(const uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Data beyond the announced length is not taken, which also keeps the subtraction in
    // DataOutLeft from wrapping.
    uint32_t dwTake = std::min<uint32_t>(n, m_dwOutLength - static_cast<uint32_t>(m_out.size()));
    const bool blShort = m_transport && m_transport->kind == SimClassicFaultKind::ShortDataOut;
    if (blShort)
        dwTake = std::min(dwTake, m_transport->dwBytes);
    m_out.insert(m_out.end(), p, p + dwTake);
    // The exchange ends here without a status byte; the next bulk-out of 10 bytes is a new
    // command.
    if (blShort) {
        Append(SimClassicPhase::DataOut, m_out.data(), static_cast<uint32_t>(m_out.size()));
        m_phase = SimPhase::Idle;
        return dwTake;
    }
    // Data may come in several transfers, such as a 79-byte window list in 64 and 15 bytes.
    // Nothing is stored before the last one.
    if (m_out.size() < m_dwOutLength)
        return dwTake;
    Append(SimClassicPhase::DataOut, m_out.data(), m_dwOutLength);
    // A window is kept whatever the status, a SEND only when its status is 0. The copy in m_sent
    // is made before Take below, which may rewrite dates in m_out, so Sent returns what the host
    // really sent.
    if (m_cmd[0] == 0x24)
        m_window = m_out;
    else if (m_bStatus == 0)
        m_sent[{m_cmd[2], static_cast<uint16_t>(m_cmd[4] << 8 | m_cmd[5])}] = m_out;
    // The NVM record written is the one read back.
    const uint16_t wQualifier = uint16_t(m_cmd[4] << 8 | m_cmd[5]);
    if (m_cmd[0] == 0x2A && m_bStatus == 0 && !nvm.Take(m_cmd[2], wQualifier, m_out, m_read[kReadNvm]) &&
        m_cmd[2] == kSendNvm)
        m_read[kReadNvm] = m_out;
    m_phase = SimPhase::Status;
    return dwTake;
}

std::optional<uint32_t> SimClassicDevice::TakeInterruptReport(uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reports.empty())
        return std::nullopt;
    // The report leaves the queue even if the buffer is too small; the part that does not fit is
    // lost.
    const Bytes report = std::move(m_reports.front());
    m_reports.erase(m_reports.begin());
    const uint32_t dwCopy = std::min<uint32_t>(n, static_cast<uint32_t>(report.size()));
    std::memcpy(p, report.data(), dwCopy);
    Append(SimClassicPhase::Interrupt, report.data(), dwCopy);
    return dwCopy;
}

// The armed fault remains visible after it has struck, until the next command clears it.
std::optional<SimClassicFault> SimClassicDevice::TransportFault() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport;
}

// Vendor and product numbers are little-endian. The 1, 2, 3 near the end are the string indexes
// that StringDescriptor answers, and the last byte is the number of configurations.
Bytes SimClassicDevice::DeviceDescriptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64,
            uint8_t(m_wVendorID), uint8_t(m_wVendorID >> 8), uint8_t(m_wProductID), uint8_t(m_wProductID >> 8),
            0x00, 0x01, 1, 2, 3, 1};
}

Bytes SimClassicDevice::ConfigDescriptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

std::optional<Bytes> SimClassicDevice::StringDescriptor(uint8_t bIndex) const
{
    switch (bIndex) {
    // Index 0 lists the supported languages, here 0x0409, US English.
    case 0: return Bytes{4, 3, 0x09, 0x04};
    case 1: return AsciiString("Sim Classic");
    case 2: return AsciiString("SimClassic 1");
    case 3: {
        std::lock_guard<std::mutex> lock(m_mutex);
        return AsciiString(m_serial.c_str());
    }
    default: return std::nullopt;
    }
}

// In the status phase a new command is refused until the host has read the status byte. Phase and
// the call after it lock separately, so bulk transfers need one caller at a time.
SimUrbOutcome SimClassicUsb::BulkOut(const uint8_t* p, uint32_t n)
{
    switch (m_device.Phase()) {
    case SimPhase::Idle:
        // Command copies 10 bytes without knowing n, so a shorter transfer must not reach it.
        if (n != 10)
            return SimUrbOutcome::Failed(EPIPE);
        m_device.Command(p);
        return SimUrbOutcome::Completed(n);
    case SimPhase::DataOut:
        return SimUrbOutcome::Completed(m_device.DataOut(p, n));
    default:
        return SimUrbOutcome::Failed(EPIPE);
    }
}

SimUrbOutcome SimClassicUsb::BulkIn(uint8_t* p, uint32_t n)
{
    return m_device.ServeIn(p, n);
}

// No report: the URB waits until the driver's time-out discards it.
SimUrbOutcome SimClassicUsb::InterruptIn(uint8_t* p, uint32_t n)
{
    // An empty report completes with length 0, which is not the same as having no report.
    const std::optional<uint32_t> got = m_device.TakeInterruptReport(p, n);
    return got ? SimUrbOutcome::Completed(*got) : SimUrbOutcome::Held();
}

} // namespace lxsim
