#include <fmt/format.h>

#include "GrpcCallerInterface.h"
#include "QzvExcerpt.h"

namespace qzv {

std::string grpcCallFailure(std::string_view name, grpc::Status const& status, bool replyRead) {
  if (!status.ok()) {
    return fmt::format("RPC by [{}] failed with error code [{}] and message [{}]", name,
                       static_cast<int>(status.error_code()), excerpt(status.error_message()));
  }
  if (!replyRead) {
    return name.empty() ? std::string("the reply could not be read")
                        : fmt::format("the reply of {} could not be read", name);
  }
  return std::string();
}

}  // namespace qzv
