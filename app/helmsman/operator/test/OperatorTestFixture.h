#pragma once
// The sample tree loaded into a fresh database, a robot on the simulated arm
// over it, and the operator service on a gRPC server bound to 127.0.0.1 on a
// free port, driven through a generated client as the user interface does.
// The test runs the control cycles itself.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <utility>

#include "CommUISyncgRPCServiceImpl.h"
#include "HelmsmanTestTree.h"
#include "RobotDevices.h"
#include "QzvGrpcServer.h"
#include "QzvSystemRobotCfgParser.h"

namespace qzv::test {

class OperatorFixture : public ::testing::Test {
protected:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    tree = std::make_unique<SampleTree>("helmsman_operator");
    prepareTree();
    if (HasFatalFailure()) return;
    db = CQzvDatabase::getInstance();
    ASSERT_EQ(loadDatabase(*db, tree->specs(), "simulatedCell.xml"), QZV_OK);
    robot = std::make_unique<CRobot>();
    ASSERT_EQ(initRobot(), QZV_OK);
    db->setRunning(true);
    service = std::make_unique<CommUISyncgRPCServiceImpl>(robot.get());
    server = std::make_unique<QzvGrpcServer>();
    const std::string addr = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    ASSERT_EQ(server->addListeningPort(addr), QZV_OK);
    ASSERT_EQ(server->registerService(service.get()), QZV_OK);
    ASSERT_EQ(server->start(false), QZV_OK);
    stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(
        grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
  }
  void TearDown() override {
    if (server) (void)server->shutdown();
    server.reset();
    service.reset();
    // The robot interface lives for the process in the program; here it goes with the robot.
    RobotInterface* ri = robot != nullptr ? robot->getRobotInterface() : nullptr;
    robot.reset();
    delete ri;
    CQzvDatabase::destroyInstance();
    tree.reset();
  }
  /// Changes the configuration copy before it is loaded.
  virtual void prepareTree() {}
  /// Initialises the robot over the loaded database.
  virtual QzvSt initRobot() { return robot->init(db, &events); }
  /// Runs n control cycles; the number that did not return OK.
  int cycles(int n) {
    int bad = 0;
    for (int i = 0; i < n; ++i) bad += robot->periodicPrimitiveTaskCore() != QZV_OK;
    return bad;
  }
  /// One rpc through the client: the gRPC status, the reply in *reply.
  /// While the call waits, a second thread carries out the primitive system's
  /// requests as the cycle does at its start, when cyclesDuringCalls is set
  /// (rpcs hand their work to the control thread).
  template <class Req, class Rep, class Fn>
  grpc::Status call(Fn fn, const Req& req, Rep* reply) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    std::atomic<bool> done{false};
    std::thread control;
    if (cyclesDuringCalls) {
      control = std::thread([&] {
        // The mailbox part of the cycle: the test's own cycles keep the rest (state machine, plans) in its hands.
        while (!done.load()) {
          (void)robot->getPtSystem()->serviceRequests(robot->stateSet());
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      });
    }
    const grpc::Status st = ((*stub).*fn)(&ctx, req, reply);
    done.store(true);
    if (control.joinable()) control.join();
    return st;
  }
  bool cyclesDuringCalls = true;
  std::string uiState(const char* name) {
    std::string v;
    EXPECT_EQ(db->m_uiStateParams.getData(name, &v), QZV_OK) << name;
    return v;
  }

  std::unique_ptr<SampleTree> tree;
  CQzvDatabase* db = nullptr;
  QzvEventQueue events;
  std::unique_ptr<CRobot> robot;
  std::unique_ptr<CommUISyncgRPCServiceImpl> service;
  std::unique_ptr<QzvGrpcServer> server;
  std::unique_ptr<proto_robotcmd_fromui::comm_UI_Service::Stub> stub;
};

/// The operator fixture with the safety files of the tree in use: the boundary
/// file copied as the applied set, both read into the configuration records.
class SafetyFilesFixture : public OperatorFixture {
protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    if (HasFatalFailure()) return;
    QzvSystemRobotCfg& cfg = db->m_robotData.system_robot_cfg;
    applied = tree->specs() + "safety/applied.xml";
    boundary = tree->specs() + "safety/safetyBoundary.xml";
    std::filesystem::copy_file(boundary, applied, std::filesystem::copy_options::overwrite_existing);
    cfg.m_safetyFunctionsParamFile = applied;
    cfg.m_safetyBoundaryParamFile = boundary;
    cfg.m_jntPosMDHConvertInfo.assign(7, JntPosMDHConvertInfo{});
    ASSERT_EQ(parser::arm_driver2::_GetSafetyFunctionParams(applied, &cfg.m_safetyParamsApplied), QZV_OK);
    ASSERT_EQ(parser::arm_driver2::_GetSafetyFunctionParams(boundary, &cfg.m_safetyParamsBoundary), QZV_OK);
  }
  std::string applied, boundary;
};

/// Stands in for the driver of a configured tool: keeps what its commands held in the last cycle.
class StandInDevice : public QzvDeviceBase {
public:
  StandInDevice(std::string name, std::string version) : m_name(std::move(name)), m_version(std::move(version)) {}
  QzvSt init(const QzvDeviceParams&, RobotInternalDeviceInterface*, bool) override { return QZV_OK; }
  QzvSt step(const ParamSet& cmd, const SensorData&, ParamSet*) override {
    ++steps;
    return cmd.getData("width", &width);
  }
  const std::string& name() const override { return m_name; }
  const std::string& version() const override { return m_version; }
  int steps = 0;
  double width = 0.0;

private:
  std::string m_name;
  std::string m_version;
};

/// A command parameter entry of a tool file.
inline std::string commandParam(const char* name, const char* type, const char* unit, const char* value) {
  return std::string("    <device_par_command>\n        <par_name>") + name + "</par_name>\n        <par_desc>" + name +
         "</par_desc>\n        <par_type>" + type + "</par_type>\n        <par_unit>" + unit +
         "</par_unit>\n        <par_required>0</par_required>\n        <par_default>" + value +
         "</par_default>\n    </device_par_command>\n";
}

/// The sample cell with its gripper enabled; the gripper's file names three commands.
class OperatorToolFixture : public OperatorFixture {
protected:
  void prepareTree() override {
    const std::string cell = tree->specs() + "simulatedCell.xml";
    std::string text = readFile(cell);
    const std::size_t at = text.find("<tool_cfg_file>noTools.xml</tool_cfg_file>");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("<tool_cfg_file>noTools.xml</tool_cfg_file>").size(),
                 "<tool_cfg_file>toolList.xml</tool_cfg_file>");
    writeFile(cell, text);
    const std::string gripper = tree->specs() + "tools/gripper.xml";
    std::string tool = readFile(gripper);
    const std::size_t end = tool.find("    <device_par_state>");
    ASSERT_NE(end, std::string::npos);
    tool.insert(end, commandParam("width", "DOUBLE", "m", "0.08") + commandParam("offset", "VEC_3d", "m", "0 0 0"));
    writeFile(gripper, tool);
  }
  QzvSt initRobot() override {
    // The tools' drivers are not part of the simulated robot: it is
    // initialised without them, and a stand-in takes the gripper's place.
    std::vector<QzvDeviceParams> tools;
    tools.swap(db->m_robotData.tools);
    const QzvSt st = robot->init(db, &events);
    tools.swap(db->m_robotData.tools);
    if (st != QZV_OK) return st;
    auto dev = std::make_unique<StandInDevice>("gripper", "3.1.4");
    device = dev.get();
    robot->getRobotInterface()->m_tools.push_back(std::move(dev));
    return QZV_OK;
  }
  StandInDevice* device = nullptr;
};

using Stub = proto_robotcmd_fromui::comm_UI_Service::Stub;
namespace pb = proto_robotcmd_fromui;
using google::protobuf::Empty;

}  // namespace qzv::test
