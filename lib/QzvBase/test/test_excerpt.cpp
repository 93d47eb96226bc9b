// Quotes of outside text in reports: whole up to the bound, else cut at a UTF-8
// boundary with the full size; bounded and allocation-free however long the text.
#include <gtest/gtest.h>

#include <string>

#include "QzvAllocCounter.h"
#include "QzvLogCapture.h"
#include "QzvExcerpt.h"
#include "QzvStatus.h"

namespace {

using qzv::k_excerptBytes;
using qzv::excerpt;

const std::string k_ellipsis = "\u2026";

// Independent check: text is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool validUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    int n = 0;
    unsigned cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(n) >= text.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(n) + 1;
  }
  return true;
}

std::string q(const std::string& text) { return fmt::format("[{}]", excerpt(text)); }

}  // namespace

TEST(Excerpt, ShortTextIsQuotedWhole) {
  for (const std::string& t : {std::string(), std::string("CAMID_0"), std::string(k_excerptBytes, 'x'),
                               std::string("gr\xc3\xbc\xc3\x9f"), std::string("\xff\xfe")}) {
    EXPECT_EQ(q(t), "[" + t + "]");
  }
  EXPECT_EQ(fmt::format("{:s}", excerpt("abc")), "abc");
}

TEST(Excerpt, LongTextIsCutAndItsSizeGiven) {
  for (std::size_t size : {k_excerptBytes + 1, std::size_t{1000}, std::size_t{2} << 20}) {
    const std::string t = "CAMID_0" + std::string(size - 7, '0');
    const std::string got = q(t);
    EXPECT_EQ(got, "[" + t.substr(0, k_excerptBytes) + k_ellipsis + " (" + std::to_string(size) + " bytes)]");
  }
}

// A multi-byte character across the bound is left out whole, never split, at every
// position it can take across it.
TEST(Excerpt, CutNeverSplitsAUtf8Character) {
  const std::string chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};  // 2, 3 and 4 bytes
  for (const std::string& c : chars) {
    for (std::size_t lead = k_excerptBytes - c.size(); lead <= k_excerptBytes + 1; ++lead) {
      std::string t(lead, 'a');
      t += c;
      t += std::string(100, 'b');
      const std::string got = fmt::format("{}", excerpt(t));
      SCOPED_TRACE(std::to_string(c.size()) + " bytes at " + std::to_string(lead));
      EXPECT_TRUE(validUtf8(got));
      const std::string head = got.substr(0, got.find(k_ellipsis));
      EXPECT_LE(head.size(), k_excerptBytes);
      EXPECT_GE(head.size(), k_excerptBytes - 3);
      EXPECT_EQ(t.compare(0, head.size(), head), 0);
    }
  }
  // Text that is not UTF-8 at all is cut at the bound.
  const std::string junk(200, '\x80');
  EXPECT_EQ(fmt::format("{}", excerpt(junk)), junk.substr(0, k_excerptBytes) + k_ellipsis + " (200 bytes)");
}

// On the control cycle a refusal that quotes 2 MB allocates nothing and its report is short.
TEST(Excerpt, ACyclicRefusalQuotingMegabytesAllocatesNothingAndStaysShort) {
  qzv::test::initTestLogger();
  const std::string m = qzv::test::uniqueMarker();
  const std::string id = "CAMID_0" + std::string(2u << 20, '0');
  std::size_t allocations = 0;
  {
    const qzv::CyclicReportScope scope;
    qzv::resetCyclicReports();
    qzv::test::AllocCounter counter;
    const QzvSt st = _QZV_ERROR(QZV_FAULT, "result for camera [{:s}] refused {}", excerpt(id), m);
    allocations = counter.count();
    EXPECT_EQ(st, QZV_FAULT);
  }
  EXPECT_EQ(allocations, 0u);
  const auto entry = qzv::test::waitForEntry("refused " + m);
  EXPECT_NE(entry.text.find("[CAMID_0" + std::string(k_excerptBytes - 7, '0') + k_ellipsis + " (" +
                            std::to_string(id.size()) + " bytes)] refused"),
            std::string::npos)
      << entry.text.substr(0, 300);
  EXPECT_LT(entry.text.size(), 400u);
}
