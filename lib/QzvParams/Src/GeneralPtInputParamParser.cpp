#include "GeneralPtInputParamParser.h"

namespace qzv {

namespace {

// Character classes of the grammar (ASCII, as in the "C" locale).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
bool isSeparator(char c) { return c == ',' || c == '\b'; }

std::size_t skipBlanks(const std::string& s, std::size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}
std::size_t skipWord(const std::string& s, std::size_t i) {
  while (i < s.size() && isWord(s[i])) ++i;
  return i;
}
bool hasLineBreak(const std::string& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (isLineBreak(s[i])) return true;
  return false;
}

QzvSt refuseLength(std::size_t length) {
  return _QZV_ERROR(QZV_FAULT, "primitive command of {} characters is longer than the limit of {}", length,
                    k_maxPrimitiveCommandLength);
}

}  // namespace

GeneralPtInputParamParser::GeneralPtInputParamParser() = default;

GeneralPtInputParamParser::~GeneralPtInputParamParser() = default;

QzvSt GeneralPtInputParamParser::parse(const std::string& command, GeneralPtInputParam* result) {
  if (result == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  std::string paramText;
  QzvSt st = parseInputPtCmd(command, &result->ptName, &paramText);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (paramText.empty()) return QZV_OK;
  st = parseInputPtParams(paramText, &result->vars);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Command: blanks, a name of word characters, blanks, "(", a text without line
// breaks running to the last character, which is ")".
QzvSt GeneralPtInputParamParser::parseInputPtCmd(const std::string& command, std::string* ptName,
                                                 std::string* paramText) {
  if (ptName == nullptr || paramText == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  if (command.size() > k_maxPrimitiveCommandLength) return refuseLength(command.size());
  const std::size_t nameBegin = skipBlanks(command, 0);
  const std::size_t nameEnd = skipWord(command, nameBegin);
  const std::size_t open = skipBlanks(command, nameEnd);
  const bool matched = nameEnd > nameBegin && open < command.size() && command[open] == '(' &&
                       command.size() >= open + 2 && command.back() == ')' &&
                       !hasLineBreak(command, open + 1, command.size() - 1);
  if (!matched) return _QZV_ERROR(QZV_FAULT, "[{:s}] doesn't matched primitive patterns", command);
  *ptName = command.substr(nameBegin, nameEnd - nameBegin);
  *paramText = command.substr(open + 1, command.size() - 1 - (open + 1));
  return QZV_OK;
}

QzvSt GeneralPtInputParamParser::parseInputPtParams(const std::string& paramText,
                                                    std::list<GeneralPtInputParam::VarPair>* vars) {
  if (vars == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  if (paramText.size() > k_maxPrimitiveCommandLength) return refuseLength(paramText.size());
  vars->clear();
  auto handle = [&](const std::string& piece) -> QzvSt {
    GeneralPtInputParam::VarPair pair;
    const QzvSt st = parseInputVariable(piece, &pair.name, &pair.value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    vars->push_back(std::move(pair));
    return QZV_OK;
  };
  // The pieces: the text before each run of separators, then the rest if not empty.
  std::size_t begin = 0;
  std::size_t i = 0;
  while (i < paramText.size()) {
    if (!isSeparator(paramText[i])) {
      ++i;
      continue;
    }
    const QzvSt st = handle(paramText.substr(begin, i - begin));
    if (st != QZV_OK) return st;
    while (i < paramText.size() && isSeparator(paramText[i])) ++i;
    begin = i;
  }
  if (begin < paramText.size()) {
    const QzvSt st = handle(paramText.substr(begin));
    if (st != QZV_OK) return st;
  }
  return QZV_OK;
}

// Assignment: blanks, a name of word characters, blanks, "=", blanks, then the
// value: the rest, without line breaks.
QzvSt GeneralPtInputParamParser::parseInputVariable(const std::string& assignment, std::string* name,
                                                    std::string* value) {
  if (name == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  if (assignment.size() > k_maxPrimitiveCommandLength) return refuseLength(assignment.size());
  const std::size_t nameBegin = skipBlanks(assignment, 0);
  const std::size_t nameEnd = skipWord(assignment, nameBegin);
  const std::size_t eq = skipBlanks(assignment, nameEnd);
  const bool matched = nameEnd > nameBegin && eq < assignment.size() && assignment[eq] == '=';
  const std::size_t valueBegin = matched ? skipBlanks(assignment, eq + 1) : 0;
  if (!matched || hasLineBreak(assignment, valueBegin, assignment.size()))
    return _QZV_ERROR(QZV_FAULT, "[{:s}] doesn't matched primitive patterns", assignment);
  *name = assignment.substr(nameBegin, nameEnd - nameBegin);
  *value = assignment.substr(valueBegin);
  return QZV_OK;
}

}  // namespace qzv
