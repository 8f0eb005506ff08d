// Both builds of libmobudrv.so as a host loads them: the exported globals with
// their sizes and first values, each build's device search, and the library's
// own calls of the helpers a host defines as well.
#include "SimClassicDevice.h"
#include "SimUsb.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using lxsim::Bytes;

// The host's own helpers under the library's names: the library must never call them.
static int g_iHostCalls = 0;
// Default visibility matters here: the dynamic linker searches the executable before a library
// loaded with dlopen, so a library call left open to outside binding could land in this function.
// The counter records such a call.
extern "C" __attribute__((visibility("default"))) bool DoIo(unsigned char*, unsigned char*, uint32_t, uint32_t, unsigned char)
{
    ++g_iHostCalls;
    return false;
}
extern "C" __attribute__((visibility("default"))) bool ProcessSense()
{
    ++g_iHostCalls;
    return true;
}
extern "C" __attribute__((visibility("default"))) bool Initialize()
{
    ++g_iHostCalls;
    return false;
}

namespace {

struct Build {
    const char* pszPath;
    uint16_t wProductID;
};
// The order matters to the USB test, which plugs devices[i] with the product ID of kBuilds[i] and
// expects that build to find it.
const Build kBuilds[] = {{MOBUDRV_2AA9_LIBRARY, 0x2AA9}, {MOBUDRV_1A2A_LIBRARY, 0x1A2A}};

// Holds one loaded build for the length of a scope. RTLD_NOW makes an unresolved function fail at
// the load instead of at its first call, and RTLD_LOCAL keeps the exports of one build from
// serving the other. p is null after a failed load, and the tests assert on it before looking up
// names, since glibc takes a null handle as a search of the host's own symbols.
struct Library {
    explicit Library(const char* pszPath) : p(dlopen(pszPath, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (p)
            dlclose(p);
    }
    // T may be an object or a function type: Sym<bool()> yields a pointer to a function returning
    // bool. The type is not checked against the library, and an unknown name gives null.
    template <class T>
    T* Sym(const char* pszName) const
    {
        return reinterpret_cast<T*>(dlsym(p, pszName));
    }
    void* p;
};

// The size the library's symbol table gives the object.
size_t SymbolSize(void* pAddress)
{
    // dlsym returns an address without a size, so dladdr1 is asked for the ELF symbol entry behind
    // that address. A failed lookup returns 0, which matches no row of the table and so fails the
    // comparison.
    Dl_info info;
    void* pEntry = nullptr;
    if (!dladdr1(pAddress, &info, &pEntry, RTLD_DL_SYMENT) || !pEntry)
        return 0;
    return static_cast<const ElfW(Sym)*>(pEntry)->st_size;
}

struct GlobalCase {
    const char* pszName;
    size_t size;
    Bytes first;   // the first bytes of the first value; the rest is zero
};

// The terminator is left out because the zero fill of the expected value supplies it:
// "mobuDll.txt" has 11 characters in an object of 12 bytes.
Bytes Text(const char* psz)
{
    return Bytes(psz, psz + std::strlen(psz));
}

} // namespace

TEST(MobuDlopenTest, EachGlobalHasItsSizeAndFirstValue)
{
    const float fOne = 1.0f;
    Bytes one(4);
    // Copying the float gives its bytes in the machine's own order, which the library in the same
    // process shares.
    std::memcpy(one.data(), &fOne, 4);
    const GlobalCase cases[] = {
        {"gErrCode", 4, {}}, {"gApplicationType", 1, {}}, {"gModelType", 4, {}}, {"scale", 4, one},
        {"wiaflag", 4, {}}, {"OldParam", 69, {}}, {"NewParam", 69, {}}, {"sacdimension", 33, {}},
        {"InquiryData", 165, {}}, {"MyInquiryData", 165, {}}, {"scannermaxwidth", 4, {}}, {"MaxSizeRead", 4, {}},
        {"OverScanFlag", 4, {}}, {"SenseData", 22, {}}, {"pLxLibUsb", 32, {}}, {"bitTrueGray", 1, {}},
        {"bitOneChanelGray", 1, {}}, {"bitBW", 1, {}}, {"bitHafltone", 1, {}}, {"bitCrop", 1, {}},
        {"bitUserCancel", 1, {}}, {"lScanFlag", 8, {}}, {"blThread", 1, {}}, {"threadScanImage", 8, {}},
        {"threadIdScanImage", 8, {}}, {"Imagesize", 4, {}}, {"Buffersize", 4, {}}, {"Bufferline", 4, {}},
        {"dwBytesperline", 4, {}}, {"pBlock", 64 * sizeof(void*), {}}, {"bLineLeftOfBlock", 64 * 8, {}},
        {"bRFSThreadControlFlag", 8, {}}, {"bBlockReadFlag", 8, {}}, {"pBlockbuffer", sizeof(void*), {}},
        {"m_blockbuffer", sizeof(void*), {}}, {"Imagestore", 4, {}}, {"finalsize", 4, {}},
        {"wTuneScanLength", 8, {}}, {"wTuneScanDirection", 8, {}}, {"gDebugLevel", 4, {}},
        {"DebugFilePath", 260, Text("/tmp/DrvLog/")}, {"DebugString", 260, {}},
        {"DebugFunctionFile", 12, Text("mobuDll.txt")}, {"DebugParamFile", 14, Text("mobuParam.txt")},
        {"DebugGammaTableFile", 19, Text("mobuGammaTable.txt")}, {"DebugImageThread", 20, Text("mobuImageThread.txt")},
        {"DebugVarFile", 12, Text("mobuVar.txt")}, {"DebugRawImageFile", 11, Text("Image0.raw")},
        {"fCPUSpeed", 8, {}}, {"lpcmdline", 260, {}}, {"tempname", 260, {}}, {"szPortName", 30, {}},
        {"hLock", 48, {}}, {"hButtonDevice", sizeof(void*), {}}, {"byINData", 1, {}},
        {"dwButtonTransferedSize", 4, {}}, {"num", 4, {}}, {"bScaleprocess", 1, {}}, {"blLock", 1, {}},
        {"OverScanLine", 4, {}}, {"dwJPEGWidth", 4, {}}, {"dwJPEGHeight", 4, {}}, {"dwJPEGSize", 4, {}},
        {"bDQT_Y", 64, {16, 11, 10, 16, 24, 40, 51, 61, 12, 12}}, {"bDQT_C", 64, {17, 18, 24, 47, 99, 99, 99, 99, 18}},
        {"bDHT_Y_DC_L", 16, {0, 1, 5, 1, 1, 1, 1, 1, 1}}, {"bDHT_C_DC_L", 16, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"bDHT_Y_AC_L", 16, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}},
        {"bDHT_C_AC_L", 16, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
        {"bDHT_Y_DC_V", 256, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {"bDHT_C_DC_V", 256, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"bDHT_Y_AC_V", 256, {0x01, 0x02, 0x03, 0x00, 0x04, 0x11}}, {"bDHT_C_AC_V", 256, {0x00, 0x01, 0x02, 0x03, 0x11, 0x04}},
        {"blSendInterrupt", 1, {}},
    };
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(build.pszPath);
        // The globals are read straight after the load and before any driver call, so they still
        // hold their first values. The library is closed at the end of each round.
        Library lib(build.pszPath);
        ASSERT_NE(lib.p, nullptr) << dlerror();
        for (const GlobalCase& c : cases) {
            SCOPED_TRACE(c.pszName);
            const uint8_t* p = lib.Sym<uint8_t>(c.pszName);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(SymbolSize(const_cast<uint8_t*>(p)), c.size);
            // The tables: their start; every other global: its value, then zeros.
            const bool blTable = std::strncmp(c.pszName, "bD", 2) == 0;
            // For a table the expectation starts as a copy of the actual bytes, so after the next
            // step only the listed start can differ.
            Bytes want = blTable ? Bytes(p, p + c.size) : Bytes(c.size, 0);
            std::copy(c.first.begin(), c.first.end(), want.begin());
            EXPECT_EQ(Bytes(p, p + c.size), want);
        }
        // Each Huffman table lists as many values as its counts add up to.
        const std::pair<const char*, const char*> tables[] = {{"bDHT_Y_DC_L", "bDHT_Y_DC_V"}, {"bDHT_Y_AC_L", "bDHT_Y_AC_V"},
                                                              {"bDHT_C_DC_L", "bDHT_C_DC_V"}, {"bDHT_C_AC_L", "bDHT_C_AC_V"}};
        for (const auto& t : tables) {
            const uint8_t* pCounts = lib.Sym<uint8_t>(t.first);
            const uint8_t* pValues = lib.Sym<uint8_t>(t.second);
            // The 16 counts give the number of values in use. For bDHT_Y_DC_L they add up to 12,
            // so entries 12 to 255 of its value table have to be zero; for bDHT_Y_AC_L the sum is
            // 162.
            const int n = std::accumulate(pCounts, pCounts + 16, 0);
            EXPECT_TRUE(std::all_of(pValues + n, pValues + 256, [](uint8_t b) { return b == 0; })) << t.second;
        }
    }
}

class MobuDlopenUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = std::make_unique<lxsim::SimUsbBus>();
        ASSERT_TRUE(bus->InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        // The counter is global to the process, so calls counted in an earlier test would
        // otherwise carry over.
        g_iHostCalls = 0;
    }
    void Plug(lxsim::SimClassicDevice& d, uint16_t wProductID)
    {
        d.SetIds(MOBUDRV_TEST_VID, wProductID);
        targets.push_back(std::make_unique<lxsim::SimClassicUsb>(d));
        ASSERT_NE(bus->AddDevice(*targets.back()), nullptr);
    }

    // Members are destroyed in reverse order, so the bus goes first, then the USB targets, then
    // the devices those targets were built on. Keep this order when adding members.
    lxsim::SimClassicDevice devices[2];
    std::vector<std::unique_ptr<lxsim::SimClassicUsb>> targets;
    std::unique_ptr<lxsim::SimUsbBus> bus;
};

// Each build talks to its own product only, and its calls reach its own
// helpers though the host holds the same names.
TEST_F(MobuDlopenUsbTest, EachBuildFindsItsOwnProductAndCallsItsOwnHelpers)
{
    // Both scanners are on the bus before either library is loaded, so each build has a wrong
    // product it could pick.
    for (int i = 0; i < 2; ++i)
        Plug(devices[i], kBuilds[i].wProductID);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kBuilds[i].pszPath);
        Library lib(kBuilds[i].pszPath);
        ASSERT_NE(lib.p, nullptr) << dlerror();
        auto* pReserveUnit = lib.Sym<bool()>("ReserveUnit");
        auto* pTerminate = lib.Sym<bool()>("Terminate");
        auto* pErrCode = lib.Sym<uint32_t>("gErrCode");
        ASSERT_TRUE(pReserveUnit && pTerminate && pErrCode);

        lxsim::SimClassicFault f;
        f.sense = lxsim::SimClassicSense::Code(2, 0x8004);
        devices[i].InjectFault(f);
        // Nothing is initialized beforehand, so this one call covers finding the device, the
        // exchange and the sense mapping. The code 2022 has to come from the library, because the
        // host's ProcessSense sets none.
        EXPECT_FALSE(pReserveUnit());
        EXPECT_EQ(*pErrCode, 2022u);
        EXPECT_EQ(devices[i].Commands().size(), 2u);
        EXPECT_TRUE(devices[1 - i].Commands().empty());
        EXPECT_TRUE(pTerminate());
        // The next round expects the other device's journal to be empty, so this round's two
        // commands are removed.
        devices[i].ClearJournal();
    }
    EXPECT_EQ(g_iHostCalls, 0);
}
