#pragma once
// The fatal stop of start-up: prints "Fatal: " and the message on standard output and ends the
// process with status 1, without running destructors (other threads may still be working).
//
//   Fatalf("Error starting protocol stack: {}", err.text());

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace brivane {

[[noreturn]] void Fatal(std::string_view message);

template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> format, A&&... args) {
    Fatal(fmt::format(format, std::forward<A>(args)...));
}

// Ends the process with `status` after flushing standard output and standard error, without
// running static destructors. For the program's own exits while other threads still run.
[[noreturn]] void exitProcess(int status);

}  // namespace brivane
