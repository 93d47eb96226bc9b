#include "QzvIpcPath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace qzv {

namespace {

constexpr char k_ipcScheme[] = "ipc://";
constexpr char k_advice[] = "remove it, or give the channel another name in the comm configuration (commCfg.prototxt)";

std::string errText(int err) {
  char buf[128];
  // The returned pointer is used rather than buf, because the GNU strerror_r may return a fixed
  // string and leave buf untouched.
  return std::string(strerror_r(err, buf, sizeof buf));
}

std::string ownerText(uid_t uid) {
  std::string name = "?";
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(4096);
  // pw_name points into buf, so the name is copied out here. A failed lookup keeps "?" and the
  // message still shows the uid.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) name = pw.pw_name;
  return fmt::format("uid {} ({})", static_cast<unsigned>(uid), name);
}

std::string kindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISREG(mode)) return "a plain file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a FIFO";
  return "a device file";
}

bool ownedByUs(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool fail(std::string* problem, int err, std::string text) {
  if (problem) *problem = std::move(text);
  // Set last, so that assigning the text cannot disturb the errno the caller reads.
  errno = err;
  return false;
}

// A folder on the way to the path: it and its entries may be changed by root and
// by this program's user only; a folder others may write needs its sticky bit.
// A link on the way must be ours (a link of another user may be pointed elsewhere).
bool trustedStep(const std::string& step, const std::string& path, std::string* problem) {
  struct stat st {};
  // lstat looks at a link itself, so the ownership test below applies to the link and not to its
  // target.
  if (::lstat(step.c_str(), &st) != 0) {
    const int err = errno;
    return fail(problem, err, fmt::format("the IPC path {} cannot be bound: its folder {}: {}", path, step, errText(err)));
  }
  if (!ownedByUs(st.st_uid)) {
    return fail(problem, EPERM,
                fmt::format("the folder {} of the IPC path {} belongs to {}, another user, who may change it: {}", step,
                            path, ownerText(st.st_uid), k_advice));
  }
  // A root-owned folder with mode 1777 passes because of its sticky bit, while 0777 is refused.
  // Links are left out, as their own mode bits say nothing about who may change them.
  if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return fail(problem, EPERM,
                fmt::format("the folder {} of the IPC path {} may be changed by other users (mode {:04o}, no sticky "
                            "bit): {}",
                            step, path, static_cast<unsigned>(st.st_mode & 07777), k_advice));
  }
  return true;
}

// Every folder from the root to the one that holds the path, as written and as resolved.
bool trustedFolders(const std::string& absPath, std::string* problem) {
  const std::string folder = absPath.substr(0, absPath.rfind('/'));
  std::vector<std::string> steps{"/"};
  // For /tmp/qzv/a.ipc the steps are /, /tmp and /tmp/qzv. The path must be absolute, or rfind may
  // find no slash.
  for (std::size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
    const std::string step = folder.substr(0, at);
    if (!step.empty() && step != "/") steps.push_back(step);
    if (at == std::string::npos) break;
  }
  for (const std::string& s : steps) {
    if (!trustedStep(s, absPath, problem)) return false;
  }
  char resolved[PATH_MAX];
  if (::realpath(folder.empty() ? "/" : folder.c_str(), resolved) == nullptr) {
    const int err = errno;
    return fail(problem, err, fmt::format("the IPC path {} cannot be bound: its folder: {}", absPath, errText(err)));
  }
  const std::string real = resolved;
  // A difference means a link was followed (or the spelling was not canonical), so the folders
  // really used are checked as well.
  if (real == folder) return true;
  for (std::size_t at = real.find('/', 1); ; at = real.find('/', at + 1)) {
    const std::string step = real.substr(0, at);
    if (!step.empty() && !trustedStep(step, absPath, problem)) return false;
    if (at == std::string::npos) break;
  }
  return true;
}

sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // There is no length check here: the caller must ensure the path is shorter than sun_path. The
  // zeroed structure then supplies the terminator.
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// 1: a socket with a listener, 0: nobody listens, -1: failure (errno).
int listening(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_un a = unixAddress(path);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const int err = errno;
  ::close(fd);
  // The socket is non-blocking, so a listener with a full queue answers EAGAIN instead of stalling
  // the check; that still counts as live.
  if (rc == 0 || err == EAGAIN || err == EINPROGRESS) return 1;
  if (err == ECONNREFUSED) return 0;
  errno = err;
  return -1;
}

}  // namespace

std::string _IpcPath(const std::string& endpoint) {
  if (endpoint.rfind(k_ipcScheme, 0) != 0) return {};
  return endpoint.substr(sizeof k_ipcScheme - 1);
}

bool _IpcPrepareBind(const std::string& endpoint, std::string* problem) {
  if (endpoint.rfind(k_ipcScheme, 0) != 0) return true;
  const std::string path = _IpcPath(endpoint);
  if (path.empty() || path.back() == '/') return fail(problem, EINVAL, fmt::format("the IPC endpoint {} names no file", endpoint));
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return fail(problem, ENAMETOOLONG,
                fmt::format("the IPC path {} is longer than {} characters: give the channel a shorter name in the comm "
                            "configuration (commCfg.prototxt)",
                            path, sizeof(sockaddr_un::sun_path) - 1));
  }
  // The absolute form serves the folder check only. The bind uses the path as written, so the
  // length limit applies to that.
  std::string abs = path;
  if (abs.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return fail(problem, errno, "the IPC path " + path + ": no working folder");
    abs = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + path;
  }
  if (!trustedFolders(abs, problem)) return false;
  // A few rounds: a name another user plants between two looks is looked at again.
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        const int err = errno;
        return fail(problem, err, fmt::format("the IPC path {} cannot be bound: {}", path, errText(err)));
      }
      // Free: a socket of our own takes the name until the bind replaces it.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return fail(problem, errno, fmt::format("the IPC path {}: {}", path, errText(errno)));
      const sockaddr_un a = unixAddress(path);
      const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
      const int err = errno;
      ::close(fd);
      // Closing the descriptor does not remove the name, so it stays on disk as a socket of this
      // user with no listener, which a later call accepts as a leftover.
      if (rc == 0) return true;
      if (err == EADDRINUSE) continue;  // something came meanwhile
      return fail(problem, err, fmt::format("the IPC path {} cannot be bound: {}", path, errText(err)));
    }
    // Stricter than the folder rule: even a socket owned by root is refused unless this program
    // runs as root.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      return fail(problem, EEXIST,
                  fmt::format("the IPC path {} is {} of {}, not a socket of this program's user ({}): {}", path,
                              kindText(st.st_mode),
                              ownerText(st.st_uid), ownerText(::geteuid()), k_advice));
    }
    const int live = listening(path);
    if (live == 0) return true;  // left by an earlier run: the bind replaces it
    if (live == 1) {
      return fail(problem, EADDRINUSE,
                  fmt::format("the IPC path {} is taken: a program of this user ({}) listens there (another instance "
                              "may be running): stop it, or give the channel another name in the comm configuration "
                              "(commCfg.prototxt)",
                              path, ownerText(::geteuid())));
    }
    // Reached when listening returned -1; its errno is saved before formatting can change it.
    const int err = errno;
    return fail(problem, err, fmt::format("the IPC path {} cannot be bound: {}", path, errText(err)));
  }
  return fail(problem, EEXIST, fmt::format("the IPC path {} keeps changing under this program: {}", path, k_advice));
}

// Call after the bind and from the same working folder, since a relative path is resolved anew by
// chmod.
bool _IpcRestrictSocket(const std::string& endpoint, std::string* problem) {
  const std::string path = _IpcPath(endpoint);
  if (path.empty()) return true;
  // The name is our socket in a folder nobody else may change (checked before the bind).
  if (::chmod(path.c_str(), k_ipcSocketMode) != 0) {
    const int err = errno;
    return fail(problem, err, fmt::format("cannot set the mode of the IPC socket {}: {}", path, errText(err)));
  }
  return true;
}

}  // namespace qzv
