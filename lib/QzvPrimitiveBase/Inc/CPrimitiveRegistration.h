#pragma once
// Registration of one primitive class under one public name. A registration
// list defines one file-scope object per name (internal linkage), so the
// registration runs during static initialisation of the source file that
// takes the list in. A name registered twice ends the process before the
// entry point: that is a build mistake, never an input.
//
//   QZV_REGISTER_PRIMITIVE("Hold", CPrimitiveHold, PT_CLASS_PRIMITIVE);
#include <memory>
#include <string>
#include <type_traits>

#include "PrimitiveFactory.h"
#include "QzvStatus.h"

namespace qzv {

class CPrimitiveRegistration {
public:
  template <class T>
  CPrimitiveRegistration(const std::string& name, QzvPtClass ptClass, T* /*tag*/ = nullptr) {
    static_assert(std::is_base_of_v<CPrimitiveBase, T>, "a registered primitive derives from CPrimitiveBase");
    // Stateless: each call makes a fresh object; a throwing constructor frees the memory itself.
    PrimitiveGenerator generator = []() -> CPrimitiveBase* { return new T(); };
    const bool rt = PrimitiveFactory::getInstance().registerGenerator(name, std::move(generator), ptClass);
    if (!rt) {
      _QzvAssertHandler("rt", "lib/QzvPrimitiveBase/Inc/CPrimitiveRegistration", "CPrimitiveRegistration", __LINE__,
                        "register {}", name);
    }
  }
};

}  // namespace qzv

#define QZV_PT_REG_CONCAT2(a, b) a##b
#define QZV_PT_REG_CONCAT(a, b) QZV_PT_REG_CONCAT2(a, b)
/// One registration line of a registration list: NAME (text) creates CLASS, of kind KIND.
/// Each use gets its own object name, so several lists can share one source file.
#define QZV_REGISTER_PRIMITIVE(NAME, CLASS, KIND)                                                     \
  static const ::qzv::CPrimitiveRegistration QZV_PT_REG_CONCAT(qzvPtRegistration_, __COUNTER__)(        \
      NAME, ::qzv::QzvPtClass::KIND, static_cast<CLASS*>(nullptr))
