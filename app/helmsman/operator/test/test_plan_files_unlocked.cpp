// Plan files read again by the operator's calls: read before any lock is
// taken, and never waited on, so no other call waits for them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "OperatorTestFixture.h"
#include "QzvFileSystem.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

// A plan list that names a FIFO: assignPlan and syncConfig answer at once with
// the refusal, and a call that takes the configuration's lock is answered after
// them (a reload waiting on the FIFO under the lock held every such call).
TEST_F(SafetyFilesFixture, APlanFileThatWouldBlockHoldsNoCall) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && (pts->m_curPt == nullptr || pts->m_curPt->getPtName() != k_holdPt); ++i) (void)cycles(1);
  ASSERT_NE(pts->m_curPt, nullptr);
  ASSERT_EQ(pts->m_curPt->getPtName(), k_holdPt);
  const std::string plans = db->m_robotData.plans_folder;
  const std::string fifo = plans + "pipe.zarn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  writeFile(plans + "plans.xml",
            "<?xml version=\"1.0\" ?>\n<plan_file>demoSquare.plan</plan_file>\n<plan_file>pipe.zarn</plan_file>\n");
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "syncConfig" : "assignPlan");
    auto reload = std::async(std::launch::async, [&] {
      if (sync) {
        pb::generalResponse r;
        return call(&Stub::syncConfig, Empty(), &r);
      }
      pb::assignPlanRequest q;
      q.set_plan_name("demoSquare");
      pb::assignPlanResponse r;
      return call(&Stub::assignPlan, q, &r);
    });
    const grpc::Status st = reload.get();  // the call's own deadline bounds the wait
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    proto::SafetyParamsGetResponse safety;
    const grpc::Status other = stub->getSafetyParamsApplied(&ctx, proto::SafetyParamsGetRequest(), &safety);
    // A reader blocked in the FIFO's open goes on, so the test can end.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED) << st.error_message();
    EXPECT_NE(st.error_message().find("a plan file was refused"), std::string::npos) << st.error_message();
    EXPECT_TRUE(other.ok()) << other.error_message();
  }
}

namespace {
// A read of the sample's plan held until the test lets it go, as a slow disk would hold it.
std::atomic<bool> g_readHeld{false};
std::atomic<bool> g_readReleased{false};
void holdPlanRead(const std::string&, const std::string& relative) {
  if (relative != "demoSquare.plan") return;
  g_readHeld = true;
  (void)waitUntil([] { return g_readReleased.load(); });
}
}  // namespace

// While assignPlan or syncConfig reads a plan file, a call that takes the
// configuration's lock is answered: the files are read before the lock.
TEST_F(SafetyFilesFixture, APlanFileBeingReadHoldsNoOtherCall) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && (pts->m_curPt == nullptr || pts->m_curPt->getPtName() != k_holdPt); ++i) (void)cycles(1);
  ASSERT_NE(pts->m_curPt, nullptr);
  ASSERT_EQ(pts->m_curPt->getPtName(), k_holdPt);
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "syncConfig" : "assignPlan");
    g_readHeld = false;
    g_readReleased = false;
    filesystem::_SetReadBeneathHook(&holdPlanRead);
    auto reload = std::async(std::launch::async, [&] {
      if (sync) {
        pb::generalResponse r;
        return call(&Stub::syncConfig, Empty(), &r);
      }
      pb::assignPlanRequest q;
      q.set_plan_name("demoSquare");
      pb::assignPlanResponse r;
      return call(&Stub::assignPlan, q, &r);
    });
    const bool held = waitUntil([] { return g_readHeld.load(); });
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(3));
    proto::SafetyParamsGetResponse safety;
    const grpc::Status other = held ? stub->getSafetyParamsApplied(&ctx, proto::SafetyParamsGetRequest(), &safety)
                                    : grpc::Status(grpc::StatusCode::UNKNOWN, "the plan was never read");
    g_readReleased = true;
    const grpc::Status st = reload.get();
    filesystem::_SetReadBeneathHook(nullptr);
    EXPECT_TRUE(other.ok()) << other.error_message();
    EXPECT_TRUE(st.ok()) << st.error_message();
  }
}

// While assignPlan or syncConfig parses a plan, a call that takes the
// configuration's lock is answered: the plans are parsed before the lock, which
// is held only to swap them in.
TEST_F(SafetyFilesFixture, APlanBeingParsedHoldsNoOtherCall) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && (pts->m_curPt == nullptr || pts->m_curPt->getPtName() != k_holdPt); ++i) (void)cycles(1);
  ASSERT_EQ(pts->m_curPt != nullptr ? pts->m_curPt->getPtName() : "", k_holdPt);
  std::atomic<bool> parsing{false};
  std::atomic<bool> released{false};
  db->m_parseHookForTests = [&](const std::string& path) {
    if (path.find("demoSquare.plan") == std::string::npos) return;
    parsing = true;
    (void)waitUntil([&] { return released.load(); });
  };
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "syncConfig" : "assignPlan");
    parsing = false;
    released = false;
    auto reload = std::async(std::launch::async, [&] {
      if (sync) {
        pb::generalResponse r;
        return call(&Stub::syncConfig, Empty(), &r);
      }
      pb::assignPlanRequest q;
      q.set_plan_name("demoSquare");
      pb::assignPlanResponse r;
      return call(&Stub::assignPlan, q, &r);
    });
    const bool held = waitUntil([&] { return parsing.load(); });
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(3));
    proto::SafetyParamsGetResponse safety;
    const grpc::Status other = held ? stub->getSafetyParamsApplied(&ctx, proto::SafetyParamsGetRequest(), &safety)
                                    : grpc::Status(grpc::StatusCode::UNKNOWN, "the plan was never parsed");
    released = true;
    const grpc::Status st = reload.get();
    EXPECT_TRUE(other.ok()) << other.error_message();
    EXPECT_TRUE(st.ok()) << st.error_message();
  }
  db->m_parseHookForTests = nullptr;
}
