// Operator service: configuration changes and their synchronisation: the
// robot's gravity (configuration and safety files), the global variables,
// coordinates and plans read again from their files, and the torque channel
// offsets of a calibration, shown and saved into the joint parameter files.
#include <array>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "ConfigValueChecks.h"
#include "GlobalVarFileIO.h"
#include "GrpcSlowCalls.h"
#include "OperatorShared.h"
#include "ParamConfig.h"
#include "QzvCoordFrameParser.h"
#include "QzvFileSystem.h"
#include "QzvParser.h"
#include "QzvPlanParser.h"
#include "QzvRobotConfigFile.h"
#include "QzvSystemRobotCfgParser.h"

namespace qzv {

using namespace operator_service;

grpc::Status CommUISyncgRPCServiceImpl::setRobotGravity(Ctx*, const pb::setGravityRequest* q,
                                                        pb::setGravityResponse* r) {
  const std::string refusal = config_check::gravityProblem(q->gra_x(), q->gra_y(), q->gra_z());
  if (!refusal.empty()) return refuse(r, "setRobotGravity refused: " + refusal);
  const std::array<float, 3> g = {static_cast<float>(q->gra_x()), static_cast<float>(q->gra_y()),
                                  static_cast<float>(q->gra_z())};
  std::ostringstream text;
  text << g[0] << " " << g[1] << " " << g[2];
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  const std::string robotCfg =
      robotConfigFilePath(m_db->m_robotData.config_path, m_db->m_robotData.robot_config_file_name);
  if (QzvParser().writeGravityToConfig(robotCfg, "gravity", text.str()) != QZV_OK) return refuse(r, k_writeCfgFailed);
  QzvSystemRobotCfg& cfg = m_db->m_robotData.system_robot_cfg;
  cfg.m_safetyParamsApplied.gravity = g;
  cfg.m_safetyParamsBoundary.gravity = g;
  if (cfg.m_safetyFunctionsParamFile.empty()) return refuse(r, "Have not parsed params");
  if (cfg.m_jntPosMDHConvertInfo.size() != static_cast<std::size_t>(k_jointNumber)) {
    return refuse(r, "Failed to set safety params");
  }
  for (const bool boundary : {false, true}) {
    QzvSafetyParams copy = boundary ? cfg.m_safetyParamsBoundary : cfg.m_safetyParamsApplied;
    QzvSystemRobotCfgParser::convertJointPosSWToMDH(cfg.m_jntPosMDHConvertInfo, &copy);
    const std::string& path = boundary ? cfg.m_safetyBoundaryParamFile : cfg.m_safetyFunctionsParamFile;
    if (path.empty() || parser::arm_driver2::_UpdateSafetyFunctionParams(path, copy) != QZV_OK) {
      return refuse(r, "Failed to set safety params");
    }
  }
  return answer(r, true, " setRobotGravity no error");
}

grpc::Status CommUISyncgRPCServiceImpl::syncConfig(Ctx* ctx, const Empty*, pb::generalResponse* r) {
  r->set_result(false);
  CPtSystem* pts = m_robot->getPtSystem();
  const std::string hold = "the configuration is synchronised only while the robot holds";
  if (pts == nullptr || currentPrimitiveName() != k_holdPt) return cancelled(hold);
  // A reload holds a server thread while it reads and parses: it takes a slow
  // call's place, so that no caller holds the service with reloads.
  const GrpcSlowCall slot(ctx != nullptr ? ctx->peer() : std::string());
  if (!slot.taken()) return slot.refusal("syncConfig");
  const std::lock_guard<std::mutex> reloading(m_reloadMutex);
  // The files are read and the plans parsed before anything changes and before
  // the configuration's lock is taken; a refused file changes nothing.
  std::vector<ParamConfig> vars;
  if (GlobalVarFileIO().loadFromFile(m_db->m_robotData.config_path, &vars) != QZV_OK) {
    return cancelled("the global variable file was refused (see the log)");
  }
  std::map<std::string, QzvCoordinate> user;
  std::map<std::string, QzvCoordinate> work;
  QzvCoordFrameParser coords;
  if (coords.parseCoordinateConfig(m_db->m_robotData.robot_coordinate_file, &user) != QZV_OK ||
      coords.parseCoordinateConfig(m_db->m_robotData.work_coordinate_file, &work) != QZV_OK) {
    return cancelled("a coordinate file was refused (see the log)");
  }
  std::vector<PlanListFile> planFiles;
  if (m_db->readPlanFiles(&planFiles) != QZV_OK) return cancelled("a plan file was refused (see the log)");
  std::vector<PlanParams> plans;
  if (m_db->parsePlans(planFiles, vars, user, work, &plans) != QZV_OK) {
    return cancelled("a plan file was refused (see the log)");
  }
  std::vector<PlanListFile>().swap(planFiles);  // the texts are not needed past here
  std::lock_guard<std::mutex> files(m_cfgMutex);
  // The plans keep pointers into the global variables and the descriptions: the
  // cycle lends them at a safe point, all is swapped in here, off the cycle, and
  // the old plans are freed here before the cycle gets the new ones.
  const PtReply lent = pts->lendPlans();
  if (lent.st != QZV_OK) return cancelled(hold + ": " + lent.message);
  bool ok = pts->reloadPlansPrepare() == QZV_OK;  // the old plans go first: nothing points into the old variables
  if (ok) {
    m_db->m_ptParamsSet.m_globalVarConfigs.swap(vars);
    (void)m_db->m_globalVarParams.createParamsSet(m_db->m_ptParamsSet.m_globalVarConfigs);  // reported by the set
    m_db->m_ptParamsSet.m_userCoords.swap(user);
    m_db->m_ptParamsSet.m_workCoords.swap(work);
    _QZV_INFO("synchronised the global variables and the user and work coordinates");
    ok = m_db->installPlans(&plans) == QZV_OK && pts->reloadPlans() == QZV_OK;
  }
  pts->returnPlans();
  r->set_result(ok);
  if (!ok) return cancelled("the plans could not be reloaded (see the log)");
  return grpc::Status::OK;
}

// ---- torque channel offsets of a calibration ----------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::getJntTorqueChannelOffsetCali(Ctx*, const Empty*,
                                                                      pb::getJntTorqueChannelOffsetCaliResponse* r) {
  std::lock_guard<std::mutex> lock(m_db->m_caliCacheMutex);
  const CaliCache& c = m_db->m_caliCache;
  if (!c.calibrated) return {grpc::StatusCode::FAILED_PRECONDITION, "haven't been calibrated yet"};
  if (!c.cali.m_protoData.IsInitialized()) return {grpc::StatusCode::INTERNAL, "the calibration record is incomplete"};
  *r->mutable_cali_data() = c.cali.m_protoData;
  r->set_cali_file(c.resultFile);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getUpdatedSysConfig(Ctx*, const Empty*, pb::getUpdatedSysConfigResponse* r) {
  std::lock_guard<std::mutex> lock(m_db->m_caliCacheMutex);
  const CaliCache& c = m_db->m_caliCache;
  if (!c.jntParamsUpdated) return {grpc::StatusCode::FAILED_PRECONDITION, "haven't been calibrated yet"};
  auto fill = [](const std::vector<float>& v, google::protobuf::RepeatedField<float>* f) {
    for (float x : v) f->Add(x);
  };
  fill(c.oldChannelA, r->mutable_offset_ch_a_original());
  fill(c.oldChannelB, r->mutable_offset_ch_b_original());
  fill(c.oldTorque, r->mutable_torque_original());
  fill(c.newChannelA, r->mutable_offset_ch_a_updated());
  fill(c.newChannelB, r->mutable_offset_ch_b_updated());
  fill(c.newTorque, r->mutable_torque_updated());
  r->set_original_file(c.text1);
  r->set_tmp_file(c.text2);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::saveUpdatedSysConfig(Ctx*, const Empty*, pb::generalResponse* r) {
  r->set_result(false);
  std::lock_guard<std::mutex> files(m_cfgMutex);
  std::lock_guard<std::mutex> lock(m_db->m_caliCacheMutex);
  const CaliCache& c = m_db->m_caliCache;
  QzvSystemRobotCfg& cfg = m_db->m_robotData.system_robot_cfg;
  if (!c.jntParamsUpdated || cfg.m_jointParams.empty()) {
    (void)_QZV_ERROR(QZV_FAULT, "Have not update joint params yet");
    return cancelled("no joint parameters were updated yet; nothing was saved");
  }
  if (c.m_jntParamsUpdated.size() != cfg.m_jointParams.size()) {
    _QzvAssertHandler("caliInfo.m_jntParamsUpdated.size() == cfg.m_jointParams.size()", __FILE__, __func__, __LINE__);
  }
  std::vector<SysJointParam> next = cfg.m_jointParams;
  for (std::size_t j = 0; j < next.size(); ++j) {
    next[j].torqueSensorOffsetA = c.m_jntParamsUpdated[j].torqueSensorOffsetA;
    next[j].torqueSensorOffsetB = c.m_jntParamsUpdated[j].torqueSensorOffsetB;
  }
  if (parser::arm_driver2::_UpdateJntParams(cfg.m_jointParamFiles, next) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "Failed to set joint params");
    return cancelled("the joint parameter files could not be written");
  }
  cfg.m_jointParams = next;
  const std::string dir = m_db->m_robotData.config_path + "calibration/";
  // The copy replaces the destination in one step (temporary file and rename).
  std::string caliText;
  if (filesystem::_ReadFile(dir + "jointTorqueSensorOffset.cali", &caliText) != QZV_OK ||
      filesystem::_WriteFileAtomic(dir + "cali_jointTorqueSensorOffset.cali", caliText) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "Failed to reset jointTorqueSensorOffset.cali");
    return cancelled("the torque sensor offset file could not be copied");
  }
  r->set_result(true);
  return grpc::Status::OK;
}

}  // namespace qzv
