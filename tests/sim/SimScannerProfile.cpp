/*
 * Builds the byte blocks with which a simulated scanner describes itself and hands them to a
 * SimDevice. Inquiry, NvmRecord, ImprinterStatus and ImprinterInfo each turn profile fields or
 * fixed values into one block, storing multi-byte numbers high byte first through the PutBe
 * helpers, with one length field as the exception. ApplyTo installs them, adding the NVM and
 * imprinter blocks only if the inquiry announces them. Separately, WriteKTNDeviceFile writes the
 * JSON file by which the device is found on the local host.
 */
#include "SimScannerProfile.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace lxsim {

namespace {

// Needs n + 1 within the buffer, as nothing is checked. 2550 (0x09F6) is stored as 09 F6.
void PutBe16(Bytes& b, size_t n, uint16_t v)
{
    b[n] = static_cast<uint8_t>(v >> 8);
    b[n + 1] = static_cast<uint8_t>(v);
}

void PutBe24(Bytes& b, size_t n, uint32_t v)
{
    b[n] = static_cast<uint8_t>(v >> 16);
    PutBe16(b, n + 1, static_cast<uint16_t>(v));
}

void PutBe32(Bytes& b, size_t n, uint32_t v)
{
    PutBe16(b, n, static_cast<uint16_t>(v >> 16));
    PutBe16(b, n + 2, static_cast<uint16_t>(v));
}

// Copies at most nMax - 1 bytes and adds no terminator, so a 16-byte field takes 15 characters and
// relies on the zero already in the buffer.
void PutText(Bytes& b, size_t n, const std::string& text, size_t nMax)
{
    std::memcpy(&b[n], text.data(), std::min(text.size(), nMax - 1));
}

} // namespace

Bytes SimScannerProfile::Inquiry() const
{
    Bytes q = SimInquiryRecord(wInquiryLength);
    // Bytes 8-13 hold the offsets of the three texts. The text fields adjoin (160 + 16 = 176, 176
    // + 32 = 208, 208 + 16 = 224), so a longer one would run into its neighbour.
    PutBe16(q, 8, kVendorText);
    PutBe16(q, 10, kModelText);
    PutBe16(q, 12, kFirmwareText);
    PutText(q, kVendorText, vendor, 16);
    PutText(q, kModelText, model, 32);
    PutText(q, kFirmwareText, firmware, 16);
    PutBe16(q, 16, 300);                                   // base resolution
    const uint32_t dimensions[6] = {16, 16, 2550, 4200, 2550, 3508};
    for (int i = 0; i < 6; ++i)
        PutBe24(q, 18 + 3 * i, dimensions[i]);
    const uint16_t ranges[6] = {75, 75, 600, 600, 50, 50};
    for (int i = 0; i < 6; ++i)
        PutBe16(q, 36 + 2 * i, ranges[i]);
    PutBe24(q, 51, dwScanModes);
    PutBe16(q, 54, wDeviceType);
    PutBe16(q, 56, wLightSources);
    PutBe16(q, 58, wMaxXRes);
    PutBe16(q, 60, wMaxFeederRes);
    PutBe16(q, 62, wMaxYRes);
    // The table is left out whole, with its offset at byte 64, unless the reply can hold it. Six
    // pairs need 260 + 1 + 24 = 285 bytes and fit the default 288; a seventh would need 289.
    if (!resPairs.empty() && wInquiryLength >= kResPairTable + 1 + 4 * resPairs.size()) {
        PutBe16(q, 64, kResPairTable);
        q[kResPairTable] = static_cast<uint8_t>(resPairs.size());
        for (size_t i = 0; i < resPairs.size(); ++i) {
            PutBe16(q, kResPairTable + 1 + 4 * i, resPairs[i].first);
            PutBe16(q, kResPairTable + 3 + 4 * i, resPairs[i].second);
        }
    }
    PutBe16(q, 66, kHalftoneTable);
    q[kHalftoneTable] = 2;
    q[kHalftoneTable + 1] = 1;
    q[kHalftoneTable + 2] = 2;
    const uint8_t pixels[6] = {8, 8, 2, 8, 8, 2};
    std::memcpy(&q[70], pixels, sizeof pixels);
    q[88] = static_cast<uint8_t>(0xC0 | (bXYDiffer ? 0x04 : 0));  // ability bits of B
    // Bit 4 follows the same condition under which ApplyTo supplies the NVM record, so the two
    // have to change together.
    q[89] = static_cast<uint8_t>(0x01 | (bNvmVersion ? 0x10 : 0));
    q[90] = 0x12;
    q[92] = bEjectAndCatch;
    q[93] = bYCC;
    PutBe16(q, 94, wMinRes);
    q[97] = blImprinter ? 0x04 : 0;
    std::memset(&q[112], 1, 8);                            // line multiples
    q[120] = blGamma512 ? 0x10 : 0;
    // The defaults, date and time plus the extended table, give 0x04 | 0x80 = 0x84.
    q[125] = static_cast<uint8_t>((blDateTime ? 0x04 : 0) | (blBulkButtons ? 0x20 : 0) | (blEAT ? 0x80 : 0));
    // The table takes bytes 240-259 and so ends right before the resolution pairs at 260.
    if (blEAT && wInquiryLength >= kEATOffset + 20) {
        PutBe16(q, 126, kEATOffset);
        q[kEATOffset] = 20;                                // its length, low byte first
        PutBe16(q, kEATOffset + 2, wMaxXRes2);
        q[kEATOffset + 6] = 0x02;
        q[kEATOffset + 7] = bStorageFlags;
        q[kEATOffset + 8] = 0x01;
    }
    return q;
}

// Version 1 is 132 bytes with a one-byte length at 3; version 2 is 261 bytes, whose length needs
// two bytes. That extra byte is what moves the shared fields.
Bytes SimScannerProfile::NvmRecord() const
{
    const bool v2 = bNvmVersion == 2;
    const size_t shift = v2 ? 1 : 0;   // version 2 holds the shared fields one byte further on
    Bytes r(v2 ? 261 : 132, 0);
    r[2] = v2 ? 2 : 1;
    if (v2)
        PutBe16(r, 3, 261);
    else
        r[3] = 132;
    PutBe32(r, 4 + shift, SimNvmValues::kPadScanCount);
    PutBe32(r, 16 + shift, SimNvmValues::kFlatbedScanCount);
    // The cast keeps the two's complement bits: -12 is stored as FF F4.
    PutBe16(r, 20 + shift, static_cast<uint16_t>(SimNvmValues::kLeadingEdgeFletbed));
    PutBe16(r, 36 + shift, SimNvmValues::kBornYear);
    PutText(r, 50 + shift, SimNvmValues::kSN, 24);
    PutBe32(r, 77 + shift, SimNvmValues::kRollerCount);
    // In version 1 this fills bytes 128-131, the last of the record.
    PutBe32(r, 128 + shift, SimNvmValues::kPowerOnTime);
    if (v2)
        PutBe32(r, 168, SimNvmValues::kCleanCounter);
    return r;
}

Bytes SimScannerProfile::ImprinterStatus() const
{
    Bytes b(71, 0);
    b[7] = blImprinterPresent ? 0x03 : 0x00;               // present, head on
    for (size_t n = 14; n < 34; ++n)
        b[n] = static_cast<uint8_t>(0x40 + n);             // abilities the driver passes on
    return b;
}

// Fields carry their own offset in their value: the one at 3 is 0x10000003 and the one at 23 is
// 0x0117. A mix-up of fields or byte order is then visible in the number read.
Bytes SimScannerProfile::ImprinterInfo() const
{
    Bytes b(71, 0);
    for (size_t n : {3, 7, 11, 15, 19, 26, 30, 34, 38})
        PutBe32(b, n, static_cast<uint32_t>(0x10000000 + n));
    for (size_t n : {23, 42, 44})
        PutBe16(b, n, static_cast<uint16_t>(0x100 + n));
    return b;
}

void SimScannerProfile::ApplyTo(SimDevice& device) const
{
    device.SetInquiry(Inquiry());
    Bytes paper(5, 0);
    paper[4] = bPaper;
    device.SetMediaData(0, paper);
    Bytes selection(36, 0);
    selection[4] = bSelection;
    device.SetMediaData(3, selection);
    // Version 0 supplies no record, matching the cleared bit in inquiry byte 89.
    if (bNvmVersion)
        device.SetReadData(105, NvmRecord());
    if (blImprinter) {
        device.SetReadData(0x0200, ImprinterStatus());
        device.SetReadData(0x0201, ImprinterInfo());
    }
}

bool WriteKTNDeviceFile(const std::string& home, const SimDevice& device, uint16_t wPort)
{
    const std::string folder = home + "/Documents/KTN";
    // mkdir makes one level at a time, hence the order. Its results are ignored because the
    // folders may exist already; a real failure shows when the file is opened.
    mkdir(home.c_str(), 0700);
    mkdir((home + "/Documents").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    FILE* f = std::fopen((folder + "/KTN.json").c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f,
                 "{\n  \"VendorName\": \"Sim\",\n  \"ProductName\": \"Simulated scanner\",\n  \"SerialNo\": \"%s\",\n"
                 "  \"VID\": \"0x%04X\",\n  \"PID\": \"0x%04X\",\n  \"IpAddr\": \"127.0.0.1\",\n  \"ScSiPort\": %u\n}\n",
                 device.Serial().c_str(), device.VendorID(), device.ProductID(), wPort);
    // Buffered output may only fail when it is flushed, so the result of fclose decides.
    return std::fclose(f) == 0;
}

} // namespace lxsim
