#pragma once
// Excerpts of text that came from outside the controller (a peer's reply or
// request, a file, an operator's input), for quoting in a report or a refusal.
// Such text may be of any length, so a report never carries it whole: up to
// k_excerptBytes bytes are quoted as they are; a longer text is cut there (never
// inside a UTF-8 sequence) and followed by "… (N bytes)", N its full size.
//
//   return _QZV_ERROR(QZV_FAULT, "camera [{}] is not known", qzv::excerpt(reply.camera_id()));
//   *why = fmt::format("an object of [{}] has too many points", qzv::excerpt(name));
//
// Formatting an excerpt reads at most k_excerptBytes bytes of the text and
// allocates nothing of its own, so refusing a reply of megabytes costs what
// refusing a short one does, on the control cycle as anywhere else.
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace qzv {

// Most bytes of a text that an excerpt carries.
inline constexpr std::size_t k_excerptBytes = 64;

// A text to quote; it refers to the text, which must outlive the formatting.
struct Excerpt {
  std::string_view text;
  std::size_t maxBytes = k_excerptBytes;
};

inline Excerpt excerpt(std::string_view text) { return Excerpt{text, k_excerptBytes}; }
// With a bound of its own, for a kind of text whose legitimate values are longer
// (a file path: up to PATH_MAX bytes).
inline Excerpt excerpt(std::string_view text, std::size_t maxBytes) { return Excerpt{text, maxBytes}; }

// The part of text an excerpt carries whole: all of it up to maxBytes bytes,
// else its first maxBytes bytes less the start of a UTF-8 sequence that would
// be cut.
inline std::string_view excerptHead(std::string_view text, std::size_t maxBytes = k_excerptBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the sequence
  // they belong to, at most the three bytes a sequence can continue for.
  for (std::size_t k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u; ++k) --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) cut = maxBytes;  // not UTF-8: cut at the bound
  return text.substr(0, cut);
}

}  // namespace qzv

// "{}" and "{:s}" of an Excerpt (the string formats; a width or precision
// applies to the quoted head).
template <>
struct fmt::formatter<qzv::Excerpt> : fmt::formatter<fmt::string_view> {
  template <typename FormatContext>
  auto format(const qzv::Excerpt& q, FormatContext& ctx) const -> decltype(ctx.out()) {
    const std::string_view head = qzv::excerptHead(q.text, q.maxBytes);
    auto out = fmt::formatter<fmt::string_view>::format(fmt::string_view(head.data(), head.size()), ctx);
    if (head.size() == q.text.size()) return out;
    return fmt::format_to(out, "\u2026 ({} bytes)", q.text.size());
  }
};
