#pragma once
// File-system helpers: one normal form for paths, POSIX file operations that
// report failures through the status family instead of throwing.
// Paths are byte strings with '/' as separator; ".." is never resolved.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "QzvStatus.h"

namespace qzv::filesystem {

// stat-based predicates (symbolic links are followed); a failing stat gives false.
bool _PathExists(const std::string& path);
bool _FileExists(const std::string& path);
// True when the path itself is a symbolic link (not followed).
bool _LinkExists(const std::string& path);
// True when every byte lies in 32..126 (an empty text too).
bool _HasOnlyAsciiCharacters(const std::string& text);

// Removes "/./", "//", a trailing "/." or '/', and a leading "./" in place.
void _SimplifyPath(std::string* path);
// path1 + '/' (unless it already ends in one) + path2, simplified.
void _JoinPath(const std::string& path1, const std::string& path2, std::string* path);
std::string _JoinPath(const std::string& path1, const std::string& path2);
// Splits at the last byte that is one of `delimiters` (which belongs to neither part).
void _SplitPathByLastOccurenceOf(const std::string& path, const std::string& delimiters, bool leftIfNotFound,
                                 std::string* left, std::string* right);
void _SplitPathAndFilename(const std::string& path, std::string* dir, std::string* filename);
void _SplitFilenameAndExtension(const std::string& filename, std::string* name, std::string* extension);
bool _IsSamePath(const std::string& path1, const std::string& path2);

// Resolved absolute path of an existing file or directory; empty on failure.
std::string _GetAbsolutePath(const std::string& path);
QzvSt _GetAbsolutePath(const std::string& path, std::string* absPath);
QzvSt _GetCurrentWorkingDirectory(std::string* path);
// Full path of the running program.
QzvSt _GetProgramFileLocation(std::string* programFilePath);

QzvSt _CreatePath(const std::string& path);
// The same with the given mode for the folders it creates (subject to the umask).
QzvSt _CreatePath(const std::string& path, mode_t mode);
QzvSt _RemoveFile(const std::string& path);
// Removes a directory tree; symbolic links inside it are removed, never followed.
QzvSt _RemovePath(const std::string& path);
QzvSt _RenameFile(const std::string& from, const std::string& to);
QzvSt _CopyFile(const std::string& source, const std::string& destination, mode_t mode, bool overwrite);

// Largest file _ReadFile takes (64 MiB).
inline constexpr std::size_t k_maxReadFileBytes = std::size_t{64} << 20;
// The whole file, opened as _OpenNamedFile opens it (never through a link at its
// name, never waiting on a FIFO, a regular file of at most k_maxReadFileBytes).
QzvSt _ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes);
QzvSt _ReadFile(const std::string& path, std::string* text);
QzvSt _WriteFile(const std::string& path, const void* data, std::size_t size, mode_t mode, bool overwrite);
QzvSt _WriteFile(const std::string& path, const std::string& text, mode_t mode, bool overwrite);
QzvSt _WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode, bool overwrite);
// Replaces the file's content as one step; every file the system writes whole and
// reads back later goes through here, and nowhere else. The file `relative` names
// beneath `folder` (a plain name inside it, as _BeneathNameRefusal judges it) is
// reached without following a link on the way or at its end: its folder is opened
// as _ReadFileBeneath opens one, and everything else is done by that descriptor.
// The bytes go to a new temporary file in the same folder (created new, never
// through a link), which is synced and then renamed over the file, and the folder
// is synced so that the rename survives a power loss. A failure leaves the old
// file (or no file) and no temporary file, never a truncated one, and is reported
// with the file's name. A new file gets mode 0644, an existing file keeps its
// permissions; a symbolic link or anything but a regular file at the name is
// refused and left as it is. The folder must exist.
QzvSt _WriteFileAtomic(const std::string& folder, const std::string& relative, const std::string& text);
// The same for the file a path names: the path up to the file's folder is taken
// as it is; the file's folder (reached beneath the folder above it) and the file
// are never links.
QzvSt _WriteFileAtomic(const std::string& path, const std::string& text);
// Several files replaced together (each as the one-path form above takes it): every new content is written and synced to its
// temporary file first; only when all succeeded are they renamed into place, and a
// rename that fails puts back the files already replaced (from `previous`, the
// contents they had). Nothing is changed when a temporary file cannot be written.
QzvSt _WriteFilesAtomic(const std::vector<std::string>& paths, const std::vector<std::string>& contents,
                        const std::vector<std::string>& previous);
// The steps of a whole-file write, in their order. A test may watch them: the hook
// is called before each step with the file (the folder for syncFolder) and fails the
// step (errno EIO) by returning false. Null (the default) watches nothing.
// openWritten: a file written as it goes is opened, after what is at its name was judged.
enum class WholeWriteStep { createTemp, write, syncFile, rename, syncFolder, openWritten };
using WholeWriteHook = bool (*)(WholeWriteStep step, const std::string& path);
void _SetWholeWriteHook(WholeWriteHook hook);
// A unique name for a temporary file next to path (same folder, hidden, ending in
// ".tmp"); the file is created empty with mode 0600 and must be renamed or removed.
QzvSt _CreateTempFileBeside(const std::string& path, std::string* tempPath);

// Opens a file that is written as it goes (a log, a result file) in the folder
// its path names (the folder itself reached as the one-path form of
// _WriteFileAtomic reaches it): never through a link, only a regular file, never
// a FIFO waited on. Without append a file at the name is emptied; append adds to
// it. A file that is not there is made with `mode`. The descriptor, or -1 with *why.
int _OpenWrittenFile(const std::string& path, bool append, mode_t mode, std::string* why);

// A file written as it goes, opened as _OpenWrittenFile opens it: what is put
// in stream() reaches the file at flush() and close().
class WrittenFile {
public:
  WrittenFile() = default;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;
  ~WrittenFile() { (void)close(); }
  // False with *why when the file cannot be opened; an open file is closed first.
  bool open(const std::string& path, bool append, std::string* why = nullptr);
  bool isOpen() const { return m_fd >= 0; }
  std::ostream& stream() { return m_text; }
  // Writes what the stream holds; false (errno set) when the file took it not whole.
  bool flush();
  // Flushes and closes; false when the flush or the close failed.
  bool close();

private:
  int m_fd = -1;
  std::ostringstream m_text;
};

// Lists a directory in the order it returns its entries; any list may be null.
QzvSt _ListFilesAndFolders(const std::string& path, std::vector<std::string>* files,
                           std::vector<std::string>* fileNames, std::vector<std::string>* folders, bool recursive);
QzvSt _ListFilesAndFolders(const std::string& path, std::vector<std::string>* files, std::vector<std::string>* folders,
                           bool recursive);
QzvSt _ListFiles(const std::string& path, std::vector<std::string>* files, bool recursive);
QzvSt _ListFolders(const std::string& path, std::vector<std::string>* folders, bool recursive);

// Modification time (seconds since the epoch), size in bytes and MD5 digest
// (32 lower-case hex digits; not for directories). Each output may be null.
QzvSt _GetFileInfo(const std::string& path, std::uint64_t* modifiedTime, std::uint64_t* size, std::string* md5);

// Opens a file for reading only when it is a plain file of this program's own user
// (effective uid) with a single name: a name in a folder others may write (/tmp)
// counts only when this user made it. Never through a link; a FIFO or device is
// not waited on. -1 otherwise, with errno set (ENOENT: nothing there) and the
// reason in *why (what is there and whose it is).
int _OpenOwnPlainFile(const std::string& path, std::string* why);

// A name for a file inside a folder, as a file that names other files (a plan
// list, a configuration) gives it: not empty, not absolute, no ".." component, no
// NUL byte, shorter than the longest path the kernel takes (4096 bytes with its
// end) ("." names the folder itself).
// Empty when it is one, else why not.
std::string _BeneathNameRefusal(const std::string& relative);

// Reads the file `relative` names inside `folder` whole into *bytes, for files
// that another file (one a client may write) names. It is opened beneath the
// folder without following any link on the way or at its end (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one
// openat with O_NOFOLLOW per component), without waiting (O_NONBLOCK: a FIFO
// is refused, never waited on), and only when it is a regular file of at most
// maxBytes (judged on the open descriptor, before it is read). On failure
// *bytes is left as it was and *why says why, naming no byte of the file.
QzvSt _ReadFileBeneath(const std::string& folder, const std::string& relative, std::size_t maxBytes,
                       std::string* bytes, std::string* why);

// The regular files below the folder `relative` names inside `folder`, its
// subfolders included, as names relative to `folder` ("sub/a.plan"), in the
// order the folders return them. The folder is opened as _ReadFileBeneath
// opens a file; links below it (to files or folders) are not taken.
QzvSt _ListFilesBeneath(const std::string& folder, const std::string& relative, std::vector<std::string>* files,
                        std::string* why);

// Opens the file `relative` names inside `folder` for reading as _ReadFileBeneath
// does (no link, not waiting, a regular file), without judging its size: the open
// descriptor, or -1 with *why saying why. A name that ends in '/' names a folder.
int _OpenFileBeneath(const std::string& folder, const std::string& relative, std::string* why);
// The same for the file a path names, its folder and name taken as the one-path
// _WriteFileAtomic takes them (neither a link): every file a configuration, plan
// or list names is opened through here or above.
int _OpenNamedFile(const std::string& path, std::string* why);
// Reads the open regular file whole into *bytes, never more than maxBytes + 1
// bytes (more is refused); the descriptor stays open. *why on failure.
QzvSt _ReadOpenFile(int fd, std::size_t maxBytes, std::string* bytes, std::string* why);
// _ReadFileBeneath for the file a path names (folder and name as _OpenNamedFile takes them).
QzvSt _ReadNamedFile(const std::string& path, std::size_t maxBytes, std::string* bytes, std::string* why);

// Called by _ReadFileBeneath once the file is open and judged, before it is
// read (nullptr: none). For tests that hold a read where a slow disk would.
using ReadBeneathHook = void (*)(const std::string& folder, const std::string& relative);
void _SetReadBeneathHook(ReadBeneathHook hook);

// Whether _ReadFileBeneath and _ListFilesBeneath try openat2 first (the
// default); off, they take the component-by-component way kernels without
// openat2 need. For tests of that way.
void _SetOpenat2Enabled(bool enabled);

}  // namespace qzv::filesystem
