#include "QzvAllocCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <atomic>

// Every heap call of the calling thread is counted while an AllocCounter is open:
// operator new in all its forms, and the C allocation functions (malloc, calloc,
// realloc, reallocarray, posix_memalign, aligned_alloc, memalign, valloc, pvalloc)
// that Eigen and C libraries call directly, bypassing operator new; and every free
// of a block (free, operator delete in all its forms, a realloc that moves the block
// or frees it), since giving memory back takes the allocator's locks and may return
// pages to the system just as taking it does. free(nullptr) touches no heap and is
// not counted.
//
// In a normal build this file replaces the C allocation functions of glibc with
// thin forwarders to glibc's own implementation (__libc_malloc and kin), which
// count first. Under a sanitizer the runtime owns those functions, so the count
// comes from its allocation hook instead, which sees every allocation too.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZV_ALLOC_COUNT_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QZV_ALLOC_COUNT_SANITIZER 1
#endif
#endif

namespace {
// Static TLS of the executable: reading it never allocates (no __tls_get_addr path).
__attribute__((tls_model("initial-exec"))) thread_local bool t_active = false;
__attribute__((tls_model("initial-exec"))) thread_local std::size_t t_count = 0;  // allocations and frees
__attribute__((tls_model("initial-exec"))) thread_local std::size_t t_frees = 0;  // frees among them
__attribute__((tls_model("initial-exec"))) thread_local bool t_inHook = false;
// Debugging aid, off unless a test installs one: called for each counted allocation.
std::atomic<qzv::test::AllocCounter::Hook> g_hook{nullptr};
std::atomic<qzv::test::AllocCounter::FreeHook> g_freeHook{nullptr};

inline void note(std::size_t bytes) noexcept {
  if (!t_active) return;
  ++t_count;
  const qzv::test::AllocCounter::Hook hook = g_hook.load(std::memory_order_relaxed);
  if (hook != nullptr && !t_inHook) {
    t_inHook = true;  // what the hook itself allocates is counted but not reported again
    hook(bytes);
    t_inHook = false;
  }
}

inline void noteFree() noexcept {
  if (!t_active) return;
  ++t_count;
  ++t_frees;
  const qzv::test::AllocCounter::FreeHook hook = g_freeHook.load(std::memory_order_relaxed);
  if (hook != nullptr && !t_inHook) {
    t_inHook = true;  // what the hook itself does is counted but not reported again
    hook();
    t_inHook = false;
  }
}
}  // namespace

#ifdef QZV_ALLOC_COUNT_SANITIZER

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void mallocHook(const volatile void*, std::size_t n) { note(n); }
void freeHook(const volatile void* p) {
  if (p != nullptr) noteFree();
}
[[maybe_unused]] const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&mallocHook, &freeHook);
}  // namespace

#else  // plain build: count in the allocation functions themselves

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  note(n);
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  note(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  // realloc(p, 0) frees; anything else may allocate, and frees p when it moves it.
  if (p == nullptr || n != 0) note(n);
  void* const q = __libc_realloc(p, n);
  if (p != nullptr && (n == 0 || (q != nullptr && q != p))) noteFree();
  return q;
}
void* reallocarray(void* p, std::size_t n, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(n, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, bytes);
}
void free(void* p) {
  if (p != nullptr) noteFree();
  __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) {
  note(n);
  return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
  note(n);
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  note(n);
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t n) {
  note(n);
  return __libc_valloc(n);
}
void* pvalloc(std::size_t n) {
  note(n);
  return __libc_pvalloc(n);
}
}  // extern "C"

#endif

namespace {
// operator new allocates through the C functions above; it only has to count
// where those do not (under a sanitizer the hook already counts it).
void* allocFor(std::size_t n, std::size_t align) {
  if (n == 0) n = 1;
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
#ifdef QZV_ALLOC_COUNT_SANITIZER
    if (::posix_memalign(&p, align, n) != 0) p = nullptr;
#else
    p = __libc_memalign(align, n);
#endif
  } else {
#ifdef QZV_ALLOC_COUNT_SANITIZER
    p = std::malloc(n);
#else
    p = __libc_malloc(n);
#endif
  }
  if (!p) throw std::bad_alloc();
  return p;
}
void* countedNew(std::size_t n, std::size_t align) {
#ifndef QZV_ALLOC_COUNT_SANITIZER
  note(n);
#endif
  return allocFor(n, align);
}
}  // namespace

void* operator new(std::size_t n) { return countedNew(n, 0); }
void* operator new[](std::size_t n) { return countedNew(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return countedNew(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedNew(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try { return countedNew(n, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try { return countedNew(n, 0); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return countedNew(n, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return countedNew(n, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace qzv::test {
AllocCounter::AllocCounter() : m_start(t_count), m_startFrees(t_frees), m_wasActive(t_active) { t_active = true; }
AllocCounter::~AllocCounter() { t_active = m_wasActive; }
std::size_t AllocCounter::count() const { return t_count - m_start; }
std::size_t AllocCounter::frees() const { return t_frees - m_startFrees; }
AllocCounter::Hook AllocCounter::setHook(Hook hook) { return g_hook.exchange(hook); }
AllocCounter::FreeHook AllocCounter::setFreeHook(FreeHook hook) { return g_freeHook.exchange(hook); }
}  // namespace qzv::test

namespace qzv::test::detail {
// For the test support's own bookkeeping on a counting thread (the cycle guard's
// report of a skipped test): what it allocates is not the tested code's.
bool pauseAllocCounting() {
  const bool was = t_active;
  t_active = false;
  return was;
}
void resumeAllocCounting(bool wasCounting) { t_active = wasCounting; }
}  // namespace qzv::test::detail
