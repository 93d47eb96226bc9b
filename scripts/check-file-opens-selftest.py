#!/usr/bin/env python3
"""Tests of the file-open check (scripts/check-file-opens.py) on small planted trees.

The clean tree passes: opens in the opener's own files, in test, bench, fuzz, tool and compile
folders, in comments, in string literals and in preprocessor lines, member
functions named open, and lines the allow-list names with a reason. Every fault
planted in it (each way of opening a file, in a source and in a header, and each
faulty allow-list entry: no reason, a file that is not there, a line that is no
longer there) is reported by its own line, and nothing else.

Usage: check-file-opens-selftest.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check-file-opens.py')

CLEAN = {
    'lib/QzvBase/Src/QzvFileSystem.cpp': 'int f() { return ::open("x", 0); }\nstd::ifstream in(p);\n',
    'lib/QzvBase/Inc/QzvFileSystem.h': 'class W { bool open(const char*); };\n',
    'lib/A/Src/a.cpp': ('#include <fstream>\n'
                        '// std::ifstream in(path); is gone\n'
                        '/* fopen(path, "r")\n   ::open(path) */\n'
                        'const char* k = "std::ofstream o(p); fopen(p)";\n'
                        'const char* r = R"(::open(p, 0))";\n'
                        'QzvSt Client::open(int run) { return client.open(run); }\n'
                        'int fd = ::open(dev.c_str(), flags);\n'),
    'lib/A/Inc/a.h': '#pragma once\nstruct C { int reopen(int); int opened(int); };\n',
    'lib/A/test/test_a.cpp': 'std::ifstream in(path);\n',
    'lib/A/bench/bench_a.cpp': 'FILE* f = fopen(p, "r");\n',
    'lib/A/fuzz/fuzz_a.cpp': 'std::ofstream o(p);\n',
    'lib/A/tool/tool_a.cpp': 'std::ifstream in(path);\n',
    'app/b/compile/compile_b.cpp': 'FILE* f = fopen(p, "r");\n',
    'app/b/Src/b.cpp': 'int g() { return 0; }\n',
    'allowed.txt': ('# a comment\n\n'
                    'lib/A/Src/a.cpp | int fd = ::open(dev.c_str(), flags); | a device, not a file\n'),
}

# Each planted line (file, text) and the text its report line holds.
PLANTED = [
    ('lib/A/Src/in.cpp', 'std::ifstream in(path);', 'lib/A/Src/in.cpp:1: '),
    ('lib/A/Src/out.cpp', 'ofstream out(path, std::ios::trunc);', 'lib/A/Src/out.cpp:1: '),
    ('lib/A/Src/both.cpp', 'std::fstream both;', 'lib/A/Src/both.cpp:1: '),
    ('lib/A/Src/c.cpp', 'FILE* f = std::fopen(path.c_str(), "r");', 'lib/A/Src/c.cpp:1: '),
    ('lib/A/Src/re.cpp', 'f = freopen(path, "w", stdout);', 'lib/A/Src/re.cpp:1: '),
    ('lib/A/Src/fd.cpp', 'FILE* f = fdopen(fd, "w");', 'lib/A/Src/fd.cpp:1: '),
    ('lib/A/Src/raw.cpp', 'int x = 1;\nconst int fd = ::open(path.c_str(), O_RDONLY);', 'lib/A/Src/raw.cpp:2: '),
    ('lib/A/Src/plain.cpp', 'int fd = open(path, O_RDONLY);', 'lib/A/Src/plain.cpp:1: '),
    ('lib/A/Src/at.cpp', 'int fd = openat(dir, name, O_RDONLY);', 'lib/A/Src/at.cpp:1: '),
    ('lib/A/Src/at2.cpp', 'long fd = syscall(SYS_openat2, d, n, &how, sizeof how);', 'lib/A/Src/at2.cpp:1: '),
    ('lib/A/Src/creat.cpp', 'int fd = creat(path, 0644);', 'lib/A/Src/creat.cpp:1: '),
    ('lib/A/Src/load.cpp', 'if (doc.LoadFile(path.c_str())) {}', 'lib/A/Src/load.cpp:1: '),
    ('lib/A/Src/save.cpp', 'doc.SaveFile(path.c_str());', 'lib/A/Src/save.cpp:1: '),
    ('lib/A/Inc/member.h', 'struct M { std::ofstream m_file; };', 'lib/A/Inc/member.h:1: '),
    ('lib/A/Src/after.cpp', 'const char* s = "a\\"b"; std::ifstream in(s);', 'lib/A/Src/after.cpp:1: '),
    ('lib/A/Src/comment.cpp', '/* x */ std::ifstream in(p); // y', 'lib/A/Src/comment.cpp:1: '),
    ('app/b/Src/app.cpp', 'std::ifstream in(rd.map_file);', 'app/b/Src/app.cpp:1: '),
]

# Each faulty allow-list line and the text its report holds.
BAD_ENTRIES = [
    ('lib/A/Src/a.cpp | int y = 0;', 'an entry is'),
    ('lib/A/Src/none.cpp | int fd = ::open(p, 0); | gone', 'lib/A/Src/none.cpp does not exist'),
    ('lib/A/Src/a.cpp | int fd = ::open(old, 0); | a device', 'is "int fd = ::open(old, 0);" any more'),
]


def plant(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


def run(root):
    done = subprocess.run([sys.executable, CHECK, '--source-dir', root, '--allowed', os.path.join(root, 'allowed.txt')],
                          capture_output=True, text=True, check=False)
    return done.returncode, [l for l in done.stdout.splitlines() if l.strip()]


class FileOpenCheck(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, CLEAN)
            code, lines = run(root)
            self.assertEqual((code, lines), (0, []))

    def test_every_planted_open_is_reported_by_its_own_line(self):
        for rel, text, report in PLANTED:
            with self.subTest(rel=rel), tempfile.TemporaryDirectory() as root:
                plant(root, dict(CLEAN, **{rel: text + '\n'}))
                code, lines = run(root)
                self.assertEqual(code, 1)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(report, lines[0])
                self.assertIn('opens a file outside the confined opener and writer', lines[0])

    def test_without_its_entry_an_allowed_line_is_reported(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, dict(CLEAN, **{'allowed.txt': ''}))
            code, lines = run(root)
            self.assertEqual(code, 1)
            self.assertEqual(len(lines), 1, lines)
            self.assertIn('lib/A/Src/a.cpp:8: ', lines[0])

    def test_every_faulty_entry_is_reported(self):
        for entry, report in BAD_ENTRIES:
            with self.subTest(entry=entry), tempfile.TemporaryDirectory() as root:
                plant(root, dict(CLEAN, **{'allowed.txt': CLEAN['allowed.txt'] + entry + '\n'}))
                code, lines = run(root)
                self.assertEqual(code, 1)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(report, lines[0])


if __name__ == '__main__':
    unittest.main()
