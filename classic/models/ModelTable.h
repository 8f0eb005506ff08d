// The model classes of the classic driver: one row per class with what its
// constructors set, and the shell every class is made of. A class's features
// are its own list, never its base's; its defaults are those of its row,
// applied after its base class has applied its own.
#pragma once

#include "classic/scan/CScanner.h"

#include <cstddef>
#include <cstdint>

// The classes in the order of the table.
enum class ClassicModelId : uint32_t {
    CHeron, CAlder, CAspen, CBirch, CCedar, CLarch, COakleaf, CPalmetto, CWalnut, Redwood,
    CCypress, CYewtree, CSassafras,
    CFirtree, CHazel, CTamarack, CWillow, CElmwood, CSycamore, CBeechwood, CJuniper, CCatalpa, CChestnut,
    CBaobab, CQMBench, CQMPAGEFOXTupelo,
    CPoplar, CHolly, CHolly_600WITH300, CMyrtle, CMyrtleMPlus, CSequoia, CSpruce, CHickory, CDogwood,
    CEucalyptus, CGinkgo, CHemlock, CLaurel, CMagnolia, CHawthorn, CMulberry, CIronwood, CPoplarMPlus,
    CEbony, CQuince,
    CLinden, CLindenNoBatch, CLindenPlus, CMaple_35, CMapleMPlus, COlivewood, CPinecone, CPineconePlus,
    CRowan, CMahogany, Acacia, Jacaranda, CKapok, CPecan, CNutmeg, CNetworkMFP,
    Count
};
constexpr size_t LX_CLASSIC_MODEL_COUNT = static_cast<size_t>(ClassicModelId::Count);

// Whether the duplex multi-feed style follows the feature list.
enum class ClassicMultiFeedRule : uint8_t {
    Base,                   // the base's 0
    Style2WithFeature62,    // 2 when the list holds feature 62
};

// What the constructors take from the debug configuration ("TK551TransferSize").
enum class ClassicConfigUse : uint8_t {
    None,
    TransferSizeOverride,   // an override that the class's slot 3 uses when it is not 0
    TransferSize,           // replaces the transfer size
};

struct ClassicModelRow {
    ClassicModelId eId;
    const char* pszName;
    const char* pszBase;
    const Device_Features* pFeatures;
    uint32_t dwTransferSize;
    uint8_t bQualityMode;
    uint32_t dwDuplexMode;
    ClassicMultiFeedRule eMultiFeed;
    ClassicConfigUse eConfig;
};

extern const ClassicModelRow ClassicModelTable[LX_CLASSIC_MODEL_COUNT];

// The transfer size of the debug configuration ("TK551TransferSize"), when it
// is a usable read length; sets the dump folder to "/tmp/" either way.
bool ReadConfiguredTransferSize(uint32_t* pdwSize);

// The shape every model class shares: its base, its row, its factory.
template <class TModel, class TBase, ClassicModelId kId>
class ClassicModel : public TBase {
public:
    ClassicModel() : TBase(Row().pFeatures) { InitializeVariables(); }
    // For subclasses, which pass their own list up.
    explicit ClassicModel(const Device_Features* pFeatureList) : TBase(pFeatureList) { InitializeVariables(); }

    // Throws std::bad_alloc when the object cannot be made.
    static CScanner* Create() { return new TModel(); }

    // The class's own constructor defaults.
    void InitializeVariables()
    {
        const ClassicModelRow& row = Row();
        this->m_dwTransferSize = row.dwTransferSize;
        this->m_bQualityMode = row.bQualityMode;
        this->m_bQ7EOPStyle = 0;
        this->m_dwDuplexMode = row.dwDuplexMode;
        if (row.eMultiFeed == ClassicMultiFeedRule::Style2WithFeature62 && this->GetFeature(DF_DuplexMultiFeedStyle2))
            this->m_dwDuplexMultiFeedStyle = 2;
        if (row.eConfig == ClassicConfigUse::TransferSizeOverride) {
            this->m_dwTransferSizeOverride = 0;
            ReadConfiguredTransferSize(&this->m_dwTransferSizeOverride);
        } else if (row.eConfig == ClassicConfigUse::TransferSize) {
            ReadConfiguredTransferSize(&this->m_dwTransferSize);
        }
    }

private:
    static const ClassicModelRow& Row() { return ClassicModelTable[static_cast<size_t>(kId)]; }
};
