# A libFuzzer target beside the parser it drives, built by cmake/fuzz.sh with clang.
# NAME.cpp is the target and NAME_seeds.cpp, in the same folder, the program that writes
# its seed corpus from the tests' table. The libraries named in INSTRUMENT get libFuzzer's
# coverage instrumentation. Everything gets the library's bounds checks: AddressSanitizer
# does not see an index that runs off one array into the next member of the same object.
function(velnor_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "INSTRUMENT;LIBS;SEED_LIBS" ${ARGN})
  foreach(library ${ARG_INSTRUMENT})
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
    target_compile_definitions(${library} PRIVATE _GLIBCXX_ASSERTIONS)
  endforeach()
  velnor_program(${name} SOURCES ${name}.cpp LIBS ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE _GLIBCXX_ASSERTIONS)
  velnor_program(${name}_seeds SOURCES ${name}_seeds.cpp LIBS ${ARG_SEED_LIBS})
  target_include_directories(${name}_seeds PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
