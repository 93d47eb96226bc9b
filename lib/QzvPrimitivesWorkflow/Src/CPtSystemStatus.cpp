// What the primitive system reports: the status the cycle publishes for other
// threads after each run (skipped while a reader copies it), the copies of the
// name lists, the operator's plan status and the console listings.
#include "CPtSystem.h"

namespace qzv {
namespace {

bool isPlanPt(const CPrimitiveBase* pt) { return pt != nullptr && pt->getTypeName() == k_planPtType; }

}  // namespace

PtSystemStatus CPtSystem::status() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_status;
}

std::vector<std::string> CPtSystem::planNames() const {
  std::lock_guard<std::mutex> lock(m_namesMutex);
  return m_planNameList;
}

std::vector<std::string> CPtSystem::sysPlanNames() const {
  std::lock_guard<std::mutex> lock(m_namesMutex);
  return m_sysPlanNameList;
}

std::vector<std::string> CPtSystem::primitiveNames() const {
  std::vector<std::string> names;
  names.reserve(m_ptList.size());
  for (const auto& pt : m_ptList) names.push_back(pt->getPtName());
  return names;
}

void CPtSystem::publishStatus() {
  ++m_runs;
  std::unique_lock<std::mutex> lock(m_statusMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a reader copies: the next run publishes
  PtSystemStatus& st = m_status;
  st.runs = m_runs;
  st.ptSeqSize = static_cast<std::int32_t>(m_ptSeq.size());
  st.plansLent = plansLent();
  if (m_curPt == nullptr) {
    st.valid = false;
    return;
  }
  st.valid = true;
  st.atHold = m_curPt->getPtName() == k_holdPt;
  st.curIsPlan = isPlanPt(m_curPt);
  // Assignments keep the texts' storage from run to run.
  st.plan.curPtName = nameOf(m_curPt);
  (void)refreshNodePathInfo();  // cannot fail: it only rebuilds texts from the running primitive
  st.plan.curNodePath = m_curNodePath;
  st.plan.curNodePathTimePeriod = m_curNodePathTimePeriod;
  st.plan.curNodePathNum = m_curNodePathNum;
  st.plan.stepMode = m_stepMode.load();
  st.plan.assignedPlanVelocityScale = m_velocityScale.value();
  const CPrimitiveRootPlan* plan = st.plansLent ? nullptr : m_assignedPlan.load();
  // The assigned plan's texts change only with a request, a transition or a new assignment.
  if (!m_statusDirty && plan == m_publishedPlan) return;
  m_statusDirty = false;
  m_publishedPlan = plan;
  if (plan != nullptr) {
    st.plan.assignedPlanName = plan->getPlanName();
    (void)plan->getStartPtPath(st.plan.startNodePath);    // a plan without a start node leaves it empty
    (void)plan->getPausedPtPath(st.plan.pausedNodePath);  // likewise
  } else {
    st.plan.assignedPlanName.clear();
    st.plan.startNodePath.clear();
  }
}


QzvSt CPtSystem::getSystemPlanInfo(SystemPlanData& data) {
  // Any thread: the status the cycle published last.
  const PtSystemStatus st = status();
  if (!st.valid) return QZV_OK;
  data.curPtName = st.plan.curPtName;
  data.assignedPlanName = st.plan.assignedPlanName;
  data.startNodePath = st.plan.startNodePath;
  if (!st.plan.assignedPlanName.empty()) data.pausedNodePath = st.plan.pausedNodePath;
  data.assignedPlanVelocityScale = m_velocityScale.value();
  data.curNodePath = st.plan.curNodePath;
  data.curNodePathTimePeriod = st.plan.curNodePathTimePeriod;
  data.curNodePathNum = st.plan.curNodePathNum;
  data.stepMode = m_stepMode.load();
  return QZV_OK;
}

void CPtSystem::printOutPtList() const {
  // Plans first, numbered as in the plan list, then the primitives.
  const std::vector<std::string> plans = planNames();
  _QZV_INFO("======== Primitive/Plan List =========");
  for (std::size_t i = 0; i < plans.size(); ++i) _QZV_INFO("[{}] {}", i, plans[i]);
  for (std::size_t i = 0; i < m_ptList.size(); ++i) _QZV_INFO("[{}] {}", plans.size() + i, m_ptList[i]->getPtName());
}

void CPtSystem::printOutPlanList() const {
  const std::vector<std::string> plans = planNames();
  _QZV_INFO("======== Plan List =========");
  for (std::size_t i = 0; i < plans.size(); ++i) _QZV_INFO("[{}] {}", i, plans[i]);
}

}  // namespace qzv
