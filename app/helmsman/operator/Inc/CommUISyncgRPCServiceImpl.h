#pragma once
// The operator's gRPC service (comm_UI_Service): every rpc is a handler that
// runs on a gRPC server thread, acts on the robot object, its primitive
// system and the central database, and answers at once; the control cycle
// picks up what a handler changed in its next cycles.
//
// Threads. Handlers never block the control cycle. Values that plans and
// primitives read (UI state parameters, tool and GPIO commands, the teach-mode
// record, the external plan index map, the global variables, the current
// primitive) are written or copied by the control thread itself: a handler
// posts the work to the primitive system's mailbox and waits for the answer
// (a paused or stopped cycle answers nothing: the handler reports it and has
// changed nothing). Plans are reloaded by the handler while the cycle lends
// them at Hold. Queries of the primitive system read the status it publishes.
// Single flags are written as atomics. The safety records, the
// configuration files and the calibration data are guarded by locks that only
// operator threads and the calibration listener take.
//
// The rpcs are defined by domain, one source file each (Src/Operator*.cpp);
// the reply helpers they share are in Src/OperatorShared.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "CommUIAndRobot.grpc.pb.h"
#include "ParamSet.h"
#include "QzvStatus.h"
#include "QzvSystemRobotCfg.h"

namespace qzv {

class CRobot;
class CQzvDatabase;
struct PtReply;
enum class PtRequest : std::uint8_t;
class ParamBase;
struct QzvUITeachModeState;
enum class QzvUnit : std::int32_t;

/// Robot value in user units (mm, deg and their derivatives); other units unchanged.
double _ConvertUnitRobotToUser(QzvUnit unit, double value);
/// Text of a parameter's value in user units (empty for a null or unset parameter).
std::string _ConvertDataSStrRobotToUser(const ParamBase* param, QzvUnit unit);
/// Name of the user unit shown for a robot unit.
std::string _UserUnitName(QzvUnit unit);

/// Fills a reply's return value with a failing status and the source location; status OK.
/// The text is format applied to an excerpt of arg (see QzvExcerpt.h).
grpc::Status _QzvGrpcServerErrorHandler(proto::ReturnValue* reply, const char* file, int line, QzvSt st);
grpc::Status _QzvGrpcServerErrorHandler(proto::ReturnValue* reply, const char* file, int line, QzvSt st,
                                        const char* format, const std::string& arg);

namespace pb = proto_robotcmd_fromui;

class CommUISyncgRPCServiceImpl final : public pb::comm_UI_Service::Service {
public:
  explicit CommUISyncgRPCServiceImpl(CRobot* robot);
  ~CommUISyncgRPCServiceImpl() override;

  using Ctx = grpc::ServerContext;
  using Empty = google::protobuf::Empty;

  grpc::Status switchAutoMode(Ctx*, const Empty*, pb::switchAutoModeResponse*) override;
  grpc::Status resetUserConfirmation(Ctx*, const Empty*, pb::resetUserConfirmResponse*) override;
  grpc::Status switchExtAutoMode(Ctx*, const Empty*, pb::switchExtAutoModeResponse*) override;
  grpc::Status clearFault(Ctx*, const Empty*, pb::clearFaultResponse*) override;
  grpc::Status setStartNode(Ctx*, const pb::setStartNodeRequest*, pb::setStartNodeResponse*) override;
  grpc::Status assignPlan(Ctx*, const pb::assignPlanRequest*, pb::assignPlanResponse*) override;
  grpc::Status queryPlan(Ctx*, const pb::queryPlanRequest*, pb::queryPlanResponse*) override;
  grpc::Status stopPlan(Ctx*, const pb::stopPlanRequest*, pb::stopPlanResponse*) override;
  grpc::Status pausePlan(Ctx*, const pb::pausePlanRequest*, pb::pausePlanResponse*) override;
  grpc::Status setStepMode(Ctx*, const pb::setStepModeRequest*, pb::setStepModeResponse*) override;
  grpc::Status getToolMassCaliRet(Ctx*, const Empty*, pb::toolMassCaliResponse*) override;
  grpc::Status setPlanVelocityScale(Ctx*, const pb::setPlanVelocityScaleRequest*,
                                    pb::setPlanVelocityScaleResponse*) override;
  grpc::Status getRobotRunAbsDir(Ctx*, const Empty*, pb::getAbsDirResponse*) override;
  grpc::Status getRobotSysTime(Ctx*, const Empty*, pb::getRobotSysTimeResponse*) override;
  grpc::Status updateTeachData(Ctx*, const pb::teachModeConfig*, pb::teachDataResponse*) override;
  grpc::Status updateCartFloatingCommand(Ctx*, const pb::uiCartFloatingCmd*, pb::teachDataResponse*) override;
  grpc::Status updatePolishParams(Ctx*, const pb::polishRequest*, pb::generalResponse*) override;
  grpc::Status getGlobalVarList(Ctx*, const Empty*, pb::variableList*) override;
  grpc::Status getPlanVarList(Ctx*, const Empty*, pb::variableList*) override;
  grpc::Status getExternalPlanIndexList(Ctx*, const Empty*, pb::ExternalPlanIndexDataList*) override;
  grpc::Status updateUserDefinedJntParams(Ctx*, const pb::userDefinedJntParamsRequest*,
                                          pb::generalResponse*) override;
  grpc::Status getSafetyParamsApplied(Ctx*, const proto::SafetyParamsGetRequest*,
                                      proto::SafetyParamsGetResponse*) override;
  grpc::Status getSafetyParamsBoundary(Ctx*, const proto::SafetyParamsGetRequest*,
                                       proto::SafetyParamsGetResponse*) override;
  grpc::Status setSafetyParams(Ctx*, const proto::SafetyParamsSetRequest*, proto::SafetyParamsSetResponse*) override;
  grpc::Status syncConfig(Ctx*, const Empty*, pb::generalResponse*) override;
  grpc::Status setGpioCmd(Ctx*, const pb::setGPIORequest*, pb::setGPIOResponse*) override;
  grpc::Status setToolCmd(Ctx*, const pb::variableList*, pb::generalResponse*) override;
  grpc::Status queryHistoryData(Ctx*, const pb::QueryHistoryRequest*, pb::QueryHistoryResponse*) override;
  grpc::Status setUIConfirmInfo(Ctx*, const pb::uiConfirmInfoRequest*, pb::uiConfirmInfoResponse*) override;
  grpc::Status setAlive(Ctx*, const Empty*, Empty*) override;
  grpc::Status setRobotGravity(Ctx*, const pb::setGravityRequest*, pb::setGravityResponse*) override;
  grpc::Status addToolToCfg(Ctx*, const pb::addToolToCfgRequest*, pb::addToolToCfgResponse*) override;
  grpc::Status delToolFromCfg(Ctx*, const pb::delToolFromCfgRequest*, pb::delToolFromCfgResponse*) override;
  grpc::Status setToolEnable(Ctx*, const pb::setToolEnableRequest*, pb::setToolEnableResponse*) override;
  grpc::Status getEnabledTools(Ctx*, const Empty*, pb::getToolsResponse*) override;
  grpc::Status getRobotVersionInfo(Ctx*, const Empty*, pb::RobotVersionInfo*) override;
  grpc::Status getJntTorqueChannelOffsetCali(Ctx*, const Empty*, pb::getJntTorqueChannelOffsetCaliResponse*) override;
  grpc::Status getUpdatedSysConfig(Ctx*, const Empty*, pb::getUpdatedSysConfigResponse*) override;
  grpc::Status getDeviceInfo(Ctx*, const pb::getDeviceInfoRequest*, pb::getDeviceInfoResponse*) override;
  grpc::Status saveUpdatedSysConfig(Ctx*, const Empty*, pb::generalResponse*) override;
  grpc::Status setServoState(Ctx*, const pb::setServoStateRequest*, pb::setServoStateResponse*) override;
  grpc::Status setExternalPlanIndex(Ctx*, const pb::SetExternalPlanIndexRequest*,
                                    pb::SetExternalPlanIndexResponse*) override;

  /// Teach request into the teach-mode record (sizes checked before anything is written but the mode).
  [[nodiscard]] QzvSt convertTeachProtoToQzv(const pb::teachModeConfig* in, QzvUITeachModeState* out) const;
  /// Message into record; lists longer than the record's arrays are refused.
  [[nodiscard]] static QzvSt convertSafetyParamsToQzv(const proto::SafetyParams* in, QzvSafetyParams* out);
  /// Record into a fresh message.
  [[nodiscard]] static QzvSt convertSafetyParamsToProto(const QzvSafetyParams* in, proto::SafetyParams* out);

  /// Tests: called on the request's thread after each copy of the variables' values
  /// that the cycle ran, before room is made for what did not fit (never on the cycle).
  void setCopyAttemptHook(std::function<void()> hook) { m_copyAttemptHook = std::move(hook); }

private:
  /// Runs fn on the control thread and waits for it; its result (the default one when the cycle did not take it).
  template <class Fn>
  auto underCycleLock(Fn&& fn);
  /// Writes one UI state parameter on the control thread; false when refused or not taken.
  bool setUiState(const std::string& name, const void* value);
  /// Posts a request to the primitive system and waits for the cycle's answer (a failure when there is none).
  PtReply requestOnCycle(PtRequest kind, std::string_view text = {});
  /// Name of the current primitive from the published status; empty when there is none.
  std::string currentPrimitiveName();
  /// Copies the value of each pair's second into its first (a null second is left out) on
  /// the control thread, all in one cycle, so the values are of one moment; (*copied)[i]
  /// tells which were. A value that its copy has no room for is not copied there: the room
  /// is made here and the copy taken again, a few times at most.
  enum class CopyOutcome { Copied, CycleSilent, KeptGrowing };
  CopyOutcome copyOnCycle(const std::vector<std::pair<ParamBase*, const ParamBase*>>& pairs,
                          std::vector<char>* copied);

  CRobot* m_robot = nullptr;
  CQzvDatabase* m_db = nullptr;
  std::uint32_t m_dof = 0;
  std::mutex m_cfgMutex;  // safety records and configuration files (operator threads only)
  // Plan reloads (syncConfig, assignPlan) one after the other: they read and
  // parse outside m_cfgMutex, against variables and coordinates only a reload
  // changes. Taken in a slow call's place, so with one such place never waited on.
  std::mutex m_reloadMutex;
  // The teach-mode record: written only by this service, each writer changes a
  // copy of it here and the cycle swaps the copy in; writers take turns (operator threads only).
  std::mutex m_teachMutex;
  // getGlobalVarList's copy of the global variables, which the cycle fills (under
  // m_cfgMutex). Kept from call to call, rebuilt only when the variables change:
  // a value it has room for is copied on the cycle without allocating.
  ParamSet m_varCopy;
  // getPlanVarList's copy of the assigned plan's variables, likewise (under m_planVarMutex).
  std::mutex m_planVarMutex;
  ParamSet m_planVarCopy;
  std::function<void()> m_copyAttemptHook;  // see setCopyAttemptHook
};

}  // namespace qzv
