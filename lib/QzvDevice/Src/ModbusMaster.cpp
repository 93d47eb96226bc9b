#include "ModbusMaster.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <unistd.h>

#include "FdIo.h"

namespace qzv {

namespace {
void logBytes(const char* what, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) _QZV_INFO("{:s}[{:d}] = 0x{:02X}", what, i, static_cast<unsigned>(data[i]));
}
}  // namespace

void ModbusMasterBase::setFloatToReg_badc(float value, unsigned short* regs) const {
  if (regs == nullptr) return;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  regs[0] = static_cast<unsigned short>(bits & 0xFFFF);
  regs[1] = static_cast<unsigned short>(bits >> 16);
}

float ModbusMasterBase::getFloatFromReg_badc(const unsigned short* regs) const {
  if (regs == nullptr) return 0.0f;
  const std::uint32_t bits = (static_cast<std::uint32_t>(regs[1]) << 16) | regs[0];
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

QzvSt ModbusMasterBase::openComm(const std::string& /*port*/, int /*baudrate*/, char /*parity*/, int /*dataBits*/,
                                 int /*stopBits*/) {
  return QZV_FAULT;  // not this master's kind of channel
}

QzvSt ModbusMasterBase::openComm(const std::string& /*address*/, int /*port*/) { return QZV_FAULT; }

bool ModbusMasterBase::readPending(std::uint8_t* buf, std::size_t cap, std::size_t* have) {
  for (int i = 0; i < 64 && *have < cap && inputPending(); ++i) {  // bounded: a babbling line cannot hold us
    std::size_t got = 0;
    if (!readSome(buf + *have, cap - *have, &got)) return false;
    if (m_debug) logBytes("recv", buf + *have, got);
    *have += got;
  }
  return true;
}

ModbusMasterBase::LateReply ModbusMasterBase::waitOutLateReply(std::chrono::steady_clock::time_point until) {
  const auto end = std::min(until, m_lateReplyUntil);
  std::uint8_t scrap[2 * k_modbusMaxFrame];
  std::size_t have = 0;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(static_cast<int>(left.count()))) break;
    if (!readPending(scrap, sizeof scrap, &have)) return LateReply::Failed;
    // The answer is there once a whole frame is; what came with it goes too.
    const std::size_t need = replyLength(scrap, have);
    if ((need != 0 && have >= need) || have >= sizeof scrap) {
      m_lateReplyOwed = false;
      return LateReply::Free;
    }
  }
  if (std::chrono::steady_clock::now() < m_lateReplyUntil) return LateReply::Owed;
  m_lateReplyOwed = false;  // it never came: the request was lost
  return LateReply::Free;
}

QzvSt ModbusMasterBase::transact(std::uint8_t slave, std::uint8_t code, std::uint32_t start, std::uint32_t quantity,
                                 const void* data, bool* bitsOut, unsigned short* regsOut) {
  if (!m_open) return QZV_FAULT;
  std::uint8_t request[k_modbusMaxFrame] = {};
  const std::size_t len = buildRequest(slave, code, start, quantity, data, request);
  if (len == 0) return QZV_FAULT;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(replyWaitMs());
  // A request that timed out may still be answered: a request sent now would be
  // answered after it, and its answer could be taken for this one's.
  if (m_lateReplyOwed) {
    const LateReply late = waitOutLateReply(deadline);
    if (late == LateReply::Failed) {
      if (m_readFailReport.due()) return _QZV_ERROR(QZV_FAULT, "Read failed!\n");
      return QZV_FAULT;
    }
    // A request goes out only with time enough left for its answer: one sent at the
    // end of the wait would be carried out by the slave yet reported as failed, and
    // would leave the line owing again. The line is free for the next transaction.
    if (late == LateReply::Owed ||
        deadline - std::chrono::steady_clock::now() < std::chrono::milliseconds(k_minReplyWaitMs)) {
      return QZV_FAULT;
    }
  }
  // Bytes that arrived since the last transaction (a reply that came too late,
  // or came twice) would otherwise be taken for this request's reply.
  drainInput();
  if (m_debug) logBytes("send", request, len);
  if (!writeFrame(request, len)) {
    if (m_writeFailReport.due()) return _QZV_ERROR(QZV_FAULT, "Write failed!\n");
    return QZV_FAULT;
  }

  std::uint8_t reply[2 * k_modbusMaxFrame] = {};
  std::size_t have = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!waitReadable(left.count() > 0 ? static_cast<int>(left.count()) : 0)) {
      if (untaggedReplies()) {  // its answer may still come: the next request waits it out
        m_lateReplyOwed = true;
        m_lateReplyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_lateReplyWaitMs);
      }
      return QZV_FAULT;
    }
    std::size_t got = 0;
    if (!readSome(reply + have, sizeof reply - have, &got)) {
      if (m_readFailReport.due()) return _QZV_ERROR(QZV_FAULT, "Read failed!\n");
      return QZV_FAULT;
    }
    if (m_debug) logBytes("recv", reply + have, got);
    have += got;
    for (;;) {
      const std::size_t need = replyLength(reply, have);
      if (need == 0 || have < need) break;
      if (need > k_modbusMaxFrame) return QZV_FAULT;
      if (foreignReply(reply, request)) {
        std::memmove(reply, reply + need, have - need);
        have -= need;
        continue;
      }
      if (untaggedReplies()) {
        // A frame followed by more answers an earlier request: the slave answers in
        // order, so only the last frame can be this request's.
        if (have == need && !readPending(reply, sizeof reply, &have)) {
          if (m_readFailReport.due()) return _QZV_ERROR(QZV_FAULT, "Read failed!\n");
          return QZV_FAULT;
        }
        if (have > need) {
          std::memmove(reply, reply + need, have - need);
          have -= need;
          continue;
        }
      }
      return parseReply(reply, need, request, bitsOut, regsOut) ? QZV_OK : QZV_FAULT;
    }
    if (have >= sizeof reply) return QZV_FAULT;
  }
}

QzvSt ModbusMasterBase::readCoils(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity, bool* out) {
  return transact(slave, 1, start, quantity, nullptr, out, nullptr);
}
QzvSt ModbusMasterBase::readDiscreteInputs(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity, bool* out) {
  return transact(slave, 2, start, quantity, nullptr, out, nullptr);
}
QzvSt ModbusMasterBase::readHoldingRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity,
                                             unsigned short* out) {
  return transact(slave, 3, start, quantity, nullptr, nullptr, out);
}
QzvSt ModbusMasterBase::readInputRegisters(std::uint8_t slave, std::uint16_t start, std::uint8_t quantity,
                                           unsigned short* out) {
  return transact(slave, 4, start, quantity, nullptr, nullptr, out);
}
QzvSt ModbusMasterBase::writeSingleCoil(std::uint8_t slave, std::uint16_t address, bool value) {
  return transact(slave, 5, address, 1, &value, nullptr, nullptr);
}
QzvSt ModbusMasterBase::writeSingleRegister(std::uint8_t slave, std::uint16_t address, unsigned short value) {
  return transact(slave, 6, address, 1, &value, nullptr, nullptr);
}
QzvSt ModbusMasterBase::writeMultipleCoils(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity,
                                           const bool* values) {
  return transact(slave, 15, start, quantity, values, nullptr, nullptr);
}
QzvSt ModbusMasterBase::writeMultipleRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity,
                                               const unsigned short* values) {
  return transact(slave, 16, start, quantity, values, nullptr, nullptr);
}
QzvSt ModbusMasterBase::maskWriteRegister(std::uint8_t slave, std::uint16_t address, unsigned short andMask,
                                          unsigned short orMask) {
  const unsigned short masks[2] = {andMask, orMask};
  return transact(slave, 22, address, 1, masks, nullptr, nullptr);
}
QzvSt ModbusMasterBase::readWriteMultipleRegisters(std::uint8_t slave, std::uint16_t writeStart,
                                                   std::uint16_t writeQuantity, const unsigned short* writeValues,
                                                   std::uint16_t readStart, std::uint16_t readQuantity,
                                                   unsigned short* readValues) {
  static const unsigned short k_none = 0;
  const std::uint32_t start = readStart | (static_cast<std::uint32_t>(writeStart) << 16);
  const std::uint32_t quantity = readQuantity | (static_cast<std::uint32_t>(writeQuantity) << 16);
  return transact(slave, 23, start, quantity, writeValues != nullptr ? writeValues : &k_none, nullptr, readValues);
}

// ---- RTU ----

ModbusMasterRTU::~ModbusMasterRTU() { closeComm(); }

QzvSt ModbusMasterRTU::openComm(const std::string& port, int baudrate, char parity, int dataBits, int stopBits) {
  if (!m_serial) m_serial = std::make_unique<SerialPortComm>();
  const QzvSt st = m_serial->openComm(port, baudrate, parity, dataBits, stopBits, 0, 0);
  if (st != QZV_OK) {
    m_open = false;
    return _QZV_ERROR(st, "failed to open the serial port [{:s}]", port);
  }
  m_open = true;
  m_lateReplyOwed = false;  // a fresh line owes nothing
  return QZV_OK;
}

void ModbusMasterRTU::closeComm() {
  if (m_serial) m_serial->closeComm();
  m_open = false;
}

std::size_t ModbusMasterRTU::buildRequest(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                          std::uint32_t quantity, const void* data, std::uint8_t* out) {
  return CreateAccessSlaveCommand(slave, code, start, quantity, data, out);
}

bool ModbusMasterRTU::writeFrame(const std::uint8_t* frame, std::size_t len) {
  return m_serial && m_serial->writeBuffer(frame, static_cast<int>(len)) == QZV_OK;
}

bool ModbusMasterRTU::waitReadable(int ms) { return m_serial && m_serial->readSelect(ms) == QZV_OK; }

bool ModbusMasterRTU::inputPending() { return m_serial && m_serial->fd() >= 0 && fdio::waitReady(m_serial->fd(), false, 0); }

bool ModbusMasterRTU::readSome(std::uint8_t* buf, std::size_t cap, std::size_t* got) {
  int n = static_cast<int>(cap);
  if (!m_serial || m_serial->readBuffer(n, buf) != QZV_OK) return false;
  *got = static_cast<std::size_t>(n);
  return n > 0;  // readable but empty: the line hung up
}

void ModbusMasterRTU::drainInput() {
  if (!m_serial) return;
  m_serial->flushInput();
  std::uint8_t scrap[64];
  for (int i = 0; i < 64; ++i) {  // bounded: a babbling line cannot hold the caller
    const ssize_t n = ::read(m_serial->fd(), scrap, sizeof scrap);
    if (n <= 0) break;
  }
}

std::size_t ModbusMasterRTU::replyLength(const std::uint8_t* buf, std::size_t have) const {
  return ModbusRtuReplyLength(buf, have);
}

bool ModbusMasterRTU::foreignReply(const std::uint8_t* reply, const std::uint8_t* request) const {
  return reply[0] != request[0];
}

bool ModbusMasterRTU::parseReply(const std::uint8_t* reply, std::size_t len, const std::uint8_t* request,
                                 bool* bitsOut, unsigned short* regsOut) const {
  return ParsingSlaveRespondMessageNew(reply, len, request, bitsOut, regsOut);
}

// ---- TCP ----

ModbusMasterTCP::~ModbusMasterTCP() { closeComm(); }

QzvSt ModbusMasterTCP::openComm(const std::string& address, int port) {
  if (m_tcp) m_tcp->closeComm();
  m_tcp = std::make_unique<TcpClientComm>();
  const QzvSt st = m_tcp->openComm(address, port, m_responseTimeoutMs);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to connect to [{:s}:{:d}]", address, port);
  m_transaction = std::make_unique<ModbusTcpTransaction>();
  m_open = true;
  return QZV_OK;
}

void ModbusMasterTCP::closeComm() {
  if (m_tcp) m_tcp->closeComm();
  m_open = false;
}

std::size_t ModbusMasterTCP::buildRequest(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                          std::uint32_t quantity, const void* data, std::uint8_t* out) {
  if (!m_transaction) return 0;
  return CreateAccessServerCommand(m_transaction.get(), slave, code, start, quantity, data, out);
}

bool ModbusMasterTCP::writeFrame(const std::uint8_t* frame, std::size_t len) {
  return m_tcp && m_tcp->write(frame, static_cast<unsigned int>(len));
}

bool ModbusMasterTCP::waitReadable(int ms) { return m_tcp && m_tcp->readSelect(ms); }

bool ModbusMasterTCP::readSome(std::uint8_t* buf, std::size_t cap, std::size_t* got) {
  unsigned int n = static_cast<unsigned int>(cap);
  if (!m_tcp || !m_tcp->read(n, buf)) return false;
  *got = n;
  return n > 0;  // 0: the server closed the connection
}

void ModbusMasterTCP::drainInput() {
  if (!m_tcp) return;
  std::uint8_t scrap[256];
  for (int i = 0; i < 64 && m_tcp->readSelect(0); ++i) {
    unsigned int n = sizeof scrap;
    if (!m_tcp->read(n, scrap) || n == 0) break;
  }
}

std::size_t ModbusMasterTCP::replyLength(const std::uint8_t* buf, std::size_t have) const {
  return ModbusTcpFrameLength(buf, have);
}

bool ModbusMasterTCP::foreignReply(const std::uint8_t* reply, const std::uint8_t* request) const {
  return reply[0] != request[0] || reply[1] != request[1];
}

bool ModbusMasterTCP::parseReply(const std::uint8_t* reply, std::size_t len, const std::uint8_t* request,
                                 bool* bitsOut, unsigned short* regsOut) const {
  return ParsingServerRespondMessageNew(reply, len, request, bitsOut, regsOut);
}

// ---- factory ----

ModbusMasterFactory& ModbusMasterFactory::getInstance() {
  static ModbusMasterFactory instance;
  return instance;
}

std::unique_ptr<ModbusMasterBase> ModbusMasterFactory::createMaster(const std::string& typeName) const {
  if (typeName == "MODBUS_RTU") return std::make_unique<ModbusMasterRTU>();
  if (typeName == "MODBUS_TCP") return std::make_unique<ModbusMasterTCP>();
  _QZV_ERROR(QZV_FAULT, "Did not implement the device control interface for [{:s}]", typeName);
  return nullptr;
}

}  // namespace qzv
