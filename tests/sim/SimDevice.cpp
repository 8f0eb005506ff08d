/*
 * Simulates a scanner's command protocol as a state machine that a front end drives from outside.
 * Command decodes 12 bytes, finds the opcode's row in kCommands, and lets its handler fill the
 * exchange m_x with a reply, an expected data-out length and a status; a matching injected fault
 * then alters the result. The front end next moves the data through DataIn, DataInView or DataOut
 * until m_phase reaches Status, and closes the exchange with Status. A check condition leaves its
 * details in m_pendingSense for a later request sense. Image reads walk the sheets in m_pages,
 * refilled from m_source. Handlers run under m_mutex, which is not recursive, so they must not
 * call methods that lock it.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace lxsim {

namespace {

uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Be32(const uint8_t* p)
{
    // The casts come before the shifts because a byte promotes to int, and 0x80 or more shifted by
    // 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// n bytes of src, then zeros up to total.
void CopyPad(uint8_t* dst, const uint8_t* src, size_t n, size_t total)
{
    // src may be null when n is 0, as in the no-paper reply, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (n)
        std::memcpy(dst, src, n);
    if (total > n)
        std::memset(dst + n, 0, total - n);
}

// Data types whose data-in does not begin with the control id (and commands
// whose bytes 3-4 are zero).
bool IsRaw(uint16_t wType)
{
    return wType == 0x0000 || wType == 0x009A || wType == 0x009B || wType == 0x00D8;
}

} // namespace

SimSense SimSense::Code(uint8_t bKey, uint16_t wAscAscq, uint32_t dwInfo)
{
    // The word holds both codes, high byte first: 0x8004 becomes bAsc 0x80 and bAscq 0x04.
    SimSense s;
    s.bKey = bKey;
    s.bAsc = static_cast<uint8_t>(wAscAscq >> 8);
    s.bAscq = static_cast<uint8_t>(wAscAscq);
    s.dwInfo = dwInfo;
    return s;
}

Bytes SimSense::Encode() const
{
    // Bytes 0-3 stay zero here; ServeBytes later writes the control id over the first two unless
    // the exchange counts as raw. The multi-byte fields are big-endian and sit at unaligned
    // offsets, hence the byte-wise writers.
    Bytes b(44, 0);
    b[4] = bResponse;
    b[5] = bKey;
    b[7] = bAsc;
    b[8] = bAscq;
    PutBe32(&b[9], dwInfo);
    PutBe32(&b[19], fields.dwWidth);
    PutBe32(&b[23], fields.dwHeight);
    PutBe32(&b[27], fields.dwImageSize);
    PutBe16(&b[31], fields.wJpegDri);
    PutBe32(&b[33], fields.dwBytesPerLine);
    PutBe32(&b[37], fields.dwScanMode);
    return b;
}

Bytes BuildConfigDescriptor(const std::vector<SimInterface>& interfaces, uint8_t bConfigurationValue)
{
    // The total length in bytes 2-3 is not known yet and is filled in at the end. The last byte
    // counts in units of 2 mA, so 50 means 100 mA.
    Bytes b = {9, 2, 0, 0, static_cast<uint8_t>(interfaces.size()), bConfigurationValue, 0, 0xC0, 50};
    uint8_t bNumber = 0;
    for (const SimInterface& itf : interfaces) {
        const Bytes d = {9, 4, bNumber++, 0, static_cast<uint8_t>(itf.endpoints.size()), itf.bClass, 0, 0, 0};
        b.insert(b.end(), d.begin(), d.end());
        for (const SimInterface::Endpoint& ep : itf.endpoints) {
            // The bytes 0x00, 0x02 are the maximum packet size in little-endian order, 512, and
            // are the same for every endpoint whatever its type.
            const Bytes e = {7, 5, ep.bAddress, ep.bAttributes, 0x00, 0x02, 0};
            b.insert(b.end(), e.begin(), e.end());
        }
    }
    // Little-endian, unlike the scanner protocol's own numbers. One interface with three endpoints
    // gives 9 + 9 + 3 * 7 = 39, so the bytes are 39 and 0.
    b[2] = static_cast<uint8_t>(b.size());
    b[3] = static_cast<uint8_t>(b.size() >> 8);
    return b;
}

Bytes SimInquiryRecord(uint16_t wLength)
{
    // At least 5 bytes, so that the writes to bytes 2-4 stay inside the record even when wLength
    // is smaller; the length field still states wLength.
    Bytes r(std::max<uint16_t>(wLength, 5), 0);
    r[2] = 2;
    PutBe16(&r[3], wLength);
    return r;
}

// One row per opcode: what the command prepares, and what completes its data-out.
const SimDevice::CommandRow SimDevice::kCommands[] = {
    {0xE3, &SimDevice::OnRequestSense, nullptr},
    {0xE8, &SimDevice::OnMediaCheck, &SimDevice::OnMediaData},
    {0xE2, &SimDevice::OnInquiry, nullptr},
    {0xE6, &SimDevice::OnNoData, nullptr},
    {0xE7, &SimDevice::OnReleaseUnit, nullptr},
    {0xE4, &SimDevice::OnSetWindow, &SimDevice::OnWindowData},
    {0xA8, &SimDevice::OnRead, nullptr},
    {0xAA, &SimDevice::OnSend, &SimDevice::OnSendData},
};

// The default configuration is one vendor-specific interface with a bulk-in endpoint (0x81), a
// bulk-out endpoint (0x02) and an interrupt-in endpoint (0x83).
SimDevice::SimDevice()
    : m_inquiry(SimInquiryRecord(256)), m_button(20, 0),
      m_config(BuildConfigDescriptor({{0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 3}}}}))
{
}

void SimDevice::SetIds(uint16_t wVendorID, uint16_t wProductID, const std::string& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wVendorID = wVendorID;
    m_wProductID = wProductID;
    m_serial = serial;
}

uint16_t SimDevice::VendorID() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wVendorID;
}

uint16_t SimDevice::ProductID() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wProductID;
}

std::string SimDevice::Serial() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serial;
}

void SimDevice::SetInquiry(Bytes record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inquiry = std::move(record);
}

void SimDevice::SetReadData(uint16_t wDataType, Bytes data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_read[wDataType] = std::move(data);
}

void SimDevice::SetMediaData(uint8_t bMode, Bytes data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_media[bMode] = std::move(data);
}

void SimDevice::SetButtonPacket(Bytes packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_button = std::move(packet);
}

void SimDevice::PushButtonReport(Bytes report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buttonReports.push_back(std::move(report));
}

void SimDevice::SetStrings(const std::string& manufacturer, const std::string& product)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manufacturer = manufacturer;
    m_product = product;
}

void SimDevice::SetSleepingReads(uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleepingReads = n;
}

void SimDevice::SetConfigDescriptor(Bytes config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = std::move(config);
}

// The page must not be null, since image reads dereference it. m_blFeeder is not reset by
// ClearPages, so from here on the media check of mode 0 reports the sheet count even with an empty
// feeder.
void SimDevice::AddPage(std::shared_ptr<const SimPage> page)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blFeeder = true;
    m_pages.push_back(std::move(page));
}

void SimDevice::SetPageSource(SimPageSource source, uint32_t dwSheets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blFeeder = true;
    m_source = std::move(source);
    // An empty source counts as no sheets, which keeps m_source from being called while it holds
    // nothing. Sheets already in m_pages stay and are read first.
    m_dwSourceLeft = m_source ? dwSheets : 0;
    m_dwSourceMade = 0;
}

void SimDevice::InjectFault(const SimFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void SimDevice::SetPendingSense(const SimSense& sense)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingSense = sense;
    m_havePendingSense = true;
}

// Drops the sheets and the read positions together, because the positions only make sense for the
// sheet at the front. A block being served from a page survives, as the exchange holds its own
// reference to that page.
void SimDevice::ClearPages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pages.clear();
    m_source = nullptr;
    m_dwSourceLeft = 0;
    m_sidePos[0] = m_sidePos[1] = m_packed[0] = m_packed[1] = 0;
    m_sideDone[0] = m_sideDone[1] = false;
    m_nextSide = 0;
}

void SimDevice::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void SimDevice::SetLogging(bool blOn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logging = blOn;
}

void SimDevice::AttachUnit(std::shared_ptr<SimDataUnit> unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_units.push_back(std::move(unit));
}

std::vector<SimDataOut> SimDevice::DataOuts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataOuts;
}

std::vector<SimLogEntry> SimDevice::Log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<Bytes> SimDevice::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Bytes> out;
    for (const SimLogEntry& e : m_log) {
        if (e.kind == SimLogEntry::Command)
            out.push_back(e.bytes);
    }
    return out;
}

void SimDevice::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
    // Only the history goes: SentData and Window still answer with the last blocks received.
    m_dataOuts.clear();
}

std::optional<Bytes> SimDevice::SentData(uint16_t wDataType) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sent.find(wDataType);
    if (it == m_sent.end())
        return std::nullopt;
    return it->second;
}

std::optional<Bytes> SimDevice::Window() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_window;
}

size_t SimDevice::PagesLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PagesLeftLocked();
}

// For callers that already hold m_mutex, such as OnMediaCheck; PagesLeft would lock it a second
// time.
size_t SimDevice::PagesLeftLocked() const
{
    return m_pages.size() + m_dwSourceLeft;
}

void SimDevice::Append(SimLogEntry::Kind kind, const uint8_t* p, uint32_t n)
{
    if (!m_logging)
        return;
    // dwLength records the full size of the phase even when only its first 4096 bytes are kept.
    m_log.push_back({kind, n, Bytes(p, p + std::min<size_t>(n, kLogBytes)), std::chrono::steady_clock::now()});
}

void SimDevice::Command(const uint8_t* pbCommand)
{
    // Only image reads wait. The sleep comes before the lock so that other threads can still query
    // the device meanwhile, which is why the delay is an atomic and not guarded by m_mutex.
    if (pbCommand[0] == 0xA8 && Be16(pbCommand + 3) == 0x0000 && m_imageDelayUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(m_imageDelayUs.load()));
    std::lock_guard<std::mutex> lock(m_mutex);
    Append(SimLogEntry::Command, pbCommand, 12);
    // Keep the buffers of the last exchange: image blocks are large.
    Block in = std::move(m_x.in);
    Bytes out = std::move(m_x.out);
    m_x = Exchange{};
    m_x.in = std::move(in);
    m_x.in.clear();
    m_x.out = std::move(out);
    // Clearing keeps the capacity but sets the size to 0. DataOut and DataOutLeft measure progress
    // by out.size(), so leftover bytes would count as already received.
    m_x.out.clear();
    std::memcpy(m_x.cmd, pbCommand, 12);
    m_x.wCtrlId = Be16(pbCommand + 1);
    m_x.wDataType = Be16(pbCommand + 3);

    std::optional<SimFault> fault;
    // At most one fault applies to a command: the first match with no skips left. Each match
    // passed on the way uses up one of its skips. With two faults for the same opcode, skips 2 and
    // 0, the first command lowers the first to 1 and fires the second.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if ((it->bOpcode == 0 || it->bOpcode == pbCommand[0]) &&
            (it->iDataType < 0 || it->iDataType == m_x.wDataType)) {
            if (it->dwSkip > 0) {
                --it->dwSkip;
                continue;
            }
            fault = *it;
            // The erase invalidates the iterator, so the fault is copied before it and the loop
            // ends right after. The fault is spent even if it turns out to have no effect, as a
            // DataCtrlId on a command without data-in.
            m_faults.erase(it);
            break;
        }
    }

    for (const CommandRow& row : kCommands) {
        if (row.bOpcode == pbCommand[0])
            m_x.pRow = &row;
    }
    if (m_x.pRow)
        (this->*m_x.pRow->onCommand)(m_x);
    else
        Check(m_x, SimSense::Code(5, 0x2000));   // invalid command

    // Faults come after the handler, so they override its result but not its side effects: a
    // faulted image read has still advanced the sheet, and a CheckCondition keeps the data-in that
    // was prepared.
    if (fault) {
        switch (fault->kind) {
        case SimFaultKind::CheckCondition:
            Check(m_x, fault->sense);
            break;
        case SimFaultKind::StatusCtrlId:
            m_x.blBadStatusId = true;
            break;
        case SimFaultKind::DataCtrlId:
            if (m_x.dwInSize >= 2) {
                if (m_x.page) {
                    // A block served from a page is changed in a copy of its own.
                    const std::shared_ptr<const SimPage> page = m_x.page;
                    // The view and size are saved first because ServeOwn redirects pIn and drops
                    // the exchange's hold on the page; the local pointer keeps the page's bytes
                    // alive for the copy.
                    const uint8_t* pView = m_x.pIn;
                    const uint32_t dwSize = m_x.dwInSize;
                    std::memcpy(ServeOwn(m_x, dwSize), pView, dwSize);
                }
                // The XOR always yields a different id, for example 0x0001 becomes 0x5A5B. It
                // overwrites the first two bytes even of raw types such as image data.
                PutBe16(m_x.in.data(), static_cast<uint16_t>(m_x.wCtrlId ^ 0x5A5A));
            }
            break;
        case SimFaultKind::UndefinedStatus:
            m_x.bStatus = fault->bStatus;
            break;
        case SimFaultKind::ShortDataIn:
        case SimFaultKind::ShortDataOut:
        case SimFaultKind::Disconnect:
        case SimFaultKind::Stall:
        case SimFaultKind::ZeroLengthPacket:
        case SimFaultKind::ZeroLengthPackets:
            // The device itself carries on as normal; the front end reads this through
            // TransportFault and acts it out on its link.
            m_x.transportFault = fault;
            break;
        }
    }
    // A read of length 0 has neither data phase and goes straight to Status.
    m_phase = m_x.dwInSize > 0 ? SimPhase::DataIn : m_x.dwOutLength > 0 ? SimPhase::DataOut : SimPhase::Status;
}

SimPhase SimDevice::Phase() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase;
}

uint32_t SimDevice::DataInLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase == SimPhase::DataIn ? m_x.dwInSize - m_x.dwInPos : 0;
}

uint32_t SimDevice::DataOutLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase == SimPhase::DataOut ? m_x.dwOutLength - static_cast<uint32_t>(m_x.out.size()) : 0;
}

std::optional<SimFault> SimDevice::TransportFault() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_x.transportFault;
}

void SimDevice::DataIn(uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t dwSize = m_x.dwInSize;
    const uint32_t dwAvail = m_x.dwInPos < dwSize ? dwSize - m_x.dwInPos : 0;
    const uint32_t dwCopy = std::min(n, dwAvail);
    CopyPad(p, m_x.pIn + m_x.dwInPos, dwCopy, n);
    m_x.dwInPos += dwCopy;
    // The phase test makes the end count once: further calls deliver zeros without another log
    // entry.
    if (m_phase == SimPhase::DataIn && m_x.dwInPos >= dwSize)
        FinishDataIn();
}

uint32_t SimDevice::DataInView(uint32_t n, const uint8_t** pp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t dwSize = m_x.dwInSize;
    const uint32_t dwAvail = m_x.dwInPos < dwSize ? dwSize - m_x.dwInPos : 0;
    const uint32_t dwTake = std::min(n, dwAvail);
    *pp = m_x.pIn + m_x.dwInPos;
    // Reaching the end here does not disturb the returned pointer, since FinishDataIn leaves the
    // buffer and the page in place; the next Command replaces both.
    m_x.dwInPos += dwTake;
    if (m_phase == SimPhase::DataIn && m_x.dwInPos >= dwSize)
        FinishDataIn();
    return dwTake;
}

// Needs the lock held. Logs the phase as one entry from its first byte, however many pieces it was
// fetched in.
void SimDevice::FinishDataIn()
{
    Append(SimLogEntry::DataIn, m_x.pIn, m_x.dwInSize);
    m_phase = SimPhase::Status;
}

void SimDevice::DataOut(const uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != SimPhase::DataOut)
        return;
    // Bytes beyond the announced length are dropped. With 10 expected, two calls of 8 take 8 and
    // then 2, and the second one completes the phase.
    const uint32_t dwLeft = m_x.dwOutLength - static_cast<uint32_t>(m_x.out.size());
    m_x.out.insert(m_x.out.end(), p, p + std::min(n, dwLeft));
    if (m_x.out.size() < m_x.dwOutLength)
        return;
    Append(SimLogEntry::DataOut, m_x.out.data(), static_cast<uint32_t>(m_x.out.size()));
    // The completion handler runs before the status is fetched, so it can still turn the exchange
    // into a check condition.
    if (m_x.pRow && m_x.pRow->onDataOut)
        (this->*m_x.pRow->onDataOut)(m_x);
    m_phase = SimPhase::Status;
}

// The phase is not checked, so a front end can end an exchange whose data was not fully read.
// Pending sense outlives this call, and TransportFault keeps its answer until the next Command.
void SimDevice::Status(uint8_t* pbStatus)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    PutBe16(pbStatus, m_x.blBadStatusId ? static_cast<uint16_t>(m_x.wCtrlId ^ 0x5A5A) : m_x.wCtrlId);
    pbStatus[2] = m_x.bStatus;
    Append(SimLogEntry::Status, pbStatus, 3);
    m_phase = SimPhase::Idle;
}

void SimDevice::ButtonPacket(uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t dwCopy = std::min<uint32_t>(n, static_cast<uint32_t>(m_button.size()));
    CopyPad(p, m_button.data(), dwCopy, n);
    Append(SimLogEntry::Button, p, n);
}

std::optional<uint32_t> SimDevice::TakeButtonReport(uint8_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // nullopt means nothing is queued, whereas an empty report in the queue returns a count of 0.
    if (m_buttonReports.empty())
        return std::nullopt;
    const Bytes report = std::move(m_buttonReports.front());
    m_buttonReports.pop_front();
    const uint32_t dwCopy = std::min<uint32_t>(n, static_cast<uint32_t>(report.size()));
    // With total equal to the copied count nothing is padded. The report has already left the
    // queue, so whatever exceeds n is lost: an 8-byte report read with n = 4 yields 4 bytes once.
    CopyPad(p, report.data(), dwCopy, dwCopy);
    Append(SimLogEntry::Button, p, dwCopy);
    return dwCopy;
}

// Not const, because each read of the manufacturer string uses up one of the sleeping reads.
std::optional<Bytes> SimDevice::StringDescriptor(uint8_t bIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bIndex == 0)
        return Bytes{4, 3, 0x09, 0x04};   // US English only
    std::string text;
    switch (bIndex) {
    case 1:
        text = m_sleepingReads > 0 ? "S3 sleep" : m_manufacturer;
        if (m_sleepingReads > 0)
            --m_sleepingReads;
        break;
    case 2: text = m_product; break;
    case 3: text = m_serial; break;
    default: return std::nullopt;
    }
    // UTF-16LE after the two header bytes, as long as a descriptor can be.
    const size_t nChars = std::min<size_t>(text.size(), 126);
    // The length must fit in one byte: 126 characters give 2 + 2 * 126 = 254, while 127 would give
    // 256. The zero fill supplies the high half of each UTF-16 unit, so every char of the text
    // becomes one unit.
    Bytes d(2 + 2 * nChars, 0);
    d[0] = static_cast<uint8_t>(d.size());
    d[1] = 3;
    for (size_t i = 0; i < nChars; ++i)
        d[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    return d;
}

Bytes SimDevice::DeviceDescriptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Multi-byte values are little-endian: USB version 2.00, the two ids, device release 1.00. The
    // 1, 2, 3 near the end are the string indexes that StringDescriptor answers, followed by the
    // number of configurations.
    return {18,
            1,
            0x00,
            0x02,
            0,
            0,
            0,
            64,
            static_cast<uint8_t>(m_wVendorID),
            static_cast<uint8_t>(m_wVendorID >> 8),
            static_cast<uint8_t>(m_wProductID),
            static_cast<uint8_t>(m_wProductID >> 8),
            0x00,
            0x01,
            1,
            2,
            3,
            1};
}

Bytes SimDevice::ConfigDescriptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

// ---- command handlers (called with the lock held) ----

void SimDevice::Check(Exchange& x, const SimSense& sense)
{
    // Leaves any data-in already prepared untouched, so a reply can carry both data and a check
    // condition. A newer sense replaces one that was never fetched.
    x.bStatus = 2;
    m_pendingSense = sense;
    m_havePendingSense = true;
}

// A data-in phase of dwLength bytes in the exchange's own buffer.
uint8_t* SimDevice::ServeOwn(Exchange& x, uint32_t dwLength)
{
    // New bytes of a Block are not cleared, so the caller must write all dwLength of them. The
    // resize may also move the buffer, so pIn is taken only afterwards.
    x.in.resize(dwLength);
    x.pIn = x.in.data();
    x.dwInSize = dwLength;
    x.page.reset();
    return x.in.data();
}

void SimDevice::ServeBytes(Exchange& x, const Bytes& data, uint32_t dwLength)
{
    // Data longer than the request is cut, shorter data is padded with zeros. For types that are
    // not raw, the control id then replaces the first two bytes, so stored replies must leave
    // those two free.
    const size_t n = std::min<size_t>(data.size(), dwLength);
    uint8_t* p = ServeOwn(x, dwLength);
    CopyPad(p, data.data(), n, dwLength);
    if (!IsRaw(x.wDataType) && dwLength >= 2)
        PutBe16(p, x.wCtrlId);
}

void SimDevice::OnRequestSense(Exchange& x)
{
    const SimSense sense = m_havePendingSense ? m_pendingSense : SimSense{};
    // Sense is reported once: a second request sense in a row gets the default one, with key and
    // codes 0.
    m_havePendingSense = false;
    ServeBytes(x, sense.Encode(), x.cmd[10]);
}

void SimDevice::OnMediaCheck(Exchange& x)
{
    const uint8_t bMode = x.cmd[9];
    // Mode 2 is the one mode in which the host sends data; the others answer with data-in.
    if (bMode == 2) {
        x.dwOutLength = x.cmd[10];
        return;
    }
    auto it = m_media.find(bMode);
    // Once a feeder is in use this wins over anything set for mode 0 with SetMediaData.
    if (m_blFeeder && bMode == 0) {
        // The paper sensor of the feeder.
        ServeBytes(x, Bytes{0, 0, 0, 0, static_cast<uint8_t>(PagesLeftLocked() > 0 ? 1 : 0)}, x.cmd[10]);
        return;
    }
    ServeBytes(x, it != m_media.end() ? it->second : Bytes{}, x.cmd[10]);
}

// Nothing left to do: DataOut has already collected and logged the block.
void SimDevice::OnMediaData(Exchange&) {}

void SimDevice::OnInquiry(Exchange& x)
{
    ServeBytes(x, m_inquiry, Be16(x.cmd + 9));
}

// With no lengths set, Command moves directly to the status phase with status 0.
void SimDevice::OnNoData(Exchange&) {}

// A release ejects the sheet in the feeder: what was not read of it is gone.
void SimDevice::OnReleaseUnit(Exchange&)
{
    // A sheet that was not started stays for the next scan. The done flags matter besides the
    // positions because an empty side ends at position 0. Bytes packed ahead from the following
    // sheet are forgotten too, so it starts from its beginning.
    if (!m_pages.empty() && (m_sidePos[0] > 0 || m_sidePos[1] > 0 || m_sideDone[0] || m_sideDone[1])) {
        m_pages.pop_front();
        m_sidePos[0] = m_sidePos[1] = m_packed[0] = m_packed[1] = 0;
        m_sideDone[0] = m_sideDone[1] = false;
        m_nextSide = 0;
    }
}

void SimDevice::OnSetWindow(Exchange& x)
{
    // A 24-bit big-endian length: bytes 0, 1, 0 mean 256. A length of 0 skips the data-out phase,
    // and m_window then keeps its old block.
    x.dwOutLength = static_cast<uint32_t>(x.cmd[8]) << 16 | static_cast<uint32_t>(x.cmd[9]) << 8 | x.cmd[10];
}

void SimDevice::OnWindowData(Exchange& x)
{
    m_window = x.out;
}

void SimDevice::OnRead(Exchange& x)
{
    const uint32_t dwLength = Be32(x.cmd + 7);
    if (x.wDataType == 0x0000) {
        ServeImage(x, dwLength);
        return;
    }
    // The first unit that accepts the type wins, also over a fixed reply for it. Its check is
    // applied after the reply is in place, so both reach the host.
    for (const auto& unit : m_units) {
        Bytes reply;
        std::optional<SimSense> check;
        if (unit->Read(x.wDataType, dwLength, reply, check)) {
            ServeBytes(x, reply, dwLength);
            if (check)
                Check(x, *check);
            return;
        }
    }
    auto it = m_read.find(x.wDataType);
    if (it != m_read.end()) {
        ServeBytes(x, it->second, dwLength);
        return;
    }
    // The requested length is still served, as zeros, and the refusal follows in the status.
    ServeBytes(x, Bytes{}, dwLength);
    Check(x, SimSense::Code(5, 0x2600));   // a data type this device does not know
}

void SimDevice::OnSend(Exchange& x)
{
    x.dwOutLength = Be32(x.cmd + 7);
}

void SimDevice::OnSendData(Exchange& x)
{
    m_sent[x.wDataType] = x.out;
    m_dataOuts.push_back({x.wDataType, x.out});
    // All units hear of the data and share this one variable, so a later unit can replace the
    // check an earlier one set.
    std::optional<SimSense> check;
    for (const auto& unit : m_units)
        unit->Sent(x.wDataType, x.out, check);
    if (check)
        Check(x, *check);
}

void SimDevice::ServeStrip(Exchange& x, uint32_t dwLength)
{
    const SimPage& page = *m_pages.front();
    // For a page of strips m_sidePos[0] counts strips, not bytes.
    const Bytes& strip = page.strips[m_sidePos[0]++];
    uint8_t* p = ServeOwn(x, dwLength);
    std::memset(p, 0, dwLength);
    // The strip's last two bytes are taken to be its EOI and are rewritten at the block's end. A
    // 100-byte strip in a 128-byte block gives 98 body bytes, 28 fill bytes at 98 to 125, and the
    // EOI at 126 and 127. A strip longer than the block leaves it all zeros.
    if (strip.size() >= 2 && dwLength >= strip.size()) {
        // Fill bytes (0xFF) before the EOI make the strip as long as the block.
        const size_t nBody = strip.size() - 2;
        std::memcpy(p, strip.data(), nBody);
        std::memset(p + nBody, 0xFF, dwLength - strip.size());
        p[dwLength - 2] = 0xFF;
        p[dwLength - 1] = 0xD9;
    }
    if (m_sidePos[0] < page.strips.size())
        return;
    // The fill belongs to the JPEG data, so the whole block counts as valid. The page's values
    // must be copied out before pop_front, which may free the page.
    SimSense end = SimSense::Code(0, page.wEndCode, dwLength);
    end.fields = page.fields;
    Check(x, end);
    m_pages.pop_front();
    m_sidePos[0] = m_sidePos[1] = 0;
    m_sideDone[0] = m_sideDone[1] = false;
    m_nextSide = 0;
}

void SimDevice::ServeImage(Exchange& x, uint32_t dwLength)
{
    // The source is asked only when the feeder is empty, so added sheets come first. It runs under
    // the lock and must not call back into the device; a count of UINT32_MAX never runs down.
    if (m_pages.empty() && m_dwSourceLeft > 0) {
        m_pages.push_back(m_source(m_dwSourceMade++));
        if (m_dwSourceLeft != UINT32_MAX)
            --m_dwSourceLeft;
    }
    if (m_pages.empty()) {
        CopyPad(ServeOwn(x, dwLength), nullptr, 0, dwLength);
        Check(x, SimSense::Code(0, 0x8003));   // no paper
        return;
    }
    const SimPage& page = *m_pages.front();
    if (!page.strips.empty()) {
        ServeStrip(x, dwLength);
        return;
    }
    const int iSides = page.blDuplex ? 2 : 1;
    // The sides alternate block by block. With blocks of 100, a front of 250 and a rear of 100,
    // the reads give front 100, rear 100 with its end, front 100, then front 50 with its end,
    // because the finished rear is skipped.
    int iSide = m_nextSide % iSides;
    // A side that has ended gives way to the other until the sheet is over.
    if (m_sideDone[iSide] && iSides == 2 && !m_sideDone[1 - iSide])
        iSide = 1 - iSide;
    m_nextSide = (iSide + 1) % iSides;
    const Bytes& data = iSide == 0 ? page.front : page.rear;
    const uint32_t dwPos = m_sidePos[iSide];
    const uint32_t dwRemaining = m_sideDone[iSide] ? 0 : static_cast<uint32_t>(data.size()) - dwPos;
    const uint32_t n = std::min(dwRemaining, dwLength);
    m_sidePos[iSide] += n;
    // Strictly greater, so a side that exactly fills the block ends in it instead of needing an
    // extra empty read.
    if (dwRemaining > dwLength) {
        // A block inside the side is served from the page as it stands.
        x.pIn = data.data() + dwPos;
        x.dwInSize = dwLength;
        x.page = m_pages.front();
        return;
    }
    CopyPad(ServeOwn(x, dwLength), data.data() + dwPos, n, dwLength);
    m_sideDone[iSide] = true;
    // The gap is subtracted without going below zero: 50 bytes with a gap of 8 report 42, with a
    // gap of 80 they report 0. Bytes of a following sheet packed in behind are not counted.
    SimSense end = SimSense::Code(0, page.wEndCode, n - std::min(n, page.dwGap));
    end.fields = page.fields;
    Check(x, end);
    // Both sides read side by side: each side's block goes on with the next sheet's same side.
    if (m_blPacking && iSides == 2)
        m_packed[iSide] = PackNextPage(x.in.data() + n, dwLength - n, 1, iSide);
    if (m_sideDone[0] && (iSides == 1 || m_sideDone[1])) {
        m_pages.pop_front();
        // The next sheet starts after the bytes already sent. If a side was sent whole that way,
        // its first own read ends it with 0 valid bytes.
        m_sidePos[0] = m_packed[0];
        m_sidePos[1] = m_packed[1];
        m_packed[0] = m_packed[1] = 0;
        m_sideDone[0] = m_sideDone[1] = false;
        m_nextSide = 0;
        // A one-sided sheet has just been removed, so its successor is at index 0 and the position
        // can be set directly.
        if (m_blPacking && iSides == 1)
            m_sidePos[0] = PackNextPage(x.in.data() + n, dwLength - n, 0, 0);
    }
}

void SimDevice::SetContinuousPacking(bool blOn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blPacking = blOn;
}

// The rest of a block after a side's end: the first bytes of that side of
// the sheet nAt places on in the feeder; returns their count.
uint32_t SimDevice::PackNextPage(uint8_t* p, uint32_t dwLength, size_t nAt, int iSide)
{
    // One new sheet is enough: for index 1 the current sheet is still in the queue, and for index
    // 0 none is needed before it.
    if (m_pages.size() <= nAt && m_dwSourceLeft > 0) {
        m_pages.push_back(m_source(m_dwSourceMade++));
        if (m_dwSourceLeft != UINT32_MAX)
            --m_dwSourceLeft;
    }
    // A sheet of strips is never packed, since its position counts strips and a byte count would
    // skip some of them.
    if (m_pages.size() <= nAt || !m_pages[nAt]->strips.empty())
        return 0;
    const Bytes& next = iSide == 0 ? m_pages[nAt]->front : m_pages[nAt]->rear;
    // Only one sheet is packed into a block; if its side is shorter than the space, the rest keeps
    // the zeros written by the caller.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(next.size(), dwLength));
    std::memcpy(p, next.data(), n);
    return n;
}

} // namespace lxsim
