// Braking, user, wrist and force/torque sensor slaves; process-image access
// off the byte grid; the parameter-file descrambling; the arm driver
// parameter file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "ArmParamSet.h"
#include "QzvValueScrambler.h"
#include "SlaveTestUtil.h"
#include "arm_driver_param_parser.h"
#include "ec_board_slaves.h"
#include "safety_board_params.h"

using namespace zarnik::arm_driver;
using namespace slavetest;

// The four fields fill a span of 12 bytes: a word at 0, a double word at 2, a byte at 7 and a
// float at 8. Byte 6 belongs to the span but to no field, so nothing here checks it. The eight
// shifts move the span through each position within a byte.
TEST(ImageAccess, EveryWidthIsExactAtAnyBitOffset) {
  std::mt19937 rng(3);
  for (std::uint32_t shift = 0; shift < 8; ++shift) {
    std::uint8_t img[32];
    for (auto& b : img) b = static_cast<std::uint8_t>(rng());
    std::uint8_t before[32];
    std::memcpy(before, img, sizeof img);
    // Inputs and outputs get the same bit offset, so that what the setters write is what the
    // getters read, whichever of the two offsets each of them uses.
    const EC_T_CFG_SLAVE_INFO rec = LocalRecord(16 + shift, 16 + shift);
    // All four writes come before the first read. A write that spilled into a neighbouring field
    // would then show in that field's value.
    image::set_uint32(img, &rec, 2, 0xDEADBEEF);
    image::set_uint16(img, &rec, 0, 0xA55A);
    image::set_uint8(img, &rec, 7, 0x3C);
    image::set_float(img, &rec, 8, -1.5f);
    EXPECT_EQ(image::get_uint32(img, &rec, 2), 0xDEADBEEFu) << shift;
    EXPECT_EQ(image::get_uint16(img, &rec, 0), 0xA55A) << shift;
    EXPECT_EQ(image::get_uint8(img, &rec, 7), 0x3C) << shift;
    EXPECT_EQ(image::get_float(img, &rec, 8), -1.5f) << shift;
    // bits before and after the written span are left alone
    const std::uint32_t first = 16 + shift, last = 16 + shift + 8 * 12;
    // Bits count from the least significant bit of each byte. With shift 3 the span is bits 19 to
    // 114, so 0 to 18 and 115 to 255 must still hold their random values.
    for (std::uint32_t bit = 0; bit < 8 * 32; ++bit) {
      if (bit >= first && bit < last) continue;
      EXPECT_EQ((img[bit / 8] >> (bit % 8)) & 1, (before[bit / 8] >> (bit % 8)) & 1) << shift << " bit " << bit;
    }
  }
}

// The boards take turns on one pair of buffers. Each places its fields at fixed byte offsets from
// its record's bit offsets, so a section clears or overwrites what the one before it left behind.
TEST(BoardImages, UserBrakingWristAndSensor) {
  alignas(8) std::uint8_t in[128] = {}, out[128] = {};
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(4, 0);  // inputs off the byte grid, as on the arm bus
  EcUserBoardSlave user(0, &rec);
  user.SetPdoPointer(in, out);
  pdo::UserBoardEthercatRead ur;
  const std::uint16_t wifi[] = {0, 1, 2};
  // The reported switch is 1 minus the word on the wire, in unsigned 32 bits: 0 gives 1, 1 gives
  // 0, and 2 wraps round to 4294967295.
  const std::uint32_t expected[] = {1, 0, 4294967295u};
  for (int i = 0; i < 3; ++i) {
    // Bit 20 is the record's offset of 4 bits plus 16 for the digital inputs, which come first.
    image::detail::Set<std::uint16_t>(in, 4 + 16, wifi[i]);
    image::detail::Set<std::uint16_t>(in, 4, 0x0F0F);
    user.CopyPDOFromEthercatToProtobuf(ur);
    EXPECT_EQ(ur.wifi_switch(), expected[i]);
    EXPECT_EQ(ur.digital_in(), 0x0F0Fu);
  }
  pdo::UserBoardEthercatWrite uw;
  // The message field is wider than the 16 bits on the wire. The high part is dropped, so 0x12345
  // goes out as 0x2345.
  uw.set_led_g(0x12345);
  user.CopyPDOFromProtobufToEthercat(uw);
  EXPECT_EQ(At<std::uint16_t>(out, 6), 0x2345);

  std::memset(in, 0, sizeof in);
  const EC_T_CFG_SLAVE_INFO brec = LocalRecord(0, 0);
  EcBrakingBoardSlave braking(2, &brec);
  braking.SetPdoPointer(in, out);
  // The image is little-endian: the low byte 0x34 comes first, and the status word reads 0x1234.
  in[0] = 0x34;
  in[1] = 0x12;
  // A voltage that is no number must reach the message as it is. It is checked with isnan because
  // a NaN never compares equal, not even to itself.
  const float nan = std::nanf("");
  std::memcpy(in + 30, &nan, 4);
  pdo::BrakingBoardEthercatRead br;
  braking.CopyPDOFromEthercatToProtobuf(br);
  EXPECT_EQ(br.status_word(), 0x1234u);
  EXPECT_TRUE(std::isnan(br.bus_voltage()));
  pdo::BrakingBoardEthercatWrite bw;
  bw.set_control_word(pdo::BrakingBoardEthercatWrite::CONTROL_WORD_DISCHARGE);
  braking.CopyPDOFromProtobufToEthercat(bw);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x00);
  // The control word replaces the old one as a whole. If it were only merged in, the discharge bit
  // 0x10 would stay set here.
  bw.set_control_word(pdo::BrakingBoardEthercatWrite::CONTROL_WORD_NONE);
  braking.CopyPDOFromProtobufToEthercat(bw);
  EXPECT_EQ(out[0], 0x00);
  // Each part becomes eight lower-case hex digits with leading zeros, in array order: 11259375 is
  // 0xABCDEF and gives 00abcdef.
  const std::uint32_t parts[4] = {1, 11259375, 0, 4294967295u};
  EXPECT_EQ(EcBrakingBoardSlave::UniqueIdText(parts), "0000000100abcdef00000000ffffffff");

  EcWristBoardSlave wrist(10, &brec);
  wrist.SetPdoPointer(in, out);
  // Each of the 48 words holds its own index, so a value read back names the word it came from:
  // the update status starts at word 16 and the input registers at word 32.
  for (unsigned i = 0; i < 48; ++i) image::detail::Set<std::uint16_t>(in, 16 * i, static_cast<std::uint16_t>(i));
  pdo::WristBoardEthercatRead wr;
  wrist.CopyPDOFromEthercatToProtobuf(wr);  // not sized: refused, nothing written
  EXPECT_EQ(wr.input_register_value_size(), 0);
  EXPECT_EQ(wrist.refused_copies(), 1u);
  // The repeated fields must have their full size before the copy, which refuses a message of
  // another size rather than growing it. The counter stands at 2 after the next refusal, so this
  // accepted copy adds nothing to it.
  pdo::ResizeWristRead(wr);
  wrist.CopyPDOFromEthercatToProtobuf(wr);
  EXPECT_EQ(wr.holding_register_update_status(0), 16u);
  EXPECT_EQ(wr.input_register_value(0), 32u);
  EXPECT_EQ(wr.input_register_value(15), 47u);
  pdo::WristBoardEthercatWrite ww;
  ww.mutable_holding_register_value()->Resize(15, 7u);
  // The fill pattern shows whether a refused copy touched the outputs; zeros could not be told
  // from a written zero.
  std::memset(out, 0xEE, sizeof out);
  wrist.CopyPDOFromProtobufToEthercat(ww);  // 15 values: refused
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(wrist.refused_copies(), 2u);
  // Resize fills only the elements it adds. Without the Clear the first 15 registers would keep
  // their sevens.
  ww.mutable_holding_register_value()->Clear();
  ww.mutable_holding_register_value()->Resize(16, 0u);
  // Registers are 16 bits wide on the wire and start at byte 6, so register 15 lies at 6 + 2 * 15
  // = 36 and 0x10009 arrives as 9.
  ww.set_holding_register_value(15, 0x10009);
  ww.set_holding_register_update_flag(3);
  ww.set_led_brightness(77);
  // 0x0001C200 is 115200, which does not fit in 16 bits; it and the starting address show that
  // these two fields go out at full width.
  ww.set_modbus_baudrate(0x0001C200);
  ww.set_holding_register_starting_address(0xABCDEF01);
  wrist.CopyPDOFromProtobufToEthercat(ww);
  EXPECT_EQ(At<std::uint16_t>(out, 4), 3);
  EXPECT_EQ(At<std::uint16_t>(out, 36), 9);
  EXPECT_EQ(At<std::uint16_t>(out, 38), 77);
  EXPECT_EQ(At<std::uint32_t>(out, 40), 0x0001C200u);
  EXPECT_EQ(At<std::uint32_t>(out, 48), 0xABCDEF01u);

  // This slave exchanges its data through its own members instead of a message. The zeros come
  // first so that the values read later cannot be remains of the wrist's words.
  std::memset(in, 0, sizeof in);
  EcFTSensorSlave ft(11, &brec);
  ft.SetPdoPointer(in, out);
  ft.ProcessEthercatMISOData();
  EXPECT_EQ(ft.channel[5], 0);
  EXPECT_EQ(ft.ambient_temperature, 0.0f);
  in[12] = 9;
  const float t = 25.5f;
  std::memcpy(in + 42, &t, 4);
  ft.ProcessEthercatMISOData();
  EXPECT_EQ(ft.channel[5], 9);
  EXPECT_EQ(ft.ambient_temperature, 25.5f);
  ft.output_word = 0xBEEF;
  ft.ProcessEthercatMOSIData();
  EXPECT_EQ(At<std::uint16_t>(out, 0), 0xBEEF);
}

// The braking board takes the letter b and the other three take a. The letter must be the whole
// last part after the dots, in lower case: bb, B and a closing dot are refused, while text after a
// space is ignored.
TEST(BoardLoad, FirmwareLettersOfTheBoards) {
  TempDir dir;
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(0, 0);
  const struct {
    const char* version;
    bool braking, other;
  } cases[] = {{"1.3.b", true, false}, {"b", true, false}, {"1.3.b more", true, false}, {"1.3.B", false, false},
               {"1.3.bb", false, false}, {"1.3.b.", false, false}, {"", false, false}, {"1.2.a", false, true},
               {"a", false, true}};
  for (const auto& c : cases) {
    // The capture is new for each case, so a line logged for an earlier version cannot satisfy the
    // checks below.
    LogCapture log;
    armfix::WriteScrambled(dir.str() + "f.xml",
                           armfix::SlaveXml("B", {{"0x9000", {{"firmware_version", c.version, "STRING", "RO", 1}}}}, {}));
    EcBrakingBoardSlave b(0, &rec);
    EcUserBoardSlave u(0, &rec);
    EcWristBoardSlave w(0, &rec);
    EcFTSensorSlave f(0, &rec);
    EXPECT_EQ(b.LoadEncryptedParameterFile(dir.str() + "f.xml", 0, ""), c.braking ? 0 : 1) << c.version;
    EXPECT_EQ(u.LoadEncryptedParameterFile(dir.str() + "f.xml", 0, ""), c.other ? 0 : 1) << c.version;
    EXPECT_EQ(w.LoadEncryptedParameterFile(dir.str() + "f.xml", 0, ""), c.other ? 0 : 1) << c.version;
    EXPECT_EQ(f.LoadEncryptedParameterFile(dir.str() + "f.xml", 0, ""), c.other ? 0 : 1) << c.version;
    if (!c.other) {
      EXPECT_TRUE(log.contains("[USER BOARD] expected firmware a, but parameter xml is ")) << log.text();
      EXPECT_TRUE(log.contains("force/torque sensor driver: expected firmware a, but parameter xml is "));
    }
  }
  LogCapture log;
  EcBrakingBoardSlave b(0, &rec);
  EXPECT_EQ(b.LoadEncryptedParameterFile(dir.str() + "none.xml", 0, ""), 1);
  EXPECT_TRUE(log.contains("[BRAKING BOARD] Could not open: " + dir.str() + "none.xml"));
  // A wrong key gives text that is no XML; the sensor logs the parse result.
  armfix::Write(dir.str() + "garbled.xml", zarnik::encryption::encode("<slave Name='X'/>", "OtherKey12345678"));
  EcFTSensorSlave f(0, &rec);
  EXPECT_EQ(f.LoadEncryptedParameterFile(dir.str() + "garbled.xml", 0, ""), 1);
  EXPECT_TRUE(log.contains("ret: 1"));
}

// A parameter file named by the configuration that is a FIFO is refused at
// once (the start never waits on a writer that does not come), and one that is
// a link is never followed; each reader says why, naming the file.
TEST(ParameterFiles, AFifoOrALinkIsRefusedAtOnce) {
  TempDir dir;
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(0, 0);
  const std::string fifo = dir.str() + "fifo.xml";
  // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here. A
  // reader that simply opened the path would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.str() + "link.xml";
  armfix::WriteScrambled(dir.str() + "real.xml", armfix::SlaveXml("B", {}, {}));
  // The link's target exists and is a regular file in the same folder, so the reason looked for in
  // the log can come only from the link itself.
  ASSERT_EQ(::symlink("real.xml", link.c_str()), 0);
  const struct {
    const char* reader;
    std::function<bool(const std::string&)> loads;
  } readers[] = {
      {"arm driver parameter file",
       [](const std::string& path) {
         ArmDriverParamParser p;
         // The outcome of Load is asked for through IsOpen, which brings this reader to the same
         // yes or no as the other two.
         p.Load(path);
         return p.IsOpen();
       }},
      {"plain slave parameter file",
       [](const std::string& path) {
         SafetyBoardParams p;
         return p.ParseFromXmlFile(path, 1, "") == 0;
       }},
      {"scrambled slave parameter file",
       [&rec](const std::string& path) {
         EcBrakingBoardSlave b(0, &rec);
         return b.LoadEncryptedParameterFile(path, 0, "") == 0;
       }},
  };
  const struct {
    const std::string* path;
    const char* why;
  } files[] = {{&fifo, ": it is not a regular file"}, {&link, ": a symbolic link lies on its way or at its end"}};
  for (const auto& r : readers) {
    for (const auto& f : files) {
      LogCapture log;
      // The launch policy forces a thread of its own; a deferred task would run only inside get()
      // and wait_for would never report it ready. The future also waits for its thread when
      // destroyed, so a reader that hangs has to be released before the loop goes on.
      auto loaded = std::async(std::launch::async, r.loads, *f.path);
      const bool answered = loaded.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      if (!answered) {  // the old way waits in open() for a writer: be that writer, so the test ends
        // Opening for writing with O_NONBLOCK fails at once when no reader has the FIFO open, so
        // this cannot hang in turn. Closing it gives the released reader an end of file.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
      }
      EXPECT_TRUE(answered) << r.reader << " waited on " << *f.path;
      EXPECT_FALSE(loaded.get()) << r.reader << ' ' << *f.path;
      EXPECT_TRUE(log.contains(*f.path + f.why)) << r.reader << '\n' << log.text();
    }
  }
}

// A parameter file is at most 16 MiB: one byte more is refused before a byte
// of it is read, by every reader.
TEST(ParameterFiles, AFileOfMoreThanSixteenMebibytesIsRefused) {
  TempDir dir;
  const std::string path = dir.str() + "big.xml";
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(0, 0);
  const struct {
    off_t bytes;
    bool refused;
  } cases[] = {{16777216, false}, {16777217, true}};
  for (const auto& c : cases) {
    { std::ofstream(path) << "<slave/>"; }
    // truncate lengthens the short file with zero bytes, so nothing of that size has to be written
    // out.
    ASSERT_EQ(::truncate(path.c_str(), c.bytes), 0);
    LogCapture log;
    ArmDriverParamParser p;
    p.Load(path);
    SafetyBoardParams plain;
    // Both sizes fail to load, since the content is no usable parameter file either way. Only the
    // size message tells the two cases apart.
    EXPECT_NE(plain.ParseFromXmlFile(path, 1, ""), 0);
    EcBrakingBoardSlave b(0, &rec);
    EXPECT_NE(b.LoadEncryptedParameterFile(path, 0, ""), 0);
    const std::string said = path + ": it has 16777217 bytes, more than the 16777216 bytes a file here may have";
    const std::string all = log.text();
    std::size_t times = 0;
    for (std::size_t at = all.find(said); at != std::string::npos; at = all.find(said, at + 1)) ++times;
    // Three readers each name the size once for 16777217 bytes, and none does for exactly
    // 16777216.
    EXPECT_EQ(times, c.refused ? 3u : 0u) << c.bytes << '\n' << all;
  }
}

// The bus starts from a configuration in the test's own folder, and the parameter files a test
// writes later go into the same folder.
class BoardsOnBus : public ArmBus {
protected:
  void SetUp() override { StartBus(armfix::WriteArmBus(dir.str())); }
  TempDir dir;
};

TEST_F(BoardsOnBus, BrakingBoardIdentityAndChecksOfBothObjects) {
  LogCapture log;
  armfix::Options o;
  armfix::WriteArmParamSet(dir.str(), o);
  const EC_T_CFG_SLAVE_INFO rec = Record(kBrakingBoard);
  EcBrakingBoardSlave b(kBrakingBoard, &rec);
  ASSERT_EQ(b.LoadEncryptedParameterFile(dir.str() + "braking_board.xml", kBrakingBoard, ""), 0) << log.text();
  // The first text is read from the device and the second comes from the loaded file. They agree
  // until the device's dictionary is changed below.
  EXPECT_EQ(b.ReadUniqueId(), "0000000100abcdef00000000ffffffff");
  EXPECT_EQ(b.ParsedUniqueId(), "0000000100abcdef00000000ffffffff");
  EXPECT_EQ(b.WriteAllSdoParameter(), 0);
  EXPECT_EQ(b.ReadFirmwareVersion(), "1.0.4.b");
  SetDict(kBrakingBoard, 0x9000, 1, "1.0.5.b");  // a mismatch in 0x9000 still lets 0x9001 be checked
  // This changes one part of the unique ID on the device while the file's copy stays. With both
  // objects off their file values the result is 2, and the two ID texts differ.
  SetDict(kBrakingBoard, 0x9001, 2, "5");
  EXPECT_EQ(b.WriteAllSdoParameter(), 2);
  EXPECT_NE(b.ReadUniqueId(), b.ParsedUniqueId());

  const EC_T_CFG_SLAVE_INFO frec = Record(kFtSensor);
  EcFTSensorSlave ft(kFtSensor, &frec);
  ASSERT_EQ(ft.LoadEncryptedParameterFile(dir.str() + "ft_sensor.xml", kFtSensor, ""), 0);
  ft.SetFilter(50.0f);
  float cutoff;
  // The filter setting is looked up in the simulated device's own dictionary, as raw bytes, so the
  // check does not depend on the slave reading back its own write.
  std::memcpy(&cutoff, EcSimDictionary(kFtSensor)->Find(0x8000, 1)->data.data(), 4);
  EXPECT_EQ(cutoff, 50.0f);
  // A firmware version of exactly 10 characters comes back whole.
  SetDict(kFtSensor, 0x9000, 1, "1.2.3.45.a");
  EXPECT_EQ(ft.ReadFirmwareVersion(), "1.2.3.45.a");
}

TEST(Descrambling, SharedScramblerAndKeySetting) {
  namespace enc = zarnik::encryption;
  EXPECT_EQ(enc::base64_decode("TWFu"), "Man");
  EXPECT_EQ(enc::base64_decode("TWE="), "Ma");
  // Decoding ends at the first character outside the alphabet. The two before the line break carry
  // 12 bits, enough for the one byte M; a leading = leaves nothing at all.
  EXPECT_EQ(enc::base64_decode("TW\nFu"), "M");
  EXPECT_EQ(enc::base64_decode("=TWFu"), "");
  EXPECT_EQ(enc::decrypt("", enc::getKey()), "");
  // These three base64 characters are not shifted and pass through unchanged.
  EXPECT_EQ(enc::decrypt_vigenere("+/=", enc::getKey()), "+/=");
  const std::string xml = "<slave Name=\"X\"><non_sdo Name=\"a\" Value=\"1\"/></slave>";
  const std::string scrambled = enc::encode(xml, enc::getKey());
  EXPECT_EQ(enc::decrypt(scrambled, enc::getKey()), xml);
  // The key position counts bytes that are not shifted.
  std::string shifted(1, scrambled[0]);
  // The inserted plus moves every later character one key position on. The two substrings compared
  // cover the same scrambled characters, so they would be equal if the key advanced only on
  // shifted ones.
  shifted.push_back('+');
  shifted.append(scrambled, 1, std::string::npos);
  EXPECT_NE(enc::decrypt_vigenere(shifted, enc::getKey()).substr(2, 8),
            enc::decrypt_vigenere(scrambled, enc::getKey()).substr(1, 8));
}

TEST(ArmDriverParamFile, VersionPathsAndTopics) {
  TempDir dir;
  const auto write = [&](const std::string& name, const std::string& body) {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is handed to Load.
    std::ofstream(dir.str() + "" + name) << "<?xml version='1.0'?>" << body;
    return dir.str() + "" + name;
  };
  const struct {
    const char* version;
    bool ok;
  } versions[] = {{"<arm_driver_version>1.20.1.a</arm_driver_version>", true},
                  {"<arm_driver_version>1.20.1</arm_driver_version>", false},
                  {"<arm_driver_version>1.20.1.b</arm_driver_version>", false},
                  {"", false}};
  for (const auto& v : versions) {
    LogCapture log;
    ArmDriverParamParser p;
    p.Load(write("a.xml", std::string("<arm_driver_param>") + v.version + "</arm_driver_param>"));
    // Opening and compatibility are separate answers: a file with a wrong or missing version still
    // counts as open.
    ASSERT_TRUE(p.IsOpen());
    EXPECT_EQ(p.IsParameterFileCompatible(), v.ok) << v.version;
    // Without a version element the message ends right after its last word, so the full line is
    // known and can be compared.
    if (!v.ok && std::string(v.version).empty()) {
      EXPECT_TRUE(log.hasLine("[Arm Driver Params Parser] expected arm driver version 1.20.1.a, but parameter xml is "));
    }
  }
  ArmDriverParamParser p;
  p.Load(write("b.xml",
                   "<arm_driver_param><joint_3_param_file>joint3.xml</joint_3_param_file>"
                   "<arm_state_topic>first</arm_state_topic><arm_state_topic>second</arm_state_topic>"
                   "<user_board_param_file></user_board_param_file></arm_driver_param>"));
  EXPECT_EQ(p.joint_param_file(3), dir.str() + "joint3.xml");
  // An absent element and an empty one both give an empty path, without the folder in front, so a
  // board left out is not taken for a file named like the folder.
  EXPECT_EQ(p.wrist_sensor_param_file(), "");
  EXPECT_EQ(p.user_board_param_file(), "");
  // When an element appears twice, the first one counts.
  EXPECT_EQ(p.arm_state_topic(), "first");
  EXPECT_EQ(p.arm_command_topic(), "");
  // The same parser is loaded again: well-formed XML with another root element is refused, and the
  // earlier success does not linger in IsOpen.
  p.Load(write("c.xml", "<other/>"));
  EXPECT_FALSE(p.IsOpen());
  p.Load(dir.str() + "missing.xml");
  EXPECT_FALSE(p.IsOpen());

  // Paths without a folder, at the root and with backslashes are joined with a slash.
  const struct {
    const char* path;
    const char* prefix;
  } paths[] = {{"arm_driver_param.xml", "./"}, {"/arm_driver_param.xml", "/"}, {"C:\\arm\\p.xml", "C:\\arm/"},
               {"/opt/arm/arm_driver_param.xml", "/opt/arm/"}};
  for (const auto& c : paths) {
    ArmDriverParamParser q;
    // The prefix comes from the path's text alone, and whether the file opens is not asked. For
    // the Windows path the folder ends at the last backslash, which a slash replaces.
    q.Load(c.path);
    EXPECT_EQ(q.directory_prefix(), c.prefix) << c.path;
  }
}
