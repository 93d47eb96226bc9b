#include "GeneralPtInputParamParser.h"

namespace qzv {

GeneralPtInputParamParser::GeneralPtInputParamParser()
    : m_cmdPattern(R"(\s*(\w+)\s*\((.*)\))"),
      m_separatorPattern(R"([\b,]+)"),
      m_assignPattern(R"(\s*(\w+)\s*=\s*(.*))") {}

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

QzvSt GeneralPtInputParamParser::parseInputPtCmd(const std::string& command, std::string* ptName,
                                                 std::string* paramText) {
  if (ptName == nullptr || paramText == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  if (!std::regex_match(command, m_sm, m_cmdPattern) || m_sm.size() != 3) {
    return _QZV_ERROR(QZV_FAULT, "[{:s}] doesn't matched primitive patterns", command);
  }
  *ptName = m_sm[1].str();
  *paramText = m_sm[2].str();
  return QZV_OK;
}

QzvSt GeneralPtInputParamParser::parseInputPtParams(const std::string& paramText,
                                                    std::list<GeneralPtInputParam::VarPair>* vars) {
  if (vars == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  vars->clear();
  auto handle = [&](const std::string& piece) -> QzvSt {
    GeneralPtInputParam::VarPair pair;
    const QzvSt st = parseInputVariable(piece, &pair.name, &pair.value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    vars->push_back(std::move(pair));
    return QZV_OK;
  };
  // The pieces: the text before each run of separators, then the rest if not empty.
  auto begin = paramText.cbegin();
  for (std::sregex_iterator it(paramText.cbegin(), paramText.cend(), m_separatorPattern), end; it != end; ++it) {
    const std::string piece(begin, (*it)[0].first);
    begin = (*it)[0].second;
    const QzvSt st = handle(piece);
    if (st != QZV_OK) return st;
  }
  if (begin != paramText.cend()) {
    const QzvSt st = handle(std::string(begin, paramText.cend()));
    if (st != QZV_OK) return st;
  }
  return QZV_OK;
}

QzvSt GeneralPtInputParamParser::parseInputVariable(const std::string& assignment, std::string* name,
                                                    std::string* value) {
  if (name == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  if (!std::regex_match(assignment, m_sm, m_assignPattern)) {
    return _QZV_ERROR(QZV_FAULT, "[{:s}] doesn't matched primitive patterns", assignment);
  }
  *name = m_sm[1].str();
  *value = m_sm[2].str();
  return QZV_OK;
}

}  // namespace qzv
