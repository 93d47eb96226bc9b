#include "GrpcAsyncCaller.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"

namespace qzv {

namespace {
std::atomic<GrpcAsyncClientCQ::CompletionHook> g_completionHook{nullptr};
std::atomic<GrpcAsyncClientCQ::StartHook> g_startHook{nullptr};
std::atomic<GrpcAsyncClientCQ::DetachHook> g_detachHook{nullptr};
}  // namespace

GrpcAsyncClientCQ::StartHook GrpcAsyncClientCQ::setStartHook(StartHook hook) { return g_startHook.exchange(hook); }

void GrpcAsyncClientCQ::runStartHook() {
  if (StartHook const hook = g_startHook.load(std::memory_order_acquire)) hook();
}

GrpcAsyncClientCQ::DetachHook GrpcAsyncClientCQ::setDetachHook(DetachHook hook) { return g_detachHook.exchange(hook); }

GrpcAsyncClientCQ::CompletionHook GrpcAsyncClientCQ::setCompletionHook(CompletionHook hook) {
  return g_completionHook.exchange(hook);
}

GrpcAsyncClientCQ* GrpcAsyncClientCQ::getInstance() {
  static GrpcAsyncClientCQ* s_queue = [] {
    // The scheduler is created first, so it is destroyed after the queue
    // (whose destructor waits for the loop's task).
    Scheduler* scheduler = Singleton<Scheduler>::instance();
    static GrpcAsyncClientCQ queue;
    queue.m_task = scheduler->addTask([q = &queue] { return q->asyncCallHandleLoop(); },
                                      PosixThread::Attr{"GrpcAsyncClientCQ", 1, -1});
    return &queue;
  }();
  return s_queue;
}

void GrpcAsyncClientCQ::shutdownQueue() {
  std::unique_lock<std::shared_mutex> lk(m_shutdownMutex);
  if (m_shutdown.exchange(true)) return;
  Shutdown();
}

QzvSt GrpcAsyncClientCQ::asyncCallHandleLoop() {
  m_curTag = nullptr;
  for (;;) {
    void* tag = nullptr;
    bool ok = false;
    auto const deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(k_exitPollMs);
    NextStatus const st = AsyncNext(&tag, &ok, deadline);
    if (st == SHUTDOWN) break;
    if (st == TIMEOUT) {
      if (SchedTask::exitRequested()) shutdownQueue();
      continue;
    }
    if (CompletionHook const hook = g_completionHook.load(std::memory_order_acquire)) hook(tag);
    m_curTag = tag;
    auto* call = static_cast<GrpcAsyncCall*>(tag);
    (void)call->posted.load(std::memory_order_acquire);  // pairs with the store in postRequest
    // The finish of a unary call completes not ok when its reply did not parse
    // (the status may still be the server's OK): that call failed, nothing more.
    std::function<void()> outcome;
    if (ok && call->status.ok()) {
      outcome = std::move(call->onSuccess);
    } else {
      outcome = [fail = std::move(call->onFailure), why = grpcCallFailure(call->name, call->status, ok)] { fail(why); };
    }
    // The record goes before the caller shows the outcome (see GrpcAsyncCall).
    call->onDetach();
    delete call;
    if (DetachHook const hook = g_detachHook.load(std::memory_order_acquire)) hook(tag);
    outcome();
    m_curTag = nullptr;
  }
  m_curTag = nullptr;
  m_loopDone.store(true);
  return QZV_OK;
}

GrpcAsyncClientCQ::~GrpcAsyncClientCQ() {
  shutdownQueue();
  if (m_task) (void)m_task->waitForExit();
}

}  // namespace qzv
