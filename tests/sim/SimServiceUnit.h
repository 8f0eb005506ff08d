// The service side of a simulated scanner: the host-driven calibration
// passes, the raw-data channel, and the internal storage. Attach it to a
// SimDevice with AttachUnit; set it up between exchanges.
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lxsim {

// One file of the internal storage, as its directory entry lists it.
struct SimStorageEntry {
    uint32_t dwId = 0;
    std::string name;        // up to 256 bytes
    uint32_t dwValue[11] = {};
};

class SimServiceUnit : public SimDataUnit {
public:
    static constexpr uint16_t kCalibrationCount = 111;
    static constexpr uint16_t kCalibrationStart = 96;
    static constexpr uint16_t kCalibrationState = 109;
    static constexpr uint16_t kRawRequest = 147;
    static constexpr uint16_t kRawStatus = 153;
    static constexpr uint16_t kRawData = 0x009A;   // 154
    static constexpr uint16_t kStorageDirectory = 0x00D6;
    static constexpr uint16_t kStorageSpace = 0x00D7;
    static constexpr uint16_t kStorageData = 0x00D8;

    // Calibration: the passes the device asks for; each state read is one
    // pass, busy until the last one.
    void SetCalibrationPasses(uint32_t n);
    uint32_t CalibrationStarts() const;     // data-outs of type 96
    uint32_t CalibrationStateReads() const; // reads of type 109 since the last count read

    // Raw data: the five words of the status read (153) and the bytes of the
    // data read (154), which ends with an end-of-page sense where the data ends.
    void SetRawStatus(const uint16_t (&wWords)[5]);
    void SetRawData(Bytes data);

    // Storage: the directory (0xD6), the free space (0xD7) and the raw file
    // data (0xD8, which carries no control id).
    void SetStorage(std::vector<SimStorageEntry> entries, uint32_t dwFreeSpace, Bytes fileData);
    static Bytes Directory(const std::vector<SimStorageEntry>& entries);   // without the control id

    bool Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>& check) override;
    void Sent(uint16_t wDataType, const Bytes& data, std::optional<SimSense>& check) override;

private:
    mutable std::mutex m_mutex;
    uint32_t m_dwPasses = 0;
    uint32_t m_dwStarts = 0;
    uint32_t m_dwStateReads = 0;
    uint16_t m_wRawWords[5] = {};
    Bytes m_raw;
    uint32_t m_dwRawPos = 0;
    std::vector<SimStorageEntry> m_entries;
    uint32_t m_dwFreeSpace = 0;
    Bytes m_fileData;
};

} // namespace lxsim
