/*
 * Builds parameters, nodes and transitions in one call each, so that callers can write a plan as a
 * short list. Parameters get their storage from ParamFactory according to type, and values are
 * given as text and read by the parameter itself.
 */
#pragma once
// Small builders for plan descriptions and parameter references in tests.
#include <memory>
#include <sstream>
#include <string>

#include "ParamConfig.h"
#include "ParamFactory.h"
#include "PlanParams.h"
#include "QzvFileSystem.h"
#include "QzvTempDir.h"

namespace qzv::test {

inline ParamConfig makeParam(const std::string& name, const std::string& module, ParamCategory cat, ParamType type,
                             QzvUnit unit = QzvUnit::none, const std::string& value = "") {
  ParamConfig p;
  p.m_name = name;
  p.m_moduleName = module;
  p.m_category = cat;
  p.m_type = type;
  p.m_unit = unit;
  p.m_data.reset(ParamFactory::getInstance().createParam(type));
  // An empty value loads nothing, which leaves a reference without data.
  if (!value.empty()) {
    std::stringstream ss(value);
    // A mistyped value throws here, so it does not turn up later as a puzzling check failure.
    if (p.m_data->loadStreamData(ss) != QZV_OK) throw std::runtime_error("bad test value " + value);
  }
  return p;
}

// A parameter a primitive declares in the catalog (its inputs, outputs and states).
inline ParamConfig spec(const std::string& name, ParamType type, bool required) {
  // The category is PT_INPUT even for outputs and states; verification finds a declaration by name
  // and type only.
  ParamConfig p = makeParam(name, "", ParamCategory::PT_INPUT, type);
  p.m_required = required;
  return p;
}

inline std::string valueText(const ParamConfig& p) {
  std::stringstream ss;
  if (!p.m_data || !p.m_data->m_hasData || p.m_data->getStreamData(&ss) != QZV_OK) return "<none>";
  return ss.str();
}

inline ParamConfigPair makePair(ParamConfig target, ParamConfig source) {
  ParamConfigPair pair;
  pair.first = std::move(target);
  pair.second = std::move(source);
  return pair;
}

inline NodeConfig makeNode(const std::string& node, const std::string& pt, const std::string& type) {
  NodeConfig n;
  n.m_nodeName = node;
  n.m_ptName = pt;
  n.m_ptType = type;
  return n;
}

inline std::unique_ptr<NodeTransitConfig> makeTransit(const std::string& from, const std::string& to) {
  auto t = std::make_unique<NodeTransitConfig>();
  t->m_startNodeName = from;
  t->m_endNodeName = to;
  // The transition starts unconditional, so a caller that needs a condition sets it afterwards.
  t->m_triggerCondition.m_type = TCType::NO_CHECK;
  return t;
}

}  // namespace qzv::test
