#include "CPrimitiveScrewFasten.h"

#include <algorithm>
#include <cmath>

#include "CTaskLocalVariStiffImpedance.h"
#include "CTaskPostureBlending.h"
#include "ParamData.h"
#include "QzvAssemblyCommon.h"

namespace qzv {

using assembly::findTask;

namespace {
const std::string k_none = "NONE";
}

CPrimitiveScrewFasten::CPrimitiveScrewFasten() { m_typeName = "SCREWFASTEN"; }

QzvSt CPrimitiveScrewFasten::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                  QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_impedanceTask = findTask<CTaskLocalVariStiffImpedance>(*this, "PosOriControl");
  if (m_impedanceTask == nullptr) return _QZV_ERROR(QZV_FAULT, "screw fastening needs the task PosOriControl");
  m_baseStiffness = Eigen::VectorXd::Zero(6);
  Eigen::VectorXd kp, kv, ki;
  if ((st = m_impedanceTask->getTaskParamsPID(kp, kv, ki)) != QZV_OK) return _QZV_ERROR(st);
  m_baseStiffness = kp;
  m_reducedStiffness = m_baseStiffness;
  // The entry starts the filter over in the storage made here.
  if ((st = m_stiffnessFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  for (std::string* name : {&m_ioScrewInHole, &m_ioFinish, &m_ioScrewJam}) name->reserve(k_ioNameChars);
  return QZV_OK;
}

QzvSt CPrimitiveScrewFasten::updateInputParams() {
  std::string dir;
  QzvSt st = m_inputParams.getData("insertDir", &dir);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Eigen::Vector3d d;
  if (!assembly::principalAxisOf(dir, d)) return _QZV_ERROR_UI(QZV_FAULT, "Undefiend insert direction!");
  double scale = 1.0;
  if ((st = m_inputParams.getData("stiffnessScale", &scale)) != QZV_OK) return _QZV_ERROR(st);
  scale = std::clamp(scale, 0.1, 1.0);
  m_reducedStiffness = m_baseStiffness;
  for (int i = 0; i < 3 && i < m_reducedStiffness.size(); ++i) {
    if (std::fabs(d[i]) < 1e-9) m_reducedStiffness[i] *= scale;
  }
  m_insertDir = m_targetFrame.m_rot * d;
  if ((st = m_inputParams.getData("maxContactForce", &m_maxContactForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("insertVel", &m_insertVel)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_insertVel > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "insertVel must be greater than 0, got [{}]", m_insertVel);
  if ((st = m_inputParams.getData("ioScrewInHole", &m_ioScrewInHole)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("ioFinish", &m_ioFinish)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("ioScrewJam", &m_ioScrewJam)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitiveScrewFasten::applyStiffness(const Eigen::VectorXd& stiffness) {
  // A refused size is reported by the task and changes nothing; the cycle goes on.
  (void)m_impedanceTask->setLocalStiffness(m_targetFrame.m_rot, stiffness);
}

QzvSt CPrimitiveScrewFasten::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_obvStateData == nullptr || states.m_sensorData == nullptr || m_impedanceTask == nullptr)
    return _QZV_ERROR(QZV_FAULT, "screw fastening has no state to start from");
  m_targetFrame = states.m_obvStateData->tcp_pose;
  m_finished = m_screwIn = m_jammed = m_reachedScrewHole = false;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  applyStiffness(m_baseStiffness);
  m_impedanceTask->setGoalPose(states.m_obvStateData->flange_pose);
  auto* posture = findTask<CTaskPostureBlending>(*this, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "screw fastening needs the task PostureControl");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  if ((st = m_stiffnessFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveScrewFasten::contactMotionCtrl(const QzvStateSet& states) {
  const QzvObvStateData& obv = *states.m_obvStateData;
  const double f = obv.jnt_wrench_b.head<3>().norm();
  if (!m_reachedScrewHole && f >= m_maxContactForce) {
    m_reachedScrewHole = true;
    m_contactFrame = obv.tcp_pose;
  }
  double speed = 0.0;
  if (f < m_maxContactForce) speed = std::min(0.5 * 0.1 * m_ptTime * m_ptTime, m_insertVel);
  m_targetFrame.m_pos += (assembly::k_cycle * speed) * m_insertDir;
  return QZV_OK;
}

QzvSt CPrimitiveScrewFasten::readIo(const QzvStateSet& states, const std::string& name, bool& value) {
  const ParamSet* set = states.m_sysStates;
  if ((set == nullptr || set->getParams(name) == nullptr) && states.m_gpioStates != nullptr &&
      states.m_gpioStates->getParams(name) != nullptr)
    set = states.m_gpioStates;
  if (set == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  const QzvSt st = set->getData(name, &value);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveScrewFasten::stiffnessScale(const QzvStateSet& states) {
  bool inHole = m_reachedScrewHole;
  QzvSt st = QZV_OK;
  if (m_ioScrewInHole != k_none && (st = readIo(states, m_ioScrewInHole, inHole)) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::VectorXd& choice = inHole ? m_reducedStiffness : m_baseStiffness;
  if (choice.size() != 6) {
    applyStiffness(choice);  // reported by the task
    return QZV_OK;
  }
  m_stiffnessIn = choice;
  if ((st = m_stiffnessFilter.run(m_stiffnessIn, m_stiffnessOut)) != QZV_OK) return _QZV_ERROR(st);
  m_stiffnessCmd = m_stiffnessOut;
  applyStiffness(m_stiffnessCmd);
  return QZV_OK;
}

QzvSt CPrimitiveScrewFasten::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (states.m_obvStateData == nullptr || states.m_sensorData == nullptr || m_impedanceTask == nullptr ||
      m_controller == nullptr || m_controller->getDynamics() == nullptr)
    return _QZV_ERROR(QZV_FAULT, "screw fastening was not entered");
  QzvSt st = contactMotionCtrl(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = stiffnessScale(states)) != QZV_OK) return _QZV_ERROR(st);
  m_impedanceTask->setGoalPose(m_targetFrame * m_controller->getDynamics()->m_tcpInFlange.inverse());
  m_controller->m_targetPose = m_targetFrame;
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  m_controller->m_desiredTcpPose = m_targetFrame;
  return QZV_OK;
}

QzvSt CPrimitiveScrewFasten::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  struct Latch {
    const std::string& name;
    bool& latch;
  } latches[] = {{m_ioScrewJam, m_jammed}, {m_ioFinish, m_finished}, {m_ioScrewInHole, m_screwIn}};
  for (Latch& l : latches) {
    if (l.name == k_none || l.latch) continue;
    if ((st = readIo(states, l.name, l.latch)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveScrewFasten::updateStateParams(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer state");
  const QzvObvStateData& obv = *states.m_obvStateData;
  const double vel = obv.tcp_vel.head<3>().dot(m_insertDir);
  const double dis = m_reachedScrewHole ? (obv.tcp_pose.m_pos - m_contactFrame.m_pos).dot(m_insertDir) : 0.0;
  QzvSt st = setStateData("insertVel", &vel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("insertDis", &dis)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("isFinished", &m_finished)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("isJammed", &m_jammed)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("isScrewIn", &m_screwIn)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("reachedScrewHole", &m_reachedScrewHole)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
