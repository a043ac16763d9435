/*
 * Works out how one live particle looks at its current age, from the effect parameters, the
 * particle's hash and the life curves. The hash picks fixed random streams, so a particle keeps
 * its random choices from frame to frame. Colour is chosen first and its hue turned afterwards.
 * Size and rotation must be final before the trail is built, because a straight trail uses both
 * and a path trail takes the size as its length.
 */
#include "renderlist/appearance.h"

#include <algorithm>
#include <cmath>

#include "gradient/evaluation.h"
#include "sim/random_streams.h"

namespace vorlen {
namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// The colour of a particle before hue variation, by "Color Mode".
void baseColour(const EffectParams& p, const StyleInputs& in, float lifeFraction, float& r, float& g,
                float& b) {
    // Each case has to set all three channels, since the caller passes them in uninitialised.
    switch (p.colorMode) {
        case 2:  // From Emitter
            r = in.emitterR, g = in.emitterG, b = in.emitterB;
            return;
        case 3:  // Over Life
            evalGradient(p.colorGradient, lifeFraction, r, g, b);
            return;
        case 4:  // Random from Over Life: fixed for the particle's whole life
            evalGradient(p.colorGradient, streamUnit(in.hash, kStreamGradientPosition), r, g, b);
            return;
        default: {  // Solid: the first slot, whatever its position
            // With no usable stop the colour falls back to white.
            if (usableStopCount(p.colorGradient) == 0) {
                r = g = b = 1.0f;
                return;
            }
            const GradientStop& s = p.colorGradient.stops[0];
            r = s.red, g = s.green, b = s.blue;
            return;
        }
    }
}

// Turns the hue by up to +-360 * amount degrees, keeping value and saturation (grey stays grey).
void shiftHue(uint32_t rawShift, float amount, float& r, float& g, float& b) {
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float d = mx - mn;
    // Near-black colours get saturation 0, which avoids dividing by a maximum of zero; the result
    // is then a grey of value mx.
    const float s = mx > 0.001f ? d / mx : 0.0f;
    float h = 0.0f;
    if (d >= 0.001f) {
        // Adding 6 keeps the remainder positive when red leads and blue exceeds green: (g - b) / d
        // = -0.5 becomes 5.5, a hue of 330 degrees.
        if (mx == r)
            h = std::fmod((g - b) / d + 6.0f, 6.0f) * 60.0f;
        else if (mx == g)
            h = (b - r) / d * 60.0f + 120.0f;
        else
            h = (r - g) / d * 60.0f + 240.0f;
    }
    // The extra 360 keeps the fmod argument from going negative for amounts up to 1. With a scaled
    // raw value of 540, amount 0.5 and hue 30, the sum is 90 + 30 + 360 = 480, which wraps to 120.
    const float shifted =
        std::fmod((static_cast<float>(rawShift) * kHueScale - 360.0f) * amount + h + 360.0f, 360.0f);

    // Back from hue to RGB: c is the spread between the largest and smallest channel, x the middle
    // channel, and base lifts all three to the old value. Orange (1, 0.5, 0) turned to hue 120
    // gives h6 = 2 and x = 0, so (0, 1, 0).
    const float c = s * mx;
    const float h6 = std::fmod(shifted / 60.0f, 6.0f);
    const float x = c * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
    const float base = mx - c;
    float rr, gg, bb;
    if (h6 < 1.0f)
        rr = c, gg = x, bb = 0.0f;
    else if (h6 < 2.0f)
        rr = x, gg = c, bb = 0.0f;
    else if (h6 < 3.0f)
        rr = 0.0f, gg = c, bb = x;
    else if (h6 < 4.0f)
        rr = 0.0f, gg = x, bb = c;
    else if (h6 < 5.0f)
        rr = x, gg = 0.0f, bb = c;
    else
        rr = c, gg = 0.0f, bb = x;
    r = rr + base, g = gg + base, b = bb + base;
}

Point3 minus(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float length(Point3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// A straight segment of the given length from the head, pointing away from rotationZ.
std::vector<Point3> straightTrail(Point3 head, float rotationZDeg, float length) {
    const float theta = rotationZDeg * kDegToRad;
    return {head, {head.x - std::cos(theta) * length, head.y - std::sin(theta) * length, head.z}};
}

// Walks the step history backwards from the head until the trail is `length` long. When the
// path is shorter (a young particle), the oldest end runs straight on so the length holds.
std::vector<Point3> trailAlongPath(Point3 head, const std::vector<TrailStep>& steps, float length) {
    // The head stays the first point; later points lead towards the tail.
    std::vector<Point3> points{head};
    Point3 cur = head;
    float left = length;
    for (auto it = steps.rbegin(); it != steps.rend() && left > 0.0f; ++it) {
        // One step's whole displacement is turbulence plus velocity.
        const Point3 d{it->turbX + it->velX, it->turbY + it->velY, it->turbZ + it->velZ};
        // The qualified name is needed because the parameter hides the function.
        const float n = vorlen::length(d);
        // A step without movement has no direction and would only add a duplicate point.
        if (n < 0.0001f) continue;
        // The last step is cut to fit: with 3 left and a step of 4, k is 0.75.
        if (left < n) {
            const float k = left / n;
            cur = {cur.x - d.x * k, cur.y - d.y * k, cur.z - d.z * k};
            points.push_back(cur);
            left = 0.0f;
        } else {
            cur = minus(cur, d);
            points.push_back(cur);
            left -= n;
        }
    }
    // Length 10 over steps of 3 and 4 leaves 3 to add along the last segment. If no step moved,
    // only the head is returned and styleParticle draws a straight trail.
    if (left > 0.001f && points.size() >= 2) {
        const Point3 last = points.back();
        const Point3 e = minus(last, points[points.size() - 2]);
        const float n = vorlen::length(e);
        if (n > 0.0001f)
            points.push_back({last.x + e.x / n * left, last.y + e.y / n * left, last.z + e.z / n * left});
    }
    return points;
}

}  // namespace

void styleParticle(const EffectParams& p, const StyleInputs& in, SimParticle& particle) {
    const uint32_t g = in.hash;
    // The argument order matters: a zero life at age zero gives NaN, and std::min then returns its
    // first argument, 1.
    const float lifeFraction = std::min(1.0f, in.age / in.life);

    // Modulation scales around 1 and stops at 0: m = 0.5 with modOpacity 1 doubles the opacity,
    // with -1 it hides the particle.
    const float opacityFactor = std::max(0.0f, 1.0f + 2.0f * in.m * p.modOpacity);
    const float opacity = evalLifeCurve(p.opacityOverLife, lifeFraction) * opacityFactor *
                          (1.0f - streamUnit(g, kStreamOpacity) * p.opacityVariation) * p.opacity;
    particle.opacity = std::clamp(opacity, 0.0f, 1.0f);

    particle.size = std::max(0.5f, evalLifeCurve(p.scaleOverLife, lifeFraction) * in.baseSize);

    float r, gr, b;
    baseColour(p, in, lifeFraction, r, gr, b);
    if (p.hueVariation > 0.001f) shiftHue(streamRaw(g, kStreamHue), p.hueVariation, r, gr, b);
    particle.red = r, particle.green = gr, particle.blue = b;

    // The floor at 0 lets modulation stop the spin but not reverse it.
    const float spinFactor = std::max(0.0f, 1.0f + 2.0f * in.m * p.modSpin);
    particle.rotationX = signedVariation(streamUnit(g, kStreamRotationX)) * p.rotationVarX + p.rotationX +
                         in.age * p.spinX * spinFactor;
    particle.rotationY = signedVariation(streamUnit(g, kStreamRotationY)) * p.rotationVarY + p.rotationY +
                         in.age * p.spinY * spinFactor;
    particle.rotationZ = signedVariation(streamUnit(g, kStreamRotationZ)) * p.rotationVarZ + p.rotationZ +
                         in.age * p.spinZ * spinFactor;
    // Auto-orient replaces the Z angle, spin included. A particle slower than 0.01 in the plane
    // keeps its computed angle, as its heading would be unstable.
    if (p.autoOrient) {
        const float vx = particle.velocityX, vy = particle.velocityY;
        if (vx * vx + vy * vy > 0.0001f) particle.rotationZ = std::atan2(vy, vx) * kRadToDeg;
    }

    particle.random = streamUnit(g, kStreamStoredRandom);

    // Other shapes leave with an empty trail, even if the particle object held one before.
    particle.trail.clear();
    if (p.shape == ShapeCode_CurveLine || p.shape == ShapeCode_CurvedArrow) {
        const Point3 head{particle.x, particle.y, particle.z};
        if (p.autoOrient && in.steps && !in.steps->empty())
            particle.trail = trailAlongPath(head, *in.steps, particle.size);
        // Covers both a path that was not tried and one where nothing moved, so curve shapes end
        // up with at least two points.
        if (particle.trail.size() < 2)
            particle.trail = straightTrail(head, particle.rotationZ, particle.size);
    }
}

}  // namespace vorlen
