# qzv_library(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>])
#   Builds lib/<name>: public headers in Inc/, sources in Src/ (recursively),
#   tests in test/*.cpp as one GoogleTest binary <name>_test.
#   A test source whose name ends in _slow.cpp goes into <name>_slow_test,
#   labelled "slow" and left out of the default test run.
function(qzv_library name)
  cmake_parse_arguments(Q "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Src/*.cc)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Inc)
    target_link_libraries(${name} PUBLIC ${Q_DEPS} PRIVATE ${Q_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/Inc)
    target_link_libraries(${name} INTERFACE ${Q_DEPS})
  endif()
  if(QZV_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test)
    qzv_add_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/test DEPS ${name} ${Q_TEST_DEPS})
  endif()
endfunction()

# Every test requires the fixture "qzv_tmp" (testsupport/CMakeLists.txt): a test
# before the suite notes what is in the temporary folder, one after it fails
# naming what the tests left there. Every test also gets QZV_TEST_SUITE, an id of
# this build tree that the test helpers put into their folder names, so the check
# counts this suite's folders only (not those of another tree's tests running
# meanwhile on the same machine).
string(MD5 _qzv_suite_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_qzv_suite_hash}" 0 10 _qzv_suite_id)
set(QZV_TEST_SUITE_ID "s${_qzv_suite_id}" CACHE INTERNAL "id of this build tree's test suite")

# The test binaries that scripts/delayed-jobs.sh runs once more with every task-pool job
# started late (testsupport/jobdelay/QzvJobDelay.cpp): the primitives, the plan engine,
# the devices and the application's core, operator service and registry. Their tests
# carry the label "delayed_jobs".
set(QZV_DELAYED_JOBS_TESTS "^(QzvPrimitive.*|QzvDevice|QzvHelmsmanCore|QzvHelmsmanOperator|HelmsmanRegistry)$")

# qzv_add_tests(<prefix> <dir> DEPS <targets...>)
function(qzv_add_tests prefix dir)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(fast)
  set(slow)
  foreach(t ${tests})
    if(t MATCHES "_slow\\.cpp$")
      list(APPEND slow ${t})
    else()
      list(APPEND fast ${t})
    endif()
  endforeach()
  if(fast)
    add_executable(${prefix}_test ${fast})
    target_link_libraries(${prefix}_test PRIVATE ${Q_DEPS} QzvTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${prefix}_test PRIVATE ${dir})
    set(labels)
    if(prefix MATCHES "${QZV_DELAYED_JOBS_TESTS}")
      target_link_libraries(${prefix}_test PRIVATE QzvJobDelay)
      add_dependencies(delayed_jobs_tests ${prefix}_test)
      set(labels LABELS delayed_jobs)
    endif()
    gtest_discover_tests(${prefix}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${labels} TIMEOUT 300 FIXTURES_REQUIRED qzv_tmp
      ENVIRONMENT "QZV_TEST_SUITE=${QZV_TEST_SUITE_ID}")
  endif()
  if(slow)
    add_executable(${prefix}_slow_test ${slow})
    target_link_libraries(${prefix}_slow_test PRIVATE ${Q_DEPS} QzvTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${prefix}_slow_test PRIVATE ${dir})
    gtest_discover_tests(${prefix}_slow_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES LABELS slow TIMEOUT 1800 FIXTURES_REQUIRED qzv_tmp
      ENVIRONMENT "QZV_TEST_SUITE=${QZV_TEST_SUITE_ID}")
  endif()
endfunction()

# qzv_benchmark(<name> <sources...> DEPS <targets...>)
#   Builds a Google Benchmark program and registers one ctest run of it with a
#   minimal time per benchmark (label "bench"), so a benchmark that breaks is seen
#   in the ordinary test run (a benchmark that stops with an error ends its program
#   with status 1). Figures come from running the program by hand.
function(qzv_benchmark name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  if(NOT QZV_BUILD_BENCH)
    return()
  endif()
  set(srcs)
  foreach(s ${Q_UNPARSED_ARGUMENTS})
    get_filename_component(sabs ${s} ABSOLUTE)
    if(EXISTS ${sabs})
      list(APPEND srcs ${sabs})
    endif()
  endforeach()
  if(NOT srcs)
    message(STATUS "benchmark ${name}: no sources yet, skipped")
    return()
  endif()
  add_executable(${name} ${srcs})
  # The project's run of the benchmarks (testsupport/benchmain), with its main where the
  # program has none: a benchmark that stops with an error fails the program.
  target_link_libraries(${name} PRIVATE ${Q_DEPS} QzvBenchMain benchmark::benchmark)
  if(QZV_BUILD_TESTS)
    # Google Benchmark 1.7 takes the minimal time as plain seconds.
    add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
    set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 600 SKIP_RETURN_CODE 77
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} FIXTURES_REQUIRED qzv_tmp
      ENVIRONMENT "QZV_TEST_SUITE=${QZV_TEST_SUITE_ID}")
  endif()
endfunction()

# qzv_proto_library(<name> PROTOS <files.proto...> [GRPC] [IMPORT_DIRS <dirs...>] [DEPS <proto libs...>])
#   Generates C++ (and gRPC stubs with GRPC) from .proto files into the build tree
#   and builds them as a static library whose include directory is the generated folder.
#   Protos are named relative to the first import dir (default: the folder of the first proto).
function(qzv_proto_library name)
  cmake_parse_arguments(Q "GRPC" "" "PROTOS;IMPORT_DIRS;DEPS" ${ARGN})
  find_package(Protobuf REQUIRED)
  if(Q_GRPC)
    find_package(gRPC CONFIG REQUIRED)
    find_program(QZV_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
  endif()
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen)
  file(MAKE_DIRECTORY ${outdir})
  set(import_dirs ${Q_IMPORT_DIRS})
  if(NOT import_dirs)
    list(GET Q_PROTOS 0 first)
    get_filename_component(first_abs ${first} ABSOLUTE)
    get_filename_component(first_dir ${first_abs} DIRECTORY)
    set(import_dirs ${first_dir})
  endif()
  list(GET import_dirs 0 root)
  get_filename_component(root ${root} ABSOLUTE)
  set(import_args)
  foreach(d ${import_dirs})
    get_filename_component(dabs ${d} ABSOLUTE)
    list(APPEND import_args -I${dabs})
  endforeach()
  foreach(dep ${Q_DEPS})
    get_target_property(dep_dirs ${dep} QZV_PROTO_IMPORT_DIRS)
    if(dep_dirs)
      foreach(d ${dep_dirs})
        list(APPEND import_args -I${d})
      endforeach()
    endif()
  endforeach()
  set(srcs)
  foreach(p ${Q_PROTOS})
    get_filename_component(pabs ${p} ABSOLUTE)
    file(RELATIVE_PATH rel ${root} ${pabs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outs ${outdir}/${stem}.pb.cc ${outdir}/${stem}.pb.h)
    set(cmd ${Protobuf_PROTOC_EXECUTABLE} ${import_args} --cpp_out=${outdir})
    if(Q_GRPC)
      list(APPEND outs ${outdir}/${stem}.grpc.pb.cc ${outdir}/${stem}.grpc.pb.h)
      list(APPEND cmd --grpc_out=${outdir} --plugin=protoc-gen-grpc=${QZV_GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(OUTPUT ${outs} COMMAND ${cmd} ${pabs} DEPENDS ${pabs}
      COMMENT "protoc ${rel}" VERBATIM)
    list(APPEND srcs ${outs})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${outdir})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${Q_DEPS})
  if(Q_GRPC)
    target_link_libraries(${name} PUBLIC gRPC::grpc++)
  endif()
  target_compile_options(${name} PRIVATE -w)
  set(abs_dirs)
  foreach(d ${import_dirs})
    get_filename_component(dabs ${d} ABSOLUTE)
    list(APPEND abs_dirs ${dabs})
  endforeach()
  set_target_properties(${name} PROPERTIES QZV_PROTO_IMPORT_DIRS "${abs_dirs}")
endfunction()

# qzv_fuzzer(<name> <source> [DEPS <targets...>] [CORPUS <dir>] [RUNS <n>] [INCLUDES <dirs...>])
#   A fuzz harness of a parser of outside input: <source> defines LLVMFuzzerTestOneInput.
#   Built with the deterministic mutation driver of the test support, it runs in the
#   ordinary test suite (label "fuzz"): the saved corpus in <dir>, then <n> (default 2000)
#   inputs mutated from it with a fixed seed. With -DQZV_LIBFUZZER=ON and clang it is a
#   libFuzzer program instead, and the test runs the saved corpus only (scripts/fuzz.sh
#   fuzzes for a while on a copy of the corpus).
option(QZV_LIBFUZZER "Build the fuzz harnesses as libFuzzer programs (clang only)" OFF)
function(qzv_fuzzer name src)
  cmake_parse_arguments(Q "" "CORPUS;RUNS" "DEPS;INCLUDES" ${ARGN})
  if(NOT QZV_BUILD_TESTS)
    return()
  endif()
  get_filename_component(sabs ${src} ABSOLUTE)
  add_executable(${name} ${sabs})
  target_link_libraries(${name} PRIVATE ${Q_DEPS})
  if(Q_INCLUDES)
    target_include_directories(${name} PRIVATE ${Q_INCLUDES})
  endif()
  if(NOT Q_RUNS)
    set(Q_RUNS 2000)
  endif()
  get_filename_component(corpus ${Q_CORPUS} ABSOLUTE)
  if(QZV_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(GLOB corpus_files ${corpus}/*)
    add_test(NAME ${name} COMMAND ${name} ${corpus_files})
  else()
    target_link_libraries(${name} PRIVATE QzvFuzzDriver)
    add_test(NAME ${name} COMMAND ${name} -runs=${Q_RUNS} -seed=1 ${corpus})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    FIXTURES_REQUIRED qzv_tmp ENVIRONMENT "QZV_TEST_SUITE=${QZV_TEST_SUITE_ID}")
  set_property(GLOBAL APPEND PROPERTY QZV_FUZZERS "${name}|${corpus}")
endfunction()

# ThreadSanitizer build of everything (scripts/sanitize.sh tsan); not with QZV_SANITIZE.
option(QZV_TSAN "Build with ThreadSanitizer" OFF)
if(QZV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()

# A sanitizer build's test binary takes up to about 2.3 GB to link (measured on a
# ThreadSanitizer build with debug information), more than the 2 GB per job the scripts
# size their jobs by; near the end of a build the links come together and, one per job,
# ran the machine out of memory (ld killed). So such builds link at most one binary per
# 3 GB of the machine's memory at once, whatever the number of jobs.
if((QZV_TSAN OR QZV_SANITIZE) AND CMAKE_GENERATOR MATCHES "Ninja")
  cmake_host_system_information(RESULT qzv_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR qzv_links "${qzv_mem_mib} / 3072")
  if(qzv_links LESS 1)
    set(qzv_links 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS qzv_link=${qzv_links})
  set(CMAKE_JOB_POOL_LINK qzv_link)
  message(STATUS "sanitizer build: at most ${qzv_links} links at once (one per 3 GB of memory)")
endif()
