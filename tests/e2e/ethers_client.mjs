// A wallet's view of a running node, through ethers: the node's JSON-RPC endpoints over HTTP and
// WebSocket while a consensus engine (devengine) makes the blocks.
//
//   node ethers_client.mjs   with BRIVANE_HTTP, BRIVANE_WS, BRIVANE_KEY (the funded dev key, hex)
//                            and BRIVANE_CHAIN_ID in the environment
//
// Prints one line per check and "N passed, M failed"; exits 1 when any check failed.
import assert from "node:assert/strict";

import {
    JsonRpcProvider,
    Network,
    WebSocketProvider,
    Wallet,
    getCreateAddress,
    id,
    parseEther,
    toBeHex,
    zeroPadValue,
} from "ethers";

const httpUrl = process.env.BRIVANE_HTTP;
const wsUrl = process.env.BRIVANE_WS;
const key = process.env.BRIVANE_KEY;
const chainId = BigInt(process.env.BRIVANE_CHAIN_ID ?? "1337");
if (!httpUrl || !wsUrl || !key) {
    console.error("BRIVANE_HTTP, BRIVANE_WS and BRIVANE_KEY must be set");
    process.exit(2);
}

const network = new Network("brivane-dev", chainId);
const provider = new JsonRpcProvider(httpUrl, network, { staticNetwork: true, pollingInterval: 100 });
const wallet = new Wallet(key, provider);
const recipient = Wallet.createRandom().address;

// A plain JSON-RPC call over HTTP: the answer object as the node wrote it.
async function rawCall(method, params = []) {
    const res = await fetch(httpUrl, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
    });
    assert.equal(res.status, 200);
    return res.json();
}

function withTimeout(promise, ms, what) {
    let timer;
    return Promise.race([
        promise,
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
        }),
    ]).finally(() => clearTimeout(timer));
}

// Signs a legacy transaction with the dev key and sends it raw; its receipt once mined.
async function sendRaw(fields) {
    const nonce = await provider.getTransactionCount(wallet.address, "pending");
    const gasPrice = BigInt(await provider.send("eth_gasPrice", []));
    const signed = await wallet.signTransaction({ type: 0, chainId, nonce, gasPrice, ...fields });
    const hash = await provider.send("eth_sendRawTransaction", [signed]);
    const receipt = await provider.waitForTransaction(hash, 1, 30000);
    assert.ok(receipt, `no receipt for ${hash}`);
    return { hash, receipt, gasPrice, nonce };
}

const state = {};
const checks = [
    ["the head moves as the engine makes blocks", async () => {
        const first = await provider.getBlockNumber();
        assert.ok(first >= 0);
        await withTimeout(
            (async () => {
                while ((await provider.getBlockNumber()) <= first)
                    await new Promise((r) => setTimeout(r, 100));
            })(),
            15000,
            "a new block",
        );
        const head = await provider.getBlock("latest");
        assert.ok(head.number > first);
        assert.equal(head.miner, "0x0000000000000000000000000000000000000000");
    }],
    ["the dev account holds its genesis funds", async () => {
        state.balance = await provider.getBalance(wallet.address);
        assert.ok(state.balance >= parseEther("10"), `balance ${state.balance}`);
        assert.equal(await provider.getBalance(recipient), 0n);
    }],
    ["net_version is the chain id, net_peerCount the node's own", async () => {
        assert.deepEqual((await rawCall("net_version")).result, chainId.toString());
        assert.deepEqual((await rawCall("net_peerCount")).result, "0x0");
        assert.equal((await rawCall("net_listening")).result, true);
    }],
    ["no mining methods", async () => {
        for (const m of ["eth_getWork", "eth_mining", "eth_submitHashrate", "miner_start"]) {
            const answer = await rawCall(m);
            assert.equal(answer.error?.code, -32601, `${m}: ${JSON.stringify(answer)}`);
            assert.equal(answer.error.message, `The method ${m} does not exist/is not available`);
        }
    }],
    ["a signed transfer reaches the chain through the engine", async () => {
        const value = parseEther("1.5");
        const { hash, receipt, gasPrice } = await sendRaw({ to: recipient, value, gasLimit: 21000n });
        assert.equal(receipt.status, 1);
        assert.equal(receipt.hash, hash);
        assert.equal(receipt.gasUsed, 21000n);
        assert.equal(await provider.getBalance(recipient), value);
        const after = await provider.getBalance(wallet.address, receipt.blockNumber);
        assert.equal(after, state.balance - value - 21000n * gasPrice);
        const tx = await provider.getTransaction(hash);
        assert.equal(tx.blockNumber, receipt.blockNumber);
        assert.equal(tx.from, wallet.address);
        assert.equal(tx.to, recipient);
        assert.equal(tx.value, value);
        const block = await provider.getBlock(receipt.blockNumber);
        assert.ok(block.transactions.includes(hash));
    }],
    ["a contract's event shows in its receipt and in eth_getLogs", async () => {
        const topic = id("Hello(uint256)");
        // Init code: PUSH1 42 PUSH1 0 MSTORE, PUSH32 topic PUSH1 32 PUSH1 0 LOG1, STOP: a contract
        // without code whose creation logs one event with the word 42 as its data.
        const code = "0x602a600052" + "7f" + topic.slice(2) + "6020" + "6000" + "a1" + "00";
        const { receipt, nonce } = await sendRaw({ data: code, gasLimit: 200000n });
        assert.equal(receipt.status, 1);
        const address = getCreateAddress({ from: wallet.address, nonce });
        assert.equal(receipt.contractAddress, address);
        assert.equal(receipt.logs.length, 1);
        assert.equal(receipt.logs[0].address, address);
        assert.deepEqual(receipt.logs[0].topics, [topic]);
        assert.equal(receipt.logs[0].data, zeroPadValue(toBeHex(42), 32));

        const logs = await provider.getLogs({
            address,
            topics: [topic],
            fromBlock: receipt.blockNumber,
            toBlock: receipt.blockNumber,
        });
        assert.equal(logs.length, 1);
        assert.equal(logs[0].transactionHash, receipt.hash);
        assert.equal(logs[0].blockHash, receipt.blockHash);
        assert.equal(logs[0].data, zeroPadValue(toBeHex(42), 32));
        // Nothing for another topic.
        const none = await provider.getLogs({
            address,
            topics: [id("Other()")],
            fromBlock: 0,
            toBlock: "latest",
        });
        assert.equal(none.length, 0);
    }],
    ["WebSocket: calls and new-block notifications", async () => {
        const ws = new WebSocketProvider(wsUrl, network, { staticNetwork: true });
        try {
            const n = await ws.getBlockNumber();
            assert.ok(n >= (await provider.getBlockNumber()) - 2);
            const block = await withTimeout(
                new Promise((resolve) => ws.once("block", resolve)),
                15000,
                "a newHeads notification",
            );
            assert.ok(block > n - 1);
        } finally {
            await ws.destroy();
        }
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
provider.destroy();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
