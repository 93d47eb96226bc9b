#pragma once
// The check of a primitive library's registration list: every public name
// creates its class through the primitive factory, with the class's type name,
// as an ordinary primitive (not a macro).
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "CPrimitiveBase.h"
#include "PrimitiveFactory.h"

namespace qzv::pttest {

/// A public name of the registration list and the type name of the class it creates.
struct RegisteredPrimitive {
  const char* name;
  const char* type;
};

/// The factory creates each name's class with its type name, registered as an
/// ordinary primitive. Run under ASSERT_NO_FATAL_FAILURE.
inline void expectOrdinaryPrimitives(std::initializer_list<RegisteredPrimitive> registered) {
  PrimitiveFactory& factory = PrimitiveFactory::getInstance();
  for (const RegisteredPrimitive& c : registered) {
    std::unique_ptr<CPrimitiveBase> p = factory.createPrimitive(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getTypeName(), c.type) << c.name;
    EXPECT_EQ(factory.getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE) << c.name;
  }
}

}  // namespace qzv::pttest
