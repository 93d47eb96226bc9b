#pragma once
// A synchronous caller: runs one unary rpc and blocks the calling thread until
// the reply, an error or the deadline.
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
    this->setState(CALL_FAILED);
    return _QZV_ERROR(QZV_FAULT,
                      "RPC by [{}] failed with error code [{}] and message [{}], you can ignore this message if the "
                      "given RPC module isn't activated",
                      this->m_name, static_cast<int>(status.error_code()), status.error_message());
  }

  GrpcCallerService<Service>* m_service;  // not owned; outlives the caller
  Method m_method;
};

}  // namespace qzv
