// The feature lists of the model classes, in the order the table lists them.
#include "classic/models/ModelFeatures.h"

#include "classic/models/ModelLineA.h"

namespace {

// Every id of a list is one the feature set holds, and none twice.
template <size_t N> constexpr bool IsFeatureList(const Device_Features (&list)[N])
{
    // The list comes in as a reference to an array, so N counts the end mark too, and a plain
    // pointer would not compile here. Without DF_End in the last place, a reader that walks to the
    // end mark would run past the array.
    if (list[N - 1] != DF_End)
        return false;
    // The bound leaves out the last place, which was tested above. Written as i + 1 < N it needs
    // no subtraction, and a list of DF_End alone passes with no turn of the loop.
    for (size_t i = 0; i + 1 < N; ++i) {
        // The lower bound also refuses an end mark before the last place, which would hide the ids
        // after it. The upper bound has to grow with the feature set: an id of 71 would fail the
        // build here until it does.
        if (list[i] < 1 || list[i] > 70)
            return false;
        // Each id is compared with those before it, so each pair is tested once. For
        // CHeronFeatures, with 11 ids and N = 12, that makes 0 + 1 + ... + 10 = 55 comparisons,
        // all done while compiling and none at run time.
        for (size_t j = 0; j < i; ++j)
            if (list[j] == list[i])
                return false;
    }
    // Passing means a well-formed list only. Whether two ids fit together, or whether two lists
    // are the same, is not tested.
    return true;
}

} // namespace

// constexpr lets the static_assert below read the values. On its own it would also keep the array
// private to this file; the extern declaration in the header gives it external linkage, so a new
// list needs a line there before other files can link to it.
constexpr Device_Features CHeronFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_ReadNVMAtStart, DF_BackgroundAsWideAsScan, DF_FixedPixelMultiples, DF_WindowPerPage, DF_DeviceJPEG,
    DF_End
};
// The message is the list's name, so a failed build says which list to look at. Each new list
// needs its own assert, as nothing gathers the lists for a common test.
static_assert(IsFeatureList(CHeronFeatures), "CHeronFeatures");

// CHeronFeatures with DF_InvertedBytes61 added. WindowPerPage stands in another place, which makes
// no difference to the set of ids.
constexpr Device_Features CAlderFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan, DF_FixedPixelMultiples, DF_DeviceJPEG,
    DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(CAlderFeatures), "CAlderFeatures");

// CAlderFeatures with DF_Feature70 added, the highest number that appears in these names.
// DF_DeviceJPEG is found only in this list and the two before it.
constexpr Device_Features CAspenFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan, DF_FixedPixelMultiples, DF_DeviceJPEG,
    DF_Feature70, DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(CAspenFeatures), "CAspenFeatures");

// Differs from CedarFeatures in the end-of-page group: DF_Q7EOPStyle, DF_Feature27 and
// DF_Feature25 stand here in place of DF_Feature26. The other ids are the same.
constexpr Device_Features BirchFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Q7EOPStyle, DF_Feature27,
    DF_FixedPixelMultiples, DF_NoRearOnly, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan,
    DF_Feature25, DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(BirchFeatures), "BirchFeatures");

// The same ids in the same order make up CLarch::Features, COakleaf::Features, CWalnut::Features
// and SassafrasFeatures. They are five separate arrays, so a change meant for all of them has to
// be made five times.
constexpr Device_Features CedarFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_FixedPixelMultiples, DF_NoRearOnly, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan,
    DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(CedarFeatures), "CedarFeatures");

// CedarFeatures without DF_FixedPixelMultiples and DF_NoRearOnly. CYewtreeFeatures holds the same
// ids.
constexpr Device_Features CCypressFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan, DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(CCypressFeatures), "CCypressFeatures");

// The base of a family: Hazel, Elmwood, Juniper, Tamarack and Willow repeat this list exactly, and
// Sycamore, Catalpa and Baobab add to it. DF_WindowPerPage is absent here, unlike in the lists
// above.
constexpr Device_Features FirtreeFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_End
};
static_assert(IsFeatureList(FirtreeFeatures), "FirtreeFeatures");

// Equal to FirtreeFeatures but an array of its own, so one model can gain or lose a feature
// without touching the other.
constexpr Device_Features HazelFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_End
};
static_assert(IsFeatureList(HazelFeatures), "HazelFeatures");

// PoplarFeatures with DF_FormalName added. DF_NoWindowOption20 and DF_ContinuousWindowOption come
// as a pair here, as they do in each list that has the second one.
constexpr Device_Features HollyFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_FormalName, DF_End
};
static_assert(IsFeatureList(HollyFeatures), "HollyFeatures");

// HollyFeatures without DF_FormalName, which leaves the same ids as PoplarFeatures.
constexpr Device_Features Holly_600WITH300Features[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_End
};
static_assert(IsFeatureList(Holly_600WITH300Features), "Holly_600WITH300Features");

// This defines a static member that the class has declared, so the class must be visible through
// the includes above. The type and name have to match that declaration, and the linkage comes from
// the class, not from an extern line.
constexpr Device_Features CLarch::Features[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_FixedPixelMultiples, DF_NoRearOnly, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan,
    DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(CLarch::Features), "CLarch::Features");

// Has neither DF_Calibrate nor DF_CalibrateWithDeviceParameter, and no DF_YCCMatrix. DF_Feature10
// and DF_Feature13, present here too, are in every list of this file.
constexpr Device_Features LindenFeatures[] = {
    DF_NVMQualifier2, DF_Feature19, DF_Feature10, DF_Feature13, DF_BackgroundLines, DF_End
};
static_assert(IsFeatureList(LindenFeatures), "LindenFeatures");

// The four DF_YCCAt ids come together with DF_GammaIdentityTables, DF_Q7EOPStyleByFlag and
// DF_EdgeMargin in each list that has them. DF_NVMQualifier2 is what sets this list apart from
// LindenPlusFeatures.
constexpr Device_Features Maple_35Features[] = {
    DF_YCCAt150, DF_YCCAt200, DF_YCCAt300, DF_YCCAt600, DF_GammaIdentityTables, DF_NVMQualifier2,
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ScanBackground, DF_WindowPerPage,
    DF_YCCMatrix, DF_WakeOnTestUnitReady, DF_Q7EOPStyleByFlag, DF_EdgeMargin, DF_End
};
static_assert(IsFeatureList(Maple_35Features), "Maple_35Features");

// Against Maple_35Features this drops DF_NVMQualifier2 and DF_ScanBackground, and adds
// DF_FormalName, DF_BackgroundAsWideAsScan, DF_EndorserReadsPageOnCancel and DF_Feature48. It is
// therefore not a plain extension of that list.
constexpr Device_Features MapleMPlusFeatures[] = {
    DF_YCCAt150, DF_YCCAt200, DF_YCCAt300, DF_YCCAt600, DF_GammaIdentityTables, DF_BackgroundLines,
    DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix, DF_WakeOnTestUnitReady,
    DF_FormalName, DF_BackgroundAsWideAsScan, DF_EndorserReadsPageOnCancel, DF_Feature48,
    DF_Q7EOPStyleByFlag, DF_EdgeMargin, DF_End
};
static_assert(IsFeatureList(MapleMPlusFeatures), "MapleMPlusFeatures");

// The common part of a large family: Poplar, Dogwood, Laurel and Quince, among others, hold all of
// these ids and a few more.
constexpr Device_Features MyrtleFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_End
};
static_assert(IsFeatureList(MyrtleFeatures), "MyrtleFeatures");

// MyrtleFeatures with DF_EndorserReadsPageOnCancel and DF_Feature48 added. PoplarMPlusFeatures
// takes only the first of the two.
constexpr Device_Features MyrtleMPlusFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_EndorserReadsPageOnCancel,
    DF_Feature48, DF_End
};
static_assert(IsFeatureList(MyrtleMPlusFeatures), "MyrtleMPlusFeatures");

// Holds the same ids as CedarFeatures, as a static member of its class.
constexpr Device_Features COakleaf::Features[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_FixedPixelMultiples, DF_NoRearOnly, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan,
    DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(COakleaf::Features), "COakleaf::Features");

// LindenFeatures with DF_Feature7 in place of DF_Feature19; the other four ids are shared.
constexpr Device_Features LindenNoBatchFeatures[] = {
    DF_Feature7, DF_NVMQualifier2, DF_Feature10, DF_Feature13, DF_BackgroundLines, DF_End
};
static_assert(IsFeatureList(LindenNoBatchFeatures), "LindenNoBatchFeatures");

// Maple_35Features without DF_NVMQualifier2. Unlike LindenFeatures it has DF_Calibrate and
// DF_YCCMatrix, so the two Linden lists share only three ids: DF_BackgroundLines, DF_Feature10 and
// DF_Feature13.
constexpr Device_Features LindenPlusFeatures[] = {
    DF_YCCAt150, DF_YCCAt200, DF_YCCAt300, DF_YCCAt600, DF_GammaIdentityTables, DF_BackgroundLines,
    DF_Feature10, DF_Calibrate, DF_Feature13, DF_ScanBackground, DF_WindowPerPage, DF_YCCMatrix,
    DF_WakeOnTestUnitReady, DF_Q7EOPStyleByFlag, DF_EdgeMargin, DF_End
};
static_assert(IsFeatureList(LindenPlusFeatures), "LindenPlusFeatures");

// Equal to LindenPlusFeatures, id for id and in the same order.
constexpr Device_Features OlivewoodFeatures[] = {
    DF_YCCAt150, DF_YCCAt200, DF_YCCAt300, DF_YCCAt600, DF_GammaIdentityTables, DF_BackgroundLines,
    DF_Feature10, DF_Calibrate, DF_Feature13, DF_ScanBackground, DF_WindowPerPage, DF_YCCMatrix,
    DF_WakeOnTestUnitReady, DF_Q7EOPStyleByFlag, DF_EdgeMargin, DF_End
};
static_assert(IsFeatureList(OlivewoodFeatures), "OlivewoodFeatures");

// The same five ids as LindenNoBatchFeatures, in another order.
constexpr Device_Features PineconeFeatures[] = {
    DF_Feature7, DF_NVMQualifier2, DF_BackgroundLines, DF_Feature10, DF_Feature13, DF_End
};
static_assert(IsFeatureList(PineconeFeatures), "PineconeFeatures");

// MyrtleFeatures with DF_NoWindowOption20 and DF_ContinuousWindowOption added. Holly, Ebony,
// Eucalyptus, Hemlock, Ironwood and Mulberry hold all of these ids too.
constexpr Device_Features PoplarFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_End
};
static_assert(IsFeatureList(PoplarFeatures), "PoplarFeatures");

// PoplarFeatures with DF_EndorserReadsPageOnCancel added, but without the DF_Feature48 that goes
// with it in the other two MPlus lists.
constexpr Device_Features PoplarMPlusFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_EndorserReadsPageOnCancel,
    DF_NoWindowOption20, DF_ContinuousWindowOption, DF_End
};
static_assert(IsFeatureList(PoplarMPlusFeatures), "PoplarMPlusFeatures");

// LindenPlusFeatures without the DF_YCCAt ids, DF_GammaIdentityTables, DF_Q7EOPStyleByFlag and
// DF_EdgeMargin, and with DF_Feature7 added. RowanFeatures is the same list.
constexpr Device_Features PineconePlusFeatures[] = {
    DF_Feature7, DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ScanBackground,
    DF_WindowPerPage, DF_YCCMatrix, DF_WakeOnTestUnitReady, DF_End
};
static_assert(IsFeatureList(PineconePlusFeatures), "PineconePlusFeatures");

constexpr Device_Features RowanFeatures[] = {
    DF_Feature7, DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ScanBackground,
    DF_WindowPerPage, DF_YCCMatrix, DF_WakeOnTestUnitReady, DF_End
};
static_assert(IsFeatureList(RowanFeatures), "RowanFeatures");

// FirtreeFeatures with DF_InterfaceTextUSB and DF_InvertedBytes61 added. BeechwoodFeatures and
// ChestnutFeatures are equal to it.
constexpr Device_Features SycamoreFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_InterfaceTextUSB, DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName,
    DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(SycamoreFeatures), "SycamoreFeatures");

// Repeats FirtreeFeatures exactly.
constexpr Device_Features ElmwoodFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_End
};
static_assert(IsFeatureList(ElmwoodFeatures), "ElmwoodFeatures");

constexpr Device_Features JuniperFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_End
};
static_assert(IsFeatureList(JuniperFeatures), "JuniperFeatures");

// CedarFeatures without DF_NoRearOnly and DF_DriverHalftone, so it differs from the other three
// class members. It is also CHeronFeatures without DF_DeviceJPEG.
constexpr Device_Features CPalmetto::Features[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_FixedPixelMultiples, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan, DF_End
};
static_assert(IsFeatureList(CPalmetto::Features), "CPalmetto::Features");

// HawthornFeatures with DF_InvertedBytes61 added; SpruceFeatures is equal to it. It has both
// DF_ReadNVMAtStart and DF_WindowPerPage, but not the DF_DriverHalftone of the Firtree family.
constexpr Device_Features SequoiaFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_ReadNVMAtStart, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature49, DF_Feature50,
    DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(SequoiaFeatures), "SequoiaFeatures");

constexpr Device_Features SpruceFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_ReadNVMAtStart, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature49, DF_Feature50,
    DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(SpruceFeatures), "SpruceFeatures");

constexpr Device_Features TamarackFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_End
};
static_assert(IsFeatureList(TamarackFeatures), "TamarackFeatures");

// Holds the same ids as CedarFeatures.
constexpr Device_Features CWalnut::Features[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_FixedPixelMultiples, DF_NoRearOnly, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan,
    DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(CWalnut::Features), "CWalnut::Features");

constexpr Device_Features WillowFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_End
};
static_assert(IsFeatureList(WillowFeatures), "WillowFeatures");

// Equal to CCypressFeatures, id for id.
constexpr Device_Features CYewtreeFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan, DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(CYewtreeFeatures), "CYewtreeFeatures");

// CatalpaFeatures with DF_InvertedBytes61 added.
constexpr Device_Features BaobabFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_WindowPerPage,
    DF_YCCMatrix, DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName,
    DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(BaobabFeatures), "BaobabFeatures");

constexpr Device_Features BeechwoodFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_InterfaceTextUSB, DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName,
    DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(BeechwoodFeatures), "BeechwoodFeatures");

// FirtreeFeatures with DF_WindowPerPage added.
constexpr Device_Features CatalpaFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_WindowPerPage,
    DF_YCCMatrix, DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_End
};
static_assert(IsFeatureList(CatalpaFeatures), "CatalpaFeatures");

constexpr Device_Features ChestnutFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_InterfaceTextUSB, DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName,
    DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(ChestnutFeatures), "ChestnutFeatures");

// MyrtleFeatures with DF_InterfaceTextUSB added.
constexpr Device_Features DogwoodFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_InterfaceTextUSB, DF_End
};
static_assert(IsFeatureList(DogwoodFeatures), "DogwoodFeatures");

// PoplarFeatures with DF_InterfaceTextUSB added.
constexpr Device_Features EbonyFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_InterfaceTextUSB, DF_End
};
static_assert(IsFeatureList(EbonyFeatures), "EbonyFeatures");

// EbonyFeatures with DF_HalftoneByPatternCount and DF_InvertedBytes61 added.
constexpr Device_Features EucalyptusFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_HalftoneByPatternCount, DF_InterfaceTextUSB, DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(EucalyptusFeatures), "EucalyptusFeatures");

// DogwoodFeatures without DF_Feature50.
constexpr Device_Features GinkgoFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_InterfaceTextUSB, DF_End
};
static_assert(IsFeatureList(GinkgoFeatures), "GinkgoFeatures");

// LaurelFeatures with DF_ReadNVMAtStart added; MagnoliaFeatures is the same list. DF_Feature49
// does not depend on that id, as Laurel and Mulberry have it alone.
constexpr Device_Features HawthornFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_ReadNVMAtStart, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature49, DF_Feature50, DF_End
};
static_assert(IsFeatureList(HawthornFeatures), "HawthornFeatures");

// PoplarFeatures with DF_DriverHalftone, DF_SoftwareGamma and DF_InvertedBytes61 added. It is the
// one list that has both DF_SoftwareGamma and DF_Calibrate.
constexpr Device_Features HemlockFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_DriverHalftone, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_SoftwareGamma, DF_InvertedBytes61, DF_End
};
static_assert(IsFeatureList(HemlockFeatures), "HemlockFeatures");

// SequoiaFeatures with DF_HalftoneByPatternCount added.
constexpr Device_Features HickoryFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_ReadNVMAtStart, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature49, DF_Feature50,
    DF_InvertedBytes61, DF_HalftoneByPatternCount, DF_End
};
static_assert(IsFeatureList(HickoryFeatures), "HickoryFeatures");

// HollyFeatures with DF_InvertedBytes61 and DF_HalftoneByPatternCount added.
constexpr Device_Features IronwoodFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_FormalName, DF_InvertedBytes61, DF_HalftoneByPatternCount, DF_End
};
static_assert(IsFeatureList(IronwoodFeatures), "IronwoodFeatures");

// The base of the Pecan, Nutmeg and NetworkMFP lists. These four have
// DF_CalibrateWithDeviceParameter and not DF_Calibrate; no list holds both. They also lack
// DF_YCCMatrix and DF_WindowPerPage.
constexpr Device_Features KapokFeatures[] = {
    DF_NVMQualifier2, DF_Feature10, DF_Feature13, DF_LongInquiry, DF_CalibrateWithDeviceParameter,
    DF_FormalName, DF_SoftwareGamma, DF_Feature45, DF_FeederLimits, DF_QualityBitByOption, DF_End
};
static_assert(IsFeatureList(KapokFeatures), "KapokFeatures");

// MyrtleFeatures with DF_Feature49 added.
constexpr Device_Features LaurelFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature49, DF_Feature50, DF_End
};
static_assert(IsFeatureList(LaurelFeatures), "LaurelFeatures");

constexpr Device_Features MagnoliaFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_ReadNVMAtStart, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature49, DF_Feature50, DF_End
};
static_assert(IsFeatureList(MagnoliaFeatures), "MagnoliaFeatures");

// The shortest list, with four ids before the end mark. Along with Kapok, Nutmeg and NetworkMFP it
// has no DF_BackgroundLines.
constexpr Device_Features MahoganyFeatures[] = {
    DF_Feature10, DF_Calibrate, DF_Feature13, DF_YCCMatrix, DF_End
};
static_assert(IsFeatureList(MahoganyFeatures), "MahoganyFeatures");

// LaurelFeatures with DF_NoWindowOption20 and DF_ContinuousWindowOption added.
constexpr Device_Features MulberryFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature49, DF_Feature50, DF_NoWindowOption20,
    DF_ContinuousWindowOption, DF_End
};
static_assert(IsFeatureList(MulberryFeatures), "MulberryFeatures");

// FirtreeFeatures without DF_DriverHalftone, and with DF_Feature57, DF_PowerTimes, DF_QMNVMBlock
// and DF_QMNVMBlock160 added.
constexpr Device_Features QMBenchFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_Feature57, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_QMNVMBlock,
    DF_PowerTimes, DF_QMNVMBlock160, DF_End
};
static_assert(IsFeatureList(QMBenchFeatures), "QMBenchFeatures");

// QMBenchFeatures with DF_QMNVMBlock176 in place of DF_QMNVMBlock160, and DF_InvertedBytes61
// added. Each of the two lists has DF_QMNVMBlock together with just one of the numbered ids.
constexpr Device_Features QMPAGEFOXTupeloFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ReadNVMAtStart, DF_YCCMatrix,
    DF_Feature57, DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_FormalName, DF_QMNVMBlock,
    DF_PowerTimes, DF_InvertedBytes61, DF_QMNVMBlock176, DF_End
};
static_assert(IsFeatureList(QMPAGEFOXTupeloFeatures), "QMPAGEFOXTupeloFeatures");

// NutmegFeatures with DF_BackgroundLines added.
constexpr Device_Features PecanFeatures[] = {
    DF_NVMQualifier2, DF_BackgroundLines, DF_Feature10, DF_Feature13, DF_LongInquiry,
    DF_CalibrateWithDeviceParameter, DF_FormalName, DF_SoftwareGamma, DF_Feature45, DF_FeederLimits,
    DF_QualityBitByOption, DF_SendDateTime, DF_Feature60, DF_End
};
static_assert(IsFeatureList(PecanFeatures), "PecanFeatures");

// KapokFeatures with DF_SendDateTime and DF_Feature60 added.
constexpr Device_Features NutmegFeatures[] = {
    DF_NVMQualifier2, DF_Feature10, DF_Feature13, DF_LongInquiry, DF_CalibrateWithDeviceParameter,
    DF_FormalName, DF_SoftwareGamma, DF_Feature45, DF_FeederLimits, DF_QualityBitByOption, DF_SendDateTime,
    DF_Feature60, DF_End
};
static_assert(IsFeatureList(NutmegFeatures), "NutmegFeatures");

// MyrtleFeatures with DF_NoWindowOption20 and DF_DuplexLinesNotDoubled added. This is the one list
// with DF_NoWindowOption20 but no DF_ContinuousWindowOption, so the first must not be taken to
// imply the second.
constexpr Device_Features QuinceFeatures[] = {
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_WindowPerPage, DF_YCCMatrix,
    DF_BackgroundAsWideAsScan, DF_PRNU, DF_Feature38, DF_Feature50, DF_NoWindowOption20,
    DF_DuplexLinesNotDoubled, DF_End
};
static_assert(IsFeatureList(QuinceFeatures), "QuinceFeatures");

// KapokFeatures with DF_NoTK551LengthLimit added, an id that no other list has.
constexpr Device_Features NetworkMFPFeatures[] = {
    DF_NVMQualifier2, DF_Feature10, DF_Feature13, DF_LongInquiry, DF_CalibrateWithDeviceParameter,
    DF_FormalName, DF_SoftwareGamma, DF_Feature45, DF_FeederLimits, DF_QualityBitByOption,
    DF_NoTK551LengthLimit, DF_End
};
static_assert(IsFeatureList(NetworkMFPFeatures), "NetworkMFPFeatures");

// Maple_35Features with DF_HalftoneByPatternCount and DF_InterfaceTextUSB added.
constexpr Device_Features AcaciaFeatures[] = {
    DF_YCCAt150, DF_YCCAt200, DF_YCCAt300, DF_YCCAt600, DF_GammaIdentityTables, DF_NVMQualifier2,
    DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ScanBackground, DF_WindowPerPage,
    DF_YCCMatrix, DF_WakeOnTestUnitReady, DF_HalftoneByPatternCount, DF_Q7EOPStyleByFlag, DF_EdgeMargin,
    DF_InterfaceTextUSB, DF_End
};
static_assert(IsFeatureList(AcaciaFeatures), "AcaciaFeatures");

// AcaciaFeatures without the DF_YCCAt ids, DF_GammaIdentityTables, DF_Q7EOPStyleByFlag and
// DF_EdgeMargin.
constexpr Device_Features JacarandaFeatures[] = {
    DF_NVMQualifier2, DF_BackgroundLines, DF_Feature10, DF_Calibrate, DF_Feature13, DF_ScanBackground,
    DF_WindowPerPage, DF_YCCMatrix, DF_WakeOnTestUnitReady, DF_HalftoneByPatternCount, DF_InterfaceTextUSB,
    DF_End
};
static_assert(IsFeatureList(JacarandaFeatures), "JacarandaFeatures");

// Equal to BirchFeatures; DF_Q7EOPStyle, DF_Feature25 and DF_Feature27 are found in these two
// lists only.
constexpr Device_Features RedwoodFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Q7EOPStyle, DF_Feature27,
    DF_FixedPixelMultiples, DF_NoRearOnly, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan,
    DF_Feature25, DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(RedwoodFeatures), "RedwoodFeatures");

// Holds the same ids as CedarFeatures.
constexpr Device_Features SassafrasFeatures[] = {
    DF_BackgroundLines, DF_YCCMatrix, DF_Feature10, DF_Calibrate, DF_Feature13, DF_Feature26,
    DF_FixedPixelMultiples, DF_NoRearOnly, DF_ReadNVMAtStart, DF_WindowPerPage, DF_BackgroundAsWideAsScan,
    DF_DriverHalftone, DF_End
};
static_assert(IsFeatureList(SassafrasFeatures), "SassafrasFeatures");
