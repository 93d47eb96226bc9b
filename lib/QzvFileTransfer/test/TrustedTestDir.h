#pragma once
// A fresh folder for a test's tree that the file service serves: nobody but
// root or this program's user may change it or any folder above it. The
// service leaves out every folder below one that other users may change (the
// system's temporary folder, and so a checkout or build tree under it), so the
// tree lies below the first of these places that the service itself finds
// trusted: the working directory, $XDG_RUNTIME_DIR, $HOME, and for root /run
// and /var/lib. It is removed with everything in it at the end. When none of
// them is trusted, ok() is false and why() names each place and why it is not
// (a test skips with it).
//
//   qzv::test::TrustedDir tmp("rfs");
//   if (!tmp.ok()) GTEST_SKIP() << tmp.why();
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "RemoteFileSystemServer.h"

namespace qzv::test {

class TrustedDir {
public:
  explicit TrustedDir(std::string const& tag) {
    std::string reasons;
    for (std::string const& base : places()) {
      std::string why = RemoteFileSystemServer::whyNotServed(base);
      if (why.empty()) {
        std::string tmpl = base + "/qzv_" + tag + "_" + std::to_string(::getpid()) + "_XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) {
          why = RemoteFileSystemServer::whyNotServed(tmpl);
          if (why.empty()) {
            m_dir = tmpl;
            return;
          }
          std::error_code ec;
          std::filesystem::remove_all(tmpl, ec);
        } else {
          why = "no folder can be made in it";
        }
      }
      reasons += (reasons.empty() ? "" : "; ") + base + ": " + why;
    }
    m_why = "no place for a tree the file service serves (" + reasons + ")";
  }
  ~TrustedDir() {
    if (m_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  TrustedDir(TrustedDir const&) = delete;
  TrustedDir& operator=(TrustedDir const&) = delete;

  bool ok() const { return !m_dir.empty(); }
  // Why there is no folder (empty when there is one).
  std::string const& why() const { return m_why; }
  // The folder, without a final "/"; empty when there is none.
  std::string const& path() const { return m_dir; }

  // The places tried, in order.
  static std::vector<std::string> places() {
    std::vector<std::string> out;
    std::error_code ec;
    std::string const cwd = std::filesystem::current_path(ec).string();
    if (!ec) out.push_back(cwd);
    for (char const* var : {"XDG_RUNTIME_DIR", "HOME"}) {
      char const* v = std::getenv(var);
      if (v != nullptr && v[0] == '/') out.emplace_back(v);
    }
    if (::geteuid() == 0) {
      out.emplace_back("/run");
      out.emplace_back("/var/lib");
    }
    return out;
  }

private:
  std::string m_dir;
  std::string m_why;
};

}  // namespace qzv::test
