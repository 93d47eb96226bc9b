#include "ModbusCodec.h"

#include <array>
#include <cstring>

namespace qzv {

namespace {

// CRC-16/MODBUS by table (reflected polynomial 0xA001, initial value 0xFFFF).
constexpr std::array<std::uint16_t, 256> makeCrcTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> k_crcTable = makeCrcTable();

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

bool isRead(std::uint8_t code) { return (code >= 1 && code <= 4) || code == 23; }

// Byte count a read reply carries for the quantity asked.
std::size_t expectedByteCount(std::uint8_t code, std::uint16_t quantity) {
  if (code == 1 || code == 2) return (static_cast<std::size_t>(quantity) + 7) / 8;
  return 2u * quantity;
}

// Length of the reply PDU (from the address on, without CRC or MBAP) that
// answers the code, given the bytes seen; 0 while unknown.
std::size_t replyPduLength(const std::uint8_t* pdu, std::size_t have) {
  if (have < 2) return 0;
  const std::uint8_t code = pdu[1];
  if (code & 0x80) return 3;
  if (isRead(code)) return have < 3 ? 0 : 3u + pdu[2];
  if (code == 5 || code == 6 || code == 15 || code == 16) return 6;
  if (code == 22) return 8;
  return 2;  // not a reply of ours: as short as possible, the check rejects it
}

// Checks an addressed reply PDU of pduLen bytes against the addressed request
// PDU and unpacks read data.
bool checkReplyPdu(const std::uint8_t* rep, std::size_t pduLen, const std::uint8_t* req, bool* bitsOut,
                   std::uint16_t* regsOut) {
  if (pduLen < 3) return false;
  const std::uint8_t code = rep[1];
  if (code & 0x80) return false;  // exception reply
  if (code != req[1]) return false;
  if (isRead(code)) {
    const std::uint16_t quantity = get16(req + 4);
    if (rep[2] != expectedByteCount(code, quantity) || pduLen != 3u + rep[2]) return false;
    return TransformClientReceivedData(rep, quantity, bitsOut, regsOut);
  }
  // Write echoes: address and quantity (or value, or masks) as sent.
  if (code == 5 || code == 6 || code == 15 || code == 16) return pduLen == 6 && std::memcmp(rep + 2, req + 2, 4) == 0;
  if (code == 22) return pduLen == 8 && std::memcmp(rep + 2, req + 2, 6) == 0;
  return false;
}

}  // namespace

std::uint16_t ModbusCrc16(const std::uint8_t* data, std::size_t len) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < len; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ k_crcTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

std::size_t GenerateReadWriteCommand(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                     std::uint32_t quantity, const void* data, std::uint8_t* out) {
  if (out == nullptr) return 0;
  const bool write = !(code >= 1 && code <= 4);
  if (write && data == nullptr) return 0;  // a frame without its data is no request
  const auto* bits = static_cast<const bool*>(data);
  const auto* regs = static_cast<const std::uint16_t*>(data);
  out[0] = slave;
  out[1] = code;
  put16(out + 2, start & 0xFFFF);
  switch (code) {
    case 1:
    case 2:
      if (quantity > k_modbusMaxReadBits) return 0;
      put16(out + 4, quantity);
      return 6;
    case 3:
    case 4:
      if (quantity > k_modbusMaxReadRegs) return 0;
      put16(out + 4, quantity);
      return 6;
    case 5:
      out[4] = bits[0] ? 0xFF : 0x00;
      out[5] = 0x00;
      return 6;
    case 6:
      put16(out + 4, regs[0]);
      return 6;
    case 15: {
      if (quantity > k_modbusMaxWriteBits) return 0;
      put16(out + 4, quantity);
      const std::size_t n = (quantity + 7) / 8;
      out[6] = static_cast<std::uint8_t>(n);
      std::memset(out + 7, 0, n);
      for (std::uint32_t i = 0; i < quantity; ++i) {
        if (bits[i]) out[7 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      }
      return 7 + n;
    }
    case 16:
      if (quantity > k_modbusMaxWriteRegs) return 0;
      put16(out + 4, quantity);
      out[6] = static_cast<std::uint8_t>((2 * quantity) & 0xFF);
      for (std::uint32_t i = 0; i < quantity; ++i) put16(out + 7 + 2 * i, regs[i]);
      return 7 + 2 * quantity;
    case 22:
      put16(out + 4, regs[0]);
      put16(out + 6, regs[1]);
      return 8;
    case 23: {
      const std::uint32_t readQ = quantity & 0xFFFF;
      const std::uint32_t writeQ = quantity >> 16;
      if (readQ > k_modbusMaxReadRegs || writeQ > k_modbusMaxReadWriteRegs) return 0;
      put16(out + 4, readQ);
      put16(out + 6, start >> 16);
      put16(out + 8, writeQ);
      out[10] = static_cast<std::uint8_t>(2 * writeQ);
      for (std::uint32_t i = 0; i < writeQ; ++i) put16(out + 11 + 2 * i, regs[i]);
      return 11 + 2 * writeQ;
    }
    default:
      return 0;
  }
}

std::size_t SyntheticReadWriteSlaveCommand(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                           std::uint32_t quantity, const void* data, std::uint8_t* out) {
  std::uint8_t scratch[k_modbusMaxFrame];
  const std::size_t n = GenerateReadWriteCommand(slave, code, start, quantity, data, scratch);
  if (n == 0) return 0;
  const std::uint16_t crc = ModbusCrc16(scratch, n);
  std::memcpy(out, scratch, n);
  out[n] = static_cast<std::uint8_t>(crc & 0xFF);
  out[n + 1] = static_cast<std::uint8_t>(crc >> 8);
  return n + 2;
}

std::size_t CreateAccessSlaveCommand(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                     std::uint32_t quantity, const void* data, std::uint8_t* out) {
  if (out == nullptr) return 0;
  return SyntheticReadWriteSlaveCommand(slave, code, start, quantity, data, out);
}

std::size_t SyntheticReadWriteTCPServerCommand(ModbusTcpTransaction* tr, std::uint8_t slave, std::uint8_t code,
                                               std::uint32_t start, std::uint32_t quantity, const void* data,
                                               std::uint8_t* out) {
  if (tr == nullptr || out == nullptr) return 0;
  tr->transactionId = static_cast<std::uint16_t>(tr->transactionId == 0xFFFF ? 1 : tr->transactionId + 1);
  std::uint8_t scratch[k_modbusMaxFrame];
  const std::size_t n = GenerateReadWriteCommand(slave, code, start, quantity, data, scratch);
  put16(out, tr->transactionId);
  put16(out + 2, 0);
  put16(out + 4, n);
  out[6] = slave;
  if (n == 0) return 0;
  std::memcpy(out + 6, scratch, n);
  return n + 6;
}

std::size_t CreateAccessServerCommand(ModbusTcpTransaction* tr, std::uint8_t slave, std::uint8_t code,
                                      std::uint32_t start, std::uint32_t quantity, const void* data,
                                      std::uint8_t* out) {
  return SyntheticReadWriteTCPServerCommand(tr, slave, code, start, quantity, data, out);
}

bool ParsingSlaveRespondMessageNew(const std::uint8_t* reply, std::size_t replyLen, const std::uint8_t* request,
                                   bool* bitsOut, std::uint16_t* regsOut) {
  if (reply == nullptr || request == nullptr || replyLen < 5) return false;
  if (reply[1] == 0) return false;
  const std::size_t pduLen = replyPduLength(reply, replyLen);
  if (pduLen == 0 || pduLen + 2 > replyLen) return false;
  if (!CheckRTUMessageIntegrity(reply, pduLen + 2)) return false;
  if (reply[0] != request[0]) return false;
  return checkReplyPdu(reply, pduLen, request, bitsOut, regsOut);
}

bool ParsingServerRespondMessageNew(const std::uint8_t* reply, std::size_t replyLen, const std::uint8_t* request,
                                    bool* bitsOut, std::uint16_t* regsOut) {
  if (reply == nullptr || request == nullptr || replyLen < 9) return false;
  if (get16(reply) != get16(request) || get16(reply + 2) != 0) return false;
  const std::size_t mbapLen = get16(reply + 4);
  if (mbapLen < 3 || mbapLen + 6 > replyLen) return false;
  // A server answers with the unit identifier it was asked for.
  if (reply[6] != request[6]) return false;
  if (replyPduLength(reply + 6, mbapLen) != mbapLen) return false;
  return checkReplyPdu(reply + 6, mbapLen, request + 6, bitsOut, regsOut);
}

bool TransformClientReceivedData(const std::uint8_t* pdu, std::uint16_t quantity, bool* bitsOut,
                                 std::uint16_t* regsOut) {
  if (pdu == nullptr) return false;
  const std::uint8_t code = pdu[1];
  const std::size_t count = pdu[2];
  const std::uint8_t* d = pdu + 3;
  if (count != expectedByteCount(code, quantity)) return false;
  if (code == 1 || code == 2) {
    if (bitsOut == nullptr) return true;
    for (std::size_t i = 0; i < quantity; ++i) bitsOut[i] = ((d[i / 8] >> (i % 8)) & 1u) != 0;
    return true;
  }
  if (code == 3 || code == 4 || code == 23) {
    if (regsOut == nullptr) return true;
    for (std::size_t i = 0; i < quantity; ++i) regsOut[i] = get16(d + 2 * i);
    return true;
  }
  return false;
}

bool CheckFunctionCode(std::uint8_t code) {
  return !((code >= 1 && code <= 6) || code == 15 || code == 16 || code == 23);
}

bool CheckRTUMessageIntegrity(const std::uint8_t* frame, std::size_t len) {
  if (frame == nullptr || len < 3) return false;
  return ModbusCrc16(frame, len) == 0;
}

void regsToBytes(const std::uint16_t* regs, std::size_t count, std::uint8_t* bytes) {
  if (regs == nullptr || bytes == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) put16(bytes + 2 * i, regs[i]);
}

void bytesToRegs(const std::uint8_t* bytes, std::size_t count, std::uint16_t* regs) {
  if (regs == nullptr || bytes == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) regs[i] = get16(bytes + 2 * i);
}

std::size_t ModbusRtuReplyLength(const std::uint8_t* buf, std::size_t have) {
  const std::size_t pdu = replyPduLength(buf, have);
  return pdu == 0 ? 0 : pdu + 2;
}

std::size_t ModbusTcpFrameLength(const std::uint8_t* buf, std::size_t have) {
  if (have < 6) return 0;
  return 6u + get16(buf + 4);
}

}  // namespace qzv
