// Publisher and subscriber over Fast-RTPS. Every test starts participants, so the
// binary runs in a private network namespace (loopback only).
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "DdsTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvNetns.h"
#include "StartupLogCapture.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/attributes/PublisherAttributes.h>
#include <fastrtps/attributes/SubscriberAttributes.h>
#include <fastrtps/utils/IPLocator.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>
#include <net/if.h>

#include "zarnik/middleware/ArmTopics.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"

namespace msg = zarnik::arm_driver::msg;
using namespace zarnik::middleware;
using zarnik::middleware::test::UniqueTopic;
using zarnik::middleware::test::WaitFor;

namespace {

// The sizes the topics are opened with: encodings up to this many bytes can be published, one byte
// more cannot. The tests of this file that open a topic with a smaller size do so on purpose.
constexpr uint32_t kState = msg::ArmState::MAX_BYTES_7DOF;
constexpr uint32_t kCommand = msg::ArmCommand::MAX_BYTES_7DOF;

class PubSub : public ::testing::Test {
protected:
  // Samples between participants of this process go through UDP on loopback, as
  // between the two programs, not through the library's in-process shortcut.
  static void SetUpTestSuite() {
    // The library settings hold for the whole process and have to be in place before the first
    // participant starts, hence once per suite and not per test.
    eprosima::fastrtps::LibrarySettingsAttributes lib;
    lib.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(lib);
  }
  void SetUp() override { QZV_REQUIRE_NETNS(); }
};

// Publishes until the subscriber's Read returns a sample (discovery takes a moment).
bool PublishUntilRead(FastRTPSPublisher& pub, FastRTPSSubscriber& sub, const std::string& topic) {
  // Writers are best effort, so a sample sent before the two ends have found each other is not
  // repeated; each pass publishes again, for ten seconds at most. The message behind the publisher
  // is encoded anew each time and should stay unchanged meanwhile, so that it does not matter
  // which of the samples was read.
  return WaitFor([&] {
    (void)pub.Publish(topic);
    // Gives the sample time to cross; reading right after the publish would often find nothing and
    // cost another pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    bool got = false;
    sub.Read(topic, &got);
    return got;
  });
}

msg::ArmState StateWithCycle(uint64_t cycle) {
  msg::ArmState s;
  s.set_servo_cycle(cycle);
  s.mutable_safety_board()->set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(32784));
  for (int i = 0; i < 7; ++i) s.add_joint()->set_link_position(0.1f * i);
  return s;
}

}  // namespace

TEST(ArmTopics, NamesFromTheSerialNumber) {
  // Each hyphen of the serial number becomes an underscore and the rest is kept: AB-12-3 turns
  // into AB_12_3 behind the prefix. Both programs have to derive the same name, or their ends
  // never match.
  EXPECT_EQ(ArmStateTopic("AB-12-3"), "zarnik_arm_state_AB_12_3");
  EXPECT_EQ(ArmCommandTopic("AB-12-3"), "zarnik_arm_command_AB_12_3");
  EXPECT_EQ(ArmStateTopic("A-1"), "zarnik_arm_state_A_1");
  EXPECT_EQ(ArmCommandTopic("A-1"), "zarnik_arm_command_A_1");
}

TEST(InterfaceAllowList, DefaultsToLoopbackAndRefusesWhatIsNoAddress) {
  EXPECT_EQ(InterfaceAllowList(), std::vector<std::string>{"127.0.0.1"});
  LogCapture log;
  // One bad entry refuses the whole list: the valid address beside it is not taken over either,
  // and the list stays as it was.
  EXPECT_FALSE(SetInterfaceAllowList({"127.0.0.1", "eth0; rm -rf /"}));
  EXPECT_TRUE(log.contains("not an IPv4 address"));
  EXPECT_EQ(InterfaceAllowList(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(SetInterfaceAllowList({"127.0.0.1", "10.1.2.3"}));
  // Two entries, not three: a new list replaces the old one instead of being added to it.
  EXPECT_EQ(InterfaceAllowList().size(), 2u);
  // The list is shared by the whole process, so it is put back to loopback for the tests that
  // start participants later.
  EXPECT_TRUE(SetInterfaceAllowList({"127.0.0.1"}));
}

TEST_F(PubSub, RunsInANamespaceWithLoopbackOnly) {
  struct if_nameindex* names = ::if_nameindex();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> found;
  // The array ends with an entry whose index is 0. The names are copied into strings because the
  // array is released right after the loop.
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) found.emplace_back(n->if_name);
  ::if_freenameindex(names);
  EXPECT_EQ(found, std::vector<std::string>{"lo"});
}

TEST_F(PubSub, ArmStateCrossesWithEveryField) {
  const std::string topic = UniqueTopic("state");
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  msg::ArmState out = StateWithCycle(41);
  msg::ArmState in;
  pub.Open(topic, &out, kState);
  sub.Open(topic, &in, kState);
  ASSERT_TRUE(pub.IsOpen(topic));
  ASSERT_TRUE(sub.IsOpen(topic));
  ASSERT_TRUE(PublishUntilRead(pub, sub, topic));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(in, out));
  // The number crosses as it is: proto3 keeps an enum value whether or not a name is declared for
  // it.
  EXPECT_EQ(static_cast<int>(in.safety_board().status_word()), 32784);
  // Participants are restricted to the loopback interface.
  const auto& transports = pub.Participant()->getAttributes().rtps.userTransports;
  // Just one transport, since shared memory is off here; the test that turns it on finds two. The
  // built-in transports must be off as well, or the library would add its own, not bound to
  // loopback.
  ASSERT_EQ(transports.size(), 1u);
  EXPECT_FALSE(pub.Participant()->getAttributes().rtps.useBuiltinTransports);
}

// Payloads of every length modulo four arrive, including encodings that end in
// zero bytes (the transport pads them to a multiple of four with zeros).
TEST_F(PubSub, PayloadsOfEveryLengthAndZeroTailsArrive) {
  const std::string topic = UniqueTopic("tails");
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  msg::ArmCommand out, in;
  pub.Open(topic, &out, kCommand);
  sub.Open(topic, &in, kCommand);
  out.set_servo_cycle(5);  // "08 05": two bytes, padded to four on the wire
  ASSERT_TRUE(PublishUntilRead(pub, sub, topic));
  EXPECT_EQ(in.servo_cycle(), 5u);
  for (int n = 1; n <= 8; ++n) {
    out.Clear();
    // A cycle of its own per round, 1001 to 1008, tells this round's sample from a late one of the
    // round before.
    out.set_servo_cycle(1000 + n);
    // Only the last element is 0.0f: n = 3 gives 1, 1, 0. For n = 1 the zero is the sole element,
    // and it is still written.
    for (int k = 0; k < n; ++k) out.mutable_tool()->add_inertia(k + 1 == n ? 0.0f : 1.0f);  // ends in 00 00 00 00
    if (n % 2) out.add_joint()->set_zero_current(false);  // ends in 00
    SCOPED_TRACE(out.ByteSizeLong());
    ASSERT_TRUE(WaitFor([&] {
      (void)pub.Publish(topic);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      bool got = false;
      sub.Read(topic, &got);
      // A sample alone is not enough: one left from an earlier round may be read first, and
      // comparing that with the new message would fail for no reason.
      return got && in.servo_cycle() == out.servo_cycle();
    }));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(in, out)) << in.DebugString();
  }
  // A command of exactly the topic's size (MAX_BYTES_7DOF) still fits.
  out.Clear();
  out.set_servo_cycle(7);
  while (out.ByteSizeLong() < kCommand) out.mutable_wrist_board()->add_holding_register_value(1);
  // Each further value of 1 adds one byte, but a length prefix that passes 127 takes a second
  // byte, so the loop could step over the limit. This makes sure it ended exactly on it.
  ASSERT_EQ(out.ByteSizeLong(), kCommand);
  ASSERT_TRUE(WaitFor([&] {
    (void)pub.Publish(topic);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool got = false;
    sub.Read(topic, &got);
    return got && in.servo_cycle() == 7;
  }));
}

TEST_F(PubSub, QosOfBothEnds) {
  const std::string topic = UniqueTopic("qos");
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  msg::ArmState s;
  pub.Open(topic, &s, kState);
  sub.Open(topic, &s, kState);
  // For an open topic InsertTopic hands back the existing entry, which gives the test the
  // library's own publisher and subscriber with the attributes they really run with.
  const auto& w = pub.InsertTopic(topic)->publisher->getAttributes();
  const auto& r = sub.InsertTopic(topic)->subscriber->getAttributes();
  using namespace eprosima::fastrtps;
  // Topic name, data type and key kind must agree on both ends or they do not match. A history of
  // one sample means a newer sample takes the place of one not yet read.
  for (const TopicAttributes* t : {&w.topic, &r.topic}) {
    EXPECT_EQ(t->topicName.to_string(), topic);
    EXPECT_EQ(t->topicDataType.to_string(), "zarnik.arm_driver.msg.ArmState");
    EXPECT_EQ(t->topicKind, rtps::NO_KEY);
    EXPECT_EQ(t->historyQos.kind, KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(t->historyQos.depth, 1);
    EXPECT_EQ(t->resourceLimitsQos.max_samples, 1);
    EXPECT_EQ(t->resourceLimitsQos.allocated_samples, 1);
  }
  // A lost sample is not sent again; the next one carries the whole message anyway.
  EXPECT_EQ(w.qos.m_reliability.kind, BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(r.qos.m_reliability.kind, BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(w.qos.m_durability.kind, TRANSIENT_LOCAL_DURABILITY_QOS);
  EXPECT_EQ(r.qos.m_durability.kind, TRANSIENT_LOCAL_DURABILITY_QOS);
  // Seconds and nanoseconds together make 2.2 s.
  EXPECT_EQ(w.times.heartbeatPeriod.seconds, 2);
  EXPECT_EQ(w.times.heartbeatPeriod.nanosec, 200000000u);
  // No locator shared between topics: the reader asks for listening locators of its own.
  for (const rtps::LocatorList_t* l : {&w.multicastLocatorList, &r.multicastLocatorList, &w.unicastLocatorList,
                                       &r.unicastLocatorList})
    EXPECT_TRUE(l->empty());
  // The property is looked up by name in the whole list, so its position does not matter; its
  // value is not looked at.
  bool uniqueFlows = false;
  for (const auto& p : r.properties.properties()) uniqueFlows |= p.name() == "fastdds.unique_network_flows";
  EXPECT_TRUE(uniqueFlows);
  EXPECT_EQ(pub.InsertTopic(topic)->type->m_typeSize, kState);
}

TEST_F(PubSub, PublisherTopicLifecycle) {
  LogCapture log;
  FastRTPSPublisher pub;
  const std::string a = UniqueTopic("a"), b = UniqueTopic("b"), never = UniqueTopic("never");
  // Starts as true so that the false expected after the failed publish must have been written by
  // it.
  bool flag = true;
  EXPECT_EQ(pub.Publish(never, &flag), -1);
  EXPECT_FALSE(flag);
  EXPECT_FALSE(pub.IsOpen(never));

  msg::ArmState s1, s2;
  pub.Open(a, &s1, kState);
  EXPECT_TRUE(pub.IsOpen(a));
  // From here the log holds only what the next Open calls write, so the two messages below cannot
  // stem from the first one.
  log.clear();
  pub.Open(a, &s1, kState);
  EXPECT_TRUE(log.contains("Topic " + a + " is already open"));
  // The same topic with another message: the publisher keeps a pointer, and a replacing Open must
  // make it point to s2, otherwise Publish would go on sending s1.
  pub.Open(a, &s2, kState);
  EXPECT_TRUE(log.contains("Publisher for topic " + a + " already opened. Replacing."));
  EXPECT_EQ(pub.InsertTopic(a)->message, &s2);

  // A second topic of the same type shares the first registration and its size.
  log.clear();
  msg::ArmState s3;
  // The type is already registered on this participant, so the 100 given here has no effect; the
  // entry works with the first registration and its larger size.
  pub.Open(b, &s3, 100);
  EXPECT_TRUE(log.contains("Serialization zarnik.arm_driver.msg.ArmState already registered. Ignoring."));
  EXPECT_EQ(pub.Publish(b, &flag), 0);
  EXPECT_TRUE(flag);

  pub.Close(a);
  EXPECT_FALSE(pub.IsOpen(a));
  EXPECT_EQ(pub.Publish(a, &flag), -1);
  EXPECT_FALSE(flag);
  // After Close the name leads to a blank entry with no type, and asking for it must not get in
  // the way of the Open that follows.
  EXPECT_STREQ(pub.InsertTopic(a)->type->getName(), "");
  pub.Open(a, &s1, kState);
  EXPECT_TRUE(pub.IsOpen(a));
  EXPECT_EQ(pub.Publish(a, &flag), 0);
  EXPECT_TRUE(flag);
}

TEST_F(PubSub, FailedPublishIsReported) {
  LogCapture log;
  const std::string topic = UniqueTopic("toobig");
  FastRTPSPublisher pub;
  msg::ArmCommand c;
  // A deliberately small size. A cycle of 1 encodes to two bytes (08 01) and fits, although nobody
  // is subscribed: a publish needs no reader to succeed.
  pub.Open(topic, &c, 16);
  c.set_servo_cycle(1);
  bool flag = false;
  EXPECT_EQ(pub.Publish(topic, &flag), 0);
  EXPECT_TRUE(flag);
  // The publisher encodes the message as it is at the moment of Publish, so growing it after Open
  // is enough to exceed the limit.
  for (int i = 0; i < 8; ++i) c.mutable_tool()->add_inertia(1.0f);  // 36 bytes > 16
  EXPECT_EQ(pub.Publish(topic, &flag), -1);
  EXPECT_FALSE(flag);
  EXPECT_TRUE(log.contains("Could not publish on topic " + topic));
}

TEST_F(PubSub, ParticipantNamesAndLending) {
  LogCapture log;
  FastRTPSPublisher first, second;
  msg::ArmState s;
  first.Open(UniqueTopic("n1"), &s, kState);
  second.Open(UniqueTopic("n2"), &s, kState);
  const std::string n1 = first.Participant()->getAttributes().rtps.getName();
  const std::string n2 = second.Participant()->getAttributes().rtps.getName();
  const std::string prefix = "publisher_pid" + std::to_string(::getpid()) + "_num";
  ASSERT_EQ(n1.rfind(prefix, 0), 0u) << n1;
  ASSERT_EQ(n2.rfind(prefix, 0), 0u) << n2;
  // The number at the end of the name counts the participants of the process, so two created back
  // to back differ by exactly one. A participant started between the two Open calls would break
  // this.
  EXPECT_EQ(std::stoi(n2.substr(prefix.size())), std::stoi(n1.substr(prefix.size())) + 1);

  // Name and participant can only be chosen before the wrapper has a participant, and Open has
  // already created one; a late call is logged and changes nothing.
  first.SetParticipantName("late");
  EXPECT_TRUE(log.contains("Cannot set participant name for already initialized participant. Ignoring."));
  first.SetParticipant(second.Participant());
  EXPECT_TRUE(log.contains("Cannot set participant for already initialized participant. Ignoring."));

  // A lent participant outlives its lender.
  const std::string topic = UniqueTopic("lent");
  auto lender = std::make_unique<FastRTPSPublisher>();
  // Has to come before Participant(), which already creates the participant under the name set so
  // far. The subscriber in turn must get it before its own Open.
  lender->SetParticipantName("lender");
  FastRTPSSubscriber sub;
  sub.SetParticipant(lender->Participant());
  msg::ArmState in, out = StateWithCycle(9);
  lender->Open(topic, &out, kState);
  sub.Open(topic, &in, kState);
  // Takes the lender's publisher away but not the participant, which the subscriber still uses.
  // The lender's writer is gone, so a second publisher has to supply the samples.
  lender.reset();
  FastRTPSPublisher other;
  other.Open(topic, &out, kState);
  ASSERT_TRUE(PublishUntilRead(other, sub, topic));
  EXPECT_EQ(in.servo_cycle(), 9u);
  // The name set on the lender shows that the subscriber still runs on the lent participant and
  // did not make one of its own.
  EXPECT_STREQ(sub.Participant()->getAttributes().rtps.getName(), "lender");
}

TEST_F(PubSub, SubscriberReadAndSubscribe) {
  LogCapture log;
  const std::string topic = UniqueTopic("sub");
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  msg::ArmCommand out, in;
  out.set_servo_cycle(5);

  bool got = true;
  sub.Read(UniqueTopic("never"), &got);
  EXPECT_FALSE(got);
  // Subscribing does not open a topic: without an Open there is no message to fill, so the call is
  // logged and dropped.
  sub.Subscribe(topic, [] {});
  EXPECT_TRUE(log.contains("Cannot subscribe to non-open topic. Igoring."));

  pub.Open(topic, &out, kCommand);
  sub.Open(topic, &in, kCommand);
  // A marker that no published sample carries: it must survive a Read that finds nothing and
  // vanish with the first one that takes a sample.
  in.set_confirm_mode_switch(true);
  sub.Read(topic, &got);
  EXPECT_FALSE(got);
  EXPECT_TRUE(in.confirm_mode_switch()) << "no sample: message unchanged";
  ASSERT_TRUE(PublishUntilRead(pub, sub, topic));
  EXPECT_EQ(in.servo_cycle(), 5u);
  EXPECT_FALSE(in.confirm_mode_switch()) << "a sample replaces the whole message";
  sub.Read(topic, &got);
  EXPECT_FALSE(got) << "one sample is read once";

  // Pushed: the callback follows every sample, Read finds nothing new.
  std::atomic<int> calls{0};
  // The callback runs on a thread of the library while the test body reads lastSeen, so both sides
  // take this lock; the counter is atomic and can be polled without it.
  std::mutex m;
  uint64_t lastSeen = 0;
  sub.Subscribe(topic, [&] {
    std::lock_guard<std::mutex> lk(m);
    lastSeen = in.servo_cycle();
    ++calls;
  });
  out.set_servo_cycle(6);
  ASSERT_TRUE(WaitFor([&] {
    (void)pub.Publish(topic);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return calls.load() > 0;
  }));
  {
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(lastSeen, 6u);
  }
  (void)pub.Publish(topic);
  // Time for the listener to take the sample just published; only then does the Read below show
  // that nothing is left for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sub.Read(topic, &got);
  EXPECT_FALSE(got);

  // Reopened with another message: the old callback no longer runs, Read works again.
  msg::ArmCommand in2;
  sub.Open(topic, &in2, kCommand);
  EXPECT_TRUE(log.contains("Subscriber for topic " + topic + " already open. Replacing."));
  // Taken after the reopening, so that any later call of the old callback would raise the count
  // above it.
  const int before = calls.load();
  out.set_servo_cycle(8);
  ASSERT_TRUE(PublishUntilRead(pub, sub, topic));
  EXPECT_EQ(in2.servo_cycle(), 8u);
  EXPECT_EQ(calls.load(), before);
  log.clear();
  sub.Subscribe(topic, [&] { ++calls; });
  // The reopening dropped the callback, yet the topic still counts as subscribed, so this call
  // takes the re-subscribing path. The wait below shows that the new callback really runs.
  EXPECT_TRUE(log.contains("Already subscribed to topic " + topic + ". Re-subscribing."));
  ASSERT_TRUE(WaitFor([&] {
    (void)pub.Publish(topic);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return calls.load() > before;
  }));

  sub.Close(topic);
  EXPECT_FALSE(sub.IsOpen(topic));
  sub.Read(topic, &got);
  EXPECT_FALSE(got);
}

namespace {

// The clock of the library's source times.
std::int64_t SystemNs() {
  // The wall clock, not the steady one: source times count from the epoch, and only times of the
  // same clock can be compared with them.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes cycle after cycle from `first` (each write's span on the system clock noted by
// cycle in `spans`) until `got` holds.
bool PublishCyclesUntil(FastRTPSPublisher& pub, const std::string& topic, msg::ArmCommand& out, uint64_t first,
                        std::map<uint64_t, std::pair<std::int64_t, std::int64_t>>& spans,
                        const std::function<bool()>& got) {
  // The number goes up with each pass, so every write of one call has a cycle of its own and its
  // entry in spans is not overwritten by the next.
  uint64_t k = first;
  return WaitFor([&] {
    out.set_servo_cycle(k);
    const std::int64_t before = SystemNs();
    (void)pub.Publish(topic);
    // The clock is read once before and once after the write, so the source time has to lie
    // between the two. The entry is in place before got() runs, so whatever got() reads has its
    // span already.
    spans[k++] = {before, SystemNs()};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return got();
  });
}

}  // namespace

// The source time of the sample just taken is its writer's: within the write of that
// sample, after a Read, inside a Subscribe callback, and after a later Open took the
// topic back to Read. -1 before anything was taken and for a topic never opened.
TEST_F(PubSub, SourceTimeIsTheWriteOfTheSampleJustTaken) {
  const std::string topic = UniqueTopic("srctime");
  constexpr std::int64_t kRounding = 1000;  // ns: the wire's fractions of a second
  std::map<uint64_t, std::pair<std::int64_t, std::int64_t>> spans;
  // Looks up the span by the cycle the sample carries, so it does not matter which of the many
  // samples arrived. With a span from 5,000,000 to 5,040,000 ns it accepts 4,999,000 to 5,041,000.
  // It must run on the thread that fills spans, as the map has no lock.
  auto withinItsWrite = [&](uint64_t cycle, std::int64_t ns) {
    const auto it = spans.find(cycle);
    if (it == spans.end()) return ::testing::AssertionFailure() << "cycle " << cycle << " was not written";
    if (ns >= it->second.first - kRounding && ns <= it->second.second + kRounding) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cycle " << cycle << " at " << ns << ", written from " << it->second.first
                                         << " to " << it->second.second;
  };
  std::mutex m;
  std::vector<std::pair<uint64_t, std::int64_t>> pushed;  // (cycle, source time) in the callback
  FastRTPSPublisher pub;
  msg::ArmCommand out, in, in2;
  // Declared after the mutex, the vector and both messages, so it is destroyed before them and no
  // callback can touch them once they are gone.
  FastRTPSSubscriber sub;

  EXPECT_EQ(sub.SourceTimeNs(UniqueTopic("never")), -1) << "a topic never opened";
  pub.Open(topic, &out, kCommand);
  sub.Open(topic, &in, kCommand);
  EXPECT_EQ(sub.SourceTimeNs(topic), -1) << "opened, nothing taken";
  bool got = false;
  sub.Read(topic, &got);
  EXPECT_EQ(sub.SourceTimeNs(topic), -1) << "a Read that took nothing";

  // The three phases start at 1, 1000 and 2000, so a cycle tells which phase wrote it.
  ASSERT_TRUE(PublishCyclesUntil(pub, topic, out, 1, spans, [&] {
    sub.Read(topic, &got);
    return got;
  }));
  EXPECT_TRUE(withinItsWrite(in.servo_cycle(), sub.SourceTimeNs(topic))) << "after a Read";

  sub.Subscribe(topic, [&] {
    std::lock_guard<std::mutex> lk(m);
    // Only notes the pair and compares later: the callback can run before Publish has returned,
    // when the span is not yet noted, and it runs on another thread. SourceTimeNs is asked inside
    // the callback because the next sample would change its answer. Five pairs are kept at most.
    if (pushed.size() < 5) pushed.emplace_back(in.servo_cycle(), sub.SourceTimeNs(topic));
  });
  ASSERT_TRUE(PublishCyclesUntil(pub, topic, out, 1000, spans, [&] {
    std::lock_guard<std::mutex> lk(m);
    return pushed.size() >= 3;
  }));
  {
    // The subscription is still active here, so the callback may be waiting to add a pair while
    // the loop walks the vector.
    std::lock_guard<std::mutex> lk(m);
    for (const auto& [cycle, ns] : pushed) EXPECT_TRUE(withinItsWrite(cycle, ns)) << "in the Subscribe callback";
  }

  // Reopened: the listener no longer takes samples, the Read's time counts again.
  sub.Open(topic, &in2, kCommand);
  ASSERT_TRUE(PublishCyclesUntil(pub, topic, out, 2000, spans, [&] {
    sub.Read(topic, &got);
    // An unread sample of the phase before may come first; only a cycle from 2000 on was written
    // after the reopening.
    return got && in2.servo_cycle() >= 2000;
  }));
  EXPECT_TRUE(withinItsWrite(in2.servo_cycle(), sub.SourceTimeNs(topic))) << "after a Read once reopened";
}

TEST_F(PubSub, ExceptionInACallbackOnTheLibraryThreadIsCaught) {
  LogCapture log;
  const std::string topic = UniqueTopic("throw");
  FastRTPSPublisher pub;
  msg::ArmState out = StateWithCycle(1), in;
  std::atomic<int> calls{0};
  FastRTPSSubscriber sub;  // after what its callback touches: it ends first
  // Set before Open, so that it is already in place when the two ends match; its exception has to
  // be caught like that of the sample callback, or the process would end.
  sub.SetOnMatched(topic, [] { throw std::runtime_error("matched boom"); });
  pub.Open(topic, &out, kState);
  sub.Open(topic, &in, kState);
  sub.Subscribe(topic, [&] {
    ++calls;
    throw std::runtime_error("callback boom");
  });
  ASSERT_TRUE(WaitFor([&] {
    (void)pub.Publish(topic);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The second call is the point: it shows that the exception of the first one ended neither the
    // library's thread nor the subscription.
    return calls.load() >= 2;
  }));
  // The log line is written only after the callback has thrown, a moment after the counter went
  // up, so it is waited for too.
  EXPECT_TRUE(WaitFor([&] { return log.contains("callback boom"); }));
}

// Once Close returns, no callback runs and the message is no longer written,
// even while samples keep arriving: the caller may then let both go.
TEST_F(PubSub, NoCallbackAfterClose) {
  const std::string topic = UniqueTopic("close");
  msg::ArmState out = StateWithCycle(1), in;
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  pub.Open(topic, &out, kState);
  sub.Open(topic, &in, kState);
  sub.Subscribe(topic, [&] { ++calls; });
  // Keeps sending from a thread of its own, so that Close meets samples in flight and not a quiet
  // topic.
  std::thread sender([&] {
    while (!stop.load()) {
      (void)pub.Publish(topic);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Kept for later instead of asserted here: an assertion that returned early would destroy a
  // thread not yet joined, which ends the process.
  const bool arrived = WaitFor([&] { return calls.load() >= 20; });
  sub.Close(topic);
  const int atClose = calls.load();
  // A value the sender never publishes (its cycle is 1): if it is gone after the wait, something
  // wrote the message after Close. At one sample per 200 microseconds or so, 30 ms leave room for
  // many chances.
  in.set_servo_cycle(777);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop = true;
  sender.join();
  EXPECT_TRUE(arrived);
  EXPECT_EQ(calls.load(), atClose);
  EXPECT_EQ(in.servo_cycle(), 777u) << "the message was written after Close";
}

TEST_F(PubSub, RemoveAllLeavesWrappersSafe) {
  const std::string topic = UniqueTopic("removeall");
  // Held by pointer, so that the test can destroy the wrappers itself while it is still running,
  // after their participants have been removed.
  auto pub = std::make_unique<FastRTPSPublisher>();
  auto sub = std::make_unique<FastRTPSSubscriber>();
  msg::ArmState s;
  pub->Open(topic, &s, kState);
  sub->Open(topic, &s, kState);
  // Acts on the participants of the whole process: the subscriber loses its topic as well, though
  // the call is made on the publisher class.
  FastRTPSPublisher::RemoveAll();
  EXPECT_FALSE(pub->IsOpen(topic));
  EXPECT_FALSE(sub->IsOpen(topic));
  bool flag = true;
  EXPECT_EQ(pub->Publish(topic, &flag), -1);
  EXPECT_FALSE(flag);
  sub->Read(topic, &flag);
  EXPECT_FALSE(flag);
  // Reopening on the removed participant creates nothing (and touches nothing freed).
  msg::ArmState other;
  pub->Open(topic, &other, kState);
  EXPECT_FALSE(pub->IsOpen(topic));
  sub->Subscribe(topic, [] {});
  EXPECT_FALSE(sub->IsOpen(topic));
  pub.reset();  // must not hand freed entities back to the library
  sub.reset();
  // New wrappers work afterwards.
  FastRTPSPublisher p2;
  FastRTPSSubscriber s2;
  msg::ArmState out = StateWithCycle(3), in;
  p2.Open(topic, &out, kState);
  s2.Open(topic, &in, kState);
  ASSERT_TRUE(PublishUntilRead(p2, s2, topic));
}

// Per-message allocations of the wrappers next to the library's own write and take.
TEST_F(PubSub, AllocationsPerMessageMatchTheLibrary) {
  const std::string topic = UniqueTopic("alloc");
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  msg::ArmState out = StateWithCycle(1), in;
  pub.Open(topic, &out, kState);
  sub.Open(topic, &in, kState);
  ASSERT_TRUE(PublishUntilRead(pub, sub, topic));
  // The library's publisher behind the wrapper; writing to it directly gives the number the
  // wrapper is measured against.
  auto* raw = pub.InsertTopic(topic)->publisher;
  constexpr int kN = 50;
  // Returns the sum over 50 calls, not an average: a single allocation more in any of them breaks
  // the equalities below. Five calls go first, so that buffers filled once are not counted.
  auto count = [&](auto&& f) {
    for (int i = 0; i < 5; ++i) f();  // warm-up
    qzv::test::AllocCounter c;
    for (int i = 0; i < kN; ++i) f();
    return c.count();
  };
  const size_t wrapped = count([&] { (void)pub.Publish(topic); });
  const size_t library = count([&] { (void)raw->write(&out); });
  EXPECT_EQ(wrapped, library) << "Publish adds allocations of its own";
  // Read without a new sample allocates nothing at all.
  bool got = false;
  // Takes a sample that may be left from the publishing above, so that the reads counted next find
  // nothing new.
  sub.Read(topic, &got);
  const size_t idleRead = count([&] { sub.Read(topic, &got); });
  EXPECT_EQ(idleRead, 0u);
  const size_t publishAndRead = count([&] {
    // A new value for each round; the read that follows spins until the sample is there, but for
    // half a second at most, so a lost sample cannot hang the test.
    out.set_servo_cycle(out.servo_cycle() + 1);
    (void)pub.Publish(topic);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    do sub.Read(topic, &got);
    while (!got && std::chrono::steady_clock::now() < end);
  });
  // The sum for Publish and Read together is compared with the bare write, so the read is left
  // with an allowance of zero.
  EXPECT_EQ(publishAndRead, library) << "Read of a new sample adds allocations of its own";
  std::printf("[ allocs   ] per message: Publish %.1f (library write alone %.1f), Publish+Read of a new sample %.1f\n",
              double(wrapped) / kN, double(library) / kN, double(publishAndRead) / kN);
}

namespace {
// UDP ports bound in this network namespace (from /proc/net/udp).
std::set<unsigned> BoundUdpPorts() {
  std::set<unsigned> ports;
  std::ifstream f("/proc/net/udp");
  std::string line;
  // The first line holds the column titles and is skipped.
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local;
    in >> slot >> local;
    const auto colon = local.find(':');
    // The second column is the address and the port in hexadecimal, split by a colon:
    // 0100007F:1EDC is port 7900. A line without a colon is passed over.
    if (colon != std::string::npos) ports.insert(static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
  return ports;
}
// Shared-memory ports of the DDS library in this process's /dev/shm.
std::set<unsigned> SharedMemoryPorts() {
  std::set<unsigned> ports;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = e.path().filename().string();
    const std::string prefix = "fastrtps_port";
    // The search starts behind the prefix, which has an underscore of its own. fastrtps_port7000
    // counts as port 7000; fastrtps_port7000_x is a companion file and is left out, so stoul only
    // gets names that go on without a suffix.
    if (name.rfind(prefix, 0) == 0 && name.find('_', prefix.size()) == std::string::npos)
      ports.insert(static_cast<unsigned>(std::stoul(name.substr(prefix.size()))));
  }
  return ports;
}
}  // namespace

// Each topic's reader listens on a shared-memory port and a loopback UDP port
// of its own (below the library's well-known ports), not on one multicast
// locator shared by every topic; samples still travel.
TEST_F(PubSub, EachTopicReaderListensOnLocatorsOfItsOwn) {
  // The setting is shared by the process and is read when a participant is made, so it is switched
  // on first. As the first object of the test it is destroyed last, also when an assertion returns
  // early, and later tests find shared memory off again.
  struct SharedMemoryOn {
    SharedMemoryOn() { SetSharedMemoryTransport(true); }
    ~SharedMemoryOn() { SetSharedMemoryTransport(false); }
  } shm;
  const std::string a = UniqueTopic("own_a"), b = UniqueTopic("own_b");
  // Both sets are taken before any participant of this test exists; ports that were there already
  // are not counted as the readers' own.
  const auto udpBefore = BoundUdpPorts();
  const auto shmBefore = SharedMemoryPorts();
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  msg::ArmState outA, outB, inA, inB;
  pub.Open(a, &outA, kState);
  pub.Open(b, &outB, kState);
  sub.Open(a, &inA, kState);
  sub.Open(b, &inB, kState);
  // Different cycles, so that a sample reaching the reader of the other topic would show.
  outA.set_servo_cycle(1);
  outB.set_servo_cycle(2);
  ASSERT_TRUE(PublishUntilRead(pub, sub, a));
  ASSERT_TRUE(PublishUntilRead(pub, sub, b));
  EXPECT_EQ(inA.servo_cycle(), 1u);
  EXPECT_EQ(inB.servo_cycle(), 2u);
  // Counts ports from 7000 to 7399 that were not there before. With 7000, 7001 and 7410 now and
  // 7001 before, the result is 1: one is old and one lies above the range.
  const auto inRange = [](const std::set<unsigned>& now, const std::set<unsigned>& before) {
    std::size_t n = 0;
    for (unsigned p : now)
      if (p >= 7000 && p < 7400 && before.count(p) == 0) ++n;
    return n;
  };
  EXPECT_EQ(BoundUdpPorts().count(7900), 0u) << "no shared multicast data port";
  EXPECT_GE(inRange(BoundUdpPorts(), udpBefore), 2u) << "one loopback UDP port per topic reader";
  EXPECT_GE(inRange(SharedMemoryPorts(), shmBefore), 2u) << "one shared-memory port per topic reader";
  // With shared memory the participants keep UDP on loopback only, after it.
  const auto& transports = pub.Participant()->getAttributes().rtps.userTransports;
  ASSERT_EQ(transports.size(), 2u);
  EXPECT_FALSE(pub.Participant()->getAttributes().rtps.useBuiltinTransports);
  // The order is checked as well, shared memory first and UDP second. The cast gives null for any
  // other kind of transport, which is why the UDP pointer is asserted before its interface list is
  // read.
  EXPECT_NE(dynamic_cast<const eprosima::fastdds::rtps::SharedMemTransportDescriptor*>(transports[0].get()), nullptr);
  const auto* udp = dynamic_cast<const eprosima::fastdds::rtps::UDPv4TransportDescriptor*>(transports[1].get());
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->interfaceWhiteList, std::vector<std::string>{"127.0.0.1"});
}
