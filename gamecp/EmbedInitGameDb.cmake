# Builds the game database creation script from InitGameDb.sql and colors.tsv, and the C++ source that
# carries it. Run with cmake -P and the variables TEMPLATE, COLORS, OUTPUT_SQL and OUTPUT_CPP.
#
# The script keeps one statement per line with CRLF line ends. Only whole-string operations are used on the
# texts (no CMake lists), so semicolons and brackets in the SQL pass through untouched.

foreach(var TEMPLATE COLORS OUTPUT_SQL OUTPUT_CPP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedInitGameDb: ${var} is not set")
  endif()
endforeach()

# --- Colour rows ------------------------------------------------------------------------------------------
file(READ "${COLORS}" colors)
string(REPLACE "\r" "" colors "${colors}")
if(colors MATCHES "[][;\\\\'\"]")
  message(FATAL_ERROR "${COLORS}: unexpected character (one of ; [ ] \\ ' \")")
endif()
if(NOT colors MATCHES "^id\tname\trgb\tsource\tvalue\n")
  message(FATAL_ERROR "${COLORS}: the header line must be: id name rgb source value (tab-separated)")
endif()
# Not REGEX REPLACE with "^": CMake anchors it afresh after every match.
string(FIND "${colors}" "\n" header_end)
math(EXPR header_end "${header_end} + 1")
string(SUBSTRING "${colors}" ${header_end} -1 colors)
string(REGEX REPLACE "\n+$" "" colors "${colors}")
# Safe as a list now: no semicolons or brackets in the text.
string(REPLACE "\n" ";" color_lines "${colors}")

set(hex "[0-9A-F][0-9A-F]")
set(color_rows "")
set(count 0)
set(last_id 0)
foreach(line IN LISTS color_lines)
  if(NOT line MATCHES "^([1-9][0-9]*)\t([a-z0-9 *]+)\t#(${hex})(${hex})(${hex})\t[a-z0-9]+\t([0-9]+)$")
    message(FATAL_ERROR "${COLORS}: malformed row: ${line}")
  endif()
  set(id ${CMAKE_MATCH_1})
  set(name "${CMAKE_MATCH_2}")
  math(EXPR value "0x${CMAKE_MATCH_3} + 256 * 0x${CMAKE_MATCH_4} + 65536 * 0x${CMAKE_MATCH_5}")
  if(NOT value EQUAL CMAKE_MATCH_6)
    message(FATAL_ERROR "${COLORS}: value ${CMAKE_MATCH_6} of \"${name}\" does not match its #RRGGBB")
  endif()
  if(NOT id GREATER last_id)
    message(FATAL_ERROR "${COLORS}: ids must ascend (${id} after ${last_id})")
  endif()
  set(last_id ${id})
  string(APPEND color_rows "INSERT INTO color VALUES(${id},'${name}',${value});\n")
  math(EXPR count "${count} + 1")
endforeach()
if(NOT count EQUAL 593 OR NOT last_id EQUAL 599)
  message(FATAL_ERROR "${COLORS}: expected 593 rows up to id 599, found ${count} up to id ${last_id}")
endif()

# --- The script -------------------------------------------------------------------------------------------
file(READ "${TEMPLATE}" script)
string(REPLACE "\r" "" script "${script}")
string(FIND "${script}" "\n@COLOR_ROWS@\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE}: the line @COLOR_ROWS@ is missing")
endif()
string(REPLACE "@COLOR_ROWS@\n" "${color_rows}" script "${script}")
string(REGEX REPLACE "\n+$" "\n" script "${script}")
string(REPLACE "\n" "\r\n" script_crlf "${script}")
file(WRITE "${OUTPUT_SQL}.tmp" "${script_crlf}")
file(COPY_FILE "${OUTPUT_SQL}.tmp" "${OUTPUT_SQL}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_SQL}.tmp")

# --- C++ source: one string literal per line --------------------------------------------------------------
set(literal "${script}")
string(REPLACE "\\" "\\\\" literal "${literal}")
string(REPLACE "\"" "\\\"" literal "${literal}")
string(REPLACE "\t" "\\t" literal "${literal}")
string(REGEX REPLACE "\n$" "" literal "${literal}")
string(REPLACE "\n" "\\r\\n\"\n    \"" literal "${literal}")
file(WRITE "${OUTPUT_CPP}.tmp"
  "// Generated from InitGameDb.sql and colors.tsv by EmbedInitGameDb.cmake; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace tolvane::detail {\n\n"
  "extern const char kInitGameDbText[];\n"
  "extern const std::size_t kInitGameDbSize;\n\n"
  "const char kInitGameDbText[] =\n"
  "    \"${literal}\\r\\n\";\n"
  "const std::size_t kInitGameDbSize = sizeof(kInitGameDbText) - 1;\n\n"
  "} // namespace tolvane::detail\n")
file(COPY_FILE "${OUTPUT_CPP}.tmp" "${OUTPUT_CPP}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_CPP}.tmp")
