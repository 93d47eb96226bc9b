#pragma once
// A test primitive without control tasks that counts its lifecycle calls and keeps the
// velocity scale of its last execute; the macro, plan and primitive-system tests build
// their child and node primitives on it.
#include <string>
#include <utility>

#include "CPrimitiveBase.h"

namespace qzv::pttest {

class CountingPt : public CPrimitiveBase {
public:
  explicit CountingPt(std::string typeName) { m_typeName = std::move(typeName); }
  QzvSt enter(const QzvStateSet& s, QzvCmdSet* c) override {
    ++enters;
    return CPrimitiveBase::enter(s, c);
  }
  QzvSt execute(const QzvStateSet&, QzvCmdSet*) override {
    ++executes;
    lastScale = velocityScale();
    return QZV_OK;
  }
  QzvSt exit(const QzvStateSet& s, QzvCmdSet* c) override {
    ++exits;
    return CPrimitiveBase::exit(s, c);
  }
  int enters = 0, executes = 0, exits = 0;
  double lastScale = 0.0;
};

}  // namespace qzv::pttest
