// Scalar, text and vector kinds: arithmetic and division rules, text forms,
// refused text, element access.
#include <gtest/gtest.h>

#include <climits>

#include "ParamData.h"
#include "ParamTestUtil.h"

namespace qzv {
namespace {

// One division with its expected outcome. Operands are held as double whatever their kind; this
// loses nothing for INT rows, because a double holds every 32-bit integer exactly, INT_MIN
// included.
struct DivCase {
  ParamType receiverType;
  double receiver;
  ParamType divisorType;
  double divisor;
  ParamType resultType;
  QzvSt status;
  double expected;  // result value when status is OK
};

// Builds an operand of the wanted kind from the table's double. For INT the value is converted
// first, so that withValue() receives the type an INT parameter stores.
std::unique_ptr<ParamBase> numberParam(ParamType t, double v) {
  if (t == ParamType::INT) return withValue(t, static_cast<int>(v));
  return withValue(t, v);
}

TEST(ParamDivide, QuotientByKindsAndZeroDivisors) {
  const ParamType I = ParamType::INT, D = ParamType::DOUBLE;
  // The operand kinds decide how the quotient is formed, and the result kind converts it
  // afterwards: INT 7 / 2 gives 3 and is then stored as 3.0, while one DOUBLE operand gives 3.5.
  // INT_MIN / -1 is 2147483648, one more than INT_MAX, so an INT result is refused but a DOUBLE
  // holds it.
  const DivCase cases[] = {
      {I, 7, I, 2, D, QZV_OK, 3.0},       // integer quotient, then real
      {I, 7, I, 2, I, QZV_OK, 3},
      {I, -7, I, 2, I, QZV_OK, -3},       // truncated toward zero
      {I, 7, D, 2, D, QZV_OK, 3.5},
      {D, 7, I, 2, D, QZV_OK, 3.5},
      {D, 7, D, 2, I, QZV_OK, 3},
      {D, -7, D, 2, I, QZV_OK, -3},
      {D, 1, D, 2e-9, D, QZV_OK, 5e8},
      {D, 1, D, 5e-10, D, QZV_FAULT, 0},  // below 1e-9: zero divisor
      {D, 1, D, -5e-10, D, QZV_FAULT, 0},
      {I, 1, I, 0, I, QZV_FAULT, 0},
      {D, 1, I, 0, D, QZV_FAULT, 0},
      {I, INT_MIN, I, -1, I, QZV_FAULT, 0},  // no 32-bit quotient
      {I, INT_MIN, I, -1, D, QZV_OK, 2147483648.0},
  };
  for (const DivCase& c : cases) {
    auto r = numberParam(c.receiverType, c.receiver);
    auto d = numberParam(c.divisorType, c.divisor);
    auto out = makeParam(c.resultType, "out");
    LogCapture log(k_logPattern);
    ASSERT_EQ(r->divide(d.get(), out.get()), c.status) << c.receiver << " / " << c.divisor;
    if (c.status == QZV_OK) {
      const double got = c.resultType == ParamType::INT ? valueOf<int>(*out) : valueOf<double>(*out);
      EXPECT_DOUBLE_EQ(got, c.expected) << c.receiver << " / " << c.divisor;
    } else {
      // A failed division must not mark the result as holding data, or a later reader would take
      // an old value for a quotient.
      EXPECT_FALSE(out->m_hasData);
      // The report is expected just for divisors that count as zero. INT_MIN / -1 into an INT also
      // fails, but its divisor is not zero.
      if (c.divisor == 0 || std::abs(c.divisor) < 1e-9) {
        EXPECT_TRUE(log.contains("divider can not be zero"));
      }
    }
  }
}

TEST(ParamDivide, ResultOfAnotherKindIsRefusedNotReportedAsSuccess) {
  auto r = withValue(ParamType::DOUBLE, 1.0);
  auto d = withValue(ParamType::DOUBLE, 2.0);
  // The operands are valid and the quotient would be 0.5, so the kind of the result is the one
  // thing that can cause the refusal here.
  auto out = makeParam(ParamType::STRING);
  LogCapture log(k_logPattern);
  EXPECT_EQ(r->divide(d.get(), out.get()), QZV_FAULT);
  EXPECT_FALSE(out->m_hasData);
}

TEST(ParamArithmetic, ScalarsAndTexts) {
  struct Case {
    ParamType type;
    const char* a;
    const char* b;
    int op;  // 0 add, 1 subtract, 2 multiply
    const char* expected;
  };
  // Vectors work component by component, multiplication included: (1, 2, 3) times (4, 5, 6) is (4,
  // 10, 18), not a dot or cross product. Their text form puts a blank after each component, which
  // explains the trailing blank in the expected texts.
  const Case cases[] = {
      {ParamType::INT, "7", "-3", 0, "4"},         {ParamType::INT, "7", "-3", 1, "10"},
      {ParamType::INT, "7", "-3", 2, "-21"},       {ParamType::DOUBLE, "1.5", "0.25", 0, "1.75"},
      {ParamType::DOUBLE, "1.5", "0.25", 1, "1.25"}, {ParamType::DOUBLE, "1.5", "4", 2, "6"},
      {ParamType::STRING, "ab", "cd", 0, "abcd"},  {ParamType::VEC_3d, "1 2 3", "4 5 6", 2, "4 10 18 "},
      {ParamType::VEC_2i, "7 -3", "2 2", 1, "5 -5 "}, {ParamType::VEC_6i, "1 1 1 1 1 1", "1 2 3 4 5 6", 0, "2 3 4 5 6 7 "},
  };
  for (const Case& c : cases) {
    auto a = fromText(c.type, c.a), b = fromText(c.type, c.b);
    auto out = makeParam(c.type, "out");
    const QzvSt st = c.op == 0 ? a->add(b.get(), out.get())
                               : (c.op == 1 ? a->subtract(b.get(), out.get()) : a->multiply(b.get(), out.get()));
    ASSERT_EQ(st, QZV_OK) << c.a << " " << c.b;
    EXPECT_EQ(toText(*out), c.expected);
  }
}

TEST(ParamArithmetic, MissingOperandsAndDataAreRefused) {
  auto a = withValue(ParamType::INT, 1);
  auto empty = makeParam(ParamType::INT, "empty");
  auto out = makeParam(ParamType::INT, "out");
  {
    LogCapture log(k_logPattern);
    // A null operand has no name to quote, so the report carries a general text instead of a
    // parameter name.
    EXPECT_EQ(a->add(nullptr, out.get()), QZV_FAULT);
    EXPECT_TRUE(log.contains("(Error description not provided)"));
  }
  {
    LogCapture log(k_logPattern);
    EXPECT_EQ(a->add(empty.get(), out.get()), QZV_FAULT);
    EXPECT_TRUE(log.contains("parameter [empty] has no data"));
  }
  {
    LogCapture log(k_logPattern);
    // The receiver is checked for data as well as the operand.
    EXPECT_EQ(empty->multiply(a.get(), out.get()), QZV_FAULT);
    EXPECT_TRUE(log.contains("parameter [empty] has no data"));
  }
  // An operand of another kind is never read as the receiver's value type.
  auto d = withValue(ParamType::DOUBLE, 2.0);
  // Addition does not mix INT and DOUBLE, unlike divide(), which accepts both kinds together.
  EXPECT_EQ(a->add(d.get(), out.get()), QZV_FAULT);
  auto vec = fromText(ParamType::VEC_3d, "1 2 3");
  auto vec6 = fromText(ParamType::VEC_6d, "1 2 3 4 5 6");
  // First the operand and then the result has the wrong number of components; either one is enough
  // for a refusal.
  EXPECT_EQ(vec->add(vec6.get(), makeParam(ParamType::VEC_3d).get()), QZV_FAULT);
  EXPECT_EQ(vec->add(vec.get(), vec6.get()), QZV_FAULT);
  // The same result parameter went through all the scalar failures above, so this shows that none
  // of them wrote to it.
  EXPECT_FALSE(out->m_hasData);
  // Vectors cannot be divided, even when operand and result are of the receiver's kind.
  EXPECT_EQ(vec->divide(vec.get(), makeParam(ParamType::VEC_3d).get()), QZV_FAULT);
}

TEST(ParamText, ScalarAndTextForms) {
  // BOOL writes 1; STRING keeps one word; MSG joins the words with single blanks.
  EXPECT_EQ(toText(*withValue(ParamType::BOOL, true)), "1");
  EXPECT_EQ(toText(*fromText(ParamType::STRING, "two words")), "two");
  auto msg = fromText(ParamType::MSG, "   three   spaced    words   ");
  EXPECT_EQ(valueOf<std::string>(*msg), "three spaced words");

  // MSG replaces the stream's content; STRING appends to it.
  std::stringstream ss("old ");
  // A stringstream built from a string starts writing at its beginning. Moving to the end makes
  // sure that "old " disappears because MSG replaces the content, and not because it was
  // overwritten in place.
  ss.seekp(0, std::ios::end);
  ASSERT_EQ(msg->getStreamData(&ss), QZV_OK);
  EXPECT_EQ(ss.str(), "three spaced words");
  std::stringstream s2;
  // Text put in with << leaves the write position behind it, so no seek is needed here.
  s2 << "old ";
  ASSERT_EQ(withValue(ParamType::STRING, std::string("x"))->getStreamData(&s2), QZV_OK);
  EXPECT_EQ(s2.str(), "old x");

  // An empty text keeps the previous text and marks it as data (texts always parse).
  auto s = withValue(ParamType::STRING, std::string("keep"));
  std::stringstream none("   ");
  EXPECT_EQ(s->loadStreamData(none), QZV_OK);
  EXPECT_EQ(valueOf<std::string>(*s), "keep");
  auto fresh = makeParam(ParamType::MSG);
  std::stringstream none2("");
  EXPECT_EQ(fresh->loadStreamData(none2), QZV_OK);
  // Even a parameter that never held a text counts as having data after an empty load.
  EXPECT_TRUE(fresh->m_hasData);
}

TEST(ParamText, TextThatDoesNotParseLeavesTheParameterAsItWas) {
  struct Case {
    ParamType type;
    const char* before;
    const char* bad;
  };
  // Some rows fail after a good start: "7 q 7" has a valid first component and "9 9 9 9" has four,
  // yet none of these may reach the stored vector. A BOOL takes 2 as an error and not as true.
  const Case cases[] = {
      {ParamType::INT, "5", "abc"},           {ParamType::INT, "5", ""},
      {ParamType::DOUBLE, "2.5", "x1"},       {ParamType::BOOL, "1", "2"},
      {ParamType::VEC_6d, "1 2 3 4 5 6", "9 9 9 9"},  // fewer numbers than components
      {ParamType::VEC_3d, "1 2 3", "7 q 7"},  {ParamType::VEC_2i, "1 2", ""},
  };
  for (const Case& c : cases) {
    auto p = fromText(c.type, c.before, "kept");
    ASSERT_NE(p, nullptr);
    std::stringstream ss(c.bad);
    LogCapture log(k_logPattern);
    EXPECT_EQ(p->loadStreamData(ss), QZV_FAULT) << c.bad;
    // The report has to name the parameter, so that a bad text can be traced to its place.
    EXPECT_TRUE(log.contains("kept")) << log.text();
    // The expected text is made by parsing the old value again, which gives it the same form,
    // trailing blanks included.
    EXPECT_EQ(toText(*p), toText(*fromText(c.type, c.before)));
    // Without data before, still without data after.
    auto fresh = makeParam(c.type);
    // The first stream was consumed by the load above, so the second load gets a new one.
    std::stringstream s2(c.bad);
    EXPECT_EQ(fresh->loadStreamData(s2), QZV_FAULT);
    EXPECT_FALSE(fresh->m_hasData);
  }
}

TEST(ParamCopy, CloneAndSetDataFromParameters) {
  auto src = makeParam(ParamType::DOUBLE, "src");
  auto dst = withValue(ParamType::DOUBLE, 1.0, "dst");
  // clone from a parameter without data: its name, no data.
  ASSERT_EQ(dst->clone(src.get()), QZV_OK);
  EXPECT_EQ(dst->m_name, "src");
  // The missing data is copied too: dst held 1.0 before and is left without data, so clone()
  // reports success where setData() below refuses the same source.
  EXPECT_FALSE(dst->m_hasData);
  // setData from it fails with the source's own report.
  LogCapture log(k_logPattern);
  EXPECT_EQ(dst->setData(src.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter [src] has no data"));
  // STRING and OBJNAME hold texts of different kinds.
  auto obj = withValue(ParamType::OBJNAME, std::string("cup"));
  auto str = makeParam(ParamType::STRING, "str");
  log.clear();
  // Both kinds store a string, so the refusal rests on the parameter type and not on the stored
  // C++ type.
  EXPECT_EQ(str->setData(obj.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("The type in parameter [str] is not consistent"));
  auto v6 = makeParam(ParamType::VEC_6d);
  log.clear();
  // Equal length does not help: integer components are not converted to real ones when a whole
  // vector is copied.
  EXPECT_EQ(v6->setData(fromText(ParamType::VEC_6i, "1 2 3 4 5 6").get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter type is not consistent"));
}

TEST(ParamVectorElements, GetAndSetByIndex) {
  auto v = makeParam(ParamType::VEC_3d, "v");
  // Returns an owning pointer. In the calls below the temporary lives until the end of the full
  // expression, so the raw pointer from get() is valid for the duration of the call.
  auto idx = [](int i) { return withValue(ParamType::INT, i, "i"); };
  auto out = makeParam(ParamType::DOUBLE, "out");
  // A vector without data yields its stored zeros.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(v->getElt(idx(i).get(), out.get()), QZV_OK);
    EXPECT_EQ(valueOf<double>(*out), 0.0);
  }
  struct Range {
    int index;
    bool ok;
  };
  // Index 2 is the last valid one of three components; -1 and 3 lie directly outside the range.
  for (Range r : {Range{-1, false}, Range{2, true}, Range{3, false}}) {
    LogCapture log(k_logPattern);
    EXPECT_EQ(v->getElt(idx(r.index).get(), out.get()) == QZV_OK, r.ok);
    // Comparing with !ok also checks the opposite case: a valid index must not produce the report.
    EXPECT_EQ(log.contains("index is out of range in paramter [v]"), !r.ok);
    log.clear();
    EXPECT_EQ(v->setElt(idx(r.index).get(), withValue(ParamType::DOUBLE, 1.0).get()) == QZV_OK, r.ok);
    EXPECT_EQ(log.contains("index is out of range in parameter [v]"), !r.ok);
  }
  // setElt leaves a vector without data without data.
  {
    LogCapture log(k_logPattern);
    ParamVector3d got;
    // The loop above wrote 1.0 to component 2, yet reading the whole vector still fails, because
    // an element write does not set the data flag.
    EXPECT_EQ(v->getData(&got), QZV_FAULT);
    EXPECT_TRUE(log.contains("parameter [v] has no data"));
  }
  // Index kind, value kind.
  LogCapture log(k_logPattern);
  // The index must be of kind INT; a DOUBLE is refused even when it holds a whole number such as
  // 1.0.
  EXPECT_EQ(v->getElt(withValue(ParamType::DOUBLE, 1.0).get(), out.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("index parameter is not INT type in parameter extraction [v]"));
  // A BOOL is not taken as the number 1, although it is written as "1" in text form.
  EXPECT_EQ(v->setElt(idx(0).get(), withValue(ParamType::BOOL, true).get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("input variable is not DOUBLE/INT type in parameter extraction [v]"));
  // Integer vectors: an INT value, or a real truncated toward zero; INT results.
  auto vi = fromText(ParamType::VEC_2i, "3 4");
  // Truncation drops the fraction, so -2.7 becomes -2 and not -3 as rounding would give.
  ASSERT_EQ(vi->setElt(idx(1).get(), withValue(ParamType::DOUBLE, -2.7).get()), QZV_OK);
  EXPECT_EQ(toText(*vi), "3 -2 ");
  auto iout = makeParam(ParamType::INT);
  ASSERT_EQ(vi->getElt(idx(0).get(), iout.get()), QZV_OK);
  EXPECT_EQ(valueOf<int>(*iout), 3);
  EXPECT_EQ(vi->getElt(idx(0).get(), out.get()), QZV_FAULT);  // a DOUBLE cannot take an int component
}

}  // namespace
}  // namespace qzv
