# Turns the viewer's files into a C++ source with findWebResource(); run with cmake -P.
# Inputs: MANIFEST (lines "name|content type|file,file,..."), SOURCE_DIR, OUTPUT, MAX_BYTES.
file(STRINGS "${MANIFEST}" entries)
set(tables "")
set(lookups "")
set(index 0)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 type)
  list(GET fields 2 files)
  string(REPLACE "," ";" files "${files}")
  # Several files make one resource. Scripts lose their indentation
  # (none of them has a text literal that spans lines), which keeps each under one response.
  set(hex "")
  foreach(f IN LISTS files)
    if(f MATCHES "\\.js$")
      file(READ "${SOURCE_DIR}/${f}" text)
      string(REGEX REPLACE "\n[ ]+" "\n" text "${text}")
      file(WRITE "${OUTPUT}.part" "${text}")
      file(READ "${OUTPUT}.part" part HEX)
      file(REMOVE "${OUTPUT}.part")
    else()
      file(READ "${SOURCE_DIR}/${f}" part HEX)
    endif()
    string(APPEND hex "${part}")
    # Text files are joined by a line break; binary ones (the cursor image) stay byte for byte.
    if(f MATCHES "\\.(js|html)$")
      string(APPEND hex "0a")
    endif()
  endforeach()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size GREATER MAX_BYTES)
    message(FATAL_ERROR "web resource ${name} is ${size} bytes; one response holds at most ${MAX_BYTES}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND tables "// ${name}: ${files}\nconst unsigned char kResource${index}[${size}] = {\n    ${bytes}\n};\n\n")
  string(APPEND lookups "    if (name == \"${name}\") {\n        return WebResource{bytesOf(kResource${index}), \"${type}\"};\n    }\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from web/www by web/resources/EmbedWebResources.cmake; do not edit.
#include \"web/resources/WebResources.h\"

namespace zv {

namespace {

template <std::size_t N>
std::string_view bytesOf(const unsigned char (&data)[N]) {
    return std::string_view(reinterpret_cast<const char*>(data), N);
}

${tables}} // namespace

std::optional<WebResource> findWebResource(std::string_view name) {
${lookups}    return std::nullopt;
}

} // namespace zv
")
# Rewritten only when it changes, so an unchanged page does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
