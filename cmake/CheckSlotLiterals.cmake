cmake_minimum_required(VERSION 3.22)
# Run as a test (cmake -DSOURCE_DIR=... -P CheckSlotLiterals.cmake): outside the folders of the slot table
# (Source/V5/Parameters) and the motion-shape table (Source/V5/Motion), no algorithm or motion-shape code is compared
# with a number, switched on or looked up in a list of numbers. What differs from code to code is a column of its
# table; a code is named with `Slot::` or read through its row. Comparing with 0 for its sign (`< 0`, `>= 0`) is a
# bounds check and passes.
#
# A code is recognised by the names the sources give it: the variables and members below everywhere, and in the
# editor also `a` (its name for the algorithm code) and `m` (the motion-shape code).
set(code_names "code|algorithm|slot|motionShape|selectedAlgorithm|activeSlot|incomingSlot|targetSlot|activeIndex")
set(editor_names "${code_names}|a|m")
set(before "(^|[^A-Za-z0-9_])")
set(operator "(==|!=|<=|>=|<|>)")
set(literal "[0-9][0-9]*[uU]?")

function(code_rules names out)
    set(${out}
        "${before}(${names})[ \t]*${operator}[ \t]*${literal}([^0-9A-Za-z_.]|$)"
        "${before}${literal}[ \t]*${operator}[ \t]*(${names})([^A-Za-z0-9_]|$)"
        "${before}switch[ \t]*\\([ \t]*(${names})[ \t]*\\)"
        "${before}isOneOf[ \t]*\\([ \t]*(${names})[ \t]*,"
        PARENT_SCOPE)
endfunction()
code_rules("${code_names}" rules)
code_rules("${editor_names}" editor_rules)
# A sign test of a signed code.
set(sign_test "${before}(${editor_names})[ \t]*(<|>=)[ \t]*0([^0-9A-Za-z_.]|$)")

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/Source" "${SOURCE_DIR}/Source/*.h" "${SOURCE_DIR}/Source/*.cpp")
set(failures "")
foreach(file IN LISTS files)
    if(file MATCHES "^V5/(Parameters|Motion)/")
        continue()
    endif()
    set(file_rules ${rules})
    if(file MATCHES "^Editor/")
        set(file_rules ${editor_rules})
    endif()
    # One list entry per line: the characters that CMake lists treat specially are set aside first.
    file(READ "${SOURCE_DIR}/Source/${file}" content)
    string(REPLACE ";" "<semicolon>" content "${content}")
    string(REPLACE "[" "<open>" content "${content}")
    string(REPLACE "]" "<close>" content "${content}")
    string(REPLACE "\\" "<backslash>" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        # Comments and string literals say what they like.
        string(REGEX REPLACE "//.*$" "" code "${line}")
        string(REGEX REPLACE "\"[^\"]*\"" "\"\"" code "${code}")
        string(REGEX REPLACE "${sign_test}" "\\1" code "${code}")
        foreach(rule IN LISTS file_rules)
            if(code MATCHES "${rule}")
                string(STRIP "${line}" shown)
                list(APPEND failures "${file}:${number}: ${shown}")
                break()
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    foreach(failure IN LISTS failures)
        string(REPLACE "<semicolon>" ";" failure "${failure}")
        string(REPLACE "<open>" "[" failure "${failure}")
        string(REPLACE "<close>" "]" failure "${failure}")
        string(REPLACE "<backslash>" "\\" failure "${failure}")
        message(NOTICE "${failure}")
    endforeach()
    list(LENGTH failures count)
    message(FATAL_ERROR "${count} comparisons of a code with a number: read the row of its table instead")
endif()
