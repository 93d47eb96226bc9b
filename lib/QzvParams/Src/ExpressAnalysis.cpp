/*
 * Checks and runs plan expressions given as lists of elements, and turns the elements into display
 * text. init stores an infix list and validates it, the first run or try run converts it to
 * postfix order, and later runs reuse that order. A value expression is reduced on a stack, with
 * variables read from the parameter pool, and ends in m_assignOut; an assignment target is only
 * passed on there, and a statement changes an array of the pool directly. Left, right and
 * statement expressions differ in the elements they accept. Text output converts robot units to
 * user units, while evaluation stays in robot units.
 */
#include "ExpressAnalysis.h"

#include <cmath>
#include <iomanip>

#include "ParamFactory.h"
#include "QzvCoordinate.h"

namespace qzv {

// ---------------------------------------------------------------------------
// Entry types
// ---------------------------------------------------------------------------

ParamType _GetEltDataType(const ParamType& type) {
  switch (type) {
    case ParamType::VEC_3d:
    case ParamType::VEC_4d:
    case ParamType::VEC_6d:
    case ParamType::VEC_7d:
    case ParamType::POSE:
    case ParamType::COORD: return ParamType::DOUBLE;
    case ParamType::VEC_6i:
    case ParamType::VEC_2i: return ParamType::INT;
    // The elements of a TYPE array are TYPE values here.
    case ParamType::ARRAY_TYPE: return ParamType::TYPE;
    // arrayElementKind gives back its argument for a type that is not an array, so a differing
    // answer is the element type. A type without elements is reported and returned unchanged, so
    // callers get a type in any case and no separate error status.
    default:
      if (detail::arrayElementKind(type) != type) return detail::arrayElementKind(type);
      break;
  }
  _QZV_ERROR(QZV_FAULT, " The type: {} does not support getEltDataType", paramTypeText(type));
  return type;
}

// ---------------------------------------------------------------------------
// Texts of the elements
// ---------------------------------------------------------------------------

namespace {

// Factor from robot units to display units: lengths and their time derivatives go from metres to
// millimetres, angles from radians to degrees. So 0.25 m is shown as 250 and 0.5 rad as about
// 28.648. Units not listed keep their number.
double userFactor(QzvUnit unit) {
  switch (unit) {
    case QzvUnit::m:
    case QzvUnit::m_s:
    case QzvUnit::m_s2:
    case QzvUnit::m_s3: return 1000.0;
    case QzvUnit::rad:
    case QzvUnit::rad_s:
    case QzvUnit::rad_s2: return 57.29577951308232;
    default: return 1.0;
  }
}

// Leaves a blank after the last element too, so the vectors of an array can be written one after
// another and still read as one flat list of separated numbers.
template <typename V>
void writeScaled(std::stringstream& ss, const V& v, double factor) {
  for (int i = 0; i < v.size(); ++i) ss << v[i] * factor << ' ';
}

// x y z in mm and the rotations about X, Y and Z in degrees, fixed with three
// decimals; separated by blanks, with a blank after the last one when asked.
void writePose(std::stringstream& ss, const QzvFrame& pose, bool trailingBlank) {
  // The Euler angles are refreshed on a copy, which leaves the caller's frame untouched.
  // getUserEulerAngleZYX is read only after that update and holds the Z rotation first, hence the
  // reversed indices 2, 1, 0 below.
  QzvFrame f = pose;
  f.updateUserEulerAngle();
  const Eigen::Vector3d zyx = f.getUserEulerAngleZYX();
  double v[6] = {f.m_pos.x() * 1000.0, f.m_pos.y() * 1000.0, f.m_pos.z() * 1000.0, zyx[2], zyx[1], zyx[0]};
  // Only the angles are cleaned of rounding noise: without this, -1e-9 would be printed as -0.000.
  for (int i = 3; i < 6; ++i) {
    if (std::abs(v[i]) <= 1e-6) v[i] = 0.0;
  }
  // These settings stay on the stream after the call and replace the nine digits that
  // _ConvertDataSStrRobotToUser sets at its start.
  ss << std::fixed << std::setprecision(3);
  for (int i = 0; i < 6; ++i) {
    ss << v[i];
    if (i < 5 || trailingBlank) ss << ' ';
  }
}

// The text ends with the reference name and no blank, so a caller that writes several coordinates
// has to add the separator itself.
void writeCoord(std::stringstream& ss, const QzvCoordinate& c) {
  writePose(ss, c.frame, true);
  ss << coordTypeText(c.coordType) << ' ' << c.coordRef;
}

template <typename T>
bool read(const ParamBase* p, T* out) {
  return p->getData(out) == QZV_OK;
}

// The value of param (robot units, held in `unit`) written in user units.
std::stringstream _ConvertDataSStrRobotToUser(const ParamBase* param, const QzvUnit& unit) {
  // A null parameter or one without data gives an empty text, not an error. The factor applies to
  // doubles and their vectors, with one factor for all elements of a vector; poses and coordinates
  // ignore the unit and are written in millimetres and degrees.
  std::stringstream ss;
  ss << std::setprecision(9);
  if (param == nullptr || !param->m_hasData) return ss;
  const double k = userFactor(unit);
  switch (param->m_type) {
    case ParamType::VEC_3d: {
      ParamVector3d v;
      if (read(param, &v)) writeScaled(ss, v, k);
      break;
    }
    case ParamType::VEC_4d: {
      ParamVector4d v;
      if (read(param, &v)) writeScaled(ss, v, k);
      break;
    }
    case ParamType::VEC_6d: {
      ParamVector6d v;
      if (read(param, &v)) writeScaled(ss, v, k);
      break;
    }
    case ParamType::VEC_7d: {
      ParamVector7d v;
      if (read(param, &v)) writeScaled(ss, v, k);
      break;
    }
    case ParamType::DOUBLE: {
      double v = 0.0;
      if (read(param, &v)) ss << v * k;
      break;
    }
    case ParamType::ARRAY_VEC_3d: {
      std::vector<ParamVector3d> v;
      if (read(param, &v)) for (const auto& e : v) writeScaled(ss, e, k);
      break;
    }
    case ParamType::ARRAY_VEC_4d: {
      std::vector<ParamVector4d> v;
      if (read(param, &v)) for (const auto& e : v) writeScaled(ss, e, k);
      break;
    }
    case ParamType::ARRAY_VEC_6d: {
      std::vector<ParamVector6d> v;
      if (read(param, &v)) for (const auto& e : v) writeScaled(ss, e, k);
      break;
    }
    case ParamType::ARRAY_VEC_7d: {
      std::vector<ParamVector7d> v;
      if (read(param, &v)) for (const auto& e : v) writeScaled(ss, e, k);
      break;
    }
    case ParamType::ARRAY_DOUBLE: {
      std::vector<double> v;
      if (read(param, &v)) for (double e : v) ss << e * k << ' ';
      break;
    }
    case ParamType::POSE: {
      QzvFrame f;
      if (read(param, &f)) writePose(ss, f, false);
      break;
    }
    case ParamType::COORD: {
      QzvCoordinate c;
      if (read(param, &c)) writeCoord(ss, c);
      break;
    }
    case ParamType::ARRAY_POSE: {
      std::vector<QzvFrame> v;
      if (read(param, &v)) for (const auto& f : v) writePose(ss, f, true);
      break;
    }
    case ParamType::ARRAY_COORD: {
      std::vector<QzvCoordinate> v;
      if (read(param, &v)) {
        for (const auto& c : v) {
          writeCoord(ss, c);
          ss << ' ';
        }
      }
      break;
    }
    // Kinds without a case of their own, such as INT, write themselves, and the unit factor is not
    // applied to them.
    default:
      // A value that cannot be written leaves the text empty, as for the kinds above;
      // the parameter has reported why.
      (void)param->getStreamData(&ss);
      break;
  }
  return ss;
}

// Gives null for a position beyond the list as well as for an empty entry, so the text functions
// can also describe an element whose arguments are incomplete.
const ExpEltParam* argAt(const ExpEltList& args, std::size_t i) {
  return i < args.size() ? args[i].get() : nullptr;
}

std::string arrayName(const ExpEltParam& e) {
  const ExpEltParam* a = argAt(e.m_args, 0);
  return a != nullptr ? a->m_param.m_name : std::string();
}

std::string indexText(const ExpEltParam& e) {
  const ExpEltParam* a = argAt(e.m_args, 1);
  if (a == nullptr) return std::string();
  // A variable index is shown by its name and a constant one by its value. An INT constant that
  // holds no data shows as 0, while a constant without a value object shows as none.
  if (a->m_type != ExpEltType::CONST) return a->m_param.m_name;
  const ParamBase* d = a->m_param.m_data.get();
  if (d == nullptr) return "none";
  if (d->m_type == ParamType::INT) {
    int i = 0;
    if (d->m_hasData && !read(d, &i)) return "none";
    return std::to_string(i);
  }
  // An index constant of another kind shows as its own text.
  std::stringstream ss;
  if (d->m_hasData && d->getStreamData(&ss) != QZV_OK) return "none";
  return ss.str();
}

}  // namespace

std::string ExpEltParam::toStr() const { return m_param.m_name; }

// Two empty cases differ here: no value object gives "none", a value object that holds no data
// gives an empty text.
std::string ConstParam::toStr() const {
  if (!m_param.m_data) return "none";
  return _ConvertDataSStrRobotToUser(m_param.m_data.get(), m_param.m_unit).str();
}

std::string FunSetParam::toStr() const { return arrayName(*this) + "[" + indexText(*this) + "]"; }
std::string FunGetParam::toStr() const { return arrayName(*this) + "[" + indexText(*this) + "]"; }
std::string FunRemoveParam::toStr() const { return arrayName(*this) + ".remove(" + indexText(*this) + ")"; }
// CLEAR carries the array in its own parameter record, whereas the other array functions carry it
// as argument 0. SingleExpress::runReversePoland makes the same distinction.
std::string FunClearParam::toStr() const { return m_param.m_name + ".clear()"; }

std::string FunInsertParam::toStr() const {
  std::string value;
  // The arguments are array, index and value in this order. A constant value is converted with the
  // unit of the insert element itself, not with the unit of the constant.
  if (const ExpEltParam* v = argAt(m_args, 2)) {
    if (v->m_type == ExpEltType::CONST) {
      value = _ConvertDataSStrRobotToUser(v->m_param.m_data.get(), m_param.m_unit).str();
    } else if (v->m_type == ExpEltType::VAR) {
      value = v->m_param.m_name;
    }
  }
  return arrayName(*this) + ".insert(" + indexText(*this) + ", " + value + ")";
}

// Gives null, after a report, for a type without an element class, so the result has to be checked
// before use.
std::shared_ptr<ExpEltParam> ExpEltFactory::createExpElt(const ExpEltType& type) {
  switch (type) {
    case ExpEltType::VAR: return std::make_shared<VarParam>();
    case ExpEltType::CONST: return std::make_shared<ConstParam>();
    case ExpEltType::LEFT_BRACKET: return std::make_shared<LeftBRACKET>();
    case ExpEltType::RIGHT_BRACKET: return std::make_shared<RightBRACKET>();
    case ExpEltType::ADD: return std::make_shared<OptAddParam>();
    case ExpEltType::SUB: return std::make_shared<OptSubParam>();
    case ExpEltType::MUL: return std::make_shared<OptXParam>();
    case ExpEltType::DIV: return std::make_shared<OptDivisionParam>();
    case ExpEltType::SET: return std::make_shared<FunSetParam>();
    case ExpEltType::GET: return std::make_shared<FunGetParam>();
    case ExpEltType::INSERT: return std::make_shared<FunInsertParam>();
    case ExpEltType::REMOVE: return std::make_shared<FunRemoveParam>();
    case ExpEltType::CLEAR: return std::make_shared<FunClearParam>();
    default: break;
  }
  _QZV_ERROR(QZV_FAULT, "cannot create the expression element of type [{}]", static_cast<int>(type));
  return nullptr;
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

namespace {

bool isOperator(ExpEltType t) {
  return t == ExpEltType::ADD || t == ExpEltType::SUB || t == ExpEltType::MUL || t == ExpEltType::DIV;
}

// Null entries are printed as "null" because show can also be called for a list that init has
// rejected on account of one.
std::string joinTexts(const ExpEltList& list) {
  std::string out;
  for (const auto& e : list) {
    out += e ? e->toStr() : std::string("null");
    out += "  ";
  }
  return out;
}

std::string typeTextOrNone(ParamType t) { return isValidParamType(t) ? paramTypeText(t) : std::string("none"); }

// Takes ownership of value: the new constant holds it from here on, so the caller must not delete
// it. Only type and value are set.
std::shared_ptr<ExpEltParam> makeConst(ParamType type, ParamBase* value) {
  auto c = std::make_shared<ConstParam>();
  c->m_param.m_type = type;
  c->m_param.m_data.reset(value);
  return c;
}

}  // namespace

// kind selects what a run does: 1 passes the first element on as an assignment target without
// evaluating it, other values evaluate the list, and only 2 adds the type check of tryRun.
Express::Express(const ParamPool* pool, int kind) : m_pool(pool), m_kind(kind) {
  if (pool == nullptr) _QzvAssertHandler("pool != nullptr", __FILE__, "Express", __LINE__);
}

// Has to come before a run, and may be called again with another list: the old postfix order and
// result are dropped first. The list shares its elements with the caller, so they are not
// duplicated.
QzvSt Express::init(const ExpEltList& elements) {
  m_infix = elements;
  m_postfix.clear();
  m_converted = false;
  m_assignOut.reset();
  // No element is pushed more often than it occurs in the list, so this capacity suffices for the
  // conversion and both stacks, and later runs do not have to grow them.
  m_postfix.reserve(m_infix.size());
  m_opStack.reserve(m_infix.size());
  m_evalStack.reserve(m_infix.size());
  std::string msg;
  m_valid = validInfixExp(msg);
  _QZV_INFO("--- EXP IS {}", m_valid);
  if (!m_valid) return _QZV_ERROR(QZV_FAULT, "invalid expression: {:s}", msg);
  return QZV_OK;
}

void Express::show() const {
  _QZV_INFO("--- infix express is --- {}", joinTexts(m_infix));
  _QZV_INFO("--- suffix express is --- {}", joinTexts(m_postfix));
}

// Checks that the arguments which the runs index directly exist and are not null. Arguments beyond
// the needed number are ignored, and CLEAR passes like any non-function, since it needs none.
bool Express::functionArgsOk(const ExpEltParam& elt, std::string& msg) {
  std::size_t need = 0;
  switch (elt.m_type) {
    case ExpEltType::SET:
    case ExpEltType::GET:
    case ExpEltType::REMOVE: need = 2; break;
    case ExpEltType::INSERT: need = 3; break;
    default: return true;
  }
  if (elt.m_args.size() < need) {
    msg = "the function " + std::string(ExpEltTypeName[static_cast<std::size_t>(elt.m_type)]) + " needs " +
          std::to_string(need) + " arguments";
    return false;
  }
  for (std::size_t i = 0; i < need; ++i) {
    if (!elt.m_args[i]) {
      msg = "argument " + std::to_string(i) + " of the function " +
            std::string(ExpEltTypeName[static_cast<std::size_t>(elt.m_type)]) + " is missing";
      return false;
    }
  }
  return true;
}

// Works in two passes. The first checks neighbouring elements and the totals, the second walks the
// list again for order and nesting. An empty list fails here without a message.
bool Express::validInfixExp(std::string& msg) {
  if (m_infix.empty()) return false;
  int operators = 0, operands = 0, depth = 0;
  bool operandFlag = false, openFlag = false, closeFlag = false;
  for (const auto& e : m_infix) {
    if (!e) {
      msg = "elt param is nullptr";
      return false;
    }
    const ExpEltType t = e->m_type;
    if (isOperator(t)) {
      if (openFlag) {
        msg = "After ( should be the variable";
        return false;
      }
      ++operators;
      closeFlag = false;
      operandFlag = false;
    } else if (t == ExpEltType::LEFT_BRACKET) {
      // operandFlag survives a closing bracket, so this also rejects ") (" and not just an operand
      // directly before the bracket.
      if (operandFlag) {
        msg = "Missing operator before (";
        return false;
      }
      ++depth;
      openFlag = true;
    } else if (t == ExpEltType::RIGHT_BRACKET) {
      // An operator resets operandFlag, so "( a + )" is stopped here, and so is an empty pair of
      // brackets at the start or after an operator.
      if (!operandFlag) {
        msg = "Extra operator before )";
        return false;
      }
      --depth;
      closeFlag = true;
    } else {
      if (closeFlag) {
        msg = "Invalid variable after )";
        return false;
      }
      ++operands;
      openFlag = false;
      operandFlag = true;
    }
  }
  if (depth != 0) {
    msg = "Extra brackets";
    return false;
  }
  // Each operator takes two operands, so n operators need n + 1 operands. A sign in front of a
  // value therefore cannot be written as an operator: "- a" counts one operator and one operand
  // and fails.
  if (operands != operators + 1) {
    msg = "The number of operators and variables are inconsistent";
    return false;
  }
  // Lists that pass the counts above can still not be evaluated: a ")" before
  // its "(", or operators and operands that do not alternate.
  depth = 0;
  // Starts with an operand expected and alternates from there. "a b +" has correct totals but
  // fails at b, and "a ) + ( b" has balanced brackets but fails when depth reaches -1.
  bool expectOperand = true;
  for (const auto& e : m_infix) {
    const ExpEltType t = e->m_type;
    if (isOperator(t)) {
      if (expectOperand) {
        msg = "Operator " + e->toStr() + " has no left operand";
        return false;
      }
      expectOperand = true;
    } else if (t == ExpEltType::LEFT_BRACKET) {
      ++depth;
    } else if (t == ExpEltType::RIGHT_BRACKET) {
      if (--depth < 0) {
        msg = "A ) closes no (";
        return false;
      }
    } else {
      if (!expectOperand) {
        msg = "Missing operator before " + e->toStr();
        return false;
      }
      expectOperand = false;
    }
  }
  return true;
}

// Reorders the list with an operator stack: operands go straight to the output, operators wait
// until one of equal or lower precedence, a closing bracket or the end releases them. "2 * ( 3 + 4
// ) - 5" becomes "2 3 4 + * 5 -". Brackets do not reach the output.
QzvSt Express::convertReversePoland() {
  if (!m_valid) return _QZV_ERROR(QZV_FAULT, "infixExp is invalid");
  m_postfix.clear();
  m_opStack.clear();
  for (const auto& e : m_infix) {
    switch (e->m_type) {
      case ExpEltType::ADD:
      case ExpEltType::SUB:
        // Everything back to the nearest open bracket binds at least as tightly and comes first,
        // which keeps equal operators left to right: "9 - 4 + 2" becomes "9 4 - 2 +", giving 7 and
        // not 3.
        while (!m_opStack.empty() && m_opStack.back()->m_type != ExpEltType::LEFT_BRACKET) {
          m_postfix.push_back(m_opStack.back());
          m_opStack.pop_back();
        }
        m_opStack.push_back(e);
        break;
      case ExpEltType::MUL:
      case ExpEltType::DIV:
        // One pop is enough. Because of this step two of these operators never lie directly on
        // each other in the stack, so what remains below is a plus, a minus, a bracket or nothing.
        // "8 / 4 * 2" becomes "8 4 / 2 *", giving 4 and not 1.
        if (!m_opStack.empty() &&
            (m_opStack.back()->m_type == ExpEltType::MUL || m_opStack.back()->m_type == ExpEltType::DIV)) {
          m_postfix.push_back(m_opStack.back());
          m_opStack.pop_back();
        }
        m_opStack.push_back(e);
        break;
      case ExpEltType::LEFT_BRACKET: m_opStack.push_back(e); break;
      case ExpEltType::RIGHT_BRACKET:
        while (!m_opStack.empty() && m_opStack.back()->m_type != ExpEltType::LEFT_BRACKET) {
          m_postfix.push_back(m_opStack.back());
          m_opStack.pop_back();
        }
        if (m_opStack.empty()) {
          m_postfix.clear();
          return _QZV_ERROR(QZV_FAULT, "a ) closes no ( in the expression");
        }
        // Drops the matching open bracket, on which the loop above has stopped.
        m_opStack.pop_back();
        break;
      // Variables, constants and functions are all single operands here. The arguments of a
      // function stay inside its element and are not part of the list.
      default: m_postfix.push_back(e); break;
    }
  }
  while (!m_opStack.empty()) {
    if (m_opStack.back()->m_type == ExpEltType::LEFT_BRACKET) {
      m_postfix.clear();
      m_opStack.clear();
      return _QZV_ERROR(QZV_FAULT, "a ( is never closed in the expression");
    }
    m_postfix.push_back(m_opStack.back());
    m_opStack.pop_back();
  }
  m_converted = true;
  return QZV_OK;
}

// Converts on the first call after init and returns at once later, so repeated runs pay for the
// conversion only once. init resets m_converted.
QzvSt Express::normalCheckBeforeRun() {
  if (!m_valid) return _QZV_ERROR(QZV_FAULT, "infixExp is invalid");
  if (m_converted) return QZV_OK;
  if (convertReversePoland() != QZV_OK || !m_converted) return _QZV_ERROR(QZV_FAULT, "convert is error");
  return QZV_OK;
}

// The returned pointer is borrowed: a constant's value belongs to its element, a variable's comes
// from the pool at the time of the call. Null is returned only after a report.
const ParamBase* Express::valueOf(const ExpEltParam& elt) const {
  if (elt.m_type == ExpEltType::CONST) {
    if (!elt.m_param.m_data) {
      _QZV_ERROR(QZV_FAULT, "the constant [{:s}] has no value", elt.m_param.m_name);
      return nullptr;
    }
    return elt.m_param.m_data.get();
  }
  const ParamBase* p = m_pool->getParams(elt.m_param);
  if (p == nullptr) _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", elt.m_param.m_name);
  return p;
}

// Reduces the postfix list to one element and leaves it in m_assignOut. Only success changes
// m_assignOut; after an error it still holds what an earlier run since init left there, so the
// status has to be checked first.
QzvSt Express::runReversePoland() {
  QzvSt st = normalCheckBeforeRun();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_kind == 1) {
    if (m_postfix.empty()) return _QZV_ERROR(QZV_FAULT, "the expression is empty");
    m_assignOut = m_postfix.front();
    return QZV_OK;
  }
  m_evalStack.clear();
  for (const auto& e : m_postfix) {
    const ExpEltType t = e->m_type;
    // A variable goes onto the stack as its element and is looked up only when an operator needs
    // it. An expression of a single variable therefore yields the variable element itself, and no
    // value is computed.
    if (t == ExpEltType::VAR || t == ExpEltType::CONST) {
      m_evalStack.push_back(e);
    } else if (isOperator(t)) {
      if (m_evalStack.size() < 2) {
        m_evalStack.clear();
        return _QZV_ERROR(QZV_FAULT, "the operator {:s} lacks an operand", e->toStr());
      }
      // The right operand was pushed last and comes off first. Both elements are held in local
      // pointers because lv and rv may point into intermediate constants, which would otherwise be
      // destroyed by the pop.
      const std::shared_ptr<ExpEltParam> right = std::move(m_evalStack.back());
      m_evalStack.pop_back();
      const std::shared_ptr<ExpEltParam> left = std::move(m_evalStack.back());
      m_evalStack.pop_back();
      const ParamBase* lv = valueOf(*left);
      const ParamBase* rv = valueOf(*right);
      if (lv == nullptr || rv == nullptr) {
        m_evalStack.clear();
        return _QZV_ERROR(QZV_FAULT);
      }
      // "+" and "*" are computed by the right operand with the left one as
      // argument, "-" and "/" by the left operand with the right one.
      const bool byRight = t == ExpEltType::ADD || t == ExpEltType::MUL;
      // The result has the declared type of the operand that computes it: a DOUBLE divided by an
      // INT gives a DOUBLE.
      const ParamType resultType = byRight ? right->m_param.m_type : left->m_param.m_type;
      ParamBase* result = ParamFactory::getInstance().createParam(resultType);
      if (result == nullptr) {
        m_evalStack.clear();
        return _QZV_ERROR(QZV_FAULT);
      }
      switch (t) {
        case ExpEltType::ADD: st = rv->add(lv, result); break;
        case ExpEltType::SUB: st = lv->subtract(rv, result); break;
        case ExpEltType::MUL: st = rv->multiply(lv, result); break;
        default: st = lv->divide(rv, result); break;
      }
      // Until makeConst takes it over, the raw result belongs to this function, so it has to be
      // deleted on failure.
      if (st != QZV_OK) {
        delete result;
        m_evalStack.clear();
        return _QZV_ERROR(st);
      }
      m_evalStack.push_back(makeConst(resultType, result));
    } else if (t == ExpEltType::GET) {
      std::string msg;
      if (!functionArgsOk(*e, msg)) {
        m_evalStack.clear();
        return _QZV_ERROR(QZV_FAULT, "{:s}", msg);
      }
      // The array is always looked up in the pool, while the index may be a constant or a
      // variable.
      const ParamBase* arr = m_pool->getParams(e->m_args[0]->m_param);
      if (arr == nullptr) {
        m_evalStack.clear();
        return _QZV_ERROR(QZV_FAULT, "cannot find the array [{:s}]", e->m_args[0]->m_param.m_name);
      }
      const ParamBase* index = valueOf(*e->m_args[1]);
      if (index == nullptr) {
        m_evalStack.clear();
        return _QZV_ERROR(QZV_FAULT);
      }
      // The type follows from the declared type of the array argument, so an element of a VEC_3d
      // is read into a DOUBLE and one of a VEC_6i into an INT.
      const ParamType resultType = _GetEltDataType(e->m_args[0]->m_param.m_type);
      ParamBase* result = ParamFactory::getInstance().createParam(resultType);
      if (result == nullptr) {
        m_evalStack.clear();
        return _QZV_ERROR(QZV_FAULT);
      }
      st = arr->getElt(index, result);
      if (st != QZV_OK) {
        delete result;
        m_evalStack.clear();
        return _QZV_ERROR(st);
      }
      m_evalStack.push_back(makeConst(resultType, result));
    } else {
      m_evalStack.clear();
      return _QZV_ERROR(QZV_FAULT, "the bad case");
    }
  }
  if (m_evalStack.size() != 1) {
    const std::size_t n = m_evalStack.size();
    m_evalStack.clear();
    return _QZV_ERROR(QZV_FAULT, "the expression leaves {} values instead of one", n);
  }
  // Moves the last element out, so m_assignOut keeps it alive after the stack is cleared.
  m_assignOut = std::move(m_evalStack.back());
  m_evalStack.clear();
  return QZV_OK;
}

// Checks an expression without computing it: for kind 2 it repeats the run with declared types on
// the stack in place of values, and the pool is not read. Other kinds are done once the list is
// valid and converted.
QzvSt Express::tryRun(std::string& msg) {
  // Called only to fill msg with the reason. The decision itself rests on the validity that init
  // stored, which normalCheckBeforeRun reads.
  validInfixExp(msg);
  QzvSt st = normalCheckBeforeRun();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_kind != 2) {
    _QZV_INFO("--- try run is ok ---");
    return QZV_OK;
  }
  std::vector<ParamType> stack;
  stack.reserve(m_postfix.size());
  // Puts the text into msg for the caller, reports it and hands back the error status, so each
  // check can end in one return.
  auto fail = [&msg](std::string text) {
    msg = std::move(text);
    return _QZV_ERROR(QZV_FAULT, "{:s}", msg);
  };
  for (const auto& e : m_postfix) {
    const ExpEltType t = e->m_type;
    if (t == ExpEltType::VAR || t == ExpEltType::CONST) {
      stack.push_back(e->m_param.m_type);
    } else if (isOperator(t)) {
      if (stack.size() < 2) return fail("the operator " + e->toStr() + " lacks an operand");
      const ParamType r = stack.back();
      stack.pop_back();
      const ParamType l = stack.back();
      stack.pop_back();
      if (t == ExpEltType::DIV) {
        // Not symmetric: DOUBLE / INT is accepted and yields a DOUBLE, INT / DOUBLE is refused.
        const bool ok = (l == ParamType::DOUBLE && (r == ParamType::DOUBLE || r == ParamType::INT)) ||
                        (l == ParamType::INT && r == ParamType::INT);
        if (!ok) return fail("a/b need d/d or d/i");
        stack.push_back(l);
      } else {
        // Stricter than division: even a DOUBLE plus an INT is refused. Since both types are
        // equal, it does not matter that a run takes the result type from the right operand for
        // plus and times.
        if (l != r) return fail("+ - * need same type");
        switch (l) {
          case ParamType::VEC_3d:
          case ParamType::VEC_4d:
          case ParamType::VEC_6d:
          case ParamType::VEC_6i:
          case ParamType::VEC_7d:
          case ParamType::POSE:
          case ParamType::DOUBLE:
          case ParamType::INT:
          case ParamType::COORD: break;
          default: return fail("the error type: " + typeTextOrNone(l));
        }
        stack.push_back(l);
      }
    } else if (t == ExpEltType::GET) {
      std::string argMsg;
      if (!functionArgsOk(*e, argMsg)) return fail(argMsg);
      stack.push_back(_GetEltDataType(e->m_args[0]->m_param.m_type));
    } else {
      return fail("the bad case");
    }
  }
  if (stack.size() != 1) return fail("the expression does not reduce to one value");
  _QZV_INFO("--- try run is ok ---");
  return QZV_OK;
}

// ---- Left side ----

bool LeftExpress::eltCheck(const std::shared_ptr<ExpEltParam>& elt, std::string& msg) {
  if (!elt) {
    msg = "elt param is nullptr";
    return false;
  }
  // A target is either an array element or a whole variable, and the variable must be a plan or a
  // global one. Variables of other categories are refused.
  const bool ok = elt->m_type == ExpEltType::SET ||
                  (elt->m_type == ExpEltType::VAR && (elt->m_param.m_category == ParamCategory::PLAN_VAR ||
                                                      elt->m_param.m_category == ParamCategory::GLOBAL_VAR));
  if (!ok) {
    msg = "the left exp elt type error";
    return false;
  }
  return functionArgsOk(*elt, msg);
}

bool LeftExpress::validInfixExp(std::string& msg) {
  // The single allowed element is also the first of the postfix list, which is the one a run of
  // kind 1 passes on.
  if (m_infix.size() != 1) {
    msg = "the left exp size is not 1";
    return false;
  }
  return eltCheck(m_infix.front(), msg);
}

// ---- Right side ----

bool RightExpress::eltCheck(const std::shared_ptr<ExpEltParam>& elt, std::string& msg) {
  if (!elt) {
    msg = "elt param is nullptr";
    return false;
  }
  // The accepted kinds are those that the base evaluation can process, plus the brackets that the
  // conversion removes. Functions that change an array are refused inside a value.
  switch (elt->m_type) {
    case ExpEltType::VAR:
    case ExpEltType::CONST:
    case ExpEltType::LEFT_BRACKET:
    case ExpEltType::RIGHT_BRACKET:
    case ExpEltType::ADD:
    case ExpEltType::SUB:
    case ExpEltType::MUL:
    case ExpEltType::DIV:
    case ExpEltType::GET: return functionArgsOk(*elt, msg);
    default: break;
  }
  msg = "the right exp elt type error";
  return false;
}

bool RightExpress::validInfixExp(std::string& msg) {
  if (m_infix.empty()) {
    msg = "the right exp size is 0";
    return false;
  }
  for (const auto& e : m_infix) {
    if (!eltCheck(e, msg)) return false;
  }
  // The order rules of the base class follow once each element has passed on its own, so null
  // entries are already excluded.
  return Express::validInfixExp(msg);
}

// ---- Statement ----

bool SingleExpress::eltCheck(const std::shared_ptr<ExpEltParam>& elt, std::string& msg) {
  if (!elt) {
    msg = "elt param is nullptr";
    return false;
  }
  if (elt->m_type != ExpEltType::INSERT && elt->m_type != ExpEltType::REMOVE && elt->m_type != ExpEltType::CLEAR) {
    msg = "the single exp elt type error";
    return false;
  }
  return functionArgsOk(*elt, msg);
}

bool SingleExpress::validInfixExp(std::string& msg) {
  if (m_infix.size() != 1) {
    msg = "the single exp size is not 1";
    return false;
  }
  return eltCheck(m_infix.front(), msg);
}

// Replaces the stack evaluation: the one function element is applied to its array, and m_assignOut
// is not set.
QzvSt SingleExpress::runReversePoland() {
  QzvSt st = normalCheckBeforeRun();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_postfix.empty()) return _QZV_ERROR(QZV_FAULT, "the expression is empty");
  const ExpEltParam& e = *m_postfix.front();
  std::string msg;
  if (!functionArgsOk(e, msg)) return _QZV_ERROR(QZV_FAULT, "{:s}", msg);
  // Must come before arrayRef is formed. functionArgsOk also passes kinds that need no arguments,
  // and for those m_args[0] might not exist.
  if (e.m_type != ExpEltType::REMOVE && e.m_type != ExpEltType::INSERT && e.m_type != ExpEltType::CLEAR) {
    return _QZV_ERROR(QZV_FAULT, "the bad case");
  }
  const ParamConfig& arrayRef = e.m_type == ExpEltType::CLEAR ? e.m_param : e.m_args[0]->m_param;
  auto writable = [&]() -> ParamBase* {
    ParamBase* arr = m_pool->getWritableParams(arrayRef);
    if (arr == nullptr) _QZV_ERROR(QZV_FAULT, "cannot find the array [{:s}]", arrayRef.m_name);
    return arr;
  };
  // Index and value are the arguments' own constant values.
  auto constant = [](const ExpEltParam& arg) -> const ParamBase* {
    if (!arg.m_param.m_data) _QZV_ERROR(QZV_FAULT, "the argument [{:s}] has no value", arg.m_param.m_name);
    return arg.m_param.m_data.get();
  };
  switch (e.m_type) {
    case ExpEltType::REMOVE: {
      ParamBase* arr = writable();
      const ParamBase* index = constant(*e.m_args[1]);
      // Both lookups are made before this test, so a missing array and a missing index are each
      // reported in the same run, and the array is changed only when both are there.
      if (arr == nullptr || index == nullptr) return _QZV_ERROR(QZV_FAULT);
      st = arr->removeElt(index);
      break;
    }
    case ExpEltType::INSERT: {
      ParamBase* arr = writable();
      const ParamBase* index = constant(*e.m_args[1]);
      const ParamBase* value = constant(*e.m_args[2]);
      if (arr == nullptr || index == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT);
      st = arr->insertElt(index, value);
      break;
    }
    case ExpEltType::CLEAR: {
      ParamBase* arr = writable();
      if (arr == nullptr) return _QZV_ERROR(QZV_FAULT);
      st = arr->clearElt();
      break;
    }
    default: return _QZV_ERROR(QZV_FAULT, "the bad case");
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
