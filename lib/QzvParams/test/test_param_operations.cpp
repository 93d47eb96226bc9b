// Parameter operations: binding and type validation, the arithmetic, element
// and pose kinds, the object queries, composites and assignments.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OpsTestUtil.h"
#include "ParamOperationEqt.h"
#include "ParamOperationKinds.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using namespace qzv::test;
using T = ParamType;

namespace {

// Marks an input that an operation does not take. Rows of the case table that use it create no
// variable and leave that side of the record as a default ParamConfig.
constexpr ParamType NONE = k_noParamType;

// Takes ownership of the raw pointer the factory returns. The result is null for a kind the
// factory does not make, so check it before use when the kind is not a fixed, known one.
std::unique_ptr<ParamOperationBase> create(ParamOperatorType kind) {
  return std::unique_ptr<ParamOperationBase>(ParamOperationFactory::getInstance().createOperation(kind));
}

// Builds the configuration of a single step. The references are taken by value and moved in, so
// one ParamConfig can be passed for several sides; a side the operation does not use gets
// ParamConfig().
OperationConfig record(ParamOperatorType kind, ParamConfig a, ParamConfig b, ParamConfig out) {
  OperationConfig c;
  c.m_operatorType = kind;
  c.m_inParamA = std::move(a);
  c.m_inParamB = std::move(b);
  c.m_outParam = std::move(out);
  return c;
}

// Gives a missing variable a printable text, so a failed lookup shows up as a text mismatch
// instead of a null dereference.
std::string text(const ParamBase* p) { return p ? toText(*p) : std::string("<null>"); }

// Runs the operations once to warm them up, then five times more counting the heap
// allocations, of which there must be none.
void expectWarmExecutionAllocatesNothing(std::vector<std::unique_ptr<ParamOperationBase>>& ops) {
  // The warm-up gives outputs and internal buffers the chance to reach their final size before
  // counting starts. ASSERT_EQ returns only from this helper, not from the calling test, but the
  // failure is still recorded.
  for (auto& op : ops) ASSERT_EQ(op->execute(), QZV_OK);  // warm-up
  // Results are gathered in a plain bool and checked after the loop, so no assertion code runs
  // between the start of counting and the last execute.
  bool allOk = true;
  qzv::test::AllocCounter c;
  for (int k = 0; k < 5; ++k) {
    // The comparison binds tighter than &=, and &= does not short-circuit: every operation still
    // runs in every round after one has failed.
    for (auto& op : ops) allOk &= op->execute() == QZV_OK;
  }
  EXPECT_EQ(c.count(), 0u);
  EXPECT_TRUE(allOk);
}

// Positions come first, then angles in degrees in the order rz, ry, rx, which is the argument
// order of setUserEulerAngleZYX. Note that reading a pose by element uses another order: there rz
// is the last element, index 5.
QzvFrame pose(double x, double y, double z, double rzDeg, double ryDeg = 0, double rxDeg = 0) {
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(x, y, z);
  f.setUserEulerAngleZYX(rzDeg, ryDeg, rxDeg);
  return f;
}

}  // namespace

// One operation per row: inputs and output are plan variables loaded from
// text ("" = no input; the output starts with outInit, "" = no data).
TEST(ParamOperations, ExecuteComputesIntoTheOutput) {
  struct Case {
    ParamOperatorType kind;
    ParamType ta;
    const char* a;
    ParamType tb;
    const char* b;
    ParamType to;
    const char* outInit;
    QzvSt status;
    const char* outText;  // output text after execute
  };
  using K = ParamOperatorType;
  // The roles of the inputs change with the kind. ELEMENT_GET takes the container in A and the
  // index in B; ELEMENT_SET and ELEMENT_INSERT take the index in A and the value in B and edit the
  // output in place; ELEMENT_ADD takes the value in A and ELEMENT_REMOVE the index. Quotients
  // going to an INT drop the fraction towards zero: 7.0 / 2.0 gives 3 and -7 / 2 gives -3, not -4.
  // Vectors and arrays print a space after each element, scalars do not, hence the trailing
  // blanks.
  const Case cases[] = {
      {K::ADDITION, T::DOUBLE, "1.5", T::DOUBLE, "2.25", T::DOUBLE, "", QZV_OK, "3.75"},
      {K::ADDITION, T::INT, "2", T::INT, "-5", T::INT, "", QZV_OK, "-3"},
      {K::SUBTRACTION, T::VEC_3d, "1 2 3", T::VEC_3d, "0.5 0.5 0.5", T::VEC_3d, "", QZV_OK, "0.5 1.5 2.5 "},
      {K::MULTIPLICATION, T::VEC_2i, "2 3", T::VEC_2i, "4 -1", T::VEC_2i, "", QZV_OK, "8 -3 "},
      {K::DIVISION, T::DOUBLE, "7.0", T::DOUBLE, "2.0", T::INT, "", QZV_OK, "3"},
      {K::DIVISION, T::DOUBLE, "7.0", T::INT, "2", T::DOUBLE, "", QZV_OK, "3.5"},
      {K::DIVISION, T::INT, "-7", T::INT, "2", T::INT, "", QZV_OK, "-3"},
      {K::DIVISION, T::DOUBLE, "1.0", T::DOUBLE, "0.0", T::DOUBLE, "9", QZV_FAULT, "9"},
      {K::ELEMENT_GET, T::VEC_3d, "1 2 3", T::INT, "2", T::DOUBLE, "", QZV_OK, "3"},
      {K::ELEMENT_GET, T::VEC_3d, "1 2 3", T::INT, "3", T::DOUBLE, "9", QZV_FAULT, "9"},
      {K::ELEMENT_GET, T::VEC_3d, "1 2 3", T::INT, "-1", T::DOUBLE, "9", QZV_FAULT, "9"},
      {K::ELEMENT_GET, T::ARRAY_STRING, "ab cd", T::INT, "1", T::STRING, "", QZV_OK, "cd"},
      {K::ELEMENT_GET, T::ARRAY_INT, "4 5 6", T::INT, "5", T::INT, "9", QZV_FAULT, "9"},
      {K::ELEMENT_SET, T::INT, "1", T::DOUBLE, "7.5", T::ARRAY_DOUBLE, "1 2 3", QZV_OK, "1 7.5 3 "},
      {K::ELEMENT_SET, T::INT, "0", T::INT, "9", T::VEC_6i, "1 2 3 4 5 6", QZV_OK, "9 2 3 4 5 6 "},
      {K::ELEMENT_ADD, T::INT, "7", NONE, "", T::ARRAY_INT, "1 2", QZV_OK, "1 2 7 "},
      {K::ELEMENT_INSERT, T::INT, "0", T::VEC_3d, "1 1 1", T::ARRAY_VEC_3d, "2 2 2", QZV_OK, "1 1 1 2 2 2 "},
      {K::ELEMENT_INSERT, T::INT, "0", T::DOUBLE, "1", T::ARRAY_DOUBLE, "", QZV_FAULT, ""},
      {K::ELEMENT_REMOVE, T::INT, "0", NONE, "", T::ARRAY_INT, "4 5 6", QZV_OK, "5 6 "},
      {K::ELEMENT_REMOVE, T::INT, "3", NONE, "", T::ARRAY_INT, "4 5 6", QZV_FAULT, "4 5 6 "},
      {K::ELEMENT_CLEAR, NONE, "", NONE, "", T::ARRAY_BOOL, "1 0 1", QZV_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ParamOperatorTypeName[static_cast<int>(c.kind)]) + " " + c.a + " / " + c.b);
    // A new fixture for each row lets all rows reuse the names a, b and out without seeing each
    // other's values.
    PlanFixture f;
    // The reference only names the output; the variable itself is added further down. That is
    // early enough because names are looked up in init, not when the record is built.
    OperationConfig cfg = record(c.kind, ParamConfig(), ParamConfig(), planRef(c.to, "out"));
    if (c.ta != NONE) {
      ASSERT_NE(f.addVar(c.ta, "a", c.a), nullptr);
      cfg.m_inParamA = planRef(c.ta, "a");
    }
    if (c.tb != NONE) {
      ASSERT_NE(f.addVar(c.tb, "b", c.b), nullptr);
      cfg.m_inParamB = planRef(c.tb, "b");
    }
    ParamBase* out = f.addVar(c.to, "out", c.outInit);
    ASSERT_NE(out, nullptr);
    auto op = create(c.kind);
    ASSERT_TRUE(op);
    ASSERT_EQ(op->init(cfg, f.objPool, nullptr, &f.pool), QZV_OK);
    LogCapture log(k_logPattern);
    EXPECT_EQ(op->execute(), c.status);
    // A row that fails on an output holding data must leave that data as it was, so its outText
    // repeats outInit: 1.0 / 0.0 keeps 9. A row that fails on an empty output, such as the insert
    // into an array without data, must not mark it as holding data. Successful rows compare the
    // text in every case, which covers ELEMENT_CLEAR with its empty text.
    if (c.status == QZV_OK || out->m_hasData) {
      EXPECT_EQ(text(out), c.outText);
    } else {
      EXPECT_FALSE(out->m_hasData);
    }
  }
}

TEST(ParamOperations, PoseKinds) {
  PlanFixture f;
  // Both poses share y and z, so their distance is the difference in x alone: 0.1 - (-0.4) = 0.5.
  // Three nonzero angles in a make the inverse and offset checks depend on the order of the
  // rotations.
  const QzvFrame a = pose(0.1, 0.2, 0.3, 30, 10, -20);
  const QzvFrame b = pose(-0.4, 0.2, 0.3, 180);
  ParamBase* pa = f.addVar(T::POSE, "a");
  ParamBase* pb = f.addVar(T::POSE, "b");
  // A const void* carries no type, so the object pointed to has to be exactly what the variable
  // holds, here a QzvFrame for a POSE.
  ASSERT_EQ(pa->setData(static_cast<const void*>(&a)), QZV_OK);
  ASSERT_EQ(pb->setData(static_cast<const void*>(&b)), QZV_OK);
  f.addVar(T::POSE, "inv");
  ParamBase* ident = f.addVar(T::POSE, "ident");
  const QzvFrame unit;
  ASSERT_EQ(ident->setData(static_cast<const void*>(&unit)), QZV_OK);
  f.addVar(T::POSE, "prod");
  f.addVar(T::POSE, "offset");
  f.addVar(T::DOUBLE, "d");
  f.addVar(T::INT, "i5", "5");
  using K = ParamOperatorType;

  // Builds, binds and executes a fresh operation for each call. Results pass from one call to the
  // next only through the plan variables, so d has to be read before the next run overwrites it,
  // and inv has to be computed before prod.
  auto run = [&](K kind, ParamConfig ia, ParamConfig ib, ParamConfig out) {
    auto op = create(kind);
    EXPECT_EQ(op->init(record(kind, ia, ib, out), f.objPool, nullptr, &f.pool), QZV_OK);
    EXPECT_EQ(op->execute(), QZV_OK);
  };
  // The lambda returns by value, so the caller gets its own copy of the frame rather than a
  // reference into the variable.
  auto poseOf = [&](const char* name) { return valueOf<QzvFrame>(*f.planVars.getParams(name)); };
  auto dbl = [&]() { return valueOf<double>(*f.planVars.getParams("d")); };

  run(K::POS_DISTANCE, planRef(T::POSE, "a"), planRef(T::POSE, "b"), planRef(T::DOUBLE, "d"));
  EXPECT_NEAR(dbl(), 0.5, 1e-12);
  run(K::QUAT_DISTANCE, planRef(T::POSE, "a"), planRef(T::POSE, "a"), planRef(T::DOUBLE, "d"));
  EXPECT_NEAR(dbl(), 0.0, 1e-12);
  run(K::QUAT_DISTANCE, planRef(T::POSE, "b"), planRef(T::POSE, "ident"), planRef(T::DOUBLE, "d"));
  // The measure is not an angle, which would be pi here. The value matches the Frobenius norm of
  // the difference of the rotation matrices: diag(-1, -1, 1) minus the identity is diag(-2, -2,
  // 0), whose norm is sqrt(8) = 2 * sqrt(2), about 2.828.
  EXPECT_NEAR(dbl(), 2.0 * std::sqrt(2.0), 1e-9);
  // Index 5 is the last pose element, rz, and it comes back in degrees: 30 as passed to pose().
  run(K::ELEMENT_GET, planRef(T::POSE, "a"), planRef(T::INT, "i5"), planRef(T::DOUBLE, "d"));
  EXPECT_NEAR(dbl(), 30.0, 1e-9);

  // A composed with its inverse is the identity.
  run(K::INVERSE, planRef(T::POSE, "a"), ParamConfig(), planRef(T::POSE, "inv"));
  run(K::MULTIPLICATION, planRef(T::POSE, "a"), planRef(T::POSE, "inv"), planRef(T::POSE, "prod"));
  EXPECT_TRUE(poseOf("prod").isEqual(QzvFrame(), 1e-12, 1e-12));

  run(K::TRANS_OFFSET, planRef(T::POSE, "a"), planRef(T::POSE, "b"), planRef(T::POSE, "offset"));
  // The offset is b conjugated by a. Frame products do not commute, so the order of the three
  // factors matters.
  EXPECT_TRUE(poseOf("offset").isEqual(a * b * a.inverse(), 1e-12, 1e-12));
}

TEST(ParamOperations, InitRefusals) {
  using K = ParamOperatorType;
  using C = ParamCategory;
  // Each row is a record that init must refuse. With a message the log has to contain it; with an
  // empty one only the returned fault is checked.
  struct Case {
    const char* what;
    OperationConfig cfg;
    const char* message;  // "" when no description is given
  };
  const ParamConfig d = planRef(T::DOUBLE, "d");
  const ParamConfig i = planRef(T::INT, "i");
  const ParamConfig s = planRef(T::STRING, "s");
  // The combination is judged on the types the references declare, and the type a variable really
  // holds is compared as well. The last row shows the difference: STRING is a valid input A for
  // the query, but the variable i holds an INT, so the binding is refused. ELEMENT_SET wants an
  // INT index in A, which is why a DOUBLE there fails although the value and the array fit
  // together.
  std::vector<Case> cases = {
      {"output PT_OUTPUT", record(K::ADDITION, d, d, ref(C::PT_OUTPUT, T::DOUBLE, "d", "n")), ""},
      {"output CONST", record(K::ADDITION, d, d, constRef(T::DOUBLE, "1")), ""},
      {"output UNKNOWN", record(K::ADDITION, d, d, ref(C::UNKNOWN, T::DOUBLE, "d")), ""},
      {"output unnamed", record(K::ADDITION, d, d, planRef(T::DOUBLE, "")), ""},
      {"unknown kind", record(K::UNKNOWN, d, d, d), ""},
      {"int by double", record(K::DIVISION, i, d, d),
       "cannot find the parameter combination (INT, DOUBLE, DOUBLE) in operation [DIVISION]"},
      {"double index", record(K::ELEMENT_SET, d, d, planRef(T::ARRAY_DOUBLE, "arr")),
       "cannot find the parameter combination (DOUBLE, DOUBLE, ARRAY_DOUBLE) in operation [ELEMENT_SET]"},
      {"clear of ARRAY_TYPE", record(K::ELEMENT_CLEAR, ParamConfig(), ParamConfig(), planRef(T::ARRAY_TYPE, "at")),
       "cannot find the parameter combination (none, none, ARRAY_TYPE) in operation [ELEMENT_CLEAR]"},
      {"coordinate into a pose", record(K::QUERY_OBJ_COORD, s, ParamConfig(), planRef(T::POSE, "p")),
       "cannot find the parameter combination (STRING, none, POSE) in operation [QUERY_OBJ_COORD]"},
      {"query with input B", record(K::QUERY_OBJ_DATA_DOUBLE, s, s, d),
       "cannot find the parameter combination (STRING, STRING, DOUBLE) in operation [QUERY_OBJ_DATA_DOUBLE]"},
      {"mixed pose and coordinate", record(K::POS_DISTANCE, planRef(T::POSE, "p"), planRef(T::COORD, "c"), d),
       "cannot find the parameter combination (POSE, COORD, DOUBLE) in operation [POS_DISTANCE]"},
      {"missing A", record(K::ADDITION, planRef(T::DOUBLE, "nope"), d, d), "cannot find the parameter A [nope]"},
      {"missing B", record(K::ADDITION, d, planRef(T::DOUBLE, "nope"), d), "cannot find the input parameter B [nope]"},
      {"missing output", record(K::ADDITION, d, d, planRef(T::DOUBLE, "nope")),
       "cannot find the output parameter [nope]"},
      {"used input left out", record(K::ADDITION, ref(C::UNKNOWN, T::DOUBLE, ""), d, d),
       "operation [ADDITION] needs input A"},
      {"temporary outside a composite", record(K::ADDITION, ref(C::TEMP_VAR, T::DOUBLE, "t"), d, d),
       "is a temporary variable outside a composite operation"},
      {"declared type differs", record(K::QUERY_OBJ_DATA_DOUBLE, planRef(T::STRING, "i"), ParamConfig(), d),
       "parameter [i] holds type INT but its reference declares STRING"},
  };
  // One fixture serves all rows, since they only call init and never execute, so no row changes a
  // value that a later one relies on.
  PlanFixture f;
  f.addVar(T::DOUBLE, "d", "1");
  f.addVar(T::INT, "i", "1");
  f.addVar(T::STRING, "s", "box");
  f.addVar(T::ARRAY_DOUBLE, "arr", "1 2");
  f.addVar(T::ARRAY_TYPE, "at");
  f.addVar(T::POSE, "p");
  f.addVar(T::COORD, "c");
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The factory has no operation for UNKNOWN, so that row gives its record to an ADDITION
    // operation, which must refuse a record of another kind.
    auto op = create(c.cfg.m_operatorType == K::UNKNOWN ? K::ADDITION : c.cfg.m_operatorType);
    LogCapture log(k_logPattern);
    EXPECT_EQ(op->init(c.cfg, f.objPool, nullptr, &f.pool), QZV_FAULT);
    if (*c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
  auto op = create(K::ADDITION);
  // The record itself is valid, which leaves the null parameter pool as the reason for the
  // refusal. The null third argument is no obstacle, as the successful init calls in the other
  // tests pass it too.
  EXPECT_EQ(op->init(record(K::ADDITION, d, d, d), f.objPool, nullptr, nullptr), QZV_FAULT);
  // The combinations are those of the declared types.
  EXPECT_TRUE(op->validateParamType(T::COORD, T::COORD, T::COORD));
  // validateParamType looks at types alone and needs no init. Coordinates and poses may not be
  // mixed within one addition.
  EXPECT_FALSE(op->validateParamType(T::COORD, T::POSE, T::COORD));
  EXPECT_EQ(op->getOperationDesc(), "Output = InputA + InputB");
}

TEST(ParamOperations, CombinationCounts) {
  using K = ParamOperatorType;
  // The number of type combinations each kind accepts; adding or dropping a supported type changes
  // these counts. VOID and ASSIGN can be created by the factory but accept no combination at all.
  const std::pair<K, std::size_t> counts[] = {
      {K::ADDITION, 10},      {K::SUBTRACTION, 10},   {K::MULTIPLICATION, 10}, {K::DIVISION, 4},
      {K::ELEMENT_GET, 20},   {K::ELEMENT_SET, 20},   {K::ELEMENT_ADD, 12},     {K::ELEMENT_INSERT, 12},
      {K::ELEMENT_REMOVE, 12}, {K::ELEMENT_CLEAR, 12}, {K::POS_DISTANCE, 2},    {K::QUAT_DISTANCE, 2},
      {K::INVERSE, 2},        {K::TRANS_OFFSET, 2},   {K::QUERY_OBJ_KEYPOINTS, 1}, {K::QUERY_OBJ_DATA_STRING, 1},
      {K::VOID, 0},           {K::ASSIGN, 0},
  };
  for (const auto& [kind, n] : counts) {
    auto op = create(kind);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->getOperatorType(), kind);
    EXPECT_EQ(op->getAvailableCombination().size(), n) << ParamOperatorTypeName[static_cast<int>(kind)];
  }
  auto get = create(K::ELEMENT_GET);
  EXPECT_TRUE(get->validateParamType(T::ARRAY_VEC_6i, T::INT, T::VEC_6i));
  EXPECT_TRUE(get->validateParamType(T::COORD, T::INT, T::DOUBLE));
  // ARRAY_TYPE is left out of the element operations: it can be neither read here nor cleared, as
  // the init refusals show.
  EXPECT_FALSE(get->validateParamType(T::ARRAY_TYPE, T::INT, T::TYPE));
  auto add = create(K::ELEMENT_ADD);
  // The output of ELEMENT_ADD has to be an array that can grow. A VEC_3d has a fixed size and is
  // refused even though its elements are doubles.
  EXPECT_FALSE(add->validateParamType(T::DOUBLE, NONE, T::VEC_3d));
  EXPECT_TRUE(add->validateParamType(T::STRING, NONE, T::ARRAY_STRING));
}

TEST(ParamOperations, FactoryMakesNoCompositeOrUnknown) {
  for (int v : {0, 23, 24, -1}) {
    // A capture for each value, so that a report logged for one value cannot satisfy the check for
    // the next. Only the text up to the opening bracket is compared, because what follows depends
    // on the value.
    LogCapture log(k_logPattern);
    EXPECT_EQ(ParamOperationFactory::getInstance().createOperation(static_cast<ParamOperatorType>(v)), nullptr);
    EXPECT_TRUE(log.contains("[critical]")) << v;
    EXPECT_TRUE(log.contains("didn't implement the operation [")) << v;
  }
  LogCapture log(k_logPattern);
  // The returned pointer can be dropped without a leak, as the loop or the enumerator's own report
  // shows that nothing was created.
  ParamOperationFactory::getInstance().createOperation(ParamOperatorType::COMPOSITE);
  EXPECT_TRUE(log.contains("didn't implement the operation [COMPOSITE]"));
}

TEST(ParamOperations, CompositeConnectsItsStepsThroughTemporaries) {
  using K = ParamOperatorType;
  using C = ParamCategory;
  PlanFixture f;
  f.addVar(T::DOUBLE, "a", "2");
  f.addVar(T::DOUBLE, "b", "3");
  f.addVar(T::DOUBLE, "c", "4");
  ParamBase* out = f.addVar(T::DOUBLE, "out", "0");
  // No variable named t is added to the fixture. The composite creates it on its own when a step
  // names it as output, and later steps find it there by name.
  const ParamConfig t = ref(C::TEMP_VAR, T::DOUBLE, "t");
  OperationConfig cfg;
  cfg.m_operatorType = K::COMPOSITE;
  // The data runs a + b into t, then t * c into out: (2 + 3) * 4 = 20. Steps execute in the order
  // of this list, so the one that writes t must come before the one that reads it.
  cfg.m_compositeConfig = {record(K::ADDITION, planRef(T::DOUBLE, "a"), planRef(T::DOUBLE, "b"), t),
                           record(K::MULTIPLICATION, t, planRef(T::DOUBLE, "c"), planRef(T::DOUBLE, "out"))};
  // Composites are constructed directly, because the factory does not make them.
  ParamOperationComposite comp;
  ASSERT_EQ(comp.init(cfg, f.objPool, nullptr, &f.pool), QZV_OK);
  // Although t appears in both steps, it is one temporary, shared by the writer and the reader.
  EXPECT_EQ(comp.temporaries().size(), 1u);
  ASSERT_EQ(comp.execute(), QZV_OK);
  EXPECT_EQ(valueOf<double>(*out), 20.0);
  // A composite has no type combinations or description of its own; its steps are validated one by
  // one in init.
  EXPECT_TRUE(comp.getAvailableCombination().empty());
  EXPECT_FALSE(comp.validateParamType(T::DOUBLE, T::DOUBLE, T::DOUBLE));
  EXPECT_EQ(comp.getOperationDesc(), "");

  // The first failing step stops the rest; earlier outputs keep their values.
  f.addVar(T::DOUBLE, "zero", "0");
  ParamBase* first = f.addVar(T::DOUBLE, "first", "0");
  ParamBase* last = f.addVar(T::DOUBLE, "last", "-1");
  OperationConfig stop;
  stop.m_operatorType = K::COMPOSITE;
  // The first step sets t to 2 + 3 = 5, and the second divides it by zero. A failed division
  // leaves its output alone, so t still holds 5 even though it is also that step's output. Had the
  // third step run, last would be 5 + 5 = 10 instead of -1.
  stop.m_compositeConfig = {record(K::ADDITION, planRef(T::DOUBLE, "a"), planRef(T::DOUBLE, "b"), t),
                            record(K::DIVISION, t, planRef(T::DOUBLE, "zero"), t),
                            record(K::ADDITION, t, t, planRef(T::DOUBLE, "last"))};
  ParamOperationComposite failing;
  // Init succeeds because the zero divisor is a value, and values are looked at only in execute.
  ASSERT_EQ(failing.init(stop, f.objPool, nullptr, &f.pool), QZV_OK);
  EXPECT_EQ(failing.execute(), QZV_FAULT);
  EXPECT_EQ(valueOf<double>(*failing.temporaries().getParams("t")), 5.0);
  EXPECT_EQ(valueOf<double>(*last), -1.0);
  (void)first;
}

TEST(ParamOperations, CompositeRefusals) {
  using K = ParamOperatorType;
  using C = ParamCategory;
  PlanFixture f;
  f.addVar(T::DOUBLE, "a", "2");
  ASSERT_EQ(f.globalVars.addParams(T::DOUBLE, "g"), QZV_OK);
  const ParamConfig a = planRef(T::DOUBLE, "a");
  const ParamConfig t = ref(C::TEMP_VAR, T::DOUBLE, "t");
  struct Case {
    const char* what;
    std::vector<OperationConfig> subs;
    const char* message;
  };
  // The rules for a composite: it has at least one step, its last step writes something other than
  // a temporary, each earlier step writes a temporary, a temporary is written before it is read,
  // and no step is itself a composite. The nested case is caught by the factory, hence its
  // message.
  const Case cases[] = {
      {"no steps", {}, "didn't specify any operation"},
      {"last writes a temporary", {record(K::ADDITION, a, a, t)}, ""},
      {"earlier step writes a global",
       {record(K::ADDITION, a, a, ref(C::GLOBAL_VAR, T::DOUBLE, "g")), record(K::ADDITION, a, a, a)},
       "g is not a temporary variable."},
      {"temporary that no step writes", {record(K::ADDITION, ref(C::TEMP_VAR, T::DOUBLE, "u"), a, a)},
       "cannot find the parameter A [u]"},
      {"nested composite", {record(K::COMPOSITE, a, a, a)}, "didn't implement the operation [COMPOSITE]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OperationConfig cfg;
    cfg.m_operatorType = K::COMPOSITE;
    cfg.m_compositeConfig = c.subs;
    ParamOperationComposite comp;
    LogCapture log(k_logPattern);
    EXPECT_EQ(comp.init(cfg, f.objPool, nullptr, &f.pool), QZV_FAULT);
    if (*c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
  // A single step is enough. It is then also the last one, so it writes the plan variable directly
  // and no temporary is created.
  OperationConfig single;
  single.m_operatorType = K::COMPOSITE;
  single.m_compositeConfig = {record(K::ADDITION, a, a, a)};
  ParamOperationComposite one;
  EXPECT_EQ(one.init(single, f.objPool, nullptr, &f.pool), QZV_OK);
  EXPECT_EQ(one.temporaries().size(), 0u);
  // The same steps under another kind are refused: the record has to say COMPOSITE itself.
  single.m_operatorType = K::ADDITION;
  ParamOperationComposite wrongKind;
  EXPECT_EQ(wrongKind.init(single, f.objPool, nullptr, &f.pool), QZV_FAULT);
}

TEST(ParamAssignment, CopiesTheSourceIntoTheTarget) {
  PlanFixture f;
  f.addVar(T::DOUBLE, "src", "2.5");
  ParamBase* dst = f.addVar(T::DOUBLE, "dst");
  f.addVar(T::INT, "int");
  ParamConfigPair pair;
  // The order is target first, source second, like the two sides of an assignment statement.
  pair.first = planRef(T::DOUBLE, "dst");
  pair.second = planRef(T::DOUBLE, "src");
  ParamAssignment asg;
  // An assignment that is not bound yet reports a fault instead of using variables it does not
  // have.
  EXPECT_EQ(asg.execute(), QZV_FAULT);  // before init
  ASSERT_EQ(asg.init(pair, &f.pool), QZV_OK);
  ASSERT_EQ(asg.execute(), QZV_OK);
  EXPECT_EQ(valueOf<double>(*dst), 2.5);

  // Different types bind, but every execution fails.
  pair.first = planRef(T::INT, "int");
  ParamAssignment mismatch;
  ASSERT_EQ(mismatch.init(pair, &f.pool), QZV_OK);
  // The type check belongs to execute, not to init, so a successful init does not prove that an
  // assignment can ever run.
  EXPECT_EQ(mismatch.execute(), QZV_FAULT);

  LogCapture log(k_logPattern);
  pair.first = planRef(T::DOUBLE, "missing");
  // Target and source have separate messages. Here only the target is missing, below only the
  // source, so each check pins down one of the lookups.
  EXPECT_EQ(ParamAssignment().init(pair, &f.pool), QZV_FAULT);
  EXPECT_TRUE(log.contains("failed to find target parameter [missing]"));
  pair.first = planRef(T::DOUBLE, "dst");
  pair.second = planRef(T::DOUBLE, "gone");
  EXPECT_EQ(ParamAssignment().init(pair, &f.pool), QZV_FAULT);
  EXPECT_TRUE(log.contains("failed to find source parameter [gone]"));
  EXPECT_EQ(ParamAssignment().init(pair, nullptr), QZV_FAULT);
}

// ---------------------------------------------------------------------------
// Object queries
// ---------------------------------------------------------------------------

namespace {

struct QueryFixture : PlanFixture {
  // Fills the pool with one object, box, that has two metadata entries, addressed as box[0] and
  // box[1]; plain box means the first. EXPECT is used because the ASSERT macros return from the
  // function, which a constructor does not allow. The variable id stays without data until setId
  // is called.
  QueryFixture() {
    QzvObjState s;
    s.m_objName = "box";
    QzvObjMetaData m0;
    m0.m_doubleValue = 0.25;
    // The integer query drops the fraction, so this is read as -2 and not rounded to -3.
    m0.m_intValue = -2.9;
    m0.m_name = "left";
    // Keypoints are rounded to whole numbers, unlike the integer value above: (1.6, -2.4) becomes
    // (2, -2) and (10.5, 3.0) becomes (11, 3), with the half going up.
    m0.m_kpts = {Eigen::Vector2d(1.6, -2.4), Eigen::Vector2d(10.5, 3.0)};
    m0.m_kptsPos = {Eigen::Vector3d(0.1, 0.2, 0.3)};
    QzvObjMetaData m1;
    // The coordinate query reports this entry as a CAMERA coordinate with the reference CAMERA1.
    // No keypoints are set for it, which gives the queries an empty list to copy.
    m1.m_coordinateId = 2;
    m1.m_objPose.m_pos = Eigen::Vector3d(0.5, 0, 0);
    s.m_objMetaData = {m0, m1};
    EXPECT_EQ(objPool.updateObjInfo(s), QZV_OK);
    addVar(T::STRING, "id");
  }
  // Passes the address of the string object itself, not of its characters, since setData takes an
  // untyped pointer to a value of the variable's type.
  void setId(const std::string& id) {
    EXPECT_EQ(planVars.getParams("id")->setData(static_cast<const void*>(&id)), QZV_OK) << id;
  }
  std::unique_ptr<ParamOperationBase> query(ParamOperatorType kind, ParamType outType) {
    // An out variable that already exists is kept, so a test can preload it and check that a
    // failure leaves it alone. Its type must then equal outType, or init refuses the reference.
    if (planVars.getParams("out") == nullptr) addVar(outType, "out");
    auto op = create(kind);
    EXPECT_EQ(op->init(record(kind, planRef(T::STRING, "id"), ParamConfig(), planRef(outType, "out")), objPool,
                       nullptr, &pool),
              QZV_OK);
    return op;
  }
  const ParamBase* out() const { return planVars.getParams("out"); }
};

}  // namespace

TEST(ObjectQueries, CopyFactsOfTheObjectIntoTheOutput) {
  using K = ParamOperatorType;
  struct Case {
    K kind;
    ParamType out;
    const char* id;
    const char* text;
  };
  const Case cases[] = {
      {K::QUERY_OBJ_DATA_DOUBLE, T::DOUBLE, "box", "0.25"},
      {K::QUERY_OBJ_DATA_INT, T::INT, "box[0]", "-2"},
      {K::QUERY_OBJ_DATA_STRING, T::STRING, "box", "left"},
      {K::QUERY_OBJ_KEYPOINTS, T::ARRAY_VEC_2i, "box", "2 -2 11 3 "},
      {K::QUERY_OBJ_KEYPOINTS, T::ARRAY_VEC_2i, "box[1]", ""},
      {K::QUERY_OBJ_KEYPOINTS_POS, T::ARRAY_VEC_3d, "box", "0.1 0.2 0.3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QueryFixture f;
    f.setId(c.id);
    auto op = f.query(c.kind, c.out);
    ASSERT_EQ(op->execute(), QZV_OK);
    // An object without keypoints is not an error: for box[1] the query succeeds and the output
    // holds an empty array, which counts as data.
    EXPECT_TRUE(f.out()->m_hasData);
    EXPECT_EQ(text(f.out()), c.text);
  }
  QueryFixture f;
  f.setId("box[1]");
  auto op = f.query(K::QUERY_OBJ_COORD, T::COORD);
  ASSERT_EQ(op->execute(), QZV_OK);
  const QzvCoordinate coord = valueOf<QzvCoordinate>(*f.out());
  EXPECT_EQ(coord.coordType, CoordinateType::CAMERA);
  EXPECT_EQ(coord.coordRef, "CAMERA1");
  EXPECT_EQ(coord.frame.m_pos, Eigen::Vector3d(0.5, 0, 0));
  EXPECT_EQ(op->getOperationDesc(), "Output = GetObjectCoordinate(inputA)");
}

TEST(ObjectQueries, MissingObjectsAndMalformedIdentifiers) {
  struct Case {
    const char* id;
    const char* message;
    // Tells a well-formed identifier that matches nothing from a malformed one. The malformed ones
    // must not also be reported as a missing object.
    bool notFound;
  };
  // The index 5 lies past the two entries of box, and cup names no object. [1] has no name before
  // the bracket, and box]1 closes a bracket it never opened.
  const Case cases[] = {
      {"box[5]", "cannot find the object [box[5]]", true},
      {"cup", "cannot find the object [cup]", true},
      {"[1]", "object ID [[1]] format is not correct", false},
      {"box]1", "cannot find left bracket in object ID [box]1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QueryFixture f;
    // Has to come before query(), which would otherwise add out without a value and leave nothing
    // to compare after the failure.
    f.addVar(T::DOUBLE, "out", "7");
    f.setId(c.id);
    auto op = f.query(ParamOperatorType::QUERY_OBJ_DATA_DOUBLE, T::DOUBLE);
    LogCapture log(k_logPattern);
    EXPECT_EQ(op->execute(), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_EQ(log.contains("cannot find the object"), c.notFound);
    EXPECT_EQ(valueOf<double>(*f.out()), 7.0);
  }
  // An identifier without a value fails with the parameter's own report.
  QueryFixture f;
  // Init binds id although it holds nothing yet; the value is needed only in execute, which is
  // where the fault appears.
  auto op = f.query(ParamOperatorType::QUERY_OBJ_DATA_DOUBLE, T::DOUBLE);
  LogCapture log(k_logPattern);
  EXPECT_EQ(op->execute(), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter [id] has no data"));
}

// ---------------------------------------------------------------------------
// Allocation on the cycle path
// ---------------------------------------------------------------------------

TEST(ParamOperations, ExecuteAllocatesNothingForFixedSizeValues) {
  using K = ParamOperatorType;
  PlanFixture f;
  f.addVar(T::DOUBLE, "d1", "1.5");
  f.addVar(T::DOUBLE, "d2", "2");
  f.addVar(T::DOUBLE, "dout");
  f.addVar(T::VEC_6d, "v", "1 2 3 4 5 6");
  f.addVar(T::INT, "i", "4");
  f.addVar(T::POSE, "p", "0.1 0.2 0.3 10 20 30");
  f.addVar(T::POSE, "q", "0.3 0.2 0.1 30 20 10");
  f.addVar(T::POSE, "pout");
  f.addVar(T::ARRAY_DOUBLE, "arr", "1 2 3 4 5");
  f.addVar(T::INT, "i0", "0");
  // Declared after the fixture, so the operations are destroyed before the variables and pools
  // they were bound to.
  std::vector<std::unique_ptr<ParamOperationBase>> ops;
  auto add = [&](K kind, ParamConfig a, ParamConfig b, ParamConfig out) {
    // The operation is stored before init. A failed ASSERT leaves only the lambda, so the test
    // goes on with the unbound operation still in the list.
    ops.push_back(create(kind));
    ASSERT_EQ(ops.back()->init(record(kind, a, b, out), f.objPool, nullptr, &f.pool), QZV_OK);
  };
  const ParamConfig d1 = planRef(T::DOUBLE, "d1"), d2 = planRef(T::DOUBLE, "d2"), dout = planRef(T::DOUBLE, "dout");
  const ParamConfig p = planRef(T::POSE, "p"), q = planRef(T::POSE, "q"), pout = planRef(T::POSE, "pout");
  // All inputs are valid on every round, since a failing execute would end the warm-up: d2 is 2
  // and never written, and index 4 fits both the six-element vector and the five-element array.
  // The element writes replace existing elements, so the array keeps its size.
  add(K::ADDITION, d1, d2, dout);
  add(K::DIVISION, d1, d2, dout);
  add(K::ELEMENT_GET, planRef(T::VEC_6d, "v"), planRef(T::INT, "i"), dout);
  add(K::ELEMENT_SET, planRef(T::INT, "i"), d1, planRef(T::VEC_6d, "v"));
  add(K::ELEMENT_GET, planRef(T::ARRAY_DOUBLE, "arr"), planRef(T::INT, "i"), dout);
  add(K::ELEMENT_SET, planRef(T::INT, "i0"), d2, planRef(T::ARRAY_DOUBLE, "arr"));
  add(K::MULTIPLICATION, p, q, pout);
  add(K::SUBTRACTION, p, q, pout);
  add(K::POS_DISTANCE, p, q, dout);
  add(K::QUAT_DISTANCE, p, q, dout);
  add(K::INVERSE, p, ParamConfig(), pout);
  add(K::TRANS_OFFSET, p, q, pout);
  OperationConfig comp;
  comp.m_operatorType = K::COMPOSITE;
  const ParamConfig t = ref(ParamCategory::TEMP_VAR, T::DOUBLE, "t");
  // Computes 1.5 * 2 = 3 into the temporary and then 3 - 1.5 = 1.5 into dout, so passing a value
  // through a temporary is part of what must not allocate.
  comp.m_compositeConfig = {record(K::MULTIPLICATION, d1, d2, t), record(K::SUBTRACTION, t, d1, dout)};
  auto composite = std::make_unique<ParamOperationComposite>();
  ASSERT_EQ(composite->init(comp, f.objPool, nullptr, &f.pool), QZV_OK);
  ops.push_back(std::move(composite));

  expectWarmExecutionAllocatesNothing(ops);
}

TEST(ObjectQueries, ExecuteAllocatesNothingOnceWarm) {
  using K = ParamOperatorType;
  QueryFixture f;
  // The bracketed form makes every execute handle the index as well as the name, so that work is
  // counted too.
  f.setId("box[0]");
  std::vector<std::unique_ptr<ParamOperationBase>> ops;
  const std::pair<K, ParamType> kinds[] = {{K::QUERY_OBJ_KEYPOINTS, T::ARRAY_VEC_2i},
                                           {K::QUERY_OBJ_KEYPOINTS_POS, T::ARRAY_VEC_3d},
                                           {K::QUERY_OBJ_COORD, T::COORD},
                                           {K::QUERY_OBJ_DATA_DOUBLE, T::DOUBLE},
                                           {K::QUERY_OBJ_DATA_INT, T::INT},
                                           {K::QUERY_OBJ_DATA_STRING, T::STRING}};
  int n = 0;
  for (const auto& [kind, type] : kinds) {
    // Gives each query its own output, out0 to out5, because the types differ. The arrays and the
    // string are copied again in each round with the same contents, so they can reuse the storage
    // gained in the warm-up.
    const std::string name = "out" + std::to_string(n++);
    f.addVar(type, name);
    ops.push_back(create(kind));
    ASSERT_EQ(ops.back()->init(record(kind, planRef(T::STRING, "id"), ParamConfig(), planRef(type, name)), f.objPool,
                               nullptr, &f.pool),
              QZV_OK);
  }
  expectWarmExecutionAllocatesNothing(ops);
}
