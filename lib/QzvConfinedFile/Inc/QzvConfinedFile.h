#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The system calls behind every open of a file that a configuration, a plan, a
// list or a client names, and behind every file written whole: both programs
// reach such files only through here. Failures give a reason in words (never a
// byte of the file) and leave the outputs as they were.
namespace qzv::confined {

// A name for a file inside a folder: not empty, not absolute, no ".." component,
// no NUL byte, shorter than the longest path the kernel takes. Empty when it is
// one, else why not.
std::string NameRefusal(const std::string& relative);

// The components of a name inside a folder ("." and empty ones dropped).
std::vector<std::string> NameParts(const std::string& relative);

// The folder and the name of the file one path names: the file's own folder is
// reached beneath the folder above it, so that neither it nor the file may be a
// link ("/x/run/log.csv": "/x" and "run/log.csv"). A name that ends in '/' is
// left empty (it names a folder).
void SplitPath(const std::string& path, std::string* folder, std::string* name);

// Opens `relative` beneath the open folder dirFd with `flags` (O_NOFOLLOW and
// O_CLOEXEC added), following no link on the way or at its end: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS where the kernel
// has it, else one openat with O_NOFOLLOW per component. -1 with errno otherwise
// (ELOOP: a link; EXDEV: out of the folder).
int OpenBeneath(int dirFd, const std::string& relative, int flags);
// Opens a folder as the start of OpenBeneath (its own path taken as given).
int OpenFolder(const std::string& folder);
// Why an open beneath a folder failed, in the words of its errno.
std::string OpenProblem(int err);
// Whether OpenBeneath tries openat2 first (the default); off, it takes the
// component-by-component way kernels without openat2 need. For tests of that way.
void SetOpenat2Enabled(bool enabled);

// Opens a name beneath the folder (judged by NameRefusal first) with the flags;
// -1 with *why when it is refused or cannot be opened there.
int OpenNameBeneath(const std::string& folder, const std::string& relative, int flags, std::string* why);

// Opens the file `relative` names inside `folder` for reading: beneath it, no
// link, without waiting (O_NONBLOCK: a FIFO is refused, never waited on), only a
// regular file (judged on the open descriptor). -1 with *why otherwise.
int OpenFileBeneath(const std::string& folder, const std::string& relative, std::string* why);
// The same for the file a path names (folder and name as SplitPath takes them).
int OpenNamedFile(const std::string& path, std::string* why);

// Why a file of `size` bytes is refused under the bound.
std::string SizeRefusal(off_t size, std::size_t maxBytes);
// Reads the open file judged to hold `size` bytes; never more than maxBytes + 1
// bytes are read (a file grown past the bound meanwhile is refused).
bool ReadJudged(int fd, std::size_t size, std::size_t maxBytes, std::string* bytes, std::string* why);
// Reads the open regular file whole when it holds at most maxBytes; the
// descriptor stays open.
bool ReadOpenFile(int fd, std::size_t maxBytes, std::string* bytes, std::string* why);
// Opens as OpenFileBeneath / OpenNamedFile does and reads the file whole when it
// holds at most maxBytes.
bool ReadFileBeneath(const std::string& folder, const std::string& relative, std::size_t maxBytes,
                     std::string* bytes, std::string* why);
bool ReadNamedFile(const std::string& path, std::size_t maxBytes, std::string* bytes, std::string* why);

// The steps of a whole-file write, in their order. A test may watch them: the
// hook is called before each step with the file (the folder for syncFolder) and
// fails the step (errno EIO) by returning false. Null (the default) watches nothing.
// openWritten: a file written as it goes is opened, after what is at its name was judged.
enum class WriteStep { createTemp, write, syncFile, rename, syncFolder, openWritten };
using WriteHook = bool (*)(WriteStep step, const std::string& path);
void SetWriteHook(WriteHook hook);

// A file of a whole-file write: the open folder that holds it, its name there
// and the temporary file beside it, all by descriptor. The temporary file goes
// with it unless renamed.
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
  WholeTarget(WholeTarget&& o) noexcept;
  ~WholeTarget();
  void DropTemp();
};

// Opens the folder of the file `relative` names beneath `folder` (no link on the
// way) and judges what is there now: nothing, or a regular file (whose
// permissions the new content keeps), never a link. *why on failure.
bool OpenWholeTarget(const std::string& folder, const std::string& relative, WholeTarget* t, std::string* why);
// Writes text to a new temporary file beside the target (created new, never
// through a link), synced, with the target's permissions. On failure nothing is
// left; *step names the step ("no temporary file can be made beside it: " or
// empty) and errno tells why.
bool WriteTempBeside(WholeTarget* t, const std::string& text, const char** step);
// Renames the temporary file over the target, in its folder, by descriptor (errno on failure).
bool RenameOver(WholeTarget* t);
// Makes the folder's entries durable (errno on failure).
bool SyncFolder(const WholeTarget& t);

// Replaces the file a path names (as SplitPath takes it) whole, as the steps
// above do; false with *why (which names the file) otherwise.
bool WriteWhole(const std::string& path, const std::string& text, std::string* why);

// Opens the file a path names for writing as it goes (a log, a state file): its
// folder reached as SplitPath takes it, never through a link, only a regular
// file, never a FIFO waited on. Without append a file at the name is emptied;
// append adds to it. A new file gets `mode`. The descriptor, or -1 with *why.
int OpenWrittenFile(const std::string& path, bool append, mode_t mode, std::string* why);

// Writes all bytes, retrying after short writes and interruptions; false with errno set.
bool WriteAll(int fd, const char* data, std::size_t size);

}  // namespace qzv::confined
