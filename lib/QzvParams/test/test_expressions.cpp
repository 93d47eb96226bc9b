// Expression elements, expressions (check, postfix conversion, evaluation,
// dry run) and the equation operation.
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OpsTestUtil.h"
#include "ParamOperationEqt.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using namespace qzv::test;
using T = ParamType;
using E = ExpEltType;

namespace {

// Operands named by single letters, operators and brackets by their symbol:
// "a + b * c" becomes the element list of that infix text (DOUBLE variables).
ExpEltList parse(const std::string& infix, ParamType type = T::DOUBLE) {
  ExpEltList out;
  std::stringstream ss(infix);
  std::string tok;
  // Tokens are split at white space only, so brackets need blanks around them: "(a" without one
  // would become a variable of that name.
  while (ss >> tok) {
    if (tok == "+") out.push_back(elt(E::ADD));
    else if (tok == "-") out.push_back(elt(E::SUB));
    else if (tok == "*") out.push_back(elt(E::MUL));
    else if (tok == "/") out.push_back(elt(E::DIV));
    else if (tok == "(") out.push_back(elt(E::LEFT_BRACKET));
    else if (tok == ")") out.push_back(elt(E::RIGHT_BRACKET));
    else out.push_back(var(type, tok));
  }
  return out;
}

// The placeholder lets a comparison fail with readable text when there is no result, instead of
// dereferencing null.
std::string valueText(const std::shared_ptr<ExpEltParam>& e) {
  if (!e || !e->m_param.m_data) return "<none>";
  return toText(*e->m_param.m_data);
}

// Angles are passed in degrees in the order z, y, x, the reverse of the order in which element
// texts print them: a first angle of 90 shows up as the last number.
QzvFrame pose(double x, double y, double z, double rzDeg, double ryDeg = 0, double rxDeg = 0) {
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(x, y, z);
  f.setUserEulerAngleZYX(rzDeg, ryDeg, rxDeg);
  return f;
}

// The right side stays empty for statements, which carry their one element on the left.
OperationConfig equation(ParamOperatorType kind, ExpEltList left, ExpEltList right = {}) {
  OperationConfig c;
  c.m_operatorType = kind;
  c.m_expLeft = std::move(left);
  c.m_expRight = std::move(right);
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element texts
// ---------------------------------------------------------------------------

TEST(ExpressionElements, TextsShowUserUnits) {
  struct Case {
    std::shared_ptr<ExpEltParam> e;
    const char* text;
  };
  // Sets the type on the reference as well as on the value, because elt(CONST) is given neither.
  // The element shares ownership of the value, so it outlives the lambda.
  auto poseConst = [](const QzvFrame& f) {
    auto e = elt(E::CONST);
    e->m_param.m_type = T::POSE;
    std::shared_ptr<ParamBase> p(makeParam(T::POSE).release());
    EXPECT_EQ(p->setData(static_cast<const void*>(&f)), QZV_OK);
    e->m_param.m_data = p;
    return e;
  };
  QzvCoordinate coord;
  coord.frame = pose(0, 0.25, 0, 0, 0, 45);
  coord.coordType = CoordinateType::USER;
  coord.coordRef = "table";
  auto coordConst = elt(E::CONST);
  coordConst->m_param.m_type = T::COORD;
  coordConst->m_param.m_data.reset(makeParam(T::COORD).release());
  ASSERT_EQ(coordConst->m_param.m_data->setData(static_cast<const void*>(&coord)), QZV_OK);

  auto arr = var(T::ARRAY_DOUBLE, "arr");
  auto insertConst = fun(E::INSERT, {arr, cnst(T::INT, "2"), cnst(T::DOUBLE, "0.25", QzvUnit::m)});
  auto insertInMm = fun(E::INSERT, {arr, cnst(T::INT, "2"), cnst(T::DOUBLE, "0.25")});
  // The unit of the INSERT element decides how the inserted value is shown, not the unit of the
  // constant. The constant marked m prints as 0.25 because the element says none; the unmarked one
  // prints as 250 because the element says m.
  insertConst->m_param.m_unit = QzvUnit::none;
  insertInMm->m_param.m_unit = QzvUnit::m;
  auto clear = elt(E::CLEAR);
  clear->m_param = planRef(T::ARRAY_DOUBLE, "arr");

  // Lengths in m are shown times 1000 and angles in rad as degrees, so 0.5 gives 500 and pi gives
  // 180; s and mm stay as they are. Nine significant digits are kept, as in 57.2957795 for 1
  // rad/s. Integer and text values ignore the unit: 7 with m stays 7. Vector and array texts end
  // in a blank, which the expected strings must include.
  const Case cases[] = {
      {cnst(T::DOUBLE, "0.5", QzvUnit::m), "500"},
      {cnst(T::DOUBLE, "3.141592653589793", QzvUnit::rad), "180"},
      {cnst(T::DOUBLE, "0.5", QzvUnit::s), "0.5"},
      {cnst(T::DOUBLE, "0.001", QzvUnit::m_s2), "1"},
      {cnst(T::DOUBLE, "0.123456789012", QzvUnit::mm), "0.123456789"},
      {cnst(T::VEC_3d, "0.1 0.2 0.3", QzvUnit::m), "100 200 300 "},
      {cnst(T::ARRAY_DOUBLE, "0.1 0.2", QzvUnit::m), "100 200 "},
      {cnst(T::ARRAY_VEC_3d, "0 0 1 1 0 0", QzvUnit::rad_s), "0 0 57.2957795 57.2957795 0 0 "},
      {cnst(T::INT, "7", QzvUnit::m), "7"},
      {cnst(T::VEC_2i, "3 4", QzvUnit::m), "3 4 "},
      {cnst(T::STRING, "word", QzvUnit::m), "word"},
      {poseConst(pose(0.1, 0, 0, 90)), "100.000 0.000 0.000 0.000 0.000 90.000"},
      {poseConst(pose(0, 0, 0, 1e-7)), "0.000 0.000 0.000 0.000 0.000 0.000"},
      {coordConst, "0.000 250.000 0.000 45.000 0.000 0.000 USER table"},
      {elt(E::CONST), "none"},
      {var(T::DOUBLE, "speed"), "speed"},
      {elt(E::LEFT_BRACKET), "("},
      {elt(E::DIV), "/"},
      {fun(E::GET, {arr, cnst(T::INT, "2")}), "arr[2]"},
      {fun(E::GET, {arr, var(T::INT, "i")}), "arr[i]"},
      {fun(E::SET, {arr, cnst(T::INT, "0")}), "arr[0]"},
      {fun(E::REMOVE, {arr, cnst(T::INT, "2")}), "arr.remove(2)"},
      {insertConst, "arr.insert(2, 0.25)"},
      {insertInMm, "arr.insert(2, 250)"},
      {fun(E::INSERT, {arr, var(T::INT, "i"), var(T::DOUBLE, "x")}), "arr.insert(i, x)"},
      {clear, "arr.clear()"},
      {fun(E::GET, {arr}), "arr[]"},  // too few arguments: nothing read past the list
      {fun(E::GET, {arr, cnst(T::DOUBLE, "1.5")}), "arr[1.5]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.e->toStr(), c.text);
}

TEST(ExpressionElements, FactoryAndEntryTypes) {
  // Walks the type values by number, so an element type added beyond 13 is not covered until the
  // bound is raised.
  for (int v = 1; v <= 13; ++v) {
    auto e = ExpEltFactory::createExpElt(static_cast<ExpEltType>(v));
    ASSERT_TRUE(e) << v;
    EXPECT_EQ(static_cast<int>(e->m_type), v);
  }
  // The factory sizes the argument list in advance: array, index and value for INSERT, array and
  // index for GET. CLEAR has no arguments because its array is named by the element's own
  // reference.
  EXPECT_EQ(elt(E::INSERT)->m_args.size(), 3u);
  EXPECT_EQ(elt(E::GET)->m_args.size(), 2u);
  EXPECT_EQ(elt(E::CLEAR)->m_args.size(), 0u);
  EXPECT_EQ(elt(E::CONST)->m_param.m_unit, QzvUnit::none);
  EXPECT_EQ(ExpEltFactory::createExpElt(E::UNKNOWN), nullptr);

  // The entry type goes down one level only: an array of poses yields POSE, and a single POSE
  // yields DOUBLE.
  const std::pair<ParamType, ParamType> entries[] = {
      {T::ARRAY_POSE, T::POSE}, {T::POSE, T::DOUBLE},       {T::VEC_2i, T::INT},
      {T::COORD, T::DOUBLE},    {T::ARRAY_VEC_6i, T::VEC_6i}, {T::ARRAY_TYPE, T::TYPE},
      {T::ARRAY_INT, T::INT},   {T::ARRAY_COORD, T::COORD},
  };
  for (const auto& [type, entry] : entries) EXPECT_EQ(_GetEltDataType(type), entry);
  LogCapture log(k_logPattern);
  // A type without entries is returned unchanged, so the log is the only sign that the question
  // made no sense.
  EXPECT_EQ(_GetEltDataType(T::STRING), T::STRING);
  EXPECT_TRUE(log.contains(" The type: STRING does not support getEltDataType"));
}

// ---------------------------------------------------------------------------
// Checks and conversion
// ---------------------------------------------------------------------------

TEST(Expressions, ConversionToPostfix) {
  // Operators of equal rank group from the left: the second minus of "a - b - c" first sends out
  // the waiting one, giving "a b - c -". In "a - ( b - c ) * d" the closing bracket sends out the
  // inner minus, then * binds tighter than the outer minus, which therefore comes last.
  const std::pair<const char*, const char*> cases[] = {
      {"a + b * c", "a b c * +"},       {"( a + b ) * c", "a b + c *"},
      {"a - b - c", "a b - c -"},       {"a / b * c", "a b / c *"},
      {"a * b + c / d", "a b * c d / +"}, {"a - ( b - c ) * d", "a b c - d * -"},
      {"a", "a"},                        {"( ( a ) )", "a"},
  };
  PlanFixture f;
  for (const auto& [infix, postfix] : cases) {
    RightExpress e(&f.pool);
    ASSERT_EQ(e.init(parse(infix)), QZV_OK) << infix;
    ASSERT_EQ(e.convertReversePoland(), QZV_OK) << infix;
    EXPECT_EQ(texts(e.postfix()), postfix) << infix;
    ASSERT_EQ(e.convertReversePoland(), QZV_OK);  // rebuilt, not appended
    EXPECT_EQ(texts(e.postfix()), postfix) << infix;
  }
}

// Init returns a bare fault status, so the reason can only be read from the log. A refused
// expression stays unusable: converting and running it fail too.
TEST(Expressions, InvalidListsAreRefusedAtInitWithTheReason) {
  struct Case {
    const char* infix;
    const char* message;
  };
  // Some lists pass the simple counts and need a check of their own. "a + + b c" has three
  // variables and two operators, the right proportion, yet the second + follows an operator. "a )
  // + ( b" has one bracket of each kind, but in the wrong order.
  const Case cases[] = {
      {"( + a )", "After ( should be the variable"},
      {"a ( b", "Missing operator before ("},
      {"( )", "Extra operator before )"},
      {"a + )", "Extra operator before )"},
      {"( a ) b", "Invalid variable after )"},
      {"( a", "Extra brackets"},
      {"a b", "The number of operators and variables are inconsistent"},
      {"a +", "The number of operators and variables are inconsistent"},
      {"a ) + ( b", "A ) closes no ("},
      {"a + + b c", "Operator + has no left operand"},
  };
  PlanFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infix);
    RightExpress e(&f.pool);
    LogCapture log(k_logPattern);
    EXPECT_EQ(e.init(parse(c.infix)), QZV_FAULT);
    EXPECT_FALSE(e.isValid());
    EXPECT_TRUE(log.contains("--- EXP IS false"));
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // Drops what init logged, so the last check can be met only by the two calls that follow.
    log.clear();
    EXPECT_EQ(e.convertReversePoland(), QZV_FAULT);
    EXPECT_EQ(e.runReversePoland(), QZV_FAULT);
    EXPECT_TRUE(log.contains("infixExp is invalid"));
  }
}

// Each side accepts its own elements: the right side values and array reads, the left side one
// target that can be written, the single side one array statement. SET is therefore refused on the
// right but accepted on the left, and GET is refused as a statement.
TEST(Expressions, ElementChecksOfTheThreeKinds) {
  PlanFixture f;
  auto arr = var(T::ARRAY_DOUBLE, "arr");
  auto idx = cnst(T::INT, "0");
  struct Case {
    std::unique_ptr<Express> e;
    ExpEltList list;
    const char* message;  // "" when accepted
  };
  // Filled through add rather than a braced list, because a braced list copies its elements and
  // the unique_ptr in a case cannot be copied. The case takes ownership of the raw pointer passed
  // in.
  std::vector<Case> cases;
  auto add = [&](Express* e, ExpEltList l, const char* m) { cases.push_back({std::unique_ptr<Express>(e), l, m}); };
  add(new RightExpress(&f.pool), {}, "the right exp size is 0");
  add(new RightExpress(&f.pool), {fun(E::SET, {arr, idx})}, "the right exp elt type error");
  add(new RightExpress(&f.pool), {fun(E::GET, {arr})}, "the function GET needs 2 arguments");
  add(new RightExpress(&f.pool), {fun(E::GET, {arr, idx}), elt(E::ADD), cnst(T::DOUBLE, "1")}, "");
  add(new LeftExpress(&f.pool), {}, "the left exp size is not 1");
  add(new LeftExpress(&f.pool), {var(T::DOUBLE, "x"), var(T::DOUBLE, "y")}, "the left exp size is not 1");
  add(new LeftExpress(&f.pool), {var(T::DOUBLE, "x", ParamCategory::PT_VAR)}, "the left exp elt type error");
  add(new LeftExpress(&f.pool), {cnst(T::DOUBLE, "1")}, "the left exp elt type error");
  add(new LeftExpress(&f.pool), {var(T::DOUBLE, "x", ParamCategory::GLOBAL_VAR)}, "");
  add(new LeftExpress(&f.pool), {fun(E::SET, {arr, idx})}, "");
  add(new SingleExpress(&f.pool), {}, "the single exp size is not 1");
  add(new SingleExpress(&f.pool), {fun(E::GET, {arr, idx})}, "the single exp elt type error");
  add(new SingleExpress(&f.pool), {fun(E::INSERT, {arr, idx, nullptr})}, "argument 2 of the function INSERT is missing");
  add(new SingleExpress(&f.pool), {fun(E::REMOVE, {arr, idx})}, "");
  add(new RightExpress(&f.pool), {nullptr}, "elt param is nullptr");
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string msg;
    EXPECT_EQ(c.e->init(c.list), *c.message == 0 ? QZV_OK : QZV_FAULT);
    EXPECT_EQ(c.e->isValid(), *c.message == 0);
    // Asks the check again directly, since init does not hand out the message. For an accepted
    // list the text must stay empty.
    c.e->validInfixExp(msg);
    EXPECT_EQ(msg, c.message);
  }
  // The numbers are fixed by this test: 0 for a statement, 1 for a left side, 2 for a right side.
  EXPECT_EQ(SingleExpress(&f.pool).type(), 0);
  EXPECT_EQ(LeftExpress(&f.pool).type(), 1);
  EXPECT_EQ(RightExpress(&f.pool).type(), 2);
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

TEST(Expressions, EvaluationFollowsPrecedenceAndOperandOrder) {
  PlanFixture f;
  f.addVar(T::DOUBLE, "a", "10");
  f.addVar(T::DOUBLE, "b", "3");
  f.addVar(T::DOUBLE, "c", "2");
  f.addVar(T::DOUBLE, "d", "4");
  // The values are chosen so that a wrong grouping changes the result. "a - b - c" is (10 - 3) - 2
  // = 5, while grouping from the right would give 9; "a / c * b" is 5 * 3 = 15, not 10 / 6. The
  // bracketed case gives 10 - (3 - 2) * 4 = 6.
  const std::pair<const char*, const char*> cases[] = {
      {"a + b * c", "16"},   {"( a + b ) * c", "26"}, {"a - b - c", "5"},
      {"a / c * b", "15"},   {"a - ( b - c ) * d", "6"}, {"a / ( c * d ) - b", "-1.75"},
  };
  for (const auto& [infix, value] : cases) {
    RightExpress e(&f.pool);
    ASSERT_EQ(e.init(parse(infix)), QZV_OK);
    // Runs straight after init: the caller does not have to convert first.
    ASSERT_EQ(e.runReversePoland(), QZV_OK) << infix;
    EXPECT_EQ(valueText(e.getAssignOut()), value) << infix;
  }
}

// The operand that receives the call depends on the operator: for + and * it is the right one, for
// - and / the left one. With numbers of one type this hardly shows, but joined texts and
// multiplied poses depend on the order.
TEST(Expressions, OperandOrderOfTextsAndPoses) {
  PlanFixture f;
  f.addVar(T::STRING, "x", "ab");
  f.addVar(T::STRING, "y", "cd");
  f.addVar(T::INT, "i", "7");
  f.addVar(T::DOUBLE, "r", "2");
  // Both poses are turned, about different axes, so the two product orders give different results
  // and the check below can tell them apart.
  const QzvFrame pa = pose(0.1, 0.2, 0.3, 30), pb = pose(-0.2, 0.1, 0.0, 0, 45);
  ASSERT_EQ(f.addVar(T::POSE, "p")->setData(static_cast<const void*>(&pa)), QZV_OK);
  ASSERT_EQ(f.addVar(T::POSE, "q")->setData(static_cast<const void*>(&pb)), QZV_OK);

  RightExpress concat(&f.pool);
  ASSERT_EQ(concat.init(parse("x + y", T::STRING)), QZV_OK);
  ASSERT_EQ(concat.runReversePoland(), QZV_OK);
  EXPECT_EQ(valueText(concat.getAssignOut()), "cdab");  // y's add with x as argument

  RightExpress prod(&f.pool);
  ASSERT_EQ(prod.init(parse("p * q", T::POSE)), QZV_OK);
  ASSERT_EQ(prod.runReversePoland(), QZV_OK);
  const QzvFrame product = valueOf<QzvFrame>(*prod.getAssignOut()->m_param.m_data);
  // The infix text is p * q, yet the expected frame is q's value times p's, because the right
  // operand receives the multiplication.
  EXPECT_TRUE(product.isEqual(pb * pa, 1e-12, 1e-12));

  RightExpress diff(&f.pool);
  ASSERT_EQ(diff.init(parse("p - q", T::POSE)), QZV_OK);
  ASSERT_EQ(diff.runReversePoland(), QZV_OK);
  const QzvFrame d = valueOf<QzvFrame>(*diff.getAssignOut()->m_param.m_data);
  // Subtracting poses works on the positions only; the rotation is taken over from the left
  // operand, p.
  EXPECT_TRUE(d.m_pos.isApprox(pa.m_pos - pb.m_pos));
  EXPECT_TRUE(d.m_rot.isApprox(pa.m_rot));

  // Mixed operands: the result is typed like the receiver ("-" and "/": left).
  ExpEltList mixed = {var(T::DOUBLE, "r"), elt(E::DIV), var(T::INT, "i")};
  RightExpress div(&f.pool);
  ASSERT_EQ(div.init(mixed), QZV_OK);
  ASSERT_EQ(div.runReversePoland(), QZV_OK);
  // The left operand r is a DOUBLE, so 2 / 7 is not cut to an integer although i is an INT.
  EXPECT_EQ(div.getAssignOut()->m_param.m_type, T::DOUBLE);
  EXPECT_NEAR(valueOf<double>(*div.getAssignOut()->m_param.m_data), 2.0 / 7.0, 1e-15);
}

TEST(Expressions, ArrayReadsAndFailedEvaluations) {
  PlanFixture f;
  f.addVar(T::ARRAY_DOUBLE, "arr", "1.5 2.5 3.5");
  f.addVar(T::INT, "i", "1");
  f.addVar(T::DOUBLE, "k", "2");
  auto arr = var(T::ARRAY_DOUBLE, "arr");
  RightExpress e(&f.pool);
  // Indices count from zero: with i = 1 the read yields 2.5, and times k = 2 that makes 5.
  ASSERT_EQ(e.init({fun(E::GET, {arr, var(T::INT, "i")}), elt(E::MUL), var(T::DOUBLE, "k")}), QZV_OK);
  ASSERT_EQ(e.runReversePoland(), QZV_OK);
  EXPECT_EQ(valueText(e.getAssignOut()), "5");

  // Entry 5 of three: the array's failure, and the previous result stays.
  ASSERT_EQ(f.planVars.getParams("i")->loadStreamData(*std::make_unique<std::stringstream>("5")), QZV_OK);
  LogCapture log(k_logPattern);
  // The expression is not initialised again. The run reads i from the pool once more, so the
  // changed index takes effect and the read fails.
  EXPECT_EQ(e.runReversePoland(), QZV_FAULT);
  EXPECT_TRUE(log.contains("index is out of range in parameter [arr]")) << log.text();
  EXPECT_EQ(valueText(e.getAssignOut()), "5");

  // A variable the pool does not hold fails the evaluation.
  RightExpress missing(&f.pool);
  // The list check does not look names up, so init accepts the unknown z and only the run fails.
  ASSERT_EQ(missing.init(parse("k + z")), QZV_OK);
  log.clear();
  EXPECT_EQ(missing.runReversePoland(), QZV_FAULT);
  EXPECT_TRUE(log.contains("cannot find the parameter [z]"));
  // This expression has never been evaluated, so unlike the array read above it has no earlier
  // result to keep.
  EXPECT_FALSE(missing.getAssignOut());

  // An operation the operands do not support fails.
  RightExpress zero(&f.pool);
  ASSERT_EQ(zero.init({var(T::DOUBLE, "k"), elt(E::DIV), cnst(T::DOUBLE, "0")}), QZV_OK);
  EXPECT_EQ(zero.runReversePoland(), QZV_FAULT);
}

TEST(Expressions, DryRunOnDeclaredTypes) {
  // The fixture stays empty on purpose: the dry run needs only the types declared in the
  // references, not the variables or their values.
  PlanFixture f;
  struct Case {
    ExpEltList list;
    const char* message;  // "" when it passes
  };
  // The check carries a result type along the expression: DOUBLE / INT counts as DOUBLE, so
  // multiplying by a DOUBLE passes. A read from an ARRAY_VEC_3d counts as VEC_3d. The dry run is
  // stricter than the evaluation, which joins two STRING operands that are refused here.
  const Case cases[] = {
      {{var(T::DOUBLE, "a"), elt(E::ADD), var(T::INT, "b")}, "+ - * need same type"},
      {{var(T::INT, "a"), elt(E::DIV), var(T::DOUBLE, "b")}, "a/b need d/d or d/i"},
      {{var(T::STRING, "s"), elt(E::ADD), var(T::STRING, "t")}, "the error type: STRING"},
      {{var(T::DOUBLE, "a"), elt(E::DIV), var(T::INT, "b"), elt(E::MUL), var(T::DOUBLE, "c")}, ""},
      {{fun(E::GET, {var(T::ARRAY_VEC_3d, "arr"), cnst(T::INT, "0")}), elt(E::SUB), var(T::VEC_3d, "v")}, ""},
      {{fun(E::GET, {var(T::ARRAY_VEC_3d, "arr"), cnst(T::INT, "0")}), elt(E::SUB), var(T::DOUBLE, "v")},
       "+ - * need same type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RightExpress e(&f.pool);
    ASSERT_EQ(e.init(c.list), QZV_OK);
    std::string msg;
    // The capture starts after init, so the success line can only come from tryRun.
    LogCapture log(k_logPattern);
    EXPECT_EQ(e.tryRun(msg), *c.message ? QZV_FAULT : QZV_OK);
    EXPECT_EQ(msg, c.message);
    if (!*c.message) {
      EXPECT_TRUE(log.contains("--- try run is ok ---"));
    }
  }
}

// Init does not build the postfix list, so the first show prints its heading with nothing after
// it; the elements appear once the conversion has run. Each element text is followed by two
// blanks, which the expected strings repeat.
TEST(Expressions, ShowLogsBothLists) {
  PlanFixture f;
  RightExpress e(&f.pool);
  ASSERT_EQ(e.init(parse("a + b * c")), QZV_OK);
  LogCapture log(k_logPattern);
  e.show();
  EXPECT_TRUE(log.contains("--- infix express is --- a  +  b  *  c  \n")) << log.text();
  EXPECT_TRUE(log.contains("--- suffix express is --- \n"));
  ASSERT_EQ(e.convertReversePoland(), QZV_OK);
  e.show();
  EXPECT_TRUE(log.contains("--- suffix express is --- a  b  c  *  +  \n"));
}

// ---------------------------------------------------------------------------
// Equation operation
// ---------------------------------------------------------------------------

TEST(EquationOperation, AssignmentsWriteTheirTarget) {
  PlanFixture f;
  f.addVar(T::DOUBLE, "a", "1.5");
  f.addVar(T::DOUBLE, "b", "2");
  ParamBase* x = f.addVar(T::DOUBLE, "x", "0");
  ParamBase* arr = f.addVar(T::ARRAY_DOUBLE, "arr", "1 2 3");
  f.addVar(T::INT, "i", "2");
  // Has to exist before the table below is built, because the table looks up its pointer at that
  // moment.
  ASSERT_EQ(f.globalVars.addParams(T::DOUBLE, "g"), QZV_OK);
  auto target = var(T::DOUBLE, "x");
  struct Case {
    const char* what;
    ExpEltList left;
    ExpEltList right;
    const ParamBase* written;
    const char* text;
  };
  // y is never added to the pool. A right side that is just one variable takes the value stored
  // with its reference, so 42 arrives without any lookup.
  auto yWithPlanValue = var(T::DOUBLE, "y");
  yWithPlanValue->m_param.m_data.reset(fromText(T::DOUBLE, "42").release());
  // The cases share one fixture and build on each other, so their order matters. The first array
  // case writes entry 2 (i = 2), giving 1 2 9.5; the next writes 1.5 * 2 = 3 to entry 0 and
  // expects the 9.5 to be still there. The sum, unlike the single variable, reads a and b from the
  // pool.
  const Case cases[] = {
      {"constant", {target}, {cnst(T::DOUBLE, "5")}, x, "5"},
      {"sum", {target}, parse("a + b"), x, "3.5"},
      {"variable takes the value stored with its reference", {target}, {yWithPlanValue}, x, "42"},
      {"array entry by variable index", {fun(E::SET, {var(T::ARRAY_DOUBLE, "arr"), var(T::INT, "i")})},
       {cnst(T::DOUBLE, "9.5")}, arr, "1 2 9.5 "},
      {"array entry by constant index", {fun(E::SET, {var(T::ARRAY_DOUBLE, "arr"), cnst(T::INT, "0")})},
       parse("a * b"), arr, "3 2 9.5 "},
      {"global", {var(T::DOUBLE, "g", ParamCategory::GLOBAL_VAR)}, parse("b / a"), f.globalVars.getParams("g"),
       "1.33333"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh operation for each case, while the variables it writes to live on in the fixture.
    ParamOperationEqt eqt;
    ASSERT_EQ(eqt.init(equation(ParamOperatorType::ASSIGN, c.left, c.right), f.objPool, nullptr, &f.pool), QZV_OK);
    EXPECT_EQ(eqt.getOperatorType(), ParamOperatorType::ASSIGN);
    ASSERT_EQ(eqt.execute(), QZV_OK);
    EXPECT_EQ(toText(*c.written), c.text);
  }
}

TEST(EquationOperation, FailedAssignmentsLeaveTheTargetAndReport) {
  PlanFixture f;
  f.addVar(T::DOUBLE, "a", "1.5");
  ParamBase* x = f.addVar(T::DOUBLE, "x", "7");
  f.addVar(T::INT, "n", "1");
  auto target = var(T::DOUBLE, "x");
  struct Case {
    const char* what;
    ExpEltList left;
    ExpEltList right;
  };
  // In the first case the pool does hold a with 1.5, but the reference carries no value, and a
  // lone variable on the right is not looked up. The type case shows that an INT is not converted
  // when it is assigned to a DOUBLE.
  const Case cases[] = {
      {"variable without a stored value", {target}, {var(T::DOUBLE, "a")}},
      {"type mismatch", {target}, {cnst(T::INT, "3")}},
      {"unknown target", {var(T::DOUBLE, "nope")}, {cnst(T::DOUBLE, "3")}},
      {"index out of range", {fun(E::SET, {var(T::VEC_3d, "x"), cnst(T::INT, "0")})}, {cnst(T::DOUBLE, "3")}},
      {"value fails", {target}, {var(T::DOUBLE, "a"), elt(E::DIV), cnst(T::DOUBLE, "0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamOperationEqt eqt;
    // Init accepts these equations because their lists are well formed; the failure belongs to
    // execute.
    ASSERT_EQ(eqt.init(equation(ParamOperatorType::ASSIGN, c.left, c.right), f.objPool, nullptr, &f.pool), QZV_OK);
    EXPECT_EQ(eqt.execute(), QZV_FAULT);
    // All cases share x, so a stray write in one of them would also show in those after it.
    EXPECT_EQ(toText(*x), "7");
  }
}

TEST(EquationOperation, InvalidEquationsAreRefusedAtInit) {
  PlanFixture f;
  struct Case {
    const char* what;
    OperationConfig cfg;
    const char* message;
  };
  // A VOID operation checks its left list as a statement. A plain variable is therefore refused
  // there, although the same list is a valid target of an assignment.
  const Case cases[] = {
      {"right side ends in an operator",
       equation(ParamOperatorType::ASSIGN, {var(T::DOUBLE, "x")}, parse("a +")),
       "The number of operators and variables are inconsistent"},
      {"left side is a primitive variable",
       equation(ParamOperatorType::ASSIGN, {var(T::DOUBLE, "x", ParamCategory::PT_VAR)}, parse("a")),
       "the left exp elt type error"},
      {"statement of the wrong kind", equation(ParamOperatorType::VOID, {var(T::DOUBLE, "x")}),
       "the single exp elt type error"},
      {"not an equation", equation(ParamOperatorType::ADDITION, {var(T::DOUBLE, "x")}, parse("a")),
       "the new operation only support VOID and ASSIGN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamOperationEqt eqt;
    LogCapture log(k_logPattern);
    EXPECT_EQ(eqt.init(c.cfg, f.objPool, nullptr, &f.pool), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
  // Queried without init: the combinations and the description are empty even then.
  ParamOperationEqt eqt;
  EXPECT_TRUE(eqt.getAvailableCombination().empty());
  EXPECT_EQ(eqt.getOperationDesc(), "");
}

TEST(EquationOperation, StatementsEditArraysAndReportFailures) {
  PlanFixture f;
  ParamBase* arr = f.addVar(T::ARRAY_DOUBLE, "arr", "1 2 3");
  auto a = var(T::ARRAY_DOUBLE, "arr");
  auto clear = elt(E::CLEAR);
  // CLEAR takes its array from the element's own reference, whereas INSERT and REMOVE take it as
  // their first argument.
  clear->m_param = planRef(T::ARRAY_DOUBLE, "arr");
  struct Case {
    const char* what;
    std::shared_ptr<ExpEltParam> statement;
    QzvSt status;
    const char* text;
  };
  // The array is carried from case to case. Inserting 0.25 at 1 gives 1 0.25 2 3 and removing
  // entry 0 leaves 0.25 2 3; the failing cases must keep exactly this text until clear empties it.
  // The variable i is neither in the pool nor given a stored value, so it yields no index.
  const Case cases[] = {
      {"insert", fun(E::INSERT, {a, cnst(T::INT, "1"), cnst(T::DOUBLE, "0.25")}), QZV_OK, "1 0.25 2 3 "},
      {"remove", fun(E::REMOVE, {a, cnst(T::INT, "0")}), QZV_OK, "0.25 2 3 "},
      {"remove out of range", fun(E::REMOVE, {a, cnst(T::INT, "7")}), QZV_FAULT, "0.25 2 3 "},
      {"insert of the wrong type", fun(E::INSERT, {a, cnst(T::INT, "0"), cnst(T::STRING, "w")}), QZV_FAULT,
       "0.25 2 3 "},
      {"index without a value", fun(E::REMOVE, {a, var(T::INT, "i")}), QZV_FAULT, "0.25 2 3 "},
      {"unknown array", fun(E::REMOVE, {var(T::ARRAY_DOUBLE, "nope"), cnst(T::INT, "0")}), QZV_FAULT, "0.25 2 3 "},
      {"clear", clear, QZV_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamOperationEqt eqt;
    ASSERT_EQ(eqt.init(equation(ParamOperatorType::VOID, {c.statement}), f.objPool, nullptr, &f.pool), QZV_OK);
    EXPECT_EQ(eqt.getOperatorType(), ParamOperatorType::VOID);
    // Opened after init, so an error found in it was reported by execute.
    LogCapture log(k_logPattern);
    EXPECT_EQ(eqt.execute(), c.status);
    EXPECT_EQ(toText(*arr), c.text);
    if (c.status != QZV_OK) {
      EXPECT_TRUE(log.contains("[error]"));
    }
  }
}

TEST(EquationOperation, FactoryRecordsAndDiagnostics) {
  PlanFixture f;
  f.addVar(T::DOUBLE, "a", "1");
  f.addVar(T::INT, "n", "2");
  f.addVar(T::DOUBLE, "x", "0");
  std::unique_ptr<ParamOperationBase> op(
      ParamOperationFactory::getInstance().createOperation(ParamOperatorType::ASSIGN));
  // Has to be an ASSERT: the static_cast further down is valid only if the factory really made an
  // equation.
  ASSERT_TRUE(dynamic_cast<ParamOperationEqt*>(op.get()));
  ASSERT_EQ(op->init(equation(ParamOperatorType::ASSIGN, {var(T::DOUBLE, "x")},
                              {var(T::DOUBLE, "a"), elt(E::ADD), var(T::INT, "n")}),
                     f.objPool, nullptr, &f.pool),
            QZV_OK);
  auto* eqt = static_cast<ParamOperationEqt*>(op.get());
  LogCapture log(k_logPattern);
  // Init accepted this equation, since its list is well formed. The test works on the declared
  // types and refuses DOUBLE + INT.
  EXPECT_EQ(eqt->validTest(), QZV_FAULT);
  EXPECT_TRUE(log.contains("+ - * need same type"));
  log.clear();
  EXPECT_EQ(eqt->justShow(), QZV_OK);
  // The test itself never asks for a conversion, so the postfix text shows that the equation has
  // built it by now.
  EXPECT_TRUE(log.contains("--- suffix express is --- a  n  +  "));
  EXPECT_EQ(toText(*f.planVars.getParams("x")), "0");  // diagnostics change nothing
}

// Converting reuses the storage sized at init; evaluating allocates only for
// the values an operator or an array read creates.
TEST(Expressions, ConversionAllocatesNothingOnceSized) {
  PlanFixture f;
  f.addVar(T::DOUBLE, "x", "0");
  RightExpress right(&f.pool);
  ASSERT_EQ(right.init(parse("( a + b ) * c - d / ( e + f )")), QZV_OK);
  LeftExpress left(&f.pool);
  ASSERT_EQ(left.init({var(T::DOUBLE, "x")}), QZV_OK);
  // One round of every call comes before the counting, so that storage obtained on first use is
  // not counted. The long right side is only converted, never run, because its operators would
  // create new values.
  ASSERT_EQ(right.convertReversePoland(), QZV_OK);
  ASSERT_EQ(left.convertReversePoland(), QZV_OK);
  ASSERT_EQ(left.runReversePoland(), QZV_OK);
  // A right side without operators produces no new value.
  f.addVar(T::DOUBLE, "a", "1");
  RightExpress single(&f.pool);
  ASSERT_EQ(single.init(parse("a")), QZV_OK);
  ASSERT_EQ(single.runReversePoland(), QZV_OK);
  // Statements edit the array in place.
  f.addVar(T::ARRAY_DOUBLE, "arr", "1 2 3");
  auto arr = var(T::ARRAY_DOUBLE, "arr");
  // The two statements cancel out: inserting 0.5 at 1 gives 1 0.5 2 3, and removing entry 1
  // restores 1 2 3. The array thus never grows beyond the four entries it reached in the first
  // round.
  SingleExpress insert(&f.pool), remove(&f.pool);
  ASSERT_EQ(insert.init({fun(E::INSERT, {arr, cnst(T::INT, "1"), cnst(T::DOUBLE, "0.5")})}), QZV_OK);
  ASSERT_EQ(remove.init({fun(E::REMOVE, {arr, cnst(T::INT, "1")})}), QZV_OK);
  ASSERT_EQ(insert.runReversePoland(), QZV_OK);
  ASSERT_EQ(remove.runReversePoland(), QZV_OK);
  // Results are collected in a flag and checked after the loop, which keeps the test macros and
  // any allocation of theirs out of the counted stretch.
  bool allOk = true;
  qzv::test::AllocCounter c;
  for (int k = 0; k < 5; ++k) {
    allOk &= right.convertReversePoland() == QZV_OK;
    allOk &= left.convertReversePoland() == QZV_OK;
    allOk &= left.runReversePoland() == QZV_OK;
    allOk &= single.convertReversePoland() == QZV_OK;
    allOk &= single.runReversePoland() == QZV_OK;
    allOk &= insert.convertReversePoland() == QZV_OK;
    allOk &= insert.runReversePoland() == QZV_OK;
    allOk &= remove.convertReversePoland() == QZV_OK;
    allOk &= remove.runReversePoland() == QZV_OK;
  }
  // Read before the array is turned into text below, since the stream used for that may allocate.
  EXPECT_EQ(c.count(), 0u);
  EXPECT_TRUE(allOk);
  EXPECT_EQ(toText(*f.planVars.getParams("arr")), "1 2 3 ");
}

// Building an expression or an equation without a pool is a programming error.
TEST(EquationOperationDeathTest, NullPoolAborts) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches its pattern against stderr only, so the child first redirects stdout
  // there.
  EXPECT_DEATH(
      {
        ::dup2(2, 1);  // the assertion report goes to the console
        RightExpress e(nullptr);
      },
      "Assert Condition : pool != nullptr\n.*\nFunction         : Express");
  // The pattern names init as the failing function, so the operation has to check the pool itself
  // before it constructs a side; otherwise the report would name Express.
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        QzvObjPool objects;
        ParamOperationEqt eqt;
        // Aborts inside: there is no status to look at.
        (void)eqt.init(equation(ParamOperatorType::ASSIGN, {var(T::DOUBLE, "x")}, parse("a")), objects, nullptr,
                       nullptr);
      },
      "Assert Condition : pool != nullptr\n.*\nFunction         : init");
}

namespace {
// Sides whose list check accepts anything, to reach the guards of conversion
// and evaluation that a checked list never meets.
struct UncheckedRight : RightExpress {
  using RightExpress::RightExpress;
  // Init relies on this virtual check, so accepting everything lets malformed lists through to
  // conversion and evaluation.
  bool validInfixExp(std::string&) override { return true; }
};
// Does the same for statements, where a plain variable would otherwise be refused.
struct UncheckedSingle : SingleExpress {
  using SingleExpress::SingleExpress;
  bool validInfixExp(std::string&) override { return true; }
};
}  // namespace

// Conversion and evaluation have to fail by themselves on such lists, rather than return a success
// with a partial value.
TEST(Expressions, UnevaluableListsFailInsteadOfSucceeding) {
  PlanFixture f;
  f.addVar(T::DOUBLE, "a", "1");
  f.addVar(T::DOUBLE, "b", "2");
  f.addVar(T::DOUBLE, "c", "3");
  struct Case {
    ExpEltList list;
    const char* message;
  };
  // In "a + + b c" the second + sends out the first after only a has been written, so that
  // operator finds one value instead of two. "a b" has no operator to join its values and ends
  // with two. The bracket cases already fail during conversion. An element without a usable type,
  // or a SET on the right, has no evaluation at all.
  const Case cases[] = {
      {parse("a + + b c"), "the operator + lacks an operand"},
      {parse("+ a"), "the operator + lacks an operand"},
      {parse("a b"), "the expression leaves 2 values instead of one"},
      {parse("a ) + ( b"), "a ) closes no ( in the expression"},
      {parse("( a + b"), "a ( is never closed in the expression"},
      {{var(T::DOUBLE, "a"), elt(E::ADD), std::make_shared<ExpEltParam>()}, "the bad case"},
      {{fun(E::SET, {var(T::ARRAY_DOUBLE, "a"), cnst(T::INT, "0")})}, "the bad case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    UncheckedRight e(&f.pool);
    ASSERT_EQ(e.init(c.list), QZV_OK);
    LogCapture log(k_logPattern);
    EXPECT_EQ(e.runReversePoland(), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // Each case uses a new expression, so a result found here could only come from the failed run.
    EXPECT_FALSE(e.getAssignOut());
  }
  UncheckedSingle s(&f.pool);
  // The variable exists and has a value; the run fails because a plain variable is not a
  // statement.
  ASSERT_EQ(s.init({var(T::DOUBLE, "a")}), QZV_OK);
  LogCapture log(k_logPattern);
  EXPECT_EQ(s.runReversePoland(), QZV_FAULT);
  EXPECT_TRUE(log.contains("the bad case"));
}
