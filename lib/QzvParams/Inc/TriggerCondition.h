#pragma once
// Trigger conditions of plan transitions: comparisons of two parameters,
// AND / OR trees of sub-conditions and NO_CHECK. Evaluated every control
// cycle over the plan's parameter pool; evaluation allocates nothing.
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "ParamPool.h"

namespace qzv {

// Printed for an unnamed operand whose constant holds no value.
inline constexpr char k_defaultParamName[] = "uninitialized-or-unnamed-variable";

class TCBase {
public:
  explicit TCBase(TCType type);
  virtual ~TCBase();
  TCBase(const TCBase&) = delete;
  TCBase& operator=(const TCBase&) = delete;

  // Binds the condition to its record (of the condition's own type).
  virtual QzvSt init(const TCParamsConfig& config);
  // Evaluates the condition now and records the result in the triggered flag.
  virtual bool triggered(const ParamPool& pool) = 0;
  // Logs at info level why the condition fired.
  virtual void printInfo(const std::string& prefix) const = 0;
  virtual void printInfoHelper(const std::string& symbol, const std::string& prefix) const;

  // Resolves the left and right operands through the pool.
  QzvSt getParams(const ParamPool& pool, const ParamBase** left, const ParamBase** right) const;

  bool isTriggered() const { return m_triggered; }
  TCType getType() const { return m_tcType; }
  const std::vector<TCBase*>& getSubConditions() const { return m_subTCs; }

protected:
  bool m_triggered = false;
  TCParamsConfig m_config;
  TCType m_tcType;
  std::vector<TCBase*> m_subTCs;
};

class TCNoCheck : public TCBase {
public:
  TCNoCheck();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

class TCEqual : public TCBase {
public:
  TCEqual();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

class TCLess : public TCBase {
public:
  TCLess();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

class TCGreater : public TCBase {
public:
  TCGreater();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

class TCGreaterEqual : public TCBase {
public:
  TCGreaterEqual();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

class TCLessEqual : public TCBase {
public:
  TCLessEqual();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

// AND and OR: build their sub-conditions from the record's sub-records.
class TCMultiple : public TCBase {
public:
  using TCBase::TCBase;
  QzvSt init(const TCParamsConfig& config) override;
};

class TCAnd : public TCMultiple {
public:
  TCAnd();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

class TCOr : public TCMultiple {
public:
  TCOr();
  bool triggered(const ParamPool& pool) override;
  void printInfo(const std::string& prefix) const override;
};

// Process-wide factory of trigger conditions, created on first use.
class TCFactory {
public:
  static TCFactory& getInstance();
  virtual ~TCFactory() = default;
  // A new condition of the type (NO_CHECK to OR), owned by the caller; null
  // (after a report) for any other value.
  TCBase* createTC(TCType type) const;

protected:
  TCFactory() = default;
  TCFactory(const TCFactory&) = delete;
  TCFactory& operator=(const TCFactory&) = delete;
};

}  // namespace qzv
