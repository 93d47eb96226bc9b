#pragma once
// Waits and whole writes on a non-blocking descriptor, shared by the serial and
// the TCP channel.
#include <cerrno>
#include <chrono>
#include <cstddef>

#include <sys/select.h>
#include <sys/types.h>

namespace qzv::fdio {

// True when fd is readable (or, with forWrite, writable) within ms.
inline bool waitReady(int fd, bool forWrite, int ms) {
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(fd, &fds);
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  const int r = forWrite ? ::select(fd + 1, nullptr, &fds, nullptr, &tv) : ::select(fd + 1, &fds, nullptr, nullptr, &tv);
  return r > 0 && FD_ISSET(fd, &fds);
}

enum class WriteEnd { Done, Failed, TimedOut };

// Writes length bytes through put(from, n) (a write or send that returns what
// it took, or -1 with errno), waiting while fd takes no more, at most timeoutMs
// in all; *done counts the bytes written.
template <typename Put>
WriteEnd writeAll(int fd, const unsigned char* data, std::size_t length, int timeoutMs, Put put, std::size_t* done) {
  *done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (*done < length) {
    const ssize_t n = put(data + *done, length - *done);
    if (n > 0) {
      *done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteEnd::Failed;
    // The output queue is full: wait until it takes more, within the time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WriteEnd::TimedOut;
    (void)waitReady(fd, true, static_cast<int>(left.count()));  // the loop re-checks the deadline
  }
  return WriteEnd::Done;
}

}  // namespace qzv::fdio
