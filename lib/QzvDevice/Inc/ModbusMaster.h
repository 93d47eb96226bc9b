#pragma once
// Modbus masters: one abstract master and its RTU (serial port) and TCP
// implementations, obtained by type name from ModbusMasterFactory. Every request
// is one blocking transaction bounded by the wait for the reply (100 ms, or the
// TCP master's response time-out once one is set). A master
// owns its channel, has no thread or lock of its own and is used by one thread.
//
// An RTU reply carries nothing that names its request, so the RTU master keeps
// the line in step itself: after a request timed out, the transactions after it
// wait out that request's late answer (until it comes, at most
// k_lateReplyWaitMs after the time-out) and drop it before they send; and of
// several frames that have arrived, only the last one can answer the request
// just sent (a slave answers in order), so the frames before it are dropped.
// The wait-out is part of a transaction's one reply wait: a transaction whose
// wait ran out while the line still owed an answer, or that has less than
// k_minReplyWaitMs of it left, fails without sending.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ModbusCodec.h"
#include "RepeatLimiter.h"
#include "QzvStatus.h"
#include "SerialPortComm.h"
#include "TcpClientComm.h"

namespace qzv {

class ModbusMasterBase {
public:
  // How long a transaction waits for the whole reply unless a response time-out is set.
  static constexpr int k_replyWaitMs = 100;
  // How long after an RTU request timed out its late answer is still waited out before
  // the next request goes on the line: a slave held up to three reply waits after the
  // request is kept in step.
  static constexpr int k_lateReplyWaitMs = 2 * k_replyWaitMs;
  // The least of its reply wait a request is sent with after a wait-out: a slave that
  // answers at all answers within a few milliseconds.
  static constexpr int k_minReplyWaitMs = k_replyWaitMs / 4;

  ModbusMasterBase() = default;
  virtual ~ModbusMasterBase() = default;
  ModbusMasterBase(const ModbusMasterBase&) = delete;
  ModbusMasterBase& operator=(const ModbusMasterBase&) = delete;

  virtual void setDebug(bool on) { m_debug = on; }
  virtual bool connected() const { return m_open; }
  virtual void setResponseTimeout(int /*ms*/) {}
  // Float in two registers: low 16 bits first, then the high 16 bits.
  virtual void setFloatToReg_badc(float value, unsigned short* regs) const;
  virtual float getFloatFromReg_badc(const unsigned short* regs) const;

  [[nodiscard]] virtual QzvSt openComm(const std::string& port, int baudrate, char parity, int dataBits,
                                       int stopBits);
  [[nodiscard]] virtual QzvSt openComm(const std::string& address, int port);
  virtual void closeComm() = 0;

  QzvSt readCoils(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity, bool* out);
  QzvSt readDiscreteInputs(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity, bool* out);
  QzvSt readHoldingRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity, unsigned short* out);
  QzvSt readInputRegisters(std::uint8_t slave, std::uint16_t start, std::uint8_t quantity, unsigned short* out);
  QzvSt writeSingleCoil(std::uint8_t slave, std::uint16_t address, bool value);
  QzvSt writeSingleRegister(std::uint8_t slave, std::uint16_t address, unsigned short value);
  QzvSt writeMultipleCoils(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity, const bool* values);
  QzvSt writeMultipleRegisters(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity,
                               const unsigned short* values);
  QzvSt maskWriteRegister(std::uint8_t slave, std::uint16_t address, unsigned short andMask, unsigned short orMask);
  QzvSt readWriteMultipleRegisters(std::uint8_t slave, std::uint16_t writeStart, std::uint16_t writeQuantity,
                                   const unsigned short* writeValues, std::uint16_t readStart,
                                   std::uint16_t readQuantity, unsigned short* readValues);

protected:
  // One transaction: build, drop stale input, write, collect the whole reply
  // within the wait, check it against the request.
  QzvSt transact(std::uint8_t slave, std::uint8_t code, std::uint32_t start, std::uint32_t quantity,
                 const void* data, bool* bitsOut, unsigned short* regsOut);
  // Waits, at most until `until`, for the late answer an untagged line owes (it and
  // whatever came with it are dropped) or for the end of its wait. Free: nothing is
  // owed any more; Owed: `until` came first; Failed: reading failed.
  enum class LateReply { Free, Owed, Failed };
  LateReply waitOutLateReply(std::chrono::steady_clock::time_point until);
  // Reads what is pending now, without waiting, onto buf (have bytes so far, cap in all).
  bool readPending(std::uint8_t* buf, std::size_t cap, std::size_t* have);
  virtual std::size_t buildRequest(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                   std::uint32_t quantity, const void* data, std::uint8_t* out) = 0;
  // Writes the whole frame; false on failure.
  virtual bool writeFrame(const std::uint8_t* frame, std::size_t len) = 0;
  // Waits up to ms for input; false on time-out.
  virtual bool waitReadable(int ms) = 0;
  // True when input is there now (no wait, nothing logged).
  virtual bool inputPending() { return waitReadable(0); }
  // Reads what has arrived (at most cap bytes); false on failure or a closed peer.
  virtual bool readSome(std::uint8_t* buf, std::size_t cap, std::size_t* got) = 0;
  // Discards input that arrived outside a transaction (late or repeated replies).
  virtual void drainInput() = 0;
  // Length of the complete reply beginning in buf, 0 while unknown.
  virtual std::size_t replyLength(const std::uint8_t* buf, std::size_t have) const = 0;
  // True when the complete reply belongs to another request and is to be skipped.
  virtual bool foreignReply(const std::uint8_t* reply, const std::uint8_t* request) const = 0;
  virtual bool parseReply(const std::uint8_t* reply, std::size_t len, const std::uint8_t* request, bool* bitsOut,
                          unsigned short* regsOut) const = 0;
  // How long a transaction waits for its whole reply.
  virtual int replyWaitMs() const { return k_replyWaitMs; }
  // True when a reply does not name its request (RTU): late answers are waited out and
  // only the last of the frames that arrived is taken.
  virtual bool untaggedReplies() const { return false; }

  bool m_open = false;
  bool m_debug = false;
  // Set when a request of an untagged line timed out: until then its late answer is
  // waited out before the next request is sent.
  bool m_lateReplyOwed = false;
  std::chrono::steady_clock::time_point m_lateReplyUntil{};
  RepeatLimiter m_writeFailReport, m_readFailReport;  // a lost peer fails every request
};

class ModbusMasterRTU : public ModbusMasterBase {
public:
  ModbusMasterRTU() = default;
  ~ModbusMasterRTU() override;
  using ModbusMasterBase::openComm;
  [[nodiscard]] QzvSt openComm(const std::string& port, int baudrate, char parity, int dataBits,
                               int stopBits) override;
  void closeComm() override;
  const SerialPortComm* channel() const { return m_serial.get(); }

protected:
  std::size_t buildRequest(std::uint8_t slave, std::uint8_t code, std::uint32_t start, std::uint32_t quantity,
                           const void* data, std::uint8_t* out) override;
  bool writeFrame(const std::uint8_t* frame, std::size_t len) override;
  bool waitReadable(int ms) override;
  bool readSome(std::uint8_t* buf, std::size_t cap, std::size_t* got) override;
  void drainInput() override;
  std::size_t replyLength(const std::uint8_t* buf, std::size_t have) const override;
  bool foreignReply(const std::uint8_t* reply, const std::uint8_t* request) const override;
  bool parseReply(const std::uint8_t* reply, std::size_t len, const std::uint8_t* request, bool* bitsOut,
                  unsigned short* regsOut) const override;
  bool untaggedReplies() const override { return true; }
  bool inputPending() override;

private:
  std::unique_ptr<SerialPortComm> m_serial;
};

class ModbusMasterTCP : public ModbusMasterBase {
public:
  ModbusMasterTCP() = default;
  ~ModbusMasterTCP() override;
  using ModbusMasterBase::openComm;
  [[nodiscard]] QzvSt openComm(const std::string& address, int port) override;
  void closeComm() override;
  // Bounds both the connection attempt and every reply from then on (before
  // the first call: 1000 ms to connect, 100 ms per reply). A negative value is ignored.
  void setResponseTimeout(int ms) override {
    if (ms < 0) return;
    m_responseTimeoutMs = ms;
    m_replyWaitMs = ms;
  }
  int responseTimeout() const { return m_responseTimeoutMs; }
  int replyTimeout() const { return m_replyWaitMs; }
  std::uint16_t lastTransactionId() const { return m_transaction ? m_transaction->transactionId : 0; }

protected:
  std::size_t buildRequest(std::uint8_t slave, std::uint8_t code, std::uint32_t start, std::uint32_t quantity,
                           const void* data, std::uint8_t* out) override;
  bool writeFrame(const std::uint8_t* frame, std::size_t len) override;
  bool waitReadable(int ms) override;
  bool readSome(std::uint8_t* buf, std::size_t cap, std::size_t* got) override;
  void drainInput() override;
  std::size_t replyLength(const std::uint8_t* buf, std::size_t have) const override;
  bool foreignReply(const std::uint8_t* reply, const std::uint8_t* request) const override;
  bool parseReply(const std::uint8_t* reply, std::size_t len, const std::uint8_t* request, bool* bitsOut,
                  unsigned short* regsOut) const override;
  int replyWaitMs() const override { return m_replyWaitMs; }

private:
  std::unique_ptr<TcpClientComm> m_tcp;
  std::unique_ptr<ModbusTcpTransaction> m_transaction;
  int m_responseTimeoutMs = 1000;
  int m_replyWaitMs = k_replyWaitMs;
};

class ModbusMasterFactory {
public:
  static ModbusMasterFactory& getInstance();
  // "MODBUS_RTU" or "MODBUS_TCP"; any other name is reported and gives null.
  std::unique_ptr<ModbusMasterBase> createMaster(const std::string& typeName) const;

private:
  ModbusMasterFactory() = default;
};

}  // namespace qzv
