# Writes OUTPUT: a C++ source holding every file of PAGE_DIR as bytes, found by pageFile().
file(GLOB files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT files)
set(body "")
set(table "")
set(index 0)
foreach(name ${files})
  file(READ ${PAGE_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND body "const unsigned char file${index}[] = {${bytes}};\n")
  string(APPEND table "        {\"/${name}\", {\"${type}\", {reinterpret_cast<const char*>(file${index}), ${size}}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Made by designer/embed_page.cmake from designer/page/: do not edit.
#include <map>
#include \"designer/page_files.h\"

namespace vorlen::designer {
namespace {
${body}}  // namespace

const PageFile* pageFile(const std::string& path) {
    static const std::map<std::string, PageFile> files = {
${table}    };
    const auto it = files.find(path == \"/\" ? std::string(\"/index.html\") : path);
    return it == files.end() ? nullptr : &it->second;
}

}  // namespace vorlen::designer
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
