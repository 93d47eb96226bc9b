#pragma once
// Parser of one-line primitive commands: a primitive name followed by a
// parenthesised, comma-separated list of assignments, for example
//   MoveL(target = 0.4 0 0.3 180 0 90, speed=0.2)
// Each value is kept as text, ready for the input parameter's text load.
// The grammar is scanned by hand in one pass (no regular expressions, no
// recursion), so the stack use does not grow with the command; commands longer
// than k_maxPrimitiveCommandLength characters are refused. One parser serves
// one thread at a time.
#include <cstddef>
#include <list>
#include <string>

#include "QzvStatus.h"

namespace qzv {

// Longest primitive command text the parser takes, in characters.
inline constexpr std::size_t k_maxPrimitiveCommandLength = 16384;

struct GeneralPtInputParam {
  struct VarPair {
    std::string name;   // the primitive's input parameter
    std::string value;  // its value text, as written after "=" and the blanks that follow it
  };
  std::string ptName;
  std::list<VarPair> vars;  // in the order of the command
};

class GeneralPtInputParamParser {
public:
  GeneralPtInputParamParser();
  ~GeneralPtInputParamParser();
  GeneralPtInputParamParser(const GeneralPtInputParamParser&) = delete;
  GeneralPtInputParamParser& operator=(const GeneralPtInputParamParser&) = delete;

  // The whole parse. An empty parameter text leaves result->vars as handed over.
  // Each step refuses a text longer than k_maxPrimitiveCommandLength.
  QzvSt parse(const std::string& command, GeneralPtInputParam* result);
  // Splits the command into the primitive name and the parameter text.
  QzvSt parseInputPtCmd(const std::string& command, std::string* ptName, std::string* paramText);
  // Splits the parameter text into assignments (runs of commas separate).
  QzvSt parseInputPtParams(const std::string& paramText, std::list<GeneralPtInputParam::VarPair>* vars);
  // Splits one assignment into name and value.
  QzvSt parseInputVariable(const std::string& assignment, std::string* name, std::string* value);
};

}  // namespace qzv
