// The storage-reusing copies of the arm messages copy every field of the
// schemas (filled by reflection, so a field added to a schema is covered) and
// allocate nothing once the destination has the source's shape.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include "ArmMsgCopy.h"
#include "QzvAllocCounter.h"

namespace qzv {
namespace {

namespace pb = zarnik::arm_driver::msg;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Sets every field (repeated ones to `count` elements) to values derived from
// `seed`; in a oneof, only the field at position `oneofPick` of it.
void fillAll(Message* m, int seed, int oneofPick, int count = 3) {
  const auto* d = m->GetDescriptor();
  const auto* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const auto* o = f->containing_oneof();
    if (o != nullptr && !o->is_synthetic() && f != o->field(oneofPick % o->field_count())) continue;
    const int v = seed * 31 + i + 1;
    const int n = f->is_repeated() ? count : 1;
    for (int k = 0; k < n; ++k) {
      const int x = v + k;
      switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_UINT32:
          f->is_repeated() ? r->AddUInt32(m, f, x) : r->SetUInt32(m, f, x);
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          f->is_repeated() ? r->AddUInt64(m, f, x) : r->SetUInt64(m, f, x);
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          f->is_repeated() ? r->AddFloat(m, f, 0.5f * x) : r->SetFloat(m, f, 0.5f * x);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          // Of the seed's parity: the source's and the destination's flags differ.
          f->is_repeated() ? r->AddBool(m, f, x % 2 == 0) : r->SetBool(m, f, x % 2 == 0);
          break;
        case FieldDescriptor::CPPTYPE_ENUM: {
          const auto* e = f->enum_type();
          const int value = e->value(x % e->value_count())->number();
          f->is_repeated() ? r->AddEnumValue(m, f, value) : r->SetEnumValue(m, f, value);
          break;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
          fillAll(f->is_repeated() ? r->AddMessage(m, f) : r->MutableMessage(m, f), x, oneofPick + k, count);
          break;
        default: FAIL() << "field type of " << f->full_name() << " not covered by the copies";
      }
    }
  }
}

template <typename T>
void expectExactCopies() {
  for (int pick = 0; pick < 7; ++pick) {
    T src;
    fillAll(&src, 3, pick, 7);
    T dst;
    fillAll(&dst, 8, pick + 3, 2);  // other values, other control modes, other lengths
    copyArmMsg(src, &dst);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(src, dst))
        << src.ShortDebugString() << "\n" << dst.ShortDebugString();
  }
}

TEST(ArmMsgCopy, EveryFieldOfTheSchemasIsCopied) {
  expectExactCopies<pb::ArmState>();
  expectExactCopies<pb::ArmCommand>();
  // Fewer joints in the source: the surplus goes.
  pb::ArmCommand src;
  fillAll(&src, 1, 0, 2);
  pb::ArmCommand dst;
  fillAll(&dst, 2, 0, 5);
  copyArmMsg(src, &dst);
  EXPECT_EQ(dst.joint_size(), 2);
}

TEST(ArmMsgCopy, NoAllocationOnceShaped) {
  pb::ArmState s;
  fillAll(&s, 4, 2, 7);
  pb::ArmCommand c;
  fillAll(&c, 5, 2, 7);
  c.mutable_joint(3)->mutable_close_loop_torque_control();
  pb::ArmState s2;
  pb::ArmCommand c2;
  copyArmMsg(s, &s2);
  copyArmMsg(c, &c2);
  test::AllocCounter count;
  for (int k = 0; k < 10; ++k) {
    s.set_servo_cycle(static_cast<std::uint64_t>(k));
    c.mutable_joint(3)->mutable_close_loop_torque_control()->set_torque_desired(0.1f * k);
    copyArmMsg(s, &s2);
    copyArmMsg(c, &c2);
  }
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv
