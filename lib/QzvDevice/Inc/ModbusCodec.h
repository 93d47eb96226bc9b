#pragma once
// Modbus request builders and reply parsers for both framings: RTU (address,
// PDU, CRC-16 low byte first) and TCP (MBAP header, unit identifier, PDU).
// Free functions without state; the TCP transaction counter lives in a record
// the caller owns (one per connection). Nothing allocates.
#include <cstddef>
#include <cstdint>

namespace qzv {

// Largest request or reply frame of either framing within the Modbus limits
// (a TCP reply to a read of 125 registers is 259 bytes).
constexpr std::size_t k_modbusMaxFrame = 260;
// Quantity limits of one request.
constexpr std::uint32_t k_modbusMaxReadBits = 2000;
constexpr std::uint32_t k_modbusMaxReadRegs = 125;
constexpr std::uint32_t k_modbusMaxWriteBits = 1968;
constexpr std::uint32_t k_modbusMaxWriteRegs = 123;
constexpr std::uint32_t k_modbusMaxReadWriteRegs = 121;

// The Modbus TCP transaction counter of one connection; zero before the first request.
struct ModbusTcpTransaction {
  std::uint16_t transactionId = 0;
};

// CRC-16/MODBUS of len bytes.
std::uint16_t ModbusCrc16(const std::uint8_t* data, std::size_t len);

// Builds the addressed PDU (address, code, data) into out; returns its length,
// 0 for an unsupported code, a missing data pointer of a write, or a quantity
// beyond the limits. Code 23 packs the read address in the low and the write
// address in the high 16 bits of start, the quantities likewise. Data: one
// bool per coil for codes 5 and 15, 16-bit registers for 6, 16, 22 (AND then
// OR mask) and 23.
std::size_t GenerateReadWriteCommand(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                     std::uint32_t quantity, const void* data, std::uint8_t* out);
// RTU frame: the PDU and its CRC; returns the frame length or 0.
std::size_t SyntheticReadWriteSlaveCommand(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                           std::uint32_t quantity, const void* data, std::uint8_t* out);
std::size_t CreateAccessSlaveCommand(std::uint8_t slave, std::uint8_t code, std::uint32_t start,
                                     std::uint32_t quantity, const void* data, std::uint8_t* out);
// TCP frame: advances the transaction counter (65535 is followed by 1) and
// writes MBAP header and PDU; returns the frame length or 0 (for an unsupported
// code the counter still advances and the first 7 header bytes are written).
std::size_t SyntheticReadWriteTCPServerCommand(ModbusTcpTransaction* tr, std::uint8_t slave, std::uint8_t code,
                                               std::uint32_t start, std::uint32_t quantity, const void* data,
                                               std::uint8_t* out);
std::size_t CreateAccessServerCommand(ModbusTcpTransaction* tr, std::uint8_t slave, std::uint8_t code,
                                      std::uint32_t start, std::uint32_t quantity, const void* data,
                                      std::uint8_t* out);

// Checks an RTU reply of replyLen bytes against the request that produced it:
// CRC, address, function code and, for reads, the byte count, then unpacks the
// read data. Exception replies are rejected.
bool ParsingSlaveRespondMessageNew(const std::uint8_t* reply, std::size_t replyLen, const std::uint8_t* request,
                                   bool* bitsOut, std::uint16_t* regsOut);
// The same for a TCP reply: transaction identifier, protocol identifier,
// MBAP length, unit identifier, function code and byte count.
bool ParsingServerRespondMessageNew(const std::uint8_t* reply, std::size_t replyLen, const std::uint8_t* request,
                                    bool* bitsOut, std::uint16_t* regsOut);
// Unpacks the data of an addressed read reply PDU (address, code, byte count,
// data) for the quantity asked; false when the byte count does not fit it.
bool TransformClientReceivedData(const std::uint8_t* pdu, std::uint16_t quantity, bool* bitsOut,
                                 std::uint16_t* regsOut);
// True for a code the masters do not read or write as such: 0, 7 to 14, 17 to
// 22 and every code above 23 (mask write, 22, has its own reply check).
bool CheckFunctionCode(std::uint8_t code);
// True when the CRC over the whole frame, its two CRC bytes included, leaves 0.
bool CheckRTUMessageIntegrity(const std::uint8_t* frame, std::size_t len);

// Registers to bytes and back, each register high byte first (the order the
// registers travel in): regsToBytes writes 2 x count bytes, bytesToRegs reads them.
void regsToBytes(const std::uint16_t* regs, std::size_t count, std::uint8_t* bytes);
void bytesToRegs(const std::uint8_t* bytes, std::size_t count, std::uint16_t* regs);

// Length the RTU reply beginning in buf (have bytes so far) will have once
// complete, for a reply to the request's function code; 0 while not yet known.
std::size_t ModbusRtuReplyLength(const std::uint8_t* buf, std::size_t have);
// Length of the TCP frame beginning in buf; 0 while fewer than 6 bytes are there.
std::size_t ModbusTcpFrameLength(const std::uint8_t* buf, std::size_t have);

}  // namespace qzv
