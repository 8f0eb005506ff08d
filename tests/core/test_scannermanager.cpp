// The device manager over a transport table of the test: which listed
// devices get an item and a handle, how target ids find them, and the device
// list it hands out.
#include "core/CDeviceDescription.h"
#include "core/CDriverSetting.h"
#include "core/CLLDMemoryManager.h"
#include "core/CScannerManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/lxapi.h"
#include "core/lxstatus.h"
#include "device/models/COsprey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

// A command object that reaches no device: the manager never talks to one.
class UnreachableIo : public IoObject {
public:
    explicit UnreachableIo(uint16_t wCtrlID) : IoObject(wCtrlID) {}
    bool DoIo(uint8_t*, void*, uint32_t, uint32_t) override { return FailTransfer(); }
    bool GetButtonStatus(uint8_t*) override { return false; }
};

// What each transport of the test lists; the factories count what they make.
std::vector<LxDrvDeviceInformation> gUsbDevices;
std::vector<LxDrvDeviceInformation> gNetDevices;
int gRefusedCreates = 0;   // the next n factory calls fail
LxIoEnumeration gEnumeration;   // what the last listing was handed

bool ListFrom(const std::vector<LxDrvDeviceInformation>& devices, LxDrvDeviceInformation** ppList, uint32_t* pdwCount)
{
    *ppList = nullptr;
    *pdwCount = static_cast<uint32_t>(devices.size());
    if (devices.empty())
        return false;
    *ppList = new LxDrvDeviceInformation[devices.size()];
    std::copy(devices.begin(), devices.end(), *ppList);
    return true;
}

bool ListUsb(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList, uint32_t* pdwCount)
{
    gEnumeration = enumeration;
    return ListFrom(gUsbDevices, ppList, pdwCount);
}

bool ListNet(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList, uint32_t* pdwCount)
{
    gEnumeration = enumeration;
    return ListFrom(gNetDevices, ppList, pdwCount);
}

IoObject* CreateIo(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID)
{
    if (gRefusedCreates > 0) {
        --gRefusedCreates;
        return nullptr;
    }
    auto* p = new UnreachableIo(wCtrlID);
    p->InitializeDevice(pInfo);
    return p;
}

const LxIoTransport kTransports[] = {
    {&ListUsb, &CreateIo},
    {&ListNet, &CreateIo},
    {nullptr, nullptr},
};

constexpr uint16_t kVid = 0x04C5;
constexpr uint16_t kPid = 0x10AB;

const CDeviceDescription kRows[] = {
    {"COsprey", {{kVid, kPid, 0, 0}}, "", LX_INTERFACE_USB, {}, &COsprey::Create},
    {"?", {}, "", LX_INTERFACE_NONE, {}, nullptr},
};

LxDrvDeviceInformation Device(uint32_t dwKind, uint16_t wPid, const char* pszSerial, const char* pszModel = "Model")
{
    LxDrvDeviceInformation r{};
    r.dwInterface = dwKind;
    r.Ids.Usb.wVendorID = kVid;
    r.Ids.Usb.wProductID = wPid;
    std::snprintf(r.VendorName, sizeof r.VendorName, "Vendor");
    std::snprintf(r.ModelName, sizeof r.ModelName, "%s", pszModel);
    std::snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", pszSerial);
    return r;
}

class ScannerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gUsbDevices.clear();
        gNetDevices.clear();
        gRefusedCreates = 0;
        pMemManager = new CLLDMemoryManager;
    }
    void TearDown() override
    {
        manager.reset();
        delete pMemManager;
        pMemManager = nullptr;
    }
    CScannerManager& Enumerate()
    {
        manager = std::make_unique<CScannerManager>(kTransports, kRows);
        return *manager;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const LxDrvDeviceHandleMapNode& node : manager->GetHandleMap())
            names.push_back(std::to_string(node.dwHandle) + " " + node.szDeviceName);
        return names;
    }

    std::unique_ptr<CScannerManager> manager;
};

// The blocks of a list, as LXMemFree takes them back.
void FreeList(DEVLIST* pList)
{
    if (!pList)
        return;
    DEVLIST_ELEMENT* pFirst = pList->pFirst;
    for (DEVLIST_ELEMENT* e = pFirst; e; e = e->pNext)
        for (char* p : {e->DeviceName, e->VendorName, e->ModelName, e->SerialNumber, e->Interface})
            LXMemFree(0, p);
    LXMemFree(0, pFirst);
    LXMemFree(0, pList);
}

} // namespace

TEST_F(ScannerManagerTest, MatchingDevicesGetHandlesInTransportOrder)
{
    gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "A1"), Device(LX_INTERFACE_USB, 0x9999, "X"),
                   Device(LX_INTERFACE_USB, kPid, "")};
    gNetDevices = {Device(LX_INTERFACE_VIRTUAL, kPid, "Net-7")};
    CScannerManager& m = Enumerate();

    // The device of another product id is left out; the network device comes last.
    EXPECT_EQ(Names(), (std::vector<std::string>{"1 usb:0x04C5:0x10AB:A1", "2 usb:0x04C5:0x10AB",
                                                  "3 virtual:0x04C5:0x10AB:Net-7"}));
    ASSERT_EQ(m.GetItemCount(), 3u);
    for (uint32_t h = 1; h <= 3; ++h) {
        CScannerManagerScannerItem* pItem = m.GetTargetScannerItem(h);
        ASSERT_NE(pItem, nullptr);
        EXPECT_EQ(pItem->pIoObject->pItem, pItem);
        EXPECT_NE(dynamic_cast<COsprey*>(pItem->pScanner.get()), nullptr);
    }
    EXPECT_EQ(m.GetTargetScannerItem(0), nullptr);
    EXPECT_EQ(m.GetTargetScannerItem(4), nullptr);
}

// The transports take what they need from the manager: the settings' flags
// and the device table for their listing, the control id for their commands.
TEST_F(ScannerManagerTest, TransportsAreHandedFlagsTableAndControlID)
{
    const struct {
        const char* name;
        uint8_t bVersion300Flags;   // 0: no settings record
        uint16_t wCtrlID;
    } cases[] = {{"no settings", 0, 0x0001}, {"USB only", LX_ENUM_USB, 0x1234}, {"network only", LX_ENUM_NETWORK, 0xBEEF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDriverSetting setting;
        const DRIVERSETTING_VER300 record{{LX_DRIVERSETTING_V300, LX_DRIVERSETTING_V300_SIZE}, c.bVersion300Flags};
        uint8_t bRecord[LX_DRIVERSETTING_V300_SIZE] = {};
        std::memcpy(bRecord, &record, sizeof record);
        ASSERT_TRUE(setting.Initialize(bRecord));
        pCDriverSetting = c.bVersion300Flags ? &setting : nullptr;
        CScannerManager::CtrlID = c.wCtrlID;
        gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "A1")};
        gEnumeration = {};
        CScannerManager& m = Enumerate();
        pCDriverSetting = nullptr;
        CScannerManager::CtrlID = 0;

        EXPECT_EQ(gEnumeration.bFlags, c.bVersion300Flags);
        EXPECT_EQ(gEnumeration.pRows, kRows);
        ASSERT_EQ(m.GetItemCount(), 1u);
        uint16_t wCtrlID = 0;
        EXPECT_TRUE(m.GetTargetScannerItem(1)->pIoObject->GetCtrlID(&wCtrlID));
        EXPECT_EQ(wCtrlID, c.wCtrlID);
    }
}

TEST_F(ScannerManagerTest, ItemsStartWithTheirDefaults)
{
    gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "")};
    const CScannerManagerScannerItem& item = *Enumerate().GetTargetScannerItem(1);
    EXPECT_EQ(item.blOpened, 0);
    EXPECT_TRUE(item.Gamma.empty());
    for (uint8_t b : item.bPaddingValue)
        EXPECT_EQ(b, 220);
    for (int32_t l : item.lBackground)
        EXPECT_EQ(l, -1);
    EXPECT_DOUBLE_EQ(item.dGrayWeight[0], 0.299);
    EXPECT_DOUBLE_EQ(item.dGrayWeight[1], 0.587);
    EXPECT_DOUBLE_EQ(item.dGrayWeight[2], 0.114);
    EXPECT_EQ(item.bDQT_Y[0], 16);
    EXPECT_EQ(item.bDQT_C[63], 99);
    EXPECT_EQ(item.lLastError, 0);
    EXPECT_EQ(item.pImprinter, nullptr);
}

TEST_F(ScannerManagerTest, DevicesWithoutACommandObjectAreLeftOut)
{
    gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "A"), Device(LX_INTERFACE_USB, kPid, "B")};
    gRefusedCreates = 1;
    Enumerate();
    EXPECT_EQ(Names(), std::vector<std::string>{"1 usb:0x04C5:0x10AB:B"});
}

TEST_F(ScannerManagerTest, OnlyHandlesUpTo127AreGiven)
{
    for (int i = 0; i < 130; ++i)
        gUsbDevices.push_back(Device(LX_INTERFACE_USB, kPid, std::to_string(i).c_str()));
    CScannerManager& m = Enumerate();
    EXPECT_EQ(m.GetItemCount(), LX_MAX_HANDLE);
    EXPECT_NE(m.GetTargetScannerItem(127), nullptr);
    EXPECT_EQ(m.GetTargetScannerItem(128), nullptr);
}

TEST_F(ScannerManagerTest, TargetIdsFindDevices)
{
    gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "Ab-1"), Device(LX_INTERFACE_USB, kPid, "Cd-2")};
    CScannerManager& m = Enumerate();
    struct Case {
        const char* pszTarget;
        bool blFound;
        uint32_t dwHandle;
    } cases[] = {
        {nullptr, true, 1},
        {"", true, 1},                          // the empty second name of every node
        {"usb:0x04C5:0x10AB:Cd-2", true, 2},
        {"USB:0X04C5:0X10AB:CD-2", true, 2},    // any letter case
        {"usb:0x04c5:0x10ab:ab-1", true, 1},
        {"usb:0x04C5:0x10AB", false, 0},        // the serial is part of the name
        {"usb:0x04C5:0x10AB:Cd-2:", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t dwHandle = 0;
        EXPECT_EQ(m.FindDeviceHandle(c.pszTarget, &dwHandle), c.blFound) << (c.pszTarget ? c.pszTarget : "null");
        EXPECT_EQ(dwHandle, c.dwHandle) << (c.pszTarget ? c.pszTarget : "null");
    }
}

TEST_F(ScannerManagerTest, NoDeviceGivesAnEmptyListAndNoHandle)
{
    CScannerManager& m = Enumerate();
    uint32_t dwHandle = 0;
    EXPECT_FALSE(m.FindDeviceHandle(nullptr, &dwHandle));

    DEVLIST* pList = nullptr;
    uint32_t dwCount = 7;
    ASSERT_EQ(m.GetDeviceInformationArray(&pList, &dwCount), LX_OK);
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(+pList->wVersion, 200);
    EXPECT_EQ(+pList->pFirst, nullptr);
    EXPECT_EQ(dwCount, 0u);
    EXPECT_EQ(pMemManager->GetUsedCount(), 1u);
    FreeList(pList);
}

TEST_F(ScannerManagerTest, DeviceListHoldsEveryDeviceInBlocksOfTheRegistry)
{
    gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "S-1", "First")};
    gNetDevices = {Device(LX_INTERFACE_VIRTUAL, kPid, "", "Second")};
    CScannerManager& m = Enumerate();
    DEVLIST* pList = nullptr;
    uint32_t dwCount = 0;
    ASSERT_EQ(m.GetDeviceInformationArray(&pList, &dwCount), LX_OK);
    ASSERT_EQ(dwCount, 2u);

    // The packed layout, read as a host reads it.
    uint8_t bHeader[10];
    std::memcpy(bHeader, pList, sizeof bHeader);
    EXPECT_EQ(bHeader[0] | bHeader[1] << 8, 200);
    DEVLIST_ELEMENT* e = pList->pFirst;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(+e[0].pNext, &e[1]);
    EXPECT_EQ(+e[1].pNext, nullptr);
    EXPECT_STREQ(e[0].DeviceName, "usb:0x04C5:0x10AB:S-1");
    EXPECT_STREQ(e[0].ModelName, "First");
    EXPECT_STREQ(e[0].SerialNumber, "S-1");
    EXPECT_STREQ(e[0].Interface, "usb");
    EXPECT_STREQ(e[1].DeviceName, "virtual:0x04C5:0x10AB");
    EXPECT_STREQ(e[1].VendorName, "Vendor");
    EXPECT_STREQ(e[1].Interface, "virtual");
    EXPECT_EQ(+e[1].VID, kVid);
    EXPECT_EQ(+e[1].PID, kPid);
    EXPECT_EQ(+e[1].Address, nullptr);

    // Header, element block and five texts per device.
    EXPECT_EQ(pMemManager->GetUsedCount(), 2u + 2u * 5u);
    uint32_t dwSize = 0;
    ASSERT_TRUE(pMemManager->FindMem(e[1].DeviceName, &dwSize));
    EXPECT_EQ(dwSize, 256u);
    FreeList(pList);
    EXPECT_EQ(pMemManager->GetUsedCount(), 0u);
}

TEST_F(ScannerManagerTest, ListHandedBackIsRefilledInPlace)
{
    gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "S-1"), Device(LX_INTERFACE_USB, kPid, "S-2")};
    CScannerManager& m = Enumerate();
    DEVLIST* pList = nullptr;
    uint32_t dwCount = 0;
    ASSERT_EQ(m.GetDeviceInformationArray(&pList, &dwCount), LX_OK);
    DEVLIST* const pSame = pList;
    const DEVLIST_ELEMENT before[2] = {pList->pFirst[0], pList->pFirst[1]};
    std::strcpy(pList->pFirst[1].DeviceName, "scribbled");
    const uint32_t dwBlocks = pMemManager->GetUsedCount();

    dwCount = 0;
    ASSERT_EQ(m.GetDeviceInformationArray(&pList, &dwCount), LX_OK);
    EXPECT_EQ(pList, pSame);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(std::memcmp(pList->pFirst, before, sizeof before), 0);
    EXPECT_STREQ(pList->pFirst[1].DeviceName, "usb:0x04C5:0x10AB:S-2");
    EXPECT_EQ(pMemManager->GetUsedCount(), dwBlocks);
    FreeList(pList);
}

// A list is written through only when this driver made it for these devices.
TEST_F(ScannerManagerTest, ForeignOrAlteredListsAreRefused)
{
    gUsbDevices = {Device(LX_INTERFACE_USB, kPid, "S-1"), Device(LX_INTERFACE_USB, kPid, "S-2")};
    CScannerManager& m = Enumerate();
    struct Case {
        const char* name;
        void (*alter)(DEVLIST& list, DEVLIST_ELEMENT* pSpare);
    } cases[] = {
        {"version", [](DEVLIST& l, DEVLIST_ELEMENT*) { l.wVersion = 100; }},
        {"one element less", [](DEVLIST& l, DEVLIST_ELEMENT*) { l.pFirst[0].pNext = nullptr; }},
        {"elements elsewhere", [](DEVLIST& l, DEVLIST_ELEMENT* pSpare) { l.pFirst = pSpare; }},
        {"a short text block", [](DEVLIST& l, DEVLIST_ELEMENT*) { l.pFirst[1].DeviceName = l.pFirst[1].Interface; }},
        {"a text of the host", [](DEVLIST& l, DEVLIST_ELEMENT* pSpare) {
             l.pFirst[0].ModelName = reinterpret_cast<char*>(pSpare);
         }},
    };
    for (const Case& c : cases) {
        DEVLIST* pList = nullptr;
        uint32_t dwCount = 0;
        ASSERT_EQ(m.GetDeviceInformationArray(&pList, &dwCount), LX_OK);
        const DEVLIST saved = *pList;
        const DEVLIST_ELEMENT savedElements[2] = {pList->pFirst[0], pList->pFirst[1]};
        DEVLIST_ELEMENT spare[2] = {};
        c.alter(*pList, spare);
        const DEVLIST altered = *pList;
        EXPECT_EQ(m.GetDeviceInformationArray(&pList, &dwCount), LX_ERR_PARAMETER) << c.name;
        EXPECT_EQ(dwCount, 0u) << c.name;
        EXPECT_EQ(std::memcmp(pList, &altered, sizeof altered), 0) << c.name;
        *pList = saved;
        std::memcpy(pList->pFirst, savedElements, sizeof savedElements);
        FreeList(pList);
    }

    // A header the registry never gave out is not written either.
    DEVLIST onStack{200, nullptr};
    DEVLIST* pList = &onStack;
    uint32_t dwCount = 0;
    EXPECT_EQ(m.GetDeviceInformationArray(&pList, &dwCount), LX_ERR_PARAMETER);
    EXPECT_EQ(pList, &onStack);
}

TEST_F(ScannerManagerTest, LongTextsAreCutToTheirBlocks)
{
    LxDrvDeviceInformation r = Device(LX_INTERFACE_TCPIP, kPid, "");
    r.Ids.Tcp.dwAddress = 0x0100007F;
    r.Ids.Tcp.wPort = 65535;
    // Every text fills its field without a terminator.
    std::memset(r.VendorName, 'V', sizeof r.VendorName);
    std::memset(r.ModelName, 'M', sizeof r.ModelName);
    std::memset(r.SerialNumber, 'S', sizeof r.SerialNumber);
    gNetDevices = {r};
    CDeviceDescription rows[] = {
        {"COsprey", {}, "", LX_INTERFACE_TCPIP, {}, &COsprey::Create},
        {"?", {}, "", LX_INTERFACE_NONE, {}, nullptr},
    };
    manager = std::make_unique<CScannerManager>(kTransports, rows);
    DEVLIST* pList = nullptr;
    uint32_t dwCount = 0;
    ASSERT_EQ(manager->GetDeviceInformationArray(&pList, &dwCount), LX_OK);
    ASSERT_EQ(dwCount, 1u);
    const DEVLIST_ELEMENT& e = *pList->pFirst;
    EXPECT_EQ(std::strlen(e.DeviceName), 255u);
    EXPECT_EQ(std::string(e.DeviceName, 27), "tcpip:127.0.0.1:65535:VVVVV");
    EXPECT_EQ(std::string(e.VendorName), std::string(63, 'V'));
    EXPECT_EQ(std::string(e.ModelName), std::string(63, 'M'));
    EXPECT_EQ(std::string(e.SerialNumber), std::string(127, 'S'));
    FreeList(pList);
}
