#include "CQzvDatabase.h"

#include <algorithm>

#include <fmt/format.h>

#include "PlanVerification.h"
#include "PtParamsCatalog.h"
#include "QzvPlanIndexParser.h"
#include "QzvPlanParser.h"

namespace qzv {

CQzvDatabase* CQzvDatabase::m_instance = nullptr;

CQzvDatabase* CQzvDatabase::getInstance() {
  if (m_instance == nullptr) m_instance = new CQzvDatabase();
  return m_instance;
}

void CQzvDatabase::destroyInstance() { delete m_instance; }

CQzvDatabase::CQzvDatabase() {
  // The scene objects come from the configuration only.
  (void)m_objPool.clear();  // an empty pool cannot fail to clear
}

CQzvDatabase::~CQzvDatabase() {
  if (m_instance == this) m_instance = nullptr;
}

QzvSt CQzvDatabase::readPlanFiles(std::vector<PlanListFile>* files) const {
  // The plan list and the plans lie in the plans folder the configuration names.
  const std::string folder = m_robotData.plans_folder;
  if (QzvPlanParser().readPlanListFiles(folder + k_planListFileName, folder, files) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot read the plan files");
  }
  return QZV_OK;
}

QzvSt CQzvDatabase::loadPlans() {
  std::vector<PlanListFile> files;
  if (readPlanFiles(&files) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot parse plan");
  const QzvSt st = loadPlans(files);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CQzvDatabase::parsePlans(const std::vector<PlanListFile>& files, const std::vector<ParamConfig>& vars,
                               const std::map<std::string, QzvCoordinate>& userCoords,
                               const std::map<std::string, QzvCoordinate>& workCoords,
                               std::vector<PlanParams>* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  // Verification sees the plans of the list before the one it judges, as stored plans.
  const std::vector<PlanParams> none;
  std::vector<PlanParams> sound;
  const PtParamsCatalog parsing(m_ptParamsSet, vars, userCoords, workCoords, none);
  const PtParamsCatalog verifying(m_ptParamsSet, vars, userCoords, workCoords, sound);
  std::vector<PlanParams> plans(files.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PlanListFile& f = files[i];
    if (m_parseHookForTests) m_parseHookForTests(f.path);
    PlanFileIO io;
    QzvSt st = QZV_OK;
    std::string text;
    const std::string* planText = &f.bytes;
    std::size_t inflated = 0;  // an archive's entries, all of them
    if (f.archive) {
      io.m_projectDirPath = f.path;  // the plan records its archive as its file
      st = PlanFileIO::planTextFromTarBytes(f.path, f.bytes, &text, &inflated);
      planText = &text;
    }
    total += std::max(planText->size(), inflated);
    if (st == QZV_OK && total > QzvPlanParser::k_maxPlanListBytesInAll) {
      return _QZV_ERROR(QZV_FAULT,
                        "cannot parse plan [{}]: the plan list's plans hold more than {} bytes in all (an archive as "
                        "all its entries inflate)",
                        f.path, QzvPlanParser::k_maxPlanListBytesInAll);
    }
    if (st == QZV_OK) {
      st = f.archive ? io.loadFromFileBuffer(*planText, parsing, &plans[i])
                     : io.loadFromText(f.path, *planText, parsing, &plans[i]);
    }
    if (st != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot parse plan");
  }
  PlanVerification verify;
  for (PlanParams& plan : plans) {
    std::vector<std::string> errors;
    const bool ok = verify.verifyPlan(verifying, plan, errors);
    sound.push_back(std::move(plan));
    if (!ok) {
      const PlanParams& bad = sound.back();
      std::string text = "\nPlan : " + bad.m_planName + ", Total error number = " + std::to_string(errors.size());
      for (std::size_t k = 0; k < errors.size(); ++k) text += "\n(" + std::to_string(k + 1) + ") " + errors[k];
      out->swap(sound);  // the plans verified before it, and it
      return _QZV_ERROR(QZV_FAULT, "failed to load plan [{}]. {}", bad.m_planName, text);
    }
  }
  out->swap(sound);
  return QZV_OK;
}

QzvSt CQzvDatabase::installPlans(std::vector<PlanParams>* plans) {
  if (plans == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (m_ptSystem != nullptr && !m_ptSystem->plansLent()) {
    // Off the cycle the plan descriptions change only while the plans are lent out.
    const PtSystemStatus st = m_ptSystem->status();
    if (!st.valid || !st.atHold) {
      return _QZV_ERROR(QZV_FAULT, "can only load the plan when the system is in hold primitive");
    }
  }
  m_ptParamsSet.m_planParams.swap(*plans);
  return QZV_OK;
}

QzvSt CQzvDatabase::loadPlans(const std::vector<PlanListFile>& files) {
  if (m_ptSystem != nullptr && !m_ptSystem->plansLent()) {
    const PtSystemStatus st = m_ptSystem->status();
    if (!st.valid || !st.atHold) {
      return _QZV_ERROR(QZV_FAULT, "can only load the plan when the system is in hold primitive");
    }
  }
  std::vector<PlanParams>().swap(m_ptParamsSet.m_planParams);
  std::vector<PlanParams> plans;
  const QzvSt parsed = parsePlans(files, m_ptParamsSet.m_globalVarConfigs, m_ptParamsSet.m_userCoords,
                                  m_ptParamsSet.m_workCoords, &plans);
  m_ptParamsSet.m_planParams.swap(plans);  // on a failed verification, the plans up to the failed one
  if (parsed != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

QzvSt CQzvDatabase::loadExternalPlanIndexMap() {
  const std::string file = m_robotData.plans_folder + "externalPlanIndex.xml";
  std::map<std::int32_t, std::string> map;
  if (QzvPlanIndexParser().parsePlanIndexMap(file, &map) != QZV_OK) {
    m_extPlanIndexMap.clear();
    return _QZV_ERROR(QZV_FAULT, "cannot parse the plan index file: {}", file);
  }
  m_extPlanIndexMap.clear();
  for (auto& [k, v] : map) m_extPlanIndexMap.emplace(k, std::move(v));
  return QZV_OK;
}

}  // namespace qzv
