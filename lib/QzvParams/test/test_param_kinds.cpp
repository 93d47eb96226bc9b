// Every parameter kind: created by the factory in its initial state, loaded
// from and written to text, read and written raw, compared, copied, and found
// by name through a parameter set and the pool.
#include <gtest/gtest.h>

#include <vector>

#include "ParamArray.h"
#include "ParamArrayCoord.h"
#include "ParamArrayPose.h"
#include "ParamArrayVec.h"
#include "ParamCoord.h"
#include "ParamPool.h"
#include "ParamPose.h"
#include "ParamSet.h"
#include "ParamTestUtil.h"

namespace qzv {
namespace {

using OT = ParamOperatorType;

// These lists are compared with the lists of a new parameter as a whole, so the order of the
// entries counts, not just their presence.
const std::vector<OT> k_vecOps = {OT::ADDITION, OT::SUBTRACTION, OT::MULTIPLICATION, OT::ELEMENT_GET,
                                  OT::ELEMENT_SET};
// Used for both POSE and COORD, so a change to the operators of one of them needs a list of its
// own.
const std::vector<OT> k_poseOps = {OT::ADDITION,      OT::SUBTRACTION,   OT::MULTIPLICATION,
                                   OT::ELEMENT_GET,   OT::ELEMENT_SET,   OT::POS_DISTANCE,
                                   OT::QUAT_DISTANCE, OT::INVERSE,       OT::TRANS_OFFSET};
const std::vector<OT> k_arithOps = {OT::ADDITION, OT::SUBTRACTION, OT::MULTIPLICATION, OT::DIVISION};
const std::vector<OT> k_arrayOps = {OT::ELEMENT_GET,    OT::ELEMENT_SET,    OT::ELEMENT_ADD,
                                    OT::ELEMENT_INSERT, OT::ELEMENT_REMOVE, OT::ELEMENT_CLEAR};
// The vector kinds and the arrays of numbers or vectors offer just these two comparisons. DOUBLE
// and INT have longer lists, written out in their rows.
const std::vector<TCType> k_lg = {TCType::LESS, TCType::GREATER};
const std::vector<TCType> k_eq = {TCType::EQUAL};

// What one parameter kind must look like when new and after one load. The parameterized tests
// below run once per row.
struct KindCase {
  ParamType type;
  // The dimension the parameter reports, which need not match the words in its text: a POSE
  // reports 7 but is written as six numbers, and a COORD reports 9 but is written as six numbers
  // and two words.
  int dataDim;
  std::vector<TCType> tcTypes;
  std::vector<OT> opTypes;
  const char* input;     // text loaded
  // Kept apart from input because writing normalizes the text. Vectors and arrays end with a
  // blank, and MSG drops outer blanks and joins words with a single one.
  const char* written;   // text written back
  // The number of elements, not of values: six numbers in an ARRAY_VEC_3d give 2. Kinds that are
  // not arrays give 1.
  int sizeAfterLoad;     // getArraySize after loading
};

// One row per kind. A new kind needs a row here and a case in copyRaw, and the expected count in
// the factory test has to grow with it.
const std::vector<KindCase> k_kinds = {
    {ParamType::VEC_3d, 3, k_lg, k_vecOps, "1 2.5 -3", "1 2.5 -3 ", 1},
    {ParamType::VEC_4d, 4, k_lg, k_vecOps, "1 2 3 4", "1 2 3 4 ", 1},
    {ParamType::VEC_6d, 6, k_lg, k_vecOps, "1 2 3 4 5 6.5", "1 2 3 4 5 6.5 ", 1},
    {ParamType::VEC_6i, 6, k_lg, k_vecOps, "1 -2 3 4 5 6", "1 -2 3 4 5 6 ", 1},
    {ParamType::VEC_2i, 2, k_lg, k_vecOps, "3 4", "3 4 ", 1},
    {ParamType::VEC_7d, 7, k_lg, k_vecOps, "1 2 3 4 5 6 7", "1 2 3 4 5 6 7 ", 1},
    {ParamType::POSE, 7, {}, k_poseOps, "0.1 0.2 0.3 180 0 90", "0.1 0.2 0.3 180 0 90", 1},
    {ParamType::BOOL, 1, k_eq, {}, "1", "1", 1},
    {ParamType::DOUBLE, 1, {TCType::LESS, TCType::GREATER, TCType::GREATER_EQUAL, TCType::LESS_EQUAL}, k_arithOps,
     "2.5", "2.5", 1},
    {ParamType::INT, 1,
     {TCType::EQUAL, TCType::LESS, TCType::GREATER, TCType::GREATER_EQUAL, TCType::LESS_EQUAL}, k_arithOps, "-7",
     "-7", 1},
    {ParamType::STRING, 1, k_eq, {OT::ADDITION}, "abc", "abc", 1},
    {ParamType::OBJNAME, 1, k_eq, {OT::ADDITION}, "cup[1]", "cup[1]", 1},
    {ParamType::COORD, 9, {}, k_poseOps, "0.1 0.2 0.3 0 0 45 WORLD WORLD_ORIGIN",
     "0.1 0.2 0.3 0 0 45 WORLD WORLD_ORIGIN", 1},
    {ParamType::TYPE, 1, k_eq, {}, "TOOL_GRIPPER", "TOOL_GRIPPER", 1},
    {ParamType::FILE, 1, k_eq, {}, "a.plan", "a.plan", 1},
    {ParamType::MSG, 1, k_eq, {}, "  hello   big  world ", "hello big world", 1},
    {ParamType::ARRAY_VEC_3d, 3, k_lg, k_arrayOps, "1 2 3 4 5 6", "1 2 3 4 5 6 ", 2},
    {ParamType::ARRAY_VEC_4d, 4, k_lg, k_arrayOps, "1 2 3 4", "1 2 3 4 ", 1},
    {ParamType::ARRAY_VEC_6d, 6, k_lg, k_arrayOps, "1 2 3 4 5 6", "1 2 3 4 5 6 ", 1},
    {ParamType::ARRAY_VEC_6i, 6, k_lg, k_arrayOps, "1 2 3 4 5 6 7 8 9 10 11 12", "1 2 3 4 5 6 7 8 9 10 11 12 ", 2},
    {ParamType::ARRAY_VEC_2i, 2, k_lg, k_arrayOps, "1 2 3 4", "1 2 3 4 ", 2},
    {ParamType::ARRAY_VEC_7d, 7, k_lg, k_arrayOps, "1 2 3 4 5 6 7", "1 2 3 4 5 6 7 ", 1},
    {ParamType::ARRAY_POSE, 7, {}, k_arrayOps, "0 0 0 0 0 0 1 2 3 10 20 30", "0 0 0 0 0 0 1 2 3 10 20 30 ", 2},
    {ParamType::ARRAY_BOOL, 1, {}, k_arrayOps, "1 0 1", "1 0 1 ", 3},
    {ParamType::ARRAY_DOUBLE, 1, k_lg, k_arrayOps, "1.5 2.5", "1.5 2.5 ", 2},
    {ParamType::ARRAY_INT, 1, k_lg, k_arrayOps, "3 -1 7", "3 -1 7 ", 3},
    {ParamType::ARRAY_STRING, 1, {}, k_arrayOps, "a  b c", "a b c ", 3},
    {ParamType::ARRAY_COORD, 9, {}, k_arrayOps, "0 0 0 0 0 0 WORLD WORLD_ORIGIN 1 2 3 0 0 90 CAMERA CAMERA0",
     "0 0 0 0 0 0 WORLD WORLD_ORIGIN 1 2 3 0 0 90 CAMERA CAMERA0 ", 2},
    {ParamType::ARRAY_TYPE, 1, {}, k_arrayOps, "X Y", "X Y ", 2},
};

// Relies on the order of the enum: ARRAY_VEC_3d must stay the first array kind, with the other
// array kinds behind it and no other kind among them.
bool isArray(ParamType t) { return static_cast<int>(t) >= static_cast<int>(ParamType::ARRAY_VEC_3d); }

class ParamKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ParamKinds, FactoryGivesTheInitialState) {
  const KindCase& c = GetParam();
  auto p = makeParam(c.type, "");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_type, c.type);
  EXPECT_TRUE(p->m_name.empty());
  // The lists and the dimension are already complete in an empty parameter, so they can be read
  // before a value is set.
  EXPECT_EQ(p->m_dataDim, c.dataDim);
  EXPECT_EQ(p->m_availableTCTypes, c.tcTypes);
  EXPECT_EQ(p->m_availableOperatorTypes, c.opTypes);
  // The size does not tell whether there is a value: a kind that is not an array answers 1 even
  // when it has no data yet.
  EXPECT_EQ(p->getArraySize(), isArray(c.type) ? 0 : 1);
  // Only arrays hold data from the start (their empty list).
  EXPECT_EQ(p->m_hasData, isArray(c.type));
  LogCapture log(k_logPattern);
  std::stringstream ss;
  // Writing a parameter without data must fail and say so, while a new array writes its empty list
  // without complaint.
  EXPECT_EQ(p->getStreamData(&ss), isArray(c.type) ? QZV_OK : QZV_FAULT);
  EXPECT_EQ(log.contains("has no data"), !isArray(c.type));
}

TEST_P(ParamKinds, TextRoundTripCompareCopyAndLookUp) {
  const KindCase& c = GetParam();
  // Captures from the start, because the last check wants the log empty: no step on these
  // successful paths may report anything.
  LogCapture log(k_logPattern);
  auto a = fromText(c.type, c.input, "a");
  ASSERT_NE(a, nullptr) << log.text();
  EXPECT_TRUE(a->m_hasData);
  EXPECT_EQ(a->getArraySize(), c.sizeAfterLoad);
  EXPECT_EQ(toText(*a), c.written);

  // What is written reads back to an equal value.
  auto b = fromText(c.type, toText(*a), "b");
  ASSERT_NE(b, nullptr) << log.text();
  // Asked in both directions, since each object runs its own comparison with the other as
  // argument.
  EXPECT_TRUE(a->equalTo(b.get()));
  EXPECT_TRUE(b->equalTo(a.get()));

  // clone takes name and value; setData from a parameter keeps the name.
  auto cl = makeParam(c.type, "c");
  ASSERT_EQ(cl->clone(a.get()), QZV_OK);
  EXPECT_EQ(cl->m_name, "a");
  EXPECT_TRUE(cl->equalTo(a.get()));
  auto sd = makeParam(c.type, "d");
  ASSERT_EQ(sd->setData(a.get()), QZV_OK);
  EXPECT_EQ(sd->m_name, "d");
  EXPECT_TRUE(sd->equalTo(a.get()));

  // Found by name through a set and through the pool.
  ParamSet set;
  // An entry without a value goes in first under another name. The lookup of "named" therefore has
  // to go by name and cannot succeed by taking the first entry.
  ASSERT_EQ(set.addParams(c.type, "x", nullptr), QZV_OK);
  ASSERT_EQ(set.addParams(c.type, "named", a.get()), QZV_OK);
  ParamPool pool;
  // The pool gets the plain address of the set. The set is declared before the pool, so it is
  // destroyed after it and the pointer stays valid.
  pool.m_globalVariables = &set;
  ParamConfig ref;
  ref.m_category = ParamCategory::GLOBAL_VAR;
  ref.m_name = "named";
  const ParamBase* found = pool.getParams(ref);
  ASSERT_NE(found, nullptr);
  // The same address shows that the pool returns the object held by the set and not a copy, so the
  // pointer is good only as long as the set keeps that entry.
  EXPECT_EQ(found, set.getParams("named"));
  EXPECT_TRUE(found->equalTo(a.get()));
  EXPECT_EQ(toText(*found), c.written);
  EXPECT_EQ(log.text(), "");
}

template <typename V>
QzvSt copyRawAs(const ParamBase& src, ParamBase& dst) {
  // V must be the value type of the kind, because the data passes through an untyped pointer and a
  // wrong type could not be noticed there.
  V value{};
  if (src.getData(&value) != QZV_OK) return QZV_FAULT;
  // The cast selects the raw form of setData. The form that takes another parameter would treat
  // the address as a parameter object.
  return dst.setData(static_cast<const void*>(&value));
}

// Copies a value through caller storage of the kind's own value type.
QzvSt copyRaw(const ParamBase& src, ParamBase& dst) {
  // Several kinds share a value type: the five text kinds all use std::string, and ARRAY_STRING
  // and ARRAY_TYPE both use a list of it. The switch has no default branch, so a kind without a
  // case ends at the fault below.
  switch (src.m_type) {
    case ParamType::VEC_3d: return copyRawAs<ParamVector3d>(src, dst);
    case ParamType::VEC_4d: return copyRawAs<ParamVector4d>(src, dst);
    case ParamType::VEC_6d: return copyRawAs<ParamVector6d>(src, dst);
    case ParamType::VEC_6i: return copyRawAs<ParamVector6i>(src, dst);
    case ParamType::VEC_2i: return copyRawAs<ParamVector2i>(src, dst);
    case ParamType::VEC_7d: return copyRawAs<ParamVector7d>(src, dst);
    case ParamType::POSE: return copyRawAs<QzvFrame>(src, dst);
    case ParamType::BOOL: return copyRawAs<bool>(src, dst);
    case ParamType::DOUBLE: return copyRawAs<double>(src, dst);
    case ParamType::INT: return copyRawAs<int>(src, dst);
    case ParamType::STRING:
    case ParamType::OBJNAME:
    case ParamType::TYPE:
    case ParamType::FILE:
    case ParamType::MSG: return copyRawAs<std::string>(src, dst);
    case ParamType::COORD: return copyRawAs<QzvCoordinate>(src, dst);
    case ParamType::ARRAY_VEC_3d: return copyRawAs<std::vector<ParamVector3d>>(src, dst);
    case ParamType::ARRAY_VEC_4d: return copyRawAs<std::vector<ParamVector4d>>(src, dst);
    case ParamType::ARRAY_VEC_6d: return copyRawAs<std::vector<ParamVector6d>>(src, dst);
    case ParamType::ARRAY_VEC_6i: return copyRawAs<std::vector<ParamVector6i>>(src, dst);
    case ParamType::ARRAY_VEC_2i: return copyRawAs<std::vector<ParamVector2i>>(src, dst);
    case ParamType::ARRAY_VEC_7d: return copyRawAs<std::vector<ParamVector7d>>(src, dst);
    case ParamType::ARRAY_POSE: return copyRawAs<std::vector<QzvFrame>>(src, dst);
    case ParamType::ARRAY_BOOL: return copyRawAs<std::vector<bool>>(src, dst);
    case ParamType::ARRAY_DOUBLE: return copyRawAs<std::vector<double>>(src, dst);
    case ParamType::ARRAY_INT: return copyRawAs<std::vector<int>>(src, dst);
    case ParamType::ARRAY_STRING:
    case ParamType::ARRAY_TYPE: return copyRawAs<std::vector<std::string>>(src, dst);
    case ParamType::ARRAY_COORD: return copyRawAs<std::vector<QzvCoordinate>>(src, dst);
  }
  return QZV_FAULT;
}

TEST_P(ParamKinds, RawValueRoundTrip) {
  const KindCase& c = GetParam();
  auto a = fromText(c.type, c.input, "a");
  ASSERT_NE(a, nullptr);
  auto b = makeParam(c.type, "b");
  if (!isArray(c.type)) {
    LogCapture log(k_logPattern);
    // Here the empty parameter is the source and the loaded one the target. The read fails first,
    // so nothing is written to a, and the next copy still finds its value.
    EXPECT_EQ(copyRaw(*b, *a), QZV_FAULT);  // nothing to read yet
    EXPECT_TRUE(log.contains("parameter [b] has no data"));
  }
  ASSERT_EQ(copyRaw(*a, *b), QZV_OK);
  EXPECT_TRUE(b->m_hasData);
  EXPECT_TRUE(b->equalTo(a.get()));
  EXPECT_EQ(toText(*b), c.written);
  // A raw write brings a value but no name, so the target keeps its own, unlike after clone.
  EXPECT_EQ(b->m_name, "b");
}

// Reset works on the value and leaves the flag as it was: still true after a load, still false on
// a new parameter. So the flag after a reset does not tell whether a value was loaded since.
TEST_P(ParamKinds, ResetKeepsTheDataFlag) {
  const KindCase& c = GetParam();
  auto a = fromText(c.type, c.input);
  ASSERT_NE(a, nullptr);
  a->resetData();
  EXPECT_TRUE(a->m_hasData);
  auto fresh = makeParam(c.type);
  if (!isArray(c.type)) {
    fresh->resetData();
    EXPECT_FALSE(fresh->m_hasData);
  } else {
    // New arrays already have the flag set, so the fresh object shows nothing for them. The check
    // is instead that reset empties the list.
    EXPECT_EQ(a->getArraySize(), 0);
  }
}

TEST_P(ParamKinds, CopyFromAnotherKindIsRefused) {
  const KindCase& c = GetParam();
  // A kind whose value type differs from every kind's but its own neighbours.
  const qzv::ParamType other = c.type == qzv::ParamType::INT ? qzv::ParamType::DOUBLE : qzv::ParamType::INT;
  // The text "3" loads as INT and as DOUBLE, so one literal serves both choices of source.
  auto src = fromText(other, "3");
  auto dst = fromText(c.type, c.input, "dst");
  ASSERT_NE(dst, nullptr);
  const std::string before = toText(*dst);
  LogCapture log(k_logPattern);
  EXPECT_EQ(dst->setData(src.get()), QZV_FAULT);
  // Both ways of copying must refuse before they change anything. The name matters for clone,
  // which would otherwise have taken it from the source.
  EXPECT_EQ(dst->clone(src.get()), QZV_FAULT);
  EXPECT_EQ(dst->m_name, "dst");
  EXPECT_EQ(toText(*dst), before);
  // The wording differs between kinds: poses and coordinates name the type they expected, others
  // say that the types are not consistent. One of these texts is enough.
  EXPECT_TRUE(log.contains("not consistent") || log.contains("not QzvFrame") || log.contains("not COORD") ||
              log.contains("not QzvCoordinate"))
      << log.text();
}

// The kind's text becomes part of the test name, so a failure names the kind. GoogleTest requires
// such names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All29, ParamKinds, ::testing::ValuesIn(k_kinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return paramTypeText(info.param.type);
                         });

TEST(ParamFactory, UnknownKindsGiveNoObject) {
  // Guards the table: if a row is lost, the tests above would simply run for fewer kinds and still
  // pass.
  EXPECT_EQ(k_kinds.size(), 29u);
  // Tries a negative number, the number equal to the count of kinds and a far larger one. A new
  // kind that takes the value 29 makes that entry valid, so it has to move on then.
  for (int v : {-1, 29, 1000}) {
    LogCapture log(k_logPattern);
    // The caller gets a null pointer and no exception, so the result must be tested before it is
    // used.
    EXPECT_EQ(ParamFactory::getInstance().createParam(static_cast<ParamType>(v)), nullptr);
    EXPECT_TRUE(log.contains("cannot create parameter type")) << v;
  }
  // Both calls must return the same object, since all callers share one factory.
  EXPECT_EQ(&ParamFactory::getInstance(), &ParamFactory::getInstance());
}

TEST(ParamBaseRefusals, UnsupportedOperationsReportTheKind) {
  // BOOL is the receiver because its list of operators is empty, so each call in the table has to
  // end in a refusal.
  auto b = fromText(ParamType::BOOL, "1");
  auto i = fromText(ParamType::INT, "1");
  auto r = makeParam(ParamType::BOOL);
  struct Case {
    const char* text;
    // A plain function pointer is enough, since the lambdas capture nothing. The arguments are
    // receiver, operand and result, and a lambda leaves unnamed what its operation does not use.
    QzvSt (*call)(ParamBase*, const ParamBase*, ParamBase*);
  };
  const Case cases[] = {
      {"addition() cannot apply to the parameter type [BOOL]", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->add(o, x); }},
      {"subtraction() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->subtract(o, x); }},
      {"multiplication() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->multiply(o, x); }},
      {"division() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->divide(o, x); }},
      {"element extraction() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->getElt(o, x); }},
      {"element assignment() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase*) { return p->setElt(o, o); }},
      {"element add cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase*) { return p->addElt(o); }},
      {"element add cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase*) { return p->insertElt(o, o); }},
      {"element remove cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase*) { return p->removeElt(o); }},
      {"element clear cannot apply", [](ParamBase* p, const ParamBase*, ParamBase*) { return p->clearElt(); }},
      {"posDistance() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->posDistance(o, x); }},
      {"quatDistance() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->quatDistance(o, x); }},
      {"inversion() cannot apply", [](ParamBase* p, const ParamBase*, ParamBase* x) { return p->inversion(x); }},
      {"transOffset() cannot apply", [](ParamBase* p, const ParamBase* o, ParamBase* x) { return p->transOffset(o, x); }},
  };
  // insertElt and addElt are refused with the same words, so for these two the text alone does not
  // tell which one was called.
  for (const Case& c : cases) {
    LogCapture log(k_logPattern);
    EXPECT_EQ(c.call(b.get(), i.get(), r.get()), QZV_FAULT) << c.text;
    EXPECT_TRUE(log.contains(c.text)) << log.text();
    // The result object is shared by all cases, so it must still have no data after each one: a
    // refused operation may not write to its result.
    EXPECT_FALSE(r->m_hasData);
  }
}

}  // namespace
}  // namespace qzv
