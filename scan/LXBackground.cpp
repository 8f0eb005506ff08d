// The background image the scanner sees behind the paper, read once and kept
// until a parameter it depends on changes.
#include "scan/LXDevicePrepare.h"

#include "core/CScannerManagerScannerItem.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "scan/CImageProcess.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kInquiryBaseRes = 16;
constexpr uint32_t kInquiryMaxWidth = 24;   // 24-bit

// Indices of the recorded host parameters.
enum { BG_XRES, BG_SCANMODE, BG_SCANMETHOD, BG_LINES };

// How the device gives the two sides of its background.
enum class Layout { OneSide, TwoReads, SideAfterSide, Units };

// Two sides come only from a device scan with ScanMethod 4. The result tells ReadBackground how to
// issue its reads and where the rear side lies in the data.
Layout ReadLayout(const CScanner& scanner, const SCANPARAMETER_UNION& device)
{
    if (device.ScanMethod != 4)
        return Layout::OneSide;
    switch (scanner.GetDuplexMode()) {
    case 1: return Layout::Units;
    case 2: case 3: case 5: return Layout::SideAfterSide;
    default: return Layout::TwoReads;   // 0, 4, 6, 7, and modes without a layout of their own
    }
}

// Device pixels of a background line; 0 when the inquiry gives no base resolution.
uint32_t BackgroundWidth(const CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& device)
{
    const CScanner& scanner = *item.pScanner;
    const uint32_t dwBoundary = std::max<uint32_t>(scanner.GetPixelBoundaryFWSide(device), 1);
    // With this feature the width follows the requested pixels instead of the inquiry: 1000 pixels
    // at a boundary of 32 give 992, and a negative count gives 0.
    if (scanner.GetFeature(DF_BackgroundWidthMultiple))
        return static_cast<uint32_t>(std::max(device.PixelNum, 0)) / dwBoundary * dwBoundary;
    LX_InquiryData_UNION inquiry;
    scanner.GetInquiryData(&inquiry);
    const uint32_t dwBaseRes = ReadDeviceWORD(inquiry.bData + kInquiryBaseRes);
    // The four-byte read starts one byte early so that its low three bytes are the 24-bit field;
    // the mask drops the byte in front of it.
    const uint32_t dwMaxWidth = ReadDeviceDWORD(inquiry.bData + kInquiryMaxWidth - 1) & 0xFFFFFF;
    if (dwBaseRes == 0)
        return 0;
    // Multiplying first, in 64 bits, avoids both early rounding and overflow. For example, a
    // maximum of 10200 at base resolution 1200, scanned at 300, gives 2550, which a boundary of 32
    // cuts to 2528.
    return static_cast<uint32_t>(uint64_t{dwMaxWidth} * device.XRes / dwBaseRes / dwBoundary * dwBoundary);
}

bool SameParameters(const CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host)
{
    return item.lBackground[BG_XRES] == host.XRes && item.lBackground[BG_SCANMODE] == static_cast<int32_t>(host.ScanMode) &&
           item.lBackground[BG_SCANMETHOD] == host.ScanMethod && item.lBackground[BG_LINES] == host.byBackgroundLines &&
           item.lBackgroundPixelNum == host.PixelNum;
}

// The pixel count compared by SameParameters is not stored here; GetBackgroundToBuffer sets it
// before it reads.
void Record(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host)
{
    item.lBackground[BG_XRES] = host.XRes;
    item.lBackground[BG_SCANMODE] = static_cast<int32_t>(host.ScanMode);
    item.lBackground[BG_SCANMETHOD] = host.ScanMethod;
    item.lBackground[BG_LINES] = host.byBackgroundLines;
    item.blBackgroundStale = false;
}

// The model's background chain of one side (2 front, 3 rear); null when it has no stages.
std::unique_ptr<CImageProcess> BackgroundChain(const CScannerManagerScannerItem& item, uint32_t dwSide, bool* pblFailed)
{
    uint32_t dwCount = 0;
    const CImageProcess_InitializeParameter* pList = nullptr;
    item.pScanner->GetImageProcessVariable(dwSide, &dwCount, &pList);
    if (dwCount == 0 || !pList)
        return nullptr;
    DbgPrintf(1, dwSide == 2 ? "Background Front Page Image Process Count = %i" : "Background Rear Page Image Process Count = %i",
              static_cast<int>(dwCount));
    auto pChain = std::make_unique<CImageProcess>();
    // The flag is raised but never cleared, so one flag can serve both sides. The chain is
    // returned even then, and the caller must test the flag before using it.
    if (!pChain->Initialize(dwCount, pList))
        *pblFailed = true;
    return pChain;
}

// One side's device bytes into its part of the background, through the side's
// chain when there is one; cut to the part, zero where the data end.
bool PutSide(CImageProcess* pChain, const uint8_t* pData, uint32_t dwSize, uint8_t* pPart, uint32_t dwPart)
{
    if (pChain) {
        const uint8_t* pOut = nullptr;
        uint32_t dwOut = 0;
        if (!pChain->Reset() || !pChain->Process(pData, dwSize, &pOut, &dwOut))
            return false;
        pData = pOut, dwSize = dwOut;
    }
    const uint32_t n = std::min(dwSize, dwPart);
    std::copy(pData, pData + n, pPart);
    std::fill(pPart + n, pPart + dwPart, 0);
    return true;
}

// Reads the device's background into the item's buffer; false on a failed read or chain.
bool ReadBackground(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host,
                    const SCANPARAMETER_UNION& device)
{
    IoObject& io = *item.pIoObject;
    const uint32_t w = BackgroundWidth(item, device);
    if (w == 0)
        return false;
    // Bytes of one side: 24 bits by 2528 pixels are 7584 bytes a line, so 8 lines take 60672. The
    // 64-bit result lets the check below refuse sizes whose sides together exceed 32 bits.
    const uint64_t r64 = uint64_t{device.BitsPerPixel} * w / 8 * device.byBackgroundLines;
    const Layout layout = ReadLayout(*item.pScanner, device);
    const bool blTwoSides = layout != Layout::OneSide;
    if (r64 == 0 || r64 * (blTwoSides ? 2 : 1) > UINT32_MAX)
        return false;
    const uint32_t r = static_cast<uint32_t>(r64);

    bool blChainFailed = false;
    std::unique_ptr<CImageProcess> pFront = BackgroundChain(item, 2, &blChainFailed);
    // The rear chain depends on what the host wants, not on what the device gives. A host with
    // ScanMethod 5 gets its rear data through the front chain.
    std::unique_ptr<CImageProcess> pRear = host.ScanMethod == 4 ? BackgroundChain(item, 3, &blChainFailed) : nullptr;
    if (blChainFailed)
        return false;

    // Front side at 0, rear side at r.
    std::vector<uint8_t> data(size_t{r} * (blTwoSides ? 2 : 1));
    bool blRead;
    if (layout == Layout::TwoReads)
        blRead = io.Read(data.data(), r, LX_DATATYPE_BACKGROUND) && io.Read(data.data() + r, r, LX_DATATYPE_BACKGROUND);
    else
        blRead = io.Read(data.data(), static_cast<uint32_t>(data.size()), LX_DATATYPE_BACKGROUND);
    if (!blRead)
        return false;
    if (layout == Layout::Units) {
        uint8_t bKind = 0;
        uint32_t dwUnit = 0;
        item.pScanner->GetDeMuxDuplexInformation(&bKind, &dwUnit);
        // Kind 1 counts the unit in lines, so it is turned into bytes; for other kinds the unit is
        // used as bytes unchanged.
        if (bKind == 1)
            dwUnit *= device.BitsPerPixel * static_cast<uint32_t>(std::max(device.PixelNum, 0)) / 8;
        // A unit of zero would never advance the loop below.
        if (dwUnit == 0)
            return false;
        std::vector<uint8_t> sides(data.size());
        // Units alternate between front and rear, and out[] holds the next write position of each.
        // With r = 100 and a unit of 50, bytes 0-49 go to 0, 50-99 to 100, 100-149 to 50 and
        // 150-199 to 150. The minimum stops a unit at the end of the data and at the end of its
        // side.
        for (uint32_t at = 0, side = 0, out[2] = {0, r}; at < data.size(); at += dwUnit, side ^= 1) {
            const uint32_t n = std::min<uint32_t>({dwUnit, static_cast<uint32_t>(data.size()) - at,
                                                   (side ? 2 * r : r) - out[side]});
            std::copy_n(data.begin() + at, n, sides.begin() + out[side]);
            out[side] += n;
        }
        data.swap(sides);
    }

    const uint32_t s = item.dwBackgroundSize;
    const bool blRearOnly = device.ScanMethod == 4 && host.ScanMethod == 5;
    // The device scanned both sides but the background has a single part, so the rear half goes to
    // its start.
    if (blRearOnly)
        return PutSide(pFront.get(), data.data() + r, r, item.Background.data(), s);
    if (!PutSide(pFront.get(), data.data(), r, item.Background.data(), s))
        return false;
    // When the device gave one side only, both parts are filled from the same bytes, each through
    // its own chain.
    if (host.ScanMethod == 4)
        return PutSide(pRear.get(), blTwoSides ? data.data() + r : data.data(), r, item.Background.data() + s, s);
    return true;
}

} // namespace

int GetBackgroundToBuffer(CScannerManagerScannerItem& item)
{
    SCANPARAMETER_UNION host, device;
    item.pScanner->GetAPScanParameter(&host);
    item.pScanner->GetNewScanParameter(&device);
    // An empty buffer or the invalid mark forces another read even when the parameters have not
    // changed.
    const bool blKeep = !item.Background.empty() && SameParameters(item, host) && !item.blBackgroundStale &&
                        !item.blBackgroundInvalid;
    if (!blKeep) {
        item.lBackgroundPixelNum = host.PixelNum;
        // One side in the host's pixel format, but with the device's number of lines.
        const uint64_t s = uint64_t{host.BitsPerPixel} * static_cast<uint32_t>(std::max(host.PixelNum, 0)) / 8 *
                           device.byBackgroundLines;
        const uint32_t m = LxScanModeBase(host.ScanMode);
        const bool blOneBit = m == 0 || m == 1 || m == 3 || m == 5;
        // One-bit modes read no background. The upper limit leaves room for two sides within 32
        // bits.
        if (s != 0 && !blOneBit && s <= UINT32_MAX / 2) {
            try {
                item.dwBackgroundSize = static_cast<uint32_t>(s);
                item.Background.assign(size_t{item.dwBackgroundSize} * (host.ScanMethod == 4 ? 2 : 1), 0);
                const bool blRead = ReadBackground(item, host, device);
                item.blBackgroundInvalid = !blRead;
                // The front part may already be written when the rear one fails, so the whole
                // buffer is cleared.
                if (!blRead)
                    std::fill(item.Background.begin(), item.Background.end(), 0);
            } catch (const std::bad_alloc&) {
                std::vector<uint8_t>().swap(item.Background);
                item.dwBackgroundSize = 0;
            }
        }
    }
    Record(item, host);
    return 1;
}

// Makes the next GetBackgroundToBuffer read the device again. Swapping with an empty vector gives
// the memory back, which clear() need not do.
void DoClearBackground(CScannerManagerScannerItem& item)
{
    std::vector<uint8_t>().swap(item.Background);
    item.dwBackgroundSize = 0;
    std::fill(item.lBackground, item.lBackground + 4, -1);
    item.blBackgroundStale = true;
}
