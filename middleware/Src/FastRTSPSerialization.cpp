#include "zarnik/middleware/FastRTSPSerialization.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/repeated_ptr_field.h>
#include <google/protobuf/stubs/stringpiece.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <typeinfo>

namespace zarnik::middleware {

namespace {
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::internal::WireFormatLite;

Message* AsMessage(void* data) { return static_cast<Message*>(data); }

// Parsing a message replaces its contents. protobuf's own parse first clears the
// message, and clearing deletes every proto3 sub-message and oneof member, which
// the parse then allocates again: a dozen heap allocations per arm message on
// the 1 ms path. Instead the message is emptied in place (every object kept),
// the encoding is merged into it (reusing those objects), and the sub-messages
// the encoding does not carry are removed afterwards, so the result equals a
// fresh parse, presence included, without allocating in steady state.

// What the in-place parse needs to know of one message type, worked out once per
// type (descriptor and reflection look-ups are costly on the 1 ms path).
struct TypePlan {
  const Reflection* reflection = nullptr;
  bool leaf = true;  // no message-typed field: its generated Clear() frees nothing
  struct Nested {
    const FieldDescriptor* field;
    const TypePlan* plan;
  };
  std::vector<Nested> repeatedNested;  // repeated fields of non-leaf messages
  std::vector<Nested> singular;        // singular message fields outside oneofs
  std::vector<const google::protobuf::OneofDescriptor*> oneofs;  // oneofs with a message member
  std::vector<Nested> byNumber;        // message-typed fields (and their plans) by field number
  const Descriptor* descriptor = nullptr;
  const TypePlan* PlanOf(const FieldDescriptor* f) const {
    return f->number() < static_cast<int>(byNumber.size()) ? byNumber[f->number()].plan : nullptr;
  }
};

std::mutex g_planMutex;
std::map<const Descriptor*, std::unique_ptr<TypePlan>> g_plans;

// Builds (under g_planMutex) the plan of `d` and of every type it nests.
const TypePlan* BuildPlan(const Descriptor* d, const Reflection* r) {
  auto it = g_plans.find(d);
  if (it != g_plans.end()) return it->second.get();
  auto plan = std::make_unique<TypePlan>();
  TypePlan* p = plan.get();
  g_plans.emplace(d, std::move(plan));
  p->descriptor = d;
  p->reflection = r;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    p->leaf = false;
    if (f->is_map()) continue;  // cleared the plain way by Clear()
    const Message* proto = r->GetMessageFactory()->GetPrototype(f->message_type());
    const TypePlan* sub = BuildPlan(f->message_type(), proto->GetReflection());
    if (f->is_repeated()) {
      if (!sub->leaf) p->repeatedNested.push_back({f, sub});
    } else if (const auto* o = f->containing_oneof()) {
      if (std::find(p->oneofs.begin(), p->oneofs.end(), o) == p->oneofs.end()) p->oneofs.push_back(o);
    } else {
      p->singular.push_back({f, sub});
    }
    if (f->number() < 256) {
      if (p->byNumber.size() <= static_cast<size_t>(f->number())) p->byNumber.resize(f->number() + 1, {nullptr, nullptr});
      p->byNumber[f->number()] = {f, sub};
    }
  }
  return p;
}

const TypePlan* PlanOf(const Message& m) {
  const Descriptor* d = m.GetDescriptor();
  std::lock_guard<std::mutex> lk(g_planMutex);
  return BuildPlan(d, m.GetReflection());
}

// Scalars to defaults, repeated fields emptied with their storage kept, present
// sub-messages (also inside repeated elements and oneofs) emptied but kept.
void ClearKeepingStorage(Message& m, const TypePlan& plan) {
  if (plan.leaf) {
    m.Clear();
    return;
  }
  const Reflection* r = plan.reflection;
  // Elements of repeated fields go to the field's pool of cleared objects without
  // the Clear() that would delete what they hold; the merge takes them from there.
  for (const auto& n : plan.repeatedNested) {
    auto* rep = r->MutableRepeatedPtrField<Message>(&m, n.field);
    while (!rep->empty()) {
      Message* e = rep->UnsafeArenaReleaseLast();
      ClearKeepingStorage(*e, *n.plan);
      rep->AddCleared(e);
    }
  }
  // Present sub-messages are taken out, emptied, and put back after the
  // generated Clear() has reset everything else.
  Message* kept[64];
  const FieldDescriptor* keptField[64];
  int count = 0;
  auto keep = [&](const FieldDescriptor* f, const TypePlan* subPlan) {
    Message* sub = r->ReleaseMessage(&m, f);
    ClearKeepingStorage(*sub, *subPlan);
    kept[count] = sub;
    keptField[count++] = f;
  };
  for (const auto& n : plan.singular)
    if (count < 64 && r->HasField(m, n.field)) keep(n.field, n.plan);
  for (const auto* o : plan.oneofs) {
    const FieldDescriptor* set = r->GetOneofFieldDescriptor(m, o);
    if (count < 64 && set != nullptr && set->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) keep(set, plan.PlanOf(set));
  }
  m.Clear();
  for (int i = 0; i < count; ++i) r->SetAllocatedMessage(&m, kept[i], keptField[i]);
}

enum class Prune { kOk, kMalformed, kImprecise };

// Walks the encoding that was merged into `m` and removes the kept sub-messages
// it does not carry. kImprecise: the encoding repeats a singular sub-message or
// nests too deep; the caller then parses the plain way.
Prune PruneAbsent(Message& m, const TypePlan& plan, const unsigned char* bytes, int size, int depth) {
  if (plan.leaf) return Prune::kOk;  // nothing whose presence could be left over
  if (depth > 32) return Prune::kImprecise;
  const Reflection* r = plan.reflection;
  const Descriptor* d = plan.descriptor;
  if (d->field_count() > 64) return Prune::kImprecise;
  uint64_t seen = 0;
  int element[64] = {};
  google::protobuf::io::CodedInputStream in(bytes, size);
  for (uint32_t tag; (tag = in.ReadTag()) != 0;) {
    const int number = WireFormatLite::GetTagFieldNumber(tag);
    const FieldDescriptor* f = nullptr;
    const TypePlan* subPlan = nullptr;
    if (number < static_cast<int>(plan.byNumber.size())) {
      f = plan.byNumber[number].field;
      subPlan = plan.byNumber[number].plan;
    } else if (number >= 256) {
      return Prune::kImprecise;  // field numbers this high: no table, parse the plain way
    }
    if (f == nullptr || WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      if (!WireFormatLite::SkipField(&in, tag)) return Prune::kMalformed;
      continue;
    }
    const uint64_t bit = uint64_t{1} << f->index();
    uint32_t len = 0;
    if (!in.ReadVarint32(&len)) return Prune::kMalformed;
    const int at = in.CurrentPosition();
    if (len > static_cast<uint32_t>(size - at)) return Prune::kMalformed;
    Message* sub = nullptr;
    const bool needed = subPlan != nullptr && !subPlan->leaf;  // leaves hold no presence to fix
    if (f->is_repeated()) {
      int& k = element[f->index()];
      if (needed && k < r->FieldSize(m, f)) sub = r->MutableRepeatedMessage(&m, f, k);
      ++k;
    } else {
      if (seen & bit) return Prune::kImprecise;  // merged twice: presence is the union
      // Of two members of one oneof only the last one set is present.
      if (needed && r->HasField(m, f)) sub = r->MutableMessage(&m, f);
    }
    seen |= bit;
    if (sub != nullptr && subPlan != nullptr && !subPlan->leaf) {
      const Prune p = PruneAbsent(*sub, *subPlan, bytes + at, static_cast<int>(len), depth + 1);
      if (p != Prune::kOk) return p;
    }
    if (!in.Skip(static_cast<int>(len))) return Prune::kMalformed;
  }
  if (!in.ConsumedEntireMessage()) return Prune::kMalformed;
  for (const auto& n : plan.singular) {
    if (!(seen & (uint64_t{1} << n.field->index())) && r->HasField(m, n.field)) r->ClearField(&m, n.field);
  }
  for (const auto* o : plan.oneofs) {
    const FieldDescriptor* set = r->GetOneofFieldDescriptor(m, o);
    if (set != nullptr && set->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !(seen & (uint64_t{1} << set->index())))
      r->ClearOneof(&m, o);
  }
  return Prune::kOk;
}

// Replaces the contents of `m` by the encoding, as ParseFromArray does.
bool ParseReplacing(Message& m, const unsigned char* bytes, int size) {
  if (m.GetArena() != nullptr) return m.ParseFromArray(bytes, size);
  const TypePlan& plan = *PlanOf(m);
  ClearKeepingStorage(m, plan);
  const google::protobuf::StringPiece piece(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  if (!m.ParseFrom<google::protobuf::MessageLite::kMerge>(piece)) return false;
  switch (PruneAbsent(m, plan, bytes, size, 0)) {
    case Prune::kOk:
      return true;
    case Prune::kImprecise:
      return m.ParseFromArray(bytes, size);
    case Prune::kMalformed:
    default:
      return false;
  }
}
}  // namespace

FastRTSPSerialization::FastRTSPSerialization() : m_keyBuffer(new unsigned char[16]()) {
  m_typeSize = 0;
  m_isGetKeyDefined = false;
  setName(typeid(google::protobuf::Message).name());
}

FastRTSPSerialization::~FastRTSPSerialization() { delete[] m_keyBuffer; }

bool FastRTSPSerialization::serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  auto* msg = AsMessage(data);
  const size_t size = msg->ByteSizeLong();
  // The capacity is the registered maximum and never more than the buffer holds.
  if ((m_typeSize > 0 && size > m_typeSize) || size > payload->max_size || (payload->data == nullptr && size > 0)) {
    payload->length = 0;
    return false;
  }
  payload->length = static_cast<uint32_t>(size);
  return msg->SerializeToArray(payload->data, static_cast<int>(size));
}

bool FastRTSPSerialization::ParsePayload(const unsigned char* bytes, uint32_t len, void* message) {
  auto* msg = AsMessage(message);
  // Transports pad a sample with up to three zero bytes; the encoding itself may
  // also end in zero bytes (a zero element of a packed field, a false oneof
  // member). Zeros after a complete message never parse (tag 0 is invalid), and
  // a complete message cut short never parses either, so exactly one of the
  // lengths len-3..len (dropping zeros only) parses: the message's own.
  uint32_t zeros = 0;
  while (zeros < 3 && zeros < len && bytes[len - 1 - zeros] == 0) ++zeros;
  if (len > 4) {
    // Longer payloads: drop the zeros first (the usual padded sample), then give
    // them back one at a time.
    for (uint32_t n = len - zeros; n <= len; ++n)
      if (ParseReplacing(*msg, bytes, static_cast<int>(n))) return true;
  } else {
    // Payloads of four bytes or fewer: whole first, then without their zeros
    // (a two-byte message padded to four).
    for (uint32_t n = len; n + zeros >= len; --n) {
      if (ParseReplacing(*msg, bytes, static_cast<int>(n))) return true;
      if (n == 0) break;
    }
  }
  return false;
}

bool FastRTSPSerialization::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) {
  return ParsePayload(payload->data, payload->length, data);
}

std::function<uint32_t()> FastRTSPSerialization::getSerializedSizeProvider(void* data) {
  auto* msg = AsMessage(data);
  return [msg]() { return static_cast<uint32_t>(msg->ByteSizeLong()); };
}

void* FastRTSPSerialization::createData() {
  throw std::runtime_error("FastRTSPSerialization::creatData() cannot be used, because we only know about the base class");
}

void FastRTSPSerialization::deleteData(void*) {
  throw std::runtime_error("FastRTSPSerialization::creatData() cannot be used, because we only know about the base class");
}

bool FastRTSPSerialization::getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) {
  if (m_isGetKeyDefined) return true;
  throw std::runtime_error("FastRTSPSerialization::getKey() has not been implemented");
}

}  // namespace zarnik::middleware
