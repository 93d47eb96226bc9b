#include <fmt/format.h>

#include "GrpcCallerInterface.h"
#include "GrpcServerStream.h"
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

std::string grpcStreamUnreadable(std::string_view name) {
  return fmt::format("a message of {} could not be read", name);
}

std::string grpcStreamSilent(std::string_view name, std::chrono::milliseconds silence) {
  return fmt::format("no message of {} within {:g} s", name, static_cast<double>(silence.count()) / 1000.0);
}

std::string grpcStreamTooLarge(std::string_view name, grpc::Status const& status) {
  return fmt::format("a message of {} is larger than its channel takes [{}]", name, excerpt(status.error_message()));
}

bool grpcMessageTooLarge(grpc::Status const& status) {
  // The channel's own refusal (gRPC's message-size check), not a status a peer sent.
  static constexpr std::string_view k_text = "Received message larger than max";
  return status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
         std::string_view(status.error_message()).substr(0, k_text.size()) == k_text;
}

}  // namespace qzv
