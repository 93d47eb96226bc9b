#pragma once
// A small wrapper over libarchive: reads one named entry of an archive of any
// format the library knows, reports an entry's size and time, and writes files
// from disk into a new uncompressed tar archive (restricted pax format).
//
// Reading refuses archives that hold (anywhere) an entry with an absolute name, a ".."
// component, a link entry, or data that end before their stated size.
// Reading is bounded: an entry whose data exceed the entry limit, or an
// archive whose entries together exceed the archive limit (their stated sizes,
// and what was inflated on the way: every entry's data are read through in
// blocks and counted, none skipped unseen), is refused with an error naming the
// limit, before more than a limit's worth is held in memory; the output is
// then left as it was. Defaults: 64 MiB per entry, 256 MiB per archive;
// setSizeLimits changes them.
// A written archive replaces the target file as one step (temporary file in
// the same folder, then rename), so a failed write leaves no partial archive.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QzvStatus.h"

struct archive;

namespace qzv {

class QzvArchiveFile {
public:
  // File kinds reported by getFileType and stored as an entry's type.
  enum FileKind : int {
    k_regular = 0, k_directory, k_charDevice, k_blockDevice, k_fifo, k_symlink, k_socket, k_unknown
  };
  static constexpr int k_readBlockSize = 10240;
  static constexpr std::size_t k_copyBlockSize = 8192;

  static constexpr std::uint64_t k_defaultMaxEntrySize = 64ULL << 20;     // bytes of one entry's data
  static constexpr std::uint64_t k_defaultMaxArchiveSize = 256ULL << 20;  // bytes of all entries together

  QzvArchiveFile() = default;
  virtual ~QzvArchiveFile() = default;

  QzvSt init(const std::string& archivePath);
  // Reads the archive from bytes already in memory; archivePath only names it
  // in reports. Writing is not for such an archive.
  QzvSt initFromBytes(const std::string& archivePath, std::string bytes);
  // Limits for reading (bytes, uncompressed); 0 is refused (QZV_FAULT, limits unchanged).
  QzvSt setSizeLimits(std::uint64_t maxEntrySize, std::uint64_t maxArchiveSize);
  std::uint64_t maxEntrySize() const { return m_maxEntrySize; }
  std::uint64_t maxArchiveSize() const { return m_maxArchiveSize; }
  // Reads the first entry named exactly entryName; text is replaced only when
  // the whole entry was read. No entry of that name: QZV_OK, text unchanged.
  QzvSt readArchiveFile(const std::string& entryName, std::string* text) const;
  // Reads the archive once and keeps the data of the first entry of each name
  // that wanted takes, in (*texts)[name]; the other entries' data are read
  // through without being kept, so the limits bound all that is inflated.
  // texts is changed only when the whole archive was read; *inflated (when
  // given) is what all entries' data inflated to.
  QzvSt readArchiveFiles(const std::function<bool(const std::string&)>& wanted,
                         std::map<std::string, std::string>* texts, std::uint64_t* inflated = nullptr) const;
  // Size and modification time of the last entry of that name; outputs
  // unchanged when there is none.
  QzvSt getInfoInArchiveFile(const std::string& entryName, std::int64_t* size, std::uint32_t* mtime) const;
  QzvSt archiveFile(const std::string& filePath) const;
  QzvSt archiveFiles(const std::vector<std::string>& filePaths) const;
  // A new archive at archivePath holding that one file; 0 on success.
  static int writeArchive(const std::string& archivePath, const std::string& filePath);
  static int getFileType(const char* path);
  // Adds the file as one entry: its path as given, its size, its kind,
  // permissions 0644 and its modification time.
  static QzvSt writeDataToFile(struct archive* writer, const std::string& filePath);

  // True when an entry name can be used: not empty, not absolute, no ".." component.
  static bool isSafeEntryName(const std::string& name);

  std::string m_archiveFileName;

private:
  std::uint64_t m_maxEntrySize = k_defaultMaxEntrySize;
  std::uint64_t m_maxArchiveSize = k_defaultMaxArchiveSize;
  std::shared_ptr<const std::string> m_bytes;  // the archive read from memory, when set
  static QzvSt writeNewArchive(const std::string& archivePath, const std::vector<std::string>& filePaths);
};

}  // namespace qzv
