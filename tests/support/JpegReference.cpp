/*
 * Runs libjpeg-turbo over memory buffers to decode, read coefficients and compress, and walks a
 * stream's markers by hand without the library. Each library job sets up its own error record,
 * then does its work in a helper that holds the setjmp point, so a fatal error comes back as false
 * instead of ending the process. The outer function then destroys the library object on success
 * and failure alike. No state is shared between calls.
 */
#include "JpegReference.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// The library only knows the mgr member and hands back a pointer to it. It has to stay first,
// because ErrorExit casts that pointer to the whole record.
struct RefError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char szMessage[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the error code and its parameters are still at hand.
void ErrorExit(j_common_ptr cinfo)
{
    auto* e = reinterpret_cast<RefError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->szMessage);
    longjmp(e->jump, 1);
}

// Keeps library messages off stderr; warnings are still counted in num_warnings.
void Quiet(j_common_ptr) {}

void InitError(RefError& e)
{
    // This fills in all the default handlers, so the two replacements must come after it.
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = ErrorExit;
    e.mgr.output_message = Quiet;
    e.szMessage[0] = '\0';
}

// Kept apart from the C++ objects of the callers: longjmp leaves only this frame.
bool DecodeInto(jpeg_decompress_struct& cinfo, RefError& err, const uint8_t* pData, size_t nSize,
                const RefDecodeOptions& options, RefDecoded& out)
{
    std::vector<uint8_t>& pixels = out.pixels;
    // The first pass returns 0 and goes on; a library error further down arrives here a second
    // time with 1. Fields of the result filled before the error keep their values.
    if (setjmp(err.jump))
        return false;
    jpeg_mem_src(&cinfo, pData, static_cast<unsigned long>(nSize));
    jpeg_read_header(&cinfo, TRUE);
    // Decoding options come after the header, since jpeg_read_header resets them to defaults.
    if (options.blFastIDCT)
        cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = options.blFancyUpsampling ? TRUE : FALSE;
    out.blJFIF = cinfo.saw_JFIF_marker;
    out.blAdobe = cinfo.saw_Adobe_marker;
    // The transform byte only means something when an Adobe marker was seen; -1 stands for no
    // marker.
    out.nAdobeTransform = cinfo.saw_Adobe_marker ? cinfo.Adobe_transform : -1;
    out.nDensityUnit = cinfo.density_unit;
    out.nXDensity = cinfo.X_density;
    out.nYDensity = cinfo.Y_density;
    jpeg_start_decompress(&cinfo);
    out.nWidth = int(cinfo.output_width);
    out.nHeight = int(cinfo.output_height);
    out.nComponents = cinfo.output_components;
    // The output size is known only after jpeg_start_decompress. A result reused at the same size
    // keeps its buffer without a new allocation.
    pixels.resize(size_t(out.nWidth) * out.nHeight * out.nComponents);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &pixels[size_t(cinfo.output_scanline) * out.nWidth * out.nComponents];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// Gives the quantised values as stored in the stream, with no dequantisation or inverse DCT, so
// they can be compared exactly.
bool ReadCoefficientsInto(jpeg_decompress_struct& cinfo, RefError& err, const uint8_t* pData, size_t nSize,
                          RefCoefficients& out)
{
    if (setjmp(err.jump))
        return false;
    jpeg_mem_src(&cinfo, pData, static_cast<unsigned long>(nSize));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    out.nWidth = int(cinfo.image_width);
    out.nHeight = int(cinfo.image_height);
    out.comps.resize(size_t(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& ci = cinfo.comp_info[c];
        RefComponent& rc = out.comps[size_t(c)];
        rc.nH = ci.h_samp_factor;
        rc.nV = ci.v_samp_factor;
        // Rounds up to whole MCUs, as the library's own block arrays are. A luma width of 33
        // pixels is 5 blocks; with a sampling factor of 2 that gives (5 + 1) / 2 * 2 = 6.
        rc.nWidthBlocks = int((ci.width_in_blocks + ci.h_samp_factor - 1) / ci.h_samp_factor * ci.h_samp_factor);
        rc.nHeightBlocks = int((ci.height_in_blocks + ci.v_samp_factor - 1) / ci.v_samp_factor * ci.v_samp_factor);
        for (int k = 0; k < 64; ++k)
            rc.wQuant[k] = ci.quant_table->quantval[k];
        rc.coef.resize(size_t(rc.nWidthBlocks) * rc.nHeightBlocks * 64);
        for (int by = 0; by < rc.nHeightBlocks; ++by) {
            // Fetches one block row at a time, read-only; the pointer is good only until the next
            // access, hence the copy.
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                                JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < rc.nWidthBlocks; ++bx)
                for (int k = 0; k < 64; ++k)
                    rc.coef[(size_t(by) * rc.nWidthBlocks + bx) * 64 + size_t(k)] = rows[0][bx][k];
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool EncodeInto(jpeg_compress_struct& cinfo, RefError& err, const uint8_t* pPixels, int nWidth, int nHeight,
                int nComponents, const RefEncodeOptions& o, unsigned char** ppOut, unsigned long* pnOut)
{
    if (setjmp(err.jump))
        return false;
    jpeg_mem_dest(&cinfo, ppOut, pnOut);
    cinfo.image_width = JDIMENSION(nWidth);
    cinfo.image_height = JDIMENSION(nHeight);
    cinfo.input_components = nComponents;
    // jpeg_set_defaults derives the file's colour space from this, so it is set first.
    cinfo.in_color_space = nComponents == 1 ? JCS_GRAYSCALE : nComponents == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // jpeg_set_colorspace resets the sampling factors to 1, so it must precede the luma factors
    // below.
    if (o.blRGB)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, o.nQuality, TRUE);
    cinfo.comp_info[0].h_samp_factor = o.nLumaH;
    cinfo.comp_info[0].v_samp_factor = o.nLumaV;
    cinfo.restart_interval = unsigned(o.nRestartInterval);
    // When above 0, this replaces the restart interval at the start of compression.
    cinfo.restart_in_rows = o.nRestartRows;
    cinfo.optimize_coding = o.blOptimize ? TRUE : FALSE;
    cinfo.arith_code = o.blArithmetic ? TRUE : FALSE;
    cinfo.density_unit = UINT8(o.nDensityUnit);
    cinfo.X_density = UINT16(o.nXDensity);
    cinfo.Y_density = UINT16(o.nYDensity);
    // The scan script depends on the component count and colour space, so both must be final here.
    if (o.blProgressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pPixels[size_t(cinfo.next_scanline) * nWidth * nComponents]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// One decompress object around a reading step that fills the result.
template <class Out, class Read>
void WithDecompress(const uint8_t* pData, size_t nSize, Read read, Out& out)
{
    jpeg_decompress_struct cinfo;
    RefError err;
    InitError(err);
    cinfo.err = &err.mgr;
    jpeg_create_decompress(&cinfo);
    // The read step returns normally even after a library error, so the destroy below is always
    // reached. The message stays empty on success.
    out.blOk = read(cinfo, err, pData, nSize, out);
    out.strError = err.szMessage;
    out.nWarnings = int(err.mgr.num_warnings);
    jpeg_destroy_decompress(&cinfo);
}

} // namespace

void RefDecode(const uint8_t* pData, size_t nSize, const RefDecodeOptions& options, RefDecoded& out)
{
    WithDecompress(pData, nSize,
                   [&](jpeg_decompress_struct& cinfo, RefError& err, const uint8_t* p, size_t n, RefDecoded& o) {
                       return DecodeInto(cinfo, err, p, n, options, o);
                   },
                   out);
}

RefDecoded RefDecode(const uint8_t* pData, size_t nSize, const RefDecodeOptions& options)
{
    RefDecoded out;
    RefDecode(pData, nSize, options, out);
    return out;
}

RefCoefficients RefReadCoefficients(const uint8_t* pData, size_t nSize)
{
    RefCoefficients out;
    WithDecompress(pData, nSize, ReadCoefficientsInto, out);
    return out;
}

std::vector<uint8_t> RefEncode(const uint8_t* pPixels, int nWidth, int nHeight, int nComponents, int nQuality,
                               int nLumaH, int nLumaV)
{
    RefEncodeOptions o;
    o.nQuality = nQuality;
    // Subsampling applies only to three components; gray and CMYK get 1 x 1.
    o.nLumaH = nComponents == 3 ? nLumaH : 1;
    o.nLumaV = nComponents == 3 ? nLumaV : 1;
    return RefEncode(pPixels, nWidth, nHeight, nComponents, o);
}

std::vector<uint8_t> RefEncode(const uint8_t* pPixels, int nWidth, int nHeight, int nComponents,
                               const RefEncodeOptions& options)
{
    jpeg_compress_struct cinfo;
    RefError err;
    InitError(err);
    cinfo.err = &err.mgr;
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    const bool ok = EncodeInto(cinfo, err, pPixels, nWidth, nHeight, nComponents, options, &pOut, &nOut);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> result;
    if (ok && pOut)
        result.assign(pOut, pOut + nOut);
    // The library's memory destination allocates with malloc and leaves the buffer to the caller;
    // destroying the compressor does not release it.
    std::free(pOut);
    return result;
}

RefStandardTables RefGetStandardTables()
{
    // No image is compressed: setting defaults is enough to install the tables in the compressor,
    // and they are copied out before it is destroyed.
    RefStandardTables t{};
    jpeg_compress_struct cinfo;
    RefError err;
    InitError(err);
    cinfo.err = &err.mgr;
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);   // scale 100 %: the tables as they are
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 64; ++k)
            t.wQuant[i][k] = cinfo.quant_tbl_ptrs[i]->quantval[k];
        // Code lengths run from 1 to 16 and bits[0] is unused, so the copy starts at index 1.
        std::memcpy(t.byDCBits[i], &cinfo.dc_huff_tbl_ptrs[i]->bits[1], 16);
        std::memcpy(t.byDCValues[i], cinfo.dc_huff_tbl_ptrs[i]->huffval, 12);
        std::memcpy(t.byACBits[i], &cinfo.ac_huff_tbl_ptrs[i]->bits[1], 16);
        std::memcpy(t.byACValues[i], cinfo.ac_huff_tbl_ptrs[i]->huffval, 162);
    }
    jpeg_destroy_compress(&cinfo);
    return t;
}

// Without an SOI the list is empty; a walk that meets something other than FF stops and keeps the
// segments found so far.
std::vector<StreamSegment> ListSegments(const uint8_t* p, size_t n)
{
    std::vector<StreamSegment> out;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return out;
    out.push_back({0xD8, 0, 0});
    size_t pos = 2;
    while (pos + 4 <= n && p[pos] == 0xFF) {
        const uint8_t m = p[pos + 1];
        const size_t len = size_t(p[pos + 2]) << 8 | p[pos + 3];
        out.push_back({m, pos, len});
        if (m == 0xDA)
            break;
        // The length field counts itself but not the marker. A segment at 2 with length 67 puts
        // the next one at 2 + 2 + 67 = 71.
        pos += 2 + len;
    }
    if (n >= 2 && p[n - 2] == 0xFF && p[n - 1] == 0xD9)
        out.push_back({0xD9, n - 2, 0});
    return out;
}

std::vector<uint8_t> ScanData(const uint8_t* p, size_t n)
{
    const auto segs = ListSegments(p, n);
    // With SOS at 600 and length 12 the data begins at 614, and n must be at least 616 to leave
    // room for the two closing bytes.
    for (const auto& s : segs)
        if (s.byMarker == 0xDA && n >= s.nOffset + 2 + s.nLength + 2)
            return std::vector<uint8_t>(p + s.nOffset + 2 + s.nLength, p + n - 2);
    return {};
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Identical buffers would divide by zero, so they get a fixed 99 dB. For comparison, a
    // difference of 1 in every sample gives about 48.1 dB.
    if (se == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

std::vector<uint8_t> RefStandardQuantBlock()
{
    const RefStandardTables tables = RefGetStandardTables();
    std::vector<uint8_t> block = {0, 0, 1, 0x84};
    // Luminance first, then chrominance, 64 bytes each in natural order, for 4 + 128 = 132 bytes
    // in all.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i)
            block.push_back(static_cast<uint8_t>(tables.wQuant[t][i]));
    return block;
}
