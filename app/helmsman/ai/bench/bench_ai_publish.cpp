// The control thread's share of an AI reply's publication, by reply: what the
// function that the client hands to the cycle costs (the pool's exchange and
// the state set's swaps), timed alone, beside the whole publication on the
// client's thread. The cycle's share must not grow with the reply.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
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
  rig.client.m_reply = reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), static_cast<int>(st.range(2)));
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
  rig.client.m_reply = reply(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), static_cast<int>(st.range(2)));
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
