#pragma once
// Hostile HTTP/2 clients for tests of a gRPC server's memory: raw frames on plain
// sockets, to 127.0.0.1 only, bounded in frames, bytes and time, and stopped early
// once the watched server's resident memory has grown by a cap (so a server that
// does not bound a flood shows it without taking the machine's memory).
//
//   qzv::test::FloodLimits lim;                       // to 127.0.0.1:port
//   lim.port = port; lim.watch = getpid(); lim.capKiB = 400 << 10;
//   auto r = qzv::test::callFlood(lim, "/pkg.Service/Method", qzv::test::CallFlood::RapidReset, 200000);
//   EXPECT_LE(r.peakGrowthKiB, 100 << 10) << r.text();
//
// Call floods: on one connection at a time, HEADERS of a new call, over and over;
// in a rapid reset each followed at once by RST_STREAM (CANCEL) of that call, else
// each left open. A connection the server ends is replaced by a new one.
// Header block floods: on each connection HEADERS without END_HEADERS, then
// CONTINUATION frames without end, each as large as the server takes; in the first
// form the block holds one header whose value never ends, in the second ever more
// small complete headers.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qzv::test {

struct FloodLimits {
  int port = 0;                                       // on 127.0.0.1
  pid_t watch = 0;                                    // the server's process
  std::int64_t capKiB = 1536 << 10;                   // growth of its resident memory that stops the flood
  std::chrono::milliseconds time{20000};              // longest flood
};

struct FloodResult {
  std::uint64_t frames = 0;       // frames written
  std::uint64_t bytes = 0;        // bytes written
  int connections = 0;            // connections opened
  int endedByServer = 0;          // of them, ended by the server (GOAWAY, reset or closed)
  std::int64_t idleKiB = 0;       // the server's resident memory before the flood
  std::int64_t peakGrowthKiB = 0; // its largest growth above that, sampled during the flood and at its end
  bool stoppedAtCap = false;      // the flood was stopped because the growth reached the cap
  double seconds = 0;
  std::string error;              // why the flood could not run (no connection at all)
  std::string text() const;       // all of it, for a failure message
};

// VmRSS of the process in KiB; 0 when it cannot be read.
std::int64_t residentKiB(pid_t pid);

enum class CallFlood { RapidReset, LeftOpen };
// `calls` new calls of `path`: reset at once, or left open (their request never sent).
FloodResult callFlood(const FloodLimits& lim, const std::string& path, CallFlood kind, std::uint64_t calls);

enum class HeaderFlood { EndlessValue, ManyHeaders };
// `bytesPerConnection` of CONTINUATION payload on each of `connections` at once.
FloodResult headerBlockFlood(const FloodLimits& lim, const std::string& path, HeaderFlood kind, int connections,
                             std::uint64_t bytesPerConnection);

}  // namespace qzv::test
