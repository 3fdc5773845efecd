# Writes a gzipped manual page: from a program's --help by help2man (PROGRAM), or from roff text (INPUT).
# Usage: cmake -DOUTPUT=page.1.gz [-DINPUT=page.1 | -DPROGRAM=exe -DNAME=... -DINCLUDE=page.h2m -DVERSION=v]
#        [-DDATE_EPOCH=seconds] -P ManPage.cmake
if(NOT OUTPUT)
    message(FATAL_ERROR "ManPage: OUTPUT is required")
endif()
if(PROGRAM)
    # The help names the data folder: let it read ~/Desktop/password, not the builder's own home.
    set(ENV{HOME} "~")
    set(ENV{XDG_CONFIG_HOME} "${OUTPUT}.no-config")
    set(ENV{LC_ALL} C.UTF-8)
    if(DATE_EPOCH)
        set(ENV{SOURCE_DATE_EPOCH} "${DATE_EPOCH}")
    endif()
    set(INPUT "${OUTPUT}.roff")
    execute_process(
        COMMAND help2man --no-info --locale=C.UTF-8 --section=1 "--name=${NAME}" "--include=${INCLUDE}" "--version-string=${VERSION}"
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
