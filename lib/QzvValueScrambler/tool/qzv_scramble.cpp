// Writes scrambled arm driver parameter files (joint and board files) from
// plain ones, or plain ones back from scrambled ones, for test fixtures and the
// sample configuration.
//
//   qzv_scramble [--key KEY] [--decode] IN OUT [IN OUT ...]
//
// The key defaults to the built-in key. Each OUT is written to a temporary
// file beside it and renamed into place. The scrambling is obfuscation only.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "QzvValueScrambler.h"

namespace enc = zarnik::encryption;

namespace {

int usage() {
    std::cerr << "usage: qzv_scramble [--key KEY] [--decode] IN OUT [IN OUT ...]\n";
    return 2;
}

bool readAll(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return static_cast<bool>(in) || in.eof();
}

bool writeAll(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp-scramble";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key = enc::getKey();
    bool decode = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key") {
            if (i + 1 >= argc) return usage();
            key = argv[++i];
            if (!enc::isValidKey(key)) {
                std::cerr << "qzv_scramble: the key must be letters, digits or blanks\n";
                return 2;
            }
        } else if (arg == "--decode") {
            decode = true;
        } else if (arg == "-h" || arg == "--help") {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || files.size() % 2 != 0) return usage();
    for (std::size_t i = 0; i < files.size(); i += 2) {
        std::string text;
        if (!readAll(files[i], &text)) {
            std::cerr << "qzv_scramble: cannot read " << files[i] << "\n";
            return 1;
        }
        const std::string out = decode ? enc::decrypt(text, key) : enc::encode(text, key);
        if (!writeAll(files[i + 1], out)) {
            std::cerr << "qzv_scramble: cannot write " << files[i + 1] << "\n";
            return 1;
        }
    }
    return 0;
}
