#pragma once
// What the learning polishing variants share: reading the learning inputs
// into an ILC controller and the learned-data file paths, kept inside the
// trajectory folder ("ILCFile" is a name inside it, never a path out of it).
#include <cstddef>
#include <string>
#include <string_view>

#include "ILCControllers.h"
#include "ParamSet.h"
#include "QzvStatus.h"

namespace qzv::polish {

/// "enableILC", "enableILCTraining", "restartILCTraining", then one rate pair
/// ("learningRate", "decayRate") or, for `admit`, three ("learningRateAcc",
/// "learningRateVel", "learningRatePos", "decayRateAcc", "decayRateVel",
/// "decayRatePos"), "learningRateType", "ILCForwardSteps" and "ILCFile".
[[nodiscard]] QzvSt readIlcInputs(const ParamSet& in, ILCBase& ilc, ILCAdmit* admit, std::string* file);
/// Longest learned-data file path, characters (storage the learning variants keep for each).
inline constexpr std::size_t k_maxIlcPathChars = ILCModule::k_maxPathChars;
/// The trajectory folder of the configuration path `configPath` (followed by
/// "/../../trajectory/") + `name` + `suffix` + ".txt", built in `path`'s own
/// storage; refused when the name leaves the folder (empty, absolute, a ".."
/// part) or the path is longer than k_maxIlcPathChars.
[[nodiscard]] QzvSt ilcFilePath(std::string_view configPath, std::string_view name, std::string_view suffix,
                                std::string* path);

}  // namespace qzv::polish
