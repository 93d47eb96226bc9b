#pragma once
// What the domain files of the operator service share (private to the
// service's sources): the reply helpers, the hand-over of work to the control
// thread, and the texts and small conversions more than one domain uses.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CQzvDatabase.h"
#include "CRobot.h"
#include "CommUISyncgRPCServiceImpl.h"
#include "ParamArray.h"
#include "ParamArrayCoord.h"
#include "ParamArrayPose.h"
#include "ParamArrayVec.h"
#include "ParamCoord.h"
#include "ParamFactory.h"
#include "ParamPose.h"
#include "ParamSet.h"
#include "QzvNameTables.h"

namespace qzv::operator_service {

inline constexpr char k_noError[] = "no error";
inline constexpr char k_writeCfgFailed[] = "failed to write robot config params";
inline constexpr char k_notInitialized[] = "robot data has not been initialized yet";
inline constexpr char k_cycleSilent[] = "the control cycle did not answer";

// ---- names --------------------------------------------------------------------------------------
/// Longest name a request may carry where the service reads one (a plan, a
/// tool): what a name may be in the plan and configuration files and in a
/// request to the control cycle.
inline constexpr std::size_t k_maxNameBytes = CPtSystem::k_requestTextMax;

/// Why the name of `what` is refused, empty when its length is fine.
inline std::string nameTooLong(const char* what, const std::string& name) {
  if (name.size() <= k_maxNameBytes) return std::string();
  return std::string(what) + " too long: " + std::to_string(name.size()) + " bytes, at most " +
         std::to_string(k_maxNameBytes);
}

// ---- replies ------------------------------------------------------------------------------------
// The replies carry a result (bool, or an int32 where 1 is success) and most
// of them a message, named error_message or error_msg; the helpers fill
// either kind.

/// Sets the message of a reply, whichever name its field has.
template <class Reply>
void setMessage(Reply* r, const std::string& text) {
  if constexpr (requires { r->set_error_message(text); }) {
    r->set_error_message(text);
  } else {
    r->set_error_msg(text);
  }
}

/// Result and message; the call itself succeeds (the result says what happened).
template <class Reply>
grpc::Status answer(Reply* r, bool ok, const std::string& message) {
  r->set_result(ok);
  setMessage(r, message);
  return grpc::Status::OK;
}

/// A refusal: result false (0) and why; the call itself succeeds.
template <class Reply>
grpc::Status refuse(Reply* r, const std::string& why) {
  return answer(r, false, why);
}

/// A call that fails with why (CANCELLED); the reply keeps what the handler set (a failed call carries no body).
inline grpc::Status cancelled(const std::string& why) {
  return grpc::Status(grpc::StatusCode::CANCELLED, why);
}

/// A refusal that also fails the call: result false, why in the reply and in the status (CANCELLED).
template <class Reply>
grpc::Status cancel(Reply* r, const std::string& why) {
  (void)answer(r, false, why);
  return cancelled(why);
}

/// The answer to a request the control cycle carried out: "no error", or failedText and its reason.
template <class Reply>
grpc::Status answerCycle(Reply* r, const PtReply& reply, const char* failedText) {
  const bool ok = reply.st == QZV_OK;
  return answer(r, ok, ok ? std::string(k_noError) : failedText + reply.message);
}

/// A refusal of a reply without a message field: result false, and why in the
/// status (the code says what kind of refusal it is). A failed call carries no
/// reply body: the client's reply stays at its defaults, so its result reads false too.
template <class Reply>
grpc::Status refuseInStatus(Reply* r, grpc::StatusCode code, const std::string& why) {
  r->set_result(false);
  return grpc::Status(code, why);
}

/// Result of work that the control thread ran for a handler: a refusal with
/// why when the cycle did not take it (nothing was written) or the work failed.
template <class Reply>
grpc::Status answerRan(Reply* r, bool ran, bool ok, const std::string& why) {
  if (!ran) return refuseInStatus(r, grpc::StatusCode::UNAVAILABLE, std::string(k_cycleSilent) + "; nothing was changed");
  if (!ok) return refuseInStatus(r, grpc::StatusCode::INVALID_ARGUMENT, why);
  r->set_result(true);
  return grpc::Status::OK;
}

// ---- values handed to the cycle --------------------------------------------------------------------

namespace detail {
/// fn.template operator()<P>() with P the parameter class of the kind (the factory's); false for no kind.
template <class Fn>
bool byKind(ParamType type, Fn&& fn) {
  switch (type) {
    case ParamType::VEC_3d: return fn.template operator()<ParamVec3d>();
    case ParamType::VEC_4d: return fn.template operator()<ParamVec4d>();
    case ParamType::VEC_6d: return fn.template operator()<ParamVec6d>();
    case ParamType::VEC_6i: return fn.template operator()<ParamVec6i>();
    case ParamType::VEC_2i: return fn.template operator()<ParamVec2i>();
    case ParamType::VEC_7d: return fn.template operator()<ParamVec7d>();
    case ParamType::POSE: return fn.template operator()<ParamPose>();
    case ParamType::BOOL: return fn.template operator()<ParamBool>();
    case ParamType::DOUBLE: return fn.template operator()<ParamDouble>();
    case ParamType::INT: return fn.template operator()<ParamInt>();
    case ParamType::STRING: return fn.template operator()<ParamString>();
    case ParamType::OBJNAME: return fn.template operator()<ParamObjName>();
    case ParamType::COORD: return fn.template operator()<ParamCoord>();
    case ParamType::TYPE: return fn.template operator()<ParamStringType>();
    case ParamType::FILE: return fn.template operator()<ParamFile>();
    case ParamType::MSG: return fn.template operator()<ParamMsg>();
    case ParamType::ARRAY_VEC_3d: return fn.template operator()<ParamArrayVec3d>();
    case ParamType::ARRAY_VEC_4d: return fn.template operator()<ParamArrayVec4d>();
    case ParamType::ARRAY_VEC_6d: return fn.template operator()<ParamArrayVec6d>();
    case ParamType::ARRAY_VEC_6i: return fn.template operator()<ParamArrayVec6i>();
    case ParamType::ARRAY_VEC_2i: return fn.template operator()<ParamArrayVec2i>();
    case ParamType::ARRAY_VEC_7d: return fn.template operator()<ParamArrayVec7d>();
    case ParamType::ARRAY_POSE: return fn.template operator()<ParamArrayPose>();
    case ParamType::ARRAY_BOOL: return fn.template operator()<ParamArrayBool>();
    case ParamType::ARRAY_DOUBLE: return fn.template operator()<ParamArrayDouble>();
    case ParamType::ARRAY_INT: return fn.template operator()<ParamArrayInt>();
    case ParamType::ARRAY_STRING: return fn.template operator()<ParamArrayString>();
    case ParamType::ARRAY_COORD: return fn.template operator()<ParamArrayCoord>();
    case ParamType::ARRAY_TYPE: return fn.template operator()<ParamArrayType>();
  }
  return false;
}
}  // namespace detail

/// Exchanges the values (and data states) of two parameters of one kind, copying
/// and allocating nothing; false, nothing changed, for different kinds.
inline bool swapValues(ParamBase* a, ParamBase* b) {
  if (a == nullptr || b == nullptr || a->m_type != b->m_type) return false;
  return detail::byKind(a->m_type, [&]<class P>() {
    auto* x = dynamic_cast<P*>(a);
    auto* y = dynamic_cast<P*>(b);
    if (x == nullptr || y == nullptr) return false;
    using std::swap;
    swap(x->m_data, y->m_data);
    swap(x->m_hasData, y->m_hasData);
    return true;
  });
}

/// Copies the value of a parameter of the same kind into into's own storage with
/// no value in between: a text or a list that into has room for is copied without
/// allocating. False, nothing changed, for different kinds or a source without data.
inline bool assignValue(ParamBase* into, const ParamBase* from) {
  if (into == nullptr || from == nullptr || into->m_type != from->m_type || !from->m_hasData) return false;
  return detail::byKind(into->m_type, [&]<class P>() {
    auto* x = dynamic_cast<P*>(into);
    const auto* y = dynamic_cast<const P*>(from);
    if (x == nullptr || y == nullptr) return false;
    if (x != y) x->m_data = y->m_data;
    x->m_hasData = true;
    return true;
  });
}

/// What a copy lacked to take a value without allocating (written on the cycle, read
/// off it): for a text, its length; for a list, its element count and, for a list of
/// texts, its longest text.
struct ValueRoom {
  bool needed = false;
  std::size_t count = 0;
  std::size_t longest = 0;
};

namespace detail {
template <class T>
inline constexpr bool k_ownsText = std::is_same_v<T, std::string> || std::is_same_v<T, QzvCoordinate>;
inline std::string& textOf(std::string& s) { return s; }
inline const std::string& textOf(const std::string& s) { return s; }
inline std::string& textOf(QzvCoordinate& c) { return c.coordRef; }
inline const std::string& textOf(const QzvCoordinate& c) { return c.coordRef; }

/// A value that holds no storage of its own (numbers, fixed-size vectors, poses) always fits.
template <class T>
bool fitsIn(const T&, const T&, ValueRoom*) {
  return true;
}
template <class T>
  requires k_ownsText<T>
bool fitsIn(const T& into, const T& from, ValueRoom* need) {
  if (textOf(from).size() <= textOf(into).capacity()) return true;
  need->count = textOf(from).size();
  return false;
}
/// A list of texts is copied text by text into texts of the same number: one that grows
/// or shrinks would make or free texts.
template <class E, class A>
bool fitsIn(const std::vector<E, A>& into, const std::vector<E, A>& from, ValueRoom* need) {
  bool fits = from.size() <= into.capacity();
  if constexpr (k_ownsText<E>) {
    fits = fits && into.size() == from.size();
    std::size_t longest = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
      longest = std::max(longest, textOf(from[i]).size());
      fits = fits && textOf(from[i]).size() <= textOf(into[i]).capacity();
    }
    need->longest = longest;
  }
  if (!fits) need->count = from.size();
  return fits;
}

/// Off the cycle: room for twice what was lacking, so that a value that grows on takes
/// a few rounds at most.
template <class T>
void makeRoomIn(T&, const ValueRoom&) {}
template <class T>
  requires k_ownsText<T>
void makeRoomIn(T& into, const ValueRoom& need) {
  textOf(into).reserve(2 * need.count);
}
template <class E, class A>
void makeRoomIn(std::vector<E, A>& into, const ValueRoom& need) {
  into.reserve(2 * need.count);
  if constexpr (k_ownsText<E>) {
    into.resize(need.count);
    for (E& e : into) textOf(e).reserve(2 * need.longest);
  }
}
}  // namespace detail

/// On the cycle: copies from's value into into's own storage when it has room for it,
/// allocating and freeing nothing; otherwise *need tells what it lacks (see makeRoom)
/// and nothing changed. False as well, with need->needed false, for different kinds or
/// a source without data.
inline bool copyValueIfRoom(ParamBase* into, const ParamBase* from, ValueRoom* need) {
  *need = ValueRoom{};
  if (into == nullptr || from == nullptr || into->m_type != from->m_type || !from->m_hasData) return false;
  return detail::byKind(into->m_type, [&]<class P>() {
    auto* x = dynamic_cast<P*>(into);
    const auto* y = dynamic_cast<const P*>(from);
    if (x == nullptr || y == nullptr) return false;
    if (x != y) {
      if (!detail::fitsIn(x->m_data, y->m_data, need)) {
        need->needed = true;
        return false;
      }
      x->m_data = y->m_data;
    }
    x->m_hasData = true;
    return true;
  });
}

/// Off the cycle: gives into the room that copyValueIfRoom found lacking (its value is
/// left unspecified until the next copy).
inline void makeRoom(ParamBase* into, const ValueRoom& need) {
  if (into == nullptr || !need.needed) return;
  (void)detail::byKind(into->m_type, [&]<class P>() {
    auto* x = dynamic_cast<P*>(into);
    if (x == nullptr) return false;
    detail::makeRoomIn(x->m_data, need);
    return true;
  });
}

/// A value for one parameter of a set whose names and kinds are fixed after
/// start-up (the UI state, the tool commands), made off the cycle in a parameter
/// of the target's own kind. The cycle swaps it in, copying and allocating
/// nothing; the old value comes back in it and is freed off the cycle.
class PreparedValue {
public:
  /// Off the cycle: the target found by name and the value (of the target's kind) made; false, reported, when
  /// there is no such parameter.
  bool prepare(ParamSet& set, const std::string& name, const void* value) {
    ParamBase* target = set.getParams(name);
    if (target == nullptr) {
      (void)_QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
      return false;
    }
    std::unique_ptr<ParamBase> made(ParamFactory::getInstance().createParam(target->m_type));
    if (made == nullptr || made->setData(value) != QZV_OK) {
      (void)_QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", name);
      return false;
    }
    return prepare(target, std::move(made));
  }
  /// Off the cycle: a value already made for the target; false when its kind is not the target's.
  bool prepare(ParamBase* target, std::unique_ptr<ParamBase> value) {
    if (target == nullptr || value == nullptr || value->m_type != target->m_type) return false;
    m_target = target;
    m_value = std::move(value);
    return true;
  }
  /// On the cycle: puts the value in place; false when nothing was prepared.
  bool swapIn() { return m_target != nullptr && swapValues(m_target, m_value.get()); }
  ParamBase* target() const { return m_target; }

private:
  ParamBase* m_target = nullptr;
  std::unique_ptr<ParamBase> m_value;
};

// ---- small shared conversions -------------------------------------------------------------------

/// A single flag the control cycle reads, written in one store.
template <class T>
void storeFlag(T& target, T value) {
  std::atomic_ref<T>(target).store(value);
}

/// Index of a text in a name table; -1 when it is not there.
template <std::size_t N>
int indexOf(const NameTable<N>& table, const std::string& text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == text) return static_cast<int>(i);
  }
  return -1;
}

/// Name of a parameter type; empty for a value outside the table.
inline std::string paramTypeName(ParamType type) {
  const auto t = static_cast<std::size_t>(type);
  return t < ParamTypeName.size() ? std::string(ParamTypeName[t]) : std::string();
}

}  // namespace qzv::operator_service

namespace qzv {

template <class Fn>
auto CommUISyncgRPCServiceImpl::underCycleLock(Fn&& fn) {
  // What the cycle reads is written (or copied) by the control thread itself:
  // fn runs there at the start of its next cycle while this rpc waits.
  using R = decltype(fn());
  // A result is carried back in place: one that owns storage would be made on the cycle.
  static_assert(std::is_void_v<R> || std::is_trivially_copyable_v<R>, "the cycle returns plain values only");
  CPtSystem* pts = m_robot->getPtSystem();
  if constexpr (std::is_void_v<R>) {
    if (pts == nullptr) return false;
    bool ran = false;
    auto call = [&] {
      fn();
      ran = true;
    };
    (void)pts->runOnCycle(call);  // not taken in time: ran stays false
    return ran;
  } else {
    R result{};
    if (pts == nullptr) return result;
    auto call = [&] { result = fn(); };
    (void)pts->runOnCycle(call);  // not taken in time: the default result
    return result;
  }
}

}  // namespace qzv
