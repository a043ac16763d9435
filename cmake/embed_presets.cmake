# Writes OUTPUT, a C++ source holding every presets/*.json file's text, so that the scene
# library (and so the command and the frei0r plug-in) carries the shipped presets with it.
# Run as: cmake -DPRESET_DIR=... -DOUTPUT=... -P embed_presets.cmake
file(GLOB files "${PRESET_DIR}/*.json")
list(SORT files)
set(body "")
foreach(file ${files})
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" text)
  string(FIND "${text}" ")vorlen_preset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the embedding's closing delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"vorlen_preset(${text})vorlen_preset\"},\n")
endforeach()
set(source "// Generated from presets/*.json at build time; do not edit.
#include \"scene/presets.h\"

namespace vorlen::scene {

const std::vector<EmbeddedPreset>& shippedPresetFiles() {
    static const std::vector<EmbeddedPreset> files = {
${body}    };
    return files;
}

}  // namespace vorlen::scene
")
# Rewritten only when it changes, so an unchanged preset set does not rebuild the library.
set(existing "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL source)
  file(WRITE "${OUTPUT}" "${source}")
endif()
