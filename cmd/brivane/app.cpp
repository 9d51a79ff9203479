/*
 * Builds a CLI11 parser from the program's option table, parses the arguments and runs one action.
 * Each table option becomes a CLI option under a help heading taken from flagGroups, and the pairs
 * are kept in `bound` so that, after a successful parse, only the options actually given are
 * copied into a utils::Context. Three subcommands are declared: init, version and help. Help is
 * answered right after parsing. Otherwise beforeHook runs on the filled context, and then version,
 * init or the default action gets that context with its own positional arguments.
 */
#include "cmd/brivane/app.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cmd/brivane/commands.hpp"
#include "cmd/utils/context.hpp"

namespace brivane::cmd {
namespace {

// The root app's description, printed at the top of the help text; the help test looks for it
// there.
constexpr const char* kUsage = "the brivane command line interface";

// Options as "--name value  usage (default: 128)"; switches without "value"; an empty default
// not shown.
class HelpFormatter final : public CLI::Formatter {
  public:
    // The first help column, which holds "--name value", is 36 characters wide before the
    // descriptions begin.
    HelpFormatter() { column_width(36); }

    // Only named options get a type text. Positionals and switches (added by add_flag, whose type
    // name stays empty) show just their name. So a valued option reads "--cache value", while a
    // switch reads "--rpc".
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (!opt->nonpositional() || opt->get_type_name().empty()) return "";
        return " " + opt->get_type_name();
    }
    // The default is appended only when one was set. shownDefault has already quoted text kinds,
    // so a directory option ends in (default: "...") and a number in (default: 120).
    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string d = opt->get_description();
        if (!opt->get_default_str().empty()) d += " (default: " + opt->get_default_str() + ")";
        return d;
    }
    // The root gets the generic usage line. A subcommand gets "parent name" plus its argument text
    // from commandArgs_, e.g. "Usage: brivane init genesis.json". Version has no entry, so nothing
    // follows its name.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (app->get_parent() == nullptr)
            return "Usage: " + name +
                   " [global options] [command] [command options] [arguments...]\n";
        std::string line = "Usage: " + app->get_parent()->get_name() + " " + app->get_name();
        if (auto it = commandArgs_.find(app->get_name()); it != commandArgs_.end())
            line += " " + it->second;
        return line + "\n";
    }

  private:
    // Argument texts for the subcommand usage lines, keyed by subcommand name. A subcommand
    // without an entry shows no arguments.
    const std::map<std::string, std::string> commandArgs_{{"init", "genesis.json"},
                                                          {"help", "[command]"}};
};

// The program name for help is the part of argv[0] after the last slash, e.g. "/usr/bin/brivane"
// gives "brivane". A null path (argc of 0) also gives "brivane".
std::string baseName(const char* path) {
    std::string p = path ? path : "brivane";
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Maps a flag group's name to its help heading. Any group name other than these two falls under
// "brivane options".
std::string groupTitle(std::string_view group) {
    if (group == "nodeFlags") return "Node options";
    if (group == "rpcFlags") return "RPC options";
    return "brivane options";
}

// The default as the help shows it: texts quoted, numbers as they are.
std::string shownDefault(const utils::Option& o) {
    // An empty table default yields an empty string, so make_option_desc adds no "(default: )"
    // part at all.
    if (o.defaultValue.empty()) return {};
    if (o.flag->kind == utils::FlagKind::String || o.flag->kind == utils::FlagKind::Directory)
        return "\"" + o.defaultValue + "\"";
    return o.defaultValue;
}

// Every command-line error and every error returned by an action ends here. The text and a newline
// go to standard error and are flushed, and status 1 is returned for run to pass on.
int fail(const std::string& text) {
    std::cerr << text << "\n" << std::flush;
    return 1;
}

}  // namespace

// The same option table backs both the CLI options built here and the Context built after parsing,
// so the flag names in `bound` are names that ctx.set knows.
int run(int argc, char** argv) {
    const utils::OptionTable& table = utils::OptionTable::program();
    CLI::App app(kUsage, baseName(argc > 0 ? argv[0] : nullptr));
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "show help");

    // Positional arguments of the default action are accepted and ignored.
    std::vector<std::string> args;
    // Group "" hides this positional from the help text. It absorbs stray words given to the root,
    // such as "positional args" for the default action, and also becomes ctx.args for version.
    app.add_option("args", args)->group("");

    // Each table entry is paired with its CLI option. After parsing, the pairs decide which values
    // reach the context and which keep the table's defaults.
    std::vector<std::pair<const utils::Option*, CLI::Option*>> bound;
    for (const utils::Option& o : table.options()) {
        const std::string name = "--" + std::string(o.flag->name);
        const std::string usage(o.flag->usage);
        // The heading is the name of the first flag group that lists this exact Flag object,
        // matched by pointer. A flag in no group goes under "Options".
        const std::string title = [&] {
            for (const auto& g : utils::flagGroups())
                for (const utils::Flag* f : g.flags)
                    if (f == o.flag) return groupTitle(g.name);
            return std::string("Options");
        }();
        CLI::Option* cli = nullptr;
        // Switches take no value. Every other kind reads one value, and when the option is
        // repeated the last one wins, e.g. "--cache 1 --cache 2" leaves 2.
        if (o.flag->kind == utils::FlagKind::Switch) {
            cli = app.add_flag(name, usage);
        } else {
            cli = app.add_option(name, usage)
                      ->type_name("value")
                      ->default_str(shownDefault(o))
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
        cli->group(title);
        bound.emplace_back(&o, cli);
    }

    std::vector<std::string> initArgs;
    CLI::App* init = app.add_subcommand("init", "Initialize the files");
    init->add_option("genesis.json", initArgs, "the genesis file")->group("");
    // fallthrough lets global options that come after the subcommand still be matched by the root
    // app, as in "version --cache 1".
    init->fallthrough();
    CLI::App* version = app.add_subcommand("version", "Print the version");
    version->fallthrough();
    std::vector<std::string> helpArgs;
    CLI::App* help = app.add_subcommand("help", "Shows a list of commands or help for one command");
    help->add_option("command", helpArgs)->group("");
    help->fallthrough();
    // At most one subcommand is allowed. None means the default action.
    app.require_subcommand(0, 1);

    // The help flags raise CallForHelp or CallForAllHelp, which app.exit prints to standard output
    // with status 0. Any other parse error goes to standard error with status 1.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }

    // Values are converted only after a successful parse. So a bad value such as "--gasprice abc"
    // is rejected by ctx.set here, still before the hook or any action runs.
    utils::Context ctx(table);
    for (const auto& [option, cli] : bound) {
        // results().back() is the last occurrence, which agrees with the TakeLast policy set
        // above.
        if (cli->count() == 0) continue;
        if (Status s = ctx.set(option->flag->name, cli->results().back()); !s)
            return fail(s.error().text());
    }

    // Help is answered before the hook runs, so it never sets up logging. "help version" prints
    // that subcommand's help, and an unknown topic fails with status 1.
    if (help->parsed()) {
        const CLI::App* target = &app;
        if (!helpArgs.empty()) {
            try {
                // CLI11 throws OptionNotFound when no subcommand has this name.
                target = app.get_subcommand(helpArgs.front());
            } catch (const CLI::OptionNotFound&) {
                return fail("No help topic for '" + helpArgs.front() + "'");
            }
        }
        std::cout << app.get_formatter()->make_help(
            target, target == &app ? app.get_name() : target->get_name(),
            CLI::AppFormatMode::Normal);
        return 0;
    }

    // The hook runs for version, init and the default action alike, once the context holds every
    // option that was given.
    if (Status s = beforeHook(ctx); !s) return fail(s.error().text());

    // Each action gets its own positionals. init gets the words after it, while version and the
    // default action get the root's leftover words.
    Status result;
    if (version->parsed()) {
        ctx.args = args;
        result = versionCmd(ctx);
    } else if (init->parsed()) {
        ctx.args = initArgs;
        result = initCmd(ctx);
    } else {
        ctx.args = args;
        brivaneCmd(ctx);
    }
    if (!result) return fail(result.error().text());
    return 0;
}

}  // namespace brivane::cmd
