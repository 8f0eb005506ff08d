/*
 * Checks how device table rows match the records a driver reports, how a record becomes an id
 * text, and how a table is searched. The helpers at the top build zeroed records and rows with
 * just the fields a case needs, so whatever a case leaves out is zero or empty text. The matching
 * and text tests run tables of such pairs under a trace name, and the last test relies on the same
 * matching to find a row in an array.
 */
#include "core/CDeviceDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// An 8-byte vendor field, filled without a terminator when the text is 8 long.
void SetVendor(char (&szField)[8], const char* pszText)
{
    // The parameter is a reference to the array, so sizeof gives 8 and not a pointer's size. Bytes
    // after a shorter text are left as they were, which is why the callers zero the whole
    // structure first.
    std::memcpy(szField, pszText, std::min(std::strlen(pszText), sizeof szField));
}

LxDrvDeviceInformation UsbRecord(uint32_t dwKind, uint16_t wVid, uint16_t wPid, const char* pszSerial = "")
{
    LxDrvDeviceInformation r{};
    r.dwInterface = dwKind;
    r.Ids.Usb.wVendorID = wVid;
    r.Ids.Usb.wProductID = wPid;
    std::snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", pszSerial);
    return r;
}

CDeviceDescription UsbRow(uint32_t dwKind, uint16_t wVid, uint16_t wPid, const char* pszFilter = "")
{
    CDeviceDescription row{};
    std::snprintf(row.szModelClass, sizeof row.szModelClass, "CTest");
    row.dwInterface = dwKind;
    row.Ids.Usb.wVendorID = wVid;
    row.Ids.Usb.wProductID = wPid;
    std::snprintf(row.szSerialFilter, sizeof row.szSerialFilter, "%s", pszFilter);
    return row;
}

// Serves both SCSI and TCP/IP cases: the 8-byte vendor field sits in the ids, while the network
// vendor name goes to a separate field of the record.
LxDrvDeviceInformation TextRecord(uint32_t dwKind, const char* pszVendor, const char* pszProduct,
                                  const char* pszVendorName = "")
{
    LxDrvDeviceInformation r{};
    r.dwInterface = dwKind;
    SetVendor(r.Ids.szVendor, pszVendor);
    std::snprintf(r.szProduct, sizeof r.szProduct, "%s", pszProduct);
    std::snprintf(r.VendorName, sizeof r.VendorName, "%s", pszVendorName);
    return r;
}

CDeviceDescription TextRow(uint32_t dwKind, const char* pszVendor, const char* pszProduct)
{
    CDeviceDescription row{};
    row.dwInterface = dwKind;
    SetVendor(row.Ids.Scsi.szVendor, pszVendor);
    std::snprintf(row.Ids.Scsi.szProduct, sizeof row.Ids.Scsi.szProduct, "%s", pszProduct);
    return row;
}

CDeviceDescription TcpRow(uint32_t dwKind, const char* pszVendorName)
{
    CDeviceDescription row{};
    row.dwInterface = dwKind;
    std::snprintf(row.Ids.szVendorName, sizeof row.Ids.szVendorName, "%s", pszVendorName);
    return row;
}

} // namespace

TEST(DeviceDescription, CheckMatchTable)
{
    LxDrvDeviceInformation dual = UsbRecord(LX_INTERFACE_DUALUSB, 0x1111, 0x2222);
    dual.Ids.Usb.wVendorID2 = 0x3333;
    dual.Ids.Usb.wProductID2 = 0x4444;
    CDeviceDescription dualRow = UsbRow(LX_INTERFACE_DUALUSB, 0x1111, 0x2222);
    dualRow.Ids.Usb.wVendorID2 = 0x3333;
    dualRow.Ids.Usb.wProductID2 = 0x4444;
    // Copied after the second id pair is set, so the two rows differ in the last id alone, and a
    // refusal shows that the fourth id is compared too.
    CDeviceDescription dualRowOther = dualRow;
    dualRowOther.Ids.Usb.wProductID2 = 0x4445;

    struct Case {
        const char* name;
        CDeviceDescription row;
        LxDrvDeviceInformation record;
        bool blMatch;
    };
    // USB needs both ids equal, and a serial filter decides only when filter and serial both have
    // text. Kinds 2 and 3 match each other, and there an equal vendor or an equal product is
    // enough: ACME/X1 takes acme/Y2. Kind 0xF01 pairs with USB in both directions, and as a row it
    // also takes a TCP/IP record.
    const Case cases[] = {
        {"usb ids", UsbRow(1, 0x1A2B, 0x0101), UsbRecord(1, 0x1A2B, 0x0101), true},
        {"usb other product", UsbRow(1, 0x1A2B, 0x0101), UsbRecord(1, 0x1A2B, 0x0102), false},
        {"usb other vendor", UsbRow(1, 0x1A2B, 0x0101), UsbRecord(1, 0x1A2C, 0x0101), false},
        {"virtual record, usb row", UsbRow(1, 0x1A2B, 0x0101), UsbRecord(0xF01, 0x1A2B, 0x0101), true},
        {"usb record, virtual row", UsbRow(0xF01, 0x1A2B, 0x0101), UsbRecord(1, 0x1A2B, 0x0101), true},
        {"usb record, dual row", UsbRow(0x101, 0x1A2B, 0x0101), UsbRecord(1, 0x1A2B, 0x0101), false},
        {"empty filter takes any serial", UsbRow(1, 1, 2), UsbRecord(1, 1, 2, "SN01"), true},
        {"filter equal", UsbRow(1, 1, 2, "SN01"), UsbRecord(1, 1, 2, "SN01"), true},
        {"filter differs in case only", UsbRow(1, 1, 2, "sn01"), UsbRecord(1, 1, 2, "SN01"), false},
        {"filter, device without serial", UsbRow(1, 1, 2, "sn01"), UsbRecord(1, 1, 2, ""), true},
        {"dual, four ids", dualRow, dual, true},
        {"dual, one id differs", dualRowOther, dual, false},
        {"scsi vendor, any case", TextRow(2, "ACME", "X1"), TextRecord(3, "acme", "Y2"), true},
        {"scsi product, any case", TextRow(3, "ACME", "Scan X1"), TextRecord(2, "OTHER", "SCAN x1"), true},
        {"scsi neither", TextRow(2, "ACME", "X1"), TextRecord(2, "OTHER", "X2"), false},
        {"scsi record, usb row", UsbRow(1, 0, 0), TextRecord(2, "", ""), false},
        {"scsi vendor of all 8 bytes", TextRow(2, "ABCDEFGH", "P"), TextRecord(2, "abcdefgh", "Q"), true},
        {"tcpip, empty row text", TcpRow(0x201, ""), TextRecord(0x201, "", "", "Anyone"), true},
        {"tcpip, vendor any case", TcpRow(0x201, "Vendor Co"), TextRecord(0x201, "", "", "VENDOR co"), true},
        {"tcpip, other vendor", TcpRow(0x201, "Vendor Co"), TextRecord(0x201, "", "", "Vendor"), false},
        {"tcpip record, virtual row", TcpRow(0xF01, ""), TextRecord(0x201, "", "", "V"), true},
        {"tcpip record, usb row", TcpRow(1, ""), TextRecord(0x201, "", "", "V"), false},
        {"unknown kind", UsbRow(1, 0, 0), UsbRecord(7, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.row.CheckMatch(c.record), c.blMatch);
    }
}

TEST(DeviceDescription, IdTextsAndInterfaceTexts)
{
    LxDrvDeviceInformation tcp = TextRecord(0x201, "", "", "Vendor");
    std::snprintf(tcp.ModelName, sizeof tcp.ModelName, "Model 7");
    tcp.Ids.Tcp.dwAddress = 0x0100007F; // 127.0.0.1, first octet in the lowest byte
    tcp.Ids.Tcp.wPort = 8000;
    LxDrvDeviceInformation dual = UsbRecord(0x101, 0xA, 0xB);
    dual.Ids.Usb.wVendorID2 = 0xC;
    dual.Ids.Usb.wProductID2 = 0xDEF0;

    struct Case {
        LxDrvDeviceInformation record;
        const char* pszName;
        const char* pszInterface;
    };
    const Case cases[] = {
        {UsbRecord(1, 0x1a2b, 0x00ff), "usb:0x1A2B:0x00FF", "usb"},
        {UsbRecord(1, 0x1a2b, 0x00ff, "SN-42"), "usb:0x1A2B:0x00FF:SN-42", "usb"},
        {TextRecord(2, "ACME", "Scanner"), "scsi:ACME:Scanner", "scsi"},
        {TextRecord(3, "ABCDEFGH", "P"), "scsi:ABCDEFGH:P", "scsi"},
        {dual, "dualusb:0x000A:0x000B:0x000C:0xDEF0", "dualusb"},
        {tcp, "tcpip:127.0.0.1:8000:Vendor:Model 7", "tcpip"},
        {UsbRecord(0xF01, 0x1A2B, 0x0101, "S1"), "virtual:0x1A2B:0x0101:S1", "virtual"},
        {UsbRecord(9, 1, 2, "S1"), "???", "???"},
    };
    // Taken by value because the loop overwrites the name field and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.pszName);
        // With no zero byte left in the field, the comparison below passes only if FillDeviceName
        // writes its own terminator.
        std::memset(c.record.szDeviceName, 'x', sizeof c.record.szDeviceName);
        CDeviceDescription::FillDeviceName(c.record);
        EXPECT_STREQ(c.record.szDeviceName, c.pszName);
        EXPECT_STREQ(CDeviceDescription::GetInterfaceText(c.record.dwInterface), c.pszInterface);
    }
}

TEST(DeviceDescription, OverlongIdTextIsCutToTheNameField)
{
    // Network texts come from the user's device file and can exceed the name field together.
    LxDrvDeviceInformation r{};
    r.dwInterface = LX_INTERFACE_TCPIP;
    r.Ids.Tcp.dwAddress = 0xFFFFFFFF;
    r.Ids.Tcp.wPort = 65535;
    std::memset(r.VendorName, 'V', sizeof r.VendorName);   // no terminator
    std::memset(r.ModelName, 'M', sizeof r.ModelName);
    std::memset(r.SerialNumber, 'S', sizeof r.SerialNumber);
    CDeviceDescription::FillDeviceName(r);
    // The bounded length keeps a missing terminator from running past the field; the name would
    // then be one character too long for the next check.
    const std::string name(r.szDeviceName, strnlen(r.szDeviceName, sizeof r.szDeviceName));
    // Fatal on failure, since substr throws when its start lies beyond a shorter name.
    ASSERT_EQ(name.size(), sizeof r.szDeviceName - 1);
    EXPECT_EQ(name.substr(0, 30), "tcpip:255.255.255.255:65535:VV");
    // The prefix up to the colon after the port takes 28 characters. 64 V fill 28 to 91, a colon
    // 92, 64 M fill 93 to 156, a colon 157, and the serial starts at 158. Its 97 characters bring
    // the text to 255, with the terminator in the last byte.
    EXPECT_EQ(name.substr(28, 64), std::string(64, 'V'));
    EXPECT_EQ(name.substr(93, 64), std::string(64, 'M'));
    EXPECT_EQ(name.substr(158), std::string(97, 'S'));
}

TEST(DeviceDescription, FirstMatchingRowBeforeTheEndRow)
{
    // Rows 1 and 2 both match a USB record with 0x2222:0x0002, so the order decides between them.
    // The row of kind 0 ends the table, which leaves the row after it out of reach.
    const CDeviceDescription rows[] = {
        UsbRow(1, 0x1111, 0x0001),
        UsbRow(1, 0x2222, 0x0002),
        UsbRow(0xF01, 0x2222, 0x0002),
        UsbRow(0, 0, 0),
        UsbRow(1, 0x3333, 0x0003),
    };
    // Compares addresses: the result points into the caller's array, so it stays valid only as
    // long as that array does.
    EXPECT_EQ(FindDeviceDescription(rows, UsbRecord(1, 0x2222, 0x0002)), &rows[1]);
    EXPECT_EQ(FindDeviceDescription(rows, UsbRecord(1, 0x3333, 0x0003)), nullptr);
    // A search that starts on the end row finds nothing.
    EXPECT_EQ(FindDeviceDescription(&rows[3], UsbRecord(1, 0x1111, 0x0001)), nullptr);
}
