#pragma once
// A synchronous caller: runs one unary rpc and blocks the calling thread until
// the reply, an error or the deadline. A call fails (QZV_FAULT, CALL_FAILED, the
// reason in failure() and in the error report) on any status but OK and on a
// reply that cannot be read.
#include "GrpcCallerInterface.h"

namespace qzv {

template <class Service, class Method, class Request, class Reply>
class GrpcSyncCaller : public GrpcCallerBase<Request, Reply> {
public:
  // method: the stub's blocking member function of the rpc, e.g. &Detect::Stub::detect.
  GrpcSyncCaller(std::string const& name, GrpcCallerService<Service>* service, Method method)
      : GrpcCallerBase<Request, Reply>(name), m_service(service), m_method(method) {}

  QzvSt call(Request const& request, Reply* reply) override {
    this->setState(CALL_WAITING);
    grpc::ClientContext context;
    this->setClientContext(&context);
    grpc::Status const status = ((*m_service->m_stub).*m_method)(&context, request, reply);
    if (status.ok()) {
      this->setState(CALL_RECEIVED);
      return QZV_OK;
    }
    // A reply that does not parse ends gRPC's blocking call with a status of its
    // own making, not with the server's: the call failed because of the reply.
    // The reply object may then hold part of it and is not to be used.
    bool const unread =
        status.error_code() == grpc::StatusCode::UNIMPLEMENTED && status.error_message() == k_grpcNoReplyMessage;
    std::string const why = unread ? grpcCallFailure(this->m_name, grpc::Status::OK, false)
                                   : grpcCallFailure(this->m_name, status, true);
    this->setFailed(why);
    if (unread) return _QZV_ERROR(QZV_FAULT, "{}", why);
    return _QZV_ERROR(QZV_FAULT, "{}, you can ignore this message if the given RPC module isn't activated", why);
  }

  GrpcCallerService<Service>* m_service;  // not owned; outlives the caller
  Method m_method;
};

}  // namespace qzv
