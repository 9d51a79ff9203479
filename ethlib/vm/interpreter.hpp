#pragma once
// The EVM interpreter: runs the code of one frame (see host.hpp for the flow of nested calls and
// creates through the Host). A halt of any kind is a Result value; nothing is thrown for
// EVM failures.
//
// Thread safety: execute may run on several threads at once (each thread has its own scratch
// frames); a Host is used by one thread at a time.

#include "ethlib/base/bytes.hpp"
#include "ethlib/vm/analysis.hpp"
#include "ethlib/vm/host.hpp"
#include "ethlib/vm/revision.hpp"

namespace ethlib::vm {

// Runs code for msg under the rules of rev. The frame's gas is msg.gas.
Result execute(Host& host, Revision rev, const Message& msg, const CodeAnalysis& code);

// The same, analysing the code first (see AnalysisCache to keep analyses between runs).
Result execute(Host& host, Revision rev, const Message& msg, BytesView code);

}  // namespace ethlib::vm
