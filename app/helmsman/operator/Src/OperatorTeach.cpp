// Operator service: teach mode and jogging, Cartesian hand-guiding, the
// polishing parameters and the user-defined joint positions.
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "ConfigValueChecks.h"
#include "OperatorShared.h"

namespace qzv {

using namespace operator_service;

namespace {

std::string joinWithBlanks(const google::protobuf::RepeatedPtrField<std::string>& items) {
  std::string text;
  for (const std::string& s : items) text += s + " ";
  return text;
}

// Coordinate from "x y z qw qx qy qz TYPE name" (metres, no unit conversion):
// the numbers given before the type word (those missing keep the origin and
// the identity rotation). Empty when taken into *out; otherwise why not: a
// position that is not finite, or a quaternion that is not a unit quaternion
// (a taken one is normalised).
std::string readCoordinate(const google::protobuf::RepeatedPtrField<std::string>& items, const char* what,
                           QzvCoordinate* out) {
  std::istringstream in(joinWithBlanks(items));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  double v[7] = {0, 0, 0, 1, 0, 0, 0};
  std::size_t i = 0;
  for (; i < 7 && i < words.size(); ++i) {
    char* end = nullptr;
    const double x = std::strtod(words[i].c_str(), &end);
    if (end == words[i].c_str() || *end != '\0') break;  // the type word
    v[i] = x;
  }
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
    return fmt::format("the {} position ({}, {}, {}) is not finite", what, v[0], v[1], v[2]);
  }
  QzvCoordinate c;
  if (!c.frame.setUnitRotVec(Eigen::Vector4d(v[3], v[4], v[5], v[6]))) {
    return fmt::format("the {} orientation ({}, {}, {}, {}) is not a unit quaternion", what, v[3], v[4], v[5], v[6]);
  }
  c.frame.m_pos = Eigen::Vector3d(v[0], v[1], v[2]);
  const std::string type = i < words.size() ? words[i] : std::string();
  const int t = indexOf(CoordTypeName, type);
  c.coordType = static_cast<CoordinateType>(t < 0 ? 0 : t);
  c.coordRef = i + 1 < words.size() ? words[i + 1] : std::string();
  *out = std::move(c);
  return {};
}

// The Cartesian jogging target "x y z qw qx qy qz" of a teach request: empty
// when it is seven numbers whose quaternion is a unit quaternion (taken
// normalised into *target), otherwise why not.
std::string readCartTarget(const pb::teachModeConfig& in, QzvFrame* target) {
  std::istringstream s(joinWithBlanks(in.data()));
  double v[7] = {0, 0, 0, 1, 0, 0, 0};
  int n = 0;
  while (n < 7 && (s >> v[n])) ++n;
  if (n != 7) return fmt::format("cartesian jogging target needs 7 numbers, got {:d}", n);
  QzvFrame f;
  if (!f.setUnitRotVec(Eigen::Vector4d(v[3], v[4], v[5], v[6]))) {
    return fmt::format("the cartesian jogging target orientation ({}, {}, {}, {}) is not a unit quaternion", v[3], v[4],
                       v[5], v[6]);
  }
  f.m_pos = Eigen::Vector3d(v[0], v[1], v[2]);
  *target = f;
  return {};
}

/// A request refused before anything is written: the reason to the log, result false.
template <class Reply>
grpc::Status refuseLogged(Reply* r, const char* what, const std::string& why) {
  (void)_QZV_ERROR(QZV_FAULT, "{}: {}", what, why);
  return refuseInStatus(r, grpc::StatusCode::INVALID_ARGUMENT, std::string(what) + ": " + why);
}

}  // namespace

QzvSt CommUISyncgRPCServiceImpl::convertTeachProtoToQzv(const pb::teachModeConfig* in, QzvUITeachModeState* out) const {
  if (in == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input param");
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid out param");
  const int mode = in->mode();
  if (mode < -1 || mode > 3) return _QZV_ERROR(QZV_FAULT, "teach mode {:d} is not supported", mode);
  // The Cartesian target is read and checked before anything is written.
  QzvFrame cartTarget;
  if (mode == 0) {
    const std::string why = readCartTarget(*in, &cartTarget);
    if (!why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
    if (in->cartjogvel_size() != 6) {
      return _QZV_ERROR(QZV_FAULT, "cart jogging velocity size is not correct, want: {:d}", 6);
    }
  }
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
      out->cart_target = cartTarget;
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
  if (refusal.empty() && q->mode() == 0) {
    QzvFrame target;
    refusal = readCartTarget(*q, &target);  // read again where it is taken into the record
  }
  if (!refusal.empty()) return refuseLogged(r, "teach data refused", refusal);
  // The record is changed in a copy here and swapped in by the cycle (the old one is freed here).
  std::lock_guard<std::mutex> turn(m_teachMutex);
  QzvUITeachModeState rec = m_db->m_ioData.user_input.teach_mode;
  bool ok = true;
  std::string why;
  if (convertTeachProtoToQzv(q, &rec) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "service convert teach data failure");
    ok = false;
    why = q->mode() < -1 || q->mode() > 3
              ? "teach data refused: teach mode " + std::to_string(q->mode()) + " is not supported (-1 to 3)"
              : "teach data refused: a list of it has the wrong length for this robot (see the log)";
  }
  const int mode = static_cast<int>(rec.mode);
  const std::string name =
      mode < 0 || mode > 3 ? std::string("none") : std::string(QzvTeachModeName[static_cast<std::size_t>(mode)]);
  PreparedValue teachMode;
  const bool named = teachMode.prepare(m_db->m_uiStateParams, "teachMode", &name);
  if (!named) {
    ok = false;
    if (why.empty()) why = "the UI state parameter teachMode could not be set";
  }
  const bool ran = underCycleLock([&] {
    std::swap(m_db->m_ioData.user_input.teach_mode, rec);
    if (named) (void)teachMode.swapIn();  // made for this parameter, of its kind: it cannot fail
  });
  return answerRan(r, ran, ok, why);
}

grpc::Status CommUISyncgRPCServiceImpl::updateCartFloatingCommand(Ctx*, const pb::uiCartFloatingCmd* q,
                                                                  pb::teachDataResponse* r) {
  // As in updateTeachData: a copy of the record changed here, swapped in by the cycle.
  std::lock_guard<std::mutex> turn(m_teachMutex);
  QzvUITeachModeState rec = m_db->m_ioData.user_input.teach_mode;
  rec.cartFloatingJntEnable = q->enablejntfloatingflag();
  rec.cartFloatingCoordType = q->coordtype();
  rec.cartFloatingFrameName = q->cartfloatingframe();
  bool ok = true;
  PreparedValue enable, frame;
  const bool handGuiding = static_cast<int>(rec.mode) == 2;
  if (handGuiding) {
    const bool on = q->enablejntfloatingflag();
    const std::string name = q->cartfloatingframe();
    ok = enable.prepare(m_db->m_uiStateParams, "enableJntFloating", &on);
    ok = frame.prepare(m_db->m_uiStateParams, "setCartFloatingFrame", &name) && ok;
  }
  const bool ran = underCycleLock([&] {
    std::swap(m_db->m_ioData.user_input.teach_mode, rec);
    // Prepared ones cannot fail; one that could not be prepared is left as it was.
    (void)enable.swapIn();
    (void)frame.swapIn();
  });
  return answerRan(r, ran, ok,
                   "the UI state parameters enableJntFloating and setCartFloatingFrame could not be set");
}

grpc::Status CommUISyncgRPCServiceImpl::updatePolishParams(Ctx*, const pb::polishRequest* q, pb::generalResponse* r) {
  const proto::polishParams& p = q->params();
  std::string refusal = config_check::nonFiniteProblem("polishing stiffness", p.posstiffness());
  if (refusal.empty()) refusal = config_check::nonFiniteProblem("polishing moving direction", p.movedir());
  if (refusal.empty()) {
    refusal = config_check::nonFiniteProblem("polishing scale and contact speed", {p.scalev(), p.scalef(), p.contactvel()});
  }
  QzvCoordinate ready;
  QzvCoordinate offset;
  if (refusal.empty()) refusal = readCoordinate(p.readypose(), "ready pose", &ready);
  if (refusal.empty()) refusal = readCoordinate(p.offset(), "offset", &offset);
  if (!refusal.empty()) return refuseLogged(r, "polishing parameters refused", refusal);
  bool ok = true;
  std::string why;
  auto note = [&why](const std::string& text) { why += (why.empty() ? "" : "; ") + text; };
  // Every value is made here; the cycle only swaps them in (the old ones are freed here).
  constexpr std::size_t k_values = 11;  // one per parameter set below
  std::array<PreparedValue, k_values> values;
  std::size_t n = 0;
  auto set = [&](const char* name, const void* v) {
    if (n < values.size() && values[n].prepare(m_db->m_uiStateParams, name, v)) {
      ++n;
      return;
    }
    ok = false;
    note(std::string("the UI state parameter ") + name + " could not be set");
  };
  // A list of the wrong length is reported and fails the request; the other values are still set.
  auto sized = [&](int size, int want, const char* name) {
    if (size == want) return true;
    (void)_QZV_ERROR(QZV_FAULT, "params {} size not {}", name, want);
    ok = false;
    note(fmt::format("{} needs {} values, got {}", name, want, size));
    return false;
  };
  const std::string file = p.filename();
  const bool reverse = p.isreverse();
  set("fileName", &file);
  set("isReverse", &reverse);
  set("readyPose", &ready);
  set("offset", &offset);
  if (sized(p.forceaxis_size(), 6, "forceAxis")) {
    ParamVector6d axis;
    for (int i = 0; i < 6; ++i) axis[i] = p.forceaxis(i) ? 1.0 : 0.0;
    set("forceAxis", &axis);
  }
  if (sized(p.posstiffness_size(), 6, "posStiffness")) {
    ParamVector6d k;
    for (int i = 0; i < 6; ++i) k[i] = p.posstiffness(i);
    set("poseStiffness", &k);
  }
  const double scaleV = p.scalev();
  const double scaleF = p.scalef();
  const double isStep = p.isstep() ? 1.0 : 0.0;
  const double contactVel = p.contactvel();
  set("scaleV", &scaleV);
  set("scaleF", &scaleF);
  set("isStep", &isStep);
  set("contactVel", &contactVel);
  if (sized(p.movedir_size(), 3, "moveDir")) {
    ParamVector3d dir(p.movedir(0), p.movedir(1), p.movedir(2));
    set("movingDir", &dir);
  }
  const bool ran = underCycleLock([&] {
    for (std::size_t i = 0; i < n; ++i) (void)values[i].swapIn();  // each made for its parameter: cannot fail
  });
  return answerRan(r, ran, ok, "polishing parameters refused: " + why);
}

grpc::Status CommUISyncgRPCServiceImpl::updateUserDefinedJntParams(Ctx*, const pb::userDefinedJntParamsRequest* q,
                                                                   pb::generalResponse* r) {
  const auto& pos = q->params().jointpos();
  for (int i = 0; i < pos.size(); ++i) {
    _QZV_INFO("user defined joint positon for data record joint [{}] = {}", i, pos.Get(i));
  }
  if (pos.size() != 7) {
    return refuseLogged(r, "user defined joint positions refused", fmt::format("need 7 values, got {}", pos.size()));
  }
  const std::string refusal = config_check::nonFiniteProblem("user defined joint position", pos);
  if (!refusal.empty()) return refuseLogged(r, "user defined joint positions refused", refusal);
  ParamVector7d v;
  for (int i = 0; i < 7; ++i) v[i] = pos.Get(i);
  if (!setUiState("userDefinedJntPos", &v)) {
    return refuseInStatus(r, grpc::StatusCode::FAILED_PRECONDITION, "the UI state parameter userDefinedJntPos could not be set (missing from the UI "
                          "configuration, or the cycle did not answer)");
  }
  r->set_result(true);
  return grpc::Status::OK;
}

}  // namespace qzv
