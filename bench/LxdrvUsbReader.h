// lxdrv's USB transport behind one C entry, built as a module of its own: a
// program that also holds lxlld's transport (the same class names, IoObject
// and CUsbIO, with other layouts) loads it with dlopen and reads image blocks
// through it. Nothing else leaves the module.
#pragma once

#include <cstdint>

extern "C" {

struct LxdrvUsbReader;

struct LxdrvUsbReaderCalls {
    // lxdrv's CUsbIO open on the device of these ids and serial; null when it cannot be opened.
    LxdrvUsbReader* (*Open)(uint16_t wVendorID, uint16_t wProductID, const char* pszSerial);
    // One image block of the front side. False at an end of page (the block is still data) or a fault.
    bool (*ReadImage)(LxdrvUsbReader* pReader, void* pBlock, uint32_t dwSize, uint32_t* pdwValid);
    void (*Close)(LxdrvUsbReader* pReader);
};

const LxdrvUsbReaderCalls* LxdrvUsbReaderEntry(void);
}

constexpr const char* kLxdrvUsbReaderEntry = "LxdrvUsbReaderEntry";
