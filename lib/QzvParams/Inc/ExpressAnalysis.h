#pragma once
// Expressions of plan equations. Each side of an equation is a flat list of
// elements in infix order: variables, constants, brackets, the operators
// + - * / and the array functions SET, GET, INSERT, REMOVE and CLEAR.
// Elements are shared (std::shared_ptr) between the plan's operation record,
// the expressions and the argument lists, and are never modified once loaded.
//
// Express holds one side: it checks the list when it is loaded, converts it to
// postfix order, evaluates it over the parameter pool and can dry-run it on
// declared types only. LeftExpress is an assignment target, RightExpress an
// assignment value, SingleExpress a statement on its own (one array call).
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "ParamData.h"
#include "ParamPool.h"
#include "QzvStatus.h"

namespace qzv {

// Type of one entry of a value of the given type (array element, vector or
// pose component). Types without entries are reported and given back.
ParamType _GetEltDataType(const ParamType& type);

class ExpEltParam;
using ExpEltList = std::vector<std::shared_ptr<ExpEltParam>>;

class ExpEltParam {
public:
  ExpEltParam() = default;
  virtual ~ExpEltParam() = default;
  // The element's text for the log; the base gives the reference's name.
  virtual std::string toStr() const;

  ExpEltType m_type = ExpEltType::UNKNOWN;
  ExpEltList m_args;   // arguments of a function element, in order
  ParamConfig m_param; // own reference (variable, constant, array of CLEAR)

protected:
  explicit ExpEltParam(ExpEltType type) : m_type(type) {}
};

class VarParam : public ExpEltParam {
public:
  VarParam() : ExpEltParam(ExpEltType::VAR) {}
};

class ConstParam : public ExpEltParam {
public:
  ConstParam() : ExpEltParam(ExpEltType::CONST) {}
  // The value in user units ("none" without a value).
  std::string toStr() const override;
};

class LeftBRACKET : public ExpEltParam {
public:
  LeftBRACKET() : ExpEltParam(ExpEltType::LEFT_BRACKET) {}
  std::string toStr() const override { return "("; }
};

class RightBRACKET : public ExpEltParam {
public:
  RightBRACKET() : ExpEltParam(ExpEltType::RIGHT_BRACKET) {}
  std::string toStr() const override { return ")"; }
};

class OptAddParam : public ExpEltParam {
public:
  OptAddParam() : ExpEltParam(ExpEltType::ADD) {}
  std::string toStr() const override { return "+"; }
};

class OptSubParam : public ExpEltParam {
public:
  OptSubParam() : ExpEltParam(ExpEltType::SUB) {}
  std::string toStr() const override { return "-"; }
};

class OptXParam : public ExpEltParam {
public:
  OptXParam() : ExpEltParam(ExpEltType::MUL) {}
  std::string toStr() const override { return "*"; }
};

class OptDivisionParam : public ExpEltParam {
public:
  OptDivisionParam() : ExpEltParam(ExpEltType::DIV) {}
  std::string toStr() const override { return "/"; }
};

// arr[index] as an assignment target: arguments array, index.
class FunSetParam : public ExpEltParam {
public:
  FunSetParam() : ExpEltParam(ExpEltType::SET) { m_args.resize(2); }
  std::string toStr() const override;
};

// arr[index] as a value: arguments array, index.
class FunGetParam : public ExpEltParam {
public:
  FunGetParam() : ExpEltParam(ExpEltType::GET) { m_args.resize(2); }
  std::string toStr() const override;
};

// arr.insert(index, value): arguments array, index, value.
class FunInsertParam : public ExpEltParam {
public:
  FunInsertParam() : ExpEltParam(ExpEltType::INSERT) { m_args.resize(3); }
  std::string toStr() const override;
};

// arr.remove(index): arguments array, index.
class FunRemoveParam : public ExpEltParam {
public:
  FunRemoveParam() : ExpEltParam(ExpEltType::REMOVE) { m_args.resize(2); }
  std::string toStr() const override;
};

// arr.clear(): the array is the element's own reference.
class FunClearParam : public ExpEltParam {
public:
  FunClearParam() : ExpEltParam(ExpEltType::CLEAR) {}
  std::string toStr() const override;
};

// Creates the element object of an element type; null (reported) for UNKNOWN
// and values outside the table.
class ExpEltFactory {
public:
  static std::shared_ptr<ExpEltParam> createExpElt(const ExpEltType& type);
};

class Express {
public:
  // A null pool is a programming error and aborts.
  Express(const ParamPool* pool, int kind);
  virtual ~Express() = default;
  Express(const Express&) = delete;
  Express& operator=(const Express&) = delete;

  // Copies the list and checks it; a list that fails the check is refused
  // with the reason (and stays invalid: it is never converted or run).
  QzvSt init(const ExpEltList& elements);
  bool isValid() const { return m_valid; }
  int type() const { return m_kind; }
  std::shared_ptr<ExpEltParam> getAssignOut() const { return m_assignOut; }
  const ExpEltList& infix() const { return m_infix; }
  const ExpEltList& postfix() const { return m_postfix; }
  // Logs the infix and postfix lists.
  void show() const;

  virtual QzvSt convertReversePoland();
  QzvSt normalCheckBeforeRun();
  virtual QzvSt runReversePoland();
  // Dry run on declared types; on failure msg holds the reason.
  virtual QzvSt tryRun(std::string& msg);
  virtual bool validInfixExp(std::string& msg);
  virtual bool eltCheck(const std::shared_ptr<ExpEltParam>& elt, std::string& msg) = 0;

protected:
  // The value of an element during evaluation: a constant's own value, or the
  // parameter the pool holds for the reference. Null (reported) when missing.
  const ParamBase* valueOf(const ExpEltParam& elt) const;
  // Argument checks of function elements shared by the element checks.
  static bool functionArgsOk(const ExpEltParam& elt, std::string& msg);

  ExpEltList m_infix;
  ExpEltList m_postfix;
  bool m_valid = false;
  bool m_converted = false;
  const ParamPool* m_pool = nullptr;
  int m_kind = 0;
  std::shared_ptr<ExpEltParam> m_assignOut;
  // Working storage sized at init, so that converting does not allocate.
  ExpEltList m_opStack;
  ExpEltList m_evalStack;
};

// The target of an assignment: one PLAN_VAR or GLOBAL_VAR variable, or SET.
class LeftExpress : public Express {
public:
  explicit LeftExpress(const ParamPool* pool) : Express(pool, 1) {}
  bool validInfixExp(std::string& msg) override;
  bool eltCheck(const std::shared_ptr<ExpEltParam>& elt, std::string& msg) override;
};

// The value of an assignment: an infix expression.
class RightExpress : public Express {
public:
  explicit RightExpress(const ParamPool* pool) : Express(pool, 2) {}
  bool validInfixExp(std::string& msg) override;
  bool eltCheck(const std::shared_ptr<ExpEltParam>& elt, std::string& msg) override;
};

// A statement: one INSERT, REMOVE or CLEAR call.
class SingleExpress : public Express {
public:
  explicit SingleExpress(const ParamPool* pool) : Express(pool, 0) {}
  QzvSt runReversePoland() override;
  bool validInfixExp(std::string& msg) override;
  bool eltCheck(const std::shared_ptr<ExpEltParam>& elt, std::string& msg) override;
};

}  // namespace qzv
