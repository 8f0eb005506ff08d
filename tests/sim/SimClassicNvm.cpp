/*
 * Holds two byte stores and a date switch that SimClassicDevice consults for READ and SEND. Read
 * is asked before the device's own data, and Take sees each successful SEND once its data is
 * complete. The device calls both with its own mutex held; this class has a separate one and never
 * calls back, so the lock order stays fixed.
 */
#include "SimClassicNvm.h"

#include <algorithm>

namespace lxsim {

namespace {

constexpr uint8_t kReadNvm = 0x69;
constexpr uint8_t kSendNvm = 0x85;
constexpr uint8_t kSendEndorser = 0xD1;
// The dates fill bytes 28 to 39, so a record needs at least 40 bytes to have them.
constexpr uint32_t kDatesAt = 28;
constexpr uint32_t kDatesSize = 12;
constexpr uint32_t kEndorserHead = 8;

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

SimClassicNvm::SimClassicNvm() : m_qm(kQMSize, 0), m_endorser(kEndorserSize, 0) {}

void SimClassicNvm::SetQMBlock(Bytes block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qm = std::move(block);
}

Bytes SimClassicNvm::QMBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_qm;
}

void SimClassicNvm::SetEndorserNvram(Bytes nvram)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endorser = std::move(nvram);
}

Bytes SimClassicNvm::EndorserNvram() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endorser;
}

void SimClassicNvm::DropDates(bool blDrop)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blDropDates = blDrop;
}

std::optional<Bytes> SimClassicNvm::Read(uint8_t bDataType, uint16_t wQualifier) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bDataType == kReadNvm && wQualifier == kQMQualifier)
        return m_qm;
    if (bDataType == kReadNvm && wQualifier == kEndorserQualifier)
        return m_endorser;
    return std::nullopt;
}

bool SimClassicNvm::Take(uint8_t bDataType, uint16_t wQualifier, Bytes& data, const Bytes& nvm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bDataType == kSendNvm && wQualifier == kQMQualifier) {
        // A shorter block changes only the front, and a longer one is cut, so the store keeps its
        // size.
        std::copy_n(data.begin(), std::min(data.size(), m_qm.size()), m_qm.begin());
        return true;
    }
    if (bDataType == kSendEndorser) {
        if (data.size() >= kEndorserHead) {
            const uint32_t dwOffset = Be32(&data[0]);
            const uint32_t dwLength = std::min<uint32_t>(Be32(&data[4]), uint32_t(data.size()) - kEndorserHead);
            // The second test subtracts instead of adding, so a huge offset cannot wrap. Offset
            // 120 with 16 bytes in a 128-byte store fails, as only 8 fit, and nothing is written.
            if (dwOffset <= m_endorser.size() && dwLength <= m_endorser.size() - dwOffset)
                std::copy_n(data.begin() + kEndorserHead, dwLength, m_endorser.begin() + dwOffset);
        }
        return true;
    }
    // Overwrites the new dates in the caller's data with the old ones; the false below then leaves
    // storing the record to the caller.
    if (bDataType == kSendNvm && m_blDropDates && data.size() >= kDatesAt + kDatesSize &&
        nvm.size() >= kDatesAt + kDatesSize)
        std::copy_n(nvm.begin() + kDatesAt, kDatesSize, data.begin() + kDatesAt);
    return false;
}

} // namespace lxsim
