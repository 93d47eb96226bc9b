#pragma once
// The node times and loop counts of the active path are written every cycle. The times have
// three decimals. The general
// float formatter spends most of its time on exact rounding; for times of a plan (well under a
// million seconds) the product t * 1000 rounds to the same integer as the exact value unless it
// lies next to a half, and those values (and NaN, infinities, huge values) go to the formatter.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

namespace qzv {

/// Appends t as "{:.3f}" writes it.
inline void appendTimeText(std::string& out, double t) {
  const double a = std::fabs(t);
  if (a < 1.0e6) {  // false for NaN
    const double scaled = a * 1000.0;
    const double frac = scaled - std::floor(scaled);
    if (std::fabs(frac - 0.5) > 1.0e-6) {
      const long long ms = std::llround(scaled);
      char buf[32];
      char* end = buf + sizeof(buf);
      char* p = end;
      long long whole = ms / 1000;
      int part = static_cast<int>(ms % 1000);
      for (int k = 0; k < 3; ++k, part /= 10) *--p = static_cast<char>('0' + part % 10);
      *--p = '.';
      do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
      } while (whole != 0);
      if (std::signbit(t)) *--p = '-';
      out.append(p, end);
      return;
    }
  }
  fmt::format_to(std::back_inserter(out), "{:.3f}", t);
}

/// Appends a node's loop count.
inline void appendCountText(std::string& out, std::int32_t n) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof(buf), n);
  out.append(buf, r.ptr);
}

}  // namespace qzv
