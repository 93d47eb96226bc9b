// History queries are slow calls: one that finds the process's slow calls all
// running is refused, so the server's other threads stay for the operator.
#include <grpcpp/grpcpp.h>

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
