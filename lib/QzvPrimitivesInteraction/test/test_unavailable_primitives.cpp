// The interaction, development-kit, sandbox and semantic-planning primitives:
// every registered name makes an object of its class with its type name and
// kind, loads from a specification, and refuses to run with an operator error
// and QZV_FAULT; the semantic-planning macro takes the primitive parameter set.
#include <gtest/gtest.h>

#include "CPrimitiveInteractive.h"
#include "CPrimitiveKvx.h"
#include "CPrimitiveSandbox.h"
#include "CPrimitiveSemanticPlanning.h"
#include "PtTestArm.h"
#include "StartupLogCapture.h"
#include "QzvPrimitivesInteractionRegistrations.h"
#include "QzvPrimitivesSandboxRegistrations.h"
#include "QzvPrimitivesSemanticPlanningRegistrations.h"

using namespace qzv;

namespace {

// One expected registration: the factory name, the type name the class sets itself, and the kind
// given at registration.
struct Registered {
  const char* name;
  const char* typeName;
  QzvPtClass kind;
};

constexpr QzvPtClass P = QzvPtClass::PT_CLASS_PRIMITIVE;
constexpr QzvPtClass M = QzvPtClass::PT_CLASS_MACRO;

// Both tests below walk this table, so a primitive added to a registration list is covered only
// once it has a row here.
const Registered k_registered[] = {
    {"KvxJointTorqueRT", "KVX_JOINT_TORQUE_RT", P},
    {"KvxJointPositionRT", "KVX_JOINT_POSITION_RT", P},
    {"KvxJointPositionNRT", "KVX_JOINT_POSITION_NRT", P},
    {"KvxCartImpedanceRT", "KVX_CART_IMPEDANCE_RT", P},
    {"KvxCartImpedanceNRT", "KVX_CART_IMPEDANCE_NRT", P},
    {"KvxCartImpedancePOPC", "KVX_CART_IMPEDANCE_POPC", P},
    {"KvxCartOnlineMove", "KVX_CART_ONLINE_MOVE", P},
    {"KvxTcpWrenchPOPC", "KVX_TCP_WRENCH_POPC", P},
    {"interactive_move_jntspace", "INTERACTIVE_MOVE_JNTSPACE", P},
    {"interactive_move_line", "INTERACTIVE_MOVE_LINE", P},
    {"interactive_move_circle", "INTERACTIVE_MOVE_CIRCLE", P},
    {"MACRO-RecoveryMode", "RECOVERY_MODE", M},
    {"cartesian_jogging", "CARTESIAN_JOGGING", P},
    {"joint_jogging", "JOINT_JOGGING", P},
    {"jnt_pos_recovery", "JNT_POS_RECOVERY", P},
    {"collison_retract", "COLLISION_RETRACT", P},
    {"collision_reaction", "COLLISION_REACTION", P},
    {"move_trqmode", "MOVE_TRQMODE", P},
    {"moveline_with_pause", "MOVELINE_WITH_PAUSE", P},
    {"move_testDTO", "MOVE_TESTDTO", P},
    {"MpcPathFollowing", "MPC_PATH_FOLLOWING", P},
    {"MACRO-semanticplanning", "SEMANTICPLANNING", M},
};

}  // namespace

TEST(UnavailablePrimitives, EveryNameMakesItsClassWithItsTypeNameAndKind) {
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  for (const Registered& r : k_registered) {
    std::unique_ptr<CPrimitiveBase> pt(f.createPrimitive(r.name));
    ASSERT_NE(pt, nullptr) << r.name;
    EXPECT_EQ(pt->getTypeName(), r.typeName) << r.name;
    // An empty optional means the name has no kind, so it is checked before the dereference.
    const std::optional<QzvPtClass> kind = f.getPtClass(r.name);
    ASSERT_TRUE(kind.has_value()) << r.name;
    EXPECT_EQ(*kind, r.kind) << r.name;
    // The kind comes from the registration and the base from the class, so they can drift apart; a
    // row marked M must derive from CPrimitiveMacro and a row marked P must not.
    EXPECT_EQ(dynamic_cast<CPrimitiveMacro*>(pt.get()) != nullptr, r.kind == M) << r.name;
  }
  // The table tells only macros from the rest, so the leader's different base is checked by
  // itself.
  std::unique_ptr<CPrimitiveBase> leader(f.createPrimitive("KvxTcpWrenchPOPC"));
  EXPECT_NE(dynamic_cast<CPrimitiveCartImpedanceFloating*>(leader.get()), nullptr);
  EXPECT_EQ(std::unique_ptr<CPrimitiveBase>(f.createPrimitive("collision_retract")), nullptr) << "the registered name is spelt \"collison_retract\"";
}

TEST(UnavailablePrimitives, TheyLoadButRefuseToRunAndCommandNothing) {
  for (const Registered& r : k_registered) {
    // A fresh arm for each row; declared before pt, it outlives the primitive that is given
    // pointers to its ctl and led.
    pttest::PtSim sim;
    std::unique_ptr<CPrimitiveBase> pt(PrimitiveFactory::getInstance().createPrimitive(r.name));
    ASSERT_NE(pt, nullptr);
    ASSERT_EQ(pt->init(sim.keep(pttest::ptConfig(r.name, r.typeName)), &sim.ctl, &sim.led), QZV_OK) << r.name;
    EXPECT_TRUE(pt->isInitialized());
    // A nonzero mark: a refused call that zeroed or replaced the torque command would show in the
    // comparison below.
    sim.act.joint_torque_cmd = Eigen::VectorXd::Constant(7, 1.5);
    // Starts after init and ends with the row, so the message must come from this primitive's own
    // enter. For the first row it reads "primitive [KvxJointTorqueRT] (KVX_JOINT_TORQUE_RT) is not
    // available".
    LogCapture log;
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << r.name;
    EXPECT_TRUE(log.contains("primitive [" + std::string(r.name) + "] (" + r.typeName + ") is not available"))
        << r.name;
    EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT) << r.name;
    EXPECT_TRUE(sim.act.joint_torque_cmd.isApprox(Eigen::VectorXd::Constant(7, 1.5))) << r.name;
    // CPrimitiveUnavailable does not override exit, so the base's exit has to succeed even when
    // the entry was refused.
    EXPECT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK) << r.name;
  }
}

// The set is kept by address, not copied, so it must outlive the primitive that takes it.
TEST(UnavailablePrimitives, SemanticPlanningTakesTheParameterSetOthersRefuseIt) {
  PtParamsSet set;
  CPrimitiveSemanticPlanning sp;
  EXPECT_EQ(sp.primitiveParameterSet(), nullptr);
  EXPECT_EQ(sp.setPrimitiveParameterSet(set), QZV_OK);
  EXPECT_EQ(sp.primitiveParameterSet(), &set);
  // Also a macro, which shows that being one is not enough to accept the set.
  CPrimitiveRecoveryMode other;
  LogCapture log;
  EXPECT_NE(other.setPrimitiveParameterSet(set), QZV_OK);
}
