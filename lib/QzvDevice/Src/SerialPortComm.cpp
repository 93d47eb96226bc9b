/*
 * Drives a serial port through termios as a raw byte channel, without line editing or character
 * translation. openComm checks its arguments, opens the device and applies what buildSettings
 * returns; the write, read, wait and flush calls then share the descriptor in m_fd, where -1 means
 * closed. When a step after the open fails, closeComm releases the descriptor again, and the
 * destructor closes one that is still held.
 */
#include "SerialPortComm.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "FdIo.h"

namespace qzv {

SerialPortComm::~SerialPortComm() { closeComm(); }

unsigned SerialPortComm::speedFor(int baudrate) {
  switch (baudrate) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // 9600 has no case of its own: it shares this branch with the rates that are not listed.
    default: return B9600;
  }
}

// VTIME counts tenths of a second in one byte, so the timeout is rounded up and capped at 255: 100
// ms gives 1, 101 ms gives 2, 30000 ms gives 255. Rounding down would turn 50 ms into 0, which
// termios takes as no timer at all.
unsigned char SerialPortComm::vtimeFor(int readTimeoutMs) {
  if (readTimeoutMs > 25500) return 255;
  int t = readTimeoutMs / 100;
  if (readTimeoutMs % 100 != 0) ++t;
  return static_cast<unsigned char>(t);
}

termios SerialPortComm::buildSettings(int baudrate, char parity, int dataBits, int stopBits, int readTimeoutMs,
                                      int minChars) {
  // Starts with all flags zero, so nothing is inherited from the port's earlier settings.
  termios tio{};
  const speed_t speed = speedFor(baudrate);
  switch (dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  // CREAD enables the receiver; CLOCAL ignores the modem control lines, so a device without
  // carrier detect still works.
  tio.c_cflag |= CREAD | CLOCAL;
  if (stopBits != 1) tio.c_cflag |= CSTOPB;
  if (parity == 'N') {
    tio.c_cflag &= ~PARENB;
  } else if (parity == 'E') {
    tio.c_cflag |= PARENB;
    tio.c_cflag &= ~PARODD;
    tio.c_iflag |= INPCK;
  } else {
    // Any parity letter other than 'N' and 'E' selects odd parity.
    tio.c_cflag |= PARENB | PARODD;
    tio.c_iflag |= INPCK;
  }
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | IGNBRK | BRKINT | ICRNL | INLCR | IGNCR);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
  if (readTimeoutMs == 0) {
    // With VMIN and VTIME both 0 a read returns at once with whatever has arrived, matching the
    // O_NONBLOCK that openComm sets for the same timeout.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
  } else {
    // If minChars is 0, VTIME limits the whole wait for data. If it is above 0, the timer starts
    // only after the first byte, so a read can block until that byte comes.
    tio.c_cc[VMIN] = static_cast<cc_t>(minChars & 0xFF);
    tio.c_cc[VTIME] = vtimeFor(readTimeoutMs);
  }
  (void)cfsetispeed(&tio, speed);  // a constant of speedFor: always accepted
  (void)cfsetospeed(&tio, speed);
  return tio;
}


QzvSt SerialPortComm::openComm(const std::string& port, int baudrate, char parity, int dataBits, int stopBits,
                               int readTimeoutMs, int minChars) {
  if (baudrate <= 0) return _QZV_ERROR(QZV_FAULT, "Invalid comm baudrate.");
  m_baudrate = baudrate;
  if (readTimeoutMs < 0 || minChars < 0) return QZV_FAULT;
  if (port.empty()) return _QZV_ERROR(QZV_FAULT, "Serial port not identified.");
  m_port = port;
  // A port opened twice would leak the first descriptor and keep the device busy.
  closeComm();

  // O_NOCTTY keeps the port from becoming the controlling terminal of the process, and O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  int flags = O_RDWR | O_NOCTTY | O_EXCL | O_CLOEXEC;
  if (readTimeoutMs == 0) flags |= O_NONBLOCK;
  m_fd = ::open(port.c_str(), flags);
  if (m_fd < 0) {
    m_fd = -1;
    return _QZV_ERROR(QZV_FAULT, "Serial could not be established.");
  }

  termios tio = buildSettings(baudrate, parity, dataBits, stopBits, readTimeoutMs, minChars);
  const speed_t speed = speedFor(baudrate);
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) {
    closeComm();
    return QZV_FAULT;
  }
  (void)tcflush(m_fd, TCIOFLUSH);  // stale bytes only; a failure leaves nothing worse
  if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
    closeComm();
    return QZV_FAULT;
  }
  // Set only after the settings are applied; resetComm relies on this flag, while the transfer
  // calls test m_fd.
  m_open = true;
  return QZV_OK;
}

void SerialPortComm::closeComm() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_open = false;
}

// Drops pending bytes in both directions and writes the current settings back, then waits 100 ms.
// The descriptor stays the same, and a closed port counts as success.
QzvSt SerialPortComm::resetComm() {
  if (!m_open) return QZV_OK;
  termios tio{};
  if (tcgetattr(m_fd, &tio) != 0) return _QZV_ERROR(QZV_FAULT, "Serial config structure error.");
  (void)tcflush(m_fd, TCIOFLUSH);  // see openComm
  if (tcsetattr(m_fd, TCSANOW, &tio) != 0) return _QZV_ERROR(QZV_FAULT, "The tty structure error.");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return QZV_OK;
}

QzvSt SerialPortComm::writeBuffer(const unsigned char* data, int length, int timeoutMs) const {
  if (m_fd < 0 || data == nullptr || length < 0) return _QZV_ERROR(QZV_FAULT, "Write buffer error.");
  std::size_t done = 0;
  // writeAll gets the single write as a lambda and reports its progress in done, which the timeout
  // message prints next to the requested length.
  const auto end = fdio::writeAll(
      m_fd, data, static_cast<std::size_t>(length), timeoutMs,
      [this](const unsigned char* from, std::size_t n) { return ::write(m_fd, from, n); }, &done);
  if (end == fdio::WriteEnd::Failed) return _QZV_ERROR(QZV_FAULT, "Write buffer error.");
  if (end == fdio::WriteEnd::TimedOut) {
    return _QZV_ERROR(QZV_FAULT, "Write buffer error. {:d} of {:d} bytes written", done, length);
  }
  return QZV_OK;
}

// length is the buffer size on entry and the number of bytes read on return. It can be 0 with
// QZV_OK when the VTIME timer runs out, so callers must look at it as well as at the status.
QzvSt SerialPortComm::readBuffer(int& length, unsigned char* data) {
  if (m_fd < 0 || data == nullptr || length < 0) {
    length = 0;
    return _QZV_ERROR(QZV_FAULT, "Read buffer error.");
  }
  const ssize_t n = ::read(m_fd, data, static_cast<size_t>(length));
  if (n < 0) {
    length = 0;
    return _QZV_ERROR(QZV_FAULT, "Read buffer error.");
  }
  length = static_cast<int>(n);
  return QZV_OK;
}

QzvSt SerialPortComm::readSelect(int timeoutMs) {
  if (timeoutMs < 0) return _QZV_ERROR(QZV_FAULT, "Read timeVal is out of range.");
  if (m_fd < 0) return QZV_FAULT;
  if (fdio::waitReady(m_fd, false, timeoutMs)) return QZV_OK;
  _QZV_INFO("readSelect failed! errno={:d}\n", errno);
  return QZV_FAULT;
}

void SerialPortComm::flushInput() {
  if (m_fd < 0) return;
  (void)tcflush(m_fd, TCIFLUSH);  // what the kernel holds
}

}  // namespace qzv
