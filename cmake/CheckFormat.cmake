cmake_minimum_required(VERSION 3.22)
# Run as a test (cmake -DSOURCE_DIR=... -DCLANG_FORMAT=... -P CheckFormat.cmake): every C++ file of the sources, tests,
# benchmarks and tools reads as `.clang-format` lays it out. One clang-format version is pinned (scripts/install-deps.sh
# installs it), because another version lays some constructs out differently. The fixtures under tests/checks are
# data for the source checks: their expectations count lines, so they keep their shape.
#
# To lay a file out: clang-format-14 -i FILE
set(pinned_major 14)

if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "clang-format-${pinned_major} was not found; scripts/install-deps.sh installs it")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --version OUTPUT_VARIABLE version_text RESULT_VARIABLE version_result)
if(NOT version_result EQUAL 0 OR NOT version_text MATCHES "version ${pinned_major}\\.")
    message(FATAL_ERROR "${CLANG_FORMAT} is not clang-format ${pinned_major}: ${version_text}")
endif()

set(files "")
foreach(folder Source tests bench tools)
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND files ${found})
endforeach()
list(FILTER files EXCLUDE REGEX "^tests/checks/")
list(SORT files)

execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${files}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result
    ERROR_VARIABLE report)
if(NOT result EQUAL 0)
    # The report names each place; the list below is what to run clang-format -i on.
    string(REGEX MATCHALL "[^\n:]+\\.(h|cpp):[0-9]+:[0-9]+: (error|warning)" places "${report}")
    set(unformatted "")
    foreach(place IN LISTS places)
        string(REGEX REPLACE ":[0-9]+:[0-9]+: (error|warning)$" "" file "${place}")
        list(APPEND unformatted "${file}")
    endforeach()
    list(REMOVE_DUPLICATES unformatted)
    list(LENGTH unformatted count)
    list(JOIN unformatted "\n  " listing)
    message(FATAL_ERROR "${count} files differ from .clang-format:\n  ${listing}")
endif()
