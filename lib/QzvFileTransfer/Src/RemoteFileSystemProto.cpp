/*
 * Fills and reads the rt outcome, the name of a request and the entry list of a reply; files and
 * folders share one flat list, which the reading side splits by each entry's type, not its
 * position.
 */
#include "RemoteFileSystemProto.h"

namespace qzv::proto_convert {

void _FileResponseReturnOK(proto::FileResponse* reply) {
  reply->mutable_rt()->set_error_code(QZV_OK);
  reply->mutable_rt()->clear_error_msg();
}

void _FileResponseReturnFailed(QzvSt code, std::string const& message, proto::FileResponse* reply) {
  reply->mutable_rt()->set_error_code(code);
  reply->mutable_rt()->set_error_msg(message);
}

// Appends, so a second call on the same request leaves two names and _FileRequestFileNameGet then
// answers empty.
void _FileRequestFileNameSet(std::string const& name, proto::FileRequest* request) { request->add_name(name); }

std::string _FileRequestFileNameGet(proto::FileRequest const& request) {
  return request.name_size() == 1 ? request.name(0) : std::string();
}

void _FileResponseFileListSet(std::vector<std::string> const& files, std::vector<std::string> const& folders,
                              proto::FileResponse* reply) {
  // Entries are added after any the reply already holds; only rt is overwritten.
  for (auto const& f : files) {
    auto* e = reply->add_info();
    e->set_name(f);
    e->set_type(proto::FileInfo::FILE);
  }
  for (auto const& f : folders) {
    auto* e = reply->add_info();
    e->set_name(f);
    e->set_type(proto::FileInfo::FOLDER);
  }
  _FileResponseReturnOK(reply);
}

QzvSt _CheckReturnValue(proto::ReturnValue const& rt) {
  if (rt.error_code() == QZV_OK) return QZV_OK;
  auto const code = static_cast<QzvSt>(rt.error_code());
  // The text is passed as an argument, so braces in it are not read as format fields.
  return _QZV_ERROR(code, "{}", rt.error_msg());
}

QzvSt _FileResponseFileListGet(proto::FileResponse const& reply, std::vector<std::string>* files,
                               std::vector<std::string>* folders) {
  QzvSt const st = reply.has_rt() ? _CheckReturnValue(reply.rt()) : QZV_FAULT;
  if (st != QZV_OK) return _QZV_ERROR(st, "(Error description not provided)");
  // Cleared only after the check, so a failed reply leaves the caller's lists as they were.
  if (files) files->clear();
  if (folders) folders->clear();
  for (auto const& e : reply.info()) {
    if (e.type() == proto::FileInfo::FILE) {
      if (files) files->push_back(e.name());
    } else if (e.type() == proto::FileInfo::FOLDER) {
      if (folders) folders->push_back(e.name());
    }
  }
  return QZV_OK;
}

}  // namespace qzv::proto_convert
