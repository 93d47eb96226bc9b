// Frames of the Modbus codec compared with what libmodbus (an independent
// implementation) puts on the wire for the same request, the worked examples,
// and the reply checks on hand-made replies.
#include <gtest/gtest.h>

#include <modbus/modbus.h>

#include <cstdint>
#include <vector>

#include "ModbusCodec.h"
#include "ModbusPeers.h"

using namespace qzv;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bitwise CRC-16/MODBUS, written from the polynomial (the codec uses a table).
std::uint16_t crcBitwise(const Bytes& b) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t v : b) {
    crc ^= v;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}
Bytes withCrc(Bytes b) {
  const std::uint16_t c = crcBitwise(b);
  b.push_back(static_cast<std::uint8_t>(c & 0xFF));
  b.push_back(static_cast<std::uint8_t>(c >> 8));
  return b;
}

// Reads what arrives on fd within a short quiet period.
Bytes drain(int fd) {
  Bytes out;
  std::uint8_t buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

struct Op {
  const char* what;
  std::uint8_t code;
  std::uint16_t addr;
  std::uint16_t qty;
};

// Issues one request with libmodbus (which then times out waiting for a reply).
void libmodbusRequest(modbus_t* ctx, const Op& op) {
  std::uint8_t bits[2000] = {};
  std::uint16_t regs[125] = {};
  static const std::uint8_t coils[10] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
  static const std::uint16_t values[4] = {0x1234, 0xABCD, 0x0001, 0xFFFF};
  switch (op.code) {
    case 1: (void)modbus_read_bits(ctx, op.addr, op.qty, bits); break;
    case 2: (void)modbus_read_input_bits(ctx, op.addr, op.qty, bits); break;
    case 3: (void)modbus_read_registers(ctx, op.addr, op.qty, regs); break;
    case 4: (void)modbus_read_input_registers(ctx, op.addr, op.qty, regs); break;
    case 5: (void)modbus_write_bit(ctx, op.addr, 1); break;
    case 6: (void)modbus_write_register(ctx, op.addr, 0xBEEF); break;
    case 15: (void)modbus_write_bits(ctx, op.addr, op.qty, coils); break;
    case 16: (void)modbus_write_registers(ctx, op.addr, op.qty, values); break;
    case 22: (void)modbus_mask_write_register(ctx, op.addr, 0x00F2, 0x0025); break;
    case 23: (void)modbus_write_and_read_registers(ctx, op.addr, op.qty, values, 0x0100, 5, regs); break;
    default: break;
  }
}

std::size_t ourRequest(const Op& op, std::uint8_t* out, ModbusTcpTransaction* tr) {
  static const bool coils[10] = {true, false, true, true, false, false, false, false, true, true};
  static const std::uint16_t values[4] = {0x1234, 0xABCD, 0x0001, 0xFFFF};
  const bool on = true;
  const std::uint16_t single = 0xBEEF;
  const std::uint16_t masks[2] = {0x00F2, 0x0025};
  const void* data = nullptr;
  std::uint32_t start = op.addr;
  std::uint32_t qty = op.qty;
  switch (op.code) {
    case 5: data = &on; break;
    case 6: data = &single; break;
    case 15: data = coils; break;
    case 16: data = values; break;
    case 22: data = masks; break;
    case 23:
      data = values;
      start = 0x0100u | (static_cast<std::uint32_t>(op.addr) << 16);
      qty = 5u | (static_cast<std::uint32_t>(op.qty) << 16);
      break;
    default: break;
  }
  return tr ? CreateAccessServerCommand(tr, 0x11, op.code, start, qty, data, out)
            : CreateAccessSlaveCommand(0x11, op.code, start, qty, data, out);
}

const Op k_ops[] = {
    {"read coils", 1, 0x0013, 19},          {"read discrete inputs", 2, 0x00C4, 22},
    {"read holding registers", 3, 0x006B, 3}, {"read input registers", 4, 0x0008, 1},
    {"write single coil", 5, 0x00AC, 1},    {"write single register", 6, 0x0001, 1},
    {"write multiple coils", 15, 0x0013, 10}, {"write multiple registers", 16, 0x0001, 4},
    {"mask write register", 22, 0x0004, 1}, {"read/write multiple registers", 23, 0x0200, 3},
};

}  // namespace

TEST(ModbusCodec, RtuRequestsMatchLibmodbusFrames) {
  qzv::test::PtyPair pty;
  modbus_t* ctx = modbus_new_rtu(pty.path.c_str(), 115200, 'N', 8, 1);
  ASSERT_NE(ctx, nullptr);
  modbus_set_slave(ctx, 0x11);
  modbus_set_response_timeout(ctx, 0, 20000);
  ASSERT_EQ(modbus_connect(ctx), 0);
  for (const Op& op : k_ops) {
    libmodbusRequest(ctx, op);
    const Bytes theirs = drain(pty.master);
    std::uint8_t buf[k_modbusMaxFrame] = {};
    const std::size_t n = ourRequest(op, buf, nullptr);
    EXPECT_EQ(Bytes(buf, buf + n), theirs) << op.what;
  }
  modbus_close(ctx);
  modbus_free(ctx);
}

TEST(ModbusCodec, TcpRequestsMatchLibmodbusFramesButForTheTransactionId) {
  qzv::test::LocalListener server;
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.port);
  ASSERT_NE(ctx, nullptr);
  modbus_set_slave(ctx, 0x11);
  modbus_set_response_timeout(ctx, 0, 20000);
  std::thread connector([&] { (void)modbus_connect(ctx); });
  const int conn = server.acceptOne();
  connector.join();
  ASSERT_GE(conn, 0);
  ModbusTcpTransaction tr;
  std::uint16_t expectId = 0;
  for (const Op& op : k_ops) {
    libmodbusRequest(ctx, op);
    Bytes theirs = drain(conn);
    std::uint8_t buf[k_modbusMaxFrame] = {};
    const std::size_t n = ourRequest(op, buf, &tr);
    ++expectId;
    ASSERT_GE(n, 8u) << op.what;
    EXPECT_EQ(buf[0] << 8 | buf[1], expectId) << op.what;
    ASSERT_GE(theirs.size(), 2u) << op.what;
    theirs[0] = buf[0];
    theirs[1] = buf[1];
    EXPECT_EQ(Bytes(buf, buf + n), theirs) << op.what;
  }
  ::close(conn);
  modbus_close(ctx);
  modbus_free(ctx);
}

TEST(ModbusCodec, WorkedExamples) {
  std::uint8_t buf[k_modbusMaxFrame] = {};
  const bool on = true;
  ASSERT_EQ(CreateAccessSlaveCommand(1, 5, 0x0010, 1, &on, buf), 8u);
  EXPECT_EQ(Bytes(buf, buf + 8), withCrc({0x01, 0x05, 0x00, 0x10, 0xFF, 0x00}));

  const bool coils[10] = {true, false, true, true, false, false, false, false, true, true};
  ASSERT_EQ(CreateAccessSlaveCommand(1, 15, 0x0000, 10, coils, buf), 11u);
  EXPECT_EQ(buf[6], 2);
  EXPECT_EQ(buf[7], 0x0D);
  EXPECT_EQ(buf[8], 0x03);

  ModbusTcpTransaction tr;
  std::uint16_t regs[1] = {0};
  ASSERT_GT(CreateAccessServerCommand(&tr, 1, 3, 0, 1, nullptr, buf), 0u);
  EXPECT_EQ(buf[0] << 8 | buf[1], 1);
  ASSERT_GT(CreateAccessServerCommand(&tr, 1, 3, 0, 1, nullptr, buf), 0u);
  EXPECT_EQ(buf[0] << 8 | buf[1], 2);
  tr.transactionId = 65535;
  ASSERT_GT(CreateAccessServerCommand(&tr, 1, 6, 0, 1, regs, buf), 0u);
  EXPECT_EQ(buf[0] << 8 | buf[1], 1);
}

TEST(ModbusCodec, RefusesWhatIsNoRequest) {
  std::uint8_t buf[k_modbusMaxFrame] = {};
  const std::uint16_t regs[200] = {};
  EXPECT_EQ(CreateAccessSlaveCommand(1, 7, 0, 1, regs, buf), 0u);      // unknown code
  EXPECT_EQ(CreateAccessSlaveCommand(1, 16, 0, 2, nullptr, buf), 0u);  // write without data
  EXPECT_EQ(CreateAccessSlaveCommand(1, 3, 0, 126, nullptr, buf), 0u); // beyond the read limit
  EXPECT_EQ(CreateAccessSlaveCommand(1, 16, 0, 124, regs, buf), 0u);   // beyond the write limit
  ModbusTcpTransaction tr;
  EXPECT_EQ(CreateAccessServerCommand(&tr, 1, 8, 0, 1, regs, buf), 0u);
  EXPECT_EQ(tr.transactionId, 1);  // the counter still moves
  for (int c : {0, 7, 14, 17, 22, 24, 255}) EXPECT_TRUE(CheckFunctionCode(static_cast<std::uint8_t>(c))) << c;
  for (int c : {1, 2, 3, 4, 5, 6, 15, 16, 23}) EXPECT_FALSE(CheckFunctionCode(static_cast<std::uint8_t>(c))) << c;
}

TEST(ModbusCodec, RtuReplyChecks) {
  std::uint8_t readReq[8];
  ASSERT_EQ(CreateAccessSlaveCommand(1, 3, 0x006B, 2, nullptr, readReq), 8u);
  std::uint8_t coilReq[8];
  ASSERT_EQ(CreateAccessSlaveCommand(1, 1, 0, 9, nullptr, coilReq), 8u);
  std::uint8_t writeReq[8];
  const std::uint16_t v = 3;
  ASSERT_EQ(CreateAccessSlaveCommand(1, 6, 0x0001, 1, &v, writeReq), 8u);

  const Bytes good = withCrc({0x01, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64});
  Bytes badCrc = good;
  badCrc.back() ^= 0x01;
  const struct {
    const char* what;
    const std::uint8_t* request;
    Bytes reply;
    bool accepted;
  } cases[] = {
      {"read reply", readReq, good, true},
      {"byte count 3", readReq, withCrc({0x01, 0x03, 0x03, 0x02, 0x2B, 0x00}), false},
      {"wrong CRC", readReq, badCrc, false},
      {"other slave", readReq, withCrc({0x02, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64}), false},
      {"other function", readReq, withCrc({0x01, 0x04, 0x04, 0x02, 0x2B, 0x00, 0x64}), false},
      {"exception", readReq, withCrc({0x01, 0x83, 0x02}), false},
      {"truncated", readReq, Bytes(good.begin(), good.end() - 3), false},
      {"coils, count 2", coilReq, withCrc({0x01, 0x01, 0x02, 0xFF, 0xFF}), true},
      {"coils, count 1", coilReq, withCrc({0x01, 0x01, 0x01, 0xFF}), false},
      {"write echo", writeReq, withCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}), true},
      {"write echo, wrong CRC", writeReq, {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00}, false},
      {"write echo, other value", writeReq, withCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x04}), false},
      {"write exception", writeReq, withCrc({0x01, 0x86, 0x02}), false},
  };
  for (const auto& c : cases) {
    std::uint16_t regs[2] = {0xAAAA, 0xAAAA};
    bool bits[16] = {};
    EXPECT_EQ(ParsingSlaveRespondMessageNew(c.reply.data(), c.reply.size(), c.request, bits, regs), c.accepted)
        << c.what;
    if (c.accepted && c.request == readReq) {
      EXPECT_EQ(regs[0], 0x022B);
      EXPECT_EQ(regs[1], 0x0064);
    }
    if (c.accepted && c.request == coilReq) {
      for (int i = 0; i < 9; ++i) EXPECT_TRUE(bits[i]) << i;
      EXPECT_FALSE(bits[9]);  // only the quantity asked is written
    }
  }
}

TEST(ModbusCodec, TcpReplyChecks) {
  ModbusTcpTransaction tr;
  std::uint8_t req[16];
  ASSERT_EQ(CreateAccessServerCommand(&tr, 1, 3, 0, 2, nullptr, req), 12u);  // id 1
  const struct {
    const char* what;
    Bytes reply;
    bool accepted;
  } cases[] = {
      {"reply", {0, 1, 0, 0, 0, 7, 1, 3, 4, 0x12, 0x34, 0x56, 0x78}, true},
      {"other transaction", {0, 2, 0, 0, 0, 7, 1, 3, 4, 0x12, 0x34, 0x56, 0x78}, false},
      {"other protocol", {0, 1, 0, 1, 0, 7, 1, 3, 4, 0x12, 0x34, 0x56, 0x78}, false},
      {"byte count not twice the quantity", {0, 1, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34}, false},
      {"length not byte count + 3", {0, 1, 0, 0, 0, 8, 1, 3, 4, 0x12, 0x34, 0x56, 0x78, 0}, false},
      {"shorter than its length", {0, 1, 0, 0, 0, 7, 1, 3, 4, 0x12, 0x34}, false},
      {"exception", {0, 1, 0, 0, 0, 3, 1, 0x83, 2}, false},
  };
  for (const auto& c : cases) {
    std::uint16_t regs[2] = {0xAAAA, 0xAAAA};
    EXPECT_EQ(ParsingServerRespondMessageNew(c.reply.data(), c.reply.size(), req, nullptr, regs), c.accepted)
        << c.what;
    if (c.accepted) {
      EXPECT_EQ(regs[0], 0x1234);
      EXPECT_EQ(regs[1], 0x5678);
    } else {
      EXPECT_EQ(regs[0], 0xAAAA) << c.what;
    }
  }
}

// Registers travel high byte first; the two conversions are each other's inverse.
TEST(ModbusCodec, RegistersToBytesAndBack) {
  const std::uint16_t regs[3] = {0x0900, 0x00FF, 0xA1B2};
  std::uint8_t bytes[6] = {};
  regsToBytes(regs, 3, bytes);
  const std::uint8_t expected[6] = {0x09, 0x00, 0x00, 0xFF, 0xA1, 0xB2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
  std::uint16_t back[3] = {};
  bytesToRegs(bytes, 3, back);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], regs[i]) << i;
  // libmodbus reads the same bytes as the same register.
  EXPECT_EQ(MODBUS_GET_INT16_FROM_INT8(bytes, 4), 0xA1B2);
}
