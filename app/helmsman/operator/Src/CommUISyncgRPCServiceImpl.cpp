#include "CommUISyncgRPCServiceImpl.h"

#include "ConfigValueChecks.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <type_traits>
#include <map>
#include <thread>
#include <vector>

#include "CQzvDatabase.h"
#include "CRobot.h"
#include "DBInterface.h"
#include "GlobalVarFileIO.h"
#include "ParamConfig.h"
#include "ParamFactory.h"
#include "QzvCoordFrameParser.h"
#include "QzvFileSystem.h"
#include "QzvGitVersion.h"
#include "QzvGrpcServer.h"
#include "QzvNameTables.h"
#include "QzvParser.h"
#include "QzvPlanIndexParser.h"
#include "QzvSystemRobotCfgParser.h"
#include "QzvTimeUtilities.h"

namespace qzv {

namespace {

constexpr char k_srcFile[] = "app/helmsman/Src/CommUISyncgRPCServiceImpl";
constexpr char k_noError[] = "no error";
constexpr char k_writeCfgFailed[] = "failed to write robot config params";
constexpr char k_notInitialized[] = "robot data has not been initialized yet";

template <class T>
void storeFlag(T& target, T value) {
  std::atomic_ref<T>(target).store(value);
}

template <std::size_t N>
int indexOf(const NameTable<N>& table, const std::string& text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == text) return static_cast<int>(i);
  }
  return -1;
}

std::string joinWithBlanks(const google::protobuf::RepeatedPtrField<std::string>& items) {
  std::string text;
  for (const std::string& s : items) text += s + " ";
  return text;
}

void splitTokens(const std::string& text, google::protobuf::RepeatedPtrField<std::string>* out) {
  std::istringstream in(text);
  std::string word;
  while (in >> word) *out->Add() = word;
}

// Coordinate from "x y z qw qx qy qz TYPE name" (metres, no unit conversion).
QzvCoordinate readCoordinate(const google::protobuf::RepeatedPtrField<std::string>& items) {
  std::istringstream in(joinWithBlanks(items));
  QzvCoordinate c;
  double v[7] = {0, 0, 0, 1, 0, 0, 0};
  for (double& x : v) {
    if (!(in >> x)) break;
  }
  in.clear();
  c.frame.m_pos = Eigen::Vector3d(v[0], v[1], v[2]);
  c.frame.setRotVec(Eigen::Vector4d(v[3], v[4], v[5], v[6]));
  std::string type;
  std::string name;
  in >> type >> name;
  const int t = indexOf(CoordTypeName, type);
  c.coordType = static_cast<CoordinateType>(t < 0 ? 0 : t);
  c.coordRef = name;
  return c;
}

std::string fmtG9(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

std::string fmtF3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string poseText(QzvFrame frame) {
  frame.updateUserEulerAngle();
  const Eigen::Vector3d a = frame.getUserEulerAngleZYX();  // (about Z, about Y, about X), deg
  auto angle = [](double x) { return std::fabs(x) <= 1e-6 ? 0.0 : x; };
  return fmtF3(frame.m_pos.x() * 1000.0) + " " + fmtF3(frame.m_pos.y() * 1000.0) + " " +
         fmtF3(frame.m_pos.z() * 1000.0) + " " + fmtF3(angle(a[2])) + " " + fmtF3(angle(a[1])) + " " +
         fmtF3(angle(a[0]));
}

std::string coordText(const QzvCoordinate& c) {
  const auto t = static_cast<std::size_t>(c.coordType);
  const std::string type = t < CoordTypeName.size() ? std::string(CoordTypeName[t]) : std::string("UNKNOWN");
  return poseText(c.frame) + " " + type + " " + c.coordRef;
}

template <class V>
void appendVec(std::string* s, QzvUnit unit, const V& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i) *s += fmtG9(_ConvertUnitRobotToUser(unit, v[i])) + " ";
}

template <class V>
bool readAndAppend(const ParamBase* p, QzvUnit unit, std::string* s) {
  V v;
  if (p->getData(&v) != QZV_OK) return false;
  appendVec(s, unit, v);
  return true;
}

template <class V>
bool readAndAppendArray(const ParamBase* p, QzvUnit unit, std::string* s) {
  std::vector<V> list;
  if (p->getData(&list) != QZV_OK) return false;
  for (const V& v : list) appendVec(s, unit, v);
  return true;
}

// Copies a repeated float field into a fixed array; refuses a longer list.
template <std::size_t N>
bool copyInto(const google::protobuf::RepeatedField<float>& src, std::array<float, N>* dst) {
  if (static_cast<std::size_t>(src.size()) > N) return false;
  for (int i = 0; i < src.size(); ++i) (*dst)[static_cast<std::size_t>(i)] = src.Get(i);
  return true;
}

template <std::size_t N>
void appendAll(const std::array<float, N>& src, google::protobuf::RepeatedField<float>* dst) {
  for (float v : src) dst->Add(v);
}

// Every limit of the request lies inside the boundary set; why not otherwise.
bool insideBoundary(const QzvSafetyParams& p, const QzvSafetyParams& b, std::string* why) {
  for (int j = 0; j < k_jointNumber; ++j) {
    const auto u = static_cast<std::size_t>(j);
    if (p.jointMinPosition[u] < b.jointMinPosition[u] || p.jointMaxPosition[u] > b.jointMaxPosition[u] ||
        p.jointMinPosition[u] > p.jointMaxPosition[u]) {
      *why = fmt::format("joint {} position limits outside the boundary", j + 1);
      return false;
    }
    if (p.motorMaxNormalSpeed[u] > b.motorMaxNormalSpeed[u] || p.motorMaxReducedSpeed[u] > b.motorMaxReducedSpeed[u] ||
        p.jointTorqueLimit[u] > b.jointTorqueLimit[u] || p.motorCurrentLimit[u] > b.motorCurrentLimit[u]) {
      *why = fmt::format("joint {} speed, torque or current limit above the boundary", j + 1);
      return false;
    }
  }
  const float pl[] = {p.maxNormalLinearSpeed, p.maxReducedLinearSpeed, p.maxNormalAngularSpeed,
                      p.maxReducedAngularSpeed, p.maxNormalPower, p.maxNormalMomentum, p.maxNormalTcpForce,
                      p.maxNormalTcpTorque, p.maxReducedPower, p.maxReducedMomentum, p.maxReducedTcpForce,
                      p.maxReducedTcpTorque};
  const float bl[] = {b.maxNormalLinearSpeed, b.maxReducedLinearSpeed, b.maxNormalAngularSpeed,
                      b.maxReducedAngularSpeed, b.maxNormalPower, b.maxNormalMomentum, b.maxNormalTcpForce,
                      b.maxNormalTcpTorque, b.maxReducedPower, b.maxReducedMomentum, b.maxReducedTcpForce,
                      b.maxReducedTcpTorque};
  for (std::size_t i = 0; i < std::size(pl); ++i) {
    if (pl[i] > bl[i]) {
      *why = fmt::format("TCP limit {} above the boundary", i + 1);
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- unit conversion ----------------------------------------------------------------------------

double _ConvertUnitRobotToUser(QzvUnit unit, double value) {
  switch (unit) {
    case QzvUnit::m:
    case QzvUnit::m_s:
    case QzvUnit::m_s2:
    case QzvUnit::m_s3:
      return value * 1000.0;
    case QzvUnit::rad:
    case QzvUnit::rad_s:
    case QzvUnit::rad_s2:
      return value * 57.29577951308232;
    default:
      return value;
  }
}

std::string _UserUnitName(QzvUnit unit) {
  switch (unit) {
    case QzvUnit::m: return "mm";
    case QzvUnit::rad: return "deg";
    case QzvUnit::m_s: return "mm/s";
    case QzvUnit::rad_s: return "deg/s";
    case QzvUnit::m_s2: return "mm/s^2";
    case QzvUnit::rad_s2: return "deg/s^2";
    case QzvUnit::m_s3: return "mm/s^3";
    case QzvUnit::m_deg: return "mm-deg";
    default: {
      const auto i = static_cast<std::size_t>(unit);
      return i < QzvUnitName.size() ? std::string(QzvUnitName[i]) : std::string("unknown");
    }
  }
}

std::string _ConvertDataSStrRobotToUser(const ParamBase* p, QzvUnit unit) {
  std::string s;
  if (p == nullptr || !p->m_hasData) return s;
  bool ok = true;
  switch (p->m_type) {
    case ParamType::VEC_3d: ok = readAndAppend<ParamVector3d>(p, unit, &s); break;
    case ParamType::VEC_4d: ok = readAndAppend<ParamVector4d>(p, unit, &s); break;
    case ParamType::VEC_6d: ok = readAndAppend<ParamVector6d>(p, unit, &s); break;
    case ParamType::VEC_7d: ok = readAndAppend<ParamVector7d>(p, unit, &s); break;
    case ParamType::ARRAY_VEC_3d: ok = readAndAppendArray<ParamVector3d>(p, unit, &s); break;
    case ParamType::ARRAY_VEC_4d: ok = readAndAppendArray<ParamVector4d>(p, unit, &s); break;
    case ParamType::ARRAY_VEC_6d: ok = readAndAppendArray<ParamVector6d>(p, unit, &s); break;
    case ParamType::ARRAY_VEC_7d: ok = readAndAppendArray<ParamVector7d>(p, unit, &s); break;
    case ParamType::DOUBLE: {
      double v = 0.0;
      ok = p->getData(&v) == QZV_OK;
      if (ok) s = fmtG9(_ConvertUnitRobotToUser(unit, v));
      break;
    }
    case ParamType::ARRAY_DOUBLE: {
      std::vector<double> v;
      ok = p->getData(&v) == QZV_OK;
      for (double x : v) s += fmtG9(_ConvertUnitRobotToUser(unit, x)) + " ";
      break;
    }
    case ParamType::POSE: {
      QzvFrame f;
      ok = p->getData(&f) == QZV_OK;
      if (ok) s = poseText(f);
      break;
    }
    case ParamType::COORD: {
      QzvCoordinate c;
      ok = p->getData(&c) == QZV_OK;
      if (ok) s = coordText(c);
      break;
    }
    case ParamType::ARRAY_POSE: {
      std::vector<QzvFrame> v;
      ok = p->getData(&v) == QZV_OK;
      for (const QzvFrame& f : v) s += poseText(f) + " ";
      break;
    }
    case ParamType::ARRAY_COORD: {
      std::vector<QzvCoordinate> v;
      ok = p->getData(&v) == QZV_OK;
      for (const QzvCoordinate& c : v) s += coordText(c) + " ";
      break;
    }
    default: {
      std::stringstream out;
      ok = p->getStreamData(&out) == QZV_OK;
      if (ok) s = out.str();
      break;
    }
  }
  if (!ok) s.clear();
  return s;
}

// ---- reply helpers ------------------------------------------------------------------------------

grpc::Status _QzvGrpcServerErrorHandler(proto::ReturnValue* reply, const char* file, int line, QzvSt st) {
  reply->set_error_code(static_cast<std::int32_t>(st));
  // The text is for the operator: no source places in it.
  (void)file;
  (void)line;
  reply->set_error_msg(fmt::format("failed ({})", static_cast<int>(st)));
  return grpc::Status::OK;
}

grpc::Status _QzvGrpcServerErrorHandler(proto::ReturnValue* reply, const char* file, int line, QzvSt st,
                                        const char* format, const std::string& arg) {
  reply->set_error_code(static_cast<std::int32_t>(st));
  std::string text;
  if (format != nullptr) text = fmt::format(fmt::runtime(format), arg);
  (void)file;  // the text is for the operator: no source places in it
  (void)line;
  reply->set_error_msg(text);
  return grpc::Status::OK;
}

// ---- the service --------------------------------------------------------------------------------

CommUISyncgRPCServiceImpl::CommUISyncgRPCServiceImpl(CRobot* robot) : m_robot(robot) {
  if (m_robot == nullptr) _QzvAssertHandler("m_robot != nullptr", __FILE__, __func__, __LINE__);
  m_db = CQzvDatabase::getInstance();
  m_dof = static_cast<std::uint32_t>(m_db->m_robotData.dof);
}

CommUISyncgRPCServiceImpl::~CommUISyncgRPCServiceImpl() = default;

template <class Fn>
auto CommUISyncgRPCServiceImpl::underCycleLock(Fn&& fn) {
  // What the cycle reads is written (or copied) by the control thread itself:
  // fn runs there at the start of its next cycle while this rpc waits.
  using R = decltype(fn());
  CPtSystem* pts = m_robot->getPtSystem();
  if constexpr (std::is_void_v<R>) {
    if (pts == nullptr) return false;
    bool ran = false;
    auto call = [&] {
      fn();
      ran = true;
    };
    (void)pts->runOnCycle(call);  // not taken in time: ran stays false
    return ran;
  } else {
    R result{};
    if (pts == nullptr) return result;
    auto call = [&] { result = fn(); };
    (void)pts->runOnCycle(call);  // not taken in time: the default result
    return result;
  }
}

bool CommUISyncgRPCServiceImpl::setUiState(const std::string& name, const void* value) {
  return underCycleLock([&] { return m_db->m_uiStateParams.setData(name, value) == QZV_OK; });
}

std::string CommUISyncgRPCServiceImpl::currentPrimitiveName() {
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts == nullptr) return {};
  std::string name;
  pts->readStatus([&name](const PtSystemStatus& st) {
    if (st.valid) name = st.plan.curPtName;
  });
  return name;
}

// ---- modes, confirmations, servo ----------------------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::switchAutoMode(Ctx*, const Empty*, pb::switchAutoModeResponse* r) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  storeFlag(ui.ext_auto_selected, false);
  storeFlag(ui.mode_switch_request, true);
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::switchExtAutoMode(Ctx*, const Empty*, pb::switchExtAutoModeResponse* r) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  storeFlag(ui.ext_auto_selected, true);
  storeFlag(ui.mode_switch_request, true);
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::resetUserConfirmation(Ctx*, const Empty*, pb::resetUserConfirmResponse* r) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  storeFlag(ui.ext_auto_selected, false);
  storeFlag(ui.mode_switch_request, false);
  const std::string teach(QzvTeachModeName[3]);
  const std::string confirm(QzvUIConfirmInfoName[0]);
  const bool a = setUiState("teachMode", &teach);
  const bool b = setUiState("caliFSConfirm", &confirm);
  r->set_result(a && b);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::clearFault(Ctx*, const Empty*, pb::clearFaultResponse* r) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  storeFlag(ui.clear_fault_request, true);
  LoopTimer::msleep(25);
  storeFlag(ui.clear_fault_request, false);
  _QZV_INFO("received clear fault request");
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setStepMode(Ctx*, const pb::setStepModeRequest* q, pb::setStepModeResponse* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts != nullptr) pts->setStepMode(q->step_mode());
  r->set_result(pts != nullptr);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setAlive(Ctx*, const Empty*, Empty*) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  storeFlag(ui.interface_alive_time, _Clock_CurrentTime());
  storeFlag(ui.interface_alive, true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setUIConfirmInfo(Ctx*, const pb::uiConfirmInfoRequest* q,
                                                         pb::uiConfirmInfoResponse* r) {
  const std::string info = q->confirm_info();
  if (setUiState("caliFSConfirm", &info)) {
    r->set_result(true);
    r->set_error_message(k_noError);
  } else {
    r->set_result(false);
    r->set_error_message("failed to set caliFSConfirm");
  }
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setServoState(Ctx*, const pb::setServoStateRequest* q,
                                                      pb::setServoStateResponse* r) {
  RobotInterface* ri = m_robot->getRobotInterface();
  if (ri == nullptr) {
    r->set_result(false);
    r->set_error_message("robot interface is not initialized");
  } else if (q->servo_state()) {
    ri->setEStopConfirmed();
    r->set_result(true);
    r->set_error_message(" set servo state no error");
  } else {
    // Only an explicit request confirms the release of the emergency stop.
    r->set_result(true);
    r->set_error_message(" servo state false: emergency stop release not confirmed");
  }
  _QZV_INFO("set servo state result = {}", r->result());
  _QZV_INFO("set servo state error message = {}", r->error_message());
  return grpc::Status::OK;
}

// ---- plans --------------------------------------------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::assignPlan(Ctx*, const pb::assignPlanRequest* q, pb::assignPlanResponse* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  // A refusal changes nothing and says why, in the reply and in the status.
  auto fail = [r](const std::string& msg) {
    r->set_result(false);
    r->set_error_message(msg);
    return grpc::Status(grpc::StatusCode::CANCELLED, msg);
  };
  const std::string hold = "failed to assign plan. User can only assign the plan when the robot is in hold primitive.";
  if (pts == nullptr) return fail(hold);
  const std::string& name = q->plan_name();
  if (name.empty()) return fail("failed to assign plan: no plan name given");
  const PtSystemStatus st = pts->status();
  if (!st.valid || !st.atHold) return fail(hold);
  const std::string before = st.plan.assignedPlanName;
  std::lock_guard<std::mutex> files(m_cfgMutex);
  // The plan files are read again so that the plan runs as last saved: the
  // cycle lends the plans at a safe point and the reload runs on this thread.
  const PtReply lent = pts->lendPlans();
  if (lent.st != QZV_OK) return fail("failed to assign plan: " + lent.message);
  std::string error;
  if (m_db->loadPlans() != QZV_OK) {
    error = "failed to assign plan: a plan file was refused (see the log)";
  } else if (pts->reloadPlans() != QZV_OK) {
    error = "failed to assign plan: the plans could not be rebuilt";
  } else if (pts->getPrimitive(name) == nullptr || pts->planList().empty() ||
             std::find(pts->planList().begin(), pts->planList().end(), pts->getPrimitive(name)) ==
                 pts->planList().end()) {
    error = "failed to assign plan: no plan [" + name + "] in the plan files";
  } else if (pts->setAssignedPlan(name) != QZV_OK) {
    error = "failed to assign plan: plan [" + name + "] cannot be prepared";
  }
  // A failed reload leaves the plan assigned before, where it still exists.
  if (!error.empty() && !before.empty() && pts->getPrimitive(before) != nullptr) (void)pts->setAssignedPlan(before);
  pts->returnPlans();
  if (!error.empty()) return fail(error);
  r->set_result(true);
  r->set_error_message(k_noError);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::queryPlan(Ctx*, const pb::queryPlanRequest* q, pb::queryPlanResponse* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  bool isPrimitive = false;
  bool found = false;
  if (pts != nullptr) found = pts->queryPlanName(q->plan_name(), isPrimitive);  // copies under the lists' lock
  r->set_result(found);
  r->set_error_message(!found ? "no results found" : (isPrimitive ? "Primitive" : k_planPtName));
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::pausePlan(Ctx*, const pb::pausePlanRequest*, pb::pausePlanResponse* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  const PtReply reply = pts != nullptr ? pts->request(PtRequest::PausePlan) : PtReply{QZV_FAULT, "no primitive system"};
  const bool ok = reply.st == QZV_OK;
  r->set_result(ok);
  r->set_error_message(ok ? k_noError : "failed to pause the plan: " + reply.message);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::stopPlan(Ctx*, const pb::stopPlanRequest*, pb::stopPlanResponse* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  const PtReply reply = pts != nullptr ? pts->request(PtRequest::StopCurrent) : PtReply{QZV_FAULT, "no primitive system"};
  r->set_result(reply.st == QZV_OK);
  r->set_error_message(reply.st == QZV_OK ? k_noError : "failed to stop: " + reply.message);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setStartNode(Ctx*, const pb::setStartNodeRequest* q,
                                                     pb::setStartNodeResponse* r) {
  const auto state = static_cast<SystemState>(std::atomic_ref<SystemState>(m_db->m_curSystemState).load());
  if (state != SystemState::STOPPED_MANUAL && state != SystemState::STOPPED_AUTO) {
    r->set_result(false);
    r->set_error_message("can ONLY set the start flag when the system is in STOP state");
    return grpc::Status::OK;
  }
  _QZV_INFO("received start node trace [{}]", q->node_trace());
  CPtSystem* pts = m_robot->getPtSystem();
  const PtReply reply =
      pts != nullptr ? pts->request(PtRequest::SetStartNode, q->node_trace()) : PtReply{QZV_FAULT, "no primitive system"};
  const bool ok = reply.st == QZV_OK;
  r->set_result(ok);
  r->set_error_message(ok ? k_noError : "failed to set the start node: " + reply.message);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setPlanVelocityScale(Ctx*, const pb::setPlanVelocityScaleRequest* q,
                                                             pb::setPlanVelocityScaleResponse* r) {
  const std::int32_t pct = q->velocity_scale();
  if (pct < 0 || pct > 100) {
    (void)_QZV_ERROR(QZV_FAULT, "plan velocity scale {}% is outside 0 to 100%", pct);
    r->set_result(false);
    return grpc::Status::OK;
  }
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts != nullptr) pts->setVelocityScale(pct * 0.01);
  _QZV_INFO("received UI command velocity scale = {}%", pct);
  r->set_result(pts != nullptr);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getExternalPlanIndexList(Ctx*, const Empty*,
                                                                 pb::ExternalPlanIndexDataList* r) {
  // The map changes only in setExternalPlanIndex, under the same lock; the cycle only reads it.
  std::lock_guard<std::mutex> files(m_cfgMutex);
  for (const auto& [index, name] : m_db->m_extPlanIndexMap) {
    pb::ExternalPlanIndexData* d = r->add_data_list();
    d->set_index(index);
    d->set_plan_name(name);
  }
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setExternalPlanIndex(Ctx*, const pb::SetExternalPlanIndexRequest* q,
                                                             pb::SetExternalPlanIndexResponse* r) {
  std::map<std::int32_t, std::string> map;
  for (const pb::ExternalPlanIndexData& d : q->data_list()) {
    if (d.index() < 1 || d.index() > k_maxPlanIndex) {
      r->set_result(false);
      r->set_error_message(fmt::format("The plan index {} is out of range!", d.index()));
      return grpc::Status::OK;
    }
    map.emplace(d.index(), d.plan_name());  // the first entry of an index wins
  }
  std::lock_guard<std::mutex> files(m_cfgMutex);
  // The file the database reads the map from.
  const std::string path = m_db->m_robotData.plans_folder + "externalPlanIndex.xml";
  if (QzvPlanIndexParser().savePlanIndexMap(path, map) != QZV_OK) {
    r->set_result(false);
    r->set_error_message("failed to save plan index file");
    return grpc::Status::OK;
  }
  // Read here, off the cycle; the cycle swaps it in (no allocation there) and the old map is freed here.
  std::map<std::int32_t, std::string> loaded;
  const bool parsed = QzvPlanIndexParser().parsePlanIndexMap(path, &loaded) == QZV_OK;
  if (!parsed) loaded.clear();  // as the database does: a file it cannot read leaves no map
  std::map<int, std::string> fresh(loaded.begin(), loaded.end());
  const bool swapped = underCycleLock([&] { m_db->m_extPlanIndexMap.swap(fresh); });
  if (!parsed || !swapped) {
    r->set_result(false);
    r->set_error_message(swapped ? "failed to reload the plan index file" : "the control cycle did not answer");
    return grpc::Status::OK;
  }
  r->set_result(true);
  r->set_error_message("setExternalPlanIndex no error");
  return grpc::Status::OK;
}

// ---- variable lists -----------------------------------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::getGlobalVarList(Ctx*, const Empty*, pb::variableList* r) {
  // A copy of the variables is made here; the cycle only copies the values into
  // it (plans write them while they run), and the texts are made here again.
  std::lock_guard<std::mutex> files(m_cfgMutex);  // the variables' configurations change only in syncConfig
  const std::vector<ParamConfig>& cfgs = m_db->m_ptParamsSet.m_globalVarConfigs;
  ParamSet copy;
  if (copy.createParamsSet(cfgs) != QZV_OK) return grpc::Status(grpc::StatusCode::INTERNAL, "the variables cannot be copied");
  std::vector<std::string> names;
  for (const ParamBase* p : copy.params()) names.push_back(p->m_name);
  std::vector<bool> live(names.size(), false);
  const bool ran = underCycleLock([&] {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const ParamBase* src = m_db->m_globalVarParams.getParams(names[i]);
      ParamBase* dst = copy.getParams(names[i]);
      live[i] = src != nullptr && dst != nullptr && dst->setData(src) == QZV_OK;
    }
  });
  if (!ran) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the control cycle did not answer");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!live[i]) continue;
    const ParamBase* p = copy.getParams(names[i]);
    const ParamConfig* cfg = nullptr;
    for (const ParamConfig& c : cfgs) {
      if (c.m_name == p->m_name) {
        cfg = &c;
        break;
      }
    }
    if (cfg == nullptr) continue;
    pb::dataParams* d = r->add_datalist();
    d->set_name(p->m_name);
    const auto t = static_cast<std::size_t>(p->m_type);
    d->set_type(t < ParamTypeName.size() ? std::string(ParamTypeName[t]) : std::string());
    splitTokens(_ConvertDataSStrRobotToUser(p, cfg->m_unit), d->mutable_data());
    d->set_unit(_UserUnitName(cfg->m_unit));
  }
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getPlanVarList(Ctx*, const Empty*, pb::variableList* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts == nullptr) return grpc::Status::OK;
  // The plan's variables are the cycle's: their texts are taken on the control thread.
  bool failed = false;
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  std::vector<std::string> names;
  std::vector<ParamType> types;
  std::vector<QzvUnit> units;
  const bool ran = underCycleLock([&] {
    const CPrimitiveRootPlan* plan = pts->plansLent() ? nullptr : pts->assignedPlan();
    if (plan == nullptr) return;
    std::vector<const ParamBase*> vars;
    std::vector<const ParamConfig*> cfgs;
    if (plan->getAllVariables("", paths, vars, cfgs) != QZV_OK || paths.size() != vars.size() ||
        cfgs.size() != vars.size()) {
      failed = true;
      return;
    }
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const bool usable = cfgs[i] != nullptr && vars[i] != nullptr;
      names.push_back(usable ? vars[i]->m_name : std::string());
      types.push_back(usable ? vars[i]->m_type : ParamType{});
      units.push_back(usable ? cfgs[i]->m_unit : QzvUnit{});
      texts.push_back(usable ? _ConvertDataSStrRobotToUser(vars[i], cfgs[i]->m_unit) : std::string());
    }
  });
  if (!ran || failed) {
    _QZV_WARNING("fail get plan variable list");
    r->Clear();
    return grpc::Status(grpc::StatusCode::CANCELLED, ran ? "the plan's variables cannot be listed"
                                                          : "the control cycle did not answer");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    pb::dataParams* d = r->add_datalist();
    d->set_name(paths[i] + "::" + names[i]);
    const auto t = static_cast<std::size_t>(types[i]);
    d->set_type(t < ParamTypeName.size() ? std::string(ParamTypeName[t]) : std::string());
    splitTokens(texts[i], d->mutable_data());
    d->set_unit(_UserUnitName(units[i]));
  }
  return grpc::Status::OK;
}

// ---- teach mode, polishing, user joints ---------------------------------------------------------

QzvSt CommUISyncgRPCServiceImpl::convertTeachProtoToQzv(const pb::teachModeConfig* in, QzvUITeachModeState* out) const {
  if (in == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input param");
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid out param");
  const int mode = in->mode();
  if (mode < -1 || mode > 3) return _QZV_ERROR(QZV_FAULT, "teach mode {:d} is not supported", mode);
  out->mode = static_cast<QzvTeachMode>(mode);
  auto jog = [&] {
    const pb::uiJogCmd& j = in->jogcmd();
    out->coordType = static_cast<CoordinateType>(j.coordtype());
    out->coordName = j.coordname();
    out->jogIndex = j.jogindex();
    out->jogDir = j.jogdir();
    out->stepSize = j.stepsize();
    out->velScale = j.velscale();
  };
  switch (mode) {
    case 0: {
      std::istringstream s(joinWithBlanks(in->data()));
      double v[7] = {0, 0, 0, 1, 0, 0, 0};
      int n = 0;
      while (n < 7 && (s >> v[n])) ++n;
      if (n != 7) return _QZV_ERROR(QZV_FAULT, "cartesian jogging target needs 7 numbers, got {:d}", n);
      out->cart_target.m_pos = Eigen::Vector3d(v[0], v[1], v[2]);
      out->cart_target.setRotVec(Eigen::Vector4d(v[3], v[4], v[5], v[6]));
      if (in->cartjogvel_size() != 6) {
        return _QZV_ERROR(QZV_FAULT, "cart jogging velocity size is not correct, want: {:d}", 6);
      }
      for (int i = 0; i < 6; ++i) out->cartJogVel[i] = in->cartjogvel(i);
      jog();
      break;
    }
    case 1: {
      if (static_cast<std::uint32_t>(in->data_size()) != m_dof) {
        return _QZV_ERROR(QZV_FAULT, "joint jogging targetPosture size is {:d}", in->data_size());
      }
      std::istringstream s(joinWithBlanks(in->data()));
      Eigen::VectorXd target(m_dof);
      for (std::uint32_t i = 0; i < m_dof; ++i) {
        if (!(s >> target[i])) return _QZV_ERROR(QZV_FAULT, "joint jogging target {:d} is not a number", i + 1);
      }
      out->joint_target = target;
      jog();
      break;
    }
    case 2: {
      if (out->cart_enable_flags.size() != 6 || in->enable_flags_size() != 6) {
        return _QZV_ERROR(QZV_FAULT, "enableFloatingFlags size is not correct, want: {:d}", 6);
      }
      for (int i = 0; i < 6; ++i) out->cart_enable_flags[static_cast<std::size_t>(i)] = in->enable_flags(i);
      break;
    }
    default: {
      if (out->joint_enable_flags.size() != m_dof || static_cast<std::uint32_t>(in->enable_flags_size()) != m_dof) {
        return _QZV_ERROR(QZV_FAULT, "enableFloatingFlags size is not correct, want: {:d}", m_dof);
      }
      for (std::uint32_t i = 0; i < m_dof; ++i) out->joint_enable_flags[i] = in->enable_flags(static_cast<int>(i));
      break;
    }
  }
  return QZV_OK;
}

grpc::Status CommUISyncgRPCServiceImpl::updateTeachData(Ctx*, const pb::teachModeConfig* q, pb::teachDataResponse* r) {
  std::string refusal = config_check::nonFiniteProblem("cartesian jog velocity", q->cartjogvel());
  if (refusal.empty()) {
    refusal = config_check::nonFiniteProblem("jog step and speed", {q->jogcmd().stepsize(), q->jogcmd().velscale()});
  }
  if (!refusal.empty()) {
    (void)_QZV_ERROR(QZV_FAULT, "teach data refused: {}", refusal);
    r->set_result(false);
    return grpc::Status::OK;
  }
  bool ok = true;
  std::string name;
  const bool ran = underCycleLock([&] {
    QzvUITeachModeState& rec = m_db->m_ioData.user_input.teach_mode;
    if (convertTeachProtoToQzv(q, &rec) != QZV_OK) {
      (void)_QZV_ERROR(QZV_FAULT, "service convert teach data failure");
      ok = false;
    }
    const int mode = static_cast<int>(rec.mode);
    name = mode < 0 || mode > 3 ? std::string("none") : std::string(QzvTeachModeName[static_cast<std::size_t>(mode)]);
    ok = m_db->m_uiStateParams.setData("teachMode", &name) == QZV_OK && ok;
  });
  ok = ran && ok;  // not run: nothing was written
  r->set_result(ok);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::updateCartFloatingCommand(Ctx*, const pb::uiCartFloatingCmd* q,
                                                                  pb::teachDataResponse* r) {
  bool ok = true;
  const bool ran = underCycleLock([&] {
    QzvUITeachModeState& rec = m_db->m_ioData.user_input.teach_mode;
    rec.cartFloatingJntEnable = q->enablejntfloatingflag();
    rec.cartFloatingCoordType = q->coordtype();
    rec.cartFloatingFrameName = q->cartfloatingframe();
    if (static_cast<int>(rec.mode) == 2) {
      const bool enable = q->enablejntfloatingflag();
      const std::string frame = q->cartfloatingframe();
      ok = m_db->m_uiStateParams.setData("enableJntFloating", &enable) == QZV_OK;
      ok = m_db->m_uiStateParams.setData("setCartFloatingFrame", &frame) == QZV_OK && ok;
    }
  });
  ok = ran && ok;  // not run: nothing was written
  r->set_result(ok);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::updatePolishParams(Ctx*, const pb::polishRequest* q, pb::generalResponse* r) {
  const proto::polishParams& p = q->params();
  std::string refusal = config_check::nonFiniteProblem("polishing stiffness", p.posstiffness());
  if (refusal.empty()) refusal = config_check::nonFiniteProblem("polishing moving direction", p.movedir());
  if (refusal.empty()) {
    refusal = config_check::nonFiniteProblem("polishing scale and contact speed", {p.scalev(), p.scalef(), p.contactvel()});
  }
  if (!refusal.empty()) {
    (void)_QZV_ERROR(QZV_FAULT, "polishing parameters refused: {}", refusal);
    r->set_result(false);
    return grpc::Status::OK;
  }
  bool ok = true;
  const bool ran = underCycleLock([&] {
    ParamSet& ui = m_db->m_uiStateParams;
    auto set = [&](const char* name, const void* v) { ok = ui.setData(name, v) == QZV_OK && ok; };
    const std::string file = p.filename();
    const bool reverse = p.isreverse();
    set("fileName", &file);
    set("isReverse", &reverse);
    const QzvCoordinate ready = readCoordinate(p.readypose());
    const QzvCoordinate offset = readCoordinate(p.offset());
    set("readyPose", &ready);
    set("offset", &offset);
    if (p.forceaxis_size() == 6) {
      ParamVector6d axis;
      for (int i = 0; i < 6; ++i) axis[i] = p.forceaxis(i) ? 1.0 : 0.0;
      set("forceAxis", &axis);
    } else {
      (void)_QZV_ERROR(QZV_FAULT, "params forceAxis size not 6");
      ok = false;
    }
    if (p.posstiffness_size() == 6) {
      ParamVector6d k;
      for (int i = 0; i < 6; ++i) k[i] = p.posstiffness(i);
      set("poseStiffness", &k);
    } else {
      (void)_QZV_ERROR(QZV_FAULT, "params posStiffness size not 6");
      ok = false;
    }
    const double scaleV = p.scalev();
    const double scaleF = p.scalef();
    const double isStep = p.isstep() ? 1.0 : 0.0;
    const double contactVel = p.contactvel();
    set("scaleV", &scaleV);
    set("scaleF", &scaleF);
    set("isStep", &isStep);
    set("contactVel", &contactVel);
    if (p.movedir_size() == 3) {
      ParamVector3d dir(p.movedir(0), p.movedir(1), p.movedir(2));
      set("movingDir", &dir);
    } else {
      (void)_QZV_ERROR(QZV_FAULT, "params moveDir size not 3");
      ok = false;
    }
  });
  ok = ran && ok;  // not run: nothing was written
  r->set_result(ok);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::updateUserDefinedJntParams(Ctx*, const pb::userDefinedJntParamsRequest* q,
                                                                   pb::generalResponse* r) {
  const auto& pos = q->params().jointpos();
  for (int i = 0; i < pos.size(); ++i) {
    _QZV_INFO("user defined joint positon for data record joint [{}] = {}", i, pos.Get(i));
  }
  if (pos.size() != 7) {
    (void)_QZV_ERROR(QZV_FAULT, "user defined joint positions need 7 values, got {}", pos.size());
    r->set_result(false);
    return grpc::Status::OK;
  }
  const std::string refusal = config_check::nonFiniteProblem("user defined joint position", pos);
  if (!refusal.empty()) {
    (void)_QZV_ERROR(QZV_FAULT, "user defined joint positions refused: {}", refusal);
    r->set_result(false);
    return grpc::Status::OK;
  }
  ParamVector7d v;
  for (int i = 0; i < 7; ++i) v[i] = pos.Get(i);
  r->set_result(setUiState("userDefinedJntPos", &v));
  return grpc::Status::OK;
}

// ---- safety parameters --------------------------------------------------------------------------

QzvSt CommUISyncgRPCServiceImpl::convertSafetyParamsToProto(const QzvSafetyParams* in, proto::SafetyParams* out) {
  if (in == nullptr || out == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid param");
  out->set_is_active(in->isActive);
  out->set_is_connected(in->isConnected);
  proto::SafetyConfiguration* sc = out->mutable_safety_configuration();
  sc->set_input_cfg(in->inputConfiguration);
  sc->set_plane_activation(in->planeActivation);
  sc->set_plane_cfg(in->planeConfiguration);
  proto::JointConstraints* jc = out->mutable_joint_constraints();
  appendAll(in->jointMinPosition, jc->mutable_min_pos());
  appendAll(in->jointMaxPosition, jc->mutable_max_pos());
  appendAll(in->motorMaxNormalSpeed, jc->mutable_max_speed_nm());
  appendAll(in->motorMaxReducedSpeed, jc->mutable_max_speed_rm());
  appendAll(in->jointTorqueLimit, jc->mutable_max_tau());
  appendAll(in->motorCurrentLimit, jc->mutable_max_current());
  proto::TCPConstraints* tc = out->mutable_tcp_constraints();
  appendAll(in->orientationX, tc->mutable_orientation_x());
  appendAll(in->orientationZ, tc->mutable_orientation_z());
  tc->set_orientation_x_tol(in->orientationXTol);
  tc->set_orientation_z_tol(in->orientationZTol);
  for (const auto& plane : in->safetyPlanes) {
    proto::SafetyPlane* sp = tc->add_safety_planes();
    sp->set_a(plane[0]);
    sp->set_b(plane[1]);
    sp->set_c(plane[2]);
    sp->set_d(plane[3]);
  }
  tc->set_max_linear_speed_nm(in->maxNormalLinearSpeed);
  tc->set_max_linear_speed_rm(in->maxReducedLinearSpeed);
  tc->set_max_angular_speed_nm(in->maxNormalAngularSpeed);
  tc->set_max_angular_speed_rm(in->maxReducedAngularSpeed);
  tc->set_max_power_nm(in->maxNormalPower);
  tc->set_max_momentum_nm(in->maxNormalMomentum);
  tc->set_max_force_nm(in->maxNormalTcpForce);
  tc->set_max_torque_nm(in->maxNormalTcpTorque);
  tc->set_max_power_rm(in->maxReducedPower);
  tc->set_max_momentum_rm(in->maxReducedMomentum);
  tc->set_max_force_rm(in->maxReducedTcpForce);
  tc->set_max_torque_rm(in->maxReducedTcpTorque);
  tc->set_sphere_inner_radius(in->sphereInnerRadius);
  tc->set_sphere_outer_radius(in->sphereOuterRadius);
  proto::SystemParameters* sys = out->mutable_system_parameters();
  proto::Gravity* g = sys->mutable_gravity();
  g->set_g_x(in->gravity[0]);
  g->set_g_y(in->gravity[1]);
  g->set_g_z(in->gravity[2]);
  for (const auto& link : in->links) {
    proto::LinkInfo* l = sys->add_links();
    l->set_kine_a(link.kineA);
    l->set_kine_d(link.kineD);
    l->set_kine_alpha(link.kineAlpha);
    l->set_mass(link.mass);
    appendAll(link.com, l->mutable_com());
    appendAll(link.inertia, l->mutable_inertia());
  }
  return QZV_OK;
}

QzvSt CommUISyncgRPCServiceImpl::convertSafetyParamsToQzv(const proto::SafetyParams* in, QzvSafetyParams* out) {
  if (in == nullptr || out == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid param");
  QzvSafetyParams p = *out;  // the record changes only when the whole message fits
  p.isActive = static_cast<std::uint16_t>(in->is_active() & 0xFFFFu);
  p.isConnected = static_cast<std::uint16_t>(in->is_connected() & 0xFFFFu);
  const proto::SafetyConfiguration& sc = in->safety_configuration();
  p.inputConfiguration = sc.input_cfg();
  p.planeActivation = sc.plane_activation();
  p.planeConfiguration = sc.plane_cfg();
  const proto::JointConstraints& jc = in->joint_constraints();
  bool fits = copyInto(jc.min_pos(), &p.jointMinPosition) && copyInto(jc.max_pos(), &p.jointMaxPosition) &&
              copyInto(jc.max_speed_nm(), &p.motorMaxNormalSpeed) &&
              copyInto(jc.max_speed_rm(), &p.motorMaxReducedSpeed) && copyInto(jc.max_tau(), &p.jointTorqueLimit) &&
              copyInto(jc.max_current(), &p.motorCurrentLimit);
  const proto::TCPConstraints& tc = in->tcp_constraints();
  fits = fits && copyInto(tc.orientation_x(), &p.orientationX) && copyInto(tc.orientation_z(), &p.orientationZ) &&
         static_cast<std::size_t>(tc.safety_planes_size()) <= p.safetyPlanes.size();
  if (!fits) return _QZV_ERROR(QZV_FAULT, "safety parameter lists longer than the record");
  p.orientationXTol = tc.orientation_x_tol();
  p.orientationZTol = tc.orientation_z_tol();
  for (int i = 0; i < tc.safety_planes_size(); ++i) {
    const proto::SafetyPlane& sp = tc.safety_planes(i);
    p.safetyPlanes[static_cast<std::size_t>(i)] = {sp.a(), sp.b(), sp.c(), sp.d()};
  }
  p.maxNormalLinearSpeed = tc.max_linear_speed_nm();
  p.maxReducedLinearSpeed = tc.max_linear_speed_rm();
  p.maxNormalAngularSpeed = tc.max_angular_speed_nm();
  p.maxReducedAngularSpeed = tc.max_angular_speed_rm();
  p.maxNormalPower = tc.max_power_nm();
  p.maxNormalMomentum = tc.max_momentum_nm();
  p.maxNormalTcpForce = tc.max_force_nm();
  p.maxNormalTcpTorque = tc.max_torque_nm();
  p.maxReducedPower = tc.max_power_rm();
  p.maxReducedMomentum = tc.max_momentum_rm();
  p.maxReducedTcpForce = tc.max_force_rm();
  p.maxReducedTcpTorque = tc.max_torque_rm();
  p.sphereInnerRadius = tc.sphere_inner_radius();
  p.sphereOuterRadius = tc.sphere_outer_radius();
  const proto::SystemParameters& sys = in->system_parameters();
  p.gravity = {sys.gravity().g_x(), sys.gravity().g_y(), sys.gravity().g_z()};
  if (static_cast<std::size_t>(sys.links_size()) > p.links.size()) {
    return _QZV_ERROR(QZV_FAULT, "more links than the record holds");
  }
  for (int i = 0; i < sys.links_size(); ++i) {
    const proto::LinkInfo& l = sys.links(i);
    QzvSafetyParams::LinkData& d = p.links[static_cast<std::size_t>(i)];
    d.kineA = l.kine_a();
    d.kineD = l.kine_d();
    d.kineAlpha = l.kine_alpha();
    d.mass = l.mass();
    for (int k = 0; k < l.com_size() && k < 3; ++k) d.com[static_cast<std::size_t>(k)] = l.com(k);
    if (!copyInto(l.inertia(), &d.inertia)) return _QZV_ERROR(QZV_FAULT, "link inertia longer than 6 values");
  }
  *out = p;
  return QZV_OK;
}

namespace {
grpc::Status getSafety(CQzvDatabase* db, std::mutex& m, bool boundary, proto::SafetyParamsGetResponse* r) {
  std::lock_guard<std::mutex> lock(m);
  const QzvSystemRobotCfg& cfg = db->m_robotData.system_robot_cfg;
  const std::string& path = boundary ? cfg.m_safetyBoundaryParamFile : cfg.m_safetyFunctionsParamFile;
  if (path.empty()) {
    r->set_result(0);
    r->set_error_msg(k_notInitialized);
    return grpc::Status::OK;
  }
  const QzvSafetyParams& rec = boundary ? cfg.m_safetyParamsBoundary : cfg.m_safetyParamsApplied;
  const QzvSt st = CommUISyncgRPCServiceImpl::convertSafetyParamsToProto(&rec, r->mutable_params());
  r->set_result(static_cast<std::int32_t>(st));
  if (st != QZV_OK) r->set_error_msg("failed to convertSafetyParamsToProto");
  return grpc::Status::OK;
}
}  // namespace

grpc::Status CommUISyncgRPCServiceImpl::getSafetyParamsApplied(Ctx*, const proto::SafetyParamsGetRequest* q,
                                                               proto::SafetyParamsGetResponse* r) {
  _QZV_INFO("SafetyParamsApplied request serial_number: {}", q->serial_number());
  return getSafety(m_db, m_cfgMutex, false, r);
}

grpc::Status CommUISyncgRPCServiceImpl::getSafetyParamsBoundary(Ctx*, const proto::SafetyParamsGetRequest* q,
                                                                proto::SafetyParamsGetResponse* r) {
  _QZV_INFO("SafetyParamsBoundary request serial_number: {}", q->serial_number());
  return getSafety(m_db, m_cfgMutex, true, r);
}

grpc::Status CommUISyncgRPCServiceImpl::setSafetyParams(Ctx*, const proto::SafetyParamsSetRequest* q,
                                                        proto::SafetyParamsSetResponse* r) {
  _QZV_INFO("SafetyParamsSetRequest serial_number: {}", q->serial_number());
  auto fail = [r](const std::string& msg) {
    r->set_result(0);
    r->set_error_msg(msg);
    return grpc::Status::OK;
  };
  QzvSystemRobotCfgParser parser;
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  QzvSystemRobotCfg& cfg = m_db->m_robotData.system_robot_cfg;
  if (cfg.m_safetyFunctionsParamFile.empty()) return fail(k_notInitialized);
  const std::string& sn = q->serial_number();
  if (sn.empty() || (sn != m_db->m_robotData.serial_num && sn != cfg.m_cbSerialNumber)) {
    return fail(fmt::format("serial number [{}] does not belong to this robot", sn));
  }
  if (!q->has_params() || !q->params().has_tcp_constraints()) {
    return fail("request without TCP constraints refused");
  }
  QzvSafetyParams next = cfg.m_safetyParamsApplied;
  if (convertSafetyParamsToQzv(&q->params(), &next) != QZV_OK) return fail("failed to convertSafetyParamsToQzv");
  std::string why = config_check::safetyParamsProblem(next);
  if (!why.empty()) return fail("safety params refused: " + why);
  if (!insideBoundary(next, cfg.m_safetyParamsBoundary, &why)) return fail("outside the safety boundary: " + why);
  if (parser.writeSafetyParams(cfg.m_safetyFunctionsParamFile, cfg.m_jntPosMDHConvertInfo, next) != QZV_OK) {
    return fail("failed to save safety params");
  }
  cfg.m_safetyParamsApplied = next;  // memory follows the file
  r->set_result(1);
  r->clear_error_msg();
  return grpc::Status::OK;
}

// ---- gravity and configuration sync -------------------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::setRobotGravity(Ctx*, const pb::setGravityRequest* q,
                                                        pb::setGravityResponse* r) {
  auto fail = [r](const char* msg) {
    r->set_result(false);
    r->set_error_message(msg);
    return grpc::Status::OK;
  };
  const std::string refusal = config_check::gravityProblem(q->gra_x(), q->gra_y(), q->gra_z());
  if (!refusal.empty()) return fail(("setRobotGravity refused: " + refusal).c_str());
  const std::array<float, 3> g = {static_cast<float>(q->gra_x()), static_cast<float>(q->gra_y()),
                                  static_cast<float>(q->gra_z())};
  std::ostringstream text;
  text << g[0] << " " << g[1] << " " << g[2];
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  const std::string robotCfg = m_db->m_robotData.config_path + m_db->m_robotData.robot_config_file_name;
  if (QzvParser().writeGravityToConfig(robotCfg, "gravity", text.str()) != QZV_OK) return fail(k_writeCfgFailed);
  QzvSystemRobotCfg& cfg = m_db->m_robotData.system_robot_cfg;
  cfg.m_safetyParamsApplied.gravity = g;
  cfg.m_safetyParamsBoundary.gravity = g;
  if (cfg.m_safetyFunctionsParamFile.empty()) return fail("Have not parsed params");
  if (cfg.m_jntPosMDHConvertInfo.size() != static_cast<std::size_t>(k_jointNumber)) {
    return fail("Failed to set safety params");
  }
  for (const bool boundary : {false, true}) {
    QzvSafetyParams copy = boundary ? cfg.m_safetyParamsBoundary : cfg.m_safetyParamsApplied;
    QzvSystemRobotCfgParser::convertJointPosSWToMDH(cfg.m_jntPosMDHConvertInfo, &copy);
    const std::string& path = boundary ? cfg.m_safetyBoundaryParamFile : cfg.m_safetyFunctionsParamFile;
    if (path.empty() || parser::arm_driver2::_UpdateSafetyFunctionParams(path, copy) != QZV_OK) {
      return fail("Failed to set safety params");
    }
  }
  r->set_result(true);
  r->set_error_message(" setRobotGravity no error");
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::syncConfig(Ctx*, const Empty*, pb::generalResponse* r) {
  r->set_result(false);
  CPtSystem* pts = m_robot->getPtSystem();
  auto cancel = [](const std::string& why) { return grpc::Status(grpc::StatusCode::CANCELLED, why); };
  const std::string hold = "the configuration is synchronised only while the robot holds";
  if (pts == nullptr || currentPrimitiveName() != k_holdPt) return cancel(hold);
  // The files are read before anything changes; a refused file changes nothing.
  std::vector<ParamConfig> vars;
  if (GlobalVarFileIO().loadFromFile(m_db->m_robotData.config_path, &vars) != QZV_OK) {
    return cancel("the global variable file was refused (see the log)");
  }
  std::map<std::string, QzvCoordinate> user;
  std::map<std::string, QzvCoordinate> work;
  QzvCoordFrameParser coords;
  if (coords.parseCoordinateConfig(m_db->m_robotData.robot_coordinate_file, &user) != QZV_OK ||
      coords.parseCoordinateConfig(m_db->m_robotData.work_coordinate_file, &work) != QZV_OK) {
    return cancel("a coordinate file was refused (see the log)");
  }
  std::lock_guard<std::mutex> files(m_cfgMutex);
  // The plans keep pointers into the global variables and the descriptions: the
  // cycle lends them at a safe point, all is rebuilt here, off the cycle, and the
  // old plans are freed here before the cycle gets the new ones.
  const PtReply lent = pts->lendPlans();
  if (lent.st != QZV_OK) return cancel(hold + ": " + lent.message);
  bool ok = pts->reloadPlansPrepare() == QZV_OK;  // the old plans go first: nothing points into the old variables
  if (ok) {
    m_db->m_ptParamsSet.m_globalVarConfigs = vars;
    (void)m_db->m_globalVarParams.createParamsSet(vars);  // reported by the set itself
    m_db->m_ptParamsSet.m_userCoords.swap(user);
    m_db->m_ptParamsSet.m_workCoords.swap(work);
    _QZV_INFO("synchronised the global variables and the user and work coordinates");
    ok = m_db->loadPlans() == QZV_OK && pts->reloadPlans() == QZV_OK;
  }
  pts->returnPlans();
  r->set_result(ok);
  if (!ok) return cancel("the plans could not be reloaded (see the log)");
  return grpc::Status::OK;
}

// ---- tools and GPIO -----------------------------------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::getEnabledTools(Ctx*, const Empty*, pb::getToolsResponse* r) {
  for (const QzvDeviceParams& t : m_db->m_robotData.tools) r->add_tool_names(t.m_toolName);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::addToolToCfg(Ctx*, const pb::addToolToCfgRequest* q,
                                                     pb::addToolToCfgResponse* r) {
  const pb::toolParamsInfoForQzvCfg& t = q->tool_params_info();
  const std::string refusal = config_check::toolPlacementProblem(t.position(), t.orientation());
  if (!refusal.empty()) {
    r->set_result(false);
    r->set_error_message("addToolToCfg refused: " + refusal);
    return grpc::Status::OK;
  }
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  const std::string path = m_db->m_robotData.config_path + m_db->m_robotData.tool_cfg_file;
  const bool ok = QzvParser().writeAddToolFromConfig(path, t.tool_name(), t.tool_file_name(), t.link_name(),
                                                     t.position(), t.orientation()) == QZV_OK;
  r->set_result(ok);
  r->set_error_message(ok ? " addToolToCfg no error" : k_writeCfgFailed);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::delToolFromCfg(Ctx*, const pb::delToolFromCfgRequest* q,
                                                       pb::delToolFromCfgResponse* r) {
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  const std::string path = m_db->m_robotData.config_path + m_db->m_robotData.tool_cfg_file;
  std::string why;
  const bool ok = QzvParser().writeDelToolFromConfig(path, q->tool_name(), &why) == QZV_OK;
  r->set_result(ok);
  r->set_error_message(ok ? " delToolFromCfg no error" : why.empty() ? k_writeCfgFailed : why);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setToolEnable(Ctx*, const pb::setToolEnableRequest* q,
                                                      pb::setToolEnableResponse* r) {
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  const std::string path = m_db->m_robotData.config_path + m_db->m_robotData.tool_cfg_file;
  const bool ok = QzvParser().writeEnableToolToConfig(path, q->tool_name(), q->enable()) == QZV_OK;
  r->set_result(ok);
  r->set_error_message(ok ? " setToolEnable no error" : k_writeCfgFailed);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setToolCmd(Ctx*, const pb::variableList* q, pb::generalResponse* r) {
  bool found = false;
  bool ok = true;
  const bool ran = underCycleLock([&] {
    auto it = m_db->m_ioData.tool_cmds.m_devices.find(q->modulename());
    if (it == m_db->m_ioData.tool_cmds.m_devices.end()) return;
    found = true;
    for (const pb::dataParams& d : q->datalist()) {
      std::stringstream s;
      for (const std::string& x : d.data()) s << x;
      const int t = indexOf(ParamTypeName, d.type());
      if (t < 0) {
        (void)_QZV_ERROR(QZV_FAULT, "cannot find the parameter type {:s}", d.type());
        ok = false;
        continue;
      }
      std::unique_ptr<ParamBase> tmp(ParamFactory::getInstance().createParam(static_cast<ParamType>(t)));
      ParamBase* target = it->second.getParams(d.name());
      if (tmp == nullptr || tmp->loadStreamData(s) != QZV_OK) {
        (void)_QZV_ERROR(QZV_FAULT, "cannot read the value of [{:s}]", d.name());
        ok = false;
      } else if (target == nullptr) {
        (void)_QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", d.name());
        ok = false;
      } else if (target->setData(tmp.get()) != QZV_OK) {
        (void)_QZV_ERROR(QZV_FAULT);
        ok = false;
      }
    }
  });
  if (!ran) {
    r->set_result(false);
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the control cycle did not answer; nothing was changed");
  }
  if (!found) {
    (void)_QZV_ERROR_UI(QZV_FAULT, "didn't find the tool {}", q->modulename());
    r->set_result(false);
    return grpc::Status(grpc::StatusCode::CANCELLED, "no tool [" + q->modulename() + "] to command");
  }
  r->set_result(ok);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setGpioCmd(Ctx*, const pb::setGPIORequest* q, pb::setGPIOResponse* r) {
  const std::string name = "gpioOut" + std::to_string(q->gpio_index());
  const bool value = q->gpio_output_value() != 0;
  r->set_result(underCycleLock([&] { return m_db->m_ioData.gpio_cmds.setData(name, &value) == QZV_OK; }));
  return grpc::Status::OK;
}

// ---- robot information, time, history -----------------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::getRobotVersionInfo(Ctx*, const Empty*, pb::RobotVersionInfo* r) {
  const QzvRobotData& rd = m_db->m_robotData;
  r->set_sw_tag_info(k_gitTag);
  r->set_robot_name(rd.robot_name);
  r->set_arm_serial_number(rd.serial_num);
  r->set_cb_serial_number(rd.system_robot_cfg.m_cbSerialNumber);
  r->set_is_simulated(rd.robot_type != QzvRobotType::Zarnik);
  r->set_is_fs_arm(rd.robot_name == QzvRobotModelName[2]);
  const QzvFirmwareVerInfo fw = rd.system_robot_cfg.m_firmwareVerInfo.get();  // a consistent copy
  r->set_arm_driver_version(fw.armDriverVersion);
  r->set_bub_version(fw.bubVersion);
  r->set_bcb_version(fw.bcbVersion);
  for (const std::string& v : fw.jxbVersions) r->add_jxb_version(v);
  r->set_abb_version(fw.abbVersion);
  r->set_wsb_version(fw.wsbVersion);
  r->set_wib_version(fw.wibVersion);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getDeviceInfo(Ctx*, const pb::getDeviceInfoRequest* q,
                                                      pb::getDeviceInfoResponse* r) {
  r->set_name(q->name());
  r->set_description("");
  RobotInterface* ri = m_robot->getRobotInterface();
  if (ri != nullptr) {
    for (const auto& dev : ri->m_tools) {
      if (dev != nullptr && dev->name() == q->name()) {
        r->set_version(dev->version());
        r->set_error_code(1);
        return grpc::Status::OK;
      }
    }
  }
  r->set_error_code(0);
  r->set_error_msg("Not found device");
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getRobotSysTime(Ctx*, const Empty*, pb::getRobotSysTimeResponse* r) {
  const std::time_t now = std::time(nullptr);
  _QZV_INFO(" current system time rawTime = {}", static_cast<long long>(now));
  std::tm local{};
  localtime_r(&now, &local);
  r->set_result(true);
  r->set_sys_time(static_cast<std::uint32_t>(now));
  // Hours from local time to UTC (UTC+8 gives -8).
  r->set_diff_time(-static_cast<std::int64_t>(local.tm_gmtoff / 3600));
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getRobotRunAbsDir(Ctx*, const Empty*, pb::getAbsDirResponse* r) {
  const std::string& cfgPath = m_db->m_robotData.config_path;
  if (cfgPath.empty()) {
    r->set_result(false);
    return grpc::Status::OK;
  }
  // The folder that holds the configuration folder "specs": an absolute
  // configuration path is taken as it is, a relative one from the working folder.
  const std::size_t at = cfgPath.rfind("specs");
  std::filesystem::path dir(at == std::string::npos ? cfgPath : cfgPath.substr(0, at));
  if (dir.is_relative()) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      r->set_result(false);
      return grpc::Status::OK;
    }
    dir = cwd / dir;
  }
  std::string text = dir.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  r->set_abs_dir(text);
  r->set_result(true);
  _QZV_INFO("result = {:d}, robot run directory = {:s}\n", 1, r->abs_dir());
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getToolMassCaliRet(Ctx*, const Empty*, pb::toolMassCaliResponse* r) {
  std::array<double, 13> v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::atomic_ref<double>(m_db->m_toolMassCaliResult[i]).load();
  r->set_mass(v[0]);
  for (int i = 1; i <= 3; ++i) r->add_massofcenter(v[static_cast<std::size_t>(i)]);
  // I is row-major in elements 4..12: I(1,1), I(2,2), I(3,3), I(1,2), I(1,3), I(2,3).
  for (std::size_t k : {4u, 8u, 12u, 5u, 6u, 9u}) r->add_inertial(v[k]);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::queryHistoryData(Ctx*, const pb::QueryHistoryRequest* q,
                                                         pb::QueryHistoryResponse* r) {
  const std::shared_ptr<DBInterface> db = m_db->m_history.historyDb();
  proto::ReturnValue* rt = r->mutable_rt();
  const std::string table = m_db->m_history.findTableByAlias(q->table_name());
  if (table.empty() || db == nullptr) {
    return _QzvGrpcServerErrorHandler(rt, k_srcFile, __LINE__, QZV_FAULT, "Failed to find table by alias [{}]",
                                      q->table_name());
  }
  std::vector<DatabaseValue> rows;
  QzvSt st = QZV_OK;
  std::string why;
  switch (q->QueryCondition_case()) {
    case pb::QueryHistoryRequest::kSelectAll: st = db->query(table, &rows); break;
    case pb::QueryHistoryRequest::kSelectTimePeriod:
      st = db->query(table, q->select_time_period().time_bgn(), q->select_time_period().time_end(), &rows);
      break;
    case pb::QueryHistoryRequest::kSelectRaw: st = db->query(table, q->select_raw().raw_condition(), &rows, &why); break;
    default: break;
  }
  if (st != QZV_OK) {
    return _QzvGrpcServerErrorHandler(rt, k_srcFile, __LINE__, st, "Failed to query the history: {}",
                                      why.empty() ? std::string("the query failed") : why);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pb::HistoryData* h = r->add_result();
    h->set_timestamp(rows[i].time);
    h->set_data(rows[i].value);
    if ((i + 1) % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(10));
  }
  return _QzvGrpcServerOKHandler(rt);
}

// ---- torque channel offsets ---------------------------------------------------------------------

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
    return grpc::Status(grpc::StatusCode::CANCELLED, "no joint parameters were updated yet; nothing was saved");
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
    return grpc::Status(grpc::StatusCode::CANCELLED, "the joint parameter files could not be written");
  }
  cfg.m_jointParams = next;
  const std::string dir = m_db->m_robotData.config_path + "calibration/";
  // The copy replaces the destination in one step (temporary file and rename).
  std::string caliText;
  if (filesystem::_ReadFile(dir + "jointTorqueSensorOffset.cali", &caliText) != QZV_OK ||
      filesystem::_WriteFileAtomic(dir + "cali_jointTorqueSensorOffset.cali", caliText) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "Failed to reset jointTorqueSensorOffset.cali");
    return grpc::Status(grpc::StatusCode::CANCELLED, "the torque sensor offset file could not be copied");
  }
  r->set_result(true);
  return grpc::Status::OK;
}

}  // namespace qzv
