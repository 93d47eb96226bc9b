/*
 * Finds the pose of a pin by moving the tool under force feedback, or takes it from the file of an
 * earlier run. In a search, execute shifts the target pose each cycle until side forces are small
 * and the press force is reached, swings it about the axes across the insertion direction, and
 * hands it to the hybrid control task. File reads and writes are pool jobs on records shared with
 * the cycle, where run numbers tell which run a result belongs to. A run starts in enter, which
 * resets the search, and ends in exit, which queues the write of a found pose.
 */
#include "CPrimitivePinLocator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include <Eigen/Geometry>

#include "CTaskPostureBlending.h"
#include "PerfTestSupport.h"
#include "QzvBusyHold.h"
#include "QzvCaliSensorCommon.h"
#include "QzvFileSystem.h"
#include "QzvPtMotionCommon.h"
#include "QzvValueBounds.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {
namespace {

constexpr std::int32_t k_jobPriority = 20;

// The order of the pose writes of the process: each exit that queues one takes the next
// number (lock-free, on the control cycle).
constinit std::atomic<std::uint64_t> g_poseWriteSeq{0};

// The write jobs' side: one write at a time, and the number last written to each file.
struct PoseFileWrites {
  // Held during the file write too, so that comparing the number, writing the file and storing the
  // new number are one step for the jobs.
  std::mutex one;
  std::unordered_map<std::string, std::uint64_t> lastWritten;
};
PoseFileWrites& poseFileWrites() {
  // Never freed: a write job that runs late may still use it while the process ends.
  static PoseFileWrites* const writes = new PoseFileWrites;
  return *writes;
}

// The first record no job holds, or null.
template <class Record, std::size_t N>
Record* freeRecord(std::array<Record, N>& records) {
  // The scan reserves nothing: the caller fills the record and sets busy itself, so only one
  // thread at a time may pick from an array.
  for (Record& r : records) {
    if (!r.busy.load(std::memory_order_acquire)) return &r;
  }
  return nullptr;
}

}  // namespace

CPrimitivePinLocator::CPrimitivePinLocator() : m_files(std::make_shared<FileJobs>()) {
  m_typeName = "PINLOCATOR";
  // A read job gets only its record, so each load record carries the address of the shared number
  // of the wanted run, which readJob checks before it touches the file.
  for (LoadRecord& r : m_files->loads) r.wanted = &m_files->wantedLoad;
}

void CPrimitivePinLocator::MarkLoadDropped::operator()(LoadRecord& r) const noexcept {
  // Only a job that never started counts as dropped. Storing the run number instead of a flag
  // means that a record used again for run 8 does not show a drop of run 7 as its own.
  if (!r.ran) r.dropped.store(r.run, std::memory_order_release);
}

void CPrimitivePinLocator::MarkWriteLost::operator()(WriteRecord& w) const noexcept {
  // writeJob sets ran before anything else and reports its own failures, which leaves this message
  // to jobs that never started.
  if (w.ran) return;
  (void)_QZV_ERROR(QZV_FAULT, "the located pin pose was lost: its write job was dropped, [{:s}] was not written",
                   std::string_view(w.path));
}

// Writes the seven numbers of the pose, each followed by a space. The last space matters:
// readPoseFile takes a text without it as cut off. The stream's default precision keeps six
// significant digits, so 0.1234567 is stored as 0.123457.
std::string CPrimitivePinLocator::poseText(const QzvFrame& pose) {
  std::ostringstream os;
  const auto v = pose.getPoseVec();
  for (int i = 0; i < 7; ++i) os << v[i] << ' ';
  return os.str();
}

// Reads three position values and then four rotation values. The result is built in a local frame
// and copied out at the end, so the caller's pose is unchanged when any check fails.
QzvSt CPrimitivePinLocator::parsePoseText(const std::string& text, QzvFrame* pose) {
  std::istringstream is(text);
  Vector7d v;
  for (int i = 0; i < 7; ++i) {
    // On failure i is the count of good numbers before the bad one: the text "1 2 x" stops with i
    // = 2, which the message reports.
    if (!(is >> v[i]) || !std::isfinite(v[i])) {
      return _QZV_ERROR_UI(QZV_FAULT, "the previous location calibration file holds {:d} of 7 numbers, please run "
                                      "calibration again.", i);
    }
  }
  // The sleeve is where the arm reached it: a pose beyond the workspace is a wrong file.
  if (!bounds::workspacePosition(v.head<3>())) {
    return _QZV_ERROR_UI(QZV_FAULT, "the previous location calibration file holds the position ({}, {}, {}) beyond {} m, "
                                    "please run calibration again.", v[0], v[1], v[2], bounds::k_maxWorkspaceDistance);
  }
  QzvFrame located;
  if (!located.setUnitRotVec(v.segment<4>(3))) {
    return _QZV_ERROR_UI(QZV_FAULT, "the previous location calibration file holds no orientation: ({}, {}, {}, {}) is "
                                    "not a unit quaternion, please run calibration again.", v[3], v[4], v[5], v[6]);
  }
  located.m_pos = v.head<3>();
  *pose = located;
  return QZV_OK;
}

// Checks the shape of the whole file before parsePoseText checks the values, since that one stops
// after seven numbers and would not notice an eighth. For a last number 0.707 cut to 0.7 the field
// count is still seven, and only the missing space at the end gives the cut away.
QzvSt CPrimitivePinLocator::readPoseFile(const std::string& path, QzvFrame* pose) {
  std::string text, why;
  if (filesystem::_ReadNamedFile(path, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR_UI(QZV_FAULT, "Could not find previous location calibration file [{:s}]: {:s}; please run "
                                    "calibration again.", path, why);
  }
  // Every number is followed by a space: a file that ends inside a number was cut,
  // and its last number (a part of the rotation) would read as another.
  if (text.empty() || !std::isspace(static_cast<unsigned char>(text.back()))) {
    return _QZV_ERROR_UI(QZV_FAULT, "the previous location calibration file [{:s}] is not whole: it ends inside a "
                                    "number, please run calibration again.", path);
  }
  std::istringstream words(text);
  std::string word;
  int count = 0;
  while (words >> word) ++count;
  if (count != 7) {
    return _QZV_ERROR_UI(QZV_FAULT, "the previous location calibration file [{:s}] holds {:d} fields, not the 7 of a "
                                    "pose, please run calibration again.", path, count);
  }
  if (parsePoseText(text, pose) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "the previous location calibration file [{:s}] is refused", path);
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::updateInputParams() {
  // The inputs are found and read in place: the entry runs on the control cycle.
  std::string_view dir;
  QzvSt st = readTextInput(m_inputParams, "insertDir", &dir);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (dir == "X") {
    m_insertDir = Eigen::Vector3d::UnitX();
  } else if (dir == "Y") {
    m_insertDir = Eigen::Vector3d::UnitY();
  } else if (dir == "Z") {
    m_insertDir = Eigen::Vector3d::UnitZ();
  } else {
    return _QZV_ERROR_UI(QZV_FAULT, "insert direction shoule be X, Y or Z");
  }
  if ((st = readInput(m_inputParams, "targetForce", &m_targetForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "safetyForce", &m_safetyForce)) != QZV_OK) return _QZV_ERROR(st);
  double deg = 0.0;
  if ((st = readInput(m_inputParams, "rotationAng", &deg)) != QZV_OK) return _QZV_ERROR(st);
  // Degrees to radians: an input of 90 gives about 1.5708. The search compares its angles with
  // this limit in radians.
  m_rotationLimit = deg * 0.017453292519943295;
  if ((st = readInput(m_inputParams, "usePreviousResult", &m_usePreviousResult)) != QZV_OK) return _QZV_ERROR(st);
  for (double v : {m_targetForce, m_safetyForce, m_rotationLimit}) {
    if (!std::isfinite(v) || v < 0.0) return _QZV_ERROR(QZV_FAULT, "force limits and rotation angle must not be negative");
  }
  const QzvRobotData* rd = m_controller ? m_controller->getRobotData() : nullptr;
  if (rd == nullptr) return _QZV_ERROR(QZV_FAULT, "no robot data");
  // The file's path, in the primitive's own buffer (the entry runs on the control cycle).
  const calisensor::CalibrationDirParts folder = calisensor::calibrationDirParts(*rd);
  const std::string_view name = k_fileName;
  const std::size_t chars = folder.base.size() + folder.sub.size() + name.size();
  // The terminating zero comes on top of these characters, so the buffer needs one place more than
  // k_maxPathChars.
  if (chars > k_maxPathChars) {
    return _QZV_ERROR(QZV_FAULT, "the location calibration file path in [{:s}] has {:d} characters, more than {:d}",
                      folder.base, chars, k_maxPathChars);
  }
  char* end = std::copy(folder.base.begin(), folder.base.end(), m_filePath);
  end = std::copy(folder.sub.begin(), folder.sub.end(), end);
  end = std::copy(name.begin(), name.end(), end);
  *end = '\0';
  m_filePathChars = chars;
  // A new run number makes results still arriving from jobs of earlier runs fail the comparisons
  // in updateStateParams. The path above has to be complete before queueLoad below, which copies
  // it into the record.
  ++m_run;
  m_located.store(false, std::memory_order_release);
  m_loadedAligned.store(false, std::memory_order_release);
  m_load = nullptr;
  m_loadFailureReported = false;
  // A read of an earlier run that has not run yet is no longer wanted.
  m_files->wantedLoad.store(0, std::memory_order_release);
  if (m_usePreviousResult && (st = queueLoad()) != QZV_OK) return _QZV_ERROR(st);
  const std::string& model = rd->robot_name;
  // Two of the robot models search with the slower rotation speed; the value is fixed here for the
  // whole run.
  m_rotSpeedUsed = (model == QzvRobotModelName[3] || model == QzvRobotModelName[4]) ? k_rotSpeedSlow : k_rotSpeed;
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::queueLoad() {
  FileJobs& files = *m_files;
  LoadRecord* const r = freeRecord(files.loads);
  if (r == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the previous location calibration file is not read: the reads of {:d} earlier "
                                 "runs are still pending", k_fileJobRecords);
  }
  // The record is filled before busy is set, and busy is set before the job is queued. The job may
  // finish before enqueueJob returns, and a busy flag set after that would never be cleared.
  r->run = m_run;
  r->ran = false;
  std::memcpy(r->path, m_filePath, m_filePathChars + 1);
  r->busy.store(true, std::memory_order_release);
  files.wantedLoad.store(m_run, std::memory_order_release);
  m_load = r;
  // The hold frees the record when the pool is done with the job, run or dropped (a
  // dropped read fails its run), and keeps the records while the job lives.
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
      [hold = SharedBusyHold<LoadRecord, MarkLoadDropped>(std::shared_ptr<LoadRecord>(m_files, r))]() -> QzvSt {
        // The shared pointer in the hold points at one record but shares ownership of the whole
        // FileJobs object, so the job can use the record, and the wanted number it refers to, even
        // after the primitive is gone.
        return readJob(*hold);
      },
      "readLocationFromFile", k_jobPriority);
  if (st != QZV_OK) {
    // With no job there is nothing to poll, so updateStateParams must not watch this record.
    m_load = nullptr;
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::readJob(LoadRecord& r) {
  // Set first, so that a job that skips its work or fails on the file is not also marked as
  // dropped.
  r.ran = true;
  // The run that queued it has ended, or the primitive was entered again: nothing waits for it.
  if (r.wanted->load(std::memory_order_acquire) != r.run) return QZV_OK;
  QzvFrame pose;
  if (readPoseFile(std::string(r.path), &pose) != QZV_OK) return QZV_FAULT;
  r.pose = pose;
  _QZV_INFO("import location sleeve pose.");
  // The pose is stored before this release. The cycle reads the pose only after it has seen its
  // own run number here with acquire, so it never gets a half-copied one. A refused file leaves
  // loaded as it was.
  r.loaded.store(r.run, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::queueWrite() {
  WriteRecord* const w = freeRecord(m_files->writes);
  if (w == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the located pin pose is not written: the writes of {:d} earlier runs are still "
                                 "pending", k_fileJobRecords);
  }
  // Numbers are given in the order the runs exit, not in the order the pool runs the jobs. The
  // first is 1, above the 0 that a path not yet written has in the map.
  w->seq = g_poseWriteSeq.fetch_add(1, std::memory_order_acq_rel) + 1;
  w->ran = false;
  std::memcpy(w->path, m_filePath, m_filePathChars + 1);
  w->pose = m_locatedPose;
  w->busy.store(true, std::memory_order_release);
  // The hold frees the record when the pool is done with the job; a dropped write is reported lost.
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
      [hold = SharedBusyHold<WriteRecord, MarkWriteLost>(std::shared_ptr<WriteRecord>(m_files, w))]() -> QzvSt {
        return writeJob(*hold);
      },
      "writeLocationToFile", k_jobPriority);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::writeJob(WriteRecord& w) {
  w.ran = true;
  const std::string path(w.path);
  const std::string text = poseText(w.pose);
  PoseFileWrites& writes = poseFileWrites();
  const std::lock_guard<std::mutex> one(writes.one);
  std::uint64_t& last = writes.lastWritten[path];
  // If runs 4 and 5 write the same file and job 5 goes first, last is 5 and job 4 ends here,
  // leaving the newer pose in place.
  if (last > w.seq) {
    _QZV_INFO("the located pin pose of an earlier run is not written: [{:s}] already holds a later run's", path);
    return QZV_OK;
  }
  // Through a temporary file renamed over the old one: a reader never sees a part of the pose.
  if (filesystem::_WriteFileAtomic(path, text) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to write [{:s}]", path);
  // Stored only after a successful write: when the newer write fails, an older one still waiting
  // may fill the file.
  last = w.seq;
  _QZV_INFO("Output PinLocation pose");
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_aligned = m_rotationStarted = m_secondPass = false;
  for (int i = 0; i < 3; ++i) {
    // The sign is the turning direction of an axis, and 0 means the axis is finished. Inserting
    // along Z gives (1, 1, 0), so X and Y are searched and the insertion axis is left out from the
    // start.
    m_rotSign[i] = 1 - static_cast<int>(m_insertDir[i]);
    m_reversals[i] = 0;
    m_angle[i] = m_lastReversalAngle[i] = m_range[i] = 0.0;
  }
  for (int i = 0; i < 6; ++i) {
    m_forceSelection[i] = 0;
    m_wrenchTarget[i] = 0.0;
  }
  QzvDynamicsBase* dyn = m_controller->getDynamics();
  // The search moves on from the pose the tool has now, and the task goals below are the present
  // flange pose and joint positions, so entering the primitive asks for no jump.
  m_targetPose = dyn->m_tcpPose;
  m_hybridTask = dynamic_cast<CTaskHybridCtrl*>(getControlTask("HybridCtrl"));
  if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the hybrid control task HybridCtrl");
  m_hybridTask->m_taskFrame.m_rot = dyn->m_tcpInFlange.m_rot;
  m_hybridTask->m_taskFrame.m_pos.setZero();
  m_hybridTask->m_pluckerReady = false;
  m_hybridTask->m_desiredWrench.setZero();
  m_hybridTask->m_contactForceThreshold = 2.0;
  m_hybridTask->m_goalPos = dyn->m_flangePose.m_pos;
  m_hybridTask->m_goalQuat = dyn->m_flangePose.getQuatVec();
  m_hybridTask->m_goalLinVel.setZero();
  m_hybridTask->m_goalAngVel.setZero();
  m_hybridTask->m_forceSelection.setZero();
  auto* posture = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find Task Posture Control.");
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

// Moves the target sideways in the direction of the measured force and forward along the insertion
// axis until the press force is reached. Forces are turned into the tool frame first, because the
// insertion direction and the steps are given there. Alignment is judged anew in each call and can
// be lost again.
QzvSt CPrimitivePinLocator::positionAlignment(const QzvStateSet& states) {
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  const Eigen::Matrix3d& Rtcp = dyn->m_tcpPose.m_rot;
  const Eigen::Vector3d F = Rtcp.transpose() * states.m_obvStateData->ext_wrench.head<3>();
  if (F.norm() > m_safetyForce) {
    if (!m_terminated) _QZV_WARNING_UI("Reach safety contact force, primitive is terminated");
    m_terminated = true;
  }
  m_aligned = true;
  Eigen::Vector3d step = Eigen::Vector3d::Zero();
  for (int i = 0; i < 3; ++i) {
    if (m_insertDir[i] != 0.0) continue;
    if (std::fabs(F[i]) > k_lateralDeadband) {
      m_aligned = false;
      // Only the force above the deadband counts: an excess of 2 gives 0.01 and an excess of 4 or
      // more gives the cap of 0.02, which the last factor turns into a step of 0.00002 per cycle.
      step[i] = std::min((std::fabs(F[i]) - k_lateralDeadband) * 0.005, 0.02) * (F[i] > 0 ? 1.0 : -1.0) * 0.001;
    }
  }
  m_targetPose.m_pos += m_targetPose.m_rot * step;
  if (std::fabs(m_insertDir.dot(F)) < m_targetForce) {
    m_aligned = false;
    m_targetPose.m_pos += m_targetPose.m_rot * (0.00005 * m_insertDir);
  } else {
    // The selection stays on once the press force has been reached, even if the force falls again;
    // enter is what clears it. For insertion along Z this sets index 5.
    for (int i = 0; i < 3; ++i) m_forceSelection[3 + i] = static_cast<std::int32_t>(m_insertDir[i]);
  }
  return QZV_OK;
}

// Centres the tool about one axis at a time, lowest index first. The tool turns until a moment
// opposes it or the limit is passed, reverses, does the same on the other side, and then goes back
// half the range. Alignment is needed only to start; after that the search goes on even when
// alignment is lost for a while.
QzvSt CPrimitivePinLocator::rotationSearch(const QzvStateSet& states) {
  if (!m_rotationStarted) {
    if (!m_aligned) return QZV_OK;
    m_rotationStarted = true;
  }
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  const Eigen::Vector3d M = dyn->m_tcpPose.m_rot.transpose() * states.m_obvStateData->ext_wrench.tail<3>();
  int active = -1;
  for (int i = 0; i < 3; ++i) {
    if (m_rotSign[i] == 0) continue;
    // With reversals at 3 and then at -5 degrees the range is 8, so the axis is finished when the
    // angle has come back more than 4 from -5, just past the middle at -1. The next axis is then
    // taken in the same cycle.
    if (m_reversals[i] >= 2 && std::fabs(m_angle[i] - m_lastReversalAngle[i]) > 0.5 * m_range[i]) {
      m_rotSign[i] = 0;
      continue;
    }
    active = i;
    break;
  }
  double step = 0.0;
  if (active >= 0) {
    const int i = active;
    // The moment counts as contact only when it acts against the turning direction. After a
    // reversal the same moment has the other relation to the sign, so the tool can leave the
    // contact without reversing again.
    const bool contact = M[i] * m_rotSign[i] < -k_contactMoment;
    if (contact || m_rotSign[i] * m_angle[i] > m_rotationLimit) {
      m_range[i] = std::fabs(m_angle[i] - m_lastReversalAngle[i]);
      ++m_reversals[i];
      m_lastReversalAngle[i] = m_angle[i];
      m_rotSign[i] = -m_rotSign[i];
    }
    step = m_rotSign[i] * m_rotSpeedUsed * k_ptCycleTime;
  }
  if (m_rotSign[0] == 0 && m_rotSign[1] == 0 && m_rotSign[2] == 0) {
    if (m_secondPass) {
      m_located.store(true, std::memory_order_release);
    } else {
      // The first pass centred each axis while the others were still off, so the pass is repeated
      // once. The angles restart at zero, which makes the rotation limit count from the
      // orientation the first pass found.
      m_secondPass = true;
      for (int i = 0; i < 3; ++i) {
        m_rotSign[i] = 1 - static_cast<int>(m_insertDir[i]);
        m_reversals[i] = 0;
        m_lastReversalAngle[i] = m_range[i] = m_angle[i] = 0.0;
      }
    }
  }
  if (active >= 0 && step != 0.0) {
    m_angle[active] += step;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(step, Eigen::Vector3d::Unit(active)).toRotationMatrix();
    // Multiplying on the right turns about the tool's own axis, and the target position stays
    // where it is.
    m_targetPose.m_rot = m_targetPose.m_rot * R;
  }
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_usePreviousResult) return QZV_OK;
  if (states.m_obvStateData == nullptr || states.m_sensorData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no observer or sensor data");
  }
  QzvSt st = positionAlignment(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = rotationSearch(states)) != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  // The target is a tool pose but the task steers the flange. Since tool = flange * tcpInFlange,
  // the inverse of the tool offset gives the flange goal.
  const QzvFrame flange = m_targetPose * dyn->m_tcpInFlange.inverse();
  m_hybridTask->m_goalPos = flange.m_pos;
  m_hybridTask->m_goalQuat = flange.getQuatVec();
  m_hybridTask->m_pluckerReady = false;
  for (int i = 0; i < 6; ++i) m_hybridTask->m_forceSelection[i] = m_forceSelection[i] != 0 ? 1.0 : 0.0;
  m_controller->m_refPose = m_targetPose;
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::updateStateParams(const QzvStateSet&, QzvCmdSet*) {
  // Once the pose is taken over, the record is not looked at again. Both run comparisons are
  // needed because a record keeps the numbers of the runs that used it before.
  if (m_load != nullptr && !located()) {
    // The record's pose is the job's until it reports this run's load.
    if (m_load->loaded.load(std::memory_order_acquire) == m_run) {
      m_locatedPose = m_load->pose;
      m_loadedAligned.store(true, std::memory_order_release);
      m_located.store(true, std::memory_order_release);
    } else if (!m_loadFailureReported && m_load->dropped.load(std::memory_order_acquire) == m_run) {
      m_loadFailureReported = true;
      (void)_QZV_ERROR_UI(QZV_FAULT, "the previous location calibration file was not read: its job was dropped, "
                                     "please run calibration again.");
    }
  }
  const bool finish = aligned() && located();
  // Refreshed in each cycle that counts as finished, so the pose output and written at exit is the
  // measured tool pose of the last such cycle, not the commanded target.
  if (finish && !m_usePreviousResult) m_locatedPose = m_controller->getDynamics()->m_tcpPose;
  const QzvSt st = setStateData("locateFinish", &finish);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::updateOutputParams() {
  QzvSt st = CPrimitiveBase::updateOutputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  QzvCoordinate c;
  c.frame = m_locatedPose;
  c.coordType = CoordinateType::WORLD;
  c.coordRef = k_worldOrigin;
  if ((st = setOutputData("locationPose", &c)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePinLocator::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_files->wantedLoad.store(0, std::memory_order_release);  // a read still to run is no longer wanted
  // A write that cannot be queued fails the exit, but the base's exit still restores what
  // the run changed (its LED, its gravity scaling).
  const QzvSt written = m_aligned && located() && !m_usePreviousResult ? queueWrite() : QZV_OK;
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  // Both steps have run by now; if both failed, the failed write is the one returned.
  if (written != QZV_OK) return _QZV_ERROR(written);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
