#include "CPrimitiveIbvsExp.h"

#include "AssemblyUtilities.h"
#include "QzvDynamicsBase.h"
#include "QzvPtSets.h"
#include "CMultiTaskController.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "QzvRobotData.h"

namespace qzv {

namespace {
constexpr std::uint32_t k_ptLoopRate = 1000;
constexpr double k_camMinViewDistance = 0.01;
constexpr double k_controlLoopInterval = 0.001;
const Vector6d k_poseIntegrationScale = Vector6d::Constant(100.0);
// The arm this primitive drives; a configuration with another joint count is refused at entry.
constexpr std::int32_t k_armJoints = 7;
}  // namespace

CPrimitiveIbvsExp::CPrimitiveIbvsExp() { m_typeName = "IBVS_EXP"; }

QzvSt CPrimitiveIbvsExp::updateInputParams() {
  const QzvSt st = CPrimitiveIbvsPointFeaturesBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_depthEstMethod = DepthEstMethod::viaCamAndObjPose;
  return QZV_OK;
}

QzvSt CPrimitiveIbvsExp::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveIbvsPointFeaturesBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_taskPosOri = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (m_taskPosOri == nullptr) return _QZV_ERROR(QZV_FAULT, "the primitive has no task PosOriControl");
  m_taskPosture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (m_taskPosture == nullptr) return _QZV_ERROR(QZV_FAULT, "the primitive has no task PostureControl");
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "the state set holds no sensor data");
  const QzvRobotData* robot = m_controller->getRobotData();
  if (robot->dof != k_armJoints || states.m_sensorData->joint_positions.size() != k_armJoints)
    return _QZV_ERROR_UI(QZV_FAULT, "visual servo needs an arm of {} joints, the configuration has {} and {} are measured",
                         k_armJoints, robot->dof, states.m_sensorData->joint_positions.size());
  if (!updateControlFrame()) return _QZV_ERROR(QZV_FAULT);
  updateCurPoses(false);
  // Held where it is until the first ready tick.
  const QzvFrame& hold = m_ctrlPoint == 0 ? m_curCamPose : m_ctrlPoint == 1 ? m_curFlangePose : m_curTcpPose;
  m_taskPosOri->setGoalPose(hold);
  m_taskPosture->m_goalJntPos = states.m_sensorData->joint_positions;
  m_depthEst = 0.3;
  m_cmdCamVel.setZero();
  m_cmdFlangeVel.setZero();
  m_cmdTcpVel.setZero();
  return QZV_OK;
}

bool CPrimitiveIbvsExp::updateControlFrame() {
  const std::string& link = m_tasks.empty() ? std::string() : m_tasks.front()->m_taskParams.linkName;
  if (link == "camera") {
    m_ctrlPoint = 0;
  } else if (link == "flange") {
    m_ctrlPoint = 1;
  } else if (link == "tcp") {
    m_ctrlPoint = 2;
  } else {
    (void)_QZV_ERROR(QZV_FAULT, "primary task contorl point [{}] is not supported, please use camera, flange, or tcp",
                     link);
    return false;
  }
  _QZV_INFO("primary task control point is [{}]", link);
  return true;
}

QzvSt CPrimitiveIbvsExp::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveIbvsPointFeaturesBase::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_ftsReady) return QZV_OK;
  updateCurPoses(false);
  if (!updateAndCheckDepthEst(m_depthEstMethod, false)) return QZV_OK;
  updateInteraction(true, false);
  // The diagnostics texts are built on the heap: the cycle leaves them off.
  updateCmdVels(false);
  updateCmdPoses(false);
  if ((st = sendControlCmd(cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitiveIbvsExp::updateCurPoses(bool print) {
  const QzvDynamicsBase* model = m_controller->getDynamics();
  m_curCamPose = model->m_camPose;
  m_curFlangePose = model->m_flangePose;
  m_curTcpPose = model->m_tcpPose;
  if (print) {
    _QZV_INFO("cur cam pose in world {}", matText(m_curCamPose.getHomo()));
    _QZV_INFO("cur flange pose in world {}", matText(m_curFlangePose.getHomo()));
    _QZV_INFO("cur tcp pose in world {}", matText(m_curTcpPose.getHomo()));
  }
}

void CPrimitiveIbvsExp::updateDepthEstViaCam(bool print) {
  const QzvFrame& obj = m_objState.m_objMetaData[static_cast<std::size_t>(m_objIndex)].m_objPose;
  m_depthEst = (m_curCamPose.inverse() * obj).m_pos.z();
  if (print) _QZV_INFO("obj depth in cam: {}", m_depthEst);
}

bool CPrimitiveIbvsExp::updateAndCheckDepthEst(const DepthEstMethod& method, bool print) {
  if (method != DepthEstMethod::viaCamAndObjPose) {
    (void)_QZV_ERROR(QZV_FAULT, "Estimation method [{}] unknown or not implemented", static_cast<int>(method));
    return false;
  }
  updateDepthEstViaCam(print);
  // Also refuses a depth that is not a number.
  if (!(m_depthEst >= k_camMinViewDistance)) {
    _QZV_INTERVAL_WARNING(k_ptLoopRate, m_printInterval,
                          "estimated depth [{}] is smaller than camera's minimum view distance [{}]", m_depthEst,
                          k_camMinViewDistance);
    return false;
  }
  return true;
}

void CPrimitiveIbvsExp::updateInteraction(bool pseudoInverse, bool print) {
  for (unsigned i = 0; i < m_n; ++i)
    m_interactMat.middleRows<2>(2 * i) =
        _ImagePointJacobian(Eigen::Vector2d(m_curFtsNormal[2 * i], m_curFtsNormal[2 * i + 1]), m_depthEst);
  if (pseudoInverse) {
    // L+ = (L^T L)+ L^T: the 6 x 6 normal matrix is decomposed (complete
    // orthogonal decomposition) in fixed-size storage, so the tick allocates nothing.
    m_normalMat.noalias() = m_interactMat.transpose() * m_interactMat;
    m_cod.compute(m_normalMat);
    m_normalMatInv = m_cod.pseudoInverse();
    m_interactMatInv.noalias() = m_normalMatInv * m_interactMat.transpose();
  } else {
    m_interactMatInv = _SvdEdlsInverse(Eigen::MatrixXd(m_interactMat), 0.02, 1e-6, 0.001);
  }
  if (print) {
    _QZV_INFO("interaction matrix {}", matText(m_interactMat));
    _QZV_INFO("interaction matrix inverse {}", matText(m_interactMatInv));
  }
}

void CPrimitiveIbvsExp::updateCmdVels(bool print) {
  m_ftsErr = m_tarFtsNormal - m_curFtsNormal;
  m_cmdCamVel.noalias() = m_interactMatInv * m_ftsErr;
  const QzvFrame tfc = m_curFlangePose.inverse() * m_curCamPose;
  const QzvFrame ttc = m_curTcpPose.inverse() * m_curCamPose;
  m_cmdFlangeVel = _MotionVecAtoB(m_cmdCamVel, tfc);
  m_cmdTcpVel = _MotionVecAtoB(m_cmdCamVel, ttc);
  if (print) {
    _QZV_INFO("cam to flange: [{}]", matText(tfc.getHomo()));
    _QZV_INFO("cam to tcp: [{}]", matText(ttc.getHomo()));
    _QZV_INFO("   ft vel in cam normal: [{}]", matText(m_ftsErr.transpose()));
    _QZV_INFO("   cmd cam vel in body: [{}]", matText(m_cmdCamVel.transpose()));
    _QZV_INFO("cmd flange vel in body: [{}]", matText(m_cmdFlangeVel.transpose()));
    _QZV_INFO("   cmd tcp vel in body: [{}]", matText(m_cmdTcpVel.transpose()));
  }
}

void CPrimitiveIbvsExp::updateCmdPoses(bool print) {
  m_cmdCamPose = _ScaledEulerPoseIntegration(m_curCamPose, m_cmdCamVel, k_controlLoopInterval, k_poseIntegrationScale);
  m_cmdFlangePose =
      _ScaledEulerPoseIntegration(m_curFlangePose, m_cmdFlangeVel, k_controlLoopInterval, k_poseIntegrationScale);
  m_cmdTcpPose = _ScaledEulerPoseIntegration(m_curTcpPose, m_cmdTcpVel, k_controlLoopInterval, k_poseIntegrationScale);
  if (print) {
    _QZV_INFO("cmd cam pose in world: [{}]", matText(m_cmdCamPose.getHomo()));
    _QZV_INFO("cmd flange pose in world: [{}]", matText(m_cmdFlangePose.getHomo()));
    _QZV_INFO("cmd tcp pose in world: [{}]", matText(m_cmdTcpPose.getHomo()));
  }
}

QzvSt CPrimitiveIbvsExp::sendControlCmd(QzvCmdSet* cmds) {
  const QzvFrame* pose = nullptr;
  switch (m_ctrlPoint) {
    case 0: pose = &m_cmdCamPose; break;
    case 1: pose = &m_cmdFlangePose; break;
    case 2: pose = &m_cmdTcpPose; break;
    default: return _QZV_ERROR(QZV_FAULT, "unknown control point [{}]", static_cast<int>(m_ctrlPoint));
  }
  m_taskPosOri->setGoalPose(*pose);
  m_controller->m_targetPose = *pose;
  return QZV_OK;
}

QzvSt CPrimitiveIbvsExp::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
