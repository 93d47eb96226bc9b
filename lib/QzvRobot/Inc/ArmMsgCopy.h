#pragma once
// Copies one protobuf message into another of the same type while keeping the
// destination's sub-messages and repeated storage, so that once the
// destination has grown to the source's shape a copy allocates nothing (the
// library's own CopyFrom frees and rebuilds every sub-message). A sub-message
// that the source lacks stays present in the destination, emptied; a oneof
// allocates only when its case changes.
#include <google/protobuf/message.h>

namespace qzv {

void copyArmMsg(const google::protobuf::Message& src, google::protobuf::Message* dst);

}  // namespace qzv
