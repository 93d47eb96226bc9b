/*
 * Runs a Cartesian line move while steering the arm's redundant posture towards a goal found by a
 * background search. Entry copies the start posture and target into a slot and starts a job; the
 * job varies the angle of the third joint to even out the torques of the third and fourth joints,
 * and checks the winner before storing it. The cycle picks the stored posture up through an atomic
 * flag, holding the trajectory clock until then, and blends it in while the line runs. When the
 * search gives up or its result is rejected, the entry posture is stored instead.
 */
#include "CPrimitiveMoveOptRed.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <Eigen/Eigenvalues>

#include "CTaskPostureTrqReg.h"
#include "DifferentiablePath.h"
#include "QzvPoseTaskHold.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

namespace {
// Joint acceleration limits of the duration estimate.
const std::vector<double> k_maxJntAcc{360, 360, 420, 420, 840, 840, 840};
constexpr Eigen::Index k_a3 = 2;  // third joint
constexpr Eigen::Index k_a4 = 3;  // fourth joint

// Largest over smallest eigenvalue (real parts) of the symmetric product M M^T.
double conditionRatio(const Eigen::MatrixXd& m) {
  // The eigenvalues of M M^T are the squared singular values of M, so this is the square of the
  // usual condition number: singular values 2 and 0.5 give 4 / 0.25 = 16. The flag false skips the
  // eigenvectors, which are not needed.
  const Eigen::EigenSolver<Eigen::MatrixXd> es(m * m.transpose(), false);
  const Eigen::VectorXd ev = es.eigenvalues().real();
  return ev.maxCoeff() / ev.minCoeff();
}
}  // namespace

// Plain function that NLopt can call; data is the primitive handed to set_max_objective. x holds
// one element, the angle of the third joint, and the gradient stays untouched because the chosen
// algorithm is derivative-free.
double objectiveFuncSkeleton(const std::vector<double>& x, std::vector<double>& /*gradient*/, void* data) {
  auto* thisObj = static_cast<CPrimitiveMoveOptRed*>(data);
  _QZV_ASSERT(thisObj != nullptr, "thisObj != nullptr");
  return thisObj->calculateOptCost(x[0]);
}

CPrimitiveMoveOptRed::CPrimitiveMoveOptRed() : m_model(std::make_unique<RbdlDynamicsIKNoFault>()) {
  m_typeName = "MOVE_OPTRED";
}

// The job's closure captures this and works on members, so it has to end before they are
// destroyed.
CPrimitiveMoveOptRed::~CPrimitiveMoveOptRed() { m_job.stop(); }

// Sizes the vectors up front so that the equally long copies made on entry and at pick-up need no
// allocation.
void CPrimitiveMoveOptRed::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveMoveLine::reserveEntryStorage(dofs);
  m_entryJntPos.setZero(dofs);
  m_ikSeed.setZero(dofs);
  m_postureResult.setZero(dofs);
  for (SearchSlot& slot : m_slots) {
    slot.entryJntPos.setZero(dofs);
    slot.postureResult.setZero(dofs);
  }
}

QzvSt CPrimitiveMoveOptRed::updateInputParams() {
  const QzvSt st = CPrimitiveMoveLine::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_costVariant = 1;
  m_blendWeight = 1.0;
  // With a zero wrench, the joint torques that the cost compares come from gravity alone.
  m_extWrench.setZero();
  return QZV_OK;
}

QzvSt CPrimitiveMoveOptRed::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  (void)states;
  (void)cmds;
  // An earlier entry's search that still runs is only cancelled: it works in a slot of its own.
  m_job.cancel();
  // Cleared before anything can fail: an early return then leaves takeSearchResult nothing to
  // take, and execute keeps holding the trajectory.
  m_hasSlot = false;
  m_optDone.store(false, std::memory_order_release);
  const QzvRobotData* data = m_controller->getRobotData();
  m_dofs = static_cast<int>(data->dof);
  m_entryJntPos = m_controller->m_sensorData.joint_positions;
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  holdPoseTaskAt(*task, m_controller->getDynamics()->m_flangePose, m_targetTolLevel);
  m_targetPose = m_waypointPoses.back();
  m_posture = dynamic_cast<CTaskPostureTrqReg*>(getControlTask("PostureControl"));
  if (m_posture == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] needs a torque-regularising posture task PostureControl", m_ptName);
  m_posture->m_maxJntVel = data->manual_joint_speed_limits;
  m_posture->m_limitJntVel = true;
  // The posture goal starts where the arm stands, so it does not jump while the search runs.
  m_posture->m_goalJntPos = m_entryJntPos;
  m_postureResult = m_entryJntPos;
  m_blendCount = 0;
  // A slot no search holds: an earlier entry's search still queued or running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_searchSlots);
  if (!lease)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no free search slot: the {:d} searches of earlier entries "
                      "are still queued or running", m_ptName, k_searchSlots);
  SearchSlot& slot = m_slots[lease.index()];
  // Must precede the start of the job, or the flag of an earlier search in this slot would pass
  // for the new result.
  slot.done.store(false, std::memory_order_relaxed);
  slot.entryJntPos = m_entryJntPos;  // storage sized at init
  slot.postureResult = m_entryJntPos;
  slot.targetPose = m_targetPose;
  slot.extWrench = m_extWrench;
  // Read the index before the lease moves into the closure below. From then on the closure owns
  // the lease, which keeps the slot claimed until the closure is gone, even if this primitive is
  // entered again meanwhile.
  m_slot = lease.index();
  m_hasSlot = true;
  const QzvSt st = m_job.start([this, lease = std::move(lease)] { return optPostureEntry(lease.index()); },
                               "RunningOptimization", 1);
  if (st != QZV_OK) {
    m_hasSlot = false;
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Called from each execute, but copies at most once per entry. The acquire load pairs with the
// release store of the search, so a set flag guarantees that the posture written before it is
// visible.
void CPrimitiveMoveOptRed::takeSearchResult() {
  if (!m_hasSlot || m_optDone.load(std::memory_order_relaxed)) return;
  const SearchSlot& slot = m_slots[m_slot];
  if (!slot.done.load(std::memory_order_acquire)) return;
  m_postureResult = slot.postureResult;  // same size: nothing allocated
  m_optDone.store(true, std::memory_order_release);
}

// Holds the third joint by shrinking its limits to a narrow band around q3 and solving the
// ordinary IK. Two outcomes must be told apart: an error return means a call failed, while QZV_OK
// with m_ikSuccess false means no solution was found. The model keeps the narrowed limits
// afterwards.
QzvSt CPrimitiveMoveOptRed::calculateIkWithFixedJnt3(const Eigen::VectorXd& seed, const QzvFrame& target, double q3,
                                                     Eigen::VectorXd& result) {
  QzvRobotData narrowed = m_robotData;
  // Link entries are offset by one from joint indices, so joint index 2 is links[3].
  QzvRobotLinkParams& a3 = narrowed.links[static_cast<std::size_t>(k_a3) + 1];
  a3.jointLimitLower = q3 - k_a3Band;
  a3.jointLimitUpper = q3 + k_a3Band;
  QzvSt st = m_model->init(narrowed);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The solver starts inside the band.
  Eigen::VectorXd start = seed;
  start[k_a3] = q3;
  bool solved = false;
  if ((st = m_model->solveLevenbergMarquandIKNoFault(start, target, IK_POS_ORI, result, solved, false)) != QZV_OK)
    return _QZV_ERROR(st);
  // The solver projects every step back into the narrow band of the held joint: its step never
  // vanishes, so it reports no solution even where it met the target, and it converges slowly.
  // The pose decides, and a few continued solves finish what the first one left.
  for (int round = 0; !solved; ++round) {
    if ((st = m_model->updateJointSpaceDynamics(result, Eigen::VectorXd::Zero(result.size()))) != QZV_OK)
      return _QZV_ERROR(st);
    const QzvFrame& reached = m_model->m_tcpPose;
    // The product of the transposed reached rotation and the target rotation is what still
    // separates the two; its angle is the orientation error.
    solved = (reached.m_pos - target.m_pos).norm() < k_ikPosTol &&
             Eigen::AngleAxisd(reached.m_rot.transpose() * target.m_rot).angle() < k_ikOriTol;
    // The pose is tested before the round limit, so the last solve is judged too. A limit of 2
    // would allow three solves in total, the first one included.
    if (solved || round == k_ikContinuations) break;
    start = result;
    if ((st = m_model->solveLevenbergMarquandIKNoFault(start, target, IK_POS_ORI, result, solved, false)) != QZV_OK)
      return _QZV_ERROR(st);
  }
  m_ikSuccess = solved;
  return QZV_OK;
}

// Cost of one candidate angle, maximised by the optimizer. It is zero at best, when both joints
// carry the same torque magnitude: torques of 30 and -50 give -|30 - 50| = -20. One angle without
// an IK solution ends the whole search, because force_stop makes optimize throw forced_stop.
double CPrimitiveMoveOptRed::calculateOptCost(double q3) {
  Eigen::VectorXd q;
  const SearchSlot& slot = m_slots[m_searchSlot];
  if (calculateIkWithFixedJnt3(m_ikSeed, slot.targetPose, q3, q) != QZV_OK) {
    m_opt.force_stop();
    ++m_evalCount;
    return -1e9;
  }
  m_ikSeed = q;  // warm start of the next evaluation
  if (!m_ikSuccess || m_job.cancelled()) m_opt.force_stop();
  double cost = -1e9;
  if (m_model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(q.size())) == QZV_OK) {
    // Static joint torques: the transposed Jacobian maps the tool wrench to the joints, and
    // gravity is added. Zero joint velocity keeps motion terms out.
    const Eigen::VectorXd tau = m_model->m_tcpJacobian.transpose() * slot.extWrench + m_model->m_gravityTorque;
    cost = -std::abs(std::abs(tau[k_a3]) - std::abs(tau[k_a4]));
  } else {
    m_opt.force_stop();
  }
  ++m_evalCount;
  return cost;
}

// Estimates the time of a direct joint-space move from a to b; -1.0 marks failure, including
// mismatched sizes or more joints than the acceleration table has. The caller uses the ratio of
// two estimates, not the absolute times.
double CPrimitiveMoveOptRed::calculateTrajDuration(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const {
  const Eigen::VectorXd& vel = m_robotData.auto_joint_speed_limits;
  if (vel.size() != a.size() || b.size() != a.size() || a.size() > static_cast<Eigen::Index>(k_maxJntAcc.size())) return -1.0;
  if ((a - b).norm() == 0.0) return 0.0;  // nothing to move: the ratio test sees no detour
  Eigen::VectorXd acc(a.size());
  for (Eigen::Index i = 0; i < a.size(); ++i) acc[i] = k_maxJntAcc[static_cast<std::size_t>(i)];
  const DifferentiablePath path(std::vector<Eigen::VectorXd>{a, b}, 100000.0L);
  const SimpleTrajectoryGenerator gen(path, vel, acc, 0.001L, false);
  return gen.isValid() ? gen.getDuration() : -1.0;
}

// Body of the background job. The model, optimizer and seed are shared by the searches, unlike the
// slots, so searches must run one after another. Error returns and a cancellation noticed after
// the optimization leave done unset, so the cycle does not take an unfinished posture.
QzvSt CPrimitiveMoveOptRed::optPostureEntry(std::size_t index) {
  const auto t0 = std::chrono::steady_clock::now();
  if (index >= k_searchSlots) return _QZV_ERROR(QZV_FAULT, "no search slot {:d}", index);
  m_searchSlot = index;
  SearchSlot& slot = m_slots[index];
  const Eigen::VectorXd& entry = slot.entryJntPos;
  const QzvFrame& target = slot.targetPose;
  // The search works on its own copy of the robot's data, never on the controller's model.
  m_robotData = *m_controller->getRobotData();
  QzvSt st = m_model->init(m_robotData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Eigen::VectorXd S;
  bool solved = false;
  if ((st = m_model->solveLevenbergMarquandIKNoFault(entry, target, IK_POS_ORI, S, solved, false)) !=
      QZV_OK)
    return _QZV_ERROR(st);
  if (!solved) {
    // With S equal to the entry posture, d0 below becomes 0, so a found posture that needs motion
    // gets the ratio k_maxTrajRatio and is rejected.
    S = entry;
    _QZV_WARNING("IK Failed Before Optimization");
  }
  m_ikSeed = S;
  m_opt = nlopt::opt(nlopt::LN_BOBYQA, 1);
  m_opt.set_max_objective(objectiveFuncSkeleton, this);
  m_opt.set_stopval(k_stopValue);
  m_opt.set_maxeval(k_maxEvaluations);
  _QZV_INFO("MOVE_OPTRED:OPT_A4LOAD");
  m_opt.set_maxtime(k_maxSearchTime);
  // Small first steps: far from the plain solution the held third joint often has no solution.
  m_opt.set_initial_step(k_initialStep);
  const double a3 = entry[k_a3];
  m_opt.set_lower_bounds(std::vector<double>{a3 - k_a3Range});
  m_opt.set_upper_bounds(std::vector<double>{a3 + k_a3Range});
  // The bounds are centred on the entry angle, not on the plain solution, so the start has to be
  // clamped into them. With an entry angle of 0.2 and a range of 0.5, a plain solution of 0.9
  // would start at 0.7.
  std::vector<double> x{std::clamp(S[k_a3], a3 - k_a3Range, a3 + k_a3Range)};
  auto elapsedMs = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  auto fallback = [&] {
    slot.postureResult = entry;
    _QZV_WARNING("[using initial pose] Optimization Failed: iter:{:d}; cost:{:.3f}; returnvalue:{:d}, timecost:{:.3f}ms",
                 m_evalCount, m_optValue, m_optResult, elapsedMs());
    slot.done.store(true, std::memory_order_release);
    return QZV_OK;
  };
  // Stays in place when optimize throws, since the assignment below is then skipped; the log lines
  // show this value in that case.
  m_optResult = k_noResult;
  m_optValue = 0.0;
  try {
    m_optResult = static_cast<int>(m_opt.optimize(x, m_optValue));
  } catch (const nlopt::roundoff_limited&) {
    _QZV_WARNING("Optimization exception: roundoff_limited. Using best guess!");
    m_optValue = m_opt.last_optimum_value();
  } catch (const nlopt::forced_stop&) {
    _QZV_WARNING("[using initial pose] IK failed during optimization");
    return fallback();
  } catch (...) {
    _QZV_WARNING("[using initial pose] Unknown exception during optimization");
    return fallback();
  }
  if (m_job.cancelled()) return QZV_OK;  // left or entered again: the result is not wanted
  // The last angle evaluated need not be the best one, so the posture is solved again for the
  // returned angle, seeded from the plain solution.
  if ((st = calculateIkWithFixedJnt3(S, target, x[0], m_optJntPos)) != QZV_OK) return _QZV_ERROR(st);
  if (!m_ikSuccess) {
    _QZV_WARNING("[using initial pose] IK failed after optimization");
    slot.postureResult = entry;
    slot.done.store(true, std::memory_order_release);
    return QZV_OK;
  }
  // Compares the time to the plain solution with the time to the optimized one. For d0 = 1.0 and
  // d1 = 1.5 the ratio is 1.5; if both are zero it is 1.0.
  const double d0 = calculateTrajDuration(entry, S);
  const double d1 = calculateTrajDuration(entry, m_optJntPos);
  // Default for the rejections below; it is overwritten only once all checks have passed.
  slot.postureResult = entry;
  if (d0 == -1.0 || d1 == -1.0) {
    _QZV_WARNING("[using initial pose] Trajectory generation failed!");
  } else {
    // A plain IK that needs no motion makes any posture change a detour.
    m_trajRatio = d0 > 0.0 ? d1 / d0 : (d1 > 0.0 ? k_maxTrajRatio : 1.0);
    if (m_trajRatio >= k_maxTrajRatio) {
      _QZV_WARNING("[using initial pose] Nullspace movement is too large, trajRatio:{:.2f}", m_trajRatio);
    } else {
      // The last solve left the narrowed limits in the model; this restores the full robot data
      // before the Jacobian is computed.
      if ((st = m_model->init(m_robotData)) != QZV_OK) return _QZV_ERROR(st);
      if ((st = m_model->updateJointSpaceDynamics(m_optJntPos, Eigen::VectorXd::Zero(m_optJntPos.size()))) != QZV_OK)
        return _QZV_ERROR(st);
      const Eigen::MatrixXd& J = m_model->m_tcpJacobian;
      m_condTrans = conditionRatio(J.topRows(3));
      m_condRot = conditionRatio(J.bottomRows(3));
      // Written as negated comparisons so that a NaN ratio is rejected as well.
      if (!(m_condTrans <= k_maxConditionRatio) || !(m_condRot <= k_maxConditionRatio)) {
        _QZV_WARNING(
            "[using initial pose] Preventing low maninpulability at goal pose, maninpulability(Trans/Rot):{:.3f}/{:.3f}",
            m_condTrans, m_condRot);
      } else {
        slot.postureResult = m_optJntPos;
        _QZV_INFO("[using optim pose] iter:{:d}; cost:{:.3f}; returnvalue:{:d} timecost:{:.3f}ms; trajRatio:{:.2f}; "
                  "maninpulability(Trans/Rot):{:.3f}/{:.3f}",
                  m_evalCount, m_optValue, m_optResult, elapsedMs(), m_trajRatio, m_condTrans, m_condRot);
      }
    }
  }
  // Must stay the last write: after it the cycle may read the slot's posture.
  slot.done.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveMoveOptRed::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  takeSearchResult();
  if (!trajReady() || !optDone()) {
    // Moving the start time along with the clock lets the line begin at its first point once both
    // results are there.
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  const auto& ends = m_trajGenerator.m_timeStamps;
  // Half the trajectory time in milliseconds, compared with a count of execute calls. A trajectory
  // of 2 s gives D = 1000; at n = 250 the goal is a quarter result and three quarters entry
  // posture. Without time stamps D is 0 and the goal switches at once.
  const double D = ends.empty() ? 0.0 : ends.back() * 1000.0 * 0.5;
  const double n = m_blendCount;
  if (m_posture != nullptr && m_postureResult.size() == m_entryJntPos.size()) {
    if (D > 0.0 && n <= D) {
      m_posture->m_goalJntPos = (n * m_postureResult + (D - n) * m_entryJntPos) / D;
      ++m_blendCount;
    } else {
      m_posture->m_goalJntPos = m_postureResult;
    }
  }
  const QzvSt st = CPrimitiveMoveLine::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveOptRed::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Names CPrimitiveCartesianMoveBase directly, so no override in CPrimitiveMoveLine takes part in
  // the decision.
  const QzvSt st = CPrimitiveCartesianMoveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveOptRed::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.cancel();  // never blocks the cycle; only the destructor waits for it
  const QzvSt st = CPrimitiveMoveLine::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
