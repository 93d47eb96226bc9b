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
