#include "CommAIRPCClient.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include "GrpcServerStream.h"
#include "ParamSet.h"
#include "QzvAIState.h"
#include "QzvExcerpt.h"
#include "QzvNameTables.h"
#include "QzvProtoPose.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTimeSyncP2P.h"
#include "QzvValueBounds.h"

namespace qzv {

namespace {

template <std::size_t N>
int nameIndex(NameTable<N> const& table, std::string const& text, int notFound) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == text) return static_cast<int>(i);
  }
  return notFound;
}

// Typed access to a parameter set: the value types behind ParamSet's untyped
// copies must match the parameter's kind, so the kind is checked first.
bool kindFits(ParamType kind, int const*) { return kind == ParamType::INT; }
bool kindFits(ParamType kind, bool const*) { return kind == ParamType::BOOL; }
bool kindFits(ParamType kind, std::string const*) { return isTextParamType(kind); }
bool kindFits(ParamType kind, std::vector<std::string> const*) { return kind == ParamType::ARRAY_STRING; }

template <class T>
QzvSt readParam(ParamSet const& set, char const* name, T* out) {
  ParamBase const* p = set.getParams(name);
  if (p != nullptr && !kindFits(p->m_type, static_cast<T const*>(nullptr))) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] is of type {:s}, not of the type read", name,
                      paramTypeText(p->m_type));
  }
  return set.getData(name, out);
}

template <class T>
QzvSt writeParam(ParamSet& set, char const* name, T const& value) {
  ParamBase const* p = set.getParams(name);
  if (p != nullptr && !kindFits(p->m_type, static_cast<T const*>(nullptr))) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] is of type {:s}, not of the type written", name,
                      paramTypeText(p->m_type));
  }
  return set.setData(name, &value);
}

// A text of the command set into storage reserved before, so the control thread
// does not allocate; a text longer than that storage is not read (*tooLong names it).
QzvSt readText(ParamSet const& set, char const* name, std::string* out, char const** tooLong) {
  ParamBase const* p = set.getParams(name);
  if (p != nullptr && p->m_hasData && isTextParamType(p->m_type)) {
    auto const* held = dynamic_cast<ParamValueT<std::string, detail::ScalarTexts> const*>(p);
    if (held != nullptr && held->m_data.size() > out->capacity()) {
      *tooLong = name;
      return QZV_FAULT;  // reported by the caller, off the cycle
    }
  }
  return readParam(set, name, out);
}

QzvSt textTooLong(char const* name) {
  return _QZV_ERROR(QZV_FAULT, "the AI command's [{:s}] text is longer than {} bytes", name,
                    CommAIRPCClient::k_maxCommandText);
}

bool poolState(int state) {
  return state == 3 || state == 4 || state == 6 || state == 9 || state == 11 || state == 12;
}

}  // namespace

CommAIRPCClient::CommAIRPCClient(std::string const& addr)
    : m_detectService(addr, static_cast<int>(k_maxReplyBytes)),
      m_mapService(addr, k_maxMapReplyBytes),
      m_aiDetect(std::make_shared<DetectCaller>("AIDetect", &m_detectService, &proto_ai_cmds::Detect::Stub::detect)),
      m_aiStopDetect(std::make_shared<StopDetectCaller>("AIStopDetect", &m_detectService,
                                                        &proto_ai_cmds::Detect::Stub::stopDetect)),
      m_slamStart(std::make_shared<SlamStartCaller>("SlamStart", &m_mapService,
                                                    &proto_map_source::MapSrcService::Stub::start)),
      m_slamShutdown(std::make_shared<SlamShutdownCaller>("SlamShutdown", &m_mapService,
                                                          &proto_map_source::MapSrcService::Stub::shutdown)),
      m_streamShared(std::make_shared<StreamShared>()) {
  m_streamShared->client = this;
  m_reply = google::protobuf::Arena::CreateMessage<proto::ProtoAIStateData>(&m_arenas[m_kept]);
  for (std::string* text : {&m_cmdText, &m_cameraId, &m_objectName, &m_custom}) text->reserve(k_maxCommandText);
}

CommAIRPCClient::~CommAIRPCClient() {
  std::unique_lock<std::mutex> lk(m_streamShared->mutex);
  m_streamShared->client = nullptr;  // queued jobs that start later return at once
  m_streamShared->endedUpTo = m_streamCount.load();
  for (auto& [n, ctx] : m_streamShared->contexts) ctx->TryCancel();
  m_streamShared->done.wait(lk, [this] { return m_streamShared->running == 0; });
  lk.unlock();
  for (StreamThread& t : m_streamThreads) t.thread.join();
}

QzvSt CommAIRPCClient::init(AIDatabaseView const& db) {
  if (db.aiCmdSet == nullptr || db.aiStateSet == nullptr || db.objPool == nullptr || db.cameraIntr == nullptr ||
      db.cameraIntrMutex == nullptr || db.rgbCameraPoses == nullptr || db.tcpPose == nullptr ||
      db.tcpWrench == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the AI client needs every part of the database view");
  }
  m_db = db;
  m_cmdHandlers[14] = &CommAIRPCClient::startSlam;
  m_cmdHandlers[15] = &CommAIRPCClient::stopSlam;
  m_cmdHandlers[8] = &CommAIRPCClient::clearPool;
  m_cmdHandlers[0] = &CommAIRPCClient::stopDetect;
  return QZV_OK;
}

QzvSt CommAIRPCClient::processAICmd() {
  if (m_db.aiCmdSet == nullptr) return _QZV_ERROR(QZV_FAULT, "the AI client is not initialised");
  // The primitives write the command set on the control thread: it is read there.
  QzvSt st = QZV_OK;
  int timeIndex = 0;
  bool found = false, hasData = false;
  char const* tooLong = nullptr;
  std::string& text = m_cmdText;
  if (!onCycle([&] {
        st = readParam(*m_db.aiCmdSet, "timeIndex", &timeIndex);
        if (st != QZV_OK || timeIndex == m_lastTimeIndex) return;
        ParamBase const* command = m_db.aiCmdSet->getParams("command");
        found = command != nullptr;
        hasData = found && command->m_hasData;
        if (hasData) st = readText(*m_db.aiCmdSet, "command", &text, &tooLong);
      })) {
    return QZV_OK;  // the cycle did not take the poll (paused or ending): nothing was read, the next poll asks again
  }
  m_timeIndex = timeIndex;
  if (st != QZV_OK && !found) return _QZV_ERROR(st, "failed to read the AI command's timeIndex");
  if (m_timeIndex == m_lastTimeIndex) return QZV_OK;
  m_lastTimeIndex = m_timeIndex;  // taken now, whatever the outcome

  if (!found) return _QZV_ERROR(QZV_FAULT, "cannot find the params [command]");
  if (!hasData) return QZV_OK;
  if (tooLong != nullptr) return textTooLong(tooLong);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to read the AI command");
  int const code = nameIndex(QzvAICmdName, text, 0);
  (void)getCommSetting();  // always QZV_OK
  auto it = m_cmdHandlers.find(code);
  return it != m_cmdHandlers.end() ? (this->*(it->second))() : processDetection(code);
}

QzvSt CommAIRPCClient::getCommSetting() {
  auto readOr = [this](char const* name, auto* value, auto fallback) {
    ParamBase const* p = m_db.aiCmdSet->getParams(name);
    if (p == nullptr || !p->m_hasData || readParam(*m_db.aiCmdSet, name, value) != QZV_OK) *value = fallback;
  };
  bool waitForReady = false;
  int waitTimeout = 10;
  if (!onCycle([&] {
        readOr("waitForReady", &waitForReady, false);
        readOr("waitTimeout", &waitTimeout, 10);
      })) {
    waitForReady = false;
    waitTimeout = 10;
  }
  m_waitForReady = waitForReady;
  m_waitTimeout = waitTimeout;
  _QZV_INFO("[{}] waitForReady: {}, waitTimeout: {}", "getCommSetting", m_waitForReady, m_waitTimeout);
  return QZV_OK;
}

QzvSt CommAIRPCClient::processDetection(int code) {
  bool enableStream = false;
  QzvSt st = QZV_FAULT;
  (void)onCycle([&] { st = readParam(*m_db.aiCmdSet, "enableStream", &enableStream); });  // not run: st says so
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to read enableStream");
  st = setDetectRequest(code);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to set the detect request");
  // A detection publishes its own reply, a stream each of its messages: an
  // earlier reply is never published again here.
  st = enableStream ? detectStream() : detect();
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to run the detection");
  return QZV_OK;
}

QzvSt CommAIRPCClient::setDetectRequest(int code) {
  std::string &cameraId = m_cameraId, &objectName = m_objectName, &custom = m_custom;
  cameraId.clear();
  objectName.clear();
  custom.clear();
  int coordinate = 0, objectNum = 0;
  QzvSt st = QZV_FAULT;
  QzvSt rest = QZV_FAULT;
  char const* tooLong = nullptr;
  (void)onCycle([&] {  // not run: the statuses say so
    st = readText(*m_db.aiCmdSet, "cameraId", &cameraId, &tooLong);
    if ((rest = readParam(*m_db.aiCmdSet, "AICoordinate", &coordinate)) != QZV_OK) return;
    if ((rest = readParam(*m_db.aiCmdSet, "objectNum", &objectNum)) != QZV_OK) return;
    if ((rest = readText(*m_db.aiCmdSet, "objectName", &objectName, &tooLong)) != QZV_OK) return;
    if (code == 13) rest = readText(*m_db.aiCmdSet, "custom", &custom, &tooLong);
  });
  if (tooLong != nullptr) return textTooLong(tooLong);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to read cameraId");
  int const camIndex = nameIndex(QzvCameraIdName, cameraId, 8);
  if (rest != QZV_OK) return _QZV_ERROR(rest);

  m_request.set_cmd(code);
  m_request.clear_obj_info();
  auto* info = m_request.add_obj_info();
  info->set_obj_name(objectName);
  info->set_obj_num(objectNum);
  m_request.set_camera_id(std::string(QzvCameraIdName[static_cast<std::size_t>(camIndex)]));
  m_request.set_coordinate_id(coordinate);
  QzvFrame camPose;  // identity unless the camera has a pose
  if (static_cast<std::size_t>(camIndex) < m_db.rgbCameraPoses->size()) {
    camPose = (*m_db.rgbCameraPoses)[static_cast<std::size_t>(camIndex)];
  } else {
    _QZV_WARNING("no RGB camera pose for camera [{}]; the request carries the identity pose", excerpt(cameraId));
  }
  _QzvFrameToProtoPose(camPose, m_request.mutable_cam_rgb_pose());
  _QzvFrameToProtoPose(*m_db.tcpPose, m_request.mutable_tcp_pose());
  m_request.set_time(Singleton<QzvTimeSyncP2P>::instance()->makeTimestamp());
  auto* force = m_request.mutable_tcp_force();
  force->clear_data();
  for (double f : *m_db.tcpWrench) force->add_data(f);
  m_request.set_custom(custom);
  m_request.clear_rgb();
  m_request.clear_depth();
  m_request.clear_camera_model();
  return QZV_OK;
}

QzvSt CommAIRPCClient::detect() {
  applySettings(*m_aiDetect);
  grpc::ByteBuffer bytes;
  QzvSt st = callDetect(&bytes);
  bool unreadable = false;
  std::string why;
  if (st == QZV_OK) {
    st = takeReply(bytes, &why, &unreadable);
    if (unreadable) (void)_QZV_ERROR(QZV_FAULT, "{}", grpcCallFailure(m_aiDetect->m_name, grpc::Status::OK, false));
  }
  if (st != QZV_OK && (unreadable || why.empty())) {
    _QzvWarnDisplay("AI detect failed");
    return _QZV_ERROR(st, "the AI detection failed; nothing was published");  // the reply before stays as it was
  }
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to publish the detect reply");
  return QZV_OK;
}

QzvSt CommAIRPCClient::callDetect(grpc::ByteBuffer* bytes) {
  static const std::string method = "/" + std::string(proto_ai_cmds::Detect::service_full_name()) + "/detect";
  grpc::ClientContext context;
  m_aiDetect->setClientContext(&context);
  grpc::CompletionQueue cq;
  grpc::Status status;
  {
    grpc::TemplatedGenericStub<proto_ai_cmds::DetectRequest, grpc::ByteBuffer> stub(m_detectService.m_channel);
    auto reader = stub.PrepareUnaryCall(&context, method, m_request, &cq);
    reader->StartCall();
    reader->Finish(bytes, &status, &cq);
    void* tag = nullptr;
    bool ok = false;
    (void)cq.Next(&tag, &ok);  // the call's one completion: bounded by its deadline, or by the peer
  }
  cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (cq.Next(&tag, &ok)) {
  }
  if (status.ok()) return QZV_OK;
  return _QZV_ERROR(QZV_FAULT, "{}, you can ignore this message if the given RPC module isn't activated",
                    grpcCallFailure(m_aiDetect->m_name, status, true));
}

QzvSt CommAIRPCClient::takeReply(grpc::ByteBuffer& bytes, std::string* why, bool* unreadable) {
  *unreadable = false;
  why->clear();
  {
    grpc::ProtoBufferReader in(&bytes);
    switch (countReplyOnTheWire(&in, bytes.Length(), why)) {
      case WireCount::Within: break;
      case WireCount::Unreadable: *unreadable = true; return QZV_FAULT;
      case WireCount::Beyond:
        *why = "AI reply refused: " + *why;
        return _QZV_ERROR(QZV_FAULT, "{:s}", *why);
    }
  }
  std::lock_guard<std::mutex> lk(m_replyMutex);
  google::protobuf::Arena& spare = m_arenas[static_cast<std::size_t>(1 - m_kept)];
  spare.Reset();
  auto* reply = google::protobuf::Arena::CreateMessage<proto::ProtoAIStateData>(&spare);
  bool parsed = false;
  {
    grpc::ProtoBufferReader in(&bytes);
    parsed = reply->ParseFromZeroCopyStream(&in);
  }
  bytes.Clear();  // parsed: the bytes go before the reply is decoded
  std::string refusal;
  QzvSt st = QZV_OK;
  if (!parsed) {
    *unreadable = true;
    st = QZV_FAULT;
  } else if (!checkReply(*reply, &refusal)) {  // refused whole before anything of it is applied
    *why = "AI reply refused: " + refusal;
    st = _QZV_ERROR(QZV_FAULT, "{:s}", *why);
  } else if (publishLocked(*reply) != QZV_OK) {  // reported where it failed; nothing of it was applied
    *why = "the AI reply could not be published";
    st = QZV_FAULT;
  }
  if (st != QZV_OK) {
    spare.Reset();
    return st;
  }
  // The reply is the last published now; the one before goes with its arena.
  m_kept = 1 - m_kept;
  m_reply = reply;
  m_arenas[static_cast<std::size_t>(1 - m_kept)].Reset();
  return QZV_OK;
}

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// The field of `tag` is a length-delimited one numbered `number`.
bool delimited(std::uint32_t tag, int number) {
  return WireFormatLite::GetTagFieldNumber(tag) == number &&
         WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
}

// What the walk of a reply needs to know of the fields of its message types,
// made once from their descriptors: by type and field number, the wire type of
// the field's values, whether they may come packed, the type of a message.
class WireSchema {
public:
  struct Field {
    int own = -1;           // the wire type of the values; -1: no field of this number
    bool packable = false;  // repeated numbers, which may come packed
    bool group = false;     // a message sent as a group
    int type = -1;          // of a message: its type
  };
  static WireSchema const& instance() {
    static WireSchema const schema;
    return schema;
  }
  int reply = -1, entry = -1, object = -1;  // the types of ProtoAIStateData, AIStateMeta and ObjMetaData
  // The field numbered `number` of a type; none of type -1 (a group the client does not know).
  Field const& field(int type, int number) const {
    static Field const none;
    if (type < 0) return none;
    for (auto const& [n, f] : m_types[static_cast<std::size_t>(type)]) {
      if (n == number) return f;
    }
    return none;
  }

private:
  WireSchema() {
    reply = add(proto::ProtoAIStateData::descriptor());
    entry = add(proto::AIStateMeta::descriptor());
    object = add(proto::ObjMetaData::descriptor());
  }
  int add(Descriptor const* d) {
    auto const known = m_index.find(d);
    if (known != m_index.end()) return known->second;
    int const index = static_cast<int>(m_types.size());
    m_index[d] = index;
    m_types.emplace_back();
    std::vector<std::pair<int, Field>> fields;
    for (int i = 0; i < d->field_count(); ++i) {
      FieldDescriptor const* f = d->field(i);
      Field x;
      x.own = WireFormatLite::WireTypeForFieldType(static_cast<WireFormatLite::FieldType>(f->type()));
      x.packable = f->is_packable();
      x.group = f->type() == FieldDescriptor::TYPE_GROUP;
      if (x.group || f->type() == FieldDescriptor::TYPE_MESSAGE) x.type = add(f->message_type());
      fields.emplace_back(f->number(), x);
    }
    m_types[static_cast<std::size_t>(index)] = std::move(fields);
    return index;
  }
  std::map<Descriptor const*, int> m_index;
  std::vector<std::vector<std::pair<int, Field>>> m_types;
};

// The counts of one reply's walk and what ends it. The walk reads tags,
// lengths and nesting as the parser does, so what it reads is what the parser
// reads, and bytes the parser refuses are unreadable where they stand.
struct WireWalk {
  CodedInputStream& in;
  std::string* why;
  WireSchema const& schema = WireSchema::instance();
  int names = 0, objects = 0, unknown = 0;
  long long points = 0;
  int depth = 0;  // messages and groups entered
  bool beyond = false;
  // The parser's: messages and groups nested below the reply.
  int const maxDepth = CodedInputStream::GetDefaultRecursionLimit();

  // Reads the next tag of the message being walked; false at its end (*end
  // true) or when the bytes are no message (*end false): a tag longer than the
  // parser reads (5 bytes) or of field number 0.
  bool next(std::uint32_t* tag, bool* end) {
    int const at = in.CurrentPosition();
    *tag = in.ReadTag();
    *end = *tag == 0 && in.ConsumedEntireMessage();
    if (*tag == 0) return false;
    return in.CurrentPosition() - at <= 5 && WireFormatLite::GetTagFieldNumber(*tag) != 0;
  }
  // Reads the length of a length-delimited field as the parser does: 5 bytes at
  // most, and within the message that holds it (the reply: within its bytes).
  bool readLength(std::uint32_t* length) {
    int const at = in.CurrentPosition();
    std::uint64_t value = 0;
    if (!in.ReadVarint64(&value) || in.CurrentPosition() - at > 5) return false;
    if (value > static_cast<std::uint64_t>(in.BytesUntilLimit())) return false;
    *length = static_cast<std::uint32_t>(value);
    return true;
  }
  // Enters a message or group, one level deeper; false beyond the parser's depth.
  bool enter() { return ++depth <= maxDepth; }
  // Walks the length-delimited field whose tag was read with fn; false when unreadable.
  template <class Fn>
  bool inside(Fn&& fn) {
    std::uint32_t length = 0;
    if (!readLength(&length) || !enter()) return false;
    CodedInputStream::Limit const limit = in.PushLimit(static_cast<int>(length));
    bool const ok = fn();  // a walk ends at the limit, at the end of the bytes (see reply), or fails
    in.PopLimit(limit);
    --depth;
    return ok;
  }
  // Skips the value of a field whose tag was read; groups are walked, not skipped.
  bool skip(std::uint32_t tag) {
    std::uint64_t value = 0;
    std::uint32_t length = 0;
    switch (WireFormatLite::GetTagWireType(tag)) {
      case WireFormatLite::WIRETYPE_VARINT: return in.ReadVarint64(&value);
      case WireFormatLite::WIRETYPE_FIXED64: return in.Skip(8);
      case WireFormatLite::WIRETYPE_FIXED32: return in.Skip(4);
      case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: return readLength(&length) && in.Skip(static_cast<int>(length));
      default: return false;  // an end of group that ends none, or no wire type
    }
  }
  // A packed run of a repeated number whose values are of wire type `own`: whole values only.
  bool packed(WireFormatLite::WireType own) {
    std::uint32_t length = 0;
    if (!readLength(&length)) return false;
    if (own == WireFormatLite::WIRETYPE_FIXED64) return length % 8 == 0 && in.Skip(static_cast<int>(length));
    if (own == WireFormatLite::WIRETYPE_FIXED32) return length % 4 == 0 && in.Skip(static_cast<int>(length));
    CodedInputStream::Limit const limit = in.PushLimit(static_cast<int>(length));
    std::uint64_t value = 0;
    bool ok = true;
    while (ok && in.BytesUntilLimit() > 0) ok = in.ReadVarint64(&value);
    in.PopLimit(limit);
    return ok;
  }
  // One field whose tag was read, of a message of the schema's type `type`, or
  // (-1) of a group the client does not know. A field the parser keeps as
  // unknown is counted; known messages and every group are walked for the
  // fields inside.
  bool field(int type, std::uint32_t tag) {
    WireFormatLite::WireType const wire = WireFormatLite::GetTagWireType(tag);
    WireSchema::Field const& f = schema.field(type, WireFormatLite::GetTagFieldNumber(tag));
    if (wire == f.own) {
      if (f.group) return group(f.type, tag);
      if (f.type >= 0) return inside([&] { return message(f.type); });
      return skip(tag);
    }
    if (f.packable && wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      return packed(static_cast<WireFormatLite::WireType>(f.own));
    }
    if (++unknown > CommAIRPCClient::k_maxReplyUnknownFields) {
      *why = fmt::format("more than {} unknown fields (or fields of another wire type than their own)",
                         CommAIRPCClient::k_maxReplyUnknownFields);
      return beyond = true;
    }
    return wire == WireFormatLite::WIRETYPE_START_GROUP ? group(-1, tag) : skip(tag);
  }
  // A message of the schema's type `type`, to its end.
  bool message(int type) {
    std::uint32_t tag = 0;
    bool end = false;
    while (next(&tag, &end)) {
      if (!field(type, tag)) return false;
      if (beyond) return true;
    }
    return end;
  }
  // The fields of a group whose start tag was read, of the schema's type
  // `type` or (-1) unknown, up to the end of that group.
  bool group(int type, std::uint32_t start) {
    if (!enter()) return false;
    std::uint32_t const stop = start - WireFormatLite::WIRETYPE_START_GROUP + WireFormatLite::WIRETYPE_END_GROUP;
    std::uint32_t tag = 0;
    bool end = false;
    bool ended = false;
    while (!ended && next(&tag, &end)) {
      if (tag == stop) {
        ended = true;
      } else if (!field(type, tag)) {
        return false;
      } else if (beyond) {
        ended = true;
      }
    }
    --depth;
    return ended;
  }
  // ObjMetaData: its key points (2), key-point positions (3) and grasp poses (5).
  bool object(std::string_view name) {
    int n = 0;
    std::uint32_t tag = 0;
    bool end = false;
    while (next(&tag, &end)) {
      if (delimited(tag, 2) || delimited(tag, 3) || delimited(tag, 5)) {
        if (++n > CommAIRPCClient::k_maxReplyPointsPerObject) {
          *why = fmt::format("an object of [{}] has more than {} points and poses", excerpt(name),
                             CommAIRPCClient::k_maxReplyPointsPerObject);
          return beyond = true;
        }
        if (++points > CommAIRPCClient::k_maxReplyPoints) {
          *why = fmt::format("the objects have more than {} points and poses in all", CommAIRPCClient::k_maxReplyPoints);
          return beyond = true;
        }
      }
      if (!field(schema.object, tag)) return false;
      if (beyond) return true;
    }
    return end;
  }
  // AIStateMeta: its name (1, kept for the reasons) and objects (3).
  bool entry() {
    std::string name;
    std::uint32_t tag = 0;
    bool end = false;
    while (next(&tag, &end)) {
      if (delimited(tag, 1)) {
        std::uint32_t length = 0;
        if (!readLength(&length)) return false;
        // Only what a reason quotes of the name is kept.
        std::uint32_t const kept = std::min<std::uint32_t>(length, CommAIRPCClient::k_maxNameBytes + 1);
        if (!in.ReadString(&name, static_cast<int>(kept)) || !in.Skip(static_cast<int>(length - kept))) return false;
        continue;
      }
      if (delimited(tag, 3)) {
        if (++objects > CommAIRPCClient::k_maxReplyObjects) {
          *why = fmt::format("more than {} objects", CommAIRPCClient::k_maxReplyObjects);
          return beyond = true;
        }
        if (!inside([&] { return object(name); })) return false;
        if (beyond) return true;
        continue;
      }
      if (!field(schema.entry, tag)) return false;
      if (beyond) return true;
    }
    return end;
  }
  // ProtoAIStateData: its entries (2); past the entries' bound they are only counted.
  bool reply() {
    std::uint32_t tag = 0;
    bool end = false;
    while (next(&tag, &end)) {
      if (delimited(tag, 2)) {
        if (++names <= CommAIRPCClient::k_maxReplyEntries ? !inside([&] { return entry(); }) : !skip(tag)) {
          return false;
        }
      } else if (!field(schema.reply, tag)) {
        return false;
      }
      if (beyond) return true;
    }
    if (!end || in.BytesUntilLimit() != 0) return false;  // the bytes end before the reply's size
    if (names > CommAIRPCClient::k_maxReplyEntries) {
      *why = fmt::format("{} object names exceed the limit of {}", names, CommAIRPCClient::k_maxReplyEntries);
      beyond = true;
    }
    return true;
  }
};

}  // namespace

CommAIRPCClient::WireCount CommAIRPCClient::countReplyOnTheWire(google::protobuf::io::ZeroCopyInputStream* in,
                                                                std::size_t size, std::string* why) {
  if (size > k_maxReplyBytes) {  // no channel of the client takes it; nor could the count's limits hold it
    *why = fmt::format("{} bytes exceed the limit of {}", size, k_maxReplyBytes);
    return WireCount::Beyond;
  }
  CodedInputStream coded(in);
  (void)coded.PushLimit(static_cast<int>(size));
  WireWalk walk{coded, why};
  if (!walk.reply()) return WireCount::Unreadable;
  return walk.beyond ? WireCount::Beyond : WireCount::Within;
}

QzvSt CommAIRPCClient::detectStream() {
  _QZV_INFO("stop AI detection before detectStream");
  applySettings(*m_aiStopDetect);
  google::protobuf::Empty req, rep;
  QzvSt st = m_aiStopDetect->call(req, &rep);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to stop the detection before a new stream");
  int const n = ++m_streamCount;
  std::shared_ptr<StreamShared> shared = m_streamShared;
  std::chrono::milliseconds const silence = std::chrono::seconds(m_waitTimeout > 0 ? m_waitTimeout : k_streamSilenceS);
  for (auto it = m_streamThreads.begin(); it != m_streamThreads.end();) {
    if (!it->over->load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    it->thread.join();
    it = m_streamThreads.erase(it);
  }
  auto over = std::make_shared<std::atomic<bool>>(false);
  auto body = [shared, n, silence, request = m_request, over] {
    std::string const name = std::to_string(n) + ": detectStream";
    (void)pthread_setname_np(pthread_self(), "AIDetectStream");
    CommAIRPCClient* client = nullptr;
    {
      std::lock_guard<std::mutex> lk(shared->mutex);
      if (shared->client == nullptr || n <= shared->endedUpTo) {  // ended before it began
        over->store(true, std::memory_order_release);
        return;
      }
      client = shared->client;
      ++shared->running;
    }
    QzvSt const result = client->runStream(n, request, silence, *shared);
    // The stream's failure (reported with its reason) is the failure of a pool job, whose status the cycle reads.
    if (result != QZV_OK) {
      (void)Singleton<TaskPool>::instance()->enqueueJob([result]() -> QzvSt { return result; }, name, 8);
    }
    {
      std::lock_guard<std::mutex> lk(shared->mutex);
      --shared->running;
      shared->done.notify_all();
    }
    over->store(true, std::memory_order_release);
  };
  m_streamThreads.reserve(m_streamThreads.size() + 1);  // a thread once started is kept to be joined
  try {
    m_streamThreads.push_back(StreamThread{std::thread(std::move(body)), over});
  } catch (std::system_error const& e) {
    return _QZV_ERROR(QZV_FAULT, "failed to start the detection stream {}: {}", n, e.what());
  }
  return QZV_OK;
}

QzvSt CommAIRPCClient::runStream(int n, proto_ai_cmds::DetectRequest const& request, std::chrono::milliseconds silence,
                                  StreamShared& shared) {
  grpc::ClientContext context;  // gRPC's defaults: no deadline, no wait-for-ready; the silence bound ends a mute stream
  {
    std::lock_guard<std::mutex> lk(shared.mutex);
    if (n <= shared.endedUpTo) return QZV_OK;
    shared.contexts[n] = &context;
  }
  static const std::string method = "/" + std::string(proto_ai_cmds::Detect::service_full_name()) + "/detectStream";
  grpc::ByteBuffer msg;  // each message as it came, counted and parsed by takeReply
  GrpcStreamOutcome const out = readGrpcServerStream(
      m_detectService.m_channel, method, k_streamName, &context, request, &msg, silence,
      [this](grpc::ByteBuffer& m, std::string* why) {
        auto const us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        if (us % 3000000 <= 9999) _QZV_INFO("[RPC: detectStream-{}] received data", m_streamCount.load());
        bool unreadable = false;
        if (takeReply(m, why, &unreadable) == QZV_OK) return true;
        if (unreadable) *why = grpcStreamUnreadable(k_streamName);
        return false;
      });
  bool endRequested = false;
  {
    std::lock_guard<std::mutex> lk(shared.mutex);
    shared.contexts.erase(n);
    endRequested = n <= shared.endedUpTo;
  }
  if (out.failed()) {
    // A message that could not be read or was refused, or a peer gone silent: the
    // stream was cancelled at once, and the job fails, as a refused reply does.
    _QzvWarnDisplay("[RPC: detectStream-{}] failed due to error [{}]", m_streamCount.load(), out.failure);
    return _QZV_ERROR(QZV_FAULT, "[RPC: detectStream-{}] abandoned: {}", n, out.failure);
  }
  if (endRequested) {
    _QZV_INFO("[RPC: detectStream-{}] ended on request", n);
  } else if (!out.status.ok()) {
    _QzvWarnDisplay("[RPC: detectStream-{}] failed due to error [{}]", m_streamCount.load(),
                    excerpt(out.status.error_message()));
  } else {
    _QZV_INFO("[RPC: detectStream-{}] finished successfully", m_streamCount.load());
  }
  return QZV_OK;
}

void CommAIRPCClient::endDetectStreams() {
  std::lock_guard<std::mutex> lk(m_streamShared->mutex);
  m_streamShared->endedUpTo = m_streamCount.load();
  for (auto& [n, ctx] : m_streamShared->contexts) ctx->TryCancel();
}

int CommAIRPCClient::runningStreams() const {
  std::lock_guard<std::mutex> lk(m_streamShared->mutex);
  return m_streamShared->running;
}

bool CommAIRPCClient::checkReply(proto::ProtoAIStateData const& reply, std::string* why) {
  if (reply.ai_state() < 0 || static_cast<std::size_t>(reply.ai_state()) >= QzvAIStateName.size()) {
    *why = fmt::format("AI state {} is not known", reply.ai_state());
    return false;
  }
  if (reply.ByteSizeLong() > k_maxReplyBytes) {
    *why = fmt::format("{} bytes exceed the limit of {}", reply.ByteSizeLong(), k_maxReplyBytes);
    return false;
  }
  if (reply.recv_meta_data_size() > k_maxReplyEntries) {
    *why = fmt::format("{} object names exceed the limit of {}", reply.recv_meta_data_size(), k_maxReplyEntries);
    return false;
  }
  int objects = 0;
  long long points = 0;
  for (auto const& meta : reply.recv_meta_data()) {
    std::string const& name = meta.recv_obj_name();
    if (name.empty()) {
      *why = "an object name is empty";
      return false;
    }
    if (name.size() > k_maxNameBytes) {
      *why = fmt::format("the object name [{}] is longer than {} bytes", excerpt(name), k_maxNameBytes);
      return false;
    }
    objects += meta.obj_meta_data_size();
    if (objects > k_maxReplyObjects) {
      *why = fmt::format("more than {} objects", k_maxReplyObjects);
      return false;
    }
    for (auto const& o : meta.obj_meta_data()) {
      int const n = o.kpts_size() + o.kpts_pos_size() + o.grasp_pose_size();
      if (n > k_maxReplyPointsPerObject) {
        *why = fmt::format("an object of [{}] has more than {} points and poses", excerpt(name),
                           k_maxReplyPointsPerObject);
        return false;
      }
      points += n;
      if (points > k_maxReplyPoints) {
        *why = fmt::format("the objects have more than {} points and poses in all", k_maxReplyPoints);
        return false;
      }
    }
  }
  return checkReplyValues(reply, why);
}

namespace {

bool scenePosition(proto::Position const& p) {
  return bounds::allFinite(Eigen::Vector3d(p.x(), p.y(), p.z())) &&
         Eigen::Vector3d(p.x(), p.y(), p.z()).norm() <= CommAIRPCClient::k_maxScenePosition;
}

// A pose of the reply: position within the scene, a unit quaternion.
bool scenePose(proto::Pose const& pose, std::string const& what, std::string* why) {
  auto const& p = pose.pos();
  auto const& q = pose.quat();
  if (!scenePosition(p)) {
    *why = fmt::format("{} position ({}, {}, {}) is not finite or lies beyond {} m", what, p.x(), p.y(), p.z(),
                       CommAIRPCClient::k_maxScenePosition);
    return false;
  }
  if (!bounds::unitQuaternion(q.w(), q.x(), q.y(), q.z())) {
    *why = fmt::format("{} quaternion ({}, {}, {}, {}) is not a unit quaternion", what, q.w(), q.x(), q.y(), q.z());
    return false;
  }
  return true;
}

}  // namespace

bool CommAIRPCClient::checkReplyValues(proto::ProtoAIStateData const& reply, std::string* why) {
  if (!std::isfinite(reply.time())) {
    *why = fmt::format("time stamp {} is not finite", reply.time());
    return false;
  }
  double width = 0.0, height = 0.0;
  if (reply.has_camera_model()) {
    auto const& c = reply.camera_model();
    double const values[] = {c.ppx(), c.ppy(), c.fx(), c.fy(), c.depth_scale()};
    bool ok = c.width() <= bounds::k_maxPixel && c.height() <= bounds::k_maxPixel;
    for (double v : values) ok = ok && std::isfinite(v) && std::abs(v) <= k_maxFocalLength;
    ok = ok && c.fx() >= 0.0f && c.fy() >= 0.0f;
    if (!ok) {
      *why = fmt::format("camera model {}x{} fx {} fy {} ppx {} ppy {} depth scale {} is out of range", c.width(),
                         c.height(), c.fx(), c.fy(), c.ppx(), c.ppy(), c.depth_scale());
      return false;
    }
    width = c.width();
    height = c.height();
  }
  for (auto const& meta : reply.recv_meta_data()) {
    Excerpt const name = excerpt(meta.recv_obj_name());  // what the reasons quote of the name
    if (!std::isfinite(meta.detected_time())) {
      *why = fmt::format("the detection time {} of [{}] is not finite", meta.detected_time(), name);
      return false;
    }
    for (auto const& o : meta.obj_meta_data()) {
      for (auto const& k : o.kpts()) {
        if (!bounds::imagePoint(k.x(), k.y(), width, height)) {
          *why = fmt::format("a key point ({}, {}) of [{}] is not finite or lies beyond the {}x{} image", k.x(), k.y(),
                             name, width, height);
          return false;
        }
      }
      for (auto const& k : o.kpts_pos()) {
        if (!scenePosition(k)) {
          *why = fmt::format("a key point position ({}, {}, {}) of [{}] is not finite or lies beyond {} m", k.x(),
                             k.y(), k.z(), name, k_maxScenePosition);
          return false;
        }
      }
      if (o.has_obj_pose() && !scenePose(o.obj_pose(), fmt::format("the object pose of [{}]", name), why)) {
        return false;
      }
      for (auto const& g : o.grasp_pose()) {
        if (!scenePose(g, fmt::format("a grasp pose of [{}]", name), why)) return false;
      }
      for (double u : o.uncertainty()) {
        if (!std::isfinite(u)) {
          *why = fmt::format("an uncertainty of [{}] is not finite", name);
          return false;
        }
      }
      if (!std::isfinite(o.double_value())) {
        *why = fmt::format("the value of [{}] is not finite", name);
        return false;
      }
    }
  }
  return true;
}

QzvSt CommAIRPCClient::getDetectReply() {
  std::lock_guard<std::mutex> lk(m_replyMutex);
  return publishLocked(*m_reply);
}

namespace {

// The value of a parameter whose value type is T (text, list or number), or null.
template <class T>
T* valueOf(ParamBase* p) {
  if (p == nullptr || !kindFits(p->m_type, static_cast<T const*>(nullptr))) return nullptr;
  if (auto* v = dynamic_cast<ParamValueT<T, detail::ScalarTexts>*>(p)) return &v->m_data;
  if (auto* v = dynamic_cast<ParamValueT<T>*>(p)) return &v->m_data;
  return nullptr;
}

// Swaps value into the parameter (the old value comes back in *value, to be
// freed by the caller off the cycle); false when the set has no such parameter.
template <class T>
bool swapInto(ParamSet& set, std::string const& name, T* value) {
  ParamBase* p = set.getParams(name);
  T* held = valueOf<T>(p);
  if (held == nullptr) return false;
  std::swap(*held, *value);
  p->m_hasData = true;
  return true;
}

}  // namespace

QzvSt CommAIRPCClient::publishLocked(proto::ProtoAIStateData const& reply) {
  std::string why;
  if (!checkReply(reply, &why)) return _QZV_ERROR(QZV_FAULT, "AI reply refused: {}", why);
  QzvAIStateData record;
  if (_ProtoToAIState(reply, &record) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "Parse protoAIState failed");
  // Everything is made here, off the control thread; the cycle takes it in one step.
  Publication pub;
  std::vector<QzvObjState> states;
  if (poolState(record.aiState)) states = std::move(record.objStates);
  QzvSt st = m_db.objPool->prepareUpdate(std::move(states), &pub.pool);
  if (st != QZV_OK) return _QZV_ERROR(st, "AI reply refused: its objects cannot be put into the pool");
  pub.withState = true;
  pub.aiState = std::string(QzvAIStateName[static_cast<std::size_t>(record.aiState)]);
  pub.revSnapshotIndex = static_cast<int>(record.revSnapshotIndex);
  st = handOver(pub, "the AI reply");
  if (st != QZV_OK) return st;
  {
    std::lock_guard<std::mutex> lk(*m_db.cameraIntrMutex);
    *m_db.cameraIntr = record.camera;
  }
  if (record.aiState == 1) _QZV_WARNING("received error from AIApp");
  return QZV_OK;
}

QzvSt CommAIRPCClient::handOver(Publication& pub, char const* what) {
  pub.categories = pub.pool.categoryNum();
  pub.ids = pub.pool.idNum();
  pub.pool.appendIDList(&pub.nameList);
  bool installed = false;
  // The pool and the state set are the primitives': changed on the control thread.
  if (!onCycle([&] { installed = applyOnCycle(pub); })) {
    return _QZV_ERROR(QZV_FAULT, "the control cycle did not take {}; nothing of it was published", what);
  }
  if (!installed) {
    return _QZV_ERROR(QZV_FAULT, "the object pool changed while {} was prepared; nothing of it was published", what);
  }
  // A parameter the set could not take is reported; publishing went on.
  static char const* const names[] = {"aiState", "revSnapshotIndex", "objectNameList", "objectCategoryNumInMap",
                                      "objectNumInMap"};
  for (unsigned i = 0; i < 5; ++i) {
    if ((pub.unwritten & (1u << i)) != 0) {
      (void)_QZV_ERROR(QZV_FAULT, "the AI state set has no parameter [{:s}] of its kind; it was not written", names[i]);
    }
  }
  return QZV_OK;  // pub now holds what was replaced, freed here off the cycle
}

bool CommAIRPCClient::applyOnCycle(Publication& pub) noexcept {
  if (!m_db.objPool->install(pub.pool)) return false;
  ParamSet& set = *m_db.aiStateSet;
  unsigned unwritten = 0;
  if (pub.withState) {
    if (!swapInto(set, m_keyAiState, &pub.aiState)) unwritten |= 1u;
    if (!swapInto(set, m_keyRevSnapshot, &pub.revSnapshotIndex)) unwritten |= 2u;
  }
  if (!swapInto(set, m_keyNameList, &pub.nameList)) unwritten |= 4u;
  if (!swapInto(set, m_keyCategories, &pub.categories)) unwritten |= 8u;
  if (!swapInto(set, m_keyIds, &pub.ids)) unwritten |= 16u;
  pub.unwritten = unwritten;
  return true;
}

QzvSt CommAIRPCClient::stopDetect() {
  applySettings(*m_aiStopDetect);
  google::protobuf::Empty req, rep;
  QzvSt const st = m_aiStopDetect->call(req, &rep);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to stop the AI detection");
  _QZV_INFO("received CMD_AI_IDLE, setting AI to IDEL state");
  return QZV_OK;
}

QzvSt CommAIRPCClient::startSlam() {
  applySettings(*m_slamStart);
  proto_map_source::WorkingMode mode;
  mode.set_name("DenseFusion");
  google::protobuf::Empty rep;
  QzvSt const st = m_slamStart->call(mode, &rep);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to start the AI mapping");
  return QZV_OK;
}

QzvSt CommAIRPCClient::stopSlam() {
  applySettings(*m_slamShutdown);
  google::protobuf::Empty req, rep;
  QzvSt const st = m_slamShutdown->call(req, &rep);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to shut the AI mapping down");
  return QZV_OK;
}

QzvSt CommAIRPCClient::clearPool() {
  std::lock_guard<std::mutex> lk(m_replyMutex);
  Publication pub;
  QzvSt const st = m_db.objPool->prepareClear(&pub.pool);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to clear the object pool");
  if (handOver(pub, "the clearing of the object pool") != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "the control cycle did not answer the AI client");
  }
  _QZV_INFO("cleared the object pool!");
  return QZV_OK;
}

}  // namespace qzv
