// What one command of patchlist takes on its command line, and how it is read: its operands and
// options, the help that names them, and the one line of a usage error. Each verb declares its
// commands beside its code, so the options it reads are the options its help shows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// How an option is given: alone, with one value, or with a value each time it is repeated.
enum OptionKind { FLAG, VALUE, REPEATED };

// One option: its name, how it is given, what its value is called, what it does, and the option
// it means nothing without.
struct OptionSpec {
    const char* name;
    OptionKind kind;
    const char* value; // "" for a flag
    const char* text;
    const char* needs = nullptr;
};

// The options that mean the same to every command that takes them.
inline constexpr OptionSpec PKCS11_MODULE_OPTION = {
    "--pkcs11-module", VALUE, "PATH",
    "the PKCS #11 driver for a pkcs11: key (else PATCHLIST_PKCS11_MODULE, else p11-kit's proxy)"};
inline constexpr OptionSpec ALLOW_EXPIRING_OPTION = {
    "--allow-expiring", FLAG, "", "go on although the release or the key set expires within 3 days (a warning within 30)"};
inline constexpr OptionSpec ALLOW_SHORT_OPTION = {
    "--allow-short", FLAG, "", "take an --expires under a day, which runs out before the daily refresh"};
inline constexpr OptionSpec ACCEPT_CLOCK_OPTION = {
    "--accept-clock", FLAG, "",
    "issue the list although the one there now was issued later (this machine's clock is behind)"};

// How a list is changed in place, for the help of the commands that change one.
#define UNDER_THE_FOLDERS_LOCK                                                                                         \
    "under the lock of its folder (FOLDER.lock beside the folder: a second run waits up to PATCHLIST_LOCK_WAIT "      \
    "seconds, 60 by default, then fails and names the holder)"

// A command whose operands are counted by the command itself.
inline constexpr size_t ANY_OPERANDS = static_cast<size_t>(-1);

// One command's arguments: its operands, and its options with their values ("" for a flag).
struct Arguments {
    std::vector<std::filesystem::path> operands;
    std::map<std::string, std::vector<std::filesystem::path>> options;
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::filesystem::path Get(const std::string& name) const
    {
        return Has(name) ? options.at(name).front() : std::filesystem::path();
    }
    std::vector<std::filesystem::path> All(const std::string& name) const
    {
        return Has(name) ? options.at(name) : std::vector<std::filesystem::path>{};
    }
};

struct CommandSpec {
    const char* name;   // "make", "keys make"
    size_t operands;    // how many, or ANY_OPERANDS
    const char* usage;  // its usage lines, each "patchlist ..."
    const char* about;  // what it does
    std::vector<OptionSpec> options;
    std::vector<std::string> required; // options it cannot go without
    const char* changes; // what it writes, and what a failure leaves
    const char* exits;   // its exit codes
    int (*run)(const Arguments&);
};

// Splits `args` (the words after the command's name) by `command`'s rules; an empty `problem`
// means they fit.
Arguments Parse(const CommandSpec& command, const std::vector<std::filesystem::path>& args, std::string& problem);

// The usage lines of `command`, the first after "usage: ", the others under it.
std::string UsageLines(const CommandSpec& command);

// `command`'s whole help: its usage, what it does, each option with what it does, what it changes
// and its exit codes.
std::string HelpText(const CommandSpec& command);

// `text` as lines of at most 100 columns, the first beginning at column `from`, the others indented
// to column `indent`; a "\n" in `text` breaks the line there.
std::string Wrapped(const std::string& text, size_t indent, size_t from = 0);

// A usage error of `command`: "patchlist: <problem>" and its usage lines on standard error; returns 2.
int Usage(const CommandSpec& command, const std::string& problem);
