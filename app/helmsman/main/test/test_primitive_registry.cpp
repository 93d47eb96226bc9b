// The complete primitive registry of helmsman: every registration list the
// program's main source file takes in, compared with the table of all 183
// public names (173 primitives and 10 macros over 153 classes): each name is
// registered with its kind, names of one class make objects of one class, and
// names of different classes make objects of different classes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeindex>

#include "PrimitiveFactory.h"

// The lists, as main.cpp has them.
#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesIndustrialMotionRegistrations.h"
#include "QzvPrimitivesRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"
#include "QzvPrimitivesForceRegistrations.h"
#include "QzvPrimitivesContactRegistrations.h"
#include "QzvPrimitivesDemoRegistrations.h"
#include "QzvPrimitivesVisualServoRegistrations.h"
#include "QzvPrimitivesCalibrationRegistrations.h"
#include "QzvPrimitivesInteractionRegistrations.h"
#include "QzvPrimitivesSandboxRegistrations.h"
#include "QzvPrimitivesSemanticPlanningRegistrations.h"
#include "QzvPrimitivesAssemblyRegistrations.h"
#include "QzvPrimitivesMatingRegistrations.h"
#include "QzvPrimitivesTorqueModeRegistrations.h"
#include "QzvPrimitivesPolishRegistrations.h"

using namespace qzv;

namespace {

// One row of expectations. The rows hold plain pointers to string literals, which live as long as
// the program, so nothing here is owned or freed and the rows can be walked by reference in both
// tests.
struct Entry {
  // Looked up in the factory exactly as spelled, case and punctuation included: MACRO_DetectMove
  // has an underscore where MACRO-ToolDynCali has a hyphen.
  const char* name;
  // A label for grouping rows. It is never compared with the C++ type's own name, only with the
  // labels of other rows, by way of the dynamic types that the factory's objects turn out to have.
  // Rows that share a label must therefore spell it identically.
  const char* cls;  // the class the name makes
  // Used only in the failure text for a name that is not registered, to point to the list to look
  // in. No check depends on it, so a name that moves to another list still passes and this field
  // has to be updated by hand.
  const char* lib;  // the library whose list holds it
  // Stored per row because the spelling of a name does not settle it: MacroCaliInhandCamera is a
  // macro without the upper-case prefix that MACRO-RecoveryMode has.
  QzvPtClass kind;
};
// Short aliases that keep each table row on one line. M is also the value that the macro count in
// the first test compares against.
constexpr QzvPtClass P = QzvPtClass::PT_CLASS_PRIMITIVE;
constexpr QzvPtClass M = QzvPtClass::PT_CLASS_MACRO;

// A new row means changing the counts in the first test too. A second name for an existing class
// raises 183 to 184 in three checks and leaves 153 alone; a name with a class of its own raises
// 153 as well, and a macro also raises 10. A class may have names in more than one library:
// CPrimitiveForceWaveForm is made by forceWaveForm in QzvPrimitives and by Massage in
// QzvPrimitivesTorqueMode. Row order affects only which row of a class becomes the reference for
// the later ones.
const Entry k_registry[] = {
    {"PointIBVS", "CPrimitivePointIBVS", "QzvPrimitivesVisualServo", P},
    {"LineIBVS", "CPrimitiveLineIBVS", "QzvPrimitivesVisualServo", P},
    {"DynaPointIBVS", "CPrimitiveDynaPointIBVS", "QzvPrimitivesVisualServo", P},
    {"VisualTrack", "CPrimitiveVisualTrack", "QzvPrimitivesVisualServo", P},
    {"PBVSEIH", "CPrimitivePBVSEIH", "QzvPrimitivesVisualServo", P},
    {"PNPVS", "CPrimitivePNPVS", "QzvPrimitivesVisualServo", P},
    {"pbvs", "CPrimitivePBVS", "QzvPrimitivesVisualServo", P},
    {"ibvsPartitioned", "CPrimitivePartitionedIBVS", "QzvPrimitivesVisualServo", P},
    {"Home", "CPrimitiveHome", "QzvPrimitives", P},
    {"floating", "CPrimitiveFloating", "QzvPrimitives", P},
    {"floatingSoft", "CPrimitiveFloatingSoft", "QzvPrimitives", P},
    {"ready", "CPrimitiveReady", "QzvPrimitives", P},
    {"cartHoldStiff", "CPrimitiveReady", "QzvPrimitives", P},
    {"cartHoldSoft", "CPrimitiveReady", "QzvPrimitives", P},
    {"move", "CPrimitiveMove", "QzvPrimitives", P},
    {"move_gaincap", "CPrimitiveMove", "QzvPrimitives", P},
    {"MoveImpedanceOpenLoop", "CPrimitiveMove", "QzvPrimitives", P},
    {"MoveImpedanceCloseLoop", "CPrimitiveMove", "QzvPrimitives", P},
    {"move_jntspace", "CPrimitiveMoveJointSpace", "QzvPrimitives", P},
    {"moveCam", "CPrimitiveMoveCam", "QzvPrimitives", P},
    {"detector", "CPrimitiveDetector", "QzvPrimitives", P},
    {"setconfigs", "CPrimitiveSetConfigs", "QzvPrimitives", P},
    {"Contact", "CPrimitiveContact", "QzvPrimitives", P},
    {"Touch", "CPrimitiveTouch", "QzvPrimitives", P},
    {"AlignContact", "CPrimitiveAlignContact", "QzvPrimitives", P},
    {"EdgeAlignContact", "CPrimitiveEdgeAlignContact", "QzvPrimitives", P},
    {"Grasp", "CPrimitiveGrasp", "QzvPrimitives", P},
    {"intJntCtrl", "CPrimitiveIntJntCtrl", "QzvPrimitives", P},
    {"forceCtrl", "CPrimitiveForceCtrl", "QzvPrimitives", P},
    {"forceWaveForm", "CPrimitiveForceWaveForm", "QzvPrimitives", P},
    {"exeForceSensor", "CPrimitiveExeForceSensor", "QzvPrimitives", P},
    {"visualServo", "CPrimitiveVisualServo", "QzvPrimitives", P},
    {"posAdmit", "CPrimitivePosAdmit", "QzvPrimitives", P},
    {"cartAdmit", "CPrimitiveCartAdmit", "QzvPrimitives", P},
    {"CartFloatingSoft", "CPrimitiveCartFloatingSoft", "QzvPrimitives", P},
    {"CartFloating", "CPrimitiveCartFloating", "QzvPrimitives", P},
    {"movespline", "CPrimitiveMoveSpline", "QzvPrimitives", P},
    {"MoveStopStart", "CPrimitiveMoveStopStart", "QzvPrimitives", P},
    {"CompliantGripInt", "CPrimitiveCompliantGrip", "QzvPrimitives", P},
    {"CompliantGripExt", "CPrimitiveCompliantGrip", "QzvPrimitives", P},
    {"ContactGripExt", "CPrimitiveContactGrip", "QzvPrimitives", P},
    {"ContactGripInt", "CPrimitiveContactGrip", "QzvPrimitives", P},
    {"twist", "CPrimitiveTwist", "QzvPrimitives", P},
    {"setpath", "CPrimitiveSetPath", "QzvPrimitives", P},
    {"setcartpath", "CPrimitiveSetCartPath", "QzvPrimitives", P},
    {"move_noredundancy", "CPrimitiveMoveNoRedundancy", "QzvPrimitives", P},
    {"jointstep", "CPrimitiveJointStep", "QzvPrimitives", P},
    {"MoveHybrid", "CPrimitiveMoveHybrid", "QzvPrimitives", P},
    {"SetHybridPath", "CPrimitiveSetHybridPath", "QzvPrimitives", P},
    {"objcontour", "CPrimitiveObjContour", "QzvPrimitives", P},
    {"objcontourILC", "CPrimitiveObjContourILC", "QzvPrimitives", P},
    {"objcontourfixed", "CPrimitiveObjContourFixed", "QzvPrimitives", P},
    {"pathdetector", "CPrimitivePathDetector", "QzvPrimitives", P},
    {"MACRO_DetectMove", "CPrimitiveDetectMove", "QzvPrimitives", M},
    {"MACRO-MoveJointSpaceILC", "CPrimitiveMoveJointSpaceILC", "QzvPrimitives", M},
    {"MoveOptRed", "CPrimitiveMoveOptRed", "QzvPrimitives", P},
    {"CartImpedanceFloating", "CPrimitiveCartImpedanceFloating", "QzvPrimitives", P},
    {"Navigation", "CPrimitiveNavigation", "QzvPrimitives", P},
    {"Plan", "CPrimitivePlan", "QzvPrimitives", P},
    {"TrayLoading", "CPrimitivePlan", "QzvPrimitives", P},
    {"TrayUnloading", "CPrimitivePlan", "QzvPrimitives", P},
    {"PolishSurface", "CPrimitivePlan", "QzvPrimitives", P},
    {"PihSpiral", "CPrimitivePlan", "QzvPrimitives", P},
    {"PihZigzag", "CPrimitivePlan", "QzvPrimitives", P},
    {"SlideSpiral", "CPrimitiveSlideSpiral", "QzvPrimitivesAssembly", P},
    {"SlideZigzag", "CPrimitiveSlideZigzag", "QzvPrimitivesAssembly", P},
    {"PihCheckTran", "CPrimitivePihCheckTran", "QzvPrimitivesAssembly", P},
    {"Sleeve", "CPrimitiveSleeve", "QzvPrimitivesAssembly", P},
    {"ScrewFasten", "CPrimitiveScrewFasten", "QzvPrimitivesAssembly", P},
    {"PBVSPIH", "CPrimitivePBVSPIH", "QzvPrimitivesAssembly", P},
    {"MoveTraj", "CPrimitiveMoveTraj", "QzvPrimitivesAssembly", P},
    {"IbvsExp", "CPrimitiveIbvsExp", "QzvPrimitivesAssembly", P},
    {"RubMating", "CPrimitiveRubMating", "QzvPrimitivesMating", P},
    {"SlideMating", "CPrimitiveSlideMating", "QzvPrimitivesMating", P},
    {"RasterSlideMating", "CPrimitiveRasterSlideMating", "QzvPrimitivesMating", P},
    {"KvxJointTorqueRT", "CPrimitiveKvxJointTorqueRT", "QzvPrimitivesInteraction", P},
    {"KvxJointPositionRT", "CPrimitiveKvxJointPositionRT", "QzvPrimitivesInteraction", P},
    {"KvxJointPositionNRT", "CPrimitiveKvxJointPositionNRT", "QzvPrimitivesInteraction", P},
    {"KvxCartImpedanceRT", "CPrimitiveKvxCartImpedanceRT", "QzvPrimitivesInteraction", P},
    {"KvxCartImpedanceNRT", "CPrimitiveKvxCartImpedanceNRT", "QzvPrimitivesInteraction", P},
    {"KvxCartImpedancePOPC", "CPrimitiveKvxCartImpedancePOPC", "QzvPrimitivesInteraction", P},
    {"KvxCartOnlineMove", "CPrimitiveKvxCartOnlineMove", "QzvPrimitivesInteraction", P},
    {"KvxTcpWrenchPOPC", "CPrimitiveKvxTcpWrenchPOPC", "QzvPrimitivesInteraction", P},
    {"interactive_move_jntspace", "CPrimitiveInteractiveMoveJointSpace", "QzvPrimitivesInteraction", P},
    {"interactive_move_line", "CPrimitiveInteractiveMoveLine", "QzvPrimitivesInteraction", P},
    {"interactive_move_circle", "CPrimitiveInteractiveMoveCircle", "QzvPrimitivesInteraction", P},
    {"MACRO-RecoveryMode", "CPrimitiveRecoveryMode", "QzvPrimitivesInteraction", M},
    {"cartesian_jogging", "CPrimitiveCartesianJogging", "QzvPrimitivesInteraction", P},
    {"joint_jogging", "CPrimitiveJntJogging", "QzvPrimitivesInteraction", P},
    {"jnt_pos_recovery", "CPrimitiveJntPosRecovery", "QzvPrimitivesInteraction", P},
    {"MoveC", "CPrimitiveMoveC", "QzvPrimitivesIndustrialMotion", P},
    {"MoveJntSpacePvat", "CPrimitiveMoveJointSpacePVAT", "QzvPrimitivesIndustrialMotion", P},
    {"MoveLine", "CPrimitiveMoveLine", "QzvPrimitivesIndustrialMotion", P},
    {"MoveLineESA", "CPrimitiveMoveLineESA", "QzvPrimitivesIndustrialMotion", P},
    {"MoveL", "CPrimitiveMoveL", "QzvPrimitivesIndustrialMotion", P},
    {"MoveLESA", "CPrimitiveMoveLESA", "QzvPrimitivesIndustrialMotion", P},
    {"move_micro_line", "CPrimitiveMoveMicroLine", "QzvPrimitivesIndustrialMotion", P},
    {"ComposedMove", "CPrimitiveComposedMove", "QzvPrimitivesIndustrialMotion", P},
    {"ComposedMoveHybrid", "CPrimitiveComposedMoveHybrid", "QzvPrimitivesIndustrialMotion", P},
    {"MoveWait", "CPrimitiveMoveWait", "QzvPrimitivesIndustrialMotion", P},
    {"MoveIK", "CPrimitiveMoveIK", "QzvPrimitivesIndustrialMotion", P},
    {"MoveJ", "CPrimitiveMoveJ", "QzvPrimitivesIndustrialMotion", P},
    {"TimeOptimalMoveJ", "CPrimitiveTimeOptimalMoveJ", "QzvPrimitivesIndustrialMotion", P},
    {"MovePTP", "CPrimitiveMovePTP", "QzvPrimitivesIndustrialMotion", P},
    {"MotionPlanning", "CPrimitiveMotionPlanning", "QzvPrimitivesIndustrialMotion", P},
    {"WaitersMotion", "CPrimitiveWaitersMotion", "QzvPrimitivesIndustrialMotion", P},
    {"collison_retract", "CPrimitiveCollisionRetract", "QzvPrimitivesSandbox", P},
    {"collision_reaction", "CPrimitiveCollisionReaction", "QzvPrimitivesSandbox", P},
    {"move_trqmode", "CPrimitiveMoveTrqMode", "QzvPrimitivesSandbox", P},
    {"moveline_with_pause", "CPrimitiveMoveLineWithPause", "QzvPrimitivesSandbox", P},
    {"move_testDTO", "CPrimitiveMoveTestDTO", "QzvPrimitivesSandbox", P},
    {"MpcPathFollowing", "CPrimitiveMpcPathFollowing", "QzvPrimitivesSandbox", P},
    {"CaliForceSensor", "CPrimitiveCaliCartForceSensor", "QzvPrimitivesCalibration", P},
    {"caliJointTorqueSensorOffset", "CPrimitiveCaliJointTorqueSensorOffset", "QzvPrimitivesCalibration", P},
    {"caliJointDynamicTorqueSensorOffset", "CPrimitiveCaliJointDynamicTorqueSensorOffset", "QzvPrimitivesCalibration", P},
    {"caliJointStaticTorqueChannelOffset", "CPrimitiveCaliJointStaticTorqueChannelOffset", "QzvPrimitivesCalibration", P},
    {"caliJointTorqueSensorGain", "CPrimitiveCaliJointTorqueSensorGain", "QzvPrimitivesCalibration", P},
    {"jointPerformanceTest", "CPrimitiveJointPerformanceTest", "QzvPrimitivesCalibration", P},
    {"jointPerformanceTestTorqueMode", "CPrimitiveJointPerformanceTest", "QzvPrimitivesCalibration", P},
    {"jointPerformanceTestTorqueModeCloseLoop", "CPrimitiveJointPerformanceTest", "QzvPrimitivesCalibration", P},
    {"systemID", "CPrimitiveSystemID", "QzvPrimitivesCalibration", P},
    {"joint_constant_velocity_test", "CPrimitiveJointConstantVelocityTest", "QzvPrimitivesCalibration", P},
    {"caliJointPositionLinkEncoder", "CPrimitiveCaliJointPositionLinkEncoder", "QzvPrimitivesCalibration", P},
    {"CartesianPerformanceTest", "CPrimitiveCartesianPerformanceTest", "QzvPrimitivesCalibration", P},
    {"CartesianGainAutoTuning", "CPrimitiveCartesianGainAutoTuning", "QzvPrimitivesCalibration", P},
    {"multidof_sinetest", "CPrimitiveMultiDOFSineTest", "QzvPrimitivesCalibration", P},
    {"cartesian_multidof_sinetest", "CPrimitiveCartesianMultiDOFSineTest", "QzvPrimitivesCalibration", P},
    {"nullspaceTest", "CPrimitiveNullspaceTest", "QzvPrimitivesCalibration", P},
    {"caliSensorAnalysis", "CPrimitiveCaliSensorAnalysis", "QzvPrimitivesCalibration", P},
    {"caliRobotDynamics", "CPrimitiveCaliRobotDynamics", "QzvPrimitivesCalibration", P},
    {"PinLocator", "CPrimitivePinLocator", "QzvPrimitivesCalibration", P},
    {"LogTorqueSensor", "CPrimitiveLogTorqueSensor", "QzvPrimitivesCalibration", P},
    {"MACRO-ToolDynCali", "CPrimitiveToolDynCali", "QzvPrimitivesCalibration", M},
    {"MACRO-ToolDynCaliWithJntTrqDiff", "CPrimitiveToolDynCaliWithJntTrqDiff", "QzvPrimitivesCalibration", M},
    {"MACRO-ToolDynCaliWithJntTrq", "CPrimitiveToolDynCaliWithJntTrq", "QzvPrimitivesCalibration", M},
    {"MACRO-ToolDynCaliWithWrench", "CPrimitiveToolDynCaliWithWrench", "QzvPrimitivesCalibration", M},
    {"MacroCaliInhandCamera", "CPrimitiveCaliInHandCamera", "QzvPrimitivesCalibration", M},
    {"MacroCaliGlobalCamera", "CPrimitiveCaliGlobalCamera", "QzvPrimitivesCalibration", M},
    {"HoldTorqueMode", "CPrimitiveHoldTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"HomeTorqueMode", "CPrimitiveHomeTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"HoldTorqueModeCloseLoop", "CPrimitiveHoldTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"HomeTorqueModeCloseLoop", "CPrimitiveHomeTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"MoveCompliance", "CPrimitiveMoveCompliance", "QzvPrimitivesTorqueMode", P},
    {"MoveImpedanceCtrlPosSoft", "CPrimitiveMoveCompliance", "QzvPrimitivesTorqueMode", P},
    {"MoveImpedanceCtrlPosStiff", "CPrimitiveMoveCompliance", "QzvPrimitivesTorqueMode", P},
    {"MoveImpedanceCtrlOrientation", "CPrimitiveMoveCompliance", "QzvPrimitivesTorqueMode", P},
    {"move_ptp_torque_mode", "CPrimitiveMovePTPTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"move_ptp_gaincap", "CPrimitiveMovePTPTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"move_jntspace_torque_mode", "CPrimitiveMoveJointSpaceTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"move_jntspace_torque_mode_closeloop", "CPrimitiveMoveJointSpaceTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"multidof_sinetest_torque_mode", "CPrimitiveMultiDOFSineTestTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"multidof_sinetest_torque_mode_closeloop", "CPrimitiveMultiDOFSineTestTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"multidof_sinetest_gaincap", "CPrimitiveMultiDOFSineTestTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"forceWaveFormTorqueMode", "CPrimitiveForceWaveFormTorqueMode", "QzvPrimitivesTorqueMode", P},
    {"forceWaveFormImpedanceOpenLoop", "CPrimitiveForceWaveForm", "QzvPrimitivesTorqueMode", P},
    {"forceWaveFormImpedanceCloseLoop", "CPrimitiveForceWaveForm", "QzvPrimitivesTorqueMode", P},
    {"forceWaveFormSensor", "CPrimitiveForceWaveFormSensor", "QzvPrimitivesTorqueMode", P},
    {"forceWaveFormSensorImpedance", "CPrimitiveForceWaveFormSensor", "QzvPrimitivesTorqueMode", P},
    {"Massage", "CPrimitiveForceWaveForm", "QzvPrimitivesTorqueMode", P},
    {"forceWaveFormSensorGainCap", "CPrimitiveForceWaveFormSensor", "QzvPrimitivesTorqueMode", P},
    {"Polish", "CPrimitivePolish", "QzvPrimitivesPolish", P},
    {"PolishILC", "CPrimitivePolishILC", "QzvPrimitivesPolish", P},
    {"PolishStiff", "CPrimitivePolishStiff", "QzvPrimitivesPolish", P},
    {"PolishStiffILC", "CPrimitivePolishStiffILC", "QzvPrimitivesPolish", P},
    {"PolishStiffer", "CPrimitivePolishStiffer", "QzvPrimitivesPolish", P},
    {"PolishStifferILC", "CPrimitivePolishStifferILC", "QzvPrimitivesPolish", P},
    {"PolishSurfaceIn", "CPrimitivePolishSurfaceInternal", "QzvPrimitivesPolish", P},
    {"EdgeLearning", "CPrimitiveEdgeLearning", "QzvPrimitivesPolish", P},
    {"CoordinateLearning", "CPrimitiveCoordinateLearning", "QzvPrimitivesPolish", P},
    {"SurfaceLearning", "CPrimitiveSurfaceLearning", "QzvPrimitivesPolish", P},
    {"MovePolishCOP", "CPrimitiveMovePolishCOP", "QzvPrimitivesPolish", P},
    {"COPAdmit", "CPrimitiveCOPAdmit", "QzvPrimitivesPolish", P},
    {"COPAdmitGainCap", "CPrimitiveCOPAdmit", "QzvPrimitivesPolish", P},
    {"PolishEdge", "CPrimitivePolishEdge", "QzvPrimitivesPolish", P},
    {"PolishEdgeGainCap", "CPrimitivePolishEdge", "QzvPrimitivesPolish", P},
    {"MovePolish", "CPrimitiveMovePolish", "QzvPrimitivesPolish", P},
    {"BallBalance", "CPrimitiveMPCBallBalancing", "QzvPrimitivesDemo", P},
    {"MACRO-semanticplanning", "CPrimitiveSemanticPlanning", "QzvPrimitivesSemanticPlanning", M},
    {"stop", "CPrimitiveStop", "QzvPrimitivesWorkflow", P},
    {"End", "CPrimitiveEnd", "QzvPrimitivesWorkflow", P},
    {"Hold", "CPrimitiveHold", "QzvPrimitivesWorkflow", P},
    {"Fault", "CPrimitiveFault", "QzvPrimitivesWorkflow", P},
    {"GoTo", "CPrimitiveGoTo", "QzvPrimitivesWorkflow", P},
};

}  // namespace

// Enabled once every primitive library's list is in (the other lists are built
// in parallel): until then the names of the missing libraries are absent.
TEST(PrimitiveRegistry, HoldsExactlyThe183NamesWithTheirKindsAndClasses) {
  // The test registers nothing itself and only queries through a const reference, so all names
  // have to be in the factory before the body starts.
  const PrimitiveFactory& f = PrimitiveFactory::getInstance();
  // Checked first and fatally: with a row lost or added, the later comparisons against fixed
  // counts would fail for a reason that lies in the table and not in the factory.
  ASSERT_EQ(std::size(k_registry), 183u);
  // Holds std::string and not const char*, so that duplicates and lookups are decided by the
  // characters; a set of pointers would compare addresses.
  std::set<std::string> table;
  std::set<std::string> classes;
  int macros = 0;
  // These two maps check opposite directions. This one catches two names of one class label that
  // make different types; classOf catches two different labels that make the same type. Either one
  // alone would let the other mistake through.
  std::map<std::string, std::type_index> madeBy;  // table class -> dynamic type
  std::map<std::type_index, std::string> classOf;
  for (const Entry& e : k_registry) {
    // insert reports false in second when the name is already there. The check is not fatal, so a
    // repeated row is reported and the loop still goes on to test it.
    EXPECT_TRUE(table.insert(e.name).second) << e.name << " twice in the table";
    // The label and the macro count are gathered before the registration check, so the totals of
    // 153 and 10 describe the table alone and stay right even when some names are skipped below.
    classes.insert(e.cls);
    // The comparison binds tighter than the +=, so this adds 1 for a macro row and 0 for a
    // primitive row.
    macros += e.kind == M;
    // An empty optional means that the factory does not know the name, which is kept apart from a
    // name registered with the wrong kind.
    const std::optional<QzvPtClass> kind = f.getPtClass(e.name);
    // A missing name is recorded without ending the test, so one run lists all of them with their
    // libraries. The continue is needed because the lines below dereference kind and create the
    // object.
    if (!kind) {
      ADD_FAILURE() << e.name << " (" << e.lib << ") is not registered";
      continue;
    }
    EXPECT_EQ(*kind, e.kind) << e.name;
    // Only the name is passed and no fixture runs beforehand, so each class in the table has to be
    // constructible in a bare test process. The object is destroyed at the end of the iteration;
    // only its type is kept.
    std::unique_ptr<CPrimitiveBase> pt = f.createPrimitive(e.name);
    // Fatal because the next line dereferences the pointer. A null result ends the whole test
    // here, so the remaining rows and the totals after the loop are not checked in that run.
    ASSERT_NE(pt, nullptr) << e.name;
    // Applied to the dereferenced object, typeid gives the dynamic type of a polymorphic class and
    // not CPrimitiveBase. The type_info itself cannot be copied, so type_index wraps it as a value
    // that can be stored in a map and used as a key.
    const std::type_index type(typeid(*pt));
    // emplace leaves an existing entry untouched and returns it, so the first row of a class sets
    // the type and later rows are compared with it. For example, ready stores its type under
    // CPrimitiveReady; cartHoldStiff then finds that entry, and its own type must be equal. The
    // first row of a class compares with itself and passes. Indexing with [] would not compile, as
    // type_index has no default constructor.
    const auto [at, fresh] = madeBy.emplace(e.cls, type);
    EXPECT_TRUE(at->second == type) << e.name << " makes another class than the other names of " << e.cls;
    // The same first-come rule with key and value swapped. If End made the same type as stop,
    // madeBy would accept both, since their labels differ, but here the type would already be tied
    // to the label of whichever row came first, and the second label would not match it.
    const auto [seen, freshType] = classOf.emplace(type, e.cls);
    EXPECT_EQ(seen->second, e.cls) << e.name << " makes the class of " << seen->second;
  }
  // 183 names over 153 classes leaves 30 names that are further names of a class already counted.
  // CPrimitivePlan, for instance, has six names and accounts for five of the 30.
  EXPECT_EQ(classes.size(), 153u);
  EXPECT_EQ(macros, 10);
  // The loop above goes from the table to the factory and so cannot notice a name that only the
  // factory has. The totals cover that direction, and generators and kinds are counted separately
  // so that a surplus in either one shows.
  EXPECT_EQ(f.generatorCount(), 183u);
  EXPECT_EQ(f.ptClasses().size(), 183u);
  // Turns a wrong total into names by listing each registered entry that has no row. Kinds need no
  // second look here, as the loop over the table has compared them.
  for (const auto& [name, kind] : f.ptClasses()) EXPECT_TRUE(table.count(name)) << name << " is not in the table";
}

// What holds already: the lists of this build register no name outside the
// table, each with the table's kind.
TEST(PrimitiveRegistry, EveryRegisteredNameIsInTheTableWithItsKind) {
  // Maps to the kind, where the first test needs only a set of names, because this test starts
  // from the factory's entries and has to find the expected kind by name. For a repeated name
  // emplace would keep the first row's kind.
  std::map<std::string, QzvPtClass> table;
  for (const Entry& e : k_registry) table.emplace(e.name, e.kind);
  const PrimitiveFactory& f = PrimitiveFactory::getInstance();
  // Keeps the test from passing on an empty or nearly empty factory, where the loop below would
  // have little or nothing to check. It is a floor and not an exact count: 101 generators are
  // enough, and a table name that is not registered does not fail this test.
  EXPECT_GT(f.generatorCount(), 100u);
  // Walks from the factory to the table, the reverse of the main loop in the first test, and
  // creates no objects, so it depends on no primitive's constructor.
  for (const auto& [name, kind] : f.ptClasses()) {
    const auto it = table.find(name);
    // Fatal because the next line reads through the iterator, which must not be the end iterator.
    // The test therefore stops at the first unknown name, whereas a wrong kind is only recorded
    // and the loop continues.
    ASSERT_NE(it, table.end()) << name << " is not in the table";
    EXPECT_EQ(kind, it->second) << name;
  }
}
