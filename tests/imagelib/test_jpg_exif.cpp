#include "OwnEncode.h"

#include "imagelib/JPGInfoSettings.h"
#include "support/JpegReference.h"

#include <gtest/gtest.h>

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> SourceStream()
{
    const OwnEncodeResult e = OwnEncode(PageFor(48, 32, 24, 1), QZ_SAMPLING_2X2, 72, 1);
    EXPECT_EQ(e.nResult, 1);
    return e.stream;
}

EXIFImageInfo Texts(const std::string& software, const std::string& artist)
{
    EXIFImageInfo info{};
    std::memcpy(info.szSoftware, software.data(), std::min(software.size(), sizeof info.szSoftware));
    std::memcpy(info.szArtist, artist.data(), std::min(artist.size(), sizeof info.szArtist));
    return info;
}

struct Inserted {
    int32_t nResult = 0;
    std::vector<uint8_t> stream;
};

Inserted Insert(const EXIFImageInfo& info, const std::vector<uint8_t>& src, size_t nCapacity = 0)
{
    Inserted r;
    r.stream.resize(nCapacity ? nCapacity : src.size() + 4096);
    uint64_t ulSize = 0;
    r.nResult = QZJPGWriteEXIFImageInfo(&info, src.data(), src.size(), r.stream.data(), r.stream.size(), &ulSize);
    r.stream.resize(r.nResult > 0 ? ulSize : 0);
    return r;
}

// What libexif, an independent reader, finds in IFD0.
struct ExifRead {
    bool blLoaded = false;
    int nCorrupt = 0;
    unsigned nEntries = 0;
    std::string software, artist;
    bool blSoftware = false, blArtist = false;
};

void CountCorrupt(ExifLog*, ExifLogCode code, const char*, const char*, va_list, void* data)
{
    if (code == EXIF_LOG_CODE_CORRUPT_DATA || code == EXIF_LOG_CODE_NO_MEMORY)
        ++*static_cast<int*>(data);
}

ExifRead ReadWithLibexif(const std::vector<uint8_t>& stream)
{
    ExifRead r;
    ExifLog* log = exif_log_new();
    exif_log_set_func(log, CountCorrupt, &r.nCorrupt);
    ExifData* ed = exif_data_new();
    exif_data_log(ed, log);
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);   // as written, not fixed up
    exif_data_load_data(ed, stream.data(), unsigned(stream.size()));
    ExifContent* ifd0 = ed->ifd[EXIF_IFD_0];
    r.blLoaded = exif_data_get_byte_order(ed) == EXIF_BYTE_ORDER_MOTOROLA;
    r.nEntries = ifd0->count;
    auto text = [&](ExifTag tag, std::string& out, bool& found) {
        ExifEntry* e = exif_content_get_entry(ifd0, tag);
        if (!e)
            return;
        found = true;
        EXPECT_EQ(e->format, EXIF_FORMAT_ASCII);
        EXPECT_GT(e->components, 0u);
        EXPECT_EQ(e->data[e->components - 1], 0);   // stored with its terminator
        out.assign(reinterpret_cast<const char*>(e->data), e->components - 1);
    };
    text(EXIF_TAG_SOFTWARE, r.software, r.blSoftware);
    text(EXIF_TAG_ARTIST, r.artist, r.blArtist);
    exif_data_unref(ed);
    exif_log_unref(log);
    return r;
}

std::vector<std::pair<uint8_t, size_t>> Markers(const std::vector<uint8_t>& s)
{
    std::vector<std::pair<uint8_t, size_t>> out;
    for (const auto& seg : ListSegments(s.data(), s.size()))
        out.push_back({seg.byMarker, seg.nLength});
    return out;
}

TEST(ExifWriter, IndependentReaderFindsTheTexts)
{
    struct Case {
        const char* name;
        std::string software, artist;
        std::string wantSoftware, wantArtist;
        size_t nAppLength;
    };
    const std::string s300(300, 's'), w256(256, 'w'), q256(256, 'q');
    const Case cases[] = {
        {"no texts", "", "", "", "", 22},
        {"a short text sits in its entry", "abc", "", "abc", "", 34},
        {"five bytes go behind the directory", "abcd", "xy", "abcd", "xy", 22 + 24 + 6},
        {"two long texts", "LX driver 1.0", "Scan Operator", "LX driver 1.0", "Scan Operator", 22 + 24 + 28},
        {"300 characters keep their first 256", s300, "A", std::string(256, 's'), "A", 22 + 24 + 258},
        {"full fields without terminators", w256, q256, w256, q256, 22 + 24 + 2 * 258},
    };
    const std::vector<uint8_t> src = SourceStream();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Inserted r = Insert(Texts(c.software, c.artist), src);
        ASSERT_EQ(r.nResult, 1);
        const auto segs = ListSegments(r.stream.data(), r.stream.size());
        ASSERT_GE(segs.size(), 3u);
        EXPECT_EQ(segs[2].byMarker, 0xE1);
        EXPECT_EQ(segs[2].nLength, c.nAppLength);
        const ExifRead x = ReadWithLibexif(r.stream);
        EXPECT_TRUE(x.blLoaded);
        EXPECT_EQ(x.nCorrupt, 0);
        EXPECT_EQ(x.nEntries, unsigned(!c.wantSoftware.empty()) + unsigned(!c.wantArtist.empty()));
        EXPECT_EQ(x.blSoftware, !c.wantSoftware.empty());
        EXPECT_EQ(x.blArtist, !c.wantArtist.empty());
        EXPECT_EQ(x.software, c.wantSoftware);
        EXPECT_EQ(x.artist, c.wantArtist);
    }
}

// The picture and every table survive; the segment goes right after APP0.
TEST(ExifWriter, KeepsTheStream)
{
    const std::vector<uint8_t> src = SourceStream();
    const Inserted r = Insert(Texts("soft", "art"), src);
    ASSERT_EQ(r.nResult, 1);
    auto want = Markers(src);
    want.insert(want.begin() + 2, {0xE1, 22 + 24 + 6});
    EXPECT_EQ(Markers(r.stream), want);
    const RefDecoded a = RefDecode(src.data(), src.size()), b = RefDecode(r.stream.data(), r.stream.size());
    ASSERT_TRUE(b.blOk) << b.strError;
    EXPECT_EQ(b.nWarnings, 0);
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_EQ(r.stream.size(), src.size() + 2 + 22 + 24 + 6);
}

// A second insertion replaces the first segment; every other segment stays,
// also when the old segment sits behind the tables.
TEST(ExifWriter, ReplacesAnEarlierSegment)
{
    const std::vector<uint8_t> src = SourceStream();
    const Inserted once = Insert(Texts("soft", "art"), src);
    const Inserted twice = Insert(Texts("soft", "art"), once.stream);
    ASSERT_EQ(twice.nResult, 1);
    EXPECT_TRUE(twice.stream == once.stream);

    // Move the segment behind the first DQT.
    const auto segs = ListSegments(once.stream.data(), once.stream.size());
    const size_t nApp1 = segs[2].nOffset, nApp1Size = segs[2].nLength + 2;
    const size_t nDqtEnd = segs[4].nOffset + 2 + segs[4].nLength;
    ASSERT_EQ(segs[4].byMarker, 0xDB);
    std::vector<uint8_t> moved(once.stream.begin(), once.stream.begin() + long(nApp1));
    moved.insert(moved.end(), once.stream.begin() + long(nApp1 + nApp1Size), once.stream.begin() + long(nDqtEnd));
    moved.insert(moved.end(), once.stream.begin() + long(nApp1), once.stream.begin() + long(nApp1 + nApp1Size));
    moved.insert(moved.end(), once.stream.begin() + long(nDqtEnd), once.stream.end());
    ASSERT_EQ(moved.size(), once.stream.size());
    const Inserted again = Insert(Texts("new", "texts"), moved);
    ASSERT_EQ(again.nResult, 1);
    auto want = Markers(src);
    want.insert(want.begin() + 2, {0xE1, 22 + 24 + 6});
    EXPECT_EQ(Markers(again.stream), want);
    const ExifRead x = ReadWithLibexif(again.stream);
    EXPECT_EQ(x.software, "new");
    EXPECT_EQ(x.artist, "texts");
    EXPECT_TRUE(RefDecode(again.stream.data(), again.stream.size()).pixels == RefDecode(src.data(), src.size()).pixels);
}

TEST(ExifWriter, WithoutAnAppSegmentItFollowsTheStartOfImage)
{
    std::vector<uint8_t> src = SourceStream();
    const auto segs = ListSegments(src.data(), src.size());
    ASSERT_EQ(segs[1].byMarker, 0xE0);
    src.erase(src.begin() + long(segs[1].nOffset), src.begin() + long(segs[1].nOffset + 2 + segs[1].nLength));
    const Inserted r = Insert(Texts("soft", ""), src);
    ASSERT_EQ(r.nResult, 1);
    const auto out = ListSegments(r.stream.data(), r.stream.size());
    EXPECT_EQ(out[1].byMarker, 0xE1);
    EXPECT_EQ(out[2].byMarker, 0xFE);
    EXPECT_EQ(ReadWithLibexif(r.stream).software, "soft");
}

TEST(ExifWriter, SameBufferInAndOut)
{
    const std::vector<uint8_t> src = SourceStream();
    const Inserted want = Insert(Texts("soft", "art"), src);
    std::vector<uint8_t> buffer(src.size() + 4096);
    std::copy(src.begin(), src.end(), buffer.begin());
    const EXIFImageInfo info = Texts("soft", "art");
    uint64_t ulSize = 0;
    ASSERT_EQ(QZJPGWriteEXIFImageInfo(&info, buffer.data(), src.size(), buffer.data(), buffer.size(), &ulSize), 1);
    buffer.resize(ulSize);
    EXPECT_TRUE(buffer == want.stream);
}

TEST(ExifWriter, Refusals)
{
    const std::vector<uint8_t> src = SourceStream();
    const EXIFImageInfo info = Texts("soft", "art");
    std::vector<uint8_t> dst(src.size() + 4096);
    uint64_t ulSize = 0;
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(nullptr, src.data(), src.size(), dst.data(), dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, nullptr, src.size(), dst.data(), dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, src.data(), 0, dst.data(), dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, src.data(), src.size(), nullptr, dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, src.data(), src.size(), dst.data(), dst.size(), nullptr), -2);
    EXPECT_EQ(Insert(info, src, src.size()).nResult, -2);   // no room for the segment

    std::vector<uint8_t> noSoi(src.begin() + 2, src.end());
    EXPECT_EQ(Insert(info, noSoi).nResult, -302);
    std::vector<uint8_t> overrun = src;
    const auto segs = ListSegments(src.data(), src.size());
    overrun[segs[3].nOffset + 2] = 0xFF;   // a DQT length beyond the data
    overrun[segs[3].nOffset + 3] = 0xFF;
    overrun.resize(segs[3].nOffset + 600);
    EXPECT_EQ(Insert(info, overrun).nResult, -302);
}

} // namespace
