# One place for the warning and sanitizer flags of every target of the suite.
function(velnor_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  # Off by default: a newer compiler's new warning must not break a packager's build.
  # GCC 12 at -O3 warns (-Wrestrict) of a "literal" + std::string once inlined, a false
  # overlapping copy: the suite builds such strings with += throughout, and the
  # release-tests preset (-O3, -Werror) fails on a new one.
  if(VELNOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE VELNOR_VERSION="${PROJECT_VERSION}")
  if(VELNOR_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# A library of one subsystem folder: its sources, the project root on the include path.
function(velnor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  velnor_target_options(${name})
endfunction()

function(velnor_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  velnor_target_options(${name})
endfunction()
