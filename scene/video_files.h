// Which file names are video files, and the colour rules every video read or written here keeps.
//
// Colour: YUV is turned into RGB by the stream's own tags (matrix and range); an untagged stream
// is taken as BT.709 from 720 lines up and BT.601 below, limited range unless its pixel format is
// a full-range one, as players take it. Everything written in YUV (ProRes, VP9, H.264) is BT.709,
// limited range (16-235 luma, 16-240 chroma at 8 bits), tagged so in the stream. FFV1 stores the
// RGBA levels themselves.
#pragma once

#include <string>

namespace vorlen::scene {

// .mp4 .m4v .mov .mkv .webm .avi .mxf (any letter case).
bool isVideoPath(const std::string& path);

}  // namespace vorlen::scene
