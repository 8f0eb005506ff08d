// The JFIF assembler against libjpeg-turbo: a file joined from strips
// decodes to the strips' own decodes stacked, with the header rebuilt.
#include "OwnEncode.h"

#include "imagelib/JPGEncoder.h"
#include "imagelib/JPGJFIF.h"
#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Stream = std::vector<uint8_t>;

// Lines [y0, y0 + n) of an image as an image of their own.
SyntheticImage Band(const SyntheticImage& img, int y0, int n)
{
    // The copy runs over raw row pointers, so the caller must keep y0 + n within img.nHeight. The
    // band shares no memory with the source image.
    SyntheticImage b{img.nWidth, n, img.nBytesPerPixel, {}};
    b.data.assign(img.Pixel(0, y0), img.Pixel(0, y0) + size_t(n) * img.nWidth * img.nBytesPerPixel);
    return b;
}

// Own encodes a strip through OwnEncode, Reference through RefEncode, so the assembler also meets
// headers it might not see from its own library.
enum class Coder { Own, Reference };

// One complete JPEG stream per strip, ordered top to bottom. That order matters, because the tests
// append the streams and stack their decodes in the same sequence.
struct Strips {
    std::vector<Stream> streams;
    std::vector<int> lines;
};

Strips MakeStrips(const SyntheticImage& img, int nStripLines, Coder coder, int nSampling)
{
    Strips s;
    for (int y = 0; y < img.nHeight; y += nStripLines) {
        // The last strip takes what is left: an image of 300 lines cut at 128 gives strips of 128,
        // 128 and 44.
        const int n = std::min(nStripLines, img.nHeight - y);
        const SyntheticImage b = Band(img, y, n);
        if (coder == Coder::Own) {
            // The function returns a value, so a fatal ASSERT cannot be used here. A failed encode
            // is recorded and the loop goes on.
            const OwnEncodeResult r = OwnEncode(b, nSampling, 80, 1);
            EXPECT_EQ(r.nResult, 1);
            s.streams.push_back(r.stream);
        } else {
            // The reference coder takes luma factors instead of a sampling code. 2X2 becomes h =
            // 2, v = 2, while 2X1 becomes h = 2, v = 1; 1X1, which the gray case passes, gives 1
            // and 1.
            const int h = nSampling == QZ_SAMPLING_2X1 || nSampling == QZ_SAMPLING_2X2 ? 2 : 1;
            const int v = nSampling == QZ_SAMPLING_1X2 || nSampling == QZ_SAMPLING_2X2 ? 2 : 1;
            s.streams.push_back(RefEncode(b.data.data(), b.nWidth, n, b.nBytesPerPixel, 80, h, v));
        }
        s.lines.push_back(n);
    }
    return s;
}

// Builds a zeroed record with unequal densities, so that swapped axes would show. As the tests use
// nRestartInterval, -1 has the interval computed from the strips and 0 leaves the DRI segment out.
// With a null pBuffer the assembler works in a block of its own, found in pInternal.
JPGJFIF Record(int nWidth, int nHeight, int nRestartInterval, uint8_t* pBuffer = nullptr, int nCapacity = 0)
{
    JPGJFIF r{};
    r.pJFIF = pBuffer;
    r.nJFIFCapacity = nCapacity;
    r.nWidth = nWidth;
    r.nHeight = nHeight;
    r.nXDensity = 300;
    r.nYDensity = 200;
    r.nRestartInterval = nRestartInterval;
    return r;
}

// The closing 0 means that more may follow. The tests finish a file with a separate call that
// passes no data and a 1.
int Append(JPGJFIF& r, const Stream& s) { return jpgJFIFWrite(&r, s.data(), int32_t(s.size()), 0); }

// Copies the file out of the record. Call it after the finishing write and before jpgJFIFFree,
// because pJFIF may point into the block which that call releases.
Stream Joined(const JPGJFIF& r) { return Stream(r.pJFIF, r.pJFIF + r.nJFIFSize); }

// The strips decoded one by one and stacked.
std::vector<uint8_t> StackedDecodes(const Strips& s, const RefDecodeOptions& o)
{
    // This is the expected image. Rows are full width and strips lie below each other, so plain
    // concatenation of the decodes gives the pixel layout of the whole page.
    std::vector<uint8_t> all;
    for (const Stream& st : s.streams) {
        const RefDecoded d = RefDecode(st.data(), st.size(), o);
        EXPECT_TRUE(d.blOk) << d.strError;
        all.insert(all.end(), d.pixels.begin(), d.pixels.end());
    }
    return all;
}

// Markers that end the entropy data of each strip inside the scan.
std::vector<uint8_t> RestartMarkers(const Stream& file)
{
    // Inside entropy data a literal 0xFF is followed by a stuffed zero, so 0xFF with a code from
    // RST0 to RST7 can only be a marker. Testing i + 1 against the size also keeps an empty scan
    // from underflowing.
    const std::vector<uint8_t> scan = ScanData(file.data(), file.size());
    std::vector<uint8_t> markers;
    for (size_t i = 0; i + 1 < scan.size(); ++i)
        if (scan[i] == 0xFF && scan[i + 1] >= JPG_RST0 && scan[i + 1] <= JPG_RST7)
            markers.push_back(scan[i + 1]);
    return markers;
}

std::vector<uint8_t> MarkerOrder(const Stream& file)
{
    std::vector<uint8_t> order;
    for (const StreamSegment& seg : ListSegments(file.data(), file.size()))
        order.push_back(seg.byMarker);
    return order;
}

// From the segment's 0xFF, two bytes of marker, two of length and one of sample precision come
// before the big-endian height. Bytes 0x01 0x2C give 1 << 8 | 0x2C = 300. The result is -1 when
// there is no SOF0.
int FrameHeight(const Stream& file)
{
    for (const StreamSegment& seg : ListSegments(file.data(), file.size()))
        if (seg.byMarker == JPG_SOF0)
            return file[seg.nOffset + 5] << 8 | file[seg.nOffset + 6];
    return -1;
}

// The interval follows directly after the marker and length, hence offsets 4 and 5. A result of -1
// means no DRI segment, which stays distinct from a segment holding 0.
int RestartInterval(const Stream& file)
{
    for (const StreamSegment& seg : ListSegments(file.data(), file.size()))
        if (seg.byMarker == JPG_DRI)
            return file[seg.nOffset + 4] << 8 | file[seg.nOffset + 5];
    return -1;
}

// ---------------------------------------------------------------------------

struct JoinCase {
    const char* name;
    // nBits is 24 for colour or 8 for gray. nStripLines is the full strip height; the last strip
    // of a case may be shorter.
    int nWidth, nHeight, nBits, nSampling, nStripLines;
    Coder coder;
};

// The ten-strip case has 1240 lines: nine strips of 128 and one of 88. Its nine inner borders need
// RST0 to RST7 and then RST0 again, which exercises the wrap.
const JoinCase kJoinCases[] = {
    {"colour 2x2, three strips", 1000, 300, 24, QZ_SAMPLING_2X2, 128, Coder::Own},
    {"colour 2x1, ten strips wrap after RST7", 203, 10 * 128 - 40, 24, QZ_SAMPLING_2X1, 128, Coder::Own},
    {"colour 1x2", 130, 290, 24, QZ_SAMPLING_1X2, 128, Coder::Own},
    {"colour 1x1", 77, 256, 24, QZ_SAMPLING_1X1, 128, Coder::Own},
    {"gray", 333, 400, 8, QZ_SAMPLING_1X1, 128, Coder::Own},
    {"reference coder 2x2", 500, 300, 24, QZ_SAMPLING_2X2, 128, Coder::Reference},
    {"reference coder gray", 71, 200, 8, QZ_SAMPLING_1X1, 64, Coder::Reference},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure, instead of dumping the bytes of the struct.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JFIFJoin : public ::testing::TestWithParam<JoinCase> {};

// Joins the strips of a page, then checks the result from three sides: the pixels against
// separately decoded strips, the header values against the record, and the marker sequence in the
// raw bytes.
TEST_P(JFIFJoin, DecodesAsTheStackedStripsWithRestartMarkersInTurn)
{
    const JoinCase& c = GetParam();
    const SyntheticImage img = PageFor(c.nWidth, c.nHeight, c.nBits, 1, 7);
    const Strips s = MakeStrips(img, c.nStripLines, c.coder, c.nSampling);

    JPGJFIF r = Record(c.nWidth, c.nHeight, -1);
    for (const Stream& st : s.streams)
        ASSERT_EQ(Append(r, st), 1);
    // Finishing takes no strip data. Only after this call are pJFIF and nJFIFSize read as a
    // complete file.
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
    const Stream file = Joined(r);
    // The record reports the sampling found in the strips, with gray reported as 1X1.
    EXPECT_EQ(r.nSampling, c.nBits == 8 ? QZ_SAMPLING_1X1 : c.nSampling);
    jpgJFIFFree(&r);
    EXPECT_EQ(r.pInternal, nullptr);

    RefDecodeOptions o;
    // Fancy upsampling can blend chroma from neighbouring rows. At a strip border the joined file
    // would use rows of the next strip, which a strip decoded alone does not have, and the exact
    // comparison below would fail.
    o.blFancyUpsampling = false;
    const RefDecoded d = RefDecode(file.data(), file.size(), o);
    ASSERT_TRUE(d.blOk) << d.strError;
    // libjpeg recovers from a misplaced restart marker with a warning, so a successful decode
    // alone would not prove the joints right.
    EXPECT_EQ(d.nWarnings, 0);
    EXPECT_EQ(d.nWidth, c.nWidth);
    EXPECT_EQ(d.nHeight, c.nHeight);
    EXPECT_EQ(FrameHeight(file), c.nHeight);
    EXPECT_TRUE(d.pixels == StackedDecodes(s, o));
    EXPECT_TRUE(d.blJFIF);
    // Density unit 1 is dots per inch in JFIF.
    EXPECT_EQ(d.nDensityUnit, 1);
    EXPECT_EQ(d.nXDensity, 300);
    EXPECT_EQ(d.nYDensity, 200);

    int nDRI = 0;
    // The interval is that of a full strip. A shorter last strip needs no value of its own,
    // because no restart marker has to follow it.
    ASSERT_EQ(jpgJFIFGetDRI(c.nBits == 8 ? 0 : c.nSampling, c.nBits, c.nWidth, c.nStripLines, &nDRI), 1);
    EXPECT_EQ(RestartInterval(file), nDRI);
    std::vector<uint8_t> expected;
    // Restart markers stand only between strips, so n strips give n - 1 of them. The mask wraps
    // the number: i = 8 yields RST0 again.
    for (size_t i = 0; i + 1 < s.streams.size(); ++i)
        expected.push_back(uint8_t(JPG_RST0 + (i & 7)));
    EXPECT_EQ(RestartMarkers(file), expected);

    // SOI, APP0, the assembler's comment, DRI, then the first strip's tables.
    const std::vector<uint8_t> order = MarkerOrder(file);
    // This must be fatal, since the fixed indexes below would otherwise read past the end.
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order[0], JPG_SOI);
    EXPECT_EQ(order[1], JPG_APP0);
    EXPECT_EQ(order[2], JPG_COM);
    EXPECT_EQ(order[3], JPG_DRI);
    const std::vector<StreamSegment> segs = ListSegments(file.data(), file.size());
    // A segment length counts its own two bytes, so 56 characters of text give 58. The text itself
    // starts four bytes after the segment's 0xFF.
    EXPECT_EQ(segs[2].nLength, 58u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[segs[2].nOffset + 4]), 56),
              std::string(jpgJFIFMakerText, 56));
    EXPECT_EQ(std::count(order.begin(), order.end(), JPG_COM), 1);
}

INSTANTIATE_TEST_SUITE_P(Strips, JFIFJoin, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // generated name. "colour 2x2, three strips" becomes
                             // colour_2x2__three_strips, and two case names must not become equal
                             // this way. The cast keeps negative char values away from isalnum.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(JFIFAssembler, OneStripWithoutRestartKeepsItsHeightAndGetsNoDRI)
{
    const SyntheticImage img = PageFor(120, 100, 24, 1, 3);
    const Stream strip = OwnEncode(img, QZ_SAMPLING_2X2, 75, 1).stream;
    // Height 0 in the record leaves the frame height to the strip, which is 100 here. Interval 0
    // asks for no restart intervals.
    JPGJFIF r = Record(120, 0, 0);
    ASSERT_EQ(Append(r, strip), 1);
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
    const Stream file = Joined(r);
    jpgJFIFFree(&r);
    EXPECT_EQ(FrameHeight(file), 100);
    EXPECT_EQ(RestartInterval(file), -1);
    // With a single strip there is no border to blend across, so the default upsampling can stay
    // on.
    const RefDecoded joined = RefDecode(file.data(), file.size());
    const RefDecoded alone = RefDecode(strip.data(), strip.size());
    ASSERT_TRUE(joined.blOk);
    EXPECT_EQ(joined.nWarnings, 0);
    EXPECT_TRUE(joined.pixels == alone.pixels);
    // The strip's data follows the tables unchanged.
    EXPECT_TRUE(ScanData(file.data(), file.size()) == ScanData(strip.data(), strip.size()));
}

// Puts a segment right after SOI.
Stream WithSegment(const Stream& s, uint8_t byMarker, const std::string& payload)
{
    // Copies the two SOI bytes, inserts the segment and appends the rest. The big-endian length
    // includes itself but not the marker: 17 bytes of payload are written as 0x00 0x13. The
    // payload may therefore be at most 65533 bytes.
    Stream out(s.begin(), s.begin() + 2);
    out.push_back(0xFF);
    out.push_back(byMarker);
    out.push_back(uint8_t((payload.size() + 2) >> 8));
    out.push_back(uint8_t(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), s.begin() + 2, s.end());
    return out;
}

TEST(JFIFAssembler, ForeignCommentsAndAppSegmentsAreDropped)
{
    const SyntheticImage img = PageFor(64, 256, 24, 1, 5);
    const Strips s = MakeStrips(img, 128, Coder::Own, QZ_SAMPLING_2X1);
    // Each call inserts directly behind SOI, so the stream begins SOI, APP1, COM. The Exif string
    // needs its explicit length of 8, because construction from a plain literal would stop at the
    // first zero byte.
    const Stream first = WithSegment(WithSegment(s.streams[0], JPG_COM, "a foreign comment"), JPG_APP1,
                                     std::string("Exif\0\0MM", 8));
    JPGJFIF r = Record(64, 256, -1);
    ASSERT_EQ(Append(r, first), 1);
    ASSERT_EQ(Append(r, WithSegment(s.streams[1], JPG_APP2, "skipped with the header")), 1);
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
    const Stream file = Joined(r);
    jpgJFIFFree(&r);
    const std::vector<uint8_t> order = MarkerOrder(file);
    // The one comment left is the assembler's own.
    EXPECT_EQ(std::count(order.begin(), order.end(), JPG_COM), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), JPG_APP1), 0);
    EXPECT_EQ(std::count(order.begin(), order.end(), JPG_APP2), 0);
    EXPECT_EQ(std::count(order.begin(), order.end(), JPG_APP0), 1);
    RefDecodeOptions o;
    o.blFancyUpsampling = false;
    const RefDecoded d = RefDecode(file.data(), file.size(), o);
    ASSERT_TRUE(d.blOk) << d.strError;
    // The expected pixels come from the strips without the inserted segments, so dropping those
    // segments must leave the image data untouched.
    EXPECT_TRUE(d.pixels == StackedDecodes(s, o));
}

TEST(JFIFAssembler, AdobeStripsGetAnAdobeHeader)
{
    const SyntheticImage img = PageFor(48, 200, 24, 1, 9);
    Strips s;
    RefEncodeOptions eo;
    eo.blRGB = true;
    // The 200 lines split into 128 and 72. The strips are encoded here because MakeStrips has no
    // way to ask for RGB streams.
    for (int y = 0; y < 200; y += 128) {
        const SyntheticImage b = Band(img, y, std::min(128, 200 - y));
        s.streams.push_back(RefEncode(b.data.data(), b.nWidth, b.nHeight, 3, eo));
    }
    JPGJFIF r = Record(48, 200, -1);
    for (const Stream& st : s.streams)
        ASSERT_EQ(Append(r, st), 1);
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
    const Stream file = Joined(r);
    jpgJFIFFree(&r);
    const RefDecoded d = RefDecode(file.data(), file.size());
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_TRUE(d.blAdobe);
    // Transform 0 in the Adobe marker says the components are stored without a colour transform,
    // as RGB.
    EXPECT_EQ(d.nAdobeTransform, 0);
    // libjpeg assumes YCbCr for three components as soon as it sees a JFIF marker, even beside an
    // Adobe one. An APP0 here would thus turn the RGB data into wrong colours.
    EXPECT_FALSE(d.blJFIF);
    EXPECT_TRUE(d.pixels == StackedDecodes(s, {}));
}

TEST(JFIFAssembler, CallerBufferHoldsTheFileAtItsStartAndCannotGrow)
{
    const SyntheticImage img = PageFor(300, 256, 24, 1, 11);
    const Strips s = MakeStrips(img, 128, Coder::Own, QZ_SAMPLING_2X2);

    // Room for exactly the header and both strips.
    const int nCapacity = JPGJFIF_HEADER_ROOM + int(s.streams[0].size() + s.streams[1].size()) + 2;
    // The 16 bytes beyond the announced capacity act as a guard; a write past the limit would
    // change their 0xEE pattern.
    std::vector<uint8_t> buffer(nCapacity + 16, 0xEE);
    JPGJFIF r = Record(300, 256, -1, buffer.data(), nCapacity);
    ASSERT_EQ(Append(r, s.streams[0]), 1);
    ASSERT_EQ(Append(r, s.streams[1]), 1);
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
    // With a caller's buffer the finished file starts at the buffer's first byte and no internal
    // block exists. With an internal block it may start further in.
    EXPECT_EQ(r.pJFIF, buffer.data());
    EXPECT_EQ(r.pInternal, nullptr);
    const Stream file = Joined(r);
    jpgJFIFFree(&r);
    for (int i = nCapacity; i < nCapacity + 16; ++i)
        EXPECT_EQ(buffer[size_t(i)], 0xEE);
    const RefDecoded d = RefDecode(file.data(), file.size());
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nHeight, 256);

    // One byte less: the second append fails and leaves the record as it was.
    JPGJFIF small = Record(300, 256, -1, buffer.data(), nCapacity - (int)s.streams[1].size() / 2);
    // The room is short by half of the second strip, so the first append fits and the second
    // cannot.
    ASSERT_EQ(Append(small, s.streams[0]), 1);
    // A byte copy of the record lets one memcmp show that the refused append changed no field.
    const JPGJFIF before = small;
    EXPECT_EQ(Append(small, s.streams[1]), QZ_ERR_NO_CONTEXT);
    EXPECT_EQ(std::memcmp(&before, &small, sizeof small), 0);
    jpgJFIFFree(&small);
}

TEST(JFIFAssembler, InternalBufferGrowsAndTheFileMovesToItsSOI)
{
    // Noise at a high quality: strips of about a megabyte, more than the first buffer holds.
    SyntheticImage img{1500, 128 * 6, 3, {}};
    img.data.resize(size_t(img.nWidth) * img.nHeight * 3);
    SyntheticRandom rnd(17);
    for (uint8_t& b : img.data)
        b = uint8_t(rnd.Next());
    Strips s;
    for (int y = 0; y < img.nHeight; y += 128) {
        const SyntheticImage b = Band(img, y, 128);
        s.streams.push_back(RefEncode(b.data.data(), b.nWidth, 128, 3, 100, 1, 1));
    }
    size_t nTotal = 0;
    for (const Stream& st : s.streams)
        nTotal += st.size();
    // Growth is the point of this test. If the strips fitted the first block, the checks on a new
    // block and a larger capacity would have no basis.
    ASSERT_GT(nTotal, size_t(4194304));

    JPGJFIF r = Record(img.nWidth, img.nHeight, -1);
    ASSERT_EQ(Append(r, s.streams[0]), 1);
    const uint8_t* pFirst = r.pInternal;
    const int nFirstCapacity = r.nJFIFCapacity;
    EXPECT_GE(nFirstCapacity, 4194304);
    for (size_t i = 1; i < s.streams.size(); ++i)
        ASSERT_EQ(Append(r, s.streams[i]), 1);
    EXPECT_NE(r.pInternal, pFirst);
    EXPECT_GT(r.nJFIFCapacity, nFirstCapacity);
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
    // The file begins inside the block rather than at its start, so pJFIF is not the address of an
    // allocation. The next check keeps its end within the block's capacity.
    EXPECT_GT(r.pJFIF, r.pInternal);
    EXPECT_LE(r.pJFIF + r.nJFIFSize, r.pInternal + r.nJFIFCapacity);
    const Stream file = Joined(r);
    jpgJFIFFree(&r);
    const RefDecoded d = RefDecode(file.data(), file.size());
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nWarnings, 0);
    // These strips have full-resolution chroma, so nothing is upsampled and the default options
    // match across borders too.
    EXPECT_TRUE(d.pixels == StackedDecodes(s, {}));
}

TEST(JFIFAssembler, RefusesWhatItCannotJoin)
{
    const SyntheticImage img = PageFor(40, 32, 8, 0, 2);
    const Stream strip = OwnEncode(img, QZ_SAMPLING_1X1, 75, 0).stream;

    struct Case {
        const char* name;
        Stream data;
    };
    Stream noSOI = strip;
    // Byte 1 turns SOI into EOI, so the stream no longer begins as a JPEG.
    noSOI[1] = 0xD9;
    Stream longSegment = strip;   // the first segment claims more bytes than the strip has
    // Bytes 0 to 3 are SOI and the first segment's marker, which makes byte 4 the high byte of
    // that segment's length. The claim becomes at least 0x7F00 = 32512 bytes.
    longSegment[4] = 0x7F;
    Stream cut(strip.begin(), strip.begin() + 40);   // ends inside the tables
    const Case cases[] = {{"no SOI", noSOI}, {"segment past the end", longSegment}, {"no SOS", cut}};
    for (const Case& c : cases) {
        JPGJFIF r = Record(40, 32, -1);
        // A refused first strip must leave the record empty, without even an internal block
        // allocated.
        EXPECT_EQ(Append(r, c.data), QZ_ERR_PARAMETER) << c.name;
        EXPECT_EQ(r.nJFIFSize, 0) << c.name;
        EXPECT_EQ(r.pInternal, nullptr) << c.name;
    }

    JPGJFIF r = Record(40, 32, -1);
    EXPECT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), QZ_ERR_NO_CONTEXT);   // finish before any strip
    // A width of 0 and an interval of -2 are refused on append with a strip that is itself valid,
    // so the error comes from the record.
    JPGJFIF badWidth = Record(0, 32, -1);
    EXPECT_EQ(Append(badWidth, strip), QZ_ERR_PARAMETER);
    JPGJFIF badInterval = Record(40, 32, -2);
    EXPECT_EQ(Append(badInterval, strip), QZ_ERR_PARAMETER);
    EXPECT_EQ(jpgJFIFWrite(nullptr, strip.data(), int32_t(strip.size()), 0), QZ_ERR_PARAMETER);

    // Strips whose restart interval cannot be computed (120 lines) fail the finish.
    JPGJFIF odd = Record(40, 240, -1);
    // Two strips of 120 lines with 2X2 sampling: an MCU is 16 lines high and 120 / 16 is 7.5, so a
    // strip holds no whole number of MCU rows. The appends still succeed, since the interval is
    // only needed at the finish.
    const Strips s = MakeStrips(PageFor(40, 240, 24, 1, 2), 120, Coder::Own, QZ_SAMPLING_2X2);
    for (const Stream& st : s.streams)
        ASSERT_EQ(Append(odd, st), 1);
    EXPECT_EQ(jpgJFIFWrite(&odd, nullptr, 0, 1), QZ_ERR_PARAMETER);
    // The failed finish leaves the strips' memory with the record, so it still has to be released.
    jpgJFIFFree(&odd);
}

TEST(JFIFAssembler, RestartIntervalOfOneStrip)
{
    struct Case {
        int nSampling, nBits, nWidth, nLines, nResult, nDRI;
    };
    // The interval is MCUs per row, rounded up, times MCU rows per strip. For 1000 pixels in 2X2
    // that is 63 * 8 = 504 with MCUs of 16 by 16; in 1X2 the MCU is 8 wide, giving 125 * 8. The
    // 65535-pixel gray row gives 8192 * 16 = 131072, more than the 16-bit DRI field can hold.
    const Case cases[] = {
        {QZ_SAMPLING_2X2, 24, 1000, 128, 1, 63 * 8},
        {QZ_SAMPLING_2X1, 24, 1000, 128, 1, 63 * 16},
        {QZ_SAMPLING_1X2, 24, 1000, 128, 1, 125 * 8},
        {QZ_SAMPLING_1X1, 24, 1001, 128, 1, 126 * 16},
        {QZ_SAMPLING_NONE, 24, 16, 16, 1, 4},
        {QZ_SAMPLING_2X2, 8, 1000, 128, 1, 125 * 16},   // gray ignores the code
        {7, 24, 1000, 128, QZ_ERR_PARAMETER, 0},
        {QZ_SAMPLING_2X2, 24, 1000, 120, QZ_ERR_PARAMETER, 0},
        {QZ_SAMPLING_2X2, 24, 0, 128, QZ_ERR_PARAMETER, 0},
        {QZ_SAMPLING_2X2, 32, 1000, 128, QZ_ERR_PARAMETER, 0},
        {QZ_SAMPLING_2X2, 1, 1000, 128, QZ_ERR_NOT_SUPPORTED, 0},
        {QZ_SAMPLING_1X1, 8, 65535, 128, QZ_ERR_PARAMETER, 8192 * 16},   // too many, still written
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the output is written on refusals as well, mostly as 0.
        int32_t nDRI = -1;
        EXPECT_EQ(jpgJFIFGetDRI(c.nSampling, c.nBits, c.nWidth, c.nLines, &nDRI), c.nResult)
            << c.nSampling << " " << c.nBits << " " << c.nWidth << " " << c.nLines;
        EXPECT_EQ(nDRI, c.nDRI) << c.nSampling << " " << c.nBits << " " << c.nWidth << " " << c.nLines;
    }
    EXPECT_EQ(jpgJFIFGetDRI(QZ_SAMPLING_1X1, 8, 16, 16, nullptr), QZ_ERR_PARAMETER);
}

} // namespace
