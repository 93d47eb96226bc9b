#pragma once
// Parameter operations that plans run when a transition fires: the record a
// plan gives for one operation (OperationConfig), the common base with its
// binding and type validation, the factory, the composite of several
// operations connected by temporary variables, and the plain assignment.
//
// Calling order: create (factory or composite constructor), init once when the
// plan is built, then execute any number of times inside the control cycle.
// Bound parameters are borrowed from the pool (or the composite's temporaries)
// and must outlive the operation.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ExpressAnalysis.h"
#include "ParamConfig.h"
#include "ParamData.h"
#include "ParamPool.h"
#include "ParamSet.h"
#include "QzvObjPool.h"
#include "QzvStatus.h"

namespace qzv {

// One parameter operation of a plan.
struct OperationConfig {
  ParamConfig m_inParamA;
  ParamConfig m_inParamB;
  ParamConfig m_outParam;
  ParamOperatorType m_operatorType = ParamOperatorType::UNKNOWN;
  std::vector<OperationConfig> m_compositeConfig;  // sub-operations of a COMPOSITE, in order
  ExpEltList m_expLeft;                            // equations (VOID, ASSIGN) only
  ExpEltList m_expRight;
};

// Input A, input B and output type; -1 marks an input the kind does not use.
using ParamTypeCombination = std::array<ParamType, 3>;
using ParamTypeCombinationList = std::vector<ParamTypeCombination>;
inline constexpr ParamType k_noParamType = static_cast<ParamType>(-1);

class ParamOperationBase {
public:
  ParamOperationBase() = default;
  virtual ~ParamOperationBase() = default;
  ParamOperationBase(const ParamOperationBase&) = delete;
  ParamOperationBase& operator=(const ParamOperationBase&) = delete;

  // Copies the record, checks the declared types against the kind's
  // combinations and binds inputs and output. tempPool holds the temporaries
  // of an enclosing composite (null outside one).
  virtual QzvSt init(const OperationConfig& config, const QzvObjPool& objPool, ParamSet* tempPool, ParamPool* pool);
  virtual QzvSt execute() = 0;
  virtual ParamTypeCombinationList getAvailableCombination() const = 0;
  // One line such as "Output = InputA + InputB".
  virtual std::string getOperationDesc() const = 0;

  bool validateParamType(const ParamType& a, const ParamType& b, const ParamType& out) const;
  ParamOperatorType getOperatorType() const { return m_kind; }

protected:
  friend class ParamOperationFactory;

  // Common checks of init before any lookup (pool, kind, output reference),
  // then the copy of the record.
  QzvSt configure(const OperationConfig& config, const QzvObjPool& objPool, ParamPool* pool, bool allowTempOutput);

  ParamConfig m_inAConfig;
  ParamConfig m_inBConfig;
  ParamConfig m_outConfig;
  ParamOperatorType m_configType = ParamOperatorType::UNKNOWN;
  std::vector<OperationConfig> m_subConfigs;
  ExpEltList m_expLeft;
  ExpEltList m_expRight;

  const ParamBase* m_inA = nullptr;
  const ParamBase* m_inB = nullptr;
  ParamBase* m_out = nullptr;
  const QzvObjPool* m_objPool = nullptr;
  ParamOperatorType m_kind = ParamOperatorType::UNKNOWN;
};

class ParamOperationFactory {
public:
  static const ParamOperationFactory& getInstance();
  virtual ~ParamOperationFactory() = default;

  // A new operation of the kind (ADDITION ... QUERY_OBJ_DATA_STRING), owned by
  // the caller; null (reported) for UNKNOWN, COMPOSITE and other values.
  ParamOperationBase* createOperation(const ParamOperatorType& kind) const;

protected:
  ParamOperationFactory() = default;
};

// Runs its sub-operations in order; all but the last write temporaries of
// its own set, the last writes the persistent result.
class ParamOperationComposite : public ParamOperationBase {
public:
  ParamOperationComposite();
  ~ParamOperationComposite() override;

  QzvSt init(const OperationConfig& config, const QzvObjPool& objPool, ParamSet* tempPool, ParamPool* pool) override;
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override { return {}; }
  std::string getOperationDesc() const override { return std::string(); }

  const std::vector<std::unique_ptr<ParamOperationBase>>& subOperations() const { return m_operations; }
  const ParamSet& temporaries() const { return m_tempSet; }

private:
  std::vector<std::unique_ptr<ParamOperationBase>> m_operations;
  ParamSet m_tempSet;
};

// A plain copy of one parameter's value into another.
class ParamAssignment {
public:
  ParamAssignment() = default;
  virtual ~ParamAssignment() = default;

  // pair.first names the target (writable), pair.second the source.
  QzvSt init(const ParamConfigPair& pair, const ParamPool* pool);
  QzvSt execute();

private:
  ParamBase* m_target = nullptr;
  const ParamBase* m_source = nullptr;
};

}  // namespace qzv
