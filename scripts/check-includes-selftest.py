#!/usr/bin/env python3
"""Tests of the include layering check (scripts/check-includes.py).

Each case configures a small CMake tree with the project's own graph writer
(cmake/QzvIncludeCheck.cmake) and runs the check on it: the layered tree passes,
and every fault planted in it (an upward include from a source, from a test
fixture, through a relative path, of a rig header by a test that does not link the
rig, of a library's header by a rig that does not link it, a rig linked by the test
of a library below what the rig stands on, through a records target exposing a
whole Inc/, through an include directory borrowed by path, through a private link,
and a link cycle) is reported, each by its own line, and nothing else.

Usage: check-includes-selftest.py [--cmake CMAKE]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECK = os.path.join(HERE, 'check-includes.py')
CMAKE = 'cmake'

# The layered tree: low <- mid <- high (public links), a test of low with its
# fixture, a header-only rig target that links what its header includes, used by a
# test that links the rig, a test of "base" (in a folder of its own, below low)
# with a rig that stands on base only, and "hidden", linked privately by "wrapper".
CLEAN_FILES = {
    'low/Inc/Low.h': '#pragma once\n#include <string>\n#include "generated.pb.h"\n',
    'low/Src/low.cpp': '#include "Low.h"\n#include "lowPrivate.h"\n// #include "High.h"\n/* #include "High.h" */\n',
    'low/Src/lowPrivate.h': '#pragma once\n#include "Low.h"\n',
    'low/test/LowFixture.h': '#pragma once\n#include "Low.h"\n',
    'low/test/test_low.cpp': '#include "LowFixture.h"\n',
    'mid/Inc/Mid.h': '#pragma once\n#include "Low.h"\n',
    'mid/Src/mid.cpp': '#include "Mid.h"\n',
    'high/Inc/High.h': '#pragma once\n#include "Mid.h"\n#include "Low.h"\n',
    'high/Src/high.cpp': '#include "High.h"\n',
    'rig/Arm.h': '#pragma once\n#include "High.h"\n',
    'rig/rig.cpp': 'int rig_anchor = 0;\n',
    'rig/floor/Floor.h': '#pragma once\n#include "Base.h"\n',
    'base/CMakeLists.txt': ('add_library(base STATIC Src/base.cpp)\n'
                            'target_include_directories(base PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Inc)\n'
                            'add_executable(base_test test/test_base.cpp)\n'
                            'target_link_libraries(base_test PRIVATE base FloorRig)\n'),
    'base/Inc/Base.h': '#pragma once\n',
    'base/Src/base.cpp': '#include "Base.h"\n',
    'base/test/test_base.cpp': '#include "Floor.h"\n',
    'rigged/test_rigged.cpp': '#include "Arm.h"\n',
    'hidden/Inc/Hidden.h': '#pragma once\n',
    'hidden/Src/hidden.cpp': '#include "Hidden.h"\n',
    'wrapper/Inc/Wrapper.h': '#pragma once\n',
    'wrapper/Src/wrapper.cpp': '#include "Wrapper.h"\n#include "Hidden.h"\n',
    'user/Src/user.cpp': '#include "Wrapper.h"\n',
}

CLEAN_CMAKE = '''
cmake_minimum_required(VERSION 3.20)
project(Layered LANGUAGES CXX)
include(QzvIncludeCheck)
add_library(low STATIC low/Src/low.cpp)
target_include_directories(low PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/low/Inc)
add_library(mid STATIC mid/Src/mid.cpp)
target_include_directories(mid PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/mid/Inc)
target_link_libraries(mid PUBLIC low)
add_library(high STATIC high/Src/high.cpp)
target_include_directories(high PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/high/Inc)
target_link_libraries(high PUBLIC $<TARGET_NAME_IF_EXISTS:mid>)
add_executable(low_test low/test/test_low.cpp)
target_include_directories(low_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/low/test)
target_link_libraries(low_test PRIVATE low)
add_library(Rig STATIC rig/rig.cpp)
target_include_directories(Rig PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/rig)
target_link_libraries(Rig PUBLIC high)
add_executable(rigged_test rigged/test_rigged.cpp)
target_link_libraries(rigged_test PRIVATE Rig)
add_library(FloorRig INTERFACE)
target_include_directories(FloorRig INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/rig/floor)
target_link_libraries(FloorRig INTERFACE base)
add_subdirectory(base)
target_link_libraries(low PUBLIC base)
add_library(hidden STATIC hidden/Src/hidden.cpp)
target_include_directories(hidden PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/hidden/Inc)
add_library(wrapper STATIC wrapper/Src/wrapper.cpp)
target_include_directories(wrapper PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/wrapper/Inc)
target_link_libraries(wrapper PRIVATE hidden)
add_library(user STATIC user/Src/user.cpp)
target_link_libraries(user PUBLIC wrapper)
'''

PLANTED_FILES = {
    # an upward include from a source of the lowest library
    'low/Src/low.cpp': CLEAN_FILES['low/Src/low.cpp'] + '#include "High.h"\n',
    # an upward include from a test fixture of low (followed from the test's source)
    'low/test/LowFixture.h': '#pragma once\n#include "Low.h"\n#include "Mid.h"\n',
    # an upward include by a relative path from a header of mid
    'mid/Inc/Mid.h': '#pragma once\n#include "Low.h"\n#include "../../high/Inc/High.h"\n',
    # a rig header used by a test that does not link the rig
    'bare/test_bare.cpp': '#include "Arm.h"\n',
    # a rig header that includes a library its rig does not link
    'rig/Loose.h': '#pragma once\n#include "Hidden.h"\n',
    # the test of base links a rig standing on high, which is built on base
    'base/CMakeLists.txt': CLEAN_FILES['base/CMakeLists.txt'].replace('base FloorRig', 'base FloorRig Rig'),
    'base/test/test_base.cpp': '#include "Floor.h"\n#include "Arm.h"\n',
    # a header of a library that is linked only privately by what the user links
    'user/Src/user.cpp': '#include "Wrapper.h"\n#include "Hidden.h"\n',
    # records reached through a target that exposes high's whole Inc/
    'rec/Src/rec.cpp': '#include "High.h"\n',
    # an include directory borrowed by path
    'borrow/Src/borrow.cpp': '#include "High.h"\n',
    'ring/a.cpp': '', 'ring/b.cpp': '',
}

PLANTED_CMAKE = CLEAN_CMAKE + '''
add_executable(bare_test bare/test_bare.cpp)
target_link_libraries(bare_test PRIVATE high)
add_library(highRecords INTERFACE)
target_include_directories(highRecords INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/high/Inc)
add_library(rec STATIC rec/Src/rec.cpp)
target_link_libraries(rec PUBLIC highRecords)
add_library(borrow STATIC borrow/Src/borrow.cpp)
target_include_directories(borrow PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/high/Inc)
add_library(ringA STATIC ring/a.cpp)
add_library(ringB STATIC ring/b.cpp)
target_link_libraries(ringA PUBLIC ringB)
target_link_libraries(ringB PUBLIC ringA)
'''

PLANTED_FAULTS = [
    'low: low/Src/low.cpp includes "High.h" of high, which low does not link',
    'low_test: low/test/LowFixture.h includes "Mid.h" of mid, which low_test does not link',
    'mid: mid/Inc/Mid.h includes "../../high/Inc/High.h" of high by a relative path, which mid does not link',
    'bare_test: bare/test_bare.cpp includes "Arm.h" of Rig, which bare_test does not link',
    'Rig: rig/Loose.h includes "Hidden.h" of hidden, which Rig does not link',
    'base_test: links rig Rig, which stands on high, a library built on base under test',
    'base_test: links rig Rig, which stands on low, a library built on base under test',
    'base_test: links rig Rig, which stands on mid, a library built on base under test',
    'user: user/Src/user.cpp includes "Hidden.h" of hidden, which user does not link',
    'high/Inc: include directory exposed by high, highRecords (one library owns a folder of headers)',
    # what the records target exposes needs more than the records target links
    'highRecords: high/Inc/High.h includes "Low.h" of low, which highRecords does not link',
    'highRecords: high/Inc/High.h includes "Mid.h" of mid, which highRecords does not link',
    'borrow: adds include directory high/Inc of high by path instead of linking it',
    'link cycle: ringA -> ringB -> ringA',
]


def write_tree(root, files, cmake_text):
    for rel, text in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, 'w', encoding='utf-8') as f:
            f.write(text)
    with open(os.path.join(root, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
        f.write('list(APPEND CMAKE_MODULE_PATH %s)\n' % os.path.join(ROOT, 'cmake'))
        f.write(cmake_text)
        f.write('qzv_include_graph(${CMAKE_BINARY_DIR}/graph.txt)\n')


def configure_and_check(files, cmake_text):
    with tempfile.TemporaryDirectory(prefix='qzv-include-check-') as tmp:
        src = os.path.join(tmp, 'src')
        build = os.path.join(src, 'build')
        write_tree(src, files, cmake_text)
        cfg = subprocess.run([CMAKE, '-S', src, '-B', build], capture_output=True, text=True)
        if cfg.returncode != 0:
            raise AssertionError('configure failed:\n' + cfg.stdout + cfg.stderr)
        run = subprocess.run([sys.executable, CHECK, '--graph', os.path.join(build, 'graph.txt'),
                              '--source-dir', src, '--build-dir', build,
                              '--rig-dir', os.path.join(src, 'rig')],
                             capture_output=True, text=True)
        faults = [l for l in run.stdout.splitlines() if not l.startswith('includes run down')]
        return run.returncode, faults, run.stdout + run.stderr


class IncludeCheckTest(unittest.TestCase):
    def test_layered_tree_passes(self):
        rc, faults, out = configure_and_check(CLEAN_FILES, CLEAN_CMAKE)
        self.assertEqual(faults, [], out)
        self.assertEqual(rc, 0, out)

    def test_each_planted_fault_is_reported_and_nothing_else(self):
        files = dict(CLEAN_FILES)
        files.update(PLANTED_FILES)
        rc, faults, out = configure_and_check(files, PLANTED_CMAKE)
        self.assertEqual(rc, 1, out)
        self.assertEqual(sorted(faults), sorted(PLANTED_FAULTS), out)

    def test_rig_header_included_without_its_rig_alone_fails(self):
        files = dict(CLEAN_FILES)
        files['low/test/test_low.cpp'] = '#include "LowFixture.h"\n#include "Floor.h"\n'
        rc, faults, out = configure_and_check(files, CLEAN_CMAKE)
        self.assertEqual(rc, 1, out)
        self.assertEqual(faults, ['low_test: low/test/test_low.cpp includes "Floor.h" of FloorRig, which low_test does not link'],
                         out)

    def test_one_upward_include_alone_fails(self):
        files = dict(CLEAN_FILES)
        files['mid/Src/mid.cpp'] = '#include "Mid.h"\n#include "High.h"\n'
        rc, faults, out = configure_and_check(files, CLEAN_CMAKE)
        self.assertEqual(rc, 1, out)
        self.assertEqual(faults, ['mid: mid/Src/mid.cpp includes "High.h" of high, which mid does not link'], out)


if __name__ == '__main__':
    ap = argparse.ArgumentParser()
    ap.add_argument('--cmake', default='cmake')
    args, rest = ap.parse_known_args()
    CMAKE = args.cmake
    unittest.main(argv=[sys.argv[0]] + rest)
