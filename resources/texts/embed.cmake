# Turns the text tables into one C++ source, each table a raw string, so the
# texts are compiled into the program. Run as a script:
#   cmake -DOUTPUT=<file.cpp> -DTABLES=<en;ko;ja;zh files in language order> -P embed.cmake
set(delimiter "qlmtexts")
set(body "")
set(cases "")
set(index 0)
foreach(table ${TABLES})
  file(READ ${table} content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${table} contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND body "constexpr char kTable${index}[] = R\"${delimiter}(${content})${delimiter}\";\n")
  string(APPEND cases "    case ${index}: return {kTable${index}, sizeof kTable${index} - 1};\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUTPUT}.tmp
"// Made by resources/texts/embed.cmake from resources/texts/*.txt; do not edit.
#include \"core/Texts.h\"

namespace qlm::core {
namespace {
${body}}  // namespace

std::string_view TextResource(int language) {
  switch (language) {
${cases}    default: return {};
  }
}

}  // namespace qlm::core
")
# Only a changed source makes the library build again.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
