/*
 * Runs a line-based TCP client on an asio io_context and reconnects by itself when the link fails.
 * Senders on other threads put text into a bounded lock-free ring with asyncSend, and a periodic
 * timer on the loop takes at most one entry per period and writes it to the socket. Incoming bytes
 * collect in m_recvBuffer until a line feed completes a line, which goes to the callback on the
 * loop. Connect, read and write failures lead back to connect() through a retry timer, and every
 * connect() empties the send ring and the receive buffer. init must come before any text can go
 * out.
 */
#include "AsyncClientBase.h"

#include <chrono>
#include <cstring>

namespace qzv {

AsyncClientBase::AsyncClientBase() {
  // A slot's sequence number says whose turn it is: pos means free for the sender at position pos,
  // pos + 1 means filled. With 8 slots, say, slot 0 goes 0 (free), 1 (filled), 8 (free for
  // position 8 on the next lap).
  for (std::size_t i = 0; i < k_sendQueueCapacity; ++i) m_queue[i].seq.store(i, std::memory_order_relaxed);
  m_recvBuffer.reserve(k_maxLineBytes);
}

AsyncClientBase::~AsyncClientBase() {
  if (m_connected.load()) (void)disconnect();  // closes the socket; handlers still queued see it closed
  if (m_socket) closeSocket();
}

QzvSt AsyncClientBase::init(const std::shared_ptr<asio::io_context>& ioContext, const std::string& host, int port,
                            const std::string& localAddress, RecvCallback callback) {
  if (!ioContext) return _QZV_ERROR(QZV_FAULT, "ioContext pointer is not initialized");
  m_io = ioContext;
  m_socket = std::make_shared<asio::ip::tcp::socket>(*m_io);
  m_resolver = std::make_shared<asio::ip::tcp::resolver>(*m_io);
  m_host = host;
  m_port = port;
  m_localAddress = localAddress;
  m_timer = std::make_unique<asio::steady_timer>(*m_io);
  m_retryTimer = std::make_unique<asio::steady_timer>(*m_io);
  _QZV_ASSERT(nullptr != m_timer);
  m_callback = std::move(callback);
  // Starts the one publish timer chain before the first connection exists; publishData keeps
  // re-arming it and idles until m_connected is set.
  armPublish(true);
  const QzvSt st = connect();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// QZV_OK means queued, not sent: connect() discards what is still waiting in the ring. Text over
// k_maxSendBytes is refused before a position is claimed, so it uses up no slot.
QzvSt AsyncClientBase::asyncSend(std::string_view text) {
  if (text.size() > k_maxSendBytes) {
    ++m_refusedSends;
    return QZV_FAULT;
  }
  std::size_t pos = m_enqueuePos.load(std::memory_order_relaxed);
  for (;;) {
    SendSlot& slot = m_queue[pos % k_sendQueueCapacity];
    const std::size_t seq = slot.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
    if (diff == 0) {
      // Claiming the position comes first and makes the slot exclusive to this sender. A failed
      // exchange loads the current position into pos, and the loop tries again with it.
      if (m_enqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        std::memcpy(slot.text.data(), text.data(), text.size());
        slot.length = text.size();
        // The release store publishes text and length together; popSend's acquire load must see it
        // before reading either.
        slot.seq.store(pos + 1, std::memory_order_release);
        return QZV_OK;
      }
    } else if (diff < 0) {
      // The slot still carries the number of the previous lap, so its text has not been taken yet.
      ++m_refusedSends;  // full
      return QZV_FAULT;
    } else {
      // Another sender has already claimed this position, so start again from the current one.
      pos = m_enqueuePos.load(std::memory_order_relaxed);
    }
  }
}

// The only consumer side of the ring. m_dequeuePos needs no exchange because a single caller at a
// time takes entries; calling this from a second thread at the same time would break that. The
// text is copied out before the slot is released, since a sender may overwrite it right after.
bool AsyncClientBase::popSend() {
  SendSlot& slot = m_queue[m_dequeuePos % k_sendQueueCapacity];
  if (slot.seq.load(std::memory_order_acquire) != m_dequeuePos + 1) return false;
  std::memcpy(m_sending.data(), slot.text.data(), slot.length);
  m_sendingLength = slot.length;
  slot.seq.store(m_dequeuePos + k_sendQueueCapacity, std::memory_order_release);
  ++m_dequeuePos;
  return true;
}

void AsyncClientBase::clearSendQueue() {
  while (popSend()) {
  }
  m_sendingLength = 0;
}

void AsyncClientBase::scheduleReconnect() {
  // A timer, not a sleep: the loop keeps serving while the second passes.
  m_retryTimer->expires_after(std::chrono::milliseconds(k_reconnectMs));
  m_retryTimer->async_wait([this](const std::error_code& ec) {
    if (!ec) (void)connect();
  });
}

// QZV_OK says that an attempt is under way or a retry is scheduled, not that the link is up. This
// is why init succeeds while the host cannot be reached.
QzvSt AsyncClientBase::connect() {
  std::error_code ec;
  m_endpoints = m_resolver->resolve(m_host, std::to_string(m_port), ec);
  if (!ec) {
    if (!m_socket) m_socket = std::make_shared<asio::ip::tcp::socket>(*m_io);
    // The socket is opened here rather than left to async_connect, because setting no_delay and
    // binding a local address both need an open socket.
    if (!m_socket->is_open()) {
      const auto& first = *m_endpoints.begin();
      m_socket->open(first.endpoint().protocol(), ec);
    }
  }
  if (!ec) m_socket->set_option(asio::ip::tcp::no_delay(true), ec);
  if (!ec && !m_localAddress.empty()) {
    const asio::ip::address local = asio::ip::make_address(m_localAddress, ec);
    // Port 0 lets the system choose the local port; only the local address is fixed.
    if (!ec) m_socket->bind(asio::ip::tcp::endpoint(local, 0), ec);
  }
  // Text queued during an outage is dropped here instead of reaching the peer late, and half a
  // line from the old connection cannot be joined to the new stream. Text queued after this point
  // waits for the connection.
  clearSendQueue();
  m_recvBuffer.clear();
  m_discarding = false;
  if (ec || m_endpoints.empty()) {
    // Treated like a failed attempt: closed, retried a second later.
    (void)disconnect();
    scheduleReconnect();
    return QZV_OK;
  }
  m_socket->async_connect(m_endpoints.begin()->endpoint(),
                          [this](const std::error_code& e) { connectHandler(e); });
  return QZV_OK;
}

void AsyncClientBase::connectHandler(const std::error_code& ec) {
  if (ec) {
    // disconnect() has reset m_socket, so the abort was requested and no retry follows.
    if (ec == asio::error::operation_aborted && !m_socket) return;  // closed by the owner
    (void)disconnect();
    scheduleReconnect();
    return;
  }
  _QZV_INFO("client connected");
  std::error_code ignored;
  m_socket->set_option(asio::ip::tcp::no_delay(true), ignored);
  m_connected = true;
  if (triggerRecv() != QZV_OK) _QZV_ERROR(QZV_FAULT, "cannot start reading from {:s}:{:d}", m_host, m_port);
}

QzvSt AsyncClientBase::triggerRecv() {
  if (!m_connected.load() || !m_socket) {
    return _QZV_ERROR(QZV_FAULT, "Failed to read packet body: socket not connected");
  }
  // The handler keeps its own reference, so the socket object outlives a disconnect() that resets
  // m_socket while the read is pending.
  auto socket = m_socket;
  asio::async_read_until(*socket, asio::dynamic_buffer(m_recvBuffer, k_maxLineBytes), '\n',
                         [this, socket](const std::error_code& ec, std::size_t n) { recvCallback(ec, n); });
  return QZV_OK;
}

void AsyncClientBase::recvCallback(const std::error_code& ec, std::size_t bytes) {
  m_recvCapacity = m_recvBuffer.capacity();
  if (ec == asio::error::not_found) {
    // The bound is full without a line feed: the line is dropped up to its line feed.
    if (!m_discarding) {
      ++m_droppedLines;
      std::uint32_t held = 0;
      if (m_dropReport.due(&held)) {
        _QZV_WARNING("line from {:s}:{:d} longer than {:d} bytes dropped ({:d} more since the last report)", m_host,
                     m_port, k_maxLineBytes, held);
      }
    }
    m_discarding = true;
    m_recvBuffer.clear();
    (void)triggerRecv();
    return;
  }
  if (ec) {
    // disconnect() clears m_connected before closing, which tells a requested close from a broken
    // link; the latter is retried.
    if (ec == asio::error::operation_aborted && !m_connected.load()) return;  // closed by the owner
    (void)disconnect();
    scheduleReconnect();
    return;
  }
  // One call per complete line; what follows the line waits for the next read.
  if (m_discarding) {
    m_discarding = false;  // the tail of an overlong line
  } else {
    // bytes counts up to and including the line feed, and the buffer may hold more. For "ab\ncd"
    // it is 3: the callback gets "ab\n", and "cd" stays as the start of the next line.
    std::string line = m_recvBuffer.substr(0, bytes);
    if (m_callback) m_callback(line);
  }
  m_recvBuffer.erase(0, bytes);
  (void)triggerRecv();  // fails only when the callback's owner disconnected meanwhile
}

// Does not schedule a retry itself; handlers that want one call scheduleReconnect afterwards.
// Calling it without a socket does nothing.
QzvSt AsyncClientBase::disconnect() {
  if (m_socket) {
    m_connected = false;
    closeSocket();
    m_socket.reset();
    _QZV_INFO("client closed");
  }
  return QZV_OK;
}

// Needs a non-null m_socket. A socket that was opened but not connected gives not_connected on
// shutdown, which is normal and not reported.
void AsyncClientBase::closeSocket() {
  std::error_code ec;
  if (!m_socket->is_open()) return;
  m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  if (ec && ec != asio::error::not_connected) _QZV_WARNING("Socket shutdown error: {}", ec.message());
  m_socket->cancel(ec);
  m_socket->close(ec);
  if (ec) _QZV_WARNING("Socket close error: {}", ec.message());
}

// With fromNow false the next expiry is counted from the previous one, so the time a write takes
// does not stretch the period. After idling or a failure it counts from now, which avoids a burst
// of overdue expiries.
void AsyncClientBase::armPublish(bool fromNow) {
  if (fromNow) {
    m_timer->expires_after(std::chrono::microseconds(k_publishPeriodUs));
  } else {
    m_timer->expires_at(m_timer->expiry() + std::chrono::microseconds(k_publishPeriodUs));
  }
  m_timer->async_wait([this](const std::error_code& ec) {
    if (!ec) publishData();
  });
}

void AsyncClientBase::publishData() {
  // popSend is tested last, so nothing leaves the ring while there is no connection to take it.
  if (!m_connected.load() || !m_socket || !popSend()) {
    armPublish(true);
    return;
  }
  auto socket = m_socket;
  // The timer is re-armed only when the write completes, so two writes do not overlap and
  // m_sending is not refilled by the next publish while in use.
  asio::async_write(*socket, asio::buffer(m_sending.data(), m_sendingLength),
                    [this, socket](const std::error_code& ec, std::size_t) {
    // After a failure the read side notices the broken connection and reconnects.
    armPublish(static_cast<bool>(ec));
  });
}

}  // namespace qzv
