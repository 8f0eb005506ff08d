// A sample host of liblxdrv.so: loads the driver with dlopen, lists the
// devices it finds, opens one (the given id text, else the first) and prints
// its ability record. It uses nothing but the driver's exported C API.
//
//     lxsample_host LIBRARY [DEVICE-ID]
#include "LxDriverLibrary.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kCtrlId = 0x0001;

int Fail(const char* pszStep, long lStatus)
{
    std::fprintf(stderr, "lxsample_host: %s failed: %ld\n", pszStep, lStatus);
    return 1;
}

void PrintDevices(const DEVLIST& list, uint64_t qwCount)
{
    std::printf("Devices found: %" PRIu64 "\n", qwCount);
    int n = 0;
    for (const DEVLIST_ELEMENT* e = list.pFirst; e; e = e->pNext) {
        std::printf("  %d. %s\n", ++n, e->DeviceName);
        std::printf("     vendor \"%s\", model \"%s\", serial \"%s\", interface %s, VID 0x%04X, PID 0x%04X\n",
                    e->VendorName, e->ModelName, e->SerialNumber, e->Interface, e->VID, e->PID);
    }
}

void PrintBytes(const char* pszLabel, const uint8_t* p, int n)
{
    std::printf("  %-22s:", pszLabel);
    for (int i = 0; i < n; ++i)
        std::printf(" %u", p[i]);
    std::printf("\n");
}

void PrintAbility(const SCANNERDEVICEABILITY_UNION& a)
{
    std::printf("Ability record: version %u, %u bytes\n", a.wVersion, a.wSize);
    std::printf("  %-22s: %s\n", "Vendor", a.pszInquiryText[0]);
    std::printf("  %-22s: %s\n", "Model", a.pszInquiryText[1]);
    std::printf("  %-22s: %s\n", "Firmware", a.pszInquiryText[2]);
    std::printf("  %-22s: %s / %s\n", "Interface", a.pszInterface, a.pszInterfaceSpeed);
    std::printf("  %-22s: %u\n", "Base value", a.wAbility16);
    std::printf("  %-22s: %u %u %u %u %u %u\n", "Dimensions", a.dwDimension[0], a.dwDimension[1], a.dwDimension[2],
                a.dwDimension[3], a.dwDimension[4], a.dwDimension[5]);
    std::printf("  %-22s: %u %u %u %u %u %u\n", "Ranges", a.wAbility36[0], a.wAbility36[1], a.wAbility36[2],
                a.wAbility36[3], a.wAbility36[4], a.wAbility36[5]);
    std::printf("  %-22s: 0x%02X\n", "Ability byte", a.bAbilityByte);
    std::printf("  %-22s: 0x%06X\n", "Scan modes", a.dwScanModeCaps);
    std::printf("  %-22s: 0x%04X\n", "Device type", a.dwDeviceType);
    std::printf("  %-22s: 0x%04X\n", "Light source", a.dwLightSource);
    std::printf("  %-22s: X %u, feeder %u, Y %u, minimum %u\n", "Resolutions", a.wMaxXRes, a.wMaxFeederRes,
                a.wMaxYRes, a.wMinRes);
    std::printf("  %-22s: %u\n", "Halftone patterns", a.bHalftoneCount);
    PrintBytes("Halftone pattern list", a.bHalftone, a.bHalftoneCount);
    std::printf("  %-22s: %u\n", "Second list", a.bListCount);
    PrintBytes("Pixel multiples", a.bPixelMultiple, 6);
    std::printf("  %-22s: %u %u %u %u\n", "Bytes 76-79", a.bInquiry76[0], a.bInquiry76[1], a.bInquiry78,
                a.bInquiry79);
    PrintBytes("Bytes 103-111", a.bInquiry103, 9);
    std::printf("  %-22s: A 0x%08X  B 0x%08X  C 0x%08X  D 0x%08X\n", "Ability words", a.dwAbilityA, a.dwAbilityB,
                a.dwAbilityC, a.dwAbilityD);
    std::printf("  %-22s: 0x%04X 0x%04X\n", "Words 121, 123", a.wAbility121, a.wAbility123);
    std::printf("  %-22s: X resolution %u, byte 7 0x%02X\n", "Extended table", a.wMaxXRes2, a.bEAT7);
}

// Every block the driver handed out goes back with LXMemFree.
void FreeList(const LxDriverLibrary& d, DEVLIST* pList)
{
    DEVLIST_ELEMENT* pFirst = pList->pFirst;
    for (DEVLIST_ELEMENT* e = pFirst; e; e = e->pNext)
        for (char* p : {e->DeviceName, e->VendorName, e->ModelName, e->SerialNumber, e->Interface})
            d.MemFree(kCtrlId, p);
    d.MemFree(kCtrlId, pFirst);
    d.MemFree(kCtrlId, pList);
}

void FreeAbility(const LxDriverLibrary& d, SCANNERDEVICEABILITY_UNION* p)
{
    for (char* psz : {p->pszInquiryText[0], p->pszInquiryText[1], p->pszInquiryText[2], p->pszInterface,
                      p->pszInterfaceSpeed})
        d.MemFree(kCtrlId, psz);
    d.MemFree(kCtrlId, p);
}

int Run(const LxDriverLibrary& d, const char* pszTarget)
{
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    long lRet = d.GetDeviceList(kCtrlId, &pList, &qwCount);
    if (lRet != 0)
        return Fail("LXGetDeviceList", lRet);
    PrintDevices(*pList, qwCount);
    FreeList(d, pList);

    uint32_t dwHandle = 0;
    lRet = d.InitializeDevice(kCtrlId, pszTarget, &dwHandle);
    if (lRet != 0)
        return Fail("LXInitializeDevice", lRet);
    std::printf("Opened %s as handle %u\n", pszTarget ? pszTarget : "the first device", dwHandle);

    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    lRet = d.GetDeviceAbility(kCtrlId, &dwHandle, &pAbility);
    if (lRet == 0) {
        PrintAbility(*pAbility);
        FreeAbility(d, pAbility);
    }
    d.TerminateDevice(kCtrlId, &dwHandle);
    return lRet == 0 ? 0 : Fail("LXGetDeviceAbility", lRet);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: lxsample_host LIBRARY [DEVICE-ID]\n");
        return 2;
    }
    const LxDriverLibrary driver(argv[1]);
    if (!driver.IsLoaded()) {
        std::fprintf(stderr, "lxsample_host: %s\n", driver.Error().c_str());
        return 1;
    }
    const long lRet = driver.InitializeDriver(kCtrlId);
    if (lRet != 0)
        return Fail("LXInitializeDriver", lRet);
    const int iExit = Run(driver, argc == 3 ? argv[2] : nullptr);
    driver.TerminateDriver(kCtrlId);
    return iExit;
}
