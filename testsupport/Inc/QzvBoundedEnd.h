#pragma once
// Ends of test objects whose destructor waits for something that a fault may keep
// from coming (an rpc's completion, a job): the object is destroyed on a thread of
// its own and the test waits for that at most a bound. A destructor that is still
// waiting then fails the test, naming what it waited for, instead of hanging it;
// the object is left behind (its thread stays blocked until the process ends).
//
//   BoundedOwner<AsyncCaller> caller("the completion of Echo's call", "Echo", holder, method);
//   caller->postRequest(...);
//   ...                              // ~BoundedOwner: destroyed within k_endBound, or a failure
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qzv::test {

/// How long a test waits for an object's destructor.
constexpr std::chrono::seconds k_endBound{20};

/// Destroys what `owner` holds (it is empty afterwards) and waits at most `limit` for
/// the destructor to return: false when it had not (the object is then left behind).
template <class T>
bool destroyWithin(std::unique_ptr<T>& owner, std::chrono::milliseconds limit = k_endBound) {
  if (!owner) return true;
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([object = owner.release(), done] {
    delete object;
    std::lock_guard<std::mutex> lk(done->m);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lk(done->m);
  return done->cv.wait_for(lk, limit, [&] { return done->done; });
}

/// Destroys what `owner` holds within `limit`, or fails the test: "<what> did not come within <limit>".
template <class T>
void endWithin(std::unique_ptr<T>& owner, const std::string& what, std::chrono::milliseconds limit = k_endBound) {
  if (!destroyWithin(owner, limit)) {
    ADD_FAILURE() << what << " did not come within " << std::chrono::duration<double>(limit).count()
                  << " s: its owner's destructor still waits for it (the object is left behind)";
  }
}

/// Owns one T, made in place, and ends it with endWithin.
template <class T>
class BoundedOwner {
public:
  /// `what`: what T's destructor waits for, named in the failure.
  template <class... Args>
  explicit BoundedOwner(std::string what, Args&&... args)
      : m_what(std::move(what)), m_object(std::make_unique<T>(std::forward<Args>(args)...)) {}
  ~BoundedOwner() { endWithin(m_object, m_what); }
  BoundedOwner(const BoundedOwner&) = delete;
  BoundedOwner& operator=(const BoundedOwner&) = delete;

  T& operator*() const { return *m_object; }
  T* operator->() const { return m_object.get(); }
  /// Ends the object now (within the bound, or a failure).
  void reset() { endWithin(m_object, m_what); }

private:
  std::string m_what;
  std::unique_ptr<T> m_object;
};

}  // namespace qzv::test
