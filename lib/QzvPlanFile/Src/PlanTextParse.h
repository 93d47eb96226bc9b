#pragma once
// Parsing a protobuf text (a plan file, the global variable file) whose errors
// say where the text broke and never what it held: protobuf's own reports quote
// the words they stumble on, and a file read as root may be one its writer could
// not read.
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <string>

namespace qzv::planfile {

// Keeps the place of the first error of a text, and none of its words.
class QuietErrors : public google::protobuf::io::ErrorCollector {
public:
  void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string&) override {
    if (m_failed) return;
    m_failed = true;
    m_line = line;
    m_column = column;
  }
  void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}

  // "line L, column C" (counted from 1), or that required fields are missing.
  std::string where() const {
    if (m_line < 0) return "required fields are missing";
    return "line " + std::to_string(m_line + 1) + ", column " + std::to_string(m_column + 1);
  }

private:
  bool m_failed = false;
  int m_line = 0;
  int m_column = 0;
};

// Parses text into *message; empty when it parsed, else where it broke.
template <class Message>
std::string parseQuietly(const std::string& text, Message* message) {
  google::protobuf::TextFormat::Parser parser;
  QuietErrors errors;
  parser.RecordErrorsTo(&errors);
  if (parser.ParseFromString(text, message)) return std::string();
  const std::string where = errors.where();
  return where.empty() ? "the text does not parse" : where;
}

}  // namespace qzv::planfile
