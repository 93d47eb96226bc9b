/*
 * Carries bytes over one IPv4 TCP connection on a non-blocking socket, so that waiting is bounded
 * by explicit timeouts. openComm creates and configures the socket and ends in connect; write,
 * read and readSelect then use the same m_socket. A failed connect closes the socket, so another
 * attempt has to start from openComm.
 */
#include "TcpClientComm.h"

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FdIo.h"

namespace qzv {

TcpClientComm::~TcpClientComm() { closeComm(); }

QzvSt TcpClientComm::openComm(const std::string& address, int port, int connectTimeoutMs) {
  if (address.empty() || port <= 0 || connectTimeoutMs < 0) return QZV_FAULT;
  // A channel reopened while connected must not keep the old socket: it would
  // leak and the new socket would be used unconnected.
  closeComm();
  m_address = address;
  m_port = port;
  m_connectTimeoutMs = connectTimeoutMs;
  m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) {
    m_socket = -1;
    return QZV_FAULT;
  }
  const int fl = ::fcntl(m_socket, F_GETFL, 0);
  const int one = 1;
  const int tos = IPTOS_LOWDELAY;
  // Non-blocking mode must be set before connect, or ::connect could block far longer than
  // connectTimeoutMs. TCP_NODELAY sends small requests at once instead of collecting them.
  if (fl < 0 || ::fcntl(m_socket, F_SETFL, fl | O_NONBLOCK) < 0 ||
      ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      ::setsockopt(m_socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) {
    closeComm();
    return QZV_FAULT;
  }
  return connect();
}

QzvSt TcpClientComm::connect() {
  if (m_socket < 0) return QZV_FAULT;
  if (m_connected) return QZV_OK;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(m_port));
  // inet_pton accepts only a dotted IPv4 address; a host name ends in the failure path below.
  bool ok = ::inet_pton(AF_INET, m_address.c_str(), &addr.sin_addr) == 1;
  if (ok) {
    const int r = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r != 0) {
      ok = false;
      if (errno == EINPROGRESS) {
        // Writability only says that the attempt has ended, well or badly. SO_ERROR tells which: 0
        // means connected, while a refused connection leaves its error code there.
        if (fdio::waitReady(m_socket, true, m_connectTimeoutMs)) {
          int err = -1;
          socklen_t len = sizeof err;
          ok = ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
      }
    }
  }
  if (ok) {
    m_connected = true;
    _QZV_INFO("Client connected!\n");
    return QZV_OK;
  }
  ::close(m_socket);
  m_socket = -1;
  m_connected = false;
  _QZV_INFO("Cannot Connect the server!\n");
  return QZV_FAULT;
}

bool TcpClientComm::write(const unsigned char* data, unsigned int length, int timeoutMs) {
  if (data == nullptr || length == 0 || m_socket < 0 || !m_connected) return false;
  std::size_t done = 0;
  const auto end = fdio::writeAll(
      m_socket, data, length, timeoutMs,
      [this](const unsigned char* from, std::size_t n) { return ::send(m_socket, from, n, MSG_NOSIGNAL); }, &done);
  if (end != fdio::WriteEnd::Done) return false;  // failed, or the peer stopped taking data
  return true;
}

// Returns true with length 0 when the peer has closed its sending side, and m_connected stays set.
// With no data waiting, the non-blocking recv fails and the result is false, so wait with
// readSelect first.
bool TcpClientComm::read(unsigned int& length, unsigned char* data) {
  if (data == nullptr || length == 0 || m_socket < 0 || !m_connected) return false;
  ssize_t n;
  do {
    n = ::recv(m_socket, data, length, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  length = static_cast<unsigned int>(n);
  return true;
}

bool TcpClientComm::readSelect(int timeoutMs) {
  if (timeoutMs < 0) {
    _QZV_ERROR(QZV_FAULT, "Read timeVal is out of range.");
    return false;
  }
  if (m_socket < 0) return false;
  return fdio::waitReady(m_socket, false, timeoutMs);
}

void TcpClientComm::closeComm() {
  // Descriptor 0 is a valid socket when standard input was closed.
  if (m_socket >= 0) ::close(m_socket);
  m_socket = -1;
  m_connected = false;
}

}  // namespace qzv
