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

#include "QzvConfinedFile.h"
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
    if (!confined::WriteAll(out, block, static_cast<std::size_t>(n))) {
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
  if (!confined::WriteAll(fd, static_cast<const char*>(data), size)) {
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

// The test's hook, seen by the confined writer in its own terms.
bool forwardWriteStep(confined::WriteStep step, const std::string& path) {
  const WholeWriteHook hook = g_wholeWriteHook.load(std::memory_order_acquire);
  return hook == nullptr || hook(static_cast<WholeWriteStep>(step), path);
}

using confined::WholeTarget;

// Writes text to the temporary file beside the target; the report on failure.
QzvSt writeTempBeside(WholeTarget* t, const std::string& text) {
  const char* step = "";
  if (!confined::WriteTempBeside(t, text, &step)) {
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}{}; it keeps what it held", pathText(t->shown), step,
                      std::strerror(errno));
  }
  return QZV_OK;
}

}  // namespace

void _SetWholeWriteHook(WholeWriteHook hook) {
  g_wholeWriteHook.store(hook, std::memory_order_release);
  confined::SetWriteHook(hook == nullptr ? nullptr : &forwardWriteStep);
}

QzvSt _WriteFileAtomic(const std::string& folder, const std::string& relative, const std::string& text) {
  WholeTarget t;
  std::string why;
  if (!confined::OpenWholeTarget(folder, relative, &t, &why)) {
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; nothing was written", pathText(t.shown), why);
  }
  if (writeTempBeside(&t, text) != QZV_OK) return QZV_FAULT;
  if (!confined::RenameOver(&t)) {
    const int err = errno;
    t.DropTemp();
    return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; it keeps what it held", pathText(t.shown),
                      std::strerror(err));
  }
  if (!confined::SyncFolder(t)) {
    return _QZV_ERROR(QZV_FAULT, "File {} was replaced but its folder could not be synced ({}): the new content may "
                      "not survive a power loss", pathText(t.shown), std::strerror(errno));
  }
  return QZV_OK;
}

QzvSt _WriteFileAtomic(const std::string& path, const std::string& text) {
  std::string folder, name;
  confined::SplitPath(path, &folder, &name);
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
    confined::SplitPath(paths[i], &folder, &name);
    if (!confined::OpenWholeTarget(folder, name, &targets[i], &why)) {
      return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; nothing was written", pathText(targets[i].shown),
                        why);
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (writeTempBeside(&targets[i], contents[i]) != QZV_OK) return QZV_FAULT;  // the temporary files go with targets
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!confined::RenameOver(&targets[i])) {
      const int err = errno;
      for (std::size_t k = 0; k < i; ++k) {
        WholeTarget back;
        std::string why;
        if (!confined::OpenWholeTarget(targets[k].folder, targets[k].name, &back, &why) ||
            writeTempBeside(&back, previous[k]) != QZV_OK || !confined::RenameOver(&back)) {
          (void)_QZV_ERROR(QZV_FAULT, "Could not restore file {}", pathText(targets[k].shown));
        }
      }
      return _QZV_ERROR(QZV_FAULT, "Failed to write file {}: {}; the files of the set keep what they held",
                        pathText(targets[i].shown), std::strerror(err));
    }
  }
  for (const WholeTarget& t : targets) {
    if (!confined::SyncFolder(t)) {
      return _QZV_ERROR(QZV_FAULT, "File {} was replaced but its folder could not be synced ({}): the new content "
                        "may not survive a power loss", pathText(t.shown), std::strerror(errno));
    }
  }
  return QZV_OK;
}

int _OpenWrittenFile(const std::string& path, bool append, mode_t mode, std::string* why) {
  return confined::OpenWrittenFile(path, append, mode, why);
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
  return confined::WriteAll(m_fd, text.data(), text.size());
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

std::atomic<ReadBeneathHook> g_readBeneathHook{nullptr};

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

void _SetOpenat2Enabled(bool enabled) { confined::SetOpenat2Enabled(enabled); }

std::string _BeneathNameRefusal(const std::string& relative) { return confined::NameRefusal(relative); }

int _OpenFileBeneath(const std::string& folder, const std::string& relative, std::string* why) {
  return confined::OpenFileBeneath(folder, relative, why);
}

int _OpenNamedFile(const std::string& path, std::string* why) { return confined::OpenNamedFile(path, why); }

QzvSt _ReadOpenFile(int fd, std::size_t maxBytes, std::string* bytes, std::string* why) {
  return confined::ReadOpenFile(fd, maxBytes, bytes, why) ? QZV_OK : QZV_FAULT;
}

QzvSt _ReadFileBeneath(const std::string& folder, const std::string& relative, std::size_t maxBytes,
                       std::string* bytes, std::string* why) {
  std::string problem;
  std::string* reason = why != nullptr ? why : &problem;
  if (bytes == nullptr) {
    *reason = "no place to read into";
    return QZV_FAULT;
  }
  const int fd = confined::OpenFileBeneath(folder, relative, reason);
  if (fd < 0) return QZV_FAULT;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    *reason = st.st_size > 0 ? confined::SizeRefusal(st.st_size, maxBytes) : std::string(std::strerror(errno));
    ::close(fd);
    return QZV_FAULT;
  }
  if (const ReadBeneathHook hook = g_readBeneathHook.load(std::memory_order_acquire)) hook(folder, relative);
  const bool ok = confined::ReadJudged(fd, static_cast<std::size_t>(st.st_size), maxBytes, bytes, reason);
  ::close(fd);
  return ok ? QZV_OK : QZV_FAULT;
}

QzvSt _ReadNamedFile(const std::string& path, std::size_t maxBytes, std::string* bytes, std::string* why) {
  std::string folder, name;
  confined::SplitPath(path, &folder, &name);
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
  const int fd = confined::OpenNameBeneath(folder, relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK, reason);
  if (fd < 0) return QZV_FAULT;
  std::string prefix;
  for (const std::string& part : confined::NameParts(relative)) prefix += part + "/";
  std::vector<std::string> found;
  if (listBelow(fd, prefix, &found, reason) != QZV_OK) return QZV_FAULT;
  files->insert(files->end(), found.begin(), found.end());
  return QZV_OK;
}

}  // namespace qzv::filesystem
