/*
 * Answers the reads by which a driver follows a calibration, fetches raw data and lists the
 * scanner's internal storage. The setters prepare the answers, Read picks one by data type, and
 * Sent counts calibration starts. Two answers depend on earlier reads: the calibration state
 * counts its polls, and raw data continues from a kept position. One mutex guards this state,
 * since tests may set or query it while exchanges run.
 */
#include "SimServiceUnit.h"

#include <algorithm>
#include <cstring>

namespace lxsim {

namespace {

void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v)
{
    PutBe16(p, static_cast<uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(v));
}

// An entry is 4 bytes of id, 256 of name and 11 values of 4 bytes: 4 + 256 + 44 = 304.
constexpr uint32_t kEntrySize = 304;
constexpr uint16_t kEndOfPage = 0x8004;

} // namespace

// The n-th state read is the first to report 0: with 3, the reads give 1, 1, 0. Both 0 and 1 make
// the first read report 0.
void SimServiceUnit::SetCalibrationPasses(uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dwPasses = n;
}

uint32_t SimServiceUnit::CalibrationStarts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dwStarts;
}

uint32_t SimServiceUnit::CalibrationStateReads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dwStateReads;
}

void SimServiceUnit::SetRawStatus(const uint16_t (&wWords)[5])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::copy(std::begin(wWords), std::end(wWords), m_wRawWords);
}

void SimServiceUnit::SetRawData(Bytes data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raw = std::move(data);
    // New data is read from its start, even if the old was only partly fetched.
    m_dwRawPos = 0;
}

void SimServiceUnit::SetStorage(std::vector<SimStorageEntry> entries, uint32_t dwFreeSpace, Bytes fileData)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries = std::move(entries);
    m_dwFreeSpace = dwFreeSpace;
    m_fileData = std::move(fileData);
}

Bytes SimServiceUnit::Directory(const std::vector<SimStorageEntry>& entries)
{
    Bytes b(7 + kEntrySize * entries.size(), 0);
    b[2] = 1;
    // The size counts the 7-byte header too: two entries give 7 + 608 = 615.
    PutBe32(&b[3], static_cast<uint32_t>(b.size()));
    uint8_t* e = &b[7];
    for (const SimStorageEntry& entry : entries) {
        PutBe32(e, entry.dwId);
        // A name of 256 bytes or more fills the field and leaves no zero after it.
        std::memcpy(e + 4, entry.name.data(), std::min<size_t>(entry.name.size(), 256));
        for (int i = 0; i < 11; ++i)
            PutBe32(e + 260 + 4 * i, entry.dwValue[i]);
        e += kEntrySize;
    }
    return b;
}

bool SimServiceUnit::Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>& check)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (wDataType) {
    case kCalibrationCount:
        reply.assign(8, 0);
        PutBe32(&reply[4], m_dwPasses);
        // Reading the count starts a new round of polls, so CalibrationStateReads tells the reads
        // since then.
        m_dwStateReads = 0;
        return true;
    case kCalibrationState:
        ++m_dwStateReads;
        reply.assign(8, 0);
        reply[4] = m_dwStateReads < m_dwPasses ? 1 : 0;
        return true;
    case kRawStatus:
        reply.assign(36, 0);
        for (int i = 0; i < 5; ++i)
            PutBe16(&reply[4 + 2 * i], m_wRawWords[i]);
        return true;
    case kRawData: {
        // Cannot go below zero, as the position advances by no more than what is left.
        const uint32_t dwLeft = static_cast<uint32_t>(m_raw.size()) - m_dwRawPos;
        const uint32_t n = std::min(dwLeft, dwLength);
        reply.assign(m_raw.begin() + m_dwRawPos, m_raw.begin() + m_dwRawPos + n);
        m_dwRawPos += n;
        // Only a read that comes up short raises the check and rewinds. 1000 bytes read by 400
        // give 400, 400, then 200 with the check; read by 500, the check comes with a third, empty
        // reply.
        if (n < dwLength) {
            check = SimSense::Code(0, kEndOfPage, n);
            m_dwRawPos = 0;
        }
        return true;
    }
    case kStorageDirectory:
        reply = Directory(m_entries);
        return true;
    case kStorageSpace:
        reply.assign(11, 0);
        PutBe32(&reply[7], m_dwFreeSpace);
        return true;
    case kStorageData:
        reply = m_fileData;
        return true;
    default:
        // Tells the caller that this unit does not serve the type; reply and check are untouched.
        return false;
    }
}

// The payload is ignored, and a start does not reset the poll count; only reading the calibration
// count does.
void SimServiceUnit::Sent(uint16_t wDataType, const Bytes&, std::optional<SimSense>&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (wDataType == kCalibrationStart)
        ++m_dwStarts;
}

} // namespace lxsim
