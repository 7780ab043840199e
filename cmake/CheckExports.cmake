cmake_minimum_required(VERSION 3.22)
# Run as a test (cmake -DNM=... -DMODULE=... -P CheckExports.cmake): the plug-in's module exports the VST3 entry
# points and nothing else. A symbol of ours that it exported could bind to another build of the plug-in loaded in
# the same host (the first one loaded wins), and that build's code would then run on this one's data.

set(allowed GetPluginFactory ModuleEntry ModuleExit)

execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${MODULE}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not list ${MODULE}: ${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
set(unexpected "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ")
        list(APPEND exported "${CMAKE_MATCH_1}")
        if(NOT CMAKE_MATCH_1 IN_LIST allowed)
            list(APPEND unexpected "${CMAKE_MATCH_1}")
        endif()
    endif()
endforeach()

set(missing "")
foreach(name IN LISTS allowed)
    if(NOT name IN_LIST exported)
        list(APPEND missing "${name}")
    endif()
endforeach()

if(unexpected OR missing)
    list(LENGTH unexpected count)
    list(SUBLIST unexpected 0 20 shown)
    list(JOIN shown "\n  " shownText)
    message(FATAL_ERROR "${MODULE} exports ${count} symbols besides the VST3 entry points (missing of those: "
        "${missing}). The first of the others, mangled:\n  ${shownText}")
endif()
