#!/usr/bin/env python3
"""Include layering check.

Reads the target graph written by qzv_include_graph (cmake/QzvIncludeCheck.cmake)
and checks every quoted include of every target's files:

  * an include resolves to the target's own headers (its include directories, the
    including file's folder) or to a public header of a target it links, directly
    or through the public links of what it links; an include that names a header
    of this tree that the target cannot reach is an upward (or sideways) include;
  * a public include directory belongs to one library only (a second target that
    exposes it, such as a records target exposing a whole Inc/, would let lower
    libraries reach the higher library's headers without linking it);
  * a target's include directories lie inside its own folder or are reached by
    linking: a target that adds another library's include directory by path
    borrows its headers;
  * the link graph has no cycle;
  * no test links a rig above the library it tests. A rig is a library whose
    public include directories lie under a --rig-dir folder. The libraries under
    test of an executable (test, benchmark, fuzz driver) are the non-rig libraries
    made in the same folder (the same CMakeLists.txt) as the executable. Rule: no
    library in the link closure (every link, public or private, followed down) of
    any rig the executable reaches, other than rigs and the libraries under test,
    may itself link, directly or transitively, a library under test; such a
    library is built on the library under test, and a rig standing on it stands
    above the test. A rig that links the library under test itself, or only what
    lies below it, passes.

Files scanned per target: its sources, the headers in its own include directories,
and, followed from these, every included header that is not a library's public
header (private headers next to the sources, test fixtures). A rig is an ordinary
header-only target: its headers are checked against its own links, and a file that
includes a rig header must link that rig.

Usage: check-includes.py --graph FILE --source-dir DIR [--build-dir DIR]
                         [--rig-dir DIR]...
Exit status 0 when the tree is clean, 1 with one line per fault otherwise.
"""
import argparse
import os
import re
import sys

HEADER_EXT = ('.h', '.hh', '.hpp', '.hxx', '.inl', '.ipp', '.tpp')
SOURCE_EXT = ('.c', '.cc', '.cpp', '.cxx') + HEADER_EXT
LIBRARY_TYPES = {'STATIC_LIBRARY', 'SHARED_LIBRARY', 'MODULE_LIBRARY', 'OBJECT_LIBRARY', 'INTERFACE_LIBRARY'}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
BLOCK_COMMENT_RE = re.compile(r'/\*.*?\*/', re.S)
LINE_COMMENT_RE = re.compile(r'//[^\n]*')


def split_list(value):
    """Splits a CMake list, keeping generator expressions with ';' inside whole."""
    items, depth, cur = [], 0, ''
    i = 0
    while i < len(value):
        c = value[i]
        if value.startswith('$<', i):
            depth += 1
            cur += '$<'
            i += 2
            continue
        if c == '>' and depth > 0:
            depth -= 1
        if c == ';' and depth == 0:
            items.append(cur)
            cur = ''
        else:
            cur += c
        i += 1
    items.append(cur)
    return [s for s in (x.strip() for x in items) if s]


def unwrap(item):
    """Returns (value, link_only) of one list item, or (None, False) for what names no path or target."""
    link_only = False
    while item.startswith('$<'):
        m = re.match(r'^\$<([A-Z_]+):(.*)>$', item, re.S)
        if not m:
            return None, False
        kind, inner = m.group(1), m.group(2)
        if kind == 'LINK_ONLY':
            link_only = True
        elif kind not in ('TARGET_NAME_IF_EXISTS', 'BUILD_INTERFACE', 'LINK_LIBRARY', 'COMPILE_ONLY'):
            return None, False
        if kind == 'LINK_LIBRARY':
            inner = inner.split(',', 1)[-1]
        item = inner
    if item.startswith('LINKER:') or item.startswith('-'):
        return None, False
    return item, link_only


class Target:
    def __init__(self, name):
        self.name = name
        self.type = ''
        self.dir = ''
        self.sources = []
        self.own_dirs = []       # INCLUDE_DIRECTORIES and INTERFACE_INCLUDE_DIRECTORIES
        self.public_dirs = []    # INTERFACE_INCLUDE_DIRECTORIES
        self.links = []          # what its own files compile against
        self.public_links = []   # what its users get

    @property
    def is_library(self):
        return self.type in LIBRARY_TYPES


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip('/') + '/')


class Checker:
    def __init__(self, graph_file, source_dir, build_dir, rig_dirs):
        self.src = os.path.realpath(source_dir)
        self.build = os.path.realpath(build_dir) if build_dir else None
        self.rig_dirs = [os.path.realpath(d) for d in rig_dirs]
        self.targets = {}
        self.faults = []
        self._read_graph(graph_file)
        self._index_headers()

    def in_tree(self, path):
        return inside(path, self.src) and not (self.build and inside(path, self.build))

    def _read_graph(self, graph_file):
        raw = {}
        with open(graph_file, encoding='utf-8') as f:
            for line in f:
                line = line.rstrip('\n')
                if not line:
                    continue
                name, key, value = line.split('\t', 2)
                raw.setdefault(name, {})[key] = value
        for name, props in raw.items():
            t = Target(name)
            t.type = props.get('type', '')
            t.dir = os.path.realpath(props.get('dir', self.src))
            for s in split_list(props.get('SOURCES', '')):
                s, _ = unwrap(s)
                if s is None:
                    continue
                p = os.path.realpath(os.path.join(t.dir, s))
                if self.in_tree(p) and p.endswith(SOURCE_EXT) and os.path.isfile(p):
                    t.sources.append(p)
            for key, into in (('INCLUDE_DIRECTORIES', [t.own_dirs]),
                              ('INTERFACE_INCLUDE_DIRECTORIES', [t.own_dirs, t.public_dirs])):
                for d in split_list(props.get(key, '')):
                    d, _ = unwrap(d)
                    if d is None:
                        continue
                    p = os.path.realpath(os.path.join(t.dir, d))
                    if self.in_tree(p):
                        for lst in into:
                            if p not in lst:
                                lst.append(p)
            for key in ('LINK_LIBRARIES', 'INTERFACE_LINK_LIBRARIES'):
                for item in split_list(props.get(key, '')):
                    dep, link_only = unwrap(item)
                    if dep is None:
                        continue
                    if key == 'LINK_LIBRARIES' or not link_only:
                        t.links.append(dep)
                    if key == 'INTERFACE_LINK_LIBRARIES' and not link_only:
                        t.public_links.append(dep)
            self.targets[name] = t
        for t in self.targets.values():
            t.links = [d for d in t.links if d in self.targets and d != t.name]
            t.public_links = [d for d in t.public_links if d in self.targets and d != t.name]

    def _index_headers(self):
        # Owner of each public include directory (libraries only).
        self.dir_owner = {}
        for t in sorted(self.targets.values(), key=lambda x: x.name):
            if not t.is_library:
                continue
            for d in t.public_dirs:
                self.dir_owner.setdefault(d, []).append(t.name)
        # Every header of the tree by file name, for naming what an unresolved include meant.
        self.by_name = {}
        for root, dirs, files in os.walk(self.src):
            # Build trees (this one and any other, such as a sanitizer build) hold generated copies, not sources.
            dirs[:] = [d for d in dirs if not d.startswith('.') and not (self.build and inside(os.path.join(root, d), self.build))
                       and not os.path.exists(os.path.join(root, d, 'CMakeCache.txt'))]
            for fn in files:
                if fn.endswith(HEADER_EXT):
                    self.by_name.setdefault(fn, []).append(os.path.join(root, fn))

    def closure(self, t):
        seen, todo = set(), list(t.links)
        while todo:
            d = todo.pop()
            if d in seen:
                continue
            seen.add(d)
            todo.extend(self.targets[d].public_links)
        return seen

    def library_dir_of(self, path):
        """The library public include directory holding path (deepest), or None."""
        best = None
        for d in self.dir_owner:
            if inside(path, d) and (best is None or len(d) > len(best)):
                best = d
        return best

    def fault(self, text):
        self.faults.append(text)

    def rel(self, path):
        return os.path.relpath(path, self.src)

    def check_dirs(self):
        for d, owners in sorted(self.dir_owner.items()):
            if len(owners) > 1:
                self.fault('%s: include directory exposed by %s (one library owns a folder of headers)'
                           % (self.rel(d), ', '.join(owners)))
        for t in sorted(self.targets.values(), key=lambda x: x.name):
            for d in t.own_dirs:
                owners = [o for o in self.dir_owner.get(d, []) if o != t.name]
                if owners and d not in t.public_dirs:
                    self.fault('%s: adds include directory %s of %s by path instead of linking it'
                               % (t.name, self.rel(d), owners[0]))
                elif t.is_library and not inside(d, t.dir):
                    self.fault('%s: include directory %s lies outside its folder %s'
                               % (t.name, self.rel(d), self.rel(t.dir)))

    def includes_of(self, path):
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError:
            return []
        text = BLOCK_COMMENT_RE.sub(lambda m: '\n' * m.group(0).count('\n'), text)
        text = LINE_COMMENT_RE.sub('', text)
        return INCLUDE_RE.findall(text)

    def check_target(self, t):
        deps = self.closure(t)
        visible = list(t.own_dirs)
        for d in sorted(deps):
            visible.extend(x for x in self.targets[d].public_dirs if x not in visible)
        reachable = set(t.own_dirs)
        for d in deps:
            reachable.update(self.targets[d].public_dirs)

        files = list(t.sources)
        if t.is_library:
            for d in t.own_dirs:
                if not inside(d, t.dir) or t.name not in self.dir_owner.get(d, [t.name]):
                    continue
                for root, _, names in os.walk(d):
                    for fn in sorted(names):
                        p = os.path.join(root, fn)
                        if fn.endswith(HEADER_EXT):
                            files.append(p)
        seen = set()
        todo = list(dict.fromkeys(files))
        while todo:
            f = todo.pop()
            if f in seen:
                continue
            seen.add(f)
            for inc in self.includes_of(f):
                hit = self.resolve(inc, f, visible)
                if hit is None:
                    known = self._known(inc)
                    if known:
                        owner = self.library_dir_of(known[0])
                        who = self.dir_owner[owner][0] if owner else self.rel(os.path.dirname(known[0]))
                        self.fault('%s: %s includes "%s" of %s, which %s does not link'
                                   % (t.name, self.rel(f), inc, who, t.name))
                    continue
                lib_dir = self.library_dir_of(hit)
                if lib_dir is not None and lib_dir not in reachable:
                    self.fault('%s: %s includes "%s" of %s by a relative path, which %s does not link'
                               % (t.name, self.rel(f), inc, self.dir_owner[lib_dir][0], t.name))
                    continue
                if lib_dir is None:
                    todo.append(hit)

    def is_rig(self, t):
        """A library whose public headers all lie under a rig folder."""
        return (t.is_library and bool(t.public_dirs)
                and all(any(inside(p, d) for d in self.rig_dirs) for p in t.public_dirs))

    def full_closure(self, name):
        """Every target name reaches through its links, public or private."""
        seen, todo = set(), list(self.targets[name].links)
        while todo:
            d = todo.pop()
            if d in seen:
                continue
            seen.add(d)
            todo.extend(self.targets[d].links)
        return seen

    def check_rig_levels(self):
        """No executable links a rig standing on a library built on the one it tests."""
        closures = {}

        def closure_of(name):
            if name not in closures:
                closures[name] = self.full_closure(name)
            return closures[name]

        for x in sorted(self.targets.values(), key=lambda t: t.name):
            if x.is_library:
                continue
            tested = sorted(t.name for t in self.targets.values()
                            if t.is_library and not self.is_rig(t) and t.dir == x.dir)
            if not tested:
                continue
            for r in sorted(n for n in closure_of(x.name) if self.is_rig(self.targets[n])):
                for m in sorted(closure_of(r)):
                    mt = self.targets[m]
                    if m in tested or not mt.is_library or self.is_rig(mt):
                        continue
                    hit = [l for l in tested if l in closure_of(m)]
                    if hit:
                        self.fault('%s: links rig %s, which stands on %s, a library built on %s under test'
                                   % (x.name, r, m, hit[0]))

    def _known(self, inc):
        name = os.path.basename(inc)
        tail = '/' + os.path.normpath(inc).lstrip('./')
        return [p for p in self.by_name.get(name, []) if p.endswith(tail)]

    def resolve(self, inc, including, visible):
        for d in [os.path.dirname(including)] + visible:
            p = os.path.realpath(os.path.join(d, inc))
            if os.path.isfile(p):
                return p
        return None

    def check_cycles(self):
        """Link cycles among this tree's targets (a cycle has no lower and higher side)."""
        state = {}
        for start in sorted(self.targets):
            if start in state:
                continue
            stack = [(start, iter(sorted(self.targets[start].links)))]
            path = [start]
            state[start] = 1
            while stack:
                node, it = stack[-1]
                nxt = next(it, None)
                if nxt is None:
                    state[node] = 2
                    stack.pop()
                    path.pop()
                    continue
                if state.get(nxt) == 1:
                    loop = path[path.index(nxt):] + [nxt]
                    self.fault('link cycle: %s' % ' -> '.join(loop))
                elif nxt not in state:
                    state[nxt] = 1
                    path.append(nxt)
                    stack.append((nxt, iter(sorted(self.targets[nxt].links))))

    def run(self):
        self.check_cycles()
        self.check_dirs()
        for t in sorted(self.targets.values(), key=lambda x: x.name):
            self.check_target(t)
        self.check_rig_levels()
        return sorted(set(self.faults))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--graph', required=True)
    ap.add_argument('--source-dir', required=True)
    ap.add_argument('--build-dir')
    ap.add_argument('--rig-dir', action='append', default=[])
    a = ap.parse_args()
    checker = Checker(a.graph, a.source_dir, a.build_dir, a.rig_dir)
    faults = checker.run()
    for f in faults:
        print(f)
    if faults:
        print('%d include fault(s)' % len(faults), file=sys.stderr)
        return 1
    print('includes run down the link graph: %d targets checked'
          % len(checker.targets))
    return 0


if __name__ == '__main__':
    sys.exit(main())
