#pragma once
// The equation operation of a plan: ASSIGN (a plan or global variable, or
// one array entry, takes the value of an infix expression) and VOID (one
// INSERT, REMOVE or CLEAR call on an array). It reads and writes parameters
// only through its expressions and the pool. Each execution converts and
// evaluates the expressions afresh and logs them.
#include <memory>
#include <string>

#include "ExpressAnalysis.h"
#include "ParamOperation.h"

namespace qzv {

class ParamOperationEqt : public ParamOperationBase {
public:
  ParamOperationEqt() = default;
  ~ParamOperationEqt() override = default;

  // A null pool is a programming error and aborts. Only VOID and ASSIGN are
  // served; an expression that fails its check is refused here.
  QzvSt init(const OperationConfig& config, const QzvObjPool& objPool, ParamSet* tempPool, ParamPool* pool) override;
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override { return {}; }
  std::string getOperationDesc() const override { return std::string(); }

  QzvSt configOperation(const ExpEltList& left, const ExpEltList& right);
  // Converts, logs and evaluates the expressions and writes the result.
  QzvSt run();
  // Dry run of the expressions on declared types; changes nothing.
  QzvSt validTest();
  // Converts the expressions and logs them; changes no parameter.
  QzvSt justShow();

private:
  std::shared_ptr<LeftExpress> m_left;
  std::shared_ptr<RightExpress> m_right;
  std::shared_ptr<SingleExpress> m_single;
  ParamPool* m_pool = nullptr;
};

}  // namespace qzv
