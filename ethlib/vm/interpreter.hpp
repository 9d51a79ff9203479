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
#include "ethlib/vm/tracer.hpp"

namespace ethlib::vm {

// Runs code for msg under the rules of rev. The frame's gas is msg.gas. With a tracer every step
// is reported to it (tracer.hpp); without one the loop has no tracing code at all.
Result execute(Host& host, Revision rev, const Message& msg, const CodeAnalysis& code,
               Tracer* tracer = nullptr);

// The same, analysing the code first (see AnalysisCache to keep analyses between runs).
Result execute(Host& host, Revision rev, const Message& msg, BytesView code,
               Tracer* tracer = nullptr);

}  // namespace ethlib::vm
