/* A stand-in "libjpeg-turbo.so" for the fallback tests. It forwards the bound
 * functions to the system's libjpeg-turbo and, when LX_STUB_FAULT holds
 * "function:code:n", makes the n-th call of that function fail through the
 * object's error exit with the libjpeg message code. It counts what happens
 * to the object afterwards: further calls, and whether it was destroyed.
 * Built without jpeg_stdio_src (LX_STUB_WITHOUT_STDIO_SRC) it is a library
 * that lacks one function. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#define LX_STUB_EXPORT __attribute__((visibility("default")))

/* Exported so that a test can read them by name. Nothing here sets them back to 0, so they add up
   over the life of the process. */
LX_STUB_EXPORT int lxstub_calls_after_fault = 0;
LX_STUB_EXPORT int lxstub_destroys_after_fault = 0;
LX_STUB_EXPORT int lxstub_faults = 0;

/* Address of the object that was made to fail, kept until it is destroyed. There is one slot: a
   later fault on another object replaces it. */
static void* pFaulted = NULL;
static int nCalls = 0;
static char szLastFault[128];

static void* Real(const char* pszName)
{
    /* Static, so the library is opened once. RTLD_LOCAL keeps its names out of the global scope,
       and dlsym on this handle finds its functions instead of the wrappers of the same name here. */
    static void* pHandle = NULL;
    if (!pHandle)
        pHandle = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL);
    void* p = pHandle ? dlsym(pHandle, pszName) : NULL;
    if (!p)
        abort();
    return p;
}

/* Every call on an object: counted after its fault, and the fault itself. */
static void Enter(const char* pszName, void* pObject)
{
    if (pObject && pObject == pFaulted)
        ++lxstub_calls_after_fault;
    const char* pszFault = getenv("LX_STUB_FAULT");
    char szName[64];
    int nCode = 0, nAt = 0;
    /* All three fields must parse; the width 63 leaves room for the terminator in szName. With the
       variable unset, malformed or naming another function, the call goes through and is not
       counted in nCalls. */
    if (!pszFault || sscanf(pszFault, "%63[^:]:%d:%d", szName, &nCode, &nAt) != 3 || strcmp(szName, pszName))
        return;
    /* nCalls runs over all objects together. Giving the same text again does not restart it; only
       a changed text does. */
    if (strncmp(szLastFault, pszFault, sizeof szLastFault)) {
        /* a new fault counts its calls from the start */
        strncpy(szLastFault, pszFault, sizeof szLastFault - 1);
        nCalls = 0;
    }
    /* With n = 2 the first call makes nCalls 1 and passes, the second makes it 2 and fails, the
       third makes it 3 and passes again. */
    if (++nCalls != nAt)
        return;
    j_common_ptr pCommon = (j_common_ptr)pObject;
    pFaulted = pObject;
    ++lxstub_faults;
    /* An error_exit handler does not return by libjpeg's rules, it usually leaves by longjmp. So
       the bookkeeping is done before it, and the real function behind the wrapper is not reached. */
    pCommon->err->msg_code = nCode;
    pCommon->err->error_exit(pCommon);
}

static void Destroyed(void* pObject)
{
    /* Has to run before Enter in the destroy wrappers: with pFaulted cleared, the destroy itself
       is not counted as a call after the fault, nor are calls on a new object at the same address. */
    if (pObject && pObject == pFaulted) {
        ++lxstub_destroys_after_fault;
        pFaulted = NULL;
    }
}

/* The cast takes its type from the declaration in jpeglib.h, so a wrapper's arguments are checked
   against the real prototype. */
#define LX_REAL(name) ((__typeof__(&name))Real(#name))

LX_STUB_EXPORT struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err)
{
    /* Receives an error manager and no codec object, so there is no error exit to go through and
       Enter is left out. */
    return LX_REAL(jpeg_std_error)(err);
}

LX_STUB_EXPORT void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t structsize)
{
    /* The real create goes first, unlike in the other wrappers: it clears and sets up the struct,
       so an injected fault meets an object that can be destroyed. */
    LX_REAL(jpeg_CreateCompress)(cinfo, version, structsize);
    Enter("jpeg_CreateCompress", cinfo);
}

LX_STUB_EXPORT void jpeg_stdio_dest(j_compress_ptr cinfo, FILE* outfile)
{
    Enter("jpeg_stdio_dest", cinfo);
    LX_REAL(jpeg_stdio_dest)(cinfo, outfile);
}

LX_STUB_EXPORT void jpeg_set_defaults(j_compress_ptr cinfo)
{
    Enter("jpeg_set_defaults", cinfo);
    LX_REAL(jpeg_set_defaults)(cinfo);
}

LX_STUB_EXPORT void jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean force_baseline)
{
    Enter("jpeg_set_quality", cinfo);
    LX_REAL(jpeg_set_quality)(cinfo, quality, force_baseline);
}

LX_STUB_EXPORT void jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables)
{
    Enter("jpeg_start_compress", cinfo);
    LX_REAL(jpeg_start_compress)(cinfo, write_all_tables);
}

LX_STUB_EXPORT JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines)
{
    Enter("jpeg_write_scanlines", cinfo);
    return LX_REAL(jpeg_write_scanlines)(cinfo, scanlines, num_lines);
}

LX_STUB_EXPORT void jpeg_finish_compress(j_compress_ptr cinfo)
{
    Enter("jpeg_finish_compress", cinfo);
    LX_REAL(jpeg_finish_compress)(cinfo);
}

LX_STUB_EXPORT void jpeg_destroy_compress(j_compress_ptr cinfo)
{
    Destroyed(cinfo);
    Enter("jpeg_destroy_compress", cinfo);
    LX_REAL(jpeg_destroy_compress)(cinfo);
}

LX_STUB_EXPORT void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize)
{
    LX_REAL(jpeg_CreateDecompress)(cinfo, version, structsize);
    Enter("jpeg_CreateDecompress", cinfo);
}

#ifndef LX_STUB_WITHOUT_STDIO_SRC
LX_STUB_EXPORT void jpeg_stdio_src(j_decompress_ptr cinfo, FILE* infile)
{
    Enter("jpeg_stdio_src", cinfo);
    LX_REAL(jpeg_stdio_src)(cinfo, infile);
}
#endif

LX_STUB_EXPORT int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image)
{
    Enter("jpeg_read_header", cinfo);
    return LX_REAL(jpeg_read_header)(cinfo, require_image);
}

LX_STUB_EXPORT boolean jpeg_start_decompress(j_decompress_ptr cinfo)
{
    Enter("jpeg_start_decompress", cinfo);
    return LX_REAL(jpeg_start_decompress)(cinfo);
}

LX_STUB_EXPORT JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines)
{
    Enter("jpeg_read_scanlines", cinfo);
    return LX_REAL(jpeg_read_scanlines)(cinfo, scanlines, max_lines);
}

LX_STUB_EXPORT boolean jpeg_finish_decompress(j_decompress_ptr cinfo)
{
    Enter("jpeg_finish_decompress", cinfo);
    return LX_REAL(jpeg_finish_decompress)(cinfo);
}

LX_STUB_EXPORT void jpeg_destroy_decompress(j_decompress_ptr cinfo)
{
    Destroyed(cinfo);
    Enter("jpeg_destroy_decompress", cinfo);
    LX_REAL(jpeg_destroy_decompress)(cinfo);
}

LX_STUB_EXPORT void jpeg_mem_dest(j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize)
{
    Enter("jpeg_mem_dest", cinfo);
    LX_REAL(jpeg_mem_dest)(cinfo, outbuffer, outsize);
}

LX_STUB_EXPORT void jpeg_mem_src(j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize)
{
    Enter("jpeg_mem_src", cinfo);
    LX_REAL(jpeg_mem_src)(cinfo, inbuffer, insize);
}
