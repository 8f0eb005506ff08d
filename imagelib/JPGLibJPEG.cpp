/*
 * Loads libjpeg-turbo at run time and drives it as a strip-wise JPEG encoder and decoder. State
 * lives in parallel tables indexed by the caller's id byte: an initialize call takes an id and
 * fills a slot, strip calls move the slot's line position forward, and a finish or reset empties
 * it and clears the byte. Library calls on a context go through Run, which turns libjpeg's error
 * exit into a return value, and Check then converts the codes left by the error callbacks into a
 * message and status pair. Operations do no locking of their own; the tables rely on each id being
 * used by one caller at a time.
 */
#include "imagelib/JPGLibJPEG.h"

#include "imagelib/JPGCommon.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/Public.h"
#include "imagelib/debug.h"

#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

// The version-62 interface, for its structures only: the library is bound at
// run time and never linked.
#include <jerror.h>
#include <jpeglib.h>

// The library compares the version and structure size given to its create functions with its own
// and takes the error exit on a mismatch. These checks move such a mismatch to build time.
static_assert(JPEG_LIB_VERSION == 62, "the binding speaks the version-62 interface");
static_assert(sizeof(void*) != 8 || sizeof(jpeg_compress_struct) == 520, "version-62 compress object");
static_assert(sizeof(void*) != 8 || sizeof(jpeg_decompress_struct) == 632, "version-62 decompress object");
static_assert(sizeof(unsigned long) == sizeof(uint64_t), "the memory destination writes the length as a u64");
// format_message may write this many bytes, and the rows of strljLastErrorMsg are exactly this
// wide.
static_assert(JMSG_LENGTH_MAX == 200, "the error text of a context");

namespace {

constexpr char kQZModule[] = "JPGLibJPEG";
constexpr char kLibJPEGFileName[] = "libjpeg.so.62";
// An id indexes the tables directly, so they need one entry more than the highest id.
constexpr int32_t kSlots = QZJPG_MAX_ID + 1;
constexpr uint64_t kFirstDestination = 4000000;
constexpr double kDestinationShare = 0.35;

// ---------------------------------------------------------------------------
// Binding: the 18 functions in their lookup order.

#define LX_LIBJPEG_FUNCTIONS(X)                                                                               \
    X(jpeg_std_error) X(jpeg_CreateCompress) X(jpeg_stdio_dest) X(jpeg_set_defaults) X(jpeg_set_quality)       \
    X(jpeg_start_compress) X(jpeg_write_scanlines) X(jpeg_finish_compress) X(jpeg_destroy_compress)           \
    X(jpeg_CreateDecompress) X(jpeg_stdio_src) X(jpeg_read_header) X(jpeg_start_decompress)                   \
    X(jpeg_read_scanlines) X(jpeg_finish_decompress) X(jpeg_destroy_decompress) X(jpeg_mem_dest)             \
    X(jpeg_mem_src)

// The handle and the pointers change only in the first start and the last
// stop of the library; everything else reads them.
void* jpgLibJPEGHandle = nullptr;
// decltype takes each pointer's type from the declaration in jpeglib.h, so calls are checked
// against the real prototypes. The function is named only in an unevaluated operand, which leaves
// no reference for the linker.
#define LX_LIBJPEG_POINTER(name) decltype(&::name) LibJPEG_##name = nullptr;
LX_LIBJPEG_FUNCTIONS(LX_LIBJPEG_POINTER)
#undef LX_LIBJPEG_POINTER

std::atomic<int32_t> nDoLibJPEG{1};

// Clears the handle together with the pointers, because the operations test only the handle before
// they call through a pointer.
void ClearBinding()
{
    jpgLibJPEGHandle = nullptr;
#define LX_LIBJPEG_CLEAR(name) LibJPEG_##name = nullptr;
    LX_LIBJPEG_FUNCTIONS(LX_LIBJPEG_CLEAR)
#undef LX_LIBJPEG_CLEAR
}

// Goes through the whole list even after a miss and returns false if one symbol is absent. The
// caller then unloads the library, so a partly filled set of pointers is not kept.
bool LookUpFunctions(void* pHandle)
{
    bool blAll = true;
#define LX_LIBJPEG_LOOKUP(name)                                                        \
    LibJPEG_##name = reinterpret_cast<decltype(&::name)>(dlsym(pHandle, #name));       \
    blAll = blAll && LibJPEG_##name;
    LX_LIBJPEG_FUNCTIONS(LX_LIBJPEG_LOOKUP)
#undef LX_LIBJPEG_LOOKUP
    return blAll;
}

// ---------------------------------------------------------------------------
// Coder contexts, indexed by image id (entry 0 unused). A context belongs to
// the caller that holds its id.

enum : int32_t { LJ_FREE = 0, LJ_ENCODER = 1, LJ_DECODER = 2 };

// libjpeg and the error callbacks hold addresses into these tables, so entries must stay in place
// while a context is open. The memory destination, for one, writes through the addresses of
// pbyljBuffer and ulljBufferSize when it ends.
jpeg_compress_struct ljJCS[kSlots];
jpeg_decompress_struct ljJDS[kSlots];
jpeg_error_mgr ljJCSErr[kSlots];
jpeg_error_mgr ljJDSErr[kSlots];
// The message and status codes are written by the error callbacks during a libjpeg call, then read
// and cleared by Check. Zero means that nothing was recorded.
int64_t lljMsgCode[kSlots];
int64_t lljStatusCode[kSlots];
char strljLastErrorMsg[kSlots][JMSG_LENGTH_MAX];
// Tells which libjpeg object of the slot is live, and therefore which destroy function a reset has
// to call.
std::atomic<int32_t> nljCoderType[kSlots];
// Pixel layout of the caller's lines: 0 is gray, 1 and 3 have three bytes per pixel, and 2, 4 and
// 5 have four.
int64_t lljChannelSeq[kSlots];
// Number of lines already written or read, which is also the index of the next line.
int64_t lljImagePosY[kSlots];
// The encoder's destination block or the decoder's copy of the stream.
uint8_t* pbyljBuffer[kSlots];
// For a decoder this is the stream length. For an encoder it starts as the capacity of the first
// block and becomes the stream length once the destination is ended.
unsigned long ulljBufferSize[kSlots];
// The buffer the context allocated itself: libjpeg-turbo replaces
// pbyljBuffer with blocks of its own (malloc) when the stream outgrows it.
uint8_t* pbyljFirstBuffer[kSlots];
// Where the error exit of the context's libjpeg call in progress returns to.
std::jmp_buf ljJumpPoint[kSlots];
// Stays 0 until the first jpgReset has run. Until then ResetSlot only clears the tables and
// neither destroys objects nor frees buffers.
std::atomic<int32_t> nljLibraryHasReset{0};

bool IsLegalId(int32_t nId) { return nId >= 1 && nId <= QZJPG_MAX_ID; }
bool IsCoder(int32_t nId, int32_t nType) { return IsLegalId(nId) && nljCoderType[nId].load() == nType; }

// Bytes of one pixel in the caller's lines for a channel sequence.
int32_t BytesPerPixel(int64_t llChannelSeq)
{
    return llChannelSeq == 0 ? 1 : (llChannelSeq == 2 || llChannelSeq == 4 || llChannelSeq == 5) ? 4 : 3;
}

// One line of R, G, B triplets: width x 3 rounded up to the next multiple of 32.
uint64_t WorkLineSize(uint32_t nWidth, int32_t nComponents)
{
    // The division rounds down and one unit is then added, so an exact multiple also gets 32 bytes
    // more. Width 100 with 3 components is 300 bytes, 300 / 32 = 9, and (9 + 1) x 32 = 320; width
    // 32 is 96 bytes and gives 128.
    return (uint64_t(nWidth) * uint64_t(nComponents) / 32 + 1) * 32;
}

// Two allocators are involved: a block grown by libjpeg comes from malloc and goes to free, while
// the slot's own block goes back through FreeMemoryExternal. While both pointers are equal, the
// first branch is skipped so that the block is released once.
void ReleaseBuffer(int32_t nId)
{
    if (pbyljBuffer[nId] && pbyljBuffer[nId] != pbyljFirstBuffer[nId])
        std::free(pbyljBuffer[nId]);
    FreeMemoryExternal(pbyljFirstBuffer[nId]);
    pbyljBuffer[nId] = pbyljFirstBuffer[nId] = nullptr;
    ulljBufferSize[nId] = 0;
}

// ---------------------------------------------------------------------------
// Error manager

struct LibJPEGCodeRow {
    int nFirst, nLast;   // libjpeg message codes
    long lMsg;           // 0: the recorded message stays
    long lStatus;
};
// Both ends of a range are inclusive and the first matching row decides. A code without a row
// records nothing, and Check then falls back on the pair given for an abandoned call.
constexpr LibJPEGCodeRow kLibJPEGCodes[] = {
    {1, 1, QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL},
    {12, 12, QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL},
    {15, 15, QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL},
    {25, 25, QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL},
    {27, 27, QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL},
    {2, 3, QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA},
    {20, 20, QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA},
    {22, 22, QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA},
    {54, 54, QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA},
    {5, 11, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_DATA},
    {13, 14, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_DATA},
    {16, 19, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_DATA},
    {23, 23, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_DATA},
    {26, 26, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_DATA},
    {124, 125, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_DATA},
    {21, 21, QZ_MSG_CRITICAL, QZ_STATUS_WRONG_DATA},
    {67, 67, 0, QZ_STATUS_WRONG_PARAMETER},
    {116, 116, 0, QZ_STATUS_WRONG_PARAMETER},
    {118, 118, 0, QZ_STATUS_WRONG_PARAMETER},
    {123, 123, 0, QZ_STATUS_WRONG_PARAMETER},
    {126, 127, 0, QZ_STATUS_WRONG_PARAMETER},
};

// Warnings that mean damaged data: reported as the own decoder reports it.
constexpr int kDamagedDataWarnings[] = {JWRN_EXTRANEOUS_DATA, JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE,
                                        JWRN_JPEG_EOF,        JWRN_MUST_RESYNC, JWRN_NOT_SEQUENTIAL};

// Every libjpeg object lives in the table.
int32_t FindId(j_common_ptr pObject)
{
    // Compares addresses only. Both object types start with the fields of jpeg_common_struct,
    // which is what lets libjpeg pass either one as a j_common_ptr.
    for (int32_t i = 1; i <= QZJPG_MAX_ID; ++i)
        if (pObject == reinterpret_cast<j_common_ptr>(&ljJCS[i]) ||
            pObject == reinterpret_cast<j_common_ptr>(&ljJDS[i]))
            return i;
    return 0;
}

// Stores the pair that belongs to a libjpeg code. Code 67, for example, has message 0 in its row,
// so only the status is set and the message is left to Check.
void RecordCode(int32_t nId, int nCode)
{
    for (const LibJPEGCodeRow& row : kLibJPEGCodes) {
        if (nCode < row.nFirst || nCode > row.nLast)
            continue;
        if (row.lMsg)
            lljMsgCode[nId] = row.lMsg;
        lljStatusCode[nId] = row.lStatus;
        return;
    }
}

// Stands in for libjpeg's default handler, which would end the process. libjpeg relies on this
// function not returning, so it records the text and codes first and then jumps back into Run.
[[noreturn]] void jpgLibJPEGError_Exit(j_common_ptr pObject)
{
    const int32_t nId = FindId(pObject);
    if (nId == 0)
        std::abort();   // no jump point to return to
    jpeg_error_mgr* pErr = pObject->err;
    pErr->format_message(pObject, strljLastErrorMsg[nId]);
    QZLOG(QZ_LV_API, "Warning/Error!!libjpeg Code=%d, Msg=%s\n", pErr->msg_code, strljLastErrorMsg[nId]);
    RecordCode(nId, pErr->msg_code);
    // Lands at the setjmp in Run, which then yields 1. The frames of libjpeg in between are
    // dropped, so the object must not be used for further coding.
    std::longjmp(ljJumpPoint[nId], 1);
}

// The default handler prints to stderr; this empty one keeps the library silent.
void jpgLibJPEGError_Message(j_common_ptr) {}

// Warnings do not abandon the call; those of damaged data are recorded.
void jpgLibJPEGError_Emit(j_common_ptr pObject, int nLevel)
{
    // libjpeg passes a negative level for warnings and zero or more for trace messages.
    if (nLevel >= 0)
        return;   // trace messages
    jpeg_error_mgr* pErr = pObject->err;
    // Replacing the default handler also replaces its counting, so the count is kept up here.
    ++pErr->num_warnings;
    const int32_t nId = FindId(pObject);
    for (int nCode : kDamagedDataWarnings) {
        if (nId && pErr->msg_code == nCode) {
            pErr->format_message(pObject, strljLastErrorMsg[nId]);
            QZLOG(QZ_LV_API, "Warning/Error!!libjpeg Code=%d, Msg=%s\n", pErr->msg_code, strljLastErrorMsg[nId]);
            // Only a status is recorded, with no message. Check therefore lets the call succeed
            // and passes the status on as a warning.
            lljStatusCode[nId] = QZ_STATUS_WRONG_PARAMETER;
        }
    }
}

// jpeg_std_error fills in the whole structure, including its default handlers, so the three
// replacements must come after it. format_message stays the library's own and is what the handlers
// use to build their text.
jpeg_error_mgr* MakeErrorManager(jpeg_error_mgr* pErr)
{
    LibJPEG_jpeg_std_error(pErr);
    pErr->error_exit = jpgLibJPEGError_Exit;
    pErr->output_message = jpgLibJPEGError_Message;
    pErr->emit_message = jpgLibJPEGError_Emit;
    return pErr;
}

// Runs one libjpeg call with the context's jump point set; false when the
// error exit abandoned it. Nothing that needs destruction may live between
// here and the call: the jump passes over it.
template <class Call>
bool Run(int32_t nId, const Call& call)
{
    // The direct call yields 0 and goes on; a jump from the error exit comes back here with 1. The
    // jump point is valid only while this frame is active, so a libjpeg call made outside Run
    // would jump into a frame that has ended.
    if (setjmp(ljJumpPoint[nId]))
        return false;
    call();
    return true;
}

// Looks at the codes the context recorded during a call. A negative message
// fails the operation with the recorded pair; so does any abandoned call,
// with the pair given for it (libjpeg's object is then only fit to be
// destroyed). A recorded status alone is a warning that becomes the status
// of the operation.
bool Check(int32_t nId, bool blDone, QZResult& r,
           QZResult abandoned = {QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA})
{
    const int64_t llMsg = lljMsgCode[nId];
    const int64_t llStatus = lljStatusCode[nId];
    // Cleared right after reading, so that a code from one call is not charged to the next.
    lljMsgCode[nId] = lljStatusCode[nId] = 0;
    // A recorded message outranks everything else. If an abandoned call recorded only a status, as
    // rows with message 0 do, that status is combined with the message of the fallback pair. If it
    // recorded neither, the fallback pair is used whole.
    if (llMsg < 0 || !blDone) {
        r = llMsg < 0 ? QZResult{long(llMsg), long(llStatus)}
                      : QZResult{abandoned.lMsg, llStatus < 0 ? long(llStatus) : abandoned.lStatus};
        QZLOG(QZ_LV_API, "Error!!Illegal image Id: byId=%d\n", nId);
        return false;
    }
    // The call went through, so r.lMsg stays as it was. The status stays in r through later
    // successful checks until another negative one replaces it.
    if (llStatus < 0) {
        r.lStatus = long(llStatus);
        QZLOG(QZ_LV_API, "Warning!!Illegal image Id: byId=%d\n", nId);
    }
    return true;
}

// A refusal: the context the byte named is closed and the byte cleared.
QZResult Refuse(uint8_t* pbyId, QZResult r)
{
    if (pbyId)
        jpgReset(pbyId, 0);
    return r;
}

// Every operation refuses while libjpeg-turbo is not bound.
QZResult Unbound(uint8_t* pbyId)
{
    QZLOG(QZ_LV_API, "Error!!LibJPEG isn't loaded.\n");
    return Refuse(pbyId, {QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA});
}

// Returns a slot to its empty state. With blHasReset false the slot's contents are not treated as
// live: nothing is destroyed or freed, and the entries are simply cleared.
void ResetSlot(int32_t nId, bool blHasReset)
{
    lljMsgCode[nId] = lljStatusCode[nId] = 0;
    strljLastErrorMsg[nId][0] = '\0';
    // Without a handle the function pointers are null, so the destroy functions cannot be called.
    if (blHasReset && jpgLibJPEGHandle) {
        if (nljCoderType[nId] == LJ_ENCODER) {
            // An abandoned stream may sit in a block the memory destination
            // grew; ending the destination hands that block to the slot.
            jpeg_compress_struct& cinfo = ljJCS[nId];
            // The destination is null when the context failed before jpeg_mem_dest. This step must
            // precede the destroy, because the destination object lies in the memory pool that the
            // destroy releases.
            if (cinfo.dest)
                Run(nId, [&] { cinfo.dest->term_destination(&cinfo); });
            Run(nId, [&] { LibJPEG_jpeg_destroy_compress(&cinfo); });
        }
        else if (nljCoderType[nId] == LJ_DECODER)
            Run(nId, [&] { LibJPEG_jpeg_destroy_decompress(&ljJDS[nId]); });
    }
    std::memset(&ljJCS[nId], 0, sizeof ljJCS[nId]);
    std::memset(&ljJDS[nId], 0, sizeof ljJDS[nId]);
    std::memset(&ljJCSErr[nId], 0, sizeof ljJCSErr[nId]);
    std::memset(&ljJDSErr[nId], 0, sizeof ljJDSErr[nId]);
    lljChannelSeq[nId] = 0;
    lljImagePosY[nId] = 0;
    // The buffers go after the libjpeg objects, since a decoder's source points into the slot's
    // buffer and an encoder's destination may have just handed over its last block.
    if (blHasReset)
        ReleaseBuffer(nId);
    nljCoderType[nId] = LJ_FREE;
    // Needed for the path without a release, where ReleaseBuffer has not cleared these entries.
    pbyljBuffer[nId] = pbyljFirstBuffer[nId] = nullptr;
    ulljBufferSize[nId] = 0;
}

// The id refusals of the opening operations, then a fresh slot for a coder
// of the type under a new id in *pbyId.
QZResult OpenSlot(uint8_t* pbyId, int32_t nType)
{
    // With no byte there is nowhere to store a new id, so the call fails before one is taken.
    if (!pbyId)
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    if (*pbyId > QZJPG_MAX_ID)
        return Refuse(pbyId, {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA});
    QZResult r{};
    // A context still open under the caller's byte is closed first, so starting again with the
    // same byte does not leave the old slot occupied.
    if (*pbyId)
        jpgReset(pbyId, 0);
    r.lMsg = jpgAssign(pbyId, &r.lStatus);
    if (r.lMsg != QZ_MSG_SUCCESS)
        return r;
    const int32_t nId = *pbyId;
    ReleaseBuffer(nId);
    // The type is set before the libjpeg object is created, so a reset after a failed creation
    // still takes the matching destroy path.
    nljCoderType[nId] = nType;
    lljImagePosY[nId] = 0;
    lljChannelSeq[nId] = 0;
    strljLastErrorMsg[nId][0] = '\0';
    return r;
}

QZResult AllocationFailure(uint64_t ulSize)
{
    QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %llu\n", QZ_ERR_ALLOCATION,
          static_cast<unsigned long long>(ulSize));
    return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
}

// ---------------------------------------------------------------------------
// Encoder

// The caller's channel sequence as the pixel step of its bits: a 32-bit
// image in sequence 1 or 3 is read as 2 or 4, a 24-bit one in 2 or 4 as 1
// or 3; -1 when the sequence cannot describe such pixels.
int32_t EncoderChannelSeq(int32_t lChannelSeq, int32_t lBitsPerPixel)
{
    // Indexed by the caller's sequence, which must already be within 0 to 5. Sequence 3 with 32
    // bits gives kFor32[3] = 4, and 5 with 24 bits gives -1 because sequence 5 needs four bytes.
    // Entry 0 is -1 in both tables, since gray does not describe colour pixels.
    static const int32_t kFor24[6] = {-1, 1, 1, 3, 3, -1};
    static const int32_t kFor32[6] = {-1, 2, 2, 4, 4, 5};
    if (lBitsPerPixel == 8)
        return lChannelSeq == 0 ? 0 : -1;
    // Any depth other than 8 and 24 is taken as 32 here, so the caller must admit only these
    // three.
    return lBitsPerPixel == 24 ? kFor24[lChannelSeq] : kFor32[lChannelSeq];
}

// Must run after jpeg_set_defaults, which sets up comp_info and the component count and would
// overwrite these factors. The first component gets the larger factors and the others 1: for 2x1
// it has 2 and 1, so the other components are stored at half the width and full height. A gray
// image has one component and skips the loop.
void SetSampling(jpeg_compress_struct& cinfo, int32_t nSampling)
{
    cinfo.comp_info[0].h_samp_factor = (nSampling == QZ_SAMPLING_2X1 || nSampling == QZ_SAMPLING_2X2) ? 2 : 1;
    cinfo.comp_info[0].v_samp_factor = (nSampling == QZ_SAMPLING_1X2 || nSampling == QZ_SAMPLING_2X2) ? 2 : 1;
    for (int c = 1; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
}

// Checks the arguments before a slot is opened, then brings the libjpeg object up to the point
// where lines can be written. Each step runs only if the earlier ones succeeded, and a failure
// ends in one reset that closes the context and clears the byte.
QZResult EncoderInitialize(uint8_t* pbyId, int32_t lQuality, int32_t lChannelSeq, int32_t lBitsPerPixel,
                           int32_t lWidth, int32_t lHeight, int32_t lResolutionX, int32_t lResolutionY)
{
    const int32_t nSampling = jpgSamplingFromWord(lQuality, lBitsPerPixel);
    if (!jpgLibJPEGHandle)
        return Unbound(pbyId);
    // This range check has to come first, because EncoderChannelSeq uses the sequence as a table
    // index.
    if (lChannelSeq < 0 || lChannelSeq > 5) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lChannelSeq=%d\n", lChannelSeq);
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }
    const int32_t nChannelSeq = (lBitsPerPixel == 8 || lBitsPerPixel == 24 || lBitsPerPixel == 32)
                                    ? EncoderChannelSeq(lChannelSeq, lBitsPerPixel)
                                    : -1;
    if (nChannelSeq < 0) {
        QZLOG(QZ_LV_API, "Error!!Unsupported image: lBitsPerPixel=%d\n", lBitsPerPixel);
        return Refuse(pbyId, {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA});
    }
    // Dimensions are signed here but unsigned in libjpeg, so zero and negative values must be
    // stopped before the casts below.
    if (lWidth < 1 || lHeight < 1 || lWidth > JPEG_MAX_DIMENSION || lHeight > JPEG_MAX_DIMENSION) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lWidth=%d, lHeight=%d\n", lWidth, lHeight);
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }
    if (nSampling == QZ_SAMPLING_NONE) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lQZJpgSampling=%d, lQZQuality=%d\n", nSampling,
              jpgQualityFromWord(lQuality));
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }
    QZResult r = OpenSlot(pbyId, LJ_ENCODER);
    if (r.lMsg != QZ_MSG_SUCCESS)
        return r;
    const int32_t nId = *pbyId;
    jpeg_compress_struct& cinfo = ljJCS[nId];
    bool blOk = Check(nId, Run(nId, [&] {
                          // The error manager must be in place before the create call, because
                          // that call already reports a version or size mismatch through it.
                          cinfo.err = MakeErrorManager(&ljJCSErr[nId]);
                          LibJPEG_jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
                      }),
                      r);
    if (blOk) {
        // Sizes the first block at 35 percent of the raw image, computed in 64 bits. A 24-bit
        // image of 4000 x 3000 has 36,000,000 raw bytes and gets about 12,600,000; one of 1000 x
        // 1000 has 3,000,000, whose share of about 1,050,000 is raised to 4,000,000. A stream that
        // outgrows the block moves to a larger one inside libjpeg.
        const uint64_t ulRaw = (uint64_t(lBitsPerPixel) * uint64_t(lWidth) * uint64_t(lHeight) + 7) / 8;
        uint64_t ulSize = static_cast<uint64_t>(double(ulRaw) * kDestinationShare);
        if (ulSize < kFirstDestination)
            ulSize = kFirstDestination;
        pbyljFirstBuffer[nId] = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize, 0));
        if (!pbyljFirstBuffer[nId]) {
            r = AllocationFailure(ulSize);
            blOk = false;
        } else {
            pbyljBuffer[nId] = pbyljFirstBuffer[nId];
            ulljBufferSize[nId] = ulSize;
            // libjpeg starts in the given block and keeps the two addresses, writing the final
            // block and length there when the destination ends. Passing table entries rather than
            // locals keeps the addresses valid across the strip calls.
            blOk = Check(nId, Run(nId, [&] { LibJPEG_jpeg_mem_dest(&cinfo, &pbyljBuffer[nId], &ulljBufferSize[nId]); }),
                         r);
        }
    }
    if (blOk) {
        // These four fields must be set before jpeg_set_defaults, which derives the stream's
        // colour space and components from the input colour space.
        cinfo.image_width = JDIMENSION(lWidth);
        cinfo.image_height = JDIMENSION(lHeight);
        // 32-bit pixels also count as 3 components, because RepackLine leaves out the fourth byte
        // before libjpeg sees the line.
        cinfo.input_components = lBitsPerPixel == 8 ? 1 : 3;
        cinfo.in_color_space = nChannelSeq ? JCS_RGB : JCS_GRAYSCALE;
        lljChannelSeq[nId] = nChannelSeq;
        blOk = Check(nId, Run(nId, [&] { LibJPEG_jpeg_set_defaults(&cinfo); }), r);
    }
    if (blOk) {
        // Unit 1 means dots per inch. The density is set after the defaults, which would otherwise
        // replace it, and before the start call.
        cinfo.density_unit = 1;
        // The JFIF density fields are 16 bits wide, so only the low 16 bits of each argument are
        // kept.
        cinfo.X_density = UINT16(lResolutionX);
        cinfo.Y_density = UINT16(lResolutionY);
        SetSampling(cinfo, nSampling);
        // TRUE limits the quantization values to 255, as baseline JPEG requires. The TRUE in the
        // start call makes the stream carry its own full set of tables.
        blOk = Check(nId, Run(nId, [&] { LibJPEG_jpeg_set_quality(&cinfo, jpgQualityFromWord(lQuality), TRUE); }),
                     r) &&
               Check(nId, Run(nId, [&] { LibJPEG_jpeg_start_compress(&cinfo, TRUE); }), r);
    }
    if (!blOk)
        jpgReset(pbyId, 0);
    return r;
}

// Repacks one caller's line into R, G, B.
void RepackLine(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, int32_t nStep, const int32_t nOffsets[4])
{
    // nOffsets holds the positions of R, G and B within a source pixel of nStep bytes. The fourth
    // entry is not read, so a pad byte is lost here.
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += nStep, pDst += 3) {
        pDst[0] = pSrc[nOffsets[0]];
        pDst[1] = pSrc[nOffsets[1]];
        pDst[2] = pSrc[nOffsets[2]];
    }
}

QZResult EncoderWriteStrip(uint8_t* pbyId, const uint8_t* pbyBuffer, int32_t lLinesNum, int32_t lBytesPerLine)
{
    if (!jpgLibJPEGHandle)
        return Unbound(pbyId);
    // A strip without lines closes the context and reports success, so the byte is 0 afterwards
    // and the stream cannot be continued.
    if (lLinesNum < 1)
        return Refuse(pbyId, {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS});
    if (lBytesPerLine < 1 || !pbyBuffer) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pbyBuffer=%p, lLinesNum=%d, lBytesPerLine=%d\n",
              static_cast<const void*>(pbyBuffer), lLinesNum, lBytesPerLine);
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }
    if (!pbyId)
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    const int32_t nId = *pbyId;
    if (!IsCoder(nId, LJ_ENCODER)) {
        QZLOG(QZ_LV_API, "Error!!Wrong calling sequence. byId=%d\n", nId);
        return Refuse(pbyId, {QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA});
    }
    jpeg_compress_struct& cinfo = ljJCS[nId];
    const int32_t nStep = BytesPerPixel(lljChannelSeq[nId]);
    // Compared in 64 bits so that the product cannot overflow. A 32-bit image 100 pixels wide
    // needs at least 400 bytes per line; anything beyond that is padding and is skipped.
    if (int64_t(lBytesPerLine) < int64_t(nStep) * cinfo.image_width) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lBytesPerLine=%d\n", lBytesPerLine);
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }

    // Gray and R, G, B lines go to libjpeg as they are; others through one work line.
    const bool blInPlace = lljChannelSeq[nId] <= 1;
    int32_t nOffsets[4] = {};
    uint8_t* pWork = nullptr;
    QZResult r{};
    if (!blInPlace) {
        jpgGetRGBChannelSequence(nStep, int32_t(lljChannelSeq[nId]), nOffsets);
        const uint64_t ulSize = WorkLineSize(cinfo.image_width, 3);
        // One line of room is enough, since lines are repacked and written one at a time. If the
        // allocation fails, r stops the loop before its first pass and the context is reset below.
        pWork = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulSize, 0));
        if (!pWork)
            r = AllocationFailure(ulSize);
    }
    for (int32_t y = 0; r.lMsg == QZ_MSG_SUCCESS && y < lLinesNum; ++y) {
        // With a height of 100 and 90 lines written, a strip of 16 writes 10 lines and leaves out
        // 6, and the status is not changed by this.
        if (lljImagePosY[nId] >= int64_t(cinfo.image_height))
            break;   // surplus lines are dropped
        const uint8_t* pLine = pbyBuffer + int64_t(y) * lBytesPerLine;
        if (!blInPlace)
            RepackLine(pLine, pWork, cinfo.image_width, nStep, nOffsets);
        // JSAMPROW is not const, hence the cast; the compressor only reads the line.
        JSAMPROW row = blInPlace ? const_cast<JSAMPROW>(pLine) : pWork;
        const bool blDone = Run(nId, [&] { LibJPEG_jpeg_write_scanlines(&cinfo, &row, 1); });
        ++lljImagePosY[nId];
        // The result needs no test, because a failure sets r.lMsg and so ends the loop. A warning
        // changes only the status, and the next line follows.
        Check(nId, blDone, r);
    }
    FreeMemoryInternal(pWork);
    if (r.lMsg != QZ_MSG_SUCCESS)
        jpgReset(pbyId, 0);
    return r;
}

// Ends the stream, copies it into the caller's or a new buffer and closes the context, on success
// as well as on failure. The length is written only together with the copied bytes.
QZResult EncoderFinish(uint8_t* pbyId, uint8_t** pbyJFIF, uint64_t* pulJFIFBufferSize)
{
    if (!jpgLibJPEGHandle)
        return Unbound(pbyId);
    if (!pbyJFIF || !pulJFIFBufferSize) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pbyJFIF=%p, pulJFIFBufferSize=%p\n", static_cast<void*>(pbyJFIF),
              static_cast<void*>(pulJFIFBufferSize));
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER});
    }
    if (!pbyId)
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    const int32_t nId = *pbyId;
    // A byte of 0 names no context. The call succeeds and leaves the buffer and the length
    // untouched.
    if (nId == 0)
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    if (!IsCoder(nId, LJ_ENCODER)) {
        QZLOG(QZ_LV_API, "Error!!Illegal image Id: byId=%d\n", nId);
        return Refuse(pbyId, {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA});
    }
    jpeg_compress_struct& cinfo = ljJCS[nId];
    QZResult r{};
    uint8_t* pAllocated = nullptr;
    // At least one line must have been written; otherwise the call fails and the reset below
    // discards the context.
    if (lljImagePosY[nId] == 0 || cinfo.image_height == 0) {
        QZLOG(QZ_LV_API, "Error!!Bad value: ljJCS[byId].image_height=%d\n", int(cinfo.image_height));
        r = {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    } else {
        if (lljImagePosY[nId] < int64_t(cinfo.image_height)) {
            QZLOG(QZ_LV_API, "Warning!!Wrong jpeg length. byId=%d, lljImagePosY[byId]=%d, ljJCS[byId].image_height=%d\n",
                  nId, int(lljImagePosY[nId]), int(cinfo.image_height));
            // jpeg_finish_compress takes the error exit when fewer lines were written than
            // image_height states. With 60 of 100 lines written the field becomes 60, the finish
            // can go through, and the caller gets a warning status.
            cinfo.image_height = JDIMENSION(lljImagePosY[nId]);
            r.lStatus = QZ_STATUS_WRONG_PARAMETER;
        }
        // Finishing also ends the memory destination, which puts the final block and the stream
        // length into the slot. If it fails, the cleanup is left to the reset at the end.
        if (Check(nId, Run(nId, [&] { LibJPEG_jpeg_finish_compress(&cinfo); }), r)) {
            // Destroying frees libjpeg's own pools but not the output block, so the stream can
            // still be copied from pbyljBuffer afterwards.
            const bool blDestroyed = Check(nId, Run(nId, [&] { LibJPEG_jpeg_destroy_compress(&cinfo); }), r);
            std::memset(&cinfo, 0, sizeof cinfo);
            std::memset(&ljJCSErr[nId], 0, sizeof ljJCSErr[nId]);
            // Marking the slot free keeps the reset at the end from ending the destination and
            // destroying the object a second time.
            nljCoderType[nId] = LJ_FREE;
            const uint64_t ulLength = ulljBufferSize[nId];
            if (blDestroyed && ulLength) {
                if (!*pbyJFIF) {
                    // The extra room lets an EXIF segment be added to the stream in place later.
                    pAllocated = static_cast<uint8_t*>(AllocateMemory(nullptr, ulLength + QZ_OUTPUT_SLACK, 0));
                    if (!pAllocated)
                        r = AllocationFailure(ulLength + QZ_OUTPUT_SLACK);
                    *pbyJFIF = pAllocated;
                }
                if (*pbyJFIF) {
                    // No capacity is passed for a buffer the caller supplies, so it must be large
                    // enough for the whole stream.
                    std::memcpy(*pbyJFIF, pbyljBuffer[nId], ulLength);
                    *pulJFIFBufferSize = ulLength;
                }
            }
            ReleaseBuffer(nId);
        }
    }
    if (r.lMsg != QZ_MSG_SUCCESS && pAllocated) {
        FreeMemoryExternal(pAllocated);
        *pbyJFIF = nullptr;
    }
    jpgReset(pbyId, 0);
    return r;
}

// ---------------------------------------------------------------------------
// Decoder

// The output description of an open decoder context by the reporting rules.
QZResult ReportImage(int32_t nId, int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                     int32_t* plResolutionX, int32_t* plResolutionY)
{
    // Output pointers are optional and a null one is skipped. Values stored before a failing check
    // stay in the caller's variables.
    const jpeg_decompress_struct& dinfo = ljJDS[nId];
    if (plBitsPerPixel) {
        // Indexed by the slot's channel sequence, so these are the bits of the lines handed out
        // and not those of the stream. Sequence 4 reports 32 even though the stream has no fourth
        // channel.
        static const int32_t kBits[6] = {8, 24, 32, 24, 32, 32};
        const int64_t llSeq = lljChannelSeq[nId];
        if (llSeq < 0 || llSeq > 5) {
            QZLOG(QZ_LV_API, "Error!!Unsupported image: plBitsPerPixel[0]=%d\n", -1);
            return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
        }
        *plBitsPerPixel = kBits[llSeq];
    }
    if (plWidth) {
        *plWidth = int32_t(dinfo.output_width);
        if (*plWidth < 1) {
            QZLOG(QZ_LV_API, "Error!!Unsupported image: plWidth[0]=%d\n", *plWidth);
            return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
        }
    }
    if (plHeight) {
        *plHeight = int32_t(dinfo.output_height);
        if (*plHeight < 1) {
            QZLOG(QZ_LV_API, "Error!!Unsupported image: plHeight[0]=%d\n", *plHeight);
            return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
        }
    }
    // The resolution is reported only when both pointers are given. Unit 2 is dots per centimetre:
    // 118 gives 118 x 2.54 + 0.5 = 300.22, stored as 300. Under any other unit the caller's values
    // stay unchanged.
    if (plResolutionX && plResolutionY) {
        if (dinfo.density_unit == 1) {
            *plResolutionX = dinfo.X_density;
            *plResolutionY = dinfo.Y_density;
        } else if (dinfo.density_unit == 2) {
            *plResolutionX = int32_t(dinfo.X_density * 2.54 + 0.5);
            *plResolutionY = int32_t(dinfo.Y_density * 2.54 + 0.5);
        }
    }
    return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
}

// Opens a context, reads the header and starts decompression, so that the strip calls can fetch
// lines at once. As in the encoder, steps are chained through blOk and a failure leads to a single
// reset.
QZResult DecoderInitialize(uint8_t* pbyId, const uint8_t* pbyJFIF, uint64_t ulJFIFSize, int32_t lChannelSeq,
                           int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight, int32_t* plResolutionX,
                           int32_t* plResolutionY)
{
    if (!jpgLibJPEGHandle)
        return Unbound(pbyId);
    // The upper limit keeps the later sum of stream size and slack from wrapping around.
    if (!pbyJFIF || ulJFIFSize == 0 || ulJFIFSize > ULONG_MAX - QZ_OUTPUT_SLACK) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pbyJFIF=%p, ulJFIFSize=%llu\n", static_cast<const void*>(pbyJFIF),
              static_cast<unsigned long long>(ulJFIFSize));
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }
    if (lChannelSeq < 0 || lChannelSeq > 5) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lChannelSeq=%d\n", lChannelSeq);
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }
    QZResult r = OpenSlot(pbyId, LJ_DECODER);
    if (r.lMsg != QZ_MSG_SUCCESS)
        return r;
    const int32_t nId = *pbyId;
    jpeg_decompress_struct& dinfo = ljJDS[nId];
    // A private copy with zeroed room behind the stream.
    const uint64_t ulCopy = ulJFIFSize + QZ_OUTPUT_SLACK;
    // Because the context reads from its own copy, the caller may release the stream after this
    // call while strips are still to be read.
    pbyljFirstBuffer[nId] = static_cast<uint8_t*>(AllocateMemory(nullptr, ulCopy, 0));
    bool blOk = pbyljFirstBuffer[nId] != nullptr;
    if (!blOk) {
        r = AllocationFailure(ulCopy);
    } else {
        std::memcpy(pbyljFirstBuffer[nId], pbyJFIF, ulJFIFSize);
        std::memset(pbyljFirstBuffer[nId] + ulJFIFSize, 0, QZ_OUTPUT_SLACK);
        pbyljBuffer[nId] = pbyljFirstBuffer[nId];
        ulljBufferSize[nId] = ulJFIFSize;
        blOk = Check(nId, Run(nId, [&] {
                         // The error manager comes first because the create call may already
                         // report through it. The memory source can be attached only to a created
                         // object.
                         dinfo.err = MakeErrorManager(&ljJDSErr[nId]);
                         LibJPEG_jpeg_CreateDecompress(&dinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
                     }),
                     r) &&
               Check(nId, Run(nId, [&] { LibJPEG_jpeg_mem_src(&dinfo, pbyljBuffer[nId], ulljBufferSize[nId]); }),
                     r);
    }
    // Fallback pair for a header or start call that is abandoned without a recorded message; a
    // recorded one takes precedence in Check.
    const QZResult wrongFormat{QZ_MSG_CODEC, QZ_STATUS_WRONG_PARAMETER};
    if (blOk) {
        int nHeader = 0;
        // TRUE demands an image, so a stream that holds only tables is an error.
        blOk = Check(nId, Run(nId, [&] { nHeader = LibJPEG_jpeg_read_header(&dinfo, TRUE); }), r, wrongFormat);
        if (blOk && nHeader != JPEG_HEADER_OK) {
            r = wrongFormat;
            blOk = false;
        }
        if (!blOk)
            QZLOG(QZ_LV_API, "Error!!Wrong jpeg format.\n");
    }
    if (blOk) {
        // The output colour space can be chosen only between reading the header, which sets a
        // default, and starting decompression, which fixes the output format.
        if (dinfo.num_components == 1) {
            dinfo.out_color_space = JCS_GRAYSCALE;
        } else if (dinfo.num_components == 3 || dinfo.num_components == 4) {
            dinfo.out_color_space = JCS_RGB;
        } else {
            QZLOG(QZ_LV_API, "Error!!Unsupported jpeg format.\n");
            r = {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
            blOk = false;
        }
    }
    if (blOk) {
        boolean bStarted = FALSE;
        blOk = Check(nId, Run(nId, [&] { bStarted = LibJPEG_jpeg_start_decompress(&dinfo); }), r, wrongFormat);
        if (blOk && !bStarted) {
            r = wrongFormat;
            blOk = false;
        }
        if (!blOk)
            QZLOG(QZ_LV_API, "Error!!Wrong jpeg format.\n");
    }
    if (blOk && dinfo.data_precision != 8) {
        QZLOG(QZ_LV_API, "Error!!Unsupported jpeg format.\n");
        r = {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
        blOk = false;
    }
    // output_width and output_height are final only once decompression has started, so they are
    // checked here and not after the header.
    if (blOk && (dinfo.output_width == 0 || dinfo.output_height == 0)) {
        QZLOG(QZ_LV_API, "Error!!Wrong jpeg image size.\n");
        r = {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
        blOk = false;
    }
    if (blOk) {
        // Gray output is always sequence 0, whatever the caller asked for. Three components of 8
        // bits give 24, where a request of 0 becomes sequence 1 (R, G, B) and any other request is
        // kept.
        const int32_t nBits = dinfo.data_precision * dinfo.output_components;
        if (nBits == 8) {
            lljChannelSeq[nId] = 0;
        } else if (lChannelSeq != 0) {
            lljChannelSeq[nId] = lChannelSeq;
        } else if (nBits == 24) {
            lljChannelSeq[nId] = 1;
        } else {
            QZLOG(QZ_LV_API, "Error!!Unsupported image: lBitsPerPixel=%d\n", nBits);
            r = {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
            blOk = false;
        }
    }
    if (blOk) {
        // Must follow the choice of the sequence, from which the reported bits are taken.
        const QZResult report = ReportImage(nId, plBitsPerPixel, plWidth, plHeight, plResolutionX, plResolutionY);
        if (report.lMsg != QZ_MSG_SUCCESS) {
            r = report;
            blOk = false;
        }
    }
    if (!blOk)
        jpgReset(pbyId, 0);
    return r;
}

// Spreads one line of R, G, B into the caller's pixel layout, pad bytes 0.
void SpreadLine(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, int32_t nStep, const int32_t nOffsets[4])
{
    // The reverse of RepackLine: nOffsets gives the place of R, G, B and, in 4-byte pixels, of the
    // pad byte within a destination pixel.
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += nStep) {
        if (nStep == 4)
            pDst[nOffsets[3]] = 0;
        pDst[nOffsets[0]] = pSrc[0];
        pDst[nOffsets[1]] = pSrc[1];
        pDst[nOffsets[2]] = pSrc[2];
    }
}

// Decodes the next lines into the caller's buffer or a new one. It starts at the slot's line
// position, so strips can be read in order only. The context stays open after the last line until
// a finish or reset.
QZResult DecoderReadStrip(uint8_t* pbyId, uint8_t** pbyBuffer, int32_t lLinesNum, int32_t lBytesPerLine)
{
    if (!jpgLibJPEGHandle)
        return Unbound(pbyId);
    if (lBytesPerLine < 1 || !pbyBuffer) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pbyBuffer=%p, lLinesNum=%d, lBytesPerLine=%d\n",
              static_cast<void*>(pbyBuffer), lLinesNum, lBytesPerLine);
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }
    if (!pbyId)
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    const int32_t nId = *pbyId;
    if (!IsCoder(nId, LJ_DECODER)) {
        QZLOG(QZ_LV_API, "Error!!Wrong calling sequence. byId=%d\n", nId);
        return Refuse(pbyId, {QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA});
    }
    jpeg_decompress_struct& dinfo = ljJDS[nId];
    const int64_t llLeft = int64_t(dinfo.output_height) - lljImagePosY[nId];
    int64_t llLines = lLinesNum > 0 ? lLinesNum : lljImagePosY[nId] == 0 ? int64_t(dinfo.output_height) : 0;
    if (llLines > llLeft)
        llLines = llLeft;
    // With nothing to read the call succeeds, the context stays open, and a null *pbyBuffer stays
    // null.
    if (llLines <= 0)
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    const int64_t llSeq = lljChannelSeq[nId];
    if (llSeq < 0 || llSeq > 5) {
        QZLOG(QZ_LV_API, "Error!!Unsupported image: lljChannelSeq[byId]=%d\n", int(llSeq));
        return Refuse(pbyId, {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA});
    }
    if (dinfo.output_components == 1 && llSeq != 0) {
        QZLOG(QZ_LV_API, "Error!!Unsupported image: lBitsPerPixel=%d\n", 8);
        return Refuse(pbyId, {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA});
    }
    const int32_t nStep = BytesPerPixel(llSeq);
    // Lines may be longer than the pixels need, but not shorter, or a line would run into the next
    // one.
    if (int64_t(lBytesPerLine) < int64_t(nStep) * dinfo.output_width) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lBytesPerLine=%d\n", lBytesPerLine);
        return Refuse(pbyId, {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER});
    }

    QZResult r{};
    uint8_t* pAllocated = nullptr;
    if (!*pbyBuffer) {
        // Zeroed: lines that a short stream leaves unread hold no old memory.
        const uint64_t ulSize = uint64_t(llLines) * uint64_t(lBytesPerLine);
        pAllocated = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize, QZ_MEM_ZERO));
        if (!pAllocated)
            return Refuse(pbyId, AllocationFailure(ulSize));
        *pbyBuffer = pAllocated;
    }
    // Sequences 0 and 1 match what libjpeg delivers, so it decodes straight into the caller's
    // line. The others go through a work line and SpreadLine.
    const bool blInPlace = llSeq <= 1;
    int32_t nOffsets[4] = {};
    uint8_t* pWork = nullptr;
    if (!blInPlace) {
        jpgGetRGBChannelSequence(nStep, int32_t(llSeq), nOffsets);
        const uint64_t ulSize = WorkLineSize(dinfo.output_width, dinfo.output_components);
        pWork = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulSize, 0));
        if (!pWork)
            r = AllocationFailure(ulSize);
    }
    for (int64_t y = 0; r.lMsg == QZ_MSG_SUCCESS && y < llLines; ++y) {
        uint8_t* pLine = *pbyBuffer + y * lBytesPerLine;
        JSAMPROW row = blInPlace ? pLine : pWork;
        // Declared outside the lambda so that the count is still available after Run returns.
        JDIMENSION nRead = 0;
        const bool blDone = Run(nId, [&] { nRead = LibJPEG_jpeg_read_scanlines(&dinfo, &row, 1); });
        // The call returned without delivering a line. The strip ends early with a warning status,
        // earlier lines remain valid, and the position does not advance.
        if (blDone && nRead != 1) {
            QZLOG(QZ_LV_API, "Warning!!Wrong jpeg length.\n");
            r.lStatus = QZ_STATUS_WRONG_PARAMETER;
            // Called to pick up and clear the recorded codes; a status recorded by a callback
            // replaces the one set just above.
            Check(nId, true, r);
            break;
        }
        ++lljImagePosY[nId];
        // The work line is spread only after a successful read, so the contents of a failed line
        // do not reach the caller's buffer.
        if (Check(nId, blDone, r, {QZ_MSG_CODEC, QZ_STATUS_WRONG_PARAMETER}) && !blInPlace)
            SpreadLine(pWork, pLine, dinfo.output_width, nStep, nOffsets);
    }
    FreeMemoryInternal(pWork);
    if (r.lMsg != QZ_MSG_SUCCESS) {
        // Only a block allocated by this call is released. A buffer supplied by the caller stays,
        // with the lines decoded so far in it.
        if (pAllocated) {
            FreeMemoryExternal(pAllocated);
            *pbyBuffer = nullptr;
        }
        jpgReset(pbyId, 0);
    }
    return r;
}

// Closes a decoder whose lines have all been read. With lines left, jpeg_finish_decompress takes
// the error exit and this call reports a failure, so a decoder given up early is better closed
// with jpgReset. The byte is cleared in both cases.
QZResult DecoderFinish(uint8_t* pbyId)
{
    if (!jpgLibJPEGHandle)
        return Unbound(pbyId);
    if (!pbyId)
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    const int32_t nId = *pbyId;
    if (nId == 0)
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    if (!IsCoder(nId, LJ_DECODER)) {
        QZLOG(QZ_LV_API, "Error!!Illegal image Id: byId=%d\n", nId);
        return Refuse(pbyId, {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA});
    }
    jpeg_decompress_struct& dinfo = ljJDS[nId];
    QZResult r{};
    boolean bFinished = FALSE;
    const bool blDone = Run(nId, [&] { bFinished = LibJPEG_jpeg_finish_decompress(&dinfo); });
    if (Check(nId, blDone, r)) {
        // A FALSE result means that the library did not reach the end of the stream; the reset
        // below then destroys the object.
        if (!bFinished) {
            QZLOG(QZ_LV_API, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void*>(pbyId));
            r = {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
        } else if (Check(nId, Run(nId, [&] { LibJPEG_jpeg_destroy_decompress(&dinfo); }), r)) {
            std::memset(&dinfo, 0, sizeof dinfo);
            std::memset(&ljJDSErr[nId], 0, sizeof ljJDSErr[nId]);
            ReleaseBuffer(nId);
            // As in the encoder, a free slot keeps the following reset from destroying the object
            // again.
            nljCoderType[nId] = LJ_FREE;
            lljImagePosY[nId] = 0;
        }
    }
    jpgReset(pbyId, 0);
    return r;
}

QZResult DecoderGetImageInfo(uint8_t* pbyId, const uint8_t* pbyJFIF, uint64_t ulJFIFSize, int32_t* plBitsPerPixel,
                             int32_t* plWidth, int32_t* plHeight, int32_t* plResolutionX, int32_t* plResolutionY)
{
    // Null is passed so that the caller's byte and context are left alone; a query does not close
    // a context even when it fails.
    if (!jpgLibJPEGHandle)
        return Unbound(nullptr);
    if (!pbyId || *pbyId > QZJPG_MAX_ID || (*pbyId && !IsCoder(*pbyId, LJ_DECODER))) {
        QZLOG(QZ_LV_API, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void*>(pbyId));
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    }
    // With an open context the description comes from its slot, and the stream arguments are
    // ignored.
    if (*pbyId)
        return ReportImage(*pbyId, plBitsPerPixel, plWidth, plHeight, plResolutionX, plResolutionY);
    if (!pbyJFIF || ulJFIFSize == 0) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pbyJFIF=%p, ulJFIFSize=%llu\n", static_cast<const void*>(pbyJFIF),
              static_cast<unsigned long long>(ulJFIFSize));
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    }
    // A temporary context: its header is all that is read, so it is closed
    // by a reset rather than finished.
    uint8_t byTemporary = 0;
    // Sequence 0 asks for the natural layout, so gray is described with 8 bits and colour with 24.
    const QZResult r = DecoderInitialize(&byTemporary, pbyJFIF, ulJFIFSize, 0, plBitsPerPixel, plWidth, plHeight,
                                         plResolutionX, plResolutionY);
    jpgReset(&byTemporary, 0);
    return r;
}

std::mutex mJPGLibLock;

} // namespace

// ---------------------------------------------------------------------------
// Binding

long jpgLibJPEGLoadLibrary(const char* pszPath, long* pStatus)
{
    // Failing to load is not an error here: message and status report success in every case, and
    // jpgQZIsLibJPEGLoaded tells whether the library is bound.
    if (pStatus)
        *pStatus = QZ_STATUS_SUCCESS;
    // A second load while the library is bound changes nothing, even if it names another path.
    if (jpgLibJPEGHandle || !pszPath)
        return QZ_MSG_SUCCESS;
    jpgLibJPEGFreeLibrary();
    void* pHandle = dlopen(pszPath, RTLD_LAZY);
    if (!pHandle) {
        QZLOG(QZ_LV_API, "Warning!!Load libjpeg library failed! %s\n", pszPath);
        return QZ_MSG_SUCCESS;
    }
    // Stored before the lookup so that jpgLibJPEGFreeLibrary can close the handle if a function is
    // not found.
    jpgLibJPEGHandle = pHandle;
    if (LookUpFunctions(pHandle)) {
        QZLOG(QZ_LV_API, "Load libjpeg library success. %s\n", pszPath);
    } else {
        QZLOG(QZ_LV_API, "Warning!!Load libjpeg functions failed! %s\n", pszPath);
        jpgLibJPEGFreeLibrary();
    }
    return QZ_MSG_SUCCESS;
}

// Contexts should be reset before this call, because ResetSlot can destroy their libjpeg objects
// only while the functions are bound. Without a handle the call just clears the pointers, so it
// may be repeated.
long jpgLibJPEGFreeLibrary()
{
    if (jpgLibJPEGHandle)
        dlclose(jpgLibJPEGHandle);
    ClearBinding();
    return QZ_MSG_SUCCESS;
}

int32_t jpgQZIsLibJPEGLoaded() { return jpgLibJPEGHandle ? 1 : 0; }

int32_t jpgLibJPEGGetLibraryFileName(char* pszBuffer, int32_t lSize)
{
    // The size includes the terminating zero: the name has 13 characters, so 14 bytes are enough,
    // while 13 give an empty string and the result 0.
    if (pszBuffer && lSize >= int32_t(sizeof kLibJPEGFileName)) {
        std::memcpy(pszBuffer, kLibJPEGFileName, sizeof kLibJPEGFileName);
        return 1;
    }
    if (pszBuffer && lSize > 0)
        pszBuffer[0] = '\0';
    return 0;
}

// With lOff 0 it only reads the switch. Any other value turns the switch off, and exchange lets
// just the first such call write the warning, even when several threads arrive together. Nothing
// sets the switch back to 1.
int32_t jpgDoRunLibJPEG(int32_t lOff)
{
    if (lOff && nDoLibJPEG.exchange(0)) {
        QZLOG(QZ_LV_API, "Warning!!LibJPEG throws exception.\n");
        return 0;
    }
    return nDoLibJPEG.load();
}

// ---------------------------------------------------------------------------
// Contexts

long jpgAssign(uint8_t* pbyImageId, long* pStatus)
{
    if (!pbyImageId)
        return jpgHandOut(jpgGetQZResult(QZ_ERR_PARAMETER), pStatus);
    // Whatever context the byte still names is closed before its id is overwritten.
    jpgReset(pbyImageId, 0);
    int32_t nId = 0;
    const int32_t rc = jpgAssignImageId(&nId);
    // Running out of ids gets a pair of its own; other negative codes are translated by
    // jpgGetQZResult.
    if (rc == QZ_ERR_BUSY)
        return jpgHandOut({QZ_MSG_GENERAL, QZ_STATUS_WRONG_PARAMETER}, pStatus);
    if (rc < 0)
        return jpgHandOut(jpgGetQZResult(rc), pStatus);
    *pbyImageId = static_cast<uint8_t>(nId);
    return jpgHandOut({QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS}, pStatus);
}

// Closes the context named by the byte, or all of them when lAll is set, in which case the byte
// may be null. It clears the libjpeg slot and then resets the own codec with the same id.
long jpgReset(uint8_t* pbyImageId, int32_t lAll)
{
    if (!lAll && !pbyImageId)
        return QZ_MSG_SUCCESS;
    // Read before the flag is set below, so the very first reset only clears the tables.
    const bool blHasReset = nljLibraryHasReset.load() == 1;
    int32_t nId = lAll ? QZJPG_ALL_IDS : *pbyImageId;
    if (lAll) {
        for (int32_t i = 1; i <= QZJPG_MAX_ID; ++i)
            ResetSlot(i, blHasReset);
    } else if (IsLegalId(nId)) {
        ResetSlot(nId, blHasReset);
    }
    nljLibraryHasReset = 1;
    // Comes after the slot has been cleared, so the id is passed on only when its libjpeg state is
    // gone.
    QZJPGResetJpeg(&nId);
    if (pbyImageId)
        *pbyImageId = 0;
    if (lAll)
        QZLOG(QZ_LV_DETAIL, "LIBJPEG_VERSION=%d\n", JPEG_LIB_VERSION);
    return QZ_MSG_SUCCESS;
}

// This and the following entry points add no logic: the pair from the internal function goes to
// jpgHandOut together with pStatus.
long jpgLibJPEGEncoderInitialize(uint8_t* pbyId, int32_t lQuality, int32_t lChannelSeq, int32_t lBitsPerPixel,
                                 int32_t lWidth, int32_t lHeight, int32_t lResolutionX, int32_t lResolutionY,
                                 long* pStatus)
{
    return jpgHandOut(EncoderInitialize(pbyId, lQuality, lChannelSeq, lBitsPerPixel, lWidth, lHeight, lResolutionX,
                                        lResolutionY),
                      pStatus);
}

long jpgLibJPEGEncoderWriteStrip(uint8_t* pbyId, const uint8_t* pbyBuffer, int32_t lLinesNum, int32_t lBytesPerLine,
                                 long* pStatus)
{
    return jpgHandOut(EncoderWriteStrip(pbyId, pbyBuffer, lLinesNum, lBytesPerLine), pStatus);
}

long jpgLibJPEGEncoderFinish(uint8_t* pbyId, uint8_t** pbyJFIF, uint64_t* pulJFIFBufferSize, long* pStatus)
{
    return jpgHandOut(EncoderFinish(pbyId, pbyJFIF, pulJFIFBufferSize), pStatus);
}

long jpgLibJPEGDecoderInitialize(uint8_t* pbyId, const uint8_t* pbyJFIF, uint64_t ulJFIFSize, int32_t lChannelSeq,
                                 int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                                 int32_t* plResolutionX, int32_t* plResolutionY, long* pStatus)
{
    return jpgHandOut(DecoderInitialize(pbyId, pbyJFIF, ulJFIFSize, lChannelSeq, plBitsPerPixel, plWidth, plHeight,
                                        plResolutionX, plResolutionY),
                      pStatus);
}

long jpgLibJPEGDecoderReadStrip(uint8_t* pbyId, uint8_t** pbyBuffer, int32_t lLinesNum, int32_t lBytesPerLine,
                                long* pStatus)
{
    return jpgHandOut(DecoderReadStrip(pbyId, pbyBuffer, lLinesNum, lBytesPerLine), pStatus);
}

long jpgLibJPEGDecoderFinish(uint8_t* pbyId, long* pStatus) { return jpgHandOut(DecoderFinish(pbyId), pStatus); }

long jpgLibJPEGDecoderGetImageInfo(uint8_t* pbyId, const uint8_t* pbyJFIF, uint64_t ulJFIFSize,
                                   int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                                   int32_t* plResolutionX, int32_t* plResolutionY, long* pStatus)
{
    return jpgHandOut(DecoderGetImageInfo(pbyId, pbyJFIF, ulJFIFSize, plBitsPerPixel, plWidth, plHeight,
                                          plResolutionX, plResolutionY),
                      pStatus);
}

// Returns 0 once all lines are read, the point at which jpgLibJPEGDecoderFinish can succeed, and
// -1 when the id names no open decoder.
int32_t jpgLibJPEGDecoderLinesLeft(uint8_t byId)
{
    if (!IsCoder(byId, LJ_DECODER))
        return -1;
    return int32_t(int64_t(ljJDS[byId].output_height) - lljImagePosY[byId]);
}

// ---------------------------------------------------------------------------
// Start, end, lock. The own codec's lock and mJPGLibLock are plain mutexes
// that live for the process, so there is nothing to create or destroy: a
// lock destroyed while held cannot happen.

long jpgInitialize() { return QZ_MSG_SUCCESS; }

long jpgTerminate() { return QZ_MSG_SUCCESS; }

// The mutex is not recursive, so a thread that already holds it must pass a nonzero lSkip. The
// matching jpgUnlock needs the same choice and must run on the same thread.
void jpgLock(int32_t lSkip)
{
    if (!lSkip)
        mJPGLibLock.lock();
}

void jpgUnlock(int32_t lSkip)
{
    if (!lSkip)
        mJPGLibLock.unlock();
}
