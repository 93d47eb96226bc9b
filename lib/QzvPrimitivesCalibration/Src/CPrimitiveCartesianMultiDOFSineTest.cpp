/*
 * Drives the TCP along six sine motions at once, one for each Cartesian axis, around the pose it
 * has at entry. updateInputParams turns the inputs into m_signals; enter then captures the start
 * frame and solves a lead-in polynomial for each axis from those signals, so the parameters must
 * be in place first. In each cycle execute samples axisSignal at m_ptTime, builds the displaced
 * TCP pose and gives the matching flange pose to the pose task, until checkTermination sees the
 * lead-in and the testing period used up.
 */
#include "CPrimitiveCartesianMultiDOFSineTest.h"

#include <cmath>

#include <Eigen/LU>

#include "PerfTestSupport.h"

namespace qzv {

CPrimitiveCartesianMultiDOFSineTest::CPrimitiveCartesianMultiDOFSineTest() {
  m_typeName = "CARTESIAN_MULTIDOF_SINETEST";
}

// The joint count and all six phases are checked before the loop that writes m_sineParams and
// m_signals, so a rejected phase leaves the earlier sines in place. The testing period and the two
// speed limits are read straight into members and have changed by then.
QzvSt CPrimitiveCartesianMultiDOFSineTest::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  if ((st = in.getData("testingPeriod", &m_testingPeriod)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector6d amp, freq, phase, offset;
  if ((st = in.getData("sineAmp", &amp)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("sineFreq", &freq)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("sinePhase", &phase)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("sineOffset", &offset)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("maxVel", &m_maxVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("maxRotVel", &m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector7d prefer;
  if ((st = in.getData("preferJntPos", &prefer)) != QZV_OK) return _QZV_ERROR(st);
  if (controllerJointCount(m_controller) != 7) {
    return _QZV_ERROR(QZV_FAULT, "jntPosDeg.size() == m_controller->getRobotData()->m_dofs");
  }
  for (int k = 0; k < 6; ++k) {
    // The negated range test also refuses a phase that is not a number, since both comparisons are
    // then false.
    if (!(phase[k] >= -180.0 && phase[k] <= 180.0)) {
      return _QZV_ERROR(QZV_FAULT, "sinePhase[{:d}] = {:f} is out of range", k, phase[k]);
    }
  }
  for (int k = 0; k < 6; ++k) {
    // Axes 0 to 2 are translations and keep amplitude and offset as given; axes 3 to 5 are
    // rotations given in degrees, so 90 becomes 1.5708 rad. The phase is an angle on all six axes
    // and is converted whatever the axis.
    const double unit = k < 3 ? 1.0 : k_deg2rad;
    SineParams& p = m_sineParams[static_cast<std::size_t>(k)];
    p.amplitude = amp[k] * unit;
    p.frequency = freq[k];
    p.phase = phase[k] * k_deg2rad;
    p.offset = offset[k] * unit;
    st = m_signals[static_cast<std::size_t>(k)].setParams(p.amplitude, p.frequency, p.phase, p.offset, m_testingPeriod);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  m_preferJntPos = prefer * k_deg2rad;
  return QZV_OK;
}

// The model stores the TCP as seen from the flange; the inverse is the flange as seen from the
// TCP. Multiplying a TCP pose by it on the right gives the flange pose, which is what the pose
// task is commanded with.
QzvSt CPrimitiveCartesianMultiDOFSineTest::getFlangeTransformation(QzvFrame* flangeFromTcp) const {
  const QzvDynamicsBase* model = m_controller != nullptr ? m_controller->getDynamics() : nullptr;
  if (model == nullptr || flangeFromTcp == nullptr) return _QZV_ERROR(QZV_FAULT, "no robot model");
  *flangeFromTcp = model->m_tcpInFlange.inverse();
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMultiDOFSineTest::configureControlTasks(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  auto* pose = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (pose == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvDynamicsBase* model = m_controller->getDynamics();
  pose->m_limitVel = false;
  pose->m_maxLinVel = m_maxVel;
  pose->m_maxAngVel = m_maxRotVel;
  // The first goal is the present flange pose with zero rates, so the arm holds still until
  // execute sends its first target.
  pose->setGoalPose(model->m_flangePose);
  pose->m_posTolerance = 0.0002;
  pose->m_oriTolerance = 0.005;
  pose->resetIntegralForce();
  pose->m_goalLinVel.setZero();
  pose->m_goalLinAcc.setZero();
  pose->m_goalAngVel.setZero();
  pose->m_goalAngAcc.setZero();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = true;
  posture->m_maxJntVel = m_controller->getRobotData()->manual_joint_speed_limits;
  posture->m_goalJntPos = m_preferJntPos;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMultiDOFSineTest::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureControlTasks(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  setLEDStatus(LEDStatus::Normal);
  m_terminated = false;
  m_startFrame = m_controller->getDynamics()->m_tcpPose;
  if ((st = getFlangeTransformation(&m_flangeCorrection)) != QZV_OK) return _QZV_ERROR(st);
  // Lead-in quintics p(t) = c3 t^3 + c4 t^4 + c5 t^5 from rest at zero offset to
  // the sine's value, rate and second derivative at its start.
  const double D = k_leadInTime;
  Eigen::Matrix3d A;
  A << D * D * D, D * D * D * D, D * D * D * D * D, 3 * D * D, 4 * D * D * D, 5 * D * D * D * D, 6 * D, 12 * D * D,
      20 * D * D * D;
  // The rows of A are the polynomial's value, rate and second derivative at t = D. Its determinant
  // is 2 D^9, so it can be solved for any lead-in time above zero, and one factorisation serves
  // the six axes.
  const Eigen::PartialPivLU<Eigen::Matrix3d> lu(A);
  for (std::size_t k = 0; k < 6; ++k) {
    const Eigen::Vector3d b(m_signals[k].getSignal(0.0), m_signals[k].getSignalDerivative(0.0),
                            m_signals[k].getSignalSecondDerivative(0.0));
    m_leadIn[k] = lu.solve(b);
  }
  return QZV_OK;
}

// Before k_leadInTime the solved quintic is evaluated in nested form; from then on the sine runs
// on its own clock, which starts at zero. Both branches agree at the seam because enter solved the
// coefficients for the sine at time 0, so changing one branch alone would make the target jump.
void CPrimitiveCartesianMultiDOFSineTest::axisSignal(int k, double t, double* s, double* sd, double* sdd) const {
  const std::size_t i = static_cast<std::size_t>(k);
  if (t < k_leadInTime) {
    const Eigen::Vector3d& c = m_leadIn[i];
    *s = t * t * t * (c[0] + t * (c[1] + t * c[2]));
    *sd = t * t * (3 * c[0] + t * (4 * c[1] + 5 * t * c[2]));
    *sdd = t * (6 * c[0] + t * (12 * c[1] + 20 * t * c[2]));
    return;
  }
  const double ts = t - k_leadInTime;
  *s = m_signals[i].getSignal(ts);
  *sd = m_signals[i].getSignalDerivative(ts);
  *sdd = m_signals[i].getSignalSecondDerivative(ts);
}

QzvSt CPrimitiveCartesianMultiDOFSineTest::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  double s[6], sd[6], sdd[6];
  for (int k = 0; k < 6; ++k) axisSignal(k, m_ptTime, &s[k], &sd[k], &sdd[k]);
  QzvFrame delta;
  delta.m_pos = Eigen::Vector3d(s[0], s[1], s[2]);
  delta.setEulerAngleZYX(s[5], s[4], s[3]);
  // The displacement is multiplied on the right, so it acts along the axes of the start frame. At
  // m_ptTime = 0 the lead-in is zero and the target equals the start pose.
  m_tcpTarget = m_startFrame * delta;
  m_flangeGoal = m_tcpTarget * m_flangeCorrection;
  auto* pose = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (pose == nullptr) return _QZV_ERROR(QZV_FAULT);
  pose->setGoalPose(m_flangeGoal);
  pose->m_goalLinVel = Eigen::Vector3d(sd[0], sd[1], sd[2]);
  pose->m_goalLinAcc = Eigen::Vector3d(sdd[0], sdd[1], sdd[2]);
  pose->m_goalAngVel.noalias() = m_startFrame.m_rot * Eigen::Vector3d(sd[3], sd[4], sd[5]);
  m_controller->m_desiredTcpVel.head<3>() = pose->m_goalLinVel;
  m_controller->m_desiredTcpVel.tail<3>() = pose->m_goalAngVel;
  m_controller->m_desiredTcpPose = m_tcpTarget;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMultiDOFSineTest::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // With a testing period of 10 s the run ends at k_leadInTime + 10 s. The flag is set before the
  // base class check, which therefore sees it in the same cycle.
  if (m_ptTime >= k_leadInTime + m_testingPeriod) m_terminated = true;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMultiDOFSineTest::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
