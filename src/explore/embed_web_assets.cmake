# Writes OUTPUT, a C++ file that holds the files FILES (a ;-list of paths) as byte arrays and lists
# them by name for webAssets(). Run with cmake -P at build time, so that an edited page is rebuilt.
set(body "")
set(table "")
set(index 0)
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char asset${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(asset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
"// Generated from src/explore/web by embed_web_assets.cmake; do not edit.\n#include \"web_assets.hpp\"\n\nnamespace flowchamber::explore {\n\nnamespace {\n${body}\nconstexpr WebAsset assets[] = {\n${table}};\n} // namespace\n\nstd::span<const WebAsset> webAssets() { return assets; }\n\n} // namespace flowchamber::explore\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
