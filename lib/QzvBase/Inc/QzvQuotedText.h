#pragma once
// Text that came from outside the controller (a peer's reply or request, a file,
// an operator's input) quoted in a report or a refusal. Such text may be of any
// length, so a report never carries it whole: up to k_quotedTextBytes bytes are
// quoted as they are; a longer text is cut there (never inside a UTF-8 sequence)
// and followed by "… (N bytes)", N its full size.
//
//   return _QZV_ERROR(QZV_FAULT, "camera [{}] is not known", qzv::quoted(reply.camera_id()));
//   *why = fmt::format("an object of [{}] has too many points", qzv::quoted(name));
//
// Formatting a quote reads at most k_quotedTextBytes bytes of the text and
// allocates nothing of its own, so refusing a reply of megabytes costs what
// refusing a short one does, on the control cycle as anywhere else.
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace qzv {

// Most bytes of a text that a quote carries.
inline constexpr std::size_t k_quotedTextBytes = 64;

// A text to quote; it refers to the text, which must outlive the formatting.
struct QuotedText {
  std::string_view text;
};

inline QuotedText quoted(std::string_view text) { return QuotedText{text}; }

// The part of text a quote carries whole: all of it up to k_quotedTextBytes
// bytes, else its first k_quotedTextBytes bytes less the start of a UTF-8
// sequence that would be cut.
inline std::string_view quotedHead(std::string_view text) {
  if (text.size() <= k_quotedTextBytes) return text;
  std::size_t cut = k_quotedTextBytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the sequence
  // they belong to, at most the three bytes a sequence can continue for.
  for (std::size_t k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u; ++k) --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) cut = k_quotedTextBytes;  // not UTF-8: cut at the bound
  return text.substr(0, cut);
}

}  // namespace qzv

// "{}" and "{:s}" of a QuotedText (the string formats; a width or precision
// applies to the quoted head).
template <>
struct fmt::formatter<qzv::QuotedText> : fmt::formatter<fmt::string_view> {
  template <typename FormatContext>
  auto format(const qzv::QuotedText& q, FormatContext& ctx) const -> decltype(ctx.out()) {
    const std::string_view head = qzv::quotedHead(q.text);
    auto out = fmt::formatter<fmt::string_view>::format(fmt::string_view(head.data(), head.size()), ctx);
    if (head.size() == q.text.size()) return out;
    return fmt::format_to(out, "\u2026 ({} bytes)", q.text.size());
  }
};
