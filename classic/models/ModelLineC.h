// Model line C: the CPoplar family with its contact-sensor models, and
// CPoplarMPlus, CEbony and CQuince beside it. Steps 5, 7, 8 and 9 of the
// line's derivation are the shared steps of classic/scan/ScanDerivation.h
// (DerivePixelMultiple on the host's record, DeriveEdgeMargin, DeriveYCCMode,
// DeriveSimulatedContinuous). The line's own slots come with the line.
#pragma once

#include "classic/models/ModelFeatures.h"
#include "classic/models/ModelTable.h"

// The classes add no members of their own; the template arguments set them apart by picking the
// base and the row. CPoplar's row turns quality mode off, and the row of a class on it is applied
// afterwards, so that row has to state its own value: CHolly's sets it to 1, CHemlock's to 0
// again. CPoplarMPlus, CEbony and CQuince derive from CScanner directly, so a change to CPoplar
// does not reach them.
class CPoplar : public ClassicModel<CPoplar, CScanner, ClassicModelId::CPoplar> {
public:
    using ClassicModel::ClassicModel;
};

class CHolly : public ClassicModel<CHolly, CPoplar, ClassicModelId::CHolly> {
public:
    using ClassicModel::ClassicModel;
};

class CHolly_600WITH300 : public ClassicModel<CHolly_600WITH300, CPoplar, ClassicModelId::CHolly_600WITH300> {
public:
    using ClassicModel::ClassicModel;
};

class CMyrtle : public ClassicModel<CMyrtle, CPoplar, ClassicModelId::CMyrtle> {
public:
    using ClassicModel::ClassicModel;
};

class CMyrtleMPlus : public ClassicModel<CMyrtleMPlus, CPoplar, ClassicModelId::CMyrtleMPlus> {
public:
    using ClassicModel::ClassicModel;
};

class CSequoia : public ClassicModel<CSequoia, CPoplar, ClassicModelId::CSequoia> {
public:
    using ClassicModel::ClassicModel;
};

class CSpruce : public ClassicModel<CSpruce, CSequoia, ClassicModelId::CSpruce> {
public:
    using ClassicModel::ClassicModel;
};

// Four rows are applied here over the defaults of CScanner: CPoplar, CSequoia, CSpruce, then
// CHickory. The feature set is built once, from CHickory's list.
class CHickory : public ClassicModel<CHickory, CSpruce, ClassicModelId::CHickory> {
public:
    using ClassicModel::ClassicModel;
};

class CDogwood : public ClassicModel<CDogwood, CPoplar, ClassicModelId::CDogwood> {
public:
    using ClassicModel::ClassicModel;
};

class CEucalyptus : public ClassicModel<CEucalyptus, CPoplar, ClassicModelId::CEucalyptus> {
public:
    using ClassicModel::ClassicModel;
};

class CGinkgo : public ClassicModel<CGinkgo, CPoplar, ClassicModelId::CGinkgo> {
public:
    using ClassicModel::ClassicModel;
};

class CHemlock : public ClassicModel<CHemlock, CPoplar, ClassicModelId::CHemlock> {
public:
    using ClassicModel::ClassicModel;
};

class CLaurel : public ClassicModel<CLaurel, CPoplar, ClassicModelId::CLaurel> {
public:
    using ClassicModel::ClassicModel;
};

class CMagnolia : public ClassicModel<CMagnolia, CPoplar, ClassicModelId::CMagnolia> {
public:
    using ClassicModel::ClassicModel;
};

class CHawthorn : public ClassicModel<CHawthorn, CMagnolia, ClassicModelId::CHawthorn> {
public:
    using ClassicModel::ClassicModel;
};

class CMulberry : public ClassicModel<CMulberry, CPoplar, ClassicModelId::CMulberry> {
public:
    using ClassicModel::ClassicModel;
};

// CHolly's step already tests feature 62 in the list that CIronwood passes up, and CIronwood's own
// step repeats the test. A row with MF::Base leaves the style untouched, so on this base it would
// not bring a 2 back to 0.
class CIronwood : public ClassicModel<CIronwood, CHolly, ClassicModelId::CIronwood> {
public:
    using ClassicModel::ClassicModel;
};

class CPoplarMPlus : public ClassicModel<CPoplarMPlus, CScanner, ClassicModelId::CPoplarMPlus> {
public:
    using ClassicModel::ClassicModel;
};

class CEbony : public ClassicModel<CEbony, CScanner, ClassicModelId::CEbony> {
public:
    using ClassicModel::ClassicModel;
};

// Duplex mode is 4 in its row, where the other rows of this line have 3.
class CQuince : public ClassicModel<CQuince, CScanner, ClassicModelId::CQuince> {
public:
    using ClassicModel::ClassicModel;
};
