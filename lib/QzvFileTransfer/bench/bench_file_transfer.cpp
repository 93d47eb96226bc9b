// Throughput of the remote file service on a file of the largest size it
// takes (RemoteFileSystemServer::k_maxFileBytes, 10 MiB) over loopback gRPC:
// write (temporary file, size and MD5 check, rename) and read. The counter
// "peakRssMiB" is the process's peak resident size after the runs.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "QzvBenchRun.h"
#include "QzvGrpcServer.h"
#include "QzvTestTmp.h"
#include "RemoteFileSystem.grpc.pb.h"
#include "RemoteFileSystemServer.h"
#include "../test/TrustedTestDir.h"

namespace {

constexpr std::size_t k_size = qzv::RemoteFileSystemServer::k_maxFileBytes;

struct Fixture {
  Fixture() {
    // A folder the service serves (none below one that other users may change,
    // as the system's temporary folder); none: the benchmark is skipped.
    if (!tmp.ok()) return;
    dir = tmp.path();
    service = std::make_unique<qzv::RemoteFileSystemServer>(std::vector<std::string>{dir, "robot.xml"},
                                                            std::vector<std::string>{dir});
    std::string const addr = "127.0.0.1:" + std::to_string(qzv::test::freeLoopbackPort());
    (void)server.addListeningPort(addr);
    (void)server.registerService(service.get());
    (void)server.start(false);
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(qzv::k_grpcMaxMessageSize);
    args.SetMaxSendMessageSize(qzv::k_grpcMaxMessageSize);
    stub = proto::RemoteFileSystemService::NewStub(
        grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args));
  }
  ~Fixture() { (void)server.shutdown(); }
  // Skips the benchmark when there is no folder to serve; true when it runs.
  bool runs(benchmark::State& state) const {
    if (!tmp.ok()) state.SkipWithError((std::string(qzv::bench::k_skipped) + tmp.why()).c_str());
    return tmp.ok();
  }
  qzv::test::TrustedDir tmp{"bench_rfs"};
  std::string dir;
  std::unique_ptr<qzv::RemoteFileSystemServer> service;
  qzv::QzvGrpcServer server;
  std::unique_ptr<proto::RemoteFileSystemService::Stub> stub;
};

double peakRssMiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

proto::FileInfo request(std::string const& name) {
  proto::FileInfo req;
  req.set_name(name);
  req.set_type(proto::FileInfo::FILE);
  req.set_size(static_cast<std::uint32_t>(k_size));
  std::string data(k_size, '\0');
  for (std::size_t i = 0; i < k_size; i += 4096) data[i] = static_cast<char>(i >> 12);
  req.set_data(std::move(data));
  return req;
}

void BM_WriteLargest(benchmark::State& state) {
  Fixture f;
  if (!f.runs(state)) return;
  proto::FileInfo req = request(f.dir + "/big.bin");
  if (state.range(0) != 0) req.set_md5("ffffffffffffffffffffffffffffffff");  // computed, then refused
  for (auto _ : state) {
    proto::FileResponse rep;
    grpc::ClientContext ctx;
    grpc::Status st = f.stub->write(&ctx, req, &rep);
    if (!st.ok() || (state.range(0) == 0 && rep.rt().error_code() != 1)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
  state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_WriteLargest)->Arg(0)->Arg(1)->ArgName("md5")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLargest(benchmark::State& state) {
  Fixture f;
  if (!f.runs(state)) return;
  {
    proto::FileInfo req = request(f.dir + "/big.bin");
    proto::FileResponse rep;
    grpc::ClientContext ctx;
    (void)f.stub->write(&ctx, req, &rep);
  }
  proto::FileRequest req;
  req.add_name(f.dir + "/big.bin");
  for (auto _ : state) {
    proto::FileResponse rep;
    grpc::ClientContext ctx;
    grpc::Status st = f.stub->read(&ctx, req, &rep);
    if (!st.ok() || rep.info_size() != 1 || rep.info(0).data().size() != k_size) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
  state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_ReadLargest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The handlers alone, in process: heap held while a reply or request is
// alive, per byte of the file ("heapPerFile"; a read holds its file once in
// the reply, a write nothing beyond the request it was given).
std::size_t heapInUse() {
  struct mallinfo2 const mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;  // small blocks and mapped large ones
}

void BM_HandlersHeap(benchmark::State& state) {
  Fixture f;
  if (!f.runs(state)) return;
  proto::FileInfo wreq = request(f.dir + "/big.bin");
  proto::FileRequest rreq;
  rreq.add_name(f.dir + "/big.bin");
  double worst = 0.0;
  for (auto _ : state) {
    std::size_t const before = heapInUse();
    {
      proto::FileResponse rep;
      (void)f.service->write(nullptr, &wreq, &rep);
      worst = std::max(worst, static_cast<double>(heapInUse() - before) / k_size);
    }
    {
      proto::FileResponse rep;
      (void)f.service->read(nullptr, &rreq, &rep);
      if (rep.info_size() != 1 || rep.info(0).data().size() != k_size) state.SkipWithError("read failed");
      worst = std::max(worst, static_cast<double>(heapInUse() - before) / k_size);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * state.iterations() * k_size));
  state.counters["heapPerFile"] = worst;
}
BENCHMARK(BM_HandlersHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
