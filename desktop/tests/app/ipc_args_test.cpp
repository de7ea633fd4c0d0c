/*
 * Checks how command arguments are read from a call's body and how refusals are worded. An
 * `IpcArgs` is built from JSON text or for a bytes body, then asked for one key at a time. Each
 * reader yields either a value or an error text, and the optional readers wrap a second layer
 * inside the value to tell an absent key from a present one. Building never fails: problems with
 * the body surface only when a key is asked for.
 */
#include "app/ipc_args.hpp"

#include <gtest/gtest.h>

namespace nuvra::app {
namespace {

// The cases below ask for key `k` of command `cmd`, so they can share this start and list only the
// cause.
const std::string prefix = "invalid args `k` for command `cmd`: ";

TEST(IpcArgs, OptionalKindsTakeMissingAndNullAlike) {
    auto args = IpcArgs::from_json("cmd", R"({"a":null,"e":"","n":7,"f":false,"l":["x"],"Other":"y"})");
    // The star unwraps the result, so what is tested is the inner optional: reading succeeded and
    // found nothing. An empty string or a false, further down, is a value and not an absence.
    for (const char* key : {"a", "missing"}) {
        EXPECT_FALSE(*args.optional_text(key)) << key;
        EXPECT_FALSE(*args.optional_number(key)) << key;
        EXPECT_FALSE(*args.optional_flag(key)) << key;
        EXPECT_FALSE(*args.optional_text_list(key)) << key;
    }
    EXPECT_EQ(args.optional_text("e")->value(), "");
    EXPECT_EQ(*args.text("e"), "");
    EXPECT_EQ(*args.number("n"), 7u);
    EXPECT_EQ(args.optional_flag("f")->value(), false);
    EXPECT_EQ(args.optional_text_list("l")->value(), std::vector<std::string>{"x"});
    // keys are matched exactly: another letter case counts as missing
    EXPECT_FALSE(*args.optional_text("other"));
}

TEST(IpcArgs, RefusalTexts) {
    // `kind` picks the reader to call, and `cause` is the text after the shared prefix. A wrong
    // JSON type reads "invalid type", while an integer outside the range of u32 reads "invalid
    // value". 3.0 is refused as a floating point number although it is whole, and in lists the
    // offending element is named, not the list.
    struct Case {
        const char* json;
        const char* kind;
        std::string cause;
    };
    const Case cases[] = {
        {"{}", "text", "command cmd missing required key k"},
        {R"({"k":null})", "text", "invalid type: null, expected a string"},
        {R"({"k":5})", "text", "invalid type: integer `5`, expected a string"},
        {R"({"k":"5"})", "number", "invalid type: string \"5\", expected u32"},
        {R"({"k":3.0})", "number", "invalid type: floating point `3.0`, expected u32"},
        {R"({"k":-1})", "number", "invalid value: integer `-1`, expected u32"},
        {R"({"k":4294967296})", "number", "invalid value: integer `4294967296`, expected u32"},
        {R"({"k":null})", "number", "invalid type: null, expected u32"},
        {"{}", "numbers", "command cmd missing required key k"},
        {R"({"k":[1,-2]})", "numbers", "invalid value: integer `-2`, expected u32"},
        {R"({"k":"yes"})", "flag", "invalid type: string \"yes\", expected a boolean"},
        {R"({"k":[1]})", "texts", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto args = IpcArgs::from_json("cmd", c.json);
        std::string error;
        // Held as a `std::string` so that the comparisons below look at the characters and not at
        // pointers.
        const std::string kind = c.kind;
        if (kind == "text") error = args.text("k").error();
        if (kind == "number") error = args.number("k").error();
        if (kind == "numbers") error = args.number_list("k").error();
        if (kind == "flag") error = args.optional_flag("k").error();
        if (kind == "texts") error = args.optional_text_list("k").error();
        EXPECT_EQ(error, prefix + c.cause) << c.json << " as " << c.kind;
    }
    // The upper edge: 4294967295 is the largest u32 and is accepted, while 4294967296 in the table
    // is one too many.
    EXPECT_EQ(*IpcArgs::from_json("cmd", R"({"k":4294967295})").number("k"), 4294967295u);
}

// Even an optional key is an error here. A bytes body cannot say that a key is absent, so it is
// not treated like an empty object.
TEST(IpcArgs, BytesBodyRefusesEveryKey) {
    auto args = IpcArgs::from_bytes("cmd");
    EXPECT_EQ(args.optional_text("k").error(),
              prefix + "command cmd expected a value for key k but the IPC call used a bytes payload");
}

TEST(IpcArgs, BodyThatIsNotAnObjectHasNoKeys) {
    // An array, plain words, an empty body and a cut-off object all act like `{}`: optional keys
    // are absent and required ones are reported missing, with no parse error shown.
    for (const char* body : {"[1,2]", "nonsense", "", R"({"k":"x")"}) {
        auto args = IpcArgs::from_json("cmd", body);
        EXPECT_FALSE(*args.optional_text("k")) << body;
        EXPECT_EQ(args.text("k").error(), prefix + "command cmd missing required key k") << body;
    }
}

TEST(IpcArgs, PositionSuffixRemoval) {
    // The suffix goes only when it is complete, with digits after both "line" and "column". "line
    // one" and a "column" without a number stay as they are.
    EXPECT_EQ(without_position("missing field `name` at line 1 column 2"), "missing field `name`");
    EXPECT_EQ(without_position("value at line one"), "value at line one");
    EXPECT_EQ(without_position("x at line 3 column"), "x at line 3 column");
}

}  // namespace
}  // namespace nuvra::app
