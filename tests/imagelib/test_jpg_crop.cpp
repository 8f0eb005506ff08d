// Crop contexts: the driver's road from raw strips to one JFIF, the raw and
// JPEG storage of strips, their conversion, and the context table.
#include "CropRoad.h"
#include "OwnEncode.h"

#include "imagelib/JPGEncoder.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/debug.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using CropTest = CropFixture;

// ---------------------------------------------------------------------------
// The driver's road

struct RoadCase {
    int nWidth, nHeight;
    // Also part of the page's seed: width 2480 with 0x3A gives 2480 + 58 = 2538, so cases of one
    // width but different quality bytes run on different pages.
    uint8_t byQuality;
};

// The fixture is the single Test base and WithParamInterface adds just the parameter;
// TestWithParam would bring in a second Test base and make the class ambiguous.
class DriverRoad : public CropTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(DriverRoad, PageComesBackAsOneJfifThatMatchesTheFedPageBandByBand)
{
    const RoadCase& c = GetParam();
    const SyntheticImage page = MakeSyntheticPage(c.nWidth, c.nHeight, uint32_t(c.nWidth + c.byQuality));
    NIDATA ni = DriverRecord(c.nWidth, 24, c.byQuality, 300);
    // The strip height is worked out from the record, so the record has to be filled first. The
    // same record then goes on to TakeOutput, because its QZJPGImageId is what ties the fed strips
    // to the output call.
    const CropCallResult fed = FeedPage(ni, page.data.data(), c.nHeight, DriverStripLines(ni));
    ASSERT_EQ(fed.lMsg, 0);
    ASSERT_EQ(fed.lStatus, 0);
    const CropOutput out = TakeOutput(ni);
    ASSERT_EQ(out.lMsg, 0);
    ASSERT_EQ(out.lStatus, 0);   // never -1036: the page is one piece
    EXPECT_EQ(out.nLines, c.nHeight);
    // Unary plus yields a temporary value, so EXPECT_EQ, which takes its arguments by reference,
    // does not bind to the record's field itself.
    EXPECT_EQ(+ni.OutImage.ImageHeight, uint32_t(c.nHeight));
    EXPECT_EQ(+ni.OutImage.ImageWidth, uint32_t(c.nWidth));
    // Just the low byte is compared. A colour page ends as 0x84 and the gray page further down as
    // 0x82, so this value tells the two kinds of output apart.
    EXPECT_EQ(ni.OutImage.OutMode & 0xFF, 0x84);
    EXPECT_EQ(ni.QZJPGImageId, 0);   // the context is closed after the page

    ExpectJfifOfPage(out.data, page);
}

// Four widths by two heights by three quality bytes make 24 pages. The high half of the byte
// changes the sampling (0x0A is 2x1, 0x1A is 1x1, 0x3A is 2x2), while the low half keeps quality
// 75, so the cases differ in MCU size and not in how coarse the coding is.
std::vector<RoadCase> RoadCases()
{
    std::vector<RoadCase> v;
    for (int w : {1700, 2000, 2480, 2550})
        for (int h : {500, 3508})
            for (uint8_t q : {uint8_t(0x0A), uint8_t(0x1A), uint8_t(0x3A)})
                v.push_back({w, h, q});
    return v;
}

// Test names may hold letters, digits and underscores and must be unique. The quality byte is
// promoted to int and printed in decimal, so 0x3A on a 2480 by 3508 page is named 2480x3508_q58.
INSTANTIATE_TEST_SUITE_P(Pages, DriverRoad, ::testing::ValuesIn(RoadCases()), [](const auto& info) {
    return std::to_string(info.param.nWidth) + "x" + std::to_string(info.param.nHeight) + "_q" +
           std::to_string(info.param.byQuality);
});

TEST_F(CropTest, GrayDriverPageMatchesBandByBand)
{
    // The gray run uses an 8-bit record and one byte per pixel; the output is compared with the
    // gray page that was fed, not with the colour page it was made from.
    const SyntheticImage page = ToGray(MakeSyntheticPage(2480, 3508, 7));
    NIDATA ni = DriverRecord(2480, 8, 0x3A, 300);
    ASSERT_EQ(FeedPage(ni, page.data.data(), 3508, DriverStripLines(ni)).lMsg, 0);
    const CropOutput out = TakeOutput(ni);
    ASSERT_EQ(out.lMsg, 0);
    EXPECT_EQ(ni.OutImage.OutMode & 0xFF, 0x82);
    ExpectJfifOfPage(out.data, page);
}

// This program's build of the crop road binds libjpeg-turbo or not; the
// pieces of a page come from that codec (the own encoder signs its streams).
TEST_F(CropTest, PiecesComeFromTheCodecThisProgramBinds)
{
#ifdef LX_CROP_WITH_LIBJPEG
    const bool blLibJPEG = true;
#else
    const bool blLibJPEG = false;
#endif
    // What the library reports at run time has to agree with the build macro first; otherwise the
    // banner check below would test the wrong expectation.
    ASSERT_EQ(jpgQZIsLibJPEGLoaded() != 0, blLibJPEG);
    const SyntheticImage page = MakeSyntheticPage(640, 480, 3);
    NIDATA ni = DriverRecord(640, 24, 0x3A, 300);
    ASSERT_EQ(FeedPage(ni, page.data.data(), 480, DriverStripLines(ni)).lMsg, 0);
    const CropOutput out = TakeOutput(ni);
    ASSERT_EQ(out.lMsg, 0);
    // Built from the iterator pair, so zero bytes in the JFIF do not cut the string short before
    // the search.
    const std::string file(out.data.begin(), out.data.end());
    // Works in both directions: with libjpeg bound the banner must be absent, without it the
    // banner must be there.
    EXPECT_EQ(file.find(jpgEncoderBanner) == std::string::npos, blLibJPEG);
    ExpectJfifOfPage(out.data, page);
}

// ---------------------------------------------------------------------------
// Raw storage and the switch to JPEG

TEST_F(CropTest, RawPageBelow32InchesStaysRawAndComesBackByteExact)
{
    // 500 lines at 200 dpi are 2.5 inches, far below the height at which raw storage is given up.
    const SyntheticImage page = MakeSyntheticPage(300, 500, 3);
    NIDATA ni = DriverRecord(300, 24, 0x1A, 200, false, false);
    ASSERT_EQ(FeedPage(ni, page.data.data(), 500, 100).lMsg, 0);
    const uint8_t byId = ni.QZJPGImageId;
    ASSERT_GE(byId, 1);
    EXPECT_EQ(jpgCrop[byId].nIsJpeg, 0);
    EXPECT_EQ(jpgCrop[byId].nImageHeight, 500);
    // Five strips of 100 lines were fed, yet there is one node: raw strips of a page grow the same
    // node. The tail belongs to the JPEG storage and stays null here.
    EXPECT_EQ(NodeCount(byId), 1);
    EXPECT_EQ(jpgCrop[byId].pTail, nullptr);

    // Raw output reports a size of 0, as checked below, so the caller has to know the byte count:
    // 300 x 500 x 3 = 450000.
    const CropOutput out = TakeOutput(ni, page.data.size());
    ASSERT_EQ(out.lMsg, 0);
    EXPECT_EQ(out.lStatus, 0);
    EXPECT_EQ(out.ulSize, 0u);
    EXPECT_EQ(out.nLines, 500);
    EXPECT_EQ(ni.OutImage.OutMode & QZ_OUTMODE_JPEG, 0);
    EXPECT_EQ(out.data, page.data);
}

TEST_F(CropTest, RawPageConvertsWhenAStripCrosses32Inches)
{
    // 100 dpi: three strips of 1000 lines are 30 inches, the fourth crosses.
    // Pieces of 1700-pixel lines are 2448 lines: whole 16-line MCU rows.
    const SyntheticImage page = MakeSyntheticPage(1700, 4000, 5);
    // At 100 dpi the limit of 32 inches is 3200 lines. The first three strips reach 3000 and stay
    // raw; the fourth would reach 4000, so the lines stored so far are converted during that call.
    NIDATA ni = DriverRecord(1700, 24, 0x3A, 100, false, true);
    ASSERT_EQ(FeedPage(ni, page.data.data(), 3000, 1000).lMsg, 0);
    uint8_t byId = ni.QZJPGImageId;
    EXPECT_EQ(jpgCrop[byId].nIsJpeg, 0);
    EXPECT_EQ(jpgCrop[byId].nImageHeight, 3000);

    ASSERT_EQ(FeedStrip(ni, page.data.data(), 3000, 1000).lMsg, 0);
    // The id is read from the record again after the converting call, so the checks do not rest on
    // the page having stayed in the same context.
    byId = ni.QZJPGImageId;
    EXPECT_EQ(jpgCrop[byId].nIsJpeg, 1);
    EXPECT_EQ(jpgCrop[byId].nTailCapacity, 2448);
    // After the switch nImageHeight counts the lines in finished nodes and drops from 3000 to 2448
    // (153 rows of 16 lines). The other 1552 lines wait in the tail, so the height of the page is
    // the sum of both.
    EXPECT_EQ(jpgCrop[byId].nImageHeight, 2448);
    ASSERT_NE(jpgCrop[byId].pTail, nullptr);
    EXPECT_EQ(jpgCrop[byId].nTailHeight, 4000 - 2448);

    const CropOutput out = TakeOutput(ni);
    ASSERT_EQ(out.lMsg, 0);
    ASSERT_EQ(out.lStatus, 0);
    ExpectJfifOfPage(out.data, page);
}

TEST_F(CropTest, CompactModeKeepsItsLinesInTheTailUntilTheInputIsFinished)
{
    const SyntheticImage page = MakeSyntheticPage(2000, 500, 9);
    NIDATA ni = DriverRecord(2000, 24, 0x3A, 200);
    ASSERT_EQ(FeedPage(ni, page.data.data(), 500, 100).lMsg, 0);
    uint8_t byId = ni.QZJPGImageId;
    // The tail takes 2096 lines at this width and just 500 have come in, so no piece has been
    // encoded and the node list is still empty. Code that walks pFirst has to expect this while a
    // page is being fed.
    EXPECT_EQ(jpgCrop[byId].pFirst, nullptr);
    ASSERT_NE(jpgCrop[byId].pTail, nullptr);
    EXPECT_EQ(jpgCrop[byId].nTailHeight, 500);
    EXPECT_EQ(jpgCrop[byId].nTailCapacity, 2096);

    long lStatus = -1;
    // Finishing the input encodes the partly filled tail as the last piece: the tail is released,
    // and its 500 lines become one node with a strip count of 1, however many strips went into it.
    ASSERT_EQ(jpgQZFinishInput(&byId, 0, 1, 0x3A, &lStatus), 0);
    EXPECT_EQ(lStatus, 0);
    EXPECT_EQ(jpgCrop[byId].pTail, nullptr);
    ASSERT_EQ(NodeCount(byId), 1);
    EXPECT_EQ(jpgCrop[byId].pFirst->nStripCount, 1);
    EXPECT_EQ(jpgCrop[byId].pFirst->nLines, 500);
    EXPECT_EQ(jpgCrop[byId].nDirectJpegOut, 1);

    // The stored JFIF is what leaves the library.
    const jpgCropImage* pNode = jpgCrop[byId].pFirst;
    // Copied before the output is taken, since taking it closes the context and the node's memory
    // goes with it.
    const std::vector<uint8_t> stored(pNode->pMemory, pNode->pMemory + pNode->nImageSize);
    const CropOutput out = TakeOutput(ni);
    ASSERT_EQ(out.lMsg, 0);
    EXPECT_EQ(out.lStatus, 0);
    EXPECT_EQ(out.nLines, 500);
    EXPECT_EQ(out.data, stored);
}

TEST_F(CropTest, FourByteLinesConvertInTheirOwnLayout)
{
    // R, G, B and a pad byte (channel order 2): the tail keeps the strips' layout.
    const SyntheticImage rgb = MakeSyntheticPage(300, 200, 15);
    // Four bytes per pixel with R, G and B at offsets 0, 1 and 2. The expected picture below is
    // the three-byte original, because the fourth byte has no place in the JFIF.
    const SyntheticImage page = ToLayout(rgb, 4, 0, 1, 2);
    NIDATA ni = DriverRecord(300, 32, 0x1A, 300);
    // Has to be set before the first strip, as the layout of the stored lines is fixed when the
    // page starts.
    ni.InImage.ScanMode = 8;
    ASSERT_EQ(FeedPage(ni, page.data.data(), 200, 50).lMsg, 0);
    const CropOutput out = TakeOutput(ni);
    ASSERT_EQ(out.lMsg, 0);
    ASSERT_EQ(out.lStatus, 0);
    ExpectJfifOfPage(out.data, rgb);
}

// ---------------------------------------------------------------------------
// JPEG strips

std::vector<uint8_t> EncodeStrip(const SyntheticImage& img, uint8_t byQuality)
{
    // The encoder allocates the output; it is copied and released here so that the tests deal with
    // plain vectors. The check is an EXPECT because a fatal assertion needs a function that
    // returns void.
    uint8_t* p = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    EXPECT_EQ(jpgEncoder(img.data.data(), &p, 0, byQuality, img.nBytesPerPixel * 8, img.nBytesPerPixel == 1 ? 0 : 1,
                         img.nWidth, img.nHeight, img.nWidth * img.nBytesPerPixel, 300, 300, &ulSize, &lStatus),
              0);
    std::vector<uint8_t> v(p, p + ulSize);
    FreeMemory(p);
    return v;
}

SyntheticImage Rows(const SyntheticImage& img, int nTop, int nLines)
{
    SyntheticImage s{img.nWidth, nLines, img.nBytesPerPixel, {}};
    // Lines are packed without padding, so row nTop starts at nTop x width x bytes: row 64 of a
    // 200-pixel colour page is byte 38400. The caller keeps nTop + nLines within the image.
    s.data.assign(img.Pixel(0, nTop), img.Pixel(0, nTop) + size_t(nLines) * img.nWidth * img.nBytesPerPixel);
    return s;
}

long StoreJpeg(uint8_t* pbyId, const std::vector<uint8_t>& jfif, long* pStatus)
{
    // The raw layout fields stay 0 for a JPEG strip, so its width, height and depth have to be
    // read from the JFIF header. The id is passed by pointer, as a failed call sets it back to 0.
    return jpgQZSetInput(pbyId, {0, 1, 0, 1, 0x1A}, {true, jfif.data(), jfif.size(), 0, 0, 0, 0, 0, 0, 0}, pStatus);
}

uint8_t ClaimContext()
{
    // The id goes in as 0, meaning no context yet. Whoever claims one gives it back with
    // jpgQZReset, since the table has room for 32.
    uint8_t byId = 0;
    long lStatus = 0;
    EXPECT_EQ(jpgQZAssignedImageId(&byId, &lStatus), 0);
    return byId;
}

// The node's JFIF decoded by libjpeg-turbo, which must find nothing to warn of.
RefDecoded DecodeNode(const jpgCropImage* pNode)
{
    // The length of the file is nImageSize; the node's memory has a size of its own, nMemorySize.
    RefDecoded d = RefDecode(pNode->pMemory, size_t(pNode->nImageSize));
    EXPECT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nWarnings, 0);
    return d;
}

// Restart markers of a stream, in order.
std::vector<uint8_t> RestartMarkers(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> v;
    // In scan data a coded 0xFF byte is followed by 0x00, so 0xFF with D0 to D7 is a marker there.
    // The test is written i + 1 < n because n - 1 would wrap round for an empty stream.
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i] == 0xFF && p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7)
            v.push_back(p[i + 1]);
    return v;
}

// Strips can be joined without coding them again because a restart marker resets the DC prediction
// and starts on a byte boundary. Each strip then becomes one restart interval of the node, which
// needs equal tables and an equal MCU count per interval.
TEST_F(CropTest, EqualJpegStripsMergeWithRestartMarkersInTurn)
{
    const SyntheticImage page = MakeSyntheticPage(200, 640, 11);
    uint8_t byId = ClaimContext();
    long lStatus = 0;
    RefDecoded stacked;
    for (int y = 0; y < 640; y += 64) {
        const std::vector<uint8_t> strip = EncodeStrip(Rows(page, y, 64), 0x1A);
        ASSERT_EQ(StoreJpeg(&byId, strip, &lStatus), 0);
        // Each strip is also decoded on its own, and the pixels are stacked as the expected
        // picture. Comparing with the original page would mix in the loss of the coding.
        const RefDecoded d = RefDecode(strip.data(), strip.size());
        stacked.pixels.insert(stacked.pixels.end(), d.pixels.begin(), d.pixels.end());
    }
    ASSERT_EQ(NodeCount(byId), 1);
    const jpgCropImage* pNode = jpgCrop[byId].pFirst;
    EXPECT_EQ(pNode->nStripCount, 10);
    EXPECT_EQ(pNode->nLines, 640);
    EXPECT_EQ(jpgCrop[byId].nImageHeight, 640);
    // Ten strips have nine joins; the marker numbers run from D0 to D7 and then begin again at D0.
    const std::vector<uint8_t> expected = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0};
    EXPECT_EQ(RestartMarkers(pNode->pMemory, size_t(pNode->nImageSize)), expected);

    // One DRI of one strip's MCU count (25 x 8 blocks of 1x1 sampling), and
    // the frame height of the whole node.
    const std::vector<StreamSegment> segs = ListSegments(pNode->pMemory, size_t(pNode->nImageSize));
    int nDRI = 0;
    for (const StreamSegment& s : segs) {
        // Offsets count from the 0xFF of the marker: two marker bytes, two length bytes, then the
        // 16-bit restart interval at 4 and 5. In the frame header a precision byte comes first,
        // which puts the height at 5 and 6.
        const uint8_t* q = pNode->pMemory + s.nOffset;
        if (s.byMarker == 0xDD) {
            ++nDRI;
            EXPECT_EQ(q[4] << 8 | q[5], 25 * 8);
        }
        if (s.byMarker == 0xC0) {
            EXPECT_EQ(q[5] << 8 | q[6], 640);
        }
    }
    EXPECT_EQ(nDRI, 1);
    EXPECT_EQ(DecodeNode(pNode).pixels, stacked.pixels);   // the joined file is its strips, stacked
    jpgQZReset(&byId, 0);
}

TEST_F(CropTest, NodeSelection)
{
    const SyntheticImage page = MakeSyntheticPage(200, 512, 13);
    struct Case {
        const char* pszName;
        std::vector<int> heights;
        std::vector<uint8_t> qualities;
        // Expected lines of each node in list order, after the strips have been merged.
        std::vector<int> nodeLines;
    };
    // One restart interval holds for the whole node, and only the last interval may be short. So
    // after two strips of 64 lines a strip of 128 needs a new node; the 64 lines that follow are
    // shorter than 128, join it as its last interval and close it, which gives 128 and 192.
    const Case cases[] = {
        {"taller strip starts a node", {64, 64, 128, 64}, {0x1A, 0x1A, 0x1A, 0x1A}, {128, 192}},
        {"shorter strip ends its node", {64, 32, 64}, {0x1A, 0x1A, 0x1A}, {96, 64}},
        {"other tables start a node", {64, 64, 64}, {0x1A, 0x1A, 0x15}, {128, 64}},
        // 2x2 sampling: a 40-line strip ends in half an MCU row; nothing may follow it.
        {"partial MCU row closes the node", {40, 40}, {0x3A, 0x3A}, {40, 40}},
        {"whole MCU rows merge", {48, 48}, {0x3A, 0x3A}, {96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        uint8_t byId = ClaimContext();
        long lStatus = 0;
        int y = 0;
        for (size_t i = 0; i < c.heights.size(); ++i) {
            ASSERT_EQ(StoreJpeg(&byId, EncodeStrip(Rows(page, y, c.heights[i]), c.qualities[i]), &lStatus), 0);
            y += c.heights[i];
        }
        std::vector<int> lines;
        for (const jpgCropImage* p = jpgCrop[byId].pFirst; p; p = p->pNext) {
            lines.push_back(p->nLines);
            // The frame height in the node's header has to follow each merge, or the decoder would
            // stop after the first strip's lines.
            EXPECT_EQ(DecodeNode(p).nHeight, p->nLines);
        }
        EXPECT_EQ(lines, c.nodeLines);
        // nImageStripNum counts nodes and not the strips fed: the first case stores four strips
        // and expects 2.
        EXPECT_EQ(jpgCrop[byId].nImageStripNum, int(c.nodeLines.size()));
        jpgQZReset(&byId, 0);
    }
}

TEST_F(CropTest, StripWithATinyLastRestartSegmentKeepsAllItsData)
{
    // Restart every MCU row; the last rows are blank paper and code to a few bytes.
    SyntheticImage img = MakeSyntheticPage(160, 64, 17);
    // Rows 48 to 63 turn white. 48 is a multiple of both 8 and 16, so the blank part starts on an
    // MCU row and the last restart segment codes nothing but paper.
    std::fill(img.data.begin() + 48 * 160 * 3, img.data.end(), uint8_t(255));
    RefEncodeOptions o;
    o.nQuality = 80;
    o.nRestartRows = 1;
    const std::vector<uint8_t> strip = RefEncode(img.data.data(), 160, 64, 3, o);
    const RefDecoded want = RefDecode(strip.data(), strip.size());
    ASSERT_TRUE(want.blOk);

    uint8_t byId = ClaimContext();
    long lStatus = 0;
    ASSERT_EQ(StoreJpeg(&byId, strip, &lStatus), 0);
    const jpgCropImage* pNode = jpgCrop[byId].pFirst;
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(pNode->nClosed, 1);   // its own restart sequence: nothing joins it
    EXPECT_EQ(DecodeNode(pNode).pixels, want.pixels);
    jpgQZReset(&byId, 0);
}

TEST_F(CropTest, HeaderIsWalkedSegmentBySegment)
{
    // Quantisation values 0xFF, 0xC0 look like a frame marker to a byte search.
    const SyntheticImage img = MakeSyntheticPage(96, 32, 27);
    std::vector<uint8_t> strip = RefEncode(img.data.data(), 96, 32, 3, RefEncodeOptions{});
    // The values of a quantisation segment start at offset 5, after marker, length and the table
    // byte. Just the first such segment is changed, so the stream keeps a valid structure.
    for (const StreamSegment& seg : ListSegments(strip.data(), strip.size()))
        if (seg.byMarker == 0xDB) {
            strip[seg.nOffset + 5] = 0xFF;
            strip[seg.nOffset + 6] = 0xC0;
            break;
        }
    // Decoded after the change, because the two new quantisation values alter the pixels as well.
    const RefDecoded want = RefDecode(strip.data(), strip.size());
    ASSERT_TRUE(want.blOk);
    uint8_t byId = ClaimContext();
    long lStatus = 0;
    ASSERT_EQ(StoreJpeg(&byId, strip, &lStatus), 0);
    // The merge has to write the new height, 2 x 32 = 64, into the real frame header. A search for
    // the bytes 0xFF 0xC0 would hit the table first and spoil it, which the height and the pixel
    // check below would both show.
    ASSERT_EQ(StoreJpeg(&byId, strip, &lStatus), 0);
    ASSERT_EQ(NodeCount(byId), 1);
    const RefDecoded got = DecodeNode(jpgCrop[byId].pFirst);
    ASSERT_EQ(got.nHeight, 64);
    std::vector<uint8_t> twice = want.pixels;
    twice.insert(twice.end(), want.pixels.begin(), want.pixels.end());
    EXPECT_EQ(got.pixels, twice);
    jpgQZReset(&byId, 0);
}

TEST_F(CropTest, StripsThatDoNotFitThePageAreRefused)
{
    const SyntheticImage page = MakeSyntheticPage(200, 128, 19);
    const std::vector<uint8_t> strip = EncodeStrip(Rows(page, 0, 64), 0x1A);
    struct Case {
        const char* pszName;
        long lMsg, lStatus;
        std::function<long(uint8_t*, long*)> feed;
    };
    const std::vector<uint8_t> narrow = EncodeStrip(Rows(MakeSyntheticPage(100, 64, 1), 0, 64), 0x1A);
    const std::vector<uint8_t> gray = EncodeStrip(ToGray(Rows(page, 0, 64)), 0x1A);
    const std::vector<uint8_t> raw(200 * 3 * 16, 0x80);
    // Each row breaks one rule and keeps the rest in order: 255 bytes is one below the smallest
    // JPEG strip, a step of 599 is one below 200 x 3, and the raw lines of width 100 have a
    // fitting step of 300, so the width alone is wrong.
    const Case cases[] = {
        {"JPEG strip below 256 bytes", -4003, -1007,
         [&](uint8_t* id, long* st) {
             return jpgQZSetInput(id, {0, 1, 0, 1, 0x1A}, {true, strip.data(), 255, 0, 0, 0, 0, 0, 0, 0}, st);
         }},
        {"other width", -4003, -1007, [&](uint8_t* id, long* st) { return StoreJpeg(id, narrow, st); }},
        {"other depth", -4003, -1007, [&](uint8_t* id, long* st) { return StoreJpeg(id, gray, st); }},
        {"raw lines into a JPEG page of another width", -4003, -1007,
         [&](uint8_t* id, long* st) {
             return jpgQZSetInput(id, {0, 0, 1, 1, 0x1A}, {false, raw.data(), 0, 24, 1, 100, 16, 300, 300, 300}, st);
         }},
        {"raw depth 16", -4002, -1014,
         [&](uint8_t* id, long* st) {
             return jpgQZSetInput(id, {0, 0, 0, 1, 0x1A}, {false, raw.data(), 0, 16, 1, 200, 16, 400, 300, 300}, st);
         }},
        {"line step below the pixels", -4003, -1007,
         [&](uint8_t* id, long* st) {
             return jpgQZSetInput(id, {0, 0, 0, 1, 0x1A}, {false, raw.data(), 0, 24, 1, 200, 16, 599, 300, 300}, st);
         }},
        {"no source", -4007, -1018,
         [&](uint8_t* id, long* st) {
             return jpgQZSetInput(id, {0, 0, 0, 1, 0x1A}, {false, nullptr, 0, 24, 1, 200, 16, 600, 300, 300}, st);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        uint8_t byId = ClaimContext();
        long lStatus = 0;
        // A good strip goes in first, so that a page exists which the refused strip does not match
        // and which has to be dropped.
        ASSERT_EQ(StoreJpeg(&byId, strip, &lStatus), 0);
        EXPECT_EQ(c.feed(&byId, &lStatus), c.lMsg);
        EXPECT_EQ(lStatus, c.lStatus);
        // The failed page is dropped, its id given back.
        EXPECT_EQ(byId, 0);
        // Counting starts at 1, as id 0 stands for no context.
        for (int id = 1; id <= QZCROP_MAX_ID; ++id)
            EXPECT_EQ(jpgCrop[id].pFirst, nullptr);
    }
    // A raw node beyond 2 GiB is refused before a byte is read.
    uint8_t byId = 0;
    long lRawStatus = 0;
    // Four lines of 0x40000000 bytes make 4 GiB, while the source holds 9600 bytes. The size has
    // to be worked out in 64 bits, as the product is 0 in 32 bits.
    EXPECT_EQ(
        jpgQZSetInput(&byId, {0, 0, 0, 0, 0}, {false, raw.data(), 0, 24, 1, 10, 4, 0x40000000, 300, 300}, &lRawStatus),
        -4003);
    EXPECT_EQ(lRawStatus, -1007);

    // One above the last id, 32; it is refused in the same way as a null id pointer.
    uint8_t byBad = 33;
    long lStatus = 0;
    EXPECT_EQ(StoreJpeg(&byBad, strip, &lStatus), -4000);
    EXPECT_EQ(lStatus, -1015);
    EXPECT_EQ(StoreJpeg(nullptr, strip, &lStatus), -4000);
    EXPECT_EQ(lStatus, -1015);
}

// ---------------------------------------------------------------------------
// Contexts and the entry points

TEST_F(CropTest, The33rdClaimFails)
{
    uint8_t ids[QZCROP_MAX_ID];
    long lStatus = 0;
    for (uint8_t& id : ids) {
        id = 0;
        ASSERT_EQ(jpgQZAssignedImageId(&id, &lStatus), 0);
    }
    for (int i = 0; i < QZCROP_MAX_ID; ++i)
        EXPECT_EQ(ids[i], i + 1);
    uint8_t byMore = 0;
    EXPECT_EQ(jpgQZAssignedImageId(&byMore, &lStatus), -4000);
    EXPECT_EQ(lStatus, -1015);
    EXPECT_EQ(byMore, 0);
    EXPECT_NE(Log().find("Error!!Busy..."), std::string::npos);
    EXPECT_EQ(jpgQZAssignedImageId(nullptr, &lStatus), -4007);
    EXPECT_EQ(lStatus, -1013);
    // The fifth claim holds id 5. With every other id taken, the next claim must get exactly this
    // one.
    jpgQZReset(&ids[4], 0);   // one given back is the next one handed out
    EXPECT_EQ(jpgQZAssignedImageId(&byMore, &lStatus), 0);
    EXPECT_EQ(byMore, 5);
}

TEST_F(CropTest, EntryPointsKeepTheCallersCropSettings)
{
    const SyntheticImage page = MakeSyntheticPage(64, 32, 1);
    struct Case {
        const char* pszName;
        uint16_t wX;
        // The two pointers choose what the call does: a source alone feeds, neither resets, and
        // both feed and deliver the page in one call.
        bool blSource, blOutput;
        long lMsg, lStatus;
    };
    const Case cases[] = {
        {"feed", 0, true, false, 0, 0},
        {"reset", 0, false, false, 0, 0},
        {"left edge refused", 1, true, false, -4002, -1007},
        {"page in one call", 0, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NIDATA ni = DriverRecord(64, 24, 0x1A, 300, false, false);
        ni.InImage.Line = 32;
        ni.InImage.x = c.wX;
        // Values other than 0, so that a call which clears these fields while it works and does
        // not put them back is noticed, on the refused path too.
        ni.OutImage.AutoCrop = 0x13;
        ni.OutImage.Rotate = 3;
        ni.EdgeCleanup = 0x0C;
        uint8_t* pDes = nullptr;
        // The outputs start with values that no expected result has, so a field the call forgot to
        // write fails the check.
        uint64_t ulSize = 7;
        long lStatus = 1;
        int32_t nLines = 7;
        const long lMsg = JpegCrop(c.blSource ? const_cast<uint8_t*>(page.data.data()) : nullptr,
                                   c.blOutput ? &pDes : nullptr, &ni, &ulSize, &lStatus, 0, &nLines);
        EXPECT_EQ(lMsg, c.lMsg);
        EXPECT_EQ(lStatus, c.lStatus);
        EXPECT_EQ(ni.OutImage.AutoCrop, 0x13);
        EXPECT_EQ(ni.OutImage.Rotate, 3);
        EXPECT_EQ(ni.EdgeCleanup, 0x0C);
        if (c.blOutput) {
            EXPECT_EQ(nLines, 32);
            ASSERT_NE(pDes, nullptr);
            EXPECT_EQ(std::memcmp(pDes, page.data.data(), page.data.size()), 0);
        }
        FreeMemory(pDes);
        // Drops what the case left behind; after a plain feed the page is still stored in its
        // context.
        JpegCrop(nullptr, nullptr, &ni, &ulSize, &lStatus, 0, &nLines);
        EXPECT_EQ(ni.QZJPGImageId, 0);
    }
    for (int id = 1; id <= QZCROP_MAX_ID; ++id)
        EXPECT_EQ(jpgCrop[id].pFirst, nullptr);
}

TEST_F(CropTest, ACallWithNeitherSourceNorOutputResetsTheContext)
{
    const SyntheticImage page = MakeSyntheticPage(64, 32, 1);
    NIDATA ni = DriverRecord(64, 24, 0x1A, 300, false, false);
    ASSERT_EQ(FeedPage(ni, page.data.data(), 32, 16).lMsg, 0);
    const uint8_t byId = ni.QZJPGImageId;
    ASSERT_NE(jpgCrop[byId].pFirst, nullptr);
    uint64_t ulSize = 0;
    // Starts at 1, so the 0 checked below must have been written by the call.
    long lStatus = 1;
    int32_t nLines = 0;
    EXPECT_EQ(JpegCrop(nullptr, nullptr, &ni, &ulSize, &lStatus, 0, &nLines), 0);
    EXPECT_EQ(lStatus, 0);
    EXPECT_EQ(ni.QZJPGImageId, 0);
    EXPECT_EQ(jpgCrop[byId].pFirst, nullptr);
    // A null record is no call at all.
    EXPECT_EQ(JpegCrop(nullptr, nullptr, nullptr, &ulSize, &lStatus, 0, &nLines), 0);
    EXPECT_EQ(lStatus, 0);
}

TEST_F(CropTest, StartAndStopFreeEveryContext)
{
    const SyntheticImage page = MakeSyntheticPage(64, 32, 1);
    NIDATA ni = DriverRecord(64, 24, 0x1A, 300, false, false);
    ASSERT_EQ(FeedPage(ni, page.data.data(), 32, 16).lMsg, 0);
    const uint8_t byId = ni.QZJPGImageId;
    ASSERT_NE(jpgCrop[byId].pFirst, nullptr);
    // The context is neither read out nor reset before this, so its nodes can be released by the
    // stop alone.
    TerminateLib();
    EXPECT_EQ(jpgCrop[byId].pFirst, nullptr);
    // The library is left started, as it was while the page was fed.
    InitializeLib(nullptr);
}

} // namespace
