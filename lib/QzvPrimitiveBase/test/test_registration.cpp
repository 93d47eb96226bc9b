// Registration and creation by name: the built-in list taken in by this
// (main) source file, case-sensitive names, one class under several names,
// class kinds, fresh objects per creation and the start-up abort on a name
// registered twice.
#include <gtest/gtest.h>

#include <set>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "CPrimitiveMacro.h"
#include "PrimitiveFactory.h"
#include "QzvPrimitiveBaseRegistrations.h"

namespace qzv::pttest {

// Primitives of this test binary, registered like any primitive library's list.
class TestMove : public CPrimitiveBase {
public:
  TestMove() { m_typeName = "MOVE"; }
  QzvSt execute(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
};
class TestMacro : public CPrimitiveMacro {
public:
  TestMacro() { m_typeName = "TEST_MACRO"; }
};
class ThrowingPrimitive : public CPrimitiveBase {
public:
  ThrowingPrimitive() { throw std::runtime_error("constructor failed"); }
  QzvSt execute(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
};

}  // namespace qzv::pttest

QZV_REGISTER_PRIMITIVE("move", ::qzv::pttest::TestMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_gaincap", ::qzv::pttest::TestMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MACRO-Test", ::qzv::pttest::TestMacro, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("throwing", ::qzv::pttest::ThrowingPrimitive, PT_CLASS_PRIMITIVE);

namespace qzv::pttest {
namespace {

// Evaluated by the static initialisation of this file, after the lists above:
// the names are known before the entry point runs.
const bool s_holdKnownBeforeMain = PrimitiveFactory::getInstance().hasGenerator("Hold");

TEST(PrimitiveRegistration, BuiltInNamesAreRegisteredBeforeTheEntryPoint) {
  EXPECT_TRUE(s_holdKnownBeforeMain);
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {{"stop", "STOP"}, {"End", "END"}, {"Hold", "HOLD"}, {"Fault", "FAULT"}, {"GoTo", "GOTO"}};
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  for (const Case& c : cases) {
    auto pt = f.createPrimitive(c.name);
    ASSERT_NE(pt, nullptr) << c.name;
    EXPECT_EQ(pt->getTypeName(), c.type);
    EXPECT_FALSE(pt->isInitialized());
    EXPECT_EQ(f.getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE);
  }
  // The kind map and the generator map hold the same names: the five built-in
  // ones so far and those of this test binary, nothing else.
  std::set<std::string> names;
  for (const auto& entry : f.ptClasses()) names.insert(entry.first);
  EXPECT_EQ(names, (std::set<std::string>{"stop", "End", "Hold", "Fault", "GoTo", "move", "move_gaincap",
                                          "MACRO-Test", "throwing", "stepA", "stepB"}));
  EXPECT_EQ(f.generatorCount(), f.ptClasses().size());
  for (const auto& [name, kind] : f.ptClasses()) EXPECT_TRUE(f.hasGenerator(name)) << name;
}

TEST(PrimitiveRegistration, NamesAreMatchedExactly) {
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  EXPECT_NE(f.createPrimitive("move"), nullptr);
  EXPECT_NE(f.createPrimitive("stop"), nullptr);
  for (const char* name : {"Move", "MOVE", "Stop", "STOP", "hold", "goto", "end ", "", "Hold\n"}) {
    EXPECT_EQ(f.createPrimitive(name), nullptr) << name;
    EXPECT_FALSE(f.getPtClass(name).has_value()) << name;
  }
}

TEST(PrimitiveRegistration, EveryCreationIsAFreshObjectOfTheRegisteredClass) {
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  auto a = f.createPrimitive("move");
  auto b = f.createPrimitive("move");
  auto c = f.createPrimitive("move_gaincap");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(dynamic_cast<TestMove*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<TestMove*>(c.get()), nullptr);
  // The name used is not handed to the object.
  EXPECT_EQ(a->getPtName(), c->getPtName());
  EXPECT_EQ(a->getTypeName(), c->getTypeName());
}

TEST(PrimitiveRegistration, ClassKindsTellMacrosApart) {
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  EXPECT_TRUE(f.isMacro("MACRO-Test"));
  EXPECT_NE(dynamic_cast<CPrimitiveMacro*>(f.createPrimitive("MACRO-Test").get()), nullptr);
  EXPECT_FALSE(f.isMacro("move"));
  EXPECT_FALSE(f.isMacro("Hold"));
  EXPECT_FALSE(f.isMacro("MACRO-Unknown"));
}

TEST(PrimitiveRegistration, ASecondRegistrationOfANameIsRefusedAndKeepsTheFirst) {
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  const std::size_t before = f.ptClasses().size();
  EXPECT_FALSE(f.registerGenerator("Hold", [] { return static_cast<CPrimitiveBase*>(new TestMove()); },
                                   QzvPtClass::PT_CLASS_MACRO));
  EXPECT_EQ(f.ptClasses().size(), before);
  EXPECT_EQ(f.getPtClass("Hold"), QzvPtClass::PT_CLASS_PRIMITIVE);
  EXPECT_EQ(f.createPrimitive("Hold")->getTypeName(), "HOLD");
}

TEST(PrimitiveRegistration, AConstructorExceptionReachesTheCaller) {
  EXPECT_THROW((void)PrimitiveFactory::getInstance().createPrimitive("throwing"), std::runtime_error);
}

TEST(PrimitiveRegistrationDeathTest, ADuplicateNameStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // The report goes to the default logger until the process logger runs; send it to stderr.
        spdlog::set_default_logger(spdlog::stderr_logger_mt("death"));
        const CPrimitiveRegistration again("End", QzvPtClass::PT_CLASS_PRIMITIVE, static_cast<CPrimitiveEnd*>(nullptr));
        (void)again;
      },
      "register End");
}

}  // namespace
}  // namespace qzv::pttest
