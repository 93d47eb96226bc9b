// The serial channel on a pseudo-terminal (the terminal settings read back from
// the other descriptor, bytes exchanged with the master side) and the TCP
// channel against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ModbusPeers.h"
#include "RuntimeTestEnv.h"
#include "SerialPortComm.h"
#include "TcpClientComm.h"

using namespace qzv;
using qzv::test::LocalListener;
using qzv::test::PtyPair;

namespace {
// The settings belong to the terminal, not to one descriptor, so what openComm sets through its
// own descriptor is read back here through the slave descriptor that the pair holds. A read that
// fails leaves the zeroed structure.
termios settingsOf(const PtyPair& p) {
  termios t{};
  ::tcgetattr(p.slave, &t);
  return t;
}
}  // namespace

TEST(SerialPortComm, TerminalSettings) {
  const struct {
    int baud;
    char parity;
    int dataBits, stopBits, timeoutMs, minChars;
    // The rate 14400 is expected to come out as 9600, while the other rows keep the rate they ask
    // for.
    speed_t speed;
    // Nine data bits are expected to give CS8, the same as eight.
    tcflag_t size;
    // The letters 'o' and 'X' are expected to mean odd parity just as 'O' does, and a stop-bit
    // count of 0 to give two stop bits.
    bool parityOn, odd, twoStops;
    // VTIME counts tenths of a second in one byte. A timeout of 250 ms is rounded up to 3, and
    // 30000 ms would be 300 and is held at 255. VMIN keeps the low byte of minChars, so 300
    // becomes 44.
    cc_t vmin, vtime;
  } cases[] = {
      {115200, 'N', 8, 1, 0, 0, B115200, CS8, false, false, false, 0, 0},
      {14400, 'E', 7, 2, 250, 5, B9600, CS7, true, false, true, 5, 3},
      {9600, 'O', 9, 0, 200, 1, B9600, CS8, true, true, true, 1, 2},
      {19200, 'o', 5, 1, 30000, 300, B19200, CS5, true, true, false, 300 & 0xFF, 255},
      {57600, 'X', 6, 1, 100, 0, B57600, CS6, true, true, false, 0, 1},
  };
  for (const auto& c : cases) {
    // Character size and parity: a pseudo-terminal keeps 8 bits without
    // parity whatever it is told, so these are read from the settings built.
    const termios b = SerialPortComm::buildSettings(c.baud, c.parity, c.dataBits, c.stopBits, c.timeoutMs, c.minChars);
    EXPECT_EQ(b.c_cflag & CSIZE, c.size) << c.dataBits;
    EXPECT_EQ((b.c_cflag & PARENB) != 0, c.parityOn) << c.parity;
    // Without parity the odd bit has no meaning, so the row with 'N' leaves it unjudged.
    if (c.parityOn) {
      EXPECT_EQ((b.c_cflag & PARODD) != 0, c.odd) << c.parity;
      EXPECT_TRUE(b.c_iflag & INPCK) << c.parity;
    }
    // The rest as the terminal holds it after openComm.
    PtyPair pty;
    SerialPortComm port;
    ASSERT_EQ(port.openComm(pty.path, c.baud, c.parity, c.dataBits, c.stopBits, c.timeoutMs, c.minChars), QZV_OK);
    const termios t = settingsOf(pty);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.stopBits;
    // These three checks together ask for raw mode: no line buffering, no echo, no signal
    // characters, no software flow control and no line-end translation, so binary frames pass
    // unchanged.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], c.vmin);
    EXPECT_EQ(t.c_cc[VTIME], c.vtime);
    // Only a timeout of 0 may leave the descriptor non-blocking. The other rows need a blocking
    // one, since VMIN and VTIME are there to decide when a blocking read returns.
    EXPECT_EQ((::fcntl(port.fd(), F_GETFL) & O_NONBLOCK) != 0, c.timeoutMs == 0);
    // With this flag a program started by exec does not inherit the open port.
    EXPECT_TRUE(::fcntl(port.fd(), F_GETFD) & FD_CLOEXEC);
  }
}

TEST(SerialPortComm, RefusedArguments) {
  SerialPortComm port;
  qzv::test::clearLog();
  // The path does not exist either, so the message about the baud rate shows that the rate is
  // judged before the port is opened.
  EXPECT_EQ(port.openComm("/nonexistent/tty", 0, 'N', 8, 1, 0, 0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Invalid comm baudrate."));
  EXPECT_EQ(port.openComm("", 9600, 'N', 8, 1, 0, 0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Serial port not identified."));
  EXPECT_EQ(port.openComm("/nonexistent/tty", 9600, 'N', 8, 1, -1, 0), QZV_FAULT);
  // All the arguments are acceptable here, so this failure comes from opening the path itself.
  EXPECT_EQ(port.openComm("/nonexistent/tty", 9600, 'N', 8, 1, 0, 0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Serial could not be established."));
  EXPECT_FALSE(port.isOpen());
  port.closeComm();  // never opened: nothing happens
  EXPECT_EQ(port.fd(), -1);
  EXPECT_EQ(port.resetComm(), QZV_OK);
}

TEST(SerialPortComm, ExchangesBytesAndTimesOut) {
  PtyPair pty;
  SerialPortComm port;
  ASSERT_EQ(port.openComm(pty.path, 115200, 'N', 8, 1, 0, 0), QZV_OK);
  const unsigned char out[] = {0x01, 0x00, 0xFF, 0x0A, 0x0D, 0x11, 0x13};  // also flow-control and line-end bytes
  ASSERT_EQ(port.writeBuffer(out, sizeof out), QZV_OK);
  unsigned char got[16] = {};
  // With output processing on, 0x0A could leave as 0x0D 0x0A and the count would be 8 instead of
  // 7.
  ASSERT_EQ(::read(pty.master, got, sizeof got), static_cast<ssize_t>(sizeof out));
  EXPECT_EQ(std::memcmp(got, out, sizeof out), 0);

  qzv::test::clearLog();
  // Nothing has been sent yet. A wait that runs out is reported as a failure, not as success with
  // no data.
  EXPECT_EQ(port.readSelect(10), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("readSelect failed! errno="));
  EXPECT_EQ(port.readSelect(-1), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Read timeVal is out of range."));

  ASSERT_EQ(::write(pty.master, out, sizeof out), static_cast<ssize_t>(sizeof out));
  ASSERT_EQ(port.readSelect(1000), QZV_OK);
  // The length goes in as the room in the buffer, 16, and comes back as the number of bytes read,
  // 7.
  int len = sizeof got;
  ASSERT_EQ(port.readBuffer(len, got), QZV_OK);
  EXPECT_EQ(len, static_cast<int>(sizeof out));
  EXPECT_EQ(std::memcmp(got, out, sizeof out), 0);

  // A second open of the same channel closes the first descriptor.
  const int first = port.fd();
  ASSERT_EQ(port.openComm(pty.path, 9600, 'N', 8, 1, 0, 0), QZV_OK);
  port.closeComm();
  // Checked after closeComm because the second open may have been given the same descriptor
  // number. A first descriptor left open would still answer here.
  EXPECT_EQ(::fcntl(first, F_GETFD), -1);  // no descriptor of the first open is left
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.fd(), -1);
}

// More than the terminal takes while nobody reads is a failure, never a success;
// with a reader on the other side every byte arrives.
TEST(SerialPortComm, ShortWriteIsContinuedOrReported) {
  std::vector<unsigned char> big(256 * 1024);
  // The pattern repeats after 256 bytes and neighbours differ by 7, so byte 37 is 259 mod 256 = 3.
  // Bytes out of place show up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  {
    // This pair has its own scope, so the bytes stuck in it cannot reach the reader of the second
    // pair.
    PtyPair pty;
    SerialPortComm port;
    ASSERT_EQ(port.openComm(pty.path, 115200, 'N', 8, 1, 0, 0), QZV_OK);
    EXPECT_EQ(port.writeBuffer(big.data(), static_cast<int>(big.size()), 50), QZV_FAULT);
  }
  PtyPair pty;
  SerialPortComm port;
  ASSERT_EQ(port.openComm(pty.path, 115200, 'N', 8, 1, 0, 0), QZV_OK);
  std::vector<unsigned char> seen;  // the reader's until it is joined
  std::thread reader([&] {
    unsigned char buf[4096];
    // The deadline lets the reader end even when the write gives up early, otherwise the join
    // below would wait for good.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.size() < big.size() && std::chrono::steady_clock::now() < end) {
      pollfd p{pty.master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(pty.master, buf, sizeof buf);
      if (n > 0) seen.insert(seen.end(), buf, buf + n);
    }
  });
  EXPECT_EQ(port.writeBuffer(big.data(), static_cast<int>(big.size()), 10000), QZV_OK);
  // The join has to come before the comparison, because until then the reader thread may still be
  // changing the vector.
  reader.join();
  EXPECT_EQ(seen, big);
}

TEST(TcpClientComm, RefusedConnectionLeavesNoSocket) {
  int port = 0;
  {
    // The listener gets a port and gives it up at the end of the block, so the connection below is
    // refused by a port nobody listens on.
    LocalListener gone;  // a port that was just free
    port = gone.port;
  }
  TcpClientComm c;
  EXPECT_EQ(c.openComm("", port, 100), QZV_FAULT);
  EXPECT_EQ(c.openComm("127.0.0.1", 0, 100), QZV_FAULT);
  EXPECT_EQ(c.openComm("127.0.0.1", port, -1), QZV_FAULT);
  qzv::test::clearLog();
  EXPECT_EQ(c.openComm("127.0.0.1", port, 250), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Cannot Connect the server!"));
  EXPECT_EQ(c.socket(), -1);
  EXPECT_FALSE(c.connected());
  c.closeComm();
  unsigned char b[4] = {1, 2, 3, 4};
  unsigned int n = 4;
  // Without a connection both calls must report failure. The length and the buffer are valid, so
  // the missing socket is the only reason.
  EXPECT_FALSE(c.write(b, 4));
  EXPECT_FALSE(c.read(n, b));
}

TEST(TcpClientComm, ExchangesBytesAndSeesTheServerClose) {
  LocalListener server;
  TcpClientComm c;
  qzv::test::clearLog();
  ASSERT_EQ(c.openComm("127.0.0.1", server.port, 1000), QZV_OK);
  EXPECT_TRUE(qzv::test::logContains("Client connected!"));
  const int conn = server.acceptOne();
  ASSERT_GE(conn, 0);
  const unsigned char msg[] = {0, 1, 2, 250};
  ASSERT_TRUE(c.write(msg, sizeof msg));
  unsigned char got[8] = {};
  ASSERT_EQ(::recv(conn, got, sizeof got, 0), 4);
  EXPECT_EQ(std::memcmp(got, msg, 4), 0);
  EXPECT_FALSE(c.readSelect(10));
  EXPECT_FALSE(c.readSelect(-1));
  ASSERT_EQ(::send(conn, msg, 3, 0), 3);
  ASSERT_TRUE(c.readSelect(1000));
  unsigned int len = sizeof got;
  ASSERT_TRUE(c.read(len, got));
  EXPECT_EQ(len, 3u);
  ::close(conn);
  // The end of the stream counts as readable, so the wait succeeds. The read then succeeds with
  // length 0, which is how a caller learns that the server has closed.
  ASSERT_TRUE(c.readSelect(1000));
  len = sizeof got;
  ASSERT_TRUE(c.read(len, got));
  EXPECT_EQ(len, 0u);  // closed by the server
  EXPECT_TRUE(c.connected());  // only closeComm clears it
}

TEST(TcpClientComm, ReopenClosesTheOldConnection) {
  LocalListener server;
  TcpClientComm c;
  ASSERT_EQ(c.openComm("127.0.0.1", server.port, 1000), QZV_OK);
  const int first = server.acceptOne();
  ASSERT_GE(first, 0);
  ASSERT_EQ(c.openComm("127.0.0.1", server.port, 1000), QZV_OK);
  const int second = server.acceptOne();
  ASSERT_GE(second, 0);
  // The server sees the first connection end.
  pollfd p{first, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char b;
  // A receive that returns 0 is the orderly end of the stream, so the first socket was closed and
  // not just forgotten.
  EXPECT_EQ(::recv(first, &b, 1, 0), 0);
  // The new one carries data.
  const unsigned char msg[] = {42};
  ASSERT_TRUE(c.write(msg, 1));
  EXPECT_EQ(::recv(second, &b, 1, 0), 1);
  EXPECT_EQ(b, 42);
  ::close(first);
  ::close(second);
}

TEST(TcpClientComm, CloseHandlesDescriptorZero) {
  LocalListener server;
  // Standard input is kept under another number so that it can be put back. The listener is
  // created before descriptor 0 is freed, otherwise it could take that number itself.
  const int savedIn = ::dup(0);
  ASSERT_GE(savedIn, 0);
  ::close(0);  // the next socket gets descriptor 0
  TcpClientComm c;
  const QzvSt st = c.openComm("127.0.0.1", server.port, 1000);
  // Results are only collected until standard input is restored. An ASSERT in between would leave
  // the test with descriptor 0 still closed.
  const int sock = c.socket();
  c.closeComm();
  const bool closed = ::fcntl(0, F_GETFD) == -1;
  ::dup2(savedIn, 0);
  ::close(savedIn);
  ASSERT_EQ(st, QZV_OK);
  EXPECT_EQ(sock, 0);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(c.connected());
  // The connection waits in the listener's queue, so it can still be accepted after the client has
  // closed it.
  const int conn = server.acceptOne();
  if (conn >= 0) ::close(conn);
}

// A peer that stops taking data makes a large send fail instead of reporting a
// partial send as success; a peer that reads gets every byte.
TEST(TcpClientComm, PartialSendIsContinuedOrReported) {
  std::vector<unsigned char> big(32 * 1024 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 13);
  LocalListener server;
  {
    TcpClientComm c;
    ASSERT_EQ(c.openComm("127.0.0.1", server.port, 1000), QZV_OK);
    const int conn = server.acceptOne();
    // The server has accepted but does not read, so the socket buffers fill up and the time limit
    // of 50 ends the send.
    EXPECT_FALSE(c.write(big.data(), static_cast<unsigned int>(big.size()), 50));
    ::close(conn);
  }
  TcpClientComm c;
  ASSERT_EQ(c.openComm("127.0.0.1", server.port, 1000), QZV_OK);
  const int conn = server.acceptOne();
  ASSERT_GE(conn, 0);
  std::size_t seen = 0;
  bool same = true;
  std::thread reader([&] {
    std::vector<unsigned char> buf(65536);
    while (seen < big.size()) {
      pollfd p{conn, POLLIN, 0};
      // Five seconds without data end the reader, so a failed send cannot block the join.
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(conn, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      // Each piece is compared in place at its offset in the stream, which avoids a second copy of
      // 32 MiB.
      if (std::memcmp(buf.data(), big.data() + seen, static_cast<std::size_t>(n)) != 0) same = false;
      seen += static_cast<std::size_t>(n);
    }
  });
  EXPECT_TRUE(c.write(big.data(), static_cast<unsigned int>(big.size()), 20000));
  reader.join();
  // Both checks are needed: the flag speaks only for the bytes that came, and the count shows that
  // none are missing.
  EXPECT_EQ(seen, big.size());
  EXPECT_TRUE(same);
  ::close(conn);
}
