#pragma once
// Reply helpers of the remote file service and conversions for its clients.
#include <string>
#include <vector>

#include "QzvStatus.h"
#include "RemoteFileSystem.pb.h"

namespace qzv::proto_convert {

// rt.error_code = 1 (QZV_OK), no message.
void _FileResponseReturnOK(proto::FileResponse* reply);
// rt.error_code = code, rt.error_msg = message.
void _FileResponseReturnFailed(QzvSt code, std::string const& message, proto::FileResponse* reply);

void _FileRequestFileNameSet(std::string const& name, proto::FileRequest* request);
// The name of a request that holds exactly one; empty otherwise.
std::string _FileRequestFileNameGet(proto::FileRequest const& request);
// One entry per file (FILE), then one per folder (FOLDER), names only; rt OK.
void _FileResponseFileListSet(std::vector<std::string> const& files, std::vector<std::string> const& folders,
                              proto::FileResponse* reply);
// QZV_OK for error_code 1; otherwise logs the error block with error_msg and returns the code.
[[nodiscard]] QzvSt _CheckReturnValue(proto::ReturnValue const& rt);
// Checks rt (absent counts as failure 0); on success fills the lists (either
// may be null) with the entries' names in reply order. LINK entries are skipped.
[[nodiscard]] QzvSt _FileResponseFileListGet(proto::FileResponse const& reply, std::vector<std::string>* files,
                                             std::vector<std::string>* folders);

}  // namespace qzv::proto_convert
