// Each call that a 1 ms cycle must not make, planted alone on a guarded thread, is
// counted once in its own field: descriptor and file calls, memory maps, renames,
// the _unlocked and inline stream calls, the system log, raw system calls by what
// their number does, signal, barrier, child and C11 waits, spin and C11 locks, and
// the C library's own file use (local time, name look-ups, dprintf). The replaced
// calls still do their work and leave errno and results as the C library does.
#include "QzvCycleGuard.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <syslog.h>
#include <threads.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <ctime>
#include <string>
#include <thread>

#include "QzvTempDir.h"

using qzv::test::CycleCounts;
using qzv::test::CycleGuard;

// Entry points that the headers reach only under other names (fortified builds, the
// plain scanf of older programs).
extern "C" {
int __dprintf_chk(int, int, const char*, ...);
void __syslog_chk(int, int, const char*, ...);
void __vsyslog_chk(int, int, const char*, va_list);
int qzvTestPlainFscanf(FILE*, const char*, ...) __asm__("fscanf");
}

namespace {
constexpr std::size_t kAny = static_cast<std::size_t>(-1);  // allocations not checked

CycleCounts want(std::size_t allocations, std::size_t locks, std::size_t waits, std::size_t sleeps,
                 std::size_t io) {
  CycleCounts c;
  c.allocations = allocations;
  c.locks = locks;
  c.waits = waits;
  c.sleeps = sleeps;
  c.io = io;
  return c;
}
const CycleCounts kIo1 = want(0, 0, 0, 0, 1);
const CycleCounts kIo1Alloc = want(kAny, 0, 0, 0, 1);
const CycleCounts kIo1Free = want(1, 0, 0, 0, 1);  // and gives back the stream's or folder's own block
const CycleCounts kLock1 = want(0, 1, 0, 0, 0);
const CycleCounts kWait1 = want(0, 0, 1, 0, 0);
const CycleCounts kSleep1 = want(0, 0, 0, 1, 0);
const CycleCounts kNone = want(0, 0, 0, 0, 0);

// What the cases work on; set up unguarded before each plant.
qzv::test::TempDir* g_dir = nullptr;
std::string g_path;      // "abcdef"
std::string g_pathB;     // a second name
std::string g_pathB2;    // and a third
int g_fd = -1;           // g_path, read-write
int g_fd2 = -1;          // a descriptor a case closes or uses
int g_pipe[2] = {-1, -1};
int g_pair[2] = {-1, -1};  // descriptors a case makes
FILE* g_file = nullptr;
DIR* g_folder = nullptr;
void* g_map = nullptr;
long g_ret = 0;          // what the planted call returned
int g_errno = 0;         // errno right after it
int g_int = 0;
char g_buf[64] = {};
char* g_line = nullptr;
std::size_t g_lineCap = 0;
pid_t g_child = -1;
time_t g_time = 1700000000;
tm g_tm{};
addrinfo* g_ai = nullptr;
hostent* g_host = nullptr;
pthread_spinlock_t g_spin;
pthread_barrier_t g_barrier;
mtx_t g_mtx;
cnd_t g_cnd;
thrd_t g_thrd;
pthread_t g_pthread;
std::thread g_helper;
std::atomic<bool> g_held{false};
std::atomic<bool> g_hookSaw{false};
int g_oldLogMask = 0;
sigset_t g_oldSigmask;
struct sigaction g_oldAction {};

void recordLock(const char* kind) {
  if (std::strcmp(kind, "lock") == 0 || std::strcmp(kind, "wait") == 0) g_hookSaw.store(true);
}
// A helper that waits for the guard's hook to have seen the planted call start, with a
// bound so that a guard blind to the call ends the case instead of hanging it.
bool awaitHook() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!g_hookSaw.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string fileText(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[64];
    const std::size_t n = std::fread(b, 1, sizeof b, f);
    s.assign(b, n);
    std::fclose(f);
  }
  return s;
}
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
void makeFileB() { g_dir->file("b.txt", "b"); }
void dupFd() { g_fd2 = ::dup(g_fd); }
void openIn() { g_file = std::fopen(g_path.c_str(), "r"); }
void openOut() { g_file = std::fopen(g_pathB.c_str(), "w"); }
void closeFile() {
  if (g_file != nullptr) std::fclose(g_file);
  g_file = nullptr;
}
std::string readPipe() {
  char b[32];
  const ssize_t n = ::read(g_pipe[0], b, sizeof b);
  return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
}
void forkChild() {
  g_child = ::fork();
  if (g_child == 0) ::_exit(7);
}
void childReaped() { EXPECT_EQ(g_ret, g_child); }
void expectRet(long r) { EXPECT_EQ(g_ret, r); }
void expectFailed(int err) {
  EXPECT_EQ(g_ret, -1);
  EXPECT_EQ(g_errno, err) << std::strerror(g_errno);
}
void vdprintfTo(int fd, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_ret = ::vdprintf(fd, fmt, ap);
  va_end(ap);
}
void vsyslogAt(int prio, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ::vsyslog(prio, fmt, ap);
  va_end(ap);
}
void vsyslogChkAt(int prio, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __vsyslog_chk(prio, 1, fmt, ap);
  va_end(ap);
}
// Debug messages are masked out: the call is counted, nothing reaches the log.
void maskLog() { g_oldLogMask = ::setlogmask(LOG_UPTO(LOG_ERR)); }
void unmaskLog() { ::setlogmask(g_oldLogMask); }
// SIGUSR2 blocked and pending on this thread.
void pendSignal() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &s, &g_oldSigmask);
  pthread_kill(pthread_self(), SIGUSR2);
}
void restoreSignals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGUSR2);
  siginfo_t info;
  timespec zero{0, 0};
  while (sigtimedwait(&s, &info, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &g_oldSigmask, nullptr);
}
void onSignal(int) {}

// Single-character calls through their out-of-line entry points (the headers inline them).
int (*volatile g_fputcUnlocked)(int, FILE*) = &fputc_unlocked;
int (*volatile g_putcUnlocked)(int, FILE*) = &putc_unlocked;
int (*volatile g_fgetcUnlocked)(FILE*) = &fgetc_unlocked;
int (*volatile g_getcUnlocked)(FILE*) = &getc_unlocked;

struct Case {
  const char* name;
  void (*prepare)();  // unguarded, may be null
  void (*plant)();    // guarded
  void (*check)();    // unguarded, may be null: the call's result and effect
  CycleCounts want;   // allocations == kAny: not checked
};

const Case k_cases[] = {
    // Descriptors and files.
    {"fsync", nullptr, [] { g_ret = ::fsync(g_fd); }, [] { expectRet(0); }, kIo1},
    {"fdatasync", nullptr, [] { g_ret = ::fdatasync(g_fd); }, [] { expectRet(0); }, kIo1},
    {"close", &dupFd, [] { g_ret = ::close(g_fd2); },
     [] {
       expectRet(0);
       EXPECT_EQ(::fcntl(g_fd2, F_GETFD), -1);  // gone
     },
     kIo1},
    {"close of no descriptor", nullptr,
     [] {
       errno = 0;
       g_ret = ::close(-1);
       g_errno = errno;
     },
     [] { expectFailed(EBADF); }, kIo1},
    {"ioctl FIONREAD", [] { ASSERT_EQ(::write(g_pipe[1], "xyz", 3), 3); },
     [] { g_ret = ::ioctl(g_pipe[0], FIONREAD, &g_int); },
     [] {
       expectRet(0);
       EXPECT_EQ(g_int, 3);
       EXPECT_EQ(readPipe(), "xyz");
     },
     kIo1},
    {"ioctl of no descriptor", nullptr,
     [] {
       errno = 0;
       g_ret = ::ioctl(-1, FIONREAD, &g_int);
       g_errno = errno;
     },
     [] { expectFailed(EBADF); }, kIo1},
    {"lseek", nullptr, [] { g_ret = ::lseek(g_fd, 2, SEEK_SET); }, [] { expectRet(2); }, kIo1},
    {"lseek64", nullptr, [] { g_ret = ::lseek64(g_fd, 0, SEEK_END); }, [] { expectRet(6); }, kIo1},
    {"lseek of no descriptor", nullptr,
     [] {
       errno = 0;
       g_ret = ::lseek(-1, 0, SEEK_SET);
       g_errno = errno;
     },
     [] { expectFailed(EBADF); }, kIo1},
    {"fcntl F_GETFL", nullptr, [] { g_ret = ::fcntl(g_fd, F_GETFL); },
     [] { EXPECT_EQ(g_ret & O_ACCMODE, O_RDWR); }, kIo1},
    {"fcntl F_SETLKW", nullptr,
     [] {
       struct flock l {};
       l.l_type = F_WRLCK;
       l.l_whence = SEEK_SET;
       g_ret = ::fcntl(g_fd, F_SETLKW, &l);
     },
     [] { expectRet(0); }, kLock1},
    {"fcntl of no descriptor", nullptr,
     [] {
       errno = 0;
       g_ret = ::fcntl(-1, F_GETFD);
       g_errno = errno;
     },
     [] { expectFailed(EBADF); }, kIo1},
    {"flock LOCK_EX", nullptr, [] { g_ret = ::flock(g_fd, LOCK_EX); }, [] { expectRet(0); }, kLock1},
    {"flock LOCK_UN", nullptr, [] { g_ret = ::flock(g_fd, LOCK_UN); }, [] { expectRet(0); }, kIo1},
    {"lockf F_LOCK", nullptr, [] { g_ret = ::lockf(g_fd, F_LOCK, 0); }, [] { expectRet(0); }, kLock1},
    {"lockf F_ULOCK", nullptr, [] { g_ret = ::lockf(g_fd, F_ULOCK, 0); }, [] { expectRet(0); }, kIo1},
    {"dup", nullptr, [] { g_fd2 = ::dup(g_fd); }, [] { EXPECT_EQ(::close(g_fd2), 0); }, kIo1},
    {"dup2", &dupFd, [] { g_ret = ::dup2(g_fd, g_fd2); },
     [] {
       expectRet(g_fd2);
       ::close(g_fd2);
     },
     kIo1},
    {"pipe", nullptr, [] { g_ret = ::pipe(g_pair); },
     [] {
       expectRet(0);
       ::close(g_pair[0]);
       ::close(g_pair[1]);
     },
     kIo1},
    {"fstat", nullptr,
     [] {
       static struct stat st;
       g_ret = ::fstat(g_fd, &st);
       g_int = static_cast<int>(st.st_size);
     },
     [] {
       expectRet(0);
       EXPECT_EQ(g_int, 6);
     },
     kIo1},
    {"ftruncate", nullptr, [] { g_ret = ::ftruncate(g_fd, 6); }, [] { expectRet(0); }, kIo1},
    {"posix_fadvise", nullptr, [] { g_ret = ::posix_fadvise(g_fd, 0, 0, POSIX_FADV_NORMAL); },
     [] { expectRet(0); }, kIo1},
    {"preadv",
     nullptr,
     [] {
       static iovec v{g_buf, 3};
       g_ret = ::preadv(g_fd, &v, 1, 1);
     },
     [] {
       expectRet(3);
       EXPECT_EQ(std::string(g_buf, 3), "bcd");
     },
     kIo1},
    // Memory maps.
    {"mmap", nullptr, [] { g_map = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, g_fd, 0); },
     [] {
       ASSERT_NE(g_map, MAP_FAILED);
       EXPECT_EQ(std::memcmp(g_map, "abcdef", 6), 0);
       ::munmap(g_map, 4096);
     },
     kIo1},
    {"mmap64", nullptr, [] { g_map = ::mmap64(nullptr, 4096, PROT_READ, MAP_SHARED, g_fd, 0); },
     [] {
       ASSERT_NE(g_map, MAP_FAILED);
       EXPECT_EQ(std::memcmp(g_map, "abcdef", 6), 0);
       ::munmap(g_map, 4096);
     },
     kIo1},
    {"mmap of no descriptor", nullptr,
     [] {
       errno = 0;
       g_map = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, -1, 0);
       g_errno = errno;
     },
     [] {
       EXPECT_EQ(g_map, MAP_FAILED);
       EXPECT_EQ(g_errno, EBADF);
     },
     kIo1},
    {"munmap", [] { g_map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); },
     [] { g_ret = ::munmap(g_map, 4096); }, [] { expectRet(0); }, kIo1},
    {"msync",
     [] { g_map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0); },
     [] { g_ret = ::msync(g_map, 4096, MS_SYNC); },
     [] {
       expectRet(0);
       ::munmap(g_map, 4096);
     },
     kIo1},
    // Names in the file system.
    {"rename", &makeFileB, [] { g_ret = std::rename(g_pathB.c_str(), g_pathB2.c_str()); },
     [] {
       expectRet(0);
       EXPECT_FALSE(exists(g_pathB));
       EXPECT_TRUE(exists(g_pathB2));
       ::unlink(g_pathB2.c_str());
     },
     kIo1},
    {"renameat", &makeFileB, [] { g_ret = ::renameat(AT_FDCWD, g_pathB.c_str(), AT_FDCWD, g_pathB2.c_str()); },
     [] {
       expectRet(0);
       EXPECT_TRUE(exists(g_pathB2));
       ::unlink(g_pathB2.c_str());
     },
     kIo1},
    {"renameat2 RENAME_NOREPLACE", &makeFileB,
     [] {
       errno = 0;
       g_ret = ::renameat2(AT_FDCWD, g_pathB.c_str(), AT_FDCWD, g_path.c_str(), RENAME_NOREPLACE);
       g_errno = errno;
     },
     [] {
       expectFailed(EEXIST);  // the target is there: nothing renamed
       EXPECT_EQ(fileText(g_path), "abcdef");
       ::unlink(g_pathB.c_str());
     },
     kIo1},
    {"rename of a missing file", nullptr,
     [] {
       errno = 0;
       g_ret = std::rename(g_pathB.c_str(), g_pathB2.c_str());
       g_errno = errno;
     },
     [] { expectFailed(ENOENT); }, kIo1},
    {"unlink", &makeFileB, [] { g_ret = ::unlink(g_pathB.c_str()); },
     [] {
       expectRet(0);
       EXPECT_FALSE(exists(g_pathB));
     },
     kIo1},
    {"unlinkat", &makeFileB, [] { g_ret = ::unlinkat(AT_FDCWD, g_pathB.c_str(), 0); },
     [] {
       expectRet(0);
       EXPECT_FALSE(exists(g_pathB));
     },
     kIo1},
    {"unlink of a missing file", nullptr,
     [] {
       errno = 0;
       g_ret = ::unlink(g_pathB.c_str());
       g_errno = errno;
     },
     [] { expectFailed(ENOENT); }, kIo1},
    {"mkdir", nullptr, [] { g_ret = ::mkdir(g_pathB.c_str(), 0700); },
     [] {
       expectRet(0);
       ::rmdir(g_pathB.c_str());
     },
     kIo1},
    {"readlink", nullptr,
     [] {
       errno = 0;
       g_ret = ::readlink(g_path.c_str(), g_buf, sizeof g_buf);
       g_errno = errno;
     },
     [] { expectFailed(EINVAL); }, kIo1},  // not a link
    // Folders.
    {"opendir", nullptr, [] { g_folder = ::opendir(g_dir->path().c_str()); },
     [] {
       ASSERT_NE(g_folder, nullptr);
       ::closedir(g_folder);
     },
     kIo1Alloc},
    {"readdir", [] { g_folder = ::opendir(g_dir->path().c_str()); },
     [] { g_ret = ::readdir(g_folder) != nullptr; },
     [] {
       expectRet(1);
       ::closedir(g_folder);
     },
     kIo1},
    {"closedir", [] { g_folder = ::opendir(g_dir->path().c_str()); }, [] { g_ret = ::closedir(g_folder); },
     [] { expectRet(0); }, kIo1Free},
    // Streams: the _unlocked writers and readers, and what the inline forms call.
    {"fwrite_unlocked", &openOut, [] { g_ret = static_cast<long>(::fwrite_unlocked("xyz", 1, 3, g_file)); },
     [] {
       expectRet(3);
       closeFile();
       EXPECT_EQ(fileText(g_pathB), "xyz");
     },
     kIo1Alloc},
    {"fputs_unlocked", &openOut, [] { g_ret = ::fputs_unlocked("uvw", g_file); },
     [] {
       EXPECT_GE(g_ret, 0);
       closeFile();
       EXPECT_EQ(fileText(g_pathB), "uvw");
     },
     kIo1Alloc},
    {"fputc_unlocked", &openOut, [] { g_ret = g_fputcUnlocked('q', g_file); },
     [] {
       expectRet('q');
       closeFile();
       EXPECT_EQ(fileText(g_pathB), "q");
     },
     kIo1Alloc},
    {"putc_unlocked", &openOut, [] { g_ret = g_putcUnlocked('r', g_file); },
     [] {
       expectRet('r');
       closeFile();
       EXPECT_EQ(fileText(g_pathB), "r");
     },
     kIo1Alloc},
    {"inline putc_unlocked on an unbuffered stream",
     [] {
       openOut();
       std::setvbuf(g_file, nullptr, _IONBF, 0);
     },
     [] { g_ret = putc_unlocked('s', g_file); },
     [] {
       expectRet('s');
       EXPECT_EQ(fileText(g_pathB), "s");  // written at once
       closeFile();
     },
     kIo1},
    {"fflush_unlocked",
     [] {
       openOut();
       std::fputs("t", g_file);
     },
     [] { g_ret = ::fflush_unlocked(g_file); },
     [] {
       expectRet(0);
       EXPECT_EQ(fileText(g_pathB), "t");
       closeFile();
     },
     kIo1},
    {"fread_unlocked", &openIn, [] { g_ret = static_cast<long>(::fread_unlocked(g_buf, 1, 4, g_file)); },
     [] {
       expectRet(4);
       EXPECT_EQ(std::string(g_buf, 4), "abcd");
       closeFile();
     },
     kIo1Alloc},
    {"fgets_unlocked", &openIn, [] { g_ret = ::fgets_unlocked(g_buf, 4, g_file) == g_buf; },
     [] {
       expectRet(1);
       EXPECT_STREQ(g_buf, "abc");
       closeFile();
     },
     kIo1Alloc},
    {"fgetc_unlocked", &openIn, [] { g_ret = g_fgetcUnlocked(g_file); },
     [] {
       expectRet('a');
       closeFile();
     },
     kIo1Alloc},
    {"getc_unlocked", &openIn, [] { g_ret = g_getcUnlocked(g_file); },
     [] {
       expectRet('a');
       closeFile();
     },
     kIo1Alloc},
    {"inline getc_unlocked on an empty buffer", &openIn, [] { g_ret = getc_unlocked(g_file); },
     [] {
       expectRet('a');
       closeFile();
     },
     kIo1Alloc},
    {"fgetc", &openIn, [] { g_ret = std::fgetc(g_file); },
     [] {
       expectRet('a');
       closeFile();
     },
     kIo1Alloc},
    {"getline", &openIn, [] { g_ret = ::getline(&g_line, &g_lineCap, g_file); },
     [] {
       expectRet(6);
       EXPECT_STREQ(g_line, "abcdef");
       closeFile();
     },
     kIo1Alloc},
    {"fscanf", &openIn, [] { g_ret = std::fscanf(g_file, "%3s", g_buf); },
     [] {
       expectRet(1);
       EXPECT_STREQ(g_buf, "abc");
       closeFile();
     },
     kIo1Alloc},
    {"plain fscanf entry point", &openIn, [] { g_ret = qzvTestPlainFscanf(g_file, "%2s", g_buf); },
     [] {
       expectRet(1);
       EXPECT_STREQ(g_buf, "ab");
       closeFile();
     },
     kIo1Alloc},
    {"fseek", &openIn, [] { g_ret = std::fseek(g_file, 3, SEEK_SET); },
     [] {
       expectRet(0);
       EXPECT_EQ(std::fgetc(g_file), 'd');
       closeFile();
     },
     kIo1Alloc},
    {"ftell", &openIn, [] { g_ret = std::ftell(g_file); },
     [] {
       expectRet(0);
       closeFile();
     },
     kIo1Alloc},
    {"rewind", &openIn, [] { std::rewind(g_file); }, &closeFile, kIo1Alloc},
    {"fdopen", &dupFd, [] { g_file = ::fdopen(g_fd2, "r"); },
     [] {
       ASSERT_NE(g_file, nullptr);
       closeFile();
     },
     kIo1Alloc},
    {"fclose", &openIn, [] { g_ret = std::fclose(g_file); },
     [] {
       expectRet(0);
       g_file = nullptr;
     },
     kIo1Free},
    {"dprintf", nullptr, [] { g_ret = ::dprintf(g_pipe[1], "%d", 42); },
     [] {
       expectRet(2);
       EXPECT_EQ(readPipe(), "42");
     },
     kIo1Alloc},
    {"vdprintf", nullptr, [] { vdprintfTo(g_pipe[1], "%s", "va"); },
     [] {
       expectRet(2);
       EXPECT_EQ(readPipe(), "va");
     },
     kIo1Alloc},
    {"__dprintf_chk", nullptr, [] { g_ret = __dprintf_chk(g_pipe[1], 1, "%c", 'k'); },
     [] {
       expectRet(1);
       EXPECT_EQ(readPipe(), "k");
     },
     kIo1Alloc},
    // The system log (masked: counted, nothing logged).
    {"syslog", &maskLog, [] { ::syslog(LOG_DEBUG, "cycle guard %d", 1); }, &unmaskLog, kIo1},
    {"vsyslog", &maskLog, [] { vsyslogAt(LOG_DEBUG, "cycle guard %d", 2); }, &unmaskLog, kIo1},
    {"__syslog_chk", &maskLog, [] { __syslog_chk(LOG_DEBUG, 1, "cycle guard %d", 3); }, &unmaskLog, kIo1},
    {"__vsyslog_chk", &maskLog, [] { vsyslogChkAt(LOG_DEBUG, "cycle guard %d", 4); }, &unmaskLog, kIo1},
    // Raw system calls, by what their number does.
    {"syscall SYS_nanosleep", nullptr,
     [] {
       static const timespec t{0, 1000};
       g_ret = ::syscall(SYS_nanosleep, &t, nullptr);
     },
     [] { expectRet(0); }, kSleep1},
    {"syscall SYS_clock_nanosleep", nullptr,
     [] {
       static const timespec t{0, 1000};
       g_ret = ::syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &t, nullptr);
     },
     [] { expectRet(0); }, kSleep1},
    {"syscall SYS_write", nullptr, [] { g_ret = ::syscall(SYS_write, g_pipe[1], "sw", 2); },
     [] {
       expectRet(2);
       EXPECT_EQ(readPipe(), "sw");
     },
     kIo1},
    {"syscall SYS_write of no descriptor", nullptr,
     [] {
       errno = 0;
       g_ret = ::syscall(SYS_write, -1, "x", 1);
       g_errno = errno;
     },
     [] { expectFailed(EBADF); }, kIo1},
    {"syscall SYS_ppoll", nullptr,
     [] {
       static const timespec zero{0, 0};
       g_ret = ::syscall(SYS_ppoll, nullptr, 0, &zero, nullptr, 8);
     },
     [] { expectRet(0); }, kWait1},
    {"syscall SYS_flock", nullptr, [] { g_ret = ::syscall(SYS_flock, g_fd, LOCK_EX); },
     [] {
       expectRet(0);
       ::flock(g_fd, LOCK_UN);
     },
     kLock1},
    {"syscall SYS_getpid", nullptr, [] { g_ret = ::syscall(SYS_getpid); },
     [] { expectRet(::getpid()); }, kNone},
    // Signal, barrier, child and C11 waits; spin and C11 locks.
    {"sigtimedwait", nullptr,
     [] {
       static sigset_t s;
       sigemptyset(&s);
       sigaddset(&s, SIGUSR2);
       static const timespec zero{0, 0};
       errno = 0;
       g_ret = ::sigtimedwait(&s, nullptr, &zero);
       g_errno = errno;
     },
     [] { expectFailed(EAGAIN); }, kWait1},
    {"sigwaitinfo", &pendSignal,
     [] {
       static sigset_t s;
       sigemptyset(&s);
       sigaddset(&s, SIGUSR2);
       g_ret = ::sigwaitinfo(&s, nullptr);
     },
     [] {
       expectRet(SIGUSR2);
       restoreSignals();
     },
     kWait1},
    {"sigwait", &pendSignal,
     [] {
       static sigset_t s;
       sigemptyset(&s);
       sigaddset(&s, SIGUSR2);
       g_ret = ::sigwait(&s, &g_int);
     },
     [] {
       expectRet(0);
       EXPECT_EQ(g_int, SIGUSR2);
       restoreSignals();
     },
     kWait1},
    {"sigsuspend",
     [] {
       struct sigaction a {};
       a.sa_handler = &onSignal;
       sigaction(SIGUSR2, &a, &g_oldAction);
       pendSignal();
     },
     [] {
       static sigset_t none;
       sigemptyset(&none);
       errno = 0;
       g_ret = ::sigsuspend(&none);  // the pending signal's handler runs at once
       g_errno = errno;
     },
     [] {
       expectFailed(EINTR);
       restoreSignals();
       sigaction(SIGUSR2, &g_oldAction, nullptr);
     },
     kWait1},
    {"pthread_barrier_wait", [] { pthread_barrier_init(&g_barrier, nullptr, 1); },
     [] { g_ret = ::pthread_barrier_wait(&g_barrier); },
     [] {
       expectRet(PTHREAD_BARRIER_SERIAL_THREAD);
       pthread_barrier_destroy(&g_barrier);
     },
     kWait1},
    {"pthread_spin_lock, free", nullptr,
     [] {
       g_ret = ::pthread_spin_lock(&g_spin);
       ::pthread_spin_unlock(&g_spin);
     },
     [] { expectRet(0); }, kNone},
    {"pthread_spin_lock, held by another thread",
     [] {
       g_held = false;
       g_hookSaw = false;
       CycleGuard::setHook(&recordLock);
       g_helper = std::thread([] {
         ::pthread_spin_lock(&g_spin);
         g_held = true;
         EXPECT_TRUE(awaitHook()) << "the guard never saw the contended spin lock";
         ::pthread_spin_unlock(&g_spin);
       });
       while (!g_held.load()) std::this_thread::yield();
     },
     [] {
       g_ret = ::pthread_spin_lock(&g_spin);
       ::pthread_spin_unlock(&g_spin);
     },
     [] {
       g_helper.join();
       CycleGuard::setHook(nullptr);
       expectRet(0);
     },
     kLock1},
    {"mtx_lock", nullptr,
     [] {
       g_ret = ::mtx_lock(&g_mtx);
       ::mtx_unlock(&g_mtx);
     },
     [] { expectRet(thrd_success); }, kLock1},
    {"mtx_timedlock", nullptr,
     [] {
       static timespec t;
       ::timespec_get(&t, TIME_UTC);
       t.tv_sec += 60;
       g_ret = ::mtx_timedlock(&g_mtx, &t);
       ::mtx_unlock(&g_mtx);
     },
     [] { expectRet(thrd_success); }, kLock1},
    {"mtx_trylock", nullptr,
     [] {
       g_ret = ::mtx_trylock(&g_mtx);
       ::mtx_unlock(&g_mtx);
     },
     [] { expectRet(thrd_success); }, kNone},
    {"cnd_timedwait, deadline passed", [] { ::mtx_lock(&g_mtx); },
     [] {
       static const timespec past{1, 0};
       g_ret = ::cnd_timedwait(&g_cnd, &g_mtx, &past);
     },
     [] {
       expectRet(thrd_timedout);
       ::mtx_unlock(&g_mtx);
     },
     kWait1},
    {"cnd_wait, signalled",
     [] {
       g_hookSaw = false;
       CycleGuard::setHook(&recordLock);
       ::mtx_lock(&g_mtx);
       g_helper = std::thread([] {
         EXPECT_TRUE(awaitHook()) << "the guard never saw the condition wait";
         ::mtx_lock(&g_mtx);  // taken once the waiter waits
         ::cnd_signal(&g_cnd);
         ::mtx_unlock(&g_mtx);
       });
     },
     [] { g_ret = ::cnd_wait(&g_cnd, &g_mtx); },
     [] {
       ::mtx_unlock(&g_mtx);
       g_helper.join();
       CycleGuard::setHook(nullptr);
       expectRet(thrd_success);
     },
     kWait1},
    {"thrd_join",
     [] { ASSERT_EQ(::thrd_create(&g_thrd, [](void*) { return 5; }, nullptr), thrd_success); },
     [] { g_ret = ::thrd_join(g_thrd, &g_int); },
     [] {
       expectRet(thrd_success);
       EXPECT_EQ(g_int, 5);
     },
     kWait1},
    {"thrd_sleep", nullptr,
     [] {
       static const timespec t{0, 1000};
       g_ret = ::thrd_sleep(&t, nullptr);
     },
     [] { expectRet(0); }, kSleep1},
    {"pthread_timedjoin_np",
     [] { pthread_create(&g_pthread, nullptr, [](void*) -> void* { return nullptr; }, nullptr); },
     [] {
       static timespec t;
       ::clock_gettime(CLOCK_REALTIME, &t);
       t.tv_sec += 60;
       g_ret = ::pthread_timedjoin_np(g_pthread, nullptr, &t);
     },
     [] { expectRet(0); }, kWait1},
    {"waitpid", &forkChild, [] { g_ret = ::waitpid(g_child, &g_int, 0); },
     [] {
       childReaped();
       EXPECT_EQ(WEXITSTATUS(g_int), 7);
     },
     kWait1},
    {"wait", &forkChild, [] { g_ret = ::wait(&g_int); }, &childReaped, kWait1},
    {"wait4", &forkChild, [] { g_ret = ::wait4(g_child, &g_int, 0, nullptr); }, &childReaped, kWait1},
    {"waitid", &forkChild,
     [] {
       static siginfo_t info;
       g_ret = ::waitid(P_PID, static_cast<id_t>(g_child), &info, WEXITED);
       g_int = info.si_pid;
     },
     [] {
       expectRet(0);
       EXPECT_EQ(g_int, g_child);
     },
     kWait1},
    {"epoll_pwait2", [] { g_fd2 = ::epoll_create1(0); },
     [] {
       static epoll_event e;
       static const timespec zero{0, 0};
       g_ret = ::epoll_pwait2(g_fd2, &e, 1, &zero, nullptr);
     },
     [] {
       expectRet(0);
       ::close(g_fd2);
     },
     kWait1},
    // The C library's own file use: the time-zone lock and file, name look-ups.
    {"localtime_r", nullptr, [] { g_ret = ::localtime_r(&g_time, &g_tm) == &g_tm; }, [] { expectRet(1); },
     kIo1Alloc},
    {"localtime", nullptr, [] { g_ret = std::localtime(&g_time) != nullptr; }, [] { expectRet(1); }, kIo1Alloc},
    {"gmtime_r", nullptr, [] { g_ret = ::gmtime_r(&g_time, &g_tm) == &g_tm; },
     [] {
       expectRet(1);
       EXPECT_EQ(g_tm.tm_year, 123);  // 2023
     },
     kIo1Alloc},
    {"mktime", [] { ::localtime_r(&g_time, &g_tm); }, [] { g_ret = std::mktime(&g_tm); },
     [] { expectRet(g_time); }, kIo1Alloc},
    {"timegm", [] { ::gmtime_r(&g_time, &g_tm); }, [] { g_ret = ::timegm(&g_tm); }, [] { expectRet(g_time); },
     kIo1Alloc},
    {"tzset", nullptr, [] { ::tzset(); }, nullptr, kIo1Alloc},
    {"ctime_r", nullptr, [] { g_ret = ::ctime_r(&g_time, g_buf) == g_buf; }, [] { expectRet(1); }, kIo1Alloc},
    {"getaddrinfo of a numeric address", nullptr,
     [] {
       static addrinfo hints{};
       hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
       hints.ai_family = AF_INET;
       g_ret = ::getaddrinfo("127.0.0.1", "80", &hints, &g_ai);
     },
     [] {
       expectRet(0);
       ASSERT_NE(g_ai, nullptr);
       ::freeaddrinfo(g_ai);
     },
     kIo1Alloc},
    {"getnameinfo, numeric", nullptr,
     [] {
       static sockaddr_in a{};
       a.sin_family = AF_INET;
       a.sin_port = htons(80);
       a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
       g_ret = ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, g_buf, 32, g_buf + 32, 32,
                             NI_NUMERICHOST | NI_NUMERICSERV);
     },
     [] {
       expectRet(0);
       EXPECT_STREQ(g_buf, "127.0.0.1");
     },
     kIo1Alloc},
    {"gethostbyname of a numeric address", nullptr, [] { g_host = ::gethostbyname("127.0.0.1"); },
     [] { ASSERT_NE(g_host, nullptr); }, kIo1Alloc},
    // Sockets.
    {"socketpair", nullptr, [] { g_ret = ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair); },
     [] {
       expectRet(0);
       ::close(g_pair[0]);
       ::close(g_pair[1]);
     },
     kIo1},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CycleGuardCalls : public ::testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() {
    g_dir = new qzv::test::TempDir("cycle_guard_calls");
    g_path = g_dir->file("state.txt", "abcdef");
    g_pathB = *g_dir + "b.txt";
    g_pathB2 = *g_dir + "b2.txt";
    g_fd = ::open(g_path.c_str(), O_RDWR);
    ASSERT_GE(g_fd, 0);
    ASSERT_EQ(::pipe(g_pipe), 0);
    ASSERT_EQ(::pthread_spin_init(&g_spin, PTHREAD_PROCESS_PRIVATE), 0);
    ASSERT_EQ(::mtx_init(&g_mtx, mtx_timed), thrd_success);
    ASSERT_EQ(::cnd_init(&g_cnd), thrd_success);
  }
  static void TearDownTestSuite() {
    ::cnd_destroy(&g_cnd);
    ::mtx_destroy(&g_mtx);
    ::pthread_spin_destroy(&g_spin);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    ::close(g_fd);
    std::free(g_line);
    g_line = nullptr;
    delete g_dir;
    g_dir = nullptr;
  }
};

TEST_P(CycleGuardCalls, CountsThePlantedCallInItsOwnField) {
  if (!CycleGuard::supported()) return;  // recorded as skipped: only allocations are counted here
  const Case& c = GetParam();
  if (c.prepare != nullptr) {
    c.prepare();
    if (HasFatalFailure()) return;
  }
  CycleCounts got;
  {
    CycleGuard guard;
    c.plant();
    got = guard.counts();
  }
  if (c.check != nullptr) c.check();
  if (c.want.allocations != kAny) {
    EXPECT_EQ(got.allocations, c.want.allocations) << got.describe();
  }
  EXPECT_EQ(got.locks, c.want.locks) << got.describe();
  EXPECT_EQ(got.waits, c.want.waits) << got.describe();
  EXPECT_EQ(got.sleeps, c.want.sleeps) << got.describe();
  EXPECT_EQ(got.io, c.want.io) << got.describe();
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string s;
  for (const char* p = info.param.name; *p != '\0'; ++p)
    s += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(OneAtATime, CycleGuardCalls, ::testing::ValuesIn(k_cases), caseName);

}  // namespace

namespace {
void clobberErrno(const char*) {
  errno = EIO;  // as printing a backtrace may
}
}  // namespace

// A debugging hook runs inside the counted call; whatever it does to errno, the caller
// sees errno as the C library left it. readdir at the end of a folder returns null and
// leaves errno alone, which is how a caller tells the end from an error.
TEST(CycleGuardHook, LeavesErrnoAsTheCallLeftIt) {
  if (!CycleGuard::supported()) return;  // recorded as skipped: only allocations are counted here
  qzv::test::TempDir dir("cycle_guard_errno");
  DIR* folder = ::opendir(dir.path().c_str());
  ASSERT_NE(folder, nullptr);
  while (::readdir(folder) != nullptr) {
  }
  EXPECT_EQ(CycleGuard::setHook(&clobberErrno), nullptr);
  dirent* entry = nullptr;
  int errnoAfter = -1;
  CycleCounts got;
  {
    CycleGuard guard;
    errno = 0;
    entry = ::readdir(folder);
    errnoAfter = errno;
    got = guard.counts();
  }
  EXPECT_EQ(CycleGuard::setHook(nullptr), &clobberErrno);
  ::closedir(folder);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(errnoAfter, 0) << std::strerror(errnoAfter);
  EXPECT_EQ(got.io, 1u) << got.describe();
}
