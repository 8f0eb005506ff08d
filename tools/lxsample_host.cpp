// A sample host of liblxdrv.so: loads the driver with dlopen, lists the
// devices it finds, opens one (the given id text, else the first) and prints
// its ability record; with --scan it then scans a job of the feeder's sheets,
// both sides with --duplex, into image files of the folder: PNM for raw
// pages, JFIF for JPEG transfer (--jpeg, front sides). It uses nothing but
// the driver's exported C API.
//
//     lxsample_host LIBRARY [--scan FOLDER [--duplex | --jpeg] [--width PIXELS --lines LINES]] [DEVICE-ID]
#include "LxDriverLibrary.h"

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Drives one session with the driver: main reads the options, loads the library and initializes
// it, then Run lists the devices, opens one, prints its record and may hand over to ScanJob. For
// each page ScanJob passes OnScanData to the driver and sleeps until that callback marks the page
// as ended in a shared PageSink, whose mutex guards the exchange. The collected bytes then become
// one file. Each driver call passes kCtrlId as its first argument. The exit code is 0 for success,
// 1 for a failed step and 2 for wrong usage.
constexpr uint32_t kCtrlId = 0x0001;

// Returns 1, so a caller can report a failed step and leave with the exit code in one statement.
int Fail(const char* pszStep, long lStatus)
{
    std::fprintf(stderr, "lxsample_host: %s failed: %ld\n", pszStep, lStatus);
    return 1;
}

void PrintDevices(const DEVLIST& list, uint64_t qwCount)
{
    std::printf("Devices found: %" PRIu64 "\n", qwCount);
    int n = 0;
    // The null pNext ends the walk, not the count, which is only printed.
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
    // The record itself gives the number of valid entries in this list.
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
    // The strings go first, because their pointers are stored in the elements. The elements get a
    // single MemFree, on the first one, and only after the loop has read each pNext; freeing it
    // earlier would leave the walk reading released memory.
    DEVLIST_ELEMENT* pFirst = pList->pFirst;
    for (DEVLIST_ELEMENT* e = pFirst; e; e = e->pNext)
        for (char* p : {e->DeviceName, e->VendorName, e->ModelName, e->SerialNumber, e->Interface})
            d.MemFree(kCtrlId, p);
    d.MemFree(kCtrlId, pFirst);
    d.MemFree(kCtrlId, pList);
}

// The five strings must go before the record, since the pointers to them are read from it.
void FreeAbility(const LxDriverLibrary& d, SCANNERDEVICEABILITY_UNION* p)
{
    for (char* psz : {p->pszInquiryText[0], p->pszInquiryText[1], p->pszInquiryText[2], p->pszInterface,
                      p->pszInterfaceSpeed})
        d.MemFree(kCtrlId, psz);
    d.MemFree(kCtrlId, p);
}

// What the host asks to scan.
struct ScanRequest {
    std::string folder;            // empty: no scan
    bool blDuplex = false;
    bool blJpeg = false;           // JPEG transfer: the device's strips, one JFIF a page
    int32_t lPixels = 1240;        // A4 width at 150 dpi
    // A4 height at the same resolution: 297 mm / 25.4 * 150 = 1753.9, rounded to 1754. Both
    // defaults fit the fixed 150 dpi that ScanJob sets.
    int32_t lLines = 1754;
};

// One page as the callback receives it.
struct PageSink {
    uint32_t dwHandle = 0;         // first member: the callback finds the sink through the handle pointer
    // Guards the fields below, which the callback fills while ScanJob waits for them.
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<uint8_t> bytes;
    // Sum of the line counts delivered with data; it becomes the height in the PNM header.
    int64_t lLines = 0;
    // Zero while no error has been seen, otherwise the code that ScanJob reports.
    int64_t lStatus = 0;
    // The condition ScanJob waits for, set by an end code as well as by an error.
    bool blEnded = false;
};

// These three codes finish a page normally, so they do not go into lStatus.
bool IsEndCode(int64_t c)
{
    return c == -2022 || c == -2038 || c == -2045;
}

// Stores a block of data, then looks at the status codes that came with it, all under the sink's
// mutex. It returns 0 in each case and leaves errors to ScanJob, which reads them from the sink.
long OnScanData(uint32_t, uint32_t* pHandle, uint8_t* pData, uint32_t dwSize, int64_t lLines, int64_t,
                STATUSLIST* pList)
{
    // StartScan was given the address of dwHandle, which is also the address of the sink. A member
    // placed before dwHandle would make this cast point to the wrong place.
    PageSink& sink = *reinterpret_cast<PageSink*>(pHandle);
    std::lock_guard<std::mutex> lock(sink.mutex);
    // An error comes without data, whatever the size says.
    const bool blData = pData && dwSize != 0 && dwSize != UINT32_MAX;
    if (blData) {
        // Data is taken before the codes are read, so a last block that arrives together with an
        // end code is still part of the page.
        sink.bytes.insert(sink.bytes.end(), pData, pData + dwSize);
        if (lLines > 0)
            sink.lLines += lLines;
    }
    // An end code counts with or without data. The other codes count as errors only in a call
    // without data, and three of them are ignored even there: -2039 without data changes nothing,
    // while -9 without data is stored in lStatus.
    for (int64_t c : pList->lCode) {
        if (IsEndCode(c))
            sink.blEnded = true;
        else if (c != 0 && c != -2039 && c != -3101 && c != -2033 && !blData)
            sink.lStatus = c;
    }
    // No end code need follow an error, so the error itself has to end the page; otherwise ScanJob
    // would sit out its full wait.
    if (!blData && sink.lStatus != 0)
        sink.blEnded = true;
    if (sink.blEnded)
        sink.cond.notify_all();
    return 0;
}

// Writes a binary PNM with a maximum sample value of 255: P6 with three bytes a pixel for colour,
// P5 with one for gray. Bytes beyond width * lines * channels are left out, so the data does not
// exceed what the header promises. At 1240 x 1754 gray that limit is 2174960 bytes.
bool WritePnm(const std::string& path, const std::vector<uint8_t>& bytes, int32_t lPixels, int64_t lLines, bool blColor)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "%s\n%d %" PRId64 "\n255\n", blColor ? "P6" : "P5", lPixels, lLines);
    const size_t n = size_t(lPixels) * size_t(lLines) * (blColor ? 3 : 1);
    const bool ok = std::fwrite(bytes.data(), 1, std::min(n, bytes.size()), f) == std::min(n, bytes.size());
    // fclose stands first so that it runs even after a failed write. Its result matters, because
    // buffered data may reach the disk only here.
    return std::fclose(f) == 0 && ok;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Scans the sheets of the feeder, page after page, until the feeder is empty.
int ScanJob(const LxDriverLibrary& d, uint32_t dwHandle, const ScanRequest& r)
{
    // Starts from zeros, so a field not set below reaches the driver as 0.
    SCANPARAMETER_UNION p{};
    p.Version = 200;
    p.Size = sizeof p;
    p.BaseRes = 150;
    p.XRes = p.YRes = 150;
    // Base and scan resolution are both 150, so the same numbers serve as the size and as the
    // pixel and line counts.
    p.Width = p.PixelNum = r.lPixels;
    p.Length = p.LineNum = r.lLines;
    p.BitsPerPixel = 8;
    // Gray at 8 bits takes one byte a pixel, with no padding at the end of a line.
    p.BytesPerLine = r.lPixels;
    p.ScanMode = r.blJpeg ? 0x6000002 : 2;  // 8-bit gray, JPEG transfer or raw
    p.ScanMethod = r.blDuplex ? 4 : 1;     // feeder, both sides or the front
    long lRet = d.SetParameter(kCtrlId, &dwHandle, &p);
    if (lRet != 0)
        return Fail("LXSetParameter", lRet);
    lRet = d.StartJob(kCtrlId, &dwHandle);
    if (lRet != 0)
        return Fail("LXStartJob", lRet);
    // Room for 64 lines a block: 1240 * 64 = 79360 bytes.
    const uint32_t kBlock = static_cast<uint32_t>(p.BytesPerLine) * 64;
    // The top byte of the mode tells JPEG from raw: 0x6000002 >> 24 is 6, 2 >> 24 is 0. It is
    // taken from p after SetParameter, so a mode changed there would also decide the file type.
    const bool blJpeg = (p.ScanMode >> 24) >= 3 && (p.ScanMode >> 24) <= 6;
    int nPage = 0;
    for (;;) {
        // A fresh sink for each page starts with no bytes, no lines and no end mark. It lives
        // until after StopScan, as the driver was given a pointer into it.
        PageSink sink;
        sink.dwHandle = dwHandle;
        lRet = d.StartScan(kCtrlId, &sink.dwHandle, &OnScanData, kBlock);
        // On the first page the same code falls through to the error below: a job that finds no
        // sheet at all has failed.
        if (lRet == -2015 && nPage > 0)
            break;                          // the feeder is empty: the job is done
        if (lRet != 0)
            return Fail("LXStartScan", lRet);
        {
            std::unique_lock<std::mutex> lock(sink.mutex);
            // The predicate covers a page that ended before the wait began, as well as spurious
            // wakeups.
            sink.cond.wait_for(lock, std::chrono::seconds(60), [&] { return sink.blEnded; });
        }
        // The block above has released the mutex by now. Holding it here could deadlock if
        // StopScan waited for a callback that needs it.
        lRet = d.StopScan(kCtrlId, &sink.dwHandle, 0);
        // Declared after the sink, so the lock is released before the sink's mutex is destroyed.
        std::lock_guard<std::mutex> lock(sink.mutex);
        // The page's own error is reported in preference to the result of StopScan.
        if (sink.lStatus != 0 || lRet != 0)
            return Fail("the page", sink.lStatus != 0 ? sink.lStatus : lRet);
        ++nPage;
        const char* pszSide = !r.blDuplex ? "" : nPage % 2 ? "-front" : "-rear";
        char szName[64];
        // With duplex two pages share a sheet number: pages 3 and 4 give (3 + 1) / 2 = 2 and (4 +
        // 1) / 2 = 2, so page-002-front and page-002-rear. Otherwise page 3 is simply page-003.
        std::snprintf(szName, sizeof szName, "page-%03d%s.%s", (nPage + (r.blDuplex ? 1 : 0)) / (r.blDuplex ? 2 : 1),
                      pszSide, blJpeg ? "jpg" : "pnm");
        const std::string path = r.folder + "/" + szName;
        const bool ok = blJpeg ? WriteBytes(path, sink.bytes) : WritePnm(path, sink.bytes, r.lPixels, sink.lLines, false);
        if (!ok) {
            std::fprintf(stderr, "lxsample_host: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("Page %d%s: %d x %" PRId64 " gray, %zu bytes -> %s\n", nPage,
                    !r.blDuplex ? "" : nPage % 2 ? " (front)" : " (rear)", r.lPixels, sink.lLines, sink.bytes.size(),
                    path.c_str());
        std::fflush(stdout);
    }
    // With duplex this counts sides, not sheets.
    std::printf("Scanned %d pages into %s\n", nPage, r.folder.c_str());
    return 0;
}

int Run(const LxDriverLibrary& d, const char* pszTarget, const ScanRequest& request)
{
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    long lRet = d.GetDeviceList(kCtrlId, &pList, &qwCount);
    if (lRet != 0)
        return Fail("LXGetDeviceList", lRet);
    PrintDevices(*pList, qwCount);
    // The list is needed only for printing; the device is opened by its id text, not by an
    // element.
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
    // The record is printed and freed only on success. A failure sets the exit code, which also
    // skips the scan.
    int iExit = lRet == 0 ? 0 : Fail("LXGetDeviceAbility", lRet);
    if (iExit == 0 && !request.folder.empty())
        iExit = ScanJob(d, dwHandle, request);
    // Reached after a failed ability query or scan too, so a device that was opened is closed
    // before the driver is terminated.
    d.TerminateDevice(kCtrlId, &dwHandle);
    return iExit;
}

} // namespace

int main(int argc, char** argv)
{
    ScanRequest request;
    const char* pszTarget = nullptr;
    // Without a library path the loop is skipped and the usage text printed, before argv[1] is
    // needed.
    bool blUsage = argc < 2;
    for (int i = 2; i < argc && !blUsage; ++i) {
        const std::string a = argv[i];
        // Tells whether a value follows. An option that lacks its value matches no branch, not
        // even the device id, since it starts with two dashes, and so ends as wrong usage.
        const bool more = i + 1 < argc;
        if (a == "--scan" && more)
            request.folder = argv[++i];
        else if (a == "--duplex")
            request.blDuplex = true;
        else if (a == "--jpeg")
            request.blJpeg = true;
        else if (a == "--width" && more)
            request.lPixels = std::atoi(argv[++i]);
        else if (a == "--lines" && more)
            request.lLines = std::atoi(argv[++i]);
        else if (!pszTarget && a.rfind("--", 0) != 0)
            pszTarget = argv[i];
        else
            blUsage = true;
    }
    // atoi gives 0 for text that is no number, so "--width abc" is rejected here as well.
    if (blUsage || request.lPixels <= 0 || request.lLines <= 0 || (request.blJpeg && request.blDuplex)) {
        std::fprintf(stderr,
                     "usage: lxsample_host LIBRARY [--scan FOLDER [--duplex | --jpeg] [--width PIXELS --lines LINES]] "
                     "[DEVICE-ID]\n");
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
    // The result is kept so that the driver is terminated whether or not the run succeeded.
    const int iExit = Run(driver, pszTarget, request);
    driver.TerminateDriver(kCtrlId);
    return iExit;
}
