# Draws an XPM icon as an SVG of square pixels, so the scalable icon keeps the pixel art's look at any size.
# Usage: cmake -DINPUT=icon.xpm -DOUTPUT=icon.svg -P XpmToSvg.cmake
# Handles what the program icon uses: one character per pixel, colours as #RRGGBB or None.
if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "XpmToSvg: INPUT and OUTPUT are required")
endif()

file(STRINGS "${INPUT}" quoted REGEX "^\"")
set(strings "")
foreach(line IN LISTS quoted)
    string(REGEX REPLACE "^\"([^\"]*)\".*$" "\\1" text "${line}")
    list(APPEND strings "${text}")
endforeach()

list(POP_FRONT strings header)
string(REGEX MATCH "^([0-9]+) ([0-9]+) ([0-9]+) 1$" matched "${header}")
if(NOT matched)
    message(FATAL_ERROR "XpmToSvg: ${INPUT}: expected \"width height colours 1\", not \"${header}\"")
endif()
set(width ${CMAKE_MATCH_1})
set(height ${CMAKE_MATCH_2})
set(colours ${CMAKE_MATCH_3})

foreach(i RANGE 1 ${colours})
    list(POP_FRONT strings entry)
    string(SUBSTRING "${entry}" 0 1 key)
    if(entry MATCHES "^. c (#[0-9A-Fa-f]+)$")
        set("colour_${key}" "${CMAKE_MATCH_1}")
    elseif(entry MATCHES "^. c None$")
        set("colour_${key}" "")
    else()
        message(FATAL_ERROR "XpmToSvg: ${INPUT}: unsupported colour \"${entry}\"")
    endif()
endforeach()

list(LENGTH strings rows)
if(NOT rows EQUAL height)
    message(FATAL_ERROR "XpmToSvg: ${INPUT}: ${rows} rows, expected ${height}")
endif()

# One rectangle for each run of equal pixels in a row.
set(rects "")
set(y 0)
foreach(row IN LISTS strings)
    string(LENGTH "${row}" length)
    if(NOT length EQUAL width)
        message(FATAL_ERROR "XpmToSvg: ${INPUT}: row ${y} has ${length} pixels, expected ${width}")
    endif()
    set(x 0)
    while(x LESS width)
        string(SUBSTRING "${row}" ${x} 1 key)
        if(NOT DEFINED "colour_${key}")
            message(FATAL_ERROR "XpmToSvg: ${INPUT}: row ${y} uses an undeclared colour \"${key}\"")
        endif()
        set(end ${x})
        while(end LESS width)
            string(SUBSTRING "${row}" ${end} 1 next)
            if(NOT next STREQUAL key)
                break()
            endif()
            math(EXPR end "${end} + 1")
        endwhile()
        if(NOT "${colour_${key}}" STREQUAL "")
            math(EXPR run "${end} - ${x}")
            string(APPEND rects "  <rect x=\"${x}\" y=\"${y}\" width=\"${run}\" height=\"1\" fill=\"${colour_${key}}\"/>\n")
        endif()
        set(x ${end})
    endwhile()
    math(EXPR y "${y} + 1")
endforeach()

file(WRITE "${OUTPUT}"
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"${width}\" height=\"${height}\" viewBox=\"0 0 ${width} ${height}\" "
     "shape-rendering=\"crispEdges\">\n"
     "${rects}"
     "</svg>\n")
