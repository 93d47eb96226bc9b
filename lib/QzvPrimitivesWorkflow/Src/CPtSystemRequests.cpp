// The operator port of the primitive system: the bounded request mailbox that
// other threads post to and the cycle drains (try-lock), the answers its
// waiters watch, the lending of the plans for work off the cycle, and what the
// cycle carries out for each request.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "CPtSystem.h"

namespace qzv {
namespace {

bool isPlanPt(const CPrimitiveBase* pt) { return pt != nullptr && pt->getTypeName() == k_planPtType; }

}  // namespace

// ---------------------------------------------------------------------------
// Operator port
// ---------------------------------------------------------------------------

bool CPtSystem::inFault(const QzvStateSet& states) const {
  if (states.m_systemState == nullptr) return false;
  const SystemState s =
      std::atomic_ref<SystemState>(*const_cast<SystemState*>(states.m_systemState)).load(std::memory_order_acquire);
  return s == SystemState::FAULT;
}

QzvSt CPtSystem::post(PtRequest kind, std::string_view text, std::uint64_t* ticket, PtReply* reply) {
  auto refuse = [reply](std::string message) {
    if (reply != nullptr) {
      reply->st = QZV_FAULT;
      reply->message = std::move(message);
    }
    return QZV_FAULT;
  };
  if (text.size() > k_requestTextMax) return refuse("the name is longer than " + std::to_string(k_requestTextMax) + " characters");
  if (startsMotion(kind) && m_stateSet != nullptr && inFault(*m_stateSet)) {
    return refuse("refused: the robot is in FAULT; clear the fault, then start again");
  }
  std::lock_guard<std::mutex> lock(m_mailMutex);
  for (MailSlot& slot : m_mail) {
    if (slot.state.load(std::memory_order_acquire) != MailSlot::State::Free) continue;
    slot.waited = ticket != nullptr;
    slot.ticket.store(m_nextTicket++, std::memory_order_relaxed);
    slot.kind = kind;
    slot.textLen = text.size();
    std::copy_n(text.data(), text.size(), slot.text.data());
    slot.text[text.size()] = '\0';
    slot.result = QZV_OK;
    slot.message[0] = '\0';
    slot.fn = nullptr;
    slot.ctx = nullptr;
    slot.state.store(MailSlot::State::Posted, std::memory_order_release);
    if (ticket != nullptr) *ticket = slot.ticket.load(std::memory_order_relaxed);
    if (reply != nullptr) {
      reply->st = QZV_OK;
      reply->message = "posted";
    }
    return QZV_OK;
  }
  return refuse("the controller is busy: too many requests are waiting");
}

PtReply CPtSystem::waitFor(std::uint64_t ticket, double timeoutS) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutS);
  // The waiter watches its own slot's state, which the cycle sets to Done after
  // writing the answer; it takes the mailbox lock (the one the cycle try-locks)
  // only to withdraw the request at the time-out. A waited slot is freed by its
  // waiter alone, so the slot found here stays this request's.
  MailSlot* slot = nullptr;
  for (MailSlot& s : m_mail) {
    if (s.state.load(std::memory_order_acquire) != MailSlot::State::Free &&
        s.ticket.load(std::memory_order_relaxed) == ticket && s.waited) {
      slot = &s;
    }
  }
  if (slot == nullptr) return {QZV_FAULT, "no such request"};
  auto taken = [slot] {
    PtReply r{slot->result, std::string(slot->message.data())};
    slot->state.store(MailSlot::State::Free, std::memory_order_release);
    return r;
  };
  for (;;) {
    if (slot->state.load(std::memory_order_acquire) == MailSlot::State::Done) return taken();
    if (std::chrono::steady_clock::now() >= until) {
      std::lock_guard<std::mutex> lock(m_mailMutex);
      if (slot->state.load(std::memory_order_acquire) == MailSlot::State::Done) return taken();
      slot->state.store(MailSlot::State::Free, std::memory_order_release);  // withdrawn: the cycle never sees it
      return {QZV_FAULT, "the control cycle did not take the request in time; nothing was changed"};
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

PtReply CPtSystem::request(PtRequest kind, std::string_view text, double timeoutS) {
  std::uint64_t ticket = 0;
  PtReply reply;
  if (post(kind, text, &ticket, &reply) != QZV_OK) return reply;
  return waitFor(ticket, timeoutS);
}

PtReply CPtSystem::requestCall(QzvSt (*fn)(void*), void* ctx, double timeoutS) {
  std::uint64_t ticket = 0;
  PtReply reply;
  {
    // Posted and completed under the mailbox lock, so the cycle never sees the slot without its function.
    std::lock_guard<std::mutex> lock(m_mailMutex);
    MailSlot* slot = nullptr;
    for (MailSlot& s : m_mail) {
      if (s.state.load(std::memory_order_acquire) == MailSlot::State::Free) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) return {QZV_FAULT, "the controller is busy: too many requests are waiting"};
    slot->waited = true;
    ticket = m_nextTicket++;
    slot->ticket.store(ticket, std::memory_order_relaxed);
    slot->kind = PtRequest::Call;
    slot->textLen = 0;
    slot->text[0] = '\0';
    slot->result = QZV_OK;
    slot->message[0] = '\0';
    slot->fn = fn;
    slot->ctx = ctx;
    slot->state.store(MailSlot::State::Posted, std::memory_order_release);
  }
  return waitFor(ticket, timeoutS);
}

PtReply CPtSystem::lendPlans(double timeoutS) { return request(PtRequest::LendPlans, {}, timeoutS); }

void CPtSystem::returnPlans() { m_plansLent.store(false, std::memory_order_release); }

PtReply CPtSystem::assignPlan(const std::string& name, double timeoutS) {
  CPrimitiveRootPlan* before = m_assignedPlan.load();
  const PtReply lent = lendPlans(timeoutS);
  if (lent.st != QZV_OK) {
    // Not holding (or the plans are out): the cycle assigns the plan as it was
    // prepared when loaded, or refuses it with the reason.
    return request(PtRequest::AssignPlan, name, timeoutS);
  }
  // The plans are ours until returned: the preparation (files read, trajectories
  // planned) runs here, off the cycle.
  PtReply reply{QZV_OK, "assigned the plan [" + name + "]"};
  if (findPlan(name) == nullptr) {
    reply = {QZV_FAULT, "refused: no plan [" + name + "] is loaded"};
  } else if (setAssignedPlan(name) != QZV_OK) {
    reply = {QZV_FAULT, "refused: plan [" + name + "] cannot be prepared"};
  }
  if (reply.st != QZV_OK) m_assignedPlan = before;  // a refusal leaves the assignment as it was
  returnPlans();
  return reply;
}





const CPrimitiveRootPlan* CPtSystem::holdAssignedPlanForReading() {
  if (plansLent()) return nullptr;
  const CPrimitiveRootPlan* plan = m_assignedPlan.load();
  if (plan != nullptr) m_planReaders.fetch_add(1, std::memory_order_acq_rel);
  return plan;
}

void CPtSystem::dropQueuedStarts(const char* why) {
  if (m_ptSeq.empty()) return;
  for (const CPrimitiveBase* pt : m_ptSeq) {
    _QZV_WARNING_UI("dropped the queued start of [{:s}]: {:s}; a start needs a new command", nameOf(pt), why);
  }
  m_ptSeq.clear();
}

QzvSt CPtSystem::serviceRequests(const QzvStateSet& states) {
  drainMailbox(states);
  if (inFault(states)) dropQueuedStarts("the robot is in FAULT");
  if (m_endingMotion) dropQueuedStarts("the program ends");
  publishStatus();
  return QZV_OK;
}

void CPtSystem::drainMailbox(const QzvStateSet& states) {
  std::unique_lock<std::mutex> lock(m_mailMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a poster is copying its request: taken next cycle
  for (;;) {
    MailSlot* next = nullptr;
    // A lend waits while a reader holds the assigned plan (holdAssignedPlanForReading).
    const bool planRead = m_planReaders.load(std::memory_order_acquire) > 0;
    for (MailSlot& s : m_mail) {
      if (s.state.load(std::memory_order_acquire) == MailSlot::State::Posted &&
          !(planRead && s.kind == PtRequest::LendPlans) &&
          (next == nullptr || s.ticket.load(std::memory_order_relaxed) < next->ticket.load(std::memory_order_relaxed))) {
        next = &s;
      }
    }
    if (next == nullptr) return;
    next->result = carryOut(*next, states);
    m_statusDirty = true;
    // The answer is written before the state: a waiter that sees Done reads it whole.
    next->state.store(next->waited ? MailSlot::State::Done : MailSlot::State::Free, std::memory_order_release);
  }
}

QzvSt CPtSystem::carryOut(MailSlot& slot, const QzvStateSet& states) {
  const std::string_view text(slot.text.data(), slot.textLen);
  // The reply text, formed in the slot's own storage (every format takes one text, maybe empty).
  auto answer = [&slot](QzvSt st, const char* fmt, std::string_view arg = std::string_view("")) {
    std::snprintf(slot.message.data(), slot.message.size(), fmt, static_cast<int>(arg.size()), arg.data());
    return st;
  };
  const bool lent = plansLent();
  const bool fault = inFault(states);
  if (m_endingMotion && (slot.kind == PtRequest::StartPrimitive || slot.kind == PtRequest::StopCurrent ||
                         slot.kind == PtRequest::StopAndQueueStop || slot.kind == PtRequest::PausePlan)) {
    // The end's stop is not cut short (a start or a stop would end the stop primitive at once).
    return answer(QZV_FAULT, "refused: the program ends and the arm is being brought to rest%.*s");
  }
  switch (slot.kind) {
    case PtRequest::AssignPlan: {
      if (lent) return answer(QZV_FAULT, "refused: the plans are being reloaded%.*s");
      // Names are compared in place: no text is built on the cycle.
      CPrimitiveRootPlan* plan = nullptr;
      for (const auto& p : m_plans) {
        if (p->getPlanName() == text) plan = p.get();
      }
      if (plan == nullptr) return answer(QZV_FAULT, "refused: no plan [%.*s] is loaded", text);
      // Prepared off the cycle (when loaded, or by assignPlan); here it is only re-armed.
      if (!plan->isPrepared()) {
        return answer(QZV_FAULT, "refused: plan [%.*s] is not prepared (its trajectories could not be loaded)", text);
      }
      if (plan->rearm() != QZV_OK) return answer(QZV_FAULT, "refused: plan [%.*s] cannot be prepared", text);
      m_assignedPlan = plan;
      return answer(QZV_OK, "assigned the plan [%.*s]", text);
    }
    case PtRequest::ResetAssignedPlan:
      m_assignedPlan = nullptr;
      return answer(QZV_OK, "no plan is assigned%.*s");
    case PtRequest::StartPrimitive: {
      if (fault) return answer(QZV_FAULT, "refused to start [%.*s]: the robot is in FAULT", text);
      CPrimitiveBase* pt = nullptr;
      for (const auto& p : m_ptList) {
        if (p->getPtName() == text) pt = p.get();
      }
      if (pt == nullptr && !lent) {
        for (const auto& p : m_plans) {
          if (p->getPlanName() == text) pt = p.get();
        }
      }
      if (pt == nullptr) {
        return answer(QZV_FAULT, lent ? "refused to start [%.*s]: the plans are being reloaded"
                                      : "refused: no primitive or plan [%.*s]",
                      text);
      }
      if (isPlanPt(pt) && !static_cast<CPrimitiveRootPlan*>(pt)->isPrepared()) {
        return answer(QZV_FAULT, "refused to start [%.*s]: the plan is not prepared (its trajectories could not be loaded)",
                      text);
      }
      if (!isPlanPt(pt)) {
        // A primitive whose input has no value cannot start: say so in one line
        // instead of letting its start fail the control cycle.
        for (const ParamBase* p : pt->m_inputParams.params()) {
          if (p->m_hasData) continue;
          std::snprintf(slot.message.data(), slot.message.size(),
                        "cannot run [%.*s] from the console: its input [%s] has no value; run it from a plan that "
                        "sets it",
                        static_cast<int>(text.size()), text.data(), p->m_name.c_str());
          return QZV_FAULT;
        }
      }
      if (m_curPt != nullptr) m_curPt->m_terminated = true;
      m_ptSeq.push_back(pt);
      return answer(QZV_OK, "queued [%.*s] to run", text);
    }
    case PtRequest::StopCurrent:
      if (m_curPt == nullptr) return answer(QZV_OK, "nothing runs%.*s");
      m_curPt->m_terminated = true;
      return answer(QZV_OK, "ended the current primitive%.*s");
    case PtRequest::StopAndQueueStop: {
      if (m_curPt != nullptr) m_curPt->m_terminated = true;
      for (const auto& p : m_ptList) {
        if (p->getPtName() == k_stopPt) m_ptSeq.push_back(p.get());
      }
      return answer(QZV_OK, "ended the current primitive and queued the stop%.*s");
    }
    case PtRequest::PausePlan:
      if (lent) return answer(QZV_FAULT, "refused: the plans are being reloaded%.*s");
      if (pausePlan() != QZV_OK) return answer(QZV_FAULT, "refused: only the running assigned plan can pause%.*s");
      return answer(QZV_OK, "paused%.*s");
    case PtRequest::SetStartNode: {
      if (lent) return answer(QZV_FAULT, "refused: the plans are being reloaded%.*s");
      CPrimitiveRootPlan* plan = m_assignedPlan.load();
      if (plan == nullptr) return answer(QZV_FAULT, "refused: no plan is assigned%.*s");
      // The path is copied from the request's own text into the plan's storage.
      if (plan->setStartPtPath(text) != QZV_OK) {
        return answer(QZV_FAULT, "refused: the assigned plan has no node [%.*s]", text);
      }
      return answer(QZV_OK, "the plan starts at [%.*s]", text);
    }
    case PtRequest::LendPlans:
      if (lent) return answer(QZV_FAULT, "refused: the plans are being reloaded already%.*s");
      if (m_curPt == nullptr || m_curPt->getPtName() != k_holdPt || !m_ptSeq.empty()) {
        return answer(QZV_FAULT, "refused: plans are reloaded only while the robot holds (nothing running or queued)%.*s");
      }
      m_assignedPlan = nullptr;
      m_plansLent.store(true, std::memory_order_release);
      return answer(QZV_OK, "the plans are handed over for reloading%.*s");
    case PtRequest::Call:
      if (slot.fn == nullptr) return answer(QZV_FAULT, "no function%.*s");
      return slot.fn(slot.ctx) == QZV_OK ? answer(QZV_OK, "done%.*s") : answer(QZV_FAULT, "failed%.*s");
  }
  return answer(QZV_FAULT, "unknown request%.*s");
}

}  // namespace qzv
