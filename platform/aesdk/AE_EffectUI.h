// Custom-UI events sent with PF_Cmd_EVENT.
#pragma once

#include "aesdk/AE_Effect.h"

extern "C" {

// Carries one user-interface event from the host to the effect and the reply back. The effect
// receives a PF_EventExtra, switches on e_type, reads the matching member of the union, and
// answers by writing evt_out_flags and fields such as send_drag or set_cursor in the same struct.
enum PF_EventType : A_long {
    PF_Event_NEW_CONTEXT = 0,
    PF_Event_ACTIVATE = 1,
    PF_Event_DO_CLICK = 2,
    PF_Event_DRAG = 3,
    PF_Event_DRAW = 4,
    PF_Event_DEACTIVATE = 5,
    PF_Event_CLOSE_CONTEXT = 6,
    PF_Event_IDLE = 7,
    PF_Event_KEYDOWN = 8,
    PF_Event_ADJUST_CURSOR = 9,
    PF_Event_MOUSE_EXITED = 10,
};

enum PF_WindowType : A_long {
    // None is -1, so a zero-filled context reads as a composition window and not as no window.
    PF_Window_NONE = -1,
    PF_Window_COMP = 0,
    PF_Window_LAYER = 1,
    PF_Window_EFFECT = 2,
    PF_Window_PREVIEW = 3,
};

struct PF_Context {
    A_u_long magic;
    PF_WindowType w_type;
    A_long reserved_flt;
    void* reserved_hook;
    void* cgrafptr;  // the host's drawing target for this context
};
// Despite the H this is a single pointer, unlike PF_Handle, so fields are read as contextH->w_type
// with no second dereference.
typedef PF_Context* PF_ContextH;

enum PF_EffectArea : A_long {
    PF_EA_NONE = 0,
    PF_EA_PARAM_TITLE = 1,
    PF_EA_CONTROL = 2,
};

struct PF_EffectAreaInfo {
    // Identifies the parameter whose control the event concerns; an effect with several custom
    // controls picks the one to draw or edit by it.
    PF_ParamIndex index;
    PF_EffectArea area;
    PF_Rect current_frame;
    PF_Rect param_title_frame;
    A_long horiz_offset;
};

enum : A_long {
    // Modifiers are bits and can be held together: command and shift give 0x0300. Test them with
    // &, not with ==.
    PF_Mod_NONE = 0,
    PF_Mod_CMD_CTRL_KEY = 0x0100,
    PF_Mod_SHIFT_KEY = 0x0200,
    PF_Mod_CAPS_LOCK_KEY = 0x0400,
    PF_Mod_OPT_ALT_KEY = 0x0800,
    PF_Mod_MAC_CONTROL_KEY = 0x1000,
};

enum PF_CursorType : A_long {
    PF_Cursor_NONE = 0,
    PF_Cursor_CUSTOM = 1,
    PF_Cursor_ARROW = 2,
    PF_Cursor_HOLLOW_ARROW = 3,
    PF_Cursor_WATCH_N_WAIT = 4,
    PF_Cursor_MAGNIFY = 5,
    PF_Cursor_MAGNIFY_PLUS = 6,
    PF_Cursor_MAGNIFY_MINUS = 7,
    PF_Cursor_CROSSHAIRS = 8,
    PF_Cursor_CROSS_RECT = 9,
    PF_Cursor_CROSS_OVAL = 10,
    PF_Cursor_CROSS_ROTATE = 11,
    PF_Cursor_PAN = 12,
    PF_Cursor_EYEDROPPER = 13,
    PF_Cursor_HAND = 14,
    PF_Cursor_PEN = 15,
    PF_Cursor_PEN_ADD = 16,
    PF_Cursor_PEN_DELETE = 17,
    PF_Cursor_PEN_CLOSE = 18,
    PF_Cursor_PEN_DRAG = 19,
    PF_Cursor_PEN_CORNER = 20,
    PF_Cursor_RESIZE_VERTICAL = 21,
    PF_Cursor_RESIZE_HORIZONTAL = 22,
    PF_Cursor_FINGER_POINTER = 23,
    PF_Cursor_SCALE_HORIZ = 24,
    PF_Cursor_SCALE_DIAG_LR = 25,
    PF_Cursor_SCALE_VERT = 26,
    PF_Cursor_SCALE_DIAG_UR = 27,
    PF_Cursor_ROT_TOP = 28,
    PF_Cursor_ROT_TOP_RIGHT = 29,
    PF_Cursor_ROT_RIGHT = 30,
    PF_Cursor_ROT_BOT_RIGHT = 31,
    PF_Cursor_ROT_BOTTOM = 32,
    PF_Cursor_ROT_BOT_LEFT = 33,
    PF_Cursor_ROT_LEFT = 34,
    PF_Cursor_ROT_TOP_LEFT = 35,
    PF_Cursor_DRAG_CENTER = 36,
    PF_Cursor_COPY = 37,
    PF_Cursor_ALIAS = 38,
    PF_Cursor_CONTEXT = 39,
    PF_Cursor_SLIP_EDIT = 40,
    PF_Cursor_CAMERA_ORBIT_CAMERA = 41,
    PF_Cursor_CAMERA_PAN_CAMERA = 42,
    PF_Cursor_CAMERA_DOLLY_CAMERA = 43,
    PF_Cursor_ROTATE_X = 44,
    PF_Cursor_ROTATE_Y = 45,
    PF_Cursor_ROTATE_Z = 46,
    PF_Cursor_ARROW_X = 47,
    PF_Cursor_ARROW_Y = 48,
    PF_Cursor_ARROW_Z = 49,
    PF_Cursor_SCISSORS = 50,
    PF_Cursor_FAT_EYEDROPPER = 51,
    PF_Cursor_FINGER_POINTER_SCRUB = 52,
    PF_Cursor_HORZ_I_BEAM = 53,
    PF_Cursor_VERT_I_BEAM = 54,
    PF_Cursor_HORZ_BOX_I_BEAM = 55,
    PF_Cursor_VERT_BOX_I_BEAM = 56,
    PF_Cursor_I_BEAM_0 = 57,
    // The values 58 to 68 have no name here, so this number must stay explicit; counting on from
    // the line above would give 58.
    PF_Cursor_I_BEAM_MOVE = 69,
    PF_Cursor_MOVE = 70,
    PF_Cursor_MOVE_START = 71,
    PF_Cursor_MOVE_END = 72,
    PF_Cursor_MOVE_START_END = 73,
    PF_Cursor_EYEDROPPER_SAMPLE = 74,
};

struct PF_DoClickEventInfo {
    A_u_long when;
    PF_Point screen_point;
    A_long num_clicks;
    A_long modifiers;
    // Each slot has 32 bits, too few for a 64-bit pointer. Keep indices or starting coordinates
    // here.
    A_long continue_refcon[4];  // kept by the host between the click and its drags
    // Set by the effect on a click to ask for drag events; last_time then marks the final one,
    // where the edit can be finished.
    PF_Boolean send_drag;
    PF_Boolean last_time;
};

struct PF_DrawEventInfo {
    PF_Rect update_rect;
    A_long depth;
};

struct PF_KeyDownEvent {
    A_u_long when;
    PF_Point screen_point;
    A_long char_code;
    A_long modifiers;
};

struct PF_AdjustCursorEventInfo {
    PF_Point screen_point;
    A_long modifiers;
    PF_CursorType set_cursor;
};

// Members overlap, so only the one that fits e_type may be read or written.
union PF_EventUnion {
    PF_DoClickEventInfo do_click;
    PF_DrawEventInfo draw;
    PF_KeyDownEvent key_down;
    PF_AdjustCursorEventInfo adjust_cursor;
};

enum : A_long { PF_EI_NONE = 0 };
enum : A_long {
    PF_EO_NONE = 0,
    PF_EO_HANDLED_EVENT = 1L << 0,
    PF_EO_ALWAYS_UPDATE = 1L << 1,
    PF_EO_UPDATE_NOW = 1L << 2
};

struct PF_EventCallbacks;

struct PF_EventExtra {
    PF_ContextH contextH;
    PF_EventType e_type;
    PF_EventUnion u;
    PF_EffectAreaInfo effect_win;
    PF_EventCallbacks* cbs;
    A_long evt_in_flags;
    A_long evt_out_flags;
};

}  // extern "C"
