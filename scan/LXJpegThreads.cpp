// The JPEG threads: the device's JPEG strips of a page into raw lines, and raw
// lines into one JPEG per page, both through the image library.
#include "scan/LXStageThread.h"
#include "scan/LXStageThreads.h"

#include "device/Device_Features.h"
#include "imagelib/Public.h"
#include "scan/CBrightleaf.h"
#include "scan/LXJFIF.h"

#include <algorithm>
#include <cstring>

namespace {

// Brite_JpegCrop can return 0 and still report this status, so PageInformation checks for it
// separately and fails the page.
constexpr int32_t kBriteStatusNoImage = -1036;
// Decode rounds its strip height down to a multiple of this. With 2x2 chroma subsampling a JPEG
// block row is 16 lines high, so each strip starts on a block row.
constexpr uint32_t kStripLineMultiple = 16;

// Two-sided device JPEG runs page by page over both IO pipes only in the flows
// whose rear IO pipe carries packets.
bool TwoSided(const LxJobRecord& job)
{
    return job.blDuplex && (job.blEOFFlow || job.blQH740Flow);
}

// True while the rear page of the same sheet is still to come. Both stages use it so that a
// finished-job flag on a front page does not end the thread before the rear pipe is read.
bool TwoSidedFront(const LxJobRecord& job, int iSide)
{
    return TwoSided(job) && iSide == LX_SIDE_FRONT;
}

// Header for image bytes that a stage makes itself: no error status, paper present, and the whole
// payload counted as image data.
PipePacketHeader DataHeader(uint32_t dwSize)
{
    PipePacketHeader h{};
    h.dwType = PIPE_PACKET_DATA;
    h.bADFStatus = 1;
    h.dwSize = h.dwEffectiveSize = dwSize;
    return h;
}

// The sampling code of the writer for a device JPEG mode.
int32_t SamplingOf(uint32_t dwDeviceMode)
{
    // JpegEncode's constructor uses the same three codes for its quality value, so a new JPEG mode
    // has to be added in both places.
    switch (dwDeviceMode) {
    case 0x3000004: return 3;
    case 0x4000004: return 1;
    default: return 0;
    }
}

// A packet kept back until the page is decoded.
struct KeptPacket {
    PipePacketHeader h;
    std::vector<uint8_t> payload;
};

// Both JPEG threads: one side's pipes at a time; data packets go to the
// page's coder unless the thread no longer takes data.
class JpegStage : public LxStageThread {
public:
    // Takes the job's slot arrays by reference, not the pipes themselves, so each Step sees the
    // current slot values and the job record must outlive the stage.
    JpegStage(CScannerManagerScannerItem& item, const LxStageTexts& texts, CExtPipe* const (&in)[2],
              CExtPipe* const (&out)[2])
        : LxStageThread(item, texts), m_In(in), m_Out(out)
    {
        m_pStatusOut = out[0];
    }

    // Handles one packet per call. Both pipes are picked once at the top, so a page end inside
    // Control still finishes on its own side's pipes even though it changes m_iSide; the new side
    // takes effect at the next Step. A null slot ends the thread.
    bool Step() final
    {
        CExtPipe* pIn = m_In[m_iSide];
        CExtPipe* pOut = m_Out[m_iSide];
        if (!pIn || !pOut)
            return false;
        m_pStatusOut = pOut;
        const PipePacketHeader h = ReadHeader(*pIn);
        bool blMore = true;
        if (IsData(h)) {
            if (!DataDropped(*pIn, h))
                Data(*pIn, *pOut, h);
        } else {
            blMore = Control(*pIn, *pOut, h);
        }
        m_dwPrevType = h.dwType;
        return blMore;
    }

protected:
    // An implementation has to take the packet's payload out of the input pipe, because the next
    // Step expects a header at that position.
    virtual void Data(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h) = 0;
    // Any other packet; false when the thread is done.
    virtual bool Control(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h) = 0;

    // Changes only at a page end, so the packets of two sides never mix within a page.
    int m_iSide = LX_SIDE_FRONT;

private:
    CExtPipe* const (&m_In)[2];
    CExtPipe* const (&m_Out)[2];
};

// ---------------------------------------------------------------------------
// JPEG decode

const LxStageTexts kDecodeTexts = {"JpegDecodeThread:", "JpegDecodeThread:", true};

// Collects a page's strips into one JPEG stream and decodes nothing until the page ends. Page
// information and end packets are kept back meanwhile, because the next stage must get them after
// the decoded lines, and because the height may still be cut. EndOfPage then writes data, page
// information, ends and release in that order and resets the per-page state.
class JpegDecode : public JpegStage {
public:
    explicit JpegDecode(CScannerManagerScannerItem& item)
        : JpegStage(item, kDecodeTexts, item.Job.pDecodeIn, item.Job.pDecodeOut)
    {
        LX_InquiryData_UNION inquiry;
        item.pScanner->GetInquiryData(&inquiry);
        m_Inquiry = inquiry;
        // Assembly mode means that strips may come as raw JPEG data, for which the page
        // information supplies the description. It is off only without the feature and when the
        // low two bits of byte 96 are 1, as in 0x05.
        m_blAssembly = item.pScanner->GetFeature(DF_PageEndHandling) || (inquiry.bData[96] & 0x03) != 1;
        m_blFeature64 = item.pScanner->GetFeature(DF_JPEGOverlap);
    }
    // Frees the stream of a page that was cut short before EndOfPage.
    ~JpegDecode() override { LXJFIFFree(&m_Jfif); }

private:
    void Data(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h) override { Strip(in, out, h); }

    // Sorts the page's framing: page information and ends are kept, a release ends the page, and
    // other packets pass. An error status on an end or a passing packet marks the page as failed,
    // so EndOfPage skips the decoding.
    bool Control(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h) override
    {
        if (h.dwType == PIPE_PACKET_PAGE_INFO) {
            m_PageInfo = {h, ReadPayload(in)};
            m_blPageInfo = true;
            Describe();
        } else if (h.dwType == PIPE_PACKET_EOF || h.dwType == PIPE_PACKET_EOS || h.dwType == PIPE_PACKET_EOP) {
            m_Ends.push_back({h, ReadPayload(in)});
            if (h.lStatusLong != 0)
                m_blFailed = true;
            // A continuous job's pages have no release packet of their own:
            // the end packet ends the page.
            if (m_Job.blContinuous)
                return EndOfPage(in, out, h, false);
        } else if (h.dwType == PIPE_PACKET_RELEASE && m_Job.blContinuous && !m_blStream && m_Ends.empty()) {
            // No strips and no ends are held, so this release only closes the job or unit.
            // EndOfPage would count another page here and write data for it.
            Forward(in, out, h);
            return !h.blJobFinished;
        } else if (h.dwType != PIPE_PACKET_RELEASE) {
            if (h.lStatusLong != 0) {
                DbgPrintf(1, "JpegDecodeThread: lStatusLong=%d", static_cast<int>(h.lStatusLong));
                m_blFailed = true;
            }
            // Packets such as MICR go on at once and so arrive ahead of the page's image data,
            // which is written only at the page end.
            Forward(in, out, h);
        } else {
            DropPayload(in);
            return EndOfPage(in, out, h);
        }
        return true;
    }

    void Strip(CExtPipe& in, CExtPipe& out, PipePacketHeader h)
    {
        const LxJobBuffer& buffer = m_Job.DecodeBuffer[0];
        if (!ReadPayload(in, buffer)) {
            WriteStatus(out, LX_ERR_FAILURE);
            return;
        }
        // Odd pages are fronts (1) and even pages rears (3), as in PaddingType. It is set at the
        // first strip of each page because EndOfPage clears m_Ni.
        if (!m_blStream && TwoSided(m_Job))
            m_Ni.InImage.ScanType = m_dwPage % 2 ? 1 : 3;
        // Bytes past the effective size are filler and must not enter the stream; the minimum also
        // keeps the length within the payload that was read.
        const uint32_t dwSize = std::min(h.dwEffectiveSize, h.dwSize);
        // Headered strips (each its own JPEG file, also in assembly mode) are
        // joined with restart markers: each strip starts its DC prediction anew.
        if (!m_blStream && (!m_blAssembly || LxJfifStripIsHeadered(buffer.pData, dwSize)))
            m_Jfif.lRestartInterval = 1;
        m_blStream = true;
        // The last argument 0 appends; EndOfPage finishes the stream with no data and 1.
        const int r = LXJFIFWrite(&m_Jfif, buffer.pData, static_cast<int32_t>(dwSize), 0);
        if (r != LXJFIF_OK) {
            DbgPrintf(1, "JpegDecodeThread: LXJFIF error=%d", r);
            WriteStatus(out, AnalyzeLXJFIFWriterErr(r));
        }
    }

    // The stream writer's image description from the page information (raw strips).
    void Describe()
    {
        // Page information precedes the page's end packet, so the description is in place before
        // EndOfPage finishes the stream. Outside assembly mode the strips bring their own headers
        // and nothing is set here.
        if (!m_blAssembly || m_PageInfo.payload.size() < sizeof(LXPipePageInformation))
            return;
        const LXPipePageInformation* pInfo = reinterpret_cast<const LXPipePageInformation*>(m_PageInfo.payload.data());
        m_Jfif.lWidth = static_cast<int32_t>(pInfo->dwImageWidth);
        m_Jfif.lHeight = static_cast<int32_t>(pInfo->dwImageHeight);
        m_Jfif.sXDensity = static_cast<int16_t>(m_Device.XRes);
        m_Jfif.sYDensity = static_cast<int16_t>(m_Device.YRes);
        m_Jfif.lBitsPerPixel = m_Device.BitsPerPixel;
        m_Jfif.lSampling = SamplingOf(m_Device.ScanMode);
        // A headered stream keeps its joining; the finish finds the interval.
        if (!m_Jfif.lHeadered)
            m_Jfif.lRestartInterval = pInfo->wImageJPEGDRI;
        // The stream description points into the kept payload. That payload must stay unchanged in
        // place until the stream is finished and freed, which is why EndOfPage clears m_PageInfo
        // only after LXJFIFFree.
        m_Jfif.pLuminance = m_PageInfo.payload.data() + offsetof(LXPipePageInformation, bQuantY);
        m_Jfif.pChrominance = m_PageInfo.payload.data() + offsetof(LXPipePageInformation, bQuantC);
    }

    // Chooses the side whose background the padding lines imitate: by page parity in the two-sided
    // flows, else by the host's scan method.
    BGPADDINGTYPE PaddingType() const
    {
        if (TwoSided(m_Job))
            return m_dwPage % 2 ? BGPADDING_FRONT : BGPADDING_REAR;
        switch (m_Host.ScanMethod) {
        case 0: return BGPADDING_FLATBED;
        case 5: return BGPADDING_REAR;
        default: return BGPADDING_FRONT;
        }
    }

    // Decodes the page's stream in strips of D lines and pads it to H + P lines.
    void Decode(CExtPipe& out, uint32_t dwHeight, uint32_t dwPadding, uint32_t dwBytesPerLine)
    {
        // Only the size of the decode buffer matters here, since the decoder returns lines in
        // memory of its own. For example, 1,000,000 bytes at 2550 bytes per line hold 392 lines,
        // rounded down to 384. The result is 0 when the line length is 0 or fewer than 16 lines
        // fit, and the page then gets an error status.
        const uint32_t dwStrip =
            dwBytesPerLine ? m_Job.DecodeBuffer[0].dwSize / dwBytesPerLine / kStripLineMultiple * kStripLineMultiple : 0;
        if (dwStrip == 0 || !pBrightleaf) {
            WriteStatus(out, dwStrip == 0 ? LX_ERR_FAILURE : LX_ERR_GENERAL);
            return;
        }
        DbgPrintf(2, "JpegDecodeThread: Start decode page (%d) ------->>> Jpeg Decode Lines = %d",
                  static_cast<int>(m_dwPage), static_cast<int>(dwStrip));
        std::vector<uint8_t> padding;
        if (dwPadding) {
            // One strip of padding is enough, as no single write below takes more than dwStrip
            // lines of it.
            padding.resize(size_t{dwStrip} * dwBytesPerLine);
            PaddingLines(padding.data(), static_cast<uint32_t>(padding.size()), PaddingType(), m_Inquiry, m_Device.ScanMode);
        }
        m_Ni.Jpeg.JPEGDecodeLines = static_cast<uint16_t>(dwStrip);
        for (uint32_t dwDone = 0; dwDone < dwHeight;) {
            DbgPrintf(3, "JpegDecodeThread: ... decoding %d", static_cast<int>(dwDone));
            // Each call gets the whole stream again; only the start line moves forward.
            m_Ni.Jpeg.JPEGDecodeStartLine = static_cast<uint16_t>(dwDone);
            unsigned char* pStrip = nullptr;
            uint64_t qwSize = static_cast<uint64_t>(m_Jfif.lLength);
            long lStatus = 0;
            const long lRet = pBrightleaf->Brite_JpegDecoder(m_Jfif.pStream, &pStrip, &m_Ni, &qwSize, &lStatus);
            const uint32_t dwLines = std::min(dwStrip, dwHeight - dwDone);
            // Bytes of one decoded row, from the values the decoder puts into m_Ni: 2550 pixels of
            // 24 bits give 7650. A longer row is cut to dwBytesPerLine, which is why rows are
            // written one by one. A shorter one is an error, because the copy would run into the
            // next row.
            const uint64_t qwDecoded = (uint64_t{m_Ni.InImage.Pixel} * m_Ni.InImage.BitsPerPixel + 7) / 8;
            if (lRet != 0 || !pStrip || qwDecoded < dwBytesPerLine) {
                DbgPrintf(1, "JpegDecodeThread: lBriteRet error=%d , lBriteStatus = %d", static_cast<int>(lRet),
                          static_cast<int>(lStatus));
                if (pStrip)
                    pBrightleaf->Brite_JFreeMemory(pStrip);
                WriteStatus(out, LX_ERR_GENERAL);
                return;
            }
            if (lStatus != 0)
                DbgPrintf(1, "JpegDecodeThread: Warning!! has brite status = %d", static_cast<int>(lStatus));
            // The last strip takes padding up to a whole strip.
            const uint32_t dwPad = dwLines < dwStrip ? std::min(dwStrip - dwLines, dwPadding) : 0;
            // The header announces rows and padding together, so the writes that follow must add
            // up to exactly this size or the reader loses its place in the pipe.
            Write(out, DataHeader((dwLines + dwPad) * dwBytesPerLine));
            for (uint32_t y = 0; y < dwLines; ++y)
                if (!out.Write(dwBytesPerLine, pStrip + y * qwDecoded))
                    throw LxPipeBroken{};
            if (dwPad && !out.Write(int64_t{dwPad} * dwBytesPerLine, padding.data()))
                throw LxPipeBroken{};
            pBrightleaf->Brite_JFreeMemory(pStrip);
            dwDone += dwLines;
            dwPadding -= dwPad;
        }
        // Padding that did not fit into the last strip. With 1000 lines, 200 of padding and strips
        // of 384, the loop above sends 384, 384 and 232 + 152, and this one sends the remaining
        // 48. A page with no lines but some padding is written entirely here.
        while (dwPadding > 0) {
            const uint32_t n = std::min(dwPadding, dwStrip);
            Write(out, DataHeader(n * dwBytesPerLine), padding.data(), n * dwBytesPerLine);
            dwPadding -= n;
        }
        DbgPrintf(2, "JpegDecodeThread: End decode <<<-------");
    }

    // The page ends at its release packet h, or (blRelease clear) at the end
    // packet h of a continuous job's page, which is among the kept ends.
    bool EndOfPage(CExtPipe& in, CExtPipe& out, PipePacketHeader h, bool blRelease = true)
    {
        const bool blStopEject = ((m_Host.ExtParam0 >> 4) & 3) == 1;
        if (blRelease && h.lStatusLong != 0) {
            // With this host setting a multi-feed does not discard a page whose strips and end
            // packet have already come. The status itself still goes on in the release packet.
            if (blStopEject && m_blStream && h.lStatusLong == LX_ERR_MULTI_FEED && !m_Ends.empty())
                DbgPrintf(1, "JpegDecodeThread: ignore multi-feed error");
            else
                m_blFailed = true;
        }
        // Stays all zero when no full page information came, so the page then has no height and no
        // decoding of lines takes place.
        LXPipePageInformation info{};
        if (m_PageInfo.payload.size() >= sizeof info)
            std::memcpy(&info, m_PageInfo.payload.data(), sizeof info);
        uint32_t dwHeight = info.dwImageHeight;
        uint32_t dwPadding = 0;
        const bool blFixedLength = (m_Device.CtrlMode & 0x02) != 0;
        const uint32_t dwLineNum = m_Device.LineNum > 0 ? static_cast<uint32_t>(m_Device.LineNum) : 0;
        if (!m_blFailed && !m_blCancelled) {
            if (m_blFeature64 && blFixedLength && dwLineNum)
                dwHeight = std::min(dwHeight, dwLineNum);
            if (info.dwImageWidth && dwHeight) {
                DbgPrintf(2, "JpegDecodeThread: Need Add JpegHeader");
                // Finishes the stream. A page without width or height is left out, as there is no
                // image to describe.
                const int r = LXJFIFWrite(&m_Jfif, nullptr, 0, 1);
                if (r != LXJFIF_OK) {
                    DbgPrintf(1, "JpegDecodeThread: LXJFIF error=%d", r);
                    // In the release flow h is the packet written at the end of this method, so
                    // the error travels on with the release.
                    h.lStatusLong = AnalyzeLXJFIFWriterErr(r);
                    m_blFailed = true;
                } else if (Dumping()) {
                    DeleteDump("%s-JpegDecodeSrc%03d.jpg", m_dwPage);
                    Dump(m_Jfif.pStream, static_cast<uint32_t>(m_Jfif.lLength), "%s-JpegDecodeSrc%03d.jpg", m_dwPage);
                }
            }
            // With the feature and a fixed length, the page is brought to LineNum: at 3300, a page
            // of 3100 lines gets 200 of padding and one of 3500 is cut to 3300. Without a fixed
            // length LineNum is only an upper limit. A LineNum of -1 has become 0 and sets no
            // limit.
            if (m_blFeature64 && blFixedLength)
                dwPadding = dwLineNum > dwHeight ? dwLineNum - dwHeight : 0;
            else if (!blFixedLength && dwLineNum)
                dwHeight = std::min(dwHeight, dwLineNum);
            DbgPrintf(2, "JpegDecodeThread: Need do padding lines = %d", static_cast<int>(dwPadding));
        }
        // Tested again because finishing the stream may have failed the page just above.
        if (!m_blFailed && !m_blCancelled) {
            if (dwHeight == 0 && dwPadding == 0)
                Write(out, DataHeader(0));
            else
                Decode(out, dwHeight, dwPadding, info.dwBytesPerLine);
        }
        if (pBrightleaf) {
            long lStatus = 0;
            // The call without a stream ends the library's work on this page, also after a
            // failure. It must come before the memset, as it is given m_Ni in the state the
            // decoder left it.
            pBrightleaf->Brite_JpegDecoder(nullptr, nullptr, &m_Ni, nullptr, &lStatus);
        }
        std::memset(&m_Ni, 0, sizeof m_Ni);
        LXJFIFFree(&m_Jfif);
        if (!m_blFailed && m_blPageInfo) {
            // The height goes back into the packet because it may have been cut to LineNum. A
            // failed page sends no page information.
            info.dwImageHeight = dwHeight;
            std::memcpy(m_PageInfo.payload.data(), &info, sizeof info);
            Write(out, m_PageInfo.h, m_PageInfo.payload.data(), static_cast<uint32_t>(m_PageInfo.payload.size()));
        }
        for (const KeptPacket& end : m_Ends)
            Write(out, end.h, end.payload.data(), static_cast<uint32_t>(end.payload.size()));
        // In a continuous job h is one of the kept ends and has just been written, so writing it
        // here would send it twice.
        if (blRelease) {
            Write(out, h);
            TakeCancel();
        }
        m_blStream = m_blPageInfo = false;
        m_PageInfo = {};
        m_Ends.clear();
        ++m_dwPage;
        // After a front page the thread always goes on to the rear pipe; the finished-job flag is
        // looked at only after the other pages.
        if (TwoSidedFront(m_Job, m_iSide)) {
            MovePage(in, out);
            m_iSide = LX_SIDE_REAR;
            return true;
        }
        if (h.blJobFinished)
            return false;
        MovePage(in, out);
        m_iSide = LX_SIDE_FRONT;
        return true;
    }

    LX_InquiryData_UNION m_Inquiry;
    bool m_blAssembly = false;
    bool m_blFeature64 = false;
    _JFIF m_Jfif{};
    NIDATA m_Ni{};
    // Set once the current page has received a strip.
    bool m_blStream = false;
    KeptPacket m_PageInfo{};
    bool m_blPageInfo = false;
    // Kept and written in order of arrival.
    std::vector<KeptPacket> m_Ends;
};

// ---------------------------------------------------------------------------
// JPEG encode

const LxStageTexts kEncodeTexts = {"JpegEncodeThread:", "JpegEncodeThread:", true};

// Feeds raw lines to the library as they arrive and takes the finished JPEG out when the page
// information comes, so the image precedes that packet. Brite_JpegCrop is used in three ways: with
// data it collects, with only an output pointer it finishes the page, and with neither it closes
// its context. The release packet closes the context and restores the settings for the next page.
class JpegEncode : public JpegStage {
public:
    explicit JpegEncode(CScannerManagerScannerItem& item)
        : JpegStage(item, kEncodeTexts, item.Job.pEncodeIn, item.Job.pEncodeOut)
    {
        const uint32_t m = m_Host.ScanMode;
        NIDATA_InImage& in = m_Ni.InImage;
        in.ScanType = 1;
        const uint8_t bKind = (m == 0x3000004 || m == 0x4000004 || m == 0x5000004) ? 4 : m == 0x6000002 ? 2 : 0;
        in.ScanMode = bKind;
        m_Ni.OutImage.OutMode = static_cast<uint16_t>(bKind | 0x2000);
        in.BitsPerPixel = m_Host.BitsPerPixel;
        // 8 to 15 bits count as one sample per pixel, every other depth as three.
        in.SamplePerPixel = m_Host.BitsPerPixel >= 8 && m_Host.BitsPerPixel <= 15 ? 1 : 3;
        in.Pixel = static_cast<uint32_t>(m_Host.PixelNum);
        in.XRes = m_Host.XRes;
        in.YRes = m_Host.YRes;
        in.BytesPerLine = static_cast<uint32_t>(m_Host.BytesPerLine);
        const uint8_t c = m == 0x3000004 ? 3 : m == 0x4000004 ? 1 : 0;
        m_Ni.OutImage.Gray.Compression = m_Ni.OutImage.Color.Compression = 2;
        // The sampling code goes into the upper four bits above a fixed 10, which gives 58, 26 or
        // 10 for the codes 3, 1 and 0.
        m_Ni.OutImage.Gray.JPEGQuality = m_Ni.OutImage.Color.JPEGQuality = static_cast<uint8_t>(c * 16 + 10);
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.ScanType = %d", in.ScanType);
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.ScanMode = %d", in.ScanMode);
        DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.OutMode = %d", m_Ni.OutImage.OutMode);
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.BitsPerPixel = %d", in.BitsPerPixel);
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.SamplePerPixel = %d", in.SamplePerPixel);
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.Pixel = %d", static_cast<int>(in.Pixel));
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.XRes = %d", in.XRes);
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.YRes = %d", in.YRes);
        DbgPrintf(2, "JpegEncodeThread: Ni.InImage.BytesPerLine = %d", static_cast<int>(in.BytesPerLine));
        DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.JPEGQuality = %d", m_Ni.OutImage.Color.JPEGQuality);
        // Feeding a page changes m_Ni, so this untouched copy is what each following page starts
        // from.
        m_NiPage = m_Ni;
    }
    // Closes the context of a page that never reached its release packet.
    ~JpegEncode() override { CloseCrop(); }

private:
    void Data(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h) override { Feed(in, out, h); }

    bool Control(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h) override
    {
        if (h.dwType == PIPE_PACKET_PAGE_INFO) {
            LogForward(h);
            PageInformation(in, out, h);
        } else if (h.dwType == PIPE_PACKET_RELEASE) {
            LogForward(h);
            DropPayload(in);
            Write(out, h);
            TakeCancel();
            // The crop context goes back to the library before the thread ends;
            // the next page starts from the job's settings, not the library's state.
            CloseCrop();
            m_Ni = m_NiPage;
            m_blPageStarted = false;
            ++m_dwPage;
            // A finished-job flag on a front page is passed over, since the rear page is still
            // waiting in the other pipe.
            if (!TwoSidedFront(m_Job, m_iSide) && h.blJobFinished)
                return false;
            MovePage(in, out);
            if (TwoSided(m_Job))
                m_iSide ^= 1;
        } else {
            Forward(in, out, h);
        }
        return true;
    }

    void Feed(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h)
    {
        const LxJobBuffer& buffer = m_Job.DecodeBuffer[1];
        // The line length is tested first because it is the divisor for the line count below.
        if (m_Host.BytesPerLine <= 0 || !ReadPayload(in, buffer)) {
            DropPayload(in);
            WriteStatus(out, LX_ERR_FAILURE);
            return;
        }
        // 979,200 bytes at 7650 bytes per line are 128 lines.
        m_Ni.InImage.Line = h.dwSize / static_cast<uint32_t>(m_Host.BytesPerLine);
        if (Dumping()) {
            if (!m_blPageStarted)
                DeleteDump("%s-JpegEncodeSrc%03d.raw", m_dwPage);
            Dump(buffer.pData, h.dwSize, "%s-JpegEncodeSrc%03d.raw", m_dwPage);
        }
        DbgPrintf(3, "JpegEncodeThread: encode lines = %d", static_cast<int>(m_Ni.InImage.Line));
        if (!m_blPageStarted && TwoSided(m_Job))
            m_Ni.InImage.ScanType = m_dwPage % 2 ? 1 : 3;
        // Set only after the two tests above, which must see the first strip of a page: one
        // removes an old dump before appending, the other sets the side.
        m_blPageStarted = true;
        uint64_t qwSize = 0;
        long lStatus = 0;
        int32_t lHeight = 0;
        // No output pointer is passed, so the library only collects the lines. A missing library
        // takes the same error path as a failed call.
        const long lRet = pBrightleaf ? pBrightleaf->Brite_JpegCrop(buffer.pData, nullptr, &m_Ni, &qwSize, &lStatus,
                                                                    h.dwSize, &lHeight)
                                      : -1;
        if (lRet != 0) {
            DbgPrintf(1, "JpegEncodeThread: lBriteRet error=%d , lBriteStatus = %d", static_cast<int>(lRet),
                      static_cast<int>(lStatus));
            // The page fails; its framing still goes on to the end of the job.
            WriteStatus(out, LX_ERR_GENERAL);
            CloseCrop();
        }
    }

    void PageInformation(CExtPipe& in, CExtPipe& out, PipePacketHeader h)
    {
        std::vector<uint8_t> payload = ReadPayload(in);
        LXPipePageInformation info{};
        const bool blInfo = payload.size() >= sizeof info;
        if (blInfo)
            std::memcpy(&info, payload.data(), sizeof info);
        uint64_t qwJpeg = 0;
        if (blInfo && info.dwImageHeight == 0) {
            // A page of height 0 is not finished through the library; its context is closed at the
            // release packet.
            Write(out, DataHeader(0));
        } else if (!m_blFailed && !m_blCancelled && pBrightleaf) {
            unsigned char* pJpeg = nullptr;
            long lStatus = 0;
            int32_t lHeight = 0;
            const long lRet = pBrightleaf->Brite_JpegCrop(nullptr, &pJpeg, &m_Ni, &qwJpeg, &lStatus, 0, &lHeight);
            if (lRet != 0 || lStatus == kBriteStatusNoImage || !pJpeg) {
                DbgPrintf(1, "JpegEncodeThread: lBriteRet error=%d , lBriteStatus = %d", static_cast<int>(lRet),
                          static_cast<int>(lStatus));
                // The failure travels in the page information packet itself, which is why h is
                // taken by value.
                h.lStatusLong = LX_ERR_GENERAL;
                m_blFailed = true;
                qwJpeg = 0;
            } else {
                if (lStatus != 0)
                    DbgPrintf(1, "JpegDecodeThread: Warning!! has brite status = %d", static_cast<int>(lStatus));
                DbgPrintf(2, "JpegEncodeThread: encode result , lDesJpegHeight = %d", static_cast<int>(lHeight));
                // The library may crop the page, so its height replaces the number of lines fed
                // in.
                info.dwImageHeight = static_cast<uint32_t>(lHeight);
                // The JPEG goes out in pieces of one device transfer: 600,000 bytes at 262,144
                // become 262,144, 262,144 and 75,712. If the transfer size is 0, it goes out in
                // one piece.
                const uint64_t qwChunk = m_Job.dwTransferSize ? m_Job.dwTransferSize : qwJpeg;
                for (uint64_t at = 0; at < qwJpeg; at += qwChunk) {
                    const uint32_t n = static_cast<uint32_t>(std::min(qwChunk, qwJpeg - at));
                    Write(out, DataHeader(n), pJpeg + at, n);
                }
            }
            if (pJpeg)
                pBrightleaf->Brite_JFreeMemory(pJpeg);
        }
        if (blInfo) {
            // Stays 0 for an empty, failed or cancelled page.
            info.dwImageSize = static_cast<uint32_t>(qwJpeg);
            std::memcpy(payload.data(), &info, sizeof info);
        }
        Write(out, h, payload.data(), static_cast<uint32_t>(payload.size()));
    }

    // Runs at each release, after a failed strip and in the destructor, so it may be called with
    // no page open. At a release it has to precede the restoring of m_Ni, which it hands back to
    // the library.
    void CloseCrop()
    {
        if (!pBrightleaf)
            return;
        uint64_t qwSize = 0;
        long lStatus = 0;
        int32_t lHeight = 0;
        pBrightleaf->Brite_JpegCrop(nullptr, nullptr, &m_Ni, &qwSize, &lStatus, 0, &lHeight);
    }

    NIDATA m_Ni{};
    NIDATA m_NiPage{};
    // Set by the first strip of a page and cleared at its release.
    bool m_blPageStarted = false;
};

} // namespace

void* JpegDecodeThread(void* pItem)
{
    return LxRunStage<JpegDecode>(pItem);
}

void* JpegEncodeThread(void* pItem)
{
    return LxRunStage<JpegEncode>(pItem);
}
