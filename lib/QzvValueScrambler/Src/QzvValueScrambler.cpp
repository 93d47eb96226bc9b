#include "QzvValueScrambler.h"

#include <array>
#include <mutex>

namespace zarnik::encryption {
namespace {

constexpr std::array<int, 256> makeIndex() {
    std::array<int, 256> t{};
    for (int& v : t) v = -1;
    for (std::size_t i = 0; i < AVAILABLE_CHARS.size(); ++i) {
        t[static_cast<unsigned char>(AVAILABLE_CHARS[i])] = static_cast<int>(i);
    }
    return t;
}
constexpr std::array<int, 256> k_index = makeIndex();

constexpr std::string_view k_base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeBase64Index() {
    std::array<int, 256> t{};
    for (int& v : t) v = -1;
    for (std::size_t i = 0; i < k_base64.size(); ++i) t[static_cast<unsigned char>(k_base64[i])] = static_cast<int>(i);
    return t;
}
constexpr std::array<int, 256> k_base64Index = makeBase64Index();

constexpr int k_n = static_cast<int>(AVAILABLE_CHARS.size());

std::mutex& keyMutex() {
    static std::mutex m;
    return m;
}
std::string& keySetting() {
    static std::string key(k_strKey);
    return key;
}

std::string shift(const std::string& text, const std::string& key, int sign) {
    std::string out(text);
    if (key.empty()) return out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int c = k_index[static_cast<unsigned char>(text[i])];
        if (c < 0) continue;
        int k = k_index[static_cast<unsigned char>(key[i % key.size()])];
        if (k < 0) k = 0;
        out[i] = AVAILABLE_CHARS[static_cast<std::size_t>(((c + sign * k) % k_n + k_n) % k_n)];
    }
    return out;
}

}  // namespace

int alphabetIndex(unsigned char c) { return k_index[c]; }

bool isValidKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (k_index[static_cast<unsigned char>(c)] < 0) return false;
    }
    return true;
}

bool setKey(std::string_view key) {
    if (!isValidKey(key)) return false;
    std::lock_guard<std::mutex> lock(keyMutex());
    keySetting().assign(key);
    return true;
}

std::string getKey() {
    std::lock_guard<std::mutex> lock(keyMutex());
    return keySetting();
}

void resetKey() { (void)setKey(k_strKey); }

std::string encrypt_vigenere(const std::string& text, const std::string& key) { return shift(text, key, 1); }

std::string decrypt_vigenere(const std::string& text, const std::string& key) { return shift(text, key, -1); }

std::string base64_encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += k_base64[(v >> 18) & 63];
        out += k_base64[(v >> 12) & 63];
        out += k_base64[(v >> 6) & 63];
        out += k_base64[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += k_base64[(v >> 18) & 63];
        out += k_base64[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += k_base64[(v >> 18) & 63];
        out += k_base64[(v >> 12) & 63];
        out += k_base64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int pending = 0;
    for (char ch : text) {
        const int v = k_base64Index[static_cast<unsigned char>(ch)];
        if (v < 0) break;
        bits = (bits << 6) | static_cast<unsigned>(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out += static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    return out;
}

std::string encode(const std::string& text, const std::string& key) {
    return encrypt_vigenere(base64_encode(text), key);
}

std::string decrypt(const std::string& text, const std::string& key) {
    return base64_decode(decrypt_vigenere(text, key));
}

}  // namespace zarnik::encryption
