#include "QzvFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "QzvExcerpt.h"

namespace qzv::filesystem {

namespace {

// A path as the reports quote it: whole up to the longest path the system takes,
// else cut with its size (paths reach here from requests of any length).
Excerpt pathText(const std::string& path) { return excerpt(path, PATH_MAX); }

// Fatal precondition with a fixed condition text.
#define QZV_FS_REQUIRE(cond, text) \
  do {                             \
    if (!(cond)) _QzvAssertHandler(text, __FILE__, __func__, __LINE__); \
  } while (0)

bool statMode(const std::string& path, mode_t* mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *mode = st.st_mode;
  return true;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int closeKeepErrno(int fd) {
  const int saved = errno;
  const int rc = ::close(fd);
  errno = saved;
  return rc;
}

// Writes all bytes, retrying after short writes and interruptions; false with errno set on failure.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string directoryOf(const std::string& path) {
  std::string dir, file;
  _SplitPathByLastOccurenceOf(path, "/\\", false, &dir, &file);
  return dir;
}

}  // namespace

bool _PathExists(const std::string& path) {
  mode_t m = 0;
  return statMode(path, &m) && (m & S_IFMT) == S_IFDIR;
}

bool _FileExists(const std::string& path) {
  mode_t m = 0;
  return statMode(path, &m) && (m & S_IFMT) == S_IFREG;
}

bool _LinkExists(const std::string& path) { return isLink(path); }

bool _HasOnlyAsciiCharacters(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

void _SimplifyPath(std::string* path) {
  QZV_FS_REQUIRE(path != nullptr, "path != nullptr");
  std::string& p = *path;
  std::size_t pos;
  while (p.size() >= 3 && (pos = p.find("/./")) != std::string::npos) p.erase(pos + 1, 2);
  while (p.size() >= 2 && (pos = p.find("//")) != std::string::npos) p.erase(pos, 1);
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) p.erase(p.size() - 2);
  if (p.size() >= 2 && p.back() == '/') p.pop_back();
  if (p.size() >= 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
}

void _JoinPath(const std::string& path1, const std::string& path2, std::string* path) {
  QZV_FS_REQUIRE(path != nullptr, "path != nullptr");
  QZV_FS_REQUIRE(!path2.empty(), "!path2.empty()");
  std::string out = path1;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += path2;
  _SimplifyPath(&out);
  *path = std::move(out);
}

std::string _JoinPath(const std::string& path1, const std::string& path2) {
  std::string out;
  _JoinPath(path1, path2, &out);
  return out;
}

void _SplitPathByLastOccurenceOf(const std::string& path, const std::string& delimiters, bool leftIfNotFound,
                                 std::string* left, std::string* right) {
  QZV_FS_REQUIRE(left != nullptr, "left != nullptr");
  QZV_FS_REQUIRE(right != nullptr, "right != nullptr");
  const std::string whole = path;  // the outputs may alias the input
  const std::size_t pos = delimiters.empty() ? std::string::npos : whole.find_last_of(delimiters);
  if (pos == std::string::npos) {
    if (leftIfNotFound) {
      *left = whole;
      right->clear();
    } else {
      *right = whole;
      left->clear();
    }
    return;
  }
  *left = whole.substr(0, pos);
  *right = whole.substr(pos + 1);
}

void _SplitPathAndFilename(const std::string& path, std::string* dir, std::string* filename) {
  QZV_FS_REQUIRE(dir != nullptr, "path != nullptr");
  QZV_FS_REQUIRE(filename != nullptr, "filename != nullptr");
  _SplitPathByLastOccurenceOf(path, "/\\", false, dir, filename);
}

void _SplitFilenameAndExtension(const std::string& filename, std::string* name, std::string* extension) {
  QZV_FS_REQUIRE(name != nullptr, "filename != nullptr");
  QZV_FS_REQUIRE(extension != nullptr, "extension != nullptr");
  _SplitPathByLastOccurenceOf(filename, ".", true, name, extension);
}

bool _IsSamePath(const std::string& path1, const std::string& path2) {
  QZV_FS_REQUIRE(!path1.empty(), "!path1.empty()");
  QZV_FS_REQUIRE(!path2.empty(), "!path2.empty()");
  std::string a = path1, b = path2;
  _SimplifyPath(&a);
  _SimplifyPath(&b);
  auto hasParent = [](const std::string& p) {
    return p.rfind("../", 0) == 0 || (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0) ||
           p.find("/../") != std::string::npos;
  };
  if (hasParent(a) || hasParent(b)) {
    _QZV_WARNING("Path comparison might produce wrong results for paths containing '..' | pathA: {:s} | pathB: {:s}",
                 pathText(a), pathText(b));
  }
  return a == b;
}

std::string _GetAbsolutePath(const std::string& path) {
  if (!_PathExists(path) && !_FileExists(path)) {
    _QZV_ERROR(QZV_FAULT, "Path must exist in order to call _GetAbsolutePath()! Path: {:s}", pathText(path));
    return std::string();
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::string();
  return std::string(resolved);
}

QzvSt _GetAbsolutePath(const std::string& path, std::string* absPath) {
  QZV_FS_REQUIRE(absPath != nullptr, "absPath != nullptr");
  *absPath = _GetAbsolutePath(path);
  return absPath->empty() ? QZV_FAULT : QZV_OK;
}

QzvSt _GetCurrentWorkingDirectory(std::string* path) {
  QZV_FS_REQUIRE(path != nullptr, "path != nullptr");
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) {
    const int err = errno;
    return _QZV_ERROR(QZV_FAULT, "Could not get current working directory! Error: {:d}: {:s}", err,
                      std::strerror(err));
  }
  *path = buffer;
  return QZV_OK;
}

QzvSt _GetProgramFileLocation(std::string* programFilePath) {
  QZV_FS_REQUIRE(programFilePath != nullptr, "programFilePath != nullptr");
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof(buffer)) {
    const int err = n < 0 ? errno : ENAMETOOLONG;
    return _QZV_ERROR(QZV_FAULT, "Could not read the program's path from /proc/self/exe: {:s}", std::strerror(err));
  }
  programFilePath->assign(buffer, static_cast<std::size_t>(n));
  return QZV_OK;
}

QzvSt _CreatePath(const std::string& path) { return _CreatePath(path, 0777); }

QzvSt _CreatePath(const std::string& path, mode_t mode) {
  QZV_FS_REQUIRE(!path.empty(), "!path.empty()");
  std::string work = path;
  if (work.back() != '/') work.push_back('/');
  for (std::size_t pos = work.find('/'); pos != std::string::npos; pos = work.find('/', pos + 1)) {
    const std::string prefix = work.substr(0, pos);
    if (prefix.empty() || prefix == ".") continue;
    if (!_HasOnlyAsciiCharacters(prefix)) {
      return _QZV_ERROR(QZV_FAULT, "Path contains characters outside printable ASCII: {:s}", pathText(prefix));
    }
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return _QZV_ERROR(QZV_FAULT, "Unable to make path! Error: {:s}", std::strerror(errno));
    }
  }
  return QZV_OK;
}

QzvSt _RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return _QZV_ERROR(QZV_FAULT, "Could not remove file: {:s}", pathText(path));
  return QZV_OK;
}

namespace {
// Calls visit(name, full path) for each entry of the open directory at path but
// "." and "..", until a visit returns other than QZV_OK, and closes the directory.
// Returns what the last visit returned (QZV_OK when every entry was visited).
template <typename Visit>
QzvSt forEachEntry(DIR* dir, const std::string& path, Visit&& visit) {
  QzvSt st = QZV_OK;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    st = visit(name, _JoinPath(path, name));
    if (st != QZV_OK) break;
  }
  ::closedir(dir);
  return st;
}

// Depth-first listing that never follows symbolic links: links and other
// non-directories go to `files`, directories (parents first) to `folders`.
QzvSt listTreeNoFollow(const std::string& path, std::vector<std::string>* files, std::vector<std::string>* folders) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "_RemovePath", __LINE__, QZV_FAULT,
                            "Unable to open directory. Error: {:s}", std::strerror(errno));
  }
  return forEachEntry(dir, path, [&](const std::string&, const std::string& full) {
    struct stat s {};
    if (::lstat(full.c_str(), &s) != 0) {
      _QZV_WARNING("Unable to retrieve file status for path: {:s}", pathText(full));
      return QZV_FAULT;
    }
    if (!S_ISDIR(s.st_mode)) {
      files->push_back(full);
      return QZV_OK;
    }
    folders->push_back(full);
    return listTreeNoFollow(full, files, folders);
  });
}
}  // namespace

QzvSt _RemovePath(const std::string& path) {
  QZV_FS_REQUIRE(!path.empty(), "!path.empty()");
  if (!_PathExists(path)) return QZV_OK;
  std::string target = path;
  if (isLink(target)) {
    // A link to a directory: remove the link, never the tree it points to.
    return _RemoveFile(target);
  }
  std::vector<std::string> files, folders;
  QzvSt st = listTreeNoFollow(target, &files, &folders);
  if (st != QZV_OK) return st;
  for (const auto& f : files) {
    if (QzvSt fst = _RemoveFile(f); fst != QZV_OK) return fst;
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) return _QZV_ERROR(QZV_FAULT, "Unable to delete the given path: {:s}", pathText(*it));
  }
  if (::rmdir(target.c_str()) != 0) return _QZV_ERROR(QZV_FAULT, "Unable to delete the given path: {:s}", pathText(target));
  return QZV_OK;
}

QzvSt _RenameFile(const std::string& from, const std::string& to) {
  if (!_FileExists(from)) {
    return _QZV_ERROR(QZV_FAULT, "The given source file {:s} does not exist. Renaming failed.", pathText(from));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return _QZV_ERROR(QZV_FAULT, "Unable to rename {:s} to {:s}", pathText(from), pathText(to));
  }
  return QZV_OK;
}

QzvSt _CopyFile(const std::string& source, const std::string& destination, mode_t mode, bool overwrite) {
  QZV_FS_REQUIRE(!source.empty(), "!source.empty()");
  QZV_FS_REQUIRE(!destination.empty(), "!destination.empty()");
  if (!_FileExists(source)) {
    return _QZV_ERROR(QZV_FAULT, "The given source file {:s} does not exist. Copying failed.", pathText(source));
  }
  if (_FileExists(destination) && _GetAbsolutePath(destination) == _GetAbsolutePath(source)) return QZV_OK;
  struct stat ds {};
  if (::stat(destination.c_str(), &ds) == 0 && !overwrite) {
    return _QZV_ERROR(QZV_FAULT,
                      "The destination file {:s} already exists and should not be overwritten. Aborting copy-operation.",
                      pathText(destination));
  }
  const std::string dir = directoryOf(destination);
  if (!dir.empty() && !_PathExists(dir)) {
    const QzvSt st = _CreatePath(dir);
    if (st != QZV_OK) return _QZV_ERROR(st, "Failed to create destination path {:s}", pathText(dir));
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return _QZV_ERROR(QZV_FAULT, "Unable to open source file {:s}", pathText(source));
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return _QZV_ERROR(QZV_FAULT, "Unable to create destination file {:s}", pathText(destination));
  }
  char block[1024];
  for (;;) {
    const ssize_t n = ::read(in, block, sizeof(block));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(in);
      ::close(out);
      return _QZV_ERROR(QZV_FAULT, "Failed to read source file {:s}: {:s}", pathText(source), std::strerror(err));
    }
    if (!writeAll(out, block, static_cast<std::size_t>(n))) {
      const int err = errno;
      ::close(in);
      ::close(out);
      return _QZV_ERROR(QZV_FAULT, "Failed to write destination file {:s}: {:s}", pathText(destination), std::strerror(err));
    }
  }
  ::close(in);
  if (::fsync(out) != 0 || ::close(out) != 0) {
    return _QZV_ERROR(QZV_FAULT, "Failed to write destination file {:s}: {:s}", pathText(destination), std::strerror(errno));
  }
  _QZV_INFO("Successfully copied file {:s} to {:s}", pathText(source), pathText(destination));
  return QZV_OK;
}

namespace {
// The whole file as _ReadFile reads it; failed says how the open failed for its report.
QzvSt readWholeNamed(const std::string& path, const char* failedToOpen, std::string* text) {
  if (!_FileExists(path)) return _QZV_ERROR(QZV_FAULT, "File {} is invalied", pathText(path));
  std::string why;
  const int fd = _OpenNamedFile(path, &why);
  if (fd < 0) return _QZV_ERROR(QZV_FAULT, "{} {}: {}", failedToOpen, pathText(path), why);
  const QzvSt st = _ReadOpenFile(fd, k_maxReadFileBytes, text, &why);
  ::close(fd);
  if (st != QZV_OK) return _QZV_ERROR(QZV_FAULT, "Failed to read {}: {}", pathText(path), why);
  return QZV_OK;
}
}  // namespace

QzvSt _ReadFile(const std::string& path, std::string* text) {
  if (text == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input param");
  return readWholeNamed(path, "Falied to open", text);
}

QzvSt _ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  if (bytes == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input param");
  std::string text;
  if (readWholeNamed(path, "Failed to open", &text) != QZV_OK) return QZV_FAULT;
  bytes->assign(text.begin(), text.end());
  return QZV_OK;
}

QzvSt _WriteFile(const std::string& path, const void* data, std::size_t size, mode_t mode, bool overwrite) {
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  if (_FileExists(path) && !overwrite) {
    return _QZV_ERROR(QZV_FAULT, "Destination file {} already exists and should not be overwritten.", pathText(path));
  }
  const std::string dir = directoryOf(path);
  if (!dir.empty() && !_PathExists(dir)) {
    const QzvSt st = _CreatePath(dir);
    if (st != QZV_OK) return _QZV_ERROR(st, "Failed to create destination path {}", pathText(dir));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return _QZV_ERROR(QZV_FAULT, "Unable to create file {}", pathText(path));
  if (!writeAll(fd, static_cast<const char*>(data), size)) {
    const int err = errno;
    ::close(fd);
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}", pathText(path), std::strerror(err));
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    closeKeepErrno(fd);
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}", pathText(path), std::strerror(err));
  }
  if (::close(fd) != 0) return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}", pathText(path), std::strerror(errno));
  return QZV_OK;
}

QzvSt _WriteFile(const std::string& path, const std::string& text, mode_t mode, bool overwrite) {
  return _WriteFile(path, text.data(), text.size(), mode, overwrite);
}

QzvSt _WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode, bool overwrite) {
  static const std::uint8_t k_none = 0;
  return _WriteFile(path, bytes.empty() ? &k_none : bytes.data(), bytes.size(), mode, overwrite);
}

QzvSt _CreateTempFileBeside(const std::string& path, std::string* tempPath) {
  if (tempPath == nullptr || path.empty()) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  std::string dir, file;
  _SplitPathByLastOccurenceOf(path, "/", false, &dir, &file);
  std::string pattern = (path.find('/') == std::string::npos ? std::string() : dir + "/") + "." + file + ".XXXXXX.tmp";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) return _QZV_ERROR(QZV_FAULT, "Unable to create a temporary file beside {}: {}", pathText(path), std::strerror(errno));
  ::close(fd);
  tempPath->assign(buf.data());
  return QZV_OK;
}

namespace {

std::atomic<WholeWriteHook> g_wholeWriteHook{nullptr};

// False (errno EIO) when a test's hook fails this step of a whole-file write.
bool stepAllowed(WholeWriteStep step, const std::string& path) {
  const WholeWriteHook hook = g_wholeWriteHook.load(std::memory_order_acquire);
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

// Opens `relative` beneath the open folder dirFd with `flags`, following no
// link on the way or at its end (defined with the confined reader below).
int openBeneath(int dirFd, const std::string& relative, int flags);
int openFolder(const std::string& folder);
std::string beneathOpenProblem(int err);

// A file of a whole-file write: the open folder that holds it, its name there
// and the temporary file beside it, all by descriptor.
struct WholeTarget {
  int dirFd = -1;
  std::string name;    // the file's name in its folder
  std::string shown;   // the file as the reports name it
  std::string folder;  // its folder as the reports name it
  std::string temp;    // the temporary file's name in the folder, empty when none
  mode_t mode = 0644;  // the permissions the new content gets
  WholeTarget() = default;
  WholeTarget(const WholeTarget&) = delete;
  WholeTarget& operator=(const WholeTarget&) = delete;
  WholeTarget(WholeTarget&& o) noexcept
      : dirFd(std::exchange(o.dirFd, -1)), name(std::move(o.name)), shown(std::move(o.shown)),
        folder(std::move(o.folder)), temp(std::move(o.temp)), mode(o.mode) {}
  ~WholeTarget() {
    dropTemp();
    if (dirFd >= 0) ::close(dirFd);
  }
  void dropTemp() {
    if (!temp.empty() && dirFd >= 0) (void)::unlinkat(dirFd, temp.c_str(), 0);
    temp.clear();
  }
};

// Opens the folder of the file `relative` names beneath `folder` (no link on
// the way) and judges what is there now: nothing, or a regular file (whose
// permissions the new content keeps), never a link. The reason on failure.
bool openWholeTarget(const std::string& folder, const std::string& relative, WholeTarget* t, std::string* why) {
  t->shown = folder.empty() ? relative : (folder.back() == '/' ? folder : folder + "/") + relative;
  if (std::string refusal = _BeneathNameRefusal(relative); !refusal.empty()) {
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
  const int top = openFolder(folder);
  if (top < 0) {
    *why = "its folder cannot be opened: " + std::string(std::strerror(errno));
    return false;
  }
  if (way.empty()) {
    t->dirFd = top;
  } else {
    t->dirFd = openBeneath(top, way, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    const int err = errno;
    ::close(top);
    if (t->dirFd < 0) {
      *why = "its folder: " + beneathOpenProblem(err);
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
    t->mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// Makes the folder's entries (a rename into it) durable; errno set on failure.
bool syncFolder(const WholeTarget& t) {
  if (!stepAllowed(WholeWriteStep::syncFolder, t.folder)) return false;
  return ::fsync(t.dirFd) == 0;
}

// Writes text to a new temporary file beside the target (created new, never
// through a link), synced to storage, with the target's permissions. Nothing
// is left behind on failure.
QzvSt writeTempBeside(WholeTarget* t, const std::string& text) {
  auto fail = [&](const char* step, int err) {
    t->dropTemp();
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}{}; it keeps what it held", pathText(t->shown), step,
                      std::strerror(err));
  };
  if (!stepAllowed(WholeWriteStep::createTemp, t->shown)) return fail("no temporary file can be made beside it: ", errno);
  int fd = -1;
  static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::uint64_t r = 0;
    if (::getentropy(&r, sizeof r) != 0) {
      r = static_cast<std::uint64_t>(::getpid()) * 2654435761u + static_cast<std::uint64_t>(attempt);
    }
    std::string name = "." + t->name + ".";
    for (int i = 0; i < 6; ++i, r /= sizeof k_letters - 1) name.push_back(k_letters[r % (sizeof k_letters - 1)]);
    name += ".tmp";
    fd = ::openat(t->dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      t->temp = std::move(name);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) return fail("no temporary file can be made beside it: ", errno);
  const std::string tempShown = t->folder + "/" + t->temp;
  bool ok = stepAllowed(WholeWriteStep::write, tempShown) && writeAll(fd, text.data(), text.size()) &&
            ::fchmod(fd, t->mode) == 0 && stepAllowed(WholeWriteStep::syncFile, tempShown) && ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return fail("", err);
  return QZV_OK;
}

// Renames the temporary file over the target, in its folder, by descriptor.
bool renameOver(WholeTarget* t) {
  if (!stepAllowed(WholeWriteStep::rename, t->shown) ||
      ::renameat(t->dirFd, t->temp.c_str(), t->dirFd, t->name.c_str()) != 0) {
    return false;
  }
  t->temp.clear();
  return true;
}

// The folder and the name of the file one path names, as the one-path forms take
// them: the file's own folder is reached beneath the folder above it, so that
// neither it nor the file's name may be a link ("/x/run/log.csv": "/x" and
// "run/log.csv"). A name that ends in '/' is left empty (it names a folder).
void splitWholePath(const std::string& path, std::string* folder, std::string* name) {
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
  if (last.empty() || last == "." || last == "..") return;
  *folder = up == std::string::npos ? "." : (up == 0 ? "/" : own.substr(0, up));
  *name = last + "/" + *name;
}

}  // namespace

void _SetWholeWriteHook(WholeWriteHook hook) { g_wholeWriteHook.store(hook, std::memory_order_release); }

QzvSt _WriteFileAtomic(const std::string& folder, const std::string& relative, const std::string& text) {
  WholeTarget t;
  std::string why;
  if (!openWholeTarget(folder, relative, &t, &why)) {
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; nothing was written", pathText(t.shown), why);
  }
  if (writeTempBeside(&t, text) != QZV_OK) return QZV_FAULT;
  if (!renameOver(&t)) {
    const int err = errno;
    t.dropTemp();
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; it keeps what it held", pathText(t.shown),
                      std::strerror(err));
  }
  if (!syncFolder(t)) {
    return _QZV_ERROR(QZV_FAULT, "File {} was replaced but its folder could not be synced ({}): the new content may "
                      "not survive a power loss", pathText(t.shown), std::strerror(errno));
  }
  return QZV_OK;
}

QzvSt _WriteFileAtomic(const std::string& path, const std::string& text) {
  std::string folder, name;
  splitWholePath(path, &folder, &name);
  return _WriteFileAtomic(folder, name, text);
}

QzvSt _WriteFilesAtomic(const std::vector<std::string>& paths, const std::vector<std::string>& contents,
                        const std::vector<std::string>& previous) {
  if (paths.size() != contents.size() || paths.size() != previous.size()) {
    return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  }
  std::vector<WholeTarget> targets(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string folder, name, why;
    splitWholePath(paths[i], &folder, &name);
    if (!openWholeTarget(folder, name, &targets[i], &why)) {
      return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; nothing was written", pathText(targets[i].shown),
                        why);
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (writeTempBeside(&targets[i], contents[i]) != QZV_OK) return QZV_FAULT;  // the temporary files go with targets
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!renameOver(&targets[i])) {
      const int err = errno;
      for (std::size_t k = 0; k < i; ++k) {
        WholeTarget back;
        std::string why;
        if (!openWholeTarget(targets[k].folder, targets[k].name, &back, &why) ||
            writeTempBeside(&back, previous[k]) != QZV_OK || !renameOver(&back)) {
          (void)_QZV_ERROR(QZV_FAULT, "Could not restore file {}", pathText(targets[k].shown));
        }
      }
      return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; the files of the set keep what they held",
                        pathText(targets[i].shown), std::strerror(err));
    }
  }
  for (const WholeTarget& t : targets) {
    if (!syncFolder(t)) {
      return _QZV_ERROR(QZV_FAULT, "File {} was replaced but its folder could not be synced ({}): the new content "
                        "may not survive a power loss", pathText(t.shown), std::strerror(errno));
    }
  }
  return QZV_OK;
}

int _OpenWrittenFile(const std::string& path, bool append, mode_t mode, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  std::string folder, name;
  splitWholePath(path, &folder, &name);
  WholeTarget t;  // its folder open, what is at the name judged (no link, a regular file or nothing)
  if (!openWholeTarget(folder, name, &t, reason)) return -1;
  if (!stepAllowed(WholeWriteStep::openWritten, t.shown)) {
    *reason = std::strerror(errno);
    return -1;
  }
  const int fd = ::openat(t.dirFd, t.name.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), mode);
  if (fd < 0) {
    *reason = beneathOpenProblem(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "it is not a regular file";
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool WrittenFile::open(const std::string& path, bool append, std::string* why) {
  (void)close();
  m_text.str(std::string());
  m_text.clear();
  m_fd = _OpenWrittenFile(path, append, 0644, why);
  return m_fd >= 0;
}

bool WrittenFile::flush() {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  const std::string text = m_text.str();
  m_text.str(std::string());
  return writeAll(m_fd, text.data(), text.size());
}

bool WrittenFile::close() {
  if (m_fd < 0) return true;
  const bool flushed = flush();
  const bool closed = ::close(m_fd) == 0;
  m_fd = -1;
  return flushed && closed;
}

QzvSt _ListFilesAndFolders(const std::string& path, std::vector<std::string>* files,
                           std::vector<std::string>* fileNames, std::vector<std::string>* folders, bool recursive) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return _QZV_ERROR(QZV_FAULT, "Unable to open directory. Error: {:s}", std::strerror(errno));
  return forEachEntry(dir, path, [&](const std::string& name, const std::string& full) {
    struct stat s {};
    if (::stat(full.c_str(), &s) != 0) {
      if (isLink(full)) {
        _QZV_WARNING("The link {:s} does not seem to be valid.", pathText(full));
        return QZV_OK;
      }
      _QZV_WARNING("Unable to retrieve file status for path: {:s}", pathText(full));
      return QZV_FAULT;  // the listing is incomplete
    }
    if (S_ISDIR(s.st_mode)) {
      if (folders) folders->push_back(full);
      if (recursive) return _ListFilesAndFolders(full, files, fileNames, folders, recursive);
    } else if (S_ISREG(s.st_mode)) {
      if (files) files->push_back(full);
      if (fileNames) fileNames->push_back(name);
    }
    return QZV_OK;
  });
}

QzvSt _ListFilesAndFolders(const std::string& path, std::vector<std::string>* files, std::vector<std::string>* folders,
                           bool recursive) {
  return _ListFilesAndFolders(path, files, nullptr, folders, recursive);
}

QzvSt _ListFiles(const std::string& path, std::vector<std::string>* files, bool recursive) {
  return _ListFilesAndFolders(path, files, nullptr, nullptr, recursive);
}

QzvSt _ListFolders(const std::string& path, std::vector<std::string>* folders, bool recursive) {
  return _ListFilesAndFolders(path, nullptr, nullptr, folders, recursive);
}

QzvSt _GetFileInfo(const std::string& path, std::uint64_t* modifiedTime, std::uint64_t* size, std::string* md5) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return _QZV_ERROR(QZV_FAULT, "Failed to access {}", pathText(path));
  if (modifiedTime) *modifiedTime = static_cast<std::uint64_t>(s.st_mtim.tv_sec);
  if (size) *size = static_cast<std::uint64_t>(s.st_size);
  if (md5 == nullptr || S_ISDIR(s.st_mode)) return QZV_OK;

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return _QZV_ERROR(QZV_FAULT, "Failed to open {}", pathText(path));
  struct stat fs {};
  if (::fstat(fd, &fs) != 0) {
    ::close(fd);
    return _QZV_ERROR(QZV_FAULT, "Failed to access {}", pathText(path));
  }
  const std::size_t length = static_cast<std::size_t>(fs.st_size);
  void* mapped = nullptr;
  if (length > 0) {
    mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return _QZV_ERROR(QZV_FAULT, "Failed to map {} for its MD5 digest: {}", pathText(path), std::strerror(err));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  const int ok = EVP_Digest(length > 0 ? mapped : "", length, digest, &digestLength, EVP_md5(), nullptr);
  if (mapped != nullptr) ::munmap(mapped, length);
  ::close(fd);
  if (ok != 1) return _QZV_ERROR(QZV_FAULT, "Failed to compute the MD5 digest of {}", pathText(path));
  std::string hex;
  hex.reserve(2 * digestLength);
  for (unsigned int i = 0; i < digestLength; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  *md5 = std::move(hex);
  return QZV_OK;
}

int _OpenOwnPlainFile(const std::string& path, std::string* why) {
  auto refuse = [&](int err, std::string text) {
    if (why) *why = std::move(text);
    errno = err;
    return -1;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return refuse(err, "it is a symbolic link");
    return refuse(err, std::strerror(err));
  }
  struct stat st {};
  std::string reason;
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a plain file";
  } else if (st.st_uid != ::geteuid()) {
    reason = "it belongs to uid " + std::to_string(st.st_uid) + ", not to this program's user (uid " +
             std::to_string(::geteuid()) + ")";
  } else if (st.st_nlink != 1) {
    reason = "it has " + std::to_string(st.st_nlink) + " names (hard links)";
  }
  if (!reason.empty()) {
    ::close(fd);
    return refuse(EPERM, reason);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

std::atomic<bool> g_openat2Enabled{true};
std::atomic<ReadBeneathHook> g_readBeneathHook{nullptr};

// The components of a name inside a folder ("." and empty ones dropped).
std::vector<std::string> beneathParts(const std::string& relative) {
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

// Why an open beneath a folder failed, in the words of its errno.
std::string beneathOpenProblem(int err) {
  switch (err) {
    case ELOOP: return "a symbolic link lies on its way or at its end";
    case EXDEV: return "it leads outside its folder";
    case ENOENT: return "it does not exist";
    case ENOTDIR: return "a part of its way is not a folder";
    default: return std::strerror(err);
  }
}

// Opens `relative` beneath the open folder dirFd with `flags` (O_NOFOLLOW and
// O_CLOEXEC added), following no link on the way. -1 with errno otherwise.
int openBeneath(int dirFd, const std::string& relative, int flags) {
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
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;  // else: no openat2 here
  }
  const std::vector<std::string> parts = beneathParts(relative);
  if (parts.empty()) return ::openat(dirFd, ".", flags);  // the folder itself
  // A name that ends in '/' or "/." names a folder, as the kernel's own walk takes it.
  if (relative.back() == '/' || (relative.size() >= 2 && relative.compare(relative.size() - 2, 2, "/.") == 0)) {
    flags |= O_DIRECTORY;
  }
  int current = dirFd;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      if (current != dirFd) ::close(current);
      errno = EXDEV;
      return -1;
    }
    const bool last = i + 1 == parts.size();
    const int next = ::openat(current, parts[i].c_str(),
                              last ? flags : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int err = errno;
    struct stat st {};
    // A link where a folder is wanted fails as "not a folder": it is a link.
    if (next < 0 && err == ENOTDIR && ::fstatat(current, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      err = ELOOP;
    }
    if (current != dirFd) ::close(current);
    if (next < 0) {
      errno = err;
      return -1;
    }
    current = next;
  }
  return current;
}

int openFolder(const std::string& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

// The regular files below the open folder fd (which this call closes), as prefix + name.
QzvSt listBelow(int fd, const std::string& prefix, std::vector<std::string>* files, std::string* why) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    *why = std::strerror(errno);
    ::close(fd);
    return QZV_FAULT;
  }
  std::vector<std::string> folders;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISREG(st.st_mode)) files->push_back(prefix + name);
    if (S_ISDIR(st.st_mode)) folders.push_back(name);
  }
  for (const std::string& name : folders) {
    const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (sub < 0) continue;  // replaced by a link or gone meanwhile: not taken
    if (listBelow(sub, prefix + name + "/", files, why) != QZV_OK) {
      ::closedir(d);
      return QZV_FAULT;
    }
  }
  ::closedir(d);
  return QZV_OK;
}

}  // namespace

void _SetReadBeneathHook(ReadBeneathHook hook) { g_readBeneathHook.store(hook, std::memory_order_release); }

void _SetOpenat2Enabled(bool enabled) { g_openat2Enabled.store(enabled, std::memory_order_relaxed); }

std::string _BeneathNameRefusal(const std::string& relative) {
  if (relative.empty()) return "it names nothing";
  if (relative.find('\0') != std::string::npos) return "it holds a NUL byte";
  if (relative.front() == '/') return "it is an absolute path, not a name inside its folder";
  if (relative.size() >= PATH_MAX) {
    return "it has " + std::to_string(relative.size()) + " bytes, more than the " + std::to_string(PATH_MAX - 1) +
           " bytes a path may have";
  }
  for (const std::string& part : beneathParts(relative)) {
    if (part == "..") return "it holds a \"..\" component, which leads out of its folder";
  }
  return std::string();
}

// Opens a name beneath the folder (checked as a plain name first) with the flags; -1 with
// the reason when the name is refused or cannot be opened there.
static int openNamedBeneath(const std::string& folder, const std::string& relative, int flags, std::string* reason) {
  if (std::string refusal = _BeneathNameRefusal(relative); !refusal.empty()) {
    *reason = std::move(refusal);
    return -1;
  }
  const int dir = openFolder(folder);
  if (dir < 0) {
    *reason = "its folder cannot be opened: " + std::string(std::strerror(errno));
    return -1;
  }
  const int fd = openBeneath(dir, relative, flags);
  const int openErr = errno;
  ::close(dir);
  if (fd < 0) *reason = beneathOpenProblem(openErr);
  return fd;
}

int _OpenFileBeneath(const std::string& folder, const std::string& relative, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  const int fd = openNamedBeneath(folder, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, reason);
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

namespace {
std::string sizeRefusal(off_t size, std::size_t maxBytes) {
  return "it has " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
         " bytes a file here may have";
}

}  // namespace

int _OpenNamedFile(const std::string& path, std::string* why) {
  std::string folder, name;
  splitWholePath(path, &folder, &name);
  if (name.empty() && !path.empty()) {
    if (why != nullptr) *why = "it names a folder, not a file";
    return -1;
  }
  return _OpenFileBeneath(folder, name, why);
}

namespace {
// Reads the open file judged to hold `size` bytes; the size may change after it
// was judged: never more than the bound plus one byte is read.
QzvSt readJudged(int fd, std::size_t size, std::size_t maxBytes, std::string* bytes, std::string* reason) {
  std::string data(size + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got > maxBytes) break;
      data.resize(std::min<std::size_t>(maxBytes + 1, data.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *reason = std::strerror(errno);
      return QZV_FAULT;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got > maxBytes) {
    *reason = "it grew past the " + std::to_string(maxBytes) + " bytes a file here may have while it was read";
    return QZV_FAULT;
  }
  data.resize(got);
  *bytes = std::move(data);
  return QZV_OK;
}
}  // namespace

QzvSt _ReadOpenFile(int fd, std::size_t maxBytes, std::string* bytes, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  struct stat st {};
  if (bytes == nullptr || ::fstat(fd, &st) != 0) {
    *reason = bytes == nullptr ? "no place to read into" : std::strerror(errno);
    return QZV_FAULT;
  }
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    *reason = sizeRefusal(st.st_size, maxBytes);
    return QZV_FAULT;
  }
  return readJudged(fd, static_cast<std::size_t>(st.st_size), maxBytes, bytes, reason);
}

QzvSt _ReadFileBeneath(const std::string& folder, const std::string& relative, std::size_t maxBytes,
                       std::string* bytes, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  if (bytes == nullptr) {
    *reason = "no place to read into";
    return QZV_FAULT;
  }
  const int fd = _OpenFileBeneath(folder, relative, reason);
  if (fd < 0) return QZV_FAULT;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    *reason = st.st_size > 0 ? sizeRefusal(st.st_size, maxBytes) : std::string(std::strerror(errno));
    ::close(fd);
    return QZV_FAULT;
  }
  if (const ReadBeneathHook hook = g_readBeneathHook.load(std::memory_order_acquire)) hook(folder, relative);
  const QzvSt st2 = readJudged(fd, static_cast<std::size_t>(st.st_size), maxBytes, bytes, reason);
  ::close(fd);
  return st2;
}

QzvSt _ReadNamedFile(const std::string& path, std::size_t maxBytes, std::string* bytes, std::string* why) {
  std::string folder, name;
  splitWholePath(path, &folder, &name);
  if (name.empty() && !path.empty()) {
    if (why != nullptr) *why = "it names a folder, not a file";
    return QZV_FAULT;
  }
  return _ReadFileBeneath(folder, name, maxBytes, bytes, why);
}

QzvSt _ListFilesBeneath(const std::string& folder, const std::string& relative, std::vector<std::string>* files,
                        std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  if (files == nullptr) {
    *reason = "no list to fill";
    return QZV_FAULT;
  }
  const int fd = openNamedBeneath(folder, relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK, reason);
  if (fd < 0) return QZV_FAULT;
  std::string prefix;
  for (const std::string& part : beneathParts(relative)) prefix += part + "/";
  std::vector<std::string> found;
  if (listBelow(fd, prefix, &found, reason) != QZV_OK) return QZV_FAULT;
  files->insert(files->end(), found.begin(), found.end());
  return QZV_OK;
}

}  // namespace qzv::filesystem
