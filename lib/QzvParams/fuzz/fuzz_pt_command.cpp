// Fuzz harness of the primitive command parser (command texts come from the external
// interfaces). Besides crashes it checks the parser against the grammar written as
// the regular expressions it implements, for inputs short enough for them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <regex>
#include <string>

#include <spdlog/spdlog.h>

#include "GeneralPtInputParamParser.h"

namespace {

// The grammar as regular expressions: the reference for short texts.
bool referenceParse(const std::string& cmd, qzv::GeneralPtInputParam* out) {
  static const std::regex command(R"(\s*(\w+)\s*\((.*)\))");
  static const std::regex separator(R"([\b,]+)");
  static const std::regex assignment(R"(\s*(\w+)\s*=\s*(.*))");
  std::smatch m;
  if (!std::regex_match(cmd, m, command)) return false;
  out->ptName = m[1].str();
  const std::string params = m[2].str();
  if (params.empty()) return true;
  out->vars.clear();
  auto handle = [&](const std::string& piece) {
    std::smatch a;
    if (!std::regex_match(piece, a, assignment)) return false;
    out->vars.push_back({a[1].str(), a[2].str()});
    return true;
  };
  auto begin = params.cbegin();
  for (std::sregex_iterator it(params.cbegin(), params.cend(), separator), end; it != end; ++it) {
    if (!handle(std::string(begin, (*it)[0].first))) return false;
    begin = (*it)[0].second;
  }
  if (begin != params.cend() && !handle(std::string(begin, params.cend()))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string cmd(reinterpret_cast<const char*>(data), size);
  static qzv::GeneralPtInputParamParser parser;
  qzv::GeneralPtInputParam got;
  const QzvSt st = parser.parse(cmd, &got);
  if (size > qzv::k_maxPrimitiveCommandLength) {
    if (st == QZV_OK) std::abort();
    return 0;
  }
  if (size <= 2000) {
    qzv::GeneralPtInputParam want;
    const bool ok = referenceParse(cmd, &want);
    bool same = ok == (st == QZV_OK) && got.ptName == want.ptName && got.vars.size() == want.vars.size();
    if (same && ok) {
      auto g = got.vars.begin();
      for (auto w = want.vars.begin(); w != want.vars.end(); ++w, ++g) same = same && g->name == w->name && g->value == w->value;
    }
    if (!same) {
      std::fprintf(stderr, "parser and grammar differ (parser %d, grammar %d)\n", static_cast<int>(st), ok ? 1 : 0);
      std::abort();
    }
  }
  return 0;
}
