// helmsman's file service: what a write through it may store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CRobotComm.h"
#include "HelmsmanTestTree.h"
#include "RemoteFileSystemServer.h"
#include "TrustedTestDir.h"

using namespace qzv;
using namespace qzv::test;

// A plan file written through the file service that names its plan with a path is
// refused with the reason and leaves the plan as it was; the sample's plan itself, and
// any text in a file that is no plan, are stored. A plan list that names a file outside
// its folder is refused; a file a plan list names is a plan, whatever its name.
TEST(HelmsmanFileService, APlanNamedWithAPathIsNotStored) {
  TrustedDir tmp{"hfs"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  const std::string root = tmp.path() + "/plans";
  std::filesystem::create_directory(root);
  const std::string good = readFile(std::string(QZV_SAMPLE_CONFIG_DIR) + "specs/plans/demoSquare.plan");
  const std::string named = "plan_name: \"demoSquare\"";
  std::string bad = good;
  ASSERT_NE(bad.find(named), std::string::npos);
  bad.replace(bad.find(named), named.size(), "plan_name: \"../x\"");
  RemoteFileSystemServer service({"cfg/", "robot.xml"}, {root});
  CRobotComm::guardFileService(&service);
  struct Case {
    std::string file, text;
    const char* refusal;  // nullptr: stored
  };
  const Case cases[] = {
      {"demoSquare.plan", bad, "plan name [../x] is refused: it holds the path separator '/'"},
      {"demoSquare.plan", good, nullptr},
      {"notes.txt", bad, nullptr},
      // A name that holds ".plan" without ending in it is no plan.
      {"demoSquare.plan.bak", bad, nullptr},
      {"x.planning", bad, nullptr},
      // A plan list names files inside its folder only; a file it names is judged as a plan.
      {"plans.xml", "<plan_file>../x.plan</plan_file>", "[../x.plan] is refused: it holds a \"..\" component"},
      {"plans.xml", "<plan_dir>" + root + "</plan_dir>", "is refused: it is an absolute path"},
      {"plans.xml", "<plan_file>demoSquare.plan</plan_file><plan_file>named.txt</plan_file>", nullptr},
      {"named.txt", bad, "plan name [../x] is refused"},
      {"named.txt", good, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.refusal != nullptr ? " refused" : " stored"));
    const std::string path = root + "/" + c.file;
    writeFile(path, "old");
    proto::FileInfo q;
    q.set_name(path);
    q.set_type(proto::FileInfo::FILE);
    q.set_size(static_cast<std::uint32_t>(c.text.size()));
    q.set_data(c.text);
    proto::FileResponse r;
    ASSERT_TRUE(service.write(nullptr, &q, &r).ok());
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(readFile(path), c.text);
    } else {
      EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
      EXPECT_NE(r.rt().error_msg().find(c.refusal), std::string::npos) << r.rt().error_msg();
      EXPECT_EQ(readFile(path), "old");
    }
  }
}

// A configuration file written through the file service names files helmsman reads
// as root: each inside its folder, there as a regular file (never a link), and a
// well-formed XML file where it is one. The sample's own files are stored; one
// that names outside its folder, or a file that is not there or not of its kind,
// is refused naming the entry, and the file keeps what it held.
TEST(HelmsmanFileService, AConfigurationNamingOutsideItsFolderIsNotStored) {
  TrustedDir tmp{"hfscfg"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  const std::string specs = tmp.path() + "/specs";
  std::filesystem::copy(std::string(QZV_SAMPLE_CONFIG_DIR) + "specs", specs, std::filesystem::copy_options::recursive);
  writeFile(tmp.path() + "/outside.xml", "<qzv/>");
  std::filesystem::create_symlink(tmp.path() + "/outside.xml", specs + "/robot/link.xml");
  writeFile(specs + "/robot/cut.xml", "<qzv><a>");
  RemoteFileSystemServer service({"cfg/", "robot.xml"}, {specs});
  CRobotComm::guardFileService(&service);
  const std::string cell = readFile(specs + "/zarnikConfig.xml");
  const std::string tools = readFile(specs + "/toolList.xml");
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string workFile = "<work_coordinate_file>robot/workFrames.xml</work_coordinate_file>";
  struct Case {
    std::string file, text;
    const char* refusal;  // nullptr: stored
  };
  const Case cases[] = {
      {"zarnikConfig.xml", cell, nullptr},
      {"simulatedCell.xml", readFile(specs + "/simulatedCell.xml"), nullptr},
      {"zarnikArmCell.xml", readFile(specs + "/zarnikArmCell.xml"), nullptr},
      {"toolList.xml", tools, nullptr},
      {"zarnikConfig.xml", with(cell, "<tool_cfg_file>toolList.xml", "<tool_cfg_file>../../x/toolList.xml"),
       "[tool_cfg_file] names [../../x/toolList.xml], which helmsman does not read: it holds a \"..\" component"},
      {"zarnikConfig.xml", with(cell, workFile, "<work_coordinate_file>" + tmp.path() + "/outside.xml</work_coordinate_file>"),
       "[work_coordinate_file] names [" },
      {"zarnikConfig.xml", with(cell, workFile, "<work_coordinate_file>robot/none.xml</work_coordinate_file>"),
       "[work_coordinate_file] names [robot/none.xml], which helmsman does not read: it does not exist"},
      {"zarnikConfig.xml", with(cell, workFile, "<work_coordinate_file>robot/link.xml</work_coordinate_file>"),
       "[work_coordinate_file] names [robot/link.xml], which helmsman does not read: a symbolic link"},
      {"zarnikConfig.xml", with(cell, workFile, "<work_coordinate_file>robot</work_coordinate_file>"),
       "it is a folder, not a file"},
      {"zarnikConfig.xml", with(cell, workFile, "<work_coordinate_file>robot/cut.xml</work_coordinate_file>"),
       "[work_coordinate_file] names [robot/cut.xml], which helmsman does not read: it is not a well-formed XML file"},
      {"zarnikConfig.xml", cell.substr(0, cell.size() / 2), "it is not a well-formed XML file"},
      {"toolList.xml", with(tools, "<tool_config_file>gripper.xml", "<tool_config_file>../robot/controller.xml"),
       "[tool_config_file] names [../robot/controller.xml]"},
      {"notes.txt", "<tool_cfg_file>../x</tool_cfg_file>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.refusal != nullptr ? std::string(" refused: ") + c.refusal : " stored"));
    const std::string path = specs + "/" + c.file;
    writeFile(path, "old");
    proto::FileInfo q;
    q.set_name(path);
    q.set_type(proto::FileInfo::FILE);
    q.set_size(static_cast<std::uint32_t>(c.text.size()));
    q.set_data(c.text);
    proto::FileResponse r;
    ASSERT_TRUE(service.write(nullptr, &q, &r).ok());
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(readFile(path), c.text);
    } else {
      EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
      EXPECT_NE(r.rt().error_msg().find(c.refusal), std::string::npos) << r.rt().error_msg();
      EXPECT_EQ(readFile(path), "old");
    }
  }
}
