#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GrpcSlowCalls.h"

using namespace qzv;

// Slow calls take their places up to the number, the next finds none (and holds
// none), and a place given back is there for the next.
TEST(GrpcSlowCall, AtMostTheNumberAtOnce) {
  ASSERT_EQ(GrpcSlowCall::running(), 0);
  std::vector<std::unique_ptr<GrpcSlowCall>> held;
  for (int i = 0; i < k_maxSlowGrpcCalls; ++i) {
    held.push_back(std::make_unique<GrpcSlowCall>());
    EXPECT_TRUE(held.back()->taken()) << i;
  }
  {
    GrpcSlowCall const beyond;
    EXPECT_FALSE(beyond.taken());
  }
  EXPECT_EQ(GrpcSlowCall::running(), k_maxSlowGrpcCalls);
  held.pop_back();
  GrpcSlowCall const again;
  EXPECT_TRUE(again.taken());
  held.clear();
  EXPECT_EQ(GrpcSlowCall::running(), 1);
}

TEST(GrpcSlowCall, TheRefusalSaysWhy) {
  grpc::Status const st = GrpcSlowCall::busy("a history query");
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(st.error_message(),
            "a history query is refused: 2 history queries and folder listings are running, the most at once (the "
            "server keeps its other threads for the operator's calls); try again when one has ended");
}
