#include "GuardRigVisualServo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "AICmdDetection.grpc.pb.h"
#include "CPrimitiveIbvsExp.h"
#include "CPrimitivePBVSBase.h"
#include "CPrimitivePBVSPIH.h"
#include "CommAIRPCClient.h"
#include "ParamSet.h"
#include "QzvAIState.h"
#include "QzvCoordinate.h"
#include "QzvGrpcServer.h"
#include "QzvTestTmp.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vsguard {

using pttest::inputCfg;
using pttest::paramCfg;
using pttest::setInput;
using vstest::InputList;
using vstest::poseOf;

namespace {

// ---- the vision computer: the detection peer on 127.0.0.1 ----

// Answers every detection with the reply the rig set for it last.
class DetectPeer final : public proto_ai_cmds::Detect::Service {
public:
  grpc::Status detect(grpc::ServerContext*, proto_ai_cmds::DetectRequest const* request,
                      proto::ProtoAIStateData* reply) override {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_lastObject = request->obj_info_size() > 0 ? request->obj_info(0).obj_name() : std::string();
    *reply = m_reply;
    ++m_calls;
    return grpc::Status::OK;
  }
  void answer(proto::ProtoAIStateData reply) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_reply = std::move(reply);
  }
  std::string lastObject() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_lastObject;
  }

private:
  std::mutex m_mutex;
  proto::ProtoAIStateData m_reply;
  std::string m_lastObject;
  int m_calls = 0;
};

struct Peer {
  DetectPeer service;
  QzvGrpcServer server;
  std::string addr;
  bool ok = false;
};

// Started on first use, serving until the test program ends (runs of every row call it).
Peer& peer() {
  static Peer* const p = [] {
    auto* q = new Peer;  // lives as long as the program
    q->addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    q->ok = q->server.addListeningPort(q->addr) == QZV_OK &&
            q->server.registerService(static_cast<proto_ai_cmds::Detect::Service*>(&q->service)) == QZV_OK &&
            q->server.start(false) == QZV_OK;
    EXPECT_TRUE(q->ok) << "the detection peer did not start on " << q->addr;
    return q;
  }();
  return *p;
}

bool pointFeatures(Servo s) {
  return s == Servo::PointIBVS || s == Servo::LineIBVS || s == Servo::DynaPointIBVS || s == Servo::Partitioned ||
         s == Servo::PNPVS || s == Servo::IbvsExp;
}

bool keepsItsTrack(Servo s) {
  return s == Servo::VisualTrack || s == Servo::PBVSEIH || s == Servo::PNPVS || s == Servo::PBVSPIH;
}

double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

std::string mm(double metres) {
  std::ostringstream s;
  s.precision(3);
  s << metres * 1e3 << " mm";
  return s.str();
}

bool flag(const CPrimitiveBase& pt, const char* name) {
  const ParamBase* p = pt.m_stateParams.find(name);
  bool v = false;
  if (p != nullptr && p->m_hasData) (void)pt.getStateParamsData(name, &v);
  return v;
}

// The inputs every image- or position-based primitive of the family shares.
const InputList k_common{{"maxVel", ParamType::DOUBLE},   {"maxRotVel", ParamType::DOUBLE},
                         {"velScale", ParamType::DOUBLE}, {"rotVelScale", ParamType::DOUBLE},
                         {"camId", ParamType::STRING},    {"objName", ParamType::STRING},
                         {"openVSPrediction", ParamType::BOOL}};
const InputList k_pointInputs{{"targetFeaturePoints", ParamType::ARRAY_DOUBLE},
                              {"motionAxis", ParamType::VEC_6i},
                              {"imgConvTol", ParamType::DOUBLE},
                              {"AIDetectNoise", ParamType::DOUBLE},
                              {"initDepth", ParamType::DOUBLE}};
const InputList k_dynaInputs{{"objVel", ParamType::VEC_3d},
                             {"objRotVel", ParamType::VEC_3d},
                             {"objMotionReverseGPIO", ParamType::INT},
                             {"objMotionStopGPIO", ParamType::INT}};
const InputList k_lineInputs{{"targetImgLines", ParamType::ARRAY_DOUBLE},
                             {"targetImgLinesDepth", ParamType::ARRAY_DOUBLE},
                             {"motionAxis", ParamType::VEC_6i},
                             {"interceptConvTol", ParamType::INT},
                             {"angleConvTol", ParamType::DOUBLE}};

// The family's configuration: its inputs, "reachedTarget", "PosOriControl" and "PostureControl".
PtConfigParams familyConfig(const char* name, const char* type, const InputList& inputs) {
  PtConfigParams c = pttest::ptConfig(name, type);
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 400.0, 40.0));
  c.m_taskParams.push_back(pttest::postureTask(20.0, 5.0, 2));
  return c;
}

}  // namespace

class Scene {
public:
  Servo servo = Servo::PointIBVS;
  QzvFrame worldCam;  // the fixed camera
  QzvFrame goal;      // where the camera (VisualTrack: the TCP) ends, world
  QzvFrame object;    // the object's pose, world
  std::vector<Eigen::Vector3d> points;  // the object's points, world
  std::vector<Eigen::Vector2d> targets;  // where the camera at the goal sees them (pixels)
  QzvFrame prevTcp;
  double stamp = 0.0;

  // The AI client's view of the database.
  ParamSet aiCmd, aiState;
  CameraIntrParams intr;
  std::mutex intrMutex;
  std::array<double, 6> wrench{};
  std::unique_ptr<CommAIRPCClient> client;
  int timeIndex = 0;

  const QzvDynamicsBase& model(const pttest::GuardSim& sim) const { return *sim.ctl.getDynamics(); }

  /// The observer's view of the model (as VsRig::refresh).
  void observe(pttest::GuardSim& sim) {
    const QzvDynamicsBase& m = model(sim);
    sim.obv.camera_poses[0] = m.m_camPose;
    sim.obv.camera_poses[1] = worldCam;
    sim.obv.flange_pose = m.m_flangePose;
    const QzvFrame tcp = m.m_tcpPose;
    sim.obv.tcp_vel.head<3>() = (tcp.m_pos - prevTcp.m_pos) / 0.001;
    const Eigen::AngleAxisd d(tcp.m_rot * prevTcp.m_rot.transpose());
    sim.obv.tcp_vel.tail<3>() = d.axis() * d.angle() / 0.001;
    sim.obv.tcp_pose = tcp;
    prevTcp = tcp;
  }

  void connect(pttest::GuardSim& sim, QzvObjPool& pool) {
    for (const auto& [type, name] : std::vector<std::pair<ParamType, std::string>>{
             {ParamType::INT, "timeIndex"},     {ParamType::STRING, "command"},  {ParamType::BOOL, "enableStream"},
             {ParamType::STRING, "cameraId"},   {ParamType::INT, "AICoordinate"}, {ParamType::INT, "objectNum"},
             {ParamType::STRING, "objectName"}, {ParamType::STRING, "custom"},    {ParamType::BOOL, "waitForReady"},
             {ParamType::INT, "waitTimeout"}}) {
      ASSERT_EQ(aiCmd.addParams(type, name), QZV_OK) << name;
    }
    for (const auto& [type, name] : std::vector<std::pair<ParamType, std::string>>{
             {ParamType::STRING, "aiState"},
             {ParamType::INT, "revSnapshotIndex"},
             {ParamType::ARRAY_STRING, "objectNameList"},
             {ParamType::INT, "objectCategoryNumInMap"},
             {ParamType::INT, "objectNumInMap"}}) {
      ASSERT_EQ(aiState.addParams(type, name), QZV_OK) << name;
    }
    set("timeIndex", 0);
    set("command", std::string("POSE6D"));
    set("enableStream", false);
    set("cameraId", std::string(servo == Servo::VisualTrack ? "CAMID_1" : "CAMID_0"));
    set("AICoordinate", servo == Servo::VisualTrack || servo == Servo::Pbvs || servo == Servo::VisualServo ? 0 : 1);
    set("objectNum", 1);
    set("objectName", std::string("tag"));
    set("custom", std::string());
    set("waitForReady", true);
    set("waitTimeout", 10);
    ASSERT_TRUE(peer().ok);
    client = std::make_unique<CommAIRPCClient>(peer().addr);
    AIDatabaseView v;
    v.aiCmdSet = &aiCmd;
    v.aiStateSet = &aiState;
    v.objPool = &pool;
    v.cameraIntr = &intr;
    v.cameraIntrMutex = &intrMutex;
    v.rgbCameraPoses = &sim.obv.camera_poses;
    v.tcpPose = &sim.obv.tcp_pose;
    v.tcpWrench = &wrench;
    ASSERT_EQ(client->init(v), QZV_OK);
  }
  template <class T>
  void set(const char* name, const T& v) {
    ASSERT_EQ(aiCmd.setData(name, &v), QZV_OK) << name;
  }

  /// What the camera of the row sees of the object now, as the vision computer reports it.
  QzvObjState seen(const pttest::GuardSim& sim) {
    const QzvFrame hand = model(sim).m_camPose;
    QzvObjState s;
    if (pointFeatures(servo)) {
      s = vstest::VsRig::camera(hand).detect(points, 0.0);
      if (servo == Servo::IbvsExp) {  // the object's pose at the centre of its points
        QzvFrame centre = hand;
        centre.m_pos.setZero();
        for (const auto& p : points) centre.m_pos += p / static_cast<double>(points.size());
        s.m_objMetaData[0].m_objPose = centre;
      }
    } else {
      s.m_objMetaData.resize(1);
      const bool inCamera = servo == Servo::PBVSEIH || servo == Servo::PBVSPIH;
      s.m_objMetaData[0].m_objPose = inCamera ? hand.inverse() * object : object;
    }
    s.m_objName = "tag";
    s.m_detectedTime = (stamp += 0.02);
    return s;
  }

  /// One detection asked of the peer through the AI client, which puts it into the pool.
  void detect(const pttest::GuardSim& sim, QzvObjPool& pool) {
    QzvAIStateData record;
    record.aiState = 4;  // POSE6D
    record.objStates = {seen(sim)};
    record.camera = test::testIntrinsics();
    record.cameraId = servo == Servo::VisualTrack ? 1 : 0;
    record.time = stamp;
    proto::ProtoAIStateData reply;
    ASSERT_EQ(_AIStateToProto(record, &reply), QZV_OK);
    peer().service.answer(std::move(reply));
    set("timeIndex", ++timeIndex);
    ASSERT_EQ(client->processAICmd(), QZV_OK) << "the detection asked of the peer";
    EXPECT_EQ(peer().service.lastObject(), "tag");
    QzvObjState inPool;
    bool found = false;
    ASSERT_EQ(pool.copyObjInfo("tag", &inPool, &found), QZV_OK);
    ASSERT_TRUE(found && inPool.m_detectedTime == stamp) << "the peer's detection is not in the pool";
  }
  QzvObjPool* pool = nullptr;
};

PtConfigParams config(Servo servo) {
  switch (servo) {
    case Servo::PointIBVS:
      return familyConfig("PointIBVS", "POINTIBVS", vstest::joined(k_common, k_pointInputs));
    case Servo::DynaPointIBVS:
      return familyConfig("DynaPointIBVS", "DYNAPOINTIBVS", vstest::joined(k_common, k_pointInputs, k_dynaInputs));
    case Servo::LineIBVS:
      return familyConfig("LineIBVS", "LINEIBVS", vstest::joined(k_common, k_lineInputs));
    case Servo::VisualTrack:
      return familyConfig("VisualTrack", "VISUALTRACK",
                          vstest::joined(k_common, vstest::k_pbvsInputs, vstest::k_detectCovInputs));
    case Servo::PBVSEIH:
      return familyConfig("PBVSEIH", "PBVSEIH",
                          vstest::joined(k_common, vstest::k_pbvsInputs, vstest::k_detectCovInputs,
                                         InputList{{"waypointInObj", ParamType::POSE}}));
    case Servo::PNPVS:
      return familyConfig("PNPVS", "PNPVS", vstest::joined(k_common, vstest::k_pbvsInputs, vstest::k_pnpInputs));
    case Servo::PBVSPIH:
      return familyConfig("PBVSPIH", "PBVSPIH",
                          vstest::joined(k_common, vstest::k_pbvsInputs, vstest::k_detectCovInputs,
                                         InputList{{"waypointInObj", ParamType::POSE}}, vstest::k_pihInputs));
    case Servo::Pbvs:
      return familyConfig("pbvs", "PBVS",
                          {{"maxVel", ParamType::DOUBLE},
                           {"maxRotVel", ParamType::DOUBLE},
                           {"camId", ParamType::STRING},
                           {"objName", ParamType::STRING},
                           {"KpPBVS_pos", ParamType::VEC_3d},
                           {"KpPBVS_rot", ParamType::VEC_3d},
                           {"posErrorPBVS", ParamType::DOUBLE},
                           {"oriErrorPBVS", ParamType::DOUBLE},
                           {"camObjPose", ParamType::COORD}});
    case Servo::Partitioned: {
      PtConfigParams c = vstest::partitionedConfig();
      c.m_name = "ibvsPartitioned";
      return c;
    }
    case Servo::IbvsExp: {
      PtConfigParams c = pttest::ptConfig("IbvsExp", "IBVS_EXP");
      c.m_inputParamConfigs.push_back(inputCfg("objectName", ParamType::STRING));
      c.m_inputParamConfigs.push_back(inputCfg("objectIndex", ParamType::INT));
      c.m_inputParamConfigs.push_back(inputCfg("targetFeaturesInPixels", ParamType::ARRAY_VEC_2i));
      c.m_taskParams.push_back(
          test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 400.0, 40.0, 0.0, 0.0, "flange"));
      c.m_taskParams.push_back(pttest::postureTask(20.0, 5.0, 2));
      return c;
    }
    case Servo::VisualServo: {
      PtConfigParams c = pttest::ptConfig("visualServo", "VISUAL_SERVO");
      for (const auto& [n, t] : InputList{{"maxVel", ParamType::DOUBLE},
                                          {"maxRotVel", ParamType::DOUBLE},
                                          {"targetFeaturePoints", ParamType::ARRAY_DOUBLE},
                                          {"KpIBVS_pos", ParamType::VEC_3d},
                                          {"KpIBVS_rot", ParamType::VEC_3d},
                                          {"KpPBVS_pos", ParamType::VEC_3d},
                                          {"KpPBVS_rot", ParamType::VEC_3d},
                                          {"Threshold_stop", ParamType::DOUBLE},
                                          {"posErrorPBVS", ParamType::DOUBLE},
                                          {"oriErrorPBVS", ParamType::DOUBLE},
                                          {"camId", ParamType::INT},
                                          {"vsType", ParamType::STRING},
                                          {"objName", ParamType::STRING},
                                          {"camObjPose", ParamType::COORD}})
        c.m_inputParamConfigs.push_back(inputCfg(n, t));
      c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
      c.m_stateParamConfigs.push_back(paramCfg("zeroImgError", ParamType::BOOL, ParamCategory::PT_STATE));
      c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
      c.m_taskParams.push_back(pttest::postureTask(50.0, 10.0, 2));
      return c;
    }
  }
  return {};
}

namespace {

// The hand camera's wanted pose relative to the object of the position-based rows.
const QzvFrame k_cmdInObj = poseOf({0.0, 0.0, -0.25}, {0.0, 0.0, 0.0});
const QzvFrame k_waypointInObj = poseOf({0.0, 0.0, -0.27}, {0.0, 0.0, 0.0});
const QzvFrame k_camObj = poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0});
// The TCP's wanted pose relative to the object seen by the fixed camera.
const QzvFrame k_tcpInObj = poseOf({0.0, 0.0, -0.05}, {0.0, 0.0, 0.0});
// PNPVS's view of its object from the goal: at a slant, so that the pose solver has one answer.
const QzvFrame k_pnpCamInObj = poseOf({0.03, 0.02, 0.35}, {0.3, -0.2, 0.1}).inverse();

void commonInputs(CPrimitiveBase& pt, bool prediction) {
  setInput(pt, "maxVel", 0.1);
  setInput(pt, "maxRotVel", 30.0);
  setInput(pt, "velScale", 1.0);
  setInput(pt, "rotVelScale", 1.0);
  setInput(pt, "camId", std::string("CAMID_0"));
  setInput(pt, "objName", std::string("tag"));
  setInput(pt, "openVSPrediction", prediction);
}

}  // namespace

void prepare(Servo servo, std::shared_ptr<Scene>* out, pttest::GuardSim& sim, QzvObjPool& pool, CPrimitiveBase& pt) {
  auto scene = std::make_shared<Scene>();
  *out = scene;
  Scene& s = *scene;
  s.servo = servo;
  s.pool = &pool;
  // The cameras, as the visual-servo tests' rig has them.
  sim.data.cameras.resize(1);
  sim.data.cameras[0].cameraId = QzvCameraId::CAMID_0;
  sim.data.cameras[0].intrParams = test::testIntrinsics();
  QzvCamConfig fixed;
  fixed.cameraId = QzvCameraId::CAMID_1;
  fixed.intrParams = test::testIntrinsics();
  sim.data.cameras.push_back(fixed);
  sim.data.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 1.0);
  sim.states.m_objPool = &pool;
  sim.obv.camera_poses.assign(2, QzvFrame());
  const QzvDynamicsBase& m = *sim.ctl.getDynamics();
  s.worldCam.m_pos = m.m_flangePose.m_pos + Eigen::Vector3d(0.8, 0.0, 0.0);
  s.worldCam.m_rot = (Eigen::Matrix3d() << 0, 0, -1, 0, 1, 0, 1, 0, 0).finished();
  s.prevTcp = m.m_tcpPose;
  s.observe(sim);
  const QzvFrame cam0 = m.m_camPose;
  const QzvFrame tcp0 = m.m_tcpPose;
  const QzvFrame step = poseOf({0.012, -0.01, 0.0}, {0.0, 0.0, 0.04});
  switch (servo) {
    case Servo::PointIBVS:
    case Servo::DynaPointIBVS:
    case Servo::LineIBVS: {
      s.goal = cam0 * step;
      s.points = vstest::squareAhead(s.goal, 0.3);
      if (servo == Servo::LineIBVS) {  // three edges of the square, each by its two ends
        const auto& p = s.points;
        s.points = {p[0], p[1], p[1], p[2], p[2], p[3]};
      }
      s.targets = vstest::projectAll(vstest::VsRig::camera(s.goal), s.points);
      commonInputs(pt, true);
      setInput(pt, "motionAxis", ParamVector6i(ParamVector6i::Ones()));
      if (servo == Servo::LineIBVS) {
        setInput(pt, "targetImgLines", vstest::flat(s.targets));
        setInput(pt, "targetImgLinesDepth", std::vector<double>(s.points.size(), 0.3));
        setInput(pt, "interceptConvTol", 1);
        setInput(pt, "angleConvTol", 0.5);
        break;
      }
      setInput(pt, "targetFeaturePoints", vstest::flat(s.targets));
      setInput(pt, "imgConvTol", 1.0);
      setInput(pt, "AIDetectNoise", 1.0);
      setInput(pt, "initDepth", 0.3);
      if (servo == Servo::DynaPointIBVS) {
        setInput(pt, "objVel", ParamVector3d(0.01, 0.0, 0.0));
        setInput(pt, "objRotVel", ParamVector3d(0.0, 0.0, 5.0));
        setInput(pt, "objMotionReverseGPIO", 3);
        setInput(pt, "objMotionStopGPIO", 4);
      }
      break;
    }
    case Servo::Partitioned: {
      s.goal = cam0;
      s.goal.m_pos += cam0.m_rot * Eigen::Vector3d(0.02, -0.015, 0.0);
      s.points = vstest::squareAhead(s.goal, 0.3);
      s.targets = vstest::projectAll(vstest::VsRig::camera(s.goal), s.points);
      setInput(pt, "maxVel", 0.1);
      setInput(pt, "maxRotVel", 30.0);
      setInput(pt, "camId", 0);
      setInput(pt, "objName", std::string("tag"));
      setInput(pt, "imgConvTol", 1.0);
      setInput(pt, "initDepth", 0.3);
      setInput(pt, "targetFeaturePoints", vstest::flat(s.targets));
      break;
    }
    case Servo::PNPVS: {
      s.goal = cam0 * poseOf({0.01, -0.01, 0.01}, {0.02, -0.02, 0.03});
      s.object = s.goal * k_pnpCamInObj.inverse();
      for (const auto& p : vstest::k_pnpObjPts) s.points.push_back(s.object * p);
      commonInputs(pt, false);
      vstest::setPbvsInputs(pt);
      setInput(pt, "trackTolLevel", 10);
      vstest::setPnpInputs(pt, k_pnpCamInObj);
      break;
    }
    case Servo::VisualTrack: {
      s.goal = tcp0 * poseOf({0.012, -0.01, 0.008}, {0.0, 0.03, 0.04});
      s.object = s.goal * k_tcpInObj.inverse();
      commonInputs(pt, false);
      vstest::setPbvsInputs(pt, k_tcpInObj);
      vstest::setDetectCovInputs(pt);
      setInput(pt, "camId", std::string("CAMID_1"));
      break;
    }
    case Servo::PBVSEIH:
    case Servo::PBVSPIH: {
      s.goal = cam0 * poseOf({0.015, -0.01, 0.02}, {0.0, 0.0, 0.05});
      s.object = s.goal * k_cmdInObj.inverse();
      commonInputs(pt, false);
      vstest::setPbvsInputs(pt, k_cmdInObj);
      vstest::setDetectCovInputs(pt);
      setInput(pt, "waypointInObj", k_waypointInObj);
      if (servo == Servo::PBVSPIH) vstest::setPihInputs(pt);
      break;
    }
    case Servo::Pbvs:
    case Servo::VisualServo: {
      s.goal = cam0 * poseOf({0.015, -0.01, 0.02}, {0.0, 0.0, 0.06});
      s.object = s.goal * k_camObj.inverse();
      QzvCoordinate coord;
      coord.frame = k_camObj;
      setInput(pt, "camObjPose", coord);
      setInput(pt, "objName", std::string("tag"));
      setInput(pt, "posErrorPBVS", 0.001);
      if (servo == Servo::Pbvs) {
        setInput(pt, "maxVel", 0.1);
        setInput(pt, "maxRotVel", 30.0);
        setInput(pt, "camId", std::string("CAMID_0"));
        setInput(pt, "KpPBVS_pos", ParamVector3d(0.3, 0.3, 0.3));
        setInput(pt, "KpPBVS_rot", ParamVector3d(0.3, 0.3, 0.3));
        setInput(pt, "oriErrorPBVS", 0.002);
        break;
      }
      setInput(pt, "maxVel", 0.2);
      setInput(pt, "maxRotVel", 0.5);
      setInput(pt, "targetFeaturePoints", std::vector<double>{});
      setInput(pt, "KpIBVS_pos", ParamVector3d(1.0, 1.0, 1.0));
      setInput(pt, "KpIBVS_rot", ParamVector3d(1.0, 1.0, 1.0));
      setInput(pt, "KpPBVS_pos", ParamVector3d(1.0, 1.0, 1.0));
      setInput(pt, "KpPBVS_rot", ParamVector3d(1.0, 1.0, 1.0));
      setInput(pt, "Threshold_stop", 0.0);
      setInput(pt, "oriErrorPBVS", 0.001);
      setInput(pt, "camId", 0);
      setInput(pt, "vsType", std::string("POSE"));
      break;
    }
    case Servo::IbvsExp: {
      const Eigen::Vector3d offset(0.012, -0.008, 0.02);
      s.goal = cam0;
      s.goal.m_pos += cam0.m_rot * offset;
      const auto ahead = vstest::squareAhead(cam0, 0.3);
      std::vector<ParamVector2i> px;
      for (const auto& p : vstest::projectAll(vstest::VsRig::camera(cam0), ahead)) {
        px.emplace_back(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())));
        s.targets.push_back(px.back().cast<double>());
      }
      for (const auto& p : ahead) s.points.push_back(p + cam0.m_rot * offset);
      setInput(pt, "objectName", std::string("tag"));
      setInput(pt, "objectIndex", 0);
      setInput(pt, "targetFeaturesInPixels", px);
      break;
    }
  }
  ASSERT_NO_FATAL_FAILURE(s.connect(sim, pool));
  // The entry's cycle sees the object, but for the tracking laws: they keep their track of the
  // object from one entry to the next, so an earlier entry that took a detection in would make
  // the later one's differ from a single entry's. Theirs comes with the first detection between cycles.
  if (!keepsItsTrack(servo)) {
    ASSERT_NO_FATAL_FAILURE(s.detect(sim, pool));
  }
}

void world(Scene& scene, pttest::GuardSim& sim, int cycle) {
  scene.observe(sim);
  if (cycle % 20 == 0) scene.detect(sim, *scene.pool);
}

std::string workLeft(const Scene& s, const pttest::GuardSim& sim, const CPrimitiveBase& pt) {
  const QzvDynamicsBase& m = *sim.ctl.getDynamics();
  auto near = [](const QzvFrame& now, const QzvFrame& want, double posTol, double rotTol, const char* what) {
    const double d = (now.m_pos - want.m_pos).norm();
    const double a = angleBetween(now.m_rot, want.m_rot);
    if (d <= posTol && a <= rotTol) return std::string();
    std::ostringstream o;
    o.precision(3);
    o << what << " is " << mm(d) << " and " << a * 180.0 / M_PI << " deg from its goal";
    return o.str();
  };
  constexpr double k_deg = M_PI / 180.0;
  std::string why;
  switch (s.servo) {
    case Servo::PointIBVS:
    case Servo::DynaPointIBVS:
      why = near(m.m_camPose, s.goal, 2e-3, 1.0 * k_deg, "the camera");
      break;
    case Servo::LineIBVS:
    case Servo::Partitioned:
      why = near(m.m_camPose, s.goal, 3e-3, 1.0 * k_deg, "the camera");
      break;
    case Servo::PNPVS:
      why = near(m.m_camPose, s.goal, 2e-3, 1.0 * k_deg, "the camera");
      break;
    case Servo::VisualTrack:
      why = near(m.m_tcpPose, s.goal, 1e-3, 0.5 * k_deg, "the TCP");
      break;
    case Servo::PBVSEIH:
      why = near(m.m_camPose, s.goal, 1e-3, 0.5 * k_deg, "the camera");
      if (why.empty() && !dynamic_cast<const CPrimitivePBVSEIH&>(pt).m_waypointReached)
        why = "it never passed its approach pose";
      break;
    case Servo::Pbvs:
    case Servo::VisualServo:
      why = near(m.m_camPose, s.goal, 2e-3, 1.0 * k_deg, "the camera");
      break;
    case Servo::PBVSPIH: {
      // The servo reached the commanded pose and the search along the force axis began.
      const auto& pih = dynamic_cast<const CPrimitivePBVSPIH&>(pt);
      if (!pih.m_isForceCtrlActive) why = "its approach along the force axis never began";
      break;
    }
    case Servo::IbvsExp: {
      const auto& exp = dynamic_cast<const CPrimitiveIbvsExp&>(pt);
      if (!exp.m_ftsReady) return "its features were never ready";
      const auto px = vstest::projectAll(vstest::VsRig::camera(m.m_camPose), s.points);
      double worst = 0.0;
      for (std::size_t i = 0; i < px.size(); ++i) worst = std::max(worst, (px[i] - s.targets[i]).norm());
      if (worst > 2.0) return "a key point is " + std::to_string(worst) + " px from its target";
      return "";
    }
  }
  if (!why.empty()) return why;
  if (s.servo == Servo::VisualServo) return flag(pt, "zeroImgError") ? "" : "it never saw the object at its pose";
  return flag(pt, "reachedTarget") ? "" : "it does not report reachedTarget";
}

}  // namespace qzv::vsguard
