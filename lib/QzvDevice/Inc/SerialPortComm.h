#pragma once
// A raw serial port (termios, no line discipline). Synchronous and used by one
// thread at a time: write a request, wait for readability with a time-out, read
// what has arrived.
#include <string>

#include <termios.h>

#include "QzvStatus.h"

namespace qzv {

class SerialPortComm {
public:
  SerialPortComm() = default;
  ~SerialPortComm();
  SerialPortComm(const SerialPortComm&) = delete;
  SerialPortComm& operator=(const SerialPortComm&) = delete;

  // Opens and sets up the port. A read time-out of 0 opens it non-blocking (a
  // read returns at once with what is there); otherwise VMIN is minChars and
  // VTIME the time-out in tenths of a second, rounded up. A port that is open
  // already is closed first.
  QzvSt openComm(const std::string& port, int baudrate, char parity, int dataBits, int stopBits, int readTimeoutMs,
                 int minChars);
  void closeComm();
  // Re-applies the port's current settings after flushing both queues.
  QzvSt resetComm();
  // Writes the whole buffer; a short write is continued while the port takes
  // bytes within the write time-out, and reported as a failure otherwise.
  QzvSt writeBuffer(const unsigned char* data, int length, int timeoutMs = 100) const;
  // One read of at most length bytes; length receives the count read.
  QzvSt readBuffer(int& length, unsigned char* data);
  // Waits until the port is readable or the time-out has passed.
  QzvSt readSelect(int timeoutMs);
  // Discards what the port has received but not yet read.
  void flushInput();

  bool isOpen() const { return m_open; }
  int fd() const { return m_fd; }
  int baudrate() const { return m_baudrate; }
  const std::string& portName() const { return m_port; }

  // The terminal settings openComm applies (built from zeros, the port's own
  // settings are not read).
  static termios buildSettings(int baudrate, char parity, int dataBits, int stopBits, int readTimeoutMs,
                               int minChars);
  // Terminal speed constant for a baud rate (9600 for any rate not supported).
  static unsigned speedFor(int baudrate);
  // VTIME for a read time-out in ms (tenths of a second, rounded up, at most 255).
  static unsigned char vtimeFor(int readTimeoutMs);

private:
  std::string m_port;
  int m_fd = -1;
  int m_baudrate = 0;
  bool m_open = false;
};

}  // namespace qzv
