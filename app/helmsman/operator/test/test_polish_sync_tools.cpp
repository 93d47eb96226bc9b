// Polishing and user joint parameters, the Cartesian floating command,
// configuration sync, tool configuration edits, and the control cycle going
// on while an operator call holds the primitive system's lock.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "OperatorTestFixture.h"

using namespace qzv;
using namespace qzv::test;

TEST_F(OperatorFixture, PolishParametersAndUserJoints) {
  pb::polishRequest q;
  proto::polishParams* p = q.mutable_params();
  p->set_filename("surface.txt");
  for (const char* s : {"0.1", "0", "0.2", "1", "0", "0", "0", "WORLD", "ready"}) p->add_readypose(s);
  for (const char* s : {"0", "0", "0.01", "1", "0", "0", "0", "NOTATYPE", "off"}) p->add_offset(s);
  for (int i = 0; i < 6; ++i) p->add_forceaxis(i == 2);
  for (int i = 0; i < 6; ++i) p->add_posstiffness(100.0 * (i + 1));
  p->set_isstep(true);
  for (double d : {0.0, 0.0, -1.0}) p->add_movedir(d);
  pb::generalResponse rep;
  ASSERT_TRUE(call(&Stub::updatePolishParams, q, &rep).ok());
  EXPECT_TRUE(rep.result());
  QzvCoordinate ready;
  ASSERT_EQ(db->m_uiStateParams.getData("readyPose", &ready), QZV_OK);
  EXPECT_EQ(ready.coordType, CoordinateType::WORLD);
  EXPECT_EQ(ready.coordRef, "ready");
  EXPECT_TRUE(ready.frame.m_pos.isApprox(Eigen::Vector3d(0.1, 0, 0.2)));
  QzvCoordinate offset;
  ASSERT_EQ(db->m_uiStateParams.getData("offset", &offset), QZV_OK);
  EXPECT_EQ(offset.coordType, CoordinateType::UNKNOWN);
  ParamVector6d axis;
  ASSERT_EQ(db->m_uiStateParams.getData("forceAxis", &axis), QZV_OK);
  EXPECT_EQ(axis, (ParamVector6d() << 0, 0, 1, 0, 0, 0).finished());
  double isStep = 0;
  ASSERT_EQ(db->m_uiStateParams.getData("isStep", &isStep), QZV_OK);
  EXPECT_EQ(isStep, 1.0);

  // Five force axes and a short stiffness list: those stay, the rest is written, the reply says so.
  p->clear_forceaxis();
  for (int i = 0; i < 5; ++i) p->add_forceaxis(true);
  p->clear_posstiffness();
  p->add_posstiffness(1.0);
  p->set_filename("other.txt");
  rep.Clear();  // a failed call leaves the reply at its defaults
  const grpc::Status partly = call(&Stub::updatePolishParams, q, &rep);
  EXPECT_EQ(partly.error_code(), grpc::StatusCode::INVALID_ARGUMENT);  // the reason is in the status
  EXPECT_NE(partly.error_message().find("forceAxis needs 6 values, got 5"), std::string::npos) << partly.error_message();
  EXPECT_FALSE(rep.result());
  ASSERT_EQ(db->m_uiStateParams.getData("forceAxis", &axis), QZV_OK);
  EXPECT_EQ(axis[2], 1.0);
  EXPECT_EQ(axis[0], 0.0);
  EXPECT_EQ(uiState("fileName"), "other.txt");

  pb::userDefinedJntParamsRequest joints;
  for (int i = 0; i < 7; ++i) joints.mutable_params()->add_jointpos(0.1 * i);
  ASSERT_TRUE(call(&Stub::updateUserDefinedJntParams, joints, &rep).ok());
  EXPECT_TRUE(rep.result());
  ParamVector7d jp;
  ASSERT_EQ(db->m_uiStateParams.getData("userDefinedJntPos", &jp), QZV_OK);
  EXPECT_DOUBLE_EQ(jp[6], 0.6);
  joints.mutable_params()->add_jointpos(9.0);  // eight values do not fit
  rep.Clear();  // a failed call leaves the reply at its defaults
  const grpc::Status eight = call(&Stub::updateUserDefinedJntParams, joints, &rep);
  EXPECT_EQ(eight.error_code(), grpc::StatusCode::INVALID_ARGUMENT);  // the reason is in the status
  EXPECT_NE(eight.error_message().find("need 7 values, got 8"), std::string::npos) << eight.error_message();
  EXPECT_FALSE(rep.result());
}

TEST_F(OperatorFixture, CartesianFloatingCommandReachesUiStateOnlyInCartAdmit) {
  QzvUITeachModeState& rec = db->m_ioData.user_input.teach_mode;
  pb::uiCartFloatingCmd q;
  q.set_enablejntfloatingflag(true);
  q.set_coordtype(6);
  q.set_cartfloatingframe("toolFrame");
  pb::teachDataResponse rep;
  const std::string before = uiState("setCartFloatingFrame");
  rec.mode = QzvTeachMode::floating;
  ASSERT_TRUE(call(&Stub::updateCartFloatingCommand, q, &rep).ok());
  EXPECT_TRUE(rec.cartFloatingJntEnable);
  EXPECT_EQ(rec.cartFloatingCoordType, 6);
  EXPECT_EQ(rec.cartFloatingFrameName, "toolFrame");
  EXPECT_EQ(uiState("setCartFloatingFrame"), before);
  rec.mode = QzvTeachMode::cartAdmit;
  ASSERT_TRUE(call(&Stub::updateCartFloatingCommand, q, &rep).ok());
  EXPECT_TRUE(rep.result());
  EXPECT_EQ(uiState("setCartFloatingFrame"), "toolFrame");
}

TEST_F(OperatorFixture, SyncConfigReloadsInHoldAndReportsBrokenFiles) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && (pts->m_curPt == nullptr || pts->m_curPt->getPtName() != k_holdPt); ++i) (void)cycles(1);
  ASSERT_EQ(pts->m_curPt->getPtName(), k_holdPt);
  pb::generalResponse rep;
  ASSERT_TRUE(call(&Stub::syncConfig, Empty(), &rep).ok());
  EXPECT_TRUE(rep.result());
  EXPECT_EQ(pts->assignedPlan(), nullptr);

  writeFile(db->m_robotData.work_coordinate_file, "<qzv><broken");
  EXPECT_EQ(call(&Stub::syncConfig, Empty(), &rep).error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(OperatorFixture, ToolConfigurationEdits) {
  const std::string path = db->m_robotData.config_path + db->m_robotData.tool_cfg_file;
  writeFile(path, readFile(db->m_robotData.config_path + "toolList.xml"));  // a list with the gripper
  pb::setToolEnableRequest en;
  en.set_tool_name("gripper");
  en.set_enable(false);
  pb::setToolEnableResponse enRep;
  ASSERT_TRUE(call(&Stub::setToolEnable, en, &enRep).ok());
  EXPECT_TRUE(enRep.result()) << enRep.error_message();
  EXPECT_EQ(enRep.error_message(), " setToolEnable no error");
  EXPECT_NE(readFile(path).find("<enable>0</enable>"), std::string::npos);

  pb::delToolFromCfgRequest del;
  del.set_tool_name("gripper");
  pb::delToolFromCfgResponse delRep;
  ASSERT_TRUE(call(&Stub::delToolFromCfg, del, &delRep).ok());
  EXPECT_TRUE(delRep.result()) << delRep.error_message();
  EXPECT_EQ(readFile(path).find("gripper.xml"), std::string::npos);

  std::filesystem::remove(path);
  ASSERT_TRUE(call(&Stub::setToolEnable, en, &enRep).ok());
  EXPECT_FALSE(enRep.result());
  EXPECT_EQ(enRep.error_message(), "failed to write robot config params");

  pb::getToolsResponse tools;  // the list of the last start
  ASSERT_TRUE(call(&Stub::getEnabledTools, Empty(), &tools).ok());
  EXPECT_EQ(static_cast<std::size_t>(tools.tool_names_size()), db->m_robotData.tools.size());
}


TEST_F(OperatorFixture, AssignPlanRefusalChangesNothingAndSaysWhy) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && !pts->status().atHold; ++i) (void)cycles(1);
  pb::assignPlanRequest assign;
  pb::assignPlanResponse rep;
  assign.set_plan_name("demoSquare");
  ASSERT_TRUE(call(&Stub::assignPlan, assign, &rep).ok()) << rep.error_message();
  ASSERT_NE(pts->assignedPlan(), nullptr);

  for (const char* bad : {"no such plan", ""}) {
    assign.set_plan_name(bad);
    const grpc::Status st = call(&Stub::assignPlan, assign, &rep);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED) << bad;
    EXPECT_FALSE(st.error_message().empty()) << bad;
    if (*bad != '\0') {
      EXPECT_NE(st.error_message().find(std::string("[") + bad + "]"), std::string::npos) << st.error_message();
    }
    // A text for the operator: no source file, no line number.
    EXPECT_EQ(st.error_message().find(".cpp"), std::string::npos) << st.error_message();
    EXPECT_EQ(st.error_message().find("CommUISync"), std::string::npos) << st.error_message();
    ASSERT_NE(pts->assignedPlan(), nullptr) << bad;
    EXPECT_EQ(pts->assignedPlan()->getPlanName(), "demoSquare") << bad;
  }
}

TEST_F(OperatorFixture, SyncConfigRacingPlanStartsIsSafe) {
  // The global variables and plans are rebuilt by syncConfig while the cycle is
  // asked again and again to start a plan: the plans are lent to the rpc only
  // at Hold with nothing queued, so no plan ever runs on freed variables.
  db->m_robotData.motion_bar.type = 0;
  cyclesDuringCalls = false;  // this test's own cycles answer the rpcs
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && !pts->status().atHold; ++i) (void)cycles(1);
  ASSERT_TRUE(pts->status().atHold);
  std::atomic<bool> stop{false};
  std::atomic<int> synced{0}, refused{0};
  std::thread op([&] {
    while (!stop.load()) {
      pb::generalResponse rep;
      const grpc::Status st = call(&Stub::syncConfig, Empty(), &rep);
      if (st.ok() && rep.result()) ++synced;
      else ++refused;
    }
  });
  int started = 0;
  // Until both happened a few times, however slow the rpcs are (bounded: a minute).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; (started < 3 || synced.load() < 3) && std::chrono::steady_clock::now() < end; ++i) {
    if (i % 50 == 0) (void)pts->post(PtRequest::StartPrimitive, "demoSquare");  // refused while lent
    if (i % 50 == 25) (void)pts->post(PtRequest::StopCurrent, "");
    ASSERT_EQ(cycles(1), 0);
    if (pts->m_curPt != nullptr && pts->m_curPt->getTypeName() == k_planPtType && i % 50 == 1) ++started;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  stop.store(true);
  // The last rpc may wait for the cycle: cycles go on until it returns.
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    op.join();
    joined.store(true);
  });
  const auto joinEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!joined.load() && std::chrono::steady_clock::now() < joinEnd) {
    (void)cycles(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  joiner.join();
  EXPECT_GE(synced.load(), 1);
  EXPECT_GE(started, 1);
  EXPECT_FALSE(pts->plansLent());
  // Afterwards a plan starts and runs as before.
  for (int i = 0; i < 200 && !pts->status().atHold; ++i) (void)cycles(1);
  ASSERT_EQ(pts->post(PtRequest::StartPrimitive, "demoSquare"), QZV_OK);
  for (int i = 0; i < 20 && !pts->status().curIsPlan; ++i) ASSERT_EQ(cycles(1), 0);
  EXPECT_TRUE(pts->status().curIsPlan);
}
