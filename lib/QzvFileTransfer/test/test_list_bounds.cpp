// What a folder listing may cost the server: its reply has the bound of the
// other replies, and it runs only beside few other slow calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GrpcSlowCalls.h"
#include "QzvGrpcServer.h"
#include "QzvTestTmp.h"
#include "RemoteFileSystem.grpc.pb.h"
#include "RemoteFileSystemServer.h"
#include "TrustedTestDir.h"

using namespace qzv;

namespace {

class FileListBounds : public ::testing::Test {
protected:
  void SetUp() override {
    if (!m_tmp.ok()) GTEST_SKIP() << m_tmp.why();
    m_root = m_tmp.path() + "/root";
    std::filesystem::create_directories(m_root);
    m_service = std::make_unique<RemoteFileSystemServer>(std::vector<std::string>{"cfg/", "robot.xml"},
                                                         std::vector<std::string>{m_root});
    std::string const addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    ASSERT_EQ(m_server.addListeningPort(addr), QZV_OK);
    ASSERT_EQ(m_server.registerService(m_service.get()), QZV_OK);
    ASSERT_EQ(m_server.start(false), QZV_OK);
    // A client with gRPC's default bound on what it receives (4 MiB), as a tool has.
    m_stub = proto::RemoteFileSystemService::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
  }
  void TearDown() override { (void)m_server.shutdown(); }

  grpc::Status list(proto::FileResponse* reply) {
    proto::FileRequest req;
    req.add_name(m_root);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    return m_stub->list(&ctx, req, reply);
  }
  void touch(std::string const& name) {
    int const fd = ::open((m_root + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }

  test::TrustedDir m_tmp{"rfs_list"};
  std::string m_root;
  std::unique_ptr<RemoteFileSystemServer> m_service;
  QzvGrpcServer m_server;
  std::unique_ptr<proto::RemoteFileSystemService::Stub> m_stub;
};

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

}  // namespace

// A folder whose listing costs exactly the bound is listed whole, and the reply
// reaches a client with the default bound; one entry more and the listing fails
// with the reason (not a reply the client cannot take).
TEST_F(FileListBounds, AListingPastTheReplyBoundFailsWithTheReason) {
  using S = RemoteFileSystemServer;
  std::size_t const fixed = m_root.size() + 1 + S::k_listEntryOverheadBytes;  // "<root>/" and the overhead
  std::size_t const longest = 250;
  std::size_t const n = (S::k_maxListReplyBytes + fixed + longest - 1) / (fixed + longest);
  std::size_t const nameBytes = S::k_maxListReplyBytes - n * fixed;
  ASSERT_GE(nameBytes / n, 10u);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t const len = nameBytes / n + (i < nameBytes % n ? 1 : 0);
    std::string name = std::to_string(i) + "_";
    name += std::string(len - name.size(), 'f');
    if (i % 2 == 1) {
      std::filesystem::create_directory(m_root + "/" + name);  // folders count as files do
    } else {
      touch(name);
      if (HasFatalFailure()) return;
    }
  }
  proto::FileResponse reply;
  grpc::Status st = list(&reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.rt().error_code(), QZV_OK) << reply.rt().error_msg();
  EXPECT_EQ(static_cast<std::size_t>(reply.info_size()), n);
  EXPECT_LE(reply.ByteSizeLong(), S::k_maxListReplyBytes);

  touch("z");
  reply.Clear();
  st = list(&reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.rt().error_code(), QZV_FAULT);
  EXPECT_EQ(reply.info_size(), 0);
  EXPECT_NE(reply.rt().error_msg().find("Failed to list folder: the reply would pass 4092 KiB after "),
            std::string::npos)
      << reply.rt().error_msg();
}

// With the process's slow calls all running, a listing is refused at once with
// the reason; once one has ended, it is served.
TEST_F(FileListBounds, AListingBeyondTheSlowCallsIsRefused) {
  touch("a.txt");
  std::vector<std::unique_ptr<GrpcSlowCall>> held;
  for (int i = 0; i < k_maxSlowGrpcCalls; ++i) held.push_back(std::make_unique<GrpcSlowCall>());
  proto::FileResponse reply;
  grpc::Status st = list(&reply);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_NE(st.error_message().find("a folder listing is refused: another history query, folder listing or plan reload is running"),
            std::string::npos)
      << st.error_message();
  held.pop_back();
  reply.Clear();
  st = list(&reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.info_size(), 1);
}

// Two clients' listings while another caller holds the place: each is refused
// and queued by its connection; when the place comes free the first refused is
// served first, and the other is refused until then, saying why.
TEST_F(FileListBounds, ListingsTakeTurnsByConnection) {
  StillTurnClock const clock;
  touch("a.txt");
  auto connect = [&](int n) {
    grpc::ChannelArguments args;
    args.SetInt("qzv.test.channel", n);  // a connection of its own
    return proto::RemoteFileSystemService::NewStub(
        grpc::CreateCustomChannel(m_server.addresses().front(), grpc::InsecureChannelCredentials(), args));
  };
  auto first = connect(1);
  auto second = connect(2);
  auto listBy = [&](proto::RemoteFileSystemService::Stub& s) {
    proto::FileRequest req;
    req.add_name(m_root);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    proto::FileResponse reply;
    return s.list(&ctx, req, &reply);
  };
  {
    GrpcSlowCall const hog("another client");
    ASSERT_TRUE(hog.taken());
    EXPECT_EQ(listBy(*first).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(listBy(*second).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  }
  EXPECT_FALSE(GrpcSlowCall("another client").taken());
  grpc::Status const kept = listBy(*second);
  EXPECT_EQ(kept.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_NE(kept.error_message().find("a folder listing is refused: the next turn"), std::string::npos)
      << kept.error_message();
  EXPECT_TRUE(listBy(*first).ok());
  EXPECT_TRUE(listBy(*second).ok());
  EXPECT_TRUE(GrpcSlowCall("another client").taken());  // its turn, queued when it was refused
}
