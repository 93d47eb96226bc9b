// The control thread's share of an AI reply's publication, by reply: what the
// function that the client hands to the cycle costs (the pool's exchange and
// the state set's swaps), timed alone, beside the whole publication on the
// client's thread. The cycle's share must not grow with the reply. And what a
// reply of 20 MB costs the client as it comes off the channel (time, and the
// rise of the process's resident memory, counter peakMB): beyond the bounds it is
// counted on the wire and refused, within them parsed into the client's arena
// and published; beside it, the same bytes parsed into messages first. The same
// for a reply of 16 MiB of nothing but fields the client does not know.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "CommAIRPCClient.h"
#include "ParamSet.h"

namespace {

using namespace qzv;

proto::ProtoAIStateData reply(int names, int objectsPerName, int points) {
  proto::ProtoAIStateData r;
  r.set_ai_state(6);  // KEYPOINT
  auto* cam = r.mutable_camera_model();
  cam->set_width(640);
  cam->set_height(480);
  cam->set_fx(600.0f);
  cam->set_fy(600.0f);
  for (int i = 0; i < names; ++i) {
    auto* meta = r.add_recv_meta_data();
    meta->set_recv_obj_name("object " + std::to_string(i));
    for (int j = 0; j < objectsPerName; ++j) {
      auto* o = meta->add_obj_meta_data();
      for (int k = 0; k < points; ++k) {
        auto* p = o->add_kpts();
        p->set_x(1.0 + k % 600);
        p->set_y(2.0);
      }
    }
  }
  return r;
}

struct Rig {
  ParamSet cmd, state;
  QzvObjPool pool;
  CameraIntrParams intr;
  std::mutex intrMutex;
  std::vector<QzvFrame> cams{QzvFrame()};
  QzvFrame tcp;
  std::array<double, 6> wrench{};
  CommAIRPCClient client{"127.0.0.1:1"};  // no call is made
  double cycleSeconds = 0.0;

  Rig() {
    for (auto const& [type, name] : std::vector<std::pair<ParamType, std::string>>{
             {ParamType::STRING, "aiState"}, {ParamType::INT, "revSnapshotIndex"},
             {ParamType::ARRAY_STRING, "objectNameList"}, {ParamType::INT, "objectCategoryNumInMap"},
             {ParamType::INT, "objectNumInMap"}}) {
      if (state.addParams(type, name) != QZV_OK) std::abort();  // a broken set-up must not be timed
    }
    AIDatabaseView v;
    v.aiCmdSet = &cmd;
    v.aiStateSet = &state;
    v.objPool = &pool;
    v.cameraIntr = &intr;
    v.cameraIntrMutex = &intrMutex;
    v.rgbCameraPoses = &cams;
    v.tcpPose = &tcp;
    v.tcpWrench = &wrench;
    // The cycle's share, timed on its own.
    v.onControlThread = [this](std::function<void()> const& fn) {
      auto const t0 = std::chrono::steady_clock::now();
      fn();
      cycleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      return true;
    };
    if (client.init(v) != QZV_OK) std::abort();  // a broken set-up must not be timed
  }
};

// Per iteration: the cycle's share of one publication (manual time).
void BM_AIPublishCycleShare(benchmark::State& st) {
  Rig rig;
  *rig.client.m_reply = reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), static_cast<int>(st.range(2)));
  for (auto _ : st) {
    if (rig.client.getDetectReply() != QZV_OK) std::abort();  // a refused reply must not be timed
    st.SetIterationTime(rig.cycleSeconds);
  }
  st.counters["objects"] = static_cast<double>(rig.pool.getObjectIDNum());
}
BENCHMARK(BM_AIPublishCycleShare)
    ->Args({2, 1, 0})            // a small reply
    ->Args({4096, 1, 2})         // the most objects
    ->Args({4096, 1, 244})       // the most key points, 20 MB
    ->Args({1, 4096, 0})         // the most objects under one name
    ->UseManualTime()
    ->Iterations(100)            // each iteration's untimed part is far longer than its timed one
    ->Unit(benchmark::kMicrosecond);

// Per iteration: the whole publication on the client's thread (check, decoding,
// the pool's next version, the inventory, the hand-over and the freeing).
void BM_AIPublishWhole(benchmark::State& st) {
  Rig rig;
  *rig.client.m_reply = reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), static_cast<int>(st.range(2)));
  for (auto _ : st) {
    if (rig.client.getDetectReply() != QZV_OK) std::abort();  // a refused reply must not be timed
  }
}
BENCHMARK(BM_AIPublishWhole)
    ->Args({2, 1, 0})
    ->Args({4096, 1, 2})
    ->Args({4096, 1, 244})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The wire form of a reply of `objects` objects under one name, each with
// `points` key points: empty ones, or ones with both coordinates set.
std::string wireReply(int objects, int points, bool empty) {
  auto varint = [](std::string& s, std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) s.push_back(static_cast<char>(v | 0x80));
    s.push_back(static_cast<char>(v));
  };
  auto field = [&](std::string& s, int number, std::string const& payload) {
    varint(s, static_cast<std::uint64_t>(number) << 3 | 2);
    varint(s, payload.size());
    s += payload;
  };
  proto::Pixel p;
  if (!empty) {
    p.set_x(320.5);
    p.set_y(240.25);
  }
  std::string const point = p.SerializeAsString();
  std::string object;
  for (int k = 0; k < points; ++k) field(object, 2, point);
  std::string entry;
  field(entry, 1, "dense");
  for (int i = 0; i < objects; ++i) field(entry, 3, object);
  std::string reply("\x08\x06", 2);  // ai_state KEYPOINT
  field(reply, 2, entry);
  return reply;
}

long long statusBytes(std::string const& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream value(line.substr(key.size()));
    long long kb = -1;
    value >> kb;
    return kb * 1024;
  }
  return -1;
}

// Returns freed heap to the system and resets the kernel's peak; the resident bytes now.
long long restartPeak() {
  (void)malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5" << std::flush;
  return statusBytes("VmRSS:");
}

// Per iteration: the bytes of a reply taken as they come off the channel (takeReply),
// or parsed into a message on the heap first and then checked (parseFirst);
// refused: the verdict the reply must get.
void takeWireReply(benchmark::State& st, std::string const& bytes, bool refused, bool parseFirst) {
  Rig rig;
  double peak = 0.0;
  for (auto _ : st) {
    st.PauseTiming();
    grpc::Slice slice(bytes);
    grpc::ByteBuffer buffer(&slice, 1);
    long long const before = restartPeak();
    st.ResumeTiming();
    bool taken = false;
    if (parseFirst) {
      proto::ProtoAIStateData r;
      std::string why;
      taken = r.ParseFromString(bytes) && CommAIRPCClient::checkReply(r, &why);
    } else {
      std::string why;
      bool unreadable = false;
      taken = rig.client.takeReply(buffer, &why, &unreadable) == QZV_OK;
    }
    if (taken == refused) std::abort();  // the reply must be judged as it is
    st.PauseTiming();
    peak = std::max(peak, static_cast<double>(statusBytes("VmHWM:") - before));
    st.ResumeTiming();
  }
  st.counters["replyMB"] = static_cast<double>(bytes.size()) / (1 << 20);
  st.counters["peakMB"] = peak / (1 << 20);
}

// 100 objects of 100,000 empty key points (20 MB): ten times the points a reply holds.
void BM_AIReplyBeyondTheBounds(benchmark::State& st) {
  static std::string const bytes = wireReply(100, 100000, true);
  takeWireReply(st, bytes, true, st.range(0) != 0);
}
BENCHMARK(BM_AIReplyBeyondTheBounds)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// 16 MiB of empty groups of a field number no message of a reply has: refused
// on the wire for its unknown fields; parsed first, eight million records that
// the parsed check cannot see.
void BM_AIReplyOfUnknownFields(benchmark::State& st) {
  static std::string const bytes = [] {
    std::string s;
    for (int i = 0; i < (8 << 20); ++i) s.append("\x7b\x7c", 2);
    return s;
  }();
  bool const parseFirst = st.range(0) != 0;
  takeWireReply(st, bytes, !parseFirst, parseFirst);
}
BENCHMARK(BM_AIReplyOfUnknownFields)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// 10 objects of 100,000 key points (20 MB): the most points a reply holds, taken and published.
void BM_AIReplyWithinTheBounds(benchmark::State& st) {
  static std::string const bytes = wireReply(10, 100000, false);
  takeWireReply(st, bytes, false, false);
}
BENCHMARK(BM_AIReplyWithinTheBounds)->Iterations(3)->Unit(benchmark::kMillisecond);

// Checking a reply that is refused: 5120 names, more than a reply holds.
void BM_AIRefuseManyNames(benchmark::State& st) {
  proto::ProtoAIStateData const r = reply(5120, 0, 0);
  std::string why;
  for (auto _ : st) {
    if (CommAIRPCClient::checkReply(r, &why)) std::abort();  // it must be refused
  }
}
BENCHMARK(BM_AIRefuseManyNames)->Unit(benchmark::kMicrosecond);

}  // namespace
