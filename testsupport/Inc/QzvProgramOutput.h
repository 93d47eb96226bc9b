#pragma once
// End-to-end tests that start a program and judge what it did (its files, its status):
// when such a test fails, what the program said is shown beside the failure, whichever
// assertion failed. Header only; the test binary links GoogleTest.
//
//   qzv::test::ProgramOutputOnFailure shown{"helmsman", dir + "out.txt"};
//
// kept beside the running program (a member of the test's program class): at its end,
// when an assertion failed while it lived, the file's text is printed (the last part of a
// long one, with what was left out said).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace qzv::test {

/// The failed assertions of the running test so far (0 outside a test).
inline int failedPartsSoFar() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  const ::testing::TestResult* r = info->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
  return n;
}

/// The text of the file, its last `maxBytes` when it is longer (the cut said first).
inline std::string programOutputText(const std::string& file, std::size_t maxBytes = 256 * 1024) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "(no output file " + file + ")";
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (text.size() > maxBytes) {
    const std::size_t cut = text.size() - maxBytes;
    text = "(its first " + std::to_string(cut) + " bytes left out)\n" + text.substr(cut);
  }
  return text;
}

/// Prints the program's output file at its end when an assertion failed while it lived.
class ProgramOutputOnFailure {
public:
  ProgramOutputOnFailure(std::string program, std::string file)
      : m_program(std::move(program)), m_file(std::move(file)), m_failedBefore(failedPartsSoFar()) {}
  ~ProgramOutputOnFailure() {
    if (failedPartsSoFar() == m_failedBefore) return;
    const std::string text = programOutputText(m_file);
    std::printf("---- what %s said (%s) ----\n%s%s---- end of what %s said ----\n", m_program.c_str(), m_file.c_str(),
                text.c_str(), text.empty() || text.back() == '\n' ? "" : "\n", m_program.c_str());
    std::fflush(stdout);
  }
  ProgramOutputOnFailure(const ProgramOutputOnFailure&) = delete;
  ProgramOutputOnFailure& operator=(const ProgramOutputOnFailure&) = delete;

private:
  std::string m_program;
  std::string m_file;
  int m_failedBefore;
};

}  // namespace qzv::test
