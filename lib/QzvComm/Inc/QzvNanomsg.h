#pragma once
// One nanomsg socket attached to exactly one endpoint ("ipc://..." or
// "tcp://address:port"), opened as publisher, subscriber, requester,
// replier, surveyor or respondent. Every transfer is guarded by the
// initialised flag; a receive can tell a time-out from other failures. A bound
// IPC path is checked first and its socket made owner-only (QzvIpcPath.h).
#include <cstdint>
#include <string>

#include "QzvStatus.h"

namespace qzv {

class QzvNanomsg {
public:
  enum Kind : std::int32_t { None = 0, Subscriber = 1, Publisher = 2, Requester = 3, Replier = 4, Respondent = 5, Surveyor = 6 };

  explicit QzvNanomsg(char const* endpoint);
  explicit QzvNanomsg(std::string const& endpoint);
  virtual ~QzvNanomsg();
  QzvNanomsg(QzvNanomsg const&) = delete;
  QzvNanomsg& operator=(QzvNanomsg const&) = delete;

  virtual QzvSt uninit();

  QzvSt initPublisher();
  QzvSt initSubscriber(unsigned int recvTimeoutMs);
  QzvSt initRequester(unsigned int recvTimeoutMs);
  QzvSt initReplyer(unsigned int recvTimeoutMs);
  QzvSt initSurveyor(unsigned int recvTimeoutMs);
  QzvSt initRespondent(unsigned int recvTimeoutMs);

  QzvSt setSendBuffer(unsigned int bytes);
  QzvSt setRecvBuffer(unsigned int bytes);
  QzvSt setRecvMaxSize(int bytes);
  QzvSt setNoDelay();
  QzvSt setRecvTimeout(unsigned int ms);

  QzvSt send(void const* data, unsigned int size, int flags);
  QzvSt recvWrapper(void* buffer, unsigned int size, int flags, int* received, bool* timedOut);
  QzvSt recv(void* buffer, unsigned int size, int flags);
  QzvSt recv(void* buffer, unsigned int* size, int flags);
  QzvSt recvAllocate(void** buffer, unsigned int* size, int flags, bool* timedOut);
  void* allocateMsg(unsigned int size);
  QzvSt freeAllocate(void* buffer);
  bool ifTimeout();

  bool isInitialized() const { return m_initialized; }
  std::string const& endpoint() const { return m_endpoint; }
  std::int32_t kind() const { return m_kind; }
  std::int32_t socket() const { return m_socket; }
  unsigned int recvTimeout() const { return m_recvTimeoutMs; }

protected:
  std::int32_t m_socket = -1;
  std::int32_t m_kind = None;
  std::string m_endpoint;
  std::int32_t m_endpointId = -1;
  bool m_initialized = false;
  unsigned int m_recvTimeoutMs = 0;

private:
  QzvSt openSocket(int protocol);
  QzvSt bindSocket();
  QzvSt setIntOption(int level, int option, int value);
  void closeSocket();
  bool m_socketOpen = false;
};

}  // namespace qzv
