#include "RemoteFileSystemServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "QzvExcerpt.h"
#include "QzvFileSystem.h"

namespace qzv {

namespace fs = qzv::filesystem;
using proto_convert::_FileResponseReturnFailed;
using proto_convert::_FileResponseReturnOK;

namespace {

// A name of a request as its messages quote it: whole up to the longest path
// the system takes, else cut with its size (a request may carry any length).
Excerpt nameText(std::string const& name) { return excerpt(name, PATH_MAX); }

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

std::string joinComponents(std::string base, std::vector<std::string> const& comps, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (base.empty() || base.back() != '/') base.push_back('/');
    base += comps[i];
  }
  return base.empty() ? std::string("/") : base;
}

bool realPath(std::string const& path, std::string* out) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return false;
  *out = buf;
  return true;
}

bool lexists(std::string const& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

// A configured root as an absolute path: ".." taken lexically, then the
// longest existing prefix resolved (the root may not exist yet).
std::string canonicalRoot(std::string const& root, std::string const& workingDir) {
  std::string const abs = (!root.empty() && root[0] == '/') ? root : workingDir + "/" + root;
  std::vector<std::string> comps;
  for (auto& c : components(abs)) {
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
    } else {
      comps.push_back(std::move(c));
    }
  }
  for (std::size_t k = comps.size() + 1; k-- > 0;) {
    std::string base;
    if (realPath(joinComponents("", comps, 0, k), &base)) return joinComponents(base, comps, k, comps.size());
  }
  return joinComponents("", comps, 0, comps.size());
}

bool within(std::string const& path, std::string const& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string parentOf(std::string const& path) {
  std::size_t const pos = path.find_last_of('/');
  if (pos == std::string::npos) return std::string();
  return pos == 0 ? std::string("/") : path.substr(0, pos);
}

QzvSt readWhole(std::string const& path, std::string* data, std::uint64_t limit, std::string* why) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return QZV_FAULT;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    return QZV_FAULT;
  }
  auto const size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) {
    ::close(fd);
    *why = fmt::format("{} bytes do not fit one reply", size);
    return QZV_FAULT;
  }
  data->resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < data->size()) {
    ssize_t const n = ::read(fd, data->data() + done, data->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return QZV_FAULT;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  data->resize(done);
  ::close(fd);
  return QZV_OK;
}

}  // namespace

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

RemoteFileSystemServer::RemoteFileSystemServer(std::vector<std::string> const& params)
    : RemoteFileSystemServer(params, {}) {
  std::string cwd;
  if (fs::_GetCurrentWorkingDirectory(&cwd) == QZV_OK) {
    m_roots = defaultRoots(params.empty() ? std::string() : params[0], cwd);
  }
  for (auto const& r : m_roots) _QZV_INFO("[RemoteFileSystem] serving folder {}", r);
}

RemoteFileSystemServer::RemoteFileSystemServer(std::vector<std::string> const& params,
                                               std::vector<std::string> const& roots)
    : m_params(params), m_roots(roots) {
  if (fs::_GetProgramFileLocation(&m_programFilePath) != QZV_OK) {
    _QzvAssertHandler("QZV_OK == _GetProgramFileLocation(m_programFilePath)", __FILE__, __func__, __LINE__);
  }
  if (fs::_GetCurrentWorkingDirectory(&m_workingDir) != QZV_OK) {
    _QzvAssertHandler("QZV_OK == _GetCurrentWorkingDirectory(m_workingDir)", __FILE__, __func__, __LINE__);
  }
  if (!roots.empty()) {
    for (auto const& r : m_roots) _QZV_INFO("[RemoteFileSystem] serving folder {}", r);
  }
}

bool RemoteFileSystemServer::resolve(std::string const& name, bool followLast, std::string* resolved,
                                     std::string* why) const {
  if (name.empty()) {
    *why = "the path is empty";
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
  std::string full = "/";
  if (!comps.empty()) {
    std::size_t const nParent = comps.size() - 1;
    std::string base;
    std::size_t k = nParent + 1;
    while (k-- > 0) {
      if (realPath(joinComponents("", comps, 0, k), &base)) break;
    }
    // What could not be resolved must not exist at all (a dangling link would
    // lead wherever it points once something is created there).
    for (std::size_t i = k; i < nParent; ++i) {
      base = joinComponents(base, comps, i, i + 1);
      struct stat st {};
      if (lexists(base, &st)) {
        *why = "a link on the way cannot be followed";
        return false;
      }
    }
    full = joinComponents(base, comps, nParent, comps.size());
    struct stat st {};
    if (followLast && lexists(full, &st) && S_ISLNK(st.st_mode)) {
      std::string target;
      if (!realPath(full, &target)) {
        *why = "the link cannot be followed";
        return false;
      }
      full = target;
    }
  }
  for (auto const& r : m_roots) {
    if (within(full, canonicalRoot(r, m_workingDir))) {
      *resolved = full;
      return true;
    }
  }
  *why = "the path leaves the allowed folders";
  return false;
}

bool RemoteFileSystemServer::resolveInside(std::string const& name, bool followLast, std::string* resolved,
                                           std::string* why) const {
  if (!resolve(name, followLast, resolved, why)) return false;
  for (auto const& r : m_roots) {
    std::string const root = canonicalRoot(r, m_workingDir);
    if (*resolved == root || within(root, *resolved)) {
      *why = *resolved == root ? "it is a served folder itself" : "it holds a served folder";
      return false;
    }
  }
  return true;
}

grpc::Status RemoteFileSystemServer::refuse(std::string const& name, std::string const& why,
                                            proto::FileResponse* reply) const {
  std::string const text = fmt::format("Access to {} refused: {}", nameText(name), why);
  _QZV_WARNING("[RemoteFileSystem] {}", text);
  _FileResponseReturnFailed(QZV_FAULT, text, reply);
  return grpc::Status::OK;
}

namespace {
grpc::Status fail(std::string const& text, proto::FileResponse* reply) {
  reply->clear_info();
  _FileResponseReturnFailed(QZV_FAULT, text, reply);
  return grpc::Status::OK;
}
}  // namespace

grpc::Status RemoteFileSystemServer::getRuntimeInfo(grpc::ServerContext*, google::protobuf::Empty const*,
                                                    proto::RuntimeInfoResponse* reply) {
  reply->set_working_dir(m_workingDir);
  reply->set_binary_path(m_programFilePath);
  for (auto const& p : m_params) reply->add_params(p);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::list(grpc::ServerContext*, proto::FileRequest const* request,
                                          proto::FileResponse* reply) {
  if (request->name_size() != 1) return fail(fmt::format("list needs exactly one name, got {}", request->name_size()), reply);
  std::string const& name = request->name(0);
  std::string path, why;
  if (!resolve(name, true, &path, &why)) return refuse(name, why, reply);
  std::vector<std::string> files, fileNames, folders;
  if (fs::_ListFilesAndFolders(path, &files, &fileNames, &folders, false) != QZV_OK) {
    return fail("Failed to list folder", reply);
  }
  std::size_t const cut = path == "/" ? 1 : path.size() + 1;
  for (auto& f : fileNames) f = fs::_JoinPath(name, f);
  for (auto& f : folders) f = fs::_JoinPath(name, f.substr(cut));
  proto_convert::_FileResponseFileListSet(fileNames, folders, reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::info(grpc::ServerContext*, proto::FileRequest const* request,
                                          proto::FileResponse* reply) {
  if (request->name_size() != 1) return fail(fmt::format("info needs exactly one name, got {}", request->name_size()), reply);
  std::string const& name = request->name(0);
  std::string path, why;
  if (!resolve(name, true, &path, &why)) return refuse(name, why, reply);
  std::uint64_t mtime = 0, size = 0;
  if (fs::_GetFileInfo(path, &mtime, &size, nullptr) != QZV_OK) return fail("Failed to get file info", reply);
  auto* e = reply->add_info();
  e->set_name(name);
  e->set_mtime(mtime);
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
  std::string src, dst, why;
  if (!resolve(from, true, &src, &why)) return refuse(from, why, reply);
  if (!resolveInside(to, true, &dst, &why)) return refuse(to, why, reply);
  if (!fs::_FileExists(src)) return fail(text, reply);
  std::string const dir = parentOf(dst);
  if (!dir.empty() && !fs::_PathExists(dir) && fs::_CreatePath(dir, k_folderMode) != QZV_OK) return fail(text, reply);
  if (fs::_CopyFile(src, dst, k_fileMode, true) != QZV_OK) return fail(text, reply);
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::mkdir(grpc::ServerContext*, proto::FileRequest const* request,
                                           proto::FileResponse* reply) {
  if (request->name_size() < 1) return fail("mkdir needs a name", reply);
  std::string const& name = request->name(0);
  std::string const text = fmt::format("Failed to create dir {}", nameText(name));
  if (name.empty()) return fail(text, reply);
  std::string path, why;
  if (!resolve(name, true, &path, &why)) return refuse(name, why, reply);
  if (!fs::_PathExists(path) && fs::_CreatePath(path, k_folderMode) != QZV_OK) return fail(text, reply);
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::remove(grpc::ServerContext*, proto::FileRequest const* request,
                                            proto::FileResponse* reply) {
  if (request->name_size() < 1) return fail("remove needs a name", reply);
  std::string const& name = request->name(0);
  if (name.empty()) return fail("Failed to remove : not a file or dir", reply);
  std::string path, why;
  if (!resolveInside(name, false, &path, &why)) return refuse(name, why, reply);
  QzvSt st;
  if (fs::_FileExists(path)) {
    st = fs::_RemoveFile(path);
  } else if (fs::_PathExists(path)) {
    st = fs::_RemovePath(path);
  } else {
    return fail(fmt::format("Failed to remove {}: not a file or dir", nameText(name)), reply);
  }
  if (st != QZV_OK) return fail(fmt::format("Failed to remove {}", nameText(name)), reply);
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
  std::string src, dst, why;
  if (!resolveInside(from, false, &src, &why)) return refuse(from, why, reply);
  if (!resolveInside(to, false, &dst, &why)) return refuse(to, why, reply);
  if (fs::_RenameFile(src, dst) != QZV_OK) return fail(text, reply);
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

grpc::Status RemoteFileSystemServer::read(grpc::ServerContext*, proto::FileRequest const* request,
                                          proto::FileResponse* reply) {
  if (request->name_size() != 1) return fail(fmt::format("read needs exactly one name, got {}", request->name_size()), reply);
  std::string const& name = request->name(0);
  std::string path, why;
  if (!resolve(name, true, &path, &why)) return refuse(name, why, reply);
  std::string const text = fmt::format("Failed to open {}", nameText(name));
  if (!fs::_FileExists(path)) return fail(text, reply);
  auto* e = reply->add_info();
  if (readWhole(path, e->mutable_data(), k_maxReadSize, &why) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "Failed to open {}: {}", path, why);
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
  std::string path, why;
  if (!resolveInside(name, true, &path, &why)) return refuse(name, why, reply);
  if (fs::_PathExists(path)) return fail(text + ": it is a folder", reply);
  std::string const dir = parentOf(path);
  if (!fs::_PathExists(dir) && fs::_CreatePath(dir, k_folderMode) != QZV_OK) return fail(text, reply);

  // Into a temporary file beside the target; renamed into place once checked.
  std::string const base = path.substr(dir == "/" ? 1 : dir.size() + 1);
  std::string const temp = fmt::format("{}/.{}.part.{}.{}", dir == "/" ? "" : dir, base, ::getpid(),
                                       m_tempCounter.fetch_add(1));
  struct TempGuard {
    std::string const& p;
    bool keep = false;
    ~TempGuard() {
      if (!keep) ::unlink(p.c_str());
    }
  } guard{temp};
  if (fs::_WriteFile(temp, request->data().data(), request->data().size(), k_fileMode, false) != QZV_OK) {
    return fail(text, reply);
  }
  std::uint64_t size = 0;
  std::string md5;
  bool const checkMd5 = !request->md5().empty();
  if (fs::_GetFileInfo(temp, nullptr, &size, checkMd5 ? &md5 : nullptr) != QZV_OK) {
    return fail(fmt::format("Failed to get file info {}", nameText(name)), reply);
  }
  if (size != request->size()) {
    return fail(fmt::format("File size is not match for {}: input {}, actual: {}", nameText(name), request->size(), size),
                reply);
  }
  if (checkMd5 && md5 != request->md5()) {
    return fail(fmt::format("File md5 is not match for {}: input {}, actual: {}", nameText(name),
                            excerpt(request->md5()), md5),
                reply);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    (void)_QZV_ERROR(QZV_FAULT, "Unable to rename {} to {}: {}", temp, path, std::strerror(errno));
    return fail(text, reply);
  }
  guard.keep = true;
  auto* e = reply->add_info();
  e->set_name(name);
  e->set_type(proto::FileInfo::FILE);
  _FileResponseReturnOK(reply);
  return grpc::Status::OK;
}

}  // namespace qzv
