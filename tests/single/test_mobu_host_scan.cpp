// Whole pages through each build of libmobudrv.so, loaded with dlopen, against
// the emulated scanner: every mode, against a reference read path that this
// test composes block by block from the post-processing stages (linked into
// the test on their own) and its own crop, grey and bit conversions.
#include "MobuHost.h"
#include "MobuScanRequest.h"
#include "SimClassicDevice.h"
#include "SimClassicPage.h"
#include "SimUsb.h"

#include "classic/scan/ClassicScanRecords.h"
#include "single/ImagePostProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using lxsim::Bytes;

constexpr uint32_t kWidth = 2550;   // the device line at 300 dpi

constexpr auto Request = MobuScanRequest;

// How the host wants the page; the zoom as the host sets it after SetScanParameter.
struct Scan {
    // Goes into SCOPED_TRACE, so a failed check names the mode it belongs to.
    const char* pszName;
    tagScanParameter request;
    // Only the value 1 turns the zoom on in the reference path; with 0 the value of fScale has no
    // effect there.
    uint32_t dwModelType = 0;
    float fScale = 1.0f;
    // The inquiry carries this name to the driver, and ReferenceReadPath compares it with "Teton"
    // to decide whether the four filters run.
    const char* pszProduct = "SimClassic";
};

// Builds the inquiry answer for one product name. It has to be set before InitializeScanner runs,
// which is why Start calls it first.
Bytes Inquiry(const char* pszProduct)
{
    Bytes r = lxsim::SimClassicInquiry(pszProduct);
    const size_t n = std::strlen(pszProduct);
    // A name of 16 characters fills its field; a zero after it would land at offset 32, outside
    // the name. "Teton" has 5, so the zero goes to offset 21.
    if (n < 16)
        r[16 + n] = 0;   // the product name ends with a zero byte
    r[48] = r[49] = 0;   // READs up to 0x80000 bytes
    r[61] = 0x92;
    r[63] = 6;
    return r;
}

// The read path as the request asks for it, one block of the device page at a time.
class ReferenceReadPath {
public:
    // Settles from the request which stages run and how wide each works, so that Block only
    // follows these decisions. Lines are taken as 24-bit colour in each mode, hence m_L is three
    // bytes a pixel even for grey and lineart.
    ReferenceReadPath(const Scan& s, uint32_t dwDevicePixels) : m_s(s), m_P(dwDevicePixels)
    {
        const tagScanParameter& r = s.request;
        // The device scans at 300 or 600 dpi only; a 150 dpi request is read at 300 and reduced
        // later in Block.
        m_D = r.XRes <= 300 ? 300 : 600;
        m_g = r.XRes <= 300 ? 48 : 16;
        m_L = 3 * m_P;
        m_bw = r.ScanMode == 0 && r.BitPerPixel == 1;
        m_ht = r.ScanMode == 1 && r.BitPerPixel == 1;
        m_grey = r.ScanMode == 2 || m_bw || m_ht;
        // Channel 0 means the weighted mix of all three bytes, 1 to 3 mean one byte of the pixel.
        // Lineart without a colour filter takes byte 0 of each pixel instead of the mix.
        m_channel = m_bw && r.ColorFilter == 0 ? 1 : r.ColorFilter;
        // Comparing PixelNum with kWidth also turns the crop on for reduced full-width pages: 1275
        // pixels at 150 dpi crop to 2550 device pixels, which is the whole line and changes
        // nothing.
        m_crop = (r.XRes >= 50 && (r.Left != 0 || r.PixelNum != kWidth)) || (r.PixelNum != r.Width && m_bw);
        // The crop happens before scaling, so its width is in device pixels: 1600 pixels at 200
        // dpi are 1600 * 1.5 = 2400.
        m_cropPixels = static_cast<uint32_t>(r.PixelNum * (double(m_D) / r.XRes));
        m_filters = std::string(s.pszProduct) == "Teton" && r.XRes == 300 && !m_grey && r.ScanMode == 4;
        // The stages are free functions that work block by block, so what they keep between calls
        // outlives this object. Resetting at both ends keeps one page from reaching into the next.
        Reset();
    }
    ~ReferenceReadPath() { Reset(); }

    // Cuts the page into blocks of m_g lines and joins what Block makes of them. The result can be
    // longer than what the host reads, because the last block counts as full.
    Bytes Run(const Bytes& page)
    {
        Bytes out;
        const size_t lines = page.size() / m_L;
        for (size_t y = 0; y < lines; y += m_g) {
            // A short last block keeps zero lines at its end: 100 lines give blocks of 48 and 48,
            // then one with 4 real and 44 zero lines.
            Bytes b(size_t(m_g) * m_L, 0);
            std::copy_n(page.begin() + y * m_L, std::min<size_t>(m_g, lines - y) * m_L, b.begin());
            const Bytes o = Block(b);
            out.insert(out.end(), o.begin(), o.end());
        }
        return out;
    }
    // What the host reads of the page: the request's lines.
    size_t HostBytes() const
    {
        const tagScanParameter& r = m_s.request;
        // One bit a pixel, one byte or three. The division drops a partial byte; 2544 pixels give
        // exactly 318 bytes.
        const size_t line = m_bw || m_ht ? r.PixelNum / 8 : m_grey ? r.PixelNum : 3u * r.PixelNum;
        return line * r.LineNum;
    }

private:
    static void Reset()
    {
        ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
        ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
        for (auto f : {ColorPack_Filter3x3, Denoise_Filter_GraySemiGrayPixels_3x3, Filter_SharpenGrayPixels_3x3,
                       Filter_ShadowHighlight_3x3})
            f(nullptr, 0, 0, 0, 0, nullptr, 0);
    }

    // Runs the stages in a fixed order: zoom, crop, filters, scaling, grey, bits. Each one leaves
    // b, g and stride describing the block for the next, so moving a stage means checking the
    // widths of those after it.
    Bytes Block(Bytes b)
    {
        const tagScanParameter& r = m_s.request;
        uint32_t g = m_g;
        if (m_s.dwModelType == 1 && r.XRes >= 50 && m_s.fScale > 0 && m_s.fScale <= 2) {
            // The zoomed width is cut down to a multiple of four pixels: 2550 * 1.5 * 0.25 is
            // 956.25, so 956 * 4 = 3824 pixels. At 0.5 it is 1272.
            const uint32_t out = static_cast<uint32_t>(m_P * double(m_s.fScale) * 0.25) * 4;
            // Twice the block is enough because the zoom goes no higher than 2 and the line count
            // stays the same.
            Bytes z(2 * b.size(), 0);
            ScaleProcessEx(b.data(), m_P, g, z.data(), out, double(out) / m_P, 1.0, 24);
            const size_t Lo = 3 * size_t(out);
            // Puts the zoomed lines back at the device width. A wider line loses its right end; a
            // narrower one repeats its last pixel, with x % 3 choosing the matching colour byte.
            for (uint32_t i = 0; i < g; ++i)
                for (size_t x = 0; x < m_L; ++x)
                    b[i * m_L + x] = z[i * Lo + (x < Lo ? x : Lo - 3 + x % 3)];
        }
        size_t stride = m_L;
        if (m_crop) {
            // Left counts in 1/300 inch whatever the request's resolution: 90 is 90 pixels, or 270
            // bytes, on a 300 dpi line and twice that at 600.
            const size_t C = 3 * size_t(m_cropPixels), S = 3 * size_t(r.Left) * m_D / 300;
            Bytes c(g * C);
            for (uint32_t i = 0; i < g; ++i)
                std::copy_n(b.begin() + S + i * m_L, C, c.begin() + i * C);
            b = c;
            stride = C;
        }
        if (m_filters) {
            const int8_t k1[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1}, k2[9] = {1, 1, 1, 1, 16, 1, 1, 1, 1},
                         k3[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0}, k4[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
            // Each filter works in place and returns the line count that the next one gets, so the
            // order and the chained g are part of the result.
            g = ColorPack_Filter3x3(b.data(), r.PixelNum, g, g, 24, k1, 3);
            g = Denoise_Filter_GraySemiGrayPixels_3x3(b.data(), r.PixelNum, g, g, 24, k2, 3);
            g = Filter_SharpenGrayPixels_3x3(b.data(), r.PixelNum, g, g, 24, k3, 3);
            g = Filter_ShadowHighlight_3x3(b.data(), r.PixelNum, g, g, 24, k4, 3);
        }
        if (r.XRes != 300 && r.XRes != 600) {
            const double ratio = double(r.XRes) / m_D;
            Bytes o(size_t(m_g) * m_L, 0);
            // A cropped block is smaller than a device block, so the input is brought back up to
            // that size before the scaling stage gets it.
            b.resize(std::max(b.size(), o.size()));
            // The input width depends on whether the crop ran. At 150 dpi the ratio is 0.5, which
            // turns a block of 48 lines into 24.
            g = ScaleProcess(b.data(), m_crop ? m_cropPixels : m_P, g, o.data(), r.PixelNum, ratio, ratio, 24);
            o.resize(3 * size_t(r.PixelNum) * g);
            b = o;
            stride = 3 * size_t(r.PixelNum);
        }
        // Keeps just the lines the stages reported, packed at the current stride.
        b.resize(g * stride);
        if (!m_grey)
            return b;
        const size_t W = r.PixelNum;
        Bytes grey(g * W);
        for (size_t i = 0; i < g; ++i)
            for (size_t x = 0; x < W; ++x) {
                const uint8_t* px = &b[i * stride + 3 * x];
                // Integer weights of 3, 6 and 1 tenths, rounded down: bytes 10, 20, 30 give (30 +
                // 120 + 30) / 10 = 18.
                grey[i * W + x] = m_channel == 0 ? uint8_t((3 * px[0] + 6 * px[1] + px[2]) / 10) : px[m_channel - 1];
            }
        if (!m_bw && !m_ht)
            return grey;
        Bytes bits(g * (W / 8), 0);
        for (size_t i = 0; i < g; ++i)
            for (size_t x = 0; x < W; ++x) {
                // Lineart cuts at 128. Halftone patterns are 8 by 8 and numbered from 1, so
                // pattern 3 starts at entry 128. The row restarts with each block, which fits
                // because 48 and 16 are multiples of 8.
                const uint8_t t = m_bw ? 128 : halftone[(r.HTPatternNo - 1) * 64 + (i % 8) * 8 + x % 8];
                // A darker pixel sets its bit, the leftmost one in the top bit: pixel 10 is 0x20
                // of byte 1. A value equal to the threshold leaves the bit at zero.
                if (grey[i * W + x] < t)
                    bits[i * (W / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        return bits;
    }

    Scan m_s;
    uint32_t m_P, m_D, m_g, m_L, m_cropPixels;
    uint32_t m_channel;
    bool m_bw, m_ht, m_grey, m_crop, m_filters;
};

class MobuHostScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(d.IsLoaded()) << d.Error();
        ASSERT_TRUE(bus.InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        scanner.SetIds(MOBUDRV_TEST_VID, MOBUDRV_TEST_PID);
        lxsim::Bytes status(32, 0);
        status[4] = 3;
        scanner.SetReadData(0x60, status);
        scanner.SetImageSource(&page);
    }
    void TearDown() override
    {
        d.StopScan();
        d.TerminateDriver();
        // Members are destroyed in reverse order, so page goes before scanner; the pointer has to
        // be taken back first.
        scanner.SetImageSource(nullptr);
    }
    void Start(const char* pszProduct)
    {
        scanner.SetInquiry(Inquiry(pszProduct));
        // A test may call Start once for each scan, but the device joins the bus only the first
        // time.
        if (!pNode)
            pNode = bus.AddDevice(usb);
        ASSERT_NE(pNode, nullptr);
        ASSERT_TRUE(d.InitializeDriver());
        ASSERT_TRUE(d.InitializeScanner());
    }
    // The page started as the host asks; false when the driver refused.
    void Begin(const Scan& s)
    {
        Start(s.pszProduct);
        // The driver takes a non-const pointer, so it gets a copy and the Scan stays as the
        // reference path needs it.
        tagScanParameter r = s.request;
        ASSERT_TRUE(d.SetScanParameter(&r)) << d.ErrCode();
        d.Var<uint32_t>("gModelType") = s.dwModelType;
        d.Var<float>("scale") = s.fScale;
        ASSERT_TRUE(d.StartScan()) << d.ErrCode();
    }
    // The bytes of n requests of the sizes next() gives.
    Bytes Read(size_t n, const std::function<uint32_t()>& next)
    {
        Bytes out(n);
        for (size_t at = 0; at < n;) {
            // Trims the last request to what is left, so UINT32_MAX asks for the whole page in one
            // call.
            const uint32_t k = uint32_t(std::min<size_t>(next(), n - at));
            if (!d.ReadScan(out.data() + at, k)) {
                ADD_FAILURE() << "ReadScan at " << at << ": " << d.ErrCode();
                out.resize(at);
                break;
            }
            at += k;
        }
        return out;
    }

    MobuHost& d = MobuDriver();
    lxsim::SimClassicDevice scanner;
    lxsim::SimClassicUsb usb{scanner};
    lxsim::SimClassicPage page;
    lxsim::SimUsbBus bus;
    lxsim::SimUsbDevice* pNode = nullptr;
};

tagScanParameter With(tagScanParameter p, const std::function<void(tagScanParameter&)>& fn)
{
    fn(p);
    return p;
}

} // namespace

TEST_F(MobuHostScanTest, EveryModeScansAPageAsTheReferenceReadPathGivesIt)
{
    const Scan scans[] = {
        {"colour, 300 dpi, full width", Request(4, 24, 300, 2550, 150)},
        {"colour, 150 dpi", Request(4, 24, 150, 1275, 100)},
        {"colour, 100 dpi", Request(4, 24, 100, 850, 100)},
        {"colour, 600 dpi", Request(4, 24, 600, 5100, 100)},
        {"grey, filter 0", Request(2, 8, 300, 2550, 120)},
        {"grey, filter 2, 150 dpi", With(Request(2, 8, 150, 1275, 80), [](auto& p) { p.ColorFilter = 2; })},
        {"lineart", Request(0, 1, 300, 2544, 120)},
        {"halftone, pattern 3", With(Request(1, 1, 300, 2544, 120), [](auto& p) { p.HTPatternNo = 3; })},
        {"crop with a left margin, 200 dpi", With(Request(4, 24, 200, 1600, 100), [](auto& p) { p.Left = 90; })},
        {"the model's filters", Request(4, 24, 300, 2550, 150), 0, 1.0f, "Teton"},
        {"zoom 1.5", Request(4, 24, 300, 2550, 100), 1, 1.5f},
        {"zoom 0.5", Request(4, 24, 300, 2550, 100), 1, 0.5f},
    };
    for (const Scan& s : scans) {
        SCOPED_TRACE(s.pszName);
        Begin(s);
        // The page size comes from the window that the driver sent, so it can be rendered only
        // after Begin.
        const Bytes device = lxsim::SimClassicPage::Render(page.Size());
        ASSERT_EQ(device.size(), d.Var<uint32_t>("Imagesize")) << "the window describes the page the worker reads";
        ReferenceReadPath ref(s, page.Size().dwBytesPerLine / 3);
        const Bytes want = ref.Run(device);
        // The comparison below steps got.size() bytes into want, so want must not be the shorter
        // one.
        ASSERT_GE(want.size(), ref.HostBytes());
        const Bytes got = Read(ref.HostBytes(), [] { return 65536u; });
        EXPECT_TRUE(got == Bytes(want.begin(), want.begin() + got.size())) << "first difference at "
            << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
        EXPECT_TRUE(d.StopScan()) << d.ErrCode();
        EXPECT_TRUE(d.TerminateDriver());
    }
}

TEST_F(MobuHostScanTest, AnyRequestSizesGiveOneStream)
{
    const Scan s = {"colour, 150 dpi", Request(4, 24, 150, 1275, 60)};
    // A fixed seed gives the same request sizes in each run, so a failure can be repeated.
    std::mt19937 random(29);
    const std::function<uint32_t()> sizes[] = {
        [] { return 1u; },
        [] { return 4097u; },
        [&random] { return uint32_t(random() % 20000 + 1); },
        [] { return UINT32_MAX; },
    };
    Bytes first;
    for (const auto& next : sizes) {
        Begin(s);
        // Serves only to work out how many bytes the host reads; the page itself is compared with
        // the first stream.
        ReferenceReadPath ref(s, kWidth);
        const Bytes got = Read(ref.HostBytes(), next);
        if (first.empty())
            first = got;
        EXPECT_EQ(got, first);
        EXPECT_TRUE(d.StopScan());
        EXPECT_TRUE(d.TerminateDriver());
    }
    // If each run returned nothing, the comparisons above would still pass, as empty equals empty.
    ASSERT_FALSE(first.empty());
}

TEST_F(MobuHostScanTest, ACancelledPageEndsWithItsCodeAndTheNextPageScans)
{
    const Scan s = {"colour, 300 dpi", Request(4, 24, 300, 2550, 100)};
    Begin(s);
    EXPECT_TRUE(d.DoCancel());
    EXPECT_FALSE(d.StopScan());
    EXPECT_EQ(d.ErrCode(), 159u);
    // The cancelled release differs from the ordinary one by the 3 in its sixth byte.
    EXPECT_EQ(scanner.Commands().back(), (Bytes{0x17, 0, 0, 0, 0, 3, 0, 0, 0, 0}));
    // The next page starts on the same initialised driver, without Start, so nothing of the cancel
    // may remain in it.
    tagScanParameter r = s.request;
    ASSERT_TRUE(d.SetScanParameter(&r));
    ASSERT_TRUE(d.StartScan());
    const Bytes got = Read(7650 * 100, [] { return 65536u; });
    const Bytes device = lxsim::SimClassicPage::Render(page.Size());
    EXPECT_TRUE(got == Bytes(device.begin(), device.begin() + got.size()));
    EXPECT_TRUE(d.StopScan());
}
