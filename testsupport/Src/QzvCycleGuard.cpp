// The cycle guard's counting. In a plain build this file replaces the C library's
// blocking, sleeping and I/O functions with thin forwarders: each checks one
// thread-local depth, counts when a guard is armed on the calling thread, and
// calls the C library's own function, found with dlsym(RTLD_NEXT) when the
// program starts (before any guard can be armed) so nothing is looked up while
// counting. The forwarders live in this object file with the guard itself, so only
// binaries that use a guard get them. Allocations are counted by the AllocCounter.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer's runtime defines these
// functions itself; only allocations are counted there (CycleGuard::supported()).

// The fortified inline wrappers of the C headers would clash with the definitions
// below; the fortified entry points are replaced explicitly instead.
#ifdef _FORTIFY_SOURCE
#undef _FORTIFY_SOURCE
#endif

#include "QzvCycleGuard.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZV_CYCLE_GUARD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QZV_CYCLE_GUARD_SANITIZER 1
#endif
#endif

namespace {
enum Kind : unsigned { kLock, kWait, kSleep, kIo, kKinds };
const char* const kKindNames[kKinds] = {"lock", "wait", "sleep", "io"};

// Static TLS of the executable: reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local unsigned t_depth = 0;
__attribute__((tls_model("initial-exec"))) thread_local std::size_t t_counts[kKinds] = {};
__attribute__((tls_model("initial-exec"))) thread_local bool t_inHook = false;

std::atomic<qzv::test::CycleGuard::Hook> g_hook{nullptr};
std::atomic<qzv::test::AllocCounter::Hook> g_prevAllocHook{nullptr};

void report(const char* kind) {
  const qzv::test::CycleGuard::Hook hook = g_hook.load(std::memory_order_relaxed);
  if (hook == nullptr || t_inHook) return;
  t_inHook = true;  // what the hook does itself is counted but not reported again
  hook(kind);
  t_inHook = false;
}

// Forwarded to the AllocCounter's hook while a guard hook is set.
void allocHook(std::size_t bytes) {
  if (const qzv::test::AllocCounter::Hook prev = g_prevAllocHook.load(std::memory_order_relaxed)) prev(bytes);
  if (t_depth != 0) report("alloc");
}

#ifndef QZV_CYCLE_GUARD_SANITIZER
[[gnu::noinline, gnu::cold]] void noteArmed(Kind k) {
  ++t_counts[k];
  report(kKindNames[k]);
}
inline void note(Kind k) {
  if (__builtin_expect(t_depth != 0, 0)) noteArmed(k);
}
#endif
}  // namespace

#ifndef QZV_CYCLE_GUARD_SANITIZER

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// The C library's fortified entry points (what calls compile to with _FORTIFY_SOURCE).
extern "C" {
int __xstat(int, const char*, struct stat*);
int __xstat64(int, const char*, struct stat64*);
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
ssize_t __read_chk(int, void*, size_t, size_t);
ssize_t __pread_chk(int, void*, size_t, off_t, size_t);
ssize_t __pread64_chk(int, void*, size_t, off64_t, size_t);
ssize_t __recv_chk(int, void*, size_t, size_t, int);
ssize_t __recvfrom_chk(int, void*, size_t, size_t, int, sockaddr*, socklen_t*);
int __poll_chk(pollfd*, nfds_t, int, size_t);
int __ppoll_chk(pollfd*, nfds_t, const timespec*, const sigset_t*, size_t);
char* __fgets_chk(char*, size_t, int, FILE*);
size_t __fread_chk(void*, size_t, size_t, size_t, FILE*);
int __fprintf_chk(FILE*, int, const char*, ...);
int __vfprintf_chk(FILE*, int, const char*, va_list);
int __printf_chk(int, const char*, ...);
int __vprintf_chk(int, const char*, va_list);
}

// Every replaced function, by name.
#define QZV_CYCLE_GUARD_FUNCTIONS(X)                                                                               \
  X(pthread_mutex_lock) X(pthread_mutex_timedlock) X(pthread_mutex_clocklock) X(pthread_rwlock_rdlock)           \
  X(pthread_rwlock_wrlock) X(pthread_rwlock_timedrdlock) X(pthread_rwlock_timedwrlock)                           \
  X(pthread_rwlock_clockrdlock) X(pthread_rwlock_clockwrlock) X(sem_wait) X(sem_timedwait) X(sem_clockwait)      \
  X(pthread_cond_wait) X(pthread_cond_timedwait) X(pthread_cond_clockwait) X(pthread_join) X(syscall)            \
  X(poll) X(ppoll) X(__poll_chk) X(__ppoll_chk) X(select) X(pselect) X(epoll_wait) X(epoll_pwait)                \
  X(nanosleep) X(clock_nanosleep) X(usleep) X(sleep)                                                             \
  X(open) X(open64) X(openat) X(openat64) X(creat) X(creat64) X(__open_2) X(__open64_2) X(__openat_2)            \
  X(__openat64_2) X(fopen) X(fopen64) X(freopen) X(freopen64)                                                    \
  X(stat) X(stat64) X(lstat) X(lstat64) X(fstatat) X(fstatat64) X(statx) X(__xstat) X(__xstat64) X(access)       \
  X(faccessat)                                                                                                   \
  X(read) X(__read_chk) X(write) X(pread) X(pread64) X(__pread_chk) X(__pread64_chk) X(pwrite) X(pwrite64)       \
  X(readv) X(writev)                                                                                             \
  X(fread) X(__fread_chk) X(fwrite) X(fgets) X(__fgets_chk) X(fputs) X(puts) X(fputc) X(putc) X(fprintf)         \
  X(vfprintf) X(printf) X(vprintf) X(__fprintf_chk) X(__vfprintf_chk) X(__printf_chk) X(__vprintf_chk) X(fflush) \
  X(socket) X(connect) X(accept) X(accept4) X(send) X(sendto) X(sendmsg) X(sendmmsg) X(recv) X(__recv_chk)       \
  X(recvfrom) X(__recvfrom_chk) X(recvmsg) X(recvmmsg)

namespace {
enum Fn : unsigned {
#define QZV_ENUM(n) k_##n,
  QZV_CYCLE_GUARD_FUNCTIONS(QZV_ENUM)
#undef QZV_ENUM
      kFnCount
};
const char* const kFnNames[kFnCount] = {
#define QZV_NAME(n) #n,
    QZV_CYCLE_GUARD_FUNCTIONS(QZV_NAME)
#undef QZV_NAME
};
void* g_real[kFnCount] = {};

[[gnu::noinline, gnu::cold]] void* resolve(Fn f) {
  void* p = dlsym(RTLD_NEXT, kFnNames[f]);
  if (p == nullptr) __builtin_trap();  // the C library lacks a function this file replaces
  __atomic_store_n(&g_real[f], p, __ATOMIC_RELAXED);
  return p;
}
template <Fn f, typename F>
inline F real(F) {
  void* p = __atomic_load_n(&g_real[f], __ATOMIC_RELAXED);
  if (__builtin_expect(p == nullptr, 0)) p = resolve(f);  // only before the start-up resolution ran
  return reinterpret_cast<F>(p);
}

// Everything is looked up before main, so an armed guard never calls dlsym.
__attribute__((constructor(101))) void resolveAll() {
  for (unsigned f = 0; f < kFnCount; ++f)
    if (__atomic_load_n(&g_real[f], __ATOMIC_RELAXED) == nullptr) resolve(static_cast<Fn>(f));
}

bool futexBlocks(long op, Kind* kind) {
  switch (op & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET:
    case FUTEX_WAIT_REQUEUE_PI:
      *kind = kWait;
      return true;
    case FUTEX_LOCK_PI:
    case 13:  // FUTEX_LOCK_PI2
      *kind = kLock;
      return true;
    default:
      return false;
  }
}
}  // namespace

// Forwards a call counted as `kind` to the C library's function of the same name.
#define QZV_CALL(kind, name, ...) \
  do {                            \
    note(kind);                   \
    return real<k_##name>(&::name)(__VA_ARGS__); \
  } while (0)

extern "C" {
// Blocking acquisitions (the try forms are left alone).
int pthread_mutex_lock(pthread_mutex_t* m) noexcept { QZV_CALL(kLock, pthread_mutex_lock, m); }
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) noexcept {
  QZV_CALL(kLock, pthread_mutex_timedlock, m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const timespec* t) noexcept {
  QZV_CALL(kLock, pthread_mutex_clocklock, m, c, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept { QZV_CALL(kLock, pthread_rwlock_rdlock, l); }
int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept { QZV_CALL(kLock, pthread_rwlock_wrlock, l); }
int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const timespec* t) noexcept {
  QZV_CALL(kLock, pthread_rwlock_timedrdlock, l, t);
}
int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const timespec* t) noexcept {
  QZV_CALL(kLock, pthread_rwlock_timedwrlock, l, t);
}
int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept {
  QZV_CALL(kLock, pthread_rwlock_clockrdlock, l, c, t);
}
int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept {
  QZV_CALL(kLock, pthread_rwlock_clockwrlock, l, c, t);
}
int sem_wait(sem_t* s) { QZV_CALL(kLock, sem_wait, s); }
int sem_timedwait(sem_t* s, const timespec* t) { QZV_CALL(kLock, sem_timedwait, s, t); }
int sem_clockwait(sem_t* s, clockid_t c, const timespec* t) { QZV_CALL(kLock, sem_clockwait, s, c, t); }

// Waits.
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) { QZV_CALL(kWait, pthread_cond_wait, c, m); }
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  QZV_CALL(kWait, pthread_cond_timedwait, c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t) {
  QZV_CALL(kWait, pthread_cond_clockwait, c, m, k, t);
}
int pthread_join(pthread_t t, void** r) { QZV_CALL(kWait, pthread_join, t, r); }
// std::atomic<>::wait and the futex-based semaphores reach the kernel through syscall().
long syscall(long n, ...) noexcept {
  va_list ap;
  va_start(ap, n);
  long a[6];
  for (long& v : a) v = va_arg(ap, long);
  va_end(ap);
  Kind kind;
  if (n == SYS_futex && futexBlocks(a[1], &kind)) note(kind);
  return real<k_syscall>(&::syscall)(n, a[0], a[1], a[2], a[3], a[4], a[5]);
}
int poll(pollfd* f, nfds_t n, int t) { QZV_CALL(kWait, poll, f, n, t); }
int __poll_chk(pollfd* f, nfds_t n, int t, size_t l) { QZV_CALL(kWait, __poll_chk, f, n, t, l); }
int ppoll(pollfd* f, nfds_t n, const timespec* t, const sigset_t* s) { QZV_CALL(kWait, ppoll, f, n, t, s); }
int __ppoll_chk(pollfd* f, nfds_t n, const timespec* t, const sigset_t* s, size_t l) {
  QZV_CALL(kWait, __ppoll_chk, f, n, t, s, l);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, timeval* t) { QZV_CALL(kWait, select, n, r, w, e, t); }
int pselect(int n, fd_set* r, fd_set* w, fd_set* e, const timespec* t, const sigset_t* s) {
  QZV_CALL(kWait, pselect, n, r, w, e, t, s);
}
int epoll_wait(int e, epoll_event* v, int n, int t) { QZV_CALL(kWait, epoll_wait, e, v, n, t); }
int epoll_pwait(int e, epoll_event* v, int n, int t, const sigset_t* s) { QZV_CALL(kWait, epoll_pwait, e, v, n, t, s); }

// Sleeps.
int nanosleep(const timespec* r, timespec* rem) { QZV_CALL(kSleep, nanosleep, r, rem); }
int clock_nanosleep(clockid_t c, int f, const timespec* r, timespec* rem) {
  QZV_CALL(kSleep, clock_nanosleep, c, f, r, rem);
}
int usleep(useconds_t u) { QZV_CALL(kSleep, usleep, u); }
unsigned int sleep(unsigned int s) { QZV_CALL(kSleep, sleep, s); }
}  // extern "C"

namespace {
// The mode argument of open() is there only when the flags create a file.
inline mode_t modeArg(int flags, va_list ap) {
  return ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}
}  // namespace

extern "C" {
// Files and sockets.
int open(const char* p, int f, ...) {
  va_list ap;
  va_start(ap, f);
  const mode_t m = modeArg(f, ap);
  va_end(ap);
  QZV_CALL(kIo, open, p, f, m);
}
int open64(const char* p, int f, ...) {
  va_list ap;
  va_start(ap, f);
  const mode_t m = modeArg(f, ap);
  va_end(ap);
  QZV_CALL(kIo, open64, p, f, m);
}
int openat(int d, const char* p, int f, ...) {
  va_list ap;
  va_start(ap, f);
  const mode_t m = modeArg(f, ap);
  va_end(ap);
  QZV_CALL(kIo, openat, d, p, f, m);
}
int openat64(int d, const char* p, int f, ...) {
  va_list ap;
  va_start(ap, f);
  const mode_t m = modeArg(f, ap);
  va_end(ap);
  QZV_CALL(kIo, openat64, d, p, f, m);
}
int creat(const char* p, mode_t m) { QZV_CALL(kIo, creat, p, m); }
int creat64(const char* p, mode_t m) { QZV_CALL(kIo, creat64, p, m); }
int __open_2(const char* p, int f) { QZV_CALL(kIo, __open_2, p, f); }
int __open64_2(const char* p, int f) { QZV_CALL(kIo, __open64_2, p, f); }
int __openat_2(int d, const char* p, int f) { QZV_CALL(kIo, __openat_2, d, p, f); }
int __openat64_2(int d, const char* p, int f) { QZV_CALL(kIo, __openat64_2, d, p, f); }
FILE* fopen(const char* p, const char* m) { QZV_CALL(kIo, fopen, p, m); }
FILE* fopen64(const char* p, const char* m) { QZV_CALL(kIo, fopen64, p, m); }
FILE* freopen(const char* p, const char* m, FILE* s) { QZV_CALL(kIo, freopen, p, m, s); }
FILE* freopen64(const char* p, const char* m, FILE* s) { QZV_CALL(kIo, freopen64, p, m, s); }

// Asking the file system about a path (existence, type, permissions) is a file access too.
int stat(const char* p, struct stat* b) noexcept { QZV_CALL(kIo, stat, p, b); }
int stat64(const char* p, struct stat64* b) noexcept { QZV_CALL(kIo, stat64, p, b); }
int lstat(const char* p, struct stat* b) noexcept { QZV_CALL(kIo, lstat, p, b); }
int lstat64(const char* p, struct stat64* b) noexcept { QZV_CALL(kIo, lstat64, p, b); }
int fstatat(int d, const char* p, struct stat* b, int f) noexcept { QZV_CALL(kIo, fstatat, d, p, b, f); }
int fstatat64(int d, const char* p, struct stat64* b, int f) noexcept { QZV_CALL(kIo, fstatat64, d, p, b, f); }
int statx(int d, const char* p, int f, unsigned int m, struct statx* b) noexcept {
  QZV_CALL(kIo, statx, d, p, f, m, b);
}
int __xstat(int v, const char* p, struct stat* b) { QZV_CALL(kIo, __xstat, v, p, b); }
int __xstat64(int v, const char* p, struct stat64* b) { QZV_CALL(kIo, __xstat64, v, p, b); }
int access(const char* p, int m) noexcept { QZV_CALL(kIo, access, p, m); }
int faccessat(int d, const char* p, int m, int f) noexcept { QZV_CALL(kIo, faccessat, d, p, m, f); }

ssize_t read(int d, void* b, size_t n) { QZV_CALL(kIo, read, d, b, n); }
ssize_t __read_chk(int d, void* b, size_t n, size_t l) { QZV_CALL(kIo, __read_chk, d, b, n, l); }
ssize_t write(int d, const void* b, size_t n) { QZV_CALL(kIo, write, d, b, n); }
ssize_t pread(int d, void* b, size_t n, off_t o) { QZV_CALL(kIo, pread, d, b, n, o); }
ssize_t pread64(int d, void* b, size_t n, off64_t o) { QZV_CALL(kIo, pread64, d, b, n, o); }
ssize_t __pread_chk(int d, void* b, size_t n, off_t o, size_t l) { QZV_CALL(kIo, __pread_chk, d, b, n, o, l); }
ssize_t __pread64_chk(int d, void* b, size_t n, off64_t o, size_t l) { QZV_CALL(kIo, __pread64_chk, d, b, n, o, l); }
ssize_t pwrite(int d, const void* b, size_t n, off_t o) { QZV_CALL(kIo, pwrite, d, b, n, o); }
ssize_t pwrite64(int d, const void* b, size_t n, off64_t o) { QZV_CALL(kIo, pwrite64, d, b, n, o); }
ssize_t readv(int d, const iovec* v, int n) { QZV_CALL(kIo, readv, d, v, n); }
ssize_t writev(int d, const iovec* v, int n) { QZV_CALL(kIo, writev, d, v, n); }

size_t fread(void* b, size_t s, size_t n, FILE* f) { QZV_CALL(kIo, fread, b, s, n, f); }
size_t __fread_chk(void* b, size_t l, size_t s, size_t n, FILE* f) { QZV_CALL(kIo, __fread_chk, b, l, s, n, f); }
size_t fwrite(const void* b, size_t s, size_t n, FILE* f) { QZV_CALL(kIo, fwrite, b, s, n, f); }
char* fgets(char* b, int n, FILE* f) { QZV_CALL(kIo, fgets, b, n, f); }
char* __fgets_chk(char* b, size_t l, int n, FILE* f) { QZV_CALL(kIo, __fgets_chk, b, l, n, f); }
int fputs(const char* s, FILE* f) { QZV_CALL(kIo, fputs, s, f); }
int puts(const char* s) { QZV_CALL(kIo, puts, s); }
int fputc(int c, FILE* f) { QZV_CALL(kIo, fputc, c, f); }
int putc(int c, FILE* f) { QZV_CALL(kIo, putc, c, f); }
int vfprintf(FILE* f, const char* fmt, va_list ap) { QZV_CALL(kIo, vfprintf, f, fmt, ap); }
int vprintf(const char* fmt, va_list ap) { QZV_CALL(kIo, vprintf, fmt, ap); }
int __vfprintf_chk(FILE* f, int fl, const char* fmt, va_list ap) { QZV_CALL(kIo, __vfprintf_chk, f, fl, fmt, ap); }
int __vprintf_chk(int fl, const char* fmt, va_list ap) { QZV_CALL(kIo, __vprintf_chk, fl, fmt, ap); }
int fprintf(FILE* f, const char* fmt, ...) {
  note(kIo);
  va_list ap;
  va_start(ap, fmt);
  const int r = real<k_vfprintf>(&::vfprintf)(f, fmt, ap);
  va_end(ap);
  return r;
}
int printf(const char* fmt, ...) {
  note(kIo);
  va_list ap;
  va_start(ap, fmt);
  const int r = real<k_vprintf>(&::vprintf)(fmt, ap);
  va_end(ap);
  return r;
}
int __fprintf_chk(FILE* f, int fl, const char* fmt, ...) {
  note(kIo);
  va_list ap;
  va_start(ap, fmt);
  const int r = real<k___vfprintf_chk>(&::__vfprintf_chk)(f, fl, fmt, ap);
  va_end(ap);
  return r;
}
int __printf_chk(int fl, const char* fmt, ...) {
  note(kIo);
  va_list ap;
  va_start(ap, fmt);
  const int r = real<k___vprintf_chk>(&::__vprintf_chk)(fl, fmt, ap);
  va_end(ap);
  return r;
}
int fflush(FILE* f) { QZV_CALL(kIo, fflush, f); }

int socket(int d, int t, int p) noexcept { QZV_CALL(kIo, socket, d, t, p); }
int connect(int s, const sockaddr* a, socklen_t l) { QZV_CALL(kIo, connect, s, a, l); }
int accept(int s, sockaddr* a, socklen_t* l) { QZV_CALL(kIo, accept, s, a, l); }
int accept4(int s, sockaddr* a, socklen_t* l, int f) { QZV_CALL(kIo, accept4, s, a, l, f); }
ssize_t send(int s, const void* b, size_t n, int f) { QZV_CALL(kIo, send, s, b, n, f); }
ssize_t sendto(int s, const void* b, size_t n, int f, const sockaddr* a, socklen_t l) {
  QZV_CALL(kIo, sendto, s, b, n, f, a, l);
}
ssize_t sendmsg(int s, const msghdr* m, int f) { QZV_CALL(kIo, sendmsg, s, m, f); }
int sendmmsg(int s, mmsghdr* m, unsigned int n, int f) { QZV_CALL(kIo, sendmmsg, s, m, n, f); }
ssize_t recv(int s, void* b, size_t n, int f) { QZV_CALL(kIo, recv, s, b, n, f); }
ssize_t __recv_chk(int s, void* b, size_t n, size_t l, int f) { QZV_CALL(kIo, __recv_chk, s, b, n, l, f); }
ssize_t recvfrom(int s, void* b, size_t n, int f, sockaddr* a, socklen_t* l) {
  QZV_CALL(kIo, recvfrom, s, b, n, f, a, l);
}
ssize_t __recvfrom_chk(int s, void* b, size_t n, size_t bl, int f, sockaddr* a, socklen_t* l) {
  QZV_CALL(kIo, __recvfrom_chk, s, b, n, bl, f, a, l);
}
ssize_t recvmsg(int s, msghdr* m, int f) { QZV_CALL(kIo, recvmsg, s, m, f); }
int recvmmsg(int s, mmsghdr* m, unsigned int n, int f, timespec* t) { QZV_CALL(kIo, recvmmsg, s, m, n, f, t); }
}  // extern "C"

#endif  // !QZV_CYCLE_GUARD_SANITIZER

namespace qzv::test {

bool CycleCounts::clean() const { return allocations == 0 && locks == 0 && waits == 0 && sleeps == 0 && io == 0; }

std::string CycleCounts::describe() const {
  return "allocations " + std::to_string(allocations) + ", locks " + std::to_string(locks) + ", waits " +
         std::to_string(waits) + ", sleeps " + std::to_string(sleeps) + ", io " + std::to_string(io);
}

CycleCounts& CycleCounts::operator+=(const CycleCounts& o) {
  allocations += o.allocations;
  locks += o.locks;
  waits += o.waits;
  sleeps += o.sleeps;
  io += o.io;
  return *this;
}

CycleGuard::CycleGuard()
    : m_start{t_counts[kLock], t_counts[kWait], t_counts[kSleep], t_counts[kIo]}, m_wasDepth(t_depth) {
  t_depth = m_wasDepth + 1;
}

CycleGuard::~CycleGuard() { t_depth = m_wasDepth; }

CycleCounts CycleGuard::counts() const {
  CycleCounts c;
  c.allocations = m_allocs.count();
  c.locks = t_counts[kLock] - m_start[kLock];
  c.waits = t_counts[kWait] - m_start[kWait];
  c.sleeps = t_counts[kSleep] - m_start[kSleep];
  c.io = t_counts[kIo] - m_start[kIo];
  return c;
}

bool CycleGuard::supported() {
#ifdef QZV_CYCLE_GUARD_SANITIZER
  return false;
#else
  return true;
#endif
}

CycleGuard::Hook CycleGuard::setHook(Hook hook) {
  const Hook prev = g_hook.exchange(hook);
  if (hook != nullptr && prev == nullptr) {
    g_prevAllocHook.store(AllocCounter::setHook(&allocHook));
  } else if (hook == nullptr && prev != nullptr) {
    AllocCounter::setHook(g_prevAllocHook.exchange(nullptr));
  }
  return prev;
}

}  // namespace qzv::test
