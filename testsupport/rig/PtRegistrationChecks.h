#pragma once
// The check of a primitive library's registration list: every public name
// creates its class through the primitive factory, with its type name, as an
// ordinary primitive (not a macro).
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "CPrimitiveBase.h"
#include "PrimitiveFactory.h"

namespace qzv::pttest {

/// A public name of a primitive and the type name of the class it creates.
struct PtRegistration {
  const char* name;
  const char* type;
};

/// Every name creates a primitive with its type name, of the primitive class. Run
/// under ASSERT_NO_FATAL_FAILURE.
inline void expectPrimitivesCreated(std::initializer_list<PtRegistration> cases) {
  PrimitiveFactory& factory = PrimitiveFactory::getInstance();
  for (const PtRegistration& c : cases) {
    std::unique_ptr<CPrimitiveBase> p = factory.createPrimitive(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getTypeName(), c.type) << c.name;
    EXPECT_EQ(factory.getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE) << c.name;
  }
}

}  // namespace qzv::pttest
