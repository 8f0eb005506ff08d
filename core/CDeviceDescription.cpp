/*
 * Pairs found-device records with the rows of a device table and writes a record's id text. The
 * lookup walks the rows in order and asks each for a match, first by serial number, then by the
 * ids that belong to the record's interface kind. A row keeps its ids in a union, so the kind has
 * to be tested before a member is read. Nothing is stored between calls.
 */
#include "core/CDeviceDescription.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

// A text field that may fill its whole width without a terminator.
template <size_t N>
std::string_view Field(const char (&szField)[N])
{
    // strnlen stops at the field width: an 8-byte vendor filled with 8 characters gives a view of
    // 8, with no read past the field.
    return std::string_view(szField, strnlen(szField, N));
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // Lengths are compared first, so "ABC" does not match "abcd"; two empty texts count as equal.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsUsbKind(uint32_t dwInterface)
{
    return dwInterface == LX_INTERFACE_USB || dwInterface == LX_INTERFACE_VIRTUAL;
}

bool IsScsiKind(uint32_t dwInterface)
{
    return dwInterface == LX_INTERFACE_SCSI || dwInterface == LX_INTERFACE_FIREWIRE;
}

int Width(std::string_view s)
{
    // The precision of %.*s has to be an int; it bounds texts that have no terminator.
    return static_cast<int>(s.size());
}

} // namespace

bool CDeviceDescription::CheckMatch(const LxDrvDeviceInformation& record) const
{
    const std::string_view filter = Field(szSerialFilter);
    const std::string_view serial = Field(record.SerialNumber);
    // The serial rules a row out only when both sides have one. This comparison heeds case, unlike
    // those of vendor and product below.
    if (!filter.empty() && !serial.empty() && filter != serial)
        return false;

    switch (record.dwInterface) {
    case LX_INTERFACE_USB:
    case LX_INTERFACE_VIRTUAL:
        return IsUsbKind(dwInterface) && record.Ids.Usb.wVendorID == Ids.Usb.wVendorID &&
               record.Ids.Usb.wProductID == Ids.Usb.wProductID;
    case LX_INTERFACE_SCSI:
    case LX_INTERFACE_FIREWIRE:
        // One matching text is enough, vendor or product.
        return IsScsiKind(dwInterface) && (EqualNoCase(Field(record.Ids.szVendor), Field(Ids.Scsi.szVendor)) ||
                                           EqualNoCase(Field(record.szProduct), Field(Ids.Scsi.szProduct)));
    case LX_INTERFACE_DUALUSB:
        // Both id pairs have to agree, in the same order.
        return dwInterface == LX_INTERFACE_DUALUSB && std::memcmp(&record.Ids.Usb, &Ids.Usb, sizeof Ids.Usb) == 0;
    case LX_INTERFACE_TCPIP: {
        if (dwInterface != LX_INTERFACE_TCPIP && dwInterface != LX_INTERFACE_VIRTUAL)
            return false;
        const std::string_view vendor = Field(Ids.szVendorName);
        return vendor.empty() || EqualNoCase(vendor, Field(record.VendorName));
    }
    default:
        return false;
    }
}

// Over-long texts are cut to the name field; the name always ends with a NUL.
void CDeviceDescription::FillDeviceName(LxDrvDeviceInformation& record)
{
    char* psz = record.szDeviceName;
    const size_t nSize = sizeof record.szDeviceName;
    const auto& usb = record.Ids.Usb;
    int n;
    switch (record.dwInterface) {
    case LX_INTERFACE_USB:
        n = std::snprintf(psz, nSize, "usb:0x%04X:0x%04X", usb.wVendorID, usb.wProductID);
        break;
    case LX_INTERFACE_SCSI:
    case LX_INTERFACE_FIREWIRE: {
        const std::string_view vendor = Field(record.Ids.szVendor);
        const std::string_view product = Field(record.szProduct);
        n = std::snprintf(psz, nSize, "scsi:%.*s:%.*s", Width(vendor), vendor.data(), Width(product),
                          product.data());
        break;
    }
    case LX_INTERFACE_DUALUSB:
        n = std::snprintf(psz, nSize, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", usb.wVendorID, usb.wProductID,
                          usb.wVendorID2, usb.wProductID2);
        break;
    case LX_INTERFACE_TCPIP: {
        // The first octet is in the low byte: 0x0100A8C0 prints as 192.168.0.1.
        const uint32_t a = record.Ids.Tcp.dwAddress;
        const std::string_view vendor = Field(record.VendorName);
        const std::string_view model = Field(record.ModelName);
        n = std::snprintf(psz, nSize, "tcpip:%d.%d.%d.%d:%d:%.*s:%.*s", int(a & 0xFF), int((a >> 8) & 0xFF),
                          int((a >> 16) & 0xFF), int(a >> 24), int(record.Ids.Tcp.wPort), Width(vendor),
                          vendor.data(), Width(model), model.data());
        break;
    }
    case LX_INTERFACE_VIRTUAL:
        n = std::snprintf(psz, nSize, "virtual:0x%04X:0x%04X", usb.wVendorID, usb.wProductID);
        break;
    default:
        std::snprintf(psz, nSize, "???");
        return;
    }
    const std::string_view serial = Field(record.SerialNumber);
    // snprintf returns the length it wanted, so a cut text gives n >= nSize, and appending there
    // would write past the field and wrap the remaining size. With "usb:0x1234:0x0001", n is 17
    // and the serial starts over the NUL at offset 17.
    if (n >= 0 && static_cast<size_t>(n) < nSize && !serial.empty())
        std::snprintf(psz + n, nSize - static_cast<size_t>(n), ":%.*s", Width(serial), serial.data());
}

const char* CDeviceDescription::GetInterfaceText(uint32_t dwInterface)
{
    switch (dwInterface) {
    case LX_INTERFACE_USB: return "usb";
    case LX_INTERFACE_SCSI:
    case LX_INTERFACE_FIREWIRE: return "scsi";
    case LX_INTERFACE_DUALUSB: return "dualusb";
    case LX_INTERFACE_TCPIP: return "tcpip";
    case LX_INTERFACE_VIRTUAL: return "virtual";
    default: return "???";
    }
}

const CDeviceDescription* FindDeviceDescription(const CDeviceDescription* pRows,
                                                const LxDrvDeviceInformation& record)
{
    // The first match wins, so a row with a serial filter has to stand before a general row for
    // the same ids.
    for (const CDeviceDescription* pRow = pRows; pRow && pRow->dwInterface != LX_INTERFACE_NONE; ++pRow)
        if (pRow->CheckMatch(record))
            return pRow;
    return nullptr;
}
