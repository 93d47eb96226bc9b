#include "zarnik/middleware/FastRTSPSerialization.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/repeated_ptr_field.h>
#include <google/protobuf/stubs/stringpiece.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include <stdexcept>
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

// True when the message type holds no message-typed field: its generated Clear()
// then frees nothing (repeated scalars keep their storage).
bool IsLeaf(const Descriptor* d) {
  for (int i = 0; i < d->field_count(); ++i)
    if (d->field(i)->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) return false;
  return true;
}

// Scalars to defaults, repeated fields emptied with their storage kept, present
// sub-messages (also inside repeated elements and oneofs) emptied but kept.
void ClearKeepingStorage(Message& m) {
  const Descriptor* d = m.GetDescriptor();
  if (IsLeaf(d)) {
    m.Clear();
    return;
  }
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_map()) {
      r->ClearField(&m, f);  // a set scalar oneof member clears its oneof
    } else if (f->is_repeated() && IsLeaf(f->message_type())) {
      r->ClearField(&m, f);  // elements are cleared and kept for reuse
    } else if (f->is_repeated()) {
      auto* rep = r->MutableRepeatedPtrField<Message>(&m, f);
      // Move the elements to the field's pool of cleared objects without the
      // Clear() that would delete what they hold; the merge takes them from there.
      while (!rep->empty()) {
        Message* e = rep->UnsafeArenaReleaseLast();
        ClearKeepingStorage(*e);
        rep->AddCleared(e);
      }
    } else if (r->HasField(m, f)) {
      ClearKeepingStorage(*r->MutableMessage(&m, f));
    }
  }
  if (!r->GetUnknownFields(m).empty()) r->MutableUnknownFields(&m)->Clear();
}

enum class Prune { kOk, kMalformed, kImprecise };

// Walks the encoding that was merged into `m` and removes the kept sub-messages
// it does not carry. kImprecise: the encoding repeats a singular sub-message or
// nests too deep; the caller then parses the plain way.
Prune PruneAbsent(Message& m, const unsigned char* bytes, int size, int depth) {
  if (depth > 32) return Prune::kImprecise;
  const Descriptor* d = m.GetDescriptor();
  if (IsLeaf(d)) return Prune::kOk;  // nothing whose presence could be left over
  const Reflection* r = m.GetReflection();
  if (d->field_count() > 64) return Prune::kImprecise;
  uint64_t seen = 0;
  int element[64] = {};
  google::protobuf::io::CodedInputStream in(bytes, size);
  for (uint32_t tag; (tag = in.ReadTag()) != 0;) {
    const FieldDescriptor* f = d->FindFieldByNumber(WireFormatLite::GetTagFieldNumber(tag));
    const bool nested = f != nullptr && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !f->is_map() &&
                        WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    if (!nested) {
      if (!WireFormatLite::SkipField(&in, tag)) return Prune::kMalformed;
      continue;
    }
    const uint64_t bit = uint64_t{1} << f->index();
    uint32_t len = 0;
    if (!in.ReadVarint32(&len)) return Prune::kMalformed;
    const int at = in.CurrentPosition();
    if (len > static_cast<uint32_t>(size - at)) return Prune::kMalformed;
    Message* sub = nullptr;
    if (f->is_repeated()) {
      int& k = element[f->index()];
      if (k < r->FieldSize(m, f)) sub = r->MutableRepeatedMessage(&m, f, k);
      ++k;
    } else {
      if (seen & bit) return Prune::kImprecise;  // merged twice: presence is the union
      // Of two members of one oneof only the last one set is present.
      if (r->HasField(m, f)) sub = r->MutableMessage(&m, f);
    }
    seen |= bit;
    if (sub != nullptr) {
      const Prune p = PruneAbsent(*sub, bytes + at, static_cast<int>(len), depth + 1);
      if (p != Prune::kOk) return p;
    }
    if (!in.Skip(static_cast<int>(len))) return Prune::kMalformed;
  }
  if (!in.ConsumedEntireMessage()) return Prune::kMalformed;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !f->is_repeated() && !(seen & (uint64_t{1} << i)) &&
        r->HasField(m, f))
      r->ClearField(&m, f);
  }
  return Prune::kOk;
}

// Replaces the contents of `m` by the encoding, as ParseFromArray does.
bool ParseReplacing(Message& m, const unsigned char* bytes, int size) {
  if (m.GetArena() != nullptr) return m.ParseFromArray(bytes, size);
  ClearKeepingStorage(m);
  const google::protobuf::StringPiece piece(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  if (!m.ParseFrom<google::protobuf::MessageLite::kMerge>(piece)) return false;
  switch (PruneAbsent(m, bytes, size, 0)) {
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
