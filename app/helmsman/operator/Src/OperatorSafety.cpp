// Operator service: the safety parameters (applied set and boundary), their
// conversion between the message and the record, and their change, checked
// against the boundary and written to the arm driver's file first.
#include <array>
#include <mutex>

#include "ConfigValueChecks.h"
#include "OperatorShared.h"
#include "QzvSystemRobotCfgParser.h"

namespace qzv {

using namespace operator_service;

namespace {

// Copies a repeated float field into a fixed array; refuses a longer list.
template <std::size_t N>
bool copyInto(const google::protobuf::RepeatedField<float>& src, std::array<float, N>* dst) {
  // The length is tested before the first write, so a refused list leaves the array as it was, and
  // the index below cannot pass N.
  if (static_cast<std::size_t>(src.size()) > N) return false;
  // A shorter list replaces only the leading elements: two values sent for an array of six set
  // elements 0 and 1, and the other four keep what the caller had put there.
  for (int i = 0; i < src.size(); ++i) (*dst)[static_cast<std::size_t>(i)] = src.Get(i);
  return true;
}

// Counterpart of copyInto. It adds to the end of the field and clears nothing, so a field that
// already holds values grows by N; the callers start from lists that are still empty.
template <std::size_t N>
void appendAll(const std::array<float, N>& src, google::protobuf::RepeatedField<float>* dst) {
  for (float v : src) dst->Add(v);
}

/// The TCP limits of a record, in one order (for the boundary check).
std::array<float, 12> tcpLimits(const QzvSafetyParams& p) {
  // insideBoundary compares two of these arrays index by index and reports index + 1, so this
  // order decides the number in the refusal: "TCP limit 5" is maxNormalPower. A further limit also
  // needs the size 12 raised here and in the two arrays of insideBoundary.
  return {p.maxNormalLinearSpeed, p.maxReducedLinearSpeed, p.maxNormalAngularSpeed, p.maxReducedAngularSpeed,
          p.maxNormalPower,       p.maxNormalMomentum,     p.maxNormalTcpForce,     p.maxNormalTcpTorque,
          p.maxReducedPower,      p.maxReducedMomentum,    p.maxReducedTcpForce,    p.maxReducedTcpTorque};
}

// Every limit of the request lies inside the boundary set; why not otherwise.
bool insideBoundary(const QzvSafetyParams& p, const QzvSafetyParams& b, std::string* why) {
  // Stops at the first limit that fails, so *why names one problem even if there are several, and
  // it is left untouched when everything fits. Joints are counted from 1 in the text.
  for (int j = 0; j < k_jointNumber; ++j) {
    const auto u = static_cast<std::size_t>(j);
    // A position range has to lie within the boundary's range, ends included, and must not be
    // reversed. With a boundary of -2 to 2, a request of -1 to 2.5 fails the second test; 1 to -1
    // passes the first two and is caught only by the third.
    if (p.jointMinPosition[u] < b.jointMinPosition[u] || p.jointMaxPosition[u] > b.jointMaxPosition[u] ||
        p.jointMinPosition[u] > p.jointMaxPosition[u]) {
      *why = fmt::format("joint {} position limits outside the boundary", j + 1);
      return false;
    }
    // These four are ceilings, so only the upper side is compared; a value equal to the boundary
    // passes.
    if (p.motorMaxNormalSpeed[u] > b.motorMaxNormalSpeed[u] || p.motorMaxReducedSpeed[u] > b.motorMaxReducedSpeed[u] ||
        p.jointTorqueLimit[u] > b.jointTorqueLimit[u] || p.motorCurrentLimit[u] > b.motorCurrentLimit[u]) {
      *why = fmt::format("joint {} speed, torque or current limit above the boundary", j + 1);
      return false;
    }
  }
  // Both sets go through the same function, which keeps index i on the same limit in both arrays.
  const std::array<float, 12> pl = tcpLimits(p);
  const std::array<float, 12> bl = tcpLimits(b);
  for (std::size_t i = 0; i < pl.size(); ++i) {
    if (pl[i] > bl[i]) {
      *why = fmt::format("TCP limit {} above the boundary", i + 1);
      return false;
    }
  }
  return true;
}

// Shared body of the two getters; the flag picks both the file path and the record. The path only
// tells whether that set was configured: the reply is filled from the record in memory and the
// file is not opened.
grpc::Status getSafety(CQzvDatabase* db, std::mutex& m, bool boundary, proto::SafetyParamsGetResponse* r) {
  // Held until the reply is filled. setSafetyParams replaces the applied record under the same
  // mutex, so a reply cannot mix old and new limits.
  std::lock_guard<std::mutex> lock(m);
  const QzvSystemRobotCfg& cfg = db->m_robotData.system_robot_cfg;
  const std::string& path = boundary ? cfg.m_safetyBoundaryParamFile : cfg.m_safetyFunctionsParamFile;
  if (path.empty()) return refuse(r, k_notInitialized);
  const QzvSafetyParams& rec = boundary ? cfg.m_safetyParamsBoundary : cfg.m_safetyParamsApplied;
  const QzvSt st = CommUISyncgRPCServiceImpl::convertSafetyParamsToProto(&rec, r->mutable_params());
  r->set_result(static_cast<std::int32_t>(st));
  if (st != QZV_OK) r->set_error_msg("failed to convertSafetyParamsToProto");
  return grpc::Status::OK;
}

}  // namespace

// Fills a message from the whole record. The lists, planes and links are appended, so out should
// arrive with these empty; converting twice into one message would double them.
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
  // Every plane of the record is sent, in record order and as a, b, c, d; convertSafetyParamsToQzv
  // puts them back by the same positions.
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

// Lays the message over the record already in *out. Short lists keep the record's remaining
// elements, while plain number fields are always overwritten. The caller therefore has to pass a
// filled record, as setSafetyParams does with the applied set.
QzvSt CommUISyncgRPCServiceImpl::convertSafetyParamsToQzv(const proto::SafetyParams* in, QzvSafetyParams* out) {
  if (in == nullptr || out == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid param");
  QzvSafetyParams p = *out;  // the record changes only when the whole message fits
  // The record's field has 16 bits, so only the low 16 bits of the message value are kept: 0x10001
  // becomes 1.
  p.isActive = static_cast<std::uint16_t>(in->is_active() & 0xFFFFu);
  p.isConnected = static_cast<std::uint16_t>(in->is_connected() & 0xFFFFu);
  const proto::SafetyConfiguration& sc = in->safety_configuration();
  p.inputConfiguration = sc.input_cfg();
  p.planeActivation = sc.plane_activation();
  p.planeConfiguration = sc.plane_cfg();
  const proto::JointConstraints& jc = in->joint_constraints();
  // The chain ends at the first list that is too long. Lists copied before it have changed only
  // the local p, which is then dropped.
  bool fits = copyInto(jc.min_pos(), &p.jointMinPosition) && copyInto(jc.max_pos(), &p.jointMaxPosition) &&
              copyInto(jc.max_speed_nm(), &p.motorMaxNormalSpeed) &&
              copyInto(jc.max_speed_rm(), &p.motorMaxReducedSpeed) && copyInto(jc.max_tau(), &p.jointTorqueLimit) &&
              copyInto(jc.max_current(), &p.motorCurrentLimit);
  const proto::TCPConstraints& tc = in->tcp_constraints();
  // The plane count is checked here because the loop further down indexes p.safetyPlanes without a
  // test of its own.
  fits = fits && copyInto(tc.orientation_x(), &p.orientationX) && copyInto(tc.orientation_z(), &p.orientationZ) &&
         static_cast<std::size_t>(tc.safety_planes_size()) <= p.safetyPlanes.size();
  if (!fits) return _QZV_ERROR(QZV_FAULT, "safety parameter lists longer than the record");
  p.orientationXTol = tc.orientation_x_tol();
  p.orientationZTol = tc.orientation_z_tol();
  // Planes are replaced from the front; those past the number sent keep the record's values.
  for (int i = 0; i < tc.safety_planes_size(); ++i) {
    const proto::SafetyPlane& sp = tc.safety_planes(i);
    p.safetyPlanes[static_cast<std::size_t>(i)] = {sp.a(), sp.b(), sp.c(), sp.d()};
  }
  // An unset number reads as its protobuf default and replaces the record's value, so leaving a
  // limit out does not mean "keep it".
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
  // Must come before the loop, which uses the message's index directly on p.links.
  if (static_cast<std::size_t>(sys.links_size()) > p.links.size()) {
    return _QZV_ERROR(QZV_FAULT, "more links than the record holds");
  }
  for (int i = 0; i < sys.links_size(); ++i) {
    const proto::LinkInfo& l = sys.links(i);
    // A reference into the local copy: if a later link is refused, the links already written here
    // are lost with p and *out stays as it was.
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

// Reads the applied set, the one setSafetyParams changes. The serial number goes to the log and
// has no part in choosing the record.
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

// Refusals come before the file is written, and memory is changed only after the write succeeded.
// Each refusal returns an OK call status with result 0 and the reason in the message, so a client
// has to look at the result.
grpc::Status CommUISyncgRPCServiceImpl::setSafetyParams(Ctx*, const proto::SafetyParamsSetRequest* q,
                                                        proto::SafetyParamsSetResponse* r) {
  _QZV_INFO("SafetyParamsSetRequest serial_number: {}", q->serial_number());
  QzvSystemRobotCfgParser parser;
  // Held from reading the applied set until it is replaced. Otherwise two requests could start
  // from the same set, and the later one would undo the first one's change. Getters wait during
  // the file write too.
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  QzvSystemRobotCfg& cfg = m_db->m_robotData.system_robot_cfg;
  if (cfg.m_safetyFunctionsParamFile.empty()) return refuse(r, k_notInitialized);
  const std::string& sn = q->serial_number();
  // Either the robot's or the m_cbSerialNumber value is accepted. The empty test comes first
  // because a stored number that is still empty would equal an empty one in the request.
  if (sn.empty() || (sn != m_db->m_robotData.serial_num && sn != cfg.m_cbSerialNumber)) {
    return refuse(r, fmt::format("serial number [{}] does not belong to this robot", sn));
  }
  // Without this sub-message its numbers would read as protobuf defaults and replace every TCP
  // limit of the applied set.
  if (!q->has_params() || !q->params().has_tcp_constraints()) return refuse(r, "request without TCP constraints refused");
  // Starts from the applied set so that list elements the request leaves out keep their present
  // values.
  QzvSafetyParams next = cfg.m_safetyParamsApplied;
  if (convertSafetyParamsToQzv(&q->params(), &next) != QZV_OK) return refuse(r, "failed to convertSafetyParamsToQzv");
  // This check and the boundary check look at the merged set, not the bare message, so values
  // carried over from the applied set are tested along with the new ones.
  std::string why = config_check::safetyParamsProblem(next);
  if (!why.empty()) return refuse(r, "safety params refused: " + why);
  if (!insideBoundary(next, cfg.m_safetyParamsBoundary, &why)) return refuse(r, "outside the safety boundary: " + why);
  // On failure the function returns with m_safetyParamsApplied unchanged, so the getter goes on
  // reporting the previous set.
  if (parser.writeSafetyParams(cfg.m_safetyFunctionsParamFile, cfg.m_jntPosMDHConvertInfo, next) != QZV_OK) {
    return refuse(r, "failed to save safety params");
  }
  cfg.m_safetyParamsApplied = next;  // memory follows the file
  r->set_result(1);
  r->clear_error_msg();
  return grpc::Status::OK;
}

}  // namespace qzv
