#include "sim/integration.h"

#include <algorithm>
#include <cmath>

namespace vorlen {
namespace {

// min(trunc(age / h) + 1, 500), safe for any age.
int32_t stepCount(float age, float h) {
    const float frames = age / h;
    if (!(frames >= 0.0f)) return 1;
    if (frames >= static_cast<float>(kMaxSteps)) return kMaxSteps;
    return std::min(static_cast<int32_t>(frames) + 1, kMaxSteps);
}

// A birth time's whole seconds modulo 2^32 (the field's lattice hash wraps there) and the rest.
struct SplitTime {
    uint32_t whole = 0;
    double rest = 0.0;
};

SplitTime splitTime(double seconds) {
    const double whole = std::floor(seconds);
    if (!std::isfinite(whole)) return {0, seconds};
    double wrapped = std::fmod(whole, 4294967296.0);
    if (wrapped < 0.0) wrapped += 4294967296.0;
    return {static_cast<uint32_t>(static_cast<uint64_t>(wrapped)), seconds - whole};
}

// One particle's integration, a step at a time.
struct Stepper {
    const EmittedParticle& e;
    const EffectParams& p;
    float T, h, physics, gx, gy;
    bool resisting;
    int32_t n, k = 0;
    Vec3 pos, v, q{0.0f, 0.0f, 0.0f};
    float t;
    float dt = 0.0f;
    float lastStart = 0.0f;
    WholeSteps* whole = nullptr;  // when set: the state after the last whole step, kept up to date
    WholeSteps* noted = nullptr;  // when set: the whole steps noted just before this step, which
                                  // keep the field this step reads
    bool knowsField = false;      // the field at the current state is `field`, recalled
    Vec3 field{0.0f, 0.0f, 0.0f};
    SplitTime birth;  // on a long timeline: the birth time, split for the field

    // Step times run on the frame's clock where float time is exact; on a long timeline they run
    // from the particle's birth (t = 0) to its age, and the field reads the time they stand for.
    Stepper(const EmittedParticle& particle, const EffectParams& params)
        : e(particle),
          p(params),
          T(params.longTimeline ? particle.age : clampedSimTime(params)),
          h(1.0f / (params.frameRate > 1.0f ? params.frameRate : 1.0f)),
          physics(particle.physicsFactor),
          gx(std::sin(params.gravityDirection) * params.gravity),
          gy(std::cos(params.gravityDirection) * params.gravity * particle.physicsFactor),
          resisting(params.airResistance > 0.001f),
          n(stepCount(particle.age, h)),
          pos(particle.position),
          v(particle.velocity),
          t(params.longTimeline ? 0.0f : static_cast<float>(particle.birthTime)),
          birth(params.longTimeline ? splitTime(particle.birthTime) : SplitTime{}) {}

    // The simulation time of the step time t, where the turbulence field is read: on a long
    // timeline the birth's whole seconds apart, so the field's time stays as exact as t.
    FieldTime fieldTime() const {
        if (!p.longTimeline) return {t, 0};
        return {static_cast<float>(birth.rest + static_cast<double>(t)), birth.whole};
    }

    // Continues from `from` when this frame's integration passes through it: its count is within
    // the frame's step count and its steps are all whole at this frame's time. Step times only grow,
    // so T - t only shrinks: when the last of them was whole, so were the others.
    void resumeFrom(const WholeSteps* from) {
        if (!from || from->count <= 0 || from->count > n || !(std::min(T - from->lastStart, h) == h)) return;
        pos = from->position;
        v = from->velocity;
        q = from->turbulence;
        t = from->time;
        lastStart = from->lastStart;
        k = from->count;
        knowsField = from->knowsNextField;
        field = from->nextField;
    }

    void noteWholeSteps() {
        if (whole) *whole = WholeSteps{pos, v, q, t, lastStart, k, knowsField, field};
    }

    // True when another step runs; its length is then in dt.
    bool next() {
        if (k >= n) return false;
        dt = std::min(T - t, h);
        // Steps are whole up to the first short one; the state before it is the one to remember.
        if (whole && !(dt == h)) {
            noteWholeSteps();
            noted = whole;
            whole = nullptr;
        }
        if (!(dt > 0.0f)) {
            k = n;
            return false;
        }
        return true;
    }

    // The field this step reads: its position and time alone decide it, so one recalled with the
    // state is the one evaluating it would give.
    Vec3 fieldHere(const TurbulenceField& f) const {
        return knowsField ? field : turbulenceAt(f, pos.x, pos.y, fieldTime());
    }

    void step(const Vec3& turb, std::vector<TrailStep>* steps) {
        knowsField = false;
        if (noted) {
            noted->nextField = turb;
            noted->knowsNextField = true;
            noted = nullptr;
        }
        q = {turb.x * e.turbulenceFactor, turb.y * e.turbulenceFactor, turb.z * e.turbulenceFactor};
        // Velocity before position (semi-implicit Euler); turbulence moves the particle for this
        // step only and never accumulates into its velocity.
        v.x = v.x + (gx + p.windX) * physics * dt;
        v.y = (v.y - gy * dt) + physics * p.windY * dt;
        v.z = v.z + physics * p.windZ * dt;
        if (resisting) {
            const float drag = 1.0f / (p.airResistance * 5.0f * dt + 1.0f);
            v = {v.x * drag, v.y * drag, v.z * drag};
        }
        pos.x = pos.x + (q.x + v.x) * dt;
        pos.y = pos.y + (q.y + v.y) * dt;
        pos.z = pos.z + (q.z + v.z) * dt;
        if (steps) steps->push_back({q.x * dt, q.y * dt, q.z * dt, v.x * dt, v.y * dt, v.z * dt});
        lastStart = t;
        t = t + dt;
        ++k;
    }

    IntegratedState finish() {
        noteWholeSteps();
        return {pos, v, q};
    }
    IntegratedState state() const { return {pos, v, q}; }
};

// Starts a stepper for a resumable particle: from its remembered state when this frame passes
// through it, and noting the whole steps it reaches.
void startResumable(Stepper& s, Resumable& r) {
    r.reached = WholeSteps{};
    s.whole = &r.reached;
    s.resumeFrom(r.from);
}

}  // namespace

IntegratedState integrateParticle(const EmittedParticle& e, const EffectParams& p,
                                  std::vector<TrailStep>* steps) {
    const TurbulenceField field = turbulenceField(p);
    Stepper s(e, p);
    while (s.next()) s.step(turbulenceAt(field, s.pos.x, s.pos.y, s.fieldTime()), steps);
    return s.state();
}

void integrateParticlePair(const EmittedParticle& e0, const EmittedParticle& e1, const EffectParams& p,
                           IntegratedState& s0, IntegratedState& s1) {
    Resumable r0{&e0, nullptr, {}, {}}, r1{&e1, nullptr, {}, {}};
    integrateResumablePair(r0, r1, p);
    s0 = r0.state;
    s1 = r1.state;
}

void integrateResumable(Resumable& r, const EffectParams& p) {
    const TurbulenceField field = turbulenceField(p);
    Stepper s(*r.particle, p);
    startResumable(s, r);
    while (s.next()) s.step(s.fieldHere(field), nullptr);
    r.state = s.finish();
}

void integrateResumablePair(Resumable& r0, Resumable& r1, const EffectParams& p) {
    const TurbulenceField field = turbulenceField(p);
    Stepper a(*r0.particle, p), b(*r1.particle, p);
    startResumable(a, r0);
    startResumable(b, r1);
    bool moreA = a.next(), moreB = b.next();
    while (moreA && moreB) {
        // A recalled field costs nothing: that one steps alone, so the evaluations still pair up.
        if (a.knowsField) {
            a.step(a.field, nullptr);
            moreA = a.next();
            continue;
        }
        if (b.knowsField) {
            b.step(b.field, nullptr);
            moreB = b.next();
            continue;
        }
        const float xs[2] = {a.pos.x, b.pos.x}, ys[2] = {a.pos.y, b.pos.y};
        const FieldTime ts[2] = {a.fieldTime(), b.fieldTime()};
        Vec3 turb[2];
        turbulencePairAt(field, xs, ys, ts, turb);
        a.step(turb[0], nullptr);
        b.step(turb[1], nullptr);
        moreA = a.next();
        moreB = b.next();
    }
    for (; moreA; moreA = a.next()) a.step(a.fieldHere(field), nullptr);
    for (; moreB; moreB = b.next()) b.step(b.fieldHere(field), nullptr);
    r0.state = a.finish();
    r1.state = b.finish();
}

}  // namespace vorlen
