/*
 * The constructor defaults of the model classes are kept here as one constant table, together with
 * the reader for the transfer size from the debug configuration. ClassicModel indexes the table
 * with its class id, hands the row's feature list up to CScanner and then copies the row's values
 * into the object. Rows that ask for it also call ReadConfiguredTransferSize, which writes either
 * the override or the transfer size itself. Since the lookup goes by position and not by a search,
 * the order of the rows is checked at compile time.
 */
#include "classic/models/ModelTable.h"

#include "classic/models/ModelLineA.h"
#include "classic/models/ModelLineB.h"
#include "classic/models/ModelLineC.h"
#include "classic/models/ThinModels.h"
#include "core/dbg.h"

namespace {

using MF = ClassicMultiFeedRule;
using Config = ClassicConfigUse;

// A READ(10) carries a 24-bit length: a larger size, or 0, cannot be read with.
constexpr long kLargestTransferSize = 0xFFFFFF;

} // namespace

// The table is constant-initialized, so a model built during the start-up of another unit already
// finds its row filled. ModelTable.h must stay included above: its extern declaration gives this
// constexpr array external linkage. The base's name is only text here, while the real base is the
// template argument in the class's header, so a move to another base has to be made in both
// places. On a derived class the quality mode, duplex mode and transfer size replace what the
// base's row set, so they are written out in full even where they equal the base's.
constexpr ClassicModelRow ClassicModelTable[LX_CLASSIC_MODEL_COUNT] = {
    {ClassicModelId::CHeron, "CHeron", "CScanner", CHeronFeatures, 0x40000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CAlder, "CAlder", "CScanner", CAlderFeatures, 0x40000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CAspen, "CAspen", "CScanner", CAspenFeatures, 0x40000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CBirch, "CBirch", "CScanner", BirchFeatures, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::CCedar, "CCedar", "CBirch", CedarFeatures, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::CLarch, "CLarch", "CBirch", CLarch::Features, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::COakleaf, "COakleaf", "CBirch", COakleaf::Features, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::CPalmetto, "CPalmetto", "CBirch", CPalmetto::Features, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::CWalnut, "CWalnut", "CBirch", CWalnut::Features, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::Redwood, "Redwood", "CBirch", RedwoodFeatures, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::CCypress, "CCypress", "CScanner", CCypressFeatures, 0x10000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CYewtree, "CYewtree", "CCypress", CYewtreeFeatures, 0x10000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CSassafras, "CSassafras", "CScanner", SassafrasFeatures, 0x10000, 1, 1, MF::Base, Config::None},
    {ClassicModelId::CFirtree, "CFirtree", "CScanner", FirtreeFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CHazel, "CHazel", "CFirtree", HazelFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CTamarack, "CTamarack", "CFirtree", TamarackFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CWillow, "CWillow", "CHazel", WillowFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CElmwood, "CElmwood", "CScanner", ElmwoodFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CSycamore, "CSycamore", "CElmwood", SycamoreFeatures, 0x300000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CBeechwood, "CBeechwood", "CElmwood", BeechwoodFeatures, 0x300000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CJuniper, "CJuniper", "CScanner", JuniperFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CCatalpa, "CCatalpa", "CJuniper", CatalpaFeatures, 0x300000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CChestnut, "CChestnut", "CJuniper", ChestnutFeatures, 0x300000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CBaobab, "CBaobab", "CScanner", BaobabFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CQMBench, "CQMBench", "CScanner", QMBenchFeatures, 0x300000, 0, 3, MF::Base, Config::TransferSizeOverride},
    {ClassicModelId::CQMPAGEFOXTupelo, "CQMPAGEFOXTupelo", "CQMBench", QMPAGEFOXTupeloFeatures, 0x300000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CPoplar, "CPoplar", "CScanner", PoplarFeatures, 0x40000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CHolly, "CHolly", "CPoplar", HollyFeatures, 0x40000, 1, 3, MF::Style2WithFeature62, Config::None},
    {ClassicModelId::CHolly_600WITH300, "CHolly_600WITH300", "CPoplar", Holly_600WITH300Features, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CMyrtle, "CMyrtle", "CPoplar", MyrtleFeatures, 0x40000, 1, 3, MF::Style2WithFeature62, Config::None},
    {ClassicModelId::CMyrtleMPlus, "CMyrtleMPlus", "CPoplar", MyrtleMPlusFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CSequoia, "CSequoia", "CPoplar", SequoiaFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CSpruce, "CSpruce", "CSequoia", SpruceFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CHickory, "CHickory", "CSpruce", HickoryFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CDogwood, "CDogwood", "CPoplar", DogwoodFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CEucalyptus, "CEucalyptus", "CPoplar", EucalyptusFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CGinkgo, "CGinkgo", "CPoplar", GinkgoFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CHemlock, "CHemlock", "CPoplar", HemlockFeatures, 0x40000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CLaurel, "CLaurel", "CPoplar", LaurelFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CMagnolia, "CMagnolia", "CPoplar", MagnoliaFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CHawthorn, "CHawthorn", "CMagnolia", HawthornFeatures, 0x40000, 1, 3, MF::Base, Config::None},
    {ClassicModelId::CMulberry, "CMulberry", "CPoplar", MulberryFeatures, 0x40000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CIronwood, "CIronwood", "CHolly", IronwoodFeatures, 0x40000, 1, 3, MF::Style2WithFeature62, Config::None},
    {ClassicModelId::CPoplarMPlus, "CPoplarMPlus", "CScanner", PoplarMPlusFeatures, 0x40000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CEbony, "CEbony", "CScanner", EbonyFeatures, 0x40000, 0, 3, MF::Base, Config::None},
    {ClassicModelId::CQuince, "CQuince", "CScanner", QuinceFeatures, 0x40000, 0, 4, MF::Base, Config::None},
    {ClassicModelId::CLinden, "CLinden", "CScanner", LindenFeatures, 0x40000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CLindenNoBatch, "CLindenNoBatch", "CScanner", LindenNoBatchFeatures, 0x40000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CLindenPlus, "CLindenPlus", "CScanner", LindenPlusFeatures, 0x80000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CMaple_35, "CMaple_35", "CScanner", Maple_35Features, 0x80000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CMapleMPlus, "CMapleMPlus", "CScanner", MapleMPlusFeatures, 0x80000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::COlivewood, "COlivewood", "CScanner", OlivewoodFeatures, 0x80000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CPinecone, "CPinecone", "CScanner", PineconeFeatures, 0x40000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CPineconePlus, "CPineconePlus", "CScanner", PineconePlusFeatures, 0x200000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CRowan, "CRowan", "CScanner", RowanFeatures, 0x80000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CMahogany, "CMahogany", "CScanner", MahoganyFeatures, 0x1000000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::Acacia, "Acacia", "CScanner", AcaciaFeatures, 0x80000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::Jacaranda, "Jacaranda", "CScanner", JacarandaFeatures, 0x200000, 1, 0, MF::Base, Config::None},
    {ClassicModelId::CKapok, "CKapok", "CScanner", KapokFeatures, 0x10000, 1, 0, MF::Base, Config::TransferSize},
    {ClassicModelId::CPecan, "CPecan", "CScanner", PecanFeatures, 0x10000, 1, 0, MF::Base, Config::TransferSize},
    {ClassicModelId::CNutmeg, "CNutmeg", "CScanner", NutmegFeatures, 0x200000, 1, 0, MF::Base, Config::TransferSize},
    {ClassicModelId::CNetworkMFP, "CNetworkMFP", "CScanner", NetworkMFPFeatures, 0x10000, 1, 0, MF::Base, Config::TransferSize},
};

namespace {

// Compares each row's id with its index, because ClassicModel::Row() uses the id as the index. If
// the row of CAlder were left out, CAspen with id 2 would stand at index 1 and the result would be
// false. The names, base names and feature lists are not compared, so a wrong list under the right
// id still compiles.
constexpr bool RowsInIdOrder()
{
    // The loop also catches a short table: missing rows at the end are zero-filled, so their id is
    // 0, which does not match an index above 0.
    for (size_t i = 0; i < LX_CLASSIC_MODEL_COUNT; ++i)
        if (static_cast<size_t>(ClassicModelTable[i].eId) != i)
            return false;
    return true;
}
// A new model therefore needs its enumerator before Count and its row at the same position; a
// mismatch stops the build instead of giving a class another model's defaults.
static_assert(RowsInIdOrder(), "the rows follow ClassicModelId");

} // namespace

// Returns true only when *pdwSize has been replaced. On false the caller's value stands, and
// InitializeVariables relies on that: an override stays at the 0 it has just been given, and a
// TransferSize row keeps the size from the table.
bool ReadConfiguredTransferSize(uint32_t* pdwSize)
{
    // Done before the lookup, so that the early return for an absent value cannot skip it.
    DbgSetDumpFolder("/tmp/");
    long lValue = 0;
    if (!DbgReadConfigValue("TK551TransferSize", &lValue))
        return false;
    // The test runs on the signed long, before the cast. A configured -1 is refused here, while
    // the cast alone would turn it into 4294967295. Both ends are usable: 1 and 16777215 pass, 0
    // and 16777216 do not.
    if (lValue < 1 || lValue > kLargestTransferSize) {
        // The kept value is read for the message, so the caller must have set *pdwSize beforehand.
        // For an override it prints 0, which means that no override is in force.
        DbgPrintf(1, "TK551TransferSize %ld is not a transfer size, %u is kept", lValue, *pdwSize);
        return false;
    }
    *pdwSize = static_cast<uint32_t>(lValue);
    return true;
}
