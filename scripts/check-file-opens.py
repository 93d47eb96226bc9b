#!/usr/bin/env python3
"""File-open check: every file the programs open by a name goes through the one
confined opener and writer (lib/QzvConfinedFile, with its facade
lib/QzvBase/Src/QzvFileSystem.cpp and their headers).

Scans both programs' own sources and the libraries they share (every
.c/.cc/.cpp/.h/.hpp file under lib/, app/ and stagehand/, except the folders test/, bench/,
fuzz/, tool/ and compile/, which the programs do not run) and reports every line that opens a file another
way. With comments and the insides of string and character literals blanked
and preprocessor lines skipped, a line opens a file when it holds

  * a stream of the standard library: ifstream, ofstream, fstream (with or
    without std::), or a C stream: fopen, freopen, fdopen;
  * a system call by name: open, openat, openat2 (SYS_openat2), creat, called
    as a free function (not a member such as client.open(...));
  * a parser's own file reading or writing: LoadFile( or SaveFile( (TinyXML,
    TinyXML-2).

The opener's own files (its source and header) are not scanned. Any other such line is a fault unless the
allow-list (scripts/file-opens-allowed.txt) names it. The list holds one entry a
line: "<file> | <the line's code, trimmed> | <why it may open that way>" (the
file ends at the first " | ", the reason, which holds none, begins after the
last), the reason saying why the open takes no name from outside (a configuration, plan,
list or client) or is itself confined; blank lines and lines starting with '#'
are skipped. An entry without a reason, with a file that does not exist, or
that no line matches any more is a fault too, so the list stays exact.

Usage: check-file-opens.py [--source-dir DIR] [--allowed FILE]
Exit status 0 when the tree is clean, 1 with one line per fault otherwise.
"""
import argparse
import os
import re
import sys

SOURCE_EXT = ('.c', '.cc', '.cpp', '.cxx', '.h', '.hh', '.hpp', '.hxx', '.inl')
TOPS = ('lib', 'app', 'stagehand')
SKIPPED_FOLDERS = {'test', 'bench', 'fuzz', 'tool', 'compile'}
OPENER = {'lib/QzvConfinedFile/Src/QzvConfinedFile.cpp', 'lib/QzvConfinedFile/Inc/QzvConfinedFile.h',
          'lib/QzvBase/Src/QzvFileSystem.cpp', 'lib/QzvBase/Inc/QzvFileSystem.h'}

OPEN_RE = re.compile(
    r'\b(?:std::)?(?:i|o)?fstream\b'
    r'|\b(?:std::)?(?:fopen|freopen|fdopen)\s*\('
    r'|(?<![\w.>:])(?:::)?(?:open|openat|openat2|creat)\s*\('
    r'|\bSYS_openat2\b'
    r'|\b(?:LoadFile|SaveFile)\s*\(')


def code_lines(text):
    """The lines of a source with comments and literal contents blanked (kept one per line)."""
    out, i, n = [], 0, len(text)
    cur = []
    state = None  # None, 'line', 'block', '"', "'"
    while i < n:
        c = text[i]
        if state is None:
            if text.startswith('//', i):
                state = 'line'
                i += 2
                continue
            if text.startswith('/*', i):
                state = 'block'
                i += 2
                continue
            m = re.match(r'R"([^(\s]{0,16})\(', text[i:i + 20])
            if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
                end = text.find(')' + m.group(1) + '"', i + m.end())
                end = n if end < 0 else end + len(m.group(1)) + 2
                cur.append('""')
                for ch in text[i:end]:
                    if ch == '\n':
                        out.append(''.join(cur))
                        cur = []
                i = end
                continue
            if c in '"\'':
                state = c
                cur.append(c)
                i += 1
                continue
            if c == '\n':
                out.append(''.join(cur))
                cur = []
            else:
                cur.append(c)
            i += 1
            continue
        if state == 'line':
            if c == '\n':
                state = None
                continue
            i += 1
            continue
        if state == 'block':
            if text.startswith('*/', i):
                state = None
                i += 2
                continue
            if c == '\n':
                out.append(''.join(cur))
                cur = []
            i += 1
            continue
        # inside a literal
        if c == '\\':
            i += 2
            continue
        if c == state:
            cur.append(c)
            state = None
        elif c == '\n':  # an unterminated literal ends at the line's end
            out.append(''.join(cur))
            cur = []
            state = None
        i += 1
    out.append(''.join(cur))
    return out


def scanned_files(root):
    for top in TOPS:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
            for f in sorted(files):
                if f.endswith(SOURCE_EXT):
                    path = os.path.join(folder, f)
                    rel = os.path.relpath(path, root).replace(os.sep, '/')
                    if rel not in OPENER:
                        yield rel, path


def read_allowed(path):
    entries, faults = [], []
    if not os.path.exists(path):
        return entries, faults
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            # The file ends at the first " | ", the reason begins after the last: the code
            # between them may hold " | " of its own.
            first, last = line.find(' | '), line.rfind(' | ')
            parts = [line[:first].strip(), line[first + 3:last].strip(), line[last + 3:].strip()] if first < last else []
            if len(parts) != 3 or not parts[0] or not parts[1] or not parts[2]:
                faults.append(f'{path}:{number}: an entry is "<file> | <code> | <reason>", each part given')
                continue
            entries.append((number, parts[0], parts[1], parts[2]))
    return entries, faults


def check(root, allowed_path):
    entries, faults = read_allowed(allowed_path)
    allowed = {}
    for number, rel, code, _ in entries:
        allowed.setdefault((rel, code), []).append(number)
        if not os.path.isfile(os.path.join(root, rel)):
            faults.append(f'{allowed_path}:{number}: {rel} does not exist')
    used = set()
    for rel, path in scanned_files(root):
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        raw_lines = text.split('\n')
        for index, code in enumerate(code_lines(text)):
            if code.lstrip().startswith('#') or not OPEN_RE.search(code):
                continue
            whole = raw_lines[index].strip() if index < len(raw_lines) else code.strip()
            key = (rel, whole)
            if key in allowed:
                used.add(key)
                continue
            faults.append(f'{rel}:{index + 1}: opens a file outside the confined opener and writer: {whole}')
    for number, rel, code, _ in entries:
        if (rel, code) not in used and os.path.isfile(os.path.join(root, rel)):
            faults.append(f'{allowed_path}:{number}: no line of {rel} is "{code}" any more')
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--source-dir', default=os.path.dirname(here))
    parser.add_argument('--allowed', default=None)
    args = parser.parse_args()
    allowed = args.allowed or os.path.join(args.source_dir, 'scripts', 'file-opens-allowed.txt')
    faults = check(args.source_dir, allowed)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
