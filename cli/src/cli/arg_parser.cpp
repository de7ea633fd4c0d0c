/*
 * Reads the argument words once, left to right, against a tree of command definitions and produces
 * either filled matches or the finished text of a help page, version line or usage error. Each
 * command entered adds a level to a stack, and the word handlers work on the deepest level,
 * sharing one read position. A handler ends the parse early by throwing a finished result, which
 * is caught at the top. Once the words are used up, conflicts and required arguments are checked
 * level by level, then defaults are filled in, then global options are copied to each level; that
 * order matters, because the checks take an entry in the matches to mean "given by the user".
 */
#include "cli/arg_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "base/utf8.hpp"
#include "cli/near_match.hpp"
#include "cli/number_parse.hpp"
#include "platform/env.hpp"

namespace qel::cli {
namespace {

// Raised inside the parse loop and turned into an EngineResult at its top.
struct Stop {
    EngineResult result;
};

// One command on the path being parsed. The pointers do not own anything: the root's matches live
// in the Parser, a subcommand's in the shared pointer held by its parent's matches.
struct Level {
    const CommandDef* def = nullptr;
    ParseMatches* matches = nullptr;
    // Counts positionals only, so it indexes the result of positionals_of and not def->args.
    std::size_t next_positional = 0;
    // check_conflicts walks this order, so a conflict message names the argument that was typed
    // first before the other one.
    std::vector<std::string> given_order;               // ids in the order first given here
    std::map<std::string, const ArgDef*> given_defs;  // the definition each id was given with
};

// Declaration order is the order in which words are assigned. The pointers refer into def.args,
// which must not change while they are in use.
std::vector<const ArgDef*> positionals_of(const CommandDef& def) {
    std::vector<const ArgDef*> out;
    for (const auto& arg : def.args) {
        if (arg.kind == ArgKind::Positional) out.push_back(&arg);
    }
    return out;
}

// The comparison is by id, not by name: a subcommand argument with a global's id hides that global
// even if the two are spelled differently.
bool shadowed(const CommandDef& def, const std::string& id) {
    for (const auto& arg : def.args) {
        if (arg.id == id) return true;
    }
    return false;
}

// Lists the main word of each choice; aliases are accepted by validate_one but not shown here.
std::string choice_list(const ArgDef& arg) {
    std::string out;
    for (const auto& choice : arg.choices) {
        if (!out.empty()) out += ", ";
        out += choice.word;
    }
    return out;
}

// Serves a single run: nothing resets the levels, the path or the root matches, and both
// constructor arguments are held by reference.
class Parser {
public:
    Parser(const CommandDef& root, const std::vector<std::string>& args) : root_(root), args_(args) {}

    // The shortcut applies only if every word is valid UTF-8, because parse reports a bad word
    // anywhere before it acts on the first one. Other words after `--version` are ignored on both
    // routes.
    EngineResult run() {
        // `--version` first ends the parse as the loop would, without raising: the first throw of
        // a process searches the unwind tables, which costs more than printing the version.
        if (!args_.empty() && args_[0] == "--version" &&
            std::all_of(args_.begin(), args_.end(), [](const std::string& word) { return base::is_valid_utf8(word); })) {
            EngineResult result;
            result.kind = EngineResult::Kind::LongVersion;
            result.text = "qel " + root_.long_version + "\n";
            return result;
        }
        try {
            return parse();
        } catch (Stop& stop) {
            return std::move(stop.result);
        }
    }

private:
    const CommandDef& root_;
    const std::vector<std::string>& args_;
    // Index of the word being handled. A handler that takes following words as values leaves this
    // on the last one taken, and the loop's increment then moves past it.
    std::size_t pos_ = 0;
    // Set by the first "--" and not cleared again; from then on words are positionals, even if
    // they look like options or subcommand names.
    bool trailing_ = false;
    // Entering a subcommand may reallocate this vector, so a Level reference must not be kept
    // across a call to enter.
    std::vector<Level> levels_;
    // Grows in step with levels_. Usage errors are rendered from it, so code reporting on another
    // command changes it before calling fail.
    std::vector<const CommandDef*> path_;
    ParseMatches root_matches_;

    // Does not return. The usage text is built from path_ as it stands at the moment of the call.
    [[noreturn]] void fail(const std::string& message, const std::vector<std::string>& tips = {}) {
        EngineResult result;
        result.kind = EngineResult::Kind::UsageError;
        result.text = render_usage_error(path_, message, tips);
        throw Stop{std::move(result)};
    }

    [[noreturn]] void stop_with(EngineResult::Kind kind, std::string text) {
        EngineResult result;
        result.kind = kind;
        result.text = std::move(text);
        throw Stop{std::move(result)};
    }

    Level& level() { return levels_.back(); }
    bool at_root() const { return levels_.size() == 1; }

    // The matches object must outlive the level, which keeps only its address.
    void enter(const CommandDef& def, ParseMatches& matches) {
        matches.name = def.name;
        levels_.push_back(Level{&def, &matches, 0, {}, {}});
        path_.push_back(&def);
    }

    // Own arguments first; the root's global options where the level has no argument of that id.
    const ArgDef* find_long(const std::string& name) {
        for (const auto& arg : level().def->args) {
            if (arg.kind == ArgKind::Positional) continue;
            if (arg.long_name == name) return &arg;
            // Hidden aliases work when typed, but visible_long_names leaves them out, so they are
            // not suggested.
            for (const auto& alias : arg.hidden_long_aliases) {
                if (alias == name) return &arg;
            }
        }
        if (at_root()) return nullptr;
        for (const auto& arg : root_.args) {
            if (!arg.global || shadowed(*level().def, arg.id)) continue;
            if (arg.long_name == name) return &arg;
        }
        return nullptr;
    }

    const ArgDef* find_short(char c) {
        for (const auto& arg : level().def->args) {
            if (arg.kind != ArgKind::Positional && arg.short_name == c) return &arg;
        }
        if (at_root()) return nullptr;
        for (const auto& arg : root_.args) {
            if (arg.global && !shadowed(*level().def, arg.id) && arg.short_name == c) return &arg;
        }
        return nullptr;
    }

    // Candidates for the "similar argument" tip. Help and version are added by hand because
    // handle_long recognises them without a definition, and version only at the root.
    std::vector<std::string> visible_long_names() {
        std::vector<std::string> names;
        for (const auto& arg : level().def->args) {
            if (!arg.long_name.empty()) names.push_back("--" + arg.long_name);
        }
        if (!at_root()) {
            for (const auto& arg : root_.args) {
                if (arg.global && !shadowed(*level().def, arg.id)) names.push_back("--" + arg.long_name);
            }
        }
        names.push_back("--help");
        if (at_root()) names.push_back("--version");
        return names;
    }

    // Null means that every positional of this command has its word. handle_word takes that as the
    // sign that a subcommand name may come next.
    const ArgDef* current_positional() {
        auto positionals = positionals_of(*level().def);
        if (level().next_positional < positionals.size()) return positionals[level().next_positional];
        return nullptr;
    }

    // Splitting keeps empty pieces: with ',' as delimiter, "a,,b" gives "a", "" and "b", and an
    // empty word gives one empty piece. Each piece is then validated alone, so one bad piece
    // rejects the whole word.
    std::vector<std::string> validate(const ArgDef& arg, const std::string& raw) {
        std::vector<std::string> pieces;
        if (arg.value_delimiter != 0) {
            std::size_t start = 0;
            while (true) {
                std::size_t at = raw.find(arg.value_delimiter, start);
                pieces.push_back(raw.substr(start, at == std::string::npos ? std::string::npos : at - start));
                if (at == std::string::npos) break;
                start = at + 1;
            }
        } else {
            pieces.push_back(raw);
        }
        for (auto& piece : pieces) piece = validate_one(arg, piece);
        return pieces;
    }

    // Returns the form to be stored, which may differ from what was typed: an alias becomes its
    // main word and a number is printed again from its parsed value. Invalid input leaves through
    // fail.
    std::string validate_one(const ArgDef& arg, const std::string& raw) {
        // Set by the integer cases, which go on to the shared parsing below the switch; the other
        // cases return or throw inside it.
        std::uint64_t max = 0;
        switch (arg.type) {
            case ValueType::Text:
                return raw;
            case ValueType::U16:
                max = std::numeric_limits<std::uint16_t>::max();
                break;
            case ValueType::U32:
                max = std::numeric_limits<std::uint32_t>::max();
                break;
            case ValueType::U64:
                max = std::numeric_limits<std::uint64_t>::max();
                break;
            // Bool has no built-in spellings here; it accepts just the words and aliases listed in
            // the argument's choices.
            case ValueType::Bool:
            case ValueType::Choice: {
                std::vector<std::string> words;
                for (const auto& choice : arg.choices) {
                    if (choice.word == raw) return choice.word;
                    for (const auto& alias : choice.aliases) {
                        if (alias == raw) return choice.word;
                    }
                    words.push_back(choice.word);
                }
                std::vector<std::string> tips;
                if (auto near = closest_match(raw, words)) {
                    tips.push_back("a similar value exists: '" + *near + "'");
                }
                fail("invalid value '" + raw + "' for '" + display_arg(arg) + "'\n  [possible values: " +
                         choice_list(arg) + "]",
                     tips);
            }
        }
        auto parsed = parse_unsigned(raw, max);
        if (!parsed) fail("invalid value '" + raw + "' for '" + display_arg(arg) + "': " + parsed.error().detail);
        return std::to_string(*parsed);
    }

    // Creates the entry in the matches, which is what later marks the argument as given. Slots
    // belong to one level, so a global option used once before and once after a subcommand name is
    // not a repeat.
    void note_given(const ArgDef& arg) {
        Level& lv = level();
        auto& slot = lv.matches->args[arg.id];
        if (slot.occurrences > 0 && (arg.kind == ArgKind::Flag || arg.kind == ArgKind::Single)) {
            fail("the argument '" + display_arg(arg) + "' cannot be used multiple times");
        }
        // Only the first occurrence is recorded, so a repeated Append option appears once in
        // given_order while its count still rises.
        if (slot.occurrences == 0) {
            lv.given_order.push_back(arg.id);
            lv.given_defs[arg.id] = &arg;
        }
        ++slot.occurrences;
    }

    // Adds to what is there, so values from repeated uses of an Append option build up in the
    // order typed.
    void store(const ArgDef& arg, const std::vector<std::string>& values) {
        auto& slot = level().matches->args[arg.id];
        for (const auto& value : values) slot.values.push_back(value);
    }

    // A separate word is taken as a value unless it looks like an option; options whose values
    // may begin with a hyphen take any word.
    bool can_take(const ArgDef& arg, std::size_t index) const {
        if (index >= args_.size()) return false;
        const std::string& word = args_[index];
        if (arg.allow_hyphen_values) return true;
        // An empty word and a lone "-" count as plain values, in line with parse, which does not
        // treat them as options either.
        return word.empty() || word[0] != '-' || word == "-";
    }

    // The occurrence is noted before any value is read, so repeating a single-use option is
    // reported as such even if its second value is missing or invalid.
    void handle_option(const ArgDef& arg, const std::optional<std::string>& inline_value) {
        note_given(arg);
        switch (arg.kind) {
            case ArgKind::Flag:
                if (inline_value) {
                    fail("unexpected value '" + *inline_value + "' for '" + display_arg(arg) +
                         "' found; no more were expected");
                }
                return;
            case ArgKind::Single: {
                std::string value;
                if (inline_value) {
                    // An attached value skips the can_take test, so "--x=-5" works for an option
                    // that would refuse "-5" as a separate word.
                    value = *inline_value;
                } else if (can_take(arg, pos_ + 1)) {
                    value = args_[++pos_];
                } else {
                    fail("a value is required for '" + display_arg(arg) + "' but none was supplied");
                }
                store(arg, validate(arg, value));
                return;
            }
            case ArgKind::Append: {
                std::vector<std::string> taken;
                if (inline_value) {
                    taken.push_back(*inline_value);
                } else {
                    // Takes words greedily up to max_values for this occurrence: with a maximum of
                    // 3, "--x a b c d" takes a, b and c, and leaves d to the main loop.
                    while (taken.size() < arg.max_values && can_take(arg, pos_ + 1)) {
                        taken.push_back(args_[++pos_]);
                    }
                }
                if (taken.size() < arg.min_values) {
                    fail("a value is required for '" + display_arg(arg) + "' but none was supplied");
                }
                // Reached when min_values is 0 and no value followed. One empty string is stored
                // without validation, so a bare option still has a value entry.
                if (taken.empty()) {
                    store(arg, {std::string()});
                    return;
                }
                for (const auto& raw : taken) store(arg, validate(arg, raw));
                return;
            }
            case ArgKind::Positional:
                return;
        }
    }

    void handle_positional(const std::string& word) {
        const ArgDef* arg = current_positional();
        if (arg == nullptr) {
            std::vector<std::string> tips;
            // The tip is left out after "--", since the user has already done what it suggests.
            if (!trailing_ && !word.empty() && word[0] == '-') {
                tips.push_back("to pass '" + word + "' as a value, use '-- " + word + "'");
            }
            fail("unexpected argument '" + word + "' found", tips);
        }
        // Each positional takes exactly one word, so the next word goes to the next definition.
        ++level().next_positional;
        note_given(*arg);
        store(*arg, validate(*arg, word));
    }

    // Gives at most one tip: a subcommand of the same name comes first, then a similar option, and
    // the "--" advice only if neither applied. Short options pass an empty typed_long and so get
    // no name suggestions.
    [[noreturn]] void unknown_option(const std::string& shown, const std::string& typed_long) {
        std::vector<std::string> tips;
        if (typed_long.size() > 2 && level().def->find_subcommand(typed_long.substr(2)) != nullptr) {
            tips.push_back("subcommand '" + typed_long.substr(2) + "' exists; to use it, remove leading '--'");
        } else if (!typed_long.empty()) {
            // Names are compared without their leading "--", which every candidate shares.
            std::vector<std::string> names;
            for (const auto& name : visible_long_names()) names.push_back(name.substr(2));
            if (auto near = closest_match(typed_long.substr(2), names)) {
                tips.push_back("a similar argument exists: '--" + *near + "'");
            }
        }
        if (tips.empty() && !positionals_of(*level().def).empty()) {
            tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
        }
        fail("unexpected argument '" + shown + "' found", tips);
    }

    // Splits at the first '=', so "--a=b=c" is the name "a" with the value "b=c". "--a=" carries
    // an empty value, which is not the same as having none.
    void handle_long(const std::string& word) {
        std::string body = word.substr(2);
        std::optional<std::string> inline_value;
        if (auto eq = body.find('='); eq != std::string::npos) {
            inline_value = body.substr(eq + 1);
            body = body.substr(0, eq);
        }
        // Help is tested before the definitions and ends the parse at once: the words before it
        // choose the page, and later ones are not interpreted. "--help=x" falls through to the
        // ordinary lookup.
        if (body == "help" && !inline_value) {
            stop_with(EngineResult::Kind::LongHelp, render_help(path_, true));
        }
        if (body == "version" && !inline_value && at_root()) {
            stop_with(EngineResult::Kind::LongVersion, "qel " + root_.long_version + "\n");
        }
        const ArgDef* arg = find_long(body);
        if (arg == nullptr) {
            const ArgDef* pos = current_positional();
            if (pos != nullptr && pos->allow_hyphen_values) {
                // The whole word is passed on, including any '=' part, because the split made
                // sense only for an option.
                handle_positional(word);
                return;
            }
            unknown_option(inline_value ? "--" + body : word, "--" + body);
        }
        handle_option(*arg, inline_value);
    }

    void handle_short_cluster(const std::string& word) {
        // A word such as "-x" in the place of a positional that accepts hyphen values is that
        // positional's value unless every letter is a known short option.
        if (const ArgDef* pos = current_positional(); pos != nullptr && pos->allow_hyphen_values) {
            // This pass only looks and consumes nothing. It also tests letters that would be an
            // attached value, so "-n5" goes to the positional when '5' is not an option, even if
            // 'n' takes a value.
            for (std::size_t j = 1; j < word.size(); ++j) {
                char c = word[j];
                bool known = c == 'h' || (c == 'V' && at_root()) || find_short(c) != nullptr;
                if (!known) {
                    handle_positional(word);
                    return;
                }
            }
        }
        // Flags let the scan go on, while an option with a value uses the rest of the word and
        // ends it: in "-vn5", with v a flag and n taking a value, n receives "5".
        for (std::size_t j = 1; j < word.size(); ++j) {
            char c = word[j];
            const ArgDef* arg = find_short(c);
            // Defined short options come before the built-in 'h' and 'V', so a command may use
            // either letter for itself. Long names work the other way round.
            if (arg == nullptr) {
                if (c == 'h') stop_with(EngineResult::Kind::ShortHelp, render_help(path_, false));
                if (c == 'V' && at_root()) {
                    stop_with(EngineResult::Kind::ShortVersion, "qel " + root_.version + "\n");
                }
                unknown_option(std::string("-") + c, "");
            }
            if (arg->kind == ArgKind::Flag) {
                if (j + 1 < word.size() && word[j + 1] == '=') {
                    note_given(*arg);
                    fail("unexpected value '" + word.substr(j + 2) + "' for '" + display_arg(*arg) +
                         "' found; no more were expected");
                }
                handle_option(*arg, std::nullopt);
                continue;
            }
            std::string rest = word.substr(j + 1);
            // Drops one '=' only: "-n5" and "-n=5" both give "5", and "-n==5" gives "=5".
            if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
            // Tests the word and not rest, so "-n=" passes an empty value instead of taking the
            // next word.
            if (j + 1 < word.size()) handle_option(*arg, rest);
            else handle_option(*arg, std::nullopt);
            return;
        }
    }

    // Walks down from the current command, so "help a b" shows the page for b under a, and "help"
    // alone shows the current command's. It always ends by throwing, which handle_word relies on.
    void handle_help_subcommand() {
        std::vector<const CommandDef*> target = path_;
        while (pos_ + 1 < args_.size()) {
            const std::string& name = args_[++pos_];
            const CommandDef* sub = target.back()->find_subcommand(name);
            if (sub == nullptr) {
                // The usage shown is that of the deepest command found, where the unknown name was
                // looked up.
                path_ = target;
                fail("unrecognized subcommand '" + name + "'");
            }
            target.push_back(sub);
        }
        stop_with(EngineResult::Kind::LongHelp, render_help(target, true));
    }

    void handle_word(const std::string& word) {
        const CommandDef& def = *level().def;
        // Subcommand names are considered only once the command's own positionals are filled;
        // until then the same word is taken as a positional value.
        if (!trailing_ && !def.subcommands.empty() && current_positional() == nullptr) {
            if (word == "help") handle_help_subcommand();
            if (const CommandDef* sub = def.find_subcommand(word)) {
                auto child = std::make_shared<ParseMatches>();
                // The parent's matches must hold the child, as the new level stores only a raw
                // pointer and this local is gone on return.
                level().matches->subcommand = child;
                enter(*sub, *child);
                return;
            }
            std::vector<std::string> names;
            for (const auto& s : def.subcommands) names.push_back(s.name);
            names.push_back("help");
            std::vector<std::string> tips;
            if (auto near = closest_match(word, names)) {
                tips.push_back("a similar subcommand exists: '" + *near + "'");
            }
            fail("unrecognized subcommand '" + word + "'", tips);
        }
        handle_positional(word);
    }

    // Conflicts are tested per level with the arguments given at that level only, so a global
    // option given above a command's name is not compared with that command's arguments.
    void check_conflicts(std::size_t index) {
        Level& lv = levels_[index];
        for (const auto& first : lv.given_order) {
            const ArgDef* first_def = lv.given_defs[first];
            for (const auto& other : lv.given_order) {
                if (other == first) continue;
                const ArgDef* other_def = lv.given_defs[other];
                bool declared = false;
                // A conflict counts if either argument lists the other, so declaring it on one
                // side is enough.
                for (const auto& id : first_def->conflicts) declared = declared || id == other;
                for (const auto& id : other_def->conflicts) declared = declared || id == first;
                if (declared) {
                    // Cuts the path back to the command being checked, so the usage text is that
                    // command's and not the deepest one's.
                    path_.resize(index + 1);
                    fail("the argument '" + display_arg(*first_def) + "' cannot be used with '" +
                         display_arg(*other_def) + "'");
                }
            }
        }
    }

    // Gathers all missing positionals into one message. It must run before apply_defaults, or a
    // default would pass for a given argument.
    void check_required(std::size_t index) {
        Level& lv = levels_[index];
        std::string missing;
        for (const ArgDef* arg : positionals_of(*lv.def)) {
            if (arg->required && lv.matches->args.count(arg->id) == 0) {
                missing += "\n  " + display_arg(*arg);
            }
        }
        if (!missing.empty()) {
            path_.resize(index + 1);
            fail("the following required arguments were not provided:" + missing);
        }
        // At least one id of the group must have been given. Several at once pass here; ruling
        // that out is left to the conflict lists.
        const auto& group = lv.def->one_required;
        if (!group.empty() && std::none_of(group.begin(), group.end(), [&](const std::string& id) {
                return lv.matches->args.count(id) != 0;
            })) {
            path_.resize(index + 1);
            fail(lv.def->one_required_message);
        }
    }

    // The default is stored as it stands, without validation or splitting, so it must already be
    // in its final form. Arguments the user gave are left alone.
    void apply_defaults(Level& lv) {
        for (const auto& arg : lv.def->args) {
            if (!arg.default_value || lv.matches->args.count(arg.id) != 0) continue;
            ArgValues values;
            values.values.push_back(*arg.default_value);
            values.from_default = true;
            lv.matches->args[arg.id] = std::move(values);
        }
    }

    // A global option's value, or that of a subcommand argument sharing its id, is seen at every
    // level; when it was given at several levels the deepest wins.
    void propagate_globals() {
        for (const auto& arg : root_.args) {
            if (!arg.global) continue;
            const ArgValues* deepest = nullptr;
            for (const auto& lv : levels_) {
                auto it = lv.matches->args.find(arg.id);
                // Levels run from the root downwards, so the last match is the deepest. Requiring
                // an occurrence keeps defaults from overriding a value given higher up.
                if (it != lv.matches->args.end() && it->second.occurrences > 0) deepest = &it->second;
            }
            // When the option was given nowhere, each level keeps what apply_defaults left there.
            if (deepest == nullptr) continue;
            // Copied first because deepest points into one of the slots the next loop overwrites.
            ArgValues copy = *deepest;
            for (auto& lv : levels_) lv.matches->args[arg.id] = copy;
        }
    }

    EngineResult parse() {
        // The root must be entered before anything can fail, since usage errors are rendered from
        // the path.
        enter(root_, root_matches_);
        for (const auto& word : args_) {
            if (!base::is_valid_utf8(word)) fail("invalid UTF-8 was detected in one or more arguments");
        }
        for (pos_ = 0; pos_ < args_.size(); ++pos_) {
            const std::string& word = args_[pos_];
            if (trailing_) {
                handle_positional(word);
            } else if (word == "--") {
                trailing_ = true;
            } else if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
                handle_long(word);
            } else if (word.size() > 1 && word[0] == '-') {
                handle_short_cluster(word);
            } else {
                handle_word(word);
            }
        }
        std::vector<const CommandDef*> full_path = path_;
        // Outer commands are checked first, and conflicts before missing arguments, so the first
        // problem in that order is the one reported.
        for (std::size_t i = 0; i < levels_.size(); ++i) {
            path_ = full_path;
            check_conflicts(i);
            check_required(i);
        }
        for (auto& lv : levels_) apply_defaults(lv);
        propagate_globals();
        EngineResult result;
        result.kind = EngineResult::Kind::Matches;
        // The root matches carry the subcommand chain with them. The root level still points at
        // the emptied object, so the levels must not be read after this.
        result.matches = std::move(root_matches_);
        return result;
    }
};

}  // namespace

// Gives the spelling used in error messages: a required positional appears as <NAME> and an
// optional one as [NAME]; options use the long name if they have one, otherwise the short letter.
std::string display_arg(const ArgDef& arg) {
    if (arg.kind == ArgKind::Positional) {
        return arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    }
    std::string name = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
    switch (arg.kind) {
        case ArgKind::Flag:
            return name;
        case ArgKind::Single:
            return name + " <" + arg.value_name + ">";
        case ArgKind::Append:
            // Brackets show that the values may be left out; this test comes first, so it applies
            // whatever the maximum is.
            if (arg.min_values == 0) return name + " [<" + arg.value_name + ">...]";
            if (arg.max_values > 1) return name + " <" + arg.value_name + ">...";
            return name + " <" + arg.value_name + ">";
        case ArgKind::Positional:
            break;
    }
    return name;
}

// A fresh Parser for each call means no state carries over. The list must start after the program
// name, as no word is skipped here.
EngineResult run_parser(const CommandDef& root, const std::vector<std::string>& args) {
    return Parser(root, args).run();
}

}  // namespace qel::cli
