#pragma once
// A move-only `QzvSt()` callable kept inside the object itself: the closure of
// a lambda is constructed in a fixed buffer of `Capacity` bytes, not on the
// heap, so queuing a job from the control cycle allocates nothing. A closure
// larger than the buffer (`fitsInPlace` false: a job made off the cycle that
// carries big copies) is kept on the heap instead. What the closure captures may own
// heap memory of its own (a std::function, a vector): moving it never
// allocates, copying it in does as the captured type does. A smaller job (or a
// std::function) passes into a larger one as a closure of its own.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "QzvStatus.h"

namespace qzv {

template <std::size_t Capacity>
class InplaceJob {
public:
  static constexpr std::size_t k_capacity = Capacity;

  InplaceJob() noexcept = default;

  /// Whether a closure of type D is kept in the job itself (else on the heap).
  template <class D>
  static constexpr bool fitsInPlace = sizeof(D) <= Capacity && alignof(D) <= alignof(std::max_align_t) &&
                                      std::is_nothrow_move_constructible_v<D>;

  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, InplaceJob> && std::is_invocable_r_v<QzvSt, D&>>>
  InplaceJob(F&& fn) {  // NOLINT: implicit, so that a lambda passes where a job is asked for
    if constexpr (fitsInPlace<D>) {
      ::new (static_cast<void*>(m_buf)) D(std::forward<F>(fn));
      m_ops = &opsFor<D>;
    } else {
      ::new (static_cast<void*>(m_buf)) Boxed<D>{new D(std::forward<F>(fn))};
      m_ops = &opsFor<Boxed<D>>;
    }
  }

  InplaceJob(InplaceJob&& other) noexcept { takeFrom(other); }
  InplaceJob& operator=(InplaceJob&& other) noexcept {
    if (this != &other) {
      reset();
      takeFrom(other);
    }
    return *this;
  }
  InplaceJob(const InplaceJob&) = delete;
  InplaceJob& operator=(const InplaceJob&) = delete;
  ~InplaceJob() { reset(); }

  explicit operator bool() const noexcept { return m_ops != nullptr; }
  /// Runs the job; an empty job fails.
  QzvSt operator()() { return m_ops != nullptr ? m_ops->call(m_buf) : QZV_FAULT; }
  /// Destroys the closure (and what it owns), leaving the job empty.
  void reset() noexcept {
    if (m_ops != nullptr) {
      m_ops->destroy(m_buf);
      m_ops = nullptr;
    }
  }

private:
  template <class D>
  struct Boxed {  // owns a closure too large for the buffer
    D* fn;
    explicit Boxed(D* f) noexcept : fn(f) {}
    Boxed(Boxed&& o) noexcept : fn(std::exchange(o.fn, nullptr)) {}
    Boxed(const Boxed&) = delete;
    Boxed& operator=(const Boxed&) = delete;
    Boxed& operator=(Boxed&&) = delete;
    ~Boxed() { delete fn; }
    QzvSt operator()() { return static_cast<QzvSt>((*fn)()); }
  };
  struct Ops {
    QzvSt (*call)(void*);
    void (*moveTo)(void* dst, void* src) noexcept;  // move-constructs at dst, destroys src
    void (*destroy)(void*) noexcept;
  };
  template <class D>
  static QzvSt callFn(void* p) {
    return static_cast<QzvSt>((*static_cast<D*>(p))());
  }
  template <class D>
  static void moveFn(void* dst, void* src) noexcept {
    D* s = static_cast<D*>(src);
    ::new (dst) D(std::move(*s));
    s->~D();
  }
  template <class D>
  static void destroyFn(void* p) noexcept {
    static_cast<D*>(p)->~D();
  }
  template <class D>
  static constexpr Ops opsFor{&callFn<D>, &moveFn<D>, &destroyFn<D>};

  void takeFrom(InplaceJob& other) noexcept {
    if (other.m_ops == nullptr) return;
    other.m_ops->moveTo(m_buf, other.m_buf);
    m_ops = other.m_ops;
    other.m_ops = nullptr;
  }

  alignas(std::max_align_t) unsigned char m_buf[Capacity];
  const Ops* m_ops = nullptr;
};

}  // namespace qzv
