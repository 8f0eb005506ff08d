// Setting up a scan: the host's scan parameter, hardware image-process and
// gamma records, the last page's information, the paper sensor and release,
// and the image-send family of older builds.
#include "core/CLLDMemoryManager.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXScanSetup.h"
#include "core/lxapi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

constexpr uint16_t kDataTypeReleasePaper = 0x99;
constexpr uint8_t kCatchPaperBit = 0x10;   // inquiry byte 92

// How a field of a host record is logged.
enum class Show { Int, Hex32, Hex16, CtrlMode, Margin };

// One loggable field as plain data. Offset, width and signedness are all FieldValue needs to read
// it, so a single routine serves the four record types below.
struct FieldRow {
    const char* pszName;
    uint16_t wOffset;
    uint8_t bWidth;
    bool blSigned;
    Show show;
};

// Name, offset, width and signedness are taken from the member itself, so a field that moves or
// changes type needs no edit in the tables. The field must be 1, 2 or 4 bytes wide, the widths
// FieldValue can read.
#define LX_FIELD(T, name, show) \
    FieldRow { #name, offsetof(T, name), sizeof(T::name), std::is_signed_v<decltype(T::name)>, show }

using SP = SCANPARAMETER_UNION;
// The order of the rows is the order of the log lines. A field without a row is still stored and
// compared with the rest of the record; it just doesn't show in the log.
const FieldRow kScanParameterFields[] = {
    LX_FIELD(SP, Version, Show::Int),          LX_FIELD(SP, Size, Show::Int),
    LX_FIELD(SP, BaseRes, Show::Int),          LX_FIELD(SP, Left, Show::Int),
    LX_FIELD(SP, Top, Show::Int),              LX_FIELD(SP, Width, Show::Int),
    LX_FIELD(SP, Length, Show::Int),           LX_FIELD(SP, XRes, Show::Int),
    LX_FIELD(SP, YRes, Show::Int),             LX_FIELD(SP, PixelNum, Show::Int),
    LX_FIELD(SP, LineNum, Show::Int),          LX_FIELD(SP, BytesPerLine, Show::Int),
    LX_FIELD(SP, ScanMode, Show::Hex32),       LX_FIELD(SP, ScanMethod, Show::Int),
    LX_FIELD(SP, Compression, Show::Hex16),    LX_FIELD(SP, BitsPerPixel, Show::Int),
    LX_FIELD(SP, SpeedMode, Show::Int),        LX_FIELD(SP, Contrast, Show::Int),
    LX_FIELD(SP, Brightness, Show::Int),       LX_FIELD(SP, DitherIndex, Show::Int),
    LX_FIELD(SP, Highlight, Show::Int),        LX_FIELD(SP, Shadow, Show::Int),
    LX_FIELD(SP, ColorFilter, Show::Int),      LX_FIELD(SP, Invert, Show::Int),
    LX_FIELD(SP, CtrlMode, Show::CtrlMode),    LX_FIELD(SP, CacheMode, Show::Int),
    LX_FIELD(SP, CacheSize, Show::Int),        LX_FIELD(SP, JobPages, Show::Int),
    LX_FIELD(SP, DetectFeedLength, Show::Int), LX_FIELD(SP, byBackgroundLines, Show::Int),
    LX_FIELD(SP, Threshold, Show::Int),        LX_FIELD(SP, TuneScanLengthBottom, Show::Int),
    LX_FIELD(SP, TuneScanLengthTop, Show::Int), LX_FIELD(SP, TuneScanLengthLeft, Show::Int),
    LX_FIELD(SP, TuneScanLengthRight, Show::Int), LX_FIELD(SP, AdditionalGapLengthTail, Show::Int),
    LX_FIELD(SP, ExtParam0, Show::Hex32),      LX_FIELD(SP, ExtParam1, Show::Hex32),
    LX_FIELD(SP, ExtParam2, Show::Hex32),      LX_FIELD(SP, ExtParam3, Show::Hex32),
    LX_FIELD(SP, ExtParam4, Show::Hex32),
};

using HW = HWIMAGEPROCPARAMETER_UNION;
// The four crop margins have a display kind of their own because they are held as sign and
// magnitude, which Show::Int would print as a wrong number.
const FieldRow kHWImageProcFields[] = {
    LX_FIELD(HW, Version, Show::Int),          LX_FIELD(HW, Size, Show::Int),
    LX_FIELD(HW, AutoColor, Show::Int),        LX_FIELD(HW, BlurLevel, Show::Int),
    LX_FIELD(HW, SharpenLevel, Show::Int),     LX_FIELD(HW, RemoveBG, Show::Int),
    LX_FIELD(HW, BlankDetect, Show::Int),      LX_FIELD(HW, Hori_MagSwitch, Show::Int),
    LX_FIELD(HW, Ver_MagSwitch, Show::Int),    LX_FIELD(HW, WatermarkSwitch, Show::Int),
    LX_FIELD(HW, ImageMode, Show::Int),        LX_FIELD(HW, AutoOrientation, Show::Int),
    LX_FIELD(HW, CropDeskew, Show::Int),       LX_FIELD(HW, CropDeskewMarginBottom, Show::Margin),
    LX_FIELD(HW, CropDeskewMarginRight, Show::Margin), LX_FIELD(HW, CropDeskewMarginTop, Show::Margin),
    LX_FIELD(HW, CropDeskewMarginLeft, Show::Margin), LX_FIELD(HW, Rotate, Show::Int),
    LX_FIELD(HW, ImageWidthResize, Show::Int), LX_FIELD(HW, ImageHeightResize, Show::Int),
    LX_FIELD(HW, CropBgPaddingR, Show::Int),   LX_FIELD(HW, CropBgPaddingG, Show::Int),
    LX_FIELD(HW, CropBgPaddingB, Show::Int),   LX_FIELD(HW, EraseVerticalLine, Show::Int),
    LX_FIELD(HW, Descreen, Show::Int),         LX_FIELD(HW, ColorMatrix, Show::Int),
    LX_FIELD(HW, CropCarrierSheetMode, Show::Int),
};

using II = IMAGEINFORMATION_UNION;
const FieldRow kImageInformationFields[] = {
    LX_FIELD(II, Width, Show::Int),     LX_FIELD(II, Height, Show::Int),
    LX_FIELD(II, ImageSize, Show::Int), LX_FIELD(II, BytesPerLine, Show::Int),
    LX_FIELD(II, ScanMode, Show::Int),  LX_FIELD(II, JPEGDRI, Show::Int),
};

using SI = SENDIMAGEINFORMATION_UNION;
const FieldRow kSendImageFields[] = {
    LX_FIELD(SI, Version, Show::Int),    LX_FIELD(SI, Size, Show::Int),
    LX_FIELD(SI, ImageMode, Show::Int),  LX_FIELD(SI, ImageWidth, Show::Int),
    LX_FIELD(SI, ImageHeight, Show::Int), LX_FIELD(SI, BitsPerPixel, Show::Int),
};

#undef LX_FIELD

// Reads one field and widens it to 64 bits, where both a negative value and a full unsigned 32-bit
// value fit. The two bytes of 0xFFFE come back as -2 when the field is signed and as 65534 when it
// isn't.
int64_t FieldValue(const void* pRecord, const FieldRow& f)
{
    const uint8_t* p = static_cast<const uint8_t*>(pRecord) + f.wOffset;
    switch (f.bWidth) {
    case 1: return f.blSigned ? int64_t(int8_t(*p)) : int64_t(*p);
    case 2: {
        uint16_t w;
        // Copied instead of read through a cast pointer, so the field's offset needs no particular
        // alignment.
        std::memcpy(&w, p, sizeof w);
        return f.blSigned ? int64_t(int16_t(w)) : int64_t(w);
    }
    // Any width other than 1 or 2 is read as four bytes.
    default: {
        uint32_t dw;
        std::memcpy(&dw, p, sizeof dw);
        return f.blSigned ? int64_t(int32_t(dw)) : int64_t(dw);
    }
    }
}

// One line a field: the prefix, the name padded to nWidth, "= ", the value.
template <size_t N>
void LogFields(const char* pszPrefix, int nWidth, const void* pRecord, const FieldRow (&rows)[N])
{
    for (const FieldRow& f : rows) {
        const int64_t v = FieldValue(pRecord, f);
        // Names are padded to the column; a longer one keeps one space before its "=".
        const int nPad = std::max(nWidth, static_cast<int>(std::strlen(f.pszName)) + 1);
        switch (f.show) {
        case Show::Int:
            // The value is narrowed to int to match %i, so an unsigned 32-bit field above
            // 0x7FFFFFFF shows as negative in the log.
            DbgPrintf(1, "%s%-*s= %i", pszPrefix, nPad, f.pszName, static_cast<int>(v));
            break;
        case Show::Hex32:
            DbgPrintf(1, "%s%-*s= 0x%08X", pszPrefix, nPad, f.pszName, static_cast<unsigned>(v));
            break;
        case Show::Hex16:
            DbgPrintf(1, "%s%-*s= 0x%04X", pszPrefix, nPad, f.pszName, static_cast<unsigned>(v));
            break;
        case Show::CtrlMode:
            // The raw word comes first, then its three low bits one by one. A value of 5 logs page
            // mode, to end of page and continuous on.
            DbgPrintf(1, "%s%-*s= 0x%04x", pszPrefix, nPad, f.pszName, static_cast<unsigned>(v));
            DbgPrintf(1, "      bit 0 = %d : %s", int(v & 1), v & 1 ? "page mode" : "batch mode");
            DbgPrintf(1, "      bit 1 = %d : %s", int(v >> 1 & 1), v & 2 ? "fixed length" : "to end of page");
            DbgPrintf(1, "      bit 2 = %d : %s", int(v >> 2 & 1), v & 4 ? "continuous on" : "continuous off");
            break;
        case Show::Margin: {
            // Low byte: bit 7 the sign, bits 0-6 the magnitude.
            const int nMagnitude = static_cast<int>(v & 0x7F);
            // 0x85 has magnitude 5 and bit 7 set, so it logs as -5, while 0x05 logs as 5. Sign
            // extension in FieldValue does no harm here, as it changes only the bits above bit 7.
            DbgPrintf(1, "%s%-*s= %i", pszPrefix, nPad, f.pszName, (v & 0x80) ? -nMagnitude : nMagnitude);
            break;
        }
        }
    }
}

// The host's record as it came, as long as its own size field says, cut to the record.
template <class T> void DumpHostRecord(const T& record)
{
    // Called before the version is checked, so the log shows a refused record too. The smaller of
    // the two sizes keeps an oversized Size field from running the dump past the record.
    DbgDump(1, &record, std::min<uint32_t>(record.Size, sizeof(T)));
}

// Shared by the two public converters; only the expected version differs. On a refusal *pOut stays
// as it was, so a caller must look at the result before it uses the copy.
template <class T> long TransToUnion(const T* pHost, T* pOut, uint16_t wVersion)
{
    if (!pHost || !pOut)
        return LX_ERR_PARAMETER;
    if (pHost->Version != wVersion) {
        DbgPrintf(1, "Not support version = %d", pHost->Version);
        return LX_ERR_PARAMETER;
    }
    std::memcpy(pOut, pHost, sizeof(T));
    return LX_OK;
}

// LxFail does not return, and callers build on that: they dereference the tested pointer on the
// very next line.
void Require(bool blGood)
{
    if (!blGood)
        LxFail(LX_ERR_PARAMETER);
}

// The list holds uint32_t and braces forbid narrowing, so narrower unsigned fields can be passed
// as they are, while a signed field doesn't compile.
bool AnyNonZero(std::initializer_list<uint32_t> values)
{
    return std::any_of(values.begin(), values.end(), [](uint32_t v) { return v != 0; });
}

// True when bit 7 of the device type is set and bits 4 to 6 are all clear: 0x80 passes, 0x90 does
// not. The word arrives in device byte order and has to be converted before the bits are tested.
bool IsFlatbedOnly(const CScanner& scanner)
{
    LX_InquiryData_UNION q;
    scanner.GetInquiryData(&q);
    const uint16_t wType = DeviceToHostWORD(q.Ver2.wDeviceType);
    return (wType & 0x80) && !(wType & 0x70);
}

// The paper byte (byte 4) of a 5-byte media check with selector 0.
uint8_t MediaCheckPaper(CScannerManagerScannerItem& item)
{
    uint8_t bAnswer[5] = {};
    // A failed check leaves through LxFailDevice, so the zeroes the answer starts with are never
    // mistaken for "no paper".
    if (!item.pIoObject->MediaCheck(bAnswer, sizeof bAnswer, 0))
        LxFailDevice(item);
    return bAnswer[4];
}

// Turns the image bits of a finished page into the small mode number the host sees. Depth is lost
// on the way: the three gray depths all become 2 and the four colour depths all become 4.
uint32_t KindOfImageBits(uint32_t dwBits)
{
    switch (dwBits) {
    case LX_IMAGE_LINEART: return 0;
    case LX_IMAGE_HALFTONE: return 1;
    case LX_IMAGE_ERROR_DIFFUSION: return 5;
    case LX_IMAGE_GRAY4:
    case LX_IMAGE_GRAY8:
    case LX_IMAGE_GRAY16: return 2;
    case LX_IMAGE_COLOR8:
    case LX_IMAGE_COLOR24:
    case LX_IMAGE_COLOR32:
    case LX_IMAGE_COLOR48: return 4;
    case LX_IMAGE_INFRARED: return 6;
    case LX_IMAGE_ULTRAVIOLET: return 7;
    default:
        // The switch compares the whole value, so anything but exactly one of the listed constants
        // ends up here. It is logged and then reported as 0, the same number as line art.
        DbgPrintf(1, " FW return unknow mode =0x%08X", dwBits);
        return 0;
    }
}

// Image-type bits of a sent image; an unlisted depth gives none.
uint32_t ImageTypeBits(uint32_t dwImageMode, uint8_t bBits)
{
    struct DepthBits {
        uint8_t bBits;
        uint32_t dwType;
    };
    // The gray and colour depths are kept apart because a depth counts only within its own mode: 8
    // bits is GRAY8 in mode 2 and COLOR8 in mode 4, while 24 bits in mode 2 gives 0.
    static constexpr DepthBits kGray[] = {{4, LX_IMAGE_GRAY4}, {8, LX_IMAGE_GRAY8}, {16, LX_IMAGE_GRAY16}};
    static constexpr DepthBits kColor[] = {
        {8, LX_IMAGE_COLOR8}, {24, LX_IMAGE_COLOR24}, {32, LX_IMAGE_COLOR32}, {48, LX_IMAGE_COLOR48}};
    // The parameter is generic because the two tables have different lengths and so are different
    // array types.
    auto byDepth = [bBits](const auto& rows) -> uint32_t {
        for (const DepthBits& r : rows)
            if (r.bBits == bBits)
                return r.dwType;
        return 0;
    };
    // Only modes 2 and 4 look at the depth. For the others the mode alone settles the type, and
    // modes 0 and 3 both mean line art.
    switch (dwImageMode) {
    case 0:
    case 3: return LX_IMAGE_LINEART;
    case 1: return LX_IMAGE_HALFTONE;
    case 2: return byDepth(kGray);
    case 4: return byDepth(kColor);
    case 5: return LX_IMAGE_ERROR_DIFFUSION;
    default: return 0;
    }
}

} // namespace

// Reports a refusal by return value, unlike the helpers that go through LxFail, so it can be
// called outside an export frame.
long TransToUnionScanParameter(const SCANPARAMETER_UNION* pHost, SCANPARAMETER_UNION* pOut)
{
    return TransToUnion(pHost, pOut, LX_SCANPARAMETER_VERSION);
}

long TransToUnionHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION* pHost, HWIMAGEPROCPARAMETER_UNION* pOut)
{
    return TransToUnion(pHost, pOut, LX_HWIMAGEPROCPARAMETER_VERSION);
}

// Takes over the host's scan parameter in a fixed order: copy, normalise, log, compare if a job is
// running, otherwise check and store. All of it works on the local copy, so the host's record is
// never altered.
LXAPI long LXSetParameter(uint32_t dwCtrlID, uint32_t* pHandle, const SCANPARAMETER_UNION* pParam)
{
    (void)dwCtrlID;
    // The frame is told not to take the device because the running-job branch needs only stored
    // data. The take follows further down, once it is known that no job is running.
    return LxDeviceExport("LXSetParameter", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        Require(pParam != nullptr);
        DbgPrintf(1, "======= User set parameter version = %i =======", pParam->Version);
        DumpHostRecord(*pParam);
        SCANPARAMETER_UNION p;
        if (TransToUnionScanParameter(pParam, &p) != LX_OK)
            LxFail(LX_ERR_PARAMETER);
        // This has to come before both the comparison and the store. A host that sends UV_IR again
        // during a job then matches the IR_UV stored from its first call.
        if (p.ScanMode == LX_SCANMODE_UV_IR) {
            DbgPrintf(1, " Set UV+IR as IR+UV !!");
            p.ScanMode = LX_SCANMODE_IR_UV;
        }
        LogFields("AP.ScanParameter.", 8, &p, kScanParameterFields);

        CScanner& scanner = *item.pScanner;
        // With a job running nothing is stored and the call does not fail, whether the record
        // matches or not; the difference shows only in the log.
        if (item.blJobRunning.load()) {
            SCANPARAMETER_UNION stored;
            scanner.GetAPScanParameter(&stored);
            // Compares every byte of the record, including fields that have no row in the log
            // table.
            if (std::memcmp(&stored, &p, sizeof p) == 0)
                DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
            else
                DbgPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the "
                             "next steps.");
            return;
        }
        // Held until the lambda ends, so the check and the store that follows it happen under the
        // same take.
        LxDeviceTake take(item);
        // A refused record leaves the accepted one in force.
        if (!CheckScanParameter(item, p))
            LxFail(LX_ERR_PARAMETER);
        scanner.SetAPScanParameter(&p);
    });
}

// Stores the hardware image-process record for one side or both. A dwSide of 0 stands for both, 1
// and 2 for a single side.
LXAPI long LXSetHWProcess(uint32_t dwCtrlID, uint32_t* pHandle, const HWIMAGEPROCPARAMETER_UNION* pParam,
                          uint32_t dwSide)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSetHWProcess", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        // A device without blASICImageProcess refuses the call outright, even for a record that
        // would switch everything off.
        Require(dwSide <= 2 && item.blASICImageProcess && pParam);
        DumpHostRecord(*pParam);
        HWIMAGEPROCPARAMETER_UNION p;
        if (TransToUnionHWImageProcParm(pParam, &p) != LX_OK)
            LxFail(LX_ERR_PARAMETER);
        LogFields("AP.HWImageProcParam.", 23, &p, kHWImageProcFields);

        CScanner& scanner = *item.pScanner;
        if (item.blJobRunning.load()) {
            bool blSame = true;
            // The getter counts sides from 0 while dwSide counts from 1. With dwSide 2, index 0 is
            // skipped because 2 is not 1, and index 1 is compared; with dwSide 0 both must match
            // for the record to count as the same.
            for (uint32_t dwIndex : {0u, 1u}) {
                if (dwSide != 0 && dwSide != dwIndex + 1)
                    continue;
                HWIMAGEPROCPARAMETER_UNION stored;
                scanner.GetAPHWImageProcParm(&stored, dwIndex);
                blSame = blSame && std::memcmp(&stored, &p, sizeof p) == 0;
            }
            if (blSame)
                DbgPrintf(1, "AP transfer same HW image process parameter, we bypass it");
            else
                DbgPrintf(1, "WARNING: AP transfer different HW image process parameter, we afread it will make "
                             "error in the next steps.");
            return;
        }
        // This result only picks the log line. Crop margins and padding colours are left out of
        // the list, so a record that sets nothing else is logged as turned off.
        const bool blOn = AnyNonZero({p.AutoColor, p.BlurLevel, p.SharpenLevel, p.RemoveBG, p.BlankDetect,
                                      p.Hori_MagSwitch, p.Ver_MagSwitch, p.WatermarkSwitch, p.ImageMode,
                                      p.AutoOrientation, p.CropDeskew, p.Rotate, p.ImageWidthResize,
                                      p.ImageHeightResize, p.EraseVerticalLine, p.Descreen, p.ColorMatrix,
                                      p.CropCarrierSheetMode});
        DbgPrintf(1, blOn ? " Turn on HW image process" : " Turn off HW image process");
        // Set for an all-zero record too: it notes that the host has given a record, not that some
        // process is on.
        scanner.SetHWImageProcGiven(true);
        scanner.SetAPHWImageProcParm(&p, dwSide);
        // A narrower list than the one above, for the settings that raise the deform flag. The
        // flag is only ever raised here; a record with these six fields at zero leaves it as it
        // was.
        if (AnyNonZero({p.AutoColor, p.AutoOrientation, p.CropDeskew, p.Rotate, p.ImageWidthResize,
                        p.ImageHeightResize})) {
            DbgPrintf(1, " May cause image deformed");
            scanner.SetImageMayDeform(true);
        }
    });
}

// Writes one host table into the places chosen by filter and head. item.Gamma holds one block of
// wGammaStride bytes per head, and each block has room for four tables, one for each filter number
// from 0 to 3.
long IntenalSetGamma(CScannerManagerScannerItem& item, const uint8_t* pTable, uint32_t dwSize, uint32_t dwBits,
                     uint32_t dwFilter, uint32_t dwHead)
{
    (void)dwBits;
    if (dwHead > 2) {
        DbgPrintf(1, "Illegal head =%d", static_cast<int>(dwHead));
        return LX_ERR_PARAMETER;
    }
    if (dwFilter > 3) {
        DbgPrintf(1, "Illegal Filter =%d", static_cast<int>(dwFilter));
        return LX_ERR_PARAMETER;
    }
    struct Target {
        uint32_t dwFilter, dwHead;
    };
    // Head 0 means both heads. Filter 0 together with head 0 spreads the table over filters 1 to 3
    // of both, six targets in all. Head 0 with filter 2 gives two targets, and head 1 with filter
    // 0 gives just table 0 of that head.
    std::vector<Target> targets;
    for (uint32_t h = 1; h <= 2; ++h) {
        if (dwHead != 0 && h != dwHead)
            continue;
        if (dwHead == 0 && dwFilter == 0)
            for (uint32_t f = 1; f <= 3; ++f)
                targets.push_back({f, h});
        else
            targets.push_back({dwFilter, h});
    }
    const size_t nStride = item.wGammaStride;
    for (const Target& t : targets) {
        // With a stride of 1024 and tables of 256 bytes, head 2 and filter 3 start at 1024 + 768 =
        // 1792 and end at 2048, exactly the end of the second head's block.
        const size_t nOffset = (t.dwHead - 1) * nStride + size_t(t.dwFilter) * dwSize;
        // Two bounds are needed: the table must end inside the whole buffer, and it must fit its
        // quarter of the stride so that it can't reach into the next filter's table.
        if (!pTable || nOffset + dwSize > item.Gamma.size() || dwSize > nStride / 4)
            return LX_ERR_PARAMETER;
        uint8_t* pDest = item.Gamma.data() + nOffset;
        // Tested before the job check, so sending the same table again during a job gives no
        // warning, and at any time leaves the background valid.
        if (std::memcmp(pDest, pTable, dwSize) == 0)
            continue;
        // A different table during a job is dropped with a warning while the old one stays in use.
        // The function still ends with LX_OK.
        if (item.blJobRunning.load()) {
            DbgPrintf(1, "WARNING: GammaTable set different value in job");
            continue;
        }
        std::memcpy(pDest, pTable, dwSize);
        // Reached only when the bytes have really changed, so the background is not marked stale
        // without need.
        item.blBackgroundStale = true;
    }
    return LX_OK;
}

LXAPI long LXSetGamma(uint32_t dwCtrlID, uint32_t* pHandle, const uint8_t* pTable, uint32_t dwSize,
                      uint32_t dwBits, uint32_t dwFilter, uint32_t dwHead)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSetGamma", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        LX_InquiryData_UNION q;
        item.pScanner->GetInquiryData(&q);
        // The high nibble of bGammaKind tells the entry width: 0x12 shifted right by four is 1, a
        // 16-bit device.
        const bool bl16 = (q.Ver2.bGammaKind >> 4) == 1;
        // One of the four tables in a head's block, which is the size the device expects. A zero
        // stride gives zero here and is refused below.
        const uint32_t dwDeviceSize = item.wGammaStride / 4u;
        DbgPrintf(1, " Transform *** Size=%d   bits=%d   Filter=%d   head=%d", static_cast<int>(dwSize),
                  static_cast<int>(dwBits), static_cast<int>(dwFilter), static_cast<int>(dwHead));
        Require(pTable != nullptr && dwDeviceSize != 0);
        // Declared outside the size test because pDeviceTable may point into it until
        // IntenalSetGamma has copied the bytes.
        std::vector<uint8_t> table;
        const uint8_t* pDeviceTable = pTable;
        if (dwSize != dwDeviceSize) {
            // Only a 16-bit device can take a host table of another size: its
            // 8-bit values become entries (0, value); what is missing is refused.
            const uint32_t dwEntries = dwDeviceSize / 2;
            // For a device table of 512 bytes there are 256 entries, so the host must bring at
            // least 256 bytes; any beyond those are not used.
            Require(bl16 && dwSize >= dwEntries);
            table.assign(dwDeviceSize, 0);
            // Fills only the odd bytes, and the even ones keep the zero from assign: host byte 0
            // lands in table[1], host byte 1 in table[3].
            for (uint32_t i = 0; i < dwEntries; ++i)
                table[2 * i + 1] = pTable[i];
            pDeviceTable = table.data();
        }
        const long lRet = IntenalSetGamma(item, pDeviceTable, dwDeviceSize, bl16 ? 16 : 8, dwFilter, dwHead);
        if (lRet != LX_OK)
            LxFail(static_cast<int32_t>(lRet));
    });
}

LXAPI long LXRequestImageInfo(uint32_t dwCtrlID, uint32_t* pHandle, IMAGEINFORMATION_UNION** ppInfo)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXRequestImageInfo", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        Require(ppInfo != nullptr);
        // The host's pointer is read as well as written, so it must hold either null or a block to
        // refill before the call.
        IMAGEINFORMATION_UNION* pOld = *ppInfo;
        // A block handed back is refilled only when it is a whole record of this version.
        if (pOld && (pOld->Version != LX_IMAGEINFORMATION_VERSION || pOld->Size != sizeof *pOld)) {
            DbgPrintf(1, "Image information version %d size %d refused", pOld->Version, pOld->Size);
            LxFail(LX_ERR_PARAMETER);
        }
        // A copy of the last page's data, so the fields below all describe the same page.
        const LXPipePageInformation page = item.GetLastPageInformation();
        IMAGEINFORMATION_UNION info{};
        info.Version = LX_IMAGEINFORMATION_VERSION;
        info.Size = sizeof info;
        info.Width = page.dwImageWidth;
        info.Height = page.dwImageHeight;
        info.ImageSize = page.dwImageSize;
        info.BytesPerLine = page.dwBytesPerLine;
        info.ScanMode = KindOfImageBits(page.dwImageScanMode);
        info.JPEGDRI = page.wImageJPEGDRI;
        IMAGEINFORMATION_UNION* pInfo = pOld;
        if (!pInfo) {
            // The block comes from pMemManager, so it has to go back there in the end. If there is
            // no manager or no memory, the call fails before *ppInfo is touched.
            pInfo = pMemManager ? static_cast<IMAGEINFORMATION_UNION*>(pMemManager->NewMem(sizeof info)) : nullptr;
            if (!pInfo)
                LxFail(LX_ERR_MEMORY);
        }
        *pInfo = info;
        *ppInfo = pInfo;
        LogFields("ImageInformation.", 12, pInfo, kImageInformationFields);
    });
}

// Sensor 0 is the paper sensor, 1 asks for the sense, 2 reads the selector. The paper status is
// also kept in item.bPaperStatus, which answers later calls while a job is running.
LXAPI long LXSensorStatus(uint32_t dwCtrlID, uint32_t* pHandle, const uint64_t* pqwSensorId, uint8_t* pbStatus,
                          uint32_t dwItemType)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSensorStatus", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        Require(pqwSensorId != nullptr && pbStatus != nullptr);
        const uint64_t qwSensor = *pqwSensorId;
        if (qwSensor > 2) {
            DbgPrintf(1, " Sensor ID (%ld) is not support.", static_cast<long>(qwSensor));
            LxFail(LX_ERR_PARAMETER);
        }
        // The paper sensor knows item types 0 and 1, the selector only 0. For sensor 1 the item
        // type is not looked at.
        if ((qwSensor == 0 && dwItemType > 1) || (qwSensor == 2 && dwItemType != 0)) {
            DbgPrintf(1, " Item type (%d) is not support.", static_cast<int>(dwItemType));
            LxFail(LX_ERR_PARAMETER);
        }
        CScanner& scanner = *item.pScanner;
        const bool blJob = item.blJobRunning.load();
        if (qwSensor != 0) {
            // The sense and the selector ask the device, which the job's IO thread owns.
            if (blJob)
                LxFail(LX_ERR_DEVICE_BUSY);
            LxDeviceTake take(item);
            // The answer here is success or failure of the call alone; *pbStatus is not written.
            if (qwSensor == 1) {
                if (!item.pIoObject->RequestSense(0))
                    LxFailDevice(item);
                return;
            }
            uint8_t bAnswer[36] = {};
            // Selector 3 asks for a longer answer than the paper check does, but the wanted value
            // is again in byte 4.
            if (!item.pIoObject->MediaCheck(bAnswer, sizeof bAnswer, 3))
                LxFailDevice(item);
            *pbStatus = bAnswer[4];
            DbgPrintf(1, " selection number = %d", bAnswer[4]);
            return;
        }

        const bool blOneStackDone = scanner.GetFeature(DF_OneStackPerJob) && item.blNoPaperAfterJob.load();
        uint8_t bStatus;
        // The order of these branches matters. A flatbed needs no device access for item type 0, a
        // running job must be answered from the stored status, and the one-stack rule must win
        // before the device is asked.
        if (dwItemType == 0 && IsFlatbedOnly(scanner)) {
            bStatus = 1;
            DbgPrintf(1, " FB media check always return status= %x", bStatus);
        } else if (blJob) {
            // Item type 0 gets bit 0 only, so during a job bit 6 never reaches the host through
            // it.
            bStatus = dwItemType == 0 ? item.bPaperStatus.load() & 1 : item.bPaperStatus.load();
            DbgPrintf(1, " Job is working, return last status= %x", bStatus);
        } else if (blOneStackDone) {
            bStatus = 0;
            DbgPrintf(1, " !!! always return no paper");
        } else {
            LxDeviceTake take(item);
            if (dwItemType == 1 && IsFlatbedOnly(scanner)) {
                bStatus = 1;
                DbgPrintf(1, " FB media check always return status= %x", bStatus);
            } else {
                bStatus = MediaCheckPaper(item);
                if (dwItemType == 0)
                    DbgPrintf(1, " ADF media check return status= %x", bStatus);
            }
        }
        // Item type 0 passes bits 0 and 6 to the host but stores bit 0 alone: a device answer of
        // 0x43 returns 0x41 and leaves 1 behind. Item type 1 returns and stores the byte
        // unchanged.
        if (dwItemType == 0) {
            *pbStatus = bStatus & 0x41;
            item.bPaperStatus = bStatus & 1;
        } else {
            *pbStatus = bStatus;
            item.bPaperStatus = bStatus;
        }
    });
}

LXAPI long LXReleasePaper(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwDir, uint32_t dwPages,
                          uint32_t dwExtraSetting)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXReleasePaper", pHandle, LxDeviceAccess::TakeUnlessJob,
                          [&](CScannerManagerScannerItem& item) {
                              DbgPrintf(1, " Dir = %d , Pages = %d , ExtraSetting=0x%08x", static_cast<int>(dwDir),
                                        static_cast<int>(dwPages), dwExtraSetting);
                              const bool blCatch = (dwExtraSetting & 1) != 0;
                              if (blCatch) {
                                  LX_InquiryData_UNION q;
                                  item.pScanner->GetInquiryData(&q);
                                  // Checked before anything is sent, so a device that can't catch
                                  // the paper doesn't eject it either.
                                  if (!(q.bData[92] & kCatchPaperBit)) {
                                      DbgPrintf(1, "Not support catch paper after eject");
                                      LxFail(LX_ERR_PARAMETER);
                                  }
                              }
                              // Byte 3 carries the direction here, not the block's length, and
                              // only the low eight bits of dwDir go out. Byte 4 asks for the
                              // catch.
                              const uint8_t bBlock[7] = {0, 0, 1, static_cast<uint8_t>(dwDir),
                                                         static_cast<uint8_t>(blCatch ? 1 : 0), 0, 0};
                              if (!item.pIoObject->Send(bBlock, sizeof bBlock, kDataTypeReleasePaper))
                                  LxFailDevice(item);
                          });
}

// Builds the image's description in item.bSendInformation and sends nothing to the device itself.
LXAPI long LXSendImageInfo(uint32_t dwCtrlID, uint32_t* pHandle, const SENDIMAGEINFORMATION_UNION* pInfo)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSendImageInfo", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        Require(pInfo != nullptr);
        if (pInfo->Version != LX_SENDIMAGEINFORMATION_VERSION) {
            DbgPrintf(1, "Not support version = %d", pInfo->Version);
            LxFail(LX_ERR_PARAMETER);
        }
        SENDIMAGEINFORMATION_UNION info;
        std::memcpy(&info, pInfo, sizeof info);
        LogFields("AP.ImageInfo.", 13, &info, kSendImageFields);
        // Refused before the block is cleared, so a bad mode leaves the previous description in
        // place.
        if (info.ImageMode > 5) {
            DbgPrintf(1, " APParam.ImageMode %d is not support.", static_cast<int>(info.ImageMode));
            LxFail(LX_ERR_PARAMETER);
        }
        uint8_t* b = item.bSendInformation;
        std::memset(b, 0, sizeof item.bSendInformation);
        b[2] = 100;
        b[3] = sizeof item.bSendInformation;
        // The depth has not been checked up to here: one the mode does not list leaves a type of 0
        // in the block.
        WriteDeviceDWORD(b + 4, ImageTypeBits(info.ImageMode, info.BitsPerPixel));
        WriteDeviceDWORD(b + 8, info.ImageWidth);
        WriteDeviceDWORD(b + 12, info.ImageHeight);
        // The image's size in bytes, worked out in 64 bits because bits times width can pass 32,
        // then cut to the block's 32-bit field. For 24 bits, width 100 and height 50 it is 2400 /
        // 8 = 300 a line, 15000 in all.
        WriteDeviceDWORD(b + 16,
                         static_cast<uint32_t>(uint64_t(info.BitsPerPixel) * info.ImageWidth / 8 * info.ImageHeight));
    });
}

LXAPI long LXStartSend(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXStartSend", pHandle, LxDeviceAccess::None, [](CScannerManagerScannerItem& item) {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        // LXSendImageData then starts from an empty buffer.
        std::vector<uint8_t>().swap(item.SendBuffer);
    });
}

LXAPI long LXStopSend(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    // Leaves the collected bytes in SendBuffer; they go with the next LXStartSend.
    return LxDeviceExport("LXStopSend", pHandle, LxDeviceAccess::None, [](CScannerManagerScannerItem&) {});
}

LXAPI long LXSendImageData(uint32_t dwCtrlID, uint32_t* pHandle, const uint8_t* pData, uint32_t dwSize)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXSendImageData", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        // An empty piece counts as success, even with a null pointer.
        if (dwSize == 0)
            return;
        Require(pData != nullptr);
        // The bytes are copied behind those of earlier calls, so pieces must arrive in image order
        // and the host may reuse its buffer at once.
        item.SendBuffer.insert(item.SendBuffer.end(), pData, pData + dwSize);
    });
}
