// Puts the contracts and transactions the serving benchmark reads onto a running node, through
// ethers (installed under tests/e2e):
//   - a token whose balanceOf(address) reads a mapping the way an ERC-20 token does, with a
//     balance for the funded account;
//   - a spinner that calls the ecrecover precompile in a loop until its gas runs out (the slow
//     eth_call);
//   - one value transfer, for eth_getTransactionReceipt.
//
//   node serve_setup.cjs <http url> <funded private key (hex) or mnemonic (its first account)>
//
// Prints one JSON object: {"token", "holder", "spinner", "spinInput", "txHash"}.
"use strict";
const path = require("node:path");
const { createRequire } = require("node:module");
const e2e = createRequire(path.join(__dirname, "..", "..", "tests", "e2e", "package.json"));
const { JsonRpcProvider, Wallet, keccak256, toUtf8Bytes, concat, zeroPadValue, toBeHex } =
    e2e("ethers");

// A two-pass assembler: strings are opcodes or labels (":name"); "@name" pushes a label's offset.
const OPS = {
    STOP: 0x00, DIV: 0x04, EXP: 0x0a, EQ: 0x14, SHA3: 0x20, CALLER: 0x33, CALLDATALOAD: 0x35,
    CALLDATACOPY: 0x37, CODECOPY: 0x39, POP: 0x50, MSTORE: 0x52, SLOAD: 0x54, SSTORE: 0x55,
    JUMP: 0x56, JUMPI: 0x57, GAS: 0x5a, JUMPDEST: 0x5b, DUP1: 0x80, SWAP1: 0x90, RETURN: 0xf3,
    STATICCALL: 0xfa, REVERT: 0xfd,
};
function assemble(items) {
    const emit = (labels) => {
        const out = [];
        for (const it of items) {
            if (typeof it === "string" && it.startsWith(":")) {
                labels[it.slice(1)] = out.length;
                out.push(OPS.JUMPDEST);
            } else if (typeof it === "string" && it.startsWith("@")) {
                out.push(0x60, labels[it.slice(1)] ?? 0);
            } else if (typeof it === "string") {
                if (!(it in OPS)) throw new Error("unknown opcode " + it);
                out.push(OPS[it]);
            } else {
                // [n, value]: PUSHn value
                const [n, v] = it;
                out.push(0x5f + n);
                for (let i = n - 1; i >= 0; --i) out.push(Number((BigInt(v) >> BigInt(8 * i)) & 0xffn));
            }
        }
        return out;
    };
    const labels = {};
    emit(labels);
    return Uint8Array.from(emit(labels));
}
// Init code: runs `ctor`, then returns `runtime` as the contract's code.
function deployCode(ctor, runtime) {
    const prefixLen = ctor.length + 11;
    const copy = Uint8Array.from([0x60, runtime.length, 0x80, 0x60, prefixLen, 0x60, 0x00, 0x39, 0x60, 0x00, 0xf3]);
    return concat([ctor, copy, runtime]);
}

const tokenRuntime = assemble([
    [1, 0xe0], [1, 2], "EXP", [1, 0], "CALLDATALOAD", "DIV",        // selector
    [4, 0x70a08231], "EQ", "@balanceOf", "JUMPI",
    [1, 0], "DUP1", "REVERT",
    ":balanceOf",
    [1, 4], "CALLDATALOAD", [1, 0], "MSTORE", [1, 0], [1, 0x20], "MSTORE",
    [1, 0x40], [1, 0], "SHA3", "SLOAD",
    [1, 0], "MSTORE", [1, 0x20], [1, 0], "RETURN",
]);
// balances[msg.sender] = 10^24
const tokenCtor = assemble([
    "CALLER", [1, 0], "MSTORE", [1, 0], [1, 0x20], "MSTORE", [1, 0x40], [1, 0], "SHA3",
    [10, 10n ** 24n], "SWAP1", "SSTORE",
]);
// Copies 128 bytes of input (hash, v, r, s) and recovers the signer until the gas is gone.
const spinnerRuntime = assemble([
    [1, 0x80], [1, 0], [1, 0], "CALLDATACOPY",
    ":loop",
    [1, 0x20], [1, 0x80], [1, 0x80], [1, 0], [1, 1], "GAS", "STATICCALL", "POP",
    "@loop", "JUMP",
]);

async function main() {
    const [url, key] = process.argv.slice(2);
    const provider = new JsonRpcProvider(url, undefined, { staticNetwork: true, pollingInterval: 50 });
    const secret = key.trim();
    const wallet = secret.includes(" ")
        ? Wallet.fromPhrase(secret).connect(provider)
        : new Wallet(secret, provider);
    // Nonces counted here: a node's pending count may lag behind the block just made.
    let nonce = await provider.getTransactionCount(wallet.address, "latest");
    const send = async (tx) => {
        const sent = await wallet.sendTransaction({ gasLimit: 1_000_000, nonce: nonce++, ...tx });
        const receipt = await sent.wait(1, 60_000);
        if (!receipt || receipt.status !== 1) throw new Error("transaction failed: " + sent.hash);
        return receipt;
    };
    const token = (await send({ data: deployCode(tokenCtor, tokenRuntime) })).contractAddress;
    const spinner = (await send({ data: deployCode(new Uint8Array(), spinnerRuntime) })).contractAddress;
    const transfer = await send({ to: Wallet.createRandom().address, value: 1n, gasLimit: 21000 });

    const hash = keccak256(toUtf8Bytes("brivane serving benchmark"));
    const sig = wallet.signingKey.sign(hash);
    const spinInput = concat([hash, zeroPadValue(toBeHex(sig.v), 32), sig.r, sig.s]);
    const out = { token, holder: wallet.address, spinner, spinInput, txHash: transfer.hash };
    process.stdout.write(JSON.stringify(out) + "\n");
}
main().then(
    () => process.exit(0),
    (e) => {
        console.error(e);
        process.exit(1);
    },
);
