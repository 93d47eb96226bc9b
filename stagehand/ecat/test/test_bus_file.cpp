// The bus description file, the slave fixture files and bit copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "EcSim.h"
#include "EcTestUtil.h"

using namespace ecsim;

// The table follows bus order: entries 3 to 9 are the seven joints, which share product code
// 0x10000, with the wrist board at 10 and the force-torque sensor at 11.
TEST(BusFile, ArmBusHasTwelveSlavesWithTheArmsProductCodes) {
  BusDesc bus;
  std::string error;
  ASSERT_TRUE(ReadBusFile(ectest::kArmBus, bus, error)) << error;
  ASSERT_EQ(bus.slaves.size(), 12u);
  const std::uint32_t codes[] = {0x60000, 0x40000, 0x50000, 0x10000, 0x10000, 0x10000, 0x10000,
                                 0x10000, 0x10000, 0x10000, 0x20000, 0x30000};
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(bus.slaves[i].productCode, codes[i]) << i;
    EXPECT_EQ(bus.slaves[i].vendorId, 0x005A524Bu) << i;
    EXPECT_FALSE(bus.slaves[i].dictFile.empty()) << i;
  }
  // A remainder here means slave 0's inputs don't start on a byte boundary, so reading them takes
  // bitwise access.
  EXPECT_NE(bus.slaves[0].inOffsetBits % 8, 0u) << "one slave lies off the byte grid";
  EXPECT_EQ(bus.inBytes, 531u);
  EXPECT_EQ(bus.outBytes, 418u);
  EXPECT_FALSE(bus.arm.weightless) << "the sample cells' arm carries its weight";
  EXPECT_EQ(bus.arm.massScale, 1.0) << "the arm of the parameters";
  EXPECT_EQ(bus.arm.payloadMass, 0.0);
  // Parses into the same, already filled bus. A text without arm statements has to leave the arm
  // carrying its weight, with scale 1 and no payload.
  ASSERT_TRUE(ParseBusText("slave A generic vendor=1 product=2 in=0:8 out=0:8", "", "bus.txt", bus, error)) << error;
  EXPECT_FALSE(bus.arm.weightless);
  EXPECT_EQ(bus.arm.massScale, 1.0);
  EXPECT_EQ(bus.arm.payloadMass, 0.0);
}

// The simulated arm may differ from the controllers' models: a payload at the flange
// and a mass scale, each within its range (both ends accepted).
TEST(BusFile, APayloadAndAMassScaleChangeTheSimulatedArm) {
  // The third row holds the upper ends (100 kg, 1 m, factor 10) and one lower end (-1 m); the
  // second has mass 0 and the fourth factor 0.1. The rows also cover either statement order, a
  // trailing comment and exponent notation.
  const struct {
    const char* text;
    double mass, x, y, z, scale;
  } cases[] = {
      {"payload 1.7 0.01 -0.02 0.08\nmass_scale 1.1", 1.7, 0.01, -0.02, 0.08, 1.1},
      {"mass_scale 0.9 # lighter\npayload 0 0 0 0", 0.0, 0.0, 0.0, 0.0, 0.9},
      {"payload 100 1 -1 1\nmass_scale 10", 100.0, 1.0, -1.0, 1.0, 10.0},
      {"payload 2.5e0 0 0 -1\nmass_scale 0.1", 2.5, 0.0, 0.0, -1.0, 0.1},
  };
  // None of these texts declares a slave, and each still has to parse. The comparisons are exact,
  // so the parser must yield the same double as the literal in the table.
  for (const auto& c : cases) {
    BusDesc bus;
    std::string error;
    ASSERT_TRUE(ParseBusText(c.text, "", "bus.txt", bus, error)) << c.text << ": " << error;
    EXPECT_EQ(bus.arm.payloadMass, c.mass) << c.text;
    EXPECT_EQ(bus.arm.payloadCom[0], c.x) << c.text;
    EXPECT_EQ(bus.arm.payloadCom[1], c.y) << c.text;
    EXPECT_EQ(bus.arm.payloadCom[2], c.z) << c.text;
    EXPECT_EQ(bus.arm.massScale, c.scale) << c.text;
    EXPECT_FALSE(bus.arm.weightless);
  }
}

TEST(BusFile, ErrorsNameTheLineAndTheReason) {
  // In the overlap case A's inputs cover bits 0 to 343 and B's start at bit 8, while the outputs
  // just touch (0 to 231, then 232 onwards), so only the inputs can be at fault. A joint needs 43
  // input bytes, which is 344 bits. The input range 524280:16 ends after 65537 bytes. 1e999
  // overflows a double and 1e-400 underflows; both are refused instead of becoming infinity or
  // zero. Hexadecimal is refused for mass_scale, though vendor accepts it.
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"slave A joint vendor=1 product=2 in=0:344 out=0:232\nslave B joint vendor=1 product=2 in=8:344 out=232:232",
       ":2: inputs overlap those of A"},
      {"slave A robot vendor=1 product=2 in=0:8 out=0:8", ":1: unknown model 'robot'"},
      {"slave A joint vendor=1 product=2 in=0:8 out=0:232", "needs at least 43 input"},
      {"# comment\nslave A generic vendor=1 in=0:8 out=0:8", ":2: slave needs vendor, product, in and out"},
      {"slave A generic vendor=x1 product=2 in=0:8 out=0:8", "bad value for vendor"},
      {"slave A generic vendor=1 product=2 in=-8:8 out=0:8", "bad value for in"},
      {"slave A generic vendor=1 product=2 in=0:8 out=0:8 colour=red", "unknown key 'colour'"},
      {"master x", ":1: unknown statement 'master'"},
      {"slave A generic vendor=1 product=2 in=524280:16 out=0:8", "beyond the largest image"},
      {"slave A generic vendor=1 product=2 in=0:8 out=0:8 dict=", "empty dict"},
      {"weightless please", ":1: weightless takes no value, found 'please'"},
      {"payload 1 0 0", ":1: payload takes a mass (kg) and a centre of mass x y z (m)"},
      {"payload 1 0 0 0 0", ":1: payload takes a mass (kg) and a centre of mass x y z (m)"},
      {"\npayload 1kg 0 0 0", ":2: bad number for payload: '1kg'"},
      {"payload 1 0 nan 0", ":1: bad number for payload: 'nan'"},
      {"payload inf 0 0 0", ":1: bad number for payload: 'inf'"},
      {"payload 1 0 0 1e999", ":1: bad number for payload: '1e999'"},
      {"payload 1 0 0 1e-400", ":1: bad number for payload: '1e-400'"},
      {"payload -0.5 0 0 0", ":1: payload mass -0.5 kg out of range 0 to 100"},
      {"payload 100.5 0 0 0", ":1: payload mass 100.5 kg out of range 0 to 100"},
      {"payload 1 0 1.2 0", ":1: payload centre of mass y 1.2 m out of range -1 to 1"},
      {"payload 1 -1.01 0 0", ":1: payload centre of mass x -1.01 m out of range -1 to 1"},
      {"payload 1 0 0 2", ":1: payload centre of mass z 2 m out of range -1 to 1"},
      {"payload 1 0 0 0\n# again\npayload 2 0 0 0", ":3: payload given twice (first on line 1)"},
      {"mass_scale", ":1: mass_scale takes one factor"},
      {"mass_scale 1 2", ":1: mass_scale takes one factor"},
      {"mass_scale 0.09", ":1: mass_scale 0.09 out of range 0.1 to 10"},
      {"mass_scale 10.5", ":1: mass_scale 10.5 out of range 0.1 to 10"},
      {"mass_scale -1", ":1: mass_scale -1 out of range 0.1 to 10"},
      {"mass_scale 0x2", ":1: bad number for mass_scale: '0x2'"},
      {"mass_scale 1\nmass_scale 1", ":2: mass_scale given twice (first on line 1)"},
  };
  for (const auto& c : cases) {
    BusDesc bus;
    std::string error;
    EXPECT_FALSE(ParseBusText(c.text, "", "bus.txt", bus, error)) << c.text;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    EXPECT_EQ(error.rfind("bus.txt:", 0), 0u) << error;
    // No slave may remain, even when the faulty line follows a valid one, as in the overlap case.
    EXPECT_TRUE(bus.slaves.empty());
  }
}

// A bus file holds a few kilobytes: one past 16 MiB is refused before a byte
// of it is read, one of 16 MiB is read (and judged by what it holds).
TEST(BusFile, AFileOfMoreThanSixteenMebibytesIsRefused) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/qzv_busbound_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/big.bus";
  // 16777216 is 16 * 1024 * 1024, the largest size accepted; the second case is one byte past it.
  const struct {
    off_t bytes;
    bool refused;
  } cases[] = {{16777216, false}, {16777217, true}};
  for (const auto& c : cases) {
    { std::ofstream(path) << "# a bus file\n"; }
    // The stream above is a temporary, closed before this call. truncate then extends the short
    // file to the wanted size with zero bytes.
    ASSERT_EQ(::truncate(path.c_str(), c.bytes), 0);
    BusDesc bus;
    std::string error;
    // Both sizes fail, since the zero padding is no valid statement. Only the message tells a
    // refusal for size from a refusal for content.
    EXPECT_FALSE(ReadBusFile(path, bus, error));
    const bool refused =
        error.find("it has 16777217 bytes, more than the 16777216 bytes a file here may have") != std::string::npos;
    EXPECT_EQ(refused, c.refused) << c.bytes << ": " << error;
  }
  std::filesystem::remove_all(folder);
}

// The image size comes from where the furthest range ends, rounded up to whole bytes, not from the
// sum of the lengths: 3 + 13 = 16 bits gives 2 bytes, and 16 + 8 = 24 bits gives 3, though only 8
// output bits are used.
TEST(BusFile, HexAndDecimalNumbersAndImageSizeFromTheLargestEnd) {
  BusDesc bus;
  std::string error;
  ASSERT_TRUE(ParseBusText("slave A generic vendor=0x10 product=16 in=3:13 out=0x10:8 # tail\n\n", "/d/", "b", bus, error))
      << error;
  ASSERT_EQ(bus.slaves.size(), 1u);
  EXPECT_EQ(bus.slaves[0].vendorId, 16u);
  EXPECT_EQ(bus.slaves[0].productCode, 16u);
  EXPECT_EQ(bus.inBytes, 2u);   // bits 3..15
  EXPECT_EQ(bus.outBytes, 3u);  // bits 16..23
}

// Each value is checked as the raw bytes held in the dictionary, so both the conversion and the
// width of the type are covered.
TEST(Fixture, ValuesAreStoredInTheirTypesWidth) {
  ObjectDictionary d;
  std::string error;
  // Six entries, a to f, should load. The non_sdo element g and the second slave's x stay out, and
  // the slave tag inside the XML comment must not be taken for the element. Index is hexadecimal
  // with or without the 0x prefix.
  const char* xml = R"(<?xml version="1.0"?>
<!-- a comment with <slave> inside -->
<slave Name="Joint 1">
  <sdo_address Index="6040"><sdo Name="a" Value="-2" SubIndex="1" Type="SINT" Access="RW"/></sdo_address>
  <sdo_address Index="0x8000">
    <sdo Name="b" Value="101.5" SubIndex="2" Type="REAL" Access="RW"/>
    <sdo Name="c" Value="A &amp; B" SubIndex="3" Type="STRING" Access="RO"/>
    <sdo Name="d" Value="256" SubIndex="4" Type="USINT" Access="RW"/>
    <sdo Name="e" Value="4000000000" SubIndex="5" Type="UDINT" Access="RW"/>
    <sdo Name="f" Value="0.25" SubIndex="6" Type="LREAL" Access="RW"/>
  </sdo_address>
  <non_sdo Name="g" Value="1 2 3"/>
</slave>
<slave Name="Other"><sdo_address Index="0x1"><sdo Name="x" Value="1" SubIndex="1" Type="BOOL" Access="RW"/></sdo_address></slave>)";
  ASSERT_TRUE(d.LoadFixtureText(xml, "f.xml", error)) << error;
  EXPECT_EQ(d.size(), 6u) << "only the first slave element is read";
  const auto* a = d.Find(0x6040, 1);
  ASSERT_NE(a, nullptr);
  // -2 as a one-byte two's complement number is 0xFE.
  EXPECT_EQ(a->data, std::vector<std::uint8_t>{0xFE});
  const auto* b = d.Find(0x8000, 2);
  ASSERT_NE(b, nullptr);
  float fb = 0;
  ASSERT_EQ(b->data.size(), 4u);
  std::memcpy(&fb, b->data.data(), 4);
  EXPECT_FLOAT_EQ(fb, 101.5f);
  const auto* c = d.FindByName("c");
  ASSERT_NE(c, nullptr);
  // The entity is decoded, and the data holds exactly the five characters, without a terminating
  // NUL.
  EXPECT_EQ(std::string(c->data.begin(), c->data.end()), "A & B");
  EXPECT_TRUE(c->readOnly);
  // 256 doesn't fit a USINT: the low byte is kept, 256 mod 256 = 0, and the load doesn't fail.
  EXPECT_EQ(d.Find(0x8000, 4)->data, std::vector<std::uint8_t>{0});
  std::uint32_t e = 0;
  std::memcpy(&e, d.Find(0x8000, 5)->data.data(), 4);
  // Above 2147483647, so a conversion through a signed 32-bit number would not give this value.
  EXPECT_EQ(e, 4000000000u);
  EXPECT_EQ(d.Find(0x8000, 6)->data.size(), 8u);
}

// Covers missing attributes, an unknown type, numbers that are malformed or too large (SubIndex
// 300 exceeds one byte), text that ends inside a tag, and a document with no slave element.
TEST(Fixture, MalformedFilesAreRefusedWithAReason) {
  struct Case {
    const char* xml;
    const char* expect;
  } cases[] = {
      {"<slave Name=\"J\"><sdo_address><sdo/></sdo_address></slave>", "without Index"},
      {"<slave Name=\"J\"><sdo_address Index=\"1\"><sdo Name=\"a\" Value=\"1\" SubIndex=\"1\" Type=\"INT\"/></sdo_address></slave>",
       "without Access"},
      {"<slave Name=\"J\"><sdo_address Index=\"1\"><sdo Name=\"a\" Value=\"1\" SubIndex=\"1\" Type=\"WORD\" Access=\"RW\"/></sdo_address></slave>",
       "unknown Type 'WORD'"},
      {"<slave Name=\"J\"><sdo_address Index=\"zz\"></sdo_address></slave>", "bad Index"},
      {"<slave Name=\"J\"><sdo_address Index=\"1\"><sdo Name=\"a\" Value=\"1\" SubIndex=\"300\" Type=\"INT\" Access=\"RW\"/></sdo_address></slave>",
       "bad SubIndex"},
      {"<slave Name=\"J", "unterminated"},
      {"<other/>", "no <slave> element"},
  };
  for (const auto& c : cases) {
    ObjectDictionary d;
    std::string error;
    EXPECT_FALSE(d.LoadFixtureText(c.xml, "f.xml", error)) << c.xml;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

// The letter is what follows the last dot of firmware_version.
TEST(Fixture, EveryArmFixtureLoadsAndCarriesTheFirmwareLetterOfItsKind) {
  const struct {
    const char* file;
    const char* letter;
  } kinds[] = {{"joint.xml", "q"},      {"safety_board.xml", "k"}, {"braking_board.xml", "b"},
               {"user_board.xml", "a"}, {"wrist_board.xml", "a"},  {"ft_sensor.xml", "a"}};
  for (const auto& k : kinds) {
    ObjectDictionary d;
    std::string error;
    ASSERT_TRUE(d.LoadFixture(std::string(ECAT_FIXTURE_DIR) + "/" + k.file, error)) << error;
    const auto* fw = d.FindByName("firmware_version");
    ASSERT_NE(fw, nullptr) << k.file;
    const std::string text(fw->data.begin(), fw->data.end());
    // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole text is compared and a
    // longer one fails.
    EXPECT_EQ(text.substr(text.rfind('.') + 1), k.letter) << k.file;
    EXPECT_LE(text.size(), 10u) << k.file;
  }
}

// Copies random bits into a random image and checks every bit of it, then copies them back. The
// fixed seed repeats the same 200 trials on each run.
TEST(CopyBits, RoundTripAtAnyOffsetLeavesNeighboursAlone) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::uint8_t src[16], image[32], back[16];
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    std::uint8_t before[32];
    std::memcpy(before, image, sizeof image);
    // Lengths are 1 to 120 and offsets 0 to 127, so a copy ends at bit 247 at the latest, inside
    // the 256-bit image, and the source needs at most 120 of its 128 bits.
    const std::uint32_t bits = 1 + rng() % 120, off = rng() % 128;
    CopyBits(src, 0, image, off, bits);
    for (std::uint32_t i = 0; i < 256; ++i) {
      const unsigned got = (image[i / 8] >> (i % 8)) & 1u;
      // Inside the copied range the bit must come from src, shifted by off; outside it must equal
      // the image before the copy. With off = 5 and bits = 3, only bits 5 to 7 may change.
      const unsigned want = (i >= off && i < off + bits) ? (src[(i - off) / 8] >> ((i - off) % 8)) & 1u
                                                         : (before[i / 8] >> (i % 8)) & 1u;
      ASSERT_EQ(got, want) << "bit " << i << " off " << off << " bits " << bits;
    }
    std::memset(back, 0, sizeof back);
    // The reverse direction: an unaligned source and a destination starting at bit 0.
    CopyBits(image, off, back, 0, bits);
    // GetBits returns at most 64 bits, so longer copies are compared on their first 64 here.
    EXPECT_EQ(ectest::GetBits(back, 0, std::min<std::uint32_t>(bits, 64)), ectest::GetBits(src, 0, std::min<std::uint32_t>(bits, 64)));
  }
}
