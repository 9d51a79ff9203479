#pragma once
// Directory values of the command line: the home directory, the default data directory, and the
// expansion applied to directories given as options.

#include <string>
#include <string_view>

namespace brivane::utils {

// The user's home directory: $HOME when set and not empty, else the account's home directory
// from the password database; empty when neither is known.
std::string homeDir();

// The default data directory: <home>/.ethereum, or empty when there is no home directory.
std::string DefaultDataDir();

// A directory as given on the command line: a leading "~/" or "~\" is replaced by the home
// directory, then $NAME and ${NAME} references are replaced by the environment's values (empty
// when unset), then the path is cleaned.
std::string expandPath(std::string_view path);

// Lexical clean-up of a slash-separated path: repeated separators collapse, "." elements go,
// ".." removes the element before it (at the root it is dropped), a trailing separator goes, and
// an empty result becomes ".".
std::string cleanPath(std::string_view path);

// Replaces $NAME and ${NAME} with the environment's values; unset names become empty. A "$" that
// does not start a reference is kept.
std::string expandEnv(std::string_view text);

}  // namespace brivane::utils
