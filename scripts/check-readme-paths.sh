#!/usr/bin/env bash
# Checks README.md and the documents in docs/ against the checkout (usage below, or --help):
#
# - paths: every `quoted` repository path (a text with a slash, or a word of a quoted command
#   or of a code block) exists ("…" stands for any name; build folders, fuzz-findings,
#   absolute paths and <placeholders> are left out); every link to a file exists, and every
#   link to a heading (#anchor) names a heading of its document;
# - commands: in a quoted command or a code block, each option given to `scripts/<name>`
#   and each VAR=value in front of it is in that script's --help (a -D<OPTION>=value is an
#   option() of the CMake files); under a heading that names scripts/<name>, every quoted
#   option, and every variable in a table row's first cell, is in its --help;
# - figures: a figure is a number with a unit of time, size or a percentage (ms, µs and MiB
#   are the units of the system's own constants and count only in docs/measurements.md); a
#   number right after "default", "per", "every", "at most" or "at least" is a setting, not a
#   figure. A figure stands only in a row of a table with a "command" column whose cell in
#   that column quotes a command; in README.md a time is a range ("2 to 5 min"), or its row
#   says that it is "one run";
# - README.md's size: both commands of the quick start (bash scripts/run.sh and bash
#   scripts/test.sh, as code lines) in its first 40 lines; at most 2,500 words outside its
#   tables and code blocks; at most 600 words in a section with its subsections (tables
#   counted, code blocks not);
#   at most 150 words in a paragraph, list item or table row; no phrase of a lab notebook.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/check-readme-paths.sh [--readme <file>] [--docs <folder>]
  Checks the paths, the scripts' options and variables, the figures and the size limits
  of README.md and docs/*.md (see the head of this script); names each fault found,
  status 1 when there is one, else 0.
  --readme <file>   the README to check (default README.md)
  --docs <folder>   the folder of the documents to check (default docs)
  -h, --help        this text
USAGE
}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
README=$ROOT/README.md
DOCS=$ROOT/docs
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --readme | --docs)
      [ $# -ge 2 ] || { echo "check-readme-paths.sh: $1 needs a value" >&2; usage >&2; exit 2; }
      if [ "$1" = --readme ]; then README=$2; else DOCS=$2; fi
      shift 2 ;;
    *) echo "check-readme-paths.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ -f "$README" ] || { echo "check-readme-paths.sh: no README at $README" >&2; exit 2; }
[ -d "$DOCS" ] || { echo "check-readme-paths.sh: no folder $DOCS" >&2; exit 2; }

exec python3 - "$ROOT" "$README" "$DOCS" <<'PY'
import glob, os, re, subprocess, sys

root, readme, docs = sys.argv[1:4]
faults = []
help_cache = {}

def fault(doc, line, msg):
    faults.append(f"{os.path.basename(doc) if doc == readme else 'docs/' + os.path.basename(doc)}:{line}: {msg}")

def script_help(name):
    """The --help text of scripts/<name>, or None when there is no such script."""
    if name not in help_cache:
        path = os.path.join(root, "scripts", name)
        if not os.path.isfile(path):
            help_cache[name] = None
        else:
            r = subprocess.run(["bash", path, "--help"], capture_output=True, text=True, timeout=60,
                               cwd=root, stdin=subprocess.DEVNULL)
            help_cache[name] = r.stdout if r.returncode == 0 else ""
    return help_cache[name]

def in_help(text, word):
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None

cmake_text = None
def cmake_option(name):
    global cmake_text
    if cmake_text is None:
        parts = []
        for f in glob.glob(os.path.join(root, "**", "CMakeLists.txt"), recursive=True) + \
                glob.glob(os.path.join(root, "cmake", "*.cmake")):
            if "/build" in f[len(root):]:
                continue
            with open(f, errors="replace") as fh:
                parts.append(fh.read())
        cmake_text = "\n".join(parts)
    return re.search(r"option\(\s*" + re.escape(name) + r"\b", cmake_text) is not None

def bare(p):
    return p.lstrip("([\"'").rstrip(")],;:.'\"")

def skipped_path(p):
    p = bare(p)
    if not p or "/" not in p:
        return True
    return (p.startswith(("build", "./build", "fuzz-findings", "/", "-", "~", "$", "<", "http:", "https:"))
            or "://" in p or "<" in p or ">" in p or "*" in p or "=" in p or p.startswith(".qzv"))

def path_exists(p):
    p = bare(p)
    pattern = p.replace("…", "*").rstrip("/")
    return bool(glob.glob(os.path.join(root, pattern)))

def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r"[^\w\- ]", "", s)
    return s.replace(" ", "-")

# ---- parse a document into lines with their kind
def parse(path):
    with open(path, encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    out = []  # (number, kind, text): kind heading|code|table|comment|blank|prose
    fenced = False
    in_comment = False
    prev_blank = True
    for i, l in enumerate(lines, 1):
        if in_comment:
            out.append((i, "comment", l))
            if "-->" in l:
                in_comment = False
            continue
        if l.strip().startswith("```"):
            fenced = not fenced
            out.append((i, "code", l)); prev_blank = False
            continue
        if fenced or (l.startswith("    ") and (prev_blank or (out and out[-1][1] == "code"))):
            out.append((i, "code", l)); prev_blank = False
            continue
        s = l.strip()
        if s.startswith("<!--"):
            out.append((i, "comment", l))
            if "-->" not in s:
                in_comment = True
            prev_blank = False
            continue
        if not s:
            out.append((i, "blank", l)); prev_blank = True
            continue
        prev_blank = False
        if s.startswith("#"):
            out.append((i, "heading", l))
        elif s.startswith("|"):
            out.append((i, "table", l))
        else:
            out.append((i, "prose", l))
    return out

def inline_codes(text):
    return re.findall(r"`([^`]+)`", text)

UNITS_ALL = r"(?:µs|us|ms|s|min|minutes|seconds|h|hours|GB|MB|GiB|MiB|KiB|kB|%)"
UNITS_README = r"(?:s|min|minutes|seconds|h|hours|GB|MB|GiB|KiB|kB|%)"
NUM = r"\d+(?:[.,]\d+)?"
def figures(text, units):
    """(figure text, is a range) of each figure in text (inline code left out)."""
    text = re.sub(r"`[^`]*`", " ", text)
    text = re.sub(r"\]\([^)]*\)", "]", text)  # link targets
    found = []
    rx = re.compile(r"(?<![\w.])(" + NUM + r")(?:\s*(?:to|–|-)\s*(" + NUM + r"))?\s?(" + units + r")(?![\w])")
    for m in rx.finditer(text):
        before = text[:m.start()].lower().split()[-2:]
        if before and (before[-1] in ("default", "per", "every") or " ".join(before) in ("at most", "at least")):
            continue
        found.append((m.group(0), m.group(2) is not None, m.group(3)))
    return found

def table_cells(line):
    s = line.strip()
    if s.startswith("|"):
        s = s[1:]
    if s.endswith("|"):
        s = s[:-1]
    return [c.strip() for c in re.split(r"(?<!\\)\|", s)]

# ---- commands in a text: `VAR=x bash scripts/name.sh --opt ...`
def check_command(doc, n, cmd):
    for seg in re.split(r"\|\||&&|[|;()]", cmd):
        words = seg.split()
        for k, w in enumerate(words):
            m = re.fullmatch(r"(?:\./)?scripts/([\w.-]+\.(?:sh|py))", w)
            if not m:
                continue
            name = m.group(1)
            h = script_help(name)
            if h is None:
                continue  # named as missing by the path check
            if k > 0 and words[k - 1] not in ("bash", "python3", "exec") and not words[k - 1].endswith("="):
                continue  # the script named as an argument of another command, not run
            # VAR=value words in front of it
            j = k - 1
            if j >= 0 and words[j] in ("bash", "python3"):
                j -= 1
            while j >= 0 and re.fullmatch(r"[A-Z][A-Z0-9_]*=\S*", words[j]):
                var = words[j].split("=", 1)[0]
                if not in_help(h, var):
                    fault(doc, n, f"`{cmd}`: scripts/{name} --help names no variable {var}")
                j -= 1
            for a in words[k + 1:]:
                if a.startswith("-D") and len(a) > 2:
                    opt = a[2:].split("=", 1)[0]
                    if not in_help(h, "-D<OPTION>") and "-D" not in h:
                        fault(doc, n, f"`{cmd}`: scripts/{name} takes no -D options")
                    elif not cmake_option(opt):
                        fault(doc, n, f"`{cmd}`: no CMake option {opt}")
                elif re.fullmatch(r"--?[A-Za-z][\w-]*(=.*)?", a):
                    opt = a.split("=", 1)[0]
                    if not in_help(h, opt):
                        fault(doc, n, f"`{cmd}`: scripts/{name} --help names no option {opt}")

def section_script(headings_stack):
    for text in reversed(headings_stack):
        m = re.search(r"scripts/([\w.-]+\.sh)", text)
        if m:
            return m.group(1)
    return None

def check_doc(doc, is_readme, is_measurements):
    parsed = parse(doc)
    anchors = {slug(t.lstrip("#")) for _, k, t in parsed if k == "heading"}
    heads = {}  # level -> heading text
    table_header = None
    for n, kind, text in parsed:
        if kind == "heading":
            level = len(text) - len(text.lstrip("#"))
            heads = {l: t for l, t in heads.items() if l < level}
            heads[level] = text
            table_header = None
            continue
        if kind in ("comment", "blank"):
            if kind == "blank":
                table_header = None
            continue
        script = section_script([heads[l] for l in sorted(heads)])
        if kind == "code":
            body = text.strip()
            if body.startswith("```"):
                continue
            check_command(doc, n, body)
            for w in body.split():
                if not skipped_path(w) and not path_exists(w):
                    fault(doc, n, f"names {bare(w)}, which does not exist")
            continue
        # links
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            if file_part:
                if not os.path.exists(os.path.join(os.path.dirname(doc), file_part)):
                    fault(doc, n, f"links to {file_part}, which does not exist")
            elif anchor and anchor not in anchors:
                fault(doc, n, f"links to #{anchor}, a heading it does not have")
        # quoted paths and commands
        for code in inline_codes(text):
            c = code.strip()
            if " " not in c:
                if not skipped_path(c) and not path_exists(c):
                    fault(doc, n, f"names {c}, which does not exist")
            else:
                check_command(doc, n, c)
                for w in c.split():
                    if not skipped_path(w) and not path_exists(w):
                        fault(doc, n, f"names {bare(w)}, which does not exist")
            if script and re.fullmatch(r"--[A-Za-z][\w-]*", c):
                h = script_help(script)
                if h is not None and not in_help(h, c):
                    fault(doc, n, f"`{c}`: scripts/{script} --help names no option {c}")
        # tables
        if kind == "table":
            cells = table_cells(text)
            if table_header is None:
                table_header = [c.lower() for c in cells]
                row_kind = "header"
            elif all(re.fullmatch(r":?-+:?", c) for c in cells if c):
                row_kind = "rule"
            else:
                row_kind = "row"
            if row_kind == "row" and script and cells:
                for code in inline_codes(cells[0]):
                    m = re.fullmatch(r"([A-Z][A-Z0-9_]{2,})(=.*)?", code.strip())
                    h = script_help(script)
                    if m and h is not None and not in_help(h, m.group(1)):
                        fault(doc, n, f"`{code}`: scripts/{script} --help names no variable {m.group(1)}")
        # figures
        if is_readme or is_measurements:
            units = UNITS_ALL if is_measurements else UNITS_README
            figs = figures(text, units)
            if figs:
                ok_place = False
                if kind == "table" and table_header is not None and row_kind == "row":
                    cols = [i for i, h in enumerate(table_header) if "command" in h]
                    cells = table_cells(text)
                    ok_place = any(i < len(cells) and "`" in cells[i] for i in cols)
                if not ok_place:
                    for f, _, _ in figs:
                        fault(doc, n, f"the figure \"{f}\" is not in a table row with its command")
                elif is_readme:
                    for f, is_range, unit in figs:
                        if unit in ("s", "min", "minutes", "seconds", "h", "hours") and not is_range \
                                and "one run" not in text:
                            fault(doc, n, f"the time \"{f}\" is a single run, not a range (or a row saying \"one run\")")
        for phrase in ("when this was written", "on the same day", "when it had", "at the time of writing"):
            if phrase in text.lower():
                fault(doc, n, f"\"{phrase}\": a lab notebook's phrase")
    return parsed

def words(text):
    text = re.sub(r"<!--.*?-->", " ", text)
    return len(re.findall(r"[^\s|]+", text.replace("---", " ")))

def check_limits(parsed):
    first = [t.strip() for n, k, t in parsed if n <= 40 and k == "code"]
    for cmd in ("bash scripts/run.sh", "bash scripts/test.sh"):
        if cmd not in first:
            fault(readme, 1, f"its first 40 lines do not hold the command {cmd}")
    total = 0
    sections = []  # [heading line, heading, words]
    block = []     # lines of the current paragraph, list item or row
    def close():
        if block:
            w = sum(words(t) for _, t in block)
            if w > 150:
                fault(readme, block[0][0], f"a paragraph, list item or table row of {w} words (at most 150)")
            block.clear()
    for n, kind, text in parsed:
        if kind == "heading":
            close()
            sections.append([n, text.strip(), 0, len(text) - len(text.lstrip("#"))])
            total += words(text.lstrip("#"))
            continue
        if kind in ("code", "comment", "blank"):
            close()
            continue
        w = words(text)
        if sections:
            sections[-1][2] += w
        if kind == "table":
            close()
            if not re.fullmatch(r"[|\s:-]+", text):
                if w > 150:
                    fault(readme, n, f"a table row of {w} words (at most 150)")
            continue
        total += w
        if re.match(r"\s*([-*]|\d+\.)\s", text) or text.lstrip().startswith("**"):
            close()
        block.append((n, text))
    close()
    # A section holds its subsections; the document's title only its own text.
    for k, (n, h, w, level) in enumerate(sections):
        if level > 1:
            for sub in sections[k + 1:]:
                if sub[3] <= level:
                    break
                w += sub[2]
        if w > 600:
            fault(readme, n, f"the section \"{h}\" has {w} words (at most 600)")
    if total > 2500:
        fault(readme, 1, f"{total} words outside its tables and code blocks (at most 2500)")

parsed = check_doc(readme, True, False)
check_limits(parsed)
for d in sorted(glob.glob(os.path.join(docs, "*.md"))):
    check_doc(d, False, os.path.basename(d) == "measurements.md")
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
PY
