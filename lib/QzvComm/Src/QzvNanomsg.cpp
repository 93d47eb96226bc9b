/*
 * Opens a nanomsg socket in one of six roles, attaches it to the endpoint given at construction,
 * and moves messages through it. Publisher, replier and surveyor bind; subscriber, requester and
 * respondent connect. An init call opens the socket, binds or connects, raises m_initialized, and
 * only then sets integer options, because setIntOption() does nothing before that flag is up. The
 * receive methods meet in recvWrapper(), which separates time-outs from other errors.
 * m_initialized says whether transfers are allowed, while m_socketOpen says whether a descriptor
 * still has to be closed.
 */
#include "QzvNanomsg.h"

#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <nanomsg/reqrep.h>
#include <nanomsg/survey.h>
#include <nanomsg/tcp.h>

#include <cerrno>

#include "QzvIpcPath.h"

namespace qzv {

namespace {
std::string nnErr() { return nn_strerror(nn_errno()); }
}  // namespace

QzvNanomsg::QzvNanomsg(char const* endpoint) : m_endpoint(endpoint ? endpoint : "") {}
QzvNanomsg::QzvNanomsg(std::string const& endpoint) : m_endpoint(endpoint) {}

QzvNanomsg::~QzvNanomsg() {
  if (m_initialized) {
    if (nn_shutdown(m_socket, m_endpointId) != 0) {
      (void)_QzvErrorHandler(QZV_FAULT, __FILE__, "uninit", __LINE__, QZV_FAULT, "{:s}", nnErr());  // a destructor can only report
    } else {
      m_initialized = false;
    }
  }
  // The socket is released with the channel; it would otherwise stay open
  // (and keep an IPC address bound) for the life of the process.
  closeSocket();
}

void QzvNanomsg::closeSocket() {
  // The flag prevents a second nn_close() on the same number, which nanomsg may by then have given
  // to another socket.
  if (m_socketOpen) nn_close(m_socket);
  m_socketOpen = false;
}

// Detaches the endpoint but leaves the socket open; the destructor or the next init call closes
// it. Calling it again after success is harmless, and after a failed shutdown the flag stays up so
// the call can be repeated.
QzvSt QzvNanomsg::uninit() {
  if (!m_initialized) return QZV_OK;
  if (nn_shutdown(m_socket, m_endpointId) != 0) return _QZV_ERROR(QZV_FAULT, "{:s}", nnErr());
  m_initialized = false;
  return QZV_OK;
}

QzvSt QzvNanomsg::openSocket(int protocol) {
  // Re-opening a channel releases the socket of its earlier opening first.
  if (m_initialized) (void)uninit();  // reported inside; the socket is closed and reopened anyway
  // Cleared even if the shutdown failed, so that transfers are refused should the reopening below
  // fail.
  m_initialized = false;
  closeSocket();
  m_socket = nn_socket(AF_SP, protocol);
  if (m_socket < 0) return _QZV_ERROR(QZV_FAULT, "{:s}", nnErr());
  m_socketOpen = true;
  return QZV_OK;
}

// An IPC path is looked at before the bind (what another user left there is
// refused with its name and owner, never removed or followed) and its socket is
// made owner-only right after it (QzvIpcPath.h).
QzvSt QzvNanomsg::bindSocket() {
  std::string problem;
  // Each failure in this method closes the socket, so an init call that cannot bind leaves no
  // descriptor behind.
  if (!_IpcPrepareBind(m_endpoint, &problem)) {
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}", problem);
  }
  m_endpointId = nn_bind(m_socket, m_endpoint.c_str());
  if (m_endpointId < 0) {
    // The error text is fetched before closeSocket(), because nn_close() can change the error
    // number it is derived from. The other failure paths keep this order too.
    std::string err = nnErr();
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}: {:s}", m_endpoint, err);
  }
  if (!_IpcRestrictSocket(m_endpoint, &problem)) {
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}", problem);
  }
  return QZV_OK;
}

QzvSt QzvNanomsg::initPublisher() {
  if (openSocket(NN_PUB) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (bindSocket() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_kind = Publisher;
  m_initialized = true;
  _QZV_INFO("successfully init nanomsg publisher [{:s}]", m_endpoint);
  return QZV_OK;
}

QzvSt QzvNanomsg::initSubscriber(unsigned int recvTimeoutMs) {
  if (openSocket(NN_SUB) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_endpointId = nn_connect(m_socket, m_endpoint.c_str());
  if (m_endpointId < 0) {
    std::string err = nnErr();
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}", err);
  }
  // A SUB socket delivers nothing until it subscribes. The length of 0 makes the prefix match
  // every message, so no topic filtering takes place. This option takes raw bytes, hence the
  // direct call instead of setIntOption().
  if (nn_setsockopt(m_socket, NN_SUB, NN_SUB_SUBSCRIBE, "", 0) != 0) {
    std::string err = nnErr();
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}", err);
  }
  m_kind = Subscriber;
  // Must precede setRecvTimeout(): with the flag down, the option would be skipped and still
  // reported as QZV_OK.
  m_initialized = true;
  // With 0 the option is left alone, and nanomsg's default is to wait without limit.
  if (recvTimeoutMs != 0) {
    QzvSt st = setRecvTimeout(recvTimeoutMs);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  _QZV_INFO("successfully init nanomsg subscriber [{:s}]", m_endpoint);
  return QZV_OK;
}

QzvSt QzvNanomsg::initRequester(unsigned int recvTimeoutMs) {
  if (openSocket(NN_REQ) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_endpointId = nn_connect(m_socket, m_endpoint.c_str());
  if (m_endpointId < 0) {
    std::string err = nnErr();
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}", err);
  }
  m_kind = Requester;
  m_initialized = true;
  if (recvTimeoutMs != 0) {
    QzvSt st = setRecvTimeout(recvTimeoutMs);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  _QZV_INFO("successfully init nanomsg requester [{:s}]", m_endpoint);
  return QZV_OK;
}

QzvSt QzvNanomsg::initReplyer(unsigned int recvTimeoutMs) {
  if (openSocket(NN_REP) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // The replier owns the address and binds it; requesters connect to it.
  if (bindSocket() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_kind = Replier;
  m_initialized = true;
  if (recvTimeoutMs != 0) {
    QzvSt st = setRecvTimeout(recvTimeoutMs);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  _QZV_INFO("successfully init nanomsg replyer [{:s}]", m_endpoint);
  return QZV_OK;
}

QzvSt QzvNanomsg::initSurveyor(unsigned int recvTimeoutMs) {
  if (openSocket(NN_SURVEYOR) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (bindSocket() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_initialized = true;
  m_kind = Surveyor;
  // Surveyor and respondent turn off TCP's delaying of small packets, so that short questions and
  // answers leave at once.
  QzvSt st = setNoDelay();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Called for 0 as well, which setRecvTimeout() turns into an unlimited wait. A surveyor's
  // receive also ends with ETIMEDOUT when nanomsg's own survey deadline passes, whatever is set
  // here.
  st = setRecvTimeout(recvTimeoutMs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("successfully init nanomsg surveyor [{:s}]", m_endpoint);
  return QZV_OK;
}

QzvSt QzvNanomsg::initRespondent(unsigned int recvTimeoutMs) {
  if (openSocket(NN_RESPONDENT) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // nn_connect() does not wait for the peer: it can succeed before the surveyor is up, and nanomsg
  // keeps trying in the background.
  m_endpointId = nn_connect(m_socket, m_endpoint.c_str());
  if (m_endpointId < 0) {
    std::string err = nnErr();
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}", err);
  }
  m_initialized = true;
  m_kind = Respondent;
  QzvSt st = setNoDelay();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = setRecvTimeout(recvTimeoutMs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("successfully init nanomsg respondent [{:s}]", m_endpoint);
  return QZV_OK;
}

QzvSt QzvNanomsg::setIntOption(int level, int option, int value) {
  // A setting made before an init call is neither applied nor remembered, although QZV_OK is
  // returned; set options after opening.
  if (!m_initialized) return QZV_OK;
  if (nn_setsockopt(m_socket, level, option, &value, sizeof(value)) != 0) {
    std::string err = nnErr();
    // A refused option costs the channel its socket, so it has to be opened again with an init
    // call.
    closeSocket();
    return _QZV_ERROR(QZV_FAULT, "{:s}", err);
  }
  return QZV_OK;
}

QzvSt QzvNanomsg::setSendBuffer(unsigned int bytes) {
  return setIntOption(NN_SOL_SOCKET, NN_SNDBUF, static_cast<int>(bytes));
}

QzvSt QzvNanomsg::setRecvBuffer(unsigned int bytes) {
  return setIntOption(NN_SOL_SOCKET, NN_RCVBUF, static_cast<int>(bytes));
}

QzvSt QzvNanomsg::setRecvMaxSize(int bytes) { return setIntOption(NN_SOL_SOCKET, NN_RCVMAXSIZE, bytes); }

QzvSt QzvNanomsg::setNoDelay() { return setIntOption(NN_TCP, NN_TCP_NODELAY, 1); }

QzvSt QzvNanomsg::setRecvTimeout(unsigned int ms) {
  m_recvTimeoutMs = ms;
  // nanomsg takes -1 as "no limit", whereas 0 would mean not waiting at all. So 0 becomes -1, and
  // 250 stays 250 ms.
  return setIntOption(NN_SOL_SOCKET, NN_RCVTIMEO, ms == 0 ? -1 : static_cast<int>(ms));
}

QzvSt QzvNanomsg::send(void const* data, unsigned int size, int flags) {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "nanomsg hasn't been initialized");
  int n = nn_send(m_socket, data, size, flags);
  if (n == static_cast<int>(size)) return QZV_OK;
  if (n >= 0) return _QZV_ERROR(QZV_FAULT, "nanomsg send: got {:d} bytes, wanted {:d}\n", n, size);
  int err = nn_errno();
  // EAGAIN is the normal answer of a non-blocking send that cannot proceed now, so it gets no
  // extra warning; the caller still receives an error.
  if (err != EAGAIN) _QZV_WARNING("{:s}", nn_strerror(err));
  return _QZV_ERROR(QZV_FAULT, "{:s}", nn_strerror(err));
}

QzvSt QzvNanomsg::recvWrapper(void* buffer, unsigned int size, int flags, int* received, bool* timedOut) {
  // NN_MSG is the largest size_t. Passed through a 32-bit parameter it shrinks to 4294967295, so
  // it is recognised here and restored to full width; otherwise nanomsg would take it for an
  // ordinary buffer length.
  std::size_t len = size == static_cast<unsigned int>(NN_MSG) ? NN_MSG : size;
  int n = nn_recv(m_socket, buffer, len, flags);
  if (received) *received = n;
  // *timedOut is not written on success, so a caller that reads it afterwards has to preset it.
  if (n >= 0) return QZV_OK;
  int err = nn_errno();
  if (err == ETIMEDOUT) {
    // A caller that asked about time-outs gets the flag and no log entry, so a polling loop does
    // not fill the log.
    if (timedOut) {
      *timedOut = true;
      return QZV_FAULT;
    }
    return _QZV_ERROR(QZV_FAULT, "receive error [{:s}], sub timeout {:d} ms", nn_strerror(err), m_recvTimeoutMs);
  }
  if (timedOut) *timedOut = false;
  return _QZV_ERROR(QZV_FAULT, "receive error [{:s}]", nn_strerror(err));
}

QzvSt QzvNanomsg::recv(void* buffer, unsigned int size, int flags) {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "nanomsg hasn't been initialized");
  int n = 0;
  QzvSt st = recvWrapper(buffer, size, flags, &n, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // nn_recv() returns the full message length even if the buffer was shorter. With size 56, a
  // 60-byte message gives 60 and is refused, although its first 56 bytes are already in the
  // buffer.
  if (n != static_cast<int>(size)) return _QZV_ERROR(QZV_FAULT, "nanomsg recv: got {:d} bytes, wanted {:d}", n, size);
  return QZV_OK;
}

QzvSt QzvNanomsg::recv(void* buffer, unsigned int* size, int flags) {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "nanomsg hasn't been initialized");
  if (size == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input param");
  int n = 0;
  // *size goes in as the capacity and comes back as the message length. A result above the
  // capacity means the message was cut to fit, so the caller must compare the two before reading.
  QzvSt st = recvWrapper(buffer, *size, flags, &n, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *size = static_cast<unsigned int>(n);
  return QZV_OK;
}

QzvSt QzvNanomsg::recvAllocate(void** buffer, unsigned int* size, int flags, bool* timedOut) {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "nanomsg hasn't been initialized");
  if (buffer == nullptr || size == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input param");
  void* msg = nullptr;
  int n = 0;
  // With NN_MSG, nanomsg allocates the buffer and stores its address in msg. On success the caller
  // owns it and returns it through freeAllocate(); on failure *buffer and *size are untouched.
  QzvSt st = recvWrapper(&msg, static_cast<unsigned int>(NN_MSG), flags, &n, timedOut);
  if (st != QZV_OK) {
    if (timedOut && *timedOut) return QZV_FAULT;
    return _QZV_ERROR(st, "receive error [{:s}]", nnErr());
  }
  *buffer = msg;
  *size = static_cast<unsigned int>(n);
  return QZV_OK;
}

// The memory comes from nanomsg's own allocator, so release it with freeAllocate(), never with
// free() or delete. A null result has already been reported.
void* QzvNanomsg::allocateMsg(unsigned int size) {
  void* p = nn_allocmsg(size, 0);
  if (p == nullptr) _QZV_ERROR(QZV_FAULT, "nanomsg cannot allocate a message of {:d} bytes: {:s}", size, nnErr());
  return p;
}

QzvSt QzvNanomsg::freeAllocate(void* buffer) {
  if (buffer == nullptr) return QZV_OK;
  if (nn_freemsg(buffer) != 0) return _QZV_ERROR(QZV_FAULT, "nanomsg free resource failed");
  return QZV_OK;
}

// Looks at the calling thread's last error, so it means something only directly after a failed
// receive; a later failing call can replace the value.
bool QzvNanomsg::ifTimeout() { return nn_errno() == ETIMEDOUT; }

}  // namespace qzv
