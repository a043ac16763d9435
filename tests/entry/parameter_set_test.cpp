// The parameter set as the host receives it: a stored format, so every row is
// checked against the table projects were saved with.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frame_data/records.h"
#include "host/reference_host.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

// id | type | name | for sliders: valid min, max, slider min, max, default, precision, percent;
// popups: default and choices; layers: M (own layer) or N (none); checkboxes and angles: default.
const char* const kExpected = R"(1|G|Emitter
2|L|Emitter Layer|M
3|P|Emit By|1|Brightness|Alpha|Saturation|Red|Green|Blue
4|F|Threshold|0|100|0|100|30|1|%
5|F|Softness|0|100|0|100|20|1|%
6|P|Direction|1|Normal (One Side)|Normal (Both Sides)|Omnidirectional
7|F|Spread|0|100|0|100|30|1|%
8|F|Emitter X|-30000|30000|-5000|5000|0|1|-
9|F|Emitter Y|-30000|30000|-5000|5000|0|1|-
10|F|Emitter Z|-30000|30000|-5000|5000|0|1|-
11|A|Emitter Rot X|0
12|A|Emitter Rot Y|0
13|A|Emitter Rot Z|0
14|F|Emitter Scale|0|1000|0|500|100|1|%
15|E|
16|G|Emission
17|F|Birth Rate|1|9999|1|9999|500|1|-
18|F|Life (sec)|0.1|100|0.1|100|3|1|-
19|F|Seed|0|10000|0|10000|0|0|-
20|E|
21|G|Modifiers
22|C|Use Emitter Layer|1
23|L|Mod Layer|N
24|P|Mod Source|1|Brightness|Alpha|Saturation|Red|Green|Blue
25|F|Mod Threshold|0|100|0|100|0|1|%
26|F|Mod Softness|0|100|0|100|100|1|%
27|F|Rate|-1000|1000|-1000|1000|0|1|%
28|F|Life|-1000|1000|-1000|1000|0|1|%
29|F|Speed|-1000|1000|-1000|1000|0|1|%
30|F|Size|-1000|1000|-1000|1000|0|1|%
31|F|Opacity|-1000|1000|-1000|1000|0|1|%
32|F|Physics|-1000|1000|-1000|1000|0|1|%
33|F|Turbulence|-1000|1000|-1000|1000|0|1|%
34|F|Spin|-1000|1000|-1000|1000|0|1|%
35|E|
36|G|Particle
37|F|Speed|0|9999|0|9999|500|1|-
38|F|Size|0.5|100|0.5|100|4|1|-
39|F|Size Variation|0|100|0|100|20|1|%
40|D|Scale over Life|49179|200|140
41|P|Shape|2|Circle|Soft Circle|Triangle|Square|Line|Curve Line|Arrow|Curved Arrow|Layer
42|F|Line Width|0.5|50|0.5|20|2|1|-
43|F|Line Width Variation|0|100|0|100|0|1|-
44|C|Round Cap|1
45|L|Custom Layer|N
46|P|Time Type|1|Current Time|Start at Birth - Play Once|Start at Birth - Loop|Start at Birth - Stretch|Random - Still Frame|Random - Play Once|Random - Loop
47|P|Color Mode|1|Solid|From Emitter|Over Life|Random from Over Life
48|D|Color Gradient|49180|200|40
49|F|Hue Variation|0|100|0|100|0|1|%
50|F|Opacity|0|100|0|100|80|1|%
51|F|Opacity Variation|0|100|0|100|0|1|%
52|D|Opacity over Life|49178|200|140
53|C|Auto-Orient|0
54|C|Face Camera|0
55|A|Rotation X|0
56|A|Rotation Y|0
57|A|Rotation Z|0
58|F|Rotation Var X|0|360|0|360|0|1|-
59|F|Rotation Var Y|0|360|0|360|0|1|-
60|F|Rotation Var Z|0|360|0|360|0|1|-
61|F|Spin X|-720|720|-720|720|0|1|-
62|F|Spin Y|-720|720|-720|720|0|1|-
63|F|Spin Z|-720|720|-720|720|0|1|-
64|P|Transfer Mode|1|Normal|Add|Screen|Multiply|Overlay|Soft Light|Hard Light|Color Burn
65|E|
66|G|Physics
67|F|Gravity|0|500|0|500|0|1|-
68|A|Gravity Direction|180
69|F|Wind X|-500|500|-500|500|0|1|-
70|F|Wind Y|-500|500|-500|500|0|1|-
71|F|Wind Z|-500|500|-500|500|0|1|-
72|F|Air Resistance|0|100|0|100|0|1|%
73|E|
74|G|Turbulence
75|P|Type|1|Curl|fBm|Ridged
76|F|Amount|0|100|0|100|0|1|%
77|F|Z Depth|0|100|0|100|50|1|%
78|F|Scale|0.1|50|0.1|50|5|1|-
79|F|Speed|0|200|0|200|50|1|%
80|A|Evolution|0
81|F|Seed|0|10000|0|10000|0|0|-
82|E|
83|G|Render Setting
84|C|Depth of Field|0|S
85|C|Motion Blur|0|S
86|F|Shutter Angle|0|720|0|360|180|1|-
87|F|Sim Scale|0|1|0|1|1|2|-
88|F|Prerun (sec)|0|30|0|10|0|1|-
89|E|)";

// Inner empty fields are kept, and an empty line gives no fields at all.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, sep)) out.push_back(part);
    // getline yields nothing after a final separator, so the empty last field is added by hand.
    // "15|E|" becomes "15", "E" and "", which gives checkRow the name field it reads at index 2.
    if (!line.empty() && line.back() == sep) out.push_back("");
    return out;
}

// Undoes split for the tail of a row, putting a separator before each part except the first. For
// "75|P|Type|1|Curl|fBm|Ridged" and first = 4 the result is "Curl|fBm|Ridged", the form in which
// the host receives popup choices.
std::string joinFrom(const std::vector<std::string>& parts, size_t first) {
    std::string out;
    for (size_t i = first; i < parts.size(); ++i) out += (i > first ? "|" : "") + parts[i];
    return out;
}

// The second field picks which member of the definition's union is read, so the parameter type is
// checked first in each branch. A failed ASSERT leaves only this function, and the caller carries
// on with the next row.
void checkRow(const std::vector<std::string>& f, const PF_ParamDef& def) {
    const int id = std::stoi(f[0]);
    SCOPED_TRACE("parameter " + f[0] + " " + f[2]);
    EXPECT_EQ(def.uu.id, id);
    EXPECT_STREQ(def.name, f[2].c_str());
    // Data rows are supervised without a mark in the table; a checkbox needs an S as its fifth
    // field. "84|C|Depth of Field|0|S" has five fields and qualifies, while "44|C|Round Cap|1" has
    // four, and the size test stops f[4] from being read.
    const bool supervised = (f[1] == "D") || (f[1] == "C" && f.size() > 4 && f[4] == "S");
    // Comparing the whole flags word also rejects any additional flag.
    EXPECT_EQ(def.flags, supervised ? PF_ParamFlag_SUPERVISE : 0);
    // Only data rows have a custom control, so other rows must leave these at zero; the sizes of
    // data rows come from the table.
    if (f[1] != "D") {
        EXPECT_EQ(def.ui_flags, 0);
        EXPECT_EQ(def.ui_width, 0);
        EXPECT_EQ(def.ui_height, 0);
    }
    const std::string& t = f[1];
    if (t == "G") {
        EXPECT_EQ(def.param_type, PF_Param_GROUP_START);
    } else if (t == "E") {
        EXPECT_EQ(def.param_type, PF_Param_GROUP_END);
    } else if (t == "L") {
        EXPECT_EQ(def.param_type, PF_Param_LAYER);
        EXPECT_EQ(def.u.ld.dephault, f[3] == "M" ? PF_LayerDefault_MYSELF : PF_LayerDefault_NONE);
    } else if (t == "P") {
        EXPECT_EQ(def.param_type, PF_Param_POPUP);
        // Popup values count from 1, so the 2 in the Shape row selects Soft Circle. The current
        // value and the default must both be set to it.
        EXPECT_EQ(def.u.pd.value, std::stoi(f[3]));
        EXPECT_EQ(def.u.pd.dephault, std::stoi(f[3]));
        // Four fields come before the choices: id, type, name and default. The Shape row has 13
        // fields, which leaves 9 choices.
        EXPECT_EQ(def.u.pd.num_choices, static_cast<A_short>(f.size() - 4));
        // Building a std::string from a null pointer is undefined, so the row stops here if there
        // is none.
        ASSERT_NE(def.u.pd.u.namesptr, nullptr);
        EXPECT_EQ(std::string(def.u.pd.u.namesptr), joinFrom(f, 4));
    } else if (t == "F") {
        EXPECT_EQ(def.param_type, PF_Param_FLOAT_SLIDER);
        const PF_FloatSliderDef& s = def.u.fs_d;
        // The valid range limits what can be entered and the slider range only what the slider
        // spans, so the two may differ: Shutter Angle accepts 0 to 720 but slides from 0 to 360.
        EXPECT_FLOAT_EQ(s.valid_min, std::stof(f[3]));
        EXPECT_FLOAT_EQ(s.valid_max, std::stof(f[4]));
        EXPECT_FLOAT_EQ(s.slider_min, std::stof(f[5]));
        EXPECT_FLOAT_EQ(s.slider_max, std::stof(f[6]));
        EXPECT_FLOAT_EQ(s.dephault, std::stof(f[7]));
        EXPECT_FLOAT_EQ(static_cast<float>(s.value), std::stof(f[7]));
        EXPECT_EQ(s.precision, std::stoi(f[8]));
        EXPECT_EQ(s.display_flags, f[9] == "%" ? PF_ValueDisplayFlag_PERCENT : 0);
        // The table has no column for this or the two checks below, because they are the same for
        // every slider.
        EXPECT_FLOAT_EQ(s.curve_tolerance, 0.05f);
        EXPECT_FALSE(s.useExponent);
        EXPECT_EQ(s.fs_flags, 0);
    } else if (t == "A") {
        EXPECT_EQ(def.param_type, PF_Param_ANGLE);
        // Angles are 16.16 fixed point, so the 180 of Gravity Direction is stored as 180 * 65536 =
        // 11796480.
        EXPECT_EQ(def.u.ad.value, std::stoi(f[3]) * 65536);
        EXPECT_EQ(def.u.ad.dephault, std::stoi(f[3]) * 65536);
    } else if (t == "C") {
        EXPECT_EQ(def.param_type, PF_Param_CHECKBOX);
        EXPECT_EQ(def.u.bd.value, std::stoi(f[3]));
        EXPECT_EQ(def.u.bd.dephault, std::stoi(f[3]));
        // The label beside the box is empty, but it must be an empty string and not a null
        // pointer.
        ASSERT_NE(def.u.bd.u.nameptr, nullptr);
        EXPECT_STREQ(def.u.bd.u.nameptr, "");
    } else if (t == "D") {
        EXPECT_EQ(def.param_type, PF_Param_ARBITRARY_DATA);
        // The refcon holds a small integer tag in a pointer-sized field, not an address. Each of
        // the three data parameters has its own tag, such as 49180 for Color Gradient.
        EXPECT_EQ(reinterpret_cast<intptr_t>(def.u.arb_d.refconPV), std::stoi(f[3]));
        EXPECT_EQ(def.ui_width, std::stoi(f[4]));
        EXPECT_EQ(def.ui_height, std::stoi(f[5]));
        EXPECT_EQ(def.ui_flags, PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL);
        // The id is stored a second time inside the data definition and must agree with the
        // parameter's own.
        EXPECT_EQ(def.u.arb_d.id, id);
        // This holds on a host that can allocate handles; the last test covers one that cannot.
        EXPECT_NE(def.u.arb_d.dephault, nullptr);
    } else {
        // A mistyped letter in the table fails here; otherwise its row would pass with only the
        // common fields checked.
        ADD_FAILURE() << "unknown row type " << t;
    }
}

// Rows are matched to definitions by position and then by id, so reordering parameters fails just
// as renumbering them does. Row 0 is id 1, and id 48 must sit at index 47.
TEST(ParameterSet, EveryRowAsProjectsStoreIt) {
    std::string error;
    HostPtr h = openHost(test::modulePath(), {}, &error);
    ASSERT_TRUE(h) << error;
    // The declared count is one higher than the 89 definitions because After Effects counts the
    // effect's input layer as parameter 0.
    EXPECT_EQ(declaredParamCount(*h), 90);
    const auto& defs = paramDefinitions(*h);
    // The size is asserted before the loop because defs is indexed without a bounds check.
    ASSERT_EQ(defs.size(), 89u);
    std::stringstream rows(kExpected);
    std::string line;
    int row = 0;
    while (std::getline(rows, line)) {
        const auto fields = split(line, '|');
        checkRow(fields, defs[static_cast<size_t>(row)].def);
        ++row;
    }
    // Shows that the whole table was read; a table cut short would otherwise pass with its later
    // parameters unchecked.
    EXPECT_EQ(row, 89);

    const PF_CustomUIInfo* ui = registeredUi(*h);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->events, PF_CustomEFlag_EFFECT);
    EXPECT_EQ(ui->comp_ui_width + ui->comp_ui_height + ui->layer_ui_width + ui->layer_ui_height +
                  ui->preview_ui_width + ui->preview_ui_height,
              0);
    std::string open;
    EXPECT_TRUE(ledgerBalanced(*h, &open)) << open;
}

// Compares the stored bytes of each data default with a freshly built record. The two life curves
// share a layout but not a value range: 2 for Scale over Life (40) and 1 for Opacity over Life
// (52). The 0 given for the gradient (48) is not used.
TEST(ParameterSet, ArbitraryDataDefaultsPerTag) {
    std::string error;
    HostPtr h = openHost(test::modulePath(), {}, &error);
    ASSERT_TRUE(h) << error;
    struct Case {
        int32_t id;
        size_t size;
        float valueRange;
    };
    for (const Case& c : {Case{40, 268, 2.0f}, Case{48, 140, 0.0f}, Case{52, 268, 1.0f}}) {
        const std::vector<uint8_t> bytes = arbBytesAt(*h, c.id, 0);
        // Asserting the size first keeps the copy and the comparisons below within the vector.
        ASSERT_EQ(bytes.size(), c.size) << "parameter " << c.id;
        // The record type is chosen by size alone, so this relies on the curve and gradient
        // records differing in length, 268 bytes against 140.
        if (c.size == sizeof(LifeCurveRecord)) {
            LifeCurveRecord curve;
            std::memcpy(&curve, bytes.data(), sizeof curve);
            const LifeCurveRecord expected = defaultLifeCurveRecord(c.valueRange);
            // memcmp covers the whole record, so a difference in any byte counts, not just in the
            // fields a reader would look at.
            EXPECT_EQ(std::memcmp(&curve, &expected, sizeof curve), 0) << "parameter " << c.id;
        } else {
            const GradientRecord expected = defaultGradientRecord();
            EXPECT_EQ(std::memcmp(bytes.data(), &expected, sizeof expected), 0);
        }
    }
}

TEST(ParameterSet, MissingDefaultHandlesStillDeclareEveryParameter) {
    // A host that cannot supply default handles still gets every parameter, with
    // empty defaults, and renders with the built-in records.
    HostOptions options;
    // Set before opening because the parameters are declared, and their default handles requested,
    // while the host opens.
    options.faults.failHandleAllocation = true;
    std::string error;
    HostPtr h = openHost(test::modulePath(), options, &error);
    ASSERT_TRUE(h) << error;
    ASSERT_EQ(paramDefinitions(*h).size(), 89u);
    // A null default shows that the fault took effect, so the full counts around it were reached
    // without handles.
    EXPECT_EQ(paramDefinition(*h, 48)->def.u.arb_d.dephault, nullptr);
    EXPECT_EQ(declaredParamCount(*h), 90);
}

}  // namespace
}  // namespace vorlen
