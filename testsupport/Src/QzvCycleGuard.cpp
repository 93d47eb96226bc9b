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
#include <cerrno>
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
std::atomic<qzv::test::AllocCounter::FreeHook> g_prevFreeHook{nullptr};

void report(const char* kind) {
  const qzv::test::CycleGuard::Hook hook = g_hook.load(std::memory_order_relaxed);
  if (hook == nullptr || t_inHook) return;
  t_inHook = true;  // what the hook does itself is counted but not reported again
  const int callersErrno = errno;  // the counted call's caller sees errno as the C library leaves it
  hook(kind);
  errno = callersErrno;
  t_inHook = false;
}

// Forwarded to the AllocCounter's hook while a guard hook is set.
void allocHook(std::size_t bytes) {
  if (const qzv::test::AllocCounter::Hook prev = g_prevAllocHook.load(std::memory_order_relaxed)) prev(bytes);
  if (t_depth != 0) report("alloc");
}
void freeHook() {
  if (const qzv::test::AllocCounter::FreeHook prev = g_prevFreeHook.load(std::memory_order_relaxed)) prev();
  if (t_depth != 0) report("free");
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

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <syslog.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

// The C library's fortified entry points (what calls compile to with _FORTIFY_SOURCE),
// the scanf forms that the headers name in C99 and C++ programs, the stdio calls that
// the headers' inline getc/putc/getline make, and the stat forms of older binaries.
extern "C" {
int __xstat(int, const char*, struct stat*);
int __xstat64(int, const char*, struct stat64*);
int __lxstat(int, const char*, struct stat*);
int __lxstat64(int, const char*, struct stat64*);
int __fxstat(int, int, struct stat*);
int __fxstat64(int, int, struct stat64*);
int __fxstatat(int, int, const char*, struct stat*, int);
int __fxstatat64(int, int, const char*, struct stat64*, int);
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
ssize_t __read_chk(int, void*, size_t, size_t);
ssize_t __pread_chk(int, void*, size_t, off_t, size_t);
ssize_t __pread64_chk(int, void*, size_t, off64_t, size_t);
ssize_t __recv_chk(int, void*, size_t, size_t, int);
ssize_t __recvfrom_chk(int, void*, size_t, size_t, int, sockaddr*, socklen_t*);
ssize_t __readlink_chk(const char*, char*, size_t, size_t);
ssize_t __readlinkat_chk(int, const char*, char*, size_t, size_t);
char* __realpath_chk(const char*, char*, size_t);
int __poll_chk(pollfd*, nfds_t, int, size_t);
int __ppoll_chk(pollfd*, nfds_t, const timespec*, const sigset_t*, size_t);
char* __fgets_chk(char*, size_t, int, FILE*);
char* __fgets_unlocked_chk(char*, size_t, int, FILE*);
size_t __fread_chk(void*, size_t, size_t, size_t, FILE*);
size_t __fread_unlocked_chk(void*, size_t, size_t, size_t, FILE*);
int __fprintf_chk(FILE*, int, const char*, ...);
int __vfprintf_chk(FILE*, int, const char*, va_list);
int __printf_chk(int, const char*, ...);
int __vprintf_chk(int, const char*, va_list);
int __dprintf_chk(int, int, const char*, ...);
int __vdprintf_chk(int, int, const char*, va_list);
void __syslog_chk(int, int, const char*, ...);
void __vsyslog_chk(int, int, const char*, va_list);
int __isoc99_fscanf(FILE*, const char*, ...);
int __isoc99_vfscanf(FILE*, const char*, va_list);
int __isoc99_scanf(const char*, ...);
int __isoc99_vscanf(const char*, va_list);
int __overflow(FILE*, int);
int __uflow(FILE*);
}

// The plain scanf entry points: the headers name the __isoc99_ forms for these, so
// they are declared here under names of their own.
extern "C" {
int qzvPlainFscanf(FILE*, const char*, ...) __asm__("fscanf");
int qzvPlainVfscanf(FILE*, const char*, va_list) __asm__("vfscanf");
int qzvPlainScanf(const char*, ...) __asm__("scanf");
int qzvPlainVscanf(const char*, va_list) __asm__("vscanf");
}

// Every replaced function, by name (the plain scanf ones by their declared names).
#define QZV_CYCLE_GUARD_FUNCTIONS(X)                                                                               \
  X(pthread_mutex_lock) X(pthread_mutex_timedlock) X(pthread_mutex_clocklock) X(pthread_rwlock_rdlock)           \
  X(pthread_rwlock_wrlock) X(pthread_rwlock_timedrdlock) X(pthread_rwlock_timedwrlock)                           \
  X(pthread_rwlock_clockrdlock) X(pthread_rwlock_clockwrlock) X(sem_wait) X(sem_timedwait) X(sem_clockwait)      \
  X(pthread_spin_lock) X(mtx_lock) X(mtx_timedlock) X(flock) X(lockf) X(lockf64)                                 \
  X(pthread_cond_wait) X(pthread_cond_timedwait) X(pthread_cond_clockwait) X(cnd_wait) X(cnd_timedwait)          \
  X(pthread_barrier_wait) X(pthread_join) X(pthread_timedjoin_np) X(pthread_clockjoin_np) X(thrd_join)           \
  X(sigwait) X(sigwaitinfo) X(sigtimedwait) X(sigsuspend) X(wait) X(waitpid) X(wait3) X(wait4) X(waitid)         \
  X(syscall) X(poll) X(ppoll) X(__poll_chk) X(__ppoll_chk) X(select) X(pselect) X(epoll_wait) X(epoll_pwait)     \
  X(epoll_pwait2)                                                                                                \
  X(nanosleep) X(clock_nanosleep) X(usleep) X(sleep) X(thrd_sleep)                                               \
  X(open) X(open64) X(openat) X(openat64) X(creat) X(creat64) X(__open_2) X(__open64_2) X(__openat_2)            \
  X(__openat64_2) X(fopen) X(fopen64) X(freopen) X(freopen64) X(fdopen) X(fclose) X(fcloseall)                   \
  X(mkstemp) X(mkstemp64) X(mkostemp) X(mkostemp64) X(tmpfile) X(tmpfile64)                                     \
  X(close) X(close_range) X(dup) X(dup2) X(dup3) X(pipe) X(pipe2) X(ioctl) X(fcntl) X(fcntl64)                   \
  X(lseek) X(lseek64) X(fsync) X(fdatasync) X(sync) X(syncfs) X(sync_file_range) X(ftruncate) X(ftruncate64)     \
  X(truncate) X(truncate64) X(posix_fadvise) X(posix_fadvise64) X(posix_fallocate) X(posix_fallocate64)          \
  X(fallocate) X(fallocate64) X(mmap) X(mmap64) X(munmap) X(mremap) X(msync)                                     \
  X(stat) X(stat64) X(lstat) X(lstat64) X(fstat) X(fstat64) X(fstatat) X(fstatat64) X(statx) X(__xstat)         \
  X(__xstat64) X(__lxstat) X(__lxstat64) X(__fxstat) X(__fxstat64) X(__fxstatat) X(__fxstatat64) X(access)      \
  X(faccessat) X(readlink) X(readlinkat) X(__readlink_chk) X(__readlinkat_chk) X(realpath) X(__realpath_chk)     \
  X(rename) X(renameat) X(renameat2) X(unlink) X(unlinkat) X(remove) X(rmdir) X(mkdir) X(mkdirat) X(link)       \
  X(linkat) X(symlink) X(symlinkat)                                                                              \
  X(opendir) X(fdopendir) X(readdir) X(readdir64) X(readdir_r) X(readdir64_r) X(closedir) X(scandir)             \
  X(scandir64)                                                                                                   \
  X(read) X(__read_chk) X(write) X(pread) X(pread64) X(__pread_chk) X(__pread64_chk) X(pwrite) X(pwrite64)       \
  X(readv) X(writev) X(preadv) X(preadv64) X(pwritev) X(pwritev64) X(preadv2) X(preadv64v2) X(pwritev2)          \
  X(pwritev64v2) X(sendfile) X(sendfile64) X(splice) X(tee) X(vmsplice) X(copy_file_range)                       \
  X(fread) X(__fread_chk) X(fwrite) X(fgets) X(__fgets_chk) X(fputs) X(puts) X(fputc) X(putc) X(putchar)         \
  X(fgetc) X(getc) X(getchar) X(getline) X(getdelim) X(__getdelim) X(fread_unlocked) X(__fread_unlocked_chk)     \
  X(fwrite_unlocked) X(fgets_unlocked) X(__fgets_unlocked_chk) X(fputs_unlocked) X(fputc_unlocked)               \
  X(putc_unlocked) X(putchar_unlocked) X(fgetc_unlocked) X(getc_unlocked) X(getchar_unlocked)                    \
  X(fflush_unlocked) X(__overflow) X(__uflow)                                                                    \
  X(fseek) X(fseeko) X(fseeko64) X(ftell) X(ftello) X(ftello64) X(fgetpos) X(fgetpos64) X(fsetpos)               \
  X(fsetpos64) X(rewind)                                                                                         \
  X(fprintf) X(vfprintf) X(printf) X(vprintf) X(__fprintf_chk) X(__vfprintf_chk) X(__printf_chk)                 \
  X(__vprintf_chk) X(dprintf) X(vdprintf) X(__dprintf_chk) X(__vdprintf_chk) X(perror) X(fflush)                 \
  X(qzvPlainFscanf) X(qzvPlainVfscanf) X(qzvPlainScanf) X(qzvPlainVscanf) X(__isoc99_fscanf)                     \
  X(__isoc99_vfscanf) X(__isoc99_scanf) X(__isoc99_vscanf)                                                       \
  X(syslog) X(vsyslog) X(__syslog_chk) X(__vsyslog_chk) X(openlog) X(closelog)                                   \
  X(localtime) X(localtime_r) X(gmtime) X(gmtime_r) X(ctime) X(ctime_r) X(mktime) X(timelocal) X(timegm)         \
  X(tzset)                                                                                                       \
  X(getaddrinfo) X(getnameinfo) X(gethostbyname) X(gethostbyname_r) X(gethostbyname2) X(gethostbyname2_r)        \
  X(gethostbyaddr) X(gethostbyaddr_r) X(getservbyname) X(getservbyname_r) X(getservbyport) X(getservbyport_r)    \
  X(socket) X(socketpair) X(bind) X(listen) X(connect) X(accept) X(accept4) X(shutdown) X(setsockopt)            \
  X(getsockopt) X(send) X(sendto) X(sendmsg) X(sendmmsg) X(recv) X(__recv_chk) X(recvfrom) X(__recvfrom_chk)     \
  X(recvmsg) X(recvmmsg)

namespace {
enum Fn : unsigned {
#define QZV_ENUM(n) k_##n,
  QZV_CYCLE_GUARD_FUNCTIONS(QZV_ENUM)
#undef QZV_ENUM
      kFnCount
};
// The C library's names (the plain scanf entry points under their own).
constexpr const char* symbolName(const char* name) {
  const char* const plain[][2] = {{"qzvPlainFscanf", "fscanf"}, {"qzvPlainVfscanf", "vfscanf"},
                                  {"qzvPlainScanf", "scanf"},   {"qzvPlainVscanf", "vscanf"}};
  for (const auto& p : plain) {
    const char* a = p[0];
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == '\0' && *b == '\0') return p[1];
  }
  return name;
}
constexpr const char* kFnNames[kFnCount] = {
#define QZV_NAME(n) symbolName(#n),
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

// flock operations that wait for a lock held elsewhere.
inline bool blockingFlock(long op) { return (op & (LOCK_SH | LOCK_EX)) != 0 && (op & LOCK_NB) == 0; }

// fcntl commands that wait for a record lock held elsewhere.
inline bool blockingLockCommand(long cmd) {
  return cmd == F_SETLKW || cmd == F_OFD_SETLKW || cmd == 14;  // 14: the 32-bit F_SETLKW64
}

// What a raw system call does, by its number: false for calls that neither block
// nor touch a file or socket (getpid, gettid, clock_gettime, sched_yield, ...).
bool syscallKind(long n, const long* a, Kind* kind) {
  switch (n) {
    case SYS_futex:
      return futexBlocks(a[1], kind);
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
      *kind = kSleep;
      return true;
    case SYS_poll:
    case SYS_ppoll:
    case SYS_select:
    case SYS_pselect6:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
#ifdef SYS_futex_waitv
    case SYS_futex_waitv:
#endif
    case SYS_wait4:
    case SYS_waitid:
    case SYS_rt_sigtimedwait:
    case SYS_rt_sigsuspend:
    case SYS_pause:
    case SYS_io_getevents:
#ifdef SYS_io_pgetevents
    case SYS_io_pgetevents:
#endif
    case SYS_io_uring_enter:
    case SYS_semop:
    case SYS_semtimedop:
    case SYS_msgrcv:
    case SYS_msgsnd:
    case SYS_mq_timedreceive:
    case SYS_mq_timedsend:
      *kind = kWait;
      return true;
    case SYS_flock:
      *kind = blockingFlock(a[1]) ? kLock : kIo;
      return true;
    case SYS_fcntl:
      *kind = blockingLockCommand(a[1]) ? kLock : kIo;
      return true;
    case SYS_read:
    case SYS_write:
    case SYS_pread64:
    case SYS_pwrite64:
    case SYS_readv:
    case SYS_writev:
    case SYS_preadv:
    case SYS_pwritev:
    case SYS_preadv2:
    case SYS_pwritev2:
    case SYS_open:
    case SYS_openat:
#ifdef SYS_openat2
    case SYS_openat2:
#endif
    case SYS_creat:
    case SYS_close:
#ifdef SYS_close_range
    case SYS_close_range:
#endif
    case SYS_dup:
    case SYS_dup2:
    case SYS_dup3:
    case SYS_pipe:
    case SYS_pipe2:
    case SYS_ioctl:
    case SYS_lseek:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_sync:
    case SYS_syncfs:
    case SYS_sync_file_range:
    case SYS_truncate:
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_fadvise64:
    case SYS_mmap:
    case SYS_munmap:
    case SYS_mremap:
    case SYS_msync:
    case SYS_stat:
    case SYS_lstat:
    case SYS_fstat:
    case SYS_newfstatat:
    case SYS_statx:
    case SYS_access:
    case SYS_faccessat:
#ifdef SYS_faccessat2
    case SYS_faccessat2:
#endif
    case SYS_readlink:
    case SYS_readlinkat:
    case SYS_getdents:
    case SYS_getdents64:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_link:
    case SYS_linkat:
    case SYS_symlink:
    case SYS_symlinkat:
    case SYS_sendfile:
    case SYS_splice:
    case SYS_tee:
    case SYS_vmsplice:
    case SYS_copy_file_range:
    case SYS_io_submit:
    case SYS_socket:
    case SYS_socketpair:
    case SYS_bind:
    case SYS_listen:
    case SYS_connect:
    case SYS_accept:
    case SYS_accept4:
    case SYS_shutdown:
    case SYS_setsockopt:
    case SYS_getsockopt:
    case SYS_sendto:
    case SYS_recvfrom:
    case SYS_sendmsg:
    case SYS_recvmsg:
    case SYS_sendmmsg:
    case SYS_recvmmsg:
      *kind = kIo;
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
// A spin lock that is free is taken at once and is not counted; one held elsewhere
// makes the caller spin, and that is counted (found with one try first, armed only).
int pthread_spin_lock(pthread_spinlock_t* l) noexcept {
  if (__builtin_expect(t_depth != 0, 0)) {
    if (pthread_spin_trylock(l) == 0) return 0;
    noteArmed(kLock);
  }
  return real<k_pthread_spin_lock>(&::pthread_spin_lock)(l);
}
int mtx_lock(mtx_t* m) { QZV_CALL(kLock, mtx_lock, m); }
int mtx_timedlock(mtx_t* __restrict m, const timespec* __restrict t) { QZV_CALL(kLock, mtx_timedlock, m, t); }
// File locks: the blocking forms are locks, the others (try, test, unlock) file calls.
int flock(int d, int op) noexcept { QZV_CALL(blockingFlock(op) ? kLock : kIo, flock, d, op); }
int lockf(int d, int cmd, off_t len) { QZV_CALL(cmd == F_LOCK ? kLock : kIo, lockf, d, cmd, len); }
int lockf64(int d, int cmd, off64_t len) { QZV_CALL(cmd == F_LOCK ? kLock : kIo, lockf64, d, cmd, len); }

// Waits.
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) { QZV_CALL(kWait, pthread_cond_wait, c, m); }
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  QZV_CALL(kWait, pthread_cond_timedwait, c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t) {
  QZV_CALL(kWait, pthread_cond_clockwait, c, m, k, t);
}
int cnd_wait(cnd_t* c, mtx_t* m) { QZV_CALL(kWait, cnd_wait, c, m); }
int cnd_timedwait(cnd_t* __restrict c, mtx_t* __restrict m, const timespec* __restrict t) {
  QZV_CALL(kWait, cnd_timedwait, c, m, t);
}
int pthread_barrier_wait(pthread_barrier_t* b) noexcept { QZV_CALL(kWait, pthread_barrier_wait, b); }
int pthread_join(pthread_t t, void** r) { QZV_CALL(kWait, pthread_join, t, r); }
int pthread_timedjoin_np(pthread_t t, void** r, const timespec* a) { QZV_CALL(kWait, pthread_timedjoin_np, t, r, a); }
int pthread_clockjoin_np(pthread_t t, void** r, clockid_t c, const timespec* a) {
  QZV_CALL(kWait, pthread_clockjoin_np, t, r, c, a);
}
int thrd_join(thrd_t t, int* r) { QZV_CALL(kWait, thrd_join, t, r); }
int sigwait(const sigset_t* __restrict s, int* __restrict g) { QZV_CALL(kWait, sigwait, s, g); }
int sigwaitinfo(const sigset_t* __restrict s, siginfo_t* __restrict i) { QZV_CALL(kWait, sigwaitinfo, s, i); }
int sigtimedwait(const sigset_t* __restrict s, siginfo_t* __restrict i, const timespec* __restrict t) {
  QZV_CALL(kWait, sigtimedwait, s, i, t);
}
int sigsuspend(const sigset_t* s) { QZV_CALL(kWait, sigsuspend, s); }
pid_t wait(int* s) { QZV_CALL(kWait, wait, s); }
pid_t waitpid(pid_t p, int* s, int o) { QZV_CALL(kWait, waitpid, p, s, o); }
pid_t wait3(int* s, int o, struct rusage* u) noexcept { QZV_CALL(kWait, wait3, s, o, u); }
pid_t wait4(pid_t p, int* s, int o, struct rusage* u) noexcept { QZV_CALL(kWait, wait4, p, s, o, u); }
int waitid(idtype_t t, id_t i, siginfo_t* f, int o) { QZV_CALL(kWait, waitid, t, i, f, o); }
// A raw system call counts as what its number does; std::atomic<>::wait and the
// futex-based semaphores reach the kernel this way.
long syscall(long n, ...) noexcept {
  va_list ap;
  va_start(ap, n);
  long a[6];
  for (long& v : a) v = va_arg(ap, long);
  va_end(ap);
  Kind kind;
  if (__builtin_expect(t_depth != 0, 0) && syscallKind(n, a, &kind)) noteArmed(kind);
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
int epoll_pwait2(int e, epoll_event* v, int n, const timespec* t, const sigset_t* s) {
  QZV_CALL(kWait, epoll_pwait2, e, v, n, t, s);
}

// Sleeps.
int nanosleep(const timespec* r, timespec* rem) { QZV_CALL(kSleep, nanosleep, r, rem); }
int clock_nanosleep(clockid_t c, int f, const timespec* r, timespec* rem) {
  QZV_CALL(kSleep, clock_nanosleep, c, f, r, rem);
}
int usleep(useconds_t u) { QZV_CALL(kSleep, usleep, u); }
unsigned int sleep(unsigned int s) { QZV_CALL(kSleep, sleep, s); }
int thrd_sleep(const timespec* r, timespec* rem) { QZV_CALL(kSleep, thrd_sleep, r, rem); }
}  // extern "C"

namespace {
// The mode argument of open() is there only when the flags create a file.
inline mode_t modeArg(int flags, va_list ap) {
  return ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}
}  // namespace

extern "C" {
// Opening and closing files and descriptors.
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
FILE* fdopen(int d, const char* m) noexcept { QZV_CALL(kIo, fdopen, d, m); }
int fclose(FILE* s) { QZV_CALL(kIo, fclose, s); }
int fcloseall() { QZV_CALL(kIo, fcloseall); }
int mkstemp(char* t) { QZV_CALL(kIo, mkstemp, t); }
int mkstemp64(char* t) { QZV_CALL(kIo, mkstemp64, t); }
int mkostemp(char* t, int f) { QZV_CALL(kIo, mkostemp, t, f); }
int mkostemp64(char* t, int f) { QZV_CALL(kIo, mkostemp64, t, f); }
FILE* tmpfile() { QZV_CALL(kIo, tmpfile); }
FILE* tmpfile64() { QZV_CALL(kIo, tmpfile64); }
int close(int d) { QZV_CALL(kIo, close, d); }
int close_range(unsigned int f, unsigned int l, int g) noexcept { QZV_CALL(kIo, close_range, f, l, g); }
int dup(int d) noexcept { QZV_CALL(kIo, dup, d); }
int dup2(int d, int e) noexcept { QZV_CALL(kIo, dup2, d, e); }
int dup3(int d, int e, int f) noexcept { QZV_CALL(kIo, dup3, d, e, f); }
int pipe(int* p) noexcept { QZV_CALL(kIo, pipe, p); }
int pipe2(int* p, int f) noexcept { QZV_CALL(kIo, pipe2, p, f); }

// Calls on an open descriptor. ioctl and fcntl take one optional argument, an int or
// a pointer; like the C library, they pass on what is there as a pointer.
int ioctl(int d, unsigned long r, ...) noexcept {
  va_list ap;
  va_start(ap, r);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  QZV_CALL(kIo, ioctl, d, r, arg);
}
int fcntl(int d, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  QZV_CALL(blockingLockCommand(cmd) ? kLock : kIo, fcntl, d, cmd, arg);
}
int fcntl64(int d, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  QZV_CALL(blockingLockCommand(cmd) ? kLock : kIo, fcntl64, d, cmd, arg);
}
off_t lseek(int d, off_t o, int w) noexcept { QZV_CALL(kIo, lseek, d, o, w); }
off64_t lseek64(int d, off64_t o, int w) noexcept { QZV_CALL(kIo, lseek64, d, o, w); }
int fsync(int d) { QZV_CALL(kIo, fsync, d); }
int fdatasync(int d) { QZV_CALL(kIo, fdatasync, d); }
void sync() noexcept { QZV_CALL(kIo, sync); }
int syncfs(int d) noexcept { QZV_CALL(kIo, syncfs, d); }
int sync_file_range(int d, off64_t o, off64_t n, unsigned int f) { QZV_CALL(kIo, sync_file_range, d, o, n, f); }
int ftruncate(int d, off_t n) noexcept { QZV_CALL(kIo, ftruncate, d, n); }
int ftruncate64(int d, off64_t n) noexcept { QZV_CALL(kIo, ftruncate64, d, n); }
int truncate(const char* p, off_t n) noexcept { QZV_CALL(kIo, truncate, p, n); }
int truncate64(const char* p, off64_t n) noexcept { QZV_CALL(kIo, truncate64, p, n); }
int posix_fadvise(int d, off_t o, off_t n, int a) noexcept { QZV_CALL(kIo, posix_fadvise, d, o, n, a); }
int posix_fadvise64(int d, off64_t o, off64_t n, int a) noexcept { QZV_CALL(kIo, posix_fadvise64, d, o, n, a); }
int posix_fallocate(int d, off_t o, off_t n) { QZV_CALL(kIo, posix_fallocate, d, o, n); }
int posix_fallocate64(int d, off64_t o, off64_t n) { QZV_CALL(kIo, posix_fallocate64, d, o, n); }
int fallocate(int d, int m, off_t o, off_t n) { QZV_CALL(kIo, fallocate, d, m, o, n); }
int fallocate64(int d, int m, off64_t o, off64_t n) { QZV_CALL(kIo, fallocate64, d, m, o, n); }
// Mapping and unmapping memory, of a file or not, enters the kernel's memory map.
void* mmap(void* a, size_t n, int p, int f, int d, off_t o) noexcept { QZV_CALL(kIo, mmap, a, n, p, f, d, o); }
void* mmap64(void* a, size_t n, int p, int f, int d, off64_t o) noexcept { QZV_CALL(kIo, mmap64, a, n, p, f, d, o); }
int munmap(void* a, size_t n) noexcept { QZV_CALL(kIo, munmap, a, n); }
void* mremap(void* a, size_t n, size_t m, int f, ...) noexcept {
  void* to = nullptr;  // there only with MREMAP_FIXED, as the C library reads it
  if ((f & MREMAP_FIXED) != 0) {
    va_list ap;
    va_start(ap, f);
    to = va_arg(ap, void*);
    va_end(ap);
  }
  QZV_CALL(kIo, mremap, a, n, m, f, to);
}
int msync(void* a, size_t n, int f) { QZV_CALL(kIo, msync, a, n, f); }

// Asking the file system about a path or a descriptor (existence, type, size,
// permissions) is a file access too.
int stat(const char* p, struct stat* b) noexcept { QZV_CALL(kIo, stat, p, b); }
int stat64(const char* p, struct stat64* b) noexcept { QZV_CALL(kIo, stat64, p, b); }
int lstat(const char* p, struct stat* b) noexcept { QZV_CALL(kIo, lstat, p, b); }
int lstat64(const char* p, struct stat64* b) noexcept { QZV_CALL(kIo, lstat64, p, b); }
int fstat(int d, struct stat* b) noexcept { QZV_CALL(kIo, fstat, d, b); }
int fstat64(int d, struct stat64* b) noexcept { QZV_CALL(kIo, fstat64, d, b); }
int fstatat(int d, const char* p, struct stat* b, int f) noexcept { QZV_CALL(kIo, fstatat, d, p, b, f); }
int fstatat64(int d, const char* p, struct stat64* b, int f) noexcept { QZV_CALL(kIo, fstatat64, d, p, b, f); }
int statx(int d, const char* p, int f, unsigned int m, struct statx* b) noexcept {
  QZV_CALL(kIo, statx, d, p, f, m, b);
}
int __xstat(int v, const char* p, struct stat* b) { QZV_CALL(kIo, __xstat, v, p, b); }
int __xstat64(int v, const char* p, struct stat64* b) { QZV_CALL(kIo, __xstat64, v, p, b); }
int __lxstat(int v, const char* p, struct stat* b) { QZV_CALL(kIo, __lxstat, v, p, b); }
int __lxstat64(int v, const char* p, struct stat64* b) { QZV_CALL(kIo, __lxstat64, v, p, b); }
int __fxstat(int v, int d, struct stat* b) { QZV_CALL(kIo, __fxstat, v, d, b); }
int __fxstat64(int v, int d, struct stat64* b) { QZV_CALL(kIo, __fxstat64, v, d, b); }
int __fxstatat(int v, int d, const char* p, struct stat* b, int f) { QZV_CALL(kIo, __fxstatat, v, d, p, b, f); }
int __fxstatat64(int v, int d, const char* p, struct stat64* b, int f) {
  QZV_CALL(kIo, __fxstatat64, v, d, p, b, f);
}
int access(const char* p, int m) noexcept { QZV_CALL(kIo, access, p, m); }
int faccessat(int d, const char* p, int m, int f) noexcept { QZV_CALL(kIo, faccessat, d, p, m, f); }
ssize_t readlink(const char* __restrict p, char* __restrict b, size_t n) noexcept { QZV_CALL(kIo, readlink, p, b, n); }
ssize_t readlinkat(int d, const char* __restrict p, char* __restrict b, size_t n) noexcept {
  QZV_CALL(kIo, readlinkat, d, p, b, n);
}
ssize_t __readlink_chk(const char* p, char* b, size_t n, size_t l) { QZV_CALL(kIo, __readlink_chk, p, b, n, l); }
ssize_t __readlinkat_chk(int d, const char* p, char* b, size_t n, size_t l) {
  QZV_CALL(kIo, __readlinkat_chk, d, p, b, n, l);
}
char* realpath(const char* __restrict p, char* __restrict r) noexcept { QZV_CALL(kIo, realpath, p, r); }
char* __realpath_chk(const char* p, char* r, size_t l) { QZV_CALL(kIo, __realpath_chk, p, r, l); }

// Changing the file system's names.
int rename(const char* o, const char* n) noexcept { QZV_CALL(kIo, rename, o, n); }
int renameat(int od, const char* o, int nd, const char* n) noexcept { QZV_CALL(kIo, renameat, od, o, nd, n); }
int renameat2(int od, const char* o, int nd, const char* n, unsigned int f) noexcept {
  QZV_CALL(kIo, renameat2, od, o, nd, n, f);
}
int unlink(const char* p) noexcept { QZV_CALL(kIo, unlink, p); }
int unlinkat(int d, const char* p, int f) noexcept { QZV_CALL(kIo, unlinkat, d, p, f); }
int remove(const char* p) noexcept { QZV_CALL(kIo, remove, p); }
int rmdir(const char* p) noexcept { QZV_CALL(kIo, rmdir, p); }
int mkdir(const char* p, mode_t m) noexcept { QZV_CALL(kIo, mkdir, p, m); }
int mkdirat(int d, const char* p, mode_t m) noexcept { QZV_CALL(kIo, mkdirat, d, p, m); }
int link(const char* o, const char* n) noexcept { QZV_CALL(kIo, link, o, n); }
int linkat(int od, const char* o, int nd, const char* n, int f) noexcept { QZV_CALL(kIo, linkat, od, o, nd, n, f); }
int symlink(const char* o, const char* n) noexcept { QZV_CALL(kIo, symlink, o, n); }
int symlinkat(const char* o, int d, const char* n) noexcept { QZV_CALL(kIo, symlinkat, o, d, n); }

// Folders.
DIR* opendir(const char* p) { QZV_CALL(kIo, opendir, p); }
DIR* fdopendir(int d) { QZV_CALL(kIo, fdopendir, d); }
dirent* readdir(DIR* d) { QZV_CALL(kIo, readdir, d); }
dirent64* readdir64(DIR* d) { QZV_CALL(kIo, readdir64, d); }
// Deprecated in the headers, still there for programs built against them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int readdir_r(DIR* __restrict d, dirent* __restrict e, dirent** __restrict r) { QZV_CALL(kIo, readdir_r, d, e, r); }
int readdir64_r(DIR* __restrict d, dirent64* __restrict e, dirent64** __restrict r) {
  QZV_CALL(kIo, readdir64_r, d, e, r);
}
#pragma GCC diagnostic pop
int closedir(DIR* d) { QZV_CALL(kIo, closedir, d); }
int scandir(const char* __restrict p, dirent*** __restrict l, int (*s)(const dirent*),
            int (*c)(const dirent**, const dirent**)) {
  QZV_CALL(kIo, scandir, p, l, s, c);
}
int scandir64(const char* __restrict p, dirent64*** __restrict l, int (*s)(const dirent64*),
              int (*c)(const dirent64**, const dirent64**)) {
  QZV_CALL(kIo, scandir64, p, l, s, c);
}

// Reading and writing descriptors.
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
ssize_t preadv(int d, const iovec* v, int n, off_t o) { QZV_CALL(kIo, preadv, d, v, n, o); }
ssize_t preadv64(int d, const iovec* v, int n, off64_t o) { QZV_CALL(kIo, preadv64, d, v, n, o); }
ssize_t pwritev(int d, const iovec* v, int n, off_t o) { QZV_CALL(kIo, pwritev, d, v, n, o); }
ssize_t pwritev64(int d, const iovec* v, int n, off64_t o) { QZV_CALL(kIo, pwritev64, d, v, n, o); }
ssize_t preadv2(int d, const iovec* v, int n, off_t o, int f) { QZV_CALL(kIo, preadv2, d, v, n, o, f); }
ssize_t preadv64v2(int d, const iovec* v, int n, off64_t o, int f) { QZV_CALL(kIo, preadv64v2, d, v, n, o, f); }
ssize_t pwritev2(int d, const iovec* v, int n, off_t o, int f) { QZV_CALL(kIo, pwritev2, d, v, n, o, f); }
ssize_t pwritev64v2(int d, const iovec* v, int n, off64_t o, int f) { QZV_CALL(kIo, pwritev64v2, d, v, n, o, f); }
ssize_t sendfile(int o, int i, off_t* f, size_t n) noexcept { QZV_CALL(kIo, sendfile, o, i, f, n); }
ssize_t sendfile64(int o, int i, off64_t* f, size_t n) noexcept { QZV_CALL(kIo, sendfile64, o, i, f, n); }
ssize_t splice(int i, off64_t* io, int o, off64_t* oo, size_t n, unsigned int f) {
  QZV_CALL(kIo, splice, i, io, o, oo, n, f);
}
ssize_t tee(int i, int o, size_t n, unsigned int f) { QZV_CALL(kIo, tee, i, o, n, f); }
ssize_t vmsplice(int o, const iovec* v, size_t n, unsigned int f) { QZV_CALL(kIo, vmsplice, o, v, n, f); }
ssize_t copy_file_range(int i, off64_t* io, int o, off64_t* oo, size_t n, unsigned int f) {
  QZV_CALL(kIo, copy_file_range, i, io, o, oo, n, f);
}

// Streams. Every call that reads, writes, positions or flushes one is counted, buffered
// or not: whether it reaches the file depends on the buffer's state, not on the call.
size_t fread(void* b, size_t s, size_t n, FILE* f) { QZV_CALL(kIo, fread, b, s, n, f); }
size_t __fread_chk(void* b, size_t l, size_t s, size_t n, FILE* f) { QZV_CALL(kIo, __fread_chk, b, l, s, n, f); }
size_t fwrite(const void* b, size_t s, size_t n, FILE* f) { QZV_CALL(kIo, fwrite, b, s, n, f); }
char* fgets(char* b, int n, FILE* f) { QZV_CALL(kIo, fgets, b, n, f); }
char* __fgets_chk(char* b, size_t l, int n, FILE* f) { QZV_CALL(kIo, __fgets_chk, b, l, n, f); }
int fputs(const char* s, FILE* f) { QZV_CALL(kIo, fputs, s, f); }
int puts(const char* s) { QZV_CALL(kIo, puts, s); }
int fputc(int c, FILE* f) { QZV_CALL(kIo, fputc, c, f); }
int putc(int c, FILE* f) { QZV_CALL(kIo, putc, c, f); }
int putchar(int c) { QZV_CALL(kIo, putchar, c); }
int fgetc(FILE* f) { QZV_CALL(kIo, fgetc, f); }
int getc(FILE* f) { QZV_CALL(kIo, getc, f); }
int getchar() { QZV_CALL(kIo, getchar); }
ssize_t getline(char** __restrict l, size_t* __restrict n, FILE* __restrict f) { QZV_CALL(kIo, getline, l, n, f); }
ssize_t getdelim(char** __restrict l, size_t* __restrict n, int d, FILE* __restrict f) {
  QZV_CALL(kIo, getdelim, l, n, d, f);
}
ssize_t __getdelim(char** __restrict l, size_t* __restrict n, int d, FILE* __restrict f) {
  QZV_CALL(kIo, __getdelim, l, n, d, f);
}
size_t fread_unlocked(void* __restrict b, size_t s, size_t n, FILE* __restrict f) {
  QZV_CALL(kIo, fread_unlocked, b, s, n, f);
}
size_t __fread_unlocked_chk(void* b, size_t l, size_t s, size_t n, FILE* f) {
  QZV_CALL(kIo, __fread_unlocked_chk, b, l, s, n, f);
}
size_t fwrite_unlocked(const void* __restrict b, size_t s, size_t n, FILE* __restrict f) {
  QZV_CALL(kIo, fwrite_unlocked, b, s, n, f);
}
char* fgets_unlocked(char* __restrict b, int n, FILE* __restrict f) { QZV_CALL(kIo, fgets_unlocked, b, n, f); }
char* __fgets_unlocked_chk(char* b, size_t l, int n, FILE* f) { QZV_CALL(kIo, __fgets_unlocked_chk, b, l, n, f); }
int fputs_unlocked(const char* __restrict s, FILE* __restrict f) { QZV_CALL(kIo, fputs_unlocked, s, f); }
// The headers define the single-character _unlocked calls (and getchar, putchar,
// getline) inline in optimised builds, reaching the C library through __overflow,
// __uflow and __getdelim; these are their out-of-line entry points.
int fputc_unlocked(int c, FILE* f) { QZV_CALL(kIo, fputc_unlocked, c, f); }
int putc_unlocked(int c, FILE* f) { QZV_CALL(kIo, putc_unlocked, c, f); }
int putchar_unlocked(int c) { QZV_CALL(kIo, putchar_unlocked, c); }
int fgetc_unlocked(FILE* f) { QZV_CALL(kIo, fgetc_unlocked, f); }
int getc_unlocked(FILE* f) { QZV_CALL(kIo, getc_unlocked, f); }
int getchar_unlocked() { QZV_CALL(kIo, getchar_unlocked); }
int fflush_unlocked(FILE* f) { QZV_CALL(kIo, fflush_unlocked, f); }
// What the inline getc/putc forms call when the stream's buffer is empty or full.
int __overflow(FILE* f, int c) { QZV_CALL(kIo, __overflow, f, c); }
int __uflow(FILE* f) { QZV_CALL(kIo, __uflow, f); }
int fseek(FILE* f, long o, int w) { QZV_CALL(kIo, fseek, f, o, w); }
int fseeko(FILE* f, off_t o, int w) { QZV_CALL(kIo, fseeko, f, o, w); }
int fseeko64(FILE* f, off64_t o, int w) { QZV_CALL(kIo, fseeko64, f, o, w); }
long ftell(FILE* f) { QZV_CALL(kIo, ftell, f); }
off_t ftello(FILE* f) { QZV_CALL(kIo, ftello, f); }
off64_t ftello64(FILE* f) { QZV_CALL(kIo, ftello64, f); }
int fgetpos(FILE* __restrict f, fpos_t* __restrict p) { QZV_CALL(kIo, fgetpos, f, p); }
int fgetpos64(FILE* __restrict f, fpos64_t* __restrict p) { QZV_CALL(kIo, fgetpos64, f, p); }
int fsetpos(FILE* f, const fpos_t* p) { QZV_CALL(kIo, fsetpos, f, p); }
int fsetpos64(FILE* f, const fpos64_t* p) { QZV_CALL(kIo, fsetpos64, f, p); }
void rewind(FILE* f) { QZV_CALL(kIo, rewind, f); }
int vfprintf(FILE* f, const char* fmt, va_list ap) { QZV_CALL(kIo, vfprintf, f, fmt, ap); }
int vprintf(const char* fmt, va_list ap) { QZV_CALL(kIo, vprintf, fmt, ap); }
int __vfprintf_chk(FILE* f, int fl, const char* fmt, va_list ap) { QZV_CALL(kIo, __vfprintf_chk, f, fl, fmt, ap); }
int __vprintf_chk(int fl, const char* fmt, va_list ap) { QZV_CALL(kIo, __vprintf_chk, fl, fmt, ap); }
int vdprintf(int d, const char* __restrict fmt, va_list ap) { QZV_CALL(kIo, vdprintf, d, fmt, ap); }
int __vdprintf_chk(int d, int fl, const char* fmt, va_list ap) { QZV_CALL(kIo, __vdprintf_chk, d, fl, fmt, ap); }
int qzvPlainVfscanf(FILE* f, const char* fmt, va_list ap) { QZV_CALL(kIo, qzvPlainVfscanf, f, fmt, ap); }
int qzvPlainVscanf(const char* fmt, va_list ap) { QZV_CALL(kIo, qzvPlainVscanf, fmt, ap); }
int __isoc99_vfscanf(FILE* f, const char* fmt, va_list ap) { QZV_CALL(kIo, __isoc99_vfscanf, f, fmt, ap); }
int __isoc99_vscanf(const char* fmt, va_list ap) { QZV_CALL(kIo, __isoc99_vscanf, fmt, ap); }
}  // extern "C"

// The variadic stream calls pass their arguments on to the C library's va_list form.
#define QZV_VA_CALL(vname, last, ...)     \
  do {                                    \
    note(kIo);                            \
    va_list ap;                           \
    va_start(ap, last);                   \
    const int r = real<k_##vname>(&::vname)(__VA_ARGS__, ap); \
    va_end(ap);                           \
    return r;                             \
  } while (0)

extern "C" {
int fprintf(FILE* f, const char* fmt, ...) { QZV_VA_CALL(vfprintf, fmt, f, fmt); }
int printf(const char* fmt, ...) { QZV_VA_CALL(vprintf, fmt, fmt); }
int __fprintf_chk(FILE* f, int fl, const char* fmt, ...) { QZV_VA_CALL(__vfprintf_chk, fmt, f, fl, fmt); }
int __printf_chk(int fl, const char* fmt, ...) { QZV_VA_CALL(__vprintf_chk, fmt, fl, fmt); }
int dprintf(int d, const char* __restrict fmt, ...) { QZV_VA_CALL(vdprintf, fmt, d, fmt); }
int __dprintf_chk(int d, int fl, const char* fmt, ...) { QZV_VA_CALL(__vdprintf_chk, fmt, d, fl, fmt); }
int qzvPlainFscanf(FILE* f, const char* fmt, ...) { QZV_VA_CALL(qzvPlainVfscanf, fmt, f, fmt); }
int qzvPlainScanf(const char* fmt, ...) { QZV_VA_CALL(qzvPlainVscanf, fmt, fmt); }
int __isoc99_fscanf(FILE* f, const char* fmt, ...) { QZV_VA_CALL(__isoc99_vfscanf, fmt, f, fmt); }
int __isoc99_scanf(const char* fmt, ...) { QZV_VA_CALL(__isoc99_vscanf, fmt, fmt); }
void perror(const char* s) { QZV_CALL(kIo, perror, s); }
int fflush(FILE* f) { QZV_CALL(kIo, fflush, f); }

// The system log: a message goes to a socket, whatever the log mask lets through.
void vsyslog(int p, const char* fmt, va_list ap) { QZV_CALL(kIo, vsyslog, p, fmt, ap); }
void __vsyslog_chk(int p, int fl, const char* fmt, va_list ap) { QZV_CALL(kIo, __vsyslog_chk, p, fl, fmt, ap); }
void syslog(int p, const char* fmt, ...) {
  note(kIo);
  va_list ap;
  va_start(ap, fmt);
  real<k_vsyslog>(&::vsyslog)(p, fmt, ap);
  va_end(ap);
}
void __syslog_chk(int p, int fl, const char* fmt, ...) {
  note(kIo);
  va_list ap;
  va_start(ap, fmt);
  real<k___vsyslog_chk>(&::__vsyslog_chk)(p, fl, fmt, ap);
  va_end(ap);
}
void openlog(const char* i, int o, int f) { QZV_CALL(kIo, openlog, i, o, f); }
void closelog() { QZV_CALL(kIo, closelog); }

// Local time: every call takes the C library's time-zone lock, and the first one (every
// one, for localtime, mktime and tzset) reads or looks up the zone file.
tm* localtime(const time_t* t) noexcept { QZV_CALL(kIo, localtime, t); }
tm* localtime_r(const time_t* __restrict t, tm* __restrict r) noexcept { QZV_CALL(kIo, localtime_r, t, r); }
tm* gmtime(const time_t* t) noexcept { QZV_CALL(kIo, gmtime, t); }
tm* gmtime_r(const time_t* __restrict t, tm* __restrict r) noexcept { QZV_CALL(kIo, gmtime_r, t, r); }
char* ctime(const time_t* t) noexcept { QZV_CALL(kIo, ctime, t); }
char* ctime_r(const time_t* __restrict t, char* __restrict b) noexcept { QZV_CALL(kIo, ctime_r, t, b); }
time_t mktime(tm* t) noexcept { QZV_CALL(kIo, mktime, t); }
time_t timelocal(tm* t) noexcept { QZV_CALL(kIo, timelocal, t); }
time_t timegm(tm* t) noexcept { QZV_CALL(kIo, timegm, t); }
void tzset() noexcept { QZV_CALL(kIo, tzset); }

// Name and service look-ups read files and may ask a name server.
int getaddrinfo(const char* __restrict n, const char* __restrict s, const addrinfo* __restrict h,
                addrinfo** __restrict r) {
  QZV_CALL(kIo, getaddrinfo, n, s, h, r);
}
int getnameinfo(const sockaddr* __restrict a, socklen_t al, char* __restrict h, socklen_t hl, char* __restrict s,
                socklen_t sl, int f) {
  QZV_CALL(kIo, getnameinfo, a, al, h, hl, s, sl, f);
}
hostent* gethostbyname(const char* n) { QZV_CALL(kIo, gethostbyname, n); }
int gethostbyname_r(const char* __restrict n, hostent* __restrict r, char* __restrict b, size_t l,
                    hostent** __restrict o, int* __restrict e) {
  QZV_CALL(kIo, gethostbyname_r, n, r, b, l, o, e);
}
hostent* gethostbyname2(const char* n, int af) { QZV_CALL(kIo, gethostbyname2, n, af); }
int gethostbyname2_r(const char* __restrict n, int af, hostent* __restrict r, char* __restrict b, size_t l,
                     hostent** __restrict o, int* __restrict e) {
  QZV_CALL(kIo, gethostbyname2_r, n, af, r, b, l, o, e);
}
hostent* gethostbyaddr(const void* a, socklen_t l, int t) { QZV_CALL(kIo, gethostbyaddr, a, l, t); }
int gethostbyaddr_r(const void* __restrict a, socklen_t al, int t, hostent* __restrict r, char* __restrict b,
                    size_t l, hostent** __restrict o, int* __restrict e) {
  QZV_CALL(kIo, gethostbyaddr_r, a, al, t, r, b, l, o, e);
}
servent* getservbyname(const char* n, const char* p) { QZV_CALL(kIo, getservbyname, n, p); }
int getservbyname_r(const char* __restrict n, const char* __restrict p, servent* __restrict r, char* __restrict b,
                    size_t l, servent** __restrict o) {
  QZV_CALL(kIo, getservbyname_r, n, p, r, b, l, o);
}
servent* getservbyport(int port, const char* p) { QZV_CALL(kIo, getservbyport, port, p); }
int getservbyport_r(int port, const char* __restrict p, servent* __restrict r, char* __restrict b, size_t l,
                    servent** __restrict o) {
  QZV_CALL(kIo, getservbyport_r, port, p, r, b, l, o);
}

// Sockets.
int socket(int d, int t, int p) noexcept { QZV_CALL(kIo, socket, d, t, p); }
int socketpair(int d, int t, int p, int* v) noexcept { QZV_CALL(kIo, socketpair, d, t, p, v); }
int bind(int s, const sockaddr* a, socklen_t l) noexcept { QZV_CALL(kIo, bind, s, a, l); }
int listen(int s, int n) noexcept { QZV_CALL(kIo, listen, s, n); }
int connect(int s, const sockaddr* a, socklen_t l) { QZV_CALL(kIo, connect, s, a, l); }
int accept(int s, sockaddr* a, socklen_t* l) { QZV_CALL(kIo, accept, s, a, l); }
int accept4(int s, sockaddr* a, socklen_t* l, int f) { QZV_CALL(kIo, accept4, s, a, l, f); }
int shutdown(int s, int h) noexcept { QZV_CALL(kIo, shutdown, s, h); }
int setsockopt(int s, int lv, int o, const void* v, socklen_t l) noexcept { QZV_CALL(kIo, setsockopt, s, lv, o, v, l); }
int getsockopt(int s, int lv, int o, void* __restrict v, socklen_t* __restrict l) noexcept {
  QZV_CALL(kIo, getsockopt, s, lv, o, v, l);
}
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

namespace detail {
// Records the running GoogleTest test as skipped because only allocations were
// counted (Src/QzvCycleGuardSkip.cpp); nothing outside a test.
void reportAllocationsOnly();
}  // namespace detail

bool CycleCounts::clean() const {
  if (allocationsOnly) detail::reportAllocationsOnly();
  return allocations == 0 && locks == 0 && waits == 0 && sleeps == 0 && io == 0;
}

std::string CycleCounts::describe() const {
  std::string s = "allocations " + std::to_string(allocations);
  if (frees != 0) s += " (" + std::to_string(frees) + " of them frees)";
  s += ", locks " + std::to_string(locks) + ", waits " + std::to_string(waits) + ", sleeps " + std::to_string(sleeps) +
       ", io " + std::to_string(io);
  if (allocationsOnly) s += " (only allocations counted in this build)";
  return s;
}

CycleCounts& CycleCounts::operator+=(const CycleCounts& o) {
  allocations += o.allocations;
  frees += o.frees;
  locks += o.locks;
  waits += o.waits;
  sleeps += o.sleeps;
  io += o.io;
  allocationsOnly = allocationsOnly || o.allocationsOnly;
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
  c.frees = m_allocs.frees();
  c.locks = t_counts[kLock] - m_start[kLock];
  c.waits = t_counts[kWait] - m_start[kWait];
  c.sleeps = t_counts[kSleep] - m_start[kSleep];
  c.io = t_counts[kIo] - m_start[kIo];
#ifdef QZV_CYCLE_GUARD_SANITIZER
  c.allocationsOnly = true;  // reading counts is no skip: only judging them all is (clean())
#endif
  return c;
}

bool CycleGuard::supported() {
#ifdef QZV_CYCLE_GUARD_SANITIZER
  detail::reportAllocationsOnly();
  return false;
#else
  return true;
#endif
}

CycleGuard::Hook CycleGuard::setHook(Hook hook) {
  const Hook prev = g_hook.exchange(hook);
  if (hook != nullptr && prev == nullptr) {
    g_prevAllocHook.store(AllocCounter::setHook(&allocHook));
    g_prevFreeHook.store(AllocCounter::setFreeHook(&freeHook));
  } else if (hook == nullptr && prev != nullptr) {
    AllocCounter::setHook(g_prevAllocHook.exchange(nullptr));
    AllocCounter::setFreeHook(g_prevFreeHook.exchange(nullptr));
  }
  return prev;
}

}  // namespace qzv::test
