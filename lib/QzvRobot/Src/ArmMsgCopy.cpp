#include "ArmMsgCopy.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "QzvStatus.h"

namespace qzv {

namespace {
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

template <typename T>
void copyRepeated(const Reflection* rs, const Message& src, const Reflection* rd, Message* dst,
                  const FieldDescriptor* f) {
  const auto from = rs->GetRepeatedFieldRef<T>(src, f);
  auto to = rd->GetMutableRepeatedFieldRef<T>(dst, f);
  const int n = from.size();
  const int m = to.size();
  for (int k = 0; k < n && k < m; ++k) to.Set(k, from.Get(k));
  for (int k = m; k < n; ++k) to.Add(from.Get(k));
  for (int k = n; k < m; ++k) to.RemoveLast();
}

void copyScalar(const Reflection* rs, const Message& src, const Reflection* rd, Message* dst, const FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: rd->SetInt32(dst, f, rs->GetInt32(src, f)); break;
    case FieldDescriptor::CPPTYPE_INT64: rd->SetInt64(dst, f, rs->GetInt64(src, f)); break;
    case FieldDescriptor::CPPTYPE_UINT32: rd->SetUInt32(dst, f, rs->GetUInt32(src, f)); break;
    case FieldDescriptor::CPPTYPE_UINT64: rd->SetUInt64(dst, f, rs->GetUInt64(src, f)); break;
    case FieldDescriptor::CPPTYPE_FLOAT: rd->SetFloat(dst, f, rs->GetFloat(src, f)); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: rd->SetDouble(dst, f, rs->GetDouble(src, f)); break;
    case FieldDescriptor::CPPTYPE_BOOL: rd->SetBool(dst, f, rs->GetBool(src, f)); break;
    case FieldDescriptor::CPPTYPE_ENUM: rd->SetEnumValue(dst, f, rs->GetEnumValue(src, f)); break;
    case FieldDescriptor::CPPTYPE_STRING: rd->SetString(dst, f, rs->GetString(src, f)); break;
    default: break;
  }
}

void copyRepeatedField(const Reflection* rs, const Message& src, const Reflection* rd, Message* dst,
                       const FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: copyRepeated<int32_t>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_INT64: copyRepeated<int64_t>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_UINT32: copyRepeated<uint32_t>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_UINT64: copyRepeated<uint64_t>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_FLOAT: copyRepeated<float>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: copyRepeated<double>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_BOOL: copyRepeated<bool>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_ENUM: copyRepeated<int32_t>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_STRING: copyRepeated<std::string>(rs, src, rd, dst, f); break;
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const int n = rs->FieldSize(src, f);
      int m = rd->FieldSize(*dst, f);
      for (; m > n; --m) rd->RemoveLast(dst, f);
      for (int k = 0; k < n; ++k) {
        Message* to = k < m ? rd->MutableRepeatedMessage(dst, f, k) : rd->AddMessage(dst, f);
        copyArmMsg(rs->GetRepeatedMessage(src, f, k), to);
      }
      break;
    }
  }
}
}  // namespace

void copyArmMsg(const Message& src, Message* dst) {
  const auto* d = src.GetDescriptor();
  _QZV_ASSERT(dst != nullptr && dst->GetDescriptor() == d, "copy between different message types");
  const Reflection* rs = src.GetReflection();
  const Reflection* rd = dst->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->is_repeated()) {
      copyRepeatedField(rs, src, rd, dst, f);
      continue;
    }
    const bool inOneof = f->real_containing_oneof() != nullptr;
    if (inOneof && !rs->HasField(src, f)) continue;
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (rs->HasField(src, f)) {
        copyArmMsg(rs->GetMessage(src, f), rd->MutableMessage(dst, f));
      } else if (rd->HasField(*dst, f)) {
        rd->MutableMessage(dst, f)->Clear();
      }
    } else {
      copyScalar(rs, src, rd, dst, f);
    }
  }
  for (int i = 0; i < d->oneof_decl_count(); ++i) {
    const auto* o = d->oneof_decl(i);
    if (o->is_synthetic()) continue;
    if (!rs->HasOneof(src, o)) rd->ClearOneof(dst, o);
  }
}

}  // namespace qzv
