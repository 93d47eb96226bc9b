#include "CPrimitiveCaliCamBase.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "CPrimitiveHold.h"
#include "CaliCamera.h"
#include "CaliCameraClient.h"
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
constexpr std::int32_t k_waitLogCycles = 500;

bool refused(const proto_ai_cmds::ReturnValue& r) {
  return r.return_value() == proto_ai_cmds::FAULT || r.return_value() == proto_ai_cmds::CRITICAL_FAULT;
}
}  // namespace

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

CPrimitiveCaliCamBase::CPrimitiveCaliCamBase() = default;

CPrimitiveCaliCamBase::~CPrimitiveCaliCamBase() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (m_jobsRunning.load() > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (m_jobsRunning.load() > 0) _QZV_ERROR(QZV_FAULT, "camera calibration set-up job still running at destruction");
}

QzvSt CPrimitiveCaliCamBase::readCamId() {
  QzvSt st = m_inputParams.getData("camId", &m_camIdName);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("\t camera id: {}", excerpt(m_camIdName));
  const std::int32_t slot = _FindNameSlot(QzvCameraIdName, m_camIdName);
  if (slot < 0 || slot >= static_cast<std::int32_t>(QzvCameraId::UNKNOWN)) {
    m_camIndex = static_cast<std::int32_t>(QzvCameraId::UNKNOWN);
    return _QZV_ERROR_UI(QZV_FAULT, "camera id [{:s}] is not one of CAMID_0 .. CAMID_7", excerpt(m_camIdName));
  }
  m_camIndex = slot;
  m_caliFilePrefix = "cali_" + m_camIdName;
  return QZV_OK;
}

QzvSt CPrimitiveCaliCamBase::fail(std::string_view what) {
  m_terminated = true;
  return _QZV_ERROR(QZV_FAULT, "{:s}", what);
}

QzvSt CPrimitiveCaliCamBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (dynamic_cast<CPrimitiveHold*>(getPrimitive("Hold")) == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the camera calibration needs a sub-primitive Hold of the hold type");
  }
  if ((st = transit("Hold", states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  // Refused before the set-up job opens a dialogue with the AI computer.
  if ((st = checkParentLink()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = findMovePrimitive()) != QZV_OK) return _QZV_ERROR(st);
  m_caliPosesReady.store(false, std::memory_order_release);
  m_setupFailed.store(false, std::memory_order_release);
  const std::string address =
      m_aiAddress.empty() ? QzvCommData::getInstance()->getPathRaw(QzvCommId::ConsoleGrpc) : m_aiAddress;
  if (!m_client || m_client->m_address != address) {
    // A new endpoint only between runs: the set-up job of a run is over by now
    // (or the macro would not have been left), and the exit job holds its own
    // reference to the old client.
    m_client = std::make_shared<CaliCameraClient>(address);
  }
  m_cycleCounter = 0;
  m_stageTime = 0.0;
  m_jobsRunning.fetch_add(1);
  st = Singleton<TaskPool>::instance()->enqueue(
      [this]() -> QzvSt {
        const QzvSt rt = setupJob();
        m_jobsRunning.fetch_sub(1);
        return rt;
      },
      PosixThread::Attr{"CPrimitiveCaliCamBase-enter", 19, -1});
  if (st != QZV_OK) {
    m_jobsRunning.fetch_sub(1);
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliCamBase::setupJob() {
  m_caliPoses.clear();
  QzvSt st = generateCaliPoses();
  if (st != QZV_OK) {
    m_setupFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(st);
  }
  if (m_caliPoses.empty()) {
    m_setupFailed.store(true, std::memory_order_release);
    return _QZV_ERROR_UI(QZV_FAULT, "no camera calibration pose was generated");
  }
  m_totalPoseNum = static_cast<std::int32_t>(m_caliPoses.size());
  m_poseIndex = 0;
  m_nextPose = 0;
  m_motionStage = Stage::ENTER_CALI;
  if (m_ifWaitFeedback) {
    m_client->resetCallerState();
    proto_ai_cmds::CaliCameraInitInfo info;
    info.set_type(m_caliType);
    info.set_camera_id(m_camIdName);
    info.set_total_count(m_totalPoseNum);
    (void)m_client->m_enter->post(info, &m_client->m_rpcReturnValue);  // a failure shows in the call's state
  }
  m_caliPosesReady.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliCamBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_client) {
    const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
        [client = m_client]() -> QzvSt {
          return client->m_exit->post(google::protobuf::Empty(), &client->m_exitReturnValue);
        },
        std::string("CaliCamera-exit"));
    if (st != QZV_OK) _QZV_WARNING("CaliCamera: exit not sent");  // has no consequence
  }
  const QzvSt st = CPrimitiveMacro::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliCamBase::checkFailedCalls() {
  if (!m_ifWaitFeedback) return QZV_OK;
  const char* what = nullptr;
  std::string_view why;  // the record's reason, in its own fixed buffer
  if (m_client->m_enter->state() == CALL_FAILED) {
    what = "Timeout: CaliCamera: enter";
    why = m_client->m_enter->failure();
  } else if (m_client->m_getResult->state() == CALL_FAILED) {
    what = "Timeout: CaliCamera: getResult";
    why = m_client->m_getResult->failure();
  } else if (m_client->m_trigger->state() == CALL_FAILED) {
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

QzvSt CPrimitiveCaliCamBase::postTrigger(const QzvStateSet& states) {
  const QzvObvStateData* obv = states.m_obvStateData;
  if (obv == nullptr || m_camIndex < 0 || static_cast<std::size_t>(m_camIndex) >= obv->camera_poses.size()) {
    return fail("the observer reports no pose of the camera being calibrated");
  }
  ++m_poseIndex;
  m_triggerPostsExpected = m_client->m_trigger->posts() + 1;
  m_stageTime = m_ptTime;
  const double time = Singleton<QzvTimeSyncP2P>::instance()->makeTimestamp();
  const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
      [client = m_client, total = m_totalPoseNum, index = m_poseIndex, cam = obv->camera_poses[m_camIndex],
       endLink = obv->end_link_pose, tcp = obv->tcp_pose, time]() -> QzvSt {
        proto_ai_cmds::CaliCameraRequest req;
        req.set_total_count(total);
        req.set_cur_index(index);
        _QzvFrameToProtoPose(cam, req.mutable_cam_rgb_pose());
        _QzvFrameToProtoPose(endLink, req.mutable_end_link_pose());
        _QzvFrameToProtoPose(tcp, req.mutable_tcp_pose());
        req.set_time(time);
        return client->m_trigger->post(req, &client->m_rpcReturnValue);
      },
      std::string("CaliCamera-trigger"));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliCamBase::postGetResult() {
  m_resultPostsExpected = m_client->m_getResult->posts() + 1;
  m_stageTime = m_ptTime;
  const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
      [client = m_client]() -> QzvSt {
        return client->m_getResult->post(google::protobuf::Empty(), &client->m_rpcCaliResult);
      },
      std::string("CaliCamera-getResult"));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliCamBase::finishResult() {
  const proto_ai_cmds::CaliCameraResult& r = m_client->m_rpcCaliResult;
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
  _QZV_INFO("get camera cali result: {:s}, {:s}", r.camera_id(), pose.str());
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
  if (static_cast<std::int64_t>(rd->cameras.size()) < static_cast<std::int64_t>(camIndex) + 1) {
    return _QZV_ERROR(QZV_FAULT, "the robot configuration lists {:d} cameras, camera index {:d} is not one of them",
                      rd->cameras.size(), camIndex);
  }
  const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
      [dir = calisensor::calibrationDir(*rd), name = m_caliFilePrefix, camId, parent = getParentLinkName(),
       poseInLink]() -> QzvSt { return writeToCaliFile(dir, name, camId, parent, poseInLink); },
      std::string("WriteToProtoFile"));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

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

QzvSt CPrimitiveCaliCamBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  ++m_cycleCounter;
  if (m_terminated) return QZV_OK;
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "did not initialize current primitive");
  if (setupFailed()) return fail("the camera calibration poses could not be prepared");
  if (!caliPosesReady()) {
    if (m_ptTime > k_jobTimeout) return fail("the camera calibration set-up did not end in time");
    const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  QzvSt st = checkFailedCalls();
  if (st != QZV_OK) return st;
  if ((st = m_curPt->checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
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
        } else if (m_client->m_enter->state() == CALL_RECEIVED) {
          if (refused(m_client->m_rpcReturnValue)) {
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
        if (m_nextPose < m_caliPoses.size()) {
          const double maxAcc = 0.5, maxRotAcc = 300.0;
          const QzvCoordinate& target = m_caliPoses[m_nextPose];
          if ((st = m_movePrimitive->setInputParamsData("maxAcc", &maxAcc)) != QZV_OK) return _QZV_ERROR(st);
          if ((st = m_movePrimitive->setInputParamsData("maxRotAcc", &maxRotAcc)) != QZV_OK) return _QZV_ERROR(st);
          if ((st = m_movePrimitive->setInputParamsData("target", &target)) != QZV_OK) return _QZV_ERROR(st);
          _QZV_INFO("move to target [{:s}]", target.frame.str());
          ++m_nextPose;
          nextName = &m_moveName;
          next = Stage::MOVE_CAM;
        } else {
          next = Stage::WAIT_FOR_CALI_RESULT;
          if (wait && (st = postGetResult()) != QZV_OK) return _QZV_ERROR(st);
        }
        break;
      }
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
        if (_Clock_CurrentTime() - m_timeEnterHold >= m_holdTimeLength) {
          next = Stage::WAIT_FOR_RESPONSE;
          if (wait && (st = postTrigger(states)) != QZV_OK) return st;
        }
        break;
      }
      case Stage::WAIT_FOR_RESPONSE: {
        if (!wait) {
          next = Stage::MOVE_CHECK;
        } else if (m_client->m_trigger->posts() >= m_triggerPostsExpected &&
                   m_client->m_trigger->state() == CALL_RECEIVED) {
          if (refused(m_client->m_rpcReturnValue)) {
            _QZV_ERROR(QZV_FAULT, "AI return FAULT");
            return fail("the AI computer refused a camera calibration sample");
          }
          next = Stage::MOVE_CHECK;
        } else if (m_client->m_trigger->posts() < m_triggerPostsExpected && m_ptTime - m_stageTime > k_jobTimeout) {
          return fail("the camera calibration trigger was never sent");
        } else if (m_cycleCounter % k_waitLogCycles == 0) {
          _QZV_INFO("wait for response: m_poseIndex: {:d}", m_poseIndex);
        }
        break;
      }
      case Stage::WAIT_FOR_CALI_RESULT: {
        if (!wait) {
          next = Stage::TERMINATE;
        } else if (m_client->m_getResult->posts() >= m_resultPostsExpected &&
                   m_client->m_getResult->state() == CALL_RECEIVED) {
          if ((st = finishResult()) != QZV_OK) return st;
          next = Stage::TERMINATE;
        } else if (m_client->m_getResult->posts() < m_resultPostsExpected && m_ptTime - m_stageTime > k_jobTimeout) {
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
    if (*nextName != cur || next != m_motionStage) {
      const std::string target = *nextName;
      if ((st = transit(target, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
      _QZV_INFO("From motion stage [{:s}] to [{:s}]", stageName(m_motionStage), stageName(next));
      m_motionStage = next;
    }
  }
  st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
