#pragma once
// What the domain files of the operator service share (private to the
// service's sources): the reply helpers, the hand-over of work to the control
// thread, and the texts and small conversions more than one domain uses.
#include <atomic>
#include <string>
#include <type_traits>

#include "CQzvDatabase.h"
#include "CRobot.h"
#include "CommUISyncgRPCServiceImpl.h"
#include "QzvNameTables.h"

namespace qzv::operator_service {

inline constexpr char k_noError[] = "no error";
inline constexpr char k_writeCfgFailed[] = "failed to write robot config params";
inline constexpr char k_notInitialized[] = "robot data has not been initialized yet";
inline constexpr char k_cycleSilent[] = "the control cycle did not answer";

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
