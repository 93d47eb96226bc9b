#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <future>
#include <iostream>
#include <sstream>
#include <csignal>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <grpcpp/generic/generic_stub.h>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <fcntl.h>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <sched.h>
#include <string_view>
#include <sys/file.h>
#include <sys/mount.h>

#include "QzvGrpcServer.h"
#include "QzvTempDir.h"
#include "RemoteFileSystem.grpc.pb.h"
#include "RemoteFileSystemServer.h"
#include "RuntimeTestEnv.h"
#include "TrustedTestDir.h"

extern char** environ;

using namespace qzv;
namespace sfs = std::filesystem;
using namespace std::string_literals;

namespace {

std::string slurp(std::string const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void spit(std::string const& p, std::string const& s) { std::ofstream(p, std::ios::binary) << s; }

// Digest from the md5sum tool, an oracle independent of the service.
std::string md5sum(std::string const& data) {
  test::TempDir const dir("md5");
  std::string const tmp = dir + "d";
  spit(tmp, data);
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(("md5sum '" + tmp + "'").c_str(), "r"), ::pclose);
  char buf[64] = {};
  EXPECT_NE(std::fgets(buf, 33, p.get()), nullptr);
  p.reset();
  return std::string(buf, 32);
}

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}
mode_t modeOf(std::string const& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Everything under a folder: path -> kind and content (links as their target).
std::map<std::string, std::string> snapshot(std::string const& dir) {
  std::map<std::string, std::string> out;
  for (auto const& e : sfs::recursive_directory_iterator(dir)) {
    std::string const p = e.path().string();
    if (e.is_symlink()) out[p] = "link:" + sfs::read_symlink(e.path()).string();
    else if (e.is_directory()) out[p] = "dir:" + std::to_string(modeOf(p));
    else out[p] = "file:" + std::to_string(modeOf(p)) + ":" + slurp(p);
  }
  return out;
}

using test::TrustedDir;  // the service's trees: below a place it serves

class RemoteFileSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!m_tmp.ok()) GTEST_SKIP() << m_tmp.why();
    m_root = m_base + "/root";
    m_out = m_base + "/outside";
    sfs::create_directories(m_root + "/sub");
    sfs::create_directories(m_out + "/dir");
    spit(m_out + "/secret.txt", "secret");
    spit(m_root + "/ok.txt", "ok");
    sfs::create_directory_symlink(m_out, m_root + "/linkout");
    sfs::create_symlink(m_out + "/secret.txt", m_root + "/linkfile");
    sfs::create_symlink(m_base + "/nowhere", m_root + "/dangling");
    sfs::create_directory_symlink(m_root + "/sub", m_root + "/inlink");
    sfs::create_directory_symlink("../outside", m_root + "/uplink");
    sfs::create_symlink("loop", m_root + "/loop");

    m_service = std::make_unique<RemoteFileSystemServer>(std::vector<std::string>{"cfg/", "robot.xml"},
                                                         std::vector<std::string>{m_root});
    m_addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    ASSERT_EQ(m_server.addListeningPort(m_addr), QZV_OK);
    ASSERT_EQ(m_server.registerService(m_service.get()), QZV_OK);
    ASSERT_EQ(m_server.start(false), QZV_OK);
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(k_grpcMaxMessageSize);
    args.SetMaxSendMessageSize(k_grpcMaxMessageSize);
    m_stub = proto::RemoteFileSystemService::NewStub(
        grpc::CreateCustomChannel(m_addr, grpc::InsecureChannelCredentials(), args));
  }
  void TearDown() override {
    (void)m_server.shutdown();
  }

  using Method = grpc::Status (proto::RemoteFileSystemService::Stub::*)(grpc::ClientContext*, proto::FileRequest const&,
                                                                         proto::FileResponse*);
  proto::FileResponse call(Method m, std::vector<std::string> const& names) {
    proto::FileRequest req;
    for (auto const& n : names) proto_convert::_FileRequestFileNameSet(n, &req);
    proto::FileResponse rep;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    grpc::Status st = ((*m_stub).*m)(&ctx, req, &rep);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return rep;
  }
  proto::FileResponse write(std::string const& name, std::string const& data, std::uint32_t size,
                            std::string const& md5 = "", int type = proto::FileInfo::FILE) {
    proto::FileInfo req;
    req.set_name(name);
    req.set_type(type);
    req.set_size(size);
    req.set_data(data);
    req.set_md5(md5);
    proto::FileResponse rep;
    grpc::ClientContext ctx;
    grpc::Status st = m_stub->write(&ctx, req, &rep);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return rep;
  }
  static bool ok(proto::FileResponse const& r) { return r.rt().error_code() == QZV_OK; }
  static std::string msg(proto::FileResponse const& r) { return r.rt().error_msg(); }

  TrustedDir m_tmp{"rfs"};
  const std::string m_base = m_tmp.path();
  std::string m_root, m_out, m_addr;
  std::unique_ptr<RemoteFileSystemServer> m_service;
  QzvGrpcServer m_server;
  std::unique_ptr<proto::RemoteFileSystemService::Stub> m_stub;
  using S = proto::RemoteFileSystemService::Stub;
};

}  // namespace

TEST_F(RemoteFileSystemTest, RuntimeInfo) {
  google::protobuf::Empty req;
  proto::RuntimeInfoResponse rep;
  grpc::ClientContext ctx;
  ASSERT_TRUE(m_stub->getRuntimeInfo(&ctx, req, &rep).ok());
  EXPECT_EQ(rep.working_dir(), sfs::current_path().string());
  EXPECT_EQ(rep.binary_path(), sfs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(std::vector<std::string>(rep.params().begin(), rep.params().end()),
            (std::vector<std::string>{"cfg/", "robot.xml"}));
  EXPECT_FALSE(rep.has_rt());
}

TEST_F(RemoteFileSystemTest, WriteChecksSizeAndMd5BeforeReplacing) {
  std::string const target = m_root + "/w/deep/a.txt";
  std::string const data = "hello\0world\n"s;
  std::string const md5 = md5sum(data);
  std::string upper = md5;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  ASSERT_NE(upper, md5);

  auto r = write(target, "old", 3);
  ASSERT_TRUE(ok(r)) << msg(r);
  struct Case {
    std::uint32_t size;
    std::string md5;
    std::string error;  // empty: success
  };
  std::vector<Case> const cases = {
      {11, "", "File size is not match for " + target + ": input 11, actual: 12"},
      {12, upper, "File md5 is not match for " + target + ": input " + upper + ", actual: " + md5},
      {12, md5sum("other"), "File md5 is not match for " + target},
      {12, md5, ""},
      {12, "", ""},
  };
  for (auto const& c : cases) {
    std::string const before = slurp(target);
    r = write(target, data, c.size, c.md5);
    if (c.error.empty()) {
      ASSERT_TRUE(ok(r)) << msg(r);
      ASSERT_EQ(r.info_size(), 1);
      EXPECT_EQ(r.info(0).name(), target);
      EXPECT_EQ(slurp(target), data);
    } else {
      EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
      EXPECT_EQ(msg(r).rfind(c.error, 0), 0u) << msg(r);
      EXPECT_EQ(slurp(target), before);  // old file untouched
    }
  }
  // Nothing but the target is left in its folder; modes 0644 and 0755.
  std::vector<std::string> entries;
  for (auto const& e : sfs::directory_iterator(m_root + "/w/deep")) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(modeOf(target), 0644 & ~currentUmask());
  EXPECT_EQ(modeOf(m_root + "/w"), 0755 & ~currentUmask());
  EXPECT_EQ(modeOf(m_root + "/w/deep"), 0755 & ~currentUmask());

  // Empty file, a folder as target, a type other than FILE.
  EXPECT_TRUE(ok(write(m_root + "/empty", "", 0, md5sum(""))));
  EXPECT_EQ(sfs::file_size(m_root + "/empty"), 0u);
  EXPECT_FALSE(ok(write(m_root + "/sub", "x", 1)));
  r = write(m_root + "/f2", "x", 1, "", proto::FileInfo::FOLDER);
  EXPECT_FALSE(ok(r));
  EXPECT_FALSE(sfs::exists(m_root + "/f2"));
}

TEST_F(RemoteFileSystemTest, ReadListInfo) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  spit(m_root + "/sub/bin", data);
  spit(m_root + "/sub/t.txt", "t");
  sfs::create_directory(m_root + "/sub/inner");
  // Neither a file nor a folder: not listed.
  ASSERT_EQ(::mkfifo((m_root + "/sub/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((m_root + "/sub/sock").c_str(), S_IFSOCK | 0600, 0), 0);

  auto r = call(&S::read, {m_root + "/sub/bin"});
  ASSERT_TRUE(ok(r)) << msg(r);
  ASSERT_EQ(r.info_size(), 1);
  EXPECT_EQ(r.info(0).data(), data);
  EXPECT_EQ(r.info(0).name(), m_root + "/sub/bin");
  EXPECT_TRUE(r.info(0).md5().empty());
  r = call(&S::read, {m_root + "/sub"});
  EXPECT_EQ(msg(r), "Failed to open " + m_root + "/sub");
  EXPECT_EQ(msg(call(&S::read, {m_root + "/none"})), "Failed to open " + m_root + "/none");
  // Through a link that stays inside the roots.
  EXPECT_EQ(call(&S::read, {m_root + "/inlink/t.txt"}).info(0).data(), "t");

  r = call(&S::list, {m_root + "/sub/"});
  ASSERT_TRUE(ok(r)) << msg(r);
  std::vector<std::string> files, folders;
  ASSERT_EQ(proto_convert::_FileResponseFileListGet(r, &files, &folders), QZV_OK);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{m_root + "/sub/bin", m_root + "/sub/t.txt"}));
  EXPECT_EQ(folders, std::vector<std::string>{m_root + "/sub/inner"});
  ASSERT_EQ(r.info_size(), 3);
  EXPECT_EQ(r.info(2).type(), proto::FileInfo::FOLDER);  // files first, then folders
  EXPECT_EQ(msg(call(&S::list, {m_root + "/none"})), "Failed to list folder");
  EXPECT_EQ(msg(call(&S::list, {m_root + "/ok.txt"})), "Failed to list folder");
  EXPECT_FALSE(ok(call(&S::list, {m_root, m_root})));

  r = call(&S::info, {m_root + "/sub/bin"});
  ASSERT_TRUE(ok(r));
  EXPECT_EQ(r.info(0).size(), data.size());
  struct stat st {};
  ::stat((m_root + "/sub/bin").c_str(), &st);
  EXPECT_EQ(r.info(0).mtime(), static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  r = call(&S::info, {m_root + "/sub"});
  ASSERT_TRUE(ok(r));
  EXPECT_EQ(r.info(0).type(), proto::FileInfo::FILE);
  EXPECT_EQ(msg(call(&S::info, {m_root + "/none"})), "Failed to get file info");
}

TEST_F(RemoteFileSystemTest, RenameCopyRemoveMkdir) {
  std::string const a = m_root + "/a.txt", b = m_root + "/b.txt";
  spit(a, "A");
  EXPECT_TRUE(ok(call(&S::rename, {a, b})));
  EXPECT_FALSE(sfs::exists(a));
  EXPECT_EQ(slurp(b), "A");
  EXPECT_EQ(msg(call(&S::rename, {m_root + "/sub", m_root + "/sub2"})),
            "Failed to name " + m_root + "/sub to " + m_root + "/sub2");

  std::string const c = m_root + "/new/dir/c.txt";
  EXPECT_TRUE(ok(call(&S::copy, {b, c})));
  EXPECT_EQ(slurp(c), "A");
  EXPECT_EQ(modeOf(c), 0644 & ~currentUmask());
  EXPECT_EQ(modeOf(m_root + "/new"), 0755 & ~currentUmask());
  spit(b, "B");
  EXPECT_TRUE(ok(call(&S::copy, {b, c})));  // replaces
  EXPECT_EQ(slurp(c), "B");
  struct stat before {}, after {};
  ASSERT_EQ(::stat(c.c_str(), &before), 0);
  EXPECT_TRUE(ok(call(&S::copy, {c, c})));  // same file: left as it is, not replaced
  ASSERT_EQ(::stat(c.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(slurp(c), "B");
  EXPECT_EQ(msg(call(&S::copy, {m_root + "/sub", c})), "Failed to copy " + m_root + "/sub to " + c);
  EXPECT_EQ(msg(call(&S::copy, {"", c})), "Failed to copy  to " + c);

  EXPECT_TRUE(ok(call(&S::mkdir, {m_root + "/m/n/o"})));
  EXPECT_TRUE(sfs::is_directory(m_root + "/m/n/o"));
  EXPECT_EQ(modeOf(m_root + "/m/n"), 0755 & ~currentUmask());
  EXPECT_TRUE(ok(call(&S::mkdir, {m_root + "/m"})));
  EXPECT_EQ(msg(call(&S::mkdir, {m_root + "/\xc3\xa9t\xc3\xa9"})), "Failed to create dir " + m_root + "/\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(msg(call(&S::mkdir, {""})), "Failed to create dir ");

  EXPECT_TRUE(ok(call(&S::remove, {c})));
  EXPECT_FALSE(sfs::exists(c));
  EXPECT_TRUE(ok(call(&S::remove, {m_root + "/m"})));
  EXPECT_FALSE(sfs::exists(m_root + "/m"));
  EXPECT_EQ(msg(call(&S::remove, {m_root + "/none"})), "Failed to remove " + m_root + "/none: not a file or dir");
  // Removing a link inside the roots removes the link, never what it points to.
  EXPECT_TRUE(ok(call(&S::remove, {m_root + "/linkout"})));
  EXPECT_TRUE(sfs::exists(m_out + "/secret.txt"));
}

TEST_F(RemoteFileSystemTest, EscapesAreRefusedAndTouchNothing) {
  auto const outsideBefore = snapshot(m_out);
  auto const rootBefore = snapshot(m_root);
  std::string const cwdFile = sfs::current_path().string() + "/relative.txt";
  ASSERT_FALSE(sfs::exists(cwdFile));
  // Refused for every operation.
  std::vector<std::string> const always = {
      m_root + "/../outside/secret.txt", m_root + "/sub/../../outside/x", m_out + "/secret.txt",
      m_out + "/new.txt", m_root + "/linkout/secret.txt", m_root + "/linkout/dir/new.txt",
      m_root + "/dangling/x", "relative.txt", "/etc/passwd", m_root + "/..", m_root + "/uplink/secret.txt",
      m_root + "/sub/../ok.txt",  // ".." is refused even where it stays inside
  };
  // Refused where the last link is followed.
  std::vector<std::string> const followed = {m_root + "/linkfile", m_root + "/linkout", m_root + "/dangling",
                                             m_root + "/loop"};
  std::string const ok1 = m_root + "/ok.txt";
  int refused = 0;
  auto expectRefused = [&](proto::FileResponse const& r, std::string const& what) {
    EXPECT_EQ(r.rt().error_code(), QZV_FAULT) << what;
    EXPECT_NE(msg(r).find("refused"), std::string::npos) << what << ": " << msg(r);
    ++refused;
  };
  for (auto const& p : always) {
    expectRefused(call(&S::read, {p}), "read " + p);
    expectRefused(call(&S::list, {p}), "list " + p);
    expectRefused(call(&S::info, {p}), "info " + p);
    expectRefused(write(p, "evil", 4), "write " + p);
    expectRefused(call(&S::mkdir, {p + "/d"}), "mkdir " + p);
    expectRefused(call(&S::remove, {p}), "remove " + p);
    expectRefused(call(&S::copy, {ok1, p}), "copy to " + p);
    expectRefused(call(&S::copy, {p, m_root + "/copied"}), "copy from " + p);
    expectRefused(call(&S::rename, {ok1, p}), "rename to " + p);
    expectRefused(call(&S::rename, {p, m_root + "/renamed"}), "rename from " + p);
  }
  for (auto const& p : followed) {
    expectRefused(call(&S::read, {p}), "read " + p);
    expectRefused(call(&S::list, {p}), "list " + p);
    expectRefused(call(&S::info, {p}), "info " + p);
    expectRefused(write(p, "evil", 4), "write " + p);
    expectRefused(call(&S::mkdir, {p}), "mkdir " + p);
    expectRefused(call(&S::copy, {ok1, p}), "copy to " + p);
    expectRefused(call(&S::copy, {p, m_root + "/copied"}), "copy from " + p);
  }
  EXPECT_EQ(refused, 12 * 10 + 4 * 7);
  EXPECT_EQ(snapshot(m_out), outsideBefore);
  EXPECT_EQ(snapshot(m_root), rootBefore);
  EXPECT_FALSE(sfs::exists(cwdFile));
  EXPECT_FALSE(sfs::exists(m_base + "/nowhere"));
}

TEST(RemoteFileSystemProto, ClientConversions) {
  proto::FileResponse r;
  std::vector<std::string> files = {"stale"}, folders = {"stale"};
  test::clearLog();
  EXPECT_EQ(proto_convert::_FileResponseFileListGet(r, &files, &folders), QZV_FAULT);  // no rt
  EXPECT_TRUE(test::logContains("(Error description not provided)"));
  EXPECT_EQ(files, std::vector<std::string>{"stale"});
  proto_convert::_FileResponseFileListSet({"f1", "f2"}, {"d1"}, &r);
  auto* link = r.add_info();
  link->set_name("l");
  link->set_type(proto::FileInfo::LINK);
  ASSERT_EQ(proto_convert::_FileResponseFileListGet(r, &files, nullptr), QZV_OK);
  EXPECT_EQ(files, (std::vector<std::string>{"f1", "f2"}));
  ASSERT_EQ(proto_convert::_FileResponseFileListGet(r, nullptr, &folders), QZV_OK);
  EXPECT_EQ(folders, std::vector<std::string>{"d1"});

  proto_convert::_FileResponseReturnFailed(QZV_FATAL, "boom", &r);
  test::clearLog();
  EXPECT_EQ(proto_convert::_CheckReturnValue(r.rt()), QZV_FATAL);
  EXPECT_TRUE(test::logContains("boom"));

  proto::FileRequest q;
  EXPECT_EQ(proto_convert::_FileRequestFileNameGet(q), "");
  proto_convert::_FileRequestFileNameSet("x", &q);
  EXPECT_EQ(proto_convert::_FileRequestFileNameGet(q), "x");
  proto_convert::_FileRequestFileNameSet("y", &q);
  EXPECT_EQ(proto_convert::_FileRequestFileNameGet(q), "");
}

namespace {
proto::FileRequest names(std::vector<std::string> const& list) {
  proto::FileRequest q;
  for (auto const& n : list) proto_convert::_FileRequestFileNameSet(n, &q);
  return q;
}
proto::FileInfo fileInfo(std::string const& name, std::string const& data) {
  proto::FileInfo q;
  q.set_name(name);
  q.set_type(proto::FileInfo::FILE);
  q.set_size(static_cast<std::uint32_t>(data.size()));
  q.set_data(data);
  return q;
}
}  // namespace

TEST(RemoteFileSystemRoots, DefaultRootsFollowTheConfiguration) {
  auto roots = RemoteFileSystemServer::defaultRoots("/opt/robot/specs/cfg", "/run/wd");
  EXPECT_EQ(roots, (std::vector<std::string>{"/opt/robot/specs/cfg", "/opt/robot/specs/cfg/../../plans",
                                             "/opt/robot/specs/cfg/../../projects", "/run/wd/log",
                                             "/run/wd/firmware_update"}));
  TrustedDir tmp{"rfsdef"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const robot = tmp.path() + "/robot";
  for (char const* d : {"/specs/cfg", "/plans", "/projects", "/other"}) sfs::create_directories(robot + d);
  spit(robot + "/plans/p.plan", "plan");
  spit(robot + "/other/x", "x");
  RemoteFileSystemServer s({robot + "/specs/cfg/", "robot.xml"});
  auto const served = s.roots();
  for (char const* d : {"/specs/cfg", "/plans", "/projects"}) {
    EXPECT_NE(std::find(served.begin(), served.end(), robot + d), served.end()) << d;
  }
  proto::FileResponse r;
  auto const q = names({robot + "/plans/p.plan"});
  ASSERT_TRUE(s.read(nullptr, &q, &r).ok());
  ASSERT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
  EXPECT_EQ(r.info(0).data(), "plan");
  for (std::string const& p : {robot + "/other/x", robot + "/specs/cfg/../x"}) {
    proto::FileResponse no;
    auto const q2 = names({p});
    ASSERT_TRUE(s.read(nullptr, &q2, &no).ok());
    EXPECT_EQ(no.rt().error_code(), QZV_FAULT) << p;
  }
}

// The served folders themselves are never removed, renamed or replaced,
// whatever spelling names them; what lies inside stays usable.
TEST_F(RemoteFileSystemTest, RootItselfIsNeverRemovedRenamedOrReplaced) {
  auto const before = snapshot(m_root);
  std::string const ok1 = m_root + "/ok.txt";
  std::vector<std::string> const spellings = {m_root, m_root + "/", m_root + "/."};
  int refused = 0;
  auto expectRefused = [&](proto::FileResponse const& r, std::string const& what) {
    EXPECT_EQ(r.rt().error_code(), QZV_FAULT) << what;
    EXPECT_NE(msg(r).find("refused"), std::string::npos) << what << ": " << msg(r);
    ++refused;
  };
  for (auto const& p : spellings) {
    expectRefused(call(&S::remove, {p}), "remove " + p);
    expectRefused(call(&S::rename, {p, m_root + "/sub/moved"}), "rename from " + p);
    expectRefused(call(&S::rename, {ok1, p}), "rename onto " + p);
    expectRefused(call(&S::copy, {ok1, p}), "copy onto " + p);
    expectRefused(write(p, "evil", 4), "write onto " + p);
  }
  EXPECT_EQ(refused, 15);
  EXPECT_TRUE(sfs::is_directory(m_root));
  EXPECT_EQ(snapshot(m_root), before);
  // Strictly inside, the same operations work.
  EXPECT_TRUE(ok(call(&S::copy, {ok1, m_root + "/sub/c.txt"})));
  EXPECT_TRUE(ok(call(&S::rename, {m_root + "/sub/c.txt", m_root + "/sub/d.txt"})));
  EXPECT_TRUE(ok(call(&S::remove, {m_root + "/sub/d.txt"})));
  EXPECT_TRUE(ok(call(&S::list, {m_root})));
  EXPECT_EQ(snapshot(m_root), before);
}

TEST(RemoteFileSystemRoots, NestedRootAndItsParentsAreNotChangeable) {
  TrustedDir tmp{"rfsnest"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const outer = tmp.path() + "/outer";
  std::string const inner = outer + "/a/inner";
  sfs::create_directories(inner);
  spit(inner + "/f.txt", "f");
  spit(outer + "/a/g.txt", "g");
  RemoteFileSystemServer service({"cfg/", "robot.xml"}, {outer, inner});
  auto remove = [&](std::string const& p) {
    proto::FileResponse r;
    auto const q = names({p});
    EXPECT_TRUE(service.remove(nullptr, &q, &r).ok());
    return r;
  };
  EXPECT_NE(remove(inner).rt().error_msg().find("it is a served folder itself"), std::string::npos);
  EXPECT_NE(remove(outer + "/a").rt().error_msg().find("it holds a served folder"), std::string::npos);
  EXPECT_NE(remove(outer).rt().error_msg().find("it is a served folder itself"), std::string::npos);
  // Named through a link inside the outer root, the inner root is still a served folder.
  sfs::create_directory_symlink(inner, outer + "/toinner");
  proto::FileResponse w;
  auto const q1 = fileInfo(outer + "/toinner", "x");
  EXPECT_TRUE(service.write(nullptr, &q1, &w).ok());
  EXPECT_NE(w.rt().error_msg().find("it is a served folder itself"), std::string::npos) << w.rt().error_msg();
  EXPECT_TRUE(sfs::exists(inner + "/f.txt"));
  EXPECT_EQ(remove(inner + "/f.txt").rt().error_code(), QZV_OK);
  EXPECT_EQ(remove(outer + "/a/g.txt").rt().error_code(), QZV_OK);
  EXPECT_FALSE(sfs::exists(outer + "/a/g.txt"));
  // Reading and listing a root stays allowed.
  proto::FileResponse r;
  auto const q = names({outer});
  ASSERT_TRUE(service.list(nullptr, &q, &r).ok());
  EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
}

// A name of a megabyte is refused or fails like any other, with a reply (and log)
// that quotes only its start and its size; nothing is created.
TEST_F(RemoteFileSystemTest, MessagesQuoteABoundedPartOfAHugeName) {
  auto const rootBefore = snapshot(m_root);
  std::string const huge = m_root + "/" + std::string(1u << 20, 'a');
  std::string const size = "(" + std::to_string(huge.size()) + " bytes)";
  std::string const ok1 = m_root + "/ok.txt";
  test::clearLog();
  std::pair<const char*, proto::FileResponse> const replies[] = {
      {"read", call(&S::read, {huge})},           {"list", call(&S::list, {huge})},
      {"info", call(&S::info, {huge})},           {"mkdir", call(&S::mkdir, {huge})},
      {"remove", call(&S::remove, {huge})},       {"copy from", call(&S::copy, {huge, m_root + "/c"})},
      {"copy to", call(&S::copy, {ok1, huge})},   {"rename", call(&S::rename, {huge, m_root + "/r"})},
      {"write", write(huge, "data", 4)},          {"write, wrong md5", write(huge, "data", 4, huge)},
  };
  for (auto const& [what, r] : replies) {
    EXPECT_EQ(r.rt().error_code(), QZV_FAULT) << what;
    EXPECT_LT(msg(r).size(), 2u * PATH_MAX + 200u) << what;
    if (std::string(what) != "list" && std::string(what) != "info") {
      EXPECT_NE(msg(r).find(size), std::string::npos) << what << ": " << msg(r).substr(0, 200);
    }
  }
  for (std::string const& l : test::logLines(std::string(200, 'a'))) EXPECT_LT(l.size(), 2u * PATH_MAX + 400u);
  EXPECT_EQ(snapshot(m_root), rootBefore);
}

namespace {
template <class Request>
using Handler = grpc::Status (RemoteFileSystemServer::*)(grpc::ServerContext*, Request const*, proto::FileResponse*);

proto::FileResponse direct(RemoteFileSystemServer& s, Handler<proto::FileRequest> h, std::vector<std::string> const& list) {
  proto::FileResponse r;
  auto const q = names(list);
  EXPECT_TRUE((s.*h)(nullptr, &q, &r).ok());
  return r;
}
proto::FileResponse directWrite(RemoteFileSystemServer& s, std::string const& name, std::string const& data) {
  proto::FileResponse r;
  auto const q = fileInfo(name, data);
  EXPECT_TRUE(s.write(nullptr, &q, &r).ok());
  return r;
}
bool served(RemoteFileSystemServer const& s, std::string const& root) {
  auto const r = s.roots();
  return std::find(r.begin(), r.end(), root) != r.end();
}
using RFS = RemoteFileSystemServer;
}  // namespace

// A root is served only when nobody but root or this program's user may change
// it or any folder above it. The other user's links in a folder everybody may
// write (as /tmp) to a folder of root's own and to "/", a plain folder there,
// folders that a group or everybody may write, one of another user, "/" itself
// and a missing folder are left out, each with a warning that names it and
// why; a request through them reads, writes and removes nothing. A link that
// lies in a folder only this user can change is followed.
TEST(RemoteFileSystemRoots, RootsOthersMayChangeAreLeftOutWithTheReason) {
  TrustedDir tmp{"rfstrust"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const base = tmp.path();
  std::string const secret = base + "/secret";
  sfs::create_directory(secret);
  spit(secret + "/secret.txt", "root secret");
  ASSERT_EQ(::chmod((secret + "/secret.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  std::string const shared = base + "/shared";
  sfs::create_directories(shared + "/demo/cfg");
  sfs::create_directories(shared + "/plain");
  spit(shared + "/plain/f", "f");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  sfs::create_directory_symlink(secret, shared + "/plans");
  sfs::create_directory_symlink("/", shared + "/projects");
  for (char const* d : {"/groupw", "/otherw", "/other", "/real"}) {
    sfs::create_directory(base + d);
    spit(base + d + "/f", "f");
  }
  ASSERT_EQ(::chmod((base + "/groupw").c_str(), 0775), 0);
  ASSERT_EQ(::chmod((base + "/otherw").c_str(), 0757), 0);
  bool const asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown((base + "/other").c_str(), 65534, 65534), 0);
  }
  sfs::create_directory_symlink(base + "/real", base + "/alias");
  sfs::create_symlink("loop", base + "/loop");

  struct Row {
    std::string root, why, probe;  // probe: an existing file through the root
    bool served;
  };
  std::vector<Row> rows = {
      {shared + "/plans", "every user may change " + shared, shared + "/plans/secret.txt", false},
      {shared + "/projects", "every user may change " + shared, shared + "/projects" + secret + "/secret.txt", false},
      {shared + "/plain", "every user may change " + shared, shared + "/plain/f", false},
      {base + "/groupw", "may change " + base + "/groupw", base + "/groupw/f", false},
      {base + "/otherw", "every user may change " + base + "/otherw", base + "/otherw/f", false},
      {"/", "the whole file system", secret + "/secret.txt", false},
      {base + "/none", base + "/none does not exist", base + "/none/f", false},
      {base + "/loop", "the link " + base + "/loop cannot be followed", base + "/loop/f", false},
      {base + "/alias", "", base + "/alias/f", true},
  };
  if (asRoot) rows.push_back({base + "/other", "belongs to user 65534", base + "/other/f", false});
  for (auto const& row : rows) {
    SCOPED_TRACE(row.root);
    test::clearLog();
    RFS s({"cfg/", "robot.xml"}, {row.root});
    EXPECT_EQ(served(s, row.root), row.served);
    std::string const why = RFS::whyNotServed(row.root);  // the same test, asked beforehand
    EXPECT_EQ(why.empty(), row.served) << why;
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
    auto const before = snapshot(base);
    proto::FileResponse r = direct(s, &RFS::read, {row.probe});
    if (row.served) {
      EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(r.info(0).data(), "f");
      continue;
    }
    EXPECT_TRUE(test::logContains("folder " + row.root + " is not served: ")) << row.root;
    EXPECT_TRUE(test::logContains(row.why)) << row.why;
    EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
    EXPECT_TRUE(r.info().empty() || r.info(0).data().empty());
    std::string const dir = row.probe.substr(0, row.probe.rfind('/'));
    EXPECT_EQ(directWrite(s, dir + "/planted", "evil").rt().error_code(), QZV_FAULT);
    EXPECT_EQ(direct(s, &RFS::remove, {row.probe}).rt().error_code(), QZV_FAULT);
    EXPECT_EQ(direct(s, &RFS::copy, {row.probe, dir + "/copied"}).rt().error_code(), QZV_FAULT);
    EXPECT_EQ(direct(s, &RFS::mkdir, {dir + "/made"}).rt().error_code(), QZV_FAULT);
    EXPECT_EQ(snapshot(base), before);
  }

  // The configuration in such a folder: its plans and projects beside it are
  // the other user's links, and none of the three is served.
  test::clearLog();
  RFS s({shared + "/demo/cfg/", "robot.xml"});
  for (std::string const& d : {shared + "/demo/cfg", shared + "/plans", shared + "/projects"}) {
    EXPECT_FALSE(served(s, d)) << d;
    EXPECT_TRUE(test::logContains("folder " + d + " is not served: every user may change " + shared)) << d;
  }
  auto const before = snapshot(base);
  EXPECT_EQ(direct(s, &RFS::read, {shared + "/plans/secret.txt"}).rt().error_code(), QZV_FAULT);
  EXPECT_EQ(directWrite(s, shared + "/plans/new.txt", "evil").rt().error_code(), QZV_FAULT);
  EXPECT_EQ(directWrite(s, shared + "/projects" + base + "/planted", "evil").rt().error_code(), QZV_FAULT);
  EXPECT_EQ(direct(s, &RFS::remove, {shared + "/plans/secret.txt"}).rt().error_code(), QZV_FAULT);
  EXPECT_EQ(snapshot(base), before);
  EXPECT_EQ(slurp(secret + "/secret.txt"), "root secret");
}

namespace {
// The working directory and an environment variable for a scope.
class Surroundings {
public:
  Surroundings() : m_cwd(sfs::current_path()) {
    for (char const* var : {"XDG_RUNTIME_DIR", "HOME"}) {
      char const* v = std::getenv(var);
      m_env.emplace_back(var, v != nullptr, v != nullptr ? v : "");
    }
  }
  ~Surroundings() {
    std::error_code ec;
    sfs::current_path(m_cwd, ec);
    for (auto const& [var, had, value] : m_env) {
      if (had) ::setenv(var, value.c_str(), 1);
      else ::unsetenv(var);
    }
  }
  Surroundings(Surroundings const&) = delete;
  Surroundings& operator=(Surroundings const&) = delete;

private:
  sfs::path m_cwd;
  std::vector<std::tuple<char const*, bool, std::string>> m_env;
};
}  // namespace

// The tests' trees are served wherever the tests run: from a working directory
// below a folder everybody may change (a checkout under /tmp), the tree goes
// to $HOME; with $HOME there too, to a folder of root's (run as root), or
// nowhere, with the reason (a test skips).
TEST(RemoteFileSystemRoots, TestTreesAreServedWhereverTheTestsRun) {
  TrustedDir tmp{"rfswhere"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const shared = tmp.path() + "/shared";
  std::string const home = tmp.path() + "/home";
  sfs::create_directories(shared + "/checkout");
  sfs::create_directories(shared + "/home");
  sfs::create_directory(home);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_FALSE(RFS::whyNotServed(shared + "/checkout").empty());
  Surroundings const restored;
  sfs::current_path(shared + "/checkout");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", home.c_str(), 1);
  {
    TrustedDir tree{"rfsin"};
    ASSERT_FALSE(tree.path().empty()) << tree.why();
    EXPECT_EQ(tree.path().rfind(home + "/", 0), 0u) << tree.path();
    RFS s({"cfg/", "robot.xml"}, {tree.path()});
    EXPECT_TRUE(served(s, tree.path()));
  }
  ::setenv("HOME", (shared + "/home").c_str(), 1);
  TrustedDir tree{"rfsin"};
  if (::geteuid() != 0) {
    EXPECT_TRUE(tree.path().empty()) << tree.path();
    for (std::string const& place : {shared + "/checkout", shared + "/home"}) {
      EXPECT_NE(tree.why().find(place + ": every user may change " + shared), std::string::npos) << tree.why();
    }
    return;
  }
  ASSERT_FALSE(tree.path().empty()) << tree.why();
  EXPECT_TRUE(tree.path().rfind("/run/", 0) == 0 || tree.path().rfind("/var/lib/", 0) == 0) << tree.path();
  RFS s({"cfg/", "robot.xml"}, {tree.path()});
  EXPECT_TRUE(served(s, tree.path()));
}

// The roots are the folders opened at start. A root put aside and replaced by
// a link to another folder afterwards still serves the folder it was: nothing
// of the link's target is read or written through the root's name.
TEST(RemoteFileSystemRoots, RootsAreTheFoldersOpenedAtStart) {
  TrustedDir tmp{"rfsonce"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/served";
  std::string const other = tmp.path() + "/secret";
  sfs::create_directory(root);
  sfs::create_directory(other);
  spit(root + "/f.txt", "served");
  spit(other + "/secret.txt", "root secret");
  RFS s({"cfg/", "robot.xml"}, {root});
  ASSERT_TRUE(served(s, root));
  sfs::rename(root, tmp.path() + "/moved");
  sfs::create_directory_symlink(other, root);
  auto const before = snapshot(other);
  proto::FileResponse r = direct(s, &RFS::read, {root + "/secret.txt"});
  EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
  EXPECT_TRUE(r.info().empty() || r.info(0).data().empty());
  r = direct(s, &RFS::read, {root + "/f.txt"});
  ASSERT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
  EXPECT_EQ(r.info(0).data(), "served");
  EXPECT_EQ(directWrite(s, root + "/new.txt", "new").rt().error_code(), QZV_OK);
  EXPECT_EQ(direct(s, &RFS::remove, {root + "/secret.txt"}).rt().error_code(), QZV_FAULT);
  EXPECT_EQ(slurp(tmp.path() + "/moved/new.txt"), "new");
  EXPECT_EQ(snapshot(other), before);
}

// A folder inside a root swapped again and again for a link to a folder
// outside (one atomic exchange of names) while requests go through it: each
// step is opened without following a link, so no read gets the outside file
// and no write lands outside, however the swaps fall between check and use.
TEST(RemoteFileSystemRoots, AFolderSwappedForALinkDuringRequestsLeadsNowhereOutside) {
  TrustedDir tmp{"rfsswap"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  std::string const out = tmp.path() + "/outside";
  sfs::create_directories(root + "/sub");
  sfs::create_directory(out);
  spit(out + "/secret.txt", "root secret");
  sfs::create_directory_symlink(out, root + "/swap");
  RFS s({"cfg/", "robot.xml"}, {root});
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, (root + "/sub").c_str(), AT_FDCWD, (root + "/swap").c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1);
      }
    }
  });
  int leaked = 0, served = 0;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i) {
    proto::FileResponse r = direct(s, &RFS::read, {root + "/sub/secret.txt"});
    if (r.rt().error_code() == QZV_OK) {
      ++served;
      if (!r.info().empty() && r.info(0).data() == "root secret") ++leaked;
    }
    (void)directWrite(s, root + "/sub/planted" + std::to_string(i % 50), "evil");
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 100);
  EXPECT_EQ(leaked, 0);
  EXPECT_EQ(served, 0);
  std::vector<std::string> outside;
  for (auto const& e : sfs::directory_iterator(out)) outside.push_back(e.path().filename());
  EXPECT_EQ(outside, std::vector<std::string>{"secret.txt"});
}

// The same for the file itself: swapped again and again with a link to a file
// outside, it is opened without following a link, so neither a read nor a copy
// ever gets the outside file.
TEST(RemoteFileSystemRoots, AFileSwappedForALinkDuringReadsIsNeverReadThroughIt) {
  TrustedDir tmp{"rfsfswap"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  std::string const out = tmp.path() + "/outside";
  sfs::create_directory(root);
  sfs::create_directory(out);
  spit(root + "/f", "served");
  spit(out + "/secret.txt", "root secret");
  sfs::create_symlink(out + "/secret.txt", root + "/flink");
  RFS s({"cfg/", "robot.xml"}, {root});
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, (root + "/f").c_str(), AT_FDCWD, (root + "/flink").c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1);
      }
    }
  });
  int leaked = 0;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i) {
    proto::FileResponse r = direct(s, &RFS::read, {root + "/f"});
    if (r.rt().error_code() == QZV_OK && !r.info().empty() && r.info(0).data() == "root secret") ++leaked;
    if (direct(s, &RFS::copy, {root + "/f", root + "/copy"}).rt().error_code() == QZV_OK &&
        slurp(root + "/copy") == "root secret") {
      ++leaked;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 100);
  EXPECT_EQ(leaked, 0);
}

// A folder being removed whose subfolder is swapped again and again with a link
// to a folder outside: the tree is walked without following a link, so nothing
// outside is ever removed.
TEST(RemoteFileSystemRoots, RemovingATreeWhileAFolderInItIsSwappedForALinkRemovesNothingOutside) {
  TrustedDir tmp{"rfsrswap"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  std::string const out = tmp.path() + "/outside";
  sfs::create_directory(root);
  sfs::create_directory(out);
  spit(out + "/keep", "root secret");
  RFS s({"cfg/", "robot.xml"}, {root});
  // A fresh tree each round, swapped only once it is made (what a refused
  // removal leaves goes with the test's folder).
  std::atomic<int> round{-1};
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  auto tree = [&](int i) { return root + "/d" + std::to_string(i); };
  std::thread swapper([&] {
    while (!stop.load()) {
      int const i = round.load();
      if (i >= 0 && ::renameat2(AT_FDCWD, (tree(i) + "/x").c_str(), AT_FDCWD, (tree(i) + "/y").c_str(),
                                RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1);
      }
    }
  });
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end && sfs::exists(out + "/keep"); ++i) {
    sfs::create_directories(tree(i) + "/x");
    spit(tree(i) + "/x/f", "f");
    sfs::create_directory_symlink(out, tree(i) + "/y");
    round.store(i);
    (void)direct(s, &RFS::remove, {tree(i)});
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 100);
  EXPECT_EQ(slurp(out + "/keep"), "root secret");
}

// A root swapped again and again with a link of our own that leads through a
// folder every user may write, while the service starts: each folder is opened
// without following a link, so the root is never what lies behind that folder.
TEST(RemoteFileSystemRoots, ARootSwappedForALinkAtStartIsNeverReachedThroughAnUncheckedFolder) {
  TrustedDir tmp{"rfsstart"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const base = tmp.path();
  sfs::create_directories(base + "/open/inner");
  ASSERT_EQ(::chmod((base + "/open").c_str(), 0777), 0);
  spit(base + "/open/inner/f", "through an open folder");
  sfs::create_directory(base + "/a");
  spit(base + "/a/f", "a");
  sfs::create_directory_symlink(base + "/open/inner", base + "/l");
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, (base + "/a").c_str(), AT_FDCWD, (base + "/l").c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1);
      }
    }
  });
  int leaked = 0;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i) {
    RFS s({"cfg/", "robot.xml"}, {base + "/a"});
    proto::FileResponse r = direct(s, &RFS::read, {base + "/a/f"});
    if (r.rt().error_code() == QZV_OK && r.info(0).data() != "a") ++leaked;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 100);
  EXPECT_EQ(leaked, 0);
}

// Requests are bounded: a path longer than the system's longest is refused as
// too long, and no file larger than one message may carry is read or written.
TEST(RemoteFileSystemRoots, LongPathsAndLargeFilesAreRefused) {
  TrustedDir tmp{"rfsbound"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  sfs::create_directory(root);
  RFS s({"cfg/", "robot.xml"}, {root});
  std::string const longPath = root + "/" + std::string(4097 - root.size(), 'a');
  ASSERT_GT(longPath.size(), 4096u);
  for (auto h : {&RFS::read, &RFS::list, &RFS::info, &RFS::mkdir, &RFS::remove}) {
    EXPECT_NE(direct(s, h, {longPath}).rt().error_msg().find("too long"), std::string::npos);
  }
  EXPECT_NE(directWrite(s, longPath, "x").rt().error_msg().find("too long"), std::string::npos);
  // The bound is on the whole name as sent: an existing file named with extra
  // slashes up to 4096 bytes is read, one byte more is refused.
  spit(root + "/f", "f");
  std::string const exact = root + std::string(4096 - root.size() - 1, '/') + "f";
  ASSERT_EQ(exact.size(), 4096u);
  proto::FileResponse atBound = direct(s, &RFS::read, {exact});
  ASSERT_EQ(atBound.rt().error_code(), QZV_OK) << atBound.rt().error_msg();
  EXPECT_EQ(atBound.info(0).data(), "f");
  EXPECT_NE(direct(s, &RFS::read, {"/" + exact}).rt().error_msg().find("too long"), std::string::npos);

  std::size_t const limit = 10u << 20;
  std::string big(limit + 1, 'b');
  proto::FileResponse r = directWrite(s, root + "/big", big);
  EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
  EXPECT_NE(r.rt().error_msg().find("more than a file may have here"), std::string::npos) << r.rt().error_msg();
  EXPECT_FALSE(sfs::exists(root + "/big"));
  big.pop_back();
  ASSERT_EQ(directWrite(s, root + "/big", big).rt().error_code(), QZV_OK);  // exactly the bound
  EXPECT_EQ(direct(s, &RFS::read, {root + "/big"}).info(0).data().size(), limit);
  spit(root + "/bigger", big + "b");
  r = direct(s, &RFS::read, {root + "/bigger"});
  EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
  EXPECT_NE(r.rt().error_msg().find("do not fit one reply"), std::string::npos) << r.rt().error_msg();
  EXPECT_EQ(direct(s, &RFS::copy, {root + "/bigger", root + "/copy"}).rt().error_code(), QZV_FAULT);
  EXPECT_FALSE(sfs::exists(root + "/copy"));
}

namespace {

// A line "<key> <n> kB" of /proc/self/status, bytes; -1 without it.
long long statusBytes(std::string const& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream value(line.substr(key.size()));
    long long kb = -1;
    value >> kb;
    return kb < 0 ? -1 : kb * 1024;
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_plainHeap = false;  // a sanitizer's heap and shadow are not the program's
#else
constexpr bool k_plainHeap = true;
#endif

constexpr char k_floodAddrEnv[] = "QZV_RFS_FLOOD_ADDR";
constexpr char k_floodDirEnv[] = "QZV_RFS_FLOOD_DIR";
constexpr std::size_t k_oversized = 200u << 20;
// What four requests at once may add to the server process at most: the
// transport's budget for requests being received, the parsed copies of four
// largest requests, and 24 MiB for gRPC's other buffers, what it reads past
// the budget before it cancels a call, and the heap's slack.
constexpr long long k_floodBound = static_cast<long long>(k_grpcMemoryQuotaBytes) +
                                   4ll * k_grpcMaxReceiveMessageSize + (24ll << 20);

}  // namespace

// The client of the next test, run in a process of its own (so that its own
// messages are not counted): at once, four writes of 200 MB and four of the
// largest file the service takes. The large ones must fail with
// RESOURCE_EXHAUSTED, the others succeed; the exit status says whether they did.
TEST(RemoteFileSystemMemory, FloodClient) {
  char const* addr = std::getenv(k_floodAddrEnv);
  char const* dir = std::getenv(k_floodDirEnv);
  if (addr == nullptr || dir == nullptr) GTEST_SKIP() << "run by ConcurrentRequestsGrowTheServerByABound";
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  auto channel = grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args);
  // The oversized request as raw bytes: a data field of 200 MB of zeros from
  // pages that are never written, shared by the four calls.
  void* zeros = ::mmap(nullptr, k_oversized, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  std::string head = "\x0a\x05" "flood" "\x2a";
  for (std::size_t n = k_oversized; ; n >>= 7) {
    head.push_back(static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
    if (n < 0x80) break;
  }
  std::atomic<int> exhausted{0}, written{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      grpc::Slice slices[] = {grpc::Slice(head), grpc::Slice(zeros, k_oversized, grpc::Slice::STATIC_SLICE)};
      grpc::ByteBuffer request(slices, 2);
      grpc::ByteBuffer response;
      grpc::GenericStub stub(channel);
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
      std::promise<grpc::Status> done;
      stub.UnaryCall(&ctx, "/proto.RemoteFileSystemService/write", grpc::StubOptions(), &request, &response,
                     [&](grpc::Status st) { done.set_value(st); });
      grpc::Status const st = done.get_future().get();
      if (st.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) exhausted.fetch_add(1);
      else ADD_FAILURE() << "oversized: " << st.error_code() << " " << st.error_message();
    });
    threads.emplace_back([&, i] {
      auto stub = proto::RemoteFileSystemService::NewStub(channel);
      proto::FileInfo req;
      req.set_name(std::string(dir) + "/largest" + std::to_string(i));
      req.set_type(proto::FileInfo::FILE);
      req.set_size(static_cast<std::uint32_t>(RemoteFileSystemServer::k_maxFileBytes));
      req.set_data(std::string(RemoteFileSystemServer::k_maxFileBytes, static_cast<char>('a' + i)));
      proto::FileResponse rep;
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
      grpc::Status const st = stub->write(&ctx, req, &rep);
      // Served, or refused for the transport's bytes taken by the others.
      if (st.ok() && rep.rt().error_code() == QZV_OK) written.fetch_add(1);
      else if (st.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED) ADD_FAILURE() << "largest: " << st.error_code() << " " << st.error_message() << " " << rep.rt().error_msg();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(exhausted.load(), 4);
  std::cout << written.load() << " of the 4 largest requests served\n";
}

// Four requests of 200 MB and four of the largest real size at once grow the
// server's peak memory by at most k_floodBound (104.5 MiB): the oversized ones
// fail with RESOURCE_EXHAUSTED, and so does a request of the largest size
// that finds the transport's bytes taken. Afterwards the service serves the
// largest request again.
TEST(RemoteFileSystemMemory, ConcurrentRequestsGrowTheServerByABound) {
  if (!k_plainHeap) GTEST_SKIP() << "a sanitizer's heap is not the program's";
  TrustedDir tmp{"rfsflood"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  RemoteFileSystemServer service({"cfg/", "robot.xml"}, {tmp.path()});
  QzvGrpcServer server;
  std::string const addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  ASSERT_EQ(server.addListeningPort(addr), QZV_OK);
  ASSERT_EQ(server.registerService(&service), QZV_OK);
  ASSERT_EQ(server.start(false), QZV_OK);
  {  // the server's threads and buffers are made before the measure
    auto stub = proto::RemoteFileSystemService::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
    proto::FileInfo req;
    req.set_name(tmp.path() + "/warm");
    req.set_size(4);
    req.set_data("warm");
    proto::FileResponse rep;
    grpc::ClientContext ctx;
    ASSERT_TRUE(stub->write(&ctx, req, &rep).ok());
  }
  (void)malloc_trim(0);
  bool reset = false;
  {
    std::ofstream clear("/proc/self/clear_refs");
    reset = static_cast<bool>(clear << "5" << std::flush);
  }
  if (!reset) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  long long const before = statusBytes("VmRSS:");

  std::string const self = sfs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argStore = {self, "--gtest_filter=RemoteFileSystemMemory.FloodClient"};
  std::vector<std::string> envStore = {std::string(k_floodAddrEnv) + "=" + addr,
                                       std::string(k_floodDirEnv) + "=" + tmp.path()};
  for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  for (auto& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
    FAIL() << "the client did not end within 240 s";
  }
  long long const peak = statusBytes("VmHWM:");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client's calls did not end as expected";
  ASSERT_GE(before, 0);
  ASSERT_GE(peak, 0);
  std::cout << "peak rise " << (peak - before) / 1048576.0 << " MiB\n";
  EXPECT_LE(peak - before, k_floodBound) << "rise " << (peak - before) / 1048576.0 << " MiB";
  grpc::ChannelArguments args;
  args.SetMaxSendMessageSize(-1);
  auto stub = proto::RemoteFileSystemService::NewStub(
      grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args));
  proto::FileInfo req;
  req.set_name(tmp.path() + "/after");
  req.set_size(static_cast<std::uint32_t>(RemoteFileSystemServer::k_maxFileBytes));
  req.set_data(std::string(RemoteFileSystemServer::k_maxFileBytes, 'z'));
  proto::FileResponse rep;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  grpc::Status const st = stub->write(&ctx, req, &rep);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(rep.rt().error_code(), QZV_OK) << rep.rt().error_msg();
  EXPECT_EQ(server.shutdown(), QZV_OK);
}

namespace {
// A seam in this program's renameat: while armed, the rename onto a name whose
// last component is g_renameTarget runs g_renameBefore and then fails with
// EIO, as a full or failing disk would make it (or, when g_renameFails is
// off, goes on). The service's code calls renameat through this program's
// symbol.
std::atomic<bool> g_renameArmed{false};
std::atomic<int> g_renameMet{0};
std::string g_renameTarget;
std::function<void()> g_renameBefore;
bool g_renameFails = true;

class RenameSeam {
public:
  explicit RenameSeam(std::string target, std::function<void()> before = {}, bool fails = true) {
    g_renameTarget = std::move(target);
    g_renameBefore = std::move(before);
    g_renameFails = fails;
    g_renameMet = 0;
    g_renameArmed = true;
  }
  ~RenameSeam() { g_renameArmed = false; }
  RenameSeam(RenameSeam const&) = delete;
  RenameSeam& operator=(RenameSeam const&) = delete;
  int met() const { return g_renameMet.load(); }
};
}  // namespace

extern "C" int renameat(int oldFd, char const* oldPath, int newFd, char const* newPath) noexcept {
  using Real = int (*)(int, char const*, int, char const*);
  static Real const real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat"));
  if (g_renameArmed.load()) {
    std::string_view name(newPath);
    if (auto const slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name == g_renameTarget) {
      g_renameMet.fetch_add(1);
      if (g_renameBefore) g_renameBefore();
      if (g_renameFails) {
        errno = EIO;
        return -1;
      }
    }
  }
  return real(oldFd, oldPath, newFd, newPath);
}

namespace {
std::vector<std::string> entriesOf(std::string const& dir) {
  std::vector<std::string> out;
  for (auto const& e : sfs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}
void sparse(std::string const& path, std::uint64_t size) {
  spit(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << std::strerror(errno);
}
}  // namespace

// A write or a copy whose final rename fails answers a failure and leaves the
// old file whole, with nothing beside it.
TEST(RemoteFileSystemWrites, AFailedRenameLeavesTheOldFileWhole) {
  TrustedDir tmp{"rfsren"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  sfs::create_directory(root);
  spit(root + "/src", "new content");
  RFS s({"cfg/", "robot.xml"}, {root});
  std::pair<char const*, std::function<proto::FileResponse()>> const ops[] = {
      {"write", [&] { return directWrite(s, root + "/f", "new content"); }},
      {"copy", [&] { return direct(s, &RFS::copy, {root + "/src", root + "/f"}); }},
  };
  for (auto const& [what, op] : ops) {
    SCOPED_TRACE(what);
    spit(root + "/f", "the old content");
    {
      RenameSeam const seam("f");
      proto::FileResponse const r = op();
      EXPECT_EQ(seam.met(), 1);
      EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
    }
    EXPECT_EQ(slurp(root + "/f"), "the old content");
    EXPECT_EQ(entriesOf(root), (std::vector<std::string>{"f", "src"}));
    proto::FileResponse const r = op();
    EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
    EXPECT_EQ(slurp(root + "/f"), "new content");
  }
}

// A reader that opens and reads the file again and again while it is written
// over and over meets the old or the new content whole, and always a file.
TEST(RemoteFileSystemWrites, AReaderDuringWritesMeetsTheOldOrTheNewFileWhole) {
  TrustedDir tmp{"rfsrace"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  sfs::create_directory(root);
  std::string const target = root + "/f";
  std::string const contents[] = {std::string(64 << 10, 'a'), std::string(48 << 10, 'b')};
  spit(target, contents[0]);
  RFS s({"cfg/", "robot.xml"}, {root});
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, missing{0}, torn{0};
  std::thread reader([&] {
    std::string buf(128 << 10, '\0');
    while (!stop.load()) {
      int const fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        missing.fetch_add(1);
        continue;
      }
      std::size_t got = 0;
      for (ssize_t n; (n = ::read(fd, buf.data() + got, buf.size() - got)) > 0;) got += static_cast<std::size_t>(n);
      ::close(fd);
      std::string_view const seen(buf.data(), got);
      if (seen != contents[0] && seen != contents[1]) torn.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  // Enough rounds on both sides to meet, bounded in time for a loaded machine.
  long writes = 0;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((writes < 300 || reads.load() < 300) && std::chrono::steady_clock::now() < end) {
    proto::FileResponse const r = directWrite(s, target, contents[++writes % 2]);
    ASSERT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads during " << writes << " writes";
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads during " << writes << " writes";
}

// A root configured through a link, or through a spelling that is not the
// folder's own (relative, with "." or a chain of links), is reached by the
// folder's real path as well as by the configured one.
TEST(RemoteFileSystemRoots, ARootIsReachedByItsRealPath) {
  TrustedDir tmp{"rfsreal"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const base = tmp.path();
  std::string const real = base + "/real";
  sfs::create_directory(real);
  spit(real + "/f", "f");
  sfs::create_directory_symlink(real, base + "/alias");
  sfs::create_directory_symlink("alias", base + "/alias2");
  Surroundings const restored;
  sfs::current_path(base);
  struct Row {
    std::string configured, spelled;  // spelled: the same root in a request
  };
  Row const rows[] = {
      {base + "/alias", base + "/alias"},
      {base + "/./alias/", base + "/alias"},
      {"alias", base + "/alias"},
      {base + "/alias2", base + "/alias2"},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.configured);
    RFS s({"cfg/", "robot.xml"}, {row.configured});
    ASSERT_EQ(s.roots().size(), 1u);
    for (std::string const& at : {real, row.spelled}) {
      SCOPED_TRACE(at);
      proto::FileResponse r = direct(s, &RFS::read, {at + "/f"});
      ASSERT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(r.info(0).data(), "f");
      EXPECT_EQ(direct(s, &RFS::list, {at}).rt().error_code(), QZV_OK);
      r = directWrite(s, at + "/w", "w");
      EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(slurp(real + "/w"), "w");
      EXPECT_EQ(direct(s, &RFS::remove, {at + "/w"}).rt().error_code(), QZV_OK);
      EXPECT_FALSE(sfs::exists(real + "/w"));
    }
  }
}

// A request that fails or is refused leaves no folder it made on the way;
// folders that were there, or that got an entry meanwhile, stay.
TEST(RemoteFileSystemWrites, ARefusedRequestLeavesNoFolderItMade) {
  TrustedDir tmp{"rfsmade"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  sfs::create_directories(root + "/sub");
  sparse(root + "/big", RemoteFileSystemServer::k_maxFileBytes + 1);
  RFS s({"cfg/", "robot.xml"}, {root});
  std::string const tooLong(256, 'n');  // one byte over the longest name of a folder entry
  auto writeWith = [&](std::string const& name, std::uint32_t size, std::string const& md5) {
    proto::FileInfo q = fileInfo(name, "data");
    q.set_size(size);
    q.set_md5(md5);
    proto::FileResponse r;
    EXPECT_TRUE(s.write(nullptr, &q, &r).ok());
    return r;
  };
  struct Row {
    char const* what;
    std::function<proto::FileResponse()> op;
    std::string gone;  // the first folder the request made
  };
  std::vector<Row> const rows = {
      {"write, wrong size", [&] { return writeWith(root + "/a1/a2/f", 5, ""); }, root + "/a1"},
      {"write, wrong md5", [&] { return writeWith(root + "/sub/b1/b2/f", 4, std::string(32, '0')); }, root + "/sub/b1"},
      {"write, a name too long", [&] { return directWrite(s, root + "/c1/c2/" + tooLong, "x"); }, root + "/c1"},
      {"write, a failed rename",
       [&] {
         RenameSeam const seam("f");
         return directWrite(s, root + "/d1/d2/f", "x");
       },
       root + "/d1"},
      {"copy, a source too large", [&] { return direct(s, &RFS::copy, {root + "/big", root + "/e1/e2/f"}); }, root + "/e1"},
      {"mkdir, a name too long", [&] { return direct(s, &RFS::mkdir, {root + "/g1/g2/" + tooLong}); }, root + "/g1"},
  };
  auto tree = [&] {
    std::vector<std::string> out;
    for (auto const& e : sfs::recursive_directory_iterator(root)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto const before = tree();
  for (auto const& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.op().rt().error_code(), QZV_FAULT);
    EXPECT_FALSE(sfs::exists(row.gone));
    EXPECT_EQ(tree(), before);
  }
  // Another request's file lands in the outer folder made: only the inner one goes.
  {
    RenameSeam const seam("f", [&] { spit(root + "/h1/other", "other"); });
    EXPECT_EQ(directWrite(s, root + "/h1/h2/f", "x").rt().error_code(), QZV_FAULT);
  }
  EXPECT_EQ(entriesOf(root + "/h1"), std::vector<std::string>{"other"});
  // The inner folder made is put aside and another one made at its name: that
  // one is not the request's, and stays.
  {
    RenameSeam const seam("f", [&] {
      sfs::rename(root + "/i1/i2", root + "/i1/aside");
      sfs::create_directory(root + "/i1/i2");
    });
    EXPECT_EQ(directWrite(s, root + "/i1/i2/f", "x").rt().error_code(), QZV_FAULT);
  }
  EXPECT_EQ(entriesOf(root + "/i1"), (std::vector<std::string>{"aside", "i2"}));
  EXPECT_TRUE(entriesOf(root + "/i1/aside").empty());
}

// A write or a copy whose new content the service's check refuses answers the
// check's reason and leaves everything as it was: the old file whole, no partial
// file, no folder made. The check is asked once the content is whole and checked,
// with the file's real path; a content it takes is stored.
TEST(RemoteFileSystemWrites, AContentTheWriteCheckRefusesIsNotStored) {
  TrustedDir tmp{"rfscheck"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  sfs::create_directories(root + "/sub");
  sfs::create_directory_symlink(root + "/sub", root + "/inlink");
  spit(root + "/src", "copied");
  RFS s({"cfg/", "robot.xml"}, {root});
  std::string answer;
  std::vector<std::pair<std::string, std::string>> asked;  // path and content
  s.setWriteCheck([&](std::string_view path, std::string const& content) {
    asked.emplace_back(std::string(path), content);
    return answer;
  });
  auto mismatched = [&](std::uint32_t size, std::string const& md5) {
    return [&, size, md5] {
      proto::FileInfo q = fileInfo(root + "/sub/f", "new");
      q.set_size(size);
      q.set_md5(md5);
      proto::FileResponse r;
      EXPECT_TRUE(s.write(nullptr, &q, &r).ok());
      return r;
    };
  };
  struct Row {
    char const* what;
    std::function<proto::FileResponse()> op;
    std::string answer;   // the check's
    std::string reply;    // its start; empty: stored
    std::string target;   // the real path the check is asked about (empty: not asked)
    std::string content;  // and the content
  };
  std::vector<Row> const rows = {
      {"write over a file", [&] { return directWrite(s, root + "/sub/f", "new"); }, "not here",
       "Failed to write " + root + "/sub/f: not here", root + "/sub/f", "new"},
      {"write into new folders through a link", [&] { return directWrite(s, root + "/inlink/n1/n2/f", "new"); },
       "not here", "Failed to write " + root + "/inlink/n1/n2/f: not here", root + "/sub/n1/n2/f", "new"},
      {"copy over a file", [&] { return direct(s, &RFS::copy, {root + "/src", root + "/sub/f"}); }, "not here",
       "Failed to copy " + root + "/src to " + root + "/sub/f: not here", root + "/sub/f", "copied"},
      {"write of a wrong size", mismatched(4, ""), "not here", "File size is not match", "", ""},
      {"write of a wrong MD5", mismatched(3, md5sum("other")), "not here", "File md5 is not match", "", ""},
      {"copy taken", [&] { return direct(s, &RFS::copy, {root + "/src", root + "/sub/f"}); }, "", "", root + "/sub/f",
       "copied"},
      {"write taken", [&] { return directWrite(s, root + "/inlink/n1/f", "new"); }, "", "", root + "/sub/n1/f", "new"},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.what);
    spit(root + "/sub/f", "old");
    auto const before = snapshot(root);
    answer = row.answer;
    asked.clear();
    proto::FileResponse const r = row.op();
    using Asked = std::vector<std::pair<std::string, std::string>>;
    Asked const expected = row.target.empty() ? Asked{} : Asked{{row.target, row.content}};
    EXPECT_EQ(asked, expected);
    if (row.reply.empty()) {
      EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(slurp(row.target), row.content);
    } else {
      EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
      EXPECT_EQ(r.rt().error_msg().rfind(row.reply, 0), 0u) << r.rt().error_msg();
      EXPECT_EQ(snapshot(root), before);
    }
  }
}

// info gives a size that its 32-bit field holds, and fails with the whole
// size for a larger file (sparse files, no disk used).
TEST(RemoteFileSystemRoots, InfoGivesTheWholeSizeOrFails) {
  TrustedDir tmp{"rfsbig"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  sfs::create_directory(root);
  RFS s({"cfg/", "robot.xml"}, {root});
  std::uint64_t const max32 = std::numeric_limits<std::uint32_t>::max();
  for (std::uint64_t const size : {max32, max32 + 1, std::uint64_t{5} << 30}) {
    SCOPED_TRACE(size);
    sparse(root + "/f", size);
    proto::FileResponse const r = direct(s, &RFS::info, {root + "/f"});
    if (size <= max32) {
      ASSERT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(r.info(0).size(), size);
    } else {
      EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
      EXPECT_TRUE(r.info().empty());
      EXPECT_EQ(r.rt().error_msg().rfind("Failed to get file info", 0), 0u) << r.rt().error_msg();
      EXPECT_NE(r.rt().error_msg().find(" " + std::to_string(size) + " bytes"), std::string::npos) << r.rt().error_msg();
    }
  }
}

// Partial files of writes are never listed. A leftover (no write holds it,
// unchanged for a minute either way of the clock) goes: in every root at start,
// and in a folder when a write into it begins. A partial file that a write
// holds, or that is new, stays; so do names that only look alike, and what is
// no regular file. A partial file left under this process's own pid does not
// block its next write.
TEST(RemoteFileSystemWrites, PartialFilesAreNeverListedAndLeftoversAreRemoved) {
  TrustedDir tmp{"rfspart"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const root = tmp.path() + "/root";
  sfs::create_directories(root + "/sub/deep");
  auto setAge = [](std::string const& path, long age) {
    timespec const t[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  };
  auto plant = [&](std::string const& path, long age) {
    spit(path, "part");
    setAge(path, age);
  };
  std::string const pid = std::to_string(::getpid());
  struct Row {
    std::string name;
    long age;
    bool kept;
  };
  std::vector<Row> const rows = {
      {"/.rfs.1.1.part", 3600, false},         {"/sub/deep/.rfs.1.2.part", 3600, false},
      {"/.rfs.1.3.part", -3600, false},        {"/.rfs." + pid + ".0.part", 0, true},
      {"/sub/.rfs.1.4.part", 3600, true},  // held, below
      {"/.rfs.x.part", 3600, true},            {"/a.rfs.1.5.part", 3600, true},
      {"/.rfs.a.b.part", 3600, true},          {"/.rfs.1.8.part", 30, true},  // half a minute: not yet a leftover
      {"/.rfs.1.9.part", 120, false},
      // A user's names: digits on one side of the dot only, or none on one side.
      {"/.rfs.12.notes.part", 3600, true},     {"/.rfs.notes.12.part", 3600, true},
      {"/.rfs.12..part", 3600, true},          {"/.rfs..12.part", 3600, true},
  };
  for (auto const& row : rows) plant(root + row.name, row.age);
  ASSERT_EQ(::mkfifo((root + "/.rfs.1.7.part").c_str(), 0600), 0);  // no partial file: left alone
  setAge(root + "/.rfs.1.7.part", 3600);
  int const held = ::open((root + "/sub/.rfs.1.4.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  RFS s({"cfg/", "robot.xml"}, {root});
  for (auto const& row : rows) EXPECT_EQ(sfs::exists(root + row.name), row.kept) << row.name;
  EXPECT_TRUE(sfs::is_fifo(root + "/.rfs.1.7.part"));
  for (std::string const& dir : {root, root + "/sub"}) {
    std::vector<std::string> files, folders;
    ASSERT_EQ(proto_convert::_FileResponseFileListGet(direct(s, &RFS::list, {dir}), &files, &folders), QZV_OK);
    for (auto const& f : files) EXPECT_EQ(f.find("/.rfs.1."), std::string::npos) << f;
    for (auto const& f : files) EXPECT_EQ(f.find("/.rfs." + pid + "."), std::string::npos) << f;
    if (dir == root) {
      std::sort(files.begin(), files.end());
      EXPECT_EQ(files, (std::vector<std::string>{root + "/.rfs..12.part", root + "/.rfs.12..part",
                                                  root + "/.rfs.12.notes.part", root + "/.rfs.a.b.part",
                                                  root + "/.rfs.notes.12.part", root + "/.rfs.x.part",
                                                  root + "/a.rfs.1.5.part"}));
    }
  }

  // The first write of this service in root passes over the name a partial
  // file of this pid already holds.
  ASSERT_EQ(directWrite(s, root + "/w", "w").rt().error_code(), QZV_OK);
  EXPECT_EQ(slurp(root + "/w"), "w");

  // A write into a folder takes its leftovers, not the held one.
  plant(root + "/sub/.rfs.1.6.part", 3600);
  ASSERT_EQ(directWrite(s, root + "/sub/w", "w").rt().error_code(), QZV_OK);
  EXPECT_FALSE(sfs::exists(root + "/sub/.rfs.1.6.part"));
  EXPECT_TRUE(sfs::exists(root + "/sub/.rfs.1.4.part"));
  ::close(held);
  ASSERT_EQ(directWrite(s, root + "/sub/w", "w2").rt().error_code(), QZV_OK);
  EXPECT_FALSE(sfs::exists(root + "/sub/.rfs.1.4.part"));

  // A write in progress keeps its partial file, however old it looks, from a
  // second service starting on the same folder meanwhile (a second helmsman).
  bool keptDuringWrite = false;
  {
    RenameSeam const seam(
        "slow",
        [&] {
          std::vector<std::string> parts;  // this write's, beside the planted one
          for (auto const& e : sfs::directory_iterator(root)) {
            std::string const n = e.path().filename();
            if (n.rfind(".rfs." + pid + ".", 0) == 0 && n != ".rfs." + pid + ".0.part") parts.push_back(e.path());
          }
          ASSERT_EQ(parts.size(), 1u);
          setAge(parts[0], 3600);
          RFS const second({"cfg/", "robot.xml"}, {root});
          keptDuringWrite = sfs::exists(parts[0]);
        },
        false);
    proto::FileResponse const r = directWrite(s, root + "/slow", "slow");
    EXPECT_EQ(seam.met(), 1);
    EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
  }
  EXPECT_TRUE(keptDuringWrite);
  EXPECT_EQ(slurp(root + "/slow"), "slow");
}

namespace {
constexpr char k_mountDirEnv[] = "QZV_RFS_MOUNT_DIR";
constexpr int k_noMountNamespace = 77;  // exit status of the child that could not make one
}  // namespace

// The body of the next test, run in a process of its own in a private mount
// namespace (its mounts end with it): a folder and a file of the test's tree
// outside the root bound into folders of the root, and a tmpfs mounted in one.
// remove of a tree with one of them in it, or of the mount point itself, fails
// naming the mount point and changes nothing; once unmounted, it removes.
TEST(RemoteFileSystemMounts, InAPrivateMountNamespace) {
  char const* dir = std::getenv(k_mountDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "run by RemoveStaysOnTheServedFileSystem";
  std::string const base = dir;
  std::string const root = base + "/root";
  for (char const* d : {"/t1/m", "/t2", "/t3/tmp"}) sfs::create_directories(root + d);
  for (char const* d : {"/t1", "/t2", "/t3"}) spit(root + d + "/keep", "keep");
  spit(root + "/t2/f", "");
  struct Mount {
    char const* source;  // nullptr: a tmpfs
    std::string at;
  };
  std::vector<Mount> const mounts = {
      {"/src", root + "/t1/m"}, {"/srcfile", root + "/t2/f"}, {nullptr, root + "/t3/tmp"}};
  for (auto const& m : mounts) {
    int const rc = m.source != nullptr ? ::mount((base + m.source).c_str(), m.at.c_str(), nullptr, MS_BIND, nullptr)
                                       : ::mount("tmpfs", m.at.c_str(), "tmpfs", 0, "size=1m");
    if (rc != 0) {
      spit(base + "/skip", "cannot mount at " + m.at + ": " + std::strerror(errno));
      GTEST_SKIP() << slurp(base + "/skip");
    }
  }
  spit(root + "/t3/tmp/x", "on the tmpfs");
  RFS s({"cfg/", "robot.xml"}, {root});
  struct Row {
    std::string remove, mountPoint;
  };
  Row const rows[] = {
      {root + "/t1", root + "/t1/m"}, {root + "/t1/m", root + "/t1/m"}, {root + "/t2", root + "/t2/f"},
      {root + "/t2/f", root + "/t2/f"}, {root + "/t3", root + "/t3/tmp"},
  };
  auto const before = snapshot(root);
  for (auto const& row : rows) {
    SCOPED_TRACE(row.remove);
    proto::FileResponse const r = direct(s, &RFS::remove, {row.remove});
    EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
    EXPECT_NE(r.rt().error_msg().find("another file system is mounted at " + row.mountPoint + " "), std::string::npos)
        << r.rt().error_msg();
    EXPECT_EQ(snapshot(root), before);
  }
  for (auto const& m : mounts) ASSERT_EQ(::umount(m.at.c_str()), 0) << m.at << ": " << std::strerror(errno);
  for (char const* d : {"/t1", "/t2", "/t3"}) {
    proto::FileResponse const r = direct(s, &RFS::remove, {root + d});
    EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
    EXPECT_FALSE(sfs::exists(root + d));
  }
}

// remove stays on the file system of the folder it removes from: the files of
// what is mounted below a served folder survive every remove (see the test
// above, which this one runs in a private mount namespace).
TEST(RemoteFileSystemMounts, RemoveStaysOnTheServedFileSystem) {
  TrustedDir tmp{"rfsmnt"};
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  std::string const base = tmp.path();
  sfs::create_directories(base + "/src/deep");
  spit(base + "/src/a", "a");
  spit(base + "/src/deep/b", "b");
  spit(base + "/srcfile", "file");
  auto const sources = snapshot(base + "/src");

  std::string const self = sfs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argStore = {self, "--gtest_filter=RemoteFileSystemMounts.InAPrivateMountNamespace"};
  std::vector<std::string> envStore = {std::string(k_mountDirEnv) + "=" + base};
  for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  for (auto& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {  // only system calls until the program starts anew
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(k_noMountNamespace);
    }
    ::execve(self.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
    FAIL() << "the test in the private mount namespace did not end within 120 s";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == k_noMountNamespace) {
    GTEST_SKIP() << "no private mount namespace can be made here (needs root or CAP_SYS_ADMIN)";
  }
  if (sfs::exists(base + "/skip")) GTEST_SKIP() << slurp(base + "/skip");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test in the private mount namespace failed";
  EXPECT_EQ(snapshot(base + "/src"), sources);
  EXPECT_EQ(slurp(base + "/srcfile"), "file");
}

namespace {
// While alive, every thread of this process (and so every thread they start)
// runs on one CPU, the one the test runs on: the server then reads behind its
// client, as on a loaded machine.
class OnOneCpu {
public:
  OnOneCpu() {
    CPU_ZERO(&m_was);
    int const cpu = ::sched_getcpu();
    if (cpu < 0 || ::sched_getaffinity(0, sizeof m_was, &m_was) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    m_pinned = setAll(one) && setAll(one);  // again for threads started meanwhile
  }
  ~OnOneCpu() {
    if (m_pinned) (void)setAll(m_was);
  }
  OnOneCpu(OnOneCpu const&) = delete;
  OnOneCpu& operator=(OnOneCpu const&) = delete;
  bool pinned() const { return m_pinned; }

private:
  static bool setAll(cpu_set_t const& set) {
    bool all = true;
    for (auto const& e : sfs::directory_iterator("/proc/self/task")) {
      pid_t const tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
      if (::sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) all = false;
    }
    return all;
  }
  cpu_set_t m_was;
  bool m_pinned = false;
};
}  // namespace

// One client writing files of the largest size one after another is served
// every time, also when the server reads behind it (all on one CPU): the
// transport's budget for requests being received holds one largest request
// and what the transport reads ahead of it.
TEST_F(RemoteFileSystemTest, LargestWritesOneAfterAnotherAreAllServed) {
  OnOneCpu const oneCpu;
  if (!oneCpu.pinned()) GTEST_SKIP() << "this process cannot be kept to one CPU here";
  constexpr int k_writes = 50;
  proto::FileInfo req;
  req.set_name(m_root + "/largest.bin");
  req.set_type(proto::FileInfo::FILE);
  req.set_size(static_cast<std::uint32_t>(RemoteFileSystemServer::k_maxFileBytes));
  req.set_data(std::string(RemoteFileSystemServer::k_maxFileBytes, 'w'));
  int refused = 0;
  std::string first;
  for (int i = 0; i < k_writes; ++i) {
    proto::FileResponse rep;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    grpc::Status const st = m_stub->write(&ctx, req, &rep);
    if (st.ok() && ok(rep)) continue;
    if (refused++ == 0) first = std::to_string(i) + ": " + st.error_message() + " " + msg(rep);
  }
  EXPECT_EQ(refused, 0) << refused << " of " << k_writes << " refused, the first " << first;
}
