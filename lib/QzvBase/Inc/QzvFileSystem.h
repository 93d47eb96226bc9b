#pragma once
// File-system helpers: one normal form for paths, POSIX file operations that
// report failures through the status family instead of throwing.
// Paths are byte strings with '/' as separator; ".." is never resolved.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

QzvSt _ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes);
QzvSt _ReadFile(const std::string& path, std::string* text);
QzvSt _WriteFile(const std::string& path, const void* data, std::size_t size, mode_t mode, bool overwrite);
QzvSt _WriteFile(const std::string& path, const std::string& text, mode_t mode, bool overwrite);
QzvSt _WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode, bool overwrite);
// Replaces the file's content as one step; every file the system writes whole and
// reads back later goes through here. The bytes go to a new temporary file in the
// same folder, which is synced and then renamed over path, and the folder is synced
// so that the rename survives a power loss. A failure before the rename leaves the
// old file (or no file) and never a truncated one, and is reported with the file's
// name. A new file gets mode 0644, an existing file keeps its permissions; a
// symbolic link is followed (the file it names is replaced, the link stays). The
// folder must exist.
QzvSt _WriteFileAtomic(const std::string& path, const std::string& text);
// Several files replaced together: every new content is written and synced to its
// temporary file first; only when all succeeded are they renamed into place, and a
// rename that fails puts back the files already replaced (from `previous`, the
// contents they had). Nothing is changed when a temporary file cannot be written.
QzvSt _WriteFilesAtomic(const std::vector<std::string>& paths, const std::vector<std::string>& contents,
                        const std::vector<std::string>& previous);
// The steps of a whole-file write, in their order. A test may watch them: the hook
// is called before each step with the file (the folder for syncFolder) and fails the
// step (errno EIO) by returning false. Null (the default) watches nothing.
enum class WholeWriteStep { createTemp, write, syncFile, rename, syncFolder };
using WholeWriteHook = bool (*)(WholeWriteStep step, const std::string& path);
void _SetWholeWriteHook(WholeWriteHook hook);
// A unique name for a temporary file next to path (same folder, hidden, ending in
// ".tmp"); the file is created empty with mode 0600 and must be renamed or removed.
QzvSt _CreateTempFileBeside(const std::string& path, std::string* tempPath);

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
// list) gives it: not empty, not absolute, no ".." component, no NUL byte
// ("." names the folder itself).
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

// Called by _ReadFileBeneath once the file is open and judged, before it is
// read (nullptr: none). For tests that hold a read where a slow disk would.
using ReadBeneathHook = void (*)(const std::string& folder, const std::string& relative);
void _SetReadBeneathHook(ReadBeneathHook hook);

// Whether _ReadFileBeneath and _ListFilesBeneath try openat2 first (the
// default); off, they take the component-by-component way kernels without
// openat2 need. For tests of that way.
void _SetOpenat2Enabled(bool enabled);

}  // namespace qzv::filesystem
