// The asynchronous TCP client and the industrial camera against a fake camera
// server on 127.0.0.1: triggers sent once per change, results published one
// per cycle, unparsable lines refused, the bounded queue, reconnection and a
// trigger kept across a lost connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncClientBase.h"
#include "DeviceTestParams.h"
#include "IndustrialCam.h"
#include "LineServer.h"
#include "ModbusPeers.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "RobotInterface.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::config;
using qzv::test::plain;
using qzv::test::LineServer;

namespace {

QzvDeviceParams camTool(int port, bool enableInSimulator = false, std::vector<ParamConfig> more = {}) {
  QzvDeviceParams t;
  t.m_toolName = "cam";
  t.m_toolType = "TOOL_INDUSTRIAL_CAM";
  t.m_configParams = {config("ipAddress", ParamType::STRING, std::string("127.0.0.1")),
                      config("port", ParamType::INT, port),
                      config("enableInSimulator", ParamType::BOOL, enableInSimulator)};
  for (auto& c : more) t.m_configParams.push_back(std::move(c));
  return t;
}

struct CamSets {
  ParamSet cmd, state;
  CamSets() {
    (void)cmd.createParamsSet({plain("clear", ParamType::STRING), plain("type", ParamType::STRING), plain("index", ParamType::INT)});
    (void)state.createParamsSet({plain("connectionState", ParamType::STRING), plain("detectState", ParamType::STRING),
                                 plain("index", ParamType::INT), plain("data_x", ParamType::DOUBLE),
                                 plain("data_y", ParamType::DOUBLE), plain("data_u", ParamType::DOUBLE)});
    command("", "NotSet", -1);
    const int zero = 0;
    const double dz = 0.0;
    (void)state.setData("index", &zero);
    for (const char* n : {"data_x", "data_y", "data_u"}) (void)state.setData(n, &dz);
  }
  void command(const std::string& clear, const std::string& type, int index) {
    (void)cmd.setData("clear", &clear);
    (void)cmd.setData("type", &type);
    (void)cmd.setData("index", &index);
  }
  template <typename T>
  T get(const char* name) const {
    T v{};
    EXPECT_EQ(state.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

// The camera: a trigger T<type><index> CR LF answers with result lines.
std::string cameraReply(const std::string& line) {
  if (line == "T207\r\n") return "R,7,1.5,2.5,3.5,1\r\n";
  if (line == "T212\r\n") return "R,12,-1,0.25,9,0\r\nR,13,4,5,6,1\r\n";
  if (line == "T299\r\n") return "R,x7,1,2,3,1\r\nR,8,1,2\r\n";
  return "";
}

bool stepUntil(IndustrialCam& cam, CamSets& s, const std::function<bool()>& cond) {
  return qzv::test::waitUntil([&] {
    EXPECT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return cond();
  });
}

}  // namespace

TEST(AsyncClientBase, DeliversLinesSendsInOrderAndReconnects) {
  std::vector<std::string> got;
  std::mutex lock;
  LineServer server([](const std::string& l) { return l == "ping\n" ? std::string("OK\r\n") : std::string(); });
  auto io = std::make_shared<asio::io_context>();
  AsyncClientBase client;
  test::clearLog();
  ASSERT_EQ(client.init(io, "127.0.0.1", server.port(), "", [&](const std::string& l) {
    std::lock_guard<std::mutex> g(lock);
    got.push_back(l);
  }), QZV_OK);
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) io->run_for(std::chrono::milliseconds(10));
  });
  ASSERT_TRUE(qzv::test::waitUntil([&] { return client.connected(); }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("client connected"); }));
  ASSERT_EQ(client.asyncSend("first\n"), QZV_OK);
  ASSERT_EQ(client.asyncSend("ping\n"), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return !got.empty();
  }));
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"first\n", "ping\n"}));
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(got, (std::vector<std::string>{"OK\r\n"}));  // one call, all four bytes
  }
  // Two lines in one segment: two calls.
  server.send("a,1\nb,2\n");
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return got.size() == 3;
  }));
  // The server drops the client: closed, and connected again about a second later.
  server.dropClient();
  ASSERT_TRUE(qzv::test::waitUntil([&] { return server.accepted() == 2 && client.connected(); }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("client closed"); }));
  server.send("again\n");
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return got.size() == 4 && got.back() == "again\n";
  }));
  stop = true;
  loop.join();
}

TEST(AsyncClientBase, RefusesWithoutALoopAndReadsOnlyWhenConnected) {
  AsyncClientBase client;
  test::clearLog();
  EXPECT_EQ(client.init(nullptr, "127.0.0.1", 1, "", nullptr), QZV_FAULT);
  EXPECT_TRUE(test::logContains("ioContext pointer is not initialized"));
  EXPECT_EQ(client.triggerRecv(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Failed to read packet body: socket not connected"));
}

TEST(IndustrialCam, ResultLinesParseOrAreRefused) {
  const struct {
    const char* line;
    bool ok;
    int index;
    double x, y, u;
    bool passed;
  } cases[] = {
      {"R,7,1.5,2.5,3.5,1\r\n", true, 7, 1.5, 2.5, 3.5, true},
      {"R,7,1.5,2.5,3.5,0,extra\n", true, 7, 1.5, 2.5, 3.5, false},
      {"R,8,1,2\n", true, 8, 1, 2, 0, false},  // missing fields stay 0
      {"R\n", true, 0, 0, 0, 0, false},
      {"R,x7,1,2,3,1\n", false, 0, 0, 0, 0, false},
      {"R,7,1.5,abc,3.5,1\n", false, 0, 0, 0, 0, false},
      {"R,7,1.5,2.5,nan,1\n", false, 0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    const IndustrialCam::Result r = IndustrialCam::Result::parse(c.line, &ok);
    EXPECT_EQ(ok, c.ok) << c.line;
    EXPECT_EQ(r.index, c.index) << c.line;
    EXPECT_FLOAT_EQ(r.x, c.x) << c.line;
    EXPECT_FLOAT_EQ(r.y, c.y) << c.line;
    EXPECT_FLOAT_EQ(r.u, c.u) << c.line;
    EXPECT_EQ(r.ok, c.passed) << c.line;
  }
}

TEST(IndustrialCam, TriggersOncePerChangeAndPublishesOneResultPerCycle) {
  LineServer server(cameraReply);
  CamSets s;
  {
    IndustrialCam cam;
    const QzvDeviceParams tool = camTool(server.port());
    ASSERT_EQ(cam.init(tool, nullptr, false), QZV_OK);
    ASSERT_TRUE(stepUntil(cam, s, [&] { return s.get<std::string>("connectionState") == "CONNECTED"; }));
    EXPECT_EQ(s.get<std::string>("detectState"), "NO_RESULT");
    s.command("", "2", 7);
    ASSERT_TRUE(stepUntil(cam, s, [&] { return s.get<std::string>("detectState") == "OK"; }));
    EXPECT_EQ(s.get<int>("index"), 7);
    EXPECT_DOUBLE_EQ(s.get<double>("data_x"), 1.5);
    EXPECT_DOUBLE_EQ(s.get<double>("data_u"), 3.5);
    // No result pending: NO_RESULT, the data kept.
    ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_EQ(s.get<std::string>("detectState"), "NO_RESULT");
    EXPECT_EQ(s.get<int>("index"), 7);
    // The same command again sends nothing.
    for (int k = 0; k < 50; ++k) ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"T207\r\n"}));
    // Index 12: two results, published in two cycles, oldest first.
    s.command("", "2", 12);
    ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);  // sends the trigger
    ASSERT_TRUE(qzv::test::waitUntil([&] { return cam.queued() == 2; }));
    ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_EQ(s.get<std::string>("detectState"), "NG");
    EXPECT_EQ(s.get<int>("index"), 12);
    ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_EQ(s.get<std::string>("detectState"), "OK");
    EXPECT_EQ(s.get<int>("index"), 13);
    // CLEAR, then the same command sends it again.
    s.command("CLEAR", "2", 12);
    ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    s.command("", "2", 12);
    ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return server.lines().size() == 3; }));
    ASSERT_TRUE(stepUntil(cam, s, [&] { return cam.queued() == 0; }));
    EXPECT_EQ(server.lines()[2], "T212\r\n");
    // NotSet or -1 send nothing but publish the states.
    for (const auto& [type, index] : {std::pair<std::string, int>{"NotSet", 3}, {"1", -1}}) {
      s.command("", type, index);
      ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      EXPECT_EQ(s.get<std::string>("connectionState"), "CONNECTED");
    }
    // A type that would break the line protocol is refused.
    s.command("", "2\r\nT1", 5);
    ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    // A line that does not parse is refused; the good one behind it is published.
    test::clearLog();
    s.command("", "2", 99);
    ASSERT_TRUE(stepUntil(cam, s, [&] { return s.get<int>("index") == 8; }));
    EXPECT_EQ(cam.refusedLines(), 1u);
    EXPECT_TRUE(test::logContains("refused a result line that does not parse: [R,x7,1,2,3,1]"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto lines = server.lines();
    EXPECT_EQ(lines.back(), "T299\r\n");
    EXPECT_EQ(lines.size(), 4u);  // the refused type never went out
    // Steady cycles allocate nothing.
    EXPECT_EQ(qzv::test::stepAllocations(cam, s, 500, true), 0u);
  }  // the event loop is stopped and joined here
}

TEST(IndustrialCam, ATriggerWhileDisconnectedGoesOutOnReconnection) {
  LineServer server(cameraReply);
  CamSets s;
  IndustrialCam cam;
  const QzvDeviceParams tool = camTool(server.port());
  ASSERT_EQ(cam.init(tool, nullptr, false), QZV_OK);
  ASSERT_TRUE(stepUntil(cam, s, [&] { return s.get<std::string>("connectionState") == "CONNECTED"; }));
  server.dropClient();
  ASSERT_TRUE(stepUntil(cam, s, [&] { return s.get<std::string>("connectionState") == "DIS_CONNECTED"; }));
  s.command("", "2", 7);
  ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_TRUE(cam.triggerPending());
  ASSERT_TRUE(stepUntil(cam, s, [&] { return s.get<std::string>("detectState") == "OK"; }));
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"T207\r\n"}));
  EXPECT_FALSE(cam.triggerPending());
}

TEST(IndustrialCam, TheResultQueueIsBounded) {
  IndustrialCam cam;
  const QzvDeviceParams tool = camTool(1);
  ASSERT_EQ(cam.init(tool, nullptr, true), QZV_OK);  // simulated: no connection
  test::clearLog();
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < IndustrialCam::k_queueCapacity + 5; ++k) {
    cam.recvResultCallback("R," + std::to_string(k) + ",0,0,0,1\n");
  }
  EXPECT_EQ(cam.queued(), IndustrialCam::k_queueCapacity);
  EXPECT_EQ(cam.refusedLines(), 5u);
  // A camera that floods fills no log: each kind of refusal is reported at
  // once, then at most once a second.
  for (int k = 0; k < 200; ++k) cam.recvResultCallback("R,x,0,0,0,1\n");
  EXPECT_EQ(cam.refusedLines(), 205u);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  for (const char* report : {"result queue full", "refused a result line that does not parse"}) {
    EXPECT_GE(test::logCount(report), 1) << report;
    EXPECT_LE(test::logCount(report), 1 + seconds) << report;
  }
  CamSets s;
  ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(s.get<int>("index"), 0);  // oldest first
  EXPECT_EQ(s.get<std::string>("connectionState"), "DIS_CONNECTED");
}

namespace {
// Resident memory of this process, bytes.
std::size_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}
}  // namespace

// A peer that streams without line feeds: the line is dropped up to its line
// feed and reported once, the receive buffer stays within its bound, and the
// next line arrives as it should.
TEST(AsyncClientBase, ALineBeyondTheBoundIsDroppedAndMemoryStaysBounded) {
  qzv::test::LocalListener listener;
  std::atomic<bool> streamed{false};
  std::thread peer([&] {
    const int c = listener.acceptOne();
    if (c < 0) return;
    const std::string chunk(64 * 1024, 'x');
    for (int k = 0; k < 1024; ++k) {  // 64 MiB without a line feed
      if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    }
    const std::string tail = "x\nR,5,1,2,3,1\n";
    (void)::send(c, tail.data(), tail.size(), MSG_NOSIGNAL);
    streamed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::close(c);
  });
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{peer};
  std::vector<std::string> got;
  std::mutex lock;
  auto io = std::make_shared<asio::io_context>();
  test::clearLog();
  const std::size_t before = residentBytes();
  {
    AsyncClientBase client;
    ASSERT_EQ(client.init(io, "127.0.0.1", listener.port, "", [&](const std::string& l) {
      std::lock_guard<std::mutex> g(lock);
      got.push_back(l);
    }), QZV_OK);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
      while (!stop) io->run_for(std::chrono::milliseconds(10));
    });
    const bool arrived = qzv::test::waitUntil([&] {
      std::lock_guard<std::mutex> g(lock);
      return !got.empty();
    });
    stop = true;
    loop.join();
    EXPECT_TRUE(arrived);  // (no early return: the peer is joined below)
    EXPECT_TRUE(streamed.load());
    {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_EQ(got.size(), 1u);  // (the lines themselves may be huge: not printed)
      if (!got.empty()) { EXPECT_TRUE(got.back() == "R,5,1,2,3,1\n") << got.back().size() << " bytes"; }
    }
    EXPECT_EQ(client.droppedLines(), 1u);
    EXPECT_LE(client.recvCapacity(), 2 * AsyncClientBase::k_maxLineBytes);
    EXPECT_LT(residentBytes(), before + 16u * 1024 * 1024);
    EXPECT_EQ(test::logCount("longer than 4096 bytes dropped"), 1);
  }
  peer.join();
}

// The trigger path of the control cycle neither locks, waits, sleeps, does I/O
// nor allocates, new triggers every cycle included; the triggers reach the camera.
TEST(IndustrialCam, TheTriggerPathOfTheCycleIsClean) {
  LineServer server;
  CamSets s;
  IndustrialCam cam;
  const QzvDeviceParams tool = camTool(server.port());
  ASSERT_EQ(cam.init(tool, nullptr, false), QZV_OK);
  ASSERT_TRUE(stepUntil(cam, s, [&] { return s.get<std::string>("connectionState") == "CONNECTED"; }));
  s.command("", "3", 1);
  ASSERT_EQ(cam.step(s.cmd, SensorData{true}, &s.state), QZV_OK);  // warm-up
  std::size_t allocations = 0;
  qzv::test::CycleCounts counts;
  {
    qzv::test::AllocCounter count;
    qzv::test::CycleGuard guard;
    for (int k = 0; k < 500; ++k) {
      s.command("", "3", 10 + k % 80);
      if (cam.step(s.cmd, SensorData{true}, &s.state) != QZV_OK) break;
    }
    counts = guard.counts();
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  // The last one (T329) goes out at the latest once the queue has room again.
  ASSERT_TRUE(stepUntil(cam, s, [&] {
    const auto l = server.lines();
    return !l.empty() && l.back() == "T329\r\n";
  }));
}

namespace {

// A camera peer whose answers the test turns on and off: when on, a trigger
// T<type><index> CR LF is answered with one passed result of that index.
struct SwitchedCamera {
  std::atomic<bool> answer{true};
  LineServer server{[this](const std::string& line) -> std::string {
    if (!answer.load() || line.size() < 5 || line[0] != 'T') return "";
    return "R," + std::to_string(std::atoi(line.substr(line.size() - 4, 2).c_str())) + ",1,2,3,1\r\n";
  }};
};

// A robot interface with nothing of its own to step: it steps the camera as
// one of its tools, as the control cycle does.
class CamRobot : public RobotInterface {
public:
  CamRobot() { m_robotType = QzvRobotType::RirIveZev; }
  QzvSt stepReadState(const QzvActuatorData&, const QzvMultiDeviceParamSet&, const ParamSet&, const QzvObvStateData&,
                      const SystemState&, QzvUserInputData*, QzvSensorData*, QzvMultiDeviceParamSet*, ParamSet*,
                      QzvExternalOut*, QzvExternalIn*) override {
    return QZV_OK;
  }
  QzvSt stepWriteCommand(const QzvActuatorData&, const QzvObvStateData&, QzvSensorData*) override { return QZV_OK; }
};

// The camera "cam" as the robot interface's only tool, with its command and state sets.
struct CamOnRobot {
  QzvDeviceParams tool;  // outlives the camera
  CamRobot robot;
  IndustrialCam* cam = nullptr;
  QzvMultiDeviceParamSet cmds, states;
  QzvSt init(QzvDeviceParams t) {
    tool = std::move(t);
    auto dev = std::make_unique<IndustrialCam>();
    cam = dev.get();
    const QzvSt st = dev->init(tool, nullptr, false);
    robot.m_tools.push_back(std::move(dev));
    (void)cmds.registerDevice("cam", {plain("clear", ParamType::STRING), plain("type", ParamType::STRING),
                                      plain("index", ParamType::INT)});
    (void)states.registerDevice("cam", {plain("connectionState", ParamType::STRING),
                                        plain("detectState", ParamType::STRING), plain("index", ParamType::INT),
                                        plain("data_x", ParamType::DOUBLE), plain("data_y", ParamType::DOUBLE),
                                        plain("data_u", ParamType::DOUBLE)});
    command("", "NotSet", -1);
    return st;
  }
  void command(const std::string& clear, const std::string& type, int index) {
    ParamSet& c = cmds.m_devices.at("cam");
    (void)c.setData("clear", &clear);
    (void)c.setData("type", &type);
    (void)c.setData("index", &index);
  }
  QzvSt step() { return robot.stepTools(cmds, SensorData{true}, &states); }
  std::string state(const char* name) const {
    std::string v;
    EXPECT_EQ(states.m_devices.at("cam").getData(name, &v), QZV_OK) << name;
    return v;
  }
  // Steps until cond holds for a step's status (20 s at most).
  bool stepUntil(const std::function<bool(QzvSt)>& cond) {
    return qzv::test::waitUntil([&] { return cond(step()); });
  }
};

}  // namespace

// A camera that answers its triggers is never a fault; one that stops
// answering is a fault once its trigger has waited its bound (judged from the
// worker's report, not from the test's clock), reported once, failing the
// tool step through the robot interface; its steps stay clean meanwhile; the
// next good answer ends the fault.
TEST(IndustrialCam, ATriggerWithoutItsResultIsAFaultUntilTheNextGoodAnswer) {
  constexpr int k_staleMs = IndustrialCam::k_defaultStaleMs;  // the bound without settings
  SwitchedCamera peer;
  CamOnRobot r;
  ASSERT_EQ(r.init(camTool(peer.server.port())), QZV_OK);
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) { return st == QZV_OK && r.state("connectionState") == "CONNECTED"; }));
  // Answered triggers, each waited for: no fault, the report's last good answer moves on.
  std::int64_t lastGood = 0;
  for (int k = 1; k <= 5; ++k) {
    r.command("", "1", k);
    ASSERT_TRUE(r.stepUntil([&](QzvSt st) {
      EXPECT_EQ(st, QZV_OK) << "trigger " << k;
      return r.state("detectState") == "OK";
    })) << "trigger " << k;
    EXPECT_EQ(r.cam->fault(), nullptr);
    const IndustrialCam::Report rep = r.cam->linkReport();
    EXPECT_GT(rep.lastGoodNs, lastGood);
    EXPECT_EQ(rep.missed, 0u);
    lastGood = rep.lastGoodNs;
  }
  // Answered triggers leave nothing waiting: still no fault well past the bound.
  while (linkNowNs() - lastGood < (k_staleMs + 500) * 1000000LL) {
    ASSERT_EQ(r.step(), QZV_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The camera goes silent: the next trigger makes it a fault.
  peer.answer = false;
  qzv::test::clearLog();
  const std::int64_t before = linkNowNs();
  r.command("", "1", 42);
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) {
    EXPECT_EQ(r.state("detectState"), "NO_RESULT");
    return st == QZV_FAULT;
  }));
  EXPECT_STREQ(r.cam->fault(), IndustrialCam::k_faultNoResult);
  const IndustrialCam::Report rep = r.cam->linkReport();
  EXPECT_EQ(rep.missed, 1u);
  EXPECT_GE(rep.state.missSentNs, before);
  const std::int64_t waitedMs = (rep.state.missJudgedNs - rep.state.missSentNs) / 1000000;
  EXPECT_GE(waitedMs, k_staleMs);          // never before its bound
  EXPECT_LT(waitedMs, k_staleMs + 10000);  // and soon after it (generous: a loaded machine)
  EXPECT_TRUE(qzv::test::logContains("IndustrialCam [cam] has had no result for trigger [T142] in "));
  EXPECT_EQ(qzv::test::logCount("device [cam] is in fault: " + std::string(IndustrialCam::k_faultNoResult)), 1);
  // In fault the step is as clean as ever, and each step fails the tools.
  {
    qzv::test::CycleGuard guard;
    std::size_t faults = 0;
    for (int k = 0; k < 300; ++k) faults += r.step() == QZV_FAULT ? 1 : 0;
    const qzv::test::CycleCounts c = guard.counts();
    EXPECT_EQ(faults, 300u);
    EXPECT_TRUE(c.clean()) << c.describe();
  }
  // A second silent trigger: still the one fault, not reported again.
  r.command("", "1", 43);
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) {
    EXPECT_EQ(st, QZV_FAULT);
    return r.cam->linkReport().missed == 2;
  }));
  EXPECT_EQ(qzv::test::logCount("device [cam] is in fault: "), 1);
  EXPECT_EQ(qzv::test::logCount("IndustrialCam [cam] has had no result"), 1);
  // It answers again: the fault ends with the good result.
  peer.answer = true;
  r.command("", "1", 44);
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) { return st == QZV_OK; }));
  EXPECT_EQ(r.cam->fault(), nullptr);
  EXPECT_TRUE(qzv::test::waitUntil([&] { return qzv::test::logContains("IndustrialCam [cam] answers again"); }));
  EXPECT_EQ(qzv::test::logCount("device [cam] is back in order"), 1);
  EXPECT_EQ(r.cam->linkReport().missed, 0u);
}

// A connection lost while no trigger waits is only "DIS_CONNECTED"; one lost
// while a trigger waits for its result is a fault at once (long before the
// age bound), which the first answered trigger after the reconnection ends.
TEST(IndustrialCam, AConnectionLostWhileATriggerWaitsIsAFaultAndWithoutOneItIsNot) {
  SwitchedCamera peer;
  CamOnRobot r;
  ASSERT_EQ(r.init(camTool(peer.server.port(), false, {config("linkStaleMs", ParamType::INT, 600000)})), QZV_OK);
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) { return st == QZV_OK && r.state("connectionState") == "CONNECTED"; }));
  r.command("", "2", 7);
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) { return st == QZV_OK && r.state("detectState") == "OK"; }));
  // Lost with nothing waiting: disconnected, then back, never a fault.
  peer.server.dropClient();
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) {
    EXPECT_EQ(st, QZV_OK);
    return r.state("connectionState") == "DIS_CONNECTED";
  }));
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) {
    EXPECT_EQ(st, QZV_OK);
    EXPECT_EQ(r.cam->fault(), nullptr);
    return r.state("connectionState") == "CONNECTED";
  }));
  EXPECT_EQ(r.cam->linkReport().missed, 0u);
  // Lost while a trigger waits: a fault, with the trigger named.
  peer.answer = false;
  qzv::test::clearLog();
  r.command("", "2", 8);
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) {
    EXPECT_EQ(st, QZV_OK);
    const auto l = peer.server.lines();
    return !l.empty() && l.back() == "T208\r\n";
  }));
  peer.server.dropClient();
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) { return st == QZV_FAULT; }));
  EXPECT_STREQ(r.cam->fault(), IndustrialCam::k_faultConnectionLost);
  EXPECT_EQ(r.state("detectState"), "NO_RESULT");
  EXPECT_TRUE(qzv::test::logContains("IndustrialCam [cam] lost its connection while trigger [T208] waited "));
  EXPECT_EQ(qzv::test::logCount("device [cam] is in fault: " + std::string(IndustrialCam::k_faultConnectionLost)), 1);
  // Back, a new trigger answered: in order again.
  peer.answer = true;
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) {
    EXPECT_EQ(st, QZV_FAULT);
    return r.state("connectionState") == "CONNECTED";
  }));
  r.command("", "2", 9);
  // (The result and the fault's end may show in two cycles: a report under
  // way while the cycle reads leaves it the one before.)
  ASSERT_TRUE(r.stepUntil([&](QzvSt) { return r.state("detectState") == "OK"; }));
  ASSERT_TRUE(r.stepUntil([&](QzvSt st) { return st == QZV_OK; }));
  EXPECT_EQ(r.cam->fault(), nullptr);
  EXPECT_EQ(qzv::test::logCount("device [cam] is back in order"), 1);
}

// The two bounds are the camera's settings: defaults 1 reply and 2000 ms, a
// given value read, a bad one fails init with the message naming it.
TEST(IndustrialCam, ReadsItsLinkSettings) {
  {
    IndustrialCam cam;
    const QzvDeviceParams tool = camTool(1);
    ASSERT_EQ(cam.init(tool, nullptr, true), QZV_OK);
    EXPECT_EQ(cam.linkLimits().missedReplies, 1);
    EXPECT_EQ(cam.linkLimits().staleMs, 2000);
  }
  {
    IndustrialCam cam;
    const QzvDeviceParams tool = camTool(1, false, {config("linkMissedReplies", ParamType::INT, 3),
                                                    config("linkStaleMs", ParamType::INT, 450)});
    ASSERT_EQ(cam.init(tool, nullptr, true), QZV_OK);
    EXPECT_EQ(cam.linkLimits().missedReplies, 3);
    EXPECT_EQ(cam.linkLimits().staleMs, 450);
  }
  const struct {
    const char* name;
    ParamConfig setting;
  } bad[] = {
      {"linkStaleMs", config("linkStaleMs", ParamType::INT, 0)},
      {"linkMissedReplies", config("linkMissedReplies", ParamType::INT, -2)},
      {"linkStaleMs", config("linkStaleMs", ParamType::STRING, std::string("2000"))},
  };
  for (const auto& b : bad) {
    IndustrialCam cam;
    const QzvDeviceParams tool = camTool(1, false, {b.setting});
    qzv::test::clearLog();
    EXPECT_EQ(cam.init(tool, nullptr, false), QZV_FAULT) << b.name;
    EXPECT_TRUE(qzv::test::logContains(std::string("the setting [") + b.name +
                                       "] of device [cam] must be a whole number of at least 1"))
        << b.name;
    EXPECT_FALSE(cam.runContext()) << b.name;
  }
}
