#pragma once
// A non-blocking TCP client socket (IPv4). Synchronous and used by one thread at
// a time: write a request, wait for readability with a time-out, read what has
// arrived. No automatic reconnection.
#include <string>

#include "QzvStatus.h"

namespace qzv {

class TcpClientComm {
public:
  TcpClientComm() = default;
  ~TcpClientComm();
  TcpClientComm(const TcpClientComm&) = delete;
  TcpClientComm& operator=(const TcpClientComm&) = delete;

  // Creates the socket and connects within the connect time-out. A channel that
  // holds a socket already closes it first, so a reopen always starts afresh.
  QzvSt openComm(const std::string& address, int port, int connectTimeoutMs);
  // Connects the socket created by openComm (QZV_OK when connected already).
  QzvSt connect();
  // Sends the whole buffer, waiting for the socket to take more within the
  // write time-out; false unless every byte was sent.
  bool write(const unsigned char* data, unsigned int length, int timeoutMs = 100);
  // One receive of at most length bytes; length receives the count (0: the peer
  // closed the connection).
  bool read(unsigned int& length, unsigned char* data);
  // True when the socket is readable within the time-out.
  bool readSelect(int timeoutMs);
  void closeComm();

  bool connected() const { return m_connected; }
  int socket() const { return m_socket; }
  const std::string& address() const { return m_address; }
  int port() const { return m_port; }
  int connectTimeout() const { return m_connectTimeoutMs; }

private:
  std::string m_address;
  int m_port = 502;
  bool m_connected = false;
  int m_socket = -1;
  int m_connectTimeoutMs = 1000;
};

}  // namespace qzv
