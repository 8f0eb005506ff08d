// What a job start decides from its parameters alone: memory plan, sizes,
// and the pipes of each thread plan.
#include "scan/LXJob.h"

#include <algorithm>
#include <cstring>

// Works out memory limits, transfer sizes and pipe layouts as pure calculation, with no state kept
// between calls. Three independent entry points share the work: one turns the cache settings into
// limits, one turns the device and host scan parameters into page estimates and aligned block
// sizes, and one looks up a row in a constant table of pipes. The size calculation reports refusal
// through a zero dwTransferSize, and the lookup through a null pointer, so callers must test both
// before using the results.
LxMemoryPlan LxPlanMemory(uint8_t bCacheMode, uint32_t dwCacheSize, bool blTwoSides)
{
    LxMemoryPlan plan;
    plan.llUsageDivider = blTwoSides ? 4 : 2;
    plan.dwPageRangeMinimum = 2;
    plan.dwPageRangeMaximum = 4;
    // The requested size counts only when bCacheMode is 0 and the size is between 1 and 0x20000000
    // (512 MiB). Anything else gets a fixed 128 MiB limit with the threshold 1 MiB below it.
    if (bCacheMode != 0 || dwCacheSize == 0 || dwCacheSize > 0x20000000) {
        plan.llDiskModeHardLimit = 0x8000000;
        plan.llDisableThreshold = 0x7F00000;
    } else {
        // A two-sided job gets half the cache as its limit: 0x4000000 gives 0x2000000, and a
        // threshold of 0x1F00000.
        plan.llDiskModeHardLimit = blTwoSides ? dwCacheSize / 2 : dwCacheSize;
        // A limit of 1 MiB or less is its own threshold, because subtracting 1 MiB would leave
        // zero or a negative number.
        plan.llDisableThreshold = plan.llDiskModeHardLimit <= 0x100000 ? plan.llDiskModeHardLimit
                                                                        : plan.llDiskModeHardLimit - 0x100000;
    }
    return plan;
}

namespace {

// Sizes beyond this are no job this driver can hold in memory.
constexpr uint64_t kSizeLimit = 0x40000000;

// Euclid's loop leaves the greatest common divisor in x. Dividing before multiplying keeps the
// intermediate value small: 6 and 4 give 6 / 2 * 4 = 12. The result is 0 if either argument is 0.
uint64_t Lcm64(uint64_t a, uint64_t b)
{
    uint64_t x = a, y = b;
    while (y != 0) {
        const uint64_t r = x % y;
        x = y;
        y = r;
    }
    return x == 0 ? 0 : a / x * b;
}

// Selects the scan kinds whose page estimate is counted per pixel with qwSampleBytes instead of
// per line.
bool HighByteIRUV(uint32_t dwScanMode)
{
    const uint32_t k = LxScanModeKind(dwScanMode);
    return k == 8 || k == 10;
}

} // namespace

// The page estimates are filled in first and stay set even when the job is refused; the three
// transfer fields stay 0 from the initialiser until every check has passed.
LxJobSizes LxPlanSizes(const LxSizeInput& in)
{
    const SCANPARAMETER_UNION& d = in.device;
    const SCANPARAMETER_UNION& h = in.host;
    LxJobSizes s{};
    // Widening to 64 bits before the multiplication avoids 32-bit overflow. The division drops a
    // partial byte: 100 pixels at 1 bit give 12 bytes.
    const uint64_t qwLineBytes = static_cast<uint64_t>(d.BitsPerPixel) * static_cast<uint32_t>(LxNonNegative(d.PixelNum)) / 8;
    // One byte more than the whole bytes of a pixel: 8 bits give 2, 24 bits give 4.
    const uint64_t qwSampleBytes = d.BitsPerPixel / 8 + 1;
    const uint64_t qwPixels = static_cast<uint32_t>(LxNonNegative(d.PixelNum));
    const uint64_t qwLines = static_cast<uint32_t>(LxNonNegative(d.LineNum));
    const uint64_t qwHostLineBytes =
        static_cast<uint64_t>(h.BitsPerPixel) * static_cast<uint32_t>(LxNonNegative(h.PixelNum)) / 8;
    // Unknown length is tested first, so it wins over blContinuous, and both estimates become 4
    // MiB.
    if (in.blUnknownLength) {
        s.llPageEstimate = 0x400000;
        s.llHostPageBytes = 0x400000;
    } else if (in.blContinuous) {
        // With no fixed line count, the page is taken as 14 times YRes lines, so 300 gives 4200.
        const uint64_t qwInchLines = static_cast<uint64_t>(d.YRes) * 14;
        s.llPageEstimate = static_cast<int64_t>(HighByteIRUV(d.ScanMode) ? qwPixels * qwInchLines * qwSampleBytes
                                                                           : qwLineBytes * qwInchLines);
        s.llHostPageBytes = s.llPageEstimate;
    } else {
        s.llPageEstimate = static_cast<int64_t>(HighByteIRUV(d.ScanMode) ? qwPixels * qwLines * qwSampleBytes
                                                                           : qwLines * qwLineBytes);
        s.llHostPageBytes = static_cast<int64_t>(qwHostLineBytes * static_cast<uint32_t>(LxNonNegative(h.LineNum)));
    }
    // Either zero would make the alignment unit zero, and the rounding below divides by it.
    if (qwLineBytes == 0 || (in.blDeMux && in.dwDeMuxUnit == 0))
        return s;   // dwTransferSize 0: refused

    uint64_t T = in.dwTransferSize;
    const uint32_t dwHigh = LxScanModeKind(d.ScanMode);
    uint64_t unit;
    // These kinds need an even number of lines per unit: a boundary of 3 becomes 6 lines, while 4
    // stays 4. A boundary of 0 counts as 1.
    if (dwHigh == 1 || dwHigh == 2)
        unit = qwLineBytes * Lcm64(std::max<uint32_t>(in.dwLineBoundary, 1), 2);
    else if (in.blDeviceJpeg)
        unit = std::max<uint32_t>(in.dwJpegSizeBoundary, 1);
    else
        unit = std::max<uint32_t>(in.dwLineBoundary, 1) * qwLineBytes;

    uint64_t B;
    const uint64_t qwDeMux = in.dwDeMuxUnit;
    if (d.ScanMethod == 4 && in.dwDuplexMode == 3) {
        if (in.blDirectPipeSize) {
            B = 2 * qwDeMux;
        } else {
            // The block must hold whole lines and whole pairs of demux units. With a unit of 4096
            // and 600-byte lines it is 614400; a transfer size of 2000000 then fits three, giving
            // 1843200.
            B = Lcm64(2 * qwDeMux, qwLineBytes);
            if (B != 0 && B < T)
                B *= T / B;
        }
    } else {
        // Demultiplexing widens the unit to a common multiple of the earlier unit, twice the demux
        // unit and the line length.
        if (in.blDeMux)
            unit = Lcm64(2 * Lcm64(unit, qwDeMux), qwLineBytes);
        // Rounds the transfer size down to whole units, but never below one: with a unit of 6000,
        // 65536 gives 60000 and 5000 gives 6000.
        B = T < unit ? unit : unit * (T / unit);
    }
    if (in.blDeMux)
        T = std::max(T, 2 * qwDeMux);
    // A transfer is never smaller than one block, though it need not be a multiple of it.
    T = std::max(T, B);
    // Must come before the narrowing casts. T is at least B here, so testing T bounds the block
    // too.
    if (B == 0 || T > kSizeLimit || unit > kSizeLimit)
        return s;
    s.dwTransferSize = static_cast<uint32_t>(T);
    s.dwLineBoundaryUnit = static_cast<uint32_t>(unit);
    s.dwIOBlockUnit = static_cast<uint32_t>(B);
    return s;
}

namespace {

using R = LxPipeRole;
using S = LxPipeSize;

// The rear pipes of a two-sided job that is delivered side after side must
// hold a whole rear page while the front page is delivered: they may grow to
// the memory plan's maximum (HM) rather than stop at one and a half pages.
constexpr LxPlanRow kPlans[] = {
    {0, 1, {{R::FrontIO, S::PM}}, true},
    {1, 2, {{R::FrontIO, S::PM}, {R::FrontRead, S::Intermediate}}, false},
    {4, 2, {{R::FrontIO, S::PM}, {R::RearIO, S::HM}}, true},
    {5, 4, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}, {R::FrontRead, S::HH}, {R::RearRead, S::HM}}, false},
    {6, 3, {{R::FrontIO, S::PM}, {R::FrontRead, S::HH}, {R::RearRead, S::HM}}, false},
    {7, 5, {{R::FrontIO, S::PM}, {R::DuplexOut, S::Intermediate}, {R::RearDuplexOut, S::Intermediate},
            {R::FrontRead, S::HH}, {R::RearRead, S::HM}}, false},
    {12, 2, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}}, true},
    {13, 4, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}, {R::FrontRead, S::Intermediate}, {R::RearRead, S::Intermediate}},
     false},
    {14, 3, {{R::FrontIO, S::PM}, {R::FrontRead, S::Intermediate}, {R::RearRead, S::Intermediate}}, false},
    {15, 5, {{R::FrontIO, S::PM}, {R::DuplexOut, S::Intermediate}, {R::RearDuplexOut, S::Intermediate},
             {R::FrontRead, S::Intermediate}, {R::RearRead, S::IntermediateM}}, false},
    {16, 4, {{R::FrontIO, S::PM}, {R::IROut, S::PM}, {R::UVOut, S::PM}, {R::FrontRead, S::Intermediate}}, false},
    {17, 5, {{R::FrontIO, S::PM}, {R::IROut, S::PM}, {R::UVOut, S::PM}, {R::ProcessIn, S::Intermediate},
             {R::FrontRead, S::Intermediate}}, false},
    {33, 4, {{R::FrontIO, S::PM}, {R::DecodeOut, S::Intermediate}, {R::EncodeIn, S::Intermediate},
             {R::FrontRead, S::Intermediate}}, false},
    {37, 8, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}, {R::DecodeOut, S::Intermediate},
             {R::RearDecodeOut, S::Intermediate}, {R::EncodeIn, S::Intermediate}, {R::RearEncodeIn, S::Intermediate},
             {R::FrontRead, S::Intermediate}, {R::RearRead, S::HM}}, false},
    {64, 3, {{R::FrontIO, S::PM}, {R::DecodeOut, S::Intermediate}, {R::FrontRead, S::Intermediate}}, false},
    {68, 6, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}, {R::DecodeOut, S::Intermediate},
             {R::RearDecodeOut, S::Intermediate}, {R::FrontRead, S::Intermediate}, {R::RearRead, S::HM}}, false},
    {128, 2, {{R::FrontIO, S::PM}, {R::FrontRead, S::Intermediate}}, false},
    {132, 4, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}, {R::FrontRead, S::Intermediate}, {R::RearRead, S::HM}}, false},
    {161, 3, {{R::FrontIO, S::PM}, {R::DecodeOut, S::Intermediate}, {R::FrontRead, S::Intermediate}}, false},
    {165, 6, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}, {R::DecodeOut, S::Intermediate},
              {R::RearDecodeOut, S::Intermediate}, {R::FrontRead, S::Intermediate}, {R::RearRead, S::HM}}, false},
    {192, 2, {{R::FrontIO, S::PM}, {R::FrontRead, S::Intermediate}}, false},
    {196, 4, {{R::FrontIO, S::PM}, {R::RearIO, S::PM}, {R::FrontRead, S::Intermediate}, {R::RearRead, S::HM}}, false},
};

} // namespace

// Plan numbers are sparse, so an unlisted one such as 2 yields nullptr. The row belongs to the
// constant table: callers may keep the pointer but must not free it. In each row the second number
// must match the count of pipes listed.
const LxPlanRow* LxFindPlan(uint32_t dwPlan)
{
    for (const LxPlanRow& row : kPlans) {
        if (row.dwPlan == dwPlan)
            return &row;
    }
    return nullptr;
}
