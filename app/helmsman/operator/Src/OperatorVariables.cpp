// Operator service: the global and plan variables, shown in user units (mm,
// deg and their derivatives), and the unit conversions behind them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "OperatorShared.h"
#include "ParamConfig.h"

namespace qzv {

using namespace operator_service;

namespace {

/// Tries of one copy of the variables on the cycle before a value is given up as growing too fast.
constexpr int k_copyAttempts = 4;
constexpr char k_keptGrowing[] = "the variables kept growing while they were copied; ask again";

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

/// Reads a list parameter of type T and appends the text of each element.
template <class T, class Text>
bool readAndAppendEach(const ParamBase* p, std::string* s, Text text) {
  std::vector<T> list;
  if (p->getData(&list) != QZV_OK) return false;
  for (const T& x : list) *s += text(x) + " ";
  return true;
}

/// One variable of a list: its name, type, value in user units split into words, and unit.
void addVariable(pb::variableList* r, const std::string& name, ParamType type, const std::string& text,
                 QzvUnit unit) {
  pb::dataParams* d = r->add_datalist();
  d->set_name(name);
  d->set_type(paramTypeName(type));
  std::istringstream in(text);
  std::string word;
  while (in >> word) *d->add_data() = word;
  d->set_unit(_UserUnitName(unit));
}

}  // namespace

// ---- user units ---------------------------------------------------------------------------------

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
  auto number = [unit](double x) { return fmtG9(_ConvertUnitRobotToUser(unit, x)); };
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
      if (ok) s = number(v);
      break;
    }
    case ParamType::ARRAY_DOUBLE: ok = readAndAppendEach<double>(p, &s, number); break;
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
    case ParamType::ARRAY_POSE: ok = readAndAppendEach<QzvFrame>(p, &s, poseText); break;
    case ParamType::ARRAY_COORD: ok = readAndAppendEach<QzvCoordinate>(p, &s, coordText); break;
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

// ---- variable lists -----------------------------------------------------------------------------

grpc::Status CommUISyncgRPCServiceImpl::getGlobalVarList(Ctx*, const Empty*, pb::variableList* r) {
  // A copy of the variables is made here; the cycle only copies the values into
  // it (plans write them while they run), and the texts are made here again.
  std::lock_guard<std::mutex> files(m_cfgMutex);  // the variables and their configurations change only in syncConfig
  const std::vector<ParamConfig>& cfgs = m_db->m_ptParamsSet.m_globalVarConfigs;
  ParamSet& copy = m_varCopy;
  bool same = copy.size() == cfgs.size();
  for (std::size_t i = 0; same && i < cfgs.size(); ++i) {
    same = copy.params()[i]->m_name == cfgs[i].m_name && copy.params()[i]->m_type == cfgs[i].m_type;
  }
  if (!same && copy.createParamsSet(cfgs) != QZV_OK) {
    copy.clear();
    return grpc::Status(grpc::StatusCode::INTERNAL, "the variables cannot be copied");
  }
  // Looked up here (the variables are not rebuilt while the lock is held); the cycle only copies values.
  std::vector<std::string> names;
  std::vector<std::pair<ParamBase*, const ParamBase*>> pairs;
  for (ParamBase* p : copy.params()) {
    names.push_back(p->m_name);
    pairs.emplace_back(p, m_db->m_globalVarParams.getParams(p->m_name));
  }
  std::vector<char> live;
  const CopyOutcome got = copyOnCycle(pairs, &live);
  if (got == CopyOutcome::CycleSilent) return grpc::Status(grpc::StatusCode::UNAVAILABLE, k_cycleSilent);
  if (got == CopyOutcome::KeptGrowing) return grpc::Status(grpc::StatusCode::UNAVAILABLE, k_keptGrowing);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!live[i]) continue;
    const ParamBase* p = pairs[i].first;
    const auto cfg = std::find_if(cfgs.begin(), cfgs.end(), [p](const ParamConfig& c) { return c.m_name == p->m_name; });
    if (cfg == cfgs.end()) continue;
    addVariable(r, p->m_name, p->m_type, _ConvertDataSStrRobotToUser(p, cfg->m_unit), cfg->m_unit);
  }
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getPlanVarList(Ctx*, const Empty*, pb::variableList* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts == nullptr) return grpc::Status::OK;
  // The plan's variables are the cycle's: the cycle keeps the assigned plan from
  // being rebuilt while its structure is read here, and then copies the values
  // into storage of this service; their texts are made here.
  std::lock_guard<std::mutex> turn(m_planVarMutex);
  const CPrimitiveRootPlan* plan = nullptr;
  if (!underCycleLock([&] { plan = pts->holdAssignedPlanForReading(); })) {
    _QZV_WARNING("fail get plan variable list");
    return cancelled(k_cycleSilent);
  }
  if (plan == nullptr) return grpc::Status::OK;  // none assigned: no variables
  struct Release {
    CPtSystem* pts;
    ~Release() { pts->releasePlanRead(); }
  } release{pts};
  std::vector<std::string> paths;
  std::vector<const ParamBase*> vars;
  std::vector<const ParamConfig*> cfgs;
  if (plan->getAllVariables("", paths, vars, cfgs) != QZV_OK || paths.size() != vars.size() ||
      cfgs.size() != vars.size()) {
    _QZV_WARNING("fail get plan variable list");
    r->Clear();
    return cancelled("the plan's variables cannot be listed");
  }
  // The copy keeps its storage from call to call; it is rebuilt when the variables differ.
  ParamSet& copy = m_planVarCopy;
  bool same = copy.size() == vars.size();
  for (std::size_t i = 0; same && i < vars.size(); ++i) {
    same = vars[i] != nullptr && copy.params()[i]->m_name == vars[i]->m_name && copy.params()[i]->m_type == vars[i]->m_type;
  }
  if (!same) {
    copy.clear();
    for (const ParamBase* v : vars) {
      // A variable that cannot be copied keeps a place (a plain number) and is left out of the list.
      const bool added = v != nullptr && copy.addParams(v->m_type, v->m_name) == QZV_OK;
      if (!added) (void)copy.addParams(ParamType::INT, std::string());
    }
  }
  std::vector<std::pair<ParamBase*, const ParamBase*>> pairs;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    pairs.emplace_back(copy.params()[i], vars[i] != nullptr && cfgs[i] != nullptr ? vars[i] : nullptr);
  }
  std::vector<char> copied;
  const CopyOutcome got = copyOnCycle(pairs, &copied);
  if (got != CopyOutcome::Copied) {
    _QZV_WARNING("fail get plan variable list");
    r->Clear();
    return cancelled(got == CopyOutcome::CycleSilent ? k_cycleSilent : k_keptGrowing);
  }
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (!copied[i] || vars[i]->m_name.empty()) continue;
    const ParamBase* v = copy.params()[i];
    addVariable(r, paths[i] + "::" + v->m_name, v->m_type, _ConvertDataSStrRobotToUser(v, cfgs[i]->m_unit),
                cfgs[i]->m_unit);
  }
  return grpc::Status::OK;
}

CommUISyncgRPCServiceImpl::CopyOutcome CommUISyncgRPCServiceImpl::copyOnCycle(
    const std::vector<std::pair<ParamBase*, const ParamBase*>>& pairs, std::vector<char>* copied) {
  copied->assign(pairs.size(), 0);
  std::vector<ValueRoom> room(pairs.size());
  // The first copy of a value longer than what the copy last held, and of one that has
  // grown since, finds no room; a value that grows on between two tries (each gives it
  // twice the room it lacked) may take one more.
  for (int attempt = 0; attempt < k_copyAttempts; ++attempt) {
    const bool ran = underCycleLock([&] {
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        (*copied)[i] = copyValueIfRoom(pairs[i].first, pairs[i].second, &room[i]);
      }
    });
    if (!ran) return CopyOutcome::CycleSilent;
    if (m_copyAttemptHook) m_copyAttemptHook();
    bool again = false;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (!room[i].needed) continue;
      makeRoom(pairs[i].first, room[i]);
      again = true;
    }
    if (!again) return CopyOutcome::Copied;
  }
  return CopyOutcome::KeptGrowing;
}

}  // namespace qzv
