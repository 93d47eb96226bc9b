#include "RemoteFileSystemServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "GrpcSlowCalls.h"
#include "QzvExcerpt.h"
#include "QzvFileSystem.h"

namespace qzv {

namespace fs = qzv::filesystem;
using proto_convert::_FileResponseReturnFailed;
using proto_convert::_FileResponseReturnOK;

namespace {

// Links followed in one resolution at most (the kernel's own limit).
constexpr int k_maxLinks = 40;
// Folder levels below a root that remove walks at most.
constexpr int k_maxRemoveDepth = 1024;
// Folder levels below a root in which the start looks for leftover partial files.
constexpr int k_maxSweepLevels = 32;
// A partial file of a write (".rfs.<pid>.<n>.part") unchanged for this long,
// and locked by no write, is a leftover of a write that never ended. A write
// locks its partial file right after making it, so the age only covers that
// instant (the clock may also have been set back: the age counts either way).
constexpr long k_partStaleSeconds = 60;

// A name of a request as its messages quote it: whole up to the longest path
// the system takes, else cut with its size (a request may carry any length).
Excerpt nameText(std::string const& name) { return excerpt(name, RemoteFileSystemServer::k_maxPathBytes); }

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
  }
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }
  // Gives the descriptor up to the caller.
  int release() { return std::exchange(m_fd, -1); }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

private:
  int m_fd = -1;
};

std::vector<std::string> components(std::string const& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(std::move(c));
    i = j + 1;
  }
  return out;
}

std::string joined(std::vector<std::string> const& comps, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < comps.size(); ++i) out += "/" + comps[i];
  return out.empty() ? std::string("/") : out;
}

// True when comps starts with prefix (component by component).
bool startsWith(std::vector<std::string> const& comps, std::vector<std::string> const& prefix) {
  if (prefix.size() > comps.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (comps[i] != prefix[i]) return false;
  }
  return true;
}

bool readLink(int dirFd, std::string const& name, std::string* target) {
  std::string buf(RemoteFileSystemServer::k_maxPathBytes + 1, '\0');
  ssize_t const n = ::readlinkat(dirFd, name.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return false;
  buf.resize(static_cast<std::size_t>(n));
  *target = std::move(buf);
  return true;
}

// Why a folder another user may change is no place to serve from; empty when
// only root or this program's user can change it.
std::string untrusted(struct stat const& st, std::string const& path) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return fmt::format("{} belongs to user {}, who is neither root nor this program's user", path, st.st_uid);
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    return fmt::format("every user may change {} (mode {:04o}{})", path, st.st_mode & 07777,
                       (st.st_mode & S_ISVTX) != 0 ? "; sticky, yet a name in it may have been made by anyone" : "");
  }
  if ((st.st_mode & S_IWGRP) != 0) {
    return fmt::format("the users of group {} may change {} (mode {:04o})", st.st_gid, path, st.st_mode & 07777);
  }
  return std::string();
}

// Opens the folder an absolute, lexically normal path names, checking every
// folder on the way (and the one at the end) with untrusted(); links are
// followed only where they lie in a folder that passed.
Fd openTrustedFolder(std::string const& path, std::string* physical, std::string* why) {
  Fd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.ok()) {
    *why = std::string("/ cannot be opened: ") + std::strerror(errno);
    return Fd();
  }
  std::vector<std::string> here;  // components of cur below "/"
  auto check = [&](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      *why = fmt::format("{} cannot be read: {}", joined(here), std::strerror(errno));
      return false;
    }
    *why = untrusted(st, joined(here));
    return why->empty();
  };
  if (!check(cur.get())) return Fd();
  std::deque<std::string> pending;
  for (auto& c : components(path)) pending.push_back(std::move(c));
  int links = 0;
  while (!pending.empty()) {
    std::string const c = std::move(pending.front());
    pending.pop_front();
    if (c == "..") {  // from a link's target: the folder above, checked again
      if (here.empty()) continue;
      Fd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      here.pop_back();
      if (!up.ok()) {
        *why = fmt::format("{} cannot be opened: {}", joined(here), std::strerror(errno));
        return Fd();
      }
      cur = std::move(up);
      if (!check(cur.get())) return Fd();
      continue;
    }
    struct stat st {};
    std::string const at = joined(here) == "/" ? "/" + c : joined(here) + "/" + c;
    if (::fstatat(cur.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *why = fmt::format("{} {}", at, errno == ENOENT ? "does not exist" : std::strerror(errno));
      return Fd();
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (++links > k_maxLinks || !readLink(cur.get(), c, &target)) {
        *why = fmt::format("the link {} cannot be followed", at);
        return Fd();
      }
      auto const parts = components(target);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (!target.empty() && target[0] == '/') {
        cur = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        here.clear();
        if (!cur.ok() || !check(cur.get())) return Fd();
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      *why = fmt::format("{} is not a folder", at);
      return Fd();
    }
    Fd next(::openat(cur.get(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) {
      *why = fmt::format("{} cannot be opened: {}", at, std::strerror(errno));
      return Fd();
    }
    here.push_back(c);
    cur = std::move(next);
    if (!check(cur.get())) return Fd();
  }
  if (here.empty()) {
    *why = "it is the whole file system (\"/\")";
    return Fd();
  }
  *physical = joined(here);
  return cur;
}

// An absolute path with "." and ".." taken by name.
std::string lexicalAbsolute(std::string const& path, std::string const& workingDir) {
  std::string const abs = (!path.empty() && path[0] == '/') ? path : workingDir + "/" + path;
  std::vector<std::string> comps;
  for (auto& c : components(abs)) {
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
    } else {
      comps.push_back(std::move(c));
    }
  }
  return joined(comps);
}

std::string md5Hex(std::string const& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) return std::string();
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

bool writeAll(int fd, char const* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t const n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the whole of an open regular file of at most limit bytes.
bool readAll(int fd, std::string* data, std::uint64_t limit, std::string* why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  auto const size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) {
    *why = fmt::format("{} bytes do not fit one reply (at most {})", size, limit);
    return false;
  }
  data->resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < data->size()) {
    ssize_t const n = ::read(fd, data->data() + done, data->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  data->resize(done);
  return true;
}

// The mount an entry lies on (a mount point's name: the mount on it), and its
// type; the device stands in for the mount where the kernel gives no mount id.
bool mountOf(int dirFd, char const* name, int flags, std::uint64_t* mount, mode_t* mode = nullptr) {
  struct statx sx {};
  if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return false;
  *mount = (sx.stx_mask & STATX_MNT_ID) != 0
               ? sx.stx_mnt_id
               : (static_cast<std::uint64_t>(sx.stx_dev_major) << 32 | sx.stx_dev_minor);
  if (mode != nullptr) *mode = sx.stx_mode;
  return true;
}

// Walks the entry name of the folder dirFd, a folder tree without following
// any link in it and without entering another file system mounted in it; it
// removes what it walks when remove is set. mount: the mount of dirFd; where:
// the entry's path. False when something stays; *crossed is set to the first
// mount point met (left as it is, with all the folders above it).
bool walkTree(int dirFd, std::uint64_t mount, std::string const& name, std::string const& where, int depth,
              bool remove, std::string* crossed) {
  if (depth > k_maxRemoveDepth) return false;
  auto cross = [&] {
    if (crossed->empty()) *crossed = where;
    return false;
  };
  std::uint64_t here = 0;
  mode_t mode = 0;
  if (!mountOf(dirFd, name.c_str(), 0, &here, &mode)) return false;
  if (!S_ISDIR(mode)) {  // a file may be a mount point too; a folder is checked once opened
    if (here != mount) return cross();
    return !remove || ::unlinkat(dirFd, name.c_str(), 0) == 0;
  }
  int const fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = mountOf(fd, "", AT_EMPTY_PATH, &here) && here == mount;
  if (!ok) cross();
  std::vector<std::string> entries;
  while (dirent* e = ok ? ::readdir(dir) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") entries.push_back(std::move(n));
  }
  for (auto const& n : entries) {
    ok = walkTree(fd, mount, n, where + "/" + n, depth + 1, remove, crossed) && ok;
    if (!remove && !crossed->empty()) break;
  }
  ::closedir(dir);
  return ok && (!remove || ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0);
}

// The name of a write's partial file: ".rfs.<pid>.<n>.part".
bool isPartName(std::string_view n) {
  constexpr std::string_view head = ".rfs.", tail = ".part";
  if (n.size() <= head.size() + tail.size() || n.substr(0, head.size()) != head ||
      n.substr(n.size() - tail.size()) != tail) {
    return false;
  }
  std::string_view const mid = n.substr(head.size(), n.size() - head.size() - tail.size());
  std::size_t const dot = mid.find('.');
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dot != std::string_view::npos && digits(mid.substr(0, dot)) && digits(mid.substr(dot + 1));
}

// Removes the partial file name of the folder dirFd when it is a leftover:
// unchanged for k_partStaleSeconds and not locked by a write.
void removeIfStale(int dirFd, std::string const& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  Fd f(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));  // no wait, even on a FIFO
  if (!f.ok() || ::fstat(f.get(), &st) != 0) return;
  long const age = static_cast<long>(std::time(nullptr) - st.st_mtim.tv_sec);
  if (age < k_partStaleSeconds && -age < k_partStaleSeconds) return;
  if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) return;  // a write in progress
  (void)::unlinkat(dirFd, name.c_str(), 0);
}

// Removes the leftover partial files of the folder dirFd, and of the folders
// below it down to levels deep (never through a link).
void sweepParts(int dirFd, int levels) {
  int const fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> parts, folders;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (isPartName(n)) parts.push_back(std::move(n));
    else if (levels > 0 && n != "." && n != ".." && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) {
      folders.push_back(std::move(n));
    }
  }
  for (auto const& n : parts) removeIfStale(fd, n);
  for (auto const& n : folders) {
    Fd child(::openat(fd, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.ok()) sweepParts(child.get(), levels - 1);
  }
  ::closedir(dir);
}

}  // namespace

// Where a request's path leads: the folder that holds it (kept open) and its
// name there; no name when it is the root itself.
struct RemoteFileSystemServer::Target {
  Root const* root = nullptr;
  Fd parent;                          // the folder holding the target
  std::string last;                   // its name there; empty: the root itself
  std::vector<std::string> physical;  // the target's components below the root
  bool exists = false;
  bool parentMissing = false;         // a folder on the way is missing (or no folder)
  struct stat st {};                  // the target, not followed when it is a link
  // The folders made on the way to it, oldest first. Unless kept (the request
  // succeeded) they are removed again, newest first, each only while it is
  // still the folder made and still empty: a refused request leaves nothing.
  struct Made {
    Fd in;
    std::string name;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Made> made;
  bool keepMade = false;

  Target() = default;
  Target(Target const&) = delete;
  Target& operator=(Target const&) = delete;
  ~Target() {
    if (keepMade) return;
    for (auto m = made.rbegin(); m != made.rend(); ++m) {
      struct stat now {};
      if (::fstatat(m->in.get(), m->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == m->dev &&
          now.st_ino == m->ino) {
        (void)::unlinkat(m->in.get(), m->name.c_str(), AT_REMOVEDIR);  // fails unless empty
      }
    }
  }

  int parentFd() const { return parent.ok() ? parent.get() : root->fd; }
  bool isRoot() const { return last.empty(); }
  std::string physicalPath() const {
    std::string p = root->physical;
    for (auto const& c : physical) p += "/" + c;
    return p;
  }
  // Opens the target itself with flags (never through a link).
  Fd open(int flags) const {
    if (isRoot()) return Fd(::openat(root->fd, ".", flags | O_CLOEXEC));
    return Fd(::openat(parentFd(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  }
};

std::vector<std::string> RemoteFileSystemServer::defaultRoots(std::string const& configFolder,
                                                              std::string const& workingDir) {
  std::vector<std::string> roots;
  if (!configFolder.empty()) {
    roots.push_back(configFolder);
    roots.push_back(configFolder + "/../../plans");
    roots.push_back(configFolder + "/../../projects");
  }
  roots.push_back(workingDir + "/log");
  roots.push_back(workingDir + "/firmware_update");
  return roots;
}

RemoteFileSystemServer::RemoteFileSystemServer(std::vector<std::string> const& params) : m_params(params) {
  if (fs::_GetProgramFileLocation(&m_programFilePath) != QZV_OK) {
    _QzvAssertHandler("QZV_OK == _GetProgramFileLocation(m_programFilePath)", __FILE__, __func__, __LINE__);
  }
  if (fs::_GetCurrentWorkingDirectory(&m_workingDir) != QZV_OK) {
    _QzvAssertHandler("QZV_OK == _GetCurrentWorkingDirectory(m_workingDir)", __FILE__, __func__, __LINE__);
  }
  openRoots(defaultRoots(params.empty() ? std::string() : params[0], m_workingDir));
}

RemoteFileSystemServer::RemoteFileSystemServer(std::vector<std::string> const& params,
                                               std::vector<std::string> const& roots)
    : m_params(params) {
  if (fs::_GetProgramFileLocation(&m_programFilePath) != QZV_OK) {
    _QzvAssertHandler("QZV_OK == _GetProgramFileLocation(m_programFilePath)", __FILE__, __func__, __LINE__);
  }
  if (fs::_GetCurrentWorkingDirectory(&m_workingDir) != QZV_OK) {
    _QzvAssertHandler("QZV_OK == _GetCurrentWorkingDirectory(m_workingDir)", __FILE__, __func__, __LINE__);
  }
  openRoots(roots);
}

RemoteFileSystemServer::~RemoteFileSystemServer() {
  for (auto& r : m_roots) ::close(r.fd);
}

void RemoteFileSystemServer::openRoots(std::vector<std::string> const& roots) {
  for (auto const& configured : roots) {
    std::string const name = lexicalAbsolute(configured, m_workingDir);
    std::string physical, why;
    Fd fd = openTrustedFolder(name, &physical, &why);
    if (!fd.ok()) {
      _QZV_WARNING("[RemoteFileSystem] folder {} is not served: {}", name, why);
      continue;
    }
    _QZV_INFO("[RemoteFileSystem] serving folder {}{}", name, physical == name ? "" : " (" + physical + ")");
    sweepParts(fd.get(), k_maxSweepLevels);  // what writes cut off before left behind
    m_roots.push_back(Root{name, physical, fd.release()});  // kept until the service ends
  }
}

std::string RemoteFileSystemServer::whyNotServed(std::string const& folder) {
  std::string workingDir;
  if (fs::_GetCurrentWorkingDirectory(&workingDir) != QZV_OK) return "the working directory cannot be read";
  std::string physical, why;
  Fd const fd = openTrustedFolder(lexicalAbsolute(folder, workingDir), &physical, &why);
  return fd.ok() ? std::string() : why;
}

std::vector<std::string> RemoteFileSystemServer::roots() const {
  std::vector<std::string> out;
  out.reserve(m_roots.size());
  for (auto const& r : m_roots) out.push_back(r.name);
  return out;
}

bool RemoteFileSystemServer::locate(std::string const& name, bool followLast, bool makeParents, Target* out,
                                    std::string* why) const {
  if (name.empty()) {
    *why = "the path is empty";
    return false;
  }
  if (name.size() > k_maxPathBytes) {
    *why = fmt::format("the path is too long (more than {} bytes)", k_maxPathBytes);
    return false;
  }
  if (name.find('\0') != std::string::npos) {
    *why = "the path holds a NUL byte";
    return false;
  }
  std::string const abs = name[0] == '/' ? name : m_workingDir + "/" + name;
  std::vector<std::string> const comps = components(abs);
  for (auto const& c : comps) {
    if (c == "..") {
      *why = "the path holds \"..\"";
      return false;
    }
  }
  // The root the path names, by its configured or its physical spelling; the
  // deepest one when roots lie in each other.
  Root const* root = nullptr;
  std::size_t skip = 0;
  for (auto const& r : m_roots) {
    for (std::string const* spelling : {&r.name, &r.physical}) {
      auto const prefix = components(*spelling);
      if (startsWith(comps, prefix) && (root == nullptr || prefix.size() > skip)) {
        root = &r;
        skip = prefix.size();
      }
    }
  }
  if (root == nullptr) {
    *why = "the path leaves the allowed folders";
    return false;
  }
  auto const rootComps = components(root->physical);
  auto const rootNameComps = components(root->name);

  // One component at a time from the root's folder, never following a link
  // in an open: a link is read and its target walked the same way, and must
  // stay inside the root.
  std::vector<Fd> chain;  // the folders below the root, in order
  std::vector<std::string> below;
  std::deque<std::string> pending(comps.begin() + static_cast<std::ptrdiff_t>(skip), comps.end());
  auto current = [&] { return chain.empty() ? root->fd : chain.back().get(); };
  int links = 0;
  out->root = root;
  while (!pending.empty()) {
    std::string const c = std::move(pending.front());
    pending.pop_front();
    if (c == "..") {
      if (below.empty()) {
        *why = "a link leads out of the served folder";
        return false;
      }
      chain.pop_back();
      below.pop_back();
      continue;
    }
    bool const last = pending.empty();
    struct stat st {};
    if (::fstatat(current(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        *why = std::strerror(errno);
        return false;
      }
      if (last) {
        out->exists = false;
      } else if (makeParents) {
        bool const ascii = fs::_HasOnlyAsciiCharacters(c);
        bool const made = ascii && ::mkdirat(current(), c.c_str(), k_folderMode) == 0;
        if (!made && (!ascii || errno != EEXIST)) {
          *why = fmt::format("the folder {} cannot be made", excerpt(c));
          return false;
        }
        struct stat mst {};
        if (made && ::fstatat(current(), c.c_str(), &mst, AT_SYMLINK_NOFOLLOW) == 0) {
          out->made.push_back({Fd(::fcntl(current(), F_DUPFD_CLOEXEC, 0)), c, mst.st_dev, mst.st_ino});
        }
        pending.push_front(c);  // made: opened as any other folder
        continue;
      } else {
        out->exists = false;
        out->parentMissing = true;
        return true;
      }
    } else if (S_ISLNK(st.st_mode) && (!last || followLast)) {
      std::string target;
      if (++links > k_maxLinks || !readLink(current(), c, &target)) {
        *why = "the link cannot be followed";
        return false;
      }
      auto parts = components(target);
      if (!target.empty() && target[0] == '/') {
        // An absolute link is followed only into this same root.
        std::size_t drop = 0;
        if (startsWith(parts, rootComps)) {
          drop = rootComps.size();
        } else if (startsWith(parts, rootNameComps)) {
          drop = rootNameComps.size();
        } else {
          *why = "a link leads out of the served folder";
          return false;
        }
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(drop));
        chain.clear();
        below.clear();
      }
      pending.insert(pending.begin(), parts.begin(), parts.end());
      continue;
    } else if (last) {
      out->exists = true;
      out->st = st;
    } else {
      if (!S_ISDIR(st.st_mode)) {  // nothing can be found below it
        out->exists = false;
        out->parentMissing = true;
        return true;
      }
      Fd next(::openat(current(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.ok()) {
        *why = fmt::format("a folder on the way cannot be opened: {}", std::strerror(errno));
        return false;
      }
      chain.push_back(std::move(next));
      below.push_back(c);
      continue;
    }
    // The last component: its folder and its name.
    if (!chain.empty()) out->parent = std::move(chain.back());
    out->last = c;
    out->physical = below;
    out->physical.push_back(c);
    return true;
  }
  // No component left: the path names the root, or a folder that a ".." of a
  // link's target led back to.
  if (below.empty()) {
    out->parent = Fd();
    out->last.clear();
    out->physical.clear();
    out->exists = ::fstat(root->fd, &out->st) == 0;
    return true;
  }
  std::string const c = below.back();
  chain.pop_back();
  below.pop_back();
  if (!chain.empty()) out->parent = std::move(chain.back());
  out->last = c;
  out->physical = below;
  out->physical.push_back(c);
  out->exists = ::fstatat(out->parentFd(), c.c_str(), &out->st, AT_SYMLINK_NOFOLLOW) == 0;
  return true;
}

bool RemoteFileSystemServer::locateInside(std::string const& name, bool followLast, bool makeParents, Target* out,
                                          std::string* why) const {
  if (!locate(name, followLast, makeParents, out, why)) return false;
  if (out->isRoot()) {
    *why = "it is a served folder itself";
    return false;
  }
  auto const target = components(out->physicalPath());
  for (auto const& r : m_roots) {
    auto const root = components(r.physical);
    if (root == target) {
      *why = "it is a served folder itself";
      return false;
    }
    if (startsWith(root, target)) {
      *why = "it holds a served folder";
      return false;
    }
  }
  return true;
}

grpc::Status RemoteFileSystemServer::refuse(std::string const& name, std::string const& why,
                                            proto::FileResponse* reply) const {
  std::string const text = fmt::format("Access to {} refused: {}", nameText(name), why);
  _QZV_WARNING("[RemoteFileSystem] {}", text);
  reply->clear_info();
  _FileResponseReturnFailed(QZV_FAULT, text, reply);
  return grpc::Status::OK;
}

namespace {
grpc::Status fail(std::string const& text, proto::FileResponse* reply) {
  reply->clear_info();
  _FileResponseReturnFailed(QZV_FAULT, text, reply);
  return grpc::Status::OK;
}

// A temporary file beside a target, removed again unless kept.
struct TempFile {
  int dirFd;
  std::string name;
  Fd fd;
  bool keep = false;
  ~TempFile() {
    fd.reset();
    if (!keep && !name.empty()) (void)::unlinkat(dirFd, name.c_str(), 0);
  }
};

// Makes a partial file in the folder dirFd, after removing the folder's
// leftovers; it stays locked while the write runs (see removeIfStale). A name
// that a leftover of an earlier process with the same pid still holds is
// passed over.
bool makeTemp(int dirFd, std::atomic<std::uint64_t>* counter, TempFile* t) {
  sweepParts(dirFd, 0);
  t->dirFd = dirFd;
  for (int attempt = 0; attempt < 8 && !t->fd.ok(); ++attempt) {
    std::string const name = fmt::format(".rfs.{}.{}.part", ::getpid(), counter->fetch_add(1));
    t->fd = Fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        RemoteFileSystemServer::k_fileMode));
    if (t->fd.ok()) t->name = name;
    else if (errno != EEXIST) return false;
  }
  if (!t->fd.ok()) return false;
  (void)::flock(t->fd.get(), LOCK_EX);  // without it, only the age keeps the file
  return true;
}

// Makes the temporary file whole on the disk and renames it over target.
bool commit(TempFile* t, std::string const& target) {
  if (::fsync(t->fd.get()) != 0) return false;
  if (::renameat(t->dirFd, t->name.c_str(), t->dirFd, target.c_str()) != 0) return false;
  t->keep = true;
  Fd dir(::openat(t->dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) (void)::fsync(dir.get());  // the rename survives a power loss
  return true;
}
}  // namespace

grpc::Status RemoteFileSystemServer::getRuntimeInfo(grpc::ServerContext*, google::protobuf::Empty const*,
                                                    proto::RuntimeInfoResponse* reply) {
  reply->set_working_dir(m_workingDir);
  reply->set_binary_path(m_programFilePath);
  for (auto const& p : m_params) reply->add_params(p);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::list(grpc::ServerContext* ctx, proto::FileRequest const* request,
                                          proto::FileResponse* reply) {
  if (request->name_size() != 1) return fail(fmt::format("list needs exactly one name, got {}", request->name_size()), reply);
  // A listing holds a server thread for as long as the folder takes to read: only a
  // few such calls run at once, so the operator's calls always find a thread.
  GrpcSlowCall const slot(ctx != nullptr ? ctx->peer() : std::string());
  if (!slot.taken()) return slot.refusal("a folder listing");
  std::string const& name = request->name(0);
  Target t;
  std::string why;
  if (!locate(name, true, false, &t, &why)) return refuse(name, why, reply);
  if (!t.exists || !S_ISDIR(t.st.st_mode)) return fail("Failed to list folder", reply);
  Fd fd = t.open(O_RDONLY | O_DIRECTORY);
  DIR* dir = fd.ok() ? ::fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) return fail("Failed to list folder", reply);
  (void)fd.release();  // the stream owns the descriptor now
  std::unique_ptr<DIR, int (*)(DIR*)> const closeDir(dir, &::closedir);
  int const dirFd = ::dirfd(dir);
  std::vector<std::string> fileNames, folders;
  std::size_t bytes = 0;  // what the entries so far cost in the reply
  while (dirent* e = ::readdir(dir)) {
    std::string const n = e->d_name;
    if (n == "." || n == ".." || isPartName(n)) continue;  // a write's partial file is no entry
    struct stat st {};
    if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // Shown as what it leads to, only when that lies inside the root.
      Target linked;
      std::string ignored;
      if (!locate(fs::_JoinPath(name, n), true, false, &linked, &ignored) || linked.root != t.root || !linked.exists) {
        continue;
      }
      st = linked.st;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    std::string path = fs::_JoinPath(name, n);
    bytes += path.size() + k_listEntryOverheadBytes;
    if (bytes > k_maxListReplyBytes) {
      return fail(fmt::format("Failed to list folder: the reply would pass {} KiB after {} entries (a client takes "
                              "at most 4 MiB); list a folder with fewer entries",
                              k_maxListReplyBytes >> 10, fileNames.size() + folders.size()),
                  reply);
    }
    (S_ISREG(st.st_mode) ? fileNames : folders).push_back(std::move(path));
  }
  proto_convert::_FileResponseFileListSet(fileNames, folders, reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::info(grpc::ServerContext*, proto::FileRequest const* request,
                                          proto::FileResponse* reply) {
  if (request->name_size() != 1) return fail(fmt::format("info needs exactly one name, got {}", request->name_size()), reply);
  std::string const& name = request->name(0);
  Target t;
  std::string why;
  if (!locate(name, true, false, &t, &why)) return refuse(name, why, reply);
  if (!t.exists) return fail("Failed to get file info", reply);
  auto const size = static_cast<std::uint64_t>(t.st.st_size);
  if (size > std::numeric_limits<std::uint32_t>::max()) {  // the reply's size field has 32 bits
    return fail(fmt::format("Failed to get file info: {} has {} bytes, more than a reply can give (at most {})",
                            nameText(name), size, std::numeric_limits<std::uint32_t>::max()),
                reply);
  }
  auto* e = reply->add_info();
  e->set_name(name);
  e->set_mtime(static_cast<std::uint64_t>(t.st.st_mtim.tv_sec));
  e->set_size(static_cast<std::uint32_t>(size));
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::copy(grpc::ServerContext*, proto::FileRequest const* request,
                                          proto::FileResponse* reply) {
  if (request->name_size() < 2) return fail(fmt::format("copy needs two names, got {}", request->name_size()), reply);
  std::string const& from = request->name(0);
  std::string const& to = request->name(1);
  std::string const text = fmt::format("Failed to copy {} to {}", nameText(from), nameText(to));
  if (from.empty() || to.empty()) return fail(text, reply);
  Target src, dst;
  std::string why;
  if (!locate(from, true, false, &src, &why)) return refuse(from, why, reply);
  if (!src.exists || !S_ISREG(src.st.st_mode)) return fail(text, reply);
  if (!locateInside(to, true, true, &dst, &why)) return refuse(to, why, reply);
  if (dst.exists && dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino) {
    dst.keepMade = true;
    _FileResponseReturnOK(reply);  // the same file
    return grpc::Status::OK;
  }
  if (dst.exists && S_ISDIR(dst.st.st_mode)) return fail(text, reply);
  Fd in = src.open(O_RDONLY | O_NONBLOCK);
  std::string data;
  if (!in.ok() || !readAll(in.get(), &data, k_maxFileBytes, &why)) return fail(text, reply);
  if (m_writeCheck) {
    if (std::string const refused = m_writeCheck(dst.physicalPath(), data); !refused.empty()) {
      return fail(text + ": " + refused, reply);
    }
  }
  TempFile temp;
  if (!makeTemp(dst.parentFd(), &m_tempCounter, &temp) || !writeAll(temp.fd.get(), data.data(), data.size()) ||
      !commit(&temp, dst.last)) {
    return fail(text, reply);
  }
  dst.keepMade = true;
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::mkdir(grpc::ServerContext*, proto::FileRequest const* request,
                                           proto::FileResponse* reply) {
  if (request->name_size() < 1) return fail("mkdir needs a name", reply);
  std::string const& name = request->name(0);
  std::string const text = fmt::format("Failed to create dir {}", nameText(name));
  if (name.empty() || !fs::_HasOnlyAsciiCharacters(name)) return fail(text, reply);
  Target t;
  std::string why;
  if (!locate(name, true, true, &t, &why)) return refuse(name, why, reply);
  if (t.exists) {
    if (!S_ISDIR(t.st.st_mode)) return fail(text, reply);
  } else if (::mkdirat(t.parentFd(), t.last.c_str(), k_folderMode) != 0 && errno != EEXIST) {
    return fail(text, reply);
  }
  t.keepMade = true;
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::remove(grpc::ServerContext*, proto::FileRequest const* request,
                                            proto::FileResponse* reply) {
  if (request->name_size() < 1) return fail("remove needs a name", reply);
  std::string const& name = request->name(0);
  if (name.empty()) return fail("Failed to remove : not a file or dir", reply);
  Target t;
  std::string why;
  if (!locateInside(name, false, false, &t, &why)) return refuse(name, why, reply);
  if (!t.exists || !(S_ISREG(t.st.st_mode) || S_ISLNK(t.st.st_mode) || S_ISDIR(t.st.st_mode))) {
    return fail(fmt::format("Failed to remove {}: not a file or dir", nameText(name)), reply);
  }
  // A link is removed itself, never what it names; a folder with its tree, on
  // its own file system only: a tree that another one is mounted in (or a
  // mount point itself) is left whole, found by a first walk that changes
  // nothing (and the removal's own walk still enters no mount met meanwhile).
  std::uint64_t mount = 0;
  std::string crossed;
  if (!mountOf(t.parentFd(), "", AT_EMPTY_PATH, &mount)) {
    return fail(fmt::format("Failed to remove {}", nameText(name)), reply);
  }
  (void)walkTree(t.parentFd(), mount, t.last, t.physicalPath(), 0, false, &crossed);
  bool const removed = crossed.empty() && walkTree(t.parentFd(), mount, t.last, t.physicalPath(), 0, true, &crossed);
  if (!crossed.empty()) {
    return fail(fmt::format("Failed to remove {}: another file system is mounted at {} (left as it is)",
                            nameText(name), excerpt(crossed, k_maxPathBytes)),
                reply);
  }
  if (!removed) return fail(fmt::format("Failed to remove {}", nameText(name)), reply);
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::rename(grpc::ServerContext*, proto::FileRequest const* request,
                                            proto::FileResponse* reply) {
  if (request->name_size() < 2) return fail(fmt::format("rename needs two names, got {}", request->name_size()), reply);
  std::string const& from = request->name(0);
  std::string const& to = request->name(1);
  std::string const text = fmt::format("Failed to name {} to {}", nameText(from), nameText(to));
  if (from.empty() || to.empty()) return fail(text, reply);
  Target src, dst;
  std::string why;
  if (!locateInside(from, false, false, &src, &why)) return refuse(from, why, reply);
  if (!locateInside(to, false, false, &dst, &why)) return refuse(to, why, reply);
  if (!src.exists || !(S_ISREG(src.st.st_mode) || S_ISLNK(src.st.st_mode))) return fail(text, reply);
  if (dst.parentMissing || (dst.exists && S_ISDIR(dst.st.st_mode))) return fail(text, reply);
  if (::renameat(src.parentFd(), src.last.c_str(), dst.parentFd(), dst.last.c_str()) != 0) return fail(text, reply);
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::read(grpc::ServerContext*, proto::FileRequest const* request,
                                          proto::FileResponse* reply) {
  if (request->name_size() != 1) return fail(fmt::format("read needs exactly one name, got {}", request->name_size()), reply);
  std::string const& name = request->name(0);
  Target t;
  std::string why;
  if (!locate(name, true, false, &t, &why)) return refuse(name, why, reply);
  std::string const text = fmt::format("Failed to open {}", nameText(name));
  if (!t.exists || !S_ISREG(t.st.st_mode)) return fail(text, reply);
  Fd fd = t.open(O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return fail(text, reply);
  auto* e = reply->add_info();
  if (!readAll(fd.get(), e->mutable_data(), k_maxFileBytes, &why)) {
    (void)_QZV_ERROR(QZV_FAULT, "Failed to open {}: {}", t.physicalPath(), why);
    return fail(text + ": " + why, reply);
  }
  e->set_name(name);
  e->set_type(proto::FileInfo::FILE);
  _QZV_INFO("[{}] Pass LINE: {} data size: {}", "read", 139, e->data().size());
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::write(grpc::ServerContext*, proto::FileInfo const* request,
                                           proto::FileResponse* reply) {
  std::string const& name = request->name();
  std::string const text = fmt::format("Failed to write {}", nameText(name));
  if (request->type() != proto::FileInfo::FILE) return fail(text + ": only files can be written", reply);
  if (name.empty()) return fail(text, reply);
  if (request->data().size() > k_maxFileBytes) {
    return fail(fmt::format("{}: {} bytes are more than a file may have here ({})", text, request->data().size(),
                            k_maxFileBytes),
                reply);
  }
  Target t;
  std::string why;
  if (!locateInside(name, true, true, &t, &why)) return refuse(name, why, reply);
  if (t.exists && S_ISDIR(t.st.st_mode)) return fail(text + ": it is a folder", reply);

  // Into a temporary file beside the target; renamed into place once checked.
  TempFile temp;
  if (!makeTemp(t.parentFd(), &m_tempCounter, &temp) ||
      !writeAll(temp.fd.get(), request->data().data(), request->data().size())) {
    (void)_QZV_ERROR(QZV_FAULT, "Unable to write beside {}: {}", t.physicalPath(), std::strerror(errno));
    return fail(text, reply);
  }
  struct stat st {};
  if (::fstat(temp.fd.get(), &st) != 0) return fail(fmt::format("Failed to get file info {}", nameText(name)), reply);
  auto const size = static_cast<std::uint64_t>(st.st_size);
  if (size != request->size()) {
    return fail(fmt::format("File size is not match for {}: input {}, actual: {}", nameText(name), request->size(), size),
                reply);
  }
  if (!request->md5().empty()) {
    std::string const md5 = md5Hex(request->data());
    if (md5 != request->md5()) {
      return fail(fmt::format("File md5 is not match for {}: input {}, actual: {}", nameText(name),
                              excerpt(request->md5()), md5),
                  reply);
    }
  }
  if (m_writeCheck) {
    if (std::string const refused = m_writeCheck(t.physicalPath(), request->data()); !refused.empty()) {
      return fail(text + ": " + refused, reply);
    }
  }
  if (!commit(&temp, t.last)) {
    (void)_QZV_ERROR(QZV_FAULT, "Unable to put the new {} in place: {}", t.physicalPath(), std::strerror(errno));
    return fail(text, reply);
  }
  t.keepMade = true;
  auto* e = reply->add_info();
  e->set_name(name);
  e->set_type(proto::FileInfo::FILE);
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

}  // namespace qzv
