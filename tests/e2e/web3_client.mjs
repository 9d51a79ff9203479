// A developer's everyday path through web3.js v4 with its defaults: a contract compiled by solc
// (solcjs, its default EVM version), deployed and called with fee-market (type 2) transactions,
// and read back, on a chain whose genesis has every rule set from block 0.
//
//   node web3_client.mjs   with BRIVANE_HTTP and BRIVANE_KEY (the funded dev key, hex) in the
//                          environment
//
// Prints one line per check and "N passed, M failed"; exits 1 when any check failed.
import assert from "node:assert/strict";

import solc from "solc";
import { Web3 } from "web3";

const httpUrl = process.env.BRIVANE_HTTP;
const key = process.env.BRIVANE_KEY;
if (!httpUrl || !key) {
    console.error("BRIVANE_HTTP and BRIVANE_KEY must be set");
    process.exit(2);
}

const web3 = new Web3(httpUrl);
web3.eth.transactionPollingInterval = 100;
const account = web3.eth.accounts.privateKeyToAccount(key);
web3.eth.accounts.wallet.add(account);
const from = account.address;

// The contract keeps a counter per sender and a total; its code uses what a recent solc emits by
// default (PUSH0 at least).
const source = `// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

contract Counter {
    uint256 public total;
    mapping(address => uint256) public bySender;
    event Bumped(address indexed who, uint256 by, uint256 total);

    constructor(uint256 start) {
        total = start;
    }

    function bump(uint256 by) external {
        total += by;
        bySender[msg.sender] += by;
        emit Bumped(msg.sender, by, total);
    }
}
`;

// A plain JSON-RPC call over HTTP: the answer's result as the node wrote it.
async function raw(method, params = []) {
    const res = await fetch(httpUrl, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
    });
    assert.equal(res.status, 200);
    const answer = await res.json();
    assert.ok(!answer.error, `${method}: ${JSON.stringify(answer.error)}`);
    return answer.result;
}

// The receipt of `hash` as the node wrote it, checked as a mined type-2 transaction: status 1,
// type 0x2, and the effective gas price its block's base fee and its own fee caps give.
async function checkTypeTwoReceipt(hash) {
    const receipt = await raw("eth_getTransactionReceipt", [hash]);
    assert.ok(receipt, `no receipt for ${hash}`);
    assert.equal(receipt.status, "0x1");
    assert.equal(receipt.type, "0x2");
    const tx = await raw("eth_getTransactionByHash", [hash]);
    assert.equal(tx.type, "0x2");
    assert.ok(tx.maxFeePerGas && tx.maxPriorityFeePerGas, JSON.stringify(tx));
    const block = await raw("eth_getBlockByNumber", [receipt.blockNumber, false]);
    const baseFee = BigInt(block.baseFeePerGas);
    const feeCap = BigInt(tx.maxFeePerGas);
    const tip = BigInt(tx.maxPriorityFeePerGas);
    const want = baseFee + (tip < feeCap - baseFee ? tip : feeCap - baseFee);
    assert.equal(BigInt(receipt.effectiveGasPrice), want);
    assert.equal(BigInt(tx.gasPrice), want);
    return receipt;
}

const state = {};
const checks = [
    ["the chain has a base fee: web3 picks type 2 by itself", async () => {
        const block = await web3.eth.getBlock("latest");
        assert.ok(block.baseFeePerGas !== undefined, "no baseFeePerGas");
        assert.ok(block.baseFeePerGas > 0n);
        assert.equal(await web3.eth.getChainId(), 1337n);
    }],
    ["solc compiles the contract for its default EVM version", async () => {
        const input = {
            language: "Solidity",
            sources: { "Counter.sol": { content: source } },
            settings: { outputSelection: { "*": { "*": ["abi", "evm.bytecode.object", "metadata"] } } },
        };
        const out = JSON.parse(solc.compile(JSON.stringify(input)));
        const errors = (out.errors ?? []).filter((e) => e.severity === "error");
        assert.deepEqual(errors, []);
        const c = out.contracts["Counter.sol"].Counter;
        state.abi = c.abi;
        state.bytecode = "0x" + c.evm.bytecode.object;
        state.evmVersion = JSON.parse(c.metadata).settings.evmVersion;
        console.log(`# solc ${solc.version()}, EVM version ${state.evmVersion}`);
    }],
    ["the contract deploys with the defaults", async () => {
        const contract = new web3.eth.Contract(state.abi);
        let hash;
        const deployed = await contract
            .deploy({ data: state.bytecode, arguments: [7] })
            .send({ from })
            .on("transactionHash", (h) => { hash = h; });
        state.contract = deployed;
        const receipt = await checkTypeTwoReceipt(hash);
        assert.equal(receipt.contractAddress.toLowerCase(), deployed.options.address.toLowerCase());
        const code = await web3.eth.getCode(deployed.options.address);
        assert.ok(code.length > 2, "no code at the contract's address");
    }],
    ["a call reads the constructor's value", async () => {
        assert.equal(await state.contract.methods.total().call(), 7n);
    }],
    ["a method sent with the defaults changes the state and logs", async () => {
        const receipt = await state.contract.methods.bump(5).send({ from });
        await checkTypeTwoReceipt(receipt.transactionHash);
        assert.equal(receipt.type, 2n);
        assert.equal(receipt.status, 1n);
        const event = receipt.events?.Bumped;
        assert.ok(event, `no Bumped event: ${JSON.stringify(Object.keys(receipt.events ?? {}))}`);
        assert.equal(event.returnValues.who.toLowerCase(), from.toLowerCase());
        assert.equal(event.returnValues.by, 5n);
        assert.equal(event.returnValues.total, 12n);
        assert.equal(await state.contract.methods.total().call(), 12n);
        assert.equal(await state.contract.methods.bySender(from).call(), 5n);
    }],
    ["eth_createAccessList lists the contract's slots", async () => {
        const address = state.contract.options.address;
        const data = state.contract.methods.bump(1).encodeABI();
        const answer = await raw("eth_createAccessList", [{ from, to: address, data }, "latest"]);
        assert.equal(answer.error, undefined);
        assert.ok(BigInt(answer.gasUsed) > 21000n, answer.gasUsed);
        // The contract is the recipient (warm anyway) but its slots are listed: total and the
        // sender's entry of the mapping.
        assert.equal(answer.accessList.length, 1, JSON.stringify(answer.accessList));
        assert.equal(answer.accessList[0].address.toLowerCase(), address.toLowerCase());
        assert.equal(answer.accessList[0].storageKeys.length, 2);
        const total = "0x" + "0".repeat(64);
        assert.ok(answer.accessList[0].storageKeys.includes(total));
    }],
    ["a transfer with the defaults pays the effective gas price", async () => {
        const to = web3.eth.accounts.create().address;
        const before = await web3.eth.getBalance(from);
        const value = 10n ** 18n;
        const receipt = await web3.eth.sendTransaction({ from, to, value });
        const raw2 = await checkTypeTwoReceipt(receipt.transactionHash);
        assert.equal(await web3.eth.getBalance(to), value);
        const after = await web3.eth.getBalance(from, receipt.blockNumber);
        assert.equal(before - after, value + 21000n * BigInt(raw2.effectiveGasPrice));
    }],
];

let passed = 0;
let failed = 0;
for (const [name, check] of checks) {
    try {
        await check();
        passed++;
        console.log(`ok - ${name}`);
    } catch (e) {
        failed++;
        console.log(`not ok - ${name}: ${e?.stack ?? e}`);
    }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
