// The device search, the interface claim and the button report over the
// emulated bus.
#include "MobuUsbTest.h"

#include <cerrno>
#include <chrono>

using lxsim::Bytes;
using lxsim::SimClassicDevice;
using lxsim::SimUrbType;
using lxsim::SimUsbRequest;

TEST_F(MobuUsbTest, SearchTakesTheFirstUsableDeviceOfTheBuildsIds)
{
    SimClassicDevice other, noBulkOut;
    // Same vendor, different product, so a match on the vendor alone would pick this one.
    other.SetIds(kMobuVendorID, kMobuProductID ^ 0x0003);
    noBulkOut.SetIds(kMobuVendorID, kMobuProductID);
    // Endpoint 0x81 is bulk in and 0x83 interrupt in, so this device has the right ids but no way
    // to take a command. It is plugged in before the right one, and the search has to go past it.
    noBulkOut.SetConfigDescriptor(MobuConfig({{0x81, 2}, {0x83, 3}}));
    lxsim::SimUsbDevice* pOther = Plug(other);
    lxsim::SimUsbDevice* pNoBulkOut = Plug(noBulkOut);
    lxsim::SimUsbDevice* pRight = Plug(device);

    ASSERT_TRUE(FindScanner());
    // Claims() still has to be 0 after the search, so the devices passed over were not claimed at
    // all.
    EXPECT_EQ(pOther->Claims(), 0);
    EXPECT_EQ(pNoBulkOut->Claims(), 0);
    EXPECT_EQ(pRight->ClaimedInterfaces(), 1);
    EXPECT_TRUE(ReserveUnit());
    EXPECT_EQ(device.Commands().size(), 1u);
    EXPECT_TRUE(other.Journal().empty());

    Terminate();
    EXPECT_EQ(pRight->ClaimedInterfaces(), 0);
    EXPECT_EQ(pLxLibUsb.pHandle, nullptr);
}

TEST_F(MobuUsbTest, AnUnconfiguredDeviceGetsItsConfiguration)
{
    lxsim::SimUsbDevice* p = Plug(device, lxsim::SimUsbStart::Unconfigured);
    ASSERT_TRUE(FindScanner());
    // The configuration has to be active before an interface can be claimed, so both are checked.
    EXPECT_EQ(p->ActiveConfiguration(), 1u);
    EXPECT_EQ(p->ClaimedInterfaces(), 1);
}

TEST_F(MobuUsbTest, NoMatchingDeviceFailsAndClosesTheLibrary)
{
    SimClassicDevice other;
    other.SetIds(kMobuVendorID ^ 1, kMobuProductID);
    SimClassicDevice empty;   // right ids, an interface without endpoints
    empty.SetConfigDescriptor(MobuConfig({}));
    empty.SetIds(kMobuVendorID, kMobuProductID);
    Plug(other);
    Plug(empty);
    // Started explicitly, so that the zeros below show the failed search closing the library and
    // not just a library that was never opened.
    ASSERT_TRUE(Initialize());
    EXPECT_FALSE(FindScanner());
    EXPECT_EQ(pLxLibUsb.blOpened, 0);
    EXPECT_EQ(pLxLibUsb.pHandle, nullptr);
}

TEST_F(MobuUsbTest, ACommandWithoutAnOpenDeviceSearchesFirst)
{
    Plug(device);
    ASSERT_EQ(pLxLibUsb.blOpened, 0);
    EXPECT_TRUE(ReserveUnit());
    EXPECT_NE(pLxLibUsb.pHandle, nullptr);
    EXPECT_EQ(device.Commands(), (std::vector<Bytes>{{0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
}

// A second start of the library keeps the device it holds.
TEST_F(MobuUsbTest, OpeningAnOpenLibraryKeepsItsContext)
{
    lxsim::SimUsbDevice* p = Open();
    // Kept to show that the second Initialize() neither replaces the context nor claims the
    // interface again.
    libusb_context* pContext = pLxLibUsb.pContext;
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(pLxLibUsb.pContext, pContext);
    EXPECT_TRUE(ReserveUnit());
    EXPECT_EQ(p->ClaimedInterfaces(), 1);
}

TEST_F(MobuUsbTest, ButtonStatusCopiesSevenBytesOfTheReport)
{
    Open();
    device.PushInterruptReport({0x81, 5, 3, 4, 5, 6, 1, 8});
    unsigned char b[8];
    // The report has eight bytes and the buffer too, so the last 0xEE shows that the copy stops
    // after seven. A caller's buffer needs no more than that.
    std::fill(std::begin(b), std::end(b), 0xEE);
    ASSERT_TRUE(GetButtonStatus(b));
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0x81, 5, 3, 4, 5, 6, 1, 0xEE}));
}

// No report within the time-out: no button is pressed.
TEST_F(MobuUsbTest, ButtonStatusWithoutAReportIsZeros)
{
    lxsim::SimUsbDevice* p = Open();
    unsigned char b[7];
    // The fill proves that the zeros are written by the call. The time-out must leave the error
    // code at 0 and no transfer pending.
    std::fill(std::begin(b), std::end(b), 0xEE);
    MobuSetErrCode(0);
    ASSERT_TRUE(GetButtonStatus(b));
    EXPECT_EQ(Bytes(b, b + 7), Bytes(7, 0));
    EXPECT_EQ(MobuErrCode(), 0u);
    EXPECT_EQ(p->PendingUrbs(), 0u);
}

TEST_F(MobuUsbTest, ButtonStatusWithoutAnInterruptEndpointSendsNothing)
{
    // Set before Open(), so the search finds a device with both bulk endpoints but no interrupt
    // endpoint. It is still usable; the button report alone fails, with 2023.
    device.SetConfigDescriptor(MobuConfig({{0x81, 2}, {0x02, 2}}));
    lxsim::SimUsbDevice* p = Open();
    // Drops the requests of the opening, so the loop below sees those of GetButtonStatus.
    p->ClearRequests();
    unsigned char b[7];
    EXPECT_FALSE(GetButtonStatus(b));
    EXPECT_EQ(MobuErrCode(), 2023u);
    for (const SimUsbRequest& r : p->Requests())
        EXPECT_FALSE(r.kind == SimUsbRequest::Submit && r.type == SimUrbType::Interrupt);
}

TEST_F(MobuUsbTest, DeviceStringsAndSpeedOfTheOpenDevice)
{
    Open();
    char szVendor[64], szModel[64], szSerial[128];
    ASSERT_TRUE(pLxLibUsb.GetDeviceString(pLxLibUsb.pHandle, szVendor, szModel, szSerial));
    EXPECT_STREQ(szVendor, "Sim Classic");
    EXPECT_STREQ(szModel, "SimClassic 1");
    EXPECT_STREQ(szSerial, "SC0001");
    // Cleared so that EINVAL can only come from the call with the null model buffer.
    errno = 0;
    EXPECT_FALSE(pLxLibUsb.GetDeviceString(pLxLibUsb.pHandle, szVendor, nullptr, szSerial));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(pLxLibUsb.GetUsbSpeed(pLxLibUsb.pHandle), "USB 2.0");   // the bus reports 480 Mbit/s
}
