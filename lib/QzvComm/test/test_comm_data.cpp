/*
 * Checks how the channel configuration file is read and turned into endpoint strings, plus the
 * header put in front of packages. A generator writes a complete valid configuration as protobuf
 * text, and a test passes a small edit to it to spoil or extend exactly one thing. The text goes
 * into a temporary folder, which is handed to init, and the outcome is judged by the status, the
 * endpoints and the captured log lines. The log is cleared before the steps whose messages matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "QzvCommData.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

using qzv::QzvCommData;
using qzv::QzvCommId;

namespace {

// One pc block of the file. addrField is the name of the address key, ip or feature, and addr its
// value; an empty addrField leaves the line out.
struct PcSpec {
  std::string name, type, addrField, addr;
  std::vector<std::string> nodes;  // already formatted node blocks
};

// Returns one node line in protobuf text format. The arguments go between the quotes unescaped, so
// they must not contain quotes or backslashes.
std::string node(std::string const& name, std::string const& type, std::string const& port) {
  return "  node { name: \"" + name + "\" type: \"" + type + "\" port: \"" + port + "\" }\n";
}

// A complete configuration: every channel 1..30 on RobotPC (TCP from 6000 on),
// UIPC and AIPC with addresses; `edit` may change the computers first.
std::string config(std::function<void(std::vector<PcSpec>&)> const& edit = {}) {
  // The edits pick computers by position: 0 is RobotPC, 1 is UIPC and 2 is AIPC. Changing this
  // order would make them spoil the wrong block.
  std::vector<PcSpec> pcs{{"RobotPC", "static", "ip", "127.0.0.1", {}},
                          {"UIPC", "static", "ip", "127.0.0.2", {}},
                          {"AIPC", "dynamic", "feature", "eth1", {}}};
  // Starts at 1 because row 0 of the name table is the none entry, which the parser refuses. The
  // port follows the id, so id 18 gets 6018. In the node list an id sits at position id - 1.
  for (int id = 1; id <= 30; ++id) {
    pcs[0].nodes.push_back(node(std::string(qzv::QzvCommIdName[static_cast<std::size_t>(id)]), "TCP",
                                std::to_string(6000 + id)));
  }
  // Runs after the nodes are in place, so an edit can remove or add channels. An empty function
  // tests false and is skipped.
  if (edit) edit(pcs);
  std::string out;
  for (auto const& pc : pcs) {
    out += "pc {\n  name: \"" + pc.name + "\"\n  type: \"" + pc.type + "\"\n";
    if (!pc.addrField.empty()) out += "  " + pc.addrField + ": \"" + pc.addr + "\"\n";
    for (auto const& n : pc.nodes) out += n;
    out += "}\n";
  }
  return out;
}

// A temporary configuration folder holding commCfg.prototxt with the text.
struct ConfigDir : qzv::test::TempDir {
  // Writes the file during construction, so the folder is ready for init as soon as the object
  // exists.
  explicit ConfigDir(std::string const& text) : TempDir("commcfg") { (void)file("commCfg.prototxt", text); }
};

}  // namespace

TEST(CommData, CompleteFileGivesEndpoints) {
  const ConfigDir cfg(config([](std::vector<PcSpec>& pcs) {
    // Channels given again later win; IPC endpoints ignore the address.
    pcs[0].nodes.push_back(node("RobotStatus", "IPC", "robotstate"));
    // This channel goes on the dynamic computer, whose feature eth1 then takes the place of the IP
    // address in the endpoint.
    pcs[2].nodes.push_back(node("AIGrpc", "TCP", "5555"));
  }));
  std::string dir = cfg.str();
  QzvCommData d;
  qzv::test::clearLog();
  ASSERT_EQ(d.init(dir), QZV_OK);
  EXPECT_TRUE(d.isInitialized());
  EXPECT_TRUE(qzv::test::logContains("successfully parsed comm config file [" + dir + "commCfg.prototxt]"));
  EXPECT_TRUE(qzv::test::logContains("[QzvComm] AIPC \t[eth1]"));
  struct Case {
    QzvCommId id;
    char const* path;
    char const* raw;
  } cases[] = {
      {QzvCommId::RobotCmds, "tcp://127.0.0.1:6001", "127.0.0.1:6001"},
      {QzvCommId::RobotStatus, "ipc:///tmp/pipeline.robotstate", "ipc:///tmp/pipeline.robotstate"},
      {QzvCommId::RobotGrpc, "tcp://127.0.0.1:6018", "127.0.0.1:6018"},
      {QzvCommId::AIGrpc, "tcp://eth1:5555", "eth1:5555"},
      {QzvCommId::LogUR5App, "tcp://127.0.0.1:6030", "127.0.0.1:6030"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(d.getPath(c.id), c.path);
    EXPECT_EQ(d.getPathRaw(c.id), c.raw);
  }
  EXPECT_EQ(d.entry(QzvCommId::AIGrpc).feature, "eth1");
  EXPECT_EQ(d.entry(QzvCommId::AIGrpc).type, static_cast<int>(qzv::QzvCommType::COMM_TYPE_DYNAMIC));
  EXPECT_EQ(d.robotPcAddr(), "127.0.0.1");
  // LogAIApp is not required; asking for it is reported and yields nothing.
  qzv::test::clearLog();
  EXPECT_EQ(d.getPath(QzvCommId::LogAIApp), "");
  EXPECT_TRUE(qzv::test::logContains("LogAIApp hasn't been set"));
  // Covers the none id, a value above the range and a negative one. Each gives an empty path and a
  // log line with its number.
  for (int bad : {0, 32, -3}) {
    EXPECT_EQ(d.getPath(static_cast<QzvCommId>(bad)), "");
    EXPECT_TRUE(qzv::test::logContains("invalid QzvCommId: " + std::to_string(bad)));
  }
  // A later init keeps the first configuration.
  EXPECT_EQ(d.init("/nonexistent/"), QZV_OK);
  EXPECT_EQ(d.getPath(QzvCommId::RobotCmds), "tcp://127.0.0.1:6001");
  qzv::test::clearLog();
  d.printData();
  // The id is printed with two digits, so RobotStatus, id 2, appears as 02.
  EXPECT_TRUE(qzv::test::logContains("ID: 02, RobotStatus: \t ipc:///tmp/pipeline.robotstate"));
}

// Each case changes one thing in the complete file and must make init fail. The missing channel
// case erases position 4, which is id 5, hence the report about UR5Status.
TEST(CommData, FileErrors) {
  struct Case {
    char const* what;
    std::string text;
    std::vector<std::string> reports;
    // Texts that must not be logged. The none rows are found in their tables and refused
    // afterwards, so the message about a name that cannot be found would be wrong for them.
    std::vector<std::string> absent;
  } cases[] = {
      {"static computer giving feature",
       config([](auto& pcs) { pcs[0].addrField = "feature"; }),
       {"PC IP hasn't been set", "is incomplete"},
       {}},
      {"missing channel", config([](auto& pcs) { pcs[0].nodes.erase(pcs[0].nodes.begin() + 4); }),
       {"UR5Status hasn't been set"},
       {}},
      {"unknown comm type", config([](auto& pcs) { pcs[1].type = "semi"; }),
       {"cannot find the comm type semi", "QzvCommData: QzvCommType doesn't support semi"},
       {}},
      {"first row of the type table", config([](auto& pcs) { pcs[1].type = "COMM_TYPE_NONE"; }),
       {"QzvCommData: QzvCommType doesn't support COMM_TYPE_NONE"},
       {"cannot find the comm type"}},
      {"unknown computer", config([](auto& pcs) { pcs[1].name = "CloudPC"; }),
       {"cannot find the comm pc CloudPC", "QzvCommData: QzvCommPC doesn't support CloudPC"},
       {}},
      {"unknown node type", config([](auto& pcs) { pcs[0].nodes.push_back(node("UICmds", "UDP", "1")); }),
       {"cannot find the comm node type UDP", "QzvCommData: QzvCommNodeType doesn't support UDP"},
       {}},
      {"first row of the id table", config([](auto& pcs) { pcs[0].nodes.push_back(node("COMM_ID_NONE", "TCP", "1")); }),
       {"QzvCommData: QzvCommId doesn't support COMM_ID_NONE"},
       {"cannot find the comm id"}},
      {"unknown id", config([](auto& pcs) { pcs[0].nodes.push_back(node("Telemetry", "TCP", "1")); }),
       {"cannot find the comm id Telemetry", "QzvCommData: QzvCommId doesn't support Telemetry"},
       {}},
      {"missing required field", "pc { name: \"RobotPC\" }\n", {"QzvCommData: failed parse ["}, {}},
      {"not text format", "pc { name: ", {"QzvCommData: failed parse ["}, {}},
  };
  for (auto const& c : cases) {
    const ConfigDir cfg(c.text);
    std::string dir = cfg.str();
    QzvCommData d;
    // Cleared for each case, otherwise a line from an earlier case could satisfy a report or break
    // an absent check.
    qzv::test::clearLog();
    EXPECT_EQ(d.init(dir), QZV_FAULT) << c.what;
    EXPECT_FALSE(d.isInitialized()) << c.what;
    for (auto const& r : c.reports) EXPECT_TRUE(qzv::test::logContains(r)) << c.what << ": " << r;
    for (auto const& r : c.absent) EXPECT_FALSE(qzv::test::logContains(r)) << c.what << ": " << r;
  }
}

TEST(CommData, StaticComputerWithFeatureGetsEmptyAddress) {
  const ConfigDir cfg(config([](auto& pcs) { pcs[0].addrField = "feature"; }));
  std::string dir = cfg.str();
  QzvCommData d;
  EXPECT_EQ(d.init(dir), QZV_FAULT);
  // The endpoint is still built although init failed; the missing IP leaves nothing between the
  // slashes and the port.
  EXPECT_EQ(d.getPath(QzvCommId::RobotCmds), "tcp://:6001");
  // A failed init reads the file again from the start next time.
  std::ofstream(dir + "commCfg.prototxt") << config();
  EXPECT_EQ(d.init(dir), QZV_OK);
  EXPECT_EQ(d.getPath(QzvCommId::RobotCmds), "tcp://127.0.0.1:6001");
}

TEST(CommData, FolderIsJoinedDirectly) {
  const ConfigDir cfg(config());
  std::string dir = cfg.str();
  // Cuts the trailing separator. Since folder and file name are simply concatenated, the result
  // names a file beside the folder, which does not exist.
  std::string noSep = dir.substr(0, dir.size() - 1);
  QzvCommData d;
  qzv::test::clearLog();
  EXPECT_EQ(d.init(noSep), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("QzvCommData: failed to open [" + noSep + "commCfg.prototxt]"));
}

TEST(CommData, PackageHeader) {
  qzv::CommPackage p;
  // Fills the header with a nonzero pattern first, so a field that init leaves unset cannot pass
  // by happening to be zero.
  std::memset(&p, 0x7F, sizeof(p));
  p.init("a-very-long-sender-name", 123);
  EXPECT_EQ(p.word0, 0);
  EXPECT_EQ(p.word1, 2);
  EXPECT_EQ(p.size, 123u);
  EXPECT_EQ(p.pid, static_cast<std::int32_t>(::getpid()));
  // The 23-character name is cut to 15 characters and a final NUL, which must be written because
  // the memory held no zero byte before.
  EXPECT_EQ(std::string(p.name), "a-very-long-sen");
  EXPECT_EQ(p.reserved, 0u);
  qzv::CommPackage q;
  std::memset(&q, 'x', sizeof(q));
  q.init(nullptr, 1);
  EXPECT_EQ(q.name[0], 'x');  // left alone without a name
}
