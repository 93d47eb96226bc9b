#include <gtest/gtest.h>

#include <random>
#include <string>

#include "QzvValueScrambler.h"

namespace enc = zarnik::encryption;

TEST(Scrambler, AlphabetHoldsLettersDigitsAndBlankOnce) {
    std::string seen;
    for (char c : enc::AVAILABLE_CHARS) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == ' ') << c;
        EXPECT_EQ(seen.find(c), std::string::npos) << c;
        seen += c;
    }
    EXPECT_EQ(enc::alphabetIndex('+'), -1);
    EXPECT_EQ(enc::alphabetIndex(200), -1);
}

TEST(Scrambler, Base64DecodeExamples) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {{"TWFu", "Man"}, {"TWE=", "Ma"}, {"TW\nFu", "M"}, {"", ""}, {"TQ==", "M"}};
    for (const Case& c : cases) EXPECT_EQ(enc::base64_decode(c.in), c.out) << c.in;
    EXPECT_EQ(enc::base64_encode("Man"), "TWFu");
    EXPECT_EQ(enc::base64_encode("Ma"), "TWE=");
    EXPECT_EQ(enc::base64_encode("M"), "TQ==");
}

TEST(Scrambler, CipherKeepsOtherBytesAndCountsEveryPosition) {
    EXPECT_EQ(enc::encrypt_vigenere("", std::string(enc::k_strKey)), "");
    const std::string key = "bcd";  // shifts 1, 2, 3
    const std::string out = enc::encrypt_vigenere("a+a", key);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 'b');
    EXPECT_EQ(out[1], '+');
    EXPECT_EQ(out[2], 'd');  // third key character, not the second
    // The last alphabet character wraps around; a letter may become the blank.
    EXPECT_EQ(enc::encrypt_vigenere(" ", "b"), "a");
    EXPECT_EQ(enc::encrypt_vigenere("9", "b"), " ");
    const std::string high = "\xC3\xA9=/";
    EXPECT_EQ(enc::encrypt_vigenere(high, key), high);
}

TEST(Scrambler, RoundTripsAnyBytesForAnyKey) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 200);
    const std::string keys[] = {std::string(enc::k_strKey), "a", "Z9 x", "", "k+y\xFF"};
    for (int round = 0; round < 50; ++round) {
        std::string text(static_cast<std::size_t>(len(rng)), '\0');
        for (char& c : text) c = static_cast<char>(byte(rng));
        for (const std::string& key : keys) {
            const std::string scrambled = enc::encode(text, key);
            EXPECT_EQ(enc::decrypt(scrambled, key), text);
            EXPECT_EQ(enc::decode(scrambled + "\n", key), text);  // a trailing line end is ignored
        }
    }
}

TEST(Scrambler, KeySettingDefaultsToBuiltInAndRefusesBadKeys) {
    EXPECT_EQ(enc::getKey(), enc::k_strKey);
    EXPECT_FALSE(enc::setKey(""));
    EXPECT_FALSE(enc::setKey("abc+"));
    EXPECT_EQ(enc::getKey(), enc::k_strKey);
    EXPECT_TRUE(enc::setKey("Other Key 1"));
    EXPECT_EQ(enc::getKey(), "Other Key 1");
    enc::resetKey();
    EXPECT_EQ(enc::getKey(), enc::k_strKey);
}

#ifdef QZV_SCRAMBLE_TOOL
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(ScrambleTool, WritesScrambledFilesAndBack) {
    const std::string base = ::testing::TempDir() + "scramble_" + std::to_string(::getpid());
    const std::string plain = "<slave>\n  <sdo Name=\"torque_sensor_gain_a\" Value=\"123\"/>\n</slave>\n";
    { std::ofstream(base + ".xml", std::ios::binary) << plain; }
    const std::string tool = QZV_SCRAMBLE_TOOL;
    ASSERT_EQ(std::system((tool + " " + base + ".xml " + base + ".bin").c_str()), 0);
    EXPECT_EQ(enc::decrypt(slurp(base + ".bin"), std::string(enc::k_strKey)), plain);
    ASSERT_EQ(std::system((tool + " --key Abc9 " + base + ".xml " + base + ".k").c_str()), 0);
    EXPECT_EQ(enc::decrypt(slurp(base + ".k"), "Abc9"), plain);
    ASSERT_EQ(std::system((tool + " --decode --key Abc9 " + base + ".k " + base + ".back").c_str()), 0);
    EXPECT_EQ(slurp(base + ".back"), plain);
    EXPECT_NE(std::system((tool + " --key a+b " + base + ".xml " + base + ".bad 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " " + base + ".xml 2>/dev/null").c_str()), 0);
    for (const char* ext : {".xml", ".bin", ".k", ".back"}) std::remove((base + ext).c_str());
}
#endif
