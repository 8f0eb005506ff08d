// What a simulated scanner tells the driver when it is opened: its inquiry
// reply (texts, sizes, multiples, ability bits), its NVM record, its
// imprinter blocks, and the JSON device file that names it on the network.
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <string>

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

    // Offsets of the inquiry reply.
    static constexpr uint16_t kVendorText = 160;
    static constexpr uint16_t kModelText = 176;
    static constexpr uint16_t kFirmwareText = 208;
    static constexpr uint16_t kHalftoneTable = 224;
    static constexpr uint16_t kEATOffset = 240;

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
