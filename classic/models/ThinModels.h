// The thin models: classes on CScanner that keep almost all of the base, among
// them the four that the device table names (CKapok, CPecan, CNutmeg and
// CNetworkMFP), which take "TK551TransferSize" as their transfer size.
#pragma once

#include "classic/models/ModelFeatures.h"
#include "classic/models/ModelTable.h"

class CLinden : public ClassicModel<CLinden, CScanner, ClassicModelId::CLinden> {
public:
    using ClassicModel::ClassicModel;
};

// A duplex scan is one sheet of two pages, any other scan one page.
class CLindenNoBatch : public ClassicModel<CLindenNoBatch, CScanner, ClassicModelId::CLindenNoBatch> {
public:
    using ClassicModel::ClassicModel;
    void InitializeNewScanParameter() override;
};

class CLindenPlus : public ClassicModel<CLindenPlus, CScanner, ClassicModelId::CLindenPlus> {
public:
    using ClassicModel::ClassicModel;
};

class CMaple_35 : public ClassicModel<CMaple_35, CScanner, ClassicModelId::CMaple_35> {
public:
    using ClassicModel::ClassicModel;
};

class CMapleMPlus : public ClassicModel<CMapleMPlus, CScanner, ClassicModelId::CMapleMPlus> {
public:
    using ClassicModel::ClassicModel;
    uint32_t GetEndorserErrorCancelLevel() override;
};

// COlivewood and CRowan: the base derivation at 200 dpi for 201 to 300 dpi.
class COlivewood : public ClassicModel<COlivewood, CScanner, ClassicModelId::COlivewood> {
public:
    using ClassicModel::ClassicModel;
    void InitializeNewScanParameter() override;
};

class CPinecone : public ClassicModel<CPinecone, CScanner, ClassicModelId::CPinecone> {
public:
    using ClassicModel::ClassicModel;
};

class CPineconePlus : public ClassicModel<CPineconePlus, CScanner, ClassicModelId::CPineconePlus> {
public:
    using ClassicModel::ClassicModel;
};

class CRowan : public ClassicModel<CRowan, CScanner, ClassicModelId::CRowan> {
public:
    using ClassicModel::ClassicModel;
    void InitializeNewScanParameter() override;
};

class CMahogany : public ClassicModel<CMahogany, CScanner, ClassicModelId::CMahogany> {
public:
    using ClassicModel::ClassicModel;
};

class Acacia : public ClassicModel<Acacia, CScanner, ClassicModelId::Acacia> {
public:
    using ClassicModel::ClassicModel;
};

class Jacaranda : public ClassicModel<Jacaranda, CScanner, ClassicModelId::Jacaranda> {
public:
    using ClassicModel::ClassicModel;
};

// The device table's models read with their transfer size in every mode; CKapok,
// CPecan and CNutmeg snap the resolution to the few the device scans at.
class CKapok : public ClassicModel<CKapok, CScanner, ClassicModelId::CKapok> {
public:
    using ClassicModel::ClassicModel;
    uint32_t GetTransferSize() override;
    void InitializeNewScanParameter() override;
};

class CPecan : public ClassicModel<CPecan, CScanner, ClassicModelId::CPecan> {
public:
    using ClassicModel::ClassicModel;
    uint32_t GetTransferSize() override;
    void InitializeNewScanParameter() override;
};

class CNutmeg : public ClassicModel<CNutmeg, CScanner, ClassicModelId::CNutmeg> {
public:
    using ClassicModel::ClassicModel;
    uint32_t GetTransferSize() override;
    void InitializeNewScanParameter() override;
};

class CNetworkMFP : public ClassicModel<CNetworkMFP, CScanner, ClassicModelId::CNetworkMFP> {
public:
    using ClassicModel::ClassicModel;
    uint32_t GetTransferSize() override;
};
