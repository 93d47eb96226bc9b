/*
 * Runs a camera calibration as a stage machine: the arm moves to a pose, holds still, a trigger
 * with the current poses goes to the AI computer, and after the last pose the result is fetched,
 * checked and written to a record. enter checks the preconditions, claims a set-up record and
 * queues setupJob; checkTermination then advances the stages, one step per call, and exit closes
 * the dialogue. Slow work runs as jobs of m_jobs, which work on records filled beforehand and
 * marked busy until the job is gone. Runs are numbered by m_run, and m_liveRun holds the number of
 * the current run or 0, so that late jobs and replies of an earlier run can be told apart.
 */
#include "CPrimitiveCaliCamBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "CPrimitiveHold.h"
#include "CaliCamera.h"
#include "CaliCameraClient.h"
#include "QzvBusyHold.h"
#include "QzvCaliSensorCommon.h"
#include "QzvCommData.h"
#include "QzvProtoPose.h"
#include "QzvExcerpt.h"
#include "QzvValueBounds.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTimeSyncP2P.h"
#include "QzvTimeUtilities.h"

namespace qzv {

namespace {
// Waiting stages log when the cycle counter is a multiple of this, so the first message of a wait
// can come anywhere within its first 500 cycles.
constexpr std::int32_t k_waitLogCycles = 500;

// Only the two fault values count as a refusal; a reply with any other value lets the calibration
// go on.
bool refused(const proto_ai_cmds::ReturnValue& r) {
  return r.return_value() == proto_ai_cmds::FAULT || r.return_value() == proto_ai_cmds::CRITICAL_FAULT;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new stage lacks a name; a value outside
// the enumeration falls through to UNKNOWN.
const char* CPrimitiveCaliCamBase::stageName(Stage s) {
  switch (s) {
    case Stage::ENTER_CALI: return "ENTER_CALI";
    case Stage::MOVE_CHECK: return "MOVE_CHECK";
    case Stage::MOVE_CAM: return "MOVE_CAM";
    case Stage::ON_HOLD: return "ON_HOLD";
    case Stage::WAIT_FOR_RESPONSE: return "WAIT_FOR_RESPONSE";
    case Stage::WAIT_FOR_CALI_RESULT: return "WAIT_FOR_CALI_RESULT";
    case Stage::TERMINATE: return "TERMINATE";
  }
  return "UNKNOWN";
}

CPrimitiveCaliCamBase::CPrimitiveCaliCamBase() {
  // Room for the names an entry copies, so that the copy never allocates there.
  for (SetupRecord& r : m_setups) {
    r.camId.reserve(k_nameRoom);
    // The outcome word has its own shared allocation because the callback handed to the client
    // keeps a reference to it and may post after the record has been given back.
    r.outcome = std::make_shared<std::atomic<std::uint64_t>>(0);
  }
  for (ResultRecord& r : m_results) {
    r.name.reserve(k_nameRoom);
    r.camId.reserve(k_nameRoom);
  }
}

CPrimitiveCaliCamBase::~CPrimitiveCaliCamBase() { retireJobs(); }

// The live run is cleared before the wait, so that a set-up job that has not started yet returns
// at once instead of generating poses. The wait itself is needed because the queued lambdas
// capture `this`.
void CPrimitiveCaliCamBase::retireJobs() {
  m_liveRun->store(0, std::memory_order_release);  // jobs still to run post nothing
  if (!m_jobs.waitIdle()) _QZV_ERROR(QZV_FAULT, "camera calibration jobs still running at destruction");
}

QzvSt CPrimitiveCaliCamBase::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                  QzvLEDController* led) {
  QzvSt st = CPrimitiveMacro::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // A client that already exists is kept, so an address chosen through useAiAddress before init is
  // not replaced by the configured one.
  if (!m_client && (st = useAiAddress(std::string())) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// An empty address selects the configured one. The client is exchanged only when the address
// differs, so repeating the call with the same address keeps the client together with the state of
// its calls.
QzvSt CPrimitiveCaliCamBase::useAiAddress(const std::string& address) {
  const std::string addr = address.empty() ? QzvCommData::getInstance()->getPathRaw(QzvCommId::ConsoleGrpc) : address;
  // As a wrong address, a missing one shows up as failing calls.
  if (addr.empty()) _QZV_WARNING("no address of the AI computer is configured: camera calibration calls will fail");
  if (m_client && m_client->m_address == addr) return QZV_OK;
  // The jobs of earlier runs hold the old client until they end.
  m_client = std::make_shared<CaliCameraClient>(addr);
  return QZV_OK;
}

// Formats into the caller's buffer without allocating; the returned view is valid only as long as
// that buffer.
std::string_view CPrimitiveCaliCamBase::poseText(const QzvFrame& pose, PoseTextBuf& buf) {
  const Eigen::Vector3d e = pose.getEulerAngleZYX();
  const auto r = fmt::format_to_n(buf.data(), buf.size(), "translation = {:f} {:f} {:f}, EulerAngleZYX (rad) = {:f} {:f} {:f}",
                                  pose.m_pos.x(), pose.m_pos.y(), pose.m_pos.z(), e.x(), e.y(), e.z());
  // format_to_n reports the length the whole text would have had, which can exceed the buffer, so
  // the view is cut to what was really written.
  return std::string_view(buf.data(), std::min(r.size, buf.size()));
}

// Until the set-up is ready the job may still be filling the vector, so callers get a static empty
// list instead of a reference to it.
const std::vector<QzvCoordinate>& CPrimitiveCaliCamBase::caliPoses() const {
  static const std::vector<QzvCoordinate> k_none;
  return caliPosesReady() ? m_setup->poses : k_none;
}

// The outcome word holds the run number above two low bits that give the state. Run 5 starts as 5
// << 2 = 20, meaning pending, and ready or failed is or-ed into the low bits. A word that carries
// another run's number reads as 0, the same as pending. The acquire load pairs with the posting
// side, so the poses are visible once the state says ready.
std::uint64_t CPrimitiveCaliCamBase::setupOutcome() const {
  if (m_setup == nullptr) return 0;
  const std::uint64_t o = m_setup->outcome->load(std::memory_order_acquire);
  return (o >> 2) == m_run ? (o & 3u) : 0;
}

bool CPrimitiveCaliCamBase::caliPosesReady() const { return setupOutcome() == k_setupReady; }
bool CPrimitiveCaliCamBase::setupFailed() const { return setupOutcome() == k_setupFailed; }

QzvSt CPrimitiveCaliCamBase::readCamId() {
  QzvSt st = m_inputParams.getData("camId", &m_camIdName);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("\t camera id: {}", excerpt(m_camIdName));
  const std::int32_t slot = _FindNameSlot(QzvCameraIdName, m_camIdName);
  // UNKNOWN marks the end of the usable ids, so it is refused like a name that is not found. The
  // index is then set to UNKNOWN, so that the index of an earlier, valid parameter set cannot be
  // used by mistake.
  if (slot < 0 || slot >= static_cast<std::int32_t>(QzvCameraId::UNKNOWN)) {
    m_camIndex = static_cast<std::int32_t>(QzvCameraId::UNKNOWN);
    return _QZV_ERROR_UI(QZV_FAULT, "camera id [{:s}] is not one of CAMID_0 .. CAMID_7", excerpt(m_camIdName));
  }
  m_camIndex = slot;
  // This becomes the name of the written record, for example cali_CAMID_3.
  m_caliFilePrefix = "cali_" + m_camIdName;
  return QZV_OK;
}

// Ends the run: with m_terminated set, later calls of checkTermination return at its top. The text
// is passed as an argument, not as the format string, because it may come from the peer and
// contain braces.
QzvSt CPrimitiveCaliCamBase::fail(std::string_view what) {
  m_terminated = true;
  return _QZV_ERROR(QZV_FAULT, "{:s}", what);
}

// Everything that can refuse the run is checked before a record is claimed and m_run is advanced.
// The arm stays in Hold while the set-up job works, since checkTermination starts no move before
// the poses are ready.
QzvSt CPrimitiveCaliCamBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Whatever happens next, the earlier run's jobs that are still to post post nothing.
  m_liveRun->store(0, std::memory_order_release);
  // With no set-up record the outcome reads as pending and caliPoses is empty, so a refused entry
  // does not expose the poses of the run before.
  m_setup = nullptr;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (dynamic_cast<CPrimitiveHold*>(getPrimitive("Hold")) == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the camera calibration needs a sub-primitive Hold of the hold type");
  }
  if ((st = transit("Hold", states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  // Refused before the set-up job opens a dialogue with the AI computer.
  if ((st = checkParentLink()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = findMovePrimitive()) != QZV_OK) return _QZV_ERROR(st);
  if (!m_client) return _QZV_ERROR(QZV_FAULT, "the camera calibration has no client of the AI computer (not initialised)");
  SetupRecord* rec = nullptr;
  // A job of an earlier run may still own its record, so the new run takes a free one rather than
  // waiting for it; when none is free the entry is refused.
  for (SetupRecord& r : m_setups) {
    if (!r.busy.load(std::memory_order_acquire)) {
      rec = &r;
      break;
    }
  }
  if (rec == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "camera calibration entered again while {:d} earlier set-ups are still to end",
                      k_setupRecords);
  }
  // Numbers start at 1, which leaves 0 free to mean that no run is live.
  const std::uint32_t run = ++m_run;
  rec->run = run;
  // The job works on copies, so a later change of the input parameters does not reach a set-up
  // that is already queued.
  rec->inputs = m_poseInputs;
  rec->waitFeedback = m_ifWaitFeedback;
  rec->caliType = m_caliType;
  // Clipped to the capacity reserved in the constructor, so that the assignment does not allocate.
  rec->camId.assign(m_camIdName, 0, std::min(m_camIdName.size(), k_nameRoom));
  // Marks the set-up as pending for this run and wipes the outcome the record still carries from
  // its last use.
  rec->outcome->store(static_cast<std::uint64_t>(run) << 2, std::memory_order_relaxed);
  rec->busy.store(true, std::memory_order_release);
  m_setup = rec;
  m_totalPoseNum = 0;
  m_poseIndex = 0;
  m_nextPose = 0;
  m_motionStage = Stage::ENTER_CALI;
  m_cycleCounter = 0;
  m_stageTime = 0.0;
  // Must come before the enqueue: setupJob returns without posting an outcome when its run is not
  // live, and the run would then wait until the set-up timeout.
  m_liveRun->store(run, std::memory_order_release);
  // The record is free again once the pool is done with the job, run or dropped.
  st = m_jobs.enqueue(
      "CPrimitiveCaliCamBase-enter",
      [this, hold = BusyHold<SetupRecord>(rec), client = m_client]() -> QzvSt { return setupJob(*hold, *client); },
      19);
  if (st != QZV_OK) {
    m_setup = nullptr;
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Runs in the pool: generates the poses, then asks the client to open the dialogue. The outcome
// becomes failed here, or ready through the callback given to the client; a job whose run is
// already over posts neither, as nobody waits for it.
QzvSt CPrimitiveCaliCamBase::setupJob(SetupRecord& rec, CaliCameraClient& client) {
  const std::uint32_t run = rec.run;
  if (!live(run)) return QZV_OK;  // its run is over: nothing to prepare
  const std::shared_ptr<std::atomic<std::uint64_t>> outcome = rec.outcome;
  // A plain store is enough here: the job still holds the record, so no later run can have claimed
  // it and changed the word.
  auto failed = [&] { outcome->store((static_cast<std::uint64_t>(run) << 2) | k_setupFailed, std::memory_order_release); };
  rec.poses.clear();
  QzvSt st = generateCaliPoses(rec.inputs, &rec.poses);
  if (st != QZV_OK) {
    failed();
    return _QZV_ERROR(st);
  }
  // An empty list counts as a failure, otherwise the stage machine would ask for a result without
  // having sent a single sample.
  if (rec.poses.empty()) {
    failed();
    return _QZV_ERROR_UI(QZV_FAULT, "no camera calibration pose was generated");
  }
  proto_ai_cmds::CaliCameraInitInfo info;
  info.set_type(rec.caliType);
  info.set_camera_id(rec.camId);
  info.set_total_count(static_cast<std::int32_t>(rec.poses.size()));
  // The poses are the run's once the client has posted its enter (or refused it). The record
  // may be claimed by a later run by then: only the outcome of this run is replaced.
  auto opened = [outcome, run] {
    // The exchange succeeds only while the word is still this run's pending value. Run 5 expects
    // 20; if run 6 has claimed the record meanwhile the word is 24 and stays as it is, and an
    // outcome already posted as failed is kept too.
    std::uint64_t pending = static_cast<std::uint64_t>(run) << 2;
    (void)outcome->compare_exchange_strong(pending, pending | k_setupReady, std::memory_order_acq_rel);
  };
  st = client.open(run, m_liveRun, rec.waitFeedback, std::move(info), std::move(opened));
  if (st != QZV_OK) {
    failed();
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// A close that cannot be queued is only logged; the macro's own exit runs in any case, and its
// status is the one returned.
QzvSt CPrimitiveCaliCamBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const std::uint32_t run = m_run;
  m_liveRun->store(0, std::memory_order_release);  // the run's calls still to be sent are not sent
  // A run number of 0 means that no entry has got as far as claiming a record, so there is no
  // dialogue to close.
  if (m_client && run > 0) {
    // The client closes the run's dialogue if it was opened, in its order of calls.
    const QzvSt st = m_jobs.enqueue("CaliCamera-exit", [client = m_client, run]() -> QzvSt { return client->close(run); }, -1);
    // The dialogue stays open: the next run's set-up sends its exit before its own enter.
    if (st != QZV_OK) _QZV_WARNING("CaliCamera: exit not sent");
  }
  const QzvSt st = CPrimitiveMacro::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Looks for a failed call of this run and ends the calibration with its reason. Enter and
// getResult are tagged with index 0 and a trigger with its pose index, so a failure left over from
// another run or an earlier pose does not match. Without feedback the calls are not watched at
// all.
QzvSt CPrimitiveCaliCamBase::checkFailedCalls() {
  if (!m_ifWaitFeedback) return QZV_OK;
  const char* what = nullptr;
  std::string_view why;  // the record's reason, in its own fixed buffer
  const std::uint64_t tag0 = CaliCameraClient::tag(m_run, 0);
  const std::uint64_t tagTrigger = CaliCameraClient::tag(m_run, static_cast<std::uint32_t>(m_poseIndex));
  if (m_client->m_enter->stateFor(tag0) == CALL_FAILED) {
    what = "Timeout: CaliCamera: enter";
    why = m_client->m_enter->failure();
  } else if (m_client->m_getResult->stateFor(tag0) == CALL_FAILED) {
    what = "Timeout: CaliCamera: getResult";
    why = m_client->m_getResult->failure();
  } else if (m_poseIndex > 0 && m_client->m_trigger->stateFor(tagTrigger) == CALL_FAILED) {
    what = "Timeout: CaliCamera: trigger";
    why = m_client->m_trigger->failure();
  }
  if (what == nullptr) return QZV_OK;
  _QZV_WARNING("{:s}", what);
  _QZV_INFO_UI("{:s}", what);
  // The calibration fails with the reason of the call: an error status with
  // the peer's message, or a reply that could not be read.
  return fail(why.empty() ? std::string_view(what) : why);
}

// Takes a snapshot of the camera, end link and TCP poses and the time in the calling cycle, and
// leaves building and sending the request to a job. Reading them in the job would pair the sample
// with whatever the state is when the pool gets to it.
QzvSt CPrimitiveCaliCamBase::postTrigger(const QzvStateSet& states) {
  const QzvObvStateData* obv = states.m_obvStateData;
  // The index from the camera id is checked against the poses the observer delivers, because a
  // valid id does not mean that this camera is present.
  if (obv == nullptr || m_camIndex < 0 || static_cast<std::size_t>(m_camIndex) >= obv->camera_poses.size()) {
    return fail("the observer reports no pose of the camera being calibrated");
  }
  TriggerRecord* rec = nullptr;
  for (TriggerRecord& r : m_triggers) {
    if (!r.busy.load(std::memory_order_acquire)) {
      rec = &r;
      break;
    }
  }
  if (rec == nullptr) return fail("the camera calibration trigger could not be queued: earlier ones are still to be sent");
  // Samples count from 1: with 25 poses the indices sent are 1 to 25, each with a total of 25. The
  // index is advanced only once a record is free, and WAIT_FOR_RESPONSE uses the same value to
  // find the reply.
  ++m_poseIndex;
  // Starts the time limit for a trigger that stays idle because its job has not handed it over.
  m_stageTime = m_ptTime;
  rec->run = m_run;
  rec->total = m_totalPoseNum;
  rec->index = m_poseIndex;
  rec->cam = obv->camera_poses[static_cast<std::size_t>(m_camIndex)];
  rec->endLink = obv->end_link_pose;
  rec->tcp = obv->tcp_pose;
  rec->time = Singleton<QzvTimeSyncP2P>::instance()->makeTimestamp();
  // Set after the fields are filled and before the enqueue; from here on the record belongs to the
  // job until its BusyHold is gone.
  rec->busy.store(true, std::memory_order_release);
  const QzvSt st = m_jobs.enqueue("CaliCamera-trigger", [this, hold = BusyHold<TriggerRecord>(rec), client = m_client]() -> QzvSt {
    // Built for a run that may be over by now: the client sends it only while the run is live.
    const TriggerRecord& t = *hold;
    proto_ai_cmds::CaliCameraRequest req;
    req.set_total_count(t.total);
    req.set_cur_index(t.index);
    _QzvFrameToProtoPose(t.cam, req.mutable_cam_rgb_pose());
    _QzvFrameToProtoPose(t.endLink, req.mutable_end_link_pose());
    _QzvFrameToProtoPose(t.tcp, req.mutable_tcp_pose());
    req.set_time(t.time);
    const QzvSt handed = client->trigger(t.run, m_liveRun, std::move(req));
    // Notes the refusal under the tag that the stage machine polls for this sample, since the
    // status returned by the job does not reach checkTermination.
    if (handed != QZV_OK) client->m_trigger->refuse(CaliCameraClient::tag(t.run, static_cast<std::uint32_t>(t.index)),
                                                    "RPC by [CaliCamera.trigger] not posted: the client takes no call");
    return handed;
  }, -1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The run number is captured by value, because m_run may already belong to a later run when the
// job starts. The time limit for an idle call is restarted as in postTrigger.
QzvSt CPrimitiveCaliCamBase::postGetResult() {
  m_stageTime = m_ptTime;
  const QzvSt st = m_jobs.enqueue("CaliCamera-getResult", [this, client = m_client, run = m_run]() -> QzvSt {
    // The client sends it only while the run is live.
    const QzvSt handed = client->getResult(run, m_liveRun);
    if (handed != QZV_OK) {
      client->m_getResult->refuse(CaliCameraClient::tag(run, 0), "RPC by [CaliCamera.getResult] not posted: the client takes no call");
    }
    return handed;
  }, -1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Called once the reply for this run has been received. Camera, type, quaternion and position are
// checked before anything is queued for writing. Success means that the write is queued, not that
// the file exists: the macro ends without waiting for it.
QzvSt CPrimitiveCaliCamBase::finishResult() {
  const proto_ai_cmds::CaliCameraResult& r = m_client->m_resultReply;
  // Without this comparison the pose of one camera could be written under the name of another,
  // since the file name comes from m_camIdName and not from the reply.
  if (r.type() != m_caliType || r.camera_id() != m_camIdName) {
    _QZV_ERROR(QZV_FAULT, "the calibration result is for camera [{:s}] of type {:d}, not [{:s}] of type {:d}",
               excerpt(r.camera_id()), static_cast<int>(r.type()), m_camIdName, static_cast<int>(m_caliType));
    return fail("camera calibration result refused");
  }
  // The reply's quaternion is checked as it arrives: once it is a rotation
  // matrix its length can no longer be seen.
  QzvFrame pose;
  if (!_ProtoPoseToQzvFrame(r.pose_in_link(), &pose)) {
    const proto::Quarternion& q = r.pose_in_link().quat();
    (void)_QZV_ERROR(QZV_FAULT, "the calibration result's camera pose quaternion ({}, {}, {}, {}) is not a unit quaternion",
                     q.w(), q.x(), q.y(), q.z());
    return fail("the calibration result holds no valid camera pose");
  }
  // A camera is mounted on a link or in the cell: its pose lies within the workspace.
  if (!bounds::workspacePosition(pose.m_pos)) return fail("the calibration result holds no valid camera pose");
  PoseTextBuf text;
  _QZV_INFO("get camera cali result: {:s}, {:s}", r.camera_id(), poseText(pose, text));
  const QzvSt st = saveCamCaliResult(pose, r.camera_id(), m_camIndex);
  if (st != QZV_OK) {
    m_terminated = true;
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliCamBase::saveCamCaliResult(const QzvFrame& poseInLink, const std::string& camId,
                                               std::int32_t camIndex) {
  const QzvRobotData* rd = m_controller->getRobotData();
  // Camera index 2 needs at least three configured cameras. Both sides are widened to 64-bit
  // signed values, so neither the addition nor a signed/unsigned comparison can distort the test.
  if (static_cast<std::int64_t>(rd->cameras.size()) < static_cast<std::int64_t>(camIndex) + 1) {
    return _QZV_ERROR(QZV_FAULT, "the robot configuration lists {:d} cameras, camera index {:d} is not one of them",
                      rd->cameras.size(), camIndex);
  }
  ResultRecord* rec = nullptr;
  for (ResultRecord& r : m_results) {
    if (!r.busy.load(std::memory_order_acquire)) {
      rec = &r;
      break;
    }
  }
  if (rec == nullptr) return _QZV_ERROR(QZV_FAULT, "the camera calibration result could not be queued: earlier ones are still being written");
  // Too long a name is refused, not clipped, because a clipped one would designate another file or
  // camera. The test comes before busy is set, so a refusal leaves the record free.
  if (camId.size() > k_nameRoom || m_caliFilePrefix.size() > k_nameRoom) {
    return _QZV_ERROR(QZV_FAULT, "the camera calibration record's name is too long");
  }
  rec->name.assign(m_caliFilePrefix);
  rec->camId.assign(camId);
  rec->pose = poseInLink;
  rec->busy.store(true, std::memory_order_release);
  // The folder and the parent link come from the robot configuration, read by the job.
  const QzvSt st = m_jobs.enqueue("WriteToProtoFile", [this, hold = BusyHold<ResultRecord>(rec), rd]() -> QzvSt {
    const ResultRecord& r = *hold;
    return writeToCaliFile(calisensor::calibrationDir(*rd), r.name, r.camId, getParentLinkName(), r.pose);
  }, -1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Runs in the job, so the time stamp is that of writing and not that of the reply.
QzvSt CPrimitiveCaliCamBase::writeToCaliFile(const std::string& dir, const std::string& name, const std::string& camId,
                                             const std::string& parentLink, const QzvFrame& pose) {
  CaliIOCamera io;
  io.m_qzvData.m_timeStamp = cali::nowSeconds();
  io.m_qzvData.m_identifier = camId;
  io.m_qzvData.m_parentLinkName = parentLink;
  io.m_qzvData.m_poseInLink = pose;
  const QzvSt st = io.writeToProtoFile(dir, name, false, false);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to write the camera calibration record");
  return QZV_OK;
}

// Drives the run. The order of the tests matters: set-up failure and readiness come first, then
// failed calls, then the current sub-primitive, and only with an open gate the stage itself. Each
// call takes at most one stage step, and the base class check closes the cycle.
QzvSt CPrimitiveCaliCamBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  ++m_cycleCounter;
  if (m_terminated) return QZV_OK;
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "did not initialize current primitive");
  if (setupFailed()) return fail("the camera calibration poses could not be prepared");
  // The poses may not be touched before this point; until then only the time limit and the base
  // check run.
  if (!caliPosesReady()) {
    if (m_ptTime > k_jobTimeout) return fail("the camera calibration set-up did not end in time");
    const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  const std::vector<QzvCoordinate>& poses = m_setup->poses;
  // Zero means not taken over yet. As setupJob refuses an empty list, the count is positive from
  // here on and stays fixed for the run.
  if (m_totalPoseNum == 0) m_totalPoseNum = static_cast<std::int32_t>(poses.size());
  const std::uint64_t tag0 = CaliCameraClient::tag(m_run, 0);
  QzvSt st = checkFailedCalls();
  if (st != QZV_OK) return st;
  if ((st = m_curPt->checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  // The gate decides whether the stage may be evaluated in this cycle. Hold keeps it open, since a
  // hold has no target to wait for; the move opens it on reaching the target, and other
  // sub-primitives on terminating.
  bool gateOpen = true;
  const std::string& cur = m_curPt->getPtName();
  if (cur == "Hold") {
    gateOpen = true;
  } else if (cur == m_moveName) {
    bool reached = false;
    if ((st = m_curPt->getStateParamsData("reachedTarget", &reached)) != QZV_OK) return _QZV_ERROR(st);
    gateOpen = reached;
  } else {
    gateOpen = m_curPt->m_terminated;
  }
  if (gateOpen) {
    const std::string* nextName = &cur;
    static const std::string k_hold = "Hold";
    Stage next = m_motionStage;
    const bool wait = m_ifWaitFeedback;
    switch (m_motionStage) {
      case Stage::ENTER_CALI: {
        if (!wait) {
          next = Stage::MOVE_CHECK;
        } else if (m_client->m_enter->stateFor(tag0) == CALL_RECEIVED) {
          if (refused(m_client->m_enterReply)) {
            _QZV_ERROR(QZV_FAULT, "AI return FAULT");
            return fail("the AI computer refused the camera calibration");
          }
          next = Stage::MOVE_CHECK;
        } else if (m_cycleCounter % k_waitLogCycles == 0) {
          _QZV_INFO("wait for response: enter_cali");
        }
        break;
      }
      case Stage::MOVE_CHECK: {
        // m_nextPose is the position of the next target in the list, counted from 0. With 25
        // poses, visits 1 to 25 start a move and visit 26 asks for the result.
        if (m_nextPose < poses.size()) {
          const double maxAcc = 0.5, maxRotAcc = 300.0;
          const QzvCoordinate& target = poses[m_nextPose];
          // The parameters have to be in place before the transit below starts the move.
          if ((st = m_movePrimitive->setInputParamsData("maxAcc", &maxAcc)) != QZV_OK) return _QZV_ERROR(st);
          if ((st = m_movePrimitive->setInputParamsData("maxRotAcc", &maxRotAcc)) != QZV_OK) return _QZV_ERROR(st);
          if ((st = m_movePrimitive->setInputParamsData("target", &target)) != QZV_OK) return _QZV_ERROR(st);
          PoseTextBuf text;
          _QZV_INFO("move to target [{:s}]", poseText(target.frame, text));
          ++m_nextPose;
          nextName = &m_moveName;
          next = Stage::MOVE_CAM;
        } else {
          next = Stage::WAIT_FOR_CALI_RESULT;
          if (wait && (st = postGetResult()) != QZV_OK) return _QZV_ERROR(st);
        }
        break;
      }
      // The gate lets this stage run only after the target was reached, so the hold time starts
      // with the camera in place.
      case Stage::MOVE_CAM: {
        if (dynamic_cast<CPrimitiveHold*>(getPrimitive(k_hold)) == nullptr) {
          return _QZV_ERROR(QZV_FAULT, "cannot find the sub-primitive Hold");
        }
        nextName = &k_hold;
        next = Stage::ON_HOLD;
        m_timeEnterHold = _Clock_CurrentTime();
        _QZV_INFO("Update m_timeEnterHold to {:f}", m_timeEnterHold);
        break;
      }
      case Stage::ON_HOLD: {
        // Lets the arm come to rest before the poses are sampled. A hold length of 0 triggers on
        // the next evaluation of this stage.
        if (_Clock_CurrentTime() - m_timeEnterHold >= m_holdTimeLength) {
          next = Stage::WAIT_FOR_RESPONSE;
          if (wait && (st = postTrigger(states)) != QZV_OK) return st;
        }
        break;
      }
      case Stage::WAIT_FOR_RESPONSE: {
        if (!wait) {
          next = Stage::MOVE_CHECK;
        } else if (m_client->m_trigger->stateFor(CaliCameraClient::tag(m_run, static_cast<std::uint32_t>(m_poseIndex))) ==
                   CALL_RECEIVED) {
          if (refused(m_client->m_triggerReply)) {
            _QZV_ERROR(QZV_FAULT, "AI return FAULT");
            return fail("the AI computer refused a camera calibration sample");
          }
          next = Stage::MOVE_CHECK;
        } else if (m_client->m_trigger->stateFor(CaliCameraClient::tag(m_run, static_cast<std::uint32_t>(m_poseIndex))) ==
                       CALL_IDLE &&
                   m_ptTime - m_stageTime > k_jobTimeout) {
          return fail("the camera calibration trigger was never sent");
        } else if (m_cycleCounter % k_waitLogCycles == 0) {
          _QZV_INFO("wait for response: m_poseIndex: {:d}", m_poseIndex);
        }
        break;
      }
      case Stage::WAIT_FOR_CALI_RESULT: {
        // Without feedback no result was requested, so the run ends here and no record is written.
        if (!wait) {
          next = Stage::TERMINATE;
        } else if (m_client->m_getResult->stateFor(tag0) == CALL_RECEIVED) {
          if ((st = finishResult()) != QZV_OK) return st;
          next = Stage::TERMINATE;
        } else if (m_client->m_getResult->stateFor(tag0) == CALL_IDLE && m_ptTime - m_stageTime > k_jobTimeout) {
          return fail("the camera calibration result was never asked for");
        } else if (m_cycleCounter % k_waitLogCycles == 0) {
          _QZV_INFO("waiting for camera calibration results");
        }
        break;
      }
      case Stage::TERMINATE: {
        m_terminated = true;
        _QZV_INFO("[CPrimitiveCaliInHandCamera] finished cali camera");
        break;
      }
    }
    // A change of stage alone also goes through transit, as in ON_HOLD to WAIT_FOR_RESPONSE, where
    // the sub-primitive stays Hold.
    if (*nextName != cur || next != m_motionStage) {
      // Copied because nextName may refer to the name held by the current sub-primitive, and
      // transit changes which one is current.
      const std::string target = *nextName;
      if ((st = transit(target, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
      _QZV_INFO("From motion stage [{:s}] to [{:s}]", stageName(m_motionStage), stageName(next));
      // Advanced only after transit has succeeded, so the stage and the running sub-primitive stay
      // in step.
      m_motionStage = next;
    }
  }
  st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
