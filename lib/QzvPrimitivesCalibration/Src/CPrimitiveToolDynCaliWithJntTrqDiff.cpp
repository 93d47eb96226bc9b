/*
 * Identifies a tool's mass, centre and inertia from the joint torques measured with the tool minus
 * those recorded without it. The input isToolInstalled picks the mode: without a tool the run
 * writes its torques as a pair of reference files, with one it reads that pair and fits the
 * differences. beginRun queues the read on the pool; caliToolCOM polls for it through
 * takeReferences and samples nothing until the lists are swapped in. The centre-of-mass stage
 * reports its end through m_comCaliDone, and the inertia stage ends in a fit or in the write.
 * Release stores and acquire loads order the hand-over between pool and cycle.
 */
#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"

#include <algorithm>
#include <utility>

#include "QzvDynamicsBase.h"
#include "QzvToolDynCaliTypes.h"

namespace qzv {

// A read of the references: holds its record from its queuing until the pool is done with it,
// and reports itself dropped when the pool destroys it unrun.
class CPrimitiveToolDynCaliWithJntTrqDiff::ReadJob {
public:
  ReadJob(std::shared_ptr<ReferenceReads> reads, ReferenceRead* rec) : m_reads(std::move(reads)), m_rec(rec) {
    // Set before the pool ever sees the job, so a later beginRun cannot pick this record while the
    // job still waits in the queue.
    m_rec->held.store(true, std::memory_order_release);
  }
  // The source gives up its record. Otherwise the destructor of the moved-from object would report
  // the job dropped and free the record while the real job is still to run.
  ReadJob(ReadJob&& o) noexcept : m_reads(std::move(o.m_reads)), m_rec(std::exchange(o.m_rec, nullptr)), m_ran(o.m_ran) {}
  ReadJob(const ReadJob&) = delete;
  ReadJob& operator=(const ReadJob&) = delete;
  ReadJob& operator=(ReadJob&&) = delete;
  ~ReadJob() {
    if (m_rec == nullptr) return;
    // Stored before held is cleared: a thread that sees the record free with an acquire load also
    // sees how the job ended. Both stores come before m_reads is released, so the record still
    // exists here.
    if (!m_ran) m_rec->dropped.store(true, std::memory_order_release);
    m_rec->held.store(false, std::memory_order_release);
  }
  QzvSt operator()() {
    // Set before the read, so a read that fails reports failed and not dropped as well.
    m_ran = true;
    return readReferences(*m_rec);
  }

private:
  std::shared_ptr<ReferenceReads> m_reads;  // the records outlive the macro while a read holds one
  ReferenceRead* m_rec;
  bool m_ran = false;
};

CPrimitiveToolDynCaliWithJntTrqDiff::CPrimitiveToolDynCaliWithJntTrqDiff() {
  m_typeName = "TOOLDYNCALIWITHJNTTRQSENSORDIFF";
}
CPrimitiveToolDynCaliWithJntTrqDiff::~CPrimitiveToolDynCaliWithJntTrqDiff() {
  // Done in this destructor because the queued jobs call methods of this class, whose own fields
  // are gone once this body has ended.
  m_readJob.retire();
  m_jobs.retire();
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The earlier read is let go before the base class enters, so takeReferences finds no record and
  // cannot hand an old run's lists to this one. The old record stays held until its job is
  // destroyed.
  m_readJob.abandon();
  m_read = nullptr;
  m_noToolDataLoaded.store(false, std::memory_order_release);
  return CPrimitiveToolDynCaliWithJntTrq::enter(states, cmds);
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::updateInputParams() {
  const QzvSt st = m_inputParams.getData("isToolInstalled", &m_isToolInstalled);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Starts the base run first, then, with a tool, claims a free record and queues the read into it.
// Without a tool no references are needed and it ends early. A fault is returned when all records
// are still held by earlier reads or the job cannot be queued.
QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::beginRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The references of an earlier run stay in the run's lists until this run's read is swapped
  // in: the cycle uses them only once it has taken them.
  m_noToolDataLoaded.store(false, std::memory_order_release);
  m_read = nullptr;
  QzvSt st = CPrimitiveToolDynCaliWithJntTrq::beginRun(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_isToolInstalled) return QZV_OK;
  ReferenceRead* rec = nullptr;
  for (ReferenceRead& r : *m_reads) {
    // The acquire pairs with the release in ~ReadJob: once held reads false, the earlier job has
    // finished its writes to the lists and flags, so they can be reused.
    if (!r.held.load(std::memory_order_acquire)) {
      rec = &r;
      break;
    }
  }
  if (rec == nullptr)
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}] entered again while {} earlier reads of its references "
                      "are still to end", m_ptName, k_readRecords);
  rec->dofs = m_dofs;
  // The flags still tell of the record's last use. Relaxed stores are enough, since no job holds
  // the record until the ReadJob below is built.
  rec->ready.store(false, std::memory_order_relaxed);
  rec->failed.store(false, std::memory_order_relaxed);
  rec->dropped.store(false, std::memory_order_relaxed);
  m_read = rec;
  m_readQueuedAt = m_ptTime;
  st = m_readJob.enqueue(ReadJob(m_reads, rec), "readJntTorWithoutToolFromFile", k_jobPriority);
  if (st != QZV_OK) {
    // Without a queued job the record would never become ready, so it is forgotten and
    // takeReferences does not wait on it.
    m_read = nullptr;
    return _QZV_ERROR(st, "cannot queue the job [readJntTorWithoutToolFromFile]");
  }
  return QZV_OK;
}

// Polled by the cycle and never blocks: it returns QZV_OK both while the read is pending and once
// the lists are in, so the caller must look at m_noToolDataLoaded to tell the two apart.
QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::takeReferences() {
  if (m_read == nullptr || m_noToolDataLoaded.load(std::memory_order_relaxed)) return QZV_OK;
  ReferenceRead& r = *m_read;
  // Tested before the failures and the time limit: a read that finishes late but before this poll
  // is still taken.
  if (r.ready.load(std::memory_order_acquire)) {
    // The job is done with the lists: swapped, nothing is allocated or freed here.
    m_comJntTrqNoTool.swap(r.com);
    // The record receives the run's old lists in exchange. They are freed later on the pool, when
    // readReferences assigns new ones over them.
    m_inerJntTrqNoTool.swap(r.iner);
    m_noToolDataLoaded.store(true, std::memory_order_release);
    return QZV_OK;
  }
  if (r.failed.load(std::memory_order_acquire))
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: the references of the run without the tool could not be "
                      "read, the run is abandoned", m_ptName);
  if (r.dropped.load(std::memory_order_acquire))
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: the task pool dropped the job "
                      "[readJntTorWithoutToolFromFile], the run is abandoned", m_ptName);
  if (m_ptTime - m_readQueuedAt > k_jobTimeLimit)
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: job [readJntTorWithoutToolFromFile] did not finish "
                      "within {} s", m_ptName, k_jobTimeLimit);
  return QZV_OK;
}

// Sums one torque sample per call and returns true on the call after the last one. That call adds
// nothing and turns the sum into the mean: with a limit of 3, calls one to three add and the
// fourth divides by 3.
bool CPrimitiveToolDynCaliWithJntTrqDiff::comCaliDataRecord(const QzvStateSet& states) {
  if (m_staticSampleCount >= k_staticSamples) {
    m_comJntTrqSum /= static_cast<double>(k_staticSamples);
    m_staticSampleCount = 0;
    return true;
  }
  m_comJntTrqSum += states.m_sensorData->joint_torques;
  ++m_staticSampleCount;
  return false;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::caliToolCOM(const QzvStateSet& states) {
  if (!m_isToolInstalled) {
    // Without a tool there is nothing to fit, so the stage is reported done as soon as the last
    // posture has been left. m_comCalcQueued keeps later cycles from sampling again.
    if (m_curStage == QzvToolInertialCaliState::caliPause && m_comCaliPostures.empty()) {
      m_comCalcQueued = true;
      m_comCaliDone.store(true, std::memory_order_release);
      return QZV_OK;
    }
    if (m_comCalcQueued) return QZV_OK;
  } else {
    const QzvSt st = takeReferences();
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Sampling waits for the references, so that the fit cannot be queued before the lists it
    // subtracts are there.
    if (m_comCalcQueued || !m_noToolDataLoaded.load(std::memory_order_acquire)) return QZV_OK;
  }
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_torques.size() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "the measured joint torque does not have {} entries", m_dofs);
  // The gated sampling of the base class reads the measured torque through comCaliDataRecord.
  bool finished = false;
  // A sample counts only with the target reached and the arm still; in other cycles finished stays
  // false and the stage is advanced without a new posture.
  if (moveReachedTarget() && standingStill(states)) finished = comCaliDataRecord(states);
  return advanceComStage(finished);
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::caliToolInertial(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_inertialCalcQueued) return QZV_OK;
  // With no trajectory left, the run without a tool writes its reference instead of fitting. The
  // flag is set only once the job is queued, so a refused job is not taken for a running one.
  if (!m_isToolInstalled && m_curStage == QzvToolInertialCaliState::caliPause && inertialTrajLeft() == 0) {
    QzvSt st = queueJobOf("writeJntTorWithoutToolToFile", &CPrimitiveToolDynCaliWithJntTrqDiff::writeJntTorWithoutToolToFile);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_inertialCalcQueued = true;
    return QZV_OK;
  }
  return CPrimitiveToolDynCaliWithJntTrq::caliToolInertial(states, cmds);
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::inertialCaliDataRecord(const QzvStateSet& states) {
  // The rest of this method serves the run without a tool, which needs the measured torques
  // themselves for the reference.
  if (m_isToolInstalled) return CPrimitiveToolDynCaliWithJntTrq::inertialCaliDataRecord(states);
  const QzvSensorData* s = states.m_sensorData;
  if (s == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  if (m_inerCount >= m_actJntPos.size())
    return _QZV_ERROR(QZV_FAULT, "more than {} inertia samples", m_actJntPos.size());
  if (!record(m_actJntPos, m_inerCount, s->joint_positions) || !record(m_actJntVel, m_inerCount, s->joint_velocities) ||
      !record(m_inerJntTrq, m_inerCount, s->joint_torques))
    return _QZV_ERROR(QZV_FAULT, "the sensor data do not have {} joints", m_dofs);
  // Advanced only when position, velocity and torque are all stored, so one index names the same
  // instant in the three lists and a partly written entry is not counted.
  ++m_inerCount;
  return QZV_OK;
}

// Runs on the pool and touches nothing but the record, since the macro may be gone by then. The
// files are read into local lists, so a failure leaves the record's lists as they were.
QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::readReferences(ReferenceRead& rec) {
  std::vector<Eigen::VectorXd> com, iner;
  if (readReferenceTorqueFiles(toolCaliFileName(k_comJntTrqNoToolFile), toolCaliFileName(k_inerJntTrqNoToolFile),
                               rec.dofs, &com, &iner) != QZV_OK) {
    rec.failed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "Could not find joint torque without tool installed,Please run PLAN-ToolDynCaliNoTool first.");
  }
  rec.com = std::move(com);
  rec.iner = std::move(iner);
  // Stored last: the release makes both lists visible to the cycle that sees ready set.
  rec.ready.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::writeJntTorWithoutToolToFile() {
  if (jobCancelled()) return QZV_OK;  // the run was left: its reference is not written
  // One set, both files naming this run: a failure leaves the pair of the run before whole.
  const QzvSt st = writeReferenceTorqueFiles(toolCaliFileName(k_comJntTrqNoToolFile), recorded(m_comJntTrq, m_comCount),
                                             toolCaliFileName(k_inerJntTrqNoToolFile),
                                             recorded(m_inerJntTrq, m_inerCount), m_dofs, newReferenceRunId());
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Reached only after both files are written, so a failed write does not end the run as a
  // success.
  finishRun();
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::calcCOMWithJntTrqSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  const std::size_t K = std::min(m_comCount, m_comJntTrq.size());
  if (K == 0) return _QZV_ERROR(QZV_FAULT, "no posture was recorded");
  // Torques are paired by posture index alone, so a different count means that the pairs do not
  // belong together.
  if (m_comJntTrqNoTool.size() != K)
    return _QZV_ERROR(QZV_FAULT, "COM joint torque size with({}) and without({}) tool is not consistant: [{:s}] is "
                      "not the reference of this plan", K, m_comJntTrqNoTool.size(),
                      toolCaliFileName(k_comJntTrqNoToolFile));
  std::vector<Eigen::VectorXd> b;
  std::vector<Eigen::MatrixXd> A;
  for (std::size_t k = 0; k < K; ++k) {
    m_comJntTrq[k] -= m_comJntTrqNoTool[k];
    // Entries 4 to 6 of the torque and the same rows of the regressor are used, so each posture
    // gives three equations for four unknowns: the mass and the mass times each centre coordinate.
    b.emplace_back(m_comJntTrq[k].segment(4, 3));
    A.emplace_back(m_comRegMat[k].block(4, 0, 3, 4));
  }
  Eigen::VectorXd x;
  QzvSt st = OLSSolver(b, A, x);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Asked again because the run may have been left during the solve; its result must not overwrite
  // the parameters.
  if (jobCancelled()) return QZV_OK;
  _QZV_INFO("!!!!!COM res is {},{},{},{}", x[0], x[1], x[2], x[3]);
  // Written as a negated comparison so that NaN is refused too. It also guards the division below.
  if (!(std::abs(x[0]) > 1e-6)) return _QZV_ERROR(QZV_FAULT, "identified mass {} is too small to place a centre", x[0]);
  m_toolDynParams[0] = x[0];
  // The solver yields mass times centre: x = {2, 0.1, 0, 0.3} gives mass 2 and centre (0.05, 0,
  // 0.15).
  for (int i = 0; i < 3; ++i) m_toolDynParams[static_cast<std::size_t>(1 + i)] = x[1 + i] / x[0];
  // Stored after the parameters, so whoever sees it with an acquire load reads the finished
  // values.
  m_comCaliDone.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::calcInertialWithJntTrqSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  // The fit works on copies of the samples: the recordings keep their size for the next run.
  std::vector<Eigen::VectorXd> pos = recorded(m_actJntPos, m_inerCount), vel = recorded(m_actJntVel, m_inerCount),
                               trq = recorded(m_inerJntTrq, m_inerCount);
  const std::size_t K = trq.size();
  if (m_inerJntTrqNoTool.size() != K)
    return _QZV_ERROR(QZV_FAULT, "inertial joint torque size with({}) and without({}) tool is not consistant: [{:s}] "
                      "is not the reference of this plan", K, m_inerJntTrqNoTool.size(),
                      toolCaliFileName(k_inerJntTrqNoToolFile));
  for (std::size_t k = 0; k < K; ++k) trq[k] -= m_inerJntTrqNoTool[k];
  const std::size_t N = vel.size();
  if (N < 3 || pos.size() != N || K != N)
    return _QZV_ERROR(QZV_FAULT, "{} inertia samples ({} torques), at least 3 aligned ones are needed", N, K);
  std::vector<Eigen::VectorXd> acc;
  // A central difference: entry k belongs to sample k + 1. A velocity rising by 0.02 over two
  // samples gives 10.
  for (std::size_t k = 0; k + 2 < N; ++k) acc.push_back((vel[k + 2] - vel[k]) / 0.002);
  // The first and last samples have no acceleration, so they are dropped from the other lists.
  // With N = 5 all four lists then hold samples 1 to 3.
  for (auto* list : {&trq, &pos, &vel}) {
    list->pop_back();
    list->erase(list->begin());
  }
  // All four signals pass the same filter, so that the fit compares quantities smoothed alike.
  for (auto* list : {&acc, &vel, &pos, &trq}) {
    if (jobCancelled()) return QZV_OK;
    QzvSt st = filtfilt(CutoffFreqType::FREQ_15, *list);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return fitInertia(pos, vel, acc, trq, Eigen::Vector3d::Zero(), true);
}

}  // namespace qzv
