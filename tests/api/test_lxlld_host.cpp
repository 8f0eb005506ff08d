// liblxlld.so loaded with dlopen: its names, the driver life cycle and the
// status calls, through the exported functions and globals alone.
#include "LxlldHost.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace {

class LxlldHostTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies use the library
    // without checking the handle again.
    void SetUp() override { ASSERT_NE(host.Handle(), nullptr) << dlerror(); }

    // The reference points at the library's own global, so a write through it is what the driver
    // reads next. T is the caller's word for the type; nothing compares it with the real one.
    template <class T> T& Var(const char* pszName) { return *host.Sym<T>(pszName); }
    bool Call(const char* pszName) { return host.Sym<LxlldBoolFn>(pszName)(); }

    LxlldHost& host = LxlldHost::Get();
};

} // namespace

TEST_F(LxlldHostTest, EveryNameOfTheMapIsFound)
{
    const auto names = LxlldHost::MapNames(LXLLD_MAP);
    // Without a lower bound, a map that yielded no names would let the loop below pass without
    // checking anything.
    ASSERT_GT(names.size(), 100u);
    // EXPECT instead of ASSERT lets one run report all the missing names.
    for (const std::string& name : names)
        EXPECT_NE(dlsym(host.Handle(), name.c_str()), nullptr) << name;
}

TEST_F(LxlldHostTest, StopWithoutStartSucceeds)
{
    EXPECT_TRUE(Call("TerminateDriver"));
    EXPECT_TRUE(Call("TerminateDriver"));
}

TEST_F(LxlldHostTest, StartTurnsGarbageIntoItsDefaults)
{
    auto& gamma = Var<uint8_t[8][256]>("bGammaTable");
    auto& pIo = Var<void*>("pIo");
    auto& pManager = Var<void*>("pManager");
    struct Block {
        const char* name;
        size_t size;
    };
    // Each size is both the number of bytes spoilt and the number checked, so it must not exceed
    // the object in the library: memset writes by address alone.
    const Block zeroed[] = {{"gSaveScanParameter", 69}, {"bMicrDataBuffer", 80}, {"gBatchScanParameter", 32},
                            {"bJ4ASICSend2DConvolutionData", 13}, {"DriverParameterImprinter_Enable", 32},
                            {"dwStatus", 4}, {"dwStatusLong", 4}, {"dwMessageStatus", 4},
                            {"dwMessageStatusLong", 4}, {"gblCalibration_AlreadySendCmdToFW", 1},
                            {"gblCalibration_Success", 1}};
    for (const Block& b : zeroed)
        std::memset(host.Sym<uint8_t>(b.name), 0xA5, b.size);
    // The start must leave each table as the identity. The fill 0x5A is 90, right by chance only
    // at index 90, so the other 255 entries of a table show whether it was written.
    std::memset(gamma, 0x5A, sizeof gamma);
    // Made-up addresses, good only for comparing. The start has to leave both pointers, and the
    // target name below, as the host set them.
    pIo = reinterpret_cast<void*>(0x1111);
    pManager = reinterpret_cast<void*>(0x2222);
    auto& szTarget = Var<char[256]>("szTargetDeviceName");
    std::strcpy(szTarget, "usb:0x1234:0x5678");

    ASSERT_TRUE(Call("InitializeDriver"));
    for (const Block& b : zeroed) {
        SCOPED_TRACE(b.name);
        const uint8_t* p = host.Sym<uint8_t>(b.name);
        for (size_t i = 0; i < b.size; ++i)
            ASSERT_EQ(p[i], 0) << i;
    }
    for (const auto& table : gamma)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(table[i], i);
    EXPECT_EQ(pIo, reinterpret_cast<void*>(0x1111));
    EXPECT_EQ(pManager, reinterpret_cast<void*>(0x2222));
    EXPECT_STREQ(szTarget, "usb:0x1234:0x5678");

    // The stop names no object it has ended. It deletes the manager, so it
    // gets none here (a real one: the selection tests).
    pManager = nullptr;
    // No object lies at this address either, so the stop may clear the pointer but must not follow
    // it.
    Var<void*>("pScanner") = reinterpret_cast<void*>(0x3333);
    ASSERT_TRUE(Call("TerminateDriver"));
    EXPECT_EQ(pIo, nullptr);
    EXPECT_EQ(Var<void*>("pScanner"), nullptr);
    EXPECT_EQ(pManager, nullptr);
}

TEST_F(LxlldHostTest, TwoStartsAndOneStopKeepTheJobLocksWhole)
{
    ASSERT_TRUE(Call("InitializeDriver"));
    auto* pLock = host.Sym<int(pthread_mutex_t*)>("EnterLxCriticalSection");
    auto* pUnlock = host.Sym<int(pthread_mutex_t*)>("LeaveLxCriticalSection");
    auto& cs = Var<pthread_mutex_t>("csScanningStatus");
    ASSERT_EQ(pLock(&cs), 0);
    // A second start while the lock is held must not make it anew.
    ASSERT_TRUE(Call("InitializeDriver"));
    // A mutex made anew would be free and trylock would return 0. Because the same thread asks
    // again, EBUSY also means that the mutex is not recursive.
    EXPECT_EQ(pthread_mutex_trylock(&cs), EBUSY);
    EXPECT_EQ(pUnlock(&cs), 0);

    auto& mutex = Var<pthread_mutex_t>("mutexBackgroundVars");
    auto& cond = Var<pthread_cond_t>("condBackgroundComplete");
    // Static because pthread_create takes a plain function pointer, so the lambda can capture
    // nothing. It is reset by hand since a static keeps its true when the test is repeated in one
    // process.
    static bool blSignalled;
    blSignalled = false;
    struct Pair {
        pthread_mutex_t* m;
        // The thread gets a pointer to this local, which stays valid because the join comes before
        // the end of the test.
        pthread_cond_t* c;
    } pair{&mutex, &cond};
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void* p) -> void* {
                      auto* s = static_cast<Pair*>(p);
                      pthread_mutex_lock(s->m);
                      blSignalled = true;
                      pthread_cond_signal(s->c);
                      pthread_mutex_unlock(s->m);
                      return nullptr;
                  },
                  &pair),
              0);
    pthread_mutex_lock(&mutex);
    // The flag decides, not the signal: if the thread ran first, the signal is gone but the flag
    // is already true and no wait happens. The loop also covers spurious wakeups.
    while (!blSignalled)
        pthread_cond_wait(&cond, &mutex);
    pthread_mutex_unlock(&mutex);
    pthread_join(t, nullptr);
    EXPECT_TRUE(Call("TerminateDriver"));
    EXPECT_TRUE(Call("TerminateDriver"));
}

TEST_F(LxlldHostTest, StopFreesTheDriversBlocks)
{
    ASSERT_TRUE(Call("InitializeDriver"));
    auto& count = Var<uint8_t>("bUltraSonicSensorCount");
    auto& areas = Var<uint8_t**>("ppUltraSonicConcernAreaParameterArray");
    count = 3;
    // calloc leaves areas[1] null, so the stop has to pass over a gap and still free areas[2]. The
    // blocks come from the malloc family because the library releases them.
    areas = static_cast<uint8_t**>(std::calloc(3, sizeof(uint8_t*)));
    areas[0] = static_cast<uint8_t*>(std::malloc(12));
    areas[2] = static_cast<uint8_t*>(std::malloc(4));
    struct Owned {
        const char* block;
        const char* size;
        size_t width;
    };
    // Each row pairs a pointer global with the global holding its size; width is the byte width of
    // that size variable, not of the block.
    const Owned owned[] = {
        {"pDriverParameterImprinter_SendDigitFont", "dwImprinterSendDigitFontSize", 4},
        {"pDriverParameterImprinter_SendDateTimeSymbolData", "dwImprinterSendDateTimeSymbolSize", 4},
        {"pImprinterPrintOutDataBuffer", "dwImprinterPrintOutDataSize", 4},
        {"pDriverParameterImprinter_PageSettingParameter", "wDriverParameterImprinter_PageSettingparameter_Num", 2},
    };
    for (const Owned& o : owned) {
        Var<void*>(o.block) = std::malloc(16);
        // Filling bytewise works for both widths: a 4-byte size becomes 0x10101010, a 2-byte one
        // 0x1010. No byte is zero beforehand, so the check after the stop proves that all were
        // cleared.
        std::memset(host.Sym<uint8_t>(o.size), 0x10, o.width);
    }
    Var<uint8_t[32]>("DriverParameterImprinter_Enable")[0] = 1;

    ASSERT_TRUE(Call("TerminateDriver"));   // ASan tells a leak or a double free
    EXPECT_EQ(areas, nullptr);
    for (const Owned& o : owned) {
        SCOPED_TRACE(o.block);
        EXPECT_EQ(Var<void*>(o.block), nullptr);
        const uint8_t* p = host.Sym<uint8_t>(o.size);
        for (size_t i = 0; i < o.width; ++i)
            EXPECT_EQ(p[i], 0);
    }
    EXPECT_EQ(Var<uint8_t[32]>("DriverParameterImprinter_Enable")[0], 0);

    // A count without an array is no array to free.
    count = 2;
    EXPECT_TRUE(Call("TerminateDriver"));
    // The library's globals outlive the test, so the count is put back for whatever runs next in
    // this process.
    count = 0;
}

TEST_F(LxlldHostTest, StatusCallsReadTheFailureElseTheMessage)
{
    ASSERT_TRUE(Call("InitializeDriver"));
    auto* pStatus = host.Sym<LxlldStatusFn>("GetScannerStatus");
    auto* pStatusEx = host.Sym<LxlldStatusExFn>("GetScannerStatusEx");
    auto& dwStatus = Var<uint32_t>("dwStatus");
    auto& dwStatusLong = Var<uint32_t>("dwStatusLong");
    auto& dwMessage = Var<uint32_t>("dwMessageStatus");
    auto& dwMessageLong = Var<uint32_t>("dwMessageStatusLong");

    // In failure and message the first number is the short code and the second the long one;
    // bShort and qwLong are the expected answers.
    struct Case {
        const char* name;
        uint32_t failure[2], message[2];
        uint8_t bShort;
        uint64_t qwLong;
    };
    // The last row shows that the fallback works per code: the short failure is 0, so 189 is read
    // from the message, while the long failure 2019 stands. Choosing a whole pair would give 0 and
    // 2019, or 189 and 0.
    const Case cases[] = {
        {"after the start", {0, 0}, {0, 0}, 0, 0},
        {"a message alone", {0, 0}, {189, 2027}, 189, 2027},
        {"a failure wins over the message", {129, 2019}, {189, 2027}, 129, 2019},
        {"each code on its own", {0, 2019}, {189, 0}, 189, 2019},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row writes nothing, so it tests the zeros left by InitializeDriver itself.
        if (n++ > 0) {
            dwStatus = c.failure[0];
            dwStatusLong = c.failure[1];
            dwMessage = c.message[0];
            dwMessageLong = c.message[1];
        }
        for (int round = 0; round < 2; ++round) {   // reading does not clear
            // Nonzero presets prove that the calls write their output even when the answer is 0,
            // and that all eight bytes of the long one are set.
            uint8_t bShort = 0xEE;
            uint64_t qwLong = 0xEEEE;
            EXPECT_TRUE(pStatus(nullptr, nullptr, nullptr, &bShort));
            EXPECT_TRUE(pStatusEx(nullptr, nullptr, nullptr, &qwLong));
            EXPECT_EQ(bShort, c.bShort);
            EXPECT_EQ(qwLong, c.qwLong);
        }
    }
    // No output: false, and the pair stays.
    EXPECT_FALSE(pStatus(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(pStatusEx(nullptr, nullptr, nullptr, nullptr));
    // These are the values of the last row above, so a new row at the end changes them.
    EXPECT_EQ(dwStatusLong, 2019u);
    EXPECT_EQ(dwMessage, 189u);
    EXPECT_TRUE(Call("TerminateDriver"));
}
