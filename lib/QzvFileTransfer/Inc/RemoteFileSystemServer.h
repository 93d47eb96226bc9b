#pragma once
// The remote file service: a tool on the network lists, inspects, copies,
// creates, removes, renames, reads and writes files of the controller.
//
// The service serves a few root folders and nothing else. Each root is opened
// once, when the service is made, and kept open: a request is resolved inside
// the folder it opened then, one component at a time, never by its name again.
// A root is served only when it and every folder above it (and every folder
// that holds a link on the way to it) belong to root or to this program's own
// user and no other user may change them; otherwise it is left out with a
// warning that names it and why. "/" is never a root.
//
// Every path is taken as given (absolute, or relative to the working directory
// of start-up) and must name a place inside one of the roots: a path with a
// ".." component is refused, and so is one whose resolution would leave the
// root, through a link or otherwise. Links inside a root are followed only
// while they stay inside it; each step is opened without following a link, so
// a link swapped in between a check and its use cannot lead out either. The
// roots themselves are never removed, renamed or replaced: remove, rename,
// write and the target of copy act only strictly inside a root. Files are
// created with mode 0644 and folders with 0755 (never more, whatever the
// umask). A write (and a copy) goes to a partial file beside the target
// (".rfs.<pid>.<n>.part"), is checked for size and MD5, made whole on the disk
// and only then renamed over the target in one step: a reader meets the old or
// the new content, never none, and a failed check or rename leaves the old
// file as it was. Partial files are never listed; one that no write holds and
// that is a minute old is a leftover of a cut write and is removed (in every
// root at start, and in a folder before a write into it). A refused request
// leaves nothing behind: the folders it made on the way are removed again.
// remove stays on the file system of the folder it removes from: a tree with
// another file system mounted in it is left whole. info gives a size only
// where its 32-bit field holds it, and fails for a larger file.
//
// Requests are bounded: a path of more than k_maxPathBytes is refused, and a
// file travels whole in one message, so no file larger than k_maxFileBytes is
// read or written (the gRPC server refuses larger requests before they are
// read, see QzvGrpcServer.h). A list reply is bounded by k_maxListReplyBytes,
// and lists run at most k_maxSlowGrpcCalls at once with the history queries
// (GrpcSlowCalls.h): one beyond is refused with RESOURCE_EXHAUSTED.
//
// Every call answers gRPC status OK; its outcome is in the reply's rt
// (error_code 1 success, 0 failure with the text in error_msg).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "QzvGrpcServer.h"
#include "RemoteFileSystem.grpc.pb.h"
#include "RemoteFileSystemProto.h"

namespace qzv {

class RemoteFileSystemServer : public proto::RemoteFileSystemService::Service {
public:
  static constexpr mode_t k_fileMode = 0644;
  static constexpr mode_t k_folderMode = 0755;
  // Longest path a request may name (the system's PATH_MAX).
  static constexpr std::size_t k_maxPathBytes = 4096;
  // Largest file that read serves and write takes: the largest file the
  // service's folders hold, helmsman's log file (it rotates at 10 MiB).
  static constexpr std::uint64_t k_maxFileBytes = 10ULL << 20;
  static_assert(k_maxFileBytes + 2 * k_maxPathBytes + 1024 <= static_cast<std::uint64_t>(k_grpcMaxReceiveMessageSize),
                "a whole file and its names must fit one request");
  // Largest reply of list, as of a history query: a gRPC client takes 4 MiB by
  // default, 4 KiB of it left for the status. Each entry costs its path and
  // k_listEntryOverheadBytes (its type and encoding take at most 8 bytes); a
  // listing that would pass the bound fails with the reason.
  static constexpr std::size_t k_maxListReplyBytes = (4u << 20) - (4u << 10);
  static constexpr std::size_t k_listEntryOverheadBytes = 16;

  // The roots of a controller whose robot configuration file lies in
  // configFolder: that folder, the plans and projects folders beside the
  // configuration tree (configFolder/../../plans, configFolder/../../projects),
  // and the log and firmware update folders of the working directory.
  static std::vector<std::string> defaultRoots(std::string const& configFolder, std::string const& workingDir);

  // params: the folder and the file name of the robot configuration file
  // (reported by getRuntimeInfo); the roots are defaultRoots(params[0], cwd).
  explicit RemoteFileSystemServer(std::vector<std::string> const& params);
  RemoteFileSystemServer(std::vector<std::string> const& params, std::vector<std::string> const& roots);
  ~RemoteFileSystemServer() override;
  RemoteFileSystemServer(RemoteFileSystemServer const&) = delete;
  RemoteFileSystemServer& operator=(RemoteFileSystemServer const&) = delete;

  grpc::Status getRuntimeInfo(grpc::ServerContext* context, google::protobuf::Empty const* request,
                              proto::RuntimeInfoResponse* reply) override;
  grpc::Status list(grpc::ServerContext* context, proto::FileRequest const* request,
                    proto::FileResponse* reply) override;
  grpc::Status read(grpc::ServerContext* context, proto::FileRequest const* request,
                    proto::FileResponse* reply) override;
  grpc::Status write(grpc::ServerContext* context, proto::FileInfo const* request,
                     proto::FileResponse* reply) override;
  grpc::Status rename(grpc::ServerContext* context, proto::FileRequest const* request,
                      proto::FileResponse* reply) override;
  grpc::Status remove(grpc::ServerContext* context, proto::FileRequest const* request,
                      proto::FileResponse* reply) override;
  grpc::Status copy(grpc::ServerContext* context, proto::FileRequest const* request,
                    proto::FileResponse* reply) override;
  grpc::Status mkdir(grpc::ServerContext* context, proto::FileRequest const* request,
                     proto::FileResponse* reply) override;
  grpc::Status info(grpc::ServerContext* context, proto::FileRequest const* request,
                    proto::FileResponse* reply) override;

  // Why a root at folder (absolute, or relative to the working directory)
  // would be left out: the reason its warning gives; empty when it would be
  // served. The same test as at start, made now.
  static std::string whyNotServed(std::string const& folder);

  // A judge of a file's new content, run by write and copy once the content is
  // whole and checked (size, MD5) and before it takes the file's place: given
  // the file's real path (links inside the root resolved) and the content, it
  // answers why the file may not hold it, or nothing. A reason refuses the
  // request with it, leaving the old file and the folders as they were. Set
  // before the service is served; it runs on the service's threads, several at
  // once. None: every content passes.
  using WriteCheck = std::function<std::string(std::string_view servedPath, std::string const& content)>;
  void setWriteCheck(WriteCheck check) { m_writeCheck = std::move(check); }

  // The roots served, as configured (absolute, ".." taken by name); those
  // left out at start are not among them.
  std::vector<std::string> roots() const;

  // A root opened at start.
  struct Root {
    std::string name;      // as configured: absolute, "." and ".." taken by name
    std::string physical;  // the folder it led to at start, links resolved
    int fd = -1;           // that folder (O_PATH), kept open
  };
  // Where a request's path leads, inside its root.
  struct Target;

private:
  void openRoots(std::vector<std::string> const& roots);
  // Resolves name inside its root; false with the reason when it is not allowed.
  bool locate(std::string const& name, bool followLast, bool makeParents, Target* out, std::string* why) const;
  // locate, for a path an operation changes: strictly inside a root and
  // neither a root nor a folder that holds one.
  bool locateInside(std::string const& name, bool followLast, bool makeParents, Target* out, std::string* why) const;
  // Fills the refusal reply; returns OK for the handler to return.
  grpc::Status refuse(std::string const& name, std::string const& why, proto::FileResponse* reply) const;

  std::string m_workingDir;
  std::string m_programFilePath;
  std::vector<std::string> m_params;
  std::vector<Root> m_roots;
  mutable std::atomic<std::uint64_t> m_tempCounter{0};
  WriteCheck m_writeCheck;
};

}  // namespace qzv
