/*
 * Decides whether a device belongs to a description row, and turns such rows into target id text
 * and back. The area bIds holds either 16-bit ids or two strings, and dwInterface tells which
 * reading applies. MatchDefaultDeviceArray walks the table and asks CheckMatch for each row, which
 * tests the serial filter first and the kind and ids after it. The target constructor and
 * FillDeviceName share one word order per kind, so a change to one needs the same change in the
 * other.
 */
#include "classic/devices/CDeviceDescription.h"

#include "classic/io/ClassicDeviceTable.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t kMaxWords = 8;
constexpr size_t kWordSize = 128;

// The size comes from the destination array, so longer text is cut and the result stays
// terminated. A null source gives an empty string.
template <size_t N> void CopyText(char (&sz)[N], const char* psz)
{
    snprintf(sz, N, "%s", psz ? psz : "");
}

// The words of a target text split at ':', each cut to the word size.
struct Words {
    // Empty words are kept so that positions stay fixed: "virtual::A:B" gives "virtual", "", "A"
    // and "B", with n = 4. Text after the eighth word is dropped. The source must not be null.
    explicit Words(const char* psz)
    {
        for (const char* p = psz; n < kMaxWords; ++n) {
            const char* end = strchr(p, ':');
            size_t len = end ? size_t(end - p) : strlen(p);
            // The length is limited to 127 before the cast, so a very long word cannot turn into a
            // negative precision.
            snprintf(sz[n], kWordSize, "%.*s", int(len < kWordSize ? len : kWordSize - 1), p);
            if (!end) {
                ++n;
                break;
            }
            p = end + 1;
        }
    }
    // A missing word reads as empty, which lets the target constructor ask for optional words
    // without checking n.
    const char* operator[](size_t i) const { return i < n ? sz[i] : ""; }
    char sz[kMaxWords][kWordSize] = {};
    size_t n = 0;
};

// Base 0 accepts "0x1A2B" as hexadecimal, a leading 0 as octal and the rest as decimal. Text
// without a number gives 0, and of a larger value the low 16 bits are kept.
uint16_t Number(const char* psz)
{
    return uint16_t(strtoul(psz, nullptr, 0));
}

// The cast is needed because isalnum is undefined for negative char values.
bool IsWordChar(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

} // namespace

// Kind 0 is also the end mark of the table. The other constructors start from this state, so what
// they do not set stays empty, and a record left at kind 0 matches no device.
CDeviceDescription::CDeviceDescription() : szClassName("?"), bIds{}, szSerialFilter{}, dwInterface(0), pfnCreate(nullptr)
{
}

CDeviceDescription::CDeviceDescription(uint32_t dwKind, const char* pszClass, ClassicModelFactory pfn,
                                       uint16_t wVendorID, uint16_t wProductID)
    : CDeviceDescription(dwKind, pszClass, pfn, wVendorID, wProductID, 0, 0)
{
}

CDeviceDescription::CDeviceDescription(uint32_t dwKind, const char* pszClass, ClassicModelFactory pfn, uint16_t a,
                                       uint16_t b, uint16_t c, uint16_t d)
    : CDeviceDescription()
{
    CopyText(szClassName, pszClass);
    dwInterface = dwKind;
    pfnCreate = pfn;
    SetIds(a, b, c, d);
}

CDeviceDescription::CDeviceDescription(uint32_t dwKind, const char* pszClass, ClassicModelFactory pfn,
                                       const char* pszFirst, const char* pszSecond)
    : CDeviceDescription()
{
    CopyText(szClassName, pszClass);
    dwInterface = dwKind;
    pfnCreate = pfn;
    SetStrings(pszFirst, pszSecond);
}

// The serial number follows the ids or strings, at a different word for each kind. For
// "usb:0x1A2B:0x0F08:SN1" words 1 and 2 become the ids and word 3 the filter. The network form
// skips words 1 and 2, and the virtual form skips word 1. An unknown first word, or a null text,
// leaves kind 0.
CDeviceDescription::CDeviceDescription(const char* pszTarget) : CDeviceDescription()
{
    const Words w(pszTarget ? pszTarget : "");
    if (strcasecmp(w[0], "usb") == 0) {
        dwInterface = LXLLD_KIND_USB;
        SetIds(Number(w[1]), Number(w[2]), 0, 0);
        CopyText(szSerialFilter, w[3]);
    } else if (strcasecmp(w[0], "scsi") == 0) {
        dwInterface = LXLLD_KIND_SCSI;
        SetStrings(w[1], w[2]);
        CopyText(szSerialFilter, w[3]);
    } else if (strcasecmp(w[0], "tcpip") == 0) {
        dwInterface = LXLLD_KIND_TCPIP;
        SetStrings(w[3], w[4]);
        CopyText(szSerialFilter, w[5]);
    } else if (strcasecmp(w[0], "dualusb") == 0) {
        dwInterface = LXLLD_KIND_DUALUSB;
        SetIds(Number(w[1]), Number(w[2]), Number(w[3]), Number(w[4]));
        CopyText(szSerialFilter, w[5]);
    } else if (strcasecmp(w[0], "virtual") == 0) {
        dwInterface = LXLLD_KIND_VIRTUAL;
        SetStrings(w[2], w[3]);
        CopyText(szSerialFilter, w[4]);
    }
}

// Fills the first eight bytes in the machine's own byte order, which Id reads back the same way.
void CDeviceDescription::SetIds(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    const uint16_t w[4] = {a, b, c, d};
    memcpy(bIds, w, sizeof(w));
}

// The second string starts at byte 8, so the first keeps at most 7 characters and the second at
// most 119, each with its terminator.
void CDeviceDescription::SetStrings(const char* pszFirst, const char* pszSecond)
{
    snprintf(reinterpret_cast<char*>(bIds), LXLLD_SECOND_STRING_OFFSET, "%s", pszFirst ? pszFirst : "");
    snprintf(reinterpret_cast<char*>(bIds + LXLLD_SECOND_STRING_OFFSET), LXLLD_ID_AREA_SIZE - LXLLD_SECOND_STRING_OFFSET,
             "%s", pszSecond ? pszSecond : "");
}

// Counts in 16-bit units, so i = 1 reads bytes 2 and 3. Copying avoids an unaligned access into
// the byte array.
uint16_t CDeviceDescription::Id(int i) const
{
    uint16_t w;
    memcpy(&w, bIds + 2 * i, sizeof(w));
    return w;
}

// The filter holds the serial number as a whole word, not as a part of one.
bool CDeviceDescription::SerialAllows(const char* pszSerial) const
{
    // An empty filter accepts any serial number, and a device without a serial number passes any
    // filter.
    const size_t n = strnlen(pszSerial, sizeof(LxDrvDeviceInformation::szSerialNumber));
    if (!szSerialFilter[0] || n == 0)
        return true;
    // A rejected hit does not end the search. With filter "SN12,SN1" and serial "SN1", the hit at
    // 0 fails because '2' follows, and the hit at 5 passes.
    for (const char* p = strstr(szSerialFilter, pszSerial); p; p = strstr(p + 1, pszSerial)) {
        const bool blStart = p == szSerialFilter || !IsWordChar(p[-1]);
        // At the end of the filter p[n] is the terminator, which is no word character, so the last
        // word needs no special case.
        const bool blEnd = !IsWordChar(p[n]);
        if (blStart && blEnd)
            return true;
    }
    return false;
}

bool CDeviceDescription::CheckMatch(const LxDrvDeviceInformation& device) const
{
    // The fields of the record may be filled to the last byte without a terminator. The extra zero
    // byte in each copy lets the string functions stop.
    char szSerial[sizeof(device.szSerialNumber) + 1] = {};
    memcpy(szSerial, device.szSerialNumber, sizeof(device.szSerialNumber));
    if (!SerialAllows(szSerial))
        return false;
    char szVendor[sizeof(device.szVendorName) + 1] = {};
    memcpy(szVendor, device.szVendorName, sizeof(device.szVendorName));
    char szModel[sizeof(device.szModelName) + 1] = {};
    memcpy(szModel, device.szModelName, sizeof(device.szModelName));
    switch (device.dwInterface) {
    case LXLLD_KIND_USB:
        return dwInterface == LXLLD_KIND_USB && Id(0) == device.wVendorID && Id(1) == device.wProductID;
    case LXLLD_KIND_SCSI:
    case LXLLD_KIND_FIREWIRE:
        // SCSI and FireWire rows serve each other's devices, and an equal vendor or an equal model
        // is enough, without regard to case.
        return (dwInterface == LXLLD_KIND_SCSI || dwInterface == LXLLD_KIND_FIREWIRE) &&
               (strcasecmp(FirstString(), szVendor) == 0 || strcasecmp(SecondString(), szModel) == 0);
    case LXLLD_KIND_TCPIP:
        // A virtual row also serves network devices. An empty first string accepts any vendor;
        // otherwise the case must agree.
        return (dwInterface == LXLLD_KIND_TCPIP || dwInterface == LXLLD_KIND_VIRTUAL) &&
               (!FirstString()[0] || strcmp(FirstString(), szVendor) == 0);
    case LXLLD_KIND_VIRTUAL:
        return dwInterface == LXLLD_KIND_VIRTUAL && strcmp(FirstString(), szVendor) == 0;
    default:
        return false;
    }
}

// Applies the same rules between two descriptions, with the other one's serial filter taken as its
// serial number. Unlike the device overload, it also knows the dual USB kind.
bool CDeviceDescription::CheckMatch(const CDeviceDescription& other) const
{
    if (!SerialAllows(other.szSerialFilter))
        return false;
    switch (other.dwInterface) {
    case LXLLD_KIND_USB:
        return dwInterface == LXLLD_KIND_USB && Id(0) == other.Id(0) && Id(1) == other.Id(1);
    case LXLLD_KIND_SCSI:
    case LXLLD_KIND_FIREWIRE:
        return (dwInterface == LXLLD_KIND_SCSI || dwInterface == LXLLD_KIND_FIREWIRE) &&
               (strcasecmp(FirstString(), other.FirstString()) == 0 ||
                strcasecmp(SecondString(), other.SecondString()) == 0);
    case LXLLD_KIND_DUALUSB:
        // Eight bytes are the four 16-bit ids, so both USB pairs must agree.
        return dwInterface == LXLLD_KIND_DUALUSB && memcmp(bIds, other.bIds, 8) == 0;
    case LXLLD_KIND_TCPIP:
        return (dwInterface == LXLLD_KIND_TCPIP || dwInterface == LXLLD_KIND_VIRTUAL) &&
               (!FirstString()[0] || strcmp(FirstString(), other.FirstString()) == 0);
    case LXLLD_KIND_VIRTUAL:
        return dwInterface == LXLLD_KIND_VIRTUAL && strcmp(FirstString(), other.FirstString()) == 0;
    default:
        return false;
    }
}

// Writes text that the target constructor can read. The zero address and port of the network form,
// and the empty word of the virtual form, keep the strings at the positions read there.
void CDeviceDescription::FillDeviceName(LxDrvDeviceInformation& record) const
{
    char* p = record.szDeviceName;
    const size_t size = sizeof(record.szDeviceName);
    int n;
    switch (dwInterface) {
    case LXLLD_KIND_USB: n = snprintf(p, size, "usb:0x%04X:0x%04X", Id(0), Id(1)); break;
    case LXLLD_KIND_SCSI: n = snprintf(p, size, "scsi:%s:%s", FirstString(), SecondString()); break;
    case LXLLD_KIND_DUALUSB:
        n = snprintf(p, size, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", Id(0), Id(1), Id(2), Id(3));
        break;
    case LXLLD_KIND_TCPIP: n = snprintf(p, size, "tcpip:%d.%d.%d.%d:%d:%s:%s", 0, 0, 0, 0, 0, FirstString(), SecondString()); break;
    case LXLLD_KIND_VIRTUAL: n = snprintf(p, size, "virtual::%s:%s", FirstString(), SecondString()); break;
    default: n = snprintf(p, size, "???"); break;
    }
    char szSerial[sizeof(record.szSerialNumber) + 1] = {};
    memcpy(szSerial, record.szSerialNumber, sizeof(record.szSerialNumber));
    // snprintf returns the length it wanted, so n at or above size means the name was cut and
    // there is no room for a serial number. "usb:0x1A2B:0x0F08" gives n = 17, and ":SN1" is
    // written from there.
    if (szSerial[0] && n >= 0 && size_t(n) < size)
        snprintf(p + n, size - size_t(n), ":%s", szSerial);
}

void CDeviceDescription::GetDescriptionString(char* pszOut, uint32_t dwSize) const
{
    switch (dwInterface) {
    case LXLLD_KIND_NONE: snprintf(pszOut, dwSize, "None"); break;
    case LXLLD_KIND_USB: snprintf(pszOut, dwSize, "USB %04X:%04X", Id(0), Id(1)); break;
    case LXLLD_KIND_SCSI: snprintf(pszOut, dwSize, "SCSI %s %s", FirstString(), SecondString()); break;
    case LXLLD_KIND_FIREWIRE: snprintf(pszOut, dwSize, "Firewire %s %s", FirstString(), SecondString()); break;
    case LXLLD_KIND_DUALUSB:
        snprintf(pszOut, dwSize, "Dual USB %04X:%04X+%04X:%04X", Id(0), Id(1), Id(2), Id(3));
        break;
    case LXLLD_KIND_TCPIP: snprintf(pszOut, dwSize, "TCPIP %s %s", FirstString(), SecondString()); break;
    case LXLLD_KIND_VIRTUAL: snprintf(pszOut, dwSize, "Virtual %s", FirstString()); break;
    default: snprintf(pszOut, dwSize, "???"); break;
    }
}

// The walk has no count and stops at the row of kind 0, so the table must keep that row last. One
// matching row is enough.
bool MatchDefaultDeviceArray(LxDrvDeviceInformation* pInfo)
{
    for (const CDeviceDescription* p = DeviceConfigurationArray; p->dwInterface != LXLLD_KIND_NONE; ++p)
        if (p->CheckMatch(*pInfo))
            return true;
    return false;
}
