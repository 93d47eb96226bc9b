/*
 * Turns the link layer options of a command line into EC_T_LINK_PARMS records and supplies the
 * matching help text. CreateLinkParmsFromCmdLine offers a word to one parser per driver, and each
 * of them calls ParseDriver with its row of kDrivers to read the instance and mode that follow. A
 * word that matches no driver consumes no tokens, so a caller can still try it as some other
 * option. The small parse functions share one rule: the output is written on success alone.
 */
#include "select_link_layer.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace stagehand {

namespace {

struct Driver {
  const char* option;
  const char* ident;
  const char* usage;
};
// The parsers below pick their rows by index, so a row that is moved or inserted in the middle
// would pair an option with the wrong parser. The help lines follow this table, but
// kLinkLayerSyntax1 is a separate text to keep in step.
constexpr Driver kDrivers[] = {
    {"-ccat", "CCAT", "   -ccat             Link layer = Beckhoff CCAT\n"},
    {"-eg20t", "EG20T", "   -eg20t            Link layer = EG20T Gigabit Ethernet Controller\n"},
    {"-i8254x", "I8254x", "   -i8254x           Link layer = Intel 8254x\n"},
    {"-i8255x", "I8255x", "   -i8255x           Link layer = Intel 8255x\n"},
    {"-rtl8139", "RTL8139", "   -rtl8139          Link layer = Realtek RTL8139\n"},
    {"-rtl8169", "RTL8169", "   -rtl8169          Link layer = Realtek RTL8169 / RTL8168 / RTL8111\n"},
};

bool ToNumber(const char* text, int base, EC_T_DWORD& out) {
  // strtoull would accept a sign and turn "-1" into a huge value, so signs and a leading blank are
  // refused beforehand.
  if (text == nullptr || *text == '\0' || *text == '+' || *text == '-' || *text == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, base);
  // Refuses text with a remainder such as "12x", and values beyond 32 bits: 4294967295 passes,
  // 4294967296 does not.
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<EC_T_DWORD>(v);
  return true;
}

EC_T_DWORD ParseDriver(const Driver& d, const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out) {
  // The comparison ignores case, and it comes before any token is read.
  if (word == nullptr || strcasecmp(word, d.option) != 0) return EC_E_NOTFOUND;
  LinkParmsPtr parms(new (std::nothrow) EC_T_LINK_PARMS);
  if (!parms) return EC_E_NOMEMORY;
  LinkParmsInit(*parms, d.ident, 1, EcLinkMode_POLLING, 0);
  EC_T_DWORD instance = 0;
  EC_T_LINKMODE mode = EcLinkMode_UNDEFINED;
  // The instance is read before the mode, and a bad instance leaves the mode word unread.
  if (!ParseDword(tok, instance) || !ParseLinkMode(tok, mode)) return EC_E_INVALIDPARM;  // record freed here
  parms->dwInstance = instance;
  parms->eLinkMode = mode;
  out = std::move(parms);
  return EC_E_NOERROR;
}

}  // namespace

const char* CmdLineTokenizer::GetNextWord() {
  // At the end it keeps returning null. The pointers it returns refer to the stored words and last
  // as long as those stay unchanged.
  if (m_next >= m_words.size()) return nullptr;
  return m_words[m_next++].c_str();
}

bool ParseString(CmdLineTokenizer& tok, std::string& out, std::size_t maxLen) {
  const char* word = tok.GetNextWord();
  // A leading '-' marks the next option, so it is not taken as a value. The word has been consumed
  // by then, even though it is refused.
  if (word == nullptr || word[0] == '-') return false;
  out.assign(word, strnlen(word, maxLen));
  return true;
}

bool ParseDword(CmdLineTokenizer& tok, EC_T_DWORD& out) {
  std::string word;
  // Base 0 lets the prefix decide: "0x10" gives 16 and "010" gives 8.
  return ParseString(tok, word) && ToNumber(word.c_str(), 0, out);
}

bool ParseDecimal(CmdLineTokenizer& tok, EC_T_DWORD& out) {
  std::string word;
  // Here "010" gives 10, and "0x10" is refused because of the rest after the 0.
  return ParseString(tok, word) && ToNumber(word.c_str(), 10, out);
}

bool ParseLinkMode(CmdLineTokenizer& tok, EC_T_LINKMODE& out) {
  EC_T_DWORD mode = 0;
  if (!ParseDword(tok, mode)) return false;
  // Mode 0 is valid at this level, although DCDemo later accepts polling alone.
  if (mode == 0) out = EcLinkMode_INTERRUPT;
  else if (mode == 1) out = EcLinkMode_POLLING;
  else {
    OsDbgMsg("Invalid Link Layer Mode (mode == %d)\n", static_cast<int>(mode));
    return false;
  }
  return true;
}

bool ParseIpAddress(CmdLineTokenizer& tok, EC_T_BYTE out[4]) {
  std::string word;
  if (!ParseString(tok, word)) return false;
  EC_T_BYTE bytes[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = word.find('.', start);
    // The first three parts must end at a dot and the fourth must not: "1.2.3" fails at the third
    // part, and a fifth part fails at the fourth.
    if ((i < 3) == (dot == std::string::npos)) return false;
    const std::string part = word.substr(start, i < 3 ? dot - start : std::string::npos);
    EC_T_DWORD v = 0;
    if (!ToNumber(part.c_str(), 10, v) || v > 255) return false;
    bytes[i] = static_cast<EC_T_BYTE>(v);
    // After the last part dot is npos and the sum wraps to 0, but the loop ends there and start is
    // not used again.
    start = dot + 1;
  }
  std::memcpy(out, bytes, 4);
  return true;
}

void LinkParmsInit(EC_T_LINK_PARMS& parms, const char* driverIdent, EC_T_DWORD instance, EC_T_LINKMODE mode,
                   EC_T_DWORD priority) {
  // Clears the whole record first, so fields not set below are zero.
  std::memset(&parms, 0, sizeof parms);
  parms.dwSignature = EC_LINK_PARMS_SIGNATURE;
  parms.dwSize = sizeof parms;
  // A name that is too long is cut and still terminated; null becomes an empty name.
  std::snprintf(parms.szDriverIdent, sizeof parms.szDriverIdent, "%s", driverIdent ? driverIdent : "");
  parms.dwInstance = instance;
  parms.eLinkMode = mode;
  parms.dwIstPriority = priority;
}

EC_T_DWORD CreateLinkParmsFromCmdLineCCAT(const char* w, CmdLineTokenizer& t, LinkParmsPtr& o) { return ParseDriver(kDrivers[0], w, t, o); }
EC_T_DWORD CreateLinkParmsFromCmdLineEG20T(const char* w, CmdLineTokenizer& t, LinkParmsPtr& o) { return ParseDriver(kDrivers[1], w, t, o); }
EC_T_DWORD CreateLinkParmsFromCmdLineI8254x(const char* w, CmdLineTokenizer& t, LinkParmsPtr& o) { return ParseDriver(kDrivers[2], w, t, o); }
EC_T_DWORD CreateLinkParmsFromCmdLineI8255x(const char* w, CmdLineTokenizer& t, LinkParmsPtr& o) { return ParseDriver(kDrivers[3], w, t, o); }
EC_T_DWORD CreateLinkParmsFromCmdLineRTL8139(const char* w, CmdLineTokenizer& t, LinkParmsPtr& o) { return ParseDriver(kDrivers[4], w, t, o); }
EC_T_DWORD CreateLinkParmsFromCmdLineRTL8169(const char* w, CmdLineTokenizer& t, LinkParmsPtr& o) { return ParseDriver(kDrivers[5], w, t, o); }

EC_T_DWORD CreateLinkParmsFromCmdLine(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out) {
  using Parser = EC_T_DWORD (*)(const char*, CmdLineTokenizer&, LinkParmsPtr&);
  const Parser parsers[] = {CreateLinkParmsFromCmdLineCCAT,    CreateLinkParmsFromCmdLineEG20T,
                            CreateLinkParmsFromCmdLineI8254x,  CreateLinkParmsFromCmdLineI8255x,
                            CreateLinkParmsFromCmdLineRTL8139, CreateLinkParmsFromCmdLineRTL8169};
  for (Parser p : parsers) {
    const EC_T_DWORD r = p(word, tok, out);
    // Anything but EC_E_NOTFOUND settles the matter, so a known option with a bad instance or mode
    // is reported as such and not as an unknown word.
    if (r != EC_E_NOTFOUND) return r;
  }
  return EC_E_NOTFOUND;
}

const char* const kLinkLayerSyntax1 =
    " [-ccat Instance Mode] [-eg20t Instance Mode] [-i8254x Instance Mode] [-i8255x Instance Mode] "
    "[-rtl8139 Instance Mode] [-rtl8169 Instance Mode]\n";

void ShowLinkLayerSyntax1() { OsDbgMsg("%s", kLinkLayerSyntax1); }

std::vector<std::string> LinkLayerSyntax2Lines() {
  std::vector<std::string> lines;
  // Three lines per row, so the six drivers give 18 lines.
  for (const Driver& d : kDrivers) {
    lines.emplace_back(d.usage);
    lines.emplace_back("     Instance        Device instance (1=first), ex. 1\n");
    lines.emplace_back("     Mode            Interrupt (0) or Polling (1) mode\n");
  }
  return lines;
}

void ShowLinkLayerSyntax2() {
  for (const std::string& line : LinkLayerSyntax2Lines()) OsDbgMsg("%s", line.c_str());
}

}  // namespace stagehand
