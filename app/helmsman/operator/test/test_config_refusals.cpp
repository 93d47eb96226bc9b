// Operator values that would put non-finite or impossible numbers into the
// configuration are refused before any file or record changes, with the
// reason in the reply; the same checks as plain functions.
#include <cmath>
#include <filesystem>
#include <limits>

#include "ConfigValueChecks.h"
#include "HostileQuaternions.h"
#include "OperatorTestFixture.h"
#include "QzvSystemRobotCfgParser.h"
#include "QzvTaskPool.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// A NaN compares unequal even to itself, so the tests look for it with std::isnan or by the stored
// value staying what it was.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adds whole-file snapshots to the safety fixture. A test takes files() before its requests and
// compares again after each refusal, so even a partial write or a rewrite with other formatting
// shows up.
class ConfigRefusalFixture : public SafetyFilesFixture {
protected:
  void SetUp() override {
    SafetyFilesFixture::SetUp();
    if (HasFatalFailure()) return;
    robotFile = db->m_robotData.config_path + db->m_robotData.robot_config_file_name;
    toolFile = db->m_robotData.config_path + db->m_robotData.tool_cfg_file;
    // The database is already loaded here, so this changes only the file on disk: the configured
    // tool file gets the contents of the sample tool list, and the loaded records stay as they
    // were.
    writeFile(toolFile, readFile(db->m_robotData.config_path + "toolList.xml"));
  }
  // Every file a configuration rpc may write.
  std::vector<std::string> files() const {
    // The order is fixed, so two snapshots can be compared element by element.
    return {readFile(robotFile), readFile(applied), readFile(boundary), readFile(toolFile)};
  }
  std::string robotFile, toolFile;
};

TEST_F(ConfigRefusalFixture, GravityThatIsNotFiniteOrOutOfRangeChangesNoFile) {
  const std::vector<std::string> before = files();
  const QzvSystemRobotCfg& cfg = db->m_robotData.system_robot_cfg;
  const auto appliedGravity = cfg.m_safetyParamsApplied.gravity;
  const auto boundaryGravity = cfg.m_safetyParamsBoundary.gravity;
  // The reason is matched as a substring. With two infinite components x is the one named, so
  // components are reported in order. 1e308 is finite and therefore fails on range instead. The
  // last case has the length sqrt(15² + 15²), about 21.2, above the limit of 20 although each
  // component is below it.
  struct Case {
    double x, y, z;
    const char* reason;
  } cases[] = {
      {kNaN, 0, -9.81, "gravity x is not a finite number"},
      {0, 0, 1e308, "out of range"},
      {-kInf, 0, -kInf, "gravity x is not a finite number"},
      {0, -kInf, 0, "gravity y is not a finite number"},
      {0, 0, -25.0, "out of range"},
      {15.0, 0, -15.0, "out of range"},  // each component fine, the vector too long
  };
  for (const Case& c : cases) {
    pb::setGravityRequest q;
    q.set_gra_x(c.x);
    q.set_gra_y(c.y);
    q.set_gra_z(c.z);
    pb::setGravityResponse rep;
    // A refusal of gravity is an answered call: the status is OK and the reply carries the false
    // result and the reason.
    ASSERT_TRUE(call(&Stub::setRobotGravity, q, &rep).ok());
    EXPECT_FALSE(rep.result()) << c.x << " " << c.y << " " << c.z;
    EXPECT_NE(rep.error_message().find(c.reason), std::string::npos) << rep.error_message();
    EXPECT_EQ(files(), before) << c.x << " " << c.y << " " << c.z;
  }
  // cfg refers to the live record, so this compares the memory after all the refusals with the
  // values kept at the start.
  EXPECT_EQ(cfg.m_safetyParamsApplied.gravity, appliedGravity);
  EXPECT_EQ(cfg.m_safetyParamsBoundary.gravity, boundaryGravity);

  // A sound value still goes through.
  pb::setGravityRequest ok;
  // x and y are left unset and read as 0. The accepted call shows that the refusals above came
  // from the values and not from a setup in which every request fails.
  ok.set_gra_z(-9.81);
  pb::setGravityResponse rep;
  ASSERT_TRUE(call(&Stub::setRobotGravity, ok, &rep).ok());
  EXPECT_TRUE(rep.result()) << rep.error_message();
}

// Starts from the applied parameters as the service itself reports them and spoils one field per
// case, so the reason in the reply can be traced to that field.
TEST_F(ConfigRefusalFixture, SafetyParametersWithNonFiniteOrNegativeLimitsChangeNoFile) {
  proto::SafetyParamsGetResponse current;
  ASSERT_TRUE(call(&Stub::getSafetyParamsApplied, proto::SafetyParamsGetRequest(), &current).ok());
  const std::vector<std::string> before = files();
  const float minPos0 = db->m_robotData.system_robot_cfg.m_safetyParamsApplied.jointMinPosition[0];
  using Spoil = void (*)(proto::SafetyParams&);
  // Messages count joints from 1 while the fields count from 0: index 2 is reported as joint 3 and
  // index 6 as joint 7. Minus infinity is reported as not finite rather than as negative, so the
  // finite check has to come before the sign check.
  struct Case {
    const char* what;
    Spoil spoil;
    const char* reason;
  } cases[] = {
      {"NaN minimum position", [](proto::SafetyParams& p) { p.mutable_joint_constraints()->set_min_pos(0, NAN); },
       "joint 1 minimum position is not a finite number"},
      {"-inf torque limit", [](proto::SafetyParams& p) { p.mutable_joint_constraints()->set_max_tau(2, -INFINITY); },
       "joint 3 torque limit is not a finite number"},
      {"negative current limit", [](proto::SafetyParams& p) { p.mutable_joint_constraints()->set_max_current(6, -1.0f); },
       "joint 7 current limit must not be negative"},
      {"NaN plane", [](proto::SafetyParams& p) { p.mutable_tcp_constraints()->mutable_safety_planes(1)->set_d(NAN); },
       "safety plane coefficient is not a finite number"},
      {"inf speed", [](proto::SafetyParams& p) { p.mutable_tcp_constraints()->set_max_linear_speed_nm(INFINITY); },
       "normal linear speed is not a finite number"},
      {"NaN gravity", [](proto::SafetyParams& p) { p.mutable_system_parameters()->mutable_gravity()->set_g_z(NAN); },
       "gravity z is not a finite number"},
      {"minimum above maximum",
       [](proto::SafetyParams& p) {
         // Both limits stay finite here, so only the comparison of minimum and maximum can refuse
         // the request.
         p.mutable_joint_constraints()->set_min_pos(1, p.joint_constraints().max_pos(1) + 1.0f);
       },
       "joint 2 minimum position"},
  };
  for (const Case& c : cases) {
    proto::SafetyParamsSetRequest q;
    q.set_serial_number("ARM0001");
    *q.mutable_params() = current.params();
    // Only the request's own copy is spoiled; current stays intact for the next case.
    c.spoil(*q.mutable_params());
    proto::SafetyParamsSetResponse rep;
    ASSERT_TRUE(call(&Stub::setSafetyParams, q, &rep).ok());
    // The result is a number in this reply, and 0 means refused.
    EXPECT_EQ(rep.result(), 0) << c.what;
    EXPECT_NE(rep.error_msg().find(c.reason), std::string::npos) << c.what << ": " << rep.error_msg();
    EXPECT_EQ(files(), before) << c.what;
  }
  // This is the field the first case tried to set to NaN. Had the NaN been stored, the comparison
  // would fail, since NaN equals nothing.
  EXPECT_EQ(db->m_robotData.system_robot_cfg.m_safetyParamsApplied.jointMinPosition[0], minPos0);
}

// Position and orientation arrive as text, so parsing is tested along with the limits: the wrong
// count of numbers, nan and inf spelled out, and finite values too far from the link.
TEST_F(ConfigRefusalFixture, ToolPlacementMustBeFiniteAndNearTheLink) {
  const std::vector<std::string> before = files();
  // Only one of the two texts is bad in each case. 6 m is over the 5 m limit, and "0 0" has two
  // numbers where three are needed.
  struct Case {
    const char* position;
    const char* orientation;
    const char* reason;
  } cases[] = {
      {"nan 0 0", "1 0 0 0", "tool position [nan 0 0] is not three finite numbers"},
      {"0 0 1e308", "1 0 0 0", "out of range"},
      {"6 0 0", "1 0 0 0", "out of range"},
      {"0 0 0.1", "1 0 -inf 0", "tool orientation [1 0 -inf 0] is not four finite numbers"},
      {"0 0", "1 0 0 0", "not three finite numbers"},
  };
  for (const Case& c : cases) {
    pb::addToolToCfgRequest q;
    auto* t = q.mutable_tool_params_info();
    t->set_tool_name("probe");
    t->set_tool_file_name("gripper.xml");
    t->set_link_name("link7");
    t->set_position(c.position);
    t->set_orientation(c.orientation);
    pb::addToolToCfgResponse rep;
    ASSERT_TRUE(call(&Stub::addToolToCfg, q, &rep).ok());
    EXPECT_FALSE(rep.result()) << c.position << " / " << c.orientation;
    EXPECT_NE(rep.error_message().find(c.reason), std::string::npos) << rep.error_message();
    EXPECT_EQ(files(), before);
  }
}

// The quaternions an operator sends (a tool's orientation, the Cartesian
// jogging target, the polishing ready pose and offset) are checked as they
// arrive: each hostile one is refused with the reason in the reply and changes
// no file and no record; a unit or nearly unit one is taken (normalised where
// it becomes a rotation).
TEST_F(ConfigRefusalFixture, OperatorQuaternionsAreCheckedAsTheyArrive) {
  const std::vector<std::string> before = files();
  // The position is valid and fixed, so a refusal can only be due to the orientation.
  auto addTool = [&](const std::string& orientation, pb::addToolToCfgResponse* rep) {
    pb::addToolToCfgRequest q;
    auto* t = q.mutable_tool_params_info();
    t->set_tool_name("probe");
    t->set_tool_file_name("gripper.xml");
    t->set_link_name("link7");
    t->set_position("0 0 0.1");
    t->set_orientation(orientation);
    return call(&Stub::addToolToCfg, q, rep);
  };
  // A reference to the live record, so the checks below see what each call left there.
  QzvUITeachModeState& teach = db->m_ioData.user_input.teach_mode;
  // Sends mode 0 with one text holding the position followed by the quaternion. The position 0.5 0
  // 0.3 is looked for again in the accepted cases.
  auto jog = [&](const std::string& q, pb::teachDataResponse* rep) {
    pb::teachModeConfig t;
    t.set_mode(0);
    t.add_data("0.5 0 0.3 " + q);
    for (int i = 0; i < 6; ++i) t.add_cartjogvel(0.01);
    return call(&Stub::updateTeachData, t, rep);
  };
  // Each pose is one text: position, quaternion, coordinate type and reference name. The remaining
  // fields are filled with finite values so that the two quaternions alone decide the outcome. The
  // default file name is a marker: if it turns up in the stored state after a refusal, part of the
  // request was taken.
  auto polish = [&](const std::string& ready, const std::string& offset, pb::generalResponse* rep,
                    const char* file = "refused.txt") {
    pb::polishRequest q;
    proto::polishParams* p = q.mutable_params();
    p->set_filename(file);
    p->add_readypose("0.1 0 0.2 " + ready + " WORLD ready");
    p->add_offset("0 0 0.01 " + offset + " WORLD off");
    for (int i = 0; i < 6; ++i) p->add_forceaxis(false);
    for (int i = 0; i < 6; ++i) p->add_posstiffness(100.0);
    for (double d : {0.0, 0.0, -1.0}) p->add_movedir(d);
    return call(&Stub::updatePolishParams, q, rep);
  };
  {
    // The record before: a target taken, then the mode switched to hand-guiding.
    pb::teachDataResponse rep;
    ASSERT_TRUE(jog("0 0 1 0", &rep).ok());
    pb::teachModeConfig admit;
    // Mode 2 is stored as cartAdmit. The hostile jogs ask for mode 0, so a refused request that
    // still changed the mode would be noticed.
    admit.set_mode(2);
    for (int i = 0; i < 6; ++i) admit.add_enable_flags(true);
    ASSERT_TRUE(call(&Stub::updateTeachData, admit, &rep).ok());
  }
  // A copy, not a reference, so it keeps the accepted target for the exact comparisons in the
  // loop.
  const QzvFrame targetBefore = teach.cart_target;
  {
    pb::generalResponse rep;
    // The ready pose stored here, 0 1 0 0, differs from the 1 0 0 0 that the refused requests use
    // as their valid half. A ready pose stored before the offset was checked would therefore show.
    ASSERT_TRUE(polish("0 1 0 0", "1 0 0 0", &rep, "before.txt").ok());
  }
  const std::string fileBefore = uiState("fileName");
  QzvCoordinate readyBefore;
  ASSERT_EQ(db->m_uiStateParams.getData("readyPose", &readyBefore), QZV_OK);
  for (const QuatCase& c : k_hostileQuaternions) {
    SCOPED_TRACE(c.name);
    const std::string text = quatText(c);
    pb::addToolToCfgResponse toolRep;
    ASSERT_TRUE(addTool(text, &toolRep).ok());
    EXPECT_FALSE(toolRep.result());
    // Only the common start of the message is checked, since the cases are wrong in different
    // ways.
    EXPECT_NE(toolRep.error_message().find("tool orientation ["), std::string::npos) << toolRep.error_message();
    EXPECT_EQ(files(), before);

    pb::teachDataResponse teachRep;
    const grpc::Status st = jog(text, &teachRep);
    // The jogging and polishing calls refuse through the gRPC status, unlike the tool call, which
    // returns OK with a false result. The client then finds the reason in the status message.
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_NE(st.error_message().find("cartesian jogging target"), std::string::npos) << st.error_message();
    EXPECT_FALSE(teachRep.result());
    EXPECT_EQ(teach.mode, QzvTeachMode::cartAdmit);
    // Compared exactly and without tolerance, because a refused target must not be written at all,
    // not even normalised.
    EXPECT_EQ(teach.cart_target.m_pos, targetBefore.m_pos);
    EXPECT_EQ(teach.cart_target.m_rot, targetBefore.m_rot);

    // Puts the hostile quaternion first in the ready pose and then in the offset, with the other
    // one valid. The message must name the one that is wrong.
    for (const bool inReady : {true, false}) {
      pb::generalResponse polishRep;
      const grpc::Status ps = inReady ? polish(text, "1 0 0 0", &polishRep) : polish("1 0 0 0", text, &polishRep);
      EXPECT_EQ(ps.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
      EXPECT_NE(ps.error_message().find(inReady ? "the ready pose orientation (" : "the offset orientation ("),
                std::string::npos)
          << ps.error_message();
      EXPECT_FALSE(polishRep.result());
      EXPECT_EQ(uiState("fileName"), fileBefore);
      QzvCoordinate ready;
      ASSERT_EQ(db->m_uiStateParams.getData("readyPose", &ready), QZV_OK);
      EXPECT_EQ(ready.frame.m_rot, readyBefore.frame.m_rot);
      EXPECT_EQ(ready.frame.m_pos, readyBefore.frame.m_pos);
    }
  }
  // Kept so that each accepted case can start from the same list.
  const std::string toolList = readFile(toolFile);
  for (const QuatCase& c : k_acceptedQuaternions) {
    SCOPED_TRACE(c.name);
    const std::string text = quatText(c);
    // Takes out the probe added in the previous round, so each round adds it to a list without it
    // and the search below cannot match an older entry.
    writeFile(toolFile, toolList);
    pb::addToolToCfgResponse toolRep;
    ASSERT_TRUE(addTool(text, &toolRep).ok());
    EXPECT_TRUE(toolRep.result()) << toolRep.error_message();
    // The file keeps the orientation text exactly as it was sent; normalising applies to the
    // rotations stored in the records below.
    EXPECT_NE(readFile(toolFile).find(text), std::string::npos);

    pb::teachDataResponse teachRep;
    ASSERT_TRUE(jog(text, &teachRep).ok());
    EXPECT_TRUE(teachRep.result());
    EXPECT_TRUE(storedRotationOf(teach.cart_target.m_rot, c));
    EXPECT_TRUE(teach.cart_target.m_pos.isApprox(Eigen::Vector3d(0.5, 0, 0.3)));

    pb::generalResponse polishRep;
    // The same quaternion goes into both poses, so both conversions are checked with one call.
    ASSERT_TRUE(polish(text, text, &polishRep).ok());
    EXPECT_TRUE(polishRep.result());
    QzvCoordinate ready, offset;
    ASSERT_EQ(db->m_uiStateParams.getData("readyPose", &ready), QZV_OK);
    ASSERT_EQ(db->m_uiStateParams.getData("offset", &offset), QZV_OK);
    EXPECT_TRUE(storedRotationOf(ready.frame.m_rot, c));
    EXPECT_TRUE(storedRotationOf(offset.frame.m_rot, c));
    // The words after the quaternion must survive as well: the type is checked on the ready pose
    // and the reference name on the offset.
    EXPECT_EQ(ready.coordType, CoordinateType::WORLD);
    EXPECT_EQ(offset.coordRef, "off");
  }
}

// The call itself succeeds and the reply gives the reason, quoting the requested name. The tool
// list must not be rewritten when there is nothing to remove.
TEST_F(ConfigRefusalFixture, DeletingAToolThatIsNotListedFailsWithTheReason) {
  const std::vector<std::string> before = files();
  pb::delToolFromCfgRequest del;
  del.set_tool_name("no such tool");
  pb::delToolFromCfgResponse rep;
  ASSERT_TRUE(call(&Stub::delToolFromCfg, del, &rep).ok());
  EXPECT_FALSE(rep.result());
  EXPECT_EQ(rep.error_message(), "tool [no such tool] is not in the tool list");
  EXPECT_EQ(files(), before);
}

// Calls the checks directly, without a robot or server. An empty string means the value is
// accepted; anything else is the reason for refusing it.
TEST(ConfigValueChecks, GravityBoundsAndToolPlacement) {
  EXPECT_EQ(config_check::gravityProblem(0, 0, -9.81), "");
  EXPECT_EQ(config_check::gravityProblem(0, 0, 0), "");
  EXPECT_EQ(config_check::gravityProblem(0, 0, -20.0), "");  // the bound itself is accepted
  EXPECT_NE(config_check::gravityProblem(0, 0, -20.001), "");
  // The largest finite double passes a finite check, but its square overflows to infinity. It must
  // still be refused.
  EXPECT_NE(config_check::gravityProblem(std::nextafter(kInf, 0.0), 0, 0), "");
  EXPECT_EQ(config_check::toolPlacementProblem("0 0 0.2", "0 0 0 1"), "");
  // sqrt(3² + 4²) is exactly 5, so the bound is inclusive. The extra 0.01 in the next line gives
  // about 5.00001 and is refused.
  EXPECT_EQ(config_check::toolPlacementProblem("3 4 0", "0 0 0 1"), "");  // exactly 5 m
  EXPECT_NE(config_check::toolPlacementProblem("3 4 0.01", "0 0 0 1"), "");
  EXPECT_NE(config_check::toolPlacementProblem("0 0 0 0", "0 0 0 1"), "");
  // Three numbers can be read here, but the text left after the last one makes the position
  // invalid.
  EXPECT_NE(config_check::toolPlacementProblem("0 0 0x", "0 0 0 1"), "");
}

}  // namespace

// The condition is SQL text from the client. The test opens a history database in the temporary
// tree and checks that each bad condition comes back with its specific cause after a common
// prefix.
TEST_F(OperatorFixture, RawHistoryConditionThatFailsSaysWhy) {
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 0, 0), QZV_OK);
  QzvEventQueue queue;
  ASSERT_EQ(db->m_history.init(pool, db, tree->root() + "QzvHistory.db", &queue), QZV_OK);
  // Three ways to fail: a clause that ends too early, a subquery that reads the schema table, and
  // a second statement after the first. The reason differs for each, which shows where it was
  // stopped.
  struct Case {
    const char* clause;
    const char* reason;
  } cases[] = {{"WHERE (", "incomplete input"},
               {"WHERE value IN (SELECT name FROM sqlite_master)", "prohibited"},
               {"WHERE 1; DROP TABLE x", "second statement"}};
  for (const Case& c : cases) {
    pb::QueryHistoryRequest q;
    q.set_table_name("CAT0");
    q.mutable_select_raw()->set_raw_condition(c.clause);
    pb::QueryHistoryResponse rep;
    ASSERT_TRUE(call(&Stub::queryHistoryData, q, &rep).ok());
    // error_code is 0 in these failures, so it is the message that tells the caller what went
    // wrong.
    EXPECT_EQ(rep.rt().error_code(), 0) << c.clause;
    EXPECT_NE(rep.rt().error_msg().find("Failed to query the history: "), std::string::npos) << rep.rt().error_msg();
    EXPECT_NE(rep.rt().error_msg().find(c.reason), std::string::npos) << c.clause << ": " << rep.rt().error_msg();
  }
}

TEST_F(OperatorFixture, OperatorNumbersThatAreNotFiniteLeaveTheSettingsAlone) {
  pb::generalResponse rep;
  // User defined joint positions.
  pb::userDefinedJntParamsRequest joints;
  // Stores a good set first: 0, 0.1 and so on up to 0.6. Index 4 holds 0.4, the value that must
  // still be there after each refusal.
  for (int i = 0; i < 7; ++i) joints.mutable_params()->add_jointpos(0.1 * i);
  ASSERT_TRUE(call(&Stub::updateUserDefinedJntParams, joints, &rep).ok());
  ASSERT_TRUE(rep.result());
  for (double bad : {kNaN, kInf, -kInf}) {
    // Six of the seven values stay valid, so one bad entry has to reject the whole request. Each
    // round overwrites the bad value of the round before.
    joints.mutable_params()->set_jointpos(4, bad);
    // The refusal says why in the call's status; a failed call leaves the reply at its defaults.
    rep.Clear();
    EXPECT_EQ(call(&Stub::updateUserDefinedJntParams, joints, &rep).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_FALSE(rep.result()) << bad;
    ParamVector7d jp;
    ASSERT_EQ(db->m_uiStateParams.getData("userDefinedJntPos", &jp), QZV_OK);
    EXPECT_DOUBLE_EQ(jp[4], 0.4) << bad;
  }

  // Polishing parameters: nothing of the request is taken.
  pb::polishRequest q;
  proto::polishParams* p = q.mutable_params();
  p->set_filename("refused.txt");
  for (int i = 0; i < 6; ++i) p->add_forceaxis(false);
  for (int i = 0; i < 6; ++i) p->add_posstiffness(100.0);
  for (double d : {0.0, 0.0, -1.0}) p->add_movedir(d);
  const std::string fileBefore = uiState("fileName");
  using Spoil = void (*)(proto::polishParams&);
  // Each lambda has a type of its own, so they are converted to the one function pointer type that
  // the list needs. The four cases cover two repeated fields and two single ones.
  for (Spoil spoil : {Spoil([](proto::polishParams& x) { x.set_posstiffness(3, kNaN); }),
                      Spoil([](proto::polishParams& x) { x.set_movedir(2, -kInf); }),
                      Spoil([](proto::polishParams& x) { x.set_contactvel(kInf); }),
                      Spoil([](proto::polishParams& x) { x.set_scalev(kNaN); })}) {
    // Works on a copy, so each request has just one bad field and q stays valid.
    pb::polishRequest bad = q;
    spoil(*bad.mutable_params());
    rep.Clear();
    EXPECT_EQ(call(&Stub::updatePolishParams, bad, &rep).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_FALSE(rep.result());
    EXPECT_EQ(uiState("fileName"), fileBefore);
  }

  // Jogging speeds.
  pb::teachModeConfig teach;
  teach.set_mode(1);
  for (int i = 0; i < 7; ++i) teach.add_data("0");
  // The mode and the seven data entries are fine; the speed scale alone is bad.
  teach.mutable_jogcmd()->set_velscale(kNaN);
  pb::teachDataResponse teachRep;
  EXPECT_EQ(call(&Stub::updateTeachData, teach, &teachRep).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_FALSE(teachRep.result());
  EXPECT_FALSE(std::isnan(db->m_ioData.user_input.teach_mode.velScale));
  // Sends the same request with only the scale corrected. Its acceptance shows that the NaN was
  // the cause of the refusal, and 0.5 is exact in binary, so it can be compared with plain
  // equality.
  teach.mutable_jogcmd()->set_velscale(0.5);
  ASSERT_TRUE(call(&Stub::updateTeachData, teach, &teachRep).ok());
  EXPECT_TRUE(teachRep.result());
  EXPECT_EQ(db->m_ioData.user_input.teach_mode.velScale, 0.5);
}
