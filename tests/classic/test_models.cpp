// The 62 model classes against a second transcription of their table, kept as
// test data: factory, class tree, features, constructor defaults; and the
// transfer size the debug configuration gives.
#include "ClassicScanFixture.h"

#include "classic/models/ModelLineA.h"
#include "classic/models/ModelLineB.h"
#include "classic/models/ModelLineC.h"
#include "classic/models/ThinModels.h"
#include "core/DbgSeams.h"
#include "core/dbg.h"

#include "support/TestDir.h"

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// What the tests know of a class in code: its factory and its type.
struct ModelClass {
    CScanner* (*pfnCreate)();
    bool (*pfnIsA)(CScanner*);
};

// #C turns the class name into the map key, so the name must be spelled as in the test data. The
// lambda captures nothing and so converts to the plain function pointer in ModelClass. Its
// dynamic_cast is also true for objects of derived classes.
#define MODEL(C) {#C, {&C::Create, [](CScanner* p) { return dynamic_cast<C*>(p) != nullptr; }}}

// The map would drop a name entered twice without an error; the size check against
// LX_CLASSIC_MODEL_COUNT in the first test catches that.
const std::map<std::string, ModelClass> kClasses = {
    MODEL(CHeron), MODEL(CAlder), MODEL(CAspen), MODEL(CBirch), MODEL(CCedar), MODEL(CLarch), MODEL(COakleaf),
    MODEL(CPalmetto), MODEL(CWalnut), MODEL(Redwood), MODEL(CCypress), MODEL(CYewtree), MODEL(CSassafras),
    MODEL(CFirtree), MODEL(CHazel), MODEL(CTamarack), MODEL(CWillow), MODEL(CElmwood), MODEL(CSycamore),
    MODEL(CBeechwood), MODEL(CJuniper), MODEL(CCatalpa), MODEL(CChestnut), MODEL(CBaobab), MODEL(CQMBench),
    MODEL(CQMPAGEFOXTupelo), MODEL(CPoplar), MODEL(CHolly), MODEL(CHolly_600WITH300), MODEL(CMyrtle),
    MODEL(CMyrtleMPlus), MODEL(CSequoia), MODEL(CSpruce), MODEL(CHickory), MODEL(CDogwood), MODEL(CEucalyptus),
    MODEL(CGinkgo), MODEL(CHemlock), MODEL(CLaurel), MODEL(CMagnolia), MODEL(CHawthorn), MODEL(CMulberry),
    MODEL(CIronwood), MODEL(CPoplarMPlus), MODEL(CEbony), MODEL(CQuince), MODEL(CLinden), MODEL(CLindenNoBatch),
    MODEL(CLindenPlus), MODEL(CMaple_35), MODEL(CMapleMPlus), MODEL(COlivewood), MODEL(CPinecone),
    MODEL(CPineconePlus), MODEL(CRowan), MODEL(CMahogany), MODEL(Acacia), MODEL(Jacaranda), MODEL(CKapok),
    MODEL(CPecan), MODEL(CNutmeg), MODEL(CNetworkMFP),
};

#undef MODEL

// One row of the test data.
struct ExpectedModel {
    std::string name, base, list;
    uint32_t dwTransferSize = 0;
    bool blQuality = false;
    uint32_t dwDuplexMode = 0;
    bool blStyleFromFeature62 = false;
    std::string config;   // "-", "override" or "replace"
    std::set<int> features;
};

// Splits each data line into nine cells at the tabs, so the order of the reads below is the column
// order of the file. A file that cannot be opened gives an empty vector, which the caller's row
// count check reports.
std::vector<ExpectedModel> ReadExpectedModels()
{
    std::vector<ExpectedModel> rows;
    std::ifstream in(CLASSIC_TEST_DATA "/model_classes.tsv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream cells(line);
        ExpectedModel m;
        std::string size, quality, duplex, style, ids;
        std::getline(cells, m.name, '\t');
        std::getline(cells, m.base, '\t');
        std::getline(cells, m.list, '\t');
        std::getline(cells, size, '\t');
        std::getline(cells, quality, '\t');
        std::getline(cells, duplex, '\t');
        std::getline(cells, style, '\t');
        std::getline(cells, m.config, '\t');
        std::getline(cells, ids, '\t');
        // Base 0 accepts decimal as well as hexadecimal with 0x. An empty or non-numeric cell
        // makes stoul throw instead of passing as 0.
        m.dwTransferSize = static_cast<uint32_t>(std::stoul(size, nullptr, 0));
        m.blQuality = quality == "1";
        m.dwDuplexMode = static_cast<uint32_t>(std::stoul(duplex));
        m.blStyleFromFeature62 = style == "62";
        std::istringstream list(ids);
        // A cell "3,9,24" gives the set {3, 9, 24}; an empty cell ends the loop at once and leaves
        // the model without features.
        for (std::string id; std::getline(list, id, ',');)
            m.features.insert(std::stoi(id));
        rows.push_back(m);
    }
    return rows;
}

// A debug configuration of the test's own, through the seam.
class ModelConfigTest : public ClassicScanTest {
protected:
    // The file named here does not exist until a test calls Configure, so without that call the
    // models are built with no configuration. The save path is set too, because some model
    // constructors change it.
    void SetUp() override
    {
        ClassicScanTest::SetUp();
        LxSeamSetDebugConfigFile((m_dir / "Debug.conf").c_str());
        DbgSetSavePath(m_dir.path().c_str());
    }
    void TearDown() override
    {
        LxSeamSetDebugConfigFile(nullptr);
        ClassicScanTest::TearDown();
    }
    // The default mode is one the reader accepts, whereas 0666 makes it refuse the file. Call this
    // before making a model, since the size is read during construction.
    void Configure(const std::string& text, mode_t mode = 0600) { m_dir.Write("Debug.conf", text, mode); }

    TestDir m_dir;
};

const char* const kTableModels[] = {"CKapok", "CPecan", "CNutmeg", "CNetworkMFP"};

// at() throws on a name missing from kClasses, so a misspelt name cannot pass. The unique_ptr
// deletes the model through CScanner.
std::unique_ptr<CScanner> Make(const std::string& name) { return std::unique_ptr<CScanner>(kClasses.at(name).pfnCreate()); }

} // namespace

// Row i of the file is compared with row i of ClassicModelTable, so both must list the classes in
// the same order. The counts are asserted first, which keeps the index inside the table.
TEST_F(ModelConfigTest, EveryClassAsTheTableSays)
{
    const std::vector<ExpectedModel> expected = ReadExpectedModels();
    ASSERT_EQ(expected.size(), LX_CLASSIC_MODEL_COUNT);
    ASSERT_EQ(kClasses.size(), LX_CLASSIC_MODEL_COUNT);
    std::map<std::string, std::string> baseOf;
    for (const ExpectedModel& m : expected)
        baseOf[m.name] = m.base;
    const tagScanParameter grey = Request(2, 8, 300, 300);

    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedModel& want = expected[i];
        SCOPED_TRACE(want.name);
        const ClassicModelRow& row = ClassicModelTable[i];
        EXPECT_EQ(row.pszName, want.name);
        EXPECT_EQ(row.pszBase, want.base);
        EXPECT_EQ(row.dwTransferSize, want.dwTransferSize);

        ASSERT_EQ(kClasses.count(want.name), 1u);
        CScanner* pModel = kClasses.at(want.name).pfnCreate();
        ASSERT_NE(pModel, nullptr);
        // The object is of its class and of the classes above it, and of no other.
        std::set<std::string> ancestry{want.name};
        // Climbs from parent to parent until CScanner, which has no row: CCedar collects CBirch
        // and whatever stands above it. A base without a row makes at() throw.
        for (std::string b = want.base; b != "CScanner"; b = baseOf.at(b))
            ancestry.insert(b);
        for (const auto& other : kClasses)
            EXPECT_EQ(other.second.pfnIsA(pModel), ancestry.count(other.first) == 1) << other.first;

        // 71 is the last id that fits the nine bytes of the feature set; 0 is left out because it
        // ends a list.
        for (int id = 1; id <= 71; ++id)
            EXPECT_EQ(pModel->GetFeature(static_cast<Device_Features>(id)), want.features.count(id) == 1) << id;
        EXPECT_EQ(CScannerProbe::TransferSize(*pModel), want.dwTransferSize);
        EXPECT_EQ(pModel->GetQualityMode(), want.blQuality);
        EXPECT_EQ(pModel->GetDuplexMode(&grey), want.dwDuplexMode);
        // No list holds feature 62: the rule of three classes never fires.
        EXPECT_EQ(pModel->GetDuplexMultiFeedStyle(), 0u);
        EXPECT_EQ(CScannerProbe::TransferSizeOverride(*pModel), 0u);
        delete pModel;   // through the base
    }
}

// CCedar is derived from CBirch and still lacks a feature CBirch has: the list of the subclass
// replaces the inherited one and is not added to it.
TEST_F(ModelConfigTest, ASubclassUsesItsOwnListOnly)
{
    const auto cedar = Make("CCedar"), birch = Make("CBirch");
    EXPECT_TRUE(birch->GetFeature(DF_Q7EOPStyle));
    EXPECT_FALSE(cedar->GetFeature(DF_Q7EOPStyle));
    EXPECT_EQ(dynamic_cast<CBirch*>(cedar.get()) != nullptr, true);
    EXPECT_EQ(dynamic_cast<CBirch*>(Make("CSassafras").get()), nullptr);
}

// One configured value is taken in two ways. The table models use it as their size, whereas the
// line B classes leave their size alone and keep the value in a separate field.
TEST_F(ModelConfigTest, ConfiguredTransferSizeOfTheTableModelsAndTheLineBRoots)
{
    Configure("DebugLevel 0\nTK551TransferSize 131072\n");
    for (const char* name : kTableModels) {
        SCOPED_TRACE(name);
        const auto model = Make(name);
        for (uint8_t bMode : {0, 2, 4, 6, 8, 11, 12})
            for (uint8_t bMethod : {1, 2, 4}) {
                // The base class cuts the size for some of these combinations, for example to
                // 0x10000 / 3 for 8 bit grey with method 2. Here 131072 must come back whole from
                // all 21.
                tagScanParameter d = Request(bMode, bMode == 4 ? 24 : 8, 300, 300);
                d.ScanMethod = bMethod;
                d.EnableBatchScan = 1;
                CScannerProbe::SetDevice(*model, d);
                EXPECT_EQ(model->GetTransferSize(), 131072u);
            }
    }
    // The roots of line B and the classes below them keep the size and store the override.
    for (const char* name : {"CFirtree", "CElmwood", "CJuniper", "CBaobab", "CQMBench", "CWillow", "CSycamore",
                             "CCatalpa", "CQMPAGEFOXTupelo"}) {
        SCOPED_TRACE(name);
        const auto model = Make(name);
        EXPECT_EQ(CScannerProbe::TransferSize(*model), 0x300000u);
        EXPECT_EQ(CScannerProbe::TransferSizeOverride(*model), 131072u);
    }
    // Classes that read nothing keep their size.
    EXPECT_EQ(CScannerProbe::TransferSize(*Make("CMahogany")), 0x1000000u);
    EXPECT_EQ(CScannerProbe::TransferSizeOverride(*Make("CPoplar")), 0u);
}

TEST_F(ModelConfigTest, UnusableConfiguredSizesKeepTheDefault)
{
    struct Row {
        const char* pszName;
        std::string text;
        mode_t mode;
        uint32_t dwKapok, dwOverride;
    };
    // The largest value taken is 16777215 (0xFFFFFF), one below the refused 16777216. A bad last
    // line does not bring back the good line above it: 4096 followed by 0 gives the default
    // 0x10000.
    const Row rows[] = {
        {"no file", "", 0, 0x10000, 0},
        {"writable by others", "TK551TransferSize 131072\n", 0666, 0x10000, 0},
        {"zero", "TK551TransferSize 0\n", 0600, 0x10000, 0},
        {"not a number", "TK551TransferSize abc\n", 0600, 0x10000, 0},
        {"negative", "TK551TransferSize -4096\n", 0600, 0x10000, 0},
        {"past a read length", "TK551TransferSize 16777216\n", 0600, 0x10000, 0},
        {"largest read length", "TK551TransferSize 16777215\n", 0600, 0xFFFFFF, 0xFFFFFF},
        {"last line wins", "TK551TransferSize 4096\nTK551TransferSize 8192\n", 0600, 8192, 8192},
        {"a bad last line keeps the default", "TK551TransferSize 4096\nTK551TransferSize 0\n", 0600, 0x10000, 0},
        {"exact key only", "TK551TransferSizes 4096\ntk551transfersize 4096\n", 0600, 0x10000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        if (r.mode == 0)
            unlink((m_dir / "Debug.conf").c_str());
        else
            Configure(r.text, r.mode);
        EXPECT_EQ(CScannerProbe::TransferSize(*Make("CKapok")), r.dwKapok);
        // CNutmeg has a different default, so its expected size follows from CKapok's: an
        // unchanged 0x10000 means 0x200000 here, and any other value applies to both. This holds
        // as long as no row configures 65536.
        EXPECT_EQ(CScannerProbe::TransferSize(*Make("CNutmeg")), r.dwKapok == 0x10000 ? 0x200000u : r.dwKapok);
        EXPECT_EQ(CScannerProbe::TransferSizeOverride(*Make("CFirtree")), r.dwOverride);
    }
}

TEST_F(ModelConfigTest, ReadersSetTheDumpFolderToTmp)
{
    char szFolder[LX_DBG_PATH_MAX];
    for (const char* name : {"CKapok", "CNetworkMFP", "CFirtree", "CQMBench"}) {
        SCOPED_TRACE(name);
        DbgSetSavePath(m_dir.path().c_str());
        char szLog[LX_DBG_PATH_MAX];
        DbgGetLogFile(szLog, sizeof szLog);
        // The returned pointer is dropped, so the model is already gone on the next line; the
        // folder it set outlasts it.
        Make(name);
        DbgGetSavePath(szFolder, sizeof szFolder);
        EXPECT_STREQ(szFolder, "/tmp/");   // with no file as well
        char szLogAfter[LX_DBG_PATH_MAX];
        DbgGetLogFile(szLogAfter, sizeof szLogAfter);
        EXPECT_STREQ(szLogAfter, szLog);   // the log stays where it is
    }
    DbgSetSavePath(m_dir.path().c_str());
    // The opposite case: making CHeron leaves the folder as it was set, read back with a slash at
    // its end.
    Make("CHeron");
    DbgGetSavePath(szFolder, sizeof szFolder);
    EXPECT_EQ(std::string(szFolder), m_dir.path() + "/");
}
