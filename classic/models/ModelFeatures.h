// The feature lists of the model classes: zero-terminated, in static data,
// never changed. Four lists are static members of their classes
// (CLarch::Features, COakleaf::Features, CPalmetto::Features, CWalnut::Features).
#pragma once

#include "classic/scan/Device_Features.h"

// The arrays are declared without a size, so sizeof and a range-based for don't work on them in
// files that only include this header; a reader has to walk to DF_End. The order of these lines
// has no effect and differs from that of the definitions.
extern const Device_Features CHeronFeatures[];
extern const Device_Features CAlderFeatures[];
extern const Device_Features CAspenFeatures[];
// These six lists share DF_DriverHalftone and DF_ReadNVMAtStart. Birch and Redwood have
// DF_Q7EOPStyle where the others have DF_Feature26.
extern const Device_Features BirchFeatures[];
extern const Device_Features CedarFeatures[];
extern const Device_Features RedwoodFeatures[];
extern const Device_Features CCypressFeatures[];
extern const Device_Features CYewtreeFeatures[];
extern const Device_Features SassafrasFeatures[];
// From here to BaobabFeatures each list holds all the ids of FirtreeFeatures.
extern const Device_Features FirtreeFeatures[];
extern const Device_Features HazelFeatures[];
extern const Device_Features TamarackFeatures[];
extern const Device_Features WillowFeatures[];
extern const Device_Features ElmwoodFeatures[];
extern const Device_Features SycamoreFeatures[];
extern const Device_Features BeechwoodFeatures[];
extern const Device_Features JuniperFeatures[];
extern const Device_Features CatalpaFeatures[];
extern const Device_Features ChestnutFeatures[];
extern const Device_Features BaobabFeatures[];
// The two lists with DF_QMNVMBlock and DF_PowerTimes.
extern const Device_Features QMBenchFeatures[];
extern const Device_Features QMPAGEFOXTupeloFeatures[];
// From here to QuinceFeatures each list has DF_WindowPerPage, DF_PRNU and DF_Feature38, and all
// but GinkgoFeatures have DF_Feature50.
extern const Device_Features PoplarFeatures[];
extern const Device_Features HollyFeatures[];
extern const Device_Features Holly_600WITH300Features[];
extern const Device_Features MyrtleFeatures[];
extern const Device_Features MyrtleMPlusFeatures[];
extern const Device_Features SequoiaFeatures[];
extern const Device_Features SpruceFeatures[];
extern const Device_Features HickoryFeatures[];
extern const Device_Features DogwoodFeatures[];
extern const Device_Features EucalyptusFeatures[];
extern const Device_Features GinkgoFeatures[];
extern const Device_Features HemlockFeatures[];
extern const Device_Features LaurelFeatures[];
extern const Device_Features MagnoliaFeatures[];
extern const Device_Features HawthornFeatures[];
extern const Device_Features MulberryFeatures[];
extern const Device_Features IronwoodFeatures[];
extern const Device_Features PoplarMPlusFeatures[];
extern const Device_Features EbonyFeatures[];
extern const Device_Features QuinceFeatures[];
// Linden, LindenNoBatch and Pinecone name no calibration feature at all, while the Plus lists of
// the same names have DF_Calibrate.
extern const Device_Features LindenFeatures[];
extern const Device_Features LindenNoBatchFeatures[];
extern const Device_Features LindenPlusFeatures[];
extern const Device_Features Maple_35Features[];
extern const Device_Features MapleMPlusFeatures[];
extern const Device_Features OlivewoodFeatures[];
extern const Device_Features PineconeFeatures[];
extern const Device_Features PineconePlusFeatures[];
extern const Device_Features RowanFeatures[];
extern const Device_Features MahoganyFeatures[];
extern const Device_Features AcaciaFeatures[];
extern const Device_Features JacarandaFeatures[];
// The last four lists share all the ids of KapokFeatures, among them DF_LongInquiry and
// DF_FeederLimits, which are in no other list.
extern const Device_Features KapokFeatures[];
extern const Device_Features PecanFeatures[];
extern const Device_Features NutmegFeatures[];
extern const Device_Features NetworkMFPFeatures[];
