#include "QzvPolishIlcCommon.h"

#include <algorithm>

#include "CPrimitiveComposedMove.h"
#include "QzvPtMotionCommon.h"

namespace qzv::polish {

QzvSt readIlcInputs(const ParamSet& in, ILCBase& ilc, ILCAdmit* admit, std::string* file) {
  bool restart = false;
  QzvSt st = readInput(in, "enableILC", &ilc.m_enableILC);
  if (st == QZV_OK) st = readInput(in, "enableILCTraining", &ilc.m_enableILCTraining);
  if (st == QZV_OK) st = readInput(in, "restartILCTraining", &restart);
  if (admit == nullptr) {
    if (st == QZV_OK) st = readInput(in, "learningRate", &ilc.m_learningRate);
    if (st == QZV_OK) st = readInput(in, "decayRate", &ilc.m_decayRate);
  } else {
    auto& r = admit->m_admitRates;  // rate and decay of "Acc", "Vel" and "Pos"
    if (st == QZV_OK) st = readInput(in, "learningRateAcc", &r[0]);
    if (st == QZV_OK) st = readInput(in, "learningRateVel", &r[2]);
    if (st == QZV_OK) st = readInput(in, "learningRatePos", &r[4]);
    if (st == QZV_OK) st = readInput(in, "decayRateAcc", &r[1]);
    if (st == QZV_OK) st = readInput(in, "decayRateVel", &r[3]);
    if (st == QZV_OK) st = readInput(in, "decayRatePos", &r[5]);
  }
  if (st == QZV_OK) st = readInput(in, "learningRateType", &ilc.m_learningRateType);
  if (st == QZV_OK) st = readInput(in, "ILCForwardSteps", &ilc.m_ILCForwardSteps);
  if (st == QZV_OK) st = readInput(in, "ILCFile", file);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (restart) ilc.requestTrainingRestart();
  return QZV_OK;
}

QzvSt ilcFilePath(std::string_view configPath, std::string_view name, std::string_view suffix, std::string* path) {
  if (name.empty()) return _QZV_ERROR(QZV_FAULT, "ILCFile is empty");
  constexpr std::string_view k_ext = ".txt";
  const std::string_view folder = k_trajProtoPath;
  const std::size_t length = configPath.size() + folder.size() + name.size() + suffix.size() + k_ext.size();
  if (length > k_maxIlcPathChars)
    return _QZV_ERROR(QZV_FAULT, "ILC file [{:s}{:s}{:s}]: its path is longer than {} characters", name, suffix, k_ext,
                      k_maxIlcPathChars);
  path->assign(configPath);
  path->append(folder);
  const std::size_t from = path->size();
  path->append(name);
  path->append(suffix);
  path->append(k_ext);
  // The file's part of the path stays inside the folder: not absolute, no ".." part.
  const std::string_view file = std::string_view(*path).substr(from);
  bool inside = file.front() != '/';
  for (std::size_t at = 0; inside && at <= file.size();) {
    const std::size_t to = std::min(file.find('/', at), file.size());
    if (file.substr(at, to - at) == "..") inside = false;
    at = to + 1;
  }
  if (!inside) {
    path->clear();
    return _QZV_ERROR(QZV_FAULT, "file name [{:s}{:s}{:s}] must stay inside its folder", name, suffix, k_ext);
  }
  return QZV_OK;
}

}  // namespace qzv::polish
