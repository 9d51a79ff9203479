// Sender recovery against its bound: libsecp256k1's own public-key recovery. The gap between
// BM_Secp256k1Recover and BM_SenderRecovery is what our decoding, signing-hash and address
// hashing add per transaction.
//
//   BM_Secp256k1Recover     libsecp256k1 alone: parse the compact signature, recover, serialise
//   BM_RecoverAddress       crypto::recoverAddress: the above plus Keccak-256 of the key
//   BM_SenderRecovery       decode the transaction bytes, then Signer::sender (nothing kept)
//   BM_SenderKept           Signer::sender on a transaction that already knows its sender
//   BM_TransactionDecode    Transaction::decode of a typical transaction, no signature work
//   BM_SigningHash          the EIP-155 signing hash from the kept encoding
//   BM_Sign                 Signer::sign
//   BM_Scrypt               crypto::scrypt at key-file costs (N, r, p); 32-byte key
//   BM_KeyFileDecrypt       accounts::decryptKey of a file at the standard cost (N = 2^18, r = 8)

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "ethlib/accounts/key_file.hpp"
#include "ethlib/base/hex.hpp"
#include "ethlib/crypto/kdf.hpp"
#include "ethlib/crypto/ripemd160.hpp"
#include "ethlib/crypto/secp256k1.hpp"
#include "ethlib/crypto/sha256.hpp"
#include "ethlib/types/signer.hpp"
#include "ethlib/types/transaction.hpp"

namespace {

using namespace ethlib;
using types::Signer;
using types::Transaction;
using types::TxFields;

// Made once, on first call, and shared by typicalTx, BM_Sign and BM_KeyFileDecrypt, so every
// benchmark works with the same key.
const crypto::SecretKey& benchKey() {
    static const crypto::SecretKey k = *crypto::SecretKey::fromHex(
        "4646464646464646464646464646464646464646464646464646464646464646");
    return k;
}

// A typical transaction: an ERC-20 transfer (68 bytes of call data) under EIP-155, chain 1.
const Bytes& typicalTx() {
    // The lambda runs once, so the signing cost is never part of any timed loop. Signing under
    // EIP-155 with chain 1 gives v = 35 + 2·1 + recid, so v is 37 or 38.
    static const Bytes enc = [] {
        TxFields f;
        f.nonce = 1234;
        f.gasPrice = uint256(20000000000ull);
        f.gas = 60000;
        f.to = *Address::fromHex("a0b86991c6218b36c1d19d4a2e9eb0ce3606eb48");
        // The call data is a 4-byte selector followed by two 32-byte arguments: 4 + 32 + 32 = 68
        // bytes.
        f.data = *fromHex(
            "a9059cbb0000000000000000000000003535353535353535353535353535353535353535"
            "00000000000000000000000000000000000000000000000000000000000f4240");
        return Signer::eip155(1).sign(f, benchKey())->encoded();
    }();
    return enc;
}

void BM_Secp256k1Recover(benchmark::State& state) {
    // The context is created before the loop, so its setup cost is left out of the per-recovery
    // figure.
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    Transaction tx = *Transaction::decode(typicalTx());
    Hash digest = tx.signingHash(uint256(1));
    // parse_compact expects r and then s, each as 32 big-endian bytes, which is why r goes at
    // offset 0 and s at offset 32.
    unsigned char compact[64];
    tx.r().toBigEndian(compact);
    tx.s().toBigEndian(compact + 32);
    // Undoes the EIP-155 offset for chain 1: v = 38 gives recid 38 − 37 = 1, and v = 37 gives 0.
    int recid = static_cast<int>((tx.v() - 37).low64());
    for (auto _ : state) {
        secp256k1_ecdsa_recoverable_signature sig;
        secp256k1_pubkey pub;
        unsigned char out[65];
        size_t len = sizeof out;
        if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, compact, recid) ||
            !secp256k1_ecdsa_recover(ctx, &pub, &sig, digest.data()))
            state.SkipWithError("recovery failed");
        // The key is serialised uncompressed (65 bytes) inside the loop. This matches the work
        // recoverAddress must do before it can hash the key.
        secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
        benchmark::DoNotOptimize(out);
    }
    secp256k1_context_destroy(ctx);
    // With one item per iteration, the report gives recoveries per second, which can be compared
    // directly with the other sender benchmarks.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Secp256k1Recover);

void BM_RecoverAddress(benchmark::State& state) {
    Transaction tx = *Transaction::decode(typicalTx());
    Hash digest = tx.signingHash(uint256(1));
    // The recovery id is derived the same way as in BM_Secp256k1Recover, so both benchmarks
    // recover the same key from the same digest.
    crypto::Signature sig{tx.r(), tx.s(), static_cast<uint8_t>((tx.v() - 37).low64())};
    for (auto _ : state) {
        auto a = crypto::recoverAddress(digest, sig);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecoverAddress);

void BM_SenderRecovery(benchmark::State& state) {
    const Bytes& enc = typicalTx();
    const Signer signer = Signer::eip155(1);
    for (auto _ : state) {
        // Decoding inside the loop gives a fresh transaction each time, with nothing carried over
        // from the previous iteration. BM_SenderKept measures the opposite case.
        auto tx = Transaction::decode(enc);
        auto from = signer.sender(*tx);
        if (!from) state.SkipWithError("no sender");
        benchmark::DoNotOptimize(from);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SenderRecovery);

void BM_SenderKept(benchmark::State& state) {
    Transaction tx = *Transaction::decode(typicalTx());
    const Signer signer = Signer::eip155(1);
    (void)signer.sender(tx);
    for (auto _ : state) {
        auto from = signer.sender(tx);
        benchmark::DoNotOptimize(from);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SenderKept);

void BM_TransactionDecode(benchmark::State& state) {
    const Bytes& enc = typicalTx();
    for (auto _ : state) {
        auto tx = Transaction::decode(enc);
        benchmark::DoNotOptimize(tx);
    }
    state.SetItemsProcessed(state.iterations());
    // The byte count is the encoded size, so the byte rate is decoding throughput over the raw
    // transaction.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(enc.size()));
}
BENCHMARK(BM_TransactionDecode);

void BM_TransactionHash(benchmark::State& state) {
    const Bytes& enc = typicalTx();
    for (auto _ : state) {
        auto tx = Transaction::decode(enc);
        // Each iteration decodes before hashing, so this figure includes decoding. Subtracting
        // BM_TransactionDecode leaves the cost of hashing alone.
        benchmark::DoNotOptimize(tx->hash());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransactionHash);

void BM_SigningHash(benchmark::State& state) {
    Transaction tx = *Transaction::decode(typicalTx());
    // Chain id 1 matches the signer used to build typicalTx, so this is the same digest that
    // recovery checks.
    for (auto _ : state) benchmark::DoNotOptimize(tx.signingHash(uint256(1)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SigningHash);

void BM_Sign(benchmark::State& state) {
    Transaction tx = *Transaction::decode(typicalTx());
    // The unsigned fields are taken once. Each timed sign therefore starts from identical input
    // and pays only for hashing and signing.
    TxFields f = tx.fields();
    const Signer signer = Signer::eip155(1);
    for (auto _ : state) {
        auto signedTx = signer.sign(f, benchKey());
        benchmark::DoNotOptimize(signedTx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sign);

void BM_Sha256(benchmark::State& state) {
    // A constant-filled input of range(0) bytes, here 32 and 1024, so the figures show cost per
    // call and per byte.
    Bytes in(static_cast<size_t>(state.range(0)), 0xab);
    for (auto _ : state) benchmark::DoNotOptimize(crypto::sha256(in));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(32)->Arg(1024);

void BM_Ripemd160(benchmark::State& state) {
    Bytes in(static_cast<size_t>(state.range(0)), 0xab);
    for (auto _ : state) benchmark::DoNotOptimize(crypto::ripemd160(in));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Ripemd160)->Arg(32)->Arg(1024);

void BM_Scrypt(benchmark::State& state) {
    const Bytes salt(32, 0x5a);
    for (auto _ : state) {
        // range(0), range(1) and range(2) are N, r and p from the Args lists; the derived key is
        // 32 bytes.
        auto key = crypto::scrypt("benchmark passphrase", salt, state.range(0),
                                  static_cast<uint32_t>(state.range(1)),
                                  static_cast<uint32_t>(state.range(2)), 32);
        if (!key) state.SkipWithError("scrypt failed");
        benchmark::DoNotOptimize(key);
    }
}
// The node's own key files, then the cost of the public key-store fixture.
BENCHMARK(BM_Scrypt)
    ->Args({262144, 8, 1})
    ->Args({262144, 1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KeyFileDecrypt(benchmark::State& state) {
    // The key and its encrypted file are made before the loop, so only decryption is timed.
    auto key = accounts::keyFromSecret(benchKey());
    if (!key) {
        state.SkipWithError("could not make the key");
        return;
    }
    auto file = accounts::encryptKey(*key, "benchmark passphrase");
    if (!file) {
        state.SkipWithError("could not write the key file");
        return;
    }
    for (auto _ : state) {
        auto back = accounts::decryptKey(*file, "benchmark passphrase");
        if (!back) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(back);
    }
}
// Wall time is reported in milliseconds, matching BM_Scrypt, whose cost a decryption at these
// parameters should roughly show.
BENCHMARK(BM_KeyFileDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
