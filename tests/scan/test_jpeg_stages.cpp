// The JPEG threads through the image library: device strips cut from a
// libjpeg-turbo stream decoded and padded, raw pages encoded to one JPEG each.
#include "StageRig.h"

#include "device/Device_Features.h"
#include "scan/CBrightleaf.h"
#include "scan/LXStageThreads.h"

#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

namespace {

constexpr int kWidth = 64, kHeight = 48, kStrip = 16;

class JpegStageTest : public StageRig {
protected:
    void SetUp() override
    {
        StageRig::SetUp();
        ASSERT_TRUE(brightleaf.Initialize());
        pBrightleaf = &brightleaf;
        for (SCANPARAMETER_UNION* p : {&item.Job.HostParameter, &item.Job.DeviceParameter}) {
            p->ScanMode = 0x3000004;
            p->BitsPerPixel = 24;
            p->PixelNum = kWidth;
            p->BytesPerLine = 3 * kWidth;
            p->XRes = p->YRes = 200;
            p->ScanMethod = 1;
        }
    }
    void TearDown() override { pBrightleaf = nullptr; }

    CBrightleaf brightleaf;
};

std::vector<Packet> Page(std::vector<Packet> data, const LXPipePageInformation& info)
{
    data.push_back(PageInfoPacket(info));
    data.push_back(TypePacket(PIPE_PACKET_EOP));
    data.push_back(ReleasePacket(true));
    return data;
}

// The entropy data of a stream as the device sends it: one strip per restart
// interval, each with the restart marker that ends it.
std::vector<Bytes> DeviceStrips(const Bytes& jpeg)
{
    Bytes scan = ScanData(jpeg.data(), jpeg.size());
    std::vector<Bytes> strips(1);
    for (size_t i = 0; i < scan.size(); ++i) {
        strips.back().push_back(scan[i]);
        if (scan[i] == 0xFF && i + 1 < scan.size() && (scan[i + 1] & 0xF8) == 0xD0) {
            strips.back().push_back(scan[++i]);
            strips.emplace_back();
        }
    }
    return strips;
}

// A device JPEG page: its strips (one restart interval each) and its page information.
struct DevicePage {
    Bytes source;
    std::vector<Packet> strips;
    LXPipePageInformation info{};
};

DevicePage MakeDevicePage()
{
    DevicePage page;
    SyntheticImage image = MakeSyntheticPage(kWidth, kHeight, 3);
    RefEncodeOptions options;
    options.nQuality = 50;
    options.nLumaH = options.nLumaV = 2;
    options.nRestartRows = 1;
    page.source = RefEncode(image.data.data(), kWidth, kHeight, 3, options);
    for (const Bytes& s : DeviceStrips(page.source))
        page.strips.push_back(DataPacket(s));
    page.info.dwImageWidth = kWidth;
    page.info.dwImageHeight = kHeight;
    page.info.dwBytesPerLine = 3 * kWidth;
    page.info.wImageJPEGDRI = (kWidth + 15) / 16;
    const RefStandardTables tables = RefGetStandardTables();
    for (int i = 0; i < 64; ++i) {
        page.info.bQuantY[i] = static_cast<uint8_t>(tables.wQuant[0][i]);
        page.info.bQuantC[i] = static_cast<uint8_t>(tables.wQuant[1][i]);
    }
    return page;
}

// A multi-feed at the release of a page is decoded anyway only in the
// stop-and-eject mode; otherwise the page fails and only its framing goes on.
TEST_F(JpegStageTest, MultiFeedAtTheRelease)
{
    scanner->SetFeatures({DF_PageEndHandling});
    struct Case {
        uint32_t dwExtParam0;
        std::vector<uint32_t> types;
    } cases[] = {{0x10, {0, 6, 3, 4}}, {0x00, {3, 4}}};
    const DevicePage page = MakeDevicePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwExtParam0);
        pipes.clear();
        item.Job.HostParameter.ExtParam0 = c.dwExtParam0;
        LxJobRecord& j = item.Job;
        j.pDecodeIn[0] = Pipe(), j.pDecodeOut[0] = Pipe();
        std::vector<Packet> packets = Page(page.strips, page.info);
        packets.back().h.lStatusLong = -3101;
        Put(*j.pDecodeIn[0], packets);
        ASSERT_TRUE(Run(JpegDecodeThread, {j.pDecodeIn[0]}));
        std::vector<Packet> got = Take(*j.pDecodeOut[0]);
        EXPECT_EQ(Types(got), c.types);
        EXPECT_EQ(+got.back().h.lStatusLong, -3101);
    }
}

// Device JPEG of a fixed-length page whose image is shorter: the page is
// decoded and filled up with the front background colour.
TEST_F(JpegStageTest, DecodedAndPaddedToTheFixedLength)
{
    scanner->SetFeatures({DF_PageEndHandling, DF_JPEGOverlap});
    const uint8_t colour[3] = {200, 100, 50};
    std::copy(colour, colour + 3, scanner->Inquiry().bData + 103);
    item.Job.DeviceParameter.CtrlMode = 0x02;
    item.Job.DeviceParameter.LineNum = kHeight + 16;
    LxJobRecord& j = item.Job;
    j.pDecodeIn[0] = Pipe(), j.pDecodeOut[0] = Pipe();

    const DevicePage page = MakeDevicePage();
    const Bytes& source = page.source;
    ASSERT_EQ(page.strips.size(), size_t{kHeight / kStrip});
    Put(*j.pDecodeIn[0], Page(page.strips, page.info));
    ASSERT_TRUE(Run(JpegDecodeThread, {j.pDecodeIn[0]}));

    std::vector<Packet> got = Take(*j.pDecodeOut[0]);
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{0, 6, 3, 4}));
    const Bytes lines = DataBytes(got);
    ASSERT_EQ(lines.size(), size_t{3 * kWidth * (kHeight + 16)});
    const RefDecoded want = RefDecode(source.data(), source.size());
    ASSERT_TRUE(want.blOk);
    // The own decoder and libjpeg-turbo differ only in rounding and chroma upsampling.
    EXPECT_GT(Psnr(lines.data(), want.pixels.data(), want.pixels.size()), 30.0);
    for (size_t i = want.pixels.size(); i < lines.size(); i += 3)
        ASSERT_EQ(Bytes(lines.begin() + i, lines.begin() + i + 3), Bytes(colour, colour + 3)) << i;
    const LXPipePageInformation out = InfoOf(got[1]);
    EXPECT_EQ(+out.dwImageHeight, uint32_t{kHeight});
}

TEST_F(JpegStageTest, DecodeRefusesAPageWithoutLineLength)
{
    scanner->SetFeatures({DF_PageEndHandling});
    LxJobRecord& j = item.Job;
    j.pDecodeIn[0] = Pipe(), j.pDecodeOut[0] = Pipe();
    LXPipePageInformation info{};
    info.dwImageWidth = kWidth;
    info.dwImageHeight = kHeight;
    info.dwBytesPerLine = 0;   // the decode strip would have no lines
    const Bytes jpeg = RefEncode(MakeSyntheticPage(kWidth, kHeight, 1).data.data(), kWidth, kHeight, 3, 75, 2, 2);
    Put(*j.pDecodeIn[0], Page({DataPacket(jpeg)}, info));
    ASSERT_TRUE(Run(JpegDecodeThread, {j.pDecodeIn[0]}));
    std::vector<Packet> got = Take(*j.pDecodeOut[0]);
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{0, 3, 4}));
    EXPECT_EQ(+got[0].h.lStatusLong, -2023);
}

// One encode job: a page of raw lines in two strips.
std::vector<Packet> RawPage(const SyntheticImage& image)
{
    const size_t half = image.data.size() / 2;
    LXPipePageInformation info{};
    info.dwImageWidth = kWidth;
    info.dwImageHeight = kHeight;
    return Page({DataPacket(Bytes(image.data.begin(), image.data.begin() + half)),
                 DataPacket(Bytes(image.data.begin() + half, image.data.end()), true)},
                info);
}

// Every job closes its crop context: more jobs than the library has contexts.
TEST_F(JpegStageTest, EncodedPagesJobAfterJob)
{
    const SyntheticImage image = MakeSyntheticPage(kWidth, kHeight, 5);
    for (int job = 0; job < 33; ++job) {
        SCOPED_TRACE(job);
        pipes.clear();
        LxJobRecord& j = item.Job;
        j.pEncodeIn[0] = Pipe(), j.pEncodeOut[0] = Pipe();
        Put(*j.pEncodeIn[0], RawPage(image));
        ASSERT_TRUE(Run(JpegEncodeThread, {j.pEncodeIn[0]}));
        std::vector<Packet> got = Take(*j.pEncodeOut[0]);
        ASSERT_GE(got.size(), 4u);
        ASSERT_EQ(Types(std::vector<Packet>(got.end() - 3, got.end())), (std::vector<uint32_t>{6, 3, 4}));
        const Bytes jpeg = DataBytes(got);
        const LXPipePageInformation info = InfoOf(got[got.size() - 3]);
        EXPECT_EQ(+info.dwImageSize, jpeg.size());
        EXPECT_EQ(+info.dwImageHeight, uint32_t{kHeight});
        if (job == 0 || job == 32) {
            const RefDecoded d = RefDecode(jpeg.data(), jpeg.size());
            ASSERT_TRUE(+d.blOk) << d.strError;
            EXPECT_EQ(d.nWidth, kWidth);
            EXPECT_EQ(d.nHeight, kHeight);
            EXPECT_GT(Psnr(d.pixels.data(), image.data.data(), image.data.size()), 20.0);
        }
    }
}

TEST_F(JpegStageTest, EncodeOfAnEmptyPage)
{
    LxJobRecord& j = item.Job;
    j.pEncodeIn[0] = Pipe(), j.pEncodeOut[0] = Pipe();
    LXPipePageInformation info{};
    info.dwImageWidth = kWidth;
    Put(*j.pEncodeIn[0], Page({}, info));
    ASSERT_TRUE(Run(JpegEncodeThread, {j.pEncodeIn[0]}));
    std::vector<Packet> got = Take(*j.pEncodeOut[0]);
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{0, 6, 3, 4}));
    EXPECT_EQ(+got[0].h.dwSize, 0u);
    EXPECT_EQ(+InfoOf(got[1]).dwImageSize, 0u);
}

} // namespace

namespace {

// A strip the library refuses fails the page; the thread still forwards the
// framing of this page and the next and ends at the job-finished packet.
TEST_F(JpegStageTest, EncodeFailureKeepsTheFraming)
{
    item.Job.HostParameter.PixelNum = 4 * kWidth;   // lines longer than their bytes
    LxJobRecord& j = item.Job;
    j.pEncodeIn[0] = Pipe(), j.pEncodeOut[0] = Pipe();
    const SyntheticImage image = MakeSyntheticPage(kWidth, kHeight, 5);
    std::vector<Packet> first = RawPage(image);
    first.back() = ReleasePacket(false);
    Put(*j.pEncodeIn[0], first);
    Put(*j.pEncodeIn[0], RawPage(image));
    ASSERT_TRUE(Run(JpegEncodeThread, {j.pEncodeIn[0]}));
    std::vector<Packet> got = Take(*j.pEncodeOut[0]);
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{0, 6, 3, 4, 6, 3, 4}));
    EXPECT_EQ(+got[0].h.lStatusLong, -2999);
    EXPECT_EQ(+got[0].h.dwSize, 0u);
    EXPECT_EQ(+InfoOf(got[1]).dwImageSize, 0u);
    EXPECT_TRUE(+got.back().h.blJobFinished);
}

} // namespace

namespace {

// Strips that are complete JPEG files (outside the assembly mode) become one
// stream with restart markers between them and decode as one page.
TEST_F(JpegStageTest, HeaderedStripsDecodeAsOnePage)
{
    scanner->Inquiry().bData[96] = 0x01;
    LxJobRecord& j = item.Job;
    j.pDecodeIn[0] = Pipe(), j.pDecodeOut[0] = Pipe();
    const SyntheticImage image = MakeSyntheticPage(kWidth, kHeight, 9);
    std::vector<Packet> packets;
    Bytes want;
    RefDecodeOptions plain;
    plain.blFancyUpsampling = false;
    for (int y = 0; y < kHeight; y += kStrip) {
        const uint8_t* pStrip = image.data.data() + size_t{3 * kWidth} * y;
        const Bytes jpeg = RefEncode(pStrip, kWidth, kStrip, 3, 90, 2, 2);
        const RefDecoded part = RefDecode(jpeg.data(), jpeg.size(), plain);
        want.insert(want.end(), part.pixels.begin(), part.pixels.end());
        packets.push_back(DataPacket(jpeg));
    }
    LXPipePageInformation info{};
    info.dwImageWidth = kWidth;
    info.dwImageHeight = kHeight;
    info.dwBytesPerLine = 3 * kWidth;
    Put(*j.pDecodeIn[0], Page(packets, info));
    ASSERT_TRUE(Run(JpegDecodeThread, {j.pDecodeIn[0]}));
    std::vector<Packet> got = Take(*j.pDecodeOut[0]);
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{0, 6, 3, 4}));
    const Bytes lines = DataBytes(got);
    ASSERT_EQ(lines.size(), want.size());
    EXPECT_GT(Psnr(lines.data(), want.data(), want.size()), 30.0);
}

} // namespace
