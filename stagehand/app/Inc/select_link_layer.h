#pragma once
// Link-layer options of the command line: one network adapter driver per
// option ("-ccat", "-eg20t", "-i8254x", "-i8255x", "-rtl8139", "-rtl8169"),
// each followed by Instance and Mode, and the small word parsers the command
// line uses. Every driver record reaches the simulated bus of our kit.
#include <memory>
#include <string>
#include <vector>

#include "EcKit.h"

namespace stagehand {

// Walks the words of the command line (each program argument is one word).
class CmdLineTokenizer {
public:
  explicit CmdLineTokenizer(std::vector<std::string> words) : m_words(std::move(words)) {}
  // The next word, or nullptr at the end.
  const char* GetNextWord();

private:
  std::vector<std::string> m_words;
  std::size_t m_next = 0;
};

using LinkParmsPtr = std::unique_ptr<EC_T_LINK_PARMS>;

// The next word when there is one and it does not begin with '-'.
bool ParseString(CmdLineTokenizer& tok, std::string& out, std::size_t maxLen = 255);
// ParseString and a number with automatic base (decimal, 0x hexadecimal,
// leading 0 octal). Words that are not a whole number or exceed 32 bits are refused.
bool ParseDword(CmdLineTokenizer& tok, EC_T_DWORD& out);
// Decimal only.
bool ParseDecimal(CmdLineTokenizer& tok, EC_T_DWORD& out);
// Mode 0 = interrupt (kit mode 1), 1 = polling (kit mode 2); any other number
// prints "Invalid Link Layer Mode (mode == %d)\n" and fails.
bool ParseLinkMode(CmdLineTokenizer& tok, EC_T_LINKMODE& out);
// Dotted IPv4 address from the next word.
bool ParseIpAddress(CmdLineTokenizer& tok, EC_T_BYTE out[4]);
// Zeroes the record and fills kind, size, driver name (at most 39
// characters), instance, link mode and thread priority.
void LinkParmsInit(EC_T_LINK_PARMS& parms, const char* driverIdent, EC_T_DWORD instance, EC_T_LINKMODE mode,
                   EC_T_DWORD priority);

// Driver parsers: EC_E_NOTFOUND when the word is not their option (compared
// without regard to case), EC_E_NOMEMORY when no record can be made,
// EC_E_INVALIDPARM when Instance or Mode is missing or invalid, else
// EC_E_NOERROR with the record.
EC_T_DWORD CreateLinkParmsFromCmdLineCCAT(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out);
EC_T_DWORD CreateLinkParmsFromCmdLineEG20T(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out);
EC_T_DWORD CreateLinkParmsFromCmdLineI8254x(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out);
EC_T_DWORD CreateLinkParmsFromCmdLineI8255x(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out);
EC_T_DWORD CreateLinkParmsFromCmdLineRTL8139(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out);
EC_T_DWORD CreateLinkParmsFromCmdLineRTL8169(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out);
// Offers the word to the six driver parsers in that order; the first result
// other than EC_E_NOTFOUND.
EC_T_DWORD CreateLinkParmsFromCmdLine(const char* word, CmdLineTokenizer& tok, LinkParmsPtr& out);

// " [-ccat Instance Mode] ... [-rtl8169 Instance Mode]\n"
extern const char* const kLinkLayerSyntax1;
void ShowLinkLayerSyntax1();
// The usage lines of the six drivers with their Instance and Mode lines.
void ShowLinkLayerSyntax2();
// The lines ShowLinkLayerSyntax2 prints, in order.
std::vector<std::string> LinkLayerSyntax2Lines();

}  // namespace stagehand
