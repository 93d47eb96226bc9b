#pragma once
// The remote file service: a tool on the network lists, inspects, copies,
// creates, removes, renames, reads and writes files of the controller.
//
// Every path is taken as given (absolute, or relative to the working directory
// of start-up) and must stay inside one of the service's root folders: a path
// with a ".." component, or one that reaches outside the roots through a
// symbolic link, is refused with a reply that says so and touches nothing.
// The roots themselves are never removed, renamed or replaced: remove,
// rename, write and the target of copy act only strictly inside a root.
// Files are created with mode 0644 and folders with 0755. A write goes to a
// temporary file beside the target, is checked for size and MD5, and only
// then renamed into place: a failed check leaves the old file as it was.
//
// Every call answers gRPC status OK; its outcome is in the reply's rt
// (error_code 1 success, 0 failure with the text in error_msg).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "RemoteFileSystem.grpc.pb.h"
#include "RemoteFileSystemProto.h"

namespace qzv {

class RemoteFileSystemServer : public proto::RemoteFileSystemService::Service {
public:
  static constexpr mode_t k_fileMode = 0644;
  static constexpr mode_t k_folderMode = 0755;
  // Largest file that read serves: it must fit one reply message.
  static constexpr std::uint64_t k_maxReadSize = 268435456ULL - 4096ULL;

  // The roots of a controller whose robot configuration file lies in
  // configFolder: that folder, the plans and projects folders beside the
  // configuration tree (configFolder/../../plans, configFolder/../../projects),
  // and the log and firmware update folders of the working directory.
  static std::vector<std::string> defaultRoots(std::string const& configFolder, std::string const& workingDir);

  // params: the folder and the file name of the robot configuration file
  // (reported by getRuntimeInfo); the roots are defaultRoots(params[0], cwd).
  explicit RemoteFileSystemServer(std::vector<std::string> const& params);
  RemoteFileSystemServer(std::vector<std::string> const& params, std::vector<std::string> const& roots);
  ~RemoteFileSystemServer() override = default;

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

  std::vector<std::string> const& roots() const { return m_roots; }

  // The path a request names, made absolute and with every existing folder on
  // the way resolved; the last component too when followLast (a link there is
  // then followed). False, with the reason, when the path is not allowed.
  bool resolve(std::string const& name, bool followLast, std::string* resolved, std::string* why) const;

  // resolve, for a path an operation changes (remove, rename from and to,
  // write, copy to): it must lie strictly inside a root and be neither a root
  // nor a folder that holds one, so no served folder is ever removed, renamed
  // or replaced.
  bool resolveInside(std::string const& name, bool followLast, std::string* resolved, std::string* why) const;

private:
  // Fills the refusal reply; returns OK for the handler to return.
  grpc::Status refuse(std::string const& name, std::string const& why, proto::FileResponse* reply) const;

  std::string m_workingDir;
  std::string m_programFilePath;
  std::vector<std::string> m_params;
  std::vector<std::string> m_roots;
  mutable std::atomic<std::uint64_t> m_tempCounter{0};
};

}  // namespace qzv
