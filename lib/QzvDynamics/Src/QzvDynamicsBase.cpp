/*
 * Keeps the engine-independent state of a robot model and turns a derived engine's results into
 * link, flange, TCP and camera poses, tool mass changes and simulation steps. init sizes the joint
 * vectors, derives ids and limits, has the derived class build its engine in createRobot and then
 * installs a flange tool; the other calls rely on that setup. In a cycle updateJointSpaceDynamics
 * stores q and dq, runs the engine's computations in a fixed order and refreshes the Cartesian
 * poses and the TCP Jacobian. A failing step returns a fault at once, and members written before
 * it keep their new values.
 */
#include "QzvDynamicsBase.h"

#include <Eigen/Cholesky>

#include "QzvSmallDense.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
constexpr const char* k_overrideMsg =
    "did not implement this function in base class. Please override this function in child class";

// The strings are built once, on first use, so name comparisons make no temporary string. The enum
// value is the index, so the array has to keep the order of SpecialLink.
const std::string& specialName(SpecialLink l) {
  static const std::string names[] = {std::string(SpecialLinkName[0]), std::string(SpecialLinkName[1]),
                                      std::string(SpecialLinkName[2]), std::string(SpecialLinkName[3]),
                                      std::string(SpecialLinkName[4]), std::string(SpecialLinkName[5])};
  return names[static_cast<int>(l)];
}
}  // namespace

QzvDynamicsBase::QzvDynamicsBase() = default;
QzvDynamicsBase::~QzvDynamicsBase() = default;

// Each step builds on earlier ones: the camera search needs m_endLinkId, createRobot needs m_dofs
// and the zeroed joint vectors, and addTool needs an engine whose end-link body can take the new
// mass. A failure returns at once and does not set m_isInitialized.
QzvSt QzvDynamicsBase::init(const QzvRobotData& robotData) {
  // Passing m_robotData itself rebuilds the model from the stored record without copying it onto
  // itself.
  if (&robotData != &m_robotData) m_robotData = robotData;
  m_dofs = m_robotData.dof;
  const int n = m_dofs;
  // kMaxDof is the capacity of the fixed-size work matrices, so a larger joint count would not fit
  // into them.
  if (n < 0 || n > rigidbody::kMaxDof)
    return _QZV_ERROR(QZV_FAULT, "the robot model supports up to {} joints, not {}", rigidbody::kMaxDof, n);
  m_jntInertia = Eigen::MatrixXd::Zero(n, n);
  m_jntInertiaInv = Eigen::MatrixXd::Zero(n, n);
  m_coriolisMatrix = Eigen::MatrixXd::Zero(n, n);
  m_jntPos = Eigen::VectorXd::Zero(n);
  m_jntVel = Eigen::VectorXd::Zero(n);
  m_gravityTorque = Eigen::VectorXd::Zero(n);
  m_coriolisTorque = Eigen::VectorXd::Zero(n);
  m_coriolisTransTorque = Eigen::VectorXd::Zero(n);
  m_frictionTorque = Eigen::VectorXd::Zero(n);
  m_reflectedMotorInertia = Eigen::VectorXd::Zero(n);
  if (initReflectedMotorInertia() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_tcpJacobian = Eigen::MatrixXd::Zero(6, n);
  if (initJointLimits() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeEndEffectorLinkId(&m_endLinkId) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // The flange, TCP and camera get ids derived from the end link, for example 8, 9 and 10 for an
  // end link of 6. Link records should not use these values for links of their own.
  m_flangeLinkId = m_endLinkId + 2;
  m_tcpLinkId = m_endLinkId + 3;
  m_camLinkId = m_endLinkId + 4;

  // The first camera on the end link wins. Cameras without a parent link, or on another or an
  // unknown link, are passed over, but having none on the end link fails the whole initialization.
  bool camFound = false;
  for (const auto& cam : m_robotData.cameras) {
    if (cam.parentLink == nullptr) continue;
    int id = 0;
    if (getLinkId(cam.parentLink->linkName, &id) != QZV_OK) continue;
    if (id == m_endLinkId) {
      m_camInEndLink = cam.poseInLink;
      camFound = true;
      break;
    }
  }
  if (!camFound) return _QZV_ERROR(QZV_FAULT, "no in-hand camera found");
  if (computeFlangeTrans(m_robotData) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (createRobot(m_robotData) != QZV_OK) return _QZV_ERROR(QZV_FAULT);

  const std::string& flange = specialName(SpecialLink::flange);
  // addTool keeps the address it is given, so the loop walks the member's tools, which outlive
  // this call. After one flange tool is installed, further flange tools are passed over without a
  // message.
  for (const auto& dev : m_robotData.tools) {
    if (dev.m_linkName == flange) {
      if (m_tool == nullptr && addTool(&dev) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    } else {
      _QZV_WARNING("ignored the tool installed on {}", dev.m_linkName);
    }
  }
  m_isInitialized = true;
  return QZV_OK;
}

// The returned any holds a QzvSt fault code here and not a model, so a caller has to look at the
// contained type before casting.
boost::any QzvDynamicsBase::getRobotModel() const {
  return boost::any(static_cast<QzvSt>(_QZV_ERROR(QZV_FAULT, "Virtual method not implemented in derived class")));
}

// The engine operations from here to updateEndEffectorParams report a fault unless a derived class
// overrides them, so a forgotten override shows at its first call and not as stale results.
QzvSt QzvDynamicsBase::getTransformationMatrix(int, QzvFrame&) const { return _QZV_ERROR(QZV_FAULT, k_overrideMsg); }
QzvSt QzvDynamicsBase::getJacobian(int, const Eigen::Vector3d&, Eigen::MatrixXd&) const {
  return _QZV_ERROR(QZV_FAULT, k_overrideMsg);
}
QzvSt QzvDynamicsBase::getJacDotQdot(int, const Eigen::Vector3d&, Eigen::VectorXd&) const {
  return _QZV_ERROR(QZV_FAULT, k_overrideMsg);
}
QzvSt QzvDynamicsBase::solveLevenbergMarquandIK(const Eigen::VectorXd&, const QzvFrame&, IKType,
                                                Eigen::VectorXd&) const {
  return _QZV_ERROR(QZV_FAULT, "did not implement Levenberg-Marquand IK");
}
QzvSt QzvDynamicsBase::computeInverseDynamics(const Eigen::VectorXd&, const Eigen::VectorXd&,
                                              const Eigen::VectorXd&, Eigen::VectorXd&) const {
  return _QZV_ERROR(QZV_FAULT, k_overrideMsg);
}
QzvSt QzvDynamicsBase::computeForwardKinematics() { return _QZV_ERROR(QZV_FAULT, k_overrideMsg); }
QzvSt QzvDynamicsBase::computeJointSpaceInertia() { return _QZV_ERROR(QZV_FAULT, k_overrideMsg); }
QzvSt QzvDynamicsBase::computeJointSpaceCoriolis() { return _QZV_ERROR(QZV_FAULT, k_overrideMsg); }
QzvSt QzvDynamicsBase::computeJointSpaceGravity() { return _QZV_ERROR(QZV_FAULT, k_overrideMsg); }
QzvSt QzvDynamicsBase::updateEndEffectorParams(const double&, const Eigen::Vector3d&, const Eigen::Matrix3d&) {
  return _QZV_ERROR(QZV_FAULT, k_overrideMsg);
}

// Special names are matched before the link records, so a record that carries one of these four
// names is not reached through its own jointIndex. The base link has no such shortcut and is found
// among the records. An unknown name leaves *id unchanged.
QzvSt QzvDynamicsBase::getLinkId(const std::string& name, int* id) const {
  if (id == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The comma expression stores the id first and then yields QZV_OK as the return value.
  if (name == specialName(SpecialLink::tcp)) return *id = m_tcpLinkId, QZV_OK;
  if (name == specialName(SpecialLink::camera)) return *id = m_camLinkId, QZV_OK;
  if (name == specialName(SpecialLink::flange)) return *id = m_flangeLinkId, QZV_OK;
  if (name == specialName(SpecialLink::endLink)) return *id = m_endLinkId, QZV_OK;
  for (const auto& l : m_robotData.links) {
    if (l.linkName == name) {
      *id = l.jointIndex;
      return QZV_OK;
    }
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the link id for [{:s}]", name);
}

// The result points into m_robotData.links and is valid until that vector changes. With duplicate
// ids the first record wins; an unknown id gives nullptr.
const QzvRobotLinkParams* QzvDynamicsBase::findLink(int linkId) const {
  for (const auto& l : m_robotData.links)
    if (l.jointIndex == linkId) return &l;
  return nullptr;
}

QzvSt QzvDynamicsBase::getLinkParams(int linkId, QzvRobotLinkParams* params) const {
  if (params == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvRobotLinkParams* l = findLink(linkId);
  if (l == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the link parameters with link id {:d}", linkId);
  *params = *l;
  return QZV_OK;
}

// Picks the first record that no later record names as its parent. Since only later records are
// searched, parents have to precede their children: in a chain base, a, b, base is named by a and
// a by b, so b is the end link. In a branched robot the first leaf in record order wins.
QzvSt QzvDynamicsBase::computeEndEffectorLinkId(int* id) const {
  if (id == nullptr) return _QZV_ERROR(QZV_FAULT);
  const auto& links = m_robotData.links;
  if (links.empty()) return _QZV_ERROR(QZV_FAULT, "cannot find end-effector link id");
  for (size_t i = 0; i < links.size(); ++i) {
    bool isParent = false;
    for (size_t j = i + 1; j < links.size() && !isParent; ++j) isParent = links[j].parentLinkName == links[i].linkName;
    if (!isParent) {
      *id = links[i].jointIndex;
      return QZV_OK;
    }
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find end-effector link id");
}

// Record 0 is the base and carries no joint, so joint i reads record i + 1 and n joints need n + 1
// records. The size check also covers the links[i + 1] accesses in computeJointSpaceFriction and
// getTcpHessian, which do not check again.
QzvSt QzvDynamicsBase::initJointLimits() {
  const int n = m_dofs;
  if (static_cast<int>(m_robotData.links.size()) < n + 1)
    return _QZV_ERROR(QZV_FAULT, "the robot has {} joints but only {} link records", n, m_robotData.links.size());
  m_jntPosMin.resize(n);
  m_jntPosMax.resize(n);
  m_jntTorqueMax.resize(n);
  for (int i = 0; i < n; ++i) {
    const auto& l = m_robotData.links[i + 1];
    m_jntPosMin[i] = l.jointLimitLower;
    m_jntPosMax[i] = l.jointLimitUpper;
    m_jntTorqueMax[i] = l.jointMaxTorque;
  }
  return QZV_OK;
}

// The rotor inertia felt at the joint grows with the square of the gear ratio: a ratio of 100 and
// a motor inertia of 0.0001 give 1.0 for open loop. The closed-loop value is divided by torqueKt +
// 1, so a torqueKt of 1 halves it to 0.5. Joints beyond the end of the parameter list keep zero.
QzvSt QzvDynamicsBase::initReflectedMotorInertia() {
  const int n = m_dofs;
  m_reflectedMotorInertiaOpenLoop = Eigen::VectorXd::Zero(n);
  m_reflectedMotorInertiaCloseLoop = Eigen::VectorXd::Zero(n);
  const auto& jp = m_robotData.system_robot_cfg.m_jointParams;
  for (int i = 0; i < n && i < static_cast<int>(jp.size()); ++i) {
    const double g = jp[i].gearRatio;
    const double im = jp[i].motorInertia;
    const double kt = jp[i].torqueKt;
    m_reflectedMotorInertiaOpenLoop[i] = g * g * im;
    m_reflectedMotorInertiaCloseLoop[i] = g * g * im / (kt + 1.0);
  }
  return QZV_OK;
}

// Switches between the two vectors prepared by initReflectedMotorInertia. Other robot types and
// other modes get zeros, so the value of an earlier mode does not linger after a mode change.
QzvSt QzvDynamicsBase::updateReflectedMotorInertia(QzvCtrlModeCmd mode) {
  if (m_robotData.robot_type != QzvRobotType::Zarnik) {
    m_reflectedMotorInertia.setZero();
    return QZV_OK;
  }
  switch (mode) {
    case QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE:
    case QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE:
      m_reflectedMotorInertia = m_reflectedMotorInertiaCloseLoop;
      break;
    case QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE:
      m_reflectedMotorInertia = m_reflectedMotorInertiaOpenLoop;
      break;
    default:
      m_reflectedMotorInertia.setZero();
  }
  return QZV_OK;
}

// A flange with neither a parent pointer nor a parent name counts as not configured, since its
// pose alone could not show that.
QzvSt QzvDynamicsBase::computeFlangeTrans(const QzvRobotData& robotData) {
  if (robotData.flange.parent_link == nullptr && robotData.flange.parent_link_name.empty())
    return _QZV_ERROR(QZV_FAULT, "flange params has not been initialized");
  m_flangeInEndLink = robotData.flange.pose_in_link;
  return QZV_OK;
}

// Chains flange to tool to the selected TCP, as the entries of m_tcps are relative to the tool
// frame. The checks come before the assignment, so a rejected index or tool keeps the previous
// offset.
QzvSt QzvDynamicsBase::computeTcpTrans(const QzvDeviceParams* tool) {
  if (tool == nullptr) {
    m_tcpInFlange.clear();
    return QZV_OK;
  }
  if (m_tcpIndex < 0 || m_tcpIndex >= static_cast<int>(tool->m_tcps.size()))
    return _QZV_ERROR(QZV_FAULT, "tcp index is not valid");
  if (tool->m_linkName != specialName(SpecialLink::flange))
    return _QZV_ERROR(QZV_FAULT, "tool is not attached on the flange");
  m_tcpInFlange = tool->m_poseInLink * tool->m_tcps[m_tcpIndex];
  return QZV_OK;
}

// The camera and the flange hang on the end link and the TCP on the flange, so m_flangePose has to
// be set before m_tcpPose. The end-link pose is taken at the engine's current positions; run the
// kinematics first to get the poses of new joint positions.
QzvSt QzvDynamicsBase::computeCartPose() {
  if (m_endLinkId < 0) return _QZV_ERROR(QZV_FAULT, "end-effector link id has not been initialized");
  QzvFrame T;
  if (getTransformationMatrix(m_endLinkId, T) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_camPose = T * m_camInEndLink;
  m_flangePose = T * m_flangeInEndLink;
  m_tcpPose = m_flangePose * m_tcpInFlange;
  return QZV_OK;
}

// A cheaper update that moves only the poses and the TCP Jacobian. The joint velocities, inertia
// and torques keep the values of the last dynamics update and may belong to other positions. The
// Jacobian is taken at m_tcpPose, so computeCartPose has to run before it.
QzvSt QzvDynamicsBase::updateKinematicsOnly(const Eigen::VectorXd& q) {
  if (!jointSized(q)) return _QZV_ERROR(QZV_FAULT);
  m_jntPos = q;
  if (computeForwardKinematics() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeCartPose() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (getJacobian(m_tcpLinkId, m_tcpPose.m_pos, m_tcpJacobian) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// The base knows nothing of an engine's state, so it answers no and the kinematics pass is
// repeated. An override may return true only when poses and body parameters both match q, because
// the callers then skip the pass.
bool QzvDynamicsBase::kinematicsCurrentAt(const Eigen::VectorXd&) const { return false; }

QzvSt QzvDynamicsBase::updateJointSpaceDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq) {
  // Vectors of another length would be read past their end by the engine.
  if (!jointSized(q) || !jointSized(dq)) return _QZV_ERROR(QZV_FAULT);
  // The cycle updates the kinematics at the measured positions first; the
  // dynamics at the same positions reuse that pass.
  const bool kinematicsDone = kinematicsCurrentAt(q);
  m_jntPos = q;
  m_jntVel = dq;
  if (!kinematicsDone && computeForwardKinematics() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // The order of the next calls matters. RbdlDynamics obtains the Coriolis torque by subtracting
  // m_gravityTorque from the full bias and estimates the inertia rate from m_jntInertia, so both
  // have to be of this cycle before the Coriolis step.
  if (computeJointSpaceInertia() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeJointSpaceGravity() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeJointSpaceCoriolis() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeJointSpaceFriction() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeCartPose() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (getJacobian(m_tcpLinkId, m_tcpPose.m_pos, m_tcpJacobian) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// tanh acts as a smooth sign for the Coulomb part, so the torque passes through zero at standstill
// instead of jumping. Well above k_fricVelTol it saturates: with coefficients 0.5 and 0.2, a
// velocity of 2 gives 0.5 + 0.4 = 0.9, while a velocity of 4 gives 1.3, which is clamped to 1.0.
QzvSt QzvDynamicsBase::computeJointSpaceFriction() {
  if (m_jntVel.size() != m_dofs || m_frictionTorque.size() != m_dofs) return _QZV_ERROR(QZV_FAULT);
  m_frictionTorque.setZero();
  for (int i = 0; i < m_dofs; ++i) {
    const auto& l = m_robotData.links[i + 1];
    const double v = m_jntVel[i];
    const double f = std::tanh(v / k_fricVelTol) * l.coulombFriction + v * l.viscousFriction;
    m_frictionTorque[i] = std::clamp(f, -1.0, 1.0);
  }
  return QZV_OK;
}

// Combines two bodies with the parallel axis theorem. Each inertia is about its own centre of
// mass, and both are in the same axes. Masses of 3 at x = 0 and 1 at x = 0.4 give a centre at 0.1,
// and the offsets add 3 * 0.01 + 1 * 0.09 = 0.12 to the inertia about y and z.
QzvSt QzvDynamicsBase::computeCompositeInertia(const Eigen::Vector3d& com1, const Eigen::Matrix3d& inertia1,
                                               double mass1, const Eigen::Vector3d& com2,
                                               const Eigen::Matrix3d& inertia2, double mass2, Eigen::Vector3d* com,
                                               Eigen::Matrix3d* inertia, double* mass) const {
  if (com == nullptr || inertia == nullptr || mass == nullptr) return _QZV_ERROR(QZV_FAULT);
  const double m = mass1 + mass2;
  // Two massless bodies have no centre of mass; taking com1 avoids the division by zero.
  const Eigen::Vector3d c = m != 0.0 ? Eigen::Vector3d((mass1 * com1 + mass2 * com2) / m) : com1;
  const Eigen::Vector3d d1 = c - com1;
  const Eigen::Vector3d d2 = c - com2;
  const Eigen::Matrix3d E = Eigen::Matrix3d::Identity();
  *inertia = inertia1 + mass1 * (d1.squaredNorm() * E - d1 * d1.transpose()) + inertia2 +
             mass2 * (d2.squaredNorm() * E - d2 * d2.transpose());
  *com = c;
  *mass = m;
  return QZV_OK;
}

void QzvDynamicsBase::toolInEndLink(const QzvDeviceParams& tool, Eigen::Vector3d* com,
                                    Eigen::Matrix3d* inertia) const {
  // The tool frame in the end link; the centre of mass and the inertia axes are the tool's.
  const QzvFrame T = m_flangeInEndLink * tool.m_poseInLink;
  *com = T * tool.m_centerOfMass;
  *inertia = T.m_rot * tool.m_inertia * T.m_rot.transpose();
}

// Installs a tool on the flange in place of the current one; nullptr just removes it. The pointer
// is stored and not copied, so the tool has to stay alive and keep its mass until it is removed.
// The Cartesian poses are not refreshed here and follow at the next computeCartPose.
QzvSt QzvDynamicsBase::addTool(const QzvDeviceParams* tool) {
  if (m_endLinkId < 0) return _QZV_ERROR(QZV_FAULT, "end-effector link id is not initialized yet");
  // Check the new tool completely before anything changes, so that a rejected
  // tool leaves the installed one (and its mass) as it was.
  const QzvRobotLinkParams* endLink = nullptr;
  if (tool != nullptr) {
    if (tool->m_linkName != specialName(SpecialLink::flange))
      return _QZV_ERROR(QZV_FAULT,
                        "tool [{:s}] is installed on the link [{:s}]. Currently we only accept the tool installed on "
                        "the flange",
                        tool->m_toolName, tool->m_linkName);
    endLink = findLink(m_endLinkId);
    if (endLink == nullptr)
      return _QZV_ERROR(QZV_FAULT, "cannot find the link parameters with link id {:d}", m_endLinkId);
    if (m_tcpIndex < 0 || m_tcpIndex >= static_cast<int>(tool->m_tcps.size()))
      return _QZV_ERROR(QZV_FAULT, "tcp index is not valid");
  }
  // removeTool subtracts the mass of the tool m_tool points to, so it has to run before the
  // pointer is replaced.
  if (m_tool != nullptr && removeTool() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_tool = tool;
  if (tool != nullptr) {
    Eigen::Vector3d c;
    Eigen::Matrix3d I;
    toolInEndLink(*tool, &c, &I);
    Eigen::Vector3d comSum;
    Eigen::Matrix3d inertiaSum;
    double massSum = 0.0;
    // The sum starts from the bare link's record and not from the engine's current body, so
    // repeated tool changes do not add up.
    if (computeCompositeInertia(endLink->centerOfMass, endLink->inertia, endLink->mass, c, I, tool->m_mass, &comSum,
                                &inertiaSum, &massSum) != QZV_OK) {
      // The previous tool was already removed above, so a failure here leaves no tool installed.
      m_tool = nullptr;
      return _QZV_ERROR(QZV_FAULT);
    }
    if (updateEndEffectorParams(massSum, comSum, inertiaSum) != QZV_OK) {
      m_tool = nullptr;
      return _QZV_ERROR(QZV_FAULT);
    }
    m_toolMass += tool->m_mass;
  }
  if (computeTcpTrans(m_tool) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// Writes the end link's own record back to the engine instead of subtracting the tool from the
// sum, which avoids a build-up of rounding errors. The engine goes first: if it refuses, m_tool
// and m_toolMass still describe the installed tool.
QzvSt QzvDynamicsBase::removeTool() {
  if (m_endLinkId < 0) return _QZV_ERROR(QZV_FAULT, "end-effector link id is not initialized yet");
  if (m_tool == nullptr) return _QZV_ERROR(QZV_FAULT, "did not install any tool");
  const QzvRobotLinkParams* endLink = findLink(m_endLinkId);
  if (endLink == nullptr)
    return _QZV_ERROR(QZV_FAULT, "cannot find the link parameters with link id {:d}", m_endLinkId);
  if (updateEndEffectorParams(endLink->mass, endLink->centerOfMass, endLink->inertia) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  m_toolMass -= m_tool->m_mass;
  m_tool = nullptr;
  m_tcpInFlange.clear();
  return QZV_OK;
}

// computeTcpTrans reads m_tcpIndex, so the new index is stored before it can be checked. Without a
// tool any index is accepted here, and addTool checks it against the next tool's TCP list.
QzvSt QzvDynamicsBase::setTcpIndex(int index) {
  // A rejected index keeps the previous one and the TCP it selects.
  const int previous = m_tcpIndex;
  m_tcpIndex = index;
  if (computeTcpTrans(m_tool) != QZV_OK) {
    m_tcpIndex = previous;
    return _QZV_ERROR(QZV_FAULT);
  }
  if (computeCartPose() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (m_tool != nullptr) _QZV_INFO("switched to tcp index = [{:d}] on tool [{}]", index, m_tool->m_toolName);
  return QZV_OK;
}

// Integrates qdd = M^-1 (tau - g - C dq) from the member state. The inverse inertia and both
// torques are used as the last updateJointSpaceDynamics left them, so that update has to precede
// each step or the step uses terms of older positions.
QzvSt QzvDynamicsBase::stepSimulation(float dt, QzvIOData& io) {
  const int n = m_dofs;
  const Eigen::VectorXd& tau = io.actuator.joint_torque_cmd;
  if (tau.size() != n || m_jntPos.size() != n || m_jntVel.size() != n)
    return _QZV_ERROR(QZV_FAULT, "joint torque command has {} entries, the model {} joints", tau.size(), n);
  const double h = dt;
  // The bias-corrected torque goes into fixed-capacity storage first: a product
  // with the expression itself would make Eigen evaluate it on the heap.
  rigidbody::VectorN rhs(n);
  rhs.noalias() = tau - m_gravityTorque - m_coriolisTorque;
  rigidbody::VectorN qdd(n);
  qdd.noalias() = m_jntInertiaInv * rhs;
  advance(h, qdd, io);
  return QZV_OK;
}

// Fills bias with C dq + g at m_jntPos and m_jntVel. An override also has to leave m_jntInertia
// current, because stepPlant solves with it; m_jntInertiaInv may stay old, as stepPlant renews it
// when it needs it.
QzvSt QzvDynamicsBase::computePlantTerms(rigidbody::VectorN& bias) {
  if (!kinematicsCurrentAt(m_jntPos) && computeForwardKinematics() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeJointSpaceInertia() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeJointSpaceGravity() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (computeJointSpaceCoriolis() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  bias.resize(m_dofs);
  bias.noalias() = m_gravityTorque + m_coriolisTorque;
  return QZV_OK;
}

// Unlike stepSimulation, starts from the state given by the caller and computes the plant terms
// itself, so no update call is needed before it. It solves M qdd = tau - bias directly, without
// forming the inverse in the normal case.
QzvSt QzvDynamicsBase::stepPlant(const Eigen::VectorXd& q, const Eigen::VectorXd& dq, float dt, QzvIOData& io) {
  const int n = m_dofs;
  const Eigen::VectorXd& tau = io.actuator.joint_torque_cmd;
  if (!jointSized(q) || !jointSized(dq) || tau.size() != n)
    return _QZV_ERROR(QZV_FAULT, "plant state of {} and {} entries, torque command of {}, for {} joints", q.size(),
                      dq.size(), tau.size(), n);
  m_jntPos = q;
  m_jntVel = dq;
  rigidbody::VectorN rhs(n);
  if (computePlantTerms(rhs) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // rhs holds the bias before this line and the net torque after it. The subtraction works entry
  // by entry, so reading and writing the same vector is fine.
  rhs = tau - rhs;
  if (!rigidbody::choleskySolve(m_jntInertia, rhs, m_inverseWork)) {
    // Not positive definite (a degenerate model): the general inverse.
    invertJointSpaceInertia();
    // noalias writes straight into rhs while the product still reads its operand, so the operand
    // has to be a copy. The fallback also relies on the failed solve having left rhs unchanged.
    const rigidbody::VectorN b = rhs;
    rhs.noalias() = m_jntInertiaInv * b;
  }
  advance(dt, rhs, io);
  return QZV_OK;
}

// Integrates with constant acceleration over the step. The velocity is updated first, so half of
// its increment is taken off again to get the mean velocity: with h = 0.001, velocity 1 and
// acceleration 10, the velocity becomes 1.01 and the position moves by 0.001 * (1.01 - 0.005) =
// 0.001005, which is v h + a h^2 / 2.
void QzvDynamicsBase::advance(double h, const rigidbody::VectorN& qdd, QzvIOData& io) {
  const int n = m_dofs;
  for (int i = 0; i < n; ++i) {
    const double dqd = h * qdd[i];
    m_jntVel[i] += dqd;
    m_jntPos[i] += h * (m_jntVel[i] - 0.5 * dqd);
  }
  // The sensor record gets the state after the step; its joint torques are the command itself, not
  // a computed reaction.
  auto& s = io.sensor;
  s.joint_positions = m_jntPos;
  s.joint_velocities = m_jntVel;
  s.joint_accelerations = qdd;
  s.joint_torques = io.actuator.joint_torque_cmd;
  ++s.servo_cycle;
}

// hessian[k] is the derivative of the 6 x n TCP Jacobian with respect to joint k, linear rows
// first. It combines m_tcpPose with link poses read from the engine, so both have to belong to the
// same kinematics pass.
QzvSt QzvDynamicsBase::getTcpHessian(std::vector<Eigen::MatrixXd>& hessian) const {
  const int n = m_dofs;
  // Reuse the caller's matrices when they already have the right shape.
  hessian.resize(n);
  for (auto& h : hessian) {
    if (h.rows() != 6 || h.cols() != n) h.resize(6, n);
    h.setZero();
  }
  Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, rigidbody::kMaxDof> pz(3, n), axes(3, n);
  const Eigen::Vector3d p = m_tcpPose.m_pos;
  for (int i = 0; i < n; ++i) {
    const auto& l = m_robotData.links[i + 1];
    int id = 0;
    if (getLinkId(l.linkName, &id) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    QzvFrame T;
    if (getTransformationMatrix(id, T) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Joint types 0 to 2 turn about the link's own x, y or z axis, so the type is also the column
    // of the link rotation that holds this axis in root coordinates.
    if (l.jointType >= 0 && l.jointType <= 2) {
      axes.col(i) = T.m_rot.col(l.jointType);
    } else {
      _QZV_ERROR(QZV_FAULT, "Unsupported joint type in hessian calculation.");
      axes.col(i).setZero();  // a joint without an axis adds nothing
    }
    pz.col(i) = T.m_pos;
  }
  for (int i = 0; i < n; ++i) {
    const Eigen::Vector3d zi = axes.col(i);
    const Eigen::Vector3d ri = p - pz.col(i);
    for (int k = 0; k <= i; ++k) {
      const Eigen::Vector3d zk = axes.col(k);
      // The inner product is the linear Jacobian column of joint i, and joint k turns it. With
      // both axes along z and ri = (1, 0, 0) it is (0, 1, 0), and lin is (-1, 0, 0), pointing back
      // to the axis.
      const Eigen::Vector3d lin = zk.cross(zi.cross(ri));
      hessian[k].col(i).head<3>() = lin;
      hessian[k].col(i).tail<3>() = zk.cross(zi);
      // The linear part is symmetric in i and k and is mirrored. The angular part is not: a joint
      // further out does not turn the axis of joint k, so those rows stay zero.
      if (i > k) hessian[i].col(k).head<3>() = lin;
    }
  }
  return QZV_OK;
}

QzvSt QzvDynamicsBase::checkInverseDynamicsArgs(bool engineReady, const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                                                const Eigen::VectorXd& ddq) const {
  if (!engineReady) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  if (!jointSized(q) || !jointSized(dq) || !jointSized(ddq))
    return _QZV_ERROR(QZV_FAULT, "joint vectors of {}, {} and {} entries for {} joints", q.size(), dq.size(),
                      ddq.size(), m_dofs);
  return QZV_OK;
}

// The result points into the given robotData. createRobot recognises the base by comparing
// addresses, so the lookup and the loop have to use the same object.
const QzvRobotLinkParams* QzvDynamicsBase::findBaseLink(const QzvRobotData& robotData) {
  const std::string& base = specialName(SpecialLink::base);
  for (const auto& l : robotData.links)
    if (l.linkName == base) return &l;
  return nullptr;
}

// An unsupported type returns false and leaves *joint untouched. Types 0 to 2 have to stay the
// revolute ones in x, y, z order, because getTcpHessian picks the rotation column by the same
// number.
bool QzvDynamicsBase::engineJoint(int jointType, rigidbody::Joint* joint) {
  switch (jointType) {
    case 0: *joint = rigidbody::Joint::revolute(Eigen::Vector3d::UnitX()); return true;
    case 1: *joint = rigidbody::Joint::revolute(Eigen::Vector3d::UnitY()); return true;
    case 2: *joint = rigidbody::Joint::revolute(Eigen::Vector3d::UnitZ()); return true;
    case 3: *joint = rigidbody::Joint::prismatic(Eigen::Vector3d::UnitX()); return true;
    case 4: *joint = rigidbody::Joint::prismatic(Eigen::Vector3d::UnitY()); return true;
    case 5: *joint = rigidbody::Joint::prismatic(Eigen::Vector3d::UnitZ()); return true;
    default: return false;
  }
}

// A type outside the name table comes out as its number, so an error message can still tell which
// one was met.
std::string QzvDynamicsBase::jointTypeName(int jointType) {
  return (jointType >= 0 && jointType < static_cast<int>(QzvJntTypeName.size()))
             ? std::string(QzvJntTypeName[jointType])
             : std::to_string(jointType);
}

void QzvDynamicsBase::invertJointSpaceInertia() {
  const int n = static_cast<int>(m_jntInertia.rows());
  // A mass matrix is symmetric positive definite: its Cholesky factor gives
  // M^-1 without heap use in a third of the elimination's work.
  if (n > 0 && rigidbody::choleskyInverse(m_jntInertia, m_jntInertiaInv, m_inverseWork)) return;
  // Otherwise Gauss-Jordan elimination with partial pivoting on the
  // fixed-capacity work matrix.
  rigidbody::MatrixN a = m_jntInertia;
  rigidbody::MatrixN inv = rigidbody::MatrixN::Identity(n, n);
  for (int c = 0; c < n; ++c) {
    int p = c;
    // The largest entry of the column becomes the pivot, so a zero on the diagonal does not stop
    // the elimination. For rows (0, 2) and (2, 0) the rows are swapped, scaled by 0.5, and inv
    // ends as (0, 0.5) and (0.5, 0).
    for (int r = c + 1; r < n; ++r)
      if (std::abs(a(r, c)) > std::abs(a(p, c))) p = r;
    if (p != c) {
      a.row(c).swap(a.row(p));
      inv.row(c).swap(inv.row(p));
    }
    const double d = 1.0 / a(c, c);
    a.row(c) *= d;
    inv.row(c) *= d;
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      // The factor is saved first because the row update below turns a(r, c) into zero, and the
      // same factor is still needed for inv.
      const double f = a(r, c);
      if (f == 0.0) continue;
      a.row(r) -= f * a.row(c);
      inv.row(r) -= f * inv.row(c);
    }
  }
  m_jntInertiaInv = inv;
}

// Turns a TCP target into one for the end-link body, since the engine knows no flange or TCP. The
// position goal stays at the TCP, given as a point fixed in the body; the orientation goal has the
// TCP's rotation taken out. Its final transpose gives the root-to-body rotation.
void QzvDynamicsBase::ikTarget(const QzvFrame& target, Eigen::Vector3d* bodyPoint, Eigen::Vector3d* targetPos,
                               Eigen::Matrix3d* targetOri) const {
  const QzvFrame Tet = m_flangeInEndLink * m_tcpInFlange;
  *bodyPoint = Tet.m_pos;
  *targetPos = target.m_pos;
  *targetOri = (target.m_rot * Tet.m_rot.transpose()).transpose();
}

}  // namespace qzv
