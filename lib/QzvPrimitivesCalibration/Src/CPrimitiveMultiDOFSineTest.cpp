/*
 * Moves the chosen joints along sines about their start position, with a transition in and out,
 * and measures tracking error and high-pass filtered torque. updateInputParams checks and converts
 * the parameters, and enter resets the sums and, for POLY, queues a job that makes the transition
 * polynomials. execute holds the test clock at zero until these are ready, then sets the goals and
 * gathers the measurements. checkTermination hands a snapshot to a file job if asked to, and exit
 * logs the results. Cycle and jobs share m_polySets and m_csv, handed over through atomics that
 * carry the run number.
 */
#include "CPrimitiveMultiDOFSineTest.h"
#include "QzvFileSystem.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <Eigen/SVD>

#include "QzvTimeUtilities.h"
#include "QzvBusyHold.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;

// Row of the derivative `m` of a degree-7 polynomial at tau (lowest power first).
Eigen::Matrix<double, 1, 8> polyRow(int m, double tau) {
  Eigen::Matrix<double, 1, 8> r = Eigen::Matrix<double, 1, 8>::Zero();
  for (int k = m; k < 8; ++k) {
    double f = 1.0;
    // Builds the factor that m derivatives leave in front of the power: for k = 3 and m = 2 it is
    // 3 * 2 = 6, giving 6 * tau.
    for (int j = 0; j < m; ++j) f *= static_cast<double>(k - j);
    // At tau = 0 std::pow(0, 0) yields 1, so row m has a single non-zero entry, m! in column m (6
    // for m = 3).
    r[k] = f * std::pow(tau, k - m);
  }
  return r;
}

// Value and first three derivatives of A sin(theta) with theta' = w.
void sineDerivatives(double A, double w, double th, double y[4]) {
  y[0] = A * std::sin(th);
  y[1] = A * w * std::cos(th);
  y[2] = -A * w * w * std::sin(th);
  y[3] = -A * w * w * w * std::cos(th);
}

// A missing state counts as not manual, so exit then compares against the automatic speed limits.
bool manualOperation(const SystemState* s) {
  if (s == nullptr) return false;
  return *s == SystemState::STOPPED_MANUAL || *s == SystemState::WORKING_MANUAL_EXECUTE ||
         *s == SystemState::FREEDRIVE_MANUAL || *s == SystemState::RECOVERY;
}
}  // namespace

namespace {
// Test joints a run hands its jobs without new storage (more are taken too).
constexpr std::size_t k_reservedTestJoints = 16;
}  // namespace

// Held by the job that makes a run's polynomials: when the job goes without
// having made them (the pool dropped it), the run is marked as dropped.
class CPrimitiveMultiDOFSineTest::PolyDropMark {
public:
  PolyDropMark(PolySet* set, std::uint64_t run) noexcept : m_set(set), m_run(run) {}
  // The moved-from mark loses its set, so of all the moves on the way into the job just the last
  // holder can mark the run as dropped.
  PolyDropMark(PolyDropMark&& o) noexcept : m_set(o.m_set), m_run(o.m_run) { o.m_set = nullptr; }
  PolyDropMark(const PolyDropMark&) = delete;
  PolyDropMark& operator=(const PolyDropMark&) = delete;
  PolyDropMark& operator=(PolyDropMark&&) = delete;
  ~PolyDropMark() {
    if (m_set != nullptr && m_set->readyRun.load(std::memory_order_acquire) != m_run)
      m_set->droppedRun.store(m_run, std::memory_order_release);
  }
  PolySet& set() const noexcept { return *m_set; }
  std::uint64_t run() const noexcept { return m_run; }

private:
  PolySet* m_set;
  std::uint64_t m_run;
};

CPrimitiveMultiDOFSineTest::CPrimitiveMultiDOFSineTest() {
  m_typeName = "MULTIDOF_SINETEST";
  for (PolySet& p : m_polySets) {
    p.dofs.reserve(k_reservedTestJoints);
    p.sines.reserve(k_reservedTestJoints);
    p.offsets.reserve(k_reservedTestJoints);
    p.in.reserve(k_reservedTestJoints);
    p.out.reserve(k_reservedTestJoints);
  }
  m_csv.dofs.reserve(k_reservedTestJoints);
  m_dofsIn.reserve(k_reservedTestJoints);
  for (auto* v : {&m_ampIn, &m_freqIn, &m_phaseIn, &m_phaseOffsets}) v->reserve(k_reservedTestJoints);
  m_sineParams.reserve(k_reservedTestJoints);
  m_testDOFs.reserve(k_reservedTestJoints);
  m_csv.fileName.reserve(255);
  m_csvFileName.reserve(255);
}

void CPrimitiveMultiDOFSineTest::reserveEntryStorage(Eigen::Index dofs) {
  for (Eigen::VectorXd* v : {&m_csv.errSum, &m_csv.errMax, &m_csv.p2p}) v->setZero(dofs);
}

// Splits the phase into the two terms of the angle w * t - offset + constant, so the angle at t =
// 0 is constant - offset. A phase of 30 gives 180 - 150 = 30 degrees, and a phase of -30 gives 0 -
// 150 = -150 degrees. The outputs are in radians.
void CPrimitiveMultiDOFSineTest::phaseRule(double phaseDeg, double* offset, double* constant) {
  const double r = phaseDeg * k_deg2rad;
  if (phaseDeg == 0.0) {
    *offset = 0.0;
    *constant = 0.0;
  } else if (phaseDeg < 0.0) {
    *offset = r + k_pi;
    *constant = 0.0;
  } else {
    *offset = k_pi - r;
    *constant = k_pi;
  }
}

// Horner's scheme, from the highest power down, which needs no std::pow in the cycle. tau is in
// seconds from the start of the transition, not normalised.
double CPrimitiveMultiDOFSineTest::getPolyPos(const Eigen::Matrix<double, 8, 1>& c, double tau) {
  double v = 0.0;
  for (int k = 7; k >= 0; --k) v = v * tau + c[k];
  return v;
}
// Horner's scheme on the derivative: coefficient k is weighted by k, and the loop stops at 1
// because the constant drops out. With just c[2] = 3 and tau = 2, v goes 6, then 6 * 2 = 12, which
// is 2 * 3 * 2.
double CPrimitiveMultiDOFSineTest::getPolyVel(const Eigen::Matrix<double, 8, 1>& c, double tau) {
  double v = 0.0;
  for (int k = 7; k >= 1; --k) v = v * tau + k * c[k];
  return v;
}
// The same scheme for the second derivative, with weight k * (k - 1) and the two lowest
// coefficients left out.
double CPrimitiveMultiDOFSineTest::getPolyAccel(const Eigen::Matrix<double, 8, 1>& c, double tau) {
  double v = 0.0;
  for (int k = 7; k >= 2; --k) v = v * tau + k * (k - 1) * c[k];
  return v;
}

QzvSt CPrimitiveMultiDOFSineTest::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  if ((st = in.getData("testingPeriod", &m_testingPeriod)) != QZV_OK) return _QZV_ERROR(st);
  // Read into storage reserved at load (a longer list is taken too, on grown storage).
  std::vector<int>& dofs = m_dofsIn;
  if ((st = in.getData("testDOFs", &dofs)) != QZV_OK) return _QZV_ERROR(st);
  for (std::size_t i = 0; i < dofs.size(); ++i) {
    // Tested before the cast below, which would turn -1 into a huge unsigned number and report it
    // as too large instead of negative.
    if (dofs[i] < 0) return _QZV_ERROR(QZV_FAULT, "testDOFs[{:d}] is a negative number", i);
    // A joint the arm does not have would index past every joint vector.
    if (static_cast<std::uint32_t>(dofs[i]) >= m_numDofs) {
      return _QZV_ERROR(QZV_FAULT, "testDOFs[{:d}] = {:d} is not below the number of joints ({:d})", i, dofs[i],
                        m_numDofs);
    }
  }
  std::vector<double>& amp = m_ampIn;
  std::vector<double>& freq = m_freqIn;
  std::vector<double>& phase = m_phaseIn;
  if ((st = in.getData("sineAmp", &amp)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("sineFreq", &freq)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("sinePhase", &phase)) != QZV_OK) return _QZV_ERROR(st);
  const std::size_t n = dofs.size();
  // The lists are parallel: entry i of each belongs to testDOFs[i]. Later loops index them all
  // with the same i, so unequal lengths must stop here.
  if (amp.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "number of test DOFs ({:d}) and length of sine amplitude parameters ({:d}) are different",
                      n, amp.size());
  }
  if (freq.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "number of test DOFs ({:d}) and length of sine frequency parameters ({:d}) are different",
                      n, freq.size());
  }
  if (phase.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "number of test DOFs ({:d}) and length of sine phase parameters ({:d}) are different",
                      n, phase.size());
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Written as a negation so that NaN fails too; the testingPeriod test further down works the
    // same way.
    if (!(phase[i] >= -180.0 && phase[i] <= 180.0)) {
      return _QZV_ERROR(QZV_FAULT, "sinePhase[{:d}] = {:f} is out of range", i, phase[i]);
    }
  }
  std::string transition;
  if ((st = in.getData("transitionType", &transition)) != QZV_OK) return _QZV_ERROR(st);
  if (transition != "POLY" && transition != "CHIRP") return _QZV_ERROR(QZV_FAULT, "unknown transition type");
  // Compared in place: a name this long would be built as a text first.
  if ((st = readInput(in, "analyzeTrackingResult", &m_analyzeTrackingResult)) != QZV_OK) return _QZV_ERROR(st);
  // A period shorter than the transition-in would start the transition-out
  // part-way, with a step in the goal.
  if (!(m_testingPeriod >= k_transitionTime)) {
    return _QZV_ERROR(QZV_FAULT, "testingPeriod {:f} s is shorter than the {:.0f} s transition", m_testingPeriod,
                      k_transitionTime);
  }
  // The test lists and the transition type are replaced after the last check has passed, so a
  // refused input leaves those of the previous call in place. testingPeriod and
  // analyzeTrackingResult are read straight into their members.
  m_transitionType = transition;
  m_testDOFs.assign(dofs.begin(), dofs.end());
  m_sineParams.assign(n, SineParams{});
  m_phaseOffsets.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Amplitudes are kept in radians from here on. Frequencies stay in cycles per second, and the
    // factor 2 pi is applied where they are used.
    m_sineParams[i].amplitude = amp[i] * k_deg2rad;
    m_sineParams[i].frequency = freq[i];
    phaseRule(phase[i], &m_phaseOffsets[i], &m_sineParams[i].phaseConst);
  }
  return QZV_OK;
}

// Runs as a job and works on the set alone, so the cycle may change its own parameters meanwhile.
// Each polynomial has eight coefficients for eight conditions: position, velocity, acceleration
// and jerk at both ends. The results are offsets from the start position, stored in the order of
// set.dofs.
QzvSt CPrimitiveMultiDOFSineTest::generateTransitTrajectoryCoeff(PolySet& set, std::uint64_t run) {
  std::vector<Eigen::Matrix<double, 8, 1>>& in = set.in;
  std::vector<Eigen::Matrix<double, 8, 1>>& out = set.out;
  in.clear();
  out.clear();
  const double T = set.period, D = k_transitionTime;
  // Solved on the normalised time u = tau / D (a well-conditioned system): the
  // derivative m of a condition scales by D^m, coefficient k by D^-k.
  Eigen::MatrixXd A(8, 8);
  for (int m = 0; m < 4; ++m) {
    A.row(m) = polyRow(m, 0.0);
    A.row(4 + m) = polyRow(m, 1.0);
  }
  // The matrix depends on where the conditions apply, not on the joint, so one decomposition
  // serves both polynomials of all joints.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  for (std::size_t i = 0; i < set.dofs.size(); ++i) {
    const SineParams& s = set.sines[i];
    const double w = 2.0 * k_pi * s.frequency;
    double yIn[4], yOut[4];
    // The sine's angle is counted from the start of the test, not from the end of the transition.
    // Sampling it at D here and at T below makes the polynomials meet the steady sine of
    // evalDesiredTraj without a jump.
    sineDerivatives(s.amplitude, w, w * D - set.offsets[i] + s.phaseConst, yIn);
    sineDerivatives(s.amplitude, w, w * T - set.offsets[i] + s.phaseConst, yOut);
    // The entries left at zero are the rest conditions: the first four of bIn hold the joint still
    // at its start position, and the last four of bOut bring it back there to rest.
    Eigen::VectorXd bIn = Eigen::VectorXd::Zero(8), bOut = Eigen::VectorXd::Zero(8);
    for (int m = 0; m < 4; ++m) {
      // Converts time derivatives to derivatives over u. If D were 2 s, a velocity of 3 per second
      // would become 6 per unit of u, and an acceleration would grow by a factor of 4.
      bIn[4 + m] = yIn[m] * std::pow(D, m);
      bOut[m] = yOut[m] * std::pow(D, m);
    }
    const Eigen::VectorXd cIn = svd.solve(bIn), cOut = svd.solve(bOut);
    Eigen::Matrix<double, 8, 1> pIn, pOut;
    for (int k = 0; k < 8; ++k) {
      // Undoes the normalisation so that the cycle can evaluate the coefficients directly on
      // seconds.
      pIn[k] = cIn[k] * std::pow(D, -k);
      pOut[k] = cOut[k] * std::pow(D, -k);
    }
    in.push_back(pIn);
    out.push_back(pOut);
  }
  // Stored last and with release order: a thread that reads this run number with acquire order
  // also sees the finished coefficients. PolyDropMark compares the same value to tell a finished
  // job from a dropped one.
  set.readyRun.store(run, std::memory_order_release);
  return QZV_OK;
}

// Gives the goal at test time t in three phases: transition in before D, steady sine before T,
// transition out after that. Joints not under test keep their start position with zero velocity
// and acceleration. vel and acc must already have the arm's size, as enter gives them, because
// setZero() without an argument keeps the size. For POLY the polynomials must be ready, which
// execute checks first.
void CPrimitiveMultiDOFSineTest::evalDesiredTraj(double t, Eigen::VectorXd& pos, Eigen::VectorXd& vel,
                                                 Eigen::VectorXd& acc) const {
  pos = m_startJntPos;
  vel.setZero();
  acc.setZero();
  const double T = m_testingPeriod, D = k_transitionTime;
  const bool poly = m_transitionType == "POLY";
  const std::vector<Eigen::Matrix<double, 8, 1>>& polyIn = m_polySets[m_polySet].in;
  const std::vector<Eigen::Matrix<double, 8, 1>>& polyOut = m_polySets[m_polySet].out;
  for (std::size_t i = 0; i < m_testDOFs.size(); ++i) {
    const int j = m_testDOFs[i];
    const SineParams& s = m_sineParams[i];
    const double A = s.amplitude, w = 2.0 * k_pi * s.frequency;
    auto theta = [&](double tt) { return w * tt - m_phaseOffsets[i] + s.phaseConst; };
    // Applies the product rule to E(t) * sin(theta), where E1 and E2 are the first and second
    // derivatives of the envelope E. The envelope has to be differentiated as well, or the
    // velocity and acceleration goals would not match the position goal.
    auto chirp = [&](double th, double E, double E1, double E2) {
      pos[j] += E * std::sin(th);
      vel[j] = E1 * std::sin(th) + E * w * std::cos(th);
      acc[j] = E2 * std::sin(th) + 2.0 * E1 * w * std::cos(th) - E * w * w * std::sin(th);
    };
    if (t < D) {
      if (poly) {
        pos[j] += getPolyPos(polyIn[i], t);
        vel[j] = getPolyVel(polyIn[i], t);
        acc[j] = getPolyAccel(polyIn[i], t);
      } else {
        // a runs from -pi to 0, so the envelope rises smoothly from 0 to A; halfway through, a =
        // -pi / 2 gives A / 2.
        const double a = k_pi * t / D - k_pi;
        // The divisors 10 and 50 are 2 * D and 2 * D * D for D = 5 s, from differentiating the
        // envelope. They are written out as numbers, so they must change together with
        // k_transitionTime, here and in the transition out.
        chirp(theta(t), A * (1.0 + std::cos(a)) / 2.0, -A * (k_pi / 10.0) * std::sin(a),
              -A * (k_pi * k_pi / 50.0) * std::cos(a));
      }
    } else if (t < T) {
      const double th = theta(t);
      pos[j] += A * std::sin(th);
      vel[j] = A * w * std::cos(th);
      acc[j] = -A * w * w * std::sin(th);
    } else {
      // The cycle can go on past the end, for example while the result file is being written.
      // Clamping tau holds the position goal at the end of the transition; an unclamped polynomial
      // would run away.
      const double tau = std::min(t - T, D);
      if (poly) {
        pos[j] += getPolyPos(polyOut[i], tau);
        vel[j] = getPolyVel(polyOut[i], tau);
        acc[j] = getPolyAccel(polyOut[i], tau);
      } else {
        // a runs from 0 to pi here, so the envelope falls from A to 0, while theta(T + tau) lets
        // the sine's angle run on without a jump.
        const double a = k_pi * tau / D;
        chirp(theta(T + tau), A * (1.0 + std::cos(a)) / 2.0, -A * (k_pi / 10.0) * std::sin(a),
              -A * (k_pi * k_pi / 50.0) * std::cos(a));
      }
    }
  }
}

QzvSt CPrimitiveMultiDOFSineTest::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A job of an earlier run works on storage of its own (a set of polynomials, the snapshot): nothing waits for it.
  ++m_run;
  // updateInputParams checks testDOFs against this count, so it is set ahead of the base class's
  // enter.
  m_numDofs = controllerJointCount(m_controller);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr || m_controller == nullptr || m_controller->getDynamics() == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no sensor data or robot model");
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m_numDofs);
  if (states.m_sensorData->joint_positions.size() != n) return _QZV_ERROR(QZV_FAULT, "joint count mismatch");
  m_startJntPos = states.m_sensorData->joint_positions;
  m_postureTask = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (m_postureTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_postureTask->m_limitJntVel = false;
  m_postureTask->m_goalJntPos = m_startJntPos;
  m_postureTask->m_goalJntVel.setZero(n);
  m_postureTask->m_goalJntAcc.setZero(n);
  m_postureTask->m_integralForce.setZero(n);
  m_controller->m_desiredTcpPose = m_controller->getDynamics()->m_tcpPose;
  setLEDStatus(LEDStatus::Normal);
  m_goalPos = m_startJntPos;
  m_goalVel.setZero(n);
  m_goalAcc.setZero(n);
  m_controller->m_refJntPos = m_startJntPos;
  m_controller->m_refJntVel.setZero(n);
  m_controller->m_refJntAcc.setZero(n);
  if (m_transitionType == "POLY") {
    // A set no job makes for an earlier run: the job reads its copies of this run's sines.
    PtJobSlots::Lease lease = m_polyLeases.claim(2);
    if (!lease) return _QZV_ERROR(QZV_FAULT, "the transitions of two earlier runs are still being made");
    PolySet& set = m_polySets[lease.index()];
    set.dofs.assign(m_testDOFs.begin(), m_testDOFs.end());
    set.sines.assign(m_sineParams.begin(), m_sineParams.end());
    set.offsets.assign(m_phaseOffsets.begin(), m_phaseOffsets.end());
    set.period = m_testingPeriod;
    // evalDesiredTraj reads this set for the rest of the run, although the lease ends with the
    // job. The set stays untouched until a later entry claims it, and that entry moves this index
    // as well.
    m_polySet = lease.index();
    // The mark goes before the lease (members go in reverse order), so a later
    // entry never finds this set free while this run is still to be marked.
    struct Make {
      CPrimitiveMultiDOFSineTest* self;
      PtJobSlots::Lease lease;
      PolyDropMark mark;
      QzvSt operator()() { return self->generateTransitTrajectoryCoeff(mark.set(), mark.run()); }
    };
    st = m_jobs.enqueue("generate poly coeff", Make{this, std::move(lease), PolyDropMark(&set, m_run)});
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // Fresh filters for each entry, so no filter state of an earlier run leaks into this run's
  // torque peaks.
  m_trqHpf.assign(m_numDofs, HpfButterworth());
  for (auto& f : m_trqHpf) {
    if ((st = f.init(CutoffFreqType::FREQ_2, SECOND_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  }
  m_peakCmdVel.setZero(n);
  m_trackingErrSum.setZero(n);
  m_trackingErrMax.setZero(n);
  m_trqHpfMax.setZero(n);
  m_trqHpfMin.setZero(n);
  m_trqHpfP2p.setZero(n);
  m_terminated = false;
  m_csvQueued = false;
  m_csvWritten.store(false);
  // Offset of the test clock against m_ptTime. It stays 0 for CHIRP; for POLY, execute moves it
  // forward while the polynomials are being made.
  m_t0 = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveMultiDOFSineTest::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_transitionType == "POLY" && !polyReady()) {
    if (polyDropped()) return _QZV_ERROR(QZV_FAULT, "the transitions of the sine test were not made: their job was dropped");
    // Keeps the test time at zero while waiting, and the goals stay as enter set them. If the last
    // waiting cycle is at 0.011 s and the next one at 0.012 s finds the polynomials, the
    // trajectory starts at t = 0.001 s.
    m_t0 = m_ptTime;
    return QZV_OK;
  }
  if (m_postureTask == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  evalDesiredTraj(m_ptTime - m_t0, m_goalPos, m_goalVel, m_goalAcc);
  m_postureTask->m_goalJntPos = m_goalPos;
  m_postureTask->m_goalJntVel = m_goalVel;
  m_postureTask->m_goalJntAcc = m_goalAcc;
  m_controller->m_refJntPos = m_goalPos;
  m_controller->m_refJntVel = m_goalVel;
  m_controller->m_refJntAcc = m_goalAcc;
  const QzvDynamicsBase* model = m_controller->getDynamics();
  m_controller->m_desiredTcpPose = model->m_tcpPose;
  const QzvSensorData& s = *states.m_sensorData;
  const double t = m_ptTime - m_t0;
  // Torque peaks are taken from the middle of the test: a testingPeriod of 30 s gives the span
  // from 7 to 28 s. At 9 s or less the window is empty and the peak-to-peak values stay 0.
  const bool inWindow = t > 7.0 && t < m_testingPeriod - 2.0;
  for (Eigen::Index k = 0; k < m_goalPos.size(); ++k) {
    m_peakCmdVel[k] = std::max(m_peakCmdVel[k], std::abs(m_goalVel[k]));
    const double e = std::abs(m_goalPos[k] - s.joint_positions[k]);
    // A plain sum of one sample per cycle over the whole test, transitions included. It becomes an
    // average where it is written out.
    m_trackingErrSum[k] += e;
    m_trackingErrMax[k] = std::max(m_trackingErrMax[k], e);
    // Taking off the model's gravity torque keeps the load that varies with the pose out of the
    // filter. A vector too short for joint k counts as 0.
    const double g = model->m_gravityTorque.size() > k ? model->m_gravityTorque[k] : 0.0;
    const double tq = s.joint_torques.size() > k ? s.joint_torques[k] : 0.0;
    double y = 0.0;
    // The filter runs in cycles outside the window too, so its state is continuous and its
    // start-up response has time to decay before the peaks are taken.
    QzvSt st = m_trqHpf[static_cast<std::size_t>(k)].run(tq - g, y);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (inWindow) {
      // Both extremes start at 0 in enter, so the span includes zero: outputs between -2 and 3
      // give 5.
      m_trqHpfMax[k] = std::max(m_trqHpfMax[k], y);
      m_trqHpfMin[k] = std::min(m_trqHpfMin[k], y);
      m_trqHpfP2p[k] = m_trqHpfMax[k] - m_trqHpfMin[k];
    }
  }
  return QZV_OK;
}

// Ends the run when the transition out is over. With analysis asked for, the primitive also waits,
// still executing, until the file job has reported this very run.
QzvSt CPrimitiveMultiDOFSineTest::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The test's own time starts when its trajectory is ready: a late planning job
  // delays the whole test, never shortens it.
  if (m_ptTime - m_t0 >= m_testingPeriod + k_transitionTime) {
    if (!m_analyzeTrackingResult) {
      m_terminated = true;
    } else {
      // The file of an earlier run still being written: this run's snapshot is handed over in a later cycle.
      if (!m_csvQueued && !m_csv.busy.load(std::memory_order_acquire)) {
        // The job writes a snapshot; the cycle goes on updating its own sums.
        CsvSnapshot& c = m_csv;
        c.errSum = m_trackingErrSum;  // sizes made at load: copied in place
        c.errMax = m_trackingErrMax;
        c.p2p = m_trqHpfP2p;
        c.time = m_ptTime - m_t0;
        c.dofs.assign(m_testDOFs.begin(), m_testDOFs.end());
        // The run number travels with the snapshot, so a late report from an earlier run does not
        // match m_run and cannot end this one.
        c.run = m_run;
        c.busy.store(true, std::memory_order_release);
        // Frees the snapshot when the pool is done with the job, run or dropped.
        // A dropped run is marked so.
        const QzvSt st = m_jobs.enqueue("WriteToCsvFile", [hold = BusyHold<CsvSnapshot, MarkCsvDropped>(&c)]() -> QzvSt {
          return writeToCsvFile(*hold);
        });
        if (st != QZV_OK) return _QZV_ERROR(st);
        // Limits the snapshot to one per run; later cycles just look for the job's report.
        m_csvQueued = true;
      }
      if (m_csvQueued && m_csv.dropped.load(std::memory_order_acquire) == m_run)
        return _QZV_ERROR(QZV_FAULT, "the tracking result file was not written: its job was dropped");
      if (m_csvQueued && !m_csvWritten.load(std::memory_order_relaxed) &&
          m_csv.written.load(std::memory_order_acquire) == m_run) {
        m_csvFileName = m_csv.fileName;  // written before the job reported; within the room made at load
        m_csvWritten.store(true, std::memory_order_release);
      }
      if (m_csvWritten.load(std::memory_order_acquire)) m_terminated = true;
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMultiDOFSineTest::writeToCsvFile(CsvSnapshot& snap) {
  std::string name;
  // With a single joint under test its number, counted from 1, goes into the file name: index 2
  // appears as 3.
  if (snap.dofs.size() == 1) {
    name = std::string(k_analysisFilePrefix1Dof) + std::to_string(snap.dofs[0] + 1) + "_" + getDateTimeStr() +
           k_fileExtension;
  } else {
    name = std::string(k_analysisFilePrefix) + getDateTimeStr() + k_fileExtension;
  }
  std::ostringstream f;
  f << "avgPosErr,maxPosErr,trqHpfP2p\n";
  // Avoids a division by zero when no test time has passed; exit does the same.
  const double time = snap.time > 0.0 ? snap.time : 1.0;
  for (const int j : snap.dofs) {
    // The factor 0.001 turns the sum into an integral for cycles 1 ms apart. A constant error of
    // 0.002 over 20 s sums to 40 in 20000 samples, and 40 * 0.001 / 20 gives 0.002 again. Errors
    // are written in radians, while exit logs degrees.
    f << snap.errSum[j] * 0.001 / time << "," << snap.errMax[j] << "," << snap.p2p[j] << ",\n";
  }
  // The test still ends (its motion is over), but a file that could not be
  // written is reported as such, never as created.
  const bool ok = filesystem::_WriteFileAtomic(name, f.str()) == QZV_OK;
  if (ok) {
    snap.fileName = name;
  } else {
    snap.fileName.clear();
  }
  // Stored after fileName is settled, and on failure too, because checkTermination would otherwise
  // keep waiting for this run.
  snap.written.store(snap.run, std::memory_order_release);
  if (!ok) return _QZV_ERROR(QZV_FAULT, "failed to write the tracking result file {:s}", name);
  _QZV_INFO("file {:s} created", name);
  return QZV_OK;
}

QzvSt CPrimitiveMultiDOFSineTest::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvRobotData* data = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "no robot data");
  const Eigen::VectorXd& limits =
      manualOperation(states.m_systemState) ? data->manual_joint_speed_limits : data->auto_joint_speed_limits;
  // The loops below index the measurements by the size of the limits, so the two must agree. This
  // also catches an exit after an enter that failed before the sums were sized.
  if (limits.size() != m_peakCmdVel.size()) return _QZV_ERROR(QZV_FAULT, "max joint vel size does not match!");
  const double time = m_ptTime - m_t0 > 0.0 ? m_ptTime - m_t0 : 1.0;
  _QZV_INFO("===========JOINT VELOCITY==============");
  for (Eigen::Index k = 0; k < limits.size(); ++k) {
    // Joints are numbered from 1 in the log, and untested ones are listed as well. A peak of 1
    // rad/s against a limit of 2 rad/s prints as 57.296 deg/s and 50.000 %.
    _QZV_INFO("A{:d} Max: {:.3f} deg/s ({:.3f} % velocity limit).", k + 1, m_peakCmdVel[k] * k_rad2deg,
              m_peakCmdVel[k] / limits[k] * 100.0);
  }
  _QZV_INFO("===========JOINT TRACKING ERROR==============");
  for (Eigen::Index k = 0; k < limits.size(); ++k) {
    _QZV_INFO("A{:d} Average TrackingErr: {:.2f} deg ", k + 1, m_trackingErrSum[k] * 0.001 / time * k_rad2deg);
  }
  for (Eigen::Index k = 0; k < limits.size(); ++k) {
    _QZV_INFO("A{:d} Max TrackingErr: {:.2f} deg ", k + 1, m_trackingErrMax[k] * k_rad2deg);
  }
  _QZV_INFO("===========JOINT TORQUE PEAK TO PEAK==============");
  for (Eigen::Index k = 0; k < limits.size(); ++k) {
    _QZV_INFO("A{:d} peak to peak joint torque HPF: {:.2f} N-m ", k + 1, m_trqHpfP2p[k]);
  }
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
