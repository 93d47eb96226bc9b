#include "QzvArchiveFile.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include "QzvFileSystem.h"

namespace qzv {

namespace {

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

const char* k_kindText[] = {"regular file", "directory file", "character special file", "block special file",
                            "fifo file", "symbolic link", "socket", "** unknown mode **"};

// The archive held in memory when there is one, else the file at path.
Reader openReader(const std::string& path, const std::shared_ptr<const std::string>& bytes) {
  Reader a(archive_read_new());
  if (!a) return a;
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  const int opened = bytes ? archive_read_open_memory(a.get(), bytes->data(), bytes->size())
                           : archive_read_open_filename(a.get(), path.c_str(), QzvArchiveFile::k_readBlockSize);
  if (opened != ARCHIVE_OK) a.reset();
  return a;
}

// Next entry header; QZV_FAULT for a damaged archive or an entry that is refused.
QzvSt nextEntry(struct archive* a, struct archive_entry** entry, bool* end) {
  const int r = archive_read_next_header(a, entry);
  *end = r == ARCHIVE_EOF;
  if (*end) return QZV_OK;
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    return _QZV_ERROR(QZV_FAULT, "archive file read failed: {}", archive_error_string(a) ? archive_error_string(a) : "");
  }
  const char* name = archive_entry_pathname(*entry);
  const std::string entryName = name ? name : "";
  if (!QzvArchiveFile::isSafeEntryName(entryName)) {
    return _QZV_ERROR(QZV_FAULT, "archive entry [{}] is refused: absolute or parent-folder names are not allowed",
                      entryName);
  }
  if (archive_entry_hardlink(*entry) != nullptr || archive_entry_symlink(*entry) != nullptr ||
      archive_entry_filetype(*entry) == AE_IFLNK) {
    return _QZV_ERROR(QZV_FAULT, "archive entry [{}] is refused: links are not allowed", entryName);
  }
  return QZV_OK;
}

}  // namespace

bool QzvArchiveFile::isSafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

QzvSt QzvArchiveFile::init(const std::string& archivePath) {
  if (archivePath.empty()) return _QZV_ERROR(QZV_FAULT, "target tar package file name is empty.");
  m_archiveFileName = archivePath;
  m_bytes.reset();
  return QZV_OK;
}

QzvSt QzvArchiveFile::initFromBytes(const std::string& archivePath, std::string bytes) {
  if (archivePath.empty()) return _QZV_ERROR(QZV_FAULT, "target tar package file name is empty.");
  m_archiveFileName = archivePath;
  m_bytes = std::make_shared<const std::string>(std::move(bytes));
  return QZV_OK;
}

QzvSt QzvArchiveFile::setSizeLimits(std::uint64_t maxEntrySize, std::uint64_t maxArchiveSize) {
  if (maxEntrySize == 0 || maxArchiveSize == 0) return _QZV_ERROR(QZV_FAULT, "archive size limits must not be 0");
  m_maxEntrySize = maxEntrySize;
  m_maxArchiveSize = maxArchiveSize;
  return QZV_OK;
}

QzvSt QzvArchiveFile::readArchiveFile(const std::string& entryName, std::string* text) const {
  if (text == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!isSafeEntryName(entryName)) {
    return _QZV_ERROR(QZV_FAULT, "archive entry [{}] is refused: absolute or parent-folder names are not allowed",
                      entryName);
  }
  std::map<std::string, std::string> texts;
  if (readArchiveFiles([&](const std::string& name) { return name == entryName; }, &texts) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT);
  }
  const auto it = texts.find(entryName);
  if (it != texts.end()) *text = std::move(it->second);
  return QZV_OK;
}

QzvSt QzvArchiveFile::readArchiveFiles(const std::function<bool(const std::string&)>& wanted,
                                       std::map<std::string, std::string>* texts, std::uint64_t* inflated) const {
  if (texts == nullptr || !wanted) return _QZV_ERROR(QZV_FAULT);
  Reader a = openReader(m_archiveFileName, m_bytes);
  if (!a) return _QZV_ERROR(QZV_FAULT, "archive file open failed.");
  // Every entry is checked and its data read through, also those after the ones
  // kept, so that a hostile archive is refused as a whole and what is inflated
  // is counted as it comes: nothing is inflated past the limits.
  struct archive_entry* entry = nullptr;
  bool end = false;
  std::map<std::string, std::string> kept;
  // Bytes of all entries so far: stated sizes, or what was inflated when larger.
  std::uint64_t stated = 0;
  auto overArchiveLimit = [&]() {
    const la_int64_t inflated = archive_filter_bytes(a.get(), 0);
    const std::uint64_t total = std::max(stated, inflated > 0 ? static_cast<std::uint64_t>(inflated) : 0u);
    return total > m_maxArchiveSize;
  };
  auto archiveTooLarge = [&]() {
    return _QZV_ERROR(QZV_FAULT, "archive [{}] is refused: its entries exceed the archive size limit of {} bytes",
                      m_archiveFileName, m_maxArchiveSize);
  };
  std::array<char, k_copyBlockSize> block{};
  std::uint64_t dataBytes = 0;
  while (true) {
    if (nextEntry(a.get(), &entry, &end) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (end) break;
    const std::string entryName = archive_entry_pathname(entry);
    const bool sized = archive_entry_size_is_set(entry) != 0;
    const std::int64_t size = archive_entry_size(entry);
    if (sized && size > 0) stated += static_cast<std::uint64_t>(size);
    if (overArchiveLimit()) return archiveTooLarge();
    const bool keep = kept.count(entryName) == 0 && wanted(entryName);
    auto entryTooLarge = [&]() {
      return _QZV_ERROR(QZV_FAULT, "archive entry [{}] is refused: its data exceed the entry size limit of {} bytes",
                        entryName, m_maxEntrySize);
    };
    if (keep && sized && size > 0 && static_cast<std::uint64_t>(size) > m_maxEntrySize) return entryTooLarge();
    std::string data;
    std::int64_t done = 0;
    while (!sized || done < size) {
      const std::size_t want = sized ? static_cast<std::size_t>(std::min<std::int64_t>(block.size(), size - done))
                                     : block.size();
      const la_ssize_t n = archive_read_data(a.get(), block.data(), want);
      if (n < 0) {
        return _QZV_ERROR(QZV_FAULT, "archive entry [{}] cannot be read: {}", entryName,
                          archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
      }
      if (n == 0) {
        if (!sized) break;
        return _QZV_ERROR(QZV_FAULT, "archive entry [{}] ends after {} of {} bytes", entryName, done, size);
      }
      done += n;
      dataBytes += static_cast<std::uint64_t>(n);
      if (!sized) stated += static_cast<std::uint64_t>(n);
      if (keep && static_cast<std::uint64_t>(done) > m_maxEntrySize) return entryTooLarge();
      if (overArchiveLimit()) return archiveTooLarge();
      if (keep) data.append(block.data(), static_cast<std::size_t>(n));
    }
    if (keep) kept.emplace(entryName, std::move(data));
  }
  if (archive_read_free(a.release()) != ARCHIVE_OK) return _QZV_ERROR(QZV_FAULT, "archive_read_free failed.");
  for (auto& [name, data] : kept) (*texts)[name] = std::move(data);
  if (inflated != nullptr) *inflated = dataBytes;
  return QZV_OK;
}

QzvSt QzvArchiveFile::getInfoInArchiveFile(const std::string& entryName, std::int64_t* size,
                                           std::uint32_t* mtime) const {
  if (size == nullptr || mtime == nullptr) return _QZV_ERROR(QZV_FAULT);
  Reader a = openReader(m_archiveFileName, m_bytes);
  if (!a) return _QZV_ERROR(QZV_FAULT, "archive file open failed.");
  struct archive_entry* entry = nullptr;
  bool end = false;
  while (true) {
    if (nextEntry(a.get(), &entry, &end) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (end) break;
    if (entryName != archive_entry_pathname(entry)) continue;
    *size = archive_entry_size(entry);
    *mtime = static_cast<std::uint32_t>(archive_entry_mtime(entry));
  }
  return QZV_OK;
}

int QzvArchiveFile::getFileType(const char* path) {
  struct stat st {};
  int kind = k_unknown;
  if (path == nullptr || ::stat(path, &st) != 0) {
    (void)_QZV_ERROR(QZV_FAULT, "cannot read the status of file [{}]", path ? path : "");
  } else {
    switch (st.st_mode & S_IFMT) {
      case S_IFREG: kind = k_regular; break;
      case S_IFDIR: kind = k_directory; break;
      case S_IFCHR: kind = k_charDevice; break;
      case S_IFBLK: kind = k_blockDevice; break;
      case S_IFIFO: kind = k_fifo; break;
      case S_IFLNK: kind = k_symlink; break;
      case S_IFSOCK: kind = k_socket; break;
      default: kind = k_unknown; break;
    }
  }
  _QZV_INFO("file type = {}", k_kindText[kind]);
  return kind;
}

QzvSt QzvArchiveFile::writeDataToFile(struct archive* writer, const std::string& filePath) {
  if (writer == nullptr) return _QZV_ERROR(QZV_FAULT);
  struct stat st {};
  if (::stat(filePath.c_str(), &st) != 0) return _QZV_ERROR(QZV_FAULT, "cannot read the status of file [{}]", filePath);
  static constexpr unsigned int k_types[] = {AE_IFREG, AE_IFDIR, AE_IFCHR, AE_IFBLK, AE_IFIFO, AE_IFLNK, AE_IFSOCK, AE_IFMT};
  const int kind = getFileType(filePath.c_str());
  struct archive_entry* entry = archive_entry_new();
  if (entry == nullptr) return _QZV_ERROR(QZV_FAULT);
  archive_entry_set_pathname(entry, filePath.c_str());
  archive_entry_set_size(entry, kind == k_regular ? st.st_size : 0);
  archive_entry_set_filetype(entry, k_types[kind]);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_mtime(entry, st.st_mtime, 0);
  QzvSt result = QZV_OK;
  if (archive_write_header(writer, entry) != ARCHIVE_OK) {
    result = _QZV_ERROR(QZV_FAULT, "cannot write the archive entry of [{}]: {}", filePath,
                        archive_error_string(writer) ? archive_error_string(writer) : "");
  } else if (kind == k_regular) {
    std::string why;
    const int fd = filesystem::_OpenNamedFile(filePath, &why);
    if (fd < 0) {
      result = _QZV_ERROR(QZV_FAULT, "cannot open file [{}]: {}", filePath, why);
    } else {
      std::array<char, k_copyBlockSize> block{};
      std::int64_t total = 0;
      while (true) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n == 0) break;
        if (n < 0 || archive_write_data(writer, block.data(), static_cast<std::size_t>(n)) != n) {
          result = _QZV_ERROR(QZV_FAULT, "cannot copy file [{}] into the archive", filePath);
          break;
        }
        total += n;
      }
      ::close(fd);
      if (result == QZV_OK && total != st.st_size) {
        result = _QZV_ERROR(QZV_FAULT, "file [{}] changed its size while it was archived", filePath);
      }
    }
  }
  archive_entry_free(entry);
  return result;
}

QzvSt QzvArchiveFile::writeNewArchive(const std::string& archivePath, const std::vector<std::string>& filePaths) {
  std::string temp;
  if (filesystem::_CreateTempFileBeside(archivePath, &temp) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  struct archive* a = archive_write_new();
  QzvSt st = QZV_OK;
  if (a == nullptr || archive_write_set_format_pax_restricted(a) != ARCHIVE_OK ||
      archive_write_open_filename(a, temp.c_str()) != ARCHIVE_OK) {
    st = _QZV_ERROR(QZV_FAULT, "cannot open archive [{}] for writing", archivePath);
  } else {
    for (const std::string& f : filePaths) {
      if (writeDataToFile(a, f) != QZV_OK) {
        st = QZV_FAULT;
        break;
      }
    }
    if (archive_write_close(a) != ARCHIVE_OK && st == QZV_OK) {
      st = _QZV_ERROR(QZV_FAULT, "cannot finish archive [{}]", archivePath);
    }
  }
  if (a != nullptr && archive_write_free(a) != ARCHIVE_OK && st == QZV_OK) st = _QZV_ERROR(QZV_FAULT);
  if (st == QZV_OK) {
    ::chmod(temp.c_str(), 0644);
    if (::rename(temp.c_str(), archivePath.c_str()) != 0) st = _QZV_ERROR(QZV_FAULT, "cannot write archive [{}]", archivePath);
  }
  if (st != QZV_OK) ::unlink(temp.c_str());
  return st;
}

QzvSt QzvArchiveFile::archiveFile(const std::string& filePath) const {
  return archiveFiles(std::vector<std::string>{filePath});
}

QzvSt QzvArchiveFile::archiveFiles(const std::vector<std::string>& filePaths) const {
  if (m_archiveFileName.empty()) return _QZV_ERROR(QZV_FAULT, "The target archive file name is not initialized.");
  if (writeNewArchive(m_archiveFileName, filePaths) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

int QzvArchiveFile::writeArchive(const std::string& archivePath, const std::string& filePath) {
  return writeNewArchive(archivePath, {filePath}) == QZV_OK ? ARCHIVE_OK : ARCHIVE_FATAL;
}

}  // namespace qzv
