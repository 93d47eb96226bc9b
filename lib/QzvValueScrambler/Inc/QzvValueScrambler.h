#pragma once
// Scrambled form of the arm driver's parameter files: the document text T is
// stored as V(B(T)), B being base64 (RFC 4648, padded, no line breaks) and V a
// Vigenere cipher over the 63 characters of AVAILABLE_CHARS (ASCII letters,
// digits and the space); every other byte passes the cipher unchanged.
//
// This is obfuscation, not protection: the key ships with both programs and
// anyone holding a binary can read and write the files. It keeps casual
// editing out of the slave parameters, nothing more. Never rely on it for
// secrecy or integrity.
//
// The key is a process-wide setting whose default is the built-in key; both
// programs must use the same key to read each other's files.
#include <string>
#include <string_view>

namespace zarnik::encryption {

// The cipher alphabet; both programs share this one constant.
inline constexpr std::string_view AVAILABLE_CHARS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
static_assert(AVAILABLE_CHARS.size() == 63);

// The built-in key, the default of the key setting.
inline constexpr std::string_view k_strKey = "Tm7WqKd3XpRa9cNe";

// Position of a byte in AVAILABLE_CHARS, -1 when it is not there.
int alphabetIndex(unsigned char c);

// A usable key: not empty, every character in AVAILABLE_CHARS.
bool isValidKey(std::string_view key);
// The key setting: refuses (false, setting unchanged) a key that is not valid.
bool setKey(std::string_view key);
// The current key setting (k_strKey until changed).
std::string getKey();
// Back to the built-in key.
void resetKey();

// The cipher step alone. Position i of the text uses key[i % key.size()];
// a key character outside the alphabet (or an empty key) shifts by 0.
std::string encrypt_vigenere(const std::string& text, const std::string& key);
// The inverse of the cipher step.
std::string decrypt_vigenere(const std::string& text, const std::string& key);

std::string base64_encode(const std::string& bytes);
// Decodes from the start up to the first byte outside the base64 alphabet
// ("=", a line end, the end ...); bits of an incomplete last group are dropped.
std::string base64_decode(const std::string& text);

// The whole scrambled form: encrypt_vigenere(base64_encode(text), key).
std::string encode(const std::string& text, const std::string& key);
// Deciphers and base64-decodes.
std::string decrypt(const std::string& text, const std::string& key);
inline std::string decode(const std::string& text, const std::string& key) { return decrypt(text, key); }

}  // namespace zarnik::encryption
