// The plan velocity scale's two sources on the running robot: the operator's
// rpc and the external speed input that the control cycle reads from the
// external interface. The test writes the input record where the fieldbus
// interface puts its speed integer and runs the cycles itself; what counts is
// the scale the cycle hands to the current primitive.
#include <regex>

#include "OperatorTestFixture.h"
#include "QzvExternalInterfaceRegistrations.h"

namespace qzv::test {
namespace {

enum class Step { Operator, External, Cycles };

struct Row {
  Step step;
  int value;        // percent, or the number of cycles
  bool accepted;    // the operator's result
  double scale;     // the primitive system's scale after the step
  const char* why;
};

class VelocityScaleSources : public OperatorFixture {
protected:
  void prepareTree() override {
    registerExternalInterfaceTypes();
    if (externalInterface) {
      const std::string cell = tree->specs() + "simulatedCell.xml";
      writeFile(cell, std::regex_replace(readFile(cell), std::regex("(<external_interface>\\s*<enable>)0(</enable>)"),
                                         "$011$2"));
    }
  }
  /// The operator's rpc; its result.
  bool operatorSets(int pct) {
    pb::setPlanVelocityScaleRequest q;
    q.set_velocity_scale(pct);
    pb::setPlanVelocityScaleResponse rep;
    const grpc::Status st = call(&Stub::setPlanVelocityScale, q, &rep);
    // A refusal says why in the call's status; the reply keeps result false.
    EXPECT_TRUE(st.ok() || (st.error_code() == grpc::StatusCode::INVALID_ARGUMENT && !st.error_message().empty()))
        << pct << ": " << st.error_message();
    EXPECT_EQ(st.ok(), rep.result()) << pct;
    return rep.result();
  }
  /// The external speed input as the cycle reads it (percent, -1 for none).
  void externalGives(int pct) { db->m_ioData.external_in.speedRatio = pct; }
  /// The scale the last cycle handed to the current primitive.
  double handed() const {
    const CPrimitiveBase* cur = robot->getPtSystem()->m_curPt;
    EXPECT_NE(cur, nullptr);
    return cur != nullptr ? cur->velocityScale() : -1.0;
  }

  /// Runs the rows in order; after each, the primitive system's scale, and after cycles also the handed one.
  void run(const Row* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const Row& r = rows[i];
      switch (r.step) {
        case Step::Operator: EXPECT_EQ(operatorSets(r.value), r.accepted) << r.why; break;
        case Step::External: externalGives(r.value); break;
        case Step::Cycles:
          ASSERT_EQ(cycles(r.value), 0) << r.why;
          EXPECT_DOUBLE_EQ(handed(), r.scale) << r.why << ": handed to the current primitive";
          break;
      }
      EXPECT_DOUBLE_EQ(robot->getPtSystem()->velocityScale(), r.scale) << r.why;
    }
  }

  bool externalInterface = true;
};

class VelocityScaleWithoutExternalInterface : public VelocityScaleSources {
protected:
  VelocityScaleWithoutExternalInterface() { externalInterface = false; }
};

}  // namespace

TEST_F(VelocityScaleSources, TheLastSourceSetWinsAndTheExternalInputSetsItEveryCycle) {
  ASSERT_TRUE(db->m_robotData.external_interface.enabled);
  ASSERT_EQ(cycles(3), 0);
  const Row rows[] = {
      {Step::Cycles, 1, true, 1.0, "no source has set it yet"},
      {Step::Operator, 50, true, 0.5, "the operator sets 50 %"},
      {Step::Cycles, 2, true, 0.5, "no external speed given: the operator's value holds"},
      {Step::External, 80, true, 0.5, "the input changes, the cycle has not read it yet"},
      {Step::Cycles, 1, true, 0.8, "the cycle sets the external speed"},
      {Step::Operator, 30, true, 0.3, "the operator after the cycle: the operator's value"},
      {Step::Cycles, 1, true, 0.8, "the next cycle sets the external speed again"},
      {Step::External, 250, true, 0.8, "above 100 %"},
      {Step::Cycles, 1, true, 1.0, "counts as 100 %"},
      {Step::Operator, 120, false, 1.0, "the operator above 100 %: refused, nothing changes"},
      {Step::External, -1, true, 1.0, "the external input gives no speed any more"},
      {Step::Operator, 30, true, 0.3, "the operator sets 30 %"},
      {Step::Cycles, 3, true, 0.3, "and it holds"},
      {Step::External, 0, true, 0.3, "zero is a speed"},
      {Step::Cycles, 1, true, 0.0, "the external input stops the path"},
  };
  run(rows, std::size(rows));
}

TEST_F(VelocityScaleWithoutExternalInterface, TheSpeedInputCountsOnlyWithAnEnabledInterface) {
  ASSERT_FALSE(db->m_robotData.external_interface.enabled);
  ASSERT_EQ(cycles(3), 0);
  const Row rows[] = {
      {Step::Operator, 40, true, 0.4, "the operator sets 40 %"},
      {Step::External, 90, true, 0.4, "a speed in the input record"},
      {Step::Cycles, 3, true, 0.4, "is not read without an external interface"},
  };
  run(rows, std::size(rows));
}

}  // namespace qzv::test
