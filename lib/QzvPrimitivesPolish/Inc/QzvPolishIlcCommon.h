#pragma once
// What the learning polishing variants share: reading the learning inputs
// into an ILC controller and the learned-data file paths, kept inside the
// trajectory folder ("ILCFile" is a name inside it, never a path out of it).
#include <string>

#include "ILCControllers.h"
#include "ParamSet.h"
#include "QzvStatus.h"

namespace qzv::polish {

/// "enableILC", "enableILCTraining", "restartILCTraining", then one rate pair
/// ("learningRate", "decayRate") or, for `admit`, three ("learningRateAcc",
/// "learningRateVel", "learningRatePos", "decayRateAcc", "decayRateVel",
/// "decayRatePos"), "learningRateType", "ILCForwardSteps" and "ILCFile".
[[nodiscard]] QzvSt readIlcInputs(const ParamSet& in, ILCBase& ilc, ILCAdmit* admit, std::string* file);
/// `folder` + `name` + `suffix` + ".txt"; refused when the name leaves the folder.
[[nodiscard]] QzvSt ilcFilePath(const std::string& folder, const std::string& name, const std::string& suffix,
                                std::string* path);

}  // namespace qzv::polish
