#pragma once
// Calibration result files (".cali"): every kind of result has a record type
// (derived from CaliDataBase), a protobuf message that is the file's content,
// and a file class derived from CaliIOBase<message, record> that converts
// between the two and reads or writes one file in the protobuf text format.
//
// Every write replaces the file as one step (temporary file in the same
// folder, synced, renamed over, the folder synced), also when it appends; a
// failed write is reported and leaves the previous file whole. A file that is
// not whole (cut inside its last value, or without the last field its writer
// always writes) is refused with its name.
#include <google/protobuf/text_format.h>

#include <Eigen/Core>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "CaliBase.pb.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

// Empty polymorphic base of every calibration record.
class CaliDataBase {
public:
  virtual ~CaliDataBase() = default;
};

// One value per joint (or channel) with one time stamp, seconds since 1970.
template <typename T>
struct TimeStampedVector {
  std::uint32_t m_timeStamp = 0;
  std::vector<T> m_values;
};

Eigen::VectorXd _QzvTimeStampedVectorToQzvVector(const TimeStampedVector<double>& in);
void _QzvVectorToQzvTimeStampedVector(const Eigen::VectorXd& values, std::uint32_t timeStamp,
                                      TimeStampedVector<double>& out);

namespace cali {
// The current time in whole seconds since 1970.
inline std::uint32_t nowSeconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }
// Whole file text; QZV_FAULT (not reported) when it cannot be read.
QzvSt readText(const std::string& path, std::string* text);
// True when the text ends inside a number or a name (a file cut in its last value);
// a text that ends with a line feed, a space, a brace or a quote does not.
bool endsInsideValue(const std::string& text);
// Replaces the file with text; with append the new text follows the file's
// present content (a missing file counts as empty); openOnly writes no text.
QzvSt writeText(const std::string& path, const std::string& text, bool append, bool openOnly);
}  // namespace cali

template <class ProtoT, class QzvT>
class CaliIOBase {
public:
  CaliIOBase() = default;
  virtual ~CaliIOBase() = default;

  // Reads the file into m_protoData and converts it into m_qzvData.
  virtual QzvSt readFromProtoFile(const std::string& path) {
    std::string text;
    if (cali::readText(path, &text) != QZV_OK) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "failed to open calibration file [{:s}]", path);
    }
    // A file cut inside its last value (a number or a name at the top level) would parse
    // as another value: the writer ends every field with a line feed.
    if (cali::endsInsideValue(text)) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "calibration file [{:s}] is not whole: it ends inside a value", path);
    }
    if (!google::protobuf::TextFormat::ParseFromString(text, &m_protoData)) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "failed to parse calibration file [{:s}]", path);
    }
    // A file cut between its fields lacks the last one the writer always writes.
    if (const char* last = lastField(); last != nullptr) {
      const google::protobuf::FieldDescriptor* field = m_protoData.GetDescriptor()->FindFieldByName(last);
      const google::protobuf::Reflection* r = m_protoData.GetReflection();
      const bool present = field != nullptr && (field->is_repeated() ? r->FieldSize(m_protoData, field) > 0
                                                                     : r->HasField(m_protoData, field));
      if (!present) {
        return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                                "calibration file [{:s}] is not whole: it has no [{:s}]", path, last);
      }
    }
    // A file the conversion refuses (a value that is not finite or beyond its
    // bound) changes nothing of the record: the previous values stay.
    const QzvT previous = m_qzvData;
    const QzvSt st = convertDataProtoToQzv();
    if (st != QZV_OK) {
      m_qzvData = previous;
      return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st, "calibration file [{:s}] refused, nothing applied",
                              path);
    }
    _QzvInfoHandler("successfully parsed calibration file [{:s}]", path);
    return QZV_OK;
  }

  // Converts m_qzvData into m_protoData and writes it to path.
  virtual QzvSt writeToProtoFile(const std::string& path, bool append, bool openOnly) {
    const QzvSt st = convertDataQzvToProto();
    if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st);
    std::string text;
    if (!openOnly && !google::protobuf::TextFormat::PrintToString(m_protoData, &text)) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "failed to print calibration data for [{:s}]", path);
    }
    if (cali::writeText(path, text, append, openOnly) != QZV_OK) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "failed to write calibration file [{:s}]", path);
    }
    _QzvInfoHandler("successfully generated protobuf calibration file {:s}", path);
    return QZV_OK;
  }

  // The last field that the writer always writes and that the file format leaves
  // optional (a list: at least one entry); a file without it is refused. Null: none
  // (the required fields are checked by the parse).
  virtual const char* lastField() const { return nullptr; }

  virtual QzvSt convertDataProtoToQzv() = 0;
  virtual QzvSt convertDataQzvToProto() { return QZV_OK; }

  QzvSt qzvTimeStampedVectorToProtoTimeStampedVector(const TimeStampedVector<double>& in,
                                                     proto::TimeStampedVector* out) const {
    out->set_time_stamp(in.m_timeStamp);
    out->clear_values();
    for (double v : in.m_values) out->add_values(v);
    return QZV_OK;
  }

  ProtoT m_protoData;
  QzvT m_qzvData;

protected:
  // Message to record, keeping the low 32 bits of the time stamp.
  static void protoToTimeStampedVector(const proto::TimeStampedVector& in, TimeStampedVector<double>* out) {
    out->m_timeStamp = static_cast<std::uint32_t>(in.time_stamp());
    out->m_values.assign(in.values().begin(), in.values().end());
  }
};

}  // namespace qzv
