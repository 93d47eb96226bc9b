#pragma once
// String-keyed event queue of helmsman: senders post events under an id and
// never wait; every listener of that id receives the event later on the
// queue's own loop thread.
#include <functional>
#include <memory>
#include <string>

#include "QzvStatus.h"

namespace qzv {

class Scheduler;
class SchedTask;

class QzvEvent {
public:
  explicit QzvEvent(std::string name, std::function<QzvSt()> action = {})
      : m_name(std::move(name)), m_action(std::move(action)) {}
  virtual ~QzvEvent() = default;
  // Runs the action; QZV_OK when there is none. The queue never calls it.
  virtual QzvSt execute() { return m_action ? m_action() : QZV_OK; }
  std::string const& name() const { return m_name; }

protected:
  std::string m_name;
  std::function<QzvSt()> m_action;
};

using QzvEventListener = std::function<QzvSt(std::shared_ptr<QzvEvent> const&)>;

class QzvEventQueueImpl;

class QzvEventQueue {
public:
  QzvEventQueue();
  // Stops a loop that still runs, then releases listeners and queued events.
  ~QzvEventQueue();
  QzvEventQueue(QzvEventQueue const&) = delete;
  QzvEventQueue& operator=(QzvEventQueue const&) = delete;

  QzvSt addListener(std::string const& eventId, QzvEventListener listener);
  QzvSt enqueue(std::string const& eventId, std::shared_ptr<QzvEvent> const& event);
  QzvSt enqueue(std::string const& eventId, std::shared_ptr<QzvEvent>&& event);
  // Loop on a thread of its own (block: wait until the loop ends).
  QzvSt start(bool block);
  // Loop as the free-running scheduler task "EventLoopTask" at priority 2.
  QzvSt start(Scheduler& scheduler, bool block);
  QzvSt stop();
  QzvSt showState();

private:
  std::unique_ptr<QzvEventQueueImpl> m_impl;
};

std::unique_ptr<QzvEventQueue> create();

}  // namespace qzv
