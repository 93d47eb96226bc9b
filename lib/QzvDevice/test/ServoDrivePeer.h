#pragma once
// A CiA 402 wheel servo drive on the far side of a pseudo-terminal pair, built
// from the drive's frame table alone: it takes 10-byte SDO frames, refuses a
// frame whose bytes do not sum to 0 mod 256, answers writes with 0x60 (or
// refuses them with 0x80, or keeps silent, for good or for one frame, or misbehaves: a wrong checksum,
// another object's echo, a reply cut short, a reply 200 ms late, or a flood of
// bytes without end) and keeps the objects written:
// mode of operation 0x6060, control word 0x6040 and target velocity 0x60FF.
// Velocities are turned back into wheel speeds from the drive's own unit
// (value = rpm x 512 x 10000 / 1875).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "ModbusPeers.h"

namespace qzv::test {

class ServoDrivePeer {
public:
  // SilentOnce: the next frame goes unanswered, then the drive answers again.
  enum class Mode { Answer, Refuse, Silent, BadChecksum, WrongEcho, Short, Late, Flood, SilentOnce };
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::int32_t value;
  };

  ServoDrivePeer() {
    ::fcntl(m_pty.master, F_SETFL, ::fcntl(m_pty.master, F_GETFL) | O_NONBLOCK);  // a flood never blocks the peer
    m_thread = std::thread([this] { run(); });
  }
  ~ServoDrivePeer() {
    m_stop = true;
    m_thread.join();
  }
  ServoDrivePeer(const ServoDrivePeer&) = delete;
  ServoDrivePeer& operator=(const ServoDrivePeer&) = delete;

  const std::string& path() const { return m_pty.path; }
  std::atomic<Mode> mode{Mode::Answer};
  std::atomic<int> modeOfOperation{-1};
  std::atomic<int> controlWord{-1};
  std::atomic<int> frames{0};
  std::atomic<int> badChecksums{0};
  std::atomic<int> velocityFrames{0};
  std::atomic<std::int32_t> velocity{0};

  // Wheel surface speed of a drive value, m/s.
  static double wheelSpeed(std::int32_t value, double wheelRadius, double ratio) {
    const double rpm = static_cast<double>(value) * 1875.0 / (512.0 * 10000.0);
    return rpm * 2.0 * 3.14159265358979323846 * wheelRadius / (60.0 * ratio);
  }
  std::vector<Sample> samples() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_samples;
  }

private:
  void run() {
    std::uint8_t buf[10];
    std::size_t have = 0;
    while (!m_stop) {
      if (mode == Mode::Flood) {
        static const std::uint8_t junk[64] = {0x55, 0x01, 0x60, 0xAA};
        (void)::write(m_pty.master, junk, sizeof junk);
      }
      pollfd p{m_pty.master, POLLIN, 0};
      if (::poll(&p, 1, mode == Mode::Flood ? 1 : 5) <= 0) continue;
      const ssize_t n = ::read(m_pty.master, buf + have, sizeof buf - have);
      if (n <= 0) continue;
      have += static_cast<std::size_t>(n);
      if (have < sizeof buf) continue;
      have = 0;
      ++frames;
      unsigned sum = 0;
      for (std::uint8_t b : buf) sum += b;
      if ((sum & 0xFF) != 0 || buf[0] != 0x01) {
        ++badChecksums;
        continue;
      }
      const int index = buf[2] | (buf[3] << 8);
      const std::uint32_t data = static_cast<std::uint32_t>(buf[5]) | (static_cast<std::uint32_t>(buf[6]) << 8) |
                                 (static_cast<std::uint32_t>(buf[7]) << 16) | (static_cast<std::uint32_t>(buf[8]) << 24);
      if (mode == Mode::Silent) continue;
      if (mode == Mode::SilentOnce) {
        mode = Mode::Answer;
        continue;
      }
      std::uint8_t r[10] = {0x01, 0x60, buf[2], buf[3], buf[4], 0, 0, 0, 0, 0};
      if (mode == Mode::Refuse) {
        r[1] = 0x80;
      } else if (index == 0x6060 && buf[1] == 0x2F) {
        modeOfOperation = static_cast<int>(data & 0xFF);
      } else if (index == 0x6040 && buf[1] == 0x2B) {
        controlWord = static_cast<int>(data & 0xFFFF);
      } else if (index == 0x60FF && buf[1] == 0x23) {
        velocity = static_cast<std::int32_t>(data);
        ++velocityFrames;
        std::lock_guard<std::mutex> g(m_lock);
        m_samples.push_back({std::chrono::steady_clock::now(), static_cast<std::int32_t>(data)});
      } else {
        r[1] = 0x80;
      }
      const Mode m = mode;
      if (m == Mode::WrongEcho) r[2] = static_cast<std::uint8_t>(r[2] + 1);
      unsigned s = 0;
      for (int i = 0; i < 9; ++i) s += r[i];
      r[9] = static_cast<std::uint8_t>((0x100 - (s & 0xFF)) & 0xFF);
      if (m == Mode::BadChecksum) r[9] = static_cast<std::uint8_t>(r[9] + 1);
      if (m == Mode::Late) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (m == Mode::Flood) continue;
      (void)::write(m_pty.master, r, m == Mode::Short ? 6 : sizeof r);
    }
  }
  PtyPair m_pty;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<Sample> m_samples;
  std::thread m_thread;
};

}  // namespace qzv::test
