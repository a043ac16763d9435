// Our declarations of the compositing host's effect interface: the types,
// commands, callbacks and constants that the Vorlen module and our reference
// host exchange. Spelled as the host's SDK spells them; it is a contract
// between our module and our host, not a binary copy of the real interface.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Fixes the data layouts and call signatures through which a host drives an effect. The host calls
// a function of type PF_EffectMainFunc with a PF_Cmd: PF_InData carries its state and callbacks
// in, PF_OutData carries results back, and the parameters arrive as an array of PF_ParamDef
// pointers. The untyped last argument depends on the command; for arbitrary-data calls it is a
// PF_ArbParamsExtra. Both sides are built against the same field order and enum values, so
// reordering a member or renumbering a constant breaks the side that was not rebuilt.
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef uint8_t A_u_char;
typedef uint8_t A_Boolean;
typedef uint8_t PF_Boolean;
typedef int64_t A_longlong;
typedef uint64_t A_u_longlong;
typedef double A_FpLong;
typedef float A_FpShort;
typedef double PF_FpLong;
typedef float PF_FpShort;
// One is stored as 65536, so 90 degrees is 5898240 and half a degree is 32768. Multiply two of
// these in 64 bits, because the raw product easily passes 32.
typedef int32_t PF_Fixed;  // 16.16 fixed point
typedef A_long A_Err;
typedef A_long PF_Err;
typedef A_long PF_ParamIndex;
// A handle points at a pointer to the data, not at the data itself. Reach the bytes through
// host_lock_handle, and do not keep the locked address after unlocking.
typedef void** PF_Handle;
typedef PF_Handle PF_ArbitraryH;
typedef struct PF_ProgressInfo* PF_ProgPtr;  // the host's opaque effect reference

// Seconds are value divided by scale: value 60 with scale 24 is 2.5 s. Convert to a floating type
// first, since an integer division would turn a negative value unsigned: -24 / 24u gives
// 178956969, not -1. A scale of zero has no meaning as a time.
struct A_Time {
    A_long value;
    A_u_long scale;
};

struct A_Ratio {
    A_long num;
    A_u_long den;
};

// Has the same signed numerator and unsigned denominator as A_Ratio, but is a separate type, so
// the two do not convert to each other.
struct PF_RationalScale {
    A_long num;
    A_u_long den;
};

// Holds four edges, not a size: width is right minus left and height is bottom minus top.
struct PF_Rect {
    A_long left, top, right, bottom;
};

struct PF_Point {
    A_long h, v;
};

struct A_Matrix4 {
    A_FpLong mat[4][4];
};

constexpr A_long PF_FOUR_CHAR(char a, char b, char c, char d) {
    // Each character passes through uint8_t so that a negative char cannot sign-extend over the
    // bytes above it, and the shifts are done unsigned so the first character may reach the top
    // bit. 'F','X','T','C' gives 0x46585443.
    return static_cast<A_long>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                               static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// ---- Commands and errors ----

enum PF_Cmd : A_long {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    // The placeholder keeps the numbering free of gaps from 0 to 22. The numbers cross the
    // interface, so an entry cannot be dropped and the rest closed up.
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    // Flattening turns sequence data into a form that can be saved, and resetup rebuilds the
    // working form from it. Anything reached by a pointer inside that data has to survive this
    // round trip by value.
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_EVENT = 15,
    PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
    PF_Cmd_COMPLETELY_GENERAL = 17,
    PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
    PF_Cmd_AUDIO_RENDER = 19,
    PF_Cmd_AUDIO_SETUP = 20,
    PF_Cmd_AUDIO_SETDOWN = 21,
    PF_Cmd_ARBITRARY_CALLBACK = 22,
};

enum : PF_Err {
    // The enum is unnamed and based on PF_Err, so its constants can be returned directly. Zero is
    // the only success value. PF_Interrupt_CANCEL is nonzero as well, so a plain error check stops
    // on it; code that reports failures must tell it apart, because it means the user cancelled.
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517,
    PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518,
};

// ---- Version packing ----

constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
    // Fields run from most to least significant, so packed versions compare in release order as
    // plain integers. PF_VERSION(1, 2, 0, PF_Stage_RELEASE, 5) is 524288 + 65536 + 0 + 1536 + 5 =
    // 591365. Masks drop what does not fit: the major version ends at 7, the next two at 15 and
    // the build at 511, and a major version of 8 would pack as 0.
    return ((vers & 0x7) << 19) | ((subvers & 0xF) << 15) | ((bugvers & 0xF) << 11) | ((stage & 0x3) << 9) |
           (build & 0x1FF);
}
enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

// ---- Flags ----

enum : A_long {
    // These bits are combined with OR into PF_OutData::out_flags. The property list carries the
    // same word under PIAE_Effect_Global_OutFlags, so a bit changed in one place must be changed
    // in the other.
    PF_OutFlag_NONE = 0,
    PF_OutFlag_NON_PARAM_VARY = 1L << 2,
    PF_OutFlag_CUSTOM_UI = 1L << 15,
    PF_OutFlag_DEEP_COLOR_AWARE = 1L << 25,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1L << 26,
};

enum : A_long {
    // These belong in out_flags2, a separate word. Both enums are based on A_long, so the compiler
    // does not notice a bit placed in the wrong one.
    PF_OutFlag2_NONE = 0,
    PF_OutFlag2_I_USE_3D_CAMERA = 1L << 1,
    PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS = 1L << 19,
    // With this bit set the host may render several frames at once, so data shared between render
    // calls must be read-only or guarded.
    PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1L << 27,
};

// out_flags bit the host reads to show return_msg after a failed event.
enum : A_long { PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1L << 8 };

// ---- Pixels and worlds ----

struct PF_Pixel {
    // Alpha comes first in memory, in all three pixel types. DRAWBOT_ColorRGBA puts it last, so
    // copy between them by name and not as a block.
    A_u_char alpha, red, green, blue;
};
typedef PF_Pixel PF_Pixel8;

struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
};

struct PF_PixelFloat {
    PF_FpShort alpha, red, green, blue;
};
typedef PF_PixelFloat PF_Pixel32;

// Full intensity in 16-bit pixels is 32768, not 65535. An 8-bit 128 becomes 128 * 32768 / 255,
// about 16448; the product 4194304 needs a 32-bit intermediate.
constexpr A_u_short PF_MAX_CHAN16 = 32768;
constexpr A_u_char PF_MAX_CHAN8 = 255;

enum PF_PixelFormat : A_long {
    // The formats take 4, 8 and 16 bytes per pixel. The invalid code is nonzero too, so compare
    // against it by name instead of testing for zero.
    PF_PixelFormat_ARGB32 = PF_FOUR_CHAR('d', 'w', 'r', 'd'),
    PF_PixelFormat_ARGB64 = PF_FOUR_CHAR('a', 'r', '6', '4'),
    PF_PixelFormat_ARGB128 = PF_FOUR_CHAR('a', 'r', '1', '2'),
    PF_PixelFormat_INVALID = PF_FOUR_CHAR('b', 'a', 'd', 'f'),
};

enum : A_long {
    // One bit cannot tell three pixel formats apart. PF_GetPixelFormat in the world suite gives
    // the full answer.
    PF_WorldFlag_DEEP = 1L << 0,
    PF_WorldFlag_WRITEABLE = 1L << 1,
};

typedef void* PF_PlatformWorldRef;

// Describes a pixel buffer, and also serves as the value of a layer parameter. Rows may be padded,
// so step between them by rowbytes and not by width. With 4-byte pixels and a rowbytes of 416,
// pixel (3, 2) lies at byte 2 * 416 + 3 * 4 = 844. Do this arithmetic on a byte pointer with
// signed offsets, since rowbytes is signed.
struct PF_LayerDef {
    A_u_long reserved0;
    A_u_long reserved1;
    A_long world_flags;
    void* data;  // PF_PixelPtr: pixel rows, each rowbytes long
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    void* platform_ref;  // the host's own reference for this world
    A_long reserved_long1;
    void* reserved_long4;
    PF_RationalScale pix_aspect_ratio;
    void* reserved_long2;
    A_long origin_x;
    A_long origin_y;
    A_long reserved_long3;
    A_long dephault;  // layer parameters: PF_LayerDefault_MYSELF or PF_LayerDefault_NONE
};
typedef PF_LayerDef PF_EffectWorld;

enum : A_long { PF_LayerDefault_MYSELF = -1, PF_LayerDefault_NONE = 0 };

// ---- Parameters ----

enum PF_ParamType : A_long {
    PF_Param_RESERVED = -1,
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_CUSTOM = 8,
    PF_Param_NO_DATA = 9,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_ARBITRARY_DATA = 11,
    PF_Param_PATH = 12,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
    PF_Param_BUTTON = 15,
};

enum : A_long {
    PF_ParamFlag_RESERVED1 = 1L << 0,
    PF_ParamFlag_CANNOT_TIME_VARY = 1L << 1,
    PF_ParamFlag_CANNOT_INTERP = 1L << 2,
    PF_ParamFlag_COLLAPSE_TWIRLY = 1L << 5,
    PF_ParamFlag_SUPERVISE = 1L << 6,
    // Shares its bit with PF_ParamFlag_COLLAPSE_TWIRLY, so a test cannot tell which name was used
    // to set it.
    PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,
};

enum : A_long {
    // These go in PF_ParamDef::ui_flags, while the PF_ParamFlag bits go in flags. Mixing them
    // compiles but changes the meaning: bit 5 is PF_PUI_DISABLED here and
    // PF_ParamFlag_COLLAPSE_TWIRLY there.
    PF_PUI_NONE = 0,
    PF_PUI_TOPIC = 1L << 0,
    PF_PUI_CONTROL = 1L << 1,
    PF_PUI_STD_CONTROL_ONLY = 1L << 2,
    PF_PUI_NO_ECW_UI = 1L << 3,
    PF_PUI_ECW_SEPARATOR = 1L << 4,
    PF_PUI_DISABLED = 1L << 5,
    PF_PUI_DONT_ERASE_TOPIC = 1L << 6,
    PF_PUI_DONT_ERASE_CONTROL = 1L << 7,
};

enum : A_short {
    PF_ValueDisplayFlag_NONE = 0,
    PF_ValueDisplayFlag_PERCENT = 1 << 0,
    PF_ValueDisplayFlag_PIXEL = 1 << 1
};

enum : A_long { PF_ChangeFlag_NONE = 0, PF_ChangeFlag_CHANGED_VALUE = 1L << 0 };

// The valid range limits what can be entered, and the slider range only sets the span of the
// track. Ranges and default are float while value is double, so a default of 0.1 does not compare
// equal to the double 0.1.
struct PF_FloatSliderDef {
    PF_FpLong value;
    PF_FpLong phase;
    A_char value_desc[32];
    PF_FpShort valid_min, valid_max;
    PF_FpShort slider_min, slider_max;
    PF_FpShort dephault;
    A_short precision;
    A_short display_flags;
    A_long fs_flags;
    PF_FpShort curve_tolerance;
    PF_Boolean useExponent;
    PF_FpShort exponent;
};

struct PF_PopupDef {
    // Choices count from 1. With namesptr "Low|Mid|High", num_choices is 3 and value 2 means Mid;
    // subtract one before indexing an array.
    A_long value;
    A_short num_choices;
    A_short dephault;
    union {
        A_long id;
        const A_char* namesptr;  // choices joined by '|'
    } u;
};

struct PF_CheckBoxDef {
    A_long value;
    PF_Boolean dephault;
    A_char reserved;
    A_short reserved1;
    union {
        A_long id;
        const A_char* nameptr;
    } u;
};

struct PF_AngleDef {
    PF_Fixed value;  // degrees, 16.16
    PF_Fixed dephault;
    PF_Fixed valid_min;
    PF_Fixed valid_max;
};

struct PF_ArbitraryDef {
    A_long id;
    A_short pad;
    PF_ArbitraryH dephault;
    PF_ArbitraryH value;
    void* refconPV;
};

// The param_type of the enclosing PF_ParamDef tells which member is valid. Reading another one
// reinterprets unrelated bytes.
union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_PopupDef pd;
    PF_CheckBoxDef bd;
    PF_AngleDef ad;
    PF_FloatSliderDef fs_d;
    PF_ArbitraryDef arb_d;
};

struct PF_ParamDef {
    // The id and the change flags share storage, so writing PF_ChangeFlag_CHANGED_VALUE overwrites
    // the id.
    union {
        A_long id;
        A_long change_flags;
    } uu;
    A_long ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    // Room for 31 characters and the terminator.
    A_char name[32];
    A_long flags;
    A_long unused;
    PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamDefPtr;
// By the SDK's convention element 0 is the layer the effect is applied to, so the effect's own
// parameters start at index 1 and num_params counts that layer too.
typedef PF_ParamDef** PF_ParamList;

// ---- Custom UI registration ----

enum : A_long {
    PF_CustomEFlag_NONE = 0,
    PF_CustomEFlag_COMP = 1L << 0,
    PF_CustomEFlag_LAYER = 1L << 1,
    PF_CustomEFlag_EFFECT = 1L << 2,
    PF_CustomEFlag_PREVIEW = 1L << 3,
};

struct PF_CustomUIInfo {
    A_long reserved;
    // A mask of PF_CustomEFlag bits naming the windows whose events the effect wants.
    A_long events;
    A_long comp_ui_width, comp_ui_height, comp_ui_alignment;
    A_long layer_ui_width, layer_ui_height, layer_ui_alignment;
    A_long preview_ui_width, preview_ui_height, preview_ui_alignment;
};

// ---- Callbacks the host hands the effect ----

struct PF_InteractCallbacks {
    // The requested time is what_time / time_scale seconds. Pair each successful checkout with
    // checkin_param on the same PF_ParamDef, on error paths as well.
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
    // A nonzero result means rendering should stop. Pass it up unchanged so that the host sees a
    // cancel and not a failure.
    PF_Err (*abort)(PF_ProgPtr effect_ref);
    PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
    PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* cust_info);
};

struct PF_UtilCallbacks {
    PF_Handle (*host_new_handle)(A_u_longlong size);
    void* (*host_lock_handle)(PF_Handle pf_handle);
    void (*host_unlock_handle)(PF_Handle pf_handle);
    void (*host_dispose_handle)(PF_Handle pf_handle);
    A_u_longlong (*host_get_handle_size)(PF_Handle pf_handle);
    // Takes the address of the handle, so use the value found there afterwards and no pointer
    // locked earlier.
    PF_Err (*host_resize_handle)(A_u_longlong new_sizeL, PF_Handle* handlePH);
};

struct SPBasicSuite;

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    A_long quality;
    struct {
        A_short major, minor;
    } version;
    A_long serial_num;
    A_long appl_id;  // four-character code of the host application
    A_long num_params;
    A_long reserved;
    A_long what_cpu;
    A_long what_fpu;
    // The times here count units of time_scale: current_time 48 at time_scale 24 is second 2, and
    // a time_step of 1 is then one 24th of a second.
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_long local_time_step;
    A_u_long time_scale;
    A_long field;
    PF_Fixed shutter_angle;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    A_long output_origin_x;
    A_long output_origin_y;
    // Pixel distances set at full resolution must be multiplied by num / den: a radius of 40 at
    // 1/2 becomes 20. The two axes can differ.
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    A_long in_flags;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    A_long start_sampL;
    A_long dur_sampL;
    A_long total_sampL;
    SPBasicSuite* pica_basicP;
    A_long pre_effect_source_origin_x;
    A_long pre_effect_source_origin_y;
    PF_Fixed shutter_phase;
};

struct PF_OutData {
    A_u_long my_version;
    A_char name[32];
    // Handles stored here by setup commands come back in PF_InData on later commands, which is how
    // the effect keeps state between calls.
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    A_long width;
    A_long height;
    PF_Point origin;
    A_long out_flags;
    // Holds 255 characters and the terminator; longer text must be cut before it is copied in.
    A_char return_msg[256];
    A_long start_sampL;
    A_long dur_sampL;
    void* dest_snd;
    A_long out_flags2;
};

// Compared with PF_InData::appl_id to tell the hosts apart, for behaviour that differs between
// them.
constexpr A_long kPremiereApplId = PF_FOUR_CHAR('P', 'r', 'M', 'r');
constexpr A_long kAfterEffectsApplId = PF_FOUR_CHAR('F', 'X', 'T', 'C');

// ---- Arbitrary data ----

enum PF_FunctionSelector : A_long {
    PF_Arbitrary_NEW_FUNC = 0,
    PF_Arbitrary_DISPOSE_FUNC = 1,
    PF_Arbitrary_COPY_FUNC = 2,
    PF_Arbitrary_FLAT_SIZE_FUNC = 3,
    PF_Arbitrary_FLATTEN_FUNC = 4,
    PF_Arbitrary_UNFLATTEN_FUNC = 5,
    PF_Arbitrary_INTERP_FUNC = 6,
    PF_Arbitrary_COMPARE_FUNC = 7,
    PF_Arbitrary_PRINT_SIZE_FUNC = 8,
    PF_Arbitrary_PRINT_FUNC = 9,
    PF_Arbitrary_SCAN_FUNC = 10,
};

enum PF_ArbCompareResult : A_long {
    // Not the negative, zero, positive of strcmp: less is 1 and more is 2. PF_ArbCompare_NOT_EQUAL
    // serves values that differ but have no order.
    PF_ArbCompare_EQUAL = 0,
    PF_ArbCompare_LESS = 1,
    PF_ArbCompare_MORE = 2,
    PF_ArbCompare_NOT_EQUAL = 3,
};

// The selector in which_function decides which member of the union is valid. Each member starts
// with its own refconPV, beside the one in the outer struct.
struct PF_ArbParamsExtra {
    PF_FunctionSelector which_function;
    A_long id;
    void* refconPV;
    union {
        struct {
            void* refconPV;
            PF_ArbitraryH* arbPH;
        } new_func_params;
        struct {
            void* refconPV;
            PF_ArbitraryH arbH;
        } dispose_func_params;
        struct {
            void* refconPV;
            PF_ArbitraryH src_arbH;
            // Results come back through a pointer to a handle, so the callback makes the new
            // handle and stores it here. The copy must not share blocks with src_arbH, as each is
            // disposed of on its own.
            PF_ArbitraryH* dst_arbPH;
        } copy_func_params;
        struct {
            void* refconPV;
            PF_ArbitraryH arbH;
            A_u_long* flat_data_sizePLu;
        } flat_size_func_params;
        struct {
            void* refconPV;
            PF_ArbitraryH arbH;
            // The capacity of flat_dataPV. The size reported for PF_Arbitrary_FLAT_SIZE_FUNC has
            // to cover what flattening writes, and writing must stay within this limit.
            A_u_long buf_sizeLu;
            void* flat_dataPV;
        } flatten_func_params;
        struct {
            void* refconPV;
            A_u_long buf_sizeLu;
            const void* flat_dataPV;
            PF_ArbitraryH* arbPH;
        } unflatten_func_params;
        struct {
            void* refconPV;
            PF_ArbitraryH left_arbH;
            PF_ArbitraryH right_arbH;
            // The position between the two keyframes: 0 gives the left value, 1 the right, 0.25 a
            // quarter of the way across.
            PF_FpLong tF;
            PF_ArbitraryH* interpPH;
        } interp_func_params;
        struct {
            void* refconPV;
            PF_ArbitraryH a_arbH;
            PF_ArbitraryH b_arbH;
            PF_ArbCompareResult* compareP;
        } compare_func_params;
        struct {
            void* refconPV;
            PF_ArbitraryH arbH;
            A_u_long* print_sizePLu;
        } print_size_func_params;
        struct {
            void* refconPV;
            A_long print_flags;
            PF_ArbitraryH arbH;
            A_u_long print_sizeLu;
            A_char* print_bufferPC;
        } print_func_params;
        struct {
            void* refconPV;
            const A_char* bufPC;
            // The text is bounded by this count, so scanning should not rely on a terminator.
            A_u_long bytes_to_scanLu;
            PF_ArbitraryH* arbPH;
        } scan_func_params;
    } u;
};

// ---- Entry points ----

typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

typedef A_Err (*PF_PluginDataCB)(void* inPtr, const A_u_char* inNodeName, const A_u_char* inMatchName,
                                 const A_u_char* inCategoryName, const A_u_char* inEntryPointName,
                                 A_long inkind, A_long inApiVersionMajor, A_long inApiVersionMinor,
                                 A_long inReservedInfo);

// The module's registration entry. It describes each effect by calling inPluginDataCallBackPtr,
// handing inPtr back unchanged.
typedef A_Err (*PF_PluginDataEntryFunc)(void* inPtr, PF_PluginDataCB inPluginDataCallBackPtr,
                                        SPBasicSuite* inSPBasicSuitePtr, const char* inHostName,
                                        const char* inHostVersion);

// The same four characters as pipl::kAEEffectKind, here as a signed value for the inkind argument.
constexpr A_long PF_KIND_EFFECT = PF_FOUR_CHAR('e', 'F', 'K', 'T');

}  // extern "C"
