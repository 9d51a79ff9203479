/*
 * Writes canonical blocks to a chain file and exposes exportChain and importChain as admin RPC
 * methods. Export encodes each block from genesis to the current head and appends its RLP bytes
 * back to back; import hands the path to the backend. Both refuse file names ending in .gz.
 */
#include "ethlib/api/admin_api.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ethlib/api/arg_reader.hpp"
#include "ethlib/api/debug_api.hpp"

namespace ethlib::api {

namespace {

using rpc::Arity;
using rpc::Params;
using rpc::RpcResult;

}  // namespace

Status exportChain(const Backend& backend, const std::string& path, uint64_t first, uint64_t last) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Error("cannot open " + path + ": " + std::strerror(errno));
    Bytes buf;
    for (uint64_t n = first; n <= last; ++n) {
        auto block = backend.blockByNumber(n);
        if (!block) return Error("export failed on #" + std::to_string(n) + ": not found");
        // The buffer is reused across blocks; clearing it keeps each write to one block's
        // encoding.
        buf.clear();
        block->encode(buf);
        out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
        if (!out) return Error("cannot write " + path);
        // Breaking at n == last keeps ++n from wrapping when last is the largest uint64_t, which
        // would loop forever.
        if (n == last) break;
    }
    // Closing flushes buffered bytes, so a late write failure shows only after close.
    out.close();
    if (!out) return Error("cannot write " + path);
    return {};
}

std::shared_ptr<rpc::Service> adminChainFilesService(std::shared_ptr<ApiContext> ctx) {
    auto s = std::make_shared<rpc::Service>();
    s->method("exportChain", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto file = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        if (file->ends_with(".gz"))
            return brivane::Error("compressed chain files are not supported in this build");
        // The head number is read once, so blocks added during the export are not included.
        const uint64_t head = ctx->backend().headBlock()->number();
        if (Status st = exportChain(ctx->backend(), *file, 0, head); !st) return st.error();
        return true;
    });
    s->method("importChain", Arity::exactly(1), [ctx](const Params& p) -> RpcResult<json> {
        ArgReader a(p);
        auto file = a.req(0, decodeString);
        if (!a.ok()) return a.error();
        if (file->ends_with(".gz"))
            return brivane::Error("compressed chain files are not supported in this build");
        auto r = ctx->backend().importChain(*file);
        if (!r) return r.error();
        return true;
    });
    // Whole chains go to and from files.
    s->slow({"exportChain", "importChain"});
    return s;
}

}  // namespace ethlib::api
