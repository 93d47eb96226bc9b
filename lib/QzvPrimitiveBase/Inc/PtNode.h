#pragma once
// The plan-node part of every primitive: its name in the plan, its input,
// output and state parameter sets, its outgoing transitions (owned by the
// plan) and which of them fired, the terminated flag, the velocity scale and
// the loop counter.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ParamPool.h"
#include "ParamSet.h"
#include "QzvStatus.h"

namespace qzv {

class NodeTransition;
class PtConfigParams;

/// One of a node's three parameter sets, with the primitive it was made for.
class PtIOParams : public ParamSet {
public:
  /// Deletes every parameter, then creates one per configuration entry.
  [[nodiscard]] QzvSt configure(const std::string& ptName, const std::string& ptType,
                                const std::vector<ParamConfig>& configs);
  /// First parameter of that name (exact), or null; allocates nothing.
  ParamBase* find(std::string_view name) const;

  std::string m_text;    // unused, kept empty
  std::string m_ptName;
  std::string m_ptType;
};

class PtNode {
public:
  PtNode() = default;
  virtual ~PtNode() = default;
  PtNode(const PtNode&) = delete;
  PtNode& operator=(const PtNode&) = delete;

  /// Loop counter := 0 (plans also reset their nodes).
  virtual QzvSt resetCounter();

  /// Rebuilds the three parameter sets from the configuration and keeps a reference to it.
  [[nodiscard]] QzvSt initNode(const PtConfigParams& cfg);
  /// Appends an outgoing transition (not owned); null fails.
  [[nodiscard]] QzvSt addTransition(NodeTransition* transition);
  /// Once a transition fired the node stays terminated; otherwise the first
  /// transition (in list order) whose condition holds fires and terminates it.
  /// Allocates nothing unless a transition fires.
  QzvSt checkTransitionConditions(const ParamPool& pool);

  // Parameter access by exact name; a missing name or a refused value fails
  // with a report (and a second one naming the writer). Nothing allocated.
  [[nodiscard]] QzvSt setInputParamsData(std::string_view name, const void* data);
  [[nodiscard]] QzvSt setStateData(std::string_view name, const void* data);
  [[nodiscard]] QzvSt setOutputData(std::string_view name, const void* data);
  [[nodiscard]] QzvSt getStateParamsData(std::string_view name, void* data) const;
  /// Loads an input parameter from its stream text form.
  [[nodiscard]] QzvSt setInputParams(std::string_view name, std::stringstream& text);

  std::string m_nodeName;
  PtIOParams m_inputParams;
  PtIOParams m_outputParams;
  PtIOParams m_stateParams;
  std::vector<NodeTransition*> m_transitions;  // not owned
  NodeTransition* m_firedTransition = nullptr;
  bool m_terminated = false;
  std::int32_t m_loopCounter = 0;
  const PtConfigParams* m_ptConfig = nullptr;

  /// The operator's velocity scale of this cycle, 0 to 1: an input, read-only to
  /// the primitive (one that runs slower for reasons of its own scales a local copy).
  double velocityScale() const { return m_velocityScale; }
  /// Hands this cycle's scale over: the primitive system to its current node, a
  /// plan or macro to its current child. The system read and clamped it once.
  void handVelocityScale(double scale) { m_velocityScale = scale; }

private:
  double m_velocityScale = 1.0;
};

}  // namespace qzv
