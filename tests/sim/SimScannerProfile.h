// What a simulated scanner tells the driver when it is opened: its inquiry
// reply (texts, sizes, multiples, ability bits), its NVM record, its
// imprinter blocks, and the JSON device file that names it on the network.
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lxsim {

struct SimScannerProfile {
    std::string vendor = "SIMDEV";
    std::string model = "SimScan 100";
    std::string firmware = "1.00";
    uint16_t wInquiryLength = 288;
    bool blDateTime = true;            // asks for the host's date and time (byte 125 bit 2)
    uint8_t bNvmVersion = 2;           // 0: no NVM read at open (byte 89 bit 4), else 1 or 2
    bool blImprinter = false;          // announces an imprinter (byte 97 bit 2)
    bool blImprinterPresent = true;    // the imprinter's status block reports it present
    bool blGamma512 = false;           // gamma tables of 512 entries (byte 120 high nibble 1)
    bool blEAT = true;                 // carries an extended ability table (byte 125 bit 7)
    bool blBulkButtons = false;        // buttons are read with data type 161 (byte 125 bit 5)
    uint8_t bStorageFlags = 0;         // internal storage: extended ability table byte 7

    // What the scan-parameter check and the model rules read.
    uint32_t dwScanModes = 0x00117F;   // bytes 51-53: capability bits of the scan modes
    uint16_t wDeviceType = 0x00BC;     // bytes 54-55: flatbed, flatbed with feeder, every method
    uint16_t wLightSources = 0;        // bytes 56-57: bit 12 infrared, bit 13 ultraviolet
    uint16_t wMaxXRes = 600;           // bytes 58-59
    uint16_t wMaxFeederRes = 600;      // bytes 60-61
    uint16_t wMaxYRes = 1200;          // bytes 62-63: flatbed and Y
    uint16_t wMaxXRes2 = 1200;         // the extended table's second maximum X resolution
    uint8_t bXYDiffer = 0;             // byte 88 bit 2: X and Y resolutions may differ
    uint8_t bEjectAndCatch = 0;        // byte 92: eject directions (bits 0-6), catch after eject (0x10)
    uint8_t bYCC = 0;                  // byte 93: bit 6 YCC 4:2:2, bit 7 YCC 4:2:0
    uint16_t wMinRes = 75;             // bytes 94-95
    std::vector<std::pair<uint16_t, uint16_t>> resPairs;  // the dynamic rule's (X, Y) table, if any
    uint8_t bPaper = 1;                // byte 4 of the paper media check (bit 0: paper)
    uint8_t bSelection = 0;            // byte 4 of the 36-byte selection answer

    // Offsets of the inquiry reply.
    static constexpr uint16_t kVendorText = 160;
    static constexpr uint16_t kModelText = 176;
    static constexpr uint16_t kFirmwareText = 208;
    static constexpr uint16_t kHalftoneTable = 224;
    static constexpr uint16_t kEATOffset = 240;
    static constexpr uint16_t kResPairTable = 260;   // count, then up to 6 pairs

    Bytes Inquiry() const;
    // In device form: big-endian fields, version 1 or 2 (bNvmVersion).
    Bytes NvmRecord() const;
    Bytes ImprinterStatus() const;
    Bytes ImprinterInfo() const;

    // Gives the device this profile: its inquiry and the blocks it reads back.
    void ApplyTo(SimDevice& device) const;
};

// Values of the NVM record of every profile, in host order.
struct SimNvmValues {
    static constexpr uint32_t kPadScanCount = 0x01020304;
    static constexpr uint32_t kFlatbedScanCount = 4321;
    static constexpr int16_t kLeadingEdgeFletbed = -12;
    static constexpr uint16_t kBornYear = 2024;
    static constexpr uint32_t kRollerCount = 98765;
    static constexpr uint32_t kPowerOnTime = 0x00ABCDEF;
    static constexpr uint32_t kCleanCounter = 77;          // version 2 only
    static constexpr const char* kSN = "SIM-NVM-0001";
};

// Writes HOME/Documents/KTN/KTN.json naming the device at 127.0.0.1:wPort.
bool WriteKTNDeviceFile(const std::string& home, const SimDevice& device, uint16_t wPort);

} // namespace lxsim
