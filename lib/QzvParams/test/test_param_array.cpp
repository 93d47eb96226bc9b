// Array kinds: loading from text, element operations, copying.
#include <gtest/gtest.h>

#include "ParamArray.h"
#include "ParamArrayVec.h"
#include "ParamTestUtil.h"

namespace qzv {
namespace {

// One text and what loading it must give. For a case that expects a fault, written and size are
// not looked at, since the old content is then compared instead.
struct LoadCase {
  ParamType type;
  const char* text;
  QzvSt status;
  const char* written;  // after a successful load
  int size;
};

// The number of values read must be a multiple of the element dimension. "1 2 3 4" leaves one over
// for three-component vectors and fails. "1 2 3 4 x" stops at x with four values, which make two
// pairs, so it loads. "1 2 3 x" stops with three and fails.
TEST(ParamArrayLoad, WorkedExamples) {
  const LoadCase cases[] = {
      {ParamType::ARRAY_INT, "", QZV_OK, "", 0},
      {ParamType::ARRAY_INT, "1 2 x 3", QZV_OK, "1 2 ", 2},      // the first bad token ends the list
      {ParamType::ARRAY_INT, "1.5 2", QZV_OK, "1 ", 1},          // the number ends at the decimal point
      {ParamType::ARRAY_DOUBLE, "1.5 2.5 x 3.5", QZV_OK, "1.5 2.5 ", 2},
      {ParamType::ARRAY_STRING, "a b  c", QZV_OK, "a b c ", 3},
      {ParamType::ARRAY_BOOL, "1 0 1", QZV_OK, "1 0 1 ", 3},
      {ParamType::ARRAY_BOOL, "1 2", QZV_OK, "1 ", 1},
      {ParamType::ARRAY_VEC_3d, "1 2 3 4 5 6", QZV_OK, "1 2 3 4 5 6 ", 2},
      {ParamType::ARRAY_VEC_3d, "1 2 3 4", QZV_FAULT, "", 0},
      {ParamType::ARRAY_VEC_2i, "1 2 3 4 x", QZV_OK, "1 2 3 4 ", 2},
      {ParamType::ARRAY_VEC_2i, "1 2 3 x", QZV_FAULT, "", 0},
  };
  for (const LoadCase& c : cases) {
    // Six numbers fit the vector kinds used here, as two triples or three pairs, so this first
    // load succeeds for them and gives the later load something to replace.
    auto p = fromText(c.type, "9 9 9 9 9 9", "arr");  // previous content
    const std::string before = toText(*p);
    std::stringstream ss(c.text);
    LogCapture log(k_logPattern);
    ASSERT_EQ(p->loadStreamData(ss), c.status) << c.text;
    // Holds for the faulty cases too: the flag was set before the load and a failure does not take
    // it away.
    EXPECT_TRUE(p->m_hasData);
    if (c.status == QZV_OK) {
      EXPECT_EQ(toText(*p), c.written) << c.text;
      EXPECT_EQ(p->getArraySize(), c.size);
    } else {
      EXPECT_TRUE(log.contains(fmt::format("the data size should be multiples of [{}] in data type [{}]", p->m_dataDim,
                                      paramTypeText(c.type))))
          << log.text();
      EXPECT_EQ(toText(*p), before);  // a failed load leaves the array as it was
    }
  }
  // A text element with a blank does not survive a write and read.
  auto s = withValue(ParamType::ARRAY_STRING, std::vector<std::string>{"a b"});
  // The element is written as plain "a b", and reading splits at the blank, so one element comes
  // back as two.
  EXPECT_EQ(fromText(ParamType::ARRAY_STRING, toText(*s))->getArraySize(), 2);
}

TEST(ParamArrayLoad, NewArrayAnswersGetDataAtOnce) {
  auto a = makeParam(ParamType::ARRAY_DOUBLE);
  // The entry put in beforehand shows that getData replaces the content of the target and does not
  // append to it.
  std::vector<double> out{1.0};
  EXPECT_EQ(a->getData(&out), QZV_OK);
  EXPECT_TRUE(out.empty());
}

TEST(ParamArrayElements, InsertRemoveAddGetSet) {
  // An index is itself an INT parameter. The temporary object lives until the end of the full
  // statement, which is long enough for the pointer taken with get().
  auto idx = [](int i) { return withValue(ParamType::INT, i, "i"); };
  auto v = withValue(ParamType::INT, 9, "v");
  struct InsertCase {
    int index;
    QzvSt status;
    const char* result;
  };
  // With two elements the valid positions are 0 and 1. Position 2, just behind the last element,
  // is refused, so appending has to go through addElt.
  for (InsertCase c : {InsertCase{0, QZV_OK, "9 1 2 "}, InsertCase{1, QZV_OK, "1 9 2 "},
                       InsertCase{2, QZV_FAULT, "1 2 "}, InsertCase{-1, QZV_FAULT, "1 2 "}}) {
    auto a = fromText(ParamType::ARRAY_INT, "1 2", "arr");
    LogCapture log(k_logPattern);
    EXPECT_EQ(a->insertElt(idx(c.index).get(), v.get()), c.status) << c.index;
    EXPECT_EQ(toText(*a), c.result);
    if (c.status != QZV_OK) {
      EXPECT_TRUE(log.contains("index is out of range in parameter [arr]"));
    }
  }
  auto empty = makeParam(ParamType::ARRAY_INT);
  // An empty array has no valid position, not even 0. Its first element must come from addElt or
  // from a load.
  EXPECT_EQ(empty->insertElt(idx(0).get(), v.get()), QZV_FAULT);

  auto a = fromText(ParamType::ARRAY_INT, "1 2", "arr");
  LogCapture log(k_logPattern);
  EXPECT_EQ(a->removeElt(idx(2).get()), QZV_FAULT);
  // This text says "parameters", while insertElt and getElt say "parameter"; the checks match each
  // wording exactly.
  EXPECT_TRUE(log.contains("index is out of range in parameters [arr]"));
  EXPECT_EQ(a->removeElt(idx(0).get()), QZV_OK);
  EXPECT_EQ(toText(*a), "2 ");

  // Clearing the log before each refusal makes sure the next check finds a new message and not one
  // left from an earlier step.
  log.clear();
  EXPECT_EQ(a->addElt(nullptr), QZV_FAULT);
  EXPECT_TRUE(log.contains("value pointer is null for parameter [arr]"));
  log.clear();
  // A new INT parameter has a kind but no value yet, and addElt must refuse it without adding a
  // default element.
  EXPECT_EQ(a->addElt(makeParam(ParamType::INT, "nodata").get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter [nodata] has no data"));
  EXPECT_EQ(toText(*a), "2 ");
  EXPECT_EQ(a->addElt(v.get()), QZV_OK);
  EXPECT_EQ(toText(*a), "2 9 ");

  auto out = makeParam(ParamType::INT, "out");
  log.clear();
  EXPECT_EQ(a->getElt(idx(-1).get(), out.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("index is out of range in parameter [arr]"));
  log.clear();
  // The value 0.0 would be a valid position, so the refusal is due to the kind alone: an index is
  // not converted from DOUBLE.
  EXPECT_EQ(a->getElt(withValue(ParamType::DOUBLE, 0.0).get(), out.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("index parameter is not INT type in parameter extraction [arr]"));
  ASSERT_EQ(a->getElt(idx(1).get(), out.get()), QZV_OK);
  EXPECT_EQ(valueOf<int>(*out), 9);
  ASSERT_EQ(a->setElt(idx(0).get(), withValue(ParamType::INT, -4).get()), QZV_OK);
  EXPECT_EQ(toText(*a), "-4 9 ");
  // A value of another kind is never read as an element.
  EXPECT_EQ(a->setElt(idx(0).get(), withValue(ParamType::DOUBLE, 1.0).get()), QZV_FAULT);
  EXPECT_EQ(a->addElt(withValue(ParamType::VEC_2i, ParamVector2i(1, 2)).get()), QZV_FAULT);
  EXPECT_EQ(a->removeElt(withValue(ParamType::DOUBLE, 0.0).get()), QZV_FAULT);
  EXPECT_EQ(a->removeElt(nullptr), QZV_FAULT);
  // One comparison after the whole run of refusals shows that none of them changed the array.
  EXPECT_EQ(toText(*a), "-4 9 ");

  // Elements leave the data flag alone; clearing keeps data.
  EXPECT_EQ(a->clearElt(), QZV_OK);
  // An empty array still counts as having data, so the flag cannot be used to ask whether there
  // are elements.
  EXPECT_TRUE(a->m_hasData);
  EXPECT_EQ(a->getArraySize(), 0);
}

TEST(ParamArrayElements, VectorAndTextElements) {
  auto idx0 = withValue(ParamType::INT, 0);
  auto a = fromText(ParamType::ARRAY_VEC_3d, "1 2 3 4 5 6");
  auto out = makeParam(ParamType::VEC_3d);
  // The index counts whole vectors, not numbers: position 1 of these six numbers is the second
  // triple, 4 5 6.
  ASSERT_EQ(a->getElt(withValue(ParamType::INT, 1).get(), out.get()), QZV_OK);
  EXPECT_EQ(toText(*out), "4 5 6 ");
  ASSERT_EQ(a->insertElt(idx0.get(), fromText(ParamType::VEC_3d, "7 8 9").get()), QZV_OK);
  EXPECT_EQ(toText(*a), "7 8 9 1 2 3 4 5 6 ");
  // Text arrays take any text kind as an element.
  auto t = fromText(ParamType::ARRAY_TYPE, "A B");
  ASSERT_EQ(t->addElt(withValue(ParamType::STRING, std::string("C")).get()), QZV_OK);
  auto name = makeParam(ParamType::OBJNAME);
  // Position 2 is the element just added. It is a STRING put into a TYPE array and read out into
  // an OBJNAME, which works because all of them hold text.
  ASSERT_EQ(t->getElt(withValue(ParamType::INT, 2).get(), name.get()), QZV_OK);
  EXPECT_EQ(valueOf<std::string>(*name), "C");
}

// Whole arrays are stricter than elements: a TYPE array is not accepted by a STRING array,
// although both hold lists of text.
TEST(ParamArrayCopy, KindsNamesAndDataState) {
  auto type = fromText(ParamType::ARRAY_TYPE, "a b", "src");
  auto str = fromText(ParamType::ARRAY_STRING, "x", "dst");
  LogCapture log(k_logPattern);
  EXPECT_EQ(str->setData(type.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter type is not consistent"));
  EXPECT_EQ(toText(*str), "x ");
  EXPECT_EQ(fromText(ParamType::ARRAY_DOUBLE, "1")->setData(fromText(ParamType::ARRAY_INT, "1").get()), QZV_FAULT);

  // clone from an array without data: its name, no data, elements kept but unreadable.
  auto src = makeParam(ParamType::ARRAY_INT, "keep");
  EXPECT_EQ(src->clone(makeParam(ParamType::INT, "other").get()), QZV_FAULT);  // another kind
  // The name is still the old one, so clone must not take it over before it knows that the kinds
  // match.
  EXPECT_EQ(src->m_name, "keep");
  EXPECT_TRUE(src->m_hasData);
  auto srcNoData = makeParam(ParamType::ARRAY_INT, "srcNoData");
  // Arrays have data from the start, so the state without data has to be forced by hand.
  srcNoData->m_hasData = false;
  auto dst = fromText(ParamType::ARRAY_INT, "1 2", "dst");
  ASSERT_EQ(dst->clone(srcNoData.get()), QZV_OK);
  EXPECT_EQ(dst->m_name, "srcNoData");
  EXPECT_FALSE(dst->m_hasData);
  // Cloning a source without data clears the flag but not the list. The size is still 2 while
  // getData refuses, so getArraySize must not be used to tell whether the data may be read.
  EXPECT_EQ(dst->getArraySize(), 2);
  std::vector<int> out;
  EXPECT_EQ(dst->getData(&out), QZV_FAULT);
  // A failed vector load keeps the data flag as it was.
  auto vec = makeParam(ParamType::ARRAY_VEC_3d);
  // Set to false first because a new array starts with true; otherwise the check could not show
  // that a failed load leaves the flag alone.
  vec->m_hasData = false;
  std::stringstream four("1 2 3 4");
  EXPECT_EQ(vec->loadStreamData(four), QZV_FAULT);
  EXPECT_FALSE(vec->m_hasData);
}

// Kinds that are not arrays map to themselves without a report. ARRAY_BOOL and ARRAY_COORD have no
// boundary kind, so they come back unchanged too, but with a message.
TEST(ParamBoundType, ElementKindsOfArrays) {
  struct Case {
    ParamType in;
    ParamType out;
    bool reported;
  };
  const Case cases[] = {
      {ParamType::ARRAY_VEC_6i, ParamType::VEC_6i, false}, {ParamType::ARRAY_VEC_7d, ParamType::VEC_7d, false},
      {ParamType::ARRAY_DOUBLE, ParamType::DOUBLE, false}, {ParamType::ARRAY_INT, ParamType::INT, false},
      {ParamType::POSE, ParamType::POSE, false},           {ParamType::VEC_3d, ParamType::VEC_3d, false},
      {ParamType::ARRAY_BOOL, ParamType::ARRAY_BOOL, true}, {ParamType::ARRAY_COORD, ParamType::ARRAY_COORD, true},
  };
  for (const Case& c : cases) {
    LogCapture log(k_logPattern);
    EXPECT_EQ(_GetBoundDataType(c.in), c.out);
    EXPECT_EQ(log.contains(" The type: " + paramTypeText(c.in) + " does not support boundary data "), c.reported);
  }
}

}  // namespace
}  // namespace qzv
