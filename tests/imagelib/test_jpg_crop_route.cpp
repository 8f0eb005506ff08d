// The routes a finished page takes out of the crop calls: the stored JFIF
// as it is, raw lines copied or re-ordered, node by node, the refusals, and
// the whole-page canvas.
#include "CropRoad.h"
#include "OwnEncode.h"

#include "imagelib/JPGJpeg.h"
#include "imagelib/debug.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using CropRouteTest = CropFixture;

// Cuts nLines lines of img out from nTop on and returns them as one complete JFIF. The bytes are
// copied into the vector before the encoder's block goes to FreeMemory, so a caller has nothing to
// release.
std::vector<uint8_t> EncodeStrip(const SyntheticImage& img, int nTop, int nLines, uint8_t byQuality)
{
    uint8_t* p = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    const int nBits = img.nBytesPerPixel * 8;
    EXPECT_EQ(jpgEncoder(img.Pixel(0, nTop), &p, 0, byQuality, nBits, nBits == 8 ? 0 : 1, img.nWidth, nLines,
                         img.nWidth * img.nBytesPerPixel, 300, 300, &ulSize, &lStatus),
              0);
    std::vector<uint8_t> v(p, p + ulSize);
    FreeMemory(p);
    return v;
}

// One JpegCropEx call handing out the next output strip; pEx starts all ones.
struct ExOutput : CropOutput {
    // 65 words of 4 bytes make 260 bytes, the size of the byte buffer ex in the canvas test.
    uint32_t dwEx[65];
};
// The null source makes this an output call, and the null pDes leaves the allocation to
// JpegCropEx. ulRawSize counts only when the call reports size 0, as it does for raw lines;
// callers expecting JPEG pass 0.
ExOutput TakeOutputEx(NIDATA& ni, uint64_t ulRawSize)
{
    ExOutput out;
    // Set before the call, so a word the call writes can be told from one it leaves alone.
    std::memset(out.dwEx, 0xFF, sizeof out.dwEx);
    uint8_t* pDes = nullptr;
    out.lMsg = JpegCropEx(nullptr, &pDes, &ni, out.dwEx, &out.ulSize, &out.lStatus, 0, &out.nLines);
    const uint64_t n = out.ulSize ? out.ulSize : ulRawSize;
    if (pDes && n)
        out.data.assign(pDes, pDes + n);
    // The block is the test's to free, and only after its bytes are in out.data.
    FreeMemory(pDes);
    return out;
}

TEST_F(CropRouteTest, StoredJpegNodesLeaveOneByOne)
{
    // Compact mode: JPEG strips may leave as stored. Strips of 64, 64, 128
    // lines make two nodes of 128 lines.
    const SyntheticImage page = MakeSyntheticPage(200, 256, 21);
    NIDATA ni = DriverRecord(200, 24, 0x1A, 300);
    ni.InImage.ScanMode = 0x84;
    ni.InImage.BitsPerPixel = 0;   // read from the strips
    std::vector<std::vector<uint8_t>> strips;
    for (int y : {0, 64})
        strips.push_back(EncodeStrip(page, y, 64, 0x1A));
    strips.push_back(EncodeStrip(page, 128, 128, 0x1A));
    for (const std::vector<uint8_t>& s : strips) {
        uint64_t ulSize = 0;
        long lStatus = 1;
        int32_t nLines = 0;
        // Back to 0 before each strip, so a depth left by an earlier call cannot serve the next
        // one.
        ni.InImage.BitsPerPixel = 0;
        // Without a destination the call only takes the strip in; the output comes later, through
        // TakeOutputEx.
        ASSERT_EQ(JpegCrop(const_cast<uint8_t*>(s.data()), nullptr, &ni, &ulSize, &lStatus, s.size(), &nLines), 0);
        ASSERT_EQ(lStatus, 0);
    }
    // Saved now, because the last output sets the id in the record back to 0.
    const uint8_t byId = ni.QZJPGImageId;
    ASSERT_EQ(NodeCount(byId), 2);
    std::vector<std::vector<uint8_t>> nodes;
    // The node bytes are copied while the list is still whole; afterwards the outputs can be
    // compared without touching nodes that have been handed out.
    for (const jpgCropImage* p = jpgCrop[byId].pFirst; p; p = p->pNext)
        nodes.emplace_back(p->pMemory, p->pMemory + p->nImageSize);

    const ExOutput first = TakeOutputEx(ni, 0);
    ASSERT_EQ(first.lMsg, 0);
    // One node is still waiting, hence the status for more strips; the last node answers with 0.
    EXPECT_EQ(first.lStatus, QZ_STATUS_MORE_STRIPS);
    EXPECT_EQ(first.nLines, 128);
    EXPECT_EQ(first.data, nodes[0]);
    EXPECT_EQ(first.dwEx[0], 0u);
    EXPECT_EQ(first.dwEx[1], 0xFFFFFFFFu);   // nothing else of pEx is written
    EXPECT_EQ(ni.QZJPGImageId, byId);        // kept for the next strip
    EXPECT_EQ(ni.OutImage.OutMode & 0xFF, 0x84);
    EXPECT_EQ(+ni.OutImage.ImageWidth, 200u);
    EXPECT_EQ(+ni.OutImage.ImageHeight, 256u);   // the whole page
    EXPECT_EQ(+ni.InImage.Line, 256u);
    EXPECT_EQ(ni.InImage.BitsPerPixel, 24);
    EXPECT_EQ(ni.InImage.SamplePerPixel, 3);
    // 200 pixels of 3 bytes.
    EXPECT_EQ(+ni.InImage.BytesPerLine, 600u);

    const ExOutput second = TakeOutputEx(ni, 0);
    ASSERT_EQ(second.lMsg, 0);
    EXPECT_EQ(second.lStatus, 0);
    EXPECT_EQ(second.nLines, 128);
    EXPECT_EQ(second.data, nodes[1]);
    // With its last node gone the page is finished and the record no longer refers to it.
    EXPECT_EQ(ni.QZJPGImageId, 0);
    // Each output is decoded by itself: both have to be whole images of 128 lines, not pieces of
    // one image of 256.
    for (const CropOutput* o : {static_cast<const CropOutput*>(&first), static_cast<const CropOutput*>(&second)}) {
        const RefDecoded d = RefDecode(o->data.data(), o->data.size());
        EXPECT_TRUE(d.blOk);
        EXPECT_EQ(d.nWarnings, 0);
        EXPECT_EQ(d.nHeight, 128);
    }
}

TEST_F(CropRouteTest, StoredRawNodesLeaveOneByOneInTheOutputLayout)
{
    // A raw node holds at most 65408 lines: strips of 7000 lines of a
    // 70000-line page at 2400 dpi (under 32 inches) make nodes of 63000 and
    // 7000 lines.
    struct Case {
        const char* pszName;
        int nBits;
        uint8_t byScanMode;
        uint16_t wOutMode;
        int nOutBits, nOutSeq;
    };
    const Case cases[] = {
        {"gray copied", 8, 2, 0, 8, 0},
        {"32-bit order 2 to 24-bit order 1", 32, 8, 4, 24, 1},
        {"24-bit order 1 to 32-bit order 5", 24, 4, 16, 32, 5},
    };
    // Nine strips of 7000 lines fill the first node with 63000. A tenth would bring it to 70000,
    // over the limit of 65408, so it goes to a second node. At 2400 dpi the page is about 29.2
    // inches long.
    constexpr int kWidth = 6, kHeight = 70000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Gray has no channel order and uses 0; for colour the order follows from the scan mode, 4
        // giving order 1 and 8 giving order 2.
        const int nSeq = c.nBits == 8 ? 0 : jpgChannelSeqFromScanMode(c.byScanMode);
        const SyntheticImage page = PageFor(kWidth, kHeight, c.nBits, nSeq, 23);
        // Same size and seed as page, so want is the same picture in the layout the output should
        // have.
        const SyntheticImage want = PageFor(kWidth, kHeight, c.nOutBits, c.nOutSeq, 23);
        NIDATA ni = DriverRecord(kWidth, c.nBits, 0, 2400, false, false);
        ni.InImage.ScanMode = c.byScanMode;
        ni.OutImage.OutMode = c.wOutMode;
        ASSERT_EQ(FeedPage(ni, page.data.data(), kHeight, 7000).lMsg, 0);
        ASSERT_EQ(NodeCount(ni.QZJPGImageId), 2);
        std::vector<uint8_t> got;
        // Raw output reports no size, so the test works it out. For 32 bits a row is 6 * 32 / 8 =
        // 24 bytes and the first node 24 * 63000 = 1512000 bytes.
        const size_t nRow = size_t(kWidth) * c.nOutBits / 8;
        for (int nCall = 0; nCall < 2; ++nCall) {
            const CropOutput out = TakeOutput(ni, nRow * (nCall == 0 ? 63000 : 7000));
            ASSERT_EQ(out.lMsg, 0);
            EXPECT_EQ(out.lStatus, nCall == 0 ? long(QZ_STATUS_MORE_STRIPS) : 0L);
            EXPECT_EQ(out.nLines, nCall == 0 ? 63000 : 7000);
            EXPECT_EQ(out.ulSize, 0u);
            got.insert(got.end(), out.data.begin(), out.data.end());
        }
        // The loop below runs for 32-bit output only, and the one such case here is order 5, so
        // index 0 of each pixel is the byte to clear.
        std::vector<uint8_t> expected = want.data;
        // The fourth byte of a re-ordered pixel (first in order 5) is 0.
        for (size_t i = 0; c.nOutBits == 32 && i < expected.size(); i += 4)
            expected[i] = 0;
        EXPECT_TRUE(got == expected);
        // Bit 0x80 is masked out of the comparison. Gray asked for with mode 0 comes back as 2,
        // while the colour modes stay as requested.
        EXPECT_EQ(ni.OutImage.OutMode & 0x7F, c.nBits == 8 ? 2 : c.wOutMode);
    }
}

// Source and destination go into the same call, so no strips are collected first. Each case runs
// into a block from the call and, where the pixels do not shrink, over the source itself.
TEST_F(CropRouteTest, RawPageInOneCallIsCopiedOrReorderedInPlace)
{
    struct Case {
        const char* pszName;
        int nBits;
        uint8_t byScanMode;
        uint16_t wOutMode;
        int nOutBits, nOutSeq;
        // The mode the call must leave in the record. It can differ from the one requested: 0x84
        // becomes 4 once the JPEG bit is dropped, and gray asked for as 8 becomes 2.
        uint16_t wOutModeAfter;
    };
    const Case cases[] = {
        {"24 to 32 bits in order 2", 24, 4, 8, 32, 2, 8},
        {"24 to 32 bits in order 5", 24, 4, 16, 32, 5, 16},
        {"order 5 to 24 bits", 32, 16, 4, 24, 1, 4},
        {"an unknown kind keeps the source layout", 32, 8, 0x2001, 32, 2, 0x2004},
        {"JPEGACCESS without JPEG output is removed", 24, 4, 0x80 | 4, 24, 1, 4},
        {"gray", 8, 2, 8, 8, 0, 2},
    };
    constexpr int kWidth = 37, kHeight = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        for (const bool blInPlace : {false, true}) {
            // Smaller pixels over the source are refused, which the Refusals test covers, so 32 to
            // 24 bits runs with a separate destination only.
            if (blInPlace && c.nOutBits < c.nBits)
                continue;
            const int nSeq = c.nBits == 8 ? 0 : jpgChannelSeqFromScanMode(c.byScanMode);
            const SyntheticImage page = PageFor(kWidth, kHeight, c.nBits, nSeq, 29);
            std::vector<uint8_t> want = PageFor(kWidth, kHeight, c.nOutBits, c.nOutSeq, 29).data;
            // Lines whose depth and order both stay the same are plainly copied and keep their
            // fourth byte. Only re-ordered 32-bit pixels get a 0 there, at index 0 for order 5 and
            // index 3 for order 2.
            const bool blReordered = c.nBits != c.nOutBits || nSeq != c.nOutSeq;
            if (c.nOutBits == 32 && blReordered)
                for (size_t i = c.nOutSeq == 5 ? 0 : 3; i < want.size(); i += 4)
                    want[i] = 0;
            NIDATA ni = DriverRecord(kWidth, c.nBits, 0, 300, false, false);
            ni.InImage.ScanMode = c.byScanMode;
            ni.InImage.Line = kHeight;
            ni.OutImage.OutMode = c.wOutMode;
            // Room for 4 bytes per pixel whatever the source depth: in place, 24-bit lines grow
            // from 37 * 23 * 3 = 2553 bytes to 3404.
            std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 4 + 64, 0xEE);
            std::copy(page.data.begin(), page.data.end(), buffer.begin());
            // A null pointer asks the call to allocate; the buffer's own address asks it to work
            // in place.
            uint8_t* pDes = blInPlace ? buffer.data() : nullptr;
            // Size and status start at values other than 0, so the zeros expected below must come
            // from the call.
            uint64_t ulSize = 9;
            long lStatus = 1;
            int32_t nLines = 0;
            ASSERT_EQ(JpegCrop(buffer.data(), &pDes, &ni, &ulSize, &lStatus, 0, &nLines), 0);
            EXPECT_EQ(lStatus, 0);
            EXPECT_EQ(nLines, kHeight);
            EXPECT_EQ(ulSize, 0u);
            EXPECT_EQ(+ni.OutImage.OutMode, c.wOutModeAfter);
            EXPECT_EQ(+ni.OutImage.ImageWidth, uint32_t(kWidth));
            EXPECT_EQ(std::memcmp(pDes, want.data(), want.size()), 0);
            // In place the lines belong to the vector, so only a block allocated by the call is
            // freed.
            if (!blInPlace)
                FreeMemory(pDes);
        }
    }
}

TEST_F(CropRouteTest, JpegPageInOneCallIsReturnedAsItIs)
{
    const SyntheticImage page = MakeSyntheticPage(120, 90, 31);
    const std::vector<uint8_t> jfif = EncodeStrip(page, 0, 90, 0x3A);
    // The record carries 0x0A while the JFIF was made with 0x3A, so a page encoded anew would not
    // be expected to match it byte for byte.
    NIDATA ni = DriverRecord(120, 24, 0x0A, 300, false, true);
    ni.InImage.ScanMode = 0x84;
    uint8_t* pDes = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 1;
    int32_t nLines = 0;
    ASSERT_EQ(JpegCrop(const_cast<uint8_t*>(jfif.data()), &pDes, &ni, &ulSize, &lStatus, jfif.size(), &nLines), 0);
    EXPECT_EQ(lStatus, 0);
    EXPECT_EQ(nLines, 90);
    // A hard stop on the size, because the memcmp below reads jfif.size() bytes from pDes.
    ASSERT_EQ(ulSize, jfif.size());
    EXPECT_EQ(std::memcmp(pDes, jfif.data(), jfif.size()), 0);
    EXPECT_EQ(ni.OutImage.OutMode & 0xFF, 0x84);
    FreeMemory(pDes);
}

// Sends one page down two roads, JpegCropCont and the ordinary feed and output helpers, and
// expects identical bytes from both.
TEST_F(CropRouteTest, ContinuousCallsHandOutTheSamePage)
{
    const SyntheticImage page = MakeSyntheticPage(640, 480, 33);
    NIDATA a = DriverRecord(640, 24, 0x3A, 300);
    // Copied before a is fed, so b has the same settings but takes over nothing that feeding
    // writes into a, such as its id.
    NIDATA b = a;
    ASSERT_EQ(FeedPage(a, page.data.data(), 480, DriverStripLines(a)).lMsg, 0);
    const CropOutput want = TakeOutput(a);
    ASSERT_EQ(want.lMsg, 0);

    uint64_t ulSize = 0;
    long lStatus = 1;
    int32_t nLines = 0;
    const int nStrip = DriverStripLines(b);
    for (int y = 0; y < 480; y += nStrip) {
        // The last strip holds whatever remains: with strips of 100 lines, for example, the fifth
        // would start at 400 and have 80.
        b.InImage.Line = uint32_t(std::min(nStrip, 480 - y));
        ASSERT_EQ(JpegCropCont(const_cast<uint8_t*>(page.data.data()) + size_t(y) * 640 * 3, nullptr, &b, &ulSize,
                               &lStatus, 0, nullptr, 0, 0, &nLines),
                  0);
    }
    uint8_t* pDes = nullptr;
    // After the last strip a null source asks for the finished page, as in the other crop calls.
    ASSERT_EQ(JpegCropCont(nullptr, &pDes, &b, &ulSize, &lStatus, 0, nullptr, 0, 0, &nLines), 0);
    EXPECT_EQ(lStatus, 0);
    EXPECT_EQ(nLines, 480);
    ASSERT_EQ(ulSize, want.data.size());
    EXPECT_EQ(std::memcmp(pDes, want.data.data(), ulSize), 0);
    EXPECT_EQ(b.QZJPGImageId, 0);
    FreeMemory(pDes);
}

TEST_F(CropRouteTest, Refusals)
{
    const SyntheticImage page = MakeSyntheticPage(40, 32, 1);
    const std::vector<uint8_t> jfif = EncodeStrip(page, 0, 32, 0x1A);
    // A writable copy of the page, compared with the original at the end to show that no refused
    // call changed it.
    std::vector<uint8_t> raw(page.data);
    // Shared by nearly all rows and expected to be null after each, so a refusal must not hand out
    // a block.
    uint8_t* pOut = nullptr;
    uint64_t ulSize = 0;
    int32_t nLines = 0;
    auto record = [](uint8_t byScanMode, int nBits, bool blJpegOut) {
        NIDATA ni = DriverRecord(40, nBits, 0x1A, 300, false, blJpegOut);
        ni.InImage.ScanMode = byScanMode;
        ni.InImage.Line = 32;
        return ni;
    };
    struct Case {
        const char* pszName;
        long lMsg, lStatus;
        // Each row builds its own record inside the call, so nothing one refusal does to a record
        // reaches the next row. The captures are references to locals of this test, which outlive
        // the table.
        std::function<long(long*)> call;
    };
    const Case cases[] = {
        {"no record", -4003, -1013,
         [&](long* st) { return jpgQZJpegCrop(1, 0, 1, raw.data(), 0, nullptr, 0, 0, &pOut, &ulSize, nullptr, nullptr, st); }},
        {"id above 32", -4000, -1015,
         [&](long* st) {
             NIDATA ni = record(4, 24, false);
             ni.QZJPGImageId = 33;
             return jpgQZJpegCrop(1, 0, 1, raw.data(), 0, nullptr, 0, 0, &pOut, &ulSize, &ni, nullptr, st);
         }},
        {"no source", -4007, -1018,
         [&](long* st) {
             NIDATA ni = record(4, 24, false);
             return jpgQZJpegCrop(1, 0, 1, nullptr, 0, nullptr, 0, 0, &pOut, &ulSize, &ni, nullptr, st);
         }},
        {"JPEG input of size 0", -4003, -1007,
         [&](long* st) {
             NIDATA ni = record(0x84, 24, true);
             return jpgQZJpegCrop(1, 0, 1, const_cast<uint8_t*>(jfif.data()), 0, nullptr, 0, 0, &pOut, &ulSize, &ni,
                                  nullptr, st);
         }},
        {"request strip of size 0", -4003, -1007,
         [&](long* st) {
             // The main source has its proper size here; only the second pointer comes with size
             // 0, so the refusal is due to that strip.
             NIDATA ni = record(0x84, 24, true);
             return jpgQZJpegCrop(1, 1, 1, const_cast<uint8_t*>(jfif.data()), jfif.size(),
                                  const_cast<uint8_t*>(jfif.data()), 0, 16, &pOut, &ulSize, &ni, nullptr, st);
         }},
        {"lineart", -4002, -1014,
         [&](long* st) {
             NIDATA ni = record(1, 8, false);
             return jpgQZJpegCrop(1, 0, 1, raw.data(), 0, nullptr, 0, 0, &pOut, &ulSize, &ni, nullptr, st);
         }},
        {"JPEG output without a size", -4003, -1013,
         [&](long* st) {
             NIDATA ni = record(4, 24, true);
             return jpgQZJpegCrop(1, 0, 1, raw.data(), 0, nullptr, 0, 0, &pOut, nullptr, &ni, nullptr, st);
         }},
        {"in place to smaller pixels", -4007, -1018,
         [&](long* st) {
             NIDATA ni = record(8, 32, false);
             // 10 pixels of 4 bytes give lines of 40 bytes, and 32 of them take 1280 bytes, well
             // inside the 40 * 32 * 3 = 3840 bytes of raw.
             ni.InImage.Pixel = 10;
             ni.InImage.BytesPerLine = 40;
             ni.OutImage.OutMode = 4;
             // Source and destination are the same address, which makes the call work in place;
             // pOut is not involved in this row.
             uint8_t* pSame = raw.data();
             return jpgQZJpegCrop(1, 0, 0, raw.data(), 0, nullptr, 0, 0, &pSame, &ulSize, &ni, nullptr, st);
         }},
        {"strip output without a strip height", -4007, -1018,
         [&](long* st) {
             NIDATA ni = record(4, 24, false);
             // The null after &ulSize stands where the next row passes &nLines, and it alone
             // causes this refusal.
             return jpgQZJpegCropStrip(1, 0, nullptr, 0, 0, &pOut, &ulSize, nullptr, &ni, nullptr, st);
         }},
        {"strip output of id 33", -4000, -1015,
         [&](long* st) {
             NIDATA ni = record(4, 24, false);
             ni.QZJPGImageId = 33;
             return jpgQZJpegCropStrip(1, 0, nullptr, 0, 0, &pOut, &ulSize, &nLines, &ni, nullptr, st);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Starts at 0, so the negative status expected from each row has to be written by the
        // refused call.
        long lStatus = 0;
        EXPECT_EQ(c.call(&lStatus), c.lMsg);
        EXPECT_EQ(lStatus, c.lStatus);
        EXPECT_EQ(pOut, nullptr);
    }
    EXPECT_EQ(raw, page.data);   // a refused in-place call leaves the lines alone
}

TEST_F(CropRouteTest, FlatbedFixedSizeCropThatFailsReturnsItsError)
{
    // Too wide for JPEG output: no engine can cut it.
    const SyntheticImage page = MakeSyntheticPage(64, 32, 1);
    NIDATA ni = DriverRecord(64, 24, 0x1A, 300, false, true);
    ni.InImage.ScanType = 0;
    ni.OutImage.AutoCrop = 0x04;
    // A JPEG frame header stores the width in 16 bits, at most 65535, so 70000 cannot be
    // expressed.
    ni.OutImage.ImageWidth = 70000;
    ni.OutImage.ImageHeight = 32;
    // Feeding must succeed: the target size is refused only when the output is requested.
    ASSERT_EQ(FeedPage(ni, page.data.data(), 32, 16).lMsg, 0);
    const uint8_t byId = ni.QZJPGImageId;
    ASSERT_EQ(NodeCount(byId), 1);
    const CropOutput out = TakeOutput(ni);
    EXPECT_EQ(out.lMsg, -4002);
    EXPECT_TRUE(out.data.empty());
    // A failed output ends the page as a successful one does: the id is cleared and the node list
    // emptied, so nothing stays behind under the saved id.
    EXPECT_EQ(ni.QZJPGImageId, 0);
    EXPECT_EQ(jpgCrop[byId].pFirst, nullptr);
    const std::string log = Log();
    EXPECT_NE(log.find("Don't support long page cropping on single strip."), std::string::npos);
    EXPECT_NE(log.find("Flatbed mode. Don't support multi-strip cropping. Return errors!"), std::string::npos);
    EXPECT_NE(log.find("Function resets. QZJPGImageId="), std::string::npos);
}

// ---------------------------------------------------------------------------
// The whole-page canvas

TEST_F(CropRouteTest, WholePageRoutePlacesThePageOnTheCanvas)
{
    // 12 x 10 colour page, fill colour (1, 2, 3).
    const SyntheticImage page = MakeSyntheticPage(12, 10, 37);
    struct Case {
        const char* pszName;
        uint8_t byAutoCrop;
        uint32_t dwWidth, dwHeight;
        // nLeft is the canvas column where the page begins, nFrom the first page column shown,
        // nCols and nLines how much of the page is visible.
        int nLeft, nFrom, nCols, nLines;
    };
    // The page is centred across and aligned to the top. A width of 14 leaves (14 - 12) / 2 = 1
    // fill column on each side; a width of 10 cuts 1 page column from each. Height 8 drops the
    // last two page lines, and height 14 adds four fill lines below.
    const Case cases[] = {
        {"own size", 0, 0, 0, 0, 0, 12, 10},
        {"wider and shorter: pad columns both sides", 4, 14, 8, 1, 0, 12, 8},
        {"narrower and taller: centred cut, pad lines", 4, 10, 14, 0, 1, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NIDATA ni = DriverRecord(12, 24, 0, 300, false, false);
        ni.InImage.Line = 10;
        ni.OutImage.AutoCrop = c.byAutoCrop;
        ni.OutImage.ImageWidth = c.dwWidth;
        ni.OutImage.ImageHeight = c.dwHeight;
        ni.OutImage.Color.FillValue[0] = 1;
        ni.OutImage.Color.FillValue[1] = 2;
        ni.OutImage.Color.FillValue[2] = 3;
        uint8_t ex[260];
        // No byte starts as 0, so the count of 260 zeros below shows that the call cleared the
        // whole block.
        std::memset(ex, 0xAB, sizeof ex);
        uint8_t* pDes = nullptr;
        long lStatus = 1;
        ASSERT_EQ(DeskewCrop(const_cast<uint8_t*>(page.data.data()), &pDes, &ni, ex, &lStatus), 0);
        EXPECT_EQ(lStatus, 0);
        EXPECT_EQ(std::count(ex, ex + sizeof ex, 0), 260);
        // Taken from the record after the call, since the first case goes in with 0 x 0.
        const int W = int(ni.OutImage.ImageWidth), H = int(ni.OutImage.ImageHeight);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* q = pDes + (size_t(y) * W + x) * 3;
                // Maps a canvas column to a page column: x = 1 gives 0 in the wide case, x = 0
                // gives 1 in the narrow one. In pad columns the result can lie outside the page,
                // so it is used only when blPage holds.
                const int sx = x - c.nLeft + c.nFrom;
                const bool blPage = y < c.nLines && x >= c.nLeft && x < c.nLeft + c.nCols;
                const uint8_t fill[3] = {1, 2, 3};
                const uint8_t* want = blPage ? page.Pixel(sx, y) : fill;
                ASSERT_EQ(std::memcmp(q, want, 3), 0) << x << "," << y;
            }
        FreeMemory(pDes);
    }
    NIDATA ni = DriverRecord(12, 24, 0, 300, false, false);
    ni.OutImage.AutoCrop = 4;
    // Mode 4 takes the canvas size from the record, and here only a height is set, which is
    // refused as a wrong argument.
    ni.OutImage.ImageHeight = 10;
    uint8_t* pDes = nullptr;
    long lStatus = 0;
    EXPECT_EQ(INT_DeskewCrop(const_cast<uint8_t*>(page.data.data()), &pDes, &ni, nullptr, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1007);
    // The search is literal, so the logged text has to stay exactly as spelled here.
    EXPECT_NE(Log().find("Error!!Wrong arugments."), std::string::npos);
    // A canvas past the crop's limits is refused before anything is allocated.
    const struct {
        // The first two rows exceed one limit each, width or height. The third has all bits set in
        // both, values that turn into -1 as signed 32-bit numbers and whose product with the pixel
        // size does not fit in 32 bits.
        uint32_t dwWidth, dwHeight;
    } kTooLarge[] = {{65536, 16}, {16, 65521}, {4294967295u, 4294967295u}};
    for (const auto& t : kTooLarge) {
        SCOPED_TRACE(t.dwWidth);
        NIDATA big = DriverRecord(12, 24, 0, 300, false, false);
        big.InImage.Line = 10;
        big.OutImage.AutoCrop = 4;
        big.OutImage.ImageWidth = t.dwWidth;
        big.OutImage.ImageHeight = t.dwHeight;
        uint8_t* pBig = nullptr;
        EXPECT_EQ(INT_DeskewCrop(const_cast<uint8_t*>(page.data.data()), &pBig, &big, nullptr, &lStatus),
                  QZ_MSG_NOT_SUPPORTED);
        EXPECT_EQ(lStatus, QZCROP_STATUS_TOO_LARGE);
        EXPECT_EQ(pBig, nullptr);
    }
}

} // namespace
