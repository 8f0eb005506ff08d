// Each stage thread between real pipes: framing and page counts, the end at the
// job-finished packet, failures in the middle of a page, and each thread's own work.
#include "StageRig.h"

#include "scan/CImageProcessSeams.h"
#include "scan/LXStageThreads.h"

#include "core/dbg.h"
#include "support/TestDir.h"

#include <algorithm>
#include <functional>

namespace {

// A colour line is 30 bytes and a line of one byte per pixel is kLine / 3 = 10, so the sizes below
// can be checked by hand.
constexpr uint32_t kPixels = 10, kLine = 3 * kPixels;   // 24-bit colour lines

// The image size is derived, not passed: 5 lines of 30 bytes give 150. Zero-initialising the
// record first keeps fields that are not named here at 0.
LXPipePageInformation Info(uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBytesPerLine, uint32_t dwBits = 0)
{
    LXPipePageInformation info{};
    info.dwImageWidth = dwWidth;
    info.dwImageHeight = dwHeight;
    info.dwImageSize = dwHeight * dwBytesPerLine;
    info.dwBytesPerLine = dwBytesPerLine;
    info.dwImageScanMode = dwBits;
    return info;
}

// One page as the IO thread sends it: data, page information, end, release.
std::vector<Packet> Page(std::vector<Bytes> strips, const LXPipePageInformation& info, bool blLastPage)
{
    std::vector<Packet> page;
    // Only the last strip of a page carries the last-packet mark. With no strips the loop adds no
    // data packet, and the page is its framing alone.
    for (size_t i = 0; i < strips.size(); ++i)
        page.push_back(DataPacket(strips[i], i + 1 == strips.size()));
    page.push_back(PageInfoPacket(info));
    page.push_back(TypePacket(PIPE_PACKET_EOP));
    // blLastPage marks just this closing packet as job-finished; the packets before it do not
    // carry the mark.
    page.push_back(ReleasePacket(blLastPage));
    return page;
}

// Keeps the order of the parts, so the pages reach a pipe in the order written. The packets are
// copied, since the elements of an initializer list are const.
std::vector<Packet> Join(std::initializer_list<std::vector<Packet>> parts)
{
    std::vector<Packet> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

size_t Count(const std::vector<Packet>& packets, uint32_t dwType)
{
    return static_cast<size_t>(std::count_if(packets.begin(), packets.end(),
                                             [&](const Packet& p) { return p.h.dwType == dwType; }));
}

// Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
// null if no packet has the type.
const Packet* First(const std::vector<Packet>& packets, uint32_t dwType)
{
    for (const Packet& p : packets)
        if (p.h.dwType == dwType)
            return &p;
    return nullptr;
}

const CImageProcess_MirrorParameter kMirror = {kPixels, 3};

// Fixture for one job. The job record holds raw pointers to pipes and chains, so their owners are
// kept here and outlive the run of the thread.
class StageTest : public StageRig {
protected:
    // Host and device: 24-bit colour lines of kPixels.
    void Colour(uint32_t dwMode = 4)
    {
        for (SCANPARAMETER_UNION* p : {&item.Job.HostParameter, &item.Job.DeviceParameter}) {
            p->ScanMode = dwMode;
            p->BitsPerPixel = 24;
            p->PixelNum = kPixels;
            p->BytesPerLine = kLine;
            p->ScanMethod = 1;
        }
    }
    Chain& MirrorChain()
    {
        // The chain lives on the heap, so a pointer to its Process stays valid when the vector
        // grows.
        chains.push_back(std::make_unique<Chain>(IPStage_HorizontalMirror, kMirror));
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(chains.back()->Built());
        return *chains.back();
    }
    std::vector<std::unique_ptr<Chain>> chains;
};

// ---------------------------------------------------------------------------
// Framing, over every thread

// A pipe that carries pages out: its pages, the pages its count has moved by
// the thread's rule, and the page-information packets it shows.
struct FramingOut {
    // nCounted is kept apart from nPages because the two differ for some threads: the decoder
    // passes 2 pages on and its pipe counts 1.
    CExtPipe* pPipe;
    size_t nPages, nCounted, nInfos;
};

// One row of the table run by FramingTest. setUp takes a StageTest because the derived fixture is
// declared later; the lambdas cast down to it, which is valid as the test passes its own *this.
struct FramingCase {
    const char* pszName;
    void* (*pfnThread)(void*);
    // Fills the job and the inputs; returns the pipes that carry the pages out.
    std::function<void(StageTest&, std::vector<CExtPipe*>& inputs, std::vector<FramingOut>& outs)> setUp;
};

// The setUp lambdas are not members of the fixture, so the using declarations make the protected
// helpers public and Job() opens the record to them.
class FramingTest : public StageTest, public testing::WithParamInterface<FramingCase> {
public:
    using StageTest::Colour;
    using StageTest::MirrorChain;
    using StageTest::Pipe;
    using StageTest::Put;
    LxJobRecord& Job() { return item.Job; }
};

// Queued behind the last real packet of each input. A thread that reads one packet too many takes
// it away, and one that passes it on is caught by the count of this type in the output.
const Packet kSentinel = TypePacket(PIPE_PACKET_EOS);

// All input is queued before the thread starts, so the run depends on no timing between writer and
// reader. The outputs are then checked for framing and the inputs for what was left in them.
TEST_P(FramingTest, PagesKeepTheirFramingAndTheThreadEndsAtTheJobFinishedPacket)
{
    std::vector<CExtPipe*> inputs;
    std::vector<FramingOut> outs;
    GetParam().setUp(*this, inputs, outs);
    // Only pipes that carry packets are listed as inputs. The raw rear pipe of the duplex case is
    // left out, since it holds bare bytes with no headers.
    for (CExtPipe* in : inputs)
        Put(*in, {kSentinel});
    ASSERT_TRUE(Run(GetParam().pfnThread, inputs))
        << "the thread did not end";
    for (const FramingOut& o : outs) {
        std::vector<Packet> got = Take(*o.pPipe);
        EXPECT_EQ(Count(got, PIPE_PACKET_PAGE_INFO), o.nInfos);
        EXPECT_EQ(Count(got, PIPE_PACKET_EOP), o.nPages);
        EXPECT_EQ(Count(got, PIPE_PACKET_RELEASE), o.nPages);
        EXPECT_EQ(Count(got, PIPE_PACKET_EOS), 0u);
        EXPECT_EQ(o.pPipe->GetUsage().dwPageCount, o.nCounted);
        // The unary plus gives the macro a promoted temporary instead of a reference to the header
        // field, and lets small integers print as numbers.
        EXPECT_TRUE(+got.back().h.blJobFinished);
        for (const Packet& p : got)
            EXPECT_EQ(+p.h.lStatusLong, 0);
    }
    // What follows the job-finished packet stays unread.
    for (CExtPipe* in : inputs) {
        // Exactly one packet left means that the thread consumed everything up to the job-finished
        // release and nothing beyond it.
        std::vector<Packet> rest = Take(*in);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(+rest[0].h.dwType, PIPE_PACKET_EOS);
    }
}

// Both pages hold the same number of bytes, cut differently: with 4 lines the first has two strips
// of 60 bytes and the second one strip of 120. Only the second page's release ends the job.
std::vector<Packet> TwoPages(uint32_t dwLines = 4)
{
    const LXPipePageInformation info = Info(kPixels, dwLines, kLine);
    return Join({Page({Ramp(kLine * dwLines / 2, 1), Ramp(kLine * dwLines / 2, 2)}, info, false),
                 Page({Ramp(kLine * dwLines, 3)}, info, true)});
}

// Zero lines and no data packet: the JPEG threads are tested for framing alone, with no image to
// code or decode.
std::vector<Packet> EmptyPage(bool blLast)
{
    return {PageInfoPacket(Info(kPixels, 0, kLine)), TypePacket(PIPE_PACKET_EOP), ReleasePacket(blLast)};
}

// The numbers in each out entry are pages, counted pages and page-information packets, in that
// order. A new thread needs a row here and no new test.
const FramingCase kFramingCases[] = {
    {"ImageProcessSimplex", ImageProcesingThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour();
         LxJobRecord& j = t.Job();
         j.pProcessIn[0] = t.Pipe(), j.pProcessOut[0] = t.Pipe();
         j.pChain[0] = &t.MirrorChain().Process;
         t.Put(*j.pProcessIn[0], TwoPages());
         in = {j.pProcessIn[0]};
         out = {{j.pProcessOut[0], 2, 2, 2}};
     }},
    {"ImageProcessIRUV", ImageProcesingThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour();
         LxJobRecord& j = t.Job();
         j.blIRUV = true;
         j.pProcessIn[0] = t.Pipe(), j.pProcessOut[0] = t.Pipe();
         t.Put(*j.pProcessIn[0], TwoPages());
         in = {j.pProcessIn[0]};
         out = {{j.pProcessOut[0], 2, 2, 2}};
     }},
    {"ImageProcessDuplex", ImageProcesingThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour();
         LxJobRecord& j = t.Job();
         j.blDuplex = true;
         j.pProcessIn[0] = t.Pipe(), j.pProcessIn[1] = t.Pipe();
         // The same pipe is the stage's output and the job's read pipe for that side, so both
         // pointers have to be set together.
         j.pProcessOut[0] = j.pRead[0] = t.Pipe();
         j.pProcessOut[1] = j.pRead[1] = t.Pipe();
         std::vector<Packet> pages = TwoPages();
         t.Put(*j.pProcessIn[0], pages);
         // The rear side arrives as a plain byte stream, so it is built from the front's payloads
         // alone: 4 x 30 bytes for each page, 240 in all. Its page boundaries follow from the
         // front's packets.
         Bytes rear;
         for (const Packet& p : pages)
             if (p.h.dwType == PIPE_PACKET_DATA)
                 rear.insert(rear.end(), p.payload.begin(), p.payload.end());
         ASSERT_TRUE(j.pProcessIn[1]->Write(static_cast<int64_t>(rear.size()), rear.data()));
         in = {j.pProcessIn[0]};
         // Only the front output is listed, because the rear one is a byte stream that cannot be
         // taken apart into packets.
         out = {{j.pRead[0], 2, 2, 2}};
     }},
    {"ImageProcessJpegSides", ImageProcesingThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour();
         LxJobRecord& j = t.Job();
         j.blDuplex = j.blJpegReprocess = true;
         j.DeviceParameter.ScanMethod = 4;
         for (int s = 0; s < 2; ++s)
             j.pProcessIn[s] = t.Pipe(), j.pProcessOut[s] = t.Pipe();
         const LXPipePageInformation info = Info(kPixels, 2, kLine);
         // A job-finished release after the front page does not end the thread.
         t.Put(*j.pProcessIn[0], Page({Ramp(2 * kLine, 1)}, info, true));
         // The rear page carries the second job-finished release. The thread has to end after this
         // one, with one complete page on each output.
         t.Put(*j.pProcessIn[1], Page({Ramp(2 * kLine, 2)}, info, true));
         in = {j.pProcessIn[0], j.pProcessIn[1]};
         out = {{j.pProcessOut[0], 1, 1, 1}, {j.pProcessOut[1], 1, 1, 1}};
     }},
    {"DeDuplex", DeDuplexThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour();
         LxJobRecord& j = t.Job();
         // One line per unit: a strip of 60 bytes gives 30 to the front and 30 to the rear.
         j.dwDeMuxUnit = kLine;
         j.pIO[0] = t.Pipe(), j.pDuplexOut[0] = t.Pipe(), j.pDuplexOut[1] = t.Pipe();
         std::vector<Packet> pages = TwoPages();
         // The split gets its input without page information here, and the 0 in the expected row
         // says that it adds none of its own.
         pages.erase(std::remove_if(pages.begin(), pages.end(),
                                    [](const Packet& p) { return p.h.dwType == PIPE_PACKET_PAGE_INFO; }),
                     pages.end());
         t.Put(*j.pIO[0], pages);
         in = {j.pIO[0]};
         out = {{j.pDuplexOut[0], 2, 2, 0}};
     }},
    {"DeIRUVNormal", DeIRUVThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour(2);
         LxJobRecord& j = t.Job();
         j.pIO[0] = t.Pipe(), j.pIRUVOut = t.Pipe(), j.pIROut = t.Pipe(), j.pUVOut = t.Pipe();
         // Normal and infrared-ultraviolet pages alternate: a normal page, then an IR and a UV page.
         t.Put(*j.pIO[0], TwoPages());
         in = {j.pIO[0]};
         // Two pages in, three out: the normal page passes as one and the second is split in two,
         // each with its own information, end and release.
         out = {{j.pIRUVOut, 3, 3, 3}};
     }},
    {"JpegDecode", JpegDecodeThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour(0x3000004);
         LxJobRecord& j = t.Job();
         j.pDecodeIn[0] = t.Pipe(), j.pDecodeOut[0] = t.Pipe();
         t.Put(*j.pDecodeIn[0], Join({EmptyPage(false), EmptyPage(true)}));
         in = {j.pDecodeIn[0]};
         // Both pages come out, but the pipe's page count moves by one only.
         out = {{j.pDecodeOut[0], 2, 1, 2}};
     }},
    {"JpegDecodeTwoSided", JpegDecodeThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour(0x3000004);
         LxJobRecord& j = t.Job();
         j.blDuplex = j.blEOFFlow = true;
         for (int s = 0; s < 2; ++s)
             j.pDecodeIn[s] = t.Pipe(), j.pDecodeOut[s] = t.Pipe();
         t.Put(*j.pDecodeIn[0], EmptyPage(true));
         t.Put(*j.pDecodeIn[1], EmptyPage(true));
         in = {j.pDecodeIn[0], j.pDecodeIn[1]};
         // Each side ends with a job-finished release, yet the expected counts are 1 and 0: over
         // both sides the count again stays one below the number of pages.
         out = {{j.pDecodeOut[0], 1, 1, 1}, {j.pDecodeOut[1], 1, 0, 1}};
     }},
    {"JpegEncode", JpegEncodeThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour(0x3000004);
         LxJobRecord& j = t.Job();
         j.pEncodeIn[0] = t.Pipe(), j.pEncodeOut[0] = t.Pipe();
         t.Put(*j.pEncodeIn[0], Join({EmptyPage(false), EmptyPage(true)}));
         in = {j.pEncodeIn[0]};
         out = {{j.pEncodeOut[0], 2, 1, 2}};
     }},
    {"JpegEncodeTwoSided", JpegEncodeThread,
     [](StageTest& tt, auto& in, auto& out) {
         auto& t = static_cast<FramingTest&>(tt);
         t.Colour(0x3000004);
         LxJobRecord& j = t.Job();
         j.blDuplex = j.blQH740Flow = true;
         for (int s = 0; s < 2; ++s)
             j.pEncodeIn[s] = t.Pipe(), j.pEncodeOut[s] = t.Pipe();
         t.Put(*j.pEncodeIn[0], EmptyPage(true));
         t.Put(*j.pEncodeIn[1], EmptyPage(true));
         in = {j.pEncodeIn[0], j.pEncodeIn[1]};
         out = {{j.pEncodeOut[0], 1, 1, 1}, {j.pEncodeOut[1], 1, 0, 1}};
     }},
};

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Threads, FramingTest, testing::ValuesIn(kFramingCases),
                         [](const testing::TestParamInfo<FramingCase>& i) { return i.param.pszName; });

// ---------------------------------------------------------------------------
// Image process

TEST_F(StageTest, SimplexRewritesThePageInformation)
{
    Colour();
    LxJobRecord& j = item.Job;
    j.pProcessIn[0] = Pipe(), j.pProcessOut[0] = Pipe();
    j.pChain[0] = &MirrorChain().Process;
    const Bytes a = Ramp(2 * kLine, 1), b = Ramp(3 * kLine, 9);
    // The incoming information is wrong on purpose. The values expected below can only come from
    // the job's parameters and the data that passed through.
    Put(*j.pProcessIn[0], Page({a, b}, Info(999, 999, 999, 7), true));
    ASSERT_TRUE(Run(ImageProcesingThread, {j.pProcessIn[0]}));
    std::vector<Packet> got = Take(*j.pProcessOut[0]);
    Bytes page = a;
    page.insert(page.end(), b.begin(), b.end());
    // The reference mirrors the whole page in one call while the thread gets it in strips of 2 and
    // 3 lines, so equal bytes also show that the strip boundary leaves no trace.
    Chain reference(IPStage_HorizontalMirror, kMirror);
    EXPECT_EQ(DataBytes(got), reference.Run(page));
    const LXPipePageInformation info = InfoOf(*First(got, PIPE_PACKET_PAGE_INFO));
    EXPECT_EQ(+info.dwImageWidth, kPixels);
    // Derived from the data: 60 + 90 = 150 bytes, divided by 30 bytes a line.
    EXPECT_EQ(+info.dwImageHeight, 5u);
    EXPECT_EQ(+info.dwImageSize, 5 * kLine);
    EXPECT_EQ(+info.dwBytesPerLine, kLine);
    EXPECT_EQ(+info.dwImageScanMode, LX_IMAGE_COLOR24);
}

// At debug level 3 every stage's output of a page goes to its dump file.
TEST_F(StageTest, StageOutputsAreDumpedPerPage)
{
    TestDir dir;
    ASSERT_TRUE(SetDbgInf(3, dir.path().c_str()));
    // The serial number becomes the start of the dump file names.
    std::snprintf(item.DeviceInfo.SerialNumber, sizeof item.DeviceInfo.SerialNumber, "SIM7");
    Colour();
    LxJobRecord& j = item.Job;
    j.pProcessIn[0] = Pipe(), j.pProcessOut[0] = Pipe();
    j.pChain[0] = &MirrorChain().Process;
    const Bytes a = Ramp(2 * kLine, 1), b = Ramp(kLine, 2);
    Put(*j.pProcessIn[0], Join({Page({a}, Info(0, 0, 0), false), Page({b}, Info(0, 0, 0), true)}));
    const bool blEnded = Run(ImageProcesingThread, {j.pProcessIn[0]});
    // The debug setting outlives the test, so it is put back before the assertion, which would
    // leave the function on failure.
    SetDbgInf(0, nullptr);
    ASSERT_TRUE(blEnded);
    Chain reference(IPStage_HorizontalMirror, kMirror);
    auto file = [&](const char* pszName) {
        const std::string text = TestDir::Read(dir / pszName);
        return Bytes(text.begin(), text.end());
    };
    // The page number in the name starts at 001 and moves on with each page, so the second page
    // does not run on into the first one's file.
    EXPECT_EQ(file("SIM7-IPRaw00-001.raw"), reference.Run(a));
    EXPECT_EQ(file("SIM7-IPRaw00-002.raw"), reference.Run(b));
}

// A chain that fails mid-page: one status packet, no more data, the framing goes on.
TEST_F(StageTest, ChainFailureMidPage)
{
    Colour();
    LxJobRecord& j = item.Job;
    j.pProcessIn[0] = Pipe(), j.pProcessOut[0] = Pipe();
    j.pChain[0] = &MirrorChain().Process;
    // The strips are 1, 4 and 1 lines. The first sizes the stage buffer for 30 bytes, and the
    // second needs 120 and so forces a new allocation.
    Put(*j.pProcessIn[0], Join({Page({Ramp(kLine, 1), Ramp(4 * kLine, 2), Ramp(kLine, 3)}, Info(0, 0, 0), false),
                                Page({Ramp(kLine, 4)}, Info(0, 0, 0), true)}));
    LxSeamFailImageProcessAllocation(2);   // the second strip needs a larger stage buffer
    ASSERT_TRUE(Run(ImageProcesingThread, {j.pProcessIn[0]}));
    LxSeamFailImageProcessAllocation(0);
    std::vector<Packet> got = Take(*j.pProcessOut[0]);
    // Type 0 is data, 6 page information, 3 end of page and 4 release. The second 0 is the status
    // packet. The third strip yields nothing, and neither does the second page, whose framing
    // still comes through: the failure lasts for the rest of the job.
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{0, 0, 6, 3, 4, 6, 3, 4}));
    EXPECT_EQ(+got[0].h.dwSize, kLine);
    // The status travels in a data packet of size 0, so a reader must look at the status and not
    // only at the size.
    EXPECT_EQ(+got[1].h.dwSize, 0u);
    EXPECT_EQ(+got[1].h.lStatusLong, -2006);
    EXPECT_TRUE(+got.back().h.blJobFinished);
}

TEST_F(StageTest, DuplexPadsTheSideThatIsBehind)
{
    Colour();
    LxJobRecord& j = item.Job;
    j.blDuplex = true;
    j.pProcessIn[0] = Pipe(), j.pProcessIn[1] = Pipe();
    j.pProcessOut[0] = j.pRead[0] = Pipe();
    j.pProcessOut[1] = j.pRead[1] = Pipe();
    // The rear chain makes lines of 100 bytes into lines of 90.
    const CImageProcess_ModifyWidthParameter narrower = {100, 90, 0};
    Chain rear(IPStage_ModifyWidth, narrower);
    // Only the rear has a chain. The front's 10000 bytes pass at full length, which is what puts
    // the rear behind.
    j.pChain[1] = &rear.Process;
    item.Job.HostParameter.BytesPerLine = 100;
    const Bytes front = Ramp(5000, 1);
    Put(*j.pProcessIn[0], Page({front, front}, Info(0, 0, 0), true));
    const Bytes rearIn = Ramp(10000, 5);
    ASSERT_TRUE(j.pProcessIn[1]->Write(10000, rearIn.data()));
    ASSERT_TRUE(Run(ImageProcesingThread, {j.pProcessIn[0]}));
    std::vector<Packet> got = Take(*j.pProcessOut[0]);
    EXPECT_EQ(DataBytes(got).size(), 10000u);
    Bytes rearOut = TakeBytes(*j.pProcessOut[1]);
    ASSERT_EQ(rearOut.size(), 10000u);
    // The rear's 100 lines shrink from 100 to 90 bytes, making 9000; the missing 1000 are filled
    // with zeros at the end, so both sides are equally long.
    EXPECT_EQ(Bytes(rearOut.begin() + 9000, rearOut.end()), Bytes(1000, 0));
    // Byte 90 opens the second output line and byte 100 the second input line, so the chain did
    // cut each line and not just the tail of the page.
    EXPECT_EQ(rearOut[90], rearIn[100]);
}

// A sheet of colour with infrared: the normal page keeps the host's lines,
// the infrared page is 8-bit.
TEST_F(StageTest, IRUVPageInformation)
{
    Colour(LX_SCANMODE_COLOR_IR);
    LxJobRecord& j = item.Job;
    j.blIRUV = true;
    j.pProcessIn[0] = Pipe(), j.pProcessOut[0] = Pipe();
    // The normal page has 4 lines of 30 bytes and the infrared page 4 lines of 10. Both must
    // report height 4, which works only if each size is divided by its own line length.
    Put(*j.pProcessIn[0], Join({Page({Ramp(4 * kLine, 1)}, Info(0, 0, 0), false),
                                Page({Ramp(4 * kPixels, 2)}, Info(0, 0, 0), true)}));
    ASSERT_TRUE(Run(ImageProcesingThread, {j.pProcessIn[0]}));
    std::vector<LXPipePageInformation> infos;
    for (const Packet& p : Take(*j.pProcessOut[0]))
        if (p.h.dwType == PIPE_PACKET_PAGE_INFO)
            infos.push_back(InfoOf(p));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(+infos[0].dwImageWidth, kPixels);
    EXPECT_EQ(+infos[0].dwImageSize, 4 * kLine);
    EXPECT_EQ(+infos[0].dwImageHeight, 4u);
    EXPECT_EQ(+infos[0].dwBytesPerLine, kLine);
    EXPECT_EQ(+infos[0].dwImageScanMode, LX_IMAGE_COLOR24);
    EXPECT_EQ(+infos[1].dwImageWidth, kPixels);
    EXPECT_EQ(+infos[1].dwImageSize, 4 * kPixels);
    EXPECT_EQ(+infos[1].dwImageHeight, 4u);
    EXPECT_EQ(+infos[1].dwBytesPerLine, kLine / 3);
    EXPECT_EQ(+infos[1].dwImageScanMode, LX_IMAGE_INFRARED);
}

TEST(ImageTypeBitsTest, ByModeAndDepth)
{
    // 77 is the caller's fallback, returned for a depth that a known mode does not have, such as
    // 12 bits in mode 2. Mode 8 gives 0 instead, and 0x3000004 counts as mode 4.
    struct Case {
        uint32_t dwMode;
        uint8_t bBits;
        uint32_t dwBits;
    } cases[] = {{0, 1, 1}, {3, 1, 1},     {1, 1, 2},     {5, 1, 4},       {2, 4, 8},    {2, 8, 16},
                 {2, 16, 32}, {2, 12, 77}, {4, 8, 64},    {4, 24, 128},    {4, 32, 256}, {4, 48, 512},
                 {4, 16, 77}, {6, 8, 1024}, {7, 8, 2048}, {8, 8, 0},       {0x3000004, 24, 128}};
    for (const Case& c : cases)
        EXPECT_EQ(+ImageTypeBits(c.dwMode, c.bBits, 77), c.dwBits) << std::hex << c.dwMode << " " << int(c.bBits);
}

// ---------------------------------------------------------------------------
// Duplex split

TEST_F(StageTest, DuplexSplitUnitsAndRemainders)
{
    // Units of 512 bytes go to front and rear in turn. Of 1624 bytes, 1024 make a full pair and
    // the other 600 are halved, 300 a side. In mode 3 the last packet places the rear's remainder
    // a whole unit after the front's, at 1024 + 512 = 1536; the 212 bytes between are skipped,
    // which is why 1836 bytes carry 1624 effective ones.
    struct Case {
        const char* pszName;
        uint32_t dwMode;
        uint32_t dwPayload;     // bytes of the packet
        uint32_t dwEffective;
        bool blLast;
        std::vector<std::pair<uint32_t, uint32_t>> front, rear;   // byte ranges of the payload
    } cases[] = {
        {"whole units", 1, 2048, 2048, false, {{0, 512}, {1024, 1536}}, {{512, 1024}, {1536, 2048}}},
        {"mode 2 remainder", 2, 1624, 1624, true, {{0, 512}, {1024, 1324}}, {{512, 1024}, {1324, 1624}}},
        {"mode 3 remainder", 3, 1836, 1624, true, {{0, 512}, {1024, 1324}}, {{512, 1024}, {1536, 1836}}},
        {"mode 3 before the last packet", 3, 1624, 1624, false, {{0, 512}, {1024, 1324}}, {{512, 1024}, {1324, 1624}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Frees the previous case's pipes. The job's pointers to them are stale until the new
        // pipes are assigned below.
        pipes.clear();
        LxJobRecord& j = item.Job;
        j.dwDeMuxUnit = 512;
        j.dwDuplexTransferMode = c.dwMode;
        j.pIO[0] = Pipe(), j.pDuplexOut[0] = Pipe(), j.pDuplexOut[1] = Pipe();
        const Bytes payload = Ramp(c.dwPayload, 3);
        Packet data = DataPacket(payload, c.blLast);
        // Set after the packet is built, because the effective size may be smaller than the
        // payload. The output sizes follow this value: 1624 / 2 = 812.
        data.h.dwEffectiveSize = c.dwEffective;
        Put(*j.pIO[0], {data, TypePacket(PIPE_PACKET_EOP), ReleasePacket(true)});
        ASSERT_TRUE(Run(DeDuplexThread, {j.pIO[0]}));
        auto cut = [&](const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
            Bytes b;
            for (auto [from, to] : ranges)
                b.insert(b.end(), payload.begin() + from, payload.begin() + to);
            return b;
        };
        std::vector<Packet> front = Take(*j.pDuplexOut[0]);
        ASSERT_EQ(Types(front), (std::vector<uint32_t>{0, 3, 4}));
        EXPECT_EQ(+front[0].h.dwSize, c.dwEffective / 2);
        EXPECT_EQ(+front[0].h.dwEffectiveSize, c.dwEffective / 2);
        EXPECT_EQ(front[0].payload, cut(c.front));
        EXPECT_EQ(TakeBytes(*j.pDuplexOut[1]), cut(c.rear));
    }
}

// A page of open length whose rear output cannot grow: the status stands in
// for the data, the rear stream gets nothing more and the framing goes on.
TEST_F(StageTest, DuplexSplitRearThatCannotGrow)
{
    LxJobRecord& j = item.Job;
    j.dwDeMuxUnit = 512;
    j.dwDuplexTransferMode = 1;
    j.DeviceParameter.LineNum = -1;
    j.pIO[0] = Pipe(), j.pDuplexOut[0] = Pipe();
    // A pipe on a temporary file has its full size from the start and never grows.
    pipes.push_back(std::make_unique<CExtPipe>(0, 0, 0, 0));
    j.pDuplexOut[1] = pipes.back().get();
    ASSERT_TRUE(j.pDuplexOut[1]->GetUsage().blDiskMode);
    const int64_t llRoom = j.pDuplexOut[1]->GetUsage().llFree;
    // Leaves 100 bytes free, while the first packet's rear half needs 1024, so the very first
    // write to the rear cannot fit.
    const Bytes filler(static_cast<size_t>(llRoom - 100), 0x77);
    ASSERT_TRUE(j.pDuplexOut[1]->Write(static_cast<int64_t>(filler.size()), filler.data()));
    Put(*j.pIO[0], {DataPacket(Ramp(2048, 1)), DataPacket(Ramp(2048, 2), true), TypePacket(PIPE_PACKET_EOP),
                    ReleasePacket(true)});
    ASSERT_TRUE(Run(DeDuplexThread, {j.pIO[0]}));
    std::vector<Packet> front = Take(*j.pDuplexOut[0]);
    // Two data packets went in and one packet of type 0 came out, the status. The second data
    // packet leaves nothing behind.
    ASSERT_EQ(Types(front), (std::vector<uint32_t>{0, 3, 4}));
    EXPECT_EQ(+front[0].h.lStatusLong, -2006);
    EXPECT_EQ(+front[0].h.dwSize, 0u);
    // Not even the 100 free bytes were used: a rear part that does not fit is left out whole.
    EXPECT_EQ(TakeBytes(*j.pDuplexOut[1]), filler);
}

// ---------------------------------------------------------------------------
// IR/UV split

TEST_F(StageTest, IRUVSplitMakesAnInfraredAndAnUltravioletPage)
{
    const uint32_t kIRUVPixels = 100, kIRUVLines = 10;
    LxJobRecord& j = item.Job;
    j.DeviceParameter.ScanMode = 6;
    j.DeviceParameter.PixelNum = kIRUVPixels;
    j.pIO[0] = Pipe(), j.pIRUVOut = Pipe(), j.pIROut = Pipe(), j.pUVOut = Pipe();
    const Bytes page = Ramp(3 * kIRUVPixels * kIRUVLines, 1);
    Put(*j.pIO[0], Page({page}, Info(kIRUVPixels, kIRUVLines, 3 * kIRUVPixels), true));
    ASSERT_TRUE(Run(DeIRUVThread, {j.pIO[0]}));
    std::vector<Packet> got = Take(*j.pIRUVOut);
    ASSERT_EQ(Types(got), (std::vector<uint32_t>{0, 6, 3, 4, 0, 6, 3, 4}));
    Bytes ir, uv;
    // Each pixel is three bytes: the second goes to the infrared page, the third to the
    // ultraviolet page, and the first is dropped. 3000 bytes become 1000 a page.
    for (size_t i = 0; i < page.size(); i += 3)
        ir.push_back(page[i + 1]), uv.push_back(page[i + 2]);
    EXPECT_EQ(got[0].payload, ir);
    EXPECT_EQ(got[4].payload, uv);
    EXPECT_EQ(+got[0].h.dwEffectiveSize, 1000u);
    const LXPipePageInformation irInfo = InfoOf(got[1]), uvInfo = InfoOf(got[5]);
    EXPECT_EQ(+irInfo.dwImageScanMode, LX_IMAGE_INFRARED);
    EXPECT_EQ(+uvInfo.dwImageScanMode, LX_IMAGE_ULTRAVIOLET);
    EXPECT_EQ(+irInfo.dwImageSize, 1000u);
    EXPECT_EQ(+irInfo.dwBytesPerLine, kIRUVPixels);
    EXPECT_EQ(+got[3].h.bADFStatus, 1);
    // One page in makes two out, so the job-finished mark has to move to the second release. On
    // the first it would end a reader before the ultraviolet page.
    EXPECT_FALSE(+got[3].h.blJobFinished);
    EXPECT_TRUE(+got[7].h.blJobFinished);
}

TEST(PaddingLinesTest, BackgroundColours)
{
    LX_InquiryData_UNION inquiry{};
    const uint8_t colours[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    // Three colours of three bytes each, starting at offset 103 of the inquiry data.
    std::copy(colours, colours + 9, inquiry.bData + 103);
    Bytes b(8, 0xEE);
    PaddingLines(b.data(), 8, BGPADDING_REAR, inquiry, 4);
    // The rear colour is the second triple. Only whole pixels are written: 8 bytes hold two, and
    // the last 2 bytes keep their old value.
    EXPECT_EQ(b, (Bytes{40, 50, 60, 40, 50, 60, 0xEE, 0xEE}));
    PaddingLines(b.data(), 8, BGPADDING_FLATBED, inquiry, 2);
    // With mode 2 a pixel is one byte, and the middle byte of the third triple, 80, fills the
    // whole buffer.
    EXPECT_EQ(b, Bytes(8, 80));
    Bytes untouched(4, 0xEE);
    // Mode 0 has no padding colour, so the buffer must come back unchanged.
    PaddingLines(untouched.data(), 4, BGPADDING_FRONT, inquiry, 0);
    EXPECT_EQ(untouched, Bytes(4, 0xEE));
}

} // namespace
