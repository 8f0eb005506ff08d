// The direct-link transport against the simulated network scanner on loopback:
// greeting, enumeration probe, request headers, pieces and a peer that misbehaves.
#include "DirectLinkTest.h"

#include "core/lxstatus.h"
#include "support/LogCapture.h"
#include "support/TestDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawn below, so the child
// inherits the HOME set by the test.
extern char** environ;

using lxsim::Bytes;
using lxsim::SimFaultKind;
using lxsim::SimInterface;
using lxsim::SimLogEntry;
using lxsim::SimReplyFault;
using lxsim::SimRequest;

namespace {

// Points HOME at a temporary directory, where enumeration looks for the JSON device file, and
// gives the device model a fixed identity. The ids and serial set here are repeated in
// WriteDeviceFile() and in the tests' Connect() calls, so they have to change together.
class DirectLinkTransportTest : public DirectLinkTest {
protected:
    void SetUp() override
    {
        DirectLinkTest::SetUp();
        setenv("HOME", home.path().c_str(), 1);
        device.SetIds(0x29CC, 0x0A1B, "Sn-0042");
    }

    // The JSON device file naming the simulator; extra is appended inside the object.
    void WriteDeviceFile(const std::string& extra = "")
    {
        // mkdir creates one level at a time, hence two calls. Their results are ignored because
        // tests call this repeatedly, and the directories then exist already.
        mkdir((home / "Documents").c_str(), 0700);
        mkdir((home / "Documents/KTN").c_str(), 0700);
        // The vendor id is written with a 0x prefix and the product id without one, so both
        // spellings are parsed. The port is that of the running server. Since extra is pasted
        // directly after the port number, it has to begin with a comma.
        home.Write("Documents/KTN/KTN.json",
                   "{\r\n \"VendorName\": \"Acme\",\r\n \"ProductName\": \"Sim 1\",\r\n \"SerialNo\": \"Sn-0042\",\r\n"
                   " \"VID\": \"0x29CC\", \"PID\": \"0A1B\",\r\n \"IpAddr\": \"127.0.0.1\",\r\n \"ScSiPort\": " +
                       std::to_string(server.Port()) + extra + "\r\n}\r\n");
    }

    std::vector<LxDrvDeviceInformation> List(uint8_t bFlags = 0)
    {
        return ListDevices(&CKTIO_DIRECTLINK::GetDeviceList, bFlags);
    }

    TestDir home;
};

// Each case replaces the server's greeting and connects with the same expected ids and serial. Ids
// are compared as hex numbers, so a1b without its leading zero matches 0x0A1B, and the serial
// matches regardless of case but must agree in full length.
TEST_F(DirectLinkTransportTest, Greetings)
{
    struct Case {
        const char* name;
        std::string greeting;
        bool blOk;
    };
    const Case cases[] = {
        {"ids and serial", "29cc&a1b&Sn-0042", true},
        {"upper-case ids", "29CC&A1B&Sn-0042", true},
        {"serial in another case", "29cc&a1b&SN-0042", true},
        {"wrong vendor id", "29cd&a1b&Sn-0042", false},
        {"wrong product id", "29cc&a1c&Sn-0042", false},
        {"wrong serial", "29cc&a1b&Sn-0043", false},
        {"longer serial", "29cc&a1b&Sn-00421", false},
        {"no serial", "29cc&a1b&", false},
        {"busy", "BUSY", false},
        {"busy with a reason", "busy_scanning", false},
        {"not busy, parsed as ids", "BUSYX", false},
        {"taken by a local scanner", "HAVEREALDEVICEPLUGIN", false},
        {"no device", "nodevice", false},
        {"serial longer than the greeting", "29cc&a1b&" + std::string(300, 'S'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetGreeting(c.greeting);
        // The server's count runs on through the cases, so each one measures the difference. It
        // must be 1 even for a refused greeting: Connect() does not try again.
        const int iBase = server.Connections();
        CKTClient_DIRECTLINK client;
        EXPECT_EQ(client.Connect("127.0.0.1", server.Port(), 0x29CC, 0x0A1B, "Sn-0042", 3), c.blOk);
        // A refused greeting must leave no open socket behind, which shows as a negative iSocket.
        EXPECT_EQ(client.iSocket >= 0, c.blOk);
        client.Disconnect();
        EXPECT_EQ(server.Connections() - iBase, 1);
    }
}

TEST_F(DirectLinkTransportTest, SilentPeerTimesOut)
{
    // The first wait bounds the greeting. It is shortened to 150 ms here, and the check below
    // allows 10 ms of timer tolerance by asking for at least 140.
    const LxDirectLinkWaits waits = {150, 2000, 0};
    LxSeamSetDirectLinkWaits(&waits);
    server.SetSilent(true);
    CKTClient_DIRECTLINK client;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", server.Port(), 0x29CC, 0x0A1B, "Sn-0042", 3));
    EXPECT_GE(MillisecondsSince(t0), 140.0);
    EXPECT_LT(client.iSocket, 0);
}

TEST_F(DirectLinkTransportTest, NothingListening)
{
    // The port is taken while the server still runs, so the attempt after Stop() goes to a port
    // that has just lost its listener.
    const uint16_t wPort = server.Port();
    server.Stop();
    CKTClient_DIRECTLINK client;
    EXPECT_FALSE(client.Connect("127.0.0.1", wPort, 0x29CC, 0x0A1B, "Sn-0042", 3));
    EXPECT_FALSE(client.Connect("not an address", wPort, 0x29CC, 0x0A1B, "Sn-0042", 3));
}

TEST_F(DirectLinkTransportTest, EnumerationProbesTheDescriptors)
{
    // A printer interface first: the endpoints come from the next one.
    device.SetConfigDescriptor(lxsim::BuildConfigDescriptor({
        {7, {{0x81, 2}, {0x01, 2}}},
        {0xFF, {{0x84, 2}, {0x05, 2}, {0x86, 3}, {0x07, 3}}},
    }));
    // The full descriptor length, which the probe must learn from the 9-byte header before it can
    // ask for the whole configuration in its third request.
    const uint16_t wTotal = static_cast<uint16_t>(device.ConfigDescriptor().size());
    WriteDeviceFile();
    const std::vector<LxDrvDeviceInformation> list = List();
    ASSERT_EQ(list.size(), 1u);
    const LxDrvDeviceInformation& r = list[0];
    EXPECT_EQ(r.dwInterface, LX_INTERFACE_VIRTUAL);
    EXPECT_EQ(r.wReserved772, 0);
    EXPECT_EQ(r.Ids.Usb.wVendorID, 0x29CC);
    EXPECT_EQ(r.Ids.Usb.wProductID, 0x0A1B);
    EXPECT_STREQ(r.VendorName, "Acme");
    EXPECT_STREQ(r.ModelName, "Sim 1");
    EXPECT_STREQ(r.SerialNumber, "Sn-0042");
    EXPECT_STREQ(r.szNetAddress, "127.0.0.1");
    EXPECT_EQ(r.wNetPort, server.Port());
    // Endpoint numbers are stored without the direction bit: 0x84 becomes 4 and 0x86 becomes 6.
    // The printer interface's 0x81 and 0x01 are passed over, as is the interrupt-out endpoint
    // 0x07.
    EXPECT_EQ(r.bBulkInEndpoint, 4);
    EXPECT_EQ(r.bBulkOutEndpoint, 5);
    EXPECT_EQ(r.bInterruptInEndpoint, 6);
    EXPECT_EQ(r.dwMaxBulkTransfer, 0x20000u);

    const std::vector<SimRequest> reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Standard USB GET_DESCRIPTOR requests: the 18-byte device descriptor, the configuration
    // header, then the entire configuration. The last two setup bytes hold the length, low byte
    // first, so 0x12, 0x00 asks for 18 and wTotal is split the same way.
    const uint8_t kSetups[3][8] = {
        {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00},
        {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00},
        {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, static_cast<uint8_t>(wTotal), static_cast<uint8_t>(wTotal >> 8)},
    };
    const uint32_t kLengths[3] = {18, 9, wTotal};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].dwCommand, 1u);
        // Numbering starts at 1 on a new connection, so the three probe requests carry 1, 2 and 3.
        EXPECT_EQ(reqs[i].dwSeqNum, i + 1);
        EXPECT_EQ(reqs[i].dwDevId, 1u);
        EXPECT_EQ(reqs[i].dwDirection, 1u);
        EXPECT_EQ(reqs[i].dwEndpoint, 0u);
        EXPECT_EQ(reqs[i].wFlags, 0x0B);
        EXPECT_EQ(reqs[i].dwConstant, 2u);
        EXPECT_EQ(reqs[i].dwLength, kLengths[i]);
        EXPECT_EQ(Bytes(reqs[i].bSetup, reqs[i].bSetup + 8), Bytes(kSetups[i], kSetups[i] + 8));
    }
    // The probe connection is closed again.
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(DirectLinkTransportTest, PieceSizeFollowsTheDeviceType)
{
    struct Case {
        const char* extra;
        uint32_t dwPiece;
    };
    // Device type 1 halves the piece size from 0x20000 to 0x10000, whether written as a number or
    // as a string. A missing type and the types 0 and 2 keep the larger size.
    const Case cases[] = {
        {"", 0x20000}, {", \"DeviceType\": 1", 0x10000}, {", \"DeviceType\": \"1\"", 0x10000},
        {", \"DeviceType\": 2", 0x20000}, {", \"DeviceType\": 0", 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        WriteDeviceFile(c.extra);
        const std::vector<LxDrvDeviceInformation> list = List();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].dwMaxBulkTransfer, c.dwPiece);
    }
}

TEST_F(DirectLinkTransportTest, DescriptorWalkStaysInsideTheConfiguration)
{
    struct Case {
        const char* name;
        Bytes config;
        uint8_t bIn, bOut, bInt;
    };
    const ConfigVariants v;
    // An endpoint that is not found is reported as 0, and the device is listed all the same. A
    // zero-length descriptor must end the walk, since stepping by its length would never advance.
    // An endpoint cut off by the end of the configuration is dropped, while those before it are
    // kept.
    const Case cases[] = {
        {"plain", v.vendor, 1, 2, 3},
        {"endpoint count past the end", v.moreEndpoints, 1, 2, 3},
        {"descriptor of length 0", v.zeroLength, 0, 0, 0},
        {"last endpoint cut short", v.cutEndpoint, 1, 2, 0},
        {"class descriptor in between", v.classDescriptor, 1, 2, 3},
        {"printer only", lxsim::BuildConfigDescriptor({{7, {{0x81, 2}, {0x02, 2}}}}), 0, 0, 0},
        {"header only", lxsim::BuildConfigDescriptor({}), 0, 0, 0},
        {"interrupt out is not taken", lxsim::BuildConfigDescriptor({{0xFF, {{0x81, 2}, {0x03, 3}}}}), 1, 0, 0},
    };
    WriteDeviceFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.SetConfigDescriptor(c.config);
        const std::vector<LxDrvDeviceInformation> list = List();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].bBulkInEndpoint, c.bIn);
        EXPECT_EQ(list[0].bBulkOutEndpoint, c.bOut);
        EXPECT_EQ(list[0].bInterruptInEndpoint, c.bInt);
    }
}

TEST_F(DirectLinkTransportTest, SettingsFlagsSelectTheNetworkScanner)
{
    WriteDeviceFile();
    const struct {
        // Of the four values, 0x01 alone hides the network scanner; adding 0x02 to it, or passing
        // 0, lists it again.
        uint8_t bFlags;
        size_t nDevices;
    } cases[] = {{0x00, 1}, {0x01, 0}, {0x02, 1}, {0x03, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bFlags);
        const int iBase = server.Connections();
        EXPECT_EQ(List(c.bFlags).size(), c.nDevices);
        // A scanner that the flags leave out must not be contacted either, so connections match
        // the number of devices listed.
        EXPECT_EQ(server.Connections() - iBase, static_cast<int>(c.nDevices));
    }
}

TEST_F(DirectLinkTransportTest, NoDeviceWithoutAFileOrAnswer)
{
    EXPECT_TRUE(List().empty());
    unsetenv("HOME");
    EXPECT_TRUE(List().empty());
    setenv("HOME", home.path().c_str(), 1);
    // Without a device file there is no address to try, so neither listing may have reached the
    // server.
    EXPECT_EQ(server.Connections(), 0);

    WriteDeviceFile();
    server.SetGreeting("NODEVICE");
    EXPECT_TRUE(List().empty());
    server.SetGreeting("");
    // The device now answers with product id 0x0A1C while the file still says 0A1B, so the
    // mismatch must keep it off the list.
    device.SetIds(0x29CC, 0x0A1C, "Sn-0042");
    EXPECT_TRUE(List().empty());
}

TEST_F(DirectLinkTransportTest, ListedDeviceOpensAndTalks)
{
    WriteDeviceFile(", \"DeviceType\": 1");
    std::vector<LxDrvDeviceInformation> list = List();
    ASSERT_EQ(list.size(), 1u);
    io.reset(CKTIO_DIRECTLINK::Create(&list[0], kTestCtrlID));
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(io->ReserveUnit(0));
    EXPECT_EQ(io->DeviceInfo.wNetPort, server.Port());
    // One connection came from the probe during listing, the second from Create().
    EXPECT_EQ(server.Connections(), 2);

    // A refusal at open time must give null instead of an object without a link.
    server.SetGreeting("BUSY");
    EXPECT_EQ(CKTIO_DIRECTLINK::Create(&list[0], kTestCtrlID), nullptr);
}

TEST_F(DirectLinkTransportTest, RequestHeadersOfAnExchange)
{
    Open();
    device.SetReadData(0x00A1, Pattern(40, 1));
    uint8_t buf[40];
    ASSERT_TRUE(io->Read(buf, sizeof buf, 0x00A1));
    ASSERT_TRUE(io->Send(buf, 16, 0x00A8));
    const std::vector<SimRequest> reqs = server.Requests();
    // Each exchange takes three requests: a 12-byte command, the data, and a 3-byte status. The
    // read and the send therefore make six.
    ASSERT_EQ(reqs.size(), 6u);
    struct Want {
        uint32_t dwDirection, dwEndpoint;
        uint16_t wFlags;
        uint32_t dwLength;
    };
    const Want want[6] = {
        {0, 0, 0x17, 12}, {1, 1, 0x09, 40}, {1, 1, 0x09, 3},   // command, data-in, status
        {0, 0, 0x17, 12}, {0, 2, 0x09, 16}, {1, 1, 0x09, 3},   // command, data-out, status
    };
    const uint32_t dwFirstSeq = reqs[0].dwSeqNum;
    // The same setup bytes go with all six requests, data and status included. Their length field
    // 0x0C, 0x00 is the 12 bytes of the command, not the length of the request that carries them.
    const Bytes setup = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].dwCommand, 1u);
        EXPECT_EQ(reqs[i].dwSeqNum, dwFirstSeq + i);
        EXPECT_EQ(reqs[i].dwDevId, 1u);
        EXPECT_EQ(reqs[i].dwDirection, want[i].dwDirection);
        EXPECT_EQ(reqs[i].dwEndpoint, want[i].dwEndpoint);
        EXPECT_EQ(reqs[i].wFlags, want[i].wFlags);
        EXPECT_EQ(reqs[i].wReserved, 0);
        EXPECT_EQ(reqs[i].dwConstant, 2u);
        EXPECT_EQ(reqs[i].dwLength, want[i].dwLength);
        EXPECT_EQ(reqs[i].dwReserved[0] | reqs[i].dwReserved[1] | reqs[i].dwReserved[2], 0u);
        EXPECT_EQ(Bytes(reqs[i].bSetup, reqs[i].bSetup + 8), setup);
    }
    // Opening sends no request of its own: the first command is number 1 on its connection.
    EXPECT_EQ(dwFirstSeq, 1u);
}

TEST_F(DirectLinkTransportTest, ReadsGoInPieces)
{
    Open(0x10000);
    const Bytes data = Pattern(300000, 3);
    device.SetReadData(0x00A1, data);
    Bytes buf(300000);
    ASSERT_TRUE(io->Read(buf.data(), 300000, 0x00A1));
    std::vector<uint32_t> lengths;
    for (const SimRequest& r : server.Requests())
        lengths.push_back(r.dwLength);
    // The 300000 bytes split into four pieces of 0x10000, which is 262144, and a rest of 37856.
    // The 12 before them is the command and the 3 after them the status.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{12, 65536, 65536, 65536, 65536, 37856, 3}));
    // The first two bytes are left out of the comparison because the control id occupies them, not
    // the pattern.
    EXPECT_TRUE(std::equal(buf.begin() + 2, buf.end(), data.begin() + 2));
}

TEST_F(DirectLinkTransportTest, SlowPeerStillFillsEveryBuffer)
{
    Open();
    // The reply arrives in small portions, so the receiver has to keep reading until all 3000
    // bytes are there instead of taking a short read as the end.
    server.SetTrickle(7);
    const Bytes data = Pattern(3000, 5);
    device.SetReadData(0x00A1, data);
    Bytes buf(3000);
    ASSERT_TRUE(io->Read(buf.data(), 3000, 0x00A1));
    EXPECT_TRUE(std::equal(buf.begin() + 2, buf.end(), data.begin() + 2));

    // A large data-out to a peer that reads slowly fills the socket: the
    // sender waits for room instead of failing.
    server.SetTrickle(256 << 10);
    // 24 MiB, far more than the peer takes in one go, so the sender meets a full socket part way
    // through.
    const Bytes big = Pattern(24 << 20, 9);
    ASSERT_TRUE(io->Send(big.data(), static_cast<uint32_t>(big.size()), 0x00B0));
    EXPECT_EQ(device.SentData(0x00B0), big);
}

TEST_F(DirectLinkTransportTest, PeerClosingTheLinkFailsAtOnce)
{
    // Were the closed link waited for, these waits would outlast the test.
    const LxDirectLinkWaits waits = {2000, 600000, 0};
    LxSeamSetDirectLinkWaits(&waits);
    struct Case {
        const char* name;
        uint8_t bOpcode;
        uint32_t dwBytes;   // of the data-in before the link drops
    };
    const Case cases[] = {
        {"in the middle of a read", 0xA8, 1000},
        {"before the status", 0xE6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh link, because the one before it ends with its link dead.
        Open();
        device.SetReadData(0x00A1, Pattern(100000, 1));
        device.InjectFault(Fault(SimFaultKind::Disconnect, c.bOpcode, c.dwBytes));
        Bytes buf(100000);
        // The call has to send the opcode the fault waits for: 0xA8 is sent by Read(), 0xE6 by
        // ReserveUnit().
        EXPECT_FALSE(c.bOpcode == 0xA8 ? io->Read(buf.data(), 100000, 0x00A1) : io->ReserveUnit(0));
        EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
        // The link is gone: the next exchange fails too, without a signal.
        EXPECT_FALSE(io->ReserveUnit(0));
        // Writing to a socket closed by the peer raises SIGPIPE by default, which would end the
        // whole test program, so reaching this line is part of the check.
        EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
        uint8_t buttons[LX_BUTTON_STATUS_SIZE];
        EXPECT_FALSE(io->GetButtonStatus(buttons));
    }
}

TEST_F(DirectLinkTransportTest, SilentPeerFailsTheReadAfterSevenWaits)
{
    // The second wait governs replies after the greeting. At 30 ms, seven of them make 210 ms, and
    // the check below accepts 205 to allow for timer tolerance.
    const LxDirectLinkWaits waits = {2000, 30, 0};
    LxSeamSetDirectLinkWaits(&waits);
    Open();
    device.SetReadData(0x00A1, Pattern(5000, 1));
    // The device stops after 100 of the 5000 bytes, so the read times out with its buffer partly
    // filled.
    device.InjectFault(Fault(SimFaultKind::Stall, 0xA8, 100));
    Bytes buf(5000);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(io->Read(buf.data(), 5000, 0x00A1));
    EXPECT_GE(MillisecondsSince(t0), 7 * 30.0 - 5);
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
}

// Another command or sequence number in a reply is logged and taken; a reply
// that does not announce the data asked for fails, and the link stays usable.
TEST_F(DirectLinkTransportTest, RepliesAreTakenUnlessTheirLengthIsWrong)
{
    // blShort selects where the fault is injected: in the device model, which then returns 10 of
    // the 64 bytes, or in the server's reply header, which leaves the data intact.
    struct Case {
        const char* name;
        SimReplyFault reply;
        bool blShort;
        const char* pszLogged;
        bool blRead;
    };
    const Case cases[] = {
        {"wrong sequence number", SimReplyFault::WrongSeqNum, false, "error receive wrong seqnum", true},
        {"unknown command", SimReplyFault::WrongCommand, false, "unknown command in pdu header: 7", true},
        {"shorter data than asked", SimReplyFault::None, true, "error receive wrong length 10, expected 64", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Open();
        device.SetReadData(0x00A1, Pattern(64, 1));
        if (c.blShort)
            device.InjectFault(Fault(SimFaultKind::ShortDataIn, 0xA8, 10));
        else
            server.InjectReplyFault(c.reply);
        uint8_t buf[64] = {};
        EXPECT_EQ(io->Read(buf, sizeof buf, 0x00A1), c.blRead);
        EXPECT_TRUE(log.Contains(c.pszLogged));
        if (c.blRead) {
            const Bytes data = Pattern(64, 1);   // after the control id
            EXPECT_EQ(Bytes(buf + 2, buf + sizeof buf), Bytes(data.begin() + 2, data.end()));
            // Another exchange must work after the odd reply, which shows that no leftover bytes
            // put the stream out of step.
            EXPECT_TRUE(io->ReserveUnit(0));
        } else {
            EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
        }
    }
}

TEST_F(DirectLinkTransportTest, ButtonsAreABareRead)
{
    Open();
    device.SetButtonPacket(Pattern(20, 100));
    // One byte more than the status needs: it is filled with 0xEE and must keep that value, which
    // catches a write past the end of the caller's buffer.
    uint8_t buttons[LX_BUTTON_STATUS_SIZE + 1];
    std::memset(buttons, 0xEE, sizeof buttons);
    ASSERT_TRUE(io->GetButtonStatus(buttons));
    const Bytes packet = Pattern(20, 100);
    // The caller receives bytes 4 to 10 of the 20-byte packet, seven in all, so
    // LX_BUTTON_STATUS_SIZE has to be 7 for the comparison to hold.
    EXPECT_EQ(Bytes(buttons, buttons + LX_BUTTON_STATUS_SIZE), Bytes(packet.begin() + 4, packet.begin() + 11));
    EXPECT_EQ(buttons[LX_BUTTON_STATUS_SIZE], 0xEE);
    const std::vector<SimRequest> reqs = server.Requests();
    // There is no command before the packet and no status after it, just a single 20-byte read
    // from endpoint 1.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].dwDirection, 1u);
    EXPECT_EQ(reqs[0].dwEndpoint, 1u);
    EXPECT_EQ(reqs[0].dwLength, 20u);
    const std::vector<SimLogEntry> log = device.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, SimLogEntry::Button);
}

TEST_F(DirectLinkTransportTest, ClosedObjectRefusesExchanges)
{
    Open();
    // The object itself survives, so calls on it are still valid and must report failure instead
    // of using the closed link.
    io->TerminateDevice();
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
    uint8_t buttons[LX_BUTTON_STATUS_SIZE];
    EXPECT_FALSE(io->GetButtonStatus(buttons));
}

// A transport whose reachability check fails a given number of times.
class FlakyDirectLink : public CKTIO_DIRECTLINK {
public:
    FlakyDirectLink() : CKTIO_DIRECTLINK(kTestCtrlID) {}
    int iFailChecks = 0;
    // The counter is compared before it is decremented: set to 1, the first call sees 1 and fails,
    // the second sees 0 and succeeds. Set to 5, it outlasts the check before the re-open and the
    // one after it.
    bool CheckDevice() override { return iFailChecks-- <= 0; }
};

TEST_F(DirectLinkTransportTest, TakeStepReopensAtMostOnce)
{
    struct Case {
        const char* name;
        int iFailChecks;
        const char* pszGreeting;
        bool blOk;
        int32_t lStatus;
        bool blConnected;
        int iConnections;
    };
    // Two connections are expected throughout: the one from InitializeDevice() and a single
    // re-open. A re-open refused with BUSY still counts, as the server accepted the connection
    // before greeting.
    const Case cases[] = {
        {"re-open brings it back", 1, "", true, 0, true, 2},
        {"unreachable after the re-open", 5, "", false, LX_ERR_NO_DEVICE, true, 2},
        {"re-open refused", 1, "BUSY", false, LX_ERR_NO_DEVICE, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetGreeting("");
        const int iBase = server.Connections();
        FlakyDirectLink link;
        LxDrvDeviceInformation r = Record();
        ASSERT_TRUE(link.InitializeDevice(&r));
        link.iFailChecks = c.iFailChecks;
        // Changed only after InitializeDevice() has succeeded, so that a refusal meets the re-open
        // and not the first connection.
        server.SetGreeting(c.pszGreeting);
        EXPECT_EQ(link.IoLockStart(), c.blOk);
        EXPECT_EQ(link.GetObjStatus(), c.lStatus);
        // Shows whether a link remains, apart from the result of the take step: in the unreachable
        // case IoLockStart() fails although the re-opened connection still carries commands.
        EXPECT_EQ(link.ReserveUnit(0), c.blConnected);
        EXPECT_EQ(server.Connections() - iBase, c.iConnections);
    }
}

} // namespace

// ---- the simulator as a separate program ----

namespace {

TEST(DirectLinkProgram, ScansPagesFromTheSimulatorProcess)
{
    LxSeamSetDirectLinkWaits(&kTestWaits);
    TestDir home;
    setenv("HOME", home.path().c_str(), 1);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, through which it reports the port it listens
    // on.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string tool = LXSIM_DIRECTLINK;
    std::vector<std::string> args = {tool, "--pages", "2", "--page-bytes", "100000", "--home", home.path()};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not be changed or destroyed before the
    // spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a child that dies before printing its port
    // gives end of file, and fscanf fails instead of blocking forever.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    unsigned uPort = 0;
    // This blocks until the line arrives, so the port is known before the test looks for the
    // device.
    ASSERT_EQ(std::fscanf(f, "PORT %u", &uPort), 1);

    const std::vector<LxDrvDeviceInformation> list = ListDevices(&CKTIO_DIRECTLINK::GetDeviceList);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].wNetPort, uPort);
    LxDrvDeviceInformation record = list[0];
    std::unique_ptr<IoObject> io(CKTIO_DIRECTLINK::Create(&record, kTestCtrlID));
    ASSERT_NE(io, nullptr);

    Bytes block(65536);
    std::vector<int32_t> ends;
    // The last element is the running count of the current page. Each page end appends a new zero,
    // so two pages leave three elements.
    std::vector<uint32_t> pageBytes(1, 0);
    while (ends.size() < 2) {
        uint32_t dwValid = 0;
        // A page end is reported as a failed read that may still deliver data, so dwValid is added
        // in that branch too. With 64 KiB blocks, a page of 100000 bytes is 65536 and then 34464.
        if (!io->ReadImage(nullptr, block.data(), nullptr, 65536, 0, &dwValid)) {
            ends.push_back(io->GetObjStatus());
            pageBytes.back() += dwValid;
            pageBytes.push_back(0);
            // Any other error stops the test here; otherwise it would be counted as a page end.
            ASSERT_TRUE(ends.back() == LX_ERR_END_OF_PAGE || ends.back() == LX_ERR_END_OF_FILE) << ends.back();
            continue;
        }
        pageBytes.back() += dwValid;
    }
    EXPECT_EQ(ends, (std::vector<int32_t>{LX_ERR_END_OF_PAGE, LX_ERR_END_OF_FILE}));
    EXPECT_EQ(pageBytes[0], 100000u);
    EXPECT_EQ(pageBytes[1], 100000u);
    io.reset();

    // The simulator is expected to handle SIGTERM and exit with 0; death by the signal itself
    // would fail the WIFEXITED check.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Closes out[0] as well, since fdopen took it over. Doing so after waitpid keeps the pipe
    // readable for as long as the child might write to it.
    std::fclose(f);
    LxSeamSetDirectLinkWaits(nullptr);
}

} // namespace
