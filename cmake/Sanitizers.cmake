# A sanitizer build: -DVORLEN_SANITIZE=thread, address or undefined instruments every target, JUCE's modules
# included, and compiles the processor-specific copies out (Source/V5/Dsp/CpuClones.h), so that the baseline bodies
# run. A report ends the process: ThreadSanitizer's through TSAN_OPTIONS (see the thread tests in cmake/Tests.cmake),
# the others' at once.
set(VORLEN_SANITIZE "" CACHE STRING "Build every target with this sanitizer: thread, address, undefined or none")
set_property(CACHE VORLEN_SANITIZE PROPERTY STRINGS "" thread address undefined)

if(VORLEN_SANITIZE)
    if(NOT VORLEN_SANITIZE MATCHES "^(thread|address|undefined)$")
        message(FATAL_ERROR "VORLEN_SANITIZE is thread, address, undefined or empty, not '${VORLEN_SANITIZE}'")
    endif()
    set(VORLEN_SANITIZE_FLAGS -fsanitize=${VORLEN_SANITIZE} -fno-omit-frame-pointer)
    if(VORLEN_SANITIZE STREQUAL "undefined")
        list(APPEND VORLEN_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
    endif()
    # Line tables for the reports.
    add_compile_options(${VORLEN_SANITIZE_FLAGS} -g1)
    add_link_options(${VORLEN_SANITIZE_FLAGS})
    add_compile_definitions(VORLEN_SANITIZED=1)
endif()
