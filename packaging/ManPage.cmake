# Writes a gzipped manual page: from a program's --help and --version by help2man (PROGRAM), or from roff (INPUT).
# With PROGRAM, each command listed under "Commands:" in its --help gets a subsection with that command's own
# --help, so the page lists every command the program has.
# Usage: cmake -DOUTPUT=page.1.gz [-DINPUT=page.1 | -DPROGRAM=exe -DNAME=... -DINCLUDE=page.h2m]
#        [-DDATE_EPOCH=seconds] -P ManPage.cmake
if(NOT OUTPUT)
    message(FATAL_ERROR "ManPage: OUTPUT is required")
endif()

function(run_help out)
    execute_process(COMMAND "${PROGRAM}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "ManPage: '${PROGRAM} ${command} --help' failed")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(PROGRAM)
    # The help names the data folder: let it read ~/Desktop/password, not the builder's own home.
    set(ENV{HOME} "~")
    set(ENV{XDG_CONFIG_HOME} "${OUTPUT}.no-config")
    set(ENV{LC_ALL} C.UTF-8)
    if(DATE_EPOCH)
        set(ENV{SOURCE_DATE_EPOCH} "${DATE_EPOCH}")
    endif()

    file(READ "${INCLUDE}" include)
    run_help(help)
    string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listed "${help}")
    string(REGEX MATCHALL "\n  [^ \n]+" commands "${listed}")
    if(NOT commands)
        message(FATAL_ERROR "ManPage: no commands listed in '${PROGRAM} --help'")
    endif()
    string(APPEND include "\n[COMMANDS]\n")
    foreach(command IN LISTS commands)
        string(STRIP "${command}" command)
        run_help(text ${command})
        # roff's escape and control characters made literal; then each line of text ends a line, indented
        # tables keep their columns, and a blank line starts a paragraph.
        string(REPLACE "\\" "\\e" text "${text}")
        string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
        string(REGEX REPLACE "\n+$" "" text "${text}")
        string(REGEX REPLACE "(^|\n)([^ \n][^\n]*)" "\\1\\2\n.br" text "${text}")
        string(REGEX REPLACE "((\n  [^\n]*)+)" "\n.nf\\1\n.fi" text "${text}")
        string(REGEX REPLACE "\n\n" "\n.PP\n" text "${text}")
        string(APPEND include ".SS ${command}\n${text}\n")
    endforeach()
    set(include_file "${OUTPUT}.h2m")
    file(WRITE "${include_file}" "${include}")

    set(INPUT "${OUTPUT}.roff")
    execute_process(
        COMMAND help2man --no-info --locale=C.UTF-8 --section=1 "--name=${NAME}" "--include=${include_file}"
                "--output=${INPUT}" "${PROGRAM}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "ManPage: help2man failed on ${PROGRAM}")
    endif()
endif()

# -n: no name or time in the gzip header, so the same page gives the same bytes.
execute_process(COMMAND gzip -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ManPage: gzip failed on ${INPUT}")
endif()
