/*
 * Records, while a transaction executes, which accounts it reached and which storage slots of each
 * it used, keeping only keys and never values. The VM calls onEnter and onExit around frames and
 * onStep on instructions. result is called afterwards with the state before and after the
 * transaction and reads every value from those two states. An account's entry in touched_ is
 * created on first touch, with an empty slot set when only the account was named.
 */
#include "ethlib/api/prestate_tracer.hpp"

#include "ethlib/vm/opcodes.hpp"

namespace ethlib::api {

bool PrestateTracer::onStep(const vm::Step& step) {
    // An instruction with nothing on the stack can name neither a slot nor an address, and tracing
    // continues.
    if (step.stack.empty()) return true;
    const uint256& top = step.stack.back();
    switch (step.op) {
        // For both opcodes the stack top is the slot key; the slot is filed under the frame's
        // recipient, whose storage the frame runs against.
        case vm::OP_SLOAD:
        case vm::OP_SSTORE:
            touched_[step.msg->recipient].insert(top);
            break;
        // These opcodes take an address from the stack top, converted from the 256-bit word.
        case vm::OP_BALANCE:
        case vm::OP_EXTCODESIZE:
        case vm::OP_EXTCODECOPY:
        case vm::OP_SELFDESTRUCT:
            touch(vm::toAddress(top));
            break;
        default:
            break;
    }
    return true;
}

void PrestateTracer::onEnter(const vm::Message& msg) {
    touch(msg.sender);
    // A creation's recipient is not known on entry, so its address is taken from the result in
    // onExit instead.
    if (msg.kind != vm::CallKind::Create) {
        touch(msg.recipient);
        touch(msg.codeAddress);
    }
}

void PrestateTracer::onExit(const vm::Result& r) {
    // The zero address means the frame created nothing.
    if (r.createAddress != Address{}) touch(r.createAddress);
}

json PrestateTracer::result(state::WorldState& before, state::WorldState& after,
                            bool diffMode) const {
    json pre = json::object();
    json post = json::object();
    for (const auto& [addr, slots] : touched_) {
        const bool existed = before.exist(addr);
        const uint256 balance = before.balance(addr);
        const uint64_t nonce = before.nonce(addr);
        const Bytes code = *before.code(addr);
        if (!diffMode) {
            json a = {{"balance", hexQuantity(balance)}};
            if (nonce) a["nonce"] = nonce;
            if (!code.empty()) a["code"] = hexData(code);
            json storage = json::object();
            // Slot keys and values are written as 32-byte hex words, and every touched slot
            // appears, including one whose value is zero.
            for (const uint256& k : slots)
                storage[hexData(k.toHash().view())] =
                    hexData(before.storage(addr, k).toHash().view());
            if (!storage.empty()) a["storage"] = std::move(storage);
            pre[addr.hex()] = std::move(a);
            continue;
        }
        const bool exists = after.exist(addr);
        json p = json::object(), q = json::object();
        json ps = json::object(), qs = json::object();
        for (const uint256& k : slots) {
            const uint256 was = before.storage(addr, k), now = after.storage(addr, k);
            // Unchanged slots are left out. A slot that went to zero appears only in pre, and one
            // set from zero appears only in post.
            if (was == now) continue;
            if (was) ps[hexData(k.toHash().view())] = hexData(was.toHash().view());
            if (now) qs[hexData(k.toHash().view())] = hexData(now.toHash().view());
        }
        const uint256 newBalance = after.balance(addr);
        const uint64_t newNonce = after.nonce(addr);
        const Bytes newCode = *after.code(addr);
        // An account that came into existence or disappeared counts as changed even when every
        // other field compares equal.
        const bool changed = existed != exists || balance != newBalance || nonce != newNonce ||
                             code != newCode || !ps.empty() || !qs.empty();
        if (!changed) continue;
        if (existed) {
            p["balance"] = hexQuantity(balance);
            if (nonce) p["nonce"] = nonce;
            if (!code.empty()) p["code"] = hexData(code);
            if (!ps.empty()) p["storage"] = std::move(ps);
            pre[addr.hex()] = std::move(p);
        }
        if (exists) {
            // A newly existing account always shows its balance, even when it matches the value
            // read before.
            if (newBalance != balance || !existed) q["balance"] = hexQuantity(newBalance);
            if (newNonce != nonce) q["nonce"] = newNonce;
            if (newCode != code) q["code"] = hexData(newCode);
            if (!qs.empty()) q["storage"] = std::move(qs);
            post[addr.hex()] = std::move(q);
        }
    }
    if (!diffMode) return pre;
    return json{{"pre", std::move(pre)}, {"post", std::move(post)}};
}

}  // namespace ethlib::api
