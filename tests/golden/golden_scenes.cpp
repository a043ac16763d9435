#include "golden/golden_scenes.h"

#include <algorithm>
#include <cmath>

#include "frame_data/param_ids.h"

namespace vorlen::golden {
namespace {

using namespace vorlen::host;

constexpr int32_t kSpriteLayer = 2;

void popup(Host& host, int32_t id, double choice) { setValue(host, id, choice); }

// Shape popup values (choice numbers as the host shows them).
enum : int { kCircle = 1, kSoftCircle, kTriangle, kSquare, kLine, kCurveLine, kArrow, kCurvedArrow, kLayer };
enum : int { kNormal = 1, kAdd, kScreen, kMultiply, kOverlay, kSoftLight, kHardLight, kColorBurn };

// A sprite with a colour ramp and a round alpha mask, so sampling and averaging show.
Image spriteImage() {
    Image image = makeImage(24, 16);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const float dx = (x - 11.5f) / 12.0f, dy = (y - 7.5f) / 8.0f;
            const float inside = dx * dx + dy * dy < 1.0f ? 1.0f : 0.0f;
            image.at(x, y) = {x / 23.0f, 0.3f, 1.0f - y / 15.0f, inside};
        }
    return image;
}

void colourful(Host& host) {
    popup(host, ParamId_ColorMode, 4);  // "Random from Over Life": the default gradient's colours
    setValue(host, ParamId_HueVariation, 60);
    setValue(host, ParamId_Opacity, 90);
}

}  // namespace

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> list{
        {"circle_normal_8", 8, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kCircle);
             colourful(h);
         }},
        {"soft_circle_add_16", 16, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kSoftCircle);
             popup(h, ParamId_TransferMode, kAdd);
             setValue(h, ParamId_Size, 9);
         }},
        {"triangle_screen_32", 32, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kTriangle);
             popup(h, ParamId_TransferMode, kScreen);
             setValue(h, ParamId_RotationVarZ, 180);
             setValue(h, ParamId_RotationVarX, 60);
             colourful(h);
         }},
        {"square_multiply_8", 8, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kSquare);
             popup(h, ParamId_TransferMode, kMultiply);
             setValue(h, ParamId_RotationVarZ, 45);
             colourful(h);
         }},
        {"line_overlay_16", 16, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kLine);
             popup(h, ParamId_TransferMode, kOverlay);
             setValue(h, ParamId_RoundCap, 1);
             setValue(h, ParamId_AutoOrient, 1);
             setValue(h, ParamId_Size, 10);
             colourful(h);
         }},
        {"curve_line_soft_light_8", 8, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kCurveLine);
             popup(h, ParamId_TransferMode, kSoftLight);
             setValue(h, ParamId_AutoOrient, 1);
             setValue(h, ParamId_Gravity, 120);
             setValue(h, ParamId_Size, 20);
             colourful(h);
         }},
        {"arrow_hard_light_32", 32, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kArrow);
             popup(h, ParamId_TransferMode, kHardLight);
             setValue(h, ParamId_AutoOrient, 1);
             setValue(h, ParamId_Size, 14);
             colourful(h);
         }},
        {"curved_arrow_color_burn_16", 16, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kCurvedArrow);
             popup(h, ParamId_TransferMode, kColorBurn);
             setValue(h, ParamId_AutoOrient, 1);
             setValue(h, ParamId_Gravity, 120);
             setValue(h, ParamId_Size, 24);
             colourful(h);
         }},
        {"layer_sprites_8", 8, 30,
         [](Host& h) {
             Layer sprite = stillLayer(kSpriteLayer, "Sprite", spriteImage());
             composition(h).layers.push_back(sprite);
             popup(h, ParamId_Shape, kLayer);
             setValue(h, ParamId_CustomLayer, kSpriteLayer);
             setValue(h, ParamId_Size, 8);
             setValue(h, ParamId_RotationVarZ, 30);
         }},
        {"motion_blur_32", 32, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kCircle);
             setValue(h, ParamId_MotionBlur, 1);
             setValue(h, ParamId_ShutterAngle, 360);
             setValue(h, ParamId_Speed, 900);  // 30 pixels per frame: 15 samples
             setValue(h, ParamId_Life, 0.5);
             setValue(h, ParamId_BirthRate, 60);
             colourful(h);
         }},
        {"depth_of_field_16", 16, 30,
         [](Host& h) {
             popup(h, ParamId_Shape, kSquare);
             setValue(h, ParamId_DepthOfField, 1);
             setValue(h, ParamId_WindZ, 300);  // particles drift away from the camera, out of focus
             Camera camera = twoNodeCamera({60, 45, -300}, {60, 45, 0}, 300);
             camera.depthOfField = constantTrack(1);
             camera.focusDistance = constantTrack(300);
             camera.aperture = constantTrack(25);
             composition(h).camera = camera;
             colourful(h);
         }},
        {"layer_sprites_depth_of_field_32", 32, 30,
         [](Host& h) {
             composition(h).layers.push_back(stillLayer(kSpriteLayer, "Sprite", spriteImage()));
             popup(h, ParamId_Shape, kLayer);
             setValue(h, ParamId_CustomLayer, kSpriteLayer);
             setValue(h, ParamId_Size, 10);
             setValue(h, ParamId_DepthOfField, 1);
             setValue(h, ParamId_WindZ, 300);
             Camera camera = twoNodeCamera({60, 45, -300}, {60, 45, 0}, 300);
             camera.depthOfField = constantTrack(1);
             camera.focusDistance = constantTrack(300);
             camera.aperture = constantTrack(25);
             composition(h).camera = camera;
         }},
    };
    return list;
}

void setUp(Host& host, const Scene& scene) {
    Composition& comp = composition(host);
    comp.width = kWidth, comp.height = kHeight;
    comp.layers.push_back(solidLayer(1, "Emitter", kWidth, kHeight, {1, 1, 1, 1}));
    comp.effectLayerId = 1;
    setValue(host, ParamId_EmitterLayer, 1);
    setValue(host, ParamId_BirthRate, 25);
    setValue(host, ParamId_Life, 3);
    setValue(host, ParamId_Speed, 30);
    setValue(host, ParamId_Size, 5);
    scene.setup(host);
}

float tolerance(int32_t depth) { return depth == 8 ? 2.0f / 255.0f : depth == 16 ? 2.0f / 32768.0f : 1e-4f; }

Difference compareImages(const Image& a, const Image& b, float tolerance) {
    Difference d;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) {
            const Rgba& p = a.at(x, y);
            const Rgba& q = b.at(x, y);
            const float e = std::max(
                {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
            if (!(e <= tolerance)) ++d.failing;
            if (!(e <= d.worst)) d = {d.failing, e, x, y};
        }
    return d;
}

}  // namespace vorlen::golden
