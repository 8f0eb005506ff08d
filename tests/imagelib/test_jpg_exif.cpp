/*
 * Checks that software and artist texts can be put into the EXIF segment of a JPEG stream and read
 * back, and that damaged or unusable input gets the right result code. Most tests encode a small
 * page, pass it with a text record through the writer, and judge the output by its segment list,
 * by libexif and by a reference decoder. The reader is then tested on the writer's streams and on
 * segments that libexif built, so that a mistake shared by writer and reader still shows up. The
 * last tests repeat the round trip through the front ends and the encoder and decoder exports,
 * where status values and buffer ownership matter too.
 */
#include "JpegStreams.h"
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGInfoSettings.h"
#include "imagelib/JPGJpeg.h"
#include "support/JpegReference.h"

#include <gtest/gtest.h>

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests rely on the segment order of this stream: start of image, APP0, a comment, then the
// first DQT, at indexes 0 to 3 of ListSegments. Another encoder setting that changes this order
// breaks the fixed indexes below.
std::vector<uint8_t> SourceStream()
{
    const OwnEncodeResult e = OwnEncode(PageFor(48, 32, 24, 1), QZ_SAMPLING_2X2, 72, 1);
    EXPECT_EQ(e.nResult, 1);
    return e.stream;
}

// Zeroes the record first, so a shorter text is followed by zeros up to the end of its field. A
// text as long as the field or longer is cut to the field size and leaves no terminator, which is
// a case the writer has to handle.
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

// A capacity of 0 selects the default, source size plus 4096. The largest segment tested takes 2 +
// 22 + 24 + 2 * 258 = 564 bytes, so the default has ample room. The stream is cut to the reported
// size, and it is empty after a refusal, so callers must check nResult before they index into it.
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
    // These tell a missing entry from one that holds an empty text; the strings alone are empty in
    // both cases.
    bool blSoftware = false, blArtist = false;
};

// Log callback for libexif; data points to the counter that was registered with it. Other log
// codes, such as debug messages, are ignored, so a nonzero count means corrupt data or failed
// allocation.
void CountCorrupt(ExifLog*, ExifLogCode code, const char*, const char*, va_list, void* data)
{
    if (code == EXIF_LOG_CODE_CORRUPT_DATA || code == EXIF_LOG_CODE_NO_MEMORY)
        ++*static_cast<int*>(data);
}

ExifRead ReadWithLibexif(const std::vector<uint8_t>& stream)
{
    ExifRead r;
    ExifLog* log = exif_log_new();
    // The log has to be attached before the data is loaded, because the complaints about corrupt
    // data arise during parsing.
    exif_log_set_func(log, CountCorrupt, &r.nCorrupt);
    ExifData* ed = exif_data_new();
    exif_data_log(ed, log);
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);   // as written, not fixed up
    // libexif takes the whole JPEG stream here and looks for the APP1 segment itself, so the
    // position and length of the segment are tested along with its contents.
    exif_data_load_data(ed, stream.data(), unsigned(stream.size()));
    ExifContent* ifd0 = ed->ifd[EXIF_IFD_0];
    r.blLoaded = exif_data_get_byte_order(ed) == EXIF_BYTE_ORDER_MOTOROLA;
    r.nEntries = ifd0->count;
    // The entry belongs to the directory and is only borrowed, so the text is copied out before ed
    // is released. The component count includes the terminator, hence the minus one: "abc" is
    // stored as 4 components and comes out as 3 characters.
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

// Leaves out the offsets on purpose: an inserted segment shifts all that follows it, yet the
// marker and length pairs of the other segments must stay equal.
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
        // The value of the length field, which counts its own two bytes but not the marker.
        // Without texts it is 2 for the length, 6 for the Exif identifier, 8 for the TIFF header,
        // 2 for the entry count and 4 for the next-directory offset, 22 in all. Each text present
        // adds a 12-byte entry. A text of up to 4 bytes with its terminator sits inside the entry;
        // a longer one goes behind the directory, padded to an even size. So "abcd" takes 5 bytes
        // and is stored in 6, and 256 characters take 257 and are stored in 258.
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
        // Stops the case here when segments are missing, since segs[2] is read next.
        ASSERT_GE(segs.size(), 3u);
        EXPECT_EQ(segs[2].byMarker, 0xE1);
        EXPECT_EQ(segs[2].nLength, c.nAppLength);
        const ExifRead x = ReadWithLibexif(r.stream);
        EXPECT_TRUE(x.blLoaded);
        EXPECT_EQ(x.nCorrupt, 0);
        // An empty text must produce no entry at all, not an entry with an empty string, so the
        // expected count is 0, 1 or 2.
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
    // Index 2 is the place behind the start of image and APP0. "soft" needs 5 bytes and is padded
    // to 6 behind the directory, while "art" with its terminator just fits into its entry, which
    // gives 22 + 24 + 6 = 52.
    want.insert(want.begin() + 2, {0xE1, 22 + 24 + 6});
    EXPECT_EQ(Markers(r.stream), want);
    const RefDecoded a = RefDecode(src.data(), src.size()), b = RefDecode(r.stream.data(), r.stream.size());
    ASSERT_TRUE(b.blOk) << b.strError;
    EXPECT_EQ(b.nWarnings, 0);
    EXPECT_TRUE(a.pixels == b.pixels);
    // The 2 is the marker, which the length field does not count, so the stream grows by exactly
    // 54 bytes.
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
    // Inserting the same texts again must change no byte; a segment added beside the old one would
    // make the stream 54 bytes longer.
    EXPECT_TRUE(twice.stream == once.stream);

    // Move the segment behind the first DQT.
    const auto segs = ListSegments(once.stream.data(), once.stream.size());
    // After the insertion the indexes are 2 for APP1, 3 for the comment and 4 for the first DQT.
    // The stream is put together again from four pieces: all before APP1, the comment with the
    // DQT, APP1 itself, then the rest. The size check afterwards shows that no byte was lost or
    // doubled.
    const size_t nApp1 = segs[2].nOffset, nApp1Size = segs[2].nLength + 2;
    const size_t nDqtEnd = segs[4].nOffset + 2 + segs[4].nLength;
    ASSERT_EQ(segs[4].byMarker, 0xDB);
    std::vector<uint8_t> moved(once.stream.begin(), once.stream.begin() + long(nApp1));
    moved.insert(moved.end(), once.stream.begin() + long(nApp1 + nApp1Size), once.stream.begin() + long(nDqtEnd));
    moved.insert(moved.end(), once.stream.begin() + long(nApp1), once.stream.begin() + long(nApp1 + nApp1Size));
    moved.insert(moved.end(), once.stream.begin() + long(nDqtEnd), once.stream.end());
    ASSERT_EQ(moved.size(), once.stream.size());
    // The new texts swap roles: "new" fits into its entry and "texts" takes 6 bytes behind the
    // directory. The length is 52 again, but the contents can only come from this second call.
    const Inserted again = Insert(Texts("new", "texts"), moved);
    ASSERT_EQ(again.nResult, 1);
    auto want = Markers(src);
    want.insert(want.begin() + 2, {0xE1, 22 + 24 + 6});
    // The old segment must be gone from behind the DQT and the new one must stand behind APP0, not
    // at the old place.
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
    // Cuts out APP0 with its marker; the 2 is added because nLength leaves the marker out.
    src.erase(src.begin() + long(segs[1].nOffset), src.begin() + long(segs[1].nOffset + 2 + segs[1].nLength));
    const Inserted r = Insert(Texts("soft", ""), src);
    ASSERT_EQ(r.nResult, 1);
    const auto out = ListSegments(r.stream.data(), r.stream.size());
    EXPECT_EQ(out[1].byMarker, 0xE1);
    EXPECT_EQ(out[2].byMarker, 0xFE);
    EXPECT_EQ(ReadWithLibexif(r.stream).software, "soft");
}

// Source and destination are the same memory here, and what follows the insertion point moves up
// by 54 bytes. A plain forward copy would overwrite source bytes before they were read. The result
// has to match the one made with separate buffers.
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
    // Each of these calls has one bad argument and is otherwise valid, so a refusal can be traced
    // to that argument.
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(nullptr, src.data(), src.size(), dst.data(), dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, nullptr, src.size(), dst.data(), dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, src.data(), 0, dst.data(), dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, src.data(), src.size(), nullptr, dst.size(), &ulSize), -2);
    EXPECT_EQ(QZJPGWriteEXIFImageInfo(&info, src.data(), src.size(), dst.data(), dst.size(), nullptr), -2);
    // The capacity equals the source size, while the result needs 54 bytes more.
    EXPECT_EQ(Insert(info, src, src.size()).nResult, -2);   // no room for the segment

    std::vector<uint8_t> noSoi(src.begin() + 2, src.end());
    EXPECT_EQ(Insert(info, noSoi).nResult, -302);
    std::vector<uint8_t> overrun = src;
    const auto segs = ListSegments(src.data(), src.size());
    // The two bytes behind the marker are the big-endian length, now 65535. The stream is then
    // made to end 600 bytes after the start of this segment, so the length points far past the
    // end.
    overrun[segs[3].nOffset + 2] = 0xFF;   // a DQT length beyond the data
    overrun[segs[3].nOffset + 3] = 0xFF;
    overrun.resize(segs[3].nOffset + 600);
    EXPECT_EQ(Insert(info, overrun).nResult, -302);
}

// ---------------------------------------------------------------------------
// Reading the texts

EXIFImageInfo Filled(char c)
{
    EXIFImageInfo info;
    std::memset(&info, c, sizeof info);
    return info;
}

// Compares whole records, so the bytes behind a text count too: a reader that left old bytes after
// the terminator would fail.
bool SameRecord(const EXIFImageInfo& a, const EXIFImageInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ExifReader, ReadsWhatTheWriterWrote)
{
    const std::string s300(300, 's'), w256(256, 'w'), q256(256, 'q');
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"abc", ""}, {"", "a"}, {"abcd", "xy"}, {"LX driver 1.0", "Scan Operator"}, {s300, "A"}, {w256, q256},
    };
    const std::vector<uint8_t> src = SourceStream();
    for (const auto& [software, artist] : cases) {
        SCOPED_TRACE(software.size() > 20 ? std::to_string(software.size()) : software);
        // The comparison is made with this record and not with the input strings, because the 300
        // characters have already been cut to the field size here.
        const EXIFImageInfo written = Texts(software, artist);
        const Inserted r = Insert(written, src);
        ASSERT_EQ(r.nResult, 1);
        EXIFImageInfo read{};   // a text that is absent leaves its field alone
        ASSERT_EQ(QZJPGReadEXIFImageInfo(&read, r.stream.data(), r.stream.size()), 1);
        EXPECT_TRUE(SameRecord(read, written));
    }
}

// An EXIF segment as libexif writes it, in either byte order.
std::vector<uint8_t> LibexifSegment(ExifByteOrder order, const std::string& software, const std::string& artist)
{
    ExifMem* mem = exif_mem_new_default();
    ExifData* ed = exif_data_new_mem(mem);
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(ed, order);
    for (const auto& [tag, text] : {std::pair<ExifTag, std::string>{EXIF_TAG_SOFTWARE, software}, {EXIF_TAG_ARTIST, artist}}) {
        ExifEntry* e = exif_entry_new_mem(mem);
        e->tag = tag;
        e->format = EXIF_FORMAT_ASCII;
        e->components = text.size() + 1;
        e->size = unsigned(text.size() + 1);
        // The text has to come from the same allocator as the entry, because the entry frees it
        // through that allocator when it is destroyed. One byte more than the text length is
        // copied, which brings the terminator along.
        e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, e->size));
        std::memcpy(e->data, text.c_str(), e->size);
        exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
        // The directory took its own reference when the entry was added, so dropping this one
        // leaves the directory as the sole owner.
        exif_entry_unref(e);
    }
    unsigned char* pData = nullptr;
    unsigned int nData = 0;
    exif_data_save_data(ed, &pData, &nData);
    std::vector<uint8_t> segment = MarkerSegment(0xE1, std::vector<uint8_t>(pData, pData + nData));
    // The saved block was allocated through mem and is the caller's to free, so it goes back there
    // before the last reference to mem is dropped.
    exif_mem_free(mem, pData);
    exif_data_unref(ed);
    exif_mem_unref(mem);
    return segment;
}

TEST(ExifReader, ReadsAnIndependentWriter)
{
    const std::vector<uint8_t> src = SourceStream();
    // APP0 takes 18 bytes: 2 for the marker and 16 for a JFIF segment without a thumbnail.
    const size_t nAfterApp0 = SegmentAt(src, 0xE0) + 18;
    for (ExifByteOrder order : {EXIF_BYTE_ORDER_MOTOROLA, EXIF_BYTE_ORDER_INTEL}) {
        // The first pair is stored behind the directory and found through offsets, which depend on
        // the byte order. The second pair, 4 and 3 bytes with terminators, lies inside the
        // entries, where the characters must not be swapped as a number would be.
        for (const auto& [software, artist] : {std::pair<std::string, std::string>{"Scanner firmware 2.31", "Someone"},
                                               {"abc", "de"}}) {
            SCOPED_TRACE(testing::Message() << (order == EXIF_BYTE_ORDER_INTEL ? "II " : "MM ") << software);
            const std::vector<uint8_t> s = Spliced(src, nAfterApp0, LibexifSegment(order, software, artist));
            EXIFImageInfo read;
            ASSERT_EQ(QZJPGReadEXIFImageInfo(&read, s.data(), s.size()), 1);
            EXPECT_TRUE(SameRecord(read, Texts(software, artist)));
        }
    }
}

// No usable EXIF segment: nothing is read, and that is no failure.
TEST(ExifReader, NothingWithoutAUsableSegment)
{
    // The cases are, in order: no APP1, an APP1 with another identifier, and a TIFF header whose
    // directory has just one of the two bytes of its entry count. Then come a bad byte-order mark,
    // a length of 65520 that runs past the data, and a stream that ends 30 bytes into a 54-byte
    // segment.
    const std::vector<uint8_t> src = SourceStream();
    const size_t nAfterApp0 = SegmentAt(src, 0xE0) + 18;
    const std::vector<uint8_t> exif = Insert(Texts("soft", "art"), src).stream;
    const size_t nApp1 = SegmentAt(exif, 0xE1);
    const std::vector<uint8_t> cases[] = {
        src,
        Spliced(src, nAfterApp0, MarkerSegment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o',
                                                       'b', 'e', '.', 'c', 'o', 'm', '/'})),
        Spliced(src, nAfterApp0, MarkerSegment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0})),
        Patched(exif, nApp1 + 10, {'M', 'I'}),              // no byte-order mark
        Patched(exif, nApp1 + 2, {0xFF, 0xF0}),             // APP1 beyond the data
        std::vector<uint8_t>(exif.begin(), exif.begin() + long(nApp1 + 30)),   // cut inside the segment
    };
    int i = 0;
    for (const auto& s : cases) {
        SCOPED_TRACE(i++);
        // The pattern shows that the reader did not touch the record, which the result of 1 alone
        // would not tell.
        EXIFImageInfo read = Filled('x');
        EXPECT_EQ(QZJPGReadEXIFImageInfo(&read, s.data(), s.size()), 1);
        EXPECT_TRUE(SameRecord(read, Filled('x')));
    }
}

// Unlike the cases above, the segment is recognised here and its directory contradicts its size,
// or the stream has no start of image. Such input must be reported as damaged and not pass as a
// stream without texts.
TEST(ExifReader, DamageInsideTheSegment)
{
    const std::vector<uint8_t> src = SourceStream();
    const std::vector<uint8_t> exif = Insert(Texts("a longer software text", "x"), src).stream;
    // The TIFF header starts 10 bytes after the marker: 2 for the marker, 2 for the length, 6 for
    // the Exif identifier. Offsets inside the segment count from here. The entry count is at 8 and
    // the first entry at 10, with its component count at 4 and its value or offset at 8 within the
    // entry.
    const size_t nTiff = SegmentAt(exif, 0xE1) + 10;
    const std::vector<uint8_t> cases[] = {
        Patched(exif, nTiff + 8, {0x01, 0x00}),                   // 256 entries in a short segment
        Patched(exif, nTiff + 10 + 8, {0x00, 0x00, 0x10, 0x00}),  // the text 4096 bytes on
        Patched(exif, nTiff + 10 + 8, {0xFF, 0xFF, 0xFF, 0xF0}),  // at an offset past any size
        Patched(exif, nTiff + 10 + 4, {0x00, 0x00, 0x01, 0x00}),  // 256 bytes of text in a short segment
        std::vector<uint8_t>(exif.begin() + 2, exif.end()),       // no start of image
    };
    int i = 0;
    for (const auto& s : cases) {
        SCOPED_TRACE(i++);
        EXIFImageInfo read{};
        EXPECT_EQ(QZJPGReadEXIFImageInfo(&read, s.data(), s.size()), QZ_ERR_DAMAGED_STREAM);
    }
    EXIFImageInfo read{};
    EXPECT_EQ(QZJPGReadEXIFImageInfo(nullptr, exif.data(), exif.size()), QZ_ERR_PARAMETER);
    EXPECT_EQ(QZJPGReadEXIFImageInfo(&read, nullptr, exif.size()), QZ_ERR_PARAMETER);
    EXPECT_EQ(QZJPGReadEXIFImageInfo(&read, exif.data(), 0), QZ_ERR_PARAMETER);
}

// ---------------------------------------------------------------------------
// Front ends

TEST(ExifFrontEnds, ReadAndWrite)
{
    const std::vector<uint8_t> src = SourceStream();
    const EXIFImageInfo texts = Texts("LX 2", "Operator");
    // The odd starting values of the status and the size make it visible that the call sets them.
    long lStatus = 99;
    uint8_t* pDst = nullptr;
    uint64_t ulSize = 7;
    // With a null buffer pointer and a capacity of 0 the front end allocates the result and hands
    // it over; the test releases it with FreeMemory.
    ASSERT_EQ(jpgWriteEXIFImageInfo(src.data(), src.size(), &pDst, 0, &ulSize, &texts, &lStatus), 0);
    EXPECT_EQ(lStatus, 0);
    ASSERT_NE(pDst, nullptr);
    EXPECT_TRUE(std::vector<uint8_t>(pDst, pDst + ulSize) == Insert(texts, src).stream);
    // The record starts full of 'x', so a match with texts also requires the rest of both fields
    // to be zeroed.
    EXIFImageInfo read = Filled('x');
    EXPECT_EQ(jpgReadEXIFImageInfo(pDst, ulSize, &read, &lStatus), 0);
    EXPECT_TRUE(SameRecord(read, texts));
    FreeMemory(pDst);

    // Refusals: the record and the buffer pointer stay as they were.
    const std::vector<uint8_t> noSoi(src.begin() + 2, src.end());
    read = Filled('x');
    // The return value gives the class of failure and lStatus the detail. A null pointer and a
    // zero size share -4003 and differ in the status, while a stream without its start marker
    // returns -4005.
    EXPECT_EQ(jpgReadEXIFImageInfo(nullptr, 10, &read, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1013);
    EXPECT_EQ(jpgReadEXIFImageInfo(src.data(), 0, &read, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1007);
    EXPECT_EQ(jpgReadEXIFImageInfo(noSoi.data(), noSoi.size(), &read, &lStatus), -4005);
    EXPECT_EQ(lStatus, -1007);
    EXPECT_TRUE(SameRecord(read, Filled('x')));

    pDst = nullptr;
    EXPECT_EQ(jpgWriteEXIFImageInfo(nullptr, src.size(), &pDst, 0, &ulSize, &texts, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1013);
    EXPECT_EQ(jpgWriteEXIFImageInfo(src.data(), 0, &pDst, 0, &ulSize, &texts, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1007);
    // The size still held the length of the earlier successful write, so this shows that a refused
    // call clears it.
    EXPECT_EQ(ulSize, 0u);
    EXPECT_EQ(jpgWriteEXIFImageInfo(noSoi.data(), noSoi.size(), &pDst, 0, &ulSize, &texts, &lStatus), -4005);
    EXPECT_EQ(pDst, nullptr);   // what it allocated went again
    EXPECT_EQ(ulSize, 0u);
    std::vector<uint8_t> small(src.size());
    uint8_t* pSmall = small.data();
    // The result would need 64 bytes more than this buffer has: 2 for the marker, 22 + 24 for the
    // segment, 6 for "LX 2" and 10 for "Operator". The front end must refuse and keep the caller's
    // pointer, not replace it with a buffer of its own.
    EXPECT_EQ(jpgWriteEXIFImageInfo(src.data(), src.size(), &pSmall, small.size(), &ulSize, &texts, &lStatus), -4003);
    EXPECT_EQ(pSmall, small.data());   // a caller's buffer too small for the segment
}

// Through the exports: the encoder adds the texts in place, the decoder reads them back.
TEST(ExifExports, EncodeAndDecode)
{
    const SyntheticImage img = PageFor(48, 32, 24, 1);
    const EXIFImageInfo texts = Texts("LX scanner 1.0", "Operator 7");
    std::vector<uint8_t> own(1 << 16);
    for (bool blOwnBuffer : {false, true}) {
        SCOPED_TRACE(blOwnBuffer ? "the caller's buffer" : "a buffer of the library's");
        NIDATA ni = EncodeRecord(48, 32, 24, 4, 0x3A);
        unsigned char* pDes = blOwnBuffer ? own.data() : nullptr;
        uint64_t ulSize = 0;
        long lStatus = 99;
        // The encoder takes a non-const record, so it gets a copy and texts stays a reliable
        // reference for the comparison below.
        EXIFImageInfo in = texts;
        ASSERT_EQ(JpegEncoderEXIF(const_cast<uint8_t*>(img.data.data()), &pDes, &ni, &in, &ulSize, &lStatus), 0);
        EXPECT_EQ(lStatus, 0);
        const std::vector<uint8_t> stream(pDes, pDes + ulSize);
        EXPECT_TRUE(RefDecode(stream.data(), stream.size()).blOk);
        EXPECT_EQ(ReadWithLibexif(stream).software, "LX scanner 1.0");

        NIDATA dni{};
        unsigned char* pImage = nullptr;
        EXIFImageInfo out = Filled('x');
        // ulSize goes in as the length of the encoded stream, left there by the encoder.
        EXPECT_EQ(JpegDecoderEXIF(pDes, &pImage, &dni, &out, &ulSize, &lStatus), 0);
        EXPECT_EQ(lStatus, 0);
        EXPECT_TRUE(SameRecord(out, texts));
        EXPECT_EQ(+dni.InImage.Pixel, 48u);
        FreeMemory(pImage);
        // Only a buffer that the library allocated is released here; the other one belongs to the
        // vector.
        if (!blOwnBuffer)
            FreeMemory(pDes);
    }
}

// The warning of a decode through damaged data outlives the texts read after it.
TEST(ExifExports, DecodeWarningOutlivesTheTexts)
{
    const std::vector<uint8_t> src = Insert(Texts("soft", "art"), SourceStream()).stream;
    // Cuts 200 bytes after the start of the SOS marker. The EXIF segment and the tables lie ahead
    // of it and stay whole, while the compressed picture data ends early.
    std::vector<uint8_t> cut(src.begin(), src.begin() + long(SegmentAt(src, 0xDA) + 200));
    NIDATA ni{};
    unsigned char* pImage = nullptr;
    uint64_t ulSize = cut.size();
    long lStatus = 99;
    EXIFImageInfo out{};
    // The decode succeeds with a warning in lStatus. The texts are then read without trouble, and
    // that success must not reset the status to 0, or the caller would never learn of the damaged
    // picture.
    EXPECT_EQ(JpegDecoderEXIF(cut.data(), &pImage, &ni, &out, &ulSize, &lStatus), 0);
    EXPECT_EQ(lStatus, -1007);
    EXPECT_TRUE(SameRecord(out, Texts("soft", "art")));
    FreeMemory(pImage);
}

} // namespace
