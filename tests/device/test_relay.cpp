// The relay-service transport against the test relay: the device file and its
// listing, how transfers are cut into window-sized requests, the outstanding
// button request, replies that must be refused, relays that fall silent or
// end, objects that are missing or not the user's, and two driver processes
// sharing one relay.
#include "RelayTest.h"

#include "core/lxstatus.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using lxsim::Bytes;
using lxsim::SimRelayFault;
using lxsim::SimRelayFaultKind;
using lxsim::SimRelayRequest;

namespace {

// The request types the relay records. A command exchange shows up as one kControl request, then
// its data pieces if it has data, then a kBulkIn request of 3 bytes for the status.
constexpr long kControl = 2, kBulkIn = 3, kBulkOut = 4, kInterrupt = 5;

// dwSkip lets that many requests of the type through before the fault starts, and dwTimes is how
// many it then hits. A skip of 1 on kBulkIn thus spares the first data piece and reaches the
// request after it.
SimRelayFault RelayFault(SimRelayFaultKind kind, long lType, uint32_t dwValue = 0, uint32_t dwSkip = 0,
                         uint32_t dwTimes = 1)
{
    SimRelayFault f;
    f.kind = kind;
    f.lType = lType;
    f.dwValue = dwValue;
    f.dwSkip = dwSkip;
    f.dwTimes = dwTimes;
    return f;
}

class RelayTransportTest : public ::testing::Test {
protected:
    // The relay must run before the driver opens, as opening needs its objects. The logs are
    // cleared last, so that the request counts in the tests cover their own exchanges and nothing
    // from the opening.
    void SetUp() override
    {
        lxsim::SimScannerProfile().ApplyTo(device);
        ASSERT_TRUE(harness.relay->Start());
        io = harness.Open();
        ASSERT_NE(io, nullptr);
        harness.relay->ClearRequests();
        device.ClearLog();
    }
    // Closes the driver while the relay and the device are still there. The harness is torn down
    // only afterwards, with the fixture's members.
    void TearDown() override { io.reset(); }

    // The lengths of the requests of one type, in order.
    std::vector<uint32_t> Lengths(long lType) const
    {
        std::vector<uint32_t> out;
        for (const SimRelayRequest& r : harness.relay->Requests())
            if (r.lType == lType)
                out.push_back(r.dwLength);
        return out;
    }

    // Must stay above harness, which is built with a reference to it: members are constructed in
    // this order and destroyed in the reverse one.
    lxsim::SimDevice device;
    RelayHarness harness{device};
    std::unique_ptr<IoObject> io;
};

TEST_F(RelayTransportTest, DataInGoesInWindowSizedRequests)
{
    const Bytes data = Pattern(0x30000, 3);
    device.SetReadData(0x00A1, data);
    Bytes buf(0x30000);
    ASSERT_TRUE(io->Read(buf.data(), 0x30000, 0x00A1));
    // The comparison starts at byte 2, so this test says nothing about the first two bytes of the
    // buffer.
    EXPECT_TRUE(std::equal(buf.begin() + 2, buf.end(), data.begin() + 2));
    // The window holds 0x20000 bytes, so 0x30000 bytes take one full piece and a rest of 0x10000.
    // The 3 is the status request that closes the exchange, and the single control request shows
    // that the command is not repeated for the second piece.
    EXPECT_EQ(Lengths(kBulkIn), (std::vector<uint32_t>{0x20000, 0x10000, 3}));
    EXPECT_EQ(Lengths(kControl).size(), 1u);
}

TEST_F(RelayTransportTest, PendingIsAskedAgainForTheSameRemainingLength)
{
    // Lets the first piece through and answers the next two bulk-in requests with pending. The
    // 0x10000 bytes still missing are therefore asked for three times, twice in vain, before the
    // status request follows.
    harness.relay->InjectFault(RelayFault(SimRelayFaultKind::Pending, kBulkIn, 0, 1, 2));
    const Bytes data = Pattern(0x30000, 5);
    device.SetReadData(0x00A1, data);
    Bytes buf(0x30000);
    ASSERT_TRUE(io->Read(buf.data(), 0x30000, 0x00A1));
    EXPECT_TRUE(std::equal(buf.begin() + 2, buf.end(), data.begin() + 2));
    EXPECT_EQ(Lengths(kBulkIn), (std::vector<uint32_t>{0x20000, 0x10000, 0x10000, 0x10000, 3}));
}

TEST_F(RelayTransportTest, DataOutLongerThanTheWindowGoesInPieces)
{
    const Bytes data = Pattern(0x30000, 7);
    ASSERT_TRUE(io->Send(data.data(), 0x30000, 0x0155));
    // Compares the whole block, so the second piece must carry on at offset 0x20000 of the
    // caller's data instead of starting again from its beginning.
    EXPECT_EQ(device.SentData(0x0155), data);
    EXPECT_EQ(Lengths(kBulkOut), (std::vector<uint32_t>{0x20000, 0x10000}));
}

TEST_F(RelayTransportTest, CommandGoesWithItsSetupBytes)
{
    ASSERT_TRUE(io->ReserveUnit(0));
    const std::vector<SimRelayRequest> reqs = harness.relay->Requests();
    // An assertion and not an expectation, because the lines below index the list. A command
    // without data has two requests: the command itself and its status.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].lType, kControl);
    // Text bytes 8-11 of a command request are the first setup bytes 0x40 0x04 0x00 0x00.
    EXPECT_EQ(reqs[0].dwLength, 0x00000440u);
    EXPECT_EQ(reqs[1].lType, kBulkIn);
    EXPECT_EQ(reqs[1].dwLength, 3u);
}

// A poll that times out leaves its request outstanding: the next poll sends
// none and takes the reply that came meanwhile.
TEST_F(RelayTransportTest, LateButtonReplyIsTakenWithoutASecondRequest)
{
    // One byte longer than a button status. The 0xEE behind it must survive, since the driver asks
    // the relay for 8 bytes but may hand only 7 on to the caller.
    uint8_t buttons[LX_BUTTON_STATUS_SIZE + 1];
    std::memset(buttons, 0xEE, sizeof buttons);
    // No report is waiting, yet the poll succeeds and gives zeros: a timeout counts as no button
    // pressed, not as an error.
    EXPECT_TRUE(io->GetButtonStatus(buttons));
    EXPECT_EQ(Bytes(buttons, buttons + LX_BUTTON_STATUS_SIZE), Bytes(LX_BUTTON_STATUS_SIZE, 0));
    EXPECT_EQ(buttons[LX_BUTTON_STATUS_SIZE], 0xEE);
    const Bytes report = Pattern(8, 9);
    device.PushButtonReport(report);
    // Gives the relay time to answer the request left over from the first poll, so that the reply
    // is already queued when the second poll looks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(io->GetButtonStatus(buttons));
    EXPECT_EQ(Bytes(buttons, buttons + LX_BUTTON_STATUS_SIZE), Bytes(report.begin(), report.begin() + 7));
    std::vector<SimRelayRequest> reqs = harness.relay->Requests();
    // Two polls but one request. A second one would leave a surplus reply behind, which a later
    // poll could take for a new press.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].lType, kInterrupt);
    EXPECT_EQ(reqs[0].bWait, 1);
    EXPECT_EQ(reqs[0].dwLength, 8u);

    // Answered: the next poll asks again.
    EXPECT_TRUE(io->GetButtonStatus(buttons));
    EXPECT_EQ(Lengths(kInterrupt).size(), 2u);
}

// Replies that must not be taken fail the transfer, and nothing is copied
// past what was asked for (ASan watches the buffers).
TEST(RelayReplies, RefusedRepliesFailTheTransfer)
{
    // blButton selects the button poll. The other rows send data when the fault is on kBulkOut and
    // read 20 bytes otherwise, so the type of the fault decides which exchange meets it.
    struct Case {
        const char* name;
        SimRelayFault fault;
        bool blButton;
        bool blOk;
    };
    // The lengths sit just beyond a limit: 21 where 20 bytes were asked for, 0x20001 for a window
    // of 0x20000, and 4 for the 3-byte status after one skipped data reply. A reply of 7 bytes is
    // allowed, since it leaves 13 to ask for. Button replies must be exactly 8 bytes, so 7 and 64
    // both fail, while pending counts like a poll without news.
    const Case cases[] = {
        {"data longer than asked", RelayFault(SimRelayFaultKind::Length, kBulkIn, 21), false, false},
        {"data longer than the window", RelayFault(SimRelayFaultKind::Length, kBulkIn, 0x20001), false, false},
        {"done without data", RelayFault(SimRelayFaultKind::Length, kBulkIn, 0), false, false},
        {"short data is asked for again", RelayFault(SimRelayFaultKind::Length, kBulkIn, 7), false, true},
        {"data-in failed", RelayFault(SimRelayFaultKind::Status, kBulkIn, 5), false, false},
        {"command failed", RelayFault(SimRelayFaultKind::Status, kControl, 1), false, false},
        {"data-out failed", RelayFault(SimRelayFaultKind::Status, kBulkOut, 1), false, false},
        {"status longer than asked", RelayFault(SimRelayFaultKind::Length, kBulkIn, 4, 1), false, false},
        {"pending without end", RelayFault(SimRelayFaultKind::Pending, kBulkIn, 0, 0, 1000000), false, false},
        {"silent relay", RelayFault(SimRelayFaultKind::Silent, kBulkIn), false, false},
        {"button reply longer than asked", RelayFault(SimRelayFaultKind::Length, kInterrupt, 64), true, false},
        {"button reply shorter than asked", RelayFault(SimRelayFaultKind::Length, kInterrupt, 7), true, false},
        {"button reply failed", RelayFault(SimRelayFaultKind::Status, kInterrupt, 3), true, false},
        {"button reply pending", RelayFault(SimRelayFaultKind::Pending, kInterrupt), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Device, relay and driver are new for each row, so a fault with repeats left over, such
        // as the endless pending one, cannot spill into the next row.
        lxsim::SimDevice device;
        RelayHarness harness(device, 300);
        device.SetReadData(0x00A1, Pattern(20, 1));
        ASSERT_TRUE(harness.relay->Start());
        std::unique_ptr<IoObject> io = harness.Open();
        ASSERT_NE(io, nullptr);
        // Injected after the open, so that no exchange made while opening can use the fault up.
        harness.relay->InjectFault(c.fault);
        bool ok;
        if (c.blButton) {
            uint8_t buttons[LX_BUTTON_STATUS_SIZE];
            ok = io->GetButtonStatus(buttons);
        } else if (c.fault.lType == kBulkOut) {
            const Bytes block = Pattern(32, 5);
            ok = io->Send(block.data(), 32, 0x00A8);
        } else {
            // Exactly the bytes asked for: an overrun shows under ASan.
            std::unique_ptr<uint8_t[]> buf(new uint8_t[20]);
            ok = io->Read(buf.get(), 20, 0x00A1);
        }
        EXPECT_EQ(ok, c.blOk);
        EXPECT_EQ(io->GetObjStatus(), c.blOk ? LX_OK : LX_ERR_FAILURE);
    }
}

// ---- opening ----

TEST(RelayOpen, FailedOpensLeaveTheRelaysObjectsAlone)
{
    // spoil damages one thing while the relay runs, and mend puts it back so that the same relay
    // can be opened afterwards.
    struct Case {
        const char* name;
        std::function<void(RelayHarness&)> spoil;
        std::function<void(RelayHarness&)> mend;
    };
    const int kBulkOutWindow = 3, kBulkInWindow = 2;
    // The assertions return from the lambda only, not from the test that calls it, and they
    // compile only because it returns void.
    auto chownWindow = [](RelayHarness& h, int i, uid_t uid) {
        const int fd = shm_open(h.relay->WindowName(i).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, uid, uid), 0);
        close(fd);
    };
    // IPC_SET writes the owner, group, mode and size limit together, so the current values are
    // read first and just the uid is replaced. The creator of a queue may still change it after
    // giving it away, which lets mend undo this without root.
    auto chownQueue = [](int id, uid_t uid) {
        msqid_ds ds;
        ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
        ds.msg_perm.uid = uid;
        ASSERT_EQ(msgctl(id, IPC_SET, &ds), 0);
    };
    const uid_t other = geteuid() + 4242;
    const bool blRoot = geteuid() == 0;
    // The HOME row changes the environment of the whole process. Its mend is therefore needed for
    // the later tests too, not just for the open at the end of its own row.
    const Case cases[] = {
        {"a window missing", [&](RelayHarness& h) { h.relay->RemoveWindow(kBulkOutWindow); },
         [&](RelayHarness& h) { ASSERT_TRUE(h.relay->CreateWindow(kBulkOutWindow)); }},
        {"a window too short",
         [&](RelayHarness& h) {
             const int fd = shm_open(h.relay->WindowName(kBulkInWindow).c_str(), O_RDWR, 0);
             ASSERT_EQ(ftruncate(fd, 100), 0);
             close(fd);
         },
         [&](RelayHarness& h) {
             const int fd = shm_open(h.relay->WindowName(kBulkInWindow).c_str(), O_RDWR, 0);
             ASSERT_EQ(ftruncate(fd, 0x20000), 0);
             close(fd);
         }},
        {"a request queue of another user", [&](RelayHarness& h) { chownQueue(h.relay->RequestQueue(), other); },
         [&](RelayHarness& h) { chownQueue(h.relay->RequestQueue(), geteuid()); }},
        {"a reply queue of another user", [&](RelayHarness& h) { chownQueue(h.relay->ReplyQueue(), other); },
         [&](RelayHarness& h) { chownQueue(h.relay->ReplyQueue(), geteuid()); }},
        {"a window of another user", [&](RelayHarness& h) { chownWindow(h, kBulkInWindow, other); },
         [&](RelayHarness& h) { chownWindow(h, kBulkInWindow, geteuid()); }},
        {"no HOME", [](RelayHarness&) { unsetenv("HOME"); },
         [](RelayHarness& h) { setenv("HOME", h.home.path().c_str(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a window of another user" && !blRoot)
            continue;   // only root may give a file away
        lxsim::SimDevice device;
        lxsim::SimScannerProfile().ApplyTo(device);
        RelayHarness harness(device);
        ASSERT_TRUE(harness.relay->Start());
        c.spoil(harness);
        LxDrvDeviceInformation r = SimRelayRecord(device);
        {
            // The inner scope destroys the object before the queues are checked, so the clean-up
            // after a failed open is under test along with the open itself.
            CKTIO io(kTestCtrlID);
            EXPECT_FALSE(io.InitializeDevice(&r));
            EXPECT_EQ(io.GetObjStatus(), LX_ERR_FAILURE);
        }
        // The relay's queues and windows are all still there for the next client.
        msqid_ds ds;
        EXPECT_EQ(msgctl(harness.relay->RequestQueue(), IPC_STAT, &ds), 0);
        EXPECT_EQ(msgctl(harness.relay->ReplyQueue(), IPC_STAT, &ds), 0);
        // Comes before the windows are counted, because the row that removes a window needs it
        // created again for that loop to find it.
        c.mend(harness);
        for (int i = 0; i < lxsim::SimRelay::kWindows; ++i) {
            const int fd = shm_open(harness.relay->WindowName(i).c_str(), O_RDONLY, 0);
            EXPECT_GE(fd, 0) << i;
            if (fd >= 0)
                close(fd);
        }
        // An open and one full exchange on the same relay show that the failed attempt left
        // nothing behind that would block the next client. The temporary array lives until the
        // whole call has ended, so the pointer to it stays valid.
        std::unique_ptr<IoObject> io = harness.Open();
        ASSERT_NE(io, nullptr);
        uint8_t sense[LX_SENSE_SIZE];
        EXPECT_TRUE(io->DoIo(std::array<uint8_t, 12>{0xE3, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 44, 0}.data(), sense,
                             LX_SENSE_SIZE, 0));
    }
}

// A driver that makes the queues itself (no relay yet) gives them 0600 and
// fails its exchanges within the bound instead of waiting for ever.
TEST(RelayOpen, QueuesMadeByTheDriverArePrivate)
{
    lxsim::SimDevice device;
    RelayHarness harness(device, 200);
    // Creates the windows by hand because the relay is never started, and a missing window alone
    // would make the open fail.
    for (int i = 0; i < lxsim::SimRelay::kWindows; ++i)
        ASSERT_TRUE(harness.relay->CreateWindow(i));
    LxDrvDeviceInformation r = SimRelayRecord(device);
    std::unique_ptr<IoObject> io(CKTIO::Create(&r, kTestCtrlID));
    ASSERT_NE(io, nullptr);
    for (int id : {77, 78}) {
        // Without IPC_CREAT, msgget only finds a queue that exists. Nothing else here makes one,
        // so finding it shows that the driver did.
        const int q = msgget(ftok(harness.DeviceFile().c_str(), id), 0);
        ASSERT_NE(q, -1);
        msqid_ds ds;
        ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
    }
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
    // No relay process or thread ran, so the windows made by hand above are removed by hand as
    // well.
    for (int i = 0; i < lxsim::SimRelay::kWindows; ++i)
        harness.relay->RemoveWindow(i);
}

// ---- the device file ----

TEST(RelayList, TheDeviceFileNamesTheDevice)
{
    TestDir home;
    setenv("HOME", home.path().c_str(), 1);
    struct Case {
        const char* name;
        uint16_t wVID, wPID;
        std::string serial;
        bool blListed;
        std::string lockName;
    };
    // Makes the full lock name 158 characters long: 23 for the fixed start, 8 for the two ids and
    // 127 for the serial.
    const std::string longSerial(127, 'S');
    const Case cases[] = {
        {"the build's device", LXDRV_TEST_VID, LXDRV_TEST_PID, "Sn-1", true, ""},
        {"a longest serial", LXDRV_TEST_VID, LXDRV_TEST_PID, longSerial, true, ""},
        {"another product", LXDRV_TEST_VID, static_cast<uint16_t>(LXDRV_TEST_PID + 1), "Sn-1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lxsim::SimDevice device;
        device.SetIds(c.wVID, c.wPID, c.serial);
        ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, 9100));
        // Listing makes no connection: there is no relay at all.
        const std::vector<LxDrvDeviceInformation> list = ListDevices(&CKTIO::GetDeviceList, LX_ENUM_USB);
        ASSERT_EQ(list.size(), c.blListed ? 1u : 0u);
        if (!c.blListed)
            continue;
        const LxDrvDeviceInformation& r = list[0];
        EXPECT_EQ(r.dwInterface, LX_INTERFACE_VIRTUAL);
        EXPECT_EQ(r.wReserved772, 0);
        EXPECT_EQ(r.Ids.Usb.wVendorID, c.wVID);
        EXPECT_EQ(r.Ids.Usb.wProductID, c.wPID);
        EXPECT_STREQ(r.VendorName, "Sim");
        EXPECT_STREQ(r.ModelName, "Simulated scanner");
        EXPECT_EQ(std::string(r.SerialNumber), c.serial);
        EXPECT_STREQ(r.szNetAddress, "127.0.0.1");
        EXPECT_EQ(r.wNetPort, 9100);
        char szWant[512];
        std::snprintf(szWant, sizeof szWant, "/private/tmp/.lockfile_%04X%04X%s", c.wVID, c.wPID, c.serial.c_str());
        // The expected name is cut to the field's size less one for the closing zero, so a serial
        // that does not fit must be truncated and still terminated.
        EXPECT_EQ(std::string(r.szLockName), std::string(szWant).substr(0, sizeof r.szLockName - 1));
        EXPECT_TRUE(std::all_of(r.bReserved1060, r.bReserved1060 + sizeof r.bReserved1060,
                                [](uint8_t b) { return b == 0; }));
    }
    // Without HOME there is no folder to look in, and the list must come back empty instead of
    // failing. This also takes the test's folder out of the environment.
    unsetenv("HOME");
    EXPECT_TRUE(ListDevices(&CKTIO::GetDeviceList).empty());
}

// ---- the relay as a separate process ----

class RelayProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lxsim::SimScannerProfile().ApplyTo(device);
    }
    // The other process has a device of its own, so the ids and the serial are passed on to make
    // it match the one the driver looks for. The buffer can be reused because the list copies its
    // text into strings at each insert.
    bool StartRelay(std::vector<std::string> extra = {})
    {
        char sz[16];
        std::snprintf(sz, sizeof sz, "%04X", device.VendorID());
        extra.insert(extra.end(), {"--vid", sz});
        std::snprintf(sz, sizeof sz, "%04X", device.ProductID());
        extra.insert(extra.end(), {"--pid", sz, "--serial", device.Serial()});
        return relay.Start(LXSIM_RELAY, harness.DeviceFile(), harness.prefix, harness.lockFolder, extra);
    }

    lxsim::SimDevice device;   // the relay process's device has the same profile
    // Two processes that both keep the relay busy may each wait for the other's
    // exchanges: the lock wait of the driver, not of a test.
    RelayHarness harness{device, 2000, 30};
    SimRelayProcess relay;
};

// A block of the endless page: its bytes run on as the page does.
bool WholeBlock(const Bytes& block, uint32_t dwValid)
{
    for (uint32_t i = 1; i < dwValid; ++i)
        if (static_cast<uint8_t>(block[i] - block[i - 1]) != 31)
            return false;
    return true;
}

TEST_F(RelayProcessTest, RelayThatDiesMidTransferFailsTheExchange)
{
    struct Case {
        const char* name;
        const char* option;
        bool blKill;
    };
    const Case cases[] = {
        // Command and first piece answered, then nothing: killed while the driver waits.
        {"killed", "--silent-after", true},
        // The relay ends on the second piece and takes its queues with it.
        {"ended", "--exit-after", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartRelay({"--endless", c.option, "2"}));
        std::unique_ptr<IoObject> io = harness.Open();
        ASSERT_NE(io, nullptr);
        Bytes block(0x30000);
        // Starts as true so that the false expected below has to come from the call.
        bool ok = true;
        int32_t lStatus = 0;
        // The read blocks, so it runs in its own thread while this one waits for the relay to fall
        // silent and kills it. Both results are read only after the join, which makes them safe to
        // share without a lock.
        std::thread reader([&] {
            uint32_t dwValid = 0;
            ok = io->ReadImage(nullptr, block.data(), nullptr, 0x30000, 0, &dwValid);
            lStatus = io->GetObjStatus();
        });
        if (c.blKill) {
            EXPECT_TRUE(relay.WaitLine("SILENT"));
            relay.Kill();
        }
        reader.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(lStatus, LX_ERR_FAILURE);
        relay.Wait();
        io.reset();
        // A killed relay cannot remove its queues and windows, so they are cleared here, after the
        // driver has closed, and the next row starts without leftovers.
        lxsim::SimRelay::RemoveObjects(harness.DeviceFile(), harness.prefix);
    }
}

// Two processes share one relay: each exchange is whole, its data never another's.
TEST_F(RelayProcessTest, TwoDriverProcessesShareOneRelay)
{
    ASSERT_TRUE(StartRelay({"--endless"}));
    const Bytes inquiry = lxsim::SimScannerProfile().Inquiry();
    // Reports by number because it also runs in the child, whose test failures the parent would
    // not see: 1 for the open, 2 for a wrong inquiry record, 3 for a failed or mixed-up image
    // block. The driver is opened inside, so each process has its own.
    auto work = [&]() -> int {
        std::unique_ptr<IoObject> io = harness.Open();
        if (!io)
            return 1;
        Bytes record(inquiry.size()), block(0x30000);
        for (int i = 0; i < 500; ++i) {
            // Wipes the record of the round before, which would otherwise pass the comparison even
            // if nothing new had arrived.
            std::fill(record.begin(), record.end(), 0);
            uint32_t dwValid = 0;
            if (!io->Inquiry(record.data(), static_cast<uint32_t>(record.size()), nullptr, 0) ||
                !std::equal(record.begin() + 2, record.end(), inquiry.begin() + 2))
                return 2;
            const bool blBlock = io->ReadImage(nullptr, block.data(), nullptr, 0x30000, 0, &dwValid);
            // A false result is accepted when the status is end of page. The bytes counted by
            // dwValid are checked either way.
            if ((!blBlock && io->GetObjStatus() != LX_ERR_END_OF_PAGE) || !WholeBlock(block, dwValid))
                return 3;
        }
        return 0;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves without running destructors or the rest of the tests, so the child does not
    // tear down the relay that the parent is still using.
    if (child == 0)
        _exit(work());
    // An expectation, so that a failure here still goes on to wait for the child and stop the
    // relay.
    EXPECT_EQ(work(), 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(relay.Stop(), 0);
    // The relay removed its objects as it ended.
    EXPECT_EQ(msgget(ftok(harness.DeviceFile().c_str(), 77), 0), -1);
    EXPECT_LT(shm_open((harness.prefix + "KTNServiceSHM_BulkIn").c_str(), O_RDONLY, 0), 0);
}

} // namespace
