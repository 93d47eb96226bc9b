#pragma once
// The client of the vision/AI computer. The robot comm object's "gRPC" thread
// calls processAICmd every 10 ms; whenever the AI command set's "timeIndex"
// has changed, the client carries out the command named by "command": a
// detection (one reply, or a stream of replies on a task-pool job), a stop of
// the detection, the start or shutdown of the AI computer's mapping, or the
// clearing of the scene-object pool. Every detection reply is checked and
// published into the database: objects into the object pool, the AI state and
// the pool's inventory into the AI state set, the intrinsics into the
// camera-intrinsics record. A reply is checked whole and then applied whole or
// not at all: everything it changes (the pool's next version, the state set's
// values) is made on the client's thread, and the control thread takes it in
// one step that neither allocates nor locks, whatever the reply's size. A
// detection that fails publishes nothing and fails its command.
//
// A reply is taken off the channel as bytes: its entries (object names,
// objects, key points, key-point positions and grasp poses) and the fields the
// client does not know, at every depth, are counted on the wire, and a reply
// beyond the bounds is refused before anything of it is parsed; a reply within
// them is parsed into an arena of the client's, which keeps the last published
// reply and is reset when the next one replaces it, so a reply costs a small
// multiple of its size.
//
// A detection stream runs until the AI computer ends it, or until its owner
// (the primitive that asked for it) calls endDetectStreams; destroying the
// client ends its streams and waits for them. Each stream runs on a thread of
// the client's own, which waits for the AI computer's messages as long as the
// stream lasts: no worker of the process task pool is held by a stream. A stream message that cannot
// be read (it does not parse, or it is larger than the channel takes) or that is
// refused, and a stream that sends nothing for longer than its time-out, end the
// stream at once as a failure, with the reason ("a message of AIDetectStream
// could not be read"); a stream that fails shows as a failed job of the task
// pool, whose status the control cycle reads.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <grpcpp/support/byte_buffer.h>

#include "AICmdDetection.grpc.pb.h"
#include "CameraIntrParams.h"
#include "GrpcSyncCaller.h"
#include "MapSource.grpc.pb.h"
#include "QzvFrame.h"
#include "QzvObjPool.h"
#include "QzvStatus.h"

namespace qzv {

class ParamSet;
class TaskPool;

// What the client uses of the central database; every pointer must be set
// and outlive the client.
struct AIDatabaseView {
  ParamSet* aiCmdSet = nullptr;                         // "ai_par_command" parameters
  ParamSet* aiStateSet = nullptr;                       // "ai_par_state" parameters
  QzvObjPool* objPool = nullptr;                        // scene objects
  CameraIntrParams* cameraIntr = nullptr;               // current camera intrinsics
  std::mutex* cameraIntrMutex = nullptr;                // guards cameraIntr
  std::vector<QzvFrame> const* rgbCameraPoses = nullptr;  // one per configured camera
  QzvFrame const* tcpPose = nullptr;                    // the robot's current TCP pose
  std::array<double, 6> const* tcpWrench = nullptr;     // the robot's current TCP wrench
  // Runs a function on the control thread, which owns the AI command and state
  // sets and the object pool, and waits for it; false when it was not run. Unset
  // (tests without a cycle): the client's own thread touches them.
  std::function<bool(std::function<void()> const&)> onControlThread;
};

class CommAIRPCClient {
public:
  // Limits of a reply that is published; a larger or ill-typed reply is refused.
  // A detection reply larger than k_maxReplyBytes already fails its call: the
  // channel of the Detect service takes no larger reply.
  static constexpr std::size_t k_maxReplyBytes = 64u << 20;
  // Largest reply taken on the channel of the mapping service, bytes: its calls
  // made here (start, shutdown) answer with an empty message.
  static constexpr int k_maxMapReplyBytes = 4 << 10;
  static constexpr int k_maxReplyObjects = 4096;
  static constexpr int k_maxReplyPointsPerObject = 100000;
  // Entries (object names) of one reply, with or without objects: as many as objects.
  static constexpr int k_maxReplyEntries = 4096;
  // Longest object name of a reply, bytes; an empty name is refused too.
  static constexpr std::size_t k_maxNameBytes = 256;
  // Key points, key-point positions and grasp poses of one reply in all: ten
  // objects at the limit of one, some 50 MB once decoded.
  static constexpr int k_maxReplyPoints = 1000000;
  // Fields of one reply, at every depth, that the client does not know: fields
  // of numbers its schema lacks, every field inside a group of such a number,
  // and fields of known numbers sent with another wire type than their own
  // (a repeated number may come packed). The parser keeps each as a record of
  // its own, of up to some 64 bytes (a string or a field set of its own),
  // however few bytes it takes on the wire: at the bound, some 4 MiB.
  static constexpr int k_maxReplyUnknownFields = 65536;
  // Longest text the client reads of the AI command set (command, cameraId,
  // objectName, custom), bytes: read on the control thread into storage
  // reserved before; a longer text fails its command.
  static constexpr std::size_t k_maxCommandText = 4096;
  // Longest wait of a detection stream for its next message, s, when the calls
  // have no time-out ("waitTimeout" 0); otherwise it waits "waitTimeout" seconds.
  static constexpr int k_streamSilenceS = 10;
  // The name of the detection stream in its reasons.
  static constexpr char const* k_streamName = "AIDetectStream";

  using DetectCaller = GrpcSyncCaller<proto_ai_cmds::Detect, decltype(&proto_ai_cmds::Detect::Stub::detect),
                                      proto_ai_cmds::DetectRequest, proto::ProtoAIStateData>;
  using StopDetectCaller =
      GrpcSyncCaller<proto_ai_cmds::Detect, decltype(&proto_ai_cmds::Detect::Stub::stopDetect),
                     google::protobuf::Empty, google::protobuf::Empty>;
  using SlamStartCaller =
      GrpcSyncCaller<proto_map_source::MapSrcService, decltype(&proto_map_source::MapSrcService::Stub::start),
                     proto_map_source::WorkingMode, google::protobuf::Empty>;
  using SlamShutdownCaller =
      GrpcSyncCaller<proto_map_source::MapSrcService, decltype(&proto_map_source::MapSrcService::Stub::shutdown),
                     google::protobuf::Empty, google::protobuf::Empty>;

  // addr: host:port of the AI computer (the comm configuration's ConsoleGrpc
  // endpoint). No connection is made here.
  explicit CommAIRPCClient(std::string const& addr);
  // Ends the running detection streams and waits for their threads.
  ~CommAIRPCClient();
  CommAIRPCClient(CommAIRPCClient const&) = delete;
  CommAIRPCClient& operator=(CommAIRPCClient const&) = delete;

  // Takes the database and registers the command handlers; fails when a part of the view is missing.
  [[nodiscard]] QzvSt init(AIDatabaseView const& db);
  // The poll.
  [[nodiscard]] QzvSt processAICmd();
  [[nodiscard]] QzvSt getCommSetting();
  [[nodiscard]] QzvSt processDetection(int code);
  [[nodiscard]] QzvSt setDetectRequest(int code);
  [[nodiscard]] QzvSt detect();
  [[nodiscard]] QzvSt detectStream();
  [[nodiscard]] QzvSt getDetectReply();
  [[nodiscard]] QzvSt stopDetect();
  [[nodiscard]] QzvSt startSlam();
  [[nodiscard]] QzvSt stopSlam();
  [[nodiscard]] QzvSt clearPool();

  // Ends every running detection stream of this client (their jobs return
  // soon after); the owner of a stream calls it when it ends.
  void endDetectStreams();
  // Streams whose job is running.
  int runningStreams() const;
  // Threads of streams not joined yet (by the thread that starts the streams).
  std::size_t keptStreamThreads() const { return m_streamThreads.size(); }

  // Farthest a position of a reply may lie from the origin of its coordinate,
  // m: detections of the arm's cell and objects of a mobile platform's map.
  // The visual-servo laws hold detections to the arm's workspace on their own.
  static constexpr double k_maxScenePosition = 1000.0;
  // Largest focal length, principal point coordinate or depth scale of a
  // reply's camera model (pixels; no lens of this controller comes near it).
  static constexpr double k_maxFocalLength = 1.0e6;

  // What the count of a reply's entries on the wire found.
  enum class WireCount { Within, Beyond, Unreadable };
  // Counts the entries of the serialised reply of `size` bytes read from `in`
  // (object names, objects, and key points, key-point positions and grasp
  // poses, each one entry, in all and per object) and its unknown fields (see
  // k_maxReplyUnknownFields) against the limits, without parsing it into
  // messages; *why is the reason of a reply beyond them, in the words of
  // checkReply for the entries. The count ends at the first bound passed; a
  // size beyond k_maxReplyBytes is beyond at once.
  // Unreadable: the bytes up to there are no serialised reply, as the parser
  // reads one (a tag longer than 5 bytes, a length longer than 5 bytes or
  // past the message that holds it or past the bytes, a field of number 0 or
  // of no wire type, an end of group that ends none, groups and messages
  // nested deeper than the parser goes, fewer bytes than `size`).
  static WireCount countReplyOnTheWire(google::protobuf::io::ZeroCopyInputStream* in, std::size_t size,
                                       std::string* why);

  // Off the control thread: takes one reply as it came off the channel: counted
  // on the wire, parsed into the spare arena, checked and published whole (see
  // the class comment). Refused (QZV_FAULT, reported, nothing published): a reply
  // beyond the bounds or with values beyond theirs (*why "AI reply refused: ..."),
  // or one that cannot be read (*unreadable set).
  [[nodiscard]] QzvSt takeReply(grpc::ByteBuffer& bytes, std::string* why, bool* unreadable);

  // Checks a reply before use: state within the AI state table, size within
  // the limits, and every value (see checkReplyValues).
  static bool checkReply(proto::ProtoAIStateData const& reply, std::string* why);
  // Every number of the reply is finite; key points lie within the image
  // enlarged by bounds::k_imageMargin (the image of the reply's camera model,
  // or bounds::k_maxPixel without one); positions within k_maxScenePosition;
  // pose quaternions of unit length; the camera model within its ranges.
  static bool checkReplyValues(proto::ProtoAIStateData const& reply, std::string* why);

  // Fields, for the owner and for tests.
  AIDatabaseView m_db;
  GrpcCallerService<proto_ai_cmds::Detect> m_detectService;
  GrpcCallerService<proto_map_source::MapSrcService> m_mapService;
  // The detect call's settings and name; the call itself takes its reply as bytes (see takeReply).
  std::shared_ptr<DetectCaller> m_aiDetect;
  std::shared_ptr<StopDetectCaller> m_aiStopDetect;
  std::shared_ptr<SlamStartCaller> m_slamStart;
  std::shared_ptr<SlamShutdownCaller> m_slamShutdown;
  proto_ai_cmds::DetectRequest m_request;

private:
  // Two arenas: one holds the last published reply, the other the reply being
  // taken; they change places when a reply is published.
  std::array<google::protobuf::Arena, 2> m_arenas;
  int m_kept = 0;  // the arena of m_reply

public:
  // The last reply published (getDetectReply publishes it again), in m_arenas[m_kept].
  proto::ProtoAIStateData* m_reply;
  int m_timeIndex = 0;
  int m_lastTimeIndex = 0;
  // Detection streams started so far (the stream's job reads it).
  int streamCount() const { return m_streamCount.load(); }
  std::map<int, QzvSt (CommAIRPCClient::*)()> m_cmdHandlers;
  bool m_waitForReady = false;
  int m_waitTimeout = 10;

private:
  std::atomic<int> m_streamCount{0};
  template <class Caller>
  void applySettings(Caller& caller) const {
    caller.setWaitForReady(m_waitForReady);
    caller.setTimeout(m_waitTimeout);
  }
  // fn on the control thread (see AIDatabaseView::onControlThread); false when not run.
  template <class Fn>
  bool onCycle(Fn&& fn) {
    if (!m_db.onControlThread) {
      fn();
      return true;
    }
    return m_db.onControlThread(std::function<void()>(std::ref(fn)));
  }
  // What one publication hands to the control thread, all of it made before.
  struct Publication {
    QzvObjPool::Update pool;             // the pool's next version
    bool withState = false;              // aiState and revSnapshotIndex are written too
    std::string aiState;
    int revSnapshotIndex = 0;
    std::vector<std::string> nameList;   // the inventory of the pool's next version
    int categories = 0;
    int ids = 0;
    unsigned unwritten = 0;              // parameters the state set could not take (bits)
  };
  // Checks the reply whole and publishes it whole or not at all: pool, state
  // set and camera intrinsics. The caller holds m_replyMutex.
  QzvSt publishLocked(proto::ProtoAIStateData const& reply);
  // Hands the publication to the control thread and waits for it; the cycle's
  // part neither allocates nor locks (see applyOnCycle).
  QzvSt handOver(Publication& pub, char const* what);
  // On the control thread: installs the pool's version and swaps the values
  // into the state set; false when the pool had changed since pub was made.
  bool applyOnCycle(Publication& pub) noexcept;

  mutable std::mutex m_replyMutex;  // m_reply and its publishing
  // The command set's texts as the cycle read them last (k_maxCommandText reserved).
  std::string m_cmdText, m_cameraId, m_objectName, m_custom;
  // Names of the state set's parameters, made once: the cycle looks them up without allocating.
  std::string const m_keyAiState{"aiState"}, m_keyRevSnapshot{"revSnapshotIndex"},
      m_keyNameList{"objectNameList"}, m_keyCategories{"objectCategoryNumInMap"}, m_keyIds{"objectNumInMap"};

public:
  // What stream jobs share with the client; a job queued after the client is
  // gone finds no client and returns.
  struct StreamShared {
    std::mutex mutex;
    std::condition_variable done;
    CommAIRPCClient* client = nullptr;
    int running = 0;                                    // jobs inside runStream
    int endedUpTo = 0;                                  // streams numbered up to this one are to end
    std::map<int, grpc::ClientContext*> contexts;       // open streams by number
  };

private:
  QzvSt runStream(int n, proto_ai_cmds::DetectRequest const& request, std::chrono::milliseconds silence,
                  StreamShared& shared);
  // The detect rpc with the reply left as bytes; QZV_FAULT with the reason
  // (reported) when it failed.
  QzvSt callDetect(grpc::ByteBuffer* bytes);
  std::shared_ptr<StreamShared> m_streamShared;
  // The threads of the streams started (by the poll's thread); those that are over
  // are joined when the next stream starts, the others at destruction.
  struct StreamThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> over;
  };
  std::vector<StreamThread> m_streamThreads;
};

}  // namespace qzv
