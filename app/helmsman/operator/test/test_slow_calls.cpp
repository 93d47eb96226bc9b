// History queries and plan reloads are slow calls: one that finds the process's
// slow calls all running is refused, so the server's other threads stay for the
// operator, and a place that comes free is kept for the caller refused first.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <vector>

#include "GrpcSlowCalls.h"
#include "OperatorTestFixture.h"
#include "QzvTaskPool.h"

using namespace qzv;
using namespace qzv::test;

// A history query that finds the slow calls all running is refused at once with
// the reason, and served once one has ended.
TEST_F(OperatorFixture, AQueryBeyondTheSlowCallsIsRefused) {
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 0, 0), QZV_OK);
  QzvEventQueue queue;
  ASSERT_EQ(db->m_history.init(pool, db, tree->root() + "QzvHistory.db", &queue), QZV_OK);
  pb::QueryHistoryRequest q;
  q.set_table_name("CAT0");
  q.mutable_select_all();
  std::vector<std::unique_ptr<GrpcSlowCall>> held;
  for (int i = 0; i < k_maxSlowGrpcCalls; ++i) held.push_back(std::make_unique<GrpcSlowCall>());
  pb::QueryHistoryResponse rep;
  grpc::Status st = call(&Stub::queryHistoryData, q, &rep);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_NE(st.error_message().find("a history query is refused"), std::string::npos) << st.error_message();
  held.pop_back();
  rep.Clear();
  st = call(&Stub::queryHistoryData, q, &rep);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(rep.rt().error_code(), QZV_OK) << rep.rt().error_msg();
}

namespace {
// The clock of the kept turns stands still while a test of the turns runs: a turn
// kept for a caller does not lapse however long a loaded machine takes between two
// calls (GrpcSlowCall.AKeptTurnLapsesAfterASecond shows the lapse).
struct StillTurnClock {
  StillTurnClock() {
    at() = GrpcSlowCall::Clock::now();
    GrpcSlowCall::setClockForTests(&still);
  }
  ~StillTurnClock() { GrpcSlowCall::setClockForTests(nullptr); }
  static GrpcSlowCall::Clock::time_point& at() {
    static GrpcSlowCall::Clock::time_point t;
    return t;
  }
  static GrpcSlowCall::Clock::time_point still() { return at(); }
};

std::unique_ptr<proto_robotcmd_fromui::comm_UI_Service::Stub> connectAgain(const std::string& addr, int n) {
  grpc::ChannelArguments args;
  args.SetInt("qzv.test.channel", n);  // a connection of its own
  return proto_robotcmd_fromui::comm_UI_Service::NewStub(
      grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args));
}
}  // namespace

// Two clients' history queries while another caller holds the place: each is
// refused and queued by its connection, and when the place comes free the
// first refused is served first, the other is refused meanwhile.
TEST_F(OperatorFixture, HistoryQueriesTakeTurnsByConnection) {
  const StillTurnClock clock;
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 0, 0), QZV_OK);
  QzvEventQueue queue;
  ASSERT_EQ(db->m_history.init(pool, db, tree->root() + "QzvHistory.db", &queue), QZV_OK);
  pb::QueryHistoryRequest q;
  q.set_table_name("CAT0");
  q.mutable_select_all();
  auto first = connectAgain(server->addresses().front(), 1);
  auto second = connectAgain(server->addresses().front(), 2);
  auto query = [&](proto_robotcmd_fromui::comm_UI_Service::Stub& s) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    pb::QueryHistoryResponse rep;
    return s.queryHistoryData(&ctx, q, &rep);
  };
  {
    const GrpcSlowCall hog("another client");
    ASSERT_TRUE(hog.taken());
    EXPECT_EQ(query(*first).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(query(*second).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  }
  EXPECT_FALSE(GrpcSlowCall("another client").taken());
  const grpc::Status kept = query(*second);
  EXPECT_EQ(kept.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_NE(kept.error_message().find("is kept for another caller"), std::string::npos) << kept.error_message();
  EXPECT_TRUE(query(*first).ok());
  EXPECT_TRUE(query(*second).ok());
  EXPECT_TRUE(GrpcSlowCall("another client").taken());  // its turn, queued when it was refused
}

// syncConfig and assignPlan take a slow call's place: while another caller
// holds it they are refused at once with the reason, and nothing changes. The
// caller is the connection: its refused reloads queue it once, and the turn
// kept for it is refused to another connection's reload.
TEST_F(OperatorFixture, PlanReloadsAreRefusedWhileTheSlowPlaceIsTaken) {
  const StillTurnClock clock;
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && (pts->m_curPt == nullptr || pts->m_curPt->getPtName() != k_holdPt); ++i) (void)cycles(1);
  ASSERT_EQ(pts->m_curPt != nullptr ? pts->m_curPt->getPtName() : "", k_holdPt);
  pb::assignPlanRequest assign;
  assign.set_plan_name("demoSquare");
  {
    const GrpcSlowCall hog("another client");
    ASSERT_TRUE(hog.taken());
    pb::assignPlanResponse rep;
    const grpc::Status st = call(&Stub::assignPlan, assign, &rep);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(st.error_message().rfind("assignPlan is refused: another history query, folder listing or plan reload "
                                       "is running", 0),
              0u)
        << st.error_message();
    EXPECT_FALSE(rep.result());
    pb::generalResponse sync;
    const grpc::Status synced = call(&Stub::syncConfig, Empty(), &sync);
    EXPECT_EQ(synced.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(synced.error_message().rfind("syncConfig is refused: ", 0), 0u) << synced.error_message();
    EXPECT_EQ(pts->assignedPlan(), nullptr);
    EXPECT_EQ(GrpcSlowCall::queued(), 1u);
  }
  auto other = connectAgain(server->addresses().front(), 3);
  stub.swap(other);
  pb::assignPlanResponse otherRep;
  const grpc::Status kept = call(&Stub::assignPlan, assign, &otherRep);
  stub.swap(other);
  EXPECT_NE(kept.error_message().find("is kept for another caller"), std::string::npos) << kept.error_message();
  pb::assignPlanResponse rep;
  const grpc::Status st = call(&Stub::assignPlan, assign, &rep);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_NE(pts->assignedPlan(), nullptr);
  stub.swap(other);
  const grpc::Status itsTurn = call(&Stub::assignPlan, assign, &otherRep);
  stub.swap(other);
  EXPECT_TRUE(itsTurn.ok()) << itsTurn.error_message();
}
