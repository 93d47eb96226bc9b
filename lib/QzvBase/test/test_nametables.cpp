// Shared name tables: contents, the print/parse rules and the reports of the readers.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "QzvAllocCounter.h"
#include "QzvLogCapture.h"
#include "QzvNameTables.h"

using namespace qzv;

namespace {

// Drops the slot count N from a table's type, so that tables of different lengths fit into one
// vector. It owns nothing: name and data stay good only as long as the table they were taken from.
struct TableView {
  std::string_view name;
  const std::string_view* data;
  std::size_t size;
  // Written by hand in allTables(), while size comes from the table's type, so adding or dropping
  // a slot shows as a difference between the two.
  std::size_t expectedSize;
  // Slots that hold a text. These must be the front ones, so it is also the index of the first
  // empty slot: 20 slots with 16 texts means slots 0 to 15 are filled and 16 to 19 are empty.
  std::size_t expectedNonEmpty;
};

// N is deduced from the argument, so size cannot be misstated by the caller. The table is taken by
// reference and the view points into it, so a temporary table would leave the view dangling.
template <std::size_t N>
TableView view(const NameTable<N>& t, std::size_t expectedSize, std::size_t expectedNonEmpty) {
  return {t.tableName, t.names.data(), N, expectedSize, expectedNonEmpty};
}

// For tables without empty slots: the one count serves as both the size and the number of texts.
template <std::size_t N>
TableView view(const NameTable<N>& t, std::size_t expectedSize) {
  return view(t, expectedSize, expectedSize);
}

// Built at the first call and then shared by the tests that loop over it. A table is covered by
// those loops only if it is listed here, so a new table needs its own entry with its count.
const std::vector<TableView>& allTables() {
  // A second number marks a table with empty slots at its end: QzvObvCmdName has 1,
  // zarnik::MsgTypeName 4 and MultiSineMethodName 1.
  static const std::vector<TableView> tables = {
      view(QzvRobotTypeName, 4), view(ParamCategoryName, 20), view(TCTypeName, 9), view(TCTypeSymbol, 9),
      view(ParamOperatorTypeName, 24), view(QzvUnitName, 27), view(CoordTypeName, 9), view(ParamTypeName, 29),
      view(SpecialLinkName, 6), view(QzvJntTypeName, 7), view(ObjFeatureTypeName, 5), view(ObjMotionTypeName, 4),
      view(QzvCameraIdName, 9), view(QzvAICmdName, 16), view(QzvAIStateName, 15), view(QzvSLAMCmdName, 4),
      view(QzvSLAMStateName, 6), view(QzvCameraDataTypeName, 5), view(MotionBarTypeName, 4),
      view(QzvRobotHWStatusName, 7), view(QzvRobotHWCmdName, 3), view(QzvRouterCmdName, 4),
      view(QzvRouterStatusName, 5), view(OperationModeName, 2),
      view(ExternalInterfaceTypeName, 3), view(EDCommTypeName, 3), view(CutoffFreqTypeName, 14),
      view(TauExtObserverTypeName, 4), view(WrenchExtObserverTypeName, 3), view(QzvRobotModelName, 6),
      view(QzvTaskTypeName, 43), view(PlanDataTypeName, 3), view(QzvObvCmdName, 10, 9),
      view(QzvForceSensorStateName, 2), view(QzvJointTorqueSensorOffsetStateName, 3),
      view(QzvJointPositionLinkEncoderCorrectionStateName, 2), view(QzvCtrlModeCmdName, 7),
      view(QzvCtrlModeStatusName, 4), view(QzvUIConfirmInfoName, 4), view(QzvTeachModeName, 4),
      view(PtUIActionName, 6), view(PtUIRunModeActionName, 3), view(UIPtAppName, 3), view(QzvMPCmdName, 4),
      view(QzvMPStateName, 6), view(PlannerTargetTypeName, 4), view(ExpEltTypeName, 14),
      view(SignalInjectionTypeName, 6), view(ZoneLevelOptions, 15), view(CurveTypeName, 10),
      view(SegmentTypeName, 11), view(LEDStatusName, 5), view(zarnik::ControlModeTypeName, 13),
      view(zarnik::ServerTypeName, 5), view(zarnik::ClientTypeName, 5), view(zarnik::MsgTypeName, 20, 16),
      view(zarnik::KvxIfaceTypeName, 3), view(QzvCommIdName, 32), view(QzvCommPCName, 4),
      view(QzvCommTypeName, 3), view(QzvCommNodeTypeName, 3), view(CommAppName, 7), view(DetectionTypeName, 3),
      view(PathProfileName, 3), view(VelocityProfileName, 2), view(ForceTransitionName, 2),
      view(ChirpMethodName, 4), view(MultiSineMethodName, 3, 2), view(VisualServoTypeName, 3),
      view(ExeForceSensorTypeName, 3), view(TrajectoryPlannerTypeName, 5), view(CartJogStateName, 6),
      view(QzvToolInertialCaliStateName, 7), view(JointPerformanceTestTypeName, 4),
      view(CartesianPerformanceTestTypeName, 3), view(ExcitationSignalTypeName, 3), view(linkPosCaliTestTypeName, 4),
      view(BallTrajName, 4)};
  return tables;
}

}  // namespace

// Each enumeration's last enumerator sits on its own text: a slip in the
// enumerator list or in the table shifts this.
static_assert(_EnumName(ParamTypeName, ParamType::ARRAY_TYPE) == "ARRAY_TYPE");
// The text may differ from the enumerator's spelling, here by a blank. Printing and parsing follow
// the table, so "DisableWlan" is not the text to expect.
static_assert(_EnumName(QzvRouterCmdName, QzvRouterCmd::DisableWlan) == "Disable Wlan");
static_assert(_EnumName(QzvRouterStatusName, QzvRouterStatus::Switching) == "Switching");
static_assert(_EnumName(ParamCategoryName, ParamCategory::TEMP_VAR) == "TEMP_VAR");
static_assert(_EnumName(ParamOperatorTypeName, ParamOperatorType::COMPOSITE) == "COMPOSITE");
static_assert(_EnumName(QzvUnitName, QzvUnit::W) == "W");
// An inner slot, 21 of 27 by the number in ScanRules. It catches a swap with a neighbour, which
// the check of the last slot would let pass.
static_assert(_EnumName(QzvUnitName, QzvUnit::kg_m_s) == "kg m/s");
static_assert(_EnumName(QzvTaskTypeName, QzvTaskType::TASK_CARTCONSTRAINT) == "TASK_CARTCONSTRAINT");
static_assert(_EnumName(QzvTaskTypeName, QzvTaskType::TASK_CART_FORCE) == "TASK_CART_FORCE");
static_assert(_EnumName(QzvCommIdName, QzvCommId::LogAIApp) == "LogAIApp");
// RobotGrpc and Loghelmsman are inner slots too, 18 and 28 of 32. ScanRules checks the same two
// from text to number.
static_assert(_EnumName(QzvCommIdName, QzvCommId::RobotGrpc) == "RobotGrpc");
static_assert(_EnumName(QzvCommIdName, QzvCommId::Loghelmsman) == "Loghelmsman");
static_assert(_EnumName(QzvAICmdName, QzvAICmd::SLAM_SHUTDOWN) == "SLAM_SHUTDOWN");
static_assert(_EnumName(QzvAIStateName, QzvAIState::CUSTOM) == "CUSTOM");
static_assert(_EnumName(CutoffFreqTypeName, CutoffFreqType::FREQ_1) == "FREQ_1");
static_assert(_EnumName(QzvCtrlModeCmdName, QzvCtrlModeCmd::CMD_CTRL_DECELERATION) == "CMD_CTRL_DECELERATION");
static_assert(_EnumName(ExpEltTypeName, ExpEltType::CLEAR) == "CLEAR");
static_assert(_EnumName(ZoneLevelOptions, ZoneLevel::Z200) == "Z200");
static_assert(_EnumName(SegmentTypeName, SegmentType::orientationTransition) == "orientationTransition");
static_assert(_EnumName(CurveTypeName, CurveType::blendOrientation) == "blendOrientation");
static_assert(_EnumName(zarnik::ControlModeTypeName, zarnik::ControlMode::MpcPathFollowing) == "MpcPathFollowing");
static_assert(_EnumName(QzvCameraIdName, QzvCameraId::UNKNOWN) == "UNKNOWN");
static_assert(_EnumName(QzvRobotModelName, QzvRobotModel::UNKNOWN) == "UNKNOWN");
static_assert(_EnumName(QzvObvCmdName, QzvObvCmd::ManipulabilityPseudoInverse) == "Manipulability-pseudo inverse");
static_assert(_EnumName(QzvToolInertialCaliStateName, QzvToolInertialCaliState::caliPause) == "caliPause");
static_assert(_EnumName(CommAppName, CommApp::App_Klampt) == "App_Klampt");
// The opposite direction, also at compile time. The slot a text is found in is the enumerator's
// value, which holds only while the table lists its texts in enumerator order without gaps.
static_assert(_FindNameSlot(ParamTypeName, "POSE") == static_cast<int>(ParamType::POSE));

TEST(NameTables, SizesAndEmptySlots) {
  for (const TableView& t : allTables()) {
    // The checks below are the same lines for every table, so without the name in the trace a
    // failure would not tell which table is wrong.
    SCOPED_TRACE(std::string(t.name));
    EXPECT_EQ(t.size, t.expectedSize);
    std::size_t nonEmpty = 0;
    for (std::size_t i = 0; i < t.size; ++i) nonEmpty += t.data[i].empty() ? 0 : 1;
    // The count alone would accept a hole in the middle. Together with the loop below it fixes the
    // layout: with 10 slots and 9 texts, slots 0 to 8 must be filled, which leaves slot 9 as the
    // empty one.
    EXPECT_EQ(nonEmpty, t.expectedNonEmpty);
    // Empty slots only at the end.
    for (std::size_t i = 0; i < t.expectedNonEmpty; ++i) EXPECT_FALSE(t.data[i].empty()) << "slot " << i;
  }
}

// Value -> text -> value comes back to the same value for every slot that
// holds a text; that needs the texts of one table to be distinct.
TEST(NameTables, EveryTextParsesBackToItsSlot) {
  for (const TableView& t : allTables()) {
    SCOPED_TRACE(std::string(t.name));
    // Made anew for each table, because different tables may share a text: NO_CHECK is in both
    // TCTypeName and TCTypeSymbol.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < t.size; ++i) {
      // Empty slots are left out, since several of them in one table would count as duplicates of
      // each other.
      if (t.data[i].empty()) continue;
      EXPECT_TRUE(seen.insert(t.data[i]).second) << "duplicate " << t.data[i];
      // -1 means not found yet and also keeps the scan below running; the first match ends it.
      std::int32_t slot = -1;
      // The first-match scan is written out here because a TableView no longer has the table's
      // type. If slots 0 and 2 held the same text, i = 2 would give slot 0 and the comparison
      // below would fail.
      for (std::size_t j = 0; j < t.size && slot < 0; ++j) {
        if (t.data[j] == t.data[i]) slot = static_cast<std::int32_t>(j);
      }
      EXPECT_EQ(slot, static_cast<std::int32_t>(i));
    }
  }
  // The same through the typed readers of a few tables.
  for (std::size_t i = 0; i < ParamTypeName.size(); ++i) {
    // Starts at slot 0, so from i = 1 on a reader that returned QZV_OK without writing p would be
    // caught by the last check.
    ParamType p = ParamType::VEC_3d;
    std::string text;
    ASSERT_EQ(_EnumToName(ParamTypeName, static_cast<ParamType>(i), text), QZV_OK);
    ASSERT_EQ(_NameToEnum(ParamTypeName, text, p), QZV_OK);
    EXPECT_EQ(static_cast<std::size_t>(p), i);
  }
}

TEST(NameTables, ScanRules) {
  struct Case {
    const char* what;
    std::int32_t got;
    // The slot number, or -1 where no entry matches.
    std::int32_t expected;
  };
  // The same text in slots 0 and 2 shows that the scan starts at the front and stops at the first
  // match: "A" gives 0, not 2.
  constexpr NameTable<4> dup{"dup", {"A", "B", "A", ""}};
  // An empty text is compared like any other, so it finds the first empty slot: 16 in MsgTypeName,
  // whose 16 texts fill slots 0 to 15. In a table without empty slots it gives -1. Code that
  // parses input must therefore not take a slot of 0 or more as proof that the text was not empty.
  const Case cases[] = {
      {"first match from slot 0", _FindNameSlot(dup, "A"), 0},
      {"case-sensitive", _FindNameSlot(QzvRobotTypeName, "zarnik"), -1},
      {"exact length", _FindNameSlot(QzvRobotTypeName, "Zarnik "), -1},
      {"prefix does not match", _FindNameSlot(ParamTypeName, "VEC_3"), -1},
      {"NO_CHECK in TCTypeName", _FindNameSlot(TCTypeName, "NO_CHECK"), 1},
      {"NO_CHECK in TCTypeSymbol", _FindNameSlot(TCTypeSymbol, "NO_CHECK"), 1},
      {">= symbol", _FindNameSlot(TCTypeSymbol, ">="), 5},
      {"camera UNKNOWN is the last slot", _FindNameSlot(QzvCameraIdName, "UNKNOWN"), 8},
      {"empty text finds the empty obv slot", _FindNameSlot(QzvObvCmdName, ""), 9},
      {"empty text finds the empty multi-sine slot", _FindNameSlot(MultiSineMethodName, ""), 2},
      {"empty text finds the first empty msg slot", _FindNameSlot(zarnik::MsgTypeName, ""), 16},
      {"empty text in a full table", _FindNameSlot(ParamTypeName, ""), -1},
      {"ParamTypeName slot 0 is VEC_3d", _FindNameSlot(ParamTypeName, "VEC_3d"), 0},
      {"TrayUnLoading spelling", _FindNameSlot(UIPtAppName, "TrayUnloading"), -1},
      {"lower-case semantic plan state", _FindNameSlot(QzvMPStateName, "Searching semantic plan"), 5},
      {"upper-case semantic plan command", _FindNameSlot(QzvMPCmdName, "Searching Semantic Plan"), 3},
      {"unit with a blank", _FindNameSlot(QzvUnitName, "kg m/s"), 21},
      {"comm id of the gRPC server", _FindNameSlot(QzvCommIdName, "RobotGrpc"), 18},
      {"comm id of the log channel", _FindNameSlot(QzvCommIdName, "Loghelmsman"), 28},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(NameTables, ValueToTextOutOfRange) {
  EXPECT_EQ(_EnumName(CoordTypeName, CoordinateType::GVAR), "GVAR");
  // A plain integer is accepted as well as an enumerator. A negative one must give the empty text
  // and not wrap round to a large index.
  EXPECT_EQ(_EnumName(CoordTypeName, -1), "");
  // The table has 9 slots, so 8 is the last valid value and 9 the first one beyond.
  EXPECT_EQ(_EnumName(CoordTypeName, 9), "");
  // All 13 slots of this table hold a text, so the empty result means that NoMode lies outside the
  // slots.
  EXPECT_EQ(_EnumName(zarnik::ControlModeTypeName, zarnik::ControlMode::NoMode), "");

  qzv::test::initTestLogger();
  const struct {
    std::int64_t value;
  } cases[] = {{-1}, {9}, {1000000}};
  for (const auto& c : cases) {
    // _EnumName answers a bad value with an empty text, whereas _EnumToName returns QZV_FAULT and
    // leaves the caller's string alone. The preset text makes a stray write visible.
    std::string out = "kept";
    EXPECT_EQ(_EnumToName(CoordTypeName, c.value, out), QZV_FAULT) << c.value;
    EXPECT_EQ(out, "kept");
  }
  std::string out = "kept";
  // SafetyBoardStateName is a map keyed by sparse codes, not a table indexed by slot; the reader
  // keeps the same contract for a code without an entry.
  EXPECT_EQ(_EnumToName(SafetyBoardStateName, static_cast<SafetyBoardState>(255), out), QZV_FAULT);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(_EnumToName(SafetyBoardStateName, SafetyBoardState::CAT_1_STOP, out), QZV_OK);
  EXPECT_EQ(out, "CAT_1_STOP");
}

// A text that matches no entry is reported and leaves the value alone.
TEST(NameTables, UnknownTextIsReportedNotAccepted) {
  qzv::test::initTestLogger();
  {
    // The marker makes the text unique, so the log entry found below must come from this call and
    // not from another test.
    const std::string marker = "WORLDX_" + qzv::test::uniqueMarker();
    CoordinateType c = CoordinateType::OBJ;
    EXPECT_EQ(_NameToEnum(CoordTypeName, marker, c), QZV_FAULT);
    EXPECT_EQ(c, CoordinateType::OBJ);
    // The search is by the refused text itself, so this also requires the report to quote it.
    const auto entry = qzv::test::waitForEntry(marker);
    EXPECT_EQ(entry.level, "error");
    EXPECT_NE(entry.text.find("CoordTypeName"), std::string::npos);
  }
  {
    const std::string marker = "z10_" + qzv::test::uniqueMarker();
    ZoneLevel z = ZoneLevel::Z50;
    // ZoneLevelName is a map from text to value. It follows the same rules as the slot tables: a
    // fault, an error entry and an untouched value.
    EXPECT_EQ(_NameToEnum(ZoneLevelName, marker, z), QZV_FAULT);
    EXPECT_EQ(z, ZoneLevel::Z50);
    EXPECT_EQ(qzv::test::waitForEntry(marker).level, "error");
  }
  // Braces in the text are data, not format.
  CoordinateType c = CoordinateType::OBJ;
  EXPECT_EQ(_NameToEnum(CoordTypeName, "{}{", c), QZV_FAULT);
  EXPECT_EQ(c, CoordinateType::OBJ);

  ZoneLevel z = ZoneLevel::ZFine;
  EXPECT_EQ(_NameToEnum(ZoneLevelName, "Z10", z), QZV_OK);
  EXPECT_EQ(z, ZoneLevel::Z10);
  // The values count from ZFine = 0: Z0 is 1, Z1 is 2, Z5 is 3 and Z10 is 4. The number in the
  // name is not the enumerator's value.
  EXPECT_EQ(static_cast<int>(z), 4);
  EXPECT_FALSE(ZoneLevelName.contains("z10"));
  PathProfile p = PathProfile::line;
  EXPECT_EQ(_NameToEnum(PathProfileNameType, "spline", p), QZV_OK);
  EXPECT_EQ(p, PathProfile::spline);
  // This map has no empty key, so an empty text is refused, unlike in a slot table with empty
  // slots. The spline from the call before must survive.
  EXPECT_EQ(_NameToEnum(PathProfileNameType, "", p), QZV_FAULT);
  EXPECT_EQ(p, PathProfile::spline);
}

TEST(NameTables, SparseMaps) {
  using zarnik::ControlMode;
  // Modes without a serving primitive.
  EXPECT_EQ(ExtCtrlModePtName.find(ControlMode::PrimitiveExecution), ExtCtrlModePtName.end());
  // The map tells two cases apart: AutoRecovery and PrimitiveExecution have no entry at all, while
  // PlanExecution and NoMode have one that reads "UNKNOWN".
  EXPECT_EQ(ExtCtrlModePtName.find(ControlMode::AutoRecovery), ExtCtrlModePtName.end());
  EXPECT_EQ(ExtCtrlModePtName.at(ControlMode::PlanExecution), "UNKNOWN");
  EXPECT_EQ(ExtCtrlModePtName.at(ControlMode::NoMode), "UNKNOWN");
  EXPECT_EQ(ExtCtrlModePtName.at(ControlMode::Idle), k_holdPt);
  EXPECT_EQ(ExtCtrlModePtName.at(ControlMode::MpcPathFollowing), "MpcPathFollowing");
  // at() throws on a mode without an entry, so code that may meet such a mode has to use find() or
  // contains() first.
  EXPECT_THROW(ExtCtrlModePtName.at(ControlMode::AutoRecovery), std::out_of_range);

  // -1 does have an entry, "UNKNOWN". If codes were narrowed to a signed byte, 255 would turn into
  // -1 and be found, so its absence also shows that the full value is kept.
  for (int code : {1, 255, -2, 11}) {
    EXPECT_FALSE(SafetyBoardStateName.contains(static_cast<SafetyBoardState>(code))) << code;
  }
  EXPECT_EQ(SafetyBoardStateName.at(static_cast<SafetyBoardState>(136)), "CAT_2_STOP");
  EXPECT_EQ(SafetyBoardStateName.at(static_cast<SafetyBoardState>(-1)), "UNKNOWN");

  // The three state tables cover the same twelve states, and the conclusion
  // is keyed by the state's text.
  for (int s = 0; s < 12; ++s) {
    const auto state = static_cast<SystemState>(s);
    // ASSERT rather than EXPECT, because SystemStateName.at(state) below would throw for a missing
    // state.
    ASSERT_TRUE(SystemStateName.contains(state)) << s;
    ASSERT_TRUE(SystemStateLEDColor.contains(state)) << s;
    EXPECT_TRUE(SystemStateConclusion.contains(SystemStateName.at(state))) << s;
  }
  // With 0 to 11 present, 12 is the first value beyond. A thirteenth state would need this line,
  // the loop bound and all three maps extended.
  EXPECT_FALSE(SystemStateName.contains(static_cast<SystemState>(12)));
  EXPECT_EQ(SystemStateName.at(SystemState::WORKING_MANUAL_EXECUTE), "WORKING_MANUAL_EXECUTE");
  EXPECT_EQ(static_cast<int>(SystemState::WORKING_MANUAL_EXECUTE), 6);
  EXPECT_EQ(SystemStateConclusion.at("WORKING_EXTERNAL_AUTO"), "Working");
  EXPECT_EQ(SystemStateConclusion.at("STOPPED_EXTERNAL_AUTO"), "Stopped");
  EXPECT_EQ(SystemStateConclusion.at("FREEDRIVE_AUTO"), "FreeDrive");
  // The extra parentheses are needed: the preprocessor does not group by braces or angle brackets,
  // so the commas inside would split the expression into further macro arguments.
  EXPECT_EQ(SystemStateLEDColor.at(SystemState::RECOVERY), (std::pair<std::string_view, ColorValue>{"Green", 40}));
  EXPECT_EQ(SystemStateLEDColor.at(SystemState::INIT), (std::pair<std::string_view, ColorValue>{"Amber", 52}));
  EXPECT_EQ(SystemStateLEDColor.at(SystemState::FAULT), (std::pair<std::string_view, ColorValue>{"Red", 48}));
  EXPECT_EQ(SystemStateLEDColor.at(SystemState::FREEDRIVE_AUTO), (std::pair<std::string_view, ColorValue>{"Blue", 7}));

  EXPECT_EQ(ConnectionType.at("SP_ONBASE"), SPConnectionType::SP_ONBASE);
  // The value is 4, yet this key comes first in the iteration checked below, because the map is
  // ordered by text: "SP_I" sorts before "SP_O".
  EXPECT_EQ(static_cast<int>(ConnectionType.at("SP_INDEPENDENT")), 4);
  EXPECT_FALSE(ConnectionType.contains("sp_on"));
  // Ordered maps iterate in key order.
  EXPECT_EQ(ConnectionType.begin()->first, "SP_INDEPENDENT");
  // -1 is the lowest code in the map, so its entry leads.
  EXPECT_EQ(SafetyBoardStateName.begin()->second, "UNKNOWN");
}

// The unit factors, looked up by the unit texts.
TEST(NameTables, UnitConversionFactors) {
  const struct {
    const char* from;
    const char* to;
    double factor;
  } pairs[] = {
      {"m", "mm", 1000},          {"mm", "m", 0.001},         {"m/s", "mm/s", 1000},
      {"mm/s", "m/s", 0.001},     {"m/s^2", "mm/s^2", 1000},  {"mm/s^2", "m/s^2", 0.001},
      {"m/s^3", "mm/s^3", 1000},  {"mm/s^3", "m/s^3", 0.001}, {"rad", "deg", 57.29577951308232},
      {"deg", "rad", 0.017453292519943295}, {"rad/s", "deg/s", 57.29577951308232},
      {"deg/s", "rad/s", 0.017453292519943295}, {"rad/s^2", "deg/s^2", 57.29577951308232},
      {"deg/s^2", "rad/s^2", 0.017453292519943295},
  };
  // The 14 pairs are distinct and each is looked up below, so equal sizes mean that the map holds
  // exactly these and an added factor must be listed here too.
  EXPECT_EQ(k_unitConvertFactor.size(), std::size(pairs));
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.from) + " -> " + p.to);
    QzvUnit from = QzvUnit::unknown, to = QzvUnit::unknown;
    ASSERT_EQ(_NameToEnum(QzvUnitName, p.from, from), QZV_OK);
    ASSERT_EQ(_NameToEnum(QzvUnitName, p.to, to), QZV_OK);
    // The key is ordered, source unit first. A value in the source unit times the factor gives the
    // value in the target unit: 2 m times 1000 is 2000 mm.
    auto it = k_unitConvertFactor.find({from, to});
    ASSERT_NE(it, k_unitConvertFactor.end());
    // Compared exactly, so the factor in the map must round to the same double as the literal
    // listed here. Only the product with the reverse factor gets a tolerance.
    EXPECT_EQ(it->second, p.factor);
    // Each factor and its reverse multiply to one.
    EXPECT_NEAR(it->second * k_unitConvertFactor.at({to, from}), 1.0, 1e-15);
  }
  // A unit has no factor to itself, so code converting between equal units has to handle that case
  // before the lookup.
  EXPECT_FALSE(k_unitConvertFactor.contains({QzvUnit::m, QzvUnit::m}));
  EXPECT_FALSE(k_unitConvertFactor.contains({QzvUnit::N, QzvUnit::Nm}));
  // s and ms measure the same quantity and still have no entry. A missing pair therefore does not
  // prove that two units are incompatible.
  EXPECT_FALSE(k_unitConvertFactor.contains({QzvUnit::s, QzvUnit::ms}));
  EXPECT_FALSE(k_unitConvertFactor.contains({QzvUnit::m, QzvUnit::deg}));
}

TEST(NameTables, ZoneTables) {
  const struct {
    const char* name;
    // Plain literals rather than a formula, because the angle is not a fixed share of the others:
    // an ori of 23 goes with 2.3, but 225 goes with 23, not 22.5.
    double pos, ori, angle;
  } zones[] = {{"ZFine", 0, 0, 0},    {"Z0", 0.3, 0.3, 0.03},  {"Z1", 1, 1, 0.1},      {"Z5", 5, 8, 0.8},
               {"Z10", 10, 15, 1.5},  {"Z15", 15, 23, 2.3},    {"Z20", 20, 30, 3},     {"Z30", 30, 45, 4.5},
               {"Z40", 40, 60, 6},    {"Z50", 50, 75, 7.5},    {"Z60", 60, 90, 9},     {"Z80", 80, 120, 12},
               {"Z100", 100, 150, 15}, {"Z150", 150, 225, 23}, {"Z200", 200, 300, 30}};
  // Must stop the test on a mismatch, since the loop indexes ZoneLevelOptions by the position in
  // this list.
  ASSERT_EQ(std::size(zones), ZoneLevelOptions.size());
  // One index ties four things together. For level 4, ZoneLevelOptions[4] is "Z10", ZoneLevelName
  // turns "Z10" into the enumerator with value 4, and ZoneData holds 10, 15 and 1.5 for it. A zone
  // inserted in the middle has to move in all of them.
  for (std::size_t level = 0; level < std::size(zones); ++level) {
    const auto& z = zones[level];
    SCOPED_TRACE(z.name);
    EXPECT_EQ(ZoneLevelOptions[level], z.name);
    ASSERT_TRUE(ZoneLevelName.contains(z.name));
    const ZoneLevel l = ZoneLevelName.at(z.name);
    EXPECT_EQ(static_cast<std::size_t>(l), level);
    const ZoneParam& p = ZoneData.at(l);
    EXPECT_EQ(p.posZone, z.pos);
    EXPECT_EQ(p.oriZone, z.ori);
    EXPECT_EQ(p.oriAngle, z.angle);
  }
  // Z200 is 14, the last of the 15 levels, so 15 must have no data.
  EXPECT_FALSE(ZoneData.contains(static_cast<ZoneLevel>(15)));
}

TEST(NameTables, TextConstants) {
  const struct {
    std::string_view got, expected;
  } cases[] = {
      {k_startPoseVariable, "START"},
      {k_goalPoseVariable, "GOAL"},
      {k_worldOrigin, "WORLD_ORIGIN"},
      {k_previousPoseVariable, "PREVIOUSWAYPOINT"},
      {k_frameCam2, "CAMERA2"},
      {k_uiAssignPlanQNXPath, "/root/mnt/projects/"},
      {k_uiAssignPlanLinuxPath, "/home/qnxuser/projects/"},
      {k_stopPt, "stop"},
      {k_defaultPlanName, "NewPlan"},
      {k_goToPtType, "GOTO"},
      {k_kvxVersion, "0.5.0"},
      {k_recoveryPlan, "PLAN-RecoveryMode"},
      {k_caliFileSuffix, ".cali"},
      {k_inertialCaliRawDataFile, "toolInertialCaliRawDataFile_"},
      {k_polishILCFileDir, "/../../trajectory/"},
      {k_globalVarFileName, "globalVars.var"},
  };
  // Both sides are string_views, so the characters are compared and not the addresses.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // Text constants join with std::string the usual way.
  EXPECT_EQ(k_caliFileCurPath + std::string("joint") + k_caliFileSuffix, "./joint.cali");
}

// Lookups read constants only: nothing is allocated, so the control cycle may use them.
TEST(NameTables, LookupsAllocateNothing) {
  // Built before the counter starts, because constructing a string of this length may itself
  // allocate.
  const std::string text = "WORKING_AUTO_EXECUTE";
  std::int32_t sum = 0;
  {
    qzv::test::AllocCounter c;
    for (int i = 0; i < 100; ++i) {
      sum += _FindNameSlot(QzvTaskTypeName, "TASK_CARTCONSTRAINT");
      // The table has 29 slots, so the remainder keeps the index valid while 100 rounds visit
      // every slot at least three times.
      sum += static_cast<std::int32_t>(_EnumName(ParamTypeName, i % 29).size());
      sum += SystemStateConclusion.contains(text) ? 1 : 0;
      sum += static_cast<std::int32_t>(ZoneData.at(ZoneLevel::Z10).posZone);
    }
    EXPECT_EQ(c.count(), 0u);
  }
  // Uses the results, so that the lookups cannot be dropped as dead code. The zone position alone
  // adds 10 in each of the 100 rounds, so the sum is well above zero.
  EXPECT_GT(sum, 0);
}
