// Arbitrary-data values, kept only through the module's PF_Cmd_ARBITRARY_CALLBACK
// answers as the real host keeps them: NEW, COPY, INTERP, COMPARE, PRINT,
// FLATTEN/UNFLATTEN and DISPOSE. Also saving and reopening the instance's values.
#include <algorithm>
#include <cstring>

#include "host/host_state.h"

namespace vorlen::host {
namespace {

void* refconOf(const Host& host, int32_t paramId) {
    const ParamDefinition* d = paramDefinition(host, paramId);
    return d ? d->def.u.arb_d.refconPV : nullptr;
}

// Starts every request to the module. Callers then fill only the fields of their own variant and
// must not reset the union, or the refcon stored through new_func_params is lost.
PF_ArbParamsExtra arbExtra(const Host& host, int32_t paramId, PF_FunctionSelector which) {
    PF_ArbParamsExtra extra{};
    extra.which_function = which;
    extra.id = paramId;
    extra.refconPV = refconOf(host, paramId);
    // Every variant starts with its refcon.
    extra.u.new_func_params.refconPV = extra.refconPV;
    return extra;
}

// The gate for reading and changing values by id: null for a parameter that is not arbitrary data
// or has no slot. The pointer leads into host.values and holds only until that vector is resized.
ParamValue* arbSlot(Host& host, int32_t paramId) {
    if (!isArbParam(host, paramId) || static_cast<size_t>(paramId) >= host.values.size()) return nullptr;
    return &host.values[static_cast<size_t>(paramId)];
}

// The caller owns the copy and must give it to disposeArb; src stays with its owner.
PF_Handle copyArb(Host& host, int32_t paramId, PF_Handle src) {
    PF_Handle dst = nullptr;
    PF_ArbParamsExtra extra = arbExtra(host, paramId, PF_Arbitrary_COPY_FUNC);
    extra.u.copy_func_params.src_arbH = src;
    extra.u.copy_func_params.dst_arbPH = &dst;
    // A module may create the handle and still report an error. The handle then goes back through
    // the module, so callers see either a good copy or null.
    if (callArbCallback(host, extra) != PF_Err_NONE && dst) {
        disposeArb(host, paramId, dst);
        dst = nullptr;
    }
    return dst;
}

// Makes a new handle for the caller to dispose, blended at t between left and right. arbCopyAt
// answers the ends itself with copies, so t is a fraction strictly between 0 and 1.
PF_Handle interpArb(Host& host, int32_t paramId, PF_Handle left, PF_Handle right, double t) {
    PF_Handle out = nullptr;
    PF_ArbParamsExtra extra = arbExtra(host, paramId, PF_Arbitrary_INTERP_FUNC);
    extra.u.interp_func_params.left_arbH = left;
    extra.u.interp_func_params.right_arbH = right;
    extra.u.interp_func_params.tF = t;
    extra.u.interp_func_params.interpPH = &out;
    if (callArbCallback(host, extra) != PF_Err_NONE && out) {
        disposeArb(host, paramId, out);
        out = nullptr;
    }
    return out;
}

// The handle alone decides the outcome: null tells the callers that the bytes gave no value. A
// handle that comes back is theirs to store or dispose.
PF_Handle unflattenArb(Host& host, int32_t paramId, const void* bytes, size_t size) {
    PF_Handle h = nullptr;
    PF_ArbParamsExtra extra = arbExtra(host, paramId, PF_Arbitrary_UNFLATTEN_FUNC);
    extra.u.unflatten_func_params.buf_sizeLu = static_cast<A_u_long>(size);
    extra.u.unflatten_func_params.flat_dataPV = bytes;
    extra.u.unflatten_func_params.arbPH = &h;
    callArbCallback(host, extra);
    return h;
}

// Asks for the size first and then has the module fill a buffer of exactly that size. An empty
// result stands for any failure as well as for a size of 0.
std::vector<uint8_t> flattenArb(Host& host, int32_t paramId, PF_Handle h) {
    A_u_long size = 0;
    PF_ArbParamsExtra sizeExtra = arbExtra(host, paramId, PF_Arbitrary_FLAT_SIZE_FUNC);
    sizeExtra.u.flat_size_func_params.arbH = h;
    sizeExtra.u.flat_size_func_params.flat_data_sizePLu = &size;
    // The limit is 16777216 bytes, checked before the buffer is allocated, so a wild size from the
    // module cannot ask for gigabytes.
    if (callArbCallback(host, sizeExtra) != PF_Err_NONE || size == 0 || size > (1u << 24)) return {};
    std::vector<uint8_t> bytes(size, 0);
    PF_ArbParamsExtra extra = arbExtra(host, paramId, PF_Arbitrary_FLATTEN_FUNC);
    extra.u.flatten_func_params.arbH = h;
    extra.u.flatten_func_params.buf_sizeLu = size;
    extra.u.flatten_func_params.flat_dataPV = bytes.data();
    if (callArbCallback(host, extra) != PF_Err_NONE) return {};
    return bytes;
}

// The keys own their handles, so each one is disposed before the list is emptied. The keyframed
// flag is left to the caller.
void clearArbKeys(Host& host, int32_t paramId, ParamValue& v) {
    for (const ArbKey& k : v.arbKeys) disposeArb(host, paramId, k.handle);
    v.arbKeys.clear();
}

// Inserts or replaces the key at `frame`, disposing a replaced handle.
void putArbKey(Host& host, int32_t paramId, ParamValue& v, ArbKey key) {
    // Keeps the keys sorted by frame with no frame twice, which the search and the division in
    // arbCopyAt rely on. With keys at 0 and 10, a key at 5 goes between them and another at 10
    // replaces the old one.
    auto it = std::lower_bound(v.arbKeys.begin(), v.arbKeys.end(), key.frame,
                               [](const ArbKey& k, double f) { return k.frame < f; });
    if (it != v.arbKeys.end() && it->frame == key.frame) {
        // Storing the same handle again must not dispose it, since the key goes on using it.
        if (it->handle != key.handle) disposeArb(host, paramId, it->handle);
        *it = key;
    } else {
        v.arbKeys.insert(it, key);
    }
}

}  // namespace

// Sends one request in a command context of its own. Parameters and output are null because
// everything travels in extra, and what the module writes to out is dropped.
PF_Err callArbCallback(Host& host, PF_ArbParamsExtra& extra) {
    CommandContext ctx;
    ctx.host = &host;
    PF_OutData out{};
    return callEffect(host, ctx, PF_Cmd_ARBITRARY_CALLBACK, out, nullptr, nullptr, &extra);
}

// Null is accepted, so callers such as compareArb can dispose without checking what they got.
void disposeArb(Host& host, int32_t paramId, PF_Handle h) {
    if (!h) return;
    PF_ArbParamsExtra extra = arbExtra(host, paramId, PF_Arbitrary_DISPOSE_FUNC);
    extra.u.dispose_func_params.arbH = h;
    callArbCallback(host, extra);
}

void disposeAllArbValues(Host& host) {
    for (int32_t id = 1; id < static_cast<int32_t>(host.values.size()); ++id)
        clearArbKeys(host, id, host.values[static_cast<size_t>(id)]);
}

// Returns a new handle the caller must dispose, or null without a value. With linear keys at 10
// and 20, frame 5 copies the first key, 15 interpolates at 0.5, and 20 or later copies the last.
PF_Handle arbCopyAt(Host& host, int32_t paramId, double frame) {
    ParamValue* v = arbSlot(host, paramId);
    if (!v || v->arbKeys.empty()) return nullptr;
    const std::vector<ArbKey>& keys = v->arbKeys;
    if (!v->keyframed || keys.size() == 1 || frame <= keys.front().frame)
        return copyArb(host, paramId, keys.front().handle);
    if (frame >= keys.back().frame) return copyArb(host, paramId, keys.back().handle);
    // The frame now lies strictly between the first and last key, so the first key after it exists
    // and has a neighbour on its left.
    auto right = std::upper_bound(keys.begin(), keys.end(), frame,
                                  [](double f, const ArbKey& k) { return f < k.frame; });
    const ArbKey& l = *(right - 1);
    const ArbKey& r = *right;
    // The left key's interp rules the whole span up to the next key. Landing exactly on a key
    // copies it without asking the module to interpolate.
    if (frame == l.frame || l.interp == Interp::Hold) return copyArb(host, paramId, l.handle);
    return interpArb(host, paramId, l.handle, r.handle, (frame - l.frame) / (r.frame - l.frame));
}

// Takes over h once the slot is found. Without asKey, h replaces all keys and the value becomes
// constant; with it, h joins the keys and the keyframed flag stays as it was.
void storeArbHandle(Host& host, int32_t paramId, double frame, PF_Handle h, bool asKey) {
    ParamValue* v = arbSlot(host, paramId);
    if (!v || !h) return;
    if (!asKey) {
        clearArbKeys(host, paramId, *v);
        // A constant is kept as one key. Its frame does not matter, because arbCopyAt returns the
        // first key whenever keyframed is false.
        v->arbKeys.push_back(ArbKey{0, h, Interp::Linear});
        v->keyframed = false;
        return;
    }
    putArbKey(host, paramId, *v, ArbKey{frame, h, Interp::Linear});
}

// The bytes are unflattened before the old value is touched, so bytes the module refuses leave the
// parameter as it was.
bool setArbValue(Host& host, int32_t paramId, const void* bytes, size_t size) {
    ParamValue* v = arbSlot(host, paramId);
    if (!v) return false;
    PF_Handle h = unflattenArb(host, paramId, bytes, size);
    if (!h) return false;
    storeArbHandle(host, paramId, 0, h, false);
    return true;
}

bool setArbKey(Host& host, int32_t paramId, double frame, const void* bytes, size_t size, Interp interp) {
    ParamValue* v = arbSlot(host, paramId);
    if (!v) return false;
    PF_Handle h = unflattenArb(host, paramId, bytes, size);
    if (!h) return false;
    // A constant's single key would otherwise survive as a real keyframe at 0. A first key set at
    // frame 30 must be the only one.
    if (!v->keyframed) clearArbKeys(host, paramId, *v);
    v->keyframed = true;
    putArbKey(host, paramId, *v, ArbKey{frame, h, interp});
    return true;
}

std::vector<uint8_t> arbBytesAt(Host& host, int32_t paramId, double frame) {
    PF_Handle h = arbCopyAt(host, paramId, frame);
    if (!h) return {};
    std::vector<uint8_t> bytes = flattenArb(host, paramId, h);
    disposeArb(host, paramId, h);
    return bytes;
}

std::string arbTextAt(Host& host, int32_t paramId, double frame) {
    PF_Handle h = arbCopyAt(host, paramId, frame);
    if (!h) return {};
    A_u_long size = 0;
    PF_ArbParamsExtra sizeExtra = arbExtra(host, paramId, PF_Arbitrary_PRINT_SIZE_FUNC);
    sizeExtra.u.print_size_func_params.arbH = h;
    sizeExtra.u.print_size_func_params.print_sizePLu = &size;
    std::string text;
    // Any failure, or a size of 1048576 or more, leaves the text empty; the copy is disposed below
    // either way.
    if (callArbCallback(host, sizeExtra) == PF_Err_NONE && size > 0 && size < (1u << 20)) {
        std::vector<char> buffer(size + 1, 0);  // one spare zero: the module may fill every byte
        PF_ArbParamsExtra extra = arbExtra(host, paramId, PF_Arbitrary_PRINT_FUNC);
        extra.u.print_func_params.arbH = h;
        extra.u.print_func_params.print_sizeLu = size;
        extra.u.print_func_params.print_bufferPC = buffer.data();
        if (callArbCallback(host, extra) == PF_Err_NONE) text = buffer.data();
    }
    disposeArb(host, paramId, h);
    return text;
}

// Returns the module's comparison result, or -1 if a value is missing or the module reports an
// error. Both sides are temporary copies, each disposed under its own parameter's id.
A_long compareArb(Host& host, int32_t paramA, double frameA, int32_t paramB, double frameB) {
    PF_Handle a = arbCopyAt(host, paramA, frameA);
    PF_Handle b = arbCopyAt(host, paramB, frameB);
    A_long result = -1;
    if (a && b) {
        PF_ArbCompareResult r = PF_ArbCompare_NOT_EQUAL;
        PF_ArbParamsExtra extra = arbExtra(host, paramA, PF_Arbitrary_COMPARE_FUNC);
        extra.u.compare_func_params.a_arbH = a;
        extra.u.compare_func_params.b_arbH = b;
        extra.u.compare_func_params.compareP = &r;
        if (callArbCallback(host, extra) == PF_Err_NONE) result = r;
    }
    disposeArb(host, paramA, a);
    disposeArb(host, paramB, b);
    return result;
}

// ---- Saving and reopening ----
// Little-endian: "VRLNFX01", u32 parameter count, then per parameter: i32 id,
// u8 keyframed, u32 key count, and per key: f64 frame, u8 interp, then f64 value
// (scalars) or u32 size + flattened bytes (arbitrary data).

namespace {

// Eight characters with no terminating zero, so it must be written and compared by sizeof and not
// as a C string.
constexpr char kMagic[8] = {'V', 'R', 'L', 'N', 'F', 'X', '0', '1'};

// Copies each field as it lies in memory, which is little-endian only on a little-endian machine.
// Writing field by field keeps struct padding out. The explicit types given to put fix the widths
// in the file.
struct Writer {
    std::vector<uint8_t> out;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    template <typename T>
    void put(T v) {
        bytes(&v, sizeof v);
    }
};

// Failure sticks: after one short read all later ones fail and get returns zero. Callers can
// therefore read several fields and test ok once. It refers to the input bytes, which must outlive
// it.
struct Reader {
    const std::vector<uint8_t>& in;
    size_t at = 0;
    bool ok = true;
    bool bytes(void* p, size_t n) {
        // at does not pass in.size(), so this subtraction cannot wrap, whereas at + n could for a
        // huge n.
        if (!ok || n > in.size() - at) return ok = false;
        std::memcpy(p, in.data() + at, n);
        at += n;
        return true;
    }
    template <typename T>
    T get() {
        T v{};
        bytes(&v, sizeof v);
        return v;
    }
};

}  // namespace

std::vector<uint8_t> saveEffect(Host& host) {
    Writer w;
    w.bytes(kMagic, sizeof kMagic);
    // Slot 0 is not saved, so 13 slots give a count of 12. The test for an empty vector keeps
    // size() - 1 from wrapping.
    const auto count_ = static_cast<uint32_t>(host.values.size() > 0 ? host.values.size() - 1 : 0);
    w.put<uint32_t>(count_);
    for (int32_t id = 1; id <= static_cast<int32_t>(count_); ++id) {
        ParamValue& v = host.values[static_cast<size_t>(id)];
        const bool arb = isArbParam(host, id);
        w.put<int32_t>(id);
        w.put<uint8_t>(v.keyframed ? 1 : 0);
        if (arb) {
            w.put<uint32_t>(static_cast<uint32_t>(v.arbKeys.size()));
            for (const ArbKey& k : v.arbKeys) {
                w.put<double>(k.frame);
                w.put<uint8_t>(k.interp == Interp::Hold ? 1 : 0);
                const std::vector<uint8_t> flat = flattenArb(host, id, k.handle);
                // If flattening gave nothing, the key is still written with size 0, so the reader
                // stays in step.
                w.put<uint32_t>(static_cast<uint32_t>(flat.size()));
                w.bytes(flat.data(), flat.size());
            }
        } else {
            // Constants go through here too: their track is saved the same way and only the
            // keyframed byte differs.
            w.put<uint32_t>(static_cast<uint32_t>(v.track.keys.size()));
            for (const Key& k : v.track.keys) {
                w.put<double>(k.frame);
                w.put<uint8_t>(k.interp == Interp::Hold ? 1 : 0);
                w.put<double>(k.value);
            }
        }
    }
    // A member of a local is not moved on return by itself; without std::move the whole buffer
    // would be copied.
    return std::move(w.out);
}

bool loadEffect(Host& host, const std::vector<uint8_t>& bytes) {
    Reader r{bytes};
    char magic[8] = {};
    if (!r.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    const uint32_t count_ = r.get<uint32_t>();
    // Bytes saved with a different number of parameters are refused, since ids would no longer
    // match the slots.
    if (!r.ok || count_ + 1 != host.values.size()) return false;
    // Read everything first so that malformed bytes change nothing.
    struct Loaded {
        bool keyframed = false;
        Track track;
        std::vector<std::pair<ArbKey, std::vector<uint8_t>>> arbKeys;
    };
    std::vector<Loaded> loaded(count_ + 1);
    for (uint32_t i = 0; i < count_ && r.ok; ++i) {
        const auto id = r.get<int32_t>();
        // The id becomes an index into loaded, whose slot 0 stays unused, so it must lie between 1
        // and the count.
        if (id < 1 || static_cast<uint32_t>(id) > count_) return false;
        Loaded& l = loaded[static_cast<size_t>(id)];
        l.keyframed = r.get<uint8_t>() != 0;
        const uint32_t keys = r.get<uint32_t>();
        // Each key takes more than one byte, so a key count above the total size cannot be
        // genuine. This bounds the loop below.
        if (!r.ok || keys > bytes.size()) return false;
        for (uint32_t k = 0; k < keys && r.ok; ++k) {
            const auto frame = r.get<double>();
            const Interp interp = r.get<uint8_t>() ? Interp::Hold : Interp::Linear;
            if (isArbParam(host, id)) {
                const uint32_t size = r.get<uint32_t>();
                // Checked before the vector is made, so a false size cannot cause a large
                // allocation.
                if (!r.ok || size > bytes.size() - r.at) return false;
                std::vector<uint8_t> flat(size);
                r.bytes(flat.data(), size);
                // The handle stays null for now. The module is asked to build it only after all
                // bytes have been read.
                l.arbKeys.emplace_back(ArbKey{frame, nullptr, interp}, std::move(flat));
            } else {
                l.track.keys.push_back(Key{frame, r.get<double>(), interp});
            }
        }
    }
    // Catches input that ends inside the last key, where no later check would notice.
    if (!r.ok) return false;
    for (int32_t id = 1; id <= static_cast<int32_t>(count_); ++id) {
        ParamValue& v = host.values[static_cast<size_t>(id)];
        Loaded& l = loaded[static_cast<size_t>(id)];
        if (isArbParam(host, id)) {
            clearArbKeys(host, id, v);
            for (auto& [key, flat] : l.arbKeys) {
                // The module may refuse single keys. Those are dropped while the rest load, and
                // the result is still true. putArbKey sorts the keys, whatever their order in the
                // file.
                key.handle = unflattenArb(host, id, flat.data(), flat.size());
                if (key.handle) putArbKey(host, id, v, key);
            }
        } else {
            v.track = std::move(l.track);
        }
        v.keyframed = l.keyframed;
    }
    return true;
}

}  // namespace vorlen::host
