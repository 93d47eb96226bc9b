/*
 * Builds the inputs that the operation and expression tests run on. PlanFixture joins three
 * parameter sets to one pool by address, so whatever a test adds to a set is what the pool looks
 * up. The free functions build on each other: ref fills a plain reference, planRef and constRef
 * narrow it, and var, cnst and fun wrap references into expression elements. No reference is
 * checked against the pool here, so a test can name a variable it never added.
 */
#pragma once
// Helpers of the operation and expression tests: a plan's parameter pool with
// plan, global and sub-plan variables, references and expression elements.
#include <memory>
#include <sstream>
#include <string>

#include "ExpressAnalysis.h"
#include "ParamOperation.h"
#include "ParamPool.h"
#include "ParamSet.h"
#include "ParamTestUtil.h"
#include "QzvObjPool.h"

namespace qzv::test {

// The pool points into this object's own sets. A copy would keep pointing at the sets of the
// fixture it was copied from.
struct PlanFixture {
  ParamSet planVars;
  ParamSet globalVars;
  ParamSet subVars;
  ParamPool pool;
  QzvObjPool objPool;

  PlanFixture() {
    pool.m_planVariables = &planVars;
    pool.m_globalVariables = &globalVars;
    pool.m_subPlanVariables["sub"] = &subVars;
  }

  // A plan variable of the type; the text (if any) is loaded as its value.
  ParamBase* addVar(ParamType type, const std::string& name, const std::string& text = std::string(),
                    ParamSet* set = nullptr) {
    // A null result means that the type, the name or the text was refused; after a refused text
    // the parameter still stays in the set.
    ParamSet& s = set ? *set : planVars;
    if (s.addParams(type, name) != QZV_OK) return nullptr;
    ParamBase* p = s.params().back();
    if (!text.empty()) {
      std::stringstream ss(text);
      if (p->loadStreamData(ss) != QZV_OK) return nullptr;
    }
    return p;
  }
};

inline ParamConfig ref(ParamCategory category, ParamType type, const std::string& name,
                       const std::string& module = std::string()) {
  ParamConfig c;
  c.m_category = category;
  c.m_type = type;
  c.m_name = name;
  c.m_moduleName = module;
  return c;
}

inline ParamConfig planRef(ParamType type, const std::string& name) { return ref(ParamCategory::PLAN_VAR, type, name); }

// A reference carrying a constant value loaded from text.
inline ParamConfig constRef(ParamType type, const std::string& text, QzvUnit unit = QzvUnit::none,
                            const std::string& name = "c") {
  ParamConfig c = ref(ParamCategory::CONST, type, name);
  c.m_unit = unit;
  // Text that the type refuses leaves m_data null, and nothing is reported here.
  c.m_data = std::shared_ptr<ParamBase>(fromText(type, text, name).release());
  return c;
}

inline std::shared_ptr<ExpEltParam> elt(ExpEltType type) { return ExpEltFactory::createExpElt(type); }

inline std::shared_ptr<ExpEltParam> var(ParamType type, const std::string& name,
                                        ParamCategory category = ParamCategory::PLAN_VAR) {
  auto e = elt(ExpEltType::VAR);
  e->m_param = ref(category, type, name);
  return e;
}

inline std::shared_ptr<ExpEltParam> cnst(ParamType type, const std::string& text, QzvUnit unit = QzvUnit::none) {
  auto e = elt(ExpEltType::CONST);
  e->m_param = constRef(type, text, unit);
  return e;
}

inline std::shared_ptr<ExpEltParam> fun(ExpEltType type, std::initializer_list<std::shared_ptr<ExpEltParam>> args) {
  auto e = elt(type);
  // Replaces the list the factory sized, so a test can pass too few arguments or a null one.
  e->m_args.assign(args.begin(), args.end());
  return e;
}

inline std::string texts(const ExpEltList& list) {
  std::string out;
  for (const auto& e : list) {
    if (!out.empty()) out += ' ';
    out += e->toStr();
  }
  return out;
}

}  // namespace qzv::test
