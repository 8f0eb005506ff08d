// Model line A: the CHeron family, the CBirch family, CCypress and CYewtree,
// and CSassafras, which stands beside the CBirch family, not on it.
// The line's own slots come with the line; these classes run the base's.
#pragma once

#include "classic/models/ModelFeatures.h"
#include "classic/models/ModelTable.h"

// The classes tie a model to its base and to its row in ClassicModelTable. A default-built CCedar
// passes its own feature list up through CBirch to CScanner, so the feature set exists before any
// row is applied; CBirch then applies its row and CCedar's goes over it. The inherited constructor
// that takes a list makes this chain possible, so a class that others stand on must keep its using
// line.
class CHeron : public ClassicModel<CHeron, CScanner, ClassicModelId::CHeron> {
public:
    using ClassicModel::ClassicModel;
};

class CAlder : public ClassicModel<CAlder, CScanner, ClassicModelId::CAlder> {
public:
    using ClassicModel::ClassicModel;
};

class CAspen : public ClassicModel<CAspen, CScanner, ClassicModelId::CAspen> {
public:
    using ClassicModel::ClassicModel;
};

class CBirch : public ClassicModel<CBirch, CScanner, ClassicModelId::CBirch> {
public:
    using ClassicModel::ClassicModel;
};

class CCedar : public ClassicModel<CCedar, CBirch, ClassicModelId::CCedar> {
public:
    using ClassicModel::ClassicModel;
};

class CLarch : public ClassicModel<CLarch, CBirch, ClassicModelId::CLarch> {
public:
    using ClassicModel::ClassicModel;
    // The row of CLarch in ClassicModelTable points at this list, and CScanner::InitObject walks
    // it up to DF_End, so its definition must end with that mark.
    static const Device_Features Features[];
};

class COakleaf : public ClassicModel<COakleaf, CBirch, ClassicModelId::COakleaf> {
public:
    using ClassicModel::ClassicModel;
    static const Device_Features Features[];
};

class CPalmetto : public ClassicModel<CPalmetto, CBirch, ClassicModelId::CPalmetto> {
public:
    using ClassicModel::ClassicModel;
    static const Device_Features Features[];
};

class CWalnut : public ClassicModel<CWalnut, CBirch, ClassicModelId::CWalnut> {
public:
    using ClassicModel::ClassicModel;
    static const Device_Features Features[];
};

class Redwood : public ClassicModel<Redwood, CBirch, ClassicModelId::Redwood> {
public:
    using ClassicModel::ClassicModel;
};

class CCypress : public ClassicModel<CCypress, CScanner, ClassicModelId::CCypress> {
public:
    using ClassicModel::ClassicModel;
};

class CYewtree : public ClassicModel<CYewtree, CCypress, ClassicModelId::CYewtree> {
public:
    using ClassicModel::ClassicModel;
};

class CSassafras : public ClassicModel<CSassafras, CScanner, ClassicModelId::CSassafras> {
public:
    using ClassicModel::ClassicModel;
};
