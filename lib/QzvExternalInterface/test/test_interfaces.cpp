// The external-control interfaces on their own: the factory's names, the port
// behaviour of the IO interface over the 16 input and output words, the
// PROFINET interface over the two images with the output mask, the Ethernet
// interface without a client, and no allocation in any step.
#include <gtest/gtest.h>

#include <functional>

#include "ExtTestConfig.h"
#include "InterfaceEthernet.h"
#include "InterfaceIO.h"
#include "InterfaceProfinet.h"
#include "QzvAllocCounter.h"
#include "QzvExternalData.h"
#include "QzvExternalInterfaceRegistrations.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::exttest;

namespace {

// The out record's six port flags, in port order, by reference.
std::array<std::reference_wrapper<bool>, 6> outFlags(QzvExternalOut& o) {
  // The order has to match the first array of flagPorts(), because the tests pair flag f with the
  // f-th output port. References let a test set a flag by its index.
  return {o.emergencyStop, o.faultState, o.externalActive, o.programRequest, o.programRunning, o.motorOn};
}
// Same order as the second array of flagPorts(), so element b is the request on the b-th input
// port.
std::array<bool, 6> inBits(const QzvExternalIn& i) {
  return {i.startProgram, i.stopProgram, i.cmdMotorOn, i.enableMove, i.clearFault, i.programValid};
}

// The interface keeps working on these members after init, so an Images object has to outlive the
// last step of the interface bound to it. The tests declare it first, which makes it the last
// destroyed.
struct Images {
  DigitalImage in{};
  DigitalImage out{};
  ProfinetSlaveCmdData pnCmd{};
  ProfinetSlaveStateData pnState{};
  QzvSt init(QzvExternalInterfaceBase& itf, const QzvExternalInterfaceParams& cfg) {
    return itf.init(cfg, true, &in, &out, 7, "arm", &pnCmd, &pnState, {});
  }
};

}  // namespace

TEST(InterfaceFactory, MakesTheThreeInterfacesByTheirExactNames) {
  registerExternalInterfaceTypes();
  const InterfaceFactory factory;
  EXPECT_NE(dynamic_cast<InterfaceIO*>(factory.createInterface("IO").get()), nullptr);
  EXPECT_NE(dynamic_cast<InterfaceProfinet*>(factory.createInterface("Profinet").get()), nullptr);
  EXPECT_NE(dynamic_cast<InterfaceEthernet*>(factory.createInterface("Ethernet").get()), nullptr);
  // Near misses in case and a trailing space show that the lookup neither folds case nor trims.
  for (const char* name : {"io", "PROFINET", "ethernet", "", "Modbus", "IO "}) {
    // Cleared on each pass, so the message found below belongs to this name and not to the one
    // before.
    qzv::test::clearLog();
    EXPECT_EQ(factory.createInterface(name), nullptr) << name;
    EXPECT_TRUE(qzv::test::logContains("did not implement the external interface [" + std::string(name) + "]"));
  }
}

TEST(InterfaceIO, EachFlagDrivesItsOwnOutputWordOnly) {
  const QzvExternalInterfaceParams cfg = ioFile();
  const int outWord[6] = {10, 11, 12, 13, 14, 15};
  for (int f = 0; f < 6; ++f) {
    Images im;
    InterfaceIO io;
    ASSERT_EQ(im.init(io, cfg), QZV_OK);
    im.out.fill(7);  // words no port owns keep what they hold
    QzvExternalOut o;
    QzvExternalIn i;
    outFlags(o)[static_cast<std::size_t>(f)].get() = true;
    ASSERT_EQ(io.step(&o, &i), QZV_OK);
    for (int w = 0; w < 16; ++w) {
      // Words 10 to 15 carry the flags and 4 to 7 the echoed plan index, which is 0 here because
      // every input is 0. For f = 1, word 11 becomes 1, the other owned words become 0, and words
      // 0 to 3, 8 and 9 stay at 7.
      const bool owned = w >= 10 || (w >= 4 && w <= 7);
      const int want = w == outWord[f] ? 1 : (owned ? 0 : 7);
      EXPECT_EQ(im.out[static_cast<std::size_t>(w)], want) << "flag " << f << " word " << w;
    }
    EXPECT_EQ(io.config(), &cfg);
  }
}

TEST(InterfaceIO, EachInputWordSetsItsOwnRequestOnly) {
  const QzvExternalInterfaceParams cfg = ioFile();
  Images im;
  InterfaceIO io;
  ASSERT_EQ(im.init(io, cfg), QZV_OK);
  QzvExternalOut o;
  QzvExternalIn i;
  // One record serves all passes, so the request of the previous word also has to drop again when
  // its input goes off.
  for (int w = 0; w < 6; ++w) {
    im.in.fill(0);
    im.in[static_cast<std::size_t>(w)] = 0x8000;  // any non-zero level is on
    i.planName = "left over";
    ASSERT_EQ(io.step(&o, &i), QZV_OK);
    const std::array<bool, 6> bits = inBits(i);
    for (int b = 0; b < 6; ++b) EXPECT_EQ(bits[static_cast<std::size_t>(b)], b == w) << "word " << w << " bit " << b;
    // The step clears the name, so a name from an earlier cycle cannot stay beside the plan index
    // just read.
    EXPECT_TRUE(i.planName.empty());
  }
}

TEST(InterfaceIO, PlanIndexIsTheBinaryNumberOfItsInputsAndIsEchoed) {
  Images im;
  InterfaceIO io;
  ASSERT_EQ(im.init(io, ioFile()), QZV_OK);
  QzvExternalOut o;
  QzvExternalIn i;
  for (int v = 0; v < 16; ++v) {
    // The first listed port is the lowest bit. For v = 6, input words 7 and 8 are on, and outputs
    // 5 and 6 echo them as 2 + 4 = 6.
    for (int b = 0; b < 4; ++b) im.in[static_cast<std::size_t>(6 + b)] = (v >> b) & 1;
    ASSERT_EQ(io.step(&o, &i), QZV_OK);
    EXPECT_EQ(i.planIndex, v);
    const int echoed = im.out[4] + 2 * im.out[5] + 4 * im.out[6] + 8 * im.out[7];
    EXPECT_EQ(echoed, v);
  }
}

TEST(InterfaceIO, PortsOutOfRangeAreSkippedAndBadTypesRefused) {
  Images im;
  InterfaceIO io;
  // Port 16 is the first past the 16 words and 15 the last usable one. An unusable port does not
  // fail init; it is stored as -1, the same as a port that was never given.
  const auto cfg = interfaceFile(0, {intParam("faultStatePort", 16), intParam("stateMotorOnPort", -1),
                                     intParam("startProgramPort", 99), intParam("stopProgramPort", 15),
                                     intListParam("planIndexPort", {1, 16})});
  ASSERT_EQ(im.init(io, cfg), QZV_OK);
  for (int p : io.outChannels()) EXPECT_EQ(p, -1);
  EXPECT_EQ(io.inChannels()[0], -1);
  EXPECT_EQ(io.inChannels()[1], 15);
  QzvExternalOut o;
  o.faultState = o.motorOn = true;
  QzvExternalIn i;
  // With every input on, a request that reads off can only come from a missing or skipped port.
  // The plan index takes bit 0 from word 1, while bit 1 on port 16 counts as 0, giving 1.
  im.in.fill(1);
  ASSERT_EQ(io.step(&o, &i), QZV_OK);
  for (auto w : im.out) EXPECT_EQ(w, 0);
  EXPECT_FALSE(i.startProgram);
  EXPECT_TRUE(i.stopProgram);
  EXPECT_EQ(i.planIndex, 1) << "the bit on an unusable port reads off";
  EXPECT_FALSE(i.cmdMotorOn) << "an absent port reads off";

  // Unlike a port out of range, these fail init: a BOOL where a flag port is expected, a BOOL as
  // the plan index, and a list of 17 ports, one more than there are input words.
  for (const auto& bad :
       {interfaceFile(0, {boolParam("faultStatePort", true)}), interfaceFile(0, {boolParam("planIndexPort", true)}),
        interfaceFile(0, {intListParam("planIndexPort", std::vector<int>(17, 0))})}) {
    InterfaceIO again;
    qzv::test::clearLog();
    EXPECT_EQ(im.init(again, bad), QZV_FAULT);
    EXPECT_EQ(again.config(), nullptr);
  }
  InterfaceIO none;
  EXPECT_EQ(none.init(ioFile(), true, nullptr, &im.out, 7, "arm", nullptr, nullptr, {}), QZV_FAULT);
  QzvExternalOut o2;
  QzvExternalIn i2;
  EXPECT_EQ(none.step(&o2, &i2), QZV_FAULT) << "a step before a successful init";
}

namespace {
// Flag and request ports are bit numbers here, with 31 as the top bit of the 32-bit words. The
// plan index and speed ratio ports are positions in cmdInts instead.
QzvExternalInterfaceParams pnFile() {
  return interfaceFile(1, flagPorts({0, 1, 2, 3, 30, 31}, {0, 1, 2, 3, 20, 31},
                                    {intParam("planIndexPort", 2), intParam("speedRatioPort", 7)}));
}
}  // namespace

TEST(InterfaceProfinet, FlagsGoToStatusBitsAndOtherBitsKeepTheirValues) {
  const int bit[6] = {0, 1, 2, 3, 30, 31};
  for (int f = 0; f < 6; ++f) {
    Images im;
    InterfaceProfinet pn;
    ASSERT_EQ(im.init(pn, pnFile()), QZV_OK);
    // Bits 12 to 15 and 20 to 23 are not flag ports in pnFile(), so they show whether the step
    // changes its own bits only.
    im.pnState.statusBits = 0x00F0F000u;  // set by the IO provider's own parameters
    QzvExternalOut o;
    QzvExternalIn i;
    outFlags(o)[static_cast<std::size_t>(f)].get() = true;
    ASSERT_EQ(pn.step(&o, &i), QZV_OK);
    EXPECT_EQ(im.pnState.statusBits, 0x00F0F000u | (1u << bit[f])) << f;
    // The second step checks that a flag going off clears its bit, since a step that only set bits
    // would pass the first check.
    outFlags(o)[static_cast<std::size_t>(f)].get() = false;
    ASSERT_EQ(pn.step(&o, &i), QZV_OK);
    EXPECT_EQ(im.pnState.statusBits, 0x00F0F000u) << f;
  }
}

TEST(InterfaceProfinet, CommandBitsAndIntegersBecomeRequestsPlanIndexAndSpeed) {
  Images im;
  InterfaceProfinet pn;
  ASSERT_EQ(im.init(pn, pnFile()), QZV_OK);
  const int bit[6] = {0, 1, 2, 3, 20, 31};
  QzvExternalOut o;
  QzvExternalIn i;
  for (int b = 0; b < 6; ++b) {
    im.pnCmd.cmdBits = 1u << bit[b];
    ASSERT_EQ(pn.step(&o, &i), QZV_OK);
    const std::array<bool, 6> got = inBits(i);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[static_cast<std::size_t>(k)], k == b) << b << " " << k;
  }
  // Positions 2 and 7 are the planIndexPort and speedRatioPort of pnFile().
  im.pnCmd.cmdInts[2] = 12;
  im.pnCmd.cmdInts[7] = 55;
  i.planName = "left over";
  ASSERT_EQ(pn.step(&o, &i), QZV_OK);
  EXPECT_EQ(i.planIndex, 12);
  EXPECT_EQ(i.speedRatio, 55);
  EXPECT_TRUE(i.planName.empty());
}

TEST(InterfaceProfinet, OutputMaskSelectsWhichOutputsTakeThePlcValues) {
  struct Case {
    std::uint16_t values, mask;
  };
  // In the case 0xA5A5 with mask 0x0FF0, words 4 to 11 take the PLC values: word 8 goes from 0 to
  // 1 and word 9 from 1 to 0. Word 1 lies outside the mask and keeps its 1.
  for (const Case c : {Case{0xFFFF, 0x0000}, Case{0xFFFF, 0x00FF}, Case{0x0000, 0xFFFF}, Case{0xA5A5, 0x0FF0},
                       Case{0x8001, 0x8001}}) {
    Images im;
    InterfaceProfinet pn;
    ASSERT_EQ(im.init(pn, pnFile()), QZV_OK);
    // Alternating 0 and 1 lets both kinds of old value show up as kept or overwritten.
    for (std::size_t w = 0; w < 16; ++w) im.out[w] = static_cast<std::uint16_t>(w % 2);
    const DigitalImage before = im.out;
    im.pnCmd.digitalOutValues = c.values;
    im.pnCmd.digitalOutMask = c.mask;
    QzvExternalOut o;
    QzvExternalIn i;
    ASSERT_EQ(pn.step(&o, &i), QZV_OK);
    for (std::size_t w = 0; w < 16; ++w) {
      const int want = ((c.mask >> w) & 1) ? ((c.values >> w) & 1) : before[w];
      EXPECT_EQ(im.out[w], want) << std::hex << c.values << "/" << c.mask << " word " << std::dec << w;
    }
  }
}

TEST(InterfaceProfinet, OutOfRangePortsAreSkippedAndImagesAreRequired) {
  Images im;
  InterfaceProfinet pn;
  // Ports 32 and 8 are each one past the last usable one, bit 31 and integer 7. Init still
  // succeeds and leaves these ports unused.
  ASSERT_EQ(im.init(pn, interfaceFile(1, {intParam("faultStatePort", 32), intParam("startProgramPort", 40),
                                          intParam("planIndexPort", 8), intParam("speedRatioPort", -2)})),
            QZV_OK);
  QzvExternalOut o;
  o.faultState = true;
  QzvExternalIn i;
  // Every command bit and integer is set, so reading through a skipped port would change the
  // record and be noticed.
  im.pnCmd.cmdBits = 0xFFFFFFFFu;
  for (auto& v : im.pnCmd.cmdInts) v = 3;
  ASSERT_EQ(pn.step(&o, &i), QZV_OK);
  EXPECT_EQ(im.pnState.statusBits, 0u);
  EXPECT_FALSE(i.startProgram);
  EXPECT_EQ(i.planIndex, -1) << "no usable plan index port: the record keeps its value";
  EXPECT_EQ(i.speedRatio, -1);
  InterfaceProfinet none;
  EXPECT_EQ(none.init(pnFile(), true, &im.in, &im.out, 7, "arm", nullptr, &im.pnState, {}), QZV_FAULT);
  EXPECT_EQ(none.step(&o, &i), QZV_FAULT);
}

TEST(InterfaceEthernet, WithoutAClientNoChannelIsActiveAndTheModeIsIdle) {
  Images im;
  InterfaceEthernet eth;
  const auto cfg = interfaceFile(2, {});
  ASSERT_EQ(im.init(eth, cfg), QZV_OK);
  EXPECT_EQ(eth.config()->interfaceType, 2);
  QzvExternalOut o;
  QzvExternalIn i;
  // The record starts with the opposite of what is expected, so the step has to write the idle
  // values itself; leaving the fields alone would fail the checks.
  i.stateChannelActive = i.motionChannelActive = i.auxChannelActive = i.commandChannelActive = true;
  i.ctrlMode = zarnik::ControlMode::JointTorque;
  i.sequence = 41;
  o.statusFlag = true;
  ASSERT_EQ(eth.step(&o, &i), QZV_OK);
  EXPECT_FALSE(i.stateChannelActive || i.motionChannelActive || i.auxChannelActive || i.commandChannelActive);
  EXPECT_EQ(i.ctrlMode, zarnik::ControlMode::Idle);
  EXPECT_EQ(i.sequence, 0u);
  // The status flag appears in element 20 alone, and the step below shows that it follows the
  // record each cycle rather than latching.
  for (std::size_t k = 0; k < InterfaceEthernet::k_statusFlagNum; ++k) {
    EXPECT_EQ(eth.systemStatusFlags()[k], k == 20 ? 1 : 0) << k;
  }
  o.statusFlag = false;  // the cycle clears the flag byte
  ASSERT_EQ(eth.step(&o, &i), QZV_OK);
  EXPECT_EQ(eth.systemStatusFlags()[20], 0);
  InterfaceEthernet none;
  EXPECT_EQ(none.step(&o, &i), QZV_FAULT);
  EXPECT_EQ(none.init(cfg, true, nullptr, nullptr, 0, "arm", nullptr, nullptr, {}), QZV_FAULT);
}

TEST(ExternalInterfaceAlloc, NoStepAllocates) {
  registerExternalInterfaceTypes();
  // Both arrays share the index k, so a new interface needs its file and its name at the same
  // position.
  const QzvExternalInterfaceParams files[3] = {ioFile(), pnFile(), interfaceFile(2, {})};
  const char* names[3] = {"IO", "Profinet", "Ethernet"};
  for (int k = 0; k < 3; ++k) {
    Images im;
    auto itf = InterfaceFactory().createInterface(names[k]);
    ASSERT_NE(itf, nullptr);
    ASSERT_EQ(im.init(*itf, files[k]), QZV_OK);
    QzvExternalOut o;
    QzvExternalIn i;
    ASSERT_EQ(i.init(7), QZV_OK);
    // The long name is allocated before counting begins, as are the buffers of the record's init.
    i.planName = "a plan name long enough to live on the heap";
    ASSERT_EQ(itf->step(&o, &i), QZV_OK);  // warm-up
    std::size_t n = 0;
    {
      qzv::test::AllocCounter count;
      for (int c = 0; c < 1000; ++c) {
        im.in[static_cast<std::size_t>(c % 16)] ^= 1;
        im.pnCmd.cmdBits ^= 1u << (c % 32);
        // The mask runs from 0 to 999, so the set of outputs taken from the PLC differs from one
        // step to the next.
        im.pnCmd.digitalOutMask = static_cast<std::uint16_t>(c);
        o.faultState = (c % 3) == 0;
        o.statusFlag = (c % 2) == 0;
        // The failure message is built only when a step fails, so a passing run adds no allocation
        // of its own to the count.
        if (itf->step(&o, &i) != QZV_OK) ADD_FAILURE() << names[k];
      }
      // Read inside the scope, so the counter is gone before the assertion below runs.
      n = count.count();
    }
    EXPECT_EQ(n, 0u) << names[k];
  }
}
