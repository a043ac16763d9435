// Particle data of one rendered frame, as the module handed it over during that render,
// written as CSV or binary PLY. Floats are written with 9 significant digits, which read
// back as the same single-precision value.
#pragma once

#include <string>
#include <vector>

#include "pipeline/frame_capture.h"

namespace vorlen::scene {

// A draw item with its own copy of the trail (the module's pointer lives only during the callback).
struct DrawItemRecord {
    VorlenCapturedDrawItem item;
    std::vector<float> trailXY;
};

struct FrameCaptureData {
    std::vector<VorlenCapturedParticle> particles;
    std::vector<DrawItemRecord> drawItems;
};

// Fills the capture's callbacks so that a render stores into data.
VorlenFrameCapture captureInto(FrameCaptureData& data);

std::string particlesCsv(const std::vector<VorlenCapturedParticle>& particles);
std::string particlesPly(const std::vector<VorlenCapturedParticle>& particles, int frame);
std::string drawItemsCsv(const std::vector<DrawItemRecord>& items);

// .csv or .ply by the path's extension; throws InputError for another one.
void checkParticleFormat(const std::string& path);
// The particle file's bytes for `path`: CSV or PLY by its extension.
std::string particlesFile(const std::string& path, const std::vector<VorlenCapturedParticle>& particles,
                          int frame);
// Whether a particle (.csv, .ply) or draw-list (.csv) file on disk is whole: a PLY file holds
// the records its header announces, a CSV file opens with its header and ends a row.
bool dataFileIsWhole(const std::string& path);

void writeParticles(const std::string& path, const std::vector<VorlenCapturedParticle>& particles, int frame);
void writeDrawItems(const std::string& path, const std::vector<DrawItemRecord>& items);

}  // namespace vorlen::scene
