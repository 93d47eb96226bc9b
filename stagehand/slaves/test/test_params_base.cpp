// Slave parameter files: parsing, typed lookups and the SDO transfers against
// the simulated slaves' object dictionaries.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "SlaveTestUtil.h"
#include "params_base.h"

using namespace zarnik::arm_driver;
using namespace slavetest;

namespace {
std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n" + body; }
}  // namespace

// A slave is matched by the first word of its name: "  Joint 1" is found as "Joint", and asking
// for "Joint 1" fails even where the name is exactly that. An empty name takes the first slave. A
// slave without a name fails the parse even when the wanted one follows it, as does a missing
// attribute or an unknown type such as WORD.
TEST(ParamsParse, SlaveSelectionAndFormatErrors) {
  const struct {
    const char* xml;
    const char* name;
    int result;
    std::size_t sdo;
  } cases[] = {
      {"<slave Name='A'><non_sdo Name='x' Value='1'/></slave><slave Name='B'/>", "", 0, 0},
      {"<slave Name='  Joint 1'><sdo_address Index='8000'><sdo Name='g' Value='1' SubIndex='1' Type='UINT' "
       "Access='RW'/></sdo_address></slave>",
       "Joint", 0, 1},
      {"<slave Name='Joint 1'/>", "Joint 1", 1, 0},
      {"<slave/><slave Name='B'/>", "B", 1, 0},
      {"<slave Name='B'/>", "B", 0, 0},
      {"<slave Name='A'/>", "Z", 1, 0},
      {"<slave Name='A'><sdo_address><sdo Name='g' Value='1' SubIndex='1' Type='UINT' Access='RW'/></sdo_address>"
       "</slave>",
       "A", 1, 0},
      {"<slave Name='A'><sdo_address Index='1'><sdo Name='g' Value='1' SubIndex='1' Type='UINT'/></sdo_address>"
       "</slave>",
       "A", 1, 0},
      {"<slave Name='A'><sdo_address Index='1'><sdo Name='g' Value='1' SubIndex='1' Type='WORD' Access='RW'/>"
       "</sdo_address></slave>",
       "A", 1, 0},
      {"<slave Name='A'><non_sdo Name='x'/></slave>", "A", 1, 0},
      {"<slave Name='A'", "A", 1, 0},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ParamsBase p;
    EXPECT_EQ(p.ParseFromXmlString(Doc(c.xml), 5, c.name), c.result) << c.xml;
    EXPECT_EQ(p.parsed_sdo().size(), c.sdo) << c.xml;
    // The id is stored whether or not the parse succeeds.
    EXPECT_EQ(p.slave_id(), 5);
  }
}

// Index is read as hexadecimal with or without 0x, SubIndex as decimal. So '6040' is 0x6040,
// '0x01' stops at the x and gives 0, and '257' keeps its low byte, 1.
TEST(ParamsParse, IndexSubIndexDuplicatesAndMessages) {
  LogCapture log;
  ParamsBase p;
  ASSERT_EQ(p.ParseFromXmlString(Doc("<slave Name='S'>"
                                     "<sdo_address Index='6040'><sdo Name='a' Value='1' SubIndex='1' Type='UINT' Access='RW'/>"
                                     "<sdo Name='b' Value='2' SubIndex='0x01' Type='UINT' Access='RW'/></sdo_address>"
                                     "<sdo_address Index='0x6041'><sdo Name='c' Value='3' SubIndex='257' Type='USINT' Access='RW'/>"
                                     "<sdo Name='a' Value='9' SubIndex='2' Type='UINT' Access='RW'/></sdo_address>"
                                     "<non_sdo Name='n' Value='1'/><non_sdo Name='n' Value='2'/></slave>"),
                                 1, "S"),
            0);
  EXPECT_EQ(p.parsed_sdo().at("b").index, 0x6040);
  EXPECT_EQ(p.parsed_sdo().at("b").sub_index, 0);
  EXPECT_EQ(p.parsed_sdo().at("c").sub_index, 1);
  EXPECT_EQ(p.parsed_sdo().at("a").index, 0x6041);  // the second record of the name
  EXPECT_EQ(p.parsed_sdo().at("a").value, "9");
  // The name list keeps every occurrence in file order, while the map holds one record per name. A
  // repeated name is therefore visited twice, but both visits find the later record.
  EXPECT_EQ(p.sdo_names(), (std::vector<std::string>{"a", "b", "c", "a"}));
  EXPECT_EQ(p.parsed_non_sdo().at("n"), "2");

  // A fresh set, so that nothing parsed above can affect the failures below.
  ParamsBase q;
  EXPECT_EQ(q.ParseFromXmlString(Doc("<slave Name='S'/>"), 1, "T"), 1);
  EXPECT_TRUE(log.contains("Failed to find slave name T in xml string"));
  EXPECT_EQ(q.ParseFromXmlFile("/nonexistent/file.xml", 1, "T"), 1);
  EXPECT_TRUE(log.contains("Failed to load /nonexistent/file.xml"));
  EXPECT_EQ(q.ParseFromXmlString(Doc("<slave Name='S'><sdo_address/></slave>"), 1, "S"), 1);
  EXPECT_TRUE(log.contains("Couldn't find attribute <Index> in <sdo_address>"));
}

// Parsing does not clear the set first. "a" survives from the first document, "b" takes the newer
// value and "c" is added, which makes three. The slave id follows the latest call.
TEST(ParamsParse, SecondParseMergesIntoTheSameSet) {
  LogCapture log;
  ParamsBase p;
  ASSERT_EQ(p.ParseFromXmlString(Doc("<slave Name='S'><non_sdo Name='a' Value='1'/><non_sdo Name='b' Value='1'/></slave>"), 1, ""), 0);
  ASSERT_EQ(p.ParseFromXmlString(Doc("<slave Name='S'><non_sdo Name='b' Value='2'/><non_sdo Name='c' Value='3'/></slave>"), 2, ""), 0);
  EXPECT_EQ(p.parsed_non_sdo().size(), 3u);
  EXPECT_EQ(p.parsed_non_sdo().at("b"), "2");
  EXPECT_EQ(p.slave_id(), 2);
}

TEST(ParamsLookup, ConversionsAndArrays) {
  LogCapture log;
  ParamsBase p;
  ASSERT_EQ(p.ParseFromXmlString(
                Doc("<slave Name='S'><sdo_address Index='1'>"
                    "<sdo Name='letters' Value='abc' SubIndex='1' Type='UDINT' Access='RW'/>"
                    "<sdo Name='words' Value='1.3.q more' SubIndex='2' Type='STRING' Access='RW'/></sdo_address>"
                    "<non_sdo Name='two' Value='1.0 2.0'/><non_sdo Name='commas' Value='1,2,3'/></slave>"),
                1, ""),
            0);
  // A lookup fails only for an unknown name. Text that is no number still returns 0 and overwrites
  // the 77 with 0, so the return value does not vouch for the number.
  std::uint32_t u = 77;
  EXPECT_EQ(p.ParsedSdo("letters", u), 0);
  EXPECT_EQ(u, 0u);
  std::string s;
  EXPECT_EQ(p.ParsedSdo("words", s), 0);
  // A string lookup ends at the first blank, and " more" is dropped.
  EXPECT_EQ(s, "1.3.q");
  EXPECT_EQ(p.ParsedSdo("missing", s), 1);
  EXPECT_TRUE(log.contains("SDO missing does not exist"));
  EXPECT_EQ(p.ParsedNonSdo("missing", u), 1);
  EXPECT_TRUE(log.contains("Non-SDO missing does not exist"));
  // The nines show which elements were written. With two numbers for three places, the first two
  // are stored before the call fails, so the array is partly changed on error.
  float a[3] = {9, 9, 9};
  EXPECT_EQ(p.ParsedNonSdo("two", a, 3), 1);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[1], 2.0f);
  EXPECT_TRUE(log.contains("Failed to parse value [3] of <two>"));
  // Only blanks separate values: 1 is read, the comma stops the second, and the message counts
  // from one.
  EXPECT_EQ(p.ParsedNonSdo("commas", a, 3), 1);
  EXPECT_TRUE(log.contains("Failed to parse value [2] of <commas>"));

  // Eight-bit targets take the low byte of the number and do not read the text as a character: 200
  // becomes 200 - 256 = -56 when signed, and 256 becomes 0 when unsigned.
  const struct {
    const char* text;
    int i8;
    unsigned u8;
  } eight[] = {{"-1", -1, 255}, {"200", -56, 200}, {"256", 0, 0}, {"255", -1, 255}};
  for (const auto& c : eight) {
    std::int8_t i = 0;
    std::uint8_t v = 0;
    p.Str2Num(c.text, i);
    p.Str2Num(c.text, v);
    // The unsigned column is not compared for "-1", nor the signed one for "256" below.
    if (std::string(c.text) != "-1") {
      EXPECT_EQ(v, c.u8) << c.text;
    }
    if (std::string(c.text) != "256") {
      EXPECT_EQ(i, c.i8) << c.text;
    }
  }
  bool b = false;
  p.Str2Num("1", b);
  EXPECT_TRUE(b);
  // b is still true from the call before, so this also proves that "0" is really stored.
  p.Str2Num("0", b);
  EXPECT_FALSE(b);
}

// ---------------------------------------------------------------- transfers
class ParamsSdo : public ArmBus {
protected:
  // A parameter set of the user board (slave 0) with the given entries.
  ParamsBase Load(const std::string& entries) {
    // The checks in here use EXPECT because gtest's ASSERT macros return without a value and do
    // not compile in a function that returns one.
    ParamsBase p;
    EXPECT_EQ(p.ParseFromXmlString(Doc("<slave Name='U'>" + entries + "</slave>"), kUserBoard, ""), 0);
    return p;
  }
  // Encodes the text in the given type and puts it into the user board's dictionary. ro makes the
  // simulated slave refuse writes, independently of the Access text in a parameter file.
  void AddEntry(std::uint16_t index, std::uint8_t sub, const char* type, const std::string& value, bool ro = false) {
    ecsim::ObjectDictionary::Entry e;
    e.name = "test";
    e.type = type;
    e.readOnly = ro;
    ASSERT_TRUE(ecsim::EncodeValue(type, value, e.data));
    EcSimDictionary(kUserBoard)->Set(index, sub, e);
  }
  // The entry must exist, since the result of Find() is used unchecked. The bytes are copied, so
  // later transfers do not change what a test holds.
  std::vector<std::uint8_t> Bytes(std::uint16_t index, std::uint8_t sub) {
    return EcSimDictionary(kUserBoard)->Find(index, sub)->data;
  }
};

TEST_F(ParamsSdo, WriteAllSkipsReadOnlyWritesDuplicatesTwiceAndCountsFailures) {
  LogCapture log;
  // Each start value differs from the one in the file, so a write that did not happen shows up in
  // the bytes.
  AddEntry(0x8000, 1, "UINT", "0");
  AddEntry(0x8000, 2, "USINT", "7");
  AddEntry(0x8000, 3, "BOOL", "0");
  AddEntry(0x8000, 4, "STRING", "old");
  AddEntry(0x8000, 5, "UINT", "5", true);
  // Access is compared without regard to case or trailing blanks: 'rw' and 'RW ' are written like
  // 'RW', and only 'RO' is skipped. A skipped entry does not count as a failure.
  ParamsBase p = Load(
      "<sdo_address Index='0x8000'>"
      "<sdo Name='u' Value='10' SubIndex='1' Type='UINT' Access='RW'/>"
      "<sdo Name='small' Value='256' SubIndex='2' Type='USINT' Access='RW'/>"
      "<sdo Name='flag' Value='1' SubIndex='3' Type='BOOL' Access='rw'/>"
      "<sdo Name='text' Value='hello' SubIndex='4' Type='STRING' Access='RW '/>"
      "<sdo Name='ro' Value='99' SubIndex='5' Type='UINT' Access='RO'/>"
      "<sdo Name='u' Value='11' SubIndex='1' Type='UINT' Access='RW'/>"
      "<sdo Name='nowhere' Value='1' SubIndex='9' Type='UINT' Access='RW'/>"
      "<sdo Name='bad' Value='twelve' SubIndex='1' Type='UINT' Access='RW'/>"
      "</sdo_address>");
  EXPECT_EQ(p.WriteAllSdo(), 2);  // the missing object entry and the value that is not a number
  EXPECT_TRUE(log.contains("WriteSDO nowhere failed"));
  EXPECT_TRUE(log.contains("SDO bad value \"twelve\" is not a UINT value"));
  EXPECT_TRUE(log.contains("Failed to download SDO"));
  // Low byte first. The later of the two 'u' values stands, and 'bad', which aims at the same
  // object, was stopped before it reached the slave.
  EXPECT_EQ(Bytes(0x8000, 1), (std::vector<std::uint8_t>{11, 0}));
  // 256 does not fit a USINT; its low byte, 0, is sent and no failure is counted.
  EXPECT_EQ(Bytes(0x8000, 2), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(Bytes(0x8000, 3), (std::vector<std::uint8_t>{1}));
  // The text is sent without a terminating zero, and the object takes on its length.
  EXPECT_EQ(Bytes(0x8000, 4), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(Bytes(0x8000, 5), (std::vector<std::uint8_t>{5, 0}));
}

TEST_F(ParamsSdo, CheckComparesInTheTypeAndRefusesTextThatIsNoNumber) {
  LogCapture log;
  AddEntry(0x8000, 1, "BOOL", "1");
  // Puts in a raw byte that is neither 0 nor 1. Both 2 and 1 would be true as a bool, so this
  // shows that the comparison is made on the stored number.
  EcSimDictionary(kUserBoard)->Find(0x8000, 1)->data = {2};
  AddEntry(0x8000, 2, "REAL", "0.1");
  AddEntry(0x8000, 3, "STRING", "1.0.a");
  AddEntry(0x8000, 4, "UINT", "0");
  AddEntry(0x8000, 5, "INT", "-3", true);
  // Lies under another index, to show that a check by index covers only that index.
  AddEntry(0x8001, 1, "UINT", "1");
  ParamsBase p = Load(
      "<sdo_address Index='0x8000'>"
      "<sdo Name='flag' Value='1' SubIndex='1' Type='BOOL' Access='RW'/>"
      "<sdo Name='real' Value='0.1' SubIndex='2' Type='REAL' Access='RW'/>"
      "<sdo Name='text' Value='1.0.a' SubIndex='3' Type='STRING' Access='RO'/>"
      "<sdo Name='word' Value='zero' SubIndex='4' Type='UINT' Access='RW'/>"
      "<sdo Name='int' Value='-3' SubIndex='5' Type='INT' Access='RO'/>"
      "</sdo_address><sdo_address Index='0x8001'>"
      "<sdo Name='other' Value='1' SubIndex='1' Type='UINT' Access='RW'/></sdo_address>");
  // BOOL 2 against 1, and "zero" which would have become 0 and matched the slave's 0.
  EXPECT_EQ(p.CheckSdo(0x8000u), 2);
  EXPECT_TRUE(log.contains("Mismatch in SDO flag: parsed value = true, value = 2"));
  EXPECT_TRUE(log.contains("SDO word value \"zero\" is not a UINT value"));
  EXPECT_EQ(p.CheckSdo(0x8001u), 0);
  // An index for which the file has no entries has nothing to compare and counts no failure.
  EXPECT_EQ(p.CheckSdo(0x9999u), 0);
  // The index must not be cut to 16 bits: 0x18000 would then become 0x8000 and return the 2
  // failures found above.
  EXPECT_EQ(p.CheckSdo(0x18000u), 0);
  log.clear();
  // The std::string argument selects the check by name. A name that is not in the file is passed
  // over without a failure or a log line.
  EXPECT_EQ(p.CheckSdo(std::string("not_in_file")), 0);
  EXPECT_EQ(log.text(), "");
  // A REAL that differs only in the last bit is a mismatch.
  float f = 0.1f;
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  // Adding one to the bit pattern gives the next larger float, the smallest difference a REAL can
  // have.
  ++bits;
  auto& data = EcSimDictionary(kUserBoard)->Find(0x8000, 2)->data;
  std::memcpy(data.data(), &bits, 4);
  EXPECT_EQ(p.CheckSdo(std::string("real")), 1);
  // A slave string with a terminating zero byte still matches.
  EcSimDictionary(kUserBoard)->Find(0x8000, 3)->data = {'1', '.', '0', '.', 'a', 0};
  EXPECT_EQ(p.CheckSdo(std::string("text")), 0);
  // A read that fails counts, and so does the comparison after it.
  EXPECT_EQ(Load("<sdo_address Index='0x8002'><sdo Name='gone' Value='1' SubIndex='1' Type='UINT' Access='RW'/>"
                 "</sdo_address>")
                .CheckSdo(0x8002u),
            2);
  EXPECT_TRUE(log.contains("ReadSdo gone failed"));
}

// A read is checked for width, not for number format: a four-byte REAL may be read into a 32-bit
// integer and arrives as its raw bits, while a two-byte UINT is refused there.
TEST_F(ParamsSdo, SingleReadsAndWritesCheckTheWidth) {
  LogCapture log;
  AddEntry(0x8000, 1, "REAL", "1.5");
  // 513 is 0x0201, so its two bytes differ and swapped bytes would read as 258.
  AddEntry(0x8000, 2, "UINT", "513");
  ParamsBase p = Load(
      "<sdo_address Index='0x8000'>"
      "<sdo Name='real' Value='1.5' SubIndex='1' Type='REAL' Access='RW'/>"
      "<sdo Name='word' Value='513' SubIndex='2' Type='UINT' Access='RW'/></sdo_address>");
  std::uint32_t u = 0;
  EXPECT_EQ(p.ReadSdo("real", u), 0);
  float f = 1.5f;
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(u, bits);
  EXPECT_EQ(p.ReadSdo("word", u), 1);
  EXPECT_TRUE(log.contains("ReadSdo word expected UINT"));
  std::uint16_t w = 0;
  EXPECT_EQ(p.ReadSdo("word", w), 0);
  EXPECT_EQ(w, 513);
  // The explicit type matters: a plain 7 is an int, four bytes wide on the usual platforms, while
  // the object holds two.
  EXPECT_EQ(p.WriteSdo("word", std::uint16_t{7}), 0);
  EXPECT_EQ(Bytes(0x8000, 2), (std::vector<std::uint8_t>{7, 0}));
  EXPECT_EQ(p.WriteSdo("real", 2.5f), 0);
  EXPECT_EQ(p.ReadSdo("absent", w), 1);
  EXPECT_TRUE(log.contains("SDO absent does not exist"));
}
