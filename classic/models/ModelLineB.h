// Model line B: the five roots CFirtree, CElmwood, CJuniper, CBaobab and
// CQMBench, and the classes on them. The roots take "TK551TransferSize" as an
// override of their transfer size. The line's own slots come with the line.
#pragma once

#include "classic/models/ModelFeatures.h"
#include "classic/models/ModelTable.h"

// Built from the root outward, a model here applies one row per level, and the last row to set a
// value wins. CWillow runs the rows of CFirtree, CHazel and CWillow in that order, each reading
// the transfer size override anew. The list passed up is CWillow's own, so it gains no feature
// merely by standing on CHazel.
class CFirtree : public ClassicModel<CFirtree, CScanner, ClassicModelId::CFirtree> {
public:
    using ClassicModel::ClassicModel;
};

class CHazel : public ClassicModel<CHazel, CFirtree, ClassicModelId::CHazel> {
public:
    using ClassicModel::ClassicModel;
};

class CTamarack : public ClassicModel<CTamarack, CFirtree, ClassicModelId::CTamarack> {
public:
    using ClassicModel::ClassicModel;
};

class CWillow : public ClassicModel<CWillow, CHazel, ClassicModelId::CWillow> {
public:
    using ClassicModel::ClassicModel;
};

class CElmwood : public ClassicModel<CElmwood, CScanner, ClassicModelId::CElmwood> {
public:
    using ClassicModel::ClassicModel;
};

// Its row has Config::None, yet the override that CElmwood's step has read stays in place, because
// InitializeVariables clears the override only for rows that ask for it. CBeechwood works the same
// way.
class CSycamore : public ClassicModel<CSycamore, CElmwood, ClassicModelId::CSycamore> {
public:
    using ClassicModel::ClassicModel;
};

class CBeechwood : public ClassicModel<CBeechwood, CElmwood, ClassicModelId::CBeechwood> {
public:
    using ClassicModel::ClassicModel;
};

class CJuniper : public ClassicModel<CJuniper, CScanner, ClassicModelId::CJuniper> {
public:
    using ClassicModel::ClassicModel;
};

class CCatalpa : public ClassicModel<CCatalpa, CJuniper, ClassicModelId::CCatalpa> {
public:
    using ClassicModel::ClassicModel;
};

class CChestnut : public ClassicModel<CChestnut, CJuniper, ClassicModelId::CChestnut> {
public:
    using ClassicModel::ClassicModel;
};

class CBaobab : public ClassicModel<CBaobab, CScanner, ClassicModelId::CBaobab> {
public:
    using ClassicModel::ClassicModel;
};

class CQMBench : public ClassicModel<CQMBench, CScanner, ClassicModelId::CQMBench> {
public:
    using ClassicModel::ClassicModel;
};

class CQMPAGEFOXTupelo : public ClassicModel<CQMPAGEFOXTupelo, CQMBench, ClassicModelId::CQMPAGEFOXTupelo> {
public:
    using ClassicModel::ClassicModel;
};
