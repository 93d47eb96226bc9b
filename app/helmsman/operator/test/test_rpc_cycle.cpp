// No operator call holds up the control cycle: an rpc is stopped half-way
// while it holds the primitive system's lock, and the cycles go on meanwhile,
// judged by the cycle counter.
#include <atomic>
#include <thread>

#include "OperatorTestFixture.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// A string parameter whose writes wait at a gate the test opens.
class GatedString : public ParamString {
public:
  using ParamString::setData;
  QzvSt setData(const void* in) override {
    entered.store(true);
    while (!open.load()) std::this_thread::yield();
    return ParamString::setData(in);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
};

/// The parameters of a set, to put the gated one in front of its namesake.
struct ParamSetAccess : ParamSet {
  static std::vector<ParamBase*>& of(ParamSet& set) {
    return set.*(&ParamSetAccess::m_params);
  }
};

}  // namespace

TEST_F(OperatorFixture, CyclesGoOnWhileAnRpcHoldsThePrimitiveSystemLock) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && pts->m_curPt == nullptr; ++i) (void)cycles(1);
  ASSERT_NE(pts->m_curPt, nullptr);
  ASSERT_EQ(cycles(5), 0);

  // The interface's confirmation answer is written under the primitive system's lock.
  auto* gate = new GatedString;
  gate->m_name = "caliFSConfirm";
  std::vector<ParamBase*>& params = ParamSetAccess::of(db->m_uiStateParams);
  params.insert(params.begin(), gate);  // the set owns it from here on

  std::atomic<bool> replied{false};
  pb::uiConfirmInfoResponse rep;
  grpc::Status st;
  std::thread ui([&] {
    pb::uiConfirmInfoRequest q;
    q.set_confirm_info("CALI");
    st = call(&Stub::setUIConfirmInfo, q, &rep);
    replied.store(true);
  });
  if (!waitUntil([&] { return gate->entered.load(); })) {
    gate->open.store(true);
    ui.join();
    FAIL() << "the rpc never wrote the parameter";
  }
  const bool lockFree = pts->operatorMutex().try_lock();
  if (lockFree) pts->operatorMutex().unlock();
  EXPECT_FALSE(lockFree) << "the rpc holds the primitive system's lock";

  // The control task runs its cycles while the rpc is half-way.
  const std::uint64_t before = robot->cycleIndex();
  const double ptTime = db->m_curPtTime;
  std::atomic<int> failed{-1};
  std::thread control([&] { failed.store(cycles(200)); });
  const bool done = waitUntil([&] { return failed.load() >= 0; });
  EXPECT_TRUE(done) << "a cycle waited for the rpc";
  EXPECT_FALSE(replied.load());
  gate->open.store(true);
  control.join();
  ui.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(robot->cycleIndex(), before + 200);
  EXPECT_EQ(db->m_curPtTime, ptTime);  // the primitive step was left out, the arm stayed controlled

  ASSERT_TRUE(st.ok()) << st.error_code();
  EXPECT_TRUE(rep.result());
  EXPECT_EQ(uiState("caliFSConfirm"), "CALI");
  ASSERT_EQ(cycles(5), 0);  // with the lock free the primitive steps again
  EXPECT_GT(db->m_curPtTime, ptTime);
}
