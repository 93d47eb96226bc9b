#include "QzvPolishIlcCommon.h"

#include "CPrimitiveMoveMicroLine.h"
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

QzvSt ilcFilePath(const std::string& folder, const std::string& name, const std::string& suffix, std::string* path) {
  if (name.empty()) return _QZV_ERROR(QZV_FAULT, "ILCFile is empty");
  const QzvSt st = fileInFolder(folder, name + suffix + ".txt", path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv::polish
