// Variables in user units, teach settings, safety parameters, gravity, tools
// and GPIO, robot information, time, history and the torque channel results
// through the client.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "GrpcSlowCalls.h"
#include "OperatorTestFixture.h"
#include "ParamFactory.h"
#include "QzvSystemRobotCfgParser.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"
#include "SqlDB.h"

using namespace qzv;
using namespace qzv::test;

namespace {
std::unique_ptr<ParamBase> makeParam(ParamType type, const void* value) {
  std::unique_ptr<ParamBase> p(ParamFactory::getInstance().createParam(type));
  if (value != nullptr) {
    EXPECT_EQ(p->setData(value), QZV_OK);
  }
  return p;
}
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}
}  // namespace

TEST(OperatorUnits, ValuesInUserUnits) {
  QzvFrame pose;
  pose.m_pos = Eigen::Vector3d(0.1, 0.0, -0.2);
  const ParamVector3d angles(0.0, 1.5707963267948966, 3.141592653589793);
  const double quarter = 0.25;
  const double third = 1.0 / 3.0;
  const std::string words = "two words";
  const std::string empty;
  struct Case {
    ParamType type;
    const void* value;
    QzvUnit unit;
    std::vector<std::string> data;
    std::string unitName;
  } cases[] = {
      {ParamType::POSE, &pose, QzvUnit::none, {"100.000", "0.000", "-200.000", "0.000", "0.000", "0.000"}, "none"},
      {ParamType::VEC_3d, &angles, QzvUnit::rad, {"0", "90", "180"}, "deg"},
      {ParamType::DOUBLE, &quarter, QzvUnit::m, {"250"}, "mm"},
      {ParamType::DOUBLE, &quarter, QzvUnit::m_deg, {"0.25"}, "mm-deg"},
      {ParamType::DOUBLE, &third, QzvUnit::s, {"0.333333333"}, "s"},
      {ParamType::STRING, &words, QzvUnit::none, {"two", "words"}, "none"},
      {ParamType::STRING, &empty, QzvUnit::none, {}, "none"},
      {ParamType::DOUBLE, nullptr, QzvUnit::m, {}, "mm"},
  };
  for (const Case& c : cases) {
    auto p = makeParam(c.type, c.value);
    EXPECT_EQ(tokens(_ConvertDataSStrRobotToUser(p.get(), c.unit)), c.data) << static_cast<int>(c.type);
    EXPECT_EQ(_UserUnitName(c.unit), c.unitName);
  }
  EXPECT_EQ(_ConvertDataSStrRobotToUser(nullptr, QzvUnit::m), "");
}

TEST_F(OperatorFixture, GlobalVariablesAreListedInUserUnits) {
  pb::variableList list;
  ASSERT_TRUE(call(&Stub::getGlobalVarList, Empty(), &list).ok());
  ASSERT_GT(list.datalist_size(), 0);
  bool seen = false;
  for (const pb::dataParams& d : list.datalist()) {
    if (d.name() != "homeJoints") continue;
    seen = true;
    EXPECT_EQ(d.type(), "VEC_7d");
    EXPECT_EQ(d.data_size(), 7);
    EXPECT_EQ(d.unit(), "deg");
  }
  EXPECT_TRUE(seen);
  pb::variableList plan;
  ASSERT_TRUE(call(&Stub::getPlanVarList, Empty(), &plan).ok());  // no plan assigned: empty
  EXPECT_EQ(plan.datalist_size(), 0);
}

TEST_F(OperatorFixture, TeachDataFillsTheRecordAndRefusesWrongSizes) {
  QzvUITeachModeState& rec = db->m_ioData.user_input.teach_mode;
  ASSERT_EQ(rec.cart_enable_flags.size(), 6u);
  pb::teachModeConfig q;
  q.set_mode(2);
  for (bool b : {true, true, true, false, false, false}) q.add_enable_flags(b);
  pb::teachDataResponse rep;
  ASSERT_TRUE(call(&Stub::updateTeachData, q, &rep).ok());
  EXPECT_TRUE(rep.result());
  EXPECT_EQ(rec.cart_enable_flags, (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_EQ(uiState("teachMode"), "cartAdmit");

  q.clear_enable_flags();
  for (int i = 0; i < 5; ++i) q.add_enable_flags(false);
  rep.Clear();  // a failed call leaves the reply at its defaults
  const grpc::Status refused = call(&Stub::updateTeachData, q, &rep);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT);  // the reason is in the status
  EXPECT_NE(refused.error_message().find("wrong length"), std::string::npos) << refused.error_message();
  EXPECT_FALSE(rep.result());
  EXPECT_TRUE(rec.cart_enable_flags[0]);

  pb::teachModeConfig cart;
  cart.set_mode(0);
  cart.add_data("0.5 0 0.3 1 0 0 0");
  for (int i = 0; i < 6; ++i) cart.add_cartjogvel(0.1 * i);
  cart.mutable_jogcmd()->set_jogindex(4);
  ASSERT_TRUE(call(&Stub::updateTeachData, cart, &rep).ok());
  EXPECT_TRUE(rep.result());
  EXPECT_TRUE(rec.cart_target.m_pos.isApprox(Eigen::Vector3d(0.5, 0, 0.3)));
  EXPECT_DOUBLE_EQ(rec.cartJogVel[5], 0.5);
  EXPECT_EQ(rec.jogIndex, 4);

  pb::teachModeConfig bad;
  bad.set_mode(7);
  rep.Clear();  // a failed call leaves the reply at its defaults
  EXPECT_EQ(call(&Stub::updateTeachData, bad, &rep).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_FALSE(rep.result());
  EXPECT_EQ(static_cast<int>(rec.mode), 0);
  EXPECT_EQ(uiState("teachMode"), "cartesian_jogging");
}

TEST_F(OperatorFixture, GpioAndToolCommands) {
  pb::setGPIORequest q;
  q.set_gpio_index(1000);
  q.set_gpio_output_value(5);
  pb::setGPIOResponse rep;
  const grpc::Status gpio = call(&Stub::setGpioCmd, q, &rep);
  EXPECT_EQ(gpio.error_code(), grpc::StatusCode::INVALID_ARGUMENT);  // the reason is in the status
  EXPECT_NE(gpio.error_message().find("gpioOut1000"), std::string::npos) << gpio.error_message();
  EXPECT_FALSE(rep.result());  // no such output

  pb::variableList unknown;
  unknown.set_modulename("no such tool");
  pb::generalResponse gen;
  EXPECT_EQ(call(&Stub::setToolCmd, unknown, &gen).error_code(), grpc::StatusCode::CANCELLED);

  pb::getToolsResponse tools;
  ASSERT_TRUE(call(&Stub::getEnabledTools, Empty(), &tools).ok());
  EXPECT_EQ(static_cast<std::size_t>(tools.tool_names_size()), db->m_robotData.tools.size());
}

class OperatorSafetyFixture : public SafetyFilesFixture {
protected:
  void SetUp() override {
    SafetyFilesFixture::SetUp();
    if (HasFatalFailure()) return;
    db->m_robotData.system_robot_cfg.m_cbSerialNumber = "CB-1";
  }
  QzvSafetyParams fileParams(const std::string& path) {
    QzvSafetyParams p;
    EXPECT_EQ(parser::arm_driver2::_GetSafetyFunctionParams(path, &p), QZV_OK);
    return p;
  }
};

TEST_F(OperatorSafetyFixture, GetReturnsFullArrays) {
  proto::SafetyParamsGetResponse rep;
  ASSERT_TRUE(call(&Stub::getSafetyParamsApplied, proto::SafetyParamsGetRequest(), &rep).ok());
  EXPECT_EQ(rep.result(), 1);
  EXPECT_EQ(rep.params().joint_constraints().min_pos_size(), 7);
  EXPECT_EQ(rep.params().tcp_constraints().orientation_x_size(), 3);
  EXPECT_EQ(rep.params().tcp_constraints().safety_planes_size(), 8);
  ASSERT_EQ(rep.params().system_parameters().links_size(), 7);
  EXPECT_EQ(rep.params().system_parameters().links(6).inertia_size(), 6);
  db->m_robotData.system_robot_cfg.m_safetyBoundaryParamFile.clear();
  ASSERT_TRUE(call(&Stub::getSafetyParamsBoundary, proto::SafetyParamsGetRequest(), &rep).ok());
  EXPECT_EQ(rep.result(), 0);
  EXPECT_EQ(rep.error_msg(), "robot data has not been initialized yet");
}

TEST_F(OperatorSafetyFixture, SetChecksSerialTcpConstraintsAndBoundaryBeforeWriting) {
  QzvSafetyParams& mem = db->m_robotData.system_robot_cfg.m_safetyParamsApplied;
  proto::SafetyParamsGetResponse current;
  ASSERT_TRUE(call(&Stub::getSafetyParamsApplied, proto::SafetyParamsGetRequest(), &current).ok());
  const QzvSafetyParams before = mem;
  const std::string fileBefore = readFile(applied);

  proto::SafetyParamsSetRequest q;
  *q.mutable_params() = current.params();
  q.mutable_params()->mutable_joint_constraints()->set_min_pos(0, mem.jointMinPosition[0] + 0.1f);
  proto::SafetyParamsSetResponse rep;
  struct Case {
    std::string serial;
    bool dropTcp;
    float overBoundary;
    bool accepted;
  } cases[] = {{"foreign", false, 0.0f, false}, {"CB-1", true, 0.0f, false}, {"CB-1", false, 1.0f, false},
               {"ARM0001", false, 0.0f, true}};
  for (const Case& c : cases) {
    proto::SafetyParamsSetRequest r = q;
    r.set_serial_number(c.serial);
    if (c.dropTcp) r.mutable_params()->clear_tcp_constraints();
    r.mutable_params()->mutable_joint_constraints()->set_max_tau(0, mem.jointTorqueLimit[0] + c.overBoundary);
    ASSERT_TRUE(call(&Stub::setSafetyParams, r, &rep).ok());
    EXPECT_EQ(rep.result() == 1, c.accepted) << c.serial << " " << rep.error_msg();
    if (!c.accepted) {
      EXPECT_EQ(readFile(applied), fileBefore);
      EXPECT_EQ(mem.jointMinPosition[0], before.jointMinPosition[0]);
      EXPECT_EQ(mem.maxNormalLinearSpeed, before.maxNormalLinearSpeed);
    }
  }
  EXPECT_FLOAT_EQ(mem.jointMinPosition[0], before.jointMinPosition[0] + 0.1f);
  EXPECT_FLOAT_EQ(fileParams(applied).jointMinPosition[0], before.jointMinPosition[0] + 0.1f);

  // A failing write leaves memory as it was.
  proto::SafetyParamsSetRequest r = q;
  r.set_serial_number("ARM0001");
  r.mutable_params()->mutable_joint_constraints()->set_min_pos(0, before.jointMinPosition[0]);
  std::filesystem::remove(applied);
  ASSERT_TRUE(call(&Stub::setSafetyParams, r, &rep).ok());
  EXPECT_EQ(rep.error_msg(), "failed to save safety params");
  EXPECT_FLOAT_EQ(mem.jointMinPosition[0], before.jointMinPosition[0] + 0.1f);

  // Lists longer than the record are refused.
  r = q;
  r.set_serial_number("ARM0001");
  r.mutable_params()->mutable_joint_constraints()->add_min_pos(0.0f);
  ASSERT_TRUE(call(&Stub::setSafetyParams, r, &rep).ok());
  EXPECT_EQ(rep.error_msg(), "failed to convertSafetyParamsToQzv");
}

TEST_F(OperatorSafetyFixture, GravityGoesToTheRobotFileAndBothSafetyFiles) {
  QzvSystemRobotCfg& cfg = db->m_robotData.system_robot_cfg;
  cfg.m_jntPosMDHConvertInfo[0] = JntPosMDHConvertInfo{-1, 10.0f};
  cfg.m_safetyParamsApplied.jointMinPosition[0] = -170.0f;
  cfg.m_safetyParamsApplied.jointMaxPosition[0] = 170.0f;
  pb::setGravityRequest q;
  q.set_gra_x(0);
  q.set_gra_y(0);
  q.set_gra_z(-9.806652);
  pb::setGravityResponse rep;
  ASSERT_TRUE(call(&Stub::setRobotGravity, q, &rep).ok());
  EXPECT_TRUE(rep.result()) << rep.error_message();
  EXPECT_EQ(rep.error_message(), " setRobotGravity no error");
  const std::string robotCfg = readFile(db->m_robotData.config_path + db->m_robotData.robot_config_file_name);
  EXPECT_NE(robotCfg.find("0 0 -9.80665<"), std::string::npos);
  const QzvSafetyParams a = fileParams(applied);
  EXPECT_FLOAT_EQ(a.gravity[2], -9.806652f);
  EXPECT_FLOAT_EQ(a.jointMinPosition[0], -160.0f);
  EXPECT_FLOAT_EQ(a.jointMaxPosition[0], 180.0f);
  EXPECT_FLOAT_EQ(fileParams(boundary).gravity[2], -9.806652f);
  EXPECT_FLOAT_EQ(cfg.m_safetyParamsBoundary.gravity[2], -9.806652f);
}

TEST_F(OperatorFixture, RobotInformationTimeAndDirectory) {
  pb::RobotVersionInfo info;
  ASSERT_TRUE(call(&Stub::getRobotVersionInfo, Empty(), &info).ok());
  EXPECT_TRUE(info.is_simulated());
  EXPECT_EQ(info.robot_name(), db->m_robotData.robot_name);
  EXPECT_EQ(info.is_fs_arm(), db->m_robotData.robot_name == "ZK7FS");
  EXPECT_FALSE(info.sw_tag_info().empty());

  pb::getDeviceInfoRequest dev;
  dev.set_name("no such device");
  pb::getDeviceInfoResponse devRep;
  ASSERT_TRUE(call(&Stub::getDeviceInfo, dev, &devRep).ok());
  EXPECT_EQ(devRep.error_code(), 0);
  EXPECT_EQ(devRep.error_msg(), "Not found device");

  // The time difference follows the time zone (UTC+8 gives -8, UTC gives 0).
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz != nullptr ? oldTz : "";
  for (const auto& [tz, diff] : {std::pair{"CST-8", -8}, std::pair{"UTC0", 0}}) {
    setenv("TZ", tz, 1);
    tzset();
    pb::getRobotSysTimeResponse t;
    ASSERT_TRUE(call(&Stub::getRobotSysTime, Empty(), &t).ok());
    EXPECT_TRUE(t.result());
    EXPECT_EQ(t.diff_time(), diff) << tz;
    EXPECT_NEAR(static_cast<double>(t.sys_time()), static_cast<double>(std::time(nullptr)), 5.0);
  }
  if (oldTz != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();

  pb::getAbsDirResponse dir;
  ASSERT_TRUE(call(&Stub::getRobotRunAbsDir, Empty(), &dir).ok());
  EXPECT_TRUE(dir.result());
  // An absolute configuration path is the answer as it is; a relative one is taken from the working folder.
  EXPECT_EQ(dir.abs_dir(), tree->root());
  EXPECT_EQ(dir.abs_dir().find(std::filesystem::current_path().string() + "/" + tree->root()), std::string::npos);
  const std::string absolute = db->m_robotData.config_path;
  db->m_robotData.config_path = "rel/cell/specs/";
  ASSERT_TRUE(call(&Stub::getRobotRunAbsDir, Empty(), &dir).ok());
  EXPECT_EQ(dir.abs_dir(), (std::filesystem::current_path() / "rel/cell/").string());
  db->m_robotData.config_path = absolute;

  db->m_toolMassCaliResult = {2.0, 0.1, 0.2, 0.3, 11, 12, 13, 21, 22, 23, 31, 32, 33};
  pb::toolMassCaliResponse mass;
  ASSERT_TRUE(call(&Stub::getToolMassCaliRet, Empty(), &mass).ok());
  EXPECT_EQ(mass.mass(), 2.0);
  EXPECT_EQ(std::vector<double>(mass.inertial().begin(), mass.inertial().end()),
            (std::vector<double>{11, 22, 33, 12, 13, 23}));
}

TEST_F(OperatorFixture, HistoryRowsByAlias) {
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 0, 0), QZV_OK);
  QzvEventQueue queue;
  ASSERT_EQ(db->m_history.init(pool, db, tree->root() + "QzvHistory.db", &queue), QZV_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(db->m_history.logCAT0("stop " + std::to_string(i)), QZV_OK);
  pb::QueryHistoryRequest q;
  q.set_table_name("CAT0");
  q.mutable_select_all();
  pb::QueryHistoryResponse rep;
  // The rows are written by the pool's job: until they are there (bounded: half a minute).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    rep.Clear();
    ASSERT_TRUE(call(&Stub::queryHistoryData, q, &rep).ok());
    if (rep.result_size() == 3 || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(rep.result_size(), 3);
  EXPECT_EQ(rep.result(2).data(), "stop 2");
  EXPECT_EQ(rep.rt().error_code(), 1);

  q.set_table_name("no such alias");
  rep.Clear();
  ASSERT_TRUE(call(&Stub::queryHistoryData, q, &rep).ok());
  EXPECT_EQ(rep.result_size(), 0);
  EXPECT_EQ(rep.rt().error_code(), 0);
  // A text for the operator: the reason, no source file or line.
  EXPECT_EQ(rep.rt().error_msg().find("CommUISyncgRPCServiceImpl"), std::string::npos) << rep.rt().error_msg();
  EXPECT_EQ(rep.rt().error_msg().find(".cpp"), std::string::npos) << rep.rt().error_msg();
  EXPECT_NE(rep.rt().error_msg().find("Failed to find table by alias [no such alias]"), std::string::npos);

  pb::QueryHistoryRequest none;
  none.set_table_name("CAT0");
  rep.Clear();
  ASSERT_TRUE(call(&Stub::queryHistoryData, none, &rep).ok());
  EXPECT_EQ(rep.result_size(), 0);
  EXPECT_EQ(rep.rt().error_code(), 1);
}

// A history query ends when its caller stops waiting, long before the query's own
// bound: at the call's deadline, when the call is cancelled, at helmsman's end (the
// running flag cleared) and when the server stops; the server thread is free again.
TEST_F(OperatorFixture, AHistoryQueryEndsWhenItsCallerStopsWaiting) {
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 0, 0), QZV_OK);
  QzvEventQueue queue;
  ASSERT_EQ(db->m_history.init(pool, db, tree->root() + "QzvHistory.db", &queue), QZV_OK);
  auto history = std::dynamic_pointer_cast<SqlDB>(db->m_history.historyDb());
  ASSERT_NE(history, nullptr);
  const auto bound = std::chrono::seconds(120);
  history->setQueryTimeBound(bound);
  std::string list = "(VALUES (1)";
  for (int i = 2; i <= 1000; ++i) list += ",(" + std::to_string(i) + ")";
  list += ")";
  pb::QueryHistoryRequest q;
  q.set_table_name("CAT0");
  q.mutable_select_raw()->set_raw_condition("WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list +
                                            " b, " + list + " c");
  enum class Stop { Deadline, Cancel, End, ServerStop };
  struct Case {
    Stop stop;
    const char* reason;
  } cases[] = {{Stop::Deadline, "the caller's deadline passed"},
               {Stop::Cancel, "the caller gave up"},
               {Stop::End, "the caller gave up"},
               {Stop::ServerStop, "the caller gave up"}};  // last: the server is gone after it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    test::clearLog();
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() +
                     (c.stop == Stop::Deadline ? std::chrono::seconds(1) : std::chrono::seconds(600)));
    pb::QueryHistoryResponse rep;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      (void)stub->queryHistoryData(&ctx, q, &rep);
      returned = true;
    });
    if (!test::waitUntil([] { return test::logContains("queryCmd: SELECT * FROM \"CAT0\" WHERE 0"); })) {
      ADD_FAILURE() << "the query did not start";
      ctx.TryCancel();
      caller.join();
      return;
    }
    if (c.stop == Stop::Cancel) ctx.TryCancel();
    if (c.stop == Stop::End) db->setRunning(false);
    if (c.stop == Stop::ServerStop) {
      (void)server->shutdown(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() +
                                                                                     std::chrono::milliseconds(200)));
    }
    // Far below the query's own bound, also on a loaded machine. At the deadline the
    // client's library cancels the call too, and its cancel may reach the server before
    // the server's copy of the deadline (known to the millisecond, from the time left
    // when the request came) has passed: either ends the query at the deadline.
    EXPECT_TRUE(test::waitUntil(
        [&] {
          return test::logContains(c.reason) || (c.stop == Stop::Deadline && test::logContains("the caller gave up"));
        },
        bound / 4));
    EXPECT_TRUE(test::waitUntil([&] { return returned.load(); }, bound / 4));
    if (!returned) ctx.TryCancel();
    caller.join();
    // The caller is told before the query's server thread is through: that thread
    // is free again once it lets go of the one place slow calls share (the next
    // case's query would be refused for it meanwhile).
    EXPECT_TRUE(test::waitUntil([] { return GrpcSlowCall::running() == 0; }, bound / 4));
    db->setRunning(true);
  }
}

TEST_F(OperatorFixture, TorqueChannelResultsNeedACalibration) {
  pb::getJntTorqueChannelOffsetCaliResponse cali;
  EXPECT_EQ(call(&Stub::getJntTorqueChannelOffsetCali, Empty(), &cali).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
  pb::getUpdatedSysConfigResponse upd;
  EXPECT_EQ(call(&Stub::getUpdatedSysConfig, Empty(), &upd).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  pb::generalResponse save;
  EXPECT_EQ(call(&Stub::saveUpdatedSysConfig, Empty(), &save).error_code(), grpc::StatusCode::CANCELLED);
  {
    std::lock_guard<std::mutex> lock(db->m_caliCacheMutex);
    db->m_caliCache.calibrated = true;
    proto::CaliDataJointTorqueChannelOffset& rec = db->m_caliCache.cali.m_protoData;
    for (proto::TimeStampedVector* v : {rec.mutable_channel_a_offsets(), rec.mutable_channel_b_offsets(),
                                        rec.mutable_torque_cmd(), rec.mutable_torque_offset()}) {
      v->set_time_stamp(42);
      v->add_values(1.5);
    }
    db->m_caliCache.resultFile = "cali.cali";
    db->m_caliCache.jntParamsUpdated = true;
    db->m_caliCache.newChannelA.assign(7, 5.0f);
  }
  const grpc::Status st = call(&Stub::getJntTorqueChannelOffsetCali, Empty(), &cali);
  ASSERT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  EXPECT_EQ(cali.cali_file(), "cali.cali");
  EXPECT_EQ(cali.cali_data().torque_offset().time_stamp(), 42u);
  ASSERT_TRUE(call(&Stub::getUpdatedSysConfig, Empty(), &upd).ok());
  EXPECT_EQ(upd.offset_ch_a_updated_size(), 7);
  EXPECT_TRUE(upd.original_file().empty());
}

// A history alias of a megabyte: the refusal quotes its start and its size only.
TEST_F(OperatorFixture, AHugeHistoryAliasIsQuotedInPart) {
  const std::string alias = "CAT0" + std::string(1u << 20, 'x');
  pb::QueryHistoryRequest q;
  q.set_table_name(alias);
  q.mutable_select_all();
  pb::QueryHistoryResponse rep;
  ASSERT_TRUE(call(&Stub::queryHistoryData, q, &rep).ok());
  EXPECT_EQ(rep.rt().error_code(), 0);
  const std::string& m = rep.rt().error_msg();
  EXPECT_EQ(m.rfind("Failed to find table by alias [CAT0xxx", 0), 0u) << m.substr(0, 200);
  EXPECT_NE(m.find("(" + std::to_string(alias.size()) + " bytes)]"), std::string::npos) << m.substr(0, 200);
  EXPECT_LT(m.size(), 200u);
}
