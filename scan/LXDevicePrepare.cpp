/*
 * Readies the device for a job by checking the lamp, sending shading gains, a colour matrix and
 * gamma tables, and works out the padding colours for the driver. The steps share the item: its
 * command object carries the transfers, its scanner object supplies parameters and features, and
 * its gamma area feeds both the tables sent and the fallback padding. Padding comes from the
 * recorded background where possible, so that image has to be read before CountingPaddingValues if
 * it is to count. Calibration turns white samples into one gain per column and colour, using
 * BubbleSort to discard outliers.
 */
#include "scan/LXDevicePrepare.h"

#include "core/CScannerManagerScannerItem.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr uint8_t kInquiryAbility88 = 88;
constexpr uint8_t kLampSwitchOnBit = 0x20;   // byte 88: the driver may switch the lamp on
constexpr uint8_t kLampSwitchOn[LX_LAMP_SIZE] = {0, 0, 1, 5, 1};

// Calibration information (big-endian words).
constexpr size_t kCalWidth = 4, kCalBytesPerPixel = 6, kCalLines = 7, kCalState = 8, kCalFlags = 9,
                 kCalTargets = 13;
constexpr uint8_t kCalNotNeeded = 3;
constexpr uint8_t kCalFlagThreeBlocks = 0x01;
constexpr uint8_t kCalFlagColor25 = 0x08;
constexpr uint32_t kCalDataOffset = 5;
constexpr uint32_t kGainHeader = 7;
// Gain 1.0 with 14 fraction bits. It is also the lower limit in Gain, so calibration never darkens
// a column.
constexpr uint32_t kGainOne = 0x4000;
constexpr uint32_t kGainMax = 0xFFFF;

constexpr uint32_t kGammaHeader = 8;
constexpr uint32_t kGammaTables = 8;
constexpr uint32_t kPaddingInput = 220;   // the gamma input whose output pads

bool IsYCC(uint32_t dwScanMode)
{
    uint32_t k = LxScanModeKind(dwScanMode);
    return k == 1 || k == 2;
}

bool IsDeviceJpegColor(uint32_t dwScanMode)
{
    return dwScanMode == 0x3000004 || dwScanMode == 0x4000004 || dwScanMode == 0x5000004;
}

bool IsOneBitMode(uint32_t dwBaseMode)
{
    return dwBaseMode == 0 || dwBaseMode == 1 || dwBaseMode == 3 || dwBaseMode == 5;
}

SCANPARAMETER_UNION HostParameter(const CScannerManagerScannerItem& item)
{
    SCANPARAMETER_UNION p;
    item.pScanner->GetAPScanParameter(&p);
    return p;
}

SCANPARAMETER_UNION DeviceParameter(const CScannerManagerScannerItem& item)
{
    SCANPARAMETER_UNION p;
    item.pScanner->GetNewScanParameter(&p);
    return p;
}

uint8_t InquiryByte(const CScannerManagerScannerItem& item, uint32_t dwOffset)
{
    LX_InquiryData_UNION inquiry;
    item.pScanner->GetInquiryData(&inquiry);
    return inquiry.bData[dwOffset];
}

bool Feature(const CScannerManagerScannerItem& item, uint32_t dwFeature)
{
    return item.pScanner->GetFeature(dwFeature);
}

// Entries of one gamma table; 0 before the first open made the area.
uint32_t GammaEntries(const CScannerManagerScannerItem& item)
{
    // The area holds eight tables of a quarter stride each: a stride of 1024 gives 256 entries and
    // needs 2048 bytes. Callers take 0 to mean that there is no table to use.
    uint32_t n = item.wGammaStride / 4u;
    return item.Gamma.size() >= size_t{n} * kGammaTables ? n : 0;
}

const uint8_t* GammaTable(const CScannerManagerScannerItem& item, uint32_t dwTable)
{
    return item.Gamma.data() + size_t{dwTable} * GammaEntries(item);
}

// ---------------------------------------------------------------------------
// Padding colours

// The centre half of each channel's line of the recorded background.
bool PaddingFromBackground(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host)
{
    const int32_t w = item.lBackgroundPixelNum;
    const uint32_t dwChannels = (LxScanModeBase(host.ScanMode) == 2 || IsYCC(host.ScanMode)) ? 1 : 3;
    // A width below 2 would make the divisor w / 2 zero. The last test makes sure that one line of
    // all channels fits in a side.
    if (w / 2 <= 0 || item.Background.empty() || uint64_t{dwChannels} * w > item.dwBackgroundSize)
        return false;
    const int iSides = host.ScanMethod == 4 ? 2 : 1;
    for (int iSide = 0; iSide < iSides; ++iSide) {
        const uint8_t* pSide = item.Background.data() + size_t{item.dwBackgroundSize} * iSide;
        if (size_t{item.dwBackgroundSize} * (iSide + 1) > item.Background.size())
            break;
        for (uint32_t k = 0; k < dwChannels; ++k) {
            uint64_t qwSum = 0;
            // Channels lie one after another in the line, w samples each. With w = 1000, channel 1
            // is summed from 1250 to 1749, which leaves out the quarter at each edge.
            for (int32_t i = static_cast<int32_t>(k) * w + w / 4; i <= static_cast<int32_t>(k) * w + w - w / 4 - 1; ++i)
                qwSum += pSide[i];
            // The rear side's values start at index 3. If w is not a multiple of 4, the sum can
            // hold one or two samples more than the divisor, hence the cap at 255.
            item.bPaddingValue[iSide * 3 + k] = static_cast<uint8_t>(std::min<uint64_t>(qwSum / (w / 2), 255));
        }
    }
    const SCANPARAMETER_UNION device = DeviceParameter(item);
    // Here the background has just one part, holding the rear side, so its colours are copied to
    // the rear values as well.
    if (device.ScanMethod == 4 && host.ScanMethod == 5)
        std::copy(item.bPaddingValue, item.bPaddingValue + 3, item.bPaddingValue + 3);
    return true;
}

void PaddingFromGamma(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host)
{
    const uint32_t n = GammaEntries(item);
    if (n == 0)
        return;
    // Input 220 of an 8-bit table; a 512-entry table holds two bytes an input.
    const uint32_t e = n == 512 ? 2 * kPaddingInput : kPaddingInput;
    auto entry = [&](uint32_t t) { return GammaTable(item, t)[e]; };
    const uint32_t f = host.ColorFilter < kGammaTables ? host.ColorFilter : 0;
    // With a colour filter its own table decides; otherwise the three are weighted 1:3:2. Entries
    // of 180, 240 and 210 in tables 1, 2 and 3 give (720 + 420 + 180) / 6 = 220.
    const uint8_t g = f != 0 ? entry(f) : static_cast<uint8_t>((3 * entry(2) + 2 * entry(3) + entry(1)) / 6);
    uint8_t* front = item.bPaddingValue;
    const uint32_t m = LxScanModeBase(host.ScanMode);
    if (m == 2) {
        front[0] = g;
    } else if (m == 4) {
        front[0] = entry(1), front[1] = entry(2), front[2] = entry(3);
    } else if (m == 6) {
        // For luma and chroma output, 128 is the neutral chroma value, so the padding is grey.
        front[0] = g, front[1] = 128, front[2] = 128;
    } else if (IsOneBitMode(m)) {
        // A grey of 220 gives 0 and one of 100 gives 0xFF; DF_InvertPadding swaps the two.
        uint8_t b = g <= 128 ? 0xFF : 0;
        front[0] = Feature(item, DF_InvertPadding) ? static_cast<uint8_t>(~b) : b;
    } else {
        front[0] = front[1] = front[2] = 0;
    }
    std::copy(front, front + 3, front + 3);
}

// ---------------------------------------------------------------------------
// Calibration

uint32_t Gain(uint32_t dwTarget, uint32_t dwWhite)
{
    // White is on a 16-bit scale and the target on an 8-bit one, so the shift of 22 is 8 bits of
    // scale plus 14 of fraction. Target 200 with white 51200 gives 0x4000, and white 25600 gives
    // 0x8000. The caller must not pass a white of 0.
    uint64_t qwGain = (uint64_t{dwTarget} << 22) / dwWhite;
    return static_cast<uint32_t>(std::clamp<uint64_t>(qwGain, kGainOne, kGainMax));
}

bool SendGainBlock(IoObject& io, const uint32_t* pGains, uint32_t dwWidth)
{
    const uint32_t dwLength = 2 * dwWidth + kGainHeader;
    std::vector<uint8_t> block(dwLength, 0);
    block[6] = static_cast<uint8_t>(dwLength >> 8);
    for (uint32_t i = 0; i < dwWidth; ++i) {
        // Gains go out low byte first, unlike the big-endian words of the calibration information.
        block[kGainHeader + 2 * i] = static_cast<uint8_t>(pGains[i]);
        block[kGainHeader + 2 * i + 1] = static_cast<uint8_t>(pGains[i] >> 8);
    }
    return io.Send(block.data(), dwLength, LX_DATATYPE_GAIN);
}

int Calibrate(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& device)
{
    IoObject& io = *item.pIoObject;
    uint8_t info[LX_CALIBRATION_INFO_SIZE] = {};
    if (!io.Read(info, sizeof info, LX_DATATYPE_CALIBRATION_INFO))
        return 0;
    if (info[kCalState] == kCalNotNeeded) {
        DbgPrintf(1, "=>There is no need to do calibration.");
        return 1;
    }
    const uint32_t dwWidth = ReadDeviceWORD(info + kCalWidth);
    const uint32_t dwBytesPerPixel = info[kCalBytesPerPixel];
    const uint32_t dwLines = info[kCalLines];
    const uint8_t bFlags = info[kCalFlags];
    const uint32_t dwTarget[3] = {ReadDeviceWORD(info + kCalTargets), ReadDeviceWORD(info + kCalTargets + 2),
                                  ReadDeviceWORD(info + kCalTargets + 4)};
    if (dwBytesPerPixel != 1 && dwBytesPerPixel != 2) {
        io.SetObjStatus(LX_ERR_FAILURE);
        return 0;
    }
    // Two features let a scan that is not in colour, and has no colour filter, calibrate with
    // colour data; the second also needs the device's flag.
    const bool blColor = LxScanModeBase(device.ScanMode) == 4 ||
                         (Feature(item, DF_CalibrationReuse26) && device.ColorFilter == 0) ||
                         (Feature(item, DF_CalibrationReuse25) && device.ColorFilter == 0 && (bFlags & kCalFlagColor25));
    const uint32_t dwChannels = blColor ? 3 * dwWidth : dwWidth;
    // In colour the line count covers all three colours, so 24 lines give 8 samples for each
    // column and colour.
    const uint32_t dwSamples = blColor ? dwLines / 3 : dwLines;

    DbgPrintf(1, "Calibration data");
    const uint32_t dwRawSize = dwLines * dwBytesPerPixel * dwWidth + kCalDataOffset;
    std::vector<uint8_t> raw(dwRawSize);
    if (!io.Read(raw.data(), dwRawSize, blColor ? LX_DATATYPE_CALIBRATION_COLOR : LX_DATATYPE_CALIBRATION_GRAY))
        return 0;

    // Gains in three planes of dwWidth (red, green, blue); one plane for one channel.
    std::vector<uint32_t> gains(3 * size_t{dwWidth}, kGainOne);
    std::vector<uint16_t> samples(dwSamples + 1);
    const uint8_t* pData = raw.data() + kCalDataOffset;
    for (uint32_t c = 0; c < dwChannels; ++c) {
        for (uint32_t k = 0; k < dwSamples; ++k) {
            // Step k rows down to the same column. In colour a row holds three interleaved values
            // per pixel.
            const uint8_t* p = pData + (size_t{k} * dwChannels + c) * dwBytesPerPixel;
            // One-byte samples are moved to the high byte so that both depths share the 16-bit
            // scale Gain expects.
            samples[k] = dwBytesPerPixel == 1 ? static_cast<uint16_t>(p[0] << 8) : static_cast<uint16_t>(p[0] | p[1] << 8);
        }
        // The count fits in a byte because dwLines was read from one. No samples give 0, which is
        // raised to 1 to keep the division valid.
        uint32_t dwWhite = BubbleSort(samples.data(), static_cast<uint8_t>(dwSamples));
        if (dwWhite == 0)
            dwWhite = 1;
        if (blColor) {
            // Without a red target the device gets unit gains.
            if (dwTarget[0] != 0)
                gains[(c % 3) * dwWidth + c / 3] = Gain(dwTarget[c % 3], dwWhite);
        } else {
            // Filter 1 uses the red target and filter 3 the blue one; other values, including no
            // filter, use green.
            const uint32_t t = device.ColorFilter == 1 ? dwTarget[0] : device.ColorFilter == 3 ? dwTarget[2] : dwTarget[1];
            gains[c] = Gain(t, dwWhite);
        }
    }

    DbgPrintf(1, "Calibration send");
    // Without the flag a single block goes out, holding the first plane. The loop stops at the
    // first failed send.
    const int iBlocks = blColor && (bFlags & kCalFlagThreeBlocks) ? 3 : 1;
    bool blSent = true;
    for (int i = 0; i < iBlocks && blSent; ++i)
        blSent = SendGainBlock(io, gains.data() + size_t{dwWidth} * i, dwWidth);
    return blSent ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Gamma

// Which tables go to which channels. kByFilter stands for the device
// ColorFilter F as table, kByFilterChannel for F - 1 as channel.
constexpr uint8_t kByFilter = 0xFF;
// Shares its value with kByFilter, but each is tested only against its own array of the plan.
constexpr uint8_t kByFilterChannel = 0xFF;

struct GammaPlan {
    uint8_t bCount;
    uint8_t bTable[3];
    uint8_t bChannel[3];
};

enum GammaCase { GC_YCCFourTable, GC_ByKindColor, GC_ByKindFilter, GC_ByKindNoFilter, GC_FilterThree, GC_FilterOne,
                 GC_Colors };

// Indexed by GammaCase, so the rows must stay in the order of that enum.
constexpr GammaPlan kGammaPlans[] = {
    {3, {4, 4, 4}, {0, 1, 2}},                                          // YCC with four-table layout
    {3, {4, 4, 4}, {0, 1, 2}},                                          // layout by kind, colour
    {1, {4, 0, 0}, {kByFilterChannel, 0, 0}},                           // layout by kind, colour drop
    {3, {4, 4, 4}, {0, 1, 2}},                                          // layout by kind, no filter
    {3, {kByFilter, kByFilter, kByFilter}, {0, 1, 2}},                  // colour drop as three tables
    {1, {kByFilter, 0, 0}, {kByFilterChannel, 0, 0}},                   // colour drop
    {3, {1, 2, 3}, {0, 1, 2}},                                          // red, green, blue
};

// The order of tests matters, since the four-table feature takes YCC modes before the layout by
// kind is looked at. The filter cases are chosen only for a non-zero ColorFilter, which
// DoSendGammaTable relies on when it subtracts 1.
GammaCase ChooseGammaCase(const CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& device)
{
    const uint32_t m = device.ScanMode;
    const bool blColorKind = m == 4 || IsYCC(m) || IsDeviceJpegColor(m);
    if (IsYCC(m) && Feature(item, DF_FourTableGamma))
        return GC_YCCFourTable;
    if (Feature(item, DF_GammaLayoutByKind))
        return blColorKind ? GC_ByKindColor : device.ColorFilter != 0 ? GC_ByKindFilter : GC_ByKindNoFilter;
    if (!blColorKind && device.ColorFilter != 0)
        return Feature(item, DF_ColorDropGamma) ? GC_FilterThree : GC_FilterOne;
    return GC_Colors;
}

} // namespace

int DoLightCheck(CScannerManagerScannerItem& item)
{
    IoObject& io = *item.pIoObject;
    uint8_t state[LX_LAMP_SIZE] = {};
    if (!io.Read(state, sizeof state, LX_DATATYPE_LAMP)) {
        item.lLastError = io.GetObjStatus();
        return 0;
    }
    if (state[4] == 1)
        return 1;
    if (state[4] != 0) {
        item.lLastError = LX_ERR_LAMP;
        return 0;
    }
    // The lamp is off: switched on it still needs its time, so the job fails.
    item.lLastError = LX_ERR_LAMP_OFF;
    // If switching on fails, the transfer's own status replaces the lamp-off error.
    if ((InquiryByte(item, kInquiryAbility88) & kLampSwitchOnBit) && !io.Send(kLampSwitchOn, LX_LAMP_SIZE, LX_DATATYPE_LAMP))
        item.lLastError = io.GetObjStatus();
    return 0;
}

int ScanBackgroundToBuffer(CScannerManagerScannerItem&)
{
    return 1;
}

int CountingPaddingValues(CScannerManagerScannerItem& item)
{
    const SCANPARAMETER_UNION host = HostParameter(item);
    // PaddingFromBackground returns false before writing anything, so the gamma fallback never
    // mixes with half-set values from it.
    if (IsOneBitMode(LxScanModeBase(host.ScanMode)) || host.Compression != 0 || !PaddingFromBackground(item, host))
        PaddingFromGamma(item, host);
    return 1;
}

uint16_t BubbleSort(uint16_t* v, uint8_t n)
{
    // Of the s samples left out, h are the lowest and the rest the highest. With n = 10, s is 3
    // and h is 1: one low and two high samples go, and seven are averaged.
    const int s = (n - 1) / 3;
    const int h = s / 2;
    // Only samples below the last take part in the ordering.
    for (int i = 0; i < s; ++i) {
        int best = i;
        // A selection sort that stops after s places: the first h collect minima, the others
        // maxima of what remains, and the samples to keep end up from s onwards.
        for (int j = i + 1; j < n - 1; ++j)
            if (i < h ? v[j] < v[best] : v[j] > v[best])
                best = j;
        std::swap(v[i], v[best]);
    }
    // True only for n = 0, where the division below would be by zero.
    if (s >= n)
        return 0;
    uint32_t dwSum = 0;
    for (int i = s; i < n; ++i)
        dwSum += v[i];
    return static_cast<uint16_t>(dwSum / static_cast<uint32_t>(n - s));
}

int DoCalibration(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& device)
{
    DbgPrintf(1, "=>DoCalibration");
    int iRet = 0;
    try {
        // A bad size can exhaust memory in the vectors; that becomes an error in the item, while
        // transfer errors stay in the command object.
        iRet = Calibrate(item, device);
    } catch (const std::bad_alloc&) {
        item.lLastError = LX_ERR_MEMORY;
    }
    DbgPrintf(1, "<=DoCalibration ret=%d", iRet);
    return iRet;
}

uint16_t ConvertDoubleToColorMatrixWord(double x)
{
    const double a = std::fabs(x);
    const double whole = std::floor(a);
    // The thousandths of a value given in thousandths must not lose one to rounding.
    uint32_t dwFraction = static_cast<uint32_t>((a - whole) * 1000.0 + 1e-6);
    // The small addition above can lift a fraction just below 1 to 1000, which would no longer be
    // thousandths. As examples, 1.402 becomes 0x0592 and -0.168 becomes 0x10A8 before the byte
    // order is applied.
    dwFraction = std::min<uint32_t>(dwFraction, 999);
    uint16_t w = static_cast<uint16_t>((x < 0 ? 0x1000 : 0) | (static_cast<uint32_t>(whole) % 4) << 10 | dwFraction);
    return DeviceToHostWORD(w);
}

int DoSendYCCMatrix(CScannerManagerScannerItem& item)
{
    const SCANPARAMETER_UNION device = DeviceParameter(item);
    const double wR = item.dGrayWeight[0], wG = item.dGrayWeight[1], wB = item.dGrayWeight[2];
    double m[9];
    if (IsYCC(device.ScanMode)) {
        // Rows are luma, then red and blue differences scaled to half range. With weights 0.299,
        // 0.587 and 0.114, the red term of row two is 0.701 / 1.402 = 0.5, and so is the blue term
        // of row three.
        const double rows[9] = {wR, wG, wB, (1 - wR) / 1.402, -wG / 1.402, -wB / 1.402,
                                -wR / 1.772, -wG / 1.772, (1 - wB) / 1.772};
        std::copy(rows, rows + 9, m);
    } else if (LxScanModeBase(device.ScanMode) == 4 || device.ColorFilter != 0) {
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 9, m);
    } else {
        // Grey output without a filter: all three rows carry the same weighted sum, so each output
        // channel holds the grey value.
        for (int r = 0; r < 3; ++r)
            m[3 * r] = wR, m[3 * r + 1] = wG, m[3 * r + 2] = wB;
    }
    uint16_t words[9];
    for (int i = 0; i < 9; ++i)
        words[i] = ConvertDoubleToColorMatrixWord(m[i]);
    return item.pIoObject->Send(words, LX_MATRIX_SIZE, LX_DATATYPE_MATRIX) ? 1 : 0;
}

int DoSendGammaTable(CScannerManagerScannerItem& item)
{
    const SCANPARAMETER_UNION device = DeviceParameter(item);
    const uint32_t n = GammaEntries(item);
    const GammaPlan& plan = kGammaPlans[ChooseGammaCase(item, device)];
    const uint32_t f = device.ColorFilter;
    std::vector<uint8_t> block(n + kGammaHeader);
    for (uint8_t i = 0; i < plan.bCount; ++i) {
        const uint32_t dwTable = plan.bTable[i] == kByFilter ? f : plan.bTable[i];
        const uint32_t dwChannel = plan.bChannel[i] == kByFilterChannel ? f - 1 : plan.bChannel[i];
        // Checked before the table is touched. A filter of 4 sent by filter channel gives channel
        // 3 and is refused here, as is a gamma area that does not exist yet.
        if (n == 0 || dwTable >= kGammaTables || dwChannel > 2) {
            item.pIoObject->SetObjStatus(LX_ERR_PARAMETER);
            return 0;
        }
        std::fill(block.begin(), block.begin() + kGammaHeader, 0);
        block[2] = 1;
        WriteDeviceWORD(&block[3], static_cast<uint16_t>(n + kGammaHeader));
        block[6] = static_cast<uint8_t>(dwChannel);
        block[7] = 8;
        uint8_t* pTable = block.data() + kGammaHeader;
        std::copy(GammaTable(item, dwTable), GammaTable(item, dwTable) + n, pTable);
        // The adjustment works on the copy in the block, so the item's tables stay as they are. It
        // runs before the inversion below and therefore sees the values uninverted.
        item.pScanner->AdjustSendingGammaTable(pTable, static_cast<uint8_t>(dwTable), n, &device);
        if (Feature(item, DF_GammaFlag33))
            for (uint32_t k = 0; k < n; ++k)
                pTable[k] = static_cast<uint8_t>(~pTable[k]);
        if (!item.pIoObject->Send(block.data(), n + kGammaHeader, LX_DATATYPE_GAMMA))
            return 0;
    }
    return 1;
}

int IsInvertScan(CScannerManagerScannerItem&)
{
    DbgPrintf(1, " *** DeskStackScan? = %d", 0);
    return 0;
}

// Inverts all tables in place, so a second call restores them. Both the tables sent and the
// gamma-based padding change with it.
void DoInvertGammaTable(CScannerManagerScannerItem& item)
{
    for (uint8_t& b : item.Gamma)
        b = static_cast<uint8_t>(~b);
}
