#pragma once
// The vision/AI computer's ExtraAIDevices service on 127.0.0.1 (a port of the
// kernel's choice), as a test stands it up: it records every voltage it is
// asked for and answers with a settable error code and text, optionally after
// a delay.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "ExtraAIDevices.grpc.pb.h"

namespace qzv::test {

class FakeLensServer final : public proto_liquid_lens::ExtraAIDevices::Service {
public:
  FakeLensServer() {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
    b.RegisterService(this);
    m_server = b.BuildAndStart();
  }
  ~FakeLensServer() override {
    m_release = true;
    m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  }
  grpc::Status setLiquidLensVoltage(grpc::ServerContext* ctx, const proto_liquid_lens::SetLiquidLensVoltageRequest* req,
                                    proto_liquid_lens::SetLiquidLensVoltageResponse* rep) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs.load());
    while (!m_release && !ctx->IsCancelled() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_voltages.push_back(req->data());
      m_names.push_back(req->liquid_lens_name());
    }
    rep->set_error_code(errorCode.load());
    rep->set_response_string("lens at " + std::to_string(req->data()) + std::string(padding.load(), '.'));
    return grpc::Status::OK;
  }
  std::atomic<std::size_t> padding{0};  // dots appended to every response text
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::vector<int> voltages() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_voltages;
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_names;
  }
  std::atomic<int> errorCode{0};
  std::atomic<int> delayMs{0};

private:
  int m_port = 0;
  std::atomic<bool> m_release{false};
  std::mutex m_lock;
  std::vector<int> m_voltages;
  std::vector<std::string> m_names;
  std::unique_ptr<grpc::Server> m_server;
};

}  // namespace qzv::test
