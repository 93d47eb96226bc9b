/*
 * Opens, reads and writes files by a name that must stay inside a given folder, with no symbolic
 * link on the way from that folder to the file. Names are first judged as text, then resolved from
 * an open folder descriptor, and the opened object is judged again by fstat. Whole-file writing
 * goes through a WholeTarget in a fixed order: open the folder, write and sync a temporary file
 * beside the target, rename it over the target, sync the folder. Two process-wide atomics steer
 * this: one turns the openat2 way off, the other lets a hook fail chosen write steps.
 */
#include "QzvConfinedFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qzv::confined {

namespace {

std::atomic<bool> g_openat2Enabled{true};
// Stored with release and loaded with acquire, so a thread that sees the hook also sees what was
// set up before it was installed.
std::atomic<WriteHook> g_writeHook{nullptr};

// False (errno EIO) when a test's hook fails this step of a whole-file write.
bool stepAllowed(WriteStep step, const std::string& path) {
  // Loaded once, so the null test and the call use the same pointer even if the hook is changed
  // meanwhile.
  const WriteHook hook = g_writeHook.load(std::memory_order_acquire);
  if (hook == nullptr || hook(step, path)) return true;
  errno = EIO;
  return false;
}

// The folder that holds path, as open(2) takes it.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void SetOpenat2Enabled(bool enabled) { g_openat2Enabled.store(enabled, std::memory_order_relaxed); }
void SetWriteHook(WriteHook hook) { g_writeHook.store(hook, std::memory_order_release); }

// Loops because write may take only part of the data. On failure errno is set, and an earlier part
// may already have been written.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing sets no errno and would loop forever, so it is turned into EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Drops empty and "." components but keeps "..": "a//b/./c" gives a, b, c. A trailing '/' leaves
// start equal to the size, where substr still yields an empty part.
std::vector<std::string> NameParts(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = relative.find('/', start);
    std::string part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Returns an empty string for an acceptable name. It judges the text alone and touches no file.
// The empty test must stay first, because front() needs a character.
std::string NameRefusal(const std::string& relative) {
  if (relative.empty()) return "it names nothing";
  // The system calls take c_str(), which would end at the NUL and open another name than the one
  // judged.
  if (relative.find('\0') != std::string::npos) return "it holds a NUL byte";
  if (relative.front() == '/') return "it is an absolute path, not a name inside its folder";
  if (relative.size() >= PATH_MAX) {
    return "it has " + std::to_string(relative.size()) + " bytes, more than the " + std::to_string(PATH_MAX - 1) +
           " bytes a path may have";
  }
  for (const std::string& part : NameParts(relative)) {
    if (part == "..") return "it holds a \"..\" component, which leads out of its folder";
  }
  return std::string();
}

// Moves the last folder into the name, so that it too is opened under the no-link rule:
// "a/b/c.txt" gives "a" and "b/c.txt", "/etc/x" gives "/" and "etc/x". A path ending in '/' gives
// an empty name, which callers report as a folder.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  const std::string own = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
  *folder = own;
  if (name->empty() || own == "/") return;
  const std::size_t up = own.find_last_of('/');
  const std::string last = up == std::string::npos ? own : own.substr(up + 1);
  // Such a component cannot be checked as a name beneath its parent (".." would be refused), so
  // "../f" stays split as ".." and "f".
  if (last.empty() || last == "." || last == "..") return;
  *folder = up == std::string::npos ? "." : (up == 0 ? "/" : own.substr(0, up));
  *name = last + "/" + *name;
}

std::string OpenProblem(int err) {
  switch (err) {
    case ELOOP: return "a symbolic link lies on its way or at its end";
    case EXDEV: return "it leads outside its folder";
    case ENOENT: return "it does not exist";
    case ENOTDIR: return "a part of its way is not a folder";
    default: return std::strerror(err);
  }
}

// Returns a descriptor the caller must close, or -1 with errno set; dirFd stays open and belongs
// to the caller. It tries openat2 first and otherwise walks the components itself. No creation
// mode is passed on either way, so flags must not ask for O_CREAT.
int OpenBeneath(int dirFd, const std::string& relative, int flags) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (g_openat2Enabled.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof(how));
    if (fd >= 0) return static_cast<int>(fd);
    // A link where a folder is wanted fails as "not a folder": it is a link, as the other way says.
    struct stat st {};
    if (errno == ENOTDIR && ::fstatat(dirFd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    // These three errors mean the call is unknown, blocked or given a structure the kernel does
    // not take, so the walk below is tried. Any other error is the real answer.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;  // else: no openat2 here
  }
  const std::vector<std::string> parts = NameParts(relative);
  if (parts.empty()) return ::openat(dirFd, ".", flags);  // the folder itself
  // A name that ends in '/' or "/." names a folder, as the kernel's own walk takes it.
  if (relative.back() == '/' || (relative.size() >= 2 && relative.compare(relative.size() - 2, 2, "/.") == 0)) {
    flags |= O_DIRECTORY;
  }
  int current = dirFd;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The walk cannot tell cheaply where ".." leads, so it refuses it with the error openat2 gives
    // for leaving the folder.
    if (parts[i] == "..") {
      if (current != dirFd) ::close(current);
      errno = EXDEV;
      return -1;
    }
    const bool last = i + 1 == parts.size();
    // Opens one component at a time relative to the folder just opened, so O_NOFOLLOW, which
    // covers only the last component of a path, covers each of them. The caller's flags apply to
    // the last one only.
    const int next = ::openat(current, parts[i].c_str(),
                              last ? flags : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Kept now because fstatat and close below may overwrite errno.
    int err = errno;
    struct stat st {};
    // A link where a folder is wanted fails as "not a folder": it is a link.
    if (next < 0 && err == ENOTDIR && ::fstatat(current, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      err = ELOOP;
    }
    // Each intermediate folder is closed once the next step is done, but never the caller's dirFd.
    if (current != dirFd) ::close(current);
    if (next < 0) {
      errno = err;
      return -1;
    }
    current = next;
  }
  return current;
}

// Follows links in the folder's own path; the no-link rule starts beneath it. An empty folder
// means the current one.
int OpenFolder(const std::string& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

// Needs a non-null why; OpenFileBeneath passes a local string when its own caller gives none.
int OpenNameBeneath(const std::string& folder, const std::string& relative, int flags, std::string* why) {
  if (std::string refusal = NameRefusal(relative); !refusal.empty()) {
    *why = std::move(refusal);
    return -1;
  }
  const int dir = OpenFolder(folder);
  if (dir < 0) {
    *why = "its folder cannot be opened: " + std::string(std::strerror(errno));
    return -1;
  }
  const int fd = OpenBeneath(dir, relative, flags);
  const int openErr = errno;
  ::close(dir);
  if (fd < 0) *why = OpenProblem(openErr);
  return fd;
}

int OpenFileBeneath(const std::string& folder, const std::string& relative, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Neither passes the regular-file test below.
  const int fd = OpenNameBeneath(folder, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, reason);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *reason = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

int OpenNamedFile(const std::string& path, std::string* why) {
  std::string folder, name;
  SplitPath(path, &folder, &name);
  // An empty path is let through, so that NameRefusal reports it as naming nothing.
  if (name.empty() && !path.empty()) {
    if (why != nullptr) *why = "it names a folder, not a file";
    return -1;
  }
  return OpenFileBeneath(folder, name, why);
}

std::string SizeRefusal(off_t size, std::size_t maxBytes) {
  return "it has " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
         " bytes a file here may have";
}

// Expects size to be at most maxBytes. Reads to end of file rather than trusting size, and leaves
// *bytes untouched on failure.
bool ReadJudged(int fd, std::size_t size, std::size_t maxBytes, std::string* bytes, std::string* why) {
  // The spare byte lets the read that finds end of file happen without growing: a 10-byte file
  // fills 10 of 11 bytes, then read returns 0.
  std::string data(size + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got > maxBytes) break;
      // Growth stops at maxBytes + 1, where one byte too many proves the file is too large. A
      // reported size of 0 goes from 1 to 4098 bytes, then 12292, if the limit allows.
      data.resize(std::min<std::size_t>(maxBytes + 1, data.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = std::strerror(errno);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got > maxBytes) {
    *why = "it grew past the " + std::to_string(maxBytes) + " bytes a file here may have while it was read";
    return false;
  }
  data.resize(got);
  *bytes = std::move(data);
  return true;
}

bool ReadOpenFile(int fd, std::size_t maxBytes, std::string* bytes, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  struct stat st {};
  if (bytes == nullptr || ::fstat(fd, &st) != 0) {
    *reason = bytes == nullptr ? "no place to read into" : std::strerror(errno);
    return false;
  }
  // Refuses by the reported size before a buffer is allocated; ReadJudged still catches a file
  // that grows afterwards.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    *reason = SizeRefusal(st.st_size, maxBytes);
    return false;
  }
  return ReadJudged(fd, static_cast<std::size_t>(st.st_size), maxBytes, bytes, reason);
}

bool ReadFileBeneath(const std::string& folder, const std::string& relative, std::size_t maxBytes,
                     std::string* bytes, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  if (bytes == nullptr) {
    *reason = "no place to read into";
    return false;
  }
  const int fd = OpenFileBeneath(folder, relative, reason);
  if (fd < 0) return false;
  const bool ok = ReadOpenFile(fd, maxBytes, bytes, reason);
  ::close(fd);
  return ok;
}

bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::string* bytes, std::string* why) {
  std::string folder, name;
  SplitPath(path, &folder, &name);
  if (name.empty() && !path.empty()) {
    if (why != nullptr) *why = "it names a folder, not a file";
    return false;
  }
  return ReadFileBeneath(folder, name, maxBytes, bytes, why);
}

// The source is left with dirFd -1, so its destructor neither closes the folder nor removes the
// temporary file now owned here.
WholeTarget::WholeTarget(WholeTarget&& o) noexcept
    : dirFd(std::exchange(o.dirFd, -1)), name(std::move(o.name)), shown(std::move(o.shown)),
      folder(std::move(o.folder)), temp(std::move(o.temp)), mode(o.mode) {}

WholeTarget::~WholeTarget() {
  // Must come before the close, since the unlink works through dirFd.
  DropTemp();
  if (dirFd >= 0) ::close(dirFd);
}

void WholeTarget::DropTemp() {
  if (!temp.empty() && dirFd >= 0) (void)::unlinkat(dirFd, temp.c_str(), 0);
  temp.clear();
}

bool OpenWholeTarget(const std::string& folder, const std::string& relative, WholeTarget* t, std::string* why) {
  // Set before any refusal, because WriteWhole puts it in its messages. Folder "/srv" with
  // "a/b.txt" gives "/srv/a/b.txt", way "a" and name "b.txt".
  t->shown = folder.empty() ? relative : (folder.back() == '/' ? folder : folder + "/") + relative;
  if (std::string refusal = NameRefusal(relative); !refusal.empty()) {
    *why = std::move(refusal);
    return false;
  }
  const std::size_t slash = relative.find_last_of('/');
  const std::string way = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  t->name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  t->folder = folderOf(t->shown);
  if (t->name.empty() || t->name == ".") {
    *why = "it names a folder, not a file";
    return false;
  }
  const int top = OpenFolder(folder);
  if (top < 0) {
    *why = "its folder cannot be opened: " + std::string(std::strerror(errno));
    return false;
  }
  if (way.empty()) {
    // The target takes over top here; in the other branch top is closed once the deeper folder has
    // been tried.
    t->dirFd = top;
  } else {
    t->dirFd = OpenBeneath(top, way, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    const int err = errno;
    ::close(top);
    if (t->dirFd < 0) {
      *why = "its folder: " + OpenProblem(err);
      return false;
    }
  }
  struct stat st {};
  if (::fstatat(t->dirFd, t->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *why = "it is a symbolic link, which is never written through";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
      return false;
    }
    // An existing file's permission bits are carried to its replacement. When nothing is there,
    // mode keeps the value it had.
    t->mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// Syncing the file does not make its new directory entry durable; that takes an fsync of the
// folder.
bool SyncFolder(const WholeTarget& t) {
  if (!stepAllowed(WriteStep::syncFolder, t.folder)) return false;
  return ::fsync(t.dirFd) == 0;
}

// On failure the temporary file is gone, errno holds the cause and *step a prefix for the message,
// empty once the file had been created.
bool WriteTempBeside(WholeTarget* t, const std::string& text, const char** step) {
  static constexpr char k_noTemp[] = "no temporary file can be made beside it: ";
  auto fail = [&](const char* what, int err) {
    t->DropTemp();
    *step = what;
    errno = err;
    return false;
  };
  if (!stepAllowed(WriteStep::createTemp, t->shown)) return fail(k_noTemp, errno);
  int fd = -1;
  static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Only a name already taken is worth another try; other errors end the loop at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::uint64_t r = 0;
    if (::getentropy(&r, sizeof r) != 0) {
      // Without random bytes, the attempt number still makes each try start from a different
      // value.
      r = static_cast<std::uint64_t>(::getpid()) * 2654435761u + static_cast<std::uint64_t>(attempt);
    }
    std::string name = "." + t->name + ".";
    // The terminating NUL counts in sizeof, hence the - 1: 62 letters, six of them drawn as
    // base-62 digits of r. "a.txt" becomes ".a.txt.", six letters and ".tmp".
    for (int i = 0; i < 6; ++i, r /= sizeof k_letters - 1) name.push_back(k_letters[r % (sizeof k_letters - 1)]);
    name += ".tmp";
    // O_EXCL ensures a new file, and 0600 keeps other users out until fchmod sets the final mode,
    // which the umask does not alter.
    fd = ::openat(t->dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      t->temp = std::move(name);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) return fail(k_noTemp, errno);
  const std::string tempShown = t->folder + "/" + t->temp;
  // Content and mode are set before the fsync, so both are on disk before RenameOver makes the
  // file visible under its real name.
  bool ok = stepAllowed(WriteStep::write, tempShown) && WriteAll(fd, text.data(), text.size()) &&
            ::fchmod(fd, t->mode) == 0 && stepAllowed(WriteStep::syncFile, tempShown) && ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  // A failed close counts as a failed write, but does not replace an earlier error.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return fail("", err);
  return true;
}

// The rename replaces the target in one step, so a reader finds either the old file or the new
// one. On failure temp stays set for the caller or the destructor to remove.
bool RenameOver(WholeTarget* t) {
  if (!stepAllowed(WriteStep::rename, t->shown) ||
      ::renameat(t->dirFd, t->temp.c_str(), t->dirFd, t->name.c_str()) != 0) {
    return false;
  }
  // The temporary name no longer exists, so DropTemp must not try to unlink it.
  t->temp.clear();
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text, std::string* why) {
  std::string folder, name, problem;
  SplitPath(path, &folder, &name);
  WholeTarget t;
  if (!OpenWholeTarget(folder, name, &t, &problem)) {
    *why = "Failed to write file " + t.shown + ": " + problem + "; nothing was written";
    return false;
  }
  const char* step = "";
  if (!WriteTempBeside(&t, text, &step)) {
    *why = "Failed to write file " + t.shown + ": " + step + std::strerror(errno) + "; it keeps what it held";
    return false;
  }
  if (!RenameOver(&t)) {
    // Saved first, because the unlink in DropTemp may change errno.
    const int err = errno;
    t.DropTemp();
    *why = "Failed to write file " + t.shown + ": " + std::strerror(err) + "; it keeps what it held";
    return false;
  }
  // The rename has already happened, so false here does not mean the old content is still there.
  if (!SyncFolder(t)) {
    *why = "File " + t.shown + " was replaced but its folder could not be synced (" + std::strerror(errno) +
           "): the new content may not survive a power loss";
    return false;
  }
  return true;
}

// Writes in place, unlike WriteWhole: without append an existing file is emptied at once. The mode
// matters only when the file is created, and the umask applies to it.
int OpenWrittenFile(const std::string& path, bool append, mode_t mode, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  std::string folder, name;
  SplitPath(path, &folder, &name);
  WholeTarget t;  // its folder open, what is at the name judged (no link, a regular file or nothing)
  if (!OpenWholeTarget(folder, name, &t, reason)) return -1;
  if (!stepAllowed(WriteStep::openWritten, t.shown)) {
    *reason = std::strerror(errno);
    return -1;
  }
  const int fd = ::openat(t.dirFd, t.name.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), mode);
  if (fd < 0) {
    *reason = OpenProblem(errno);
    return -1;
  }
  struct stat st {};
  // OpenWholeTarget judged the name before this open; what lies there may have changed since, so
  // the opened object is judged itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "it is not a regular file";
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace qzv::confined
