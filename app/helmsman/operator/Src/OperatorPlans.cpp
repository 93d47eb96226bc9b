// Operator service: plans (assign, query, pause, stop, start node), the plan
// velocity scale, and the external plan index map.
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "GrpcSlowCalls.h"
#include "OperatorShared.h"
#include "PlanParams.h"
#include "QzvPlanIndexParser.h"
#include "QzvPlanParser.h"

namespace qzv {

using namespace operator_service;

namespace {
/// The largest plan velocity scale the operator may set (%); the external speed input is capped there too.
constexpr std::int32_t k_maxOperatorScalePercent = 100;
}  // namespace

grpc::Status CommUISyncgRPCServiceImpl::assignPlan(Ctx* ctx, const pb::assignPlanRequest* q, pb::assignPlanResponse* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  // A refusal changes nothing and says why, in the reply and in the status.
  const std::string hold = "failed to assign plan. User can only assign the plan when the robot is in hold primitive.";
  if (pts == nullptr) return cancel(r, hold);
  const std::string& name = q->plan_name();
  if (name.empty()) return cancel(r, "failed to assign plan: no plan name given");
  if (const std::string why = nameTooLong("plan name", name); !why.empty()) return cancel(r, "failed to assign plan: " + why);
  // Only a plain name can name a loaded plan; the reply says why another is not one.
  if (const std::string why = planNameRefusal(name); !why.empty()) return cancel(r, "failed to assign plan: " + why);
  const PtSystemStatus st = pts->status();
  if (!st.valid || !st.atHold) return cancel(r, hold);
  // The plan assigned now, read on the control thread: the published status
  // may not show the last assignment yet, and lending the plans clears it.
  // Its name is copied into fixed storage there: the cycle makes no text. A name too
  // long for a request could not be assigned again by name anyway, and is left out.
  std::array<char, CPtSystem::k_requestTextMax> beforeName{};
  std::size_t beforeSize = 0;
  (void)underCycleLock([&] {
    const CPrimitiveRootPlan* plan = pts->assignedPlan();
    if (plan == nullptr || plan->getPlanName().size() > beforeName.size()) return;
    beforeSize = plan->getPlanName().copy(beforeName.data(), beforeName.size());
  });  // not taken in time: no plan known as assigned before, as before
  const std::string before(beforeName.data(), beforeSize);
  // A reload holds a server thread while it reads and parses: it takes a slow
  // call's place, so that no caller holds the service with reloads.
  const GrpcSlowCall slot(ctx != nullptr ? ctx->peer() : std::string());
  if (!slot.taken()) {
    const grpc::Status refused = slot.refusal("assignPlan");
    (void)answer(r, false, refused.error_message());
    return refused;
  }
  const std::lock_guard<std::mutex> reloading(m_reloadMutex);
  // The plan files are read again so that the plan runs as last saved. They are
  // read and parsed before any lock is taken: a file that is slow to read or
  // parse holds no other call; under the lock the plans are only swapped in.
  // The variables and coordinates they are parsed against change only in a
  // reload (syncConfig), which waits for this one.
  std::vector<PlanListFile> planFiles;
  std::vector<PlanParams> plans;
  if (m_db->readPlanFiles(&planFiles) != QZV_OK ||
      m_db->parsePlans(planFiles, m_db->m_ptParamsSet.m_globalVarConfigs, m_db->m_ptParamsSet.m_userCoords,
                       m_db->m_ptParamsSet.m_workCoords, &plans) != QZV_OK) {
    return cancel(r, "failed to assign plan: a plan file was refused (see the log)");
  }
  std::vector<PlanListFile>().swap(planFiles);  // the texts are not needed past here
  std::lock_guard<std::mutex> files(m_cfgMutex);
  // The cycle lends the plans at a safe point and the swap runs on this thread.
  const PtReply lent = pts->lendPlans();
  if (lent.st != QZV_OK) return cancel(r, "failed to assign plan: " + lent.message);
  std::string error;
  if (m_db->installPlans(&plans) != QZV_OK) {
    error = "failed to assign plan: a plan file was refused (see the log)";
  } else if (pts->reloadPlans() != QZV_OK) {
    error = "failed to assign plan: the plans could not be rebuilt";
  } else if (pts->getPrimitive(name) == nullptr || pts->planList().empty() ||
             std::find(pts->planList().begin(), pts->planList().end(), pts->getPrimitive(name)) ==
                 pts->planList().end()) {
    error = "failed to assign plan: no plan [" + name + "] in the plan files";
  } else if (pts->assignPreparedPlan(dynamic_cast<CPrimitiveRootPlan*>(pts->getPrimitive(name))) != QZV_OK) {
    // The reload has just prepared every plan, on this thread.
    error = "failed to assign plan: plan [" + name + "] cannot be prepared";
  }
  // A failed reload leaves the plan assigned before, where it still exists.
  if (!error.empty() && !before.empty() && pts->getPrimitive(before) != nullptr) {
    (void)pts->assignPreparedPlan(dynamic_cast<CPrimitiveRootPlan*>(pts->getPrimitive(before)));
  }
  pts->returnPlans();
  if (!error.empty()) return cancel(r, error);
  return answer(r, true, k_noError);
}

grpc::Status CommUISyncgRPCServiceImpl::queryPlan(Ctx*, const pb::queryPlanRequest* q, pb::queryPlanResponse* r) {
  if (const std::string why = nameTooLong("plan name", q->plan_name()); !why.empty()) return answer(r, false, why);
  CPtSystem* pts = m_robot->getPtSystem();
  bool isPrimitive = false;
  bool found = false;
  if (pts != nullptr) found = pts->queryPlanName(q->plan_name(), isPrimitive);  // copies under the lists' lock
  return answer(r, found, !found ? "no results found" : (isPrimitive ? "Primitive" : k_planPtName));
}

grpc::Status CommUISyncgRPCServiceImpl::pausePlan(Ctx*, const pb::pausePlanRequest*, pb::pausePlanResponse* r) {
  return answerCycle(r, requestOnCycle(PtRequest::PausePlan), "failed to pause the plan: ");
}

grpc::Status CommUISyncgRPCServiceImpl::stopPlan(Ctx*, const pb::stopPlanRequest*, pb::stopPlanResponse* r) {
  return answerCycle(r, requestOnCycle(PtRequest::StopCurrent), "failed to stop: ");
}

grpc::Status CommUISyncgRPCServiceImpl::setStartNode(Ctx*, const pb::setStartNodeRequest* q,
                                                     pb::setStartNodeResponse* r) {
  const auto state = static_cast<SystemState>(std::atomic_ref<SystemState>(m_db->m_curSystemState).load());
  if (state != SystemState::STOPPED_MANUAL && state != SystemState::STOPPED_AUTO) {
    return refuse(r, "can ONLY set the start flag when the system is in STOP state");
  }
  _QZV_INFO("received start node trace [{}]", q->node_trace());
  return answerCycle(r, requestOnCycle(PtRequest::SetStartNode, q->node_trace()), "failed to set the start node: ");
}

grpc::Status CommUISyncgRPCServiceImpl::setPlanVelocityScale(Ctx*, const pb::setPlanVelocityScaleRequest* q,
                                                             pb::setPlanVelocityScaleResponse* r) {
  // The operator is one of the scale's two sources; its bounds and the rule
  // between the sources are the owner's (PtVelocityScale).
  const std::int32_t pct = q->velocity_scale();
  _QZV_INFO("received UI command velocity scale = {}%", pct);
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts == nullptr) return refuseInStatus(r, grpc::StatusCode::UNAVAILABLE, "the primitive system is not running yet");
  if (pct < 0 || pct > k_maxOperatorScalePercent) {
    return refuseInStatus(r, grpc::StatusCode::INVALID_ARGUMENT, fmt::format("plan velocity scale {}% refused: it must be 0 to {}%; the scale stays as it was",
                                      pct, k_maxOperatorScalePercent));
  }
  if (pts->planVelocityScale().setByOperator(pct) != QZV_OK) {
    return refuseInStatus(r, grpc::StatusCode::INVALID_ARGUMENT, fmt::format("plan velocity scale {}% refused (see the log)", pct));
  }
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getExternalPlanIndexList(Ctx*, const Empty*,
                                                                 pb::ExternalPlanIndexDataList* r) {
  // The map changes only in setExternalPlanIndex, under the same lock; the cycle only reads it.
  std::lock_guard<std::mutex> files(m_cfgMutex);
  CPtSystem* pts = m_robot->getPtSystem();
  for (const auto& [index, name] : m_db->m_extPlanIndexMap) {
    pb::ExternalPlanIndexData* d = r->add_data_list();
    d->set_index(index);
    d->set_plan_name(name);
    // An entry may name a plan that is not among the loaded ones: marked, not hidden,
    // so that the list the operator edits and sends back keeps it.
    bool isPrimitive = false;
    const bool loaded = pts != nullptr && pts->queryPlanName(name, isPrimitive) && !isPrimitive;
    d->set_plan_loaded(loaded);
  }
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setExternalPlanIndex(Ctx*, const pb::SetExternalPlanIndexRequest* q,
                                                             pb::SetExternalPlanIndexResponse* r) {
  std::map<std::int32_t, std::string> map;
  for (const pb::ExternalPlanIndexData& d : q->data_list()) {
    if (d.index() < 1 || d.index() > k_maxPlanIndex) {
      return refuse(r, fmt::format("The plan index {} is out of range!", d.index()));
    }
    if (const std::string why = nameTooLong("plan name", d.plan_name()); !why.empty()) return refuse(r, why);
    map.emplace(d.index(), d.plan_name());  // the first entry of an index wins
  }
  std::lock_guard<std::mutex> files(m_cfgMutex);
  // The file the database reads the map from.
  const std::string path = m_db->m_robotData.plans_folder + "externalPlanIndex.xml";
  if (QzvPlanIndexParser().savePlanIndexMap(path, map) != QZV_OK) return refuse(r, "failed to save plan index file");
  // Read here, off the cycle; the cycle swaps it in (no allocation there) and the old map is freed here.
  std::map<std::int32_t, std::string> loaded;
  const bool parsed = QzvPlanIndexParser().parsePlanIndexMap(path, &loaded) == QZV_OK;
  if (!parsed) loaded.clear();  // as the database does: a file it cannot read leaves no map
  std::map<int, std::string> fresh(loaded.begin(), loaded.end());
  const bool swapped = underCycleLock([&] { m_db->m_extPlanIndexMap.swap(fresh); });
  if (!parsed || !swapped) return refuse(r, swapped ? "failed to reload the plan index file" : k_cycleSilent);
  return answer(r, true, "setExternalPlanIndex no error");
}

}  // namespace qzv
