#include "CaliCameraClient.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace qzv {

namespace {
// The strand's thread is started by a pool worker, which may run at a real-time
// priority or on one processor: it waits for a service, so it runs as a normal
// thread on every processor instead.
void leaveCreatorScheduling() {
  sched_param param{};
  param.sched_priority = 0;
  int rc = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  if (rc != 0) _QZV_WARNING("CaliCamera: the client's thread keeps the scheduling of its creator: {}", std::strerror(rc));
  cpu_set_t set;
  CPU_ZERO(&set);
  const long n = sysconf(_SC_NPROCESSORS_CONF);
  for (long c = 0; c < n && c < CPU_SETSIZE; ++c) CPU_SET(static_cast<int>(c), &set);
  rc = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  if (rc != 0) _QZV_WARNING("CaliCamera: the client's thread keeps the processors of its creator: {}", std::strerror(rc));
  (void)pthread_setname_np(pthread_self(), "CaliCamStrand");
}

std::atomic<CaliCameraClient::HandOverHook> g_handOverHook{nullptr};
}  // namespace

CaliCameraClient::HandOverHook CaliCameraClient::setHandOverHook(HandOverHook hook) {
  return g_handOverHook.exchange(hook);
}

CaliCameraClient::CaliCameraClient(const std::string& address)
    : m_address(address),
      m_service(address, k_maxReplyBytes),
      m_enter(std::make_shared<EnterCaller>("CaliCamera.enter", &m_service, &Svc::Stub::PrepareAsyncenter)),
      m_exit(std::make_shared<ExitCaller>("CaliCamera.exit", &m_service, &Svc::Stub::PrepareAsyncexit)),
      m_trigger(std::make_shared<TriggerCaller>("CaliCamera.trigger", &m_service, &Svc::Stub::PrepareAsynctrigger)),
      m_getResult(
          std::make_shared<ResultCaller>("CaliCamera.getResult", &m_service, &Svc::Stub::PrepareAsyncgetResult)) {
  // Every outcome wakes the strand, which may be waiting for it.
  auto wake = [signal = m_signal] {
    { std::lock_guard<std::mutex> lk(signal->mutex); }
    signal->cv.notify_all();
  };
  m_enter->setOnOutcome(wake);
  m_exit->setOnOutcome(wake);
  m_trigger->setOnOutcome(wake);
  m_getResult->setOnOutcome(wake);
  m_enter->setWaitForReady(true);
  m_enter->setTimeout(60);
  m_exit->setWaitForReady(true);
  m_exit->setTimeout(60);
  m_trigger->setWaitForReady(true);
  m_trigger->setTimeout(60);
  m_getResult->setWaitForReady(true);
  m_getResult->setTimeout(60);
  // The exit sent last ends the service's dialogue: the client going (often right
  // after handing it over) neither cancels it nor waits for it.
  m_exit->setLeftAtDestruction(ExitCaller::k_patience);
}

CaliCameraClient::~CaliCameraClient() {
  {
    std::lock_guard<std::mutex> lk(m_signal->mutex);
    m_stop = true;
  }
  m_signal->cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
  m_getResult.reset();
  m_trigger.reset();
  m_exit.reset();
  m_enter.reset();
}

QzvSt CaliCameraClient::open(std::uint32_t run, Wanted wanted, bool withEnter, proto_ai_cmds::CaliCameraInitInfo info,
                             std::function<void()> opened) {
  Call c;
  c.kind = Call::Kind::Open;
  c.run = run;
  c.wanted = std::move(wanted);
  c.withEnter = withEnter;
  c.info = std::move(info);
  c.opened = std::move(opened);
  return handOver(std::move(c));
}

QzvSt CaliCameraClient::close(std::uint32_t run) {
  Call c;
  c.kind = Call::Kind::Close;
  c.run = run;
  return handOver(std::move(c));
}

QzvSt CaliCameraClient::trigger(std::uint32_t run, Wanted wanted, proto_ai_cmds::CaliCameraRequest request) {
  Call c;
  c.kind = Call::Kind::Trigger;
  c.run = run;
  c.wanted = std::move(wanted);
  c.request = std::move(request);
  return handOver(std::move(c));
}

QzvSt CaliCameraClient::getResult(std::uint32_t run, Wanted wanted) {
  Call c;
  c.kind = Call::Kind::GetResult;
  c.run = run;
  c.wanted = std::move(wanted);
  return handOver(std::move(c));
}

std::size_t CaliCameraClient::pendingCalls() const {
  std::lock_guard<std::mutex> lk(m_signal->mutex);
  return m_calls.size() + m_working;
}

QzvSt CaliCameraClient::handOver(Call call) {
  {
    std::lock_guard<std::mutex> lk(m_signal->mutex);
    if (m_stop) return _QZV_ERROR(QZV_FAULT, "CaliCamera: the client is being destroyed; call not handed over");
    if (const HandOverHook hook = g_handOverHook.load(std::memory_order_acquire); hook != nullptr && !hook()) {
      return _QZV_ERROR(QZV_FAULT, "CaliCamera: the client's strand takes no call (test aid)");
    }
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { strandLoop(); });
      } catch (const std::system_error& e) {
        return _QZV_ERROR(QZV_FAULT, "CaliCamera: the client's thread could not start: {}", e.what());
      }
    }
    m_calls.push_back(std::move(call));
  }
  m_signal->cv.notify_all();
  return QZV_OK;
}

void CaliCameraClient::strandLoop() {
  leaveCreatorScheduling();
  for (;;) {
    Call call;
    {
      std::unique_lock<std::mutex> lk(m_signal->mutex);
      m_signal->cv.wait(lk, [this] { return m_stop || !m_calls.empty(); });
      // What was handed over before the stop is still worked off.
      if (m_calls.empty()) return;
      call = std::move(m_calls.front());
      m_calls.pop_front();
      ++m_working;
    }
    handle(call);
    std::lock_guard<std::mutex> lk(m_signal->mutex);
    --m_working;
  }
}

bool CaliCameraClient::await(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + EnterCaller::k_patience;
  std::unique_lock<std::mutex> lk(m_signal->mutex);
  while (!done()) {
    if (m_signal->cv.wait_until(lk, end) == std::cv_status::timeout) return done();
  }
  return true;
}

template <class Caller>
bool CaliCameraClient::awaitIdle(Caller& record) {
  if (record.idle()) return true;
  // The call on its way is an earlier run's, no longer wanted.
  (void)record.tryCancel();
  return await([&record] { return record.idle(); });
}

void CaliCameraClient::closeDialogue(std::uint32_t run) {
  // The service must see the run's enter before its exit; a trigger or getResult is no longer wanted.
  (void)m_trigger->tryCancel();
  (void)m_getResult->tryCancel();
  auto settled = [this] { return m_enter->idle() && m_trigger->idle() && m_getResult->idle(); };
  if (!await(settled)) {
    (void)m_enter->tryCancel();
    if (!await(settled)) (void)_QZV_ERROR(QZV_FAULT, "CaliCamera: a call of run {} did not end before its exit", run);
  }
  m_openRun = 0;
  m_lastExit = run;
  // A post not made shows as the failure of that run's exit; nothing waits for it but the next enter.
  (void)m_exit->post(tag(run, 0), google::protobuf::Empty(), &m_exitReply);
}

void CaliCameraClient::handle(Call& c) {
  const bool wanted = c.wanted && c.wanted->load(std::memory_order_acquire) == c.run;
  switch (c.kind) {
    case Call::Kind::Open: {
      if (!wanted) return;  // its run ended meanwhile: its dialogue is never opened
      // The run before is over (this one was entered after it); its exit has not been handed over yet.
      if (m_openRun != 0) closeDialogue(m_openRun);
      const std::uint64_t lastExit = tag(m_lastExit, 0);
      if (m_lastExit != 0 && !await([&] { return m_exit->stateFor(lastExit) != CALL_WAITING; })) {
        // The service has not seen the end of the dialogue before: an enter now could reach it first.
        const std::string why = fmt::format("RPC by [{}] not posted: the exit of the run before was not answered within {} ms",
                                            m_enter->m_name, EnterCaller::k_patience.count());
        if (c.withEnter) m_enter->refuse(tag(c.run, 0), why);
        (void)_QZV_ERROR(QZV_FAULT, "{:s}", why);
      } else {
        m_openRun = c.run;
        // A post not made shows as the failure of this run's enter.
        if (c.withEnter) (void)m_enter->post(tag(c.run, 0), c.info, &m_enterReply);
      }
      if (c.opened) c.opened();
      return;
    }
    case Call::Kind::Close:
      // Never opened (its set-up did not run in time), or closed by the next run's set-up.
      if (m_openRun == c.run) closeDialogue(c.run);
      return;
    case Call::Kind::Trigger: {
      if (!wanted) return;  // its run is over: the call goes to no dialogue
      const std::uint64_t t = tag(c.run, static_cast<std::uint32_t>(c.request.cur_index()));
      if (!awaitIdle(*m_trigger)) {
        m_trigger->refuse(t, fmt::format("RPC by [{}] not posted: the call before it is still on its way", m_trigger->m_name));
        return;
      }
      (void)m_trigger->post(t, c.request, &m_triggerReply);
      return;
    }
    case Call::Kind::GetResult: {
      if (!wanted) return;  // its run is over
      const std::uint64_t t = tag(c.run, 0);
      if (!awaitIdle(*m_getResult)) {
        m_getResult->refuse(t, fmt::format("RPC by [{}] not posted: the call before it is still on its way", m_getResult->m_name));
        return;
      }
      (void)m_getResult->post(t, google::protobuf::Empty(), &m_resultReply);
      return;
    }
  }
}

}  // namespace qzv
