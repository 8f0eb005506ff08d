// The classic model's further stores behind READ 0x69 and SEND: the QM NVM
// block (qualifier 0xF0 on both), the NVRAM of an attached endorser (READ
// 0x69 with qualifier 0; SEND 0xD1 of a big-endian offset and length and
// the data), and a switch that makes the device drop the date words of an
// NVM record written to it. READ 0x69 with any other qualifier is the NVM
// record of SimClassicDevice.
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace lxsim {

class SimClassicNvm {
public:
    static constexpr uint16_t kQMQualifier = 0xF0;
    static constexpr uint16_t kEndorserQualifier = 0;
    static constexpr uint32_t kQMSize = 176;
    static constexpr uint32_t kEndorserSize = 128;

    SimClassicNvm();

    void SetQMBlock(Bytes block);
    Bytes QMBlock() const;
    void SetEndorserNvram(Bytes nvram);
    Bytes EndorserNvram() const;
    // A written NVM record keeps the six date words (bytes 28-39) it had.
    void DropDates(bool blDrop);

    // The data of a READ(10) these stores serve.
    std::optional<Bytes> Read(uint8_t bDataType, uint16_t wQualifier) const;
    // The data of a SEND(10): true when a store here took it. A write of the
    // NVM record (0x85) is left to the caller, with its dates put back first
    // when the switch is on.
    bool Take(uint8_t bDataType, uint16_t wQualifier, Bytes& data, const Bytes& nvm);

private:
    mutable std::mutex m_mutex;
    Bytes m_qm;
    Bytes m_endorser;
    bool m_blDropDates = false;
};

} // namespace lxsim
