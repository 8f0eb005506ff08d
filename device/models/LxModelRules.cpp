// The model rules of the device scan-parameter derivation: the resolution the
// device scans natively, the modes the driver makes itself, the device's
// compressed kinds, and the pixel count with its scaling or cut.
#include "device/models/LxModelRules.h"

#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "device/CScanner.h"

namespace {

constexpr uint16_t kDeviceJPEGCompression = 0x84;
constexpr uint8_t kColorTransferBit = 0x10;   // inquiry byte 52
constexpr uint8_t kGrayTransferBit = 0x01;    // inquiry byte 51
// Bytes per pair: two 16-bit words, X and then Y.
constexpr uint32_t kResPairEntry = 4;

bool IsKept(const LxSnapTable& table, uint16_t wRes)
{
    // Zero marks an unused slot, so it must not match a request of 0.
    for (uint16_t w : table.wKept)
        if (w != 0 && w == wRes)
            return true;
    return false;
}

// True when the resolution changed.
bool Snap(const LxSnapTable& table, SCANPARAMETER_UNION& d)
{
    // Only XRes is compared; a kept request also keeps the host's YRes.
    if (IsKept(table, d.XRes))
        return false;
    // The first row that fits wins, so rows must rise and end with kSnapAbove. In kSnapC, 240
    // passes the 200 row and takes 300 x 300 from the 299 row.
    for (const LxSnapRow& row : table.Rows) {
        if (d.XRes <= row.wUpTo) {
            d.XRes = row.wX;
            d.YRes = row.wY;
            break;
        }
    }
    // This also holds when the row returns the requested value: kSnapD does not list 200 as kept,
    // so 200 x 200 still counts as changed.
    return true;
}

// "LLDScanRealRaw" of the debug configuration: the device sends raw lines, not its JPEG.
bool DeviceSendsRaw()
{
    long lValue = 0;
    return DbgReadConfigValue("LLDScanRealRaw", &lValue) && lValue != 0;
}

struct ResPair {
    uint16_t wX;
    uint16_t wY;
};

ResPair PairAt(const uint8_t* pTable, uint32_t n)
{
    // The pairs follow a one-byte count: pair 2 has its X at offset 9 and its Y at 11.
    return {ReadDeviceWORD(pTable + 1 + kResPairEntry * n), ReadDeviceWORD(pTable + 3 + kResPairEntry * n)};
}

} // namespace

// Builds m_NewScanParameter from the host's request. Resolution and mode must be settled first,
// because the pixel count, line size and cuts are computed from them.
void CScanner::DeriveScanParameter(const LxModelRule& rule)
{
    const SCANPARAMETER_UNION& h = m_APScanParameter;
    SCANPARAMETER_UNION& d = m_NewScanParameter;
    StartDerivation();
    bool blRecompute = false;

    if (rule.pSnap) {
        blRecompute = m_blScaling = Snap(*rule.pSnap, d);
    } else if (ChooseDynamicResolution(d)) {
        // The pair search sets m_blScaling itself, so it is only read here.
        blRecompute = m_blScaling;
    } else {
        // Without a usable device pair, kSnapC replaces the dynamic choice, and its result
        // overwrites m_blScaling.
        blRecompute = m_blScaling = Snap(kSnapC, d);
    }

    // The driver makes these kinds from 8-bit gray. This runs before the JPEG step, so that gray
    // can still become gray JPEG.
    if ((d.ScanMode == LX_SCANMODE_HALFTONE && GetFeature(DF_DriverHalftone)) ||
        (d.ScanMode == LX_SCANMODE_DIFFUSION && GetFeature(DF_DriverErrorDiffusion))) {
        d.ScanMode = LX_SCANMODE_GRAY;
        d.BitsPerPixel = 8;
        d.DitherIndex = 0;
        blRecompute = true;
    }
    // Infrared and ultraviolet requests are scanned as 24-bit colour kinds that carry the extra
    // channels.
    if (rule.blIRUV) {
        uint32_t dwColor = 0;
        if (d.ScanMode == LX_SCANMODE_INFRARED || d.ScanMode == LX_SCANMODE_GRAY_IR)
            dwColor = LX_SCANMODE_COLOR_IR;
        else if (d.ScanMode == LX_SCANMODE_UV_IR || d.ScanMode == LX_SCANMODE_IR_UV ||
                 d.ScanMode == LX_SCANMODE_GRAY_IR_UV)
            dwColor = LX_SCANMODE_COLOR_IR_UV;
        if (dwColor) {
            d.ScanMode = dwColor;
            d.BitsPerPixel = 24;
            blRecompute = true;
        }
    }
    // Rule, feature table and debug setting must all allow device JPEG; the inquiry bits below
    // then decide for colour and gray separately.
    if (rule.blDeviceJPEG && GetFeature(DF_DeviceJPEG) && !DeviceSendsRaw()) {
        if (d.ScanMode == LX_SCANMODE_COLOR && (m_Inquiry.Ver2.bScanModeCaps[1] & kColorTransferBit)) {
            d.ScanMode = rule.dwColorJPEGKind;
            d.BitsPerPixel = 24;
            d.Compression = kDeviceJPEGCompression;
            blRecompute = true;
        } else if (d.ScanMode == LX_SCANMODE_GRAY && (m_Inquiry.Ver2.bScanModeCaps[0] & kGrayTransferBit)) {
            d.ScanMode = LX_SCANMODE_GRAY_JPEG;
            d.BitsPerPixel = 8;
            d.Compression = kDeviceJPEGCompression;
            blRecompute = true;
        }
    }

    // The models that make infrared and ultraviolet align to the host's mode.
    const SCANPARAMETER_UNION& aligned = rule.blIRUV ? h : d;
    const uint32_t dwBase = LxScanModeBase(aligned.ScanMode);
    // Mode bases above LX_SCANMODE_ULTRAVIOLET use multiple 1, which makes the rounding below a
    // no-op.
    const int64_t g = dwBase <= LX_SCANMODE_ULTRAVIOLET ? DevicePixelMultiple(dwBase, aligned.BitsPerPixel) : 1;

    // With resolution and mode unchanged, the pixel count is touched only if the model demands a
    // multiple and the count misses it.
    if (blRecompute || (GetFeature(DF_FixedPixelMultiple) && d.PixelNum % g != 0)) {
        // Width counts in 300ths: 2550 at XRes 200 gives 1700 pixels. The 64-bit product cannot
        // overflow.
        int64_t n = int64_t(d.XRes) * d.Width / 300;
        // With g = 32, 1700 rounds up to 1728 or down to 1696.
        n = rule.blRoundDown ? n / g * g : (n + g - 1) / g * g;
        // Without scaling, surplus pixels are cut off: 1728 against 1700 requested adds 28 to one
        // side. A shortfall cannot be cut, so it turns scaling on.
        if (!m_blScaling) {
            if (n < h.PixelNum)
                m_blScaling = true;
            else if (rule.blCutSplit && d.ScanMethod != 0)
                m_dwLeftCut += static_cast<uint32_t>(n - h.PixelNum);
            else
                m_dwRightCut += static_cast<uint32_t>(n - h.PixelNum);
        }
        d.PixelNum = static_cast<int32_t>(n);
        // Uses the final BitsPerPixel: 1728 pixels at 24 bits make 5184 bytes.
        d.BytesPerLine = static_cast<int32_t>(n * d.BitsPerPixel / 8);
        // A page of unknown length keeps its unknown line count.
        if (m_dwDeviceLineCount != LX_UNKNOWN_LENGTH)
            m_dwDeviceLineCount = static_cast<uint32_t>(uint64_t(d.YRes) * m_dwDeviceLength / 300);
    }

    FinishDerivation();
}

// Searches the resolution pairs in the device's inquiry reply for one that suits the request. On
// false, d is unchanged and the caller falls back to kSnapC.
bool CScanner::ChooseDynamicResolution(SCANPARAMETER_UNION& d)
{
    const LX_InquiryData_VER2& q = m_Inquiry.Ver2;
    const uint16_t wType = DeviceToHostWORD(q.wDeviceType);
    DbgPrintf(1, "***Dyn DeviceType: 0x%x", wType);
    uint16_t M;
    uint16_t T;
    // ScanMethod 0 is the flatbed. The branch picks the upper limit M and the table offset T; a
    // device with feeder and flatbed keeps its flatbed table in the extended inquiry data.
    if ((wType & 0x20) && d.ScanMethod == 0) {
        DbgPrintf(1, "***Dyn ADF+FB & ScnFB");
        M = DeviceToHostWORD(q.wMaxYRes);
        T = DeviceToHostWORD(m_InquiryEAT.wFBResPairTableOffset);
    } else if ((wType & 0x80) && d.ScanMethod == 0) {
        DbgPrintf(1, "***Dyn FB & ScnFB");
        M = DeviceToHostWORD(q.wMaxYRes);
        T = DeviceToHostWORD(q.wResPairTableOffset);
    } else {
        DbgPrintf(1, "***Dyn others & ScnADF");
        M = DeviceToHostWORD(q.wMaxFeederRes);
        T = DeviceToHostWORD(q.wResPairTableOffset);
    }
    const uint16_t m = DeviceToHostWORD(q.wMinRes);
    // A table that does not lie inside the stored reply counts as none.
    const uint8_t* pTable = GetInquiryTable(T, kResPairEntry);
    const uint32_t dwCount = pTable ? pTable[0] : 0;
    DbgPrintf(1, "***Dyn res count: %d", static_cast<int>(dwCount));
    if (!pTable) {
        DbgPrintf(1, "***Dyn read res addr failed");
        return false;
    }
    if (dwCount == 0)
        return false;

    const uint16_t rx = d.XRes;
    const uint16_t ry = d.YRes;
    uint32_t L = 0;
    if (m_blScaleUp) {
        DbgPrintf(1, "***Dyn scale up enabled");
        // From here L is either rx or 0. With L equal to rx, the search below takes the pair
        // before the match, so a smaller scan is scaled up.
        L = rx;
        if (L >= m && L <= M)
            DbgPrintf(1, "***Dyn scale up limit set: %d", static_cast<int>(L));
        else
            L = 0;
    }

    ResPair chosen = {0, 0};
    bool blChosen = false;
    auto choose = [&](ResPair p) {
        chosen = p;
        blChosen = true;
    };
    for (uint32_t i = 0; i < dwCount; ++i) {
        const ResPair p = PairAt(pTable, i);
        const bool blLast = i + 1 == dwCount;
        // The first pair counts as its own predecessor.
        const ResPair previous = PairAt(pTable, i == 0 ? 0 : i - 1);
        if (p.wX < m || p.wY < m)
            continue;
        // The first pair above the limit ends the search, so the table is expected to rise. If
        // nothing was chosen yet, the limit itself is used for both axes.
        if (p.wX > M || p.wY > M) {
            if (!blChosen)
                choose({M, M});
            break;
        }
        // A matching X with a different Y does not end the search. For 300 x 300 with pairs 300 x
        // 200 and 300 x 300 and L 0, the second replaces the first and clears m_blScaling.
        if (rx == p.wX) {
            choose(L < rx ? p : previous);
            if (ry == chosen.wY) {
                m_blScaling = false;
                break;
            }
            m_blScaling = true;
        } else if (rx > p.wX) {
            // A request above every pair takes the last one and is scaled.
            if (blLast && !blChosen) {
                choose(p);
                m_blScaling = true;
            }
        } else if (!blChosen) {
            // The first pair wider than the request wins if its Y is large enough; a lower Y is
            // accepted only from the last pair.
            if (p.wY < ry) {
                if (blLast)
                    choose(p);
            } else {
                choose(L < rx ? p : previous);
                m_blScaling = true;
            }
        }
    }
    // No pair qualified: the fixed table decides.
    if (!blChosen || chosen.wX == 0 || chosen.wY == 0)
        return false;
    // The only writes to d, so a failed search leaves the host's resolution for kSnapC.
    d.XRes = chosen.wX;
    d.YRes = chosen.wY;
    return true;
}
