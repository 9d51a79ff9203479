#pragma once
// The chain configuration: the chain id used in transaction signatures and the block numbers at
// which each fork's rules begin. An absent fork block never activates; a present one activates
// at that block and stays active for every later block.
//
// Metropolis here means the EVM changes that the main network shipped as Byzantium: REVERT
// (EIP-140), RETURNDATASIZE/RETURNDATACOPY (EIP-211), STATICCALL (EIP-214), the alt_bn128
// precompiles (EIP-196, EIP-197), modexp (EIP-198) and the receipt status (EIP-658). The block
// reward and the difficulty rule do not change with it.
//
// A plain value; the genesis file and the database hold it as JSON (decoded elsewhere).

#include <cstdint>
#include <optional>

#include "ethlib/base/bytes.hpp"
#include "ethlib/base/uint256.hpp"

namespace ethlib::types {

// The rules that hold at one block, looked up once and passed around by value.
struct Rules {
    uint256 chainId;
    bool homestead = false;
    bool eip150 = false;
    bool eip155 = false;
    bool eip158 = false;
    bool metropolis = false;
    bool constantinople = false;
    bool petersburg = false;
    bool istanbul = false;
    bool berlin = false;
    bool london = false;
    bool shanghai = false;
    bool cancun = false;
    bool prague = false;
    bool osaka = false;
};

// The proof-of-authority sealing settings a chain may declare (seconds between blocks, epoch
// length in blocks). Kept with the configuration; this chain does not seal by them.
struct CliqueConfig {
    uint64_t period = 0;
    uint64_t epoch = 0;
    bool operator==(const CliqueConfig&) const = default;
};

struct ChainConfig {
    std::optional<uint256> chainId;  // absent counts as 0 where a chain id is needed

    std::optional<uint64_t> homesteadBlock;
    std::optional<uint64_t> daoForkBlock;
    bool daoForkSupport = false;  // whether this chain takes the DAO fork at daoForkBlock
    // EIP-150 (gas repricing). eip150Hash is the expected hash of that block, kept for checks
    // against a network that forked there; zero when not given.
    std::optional<uint64_t> eip150Block;
    Hash eip150Hash;
    std::optional<uint64_t> eip155Block;  // replay-protected signatures
    std::optional<uint64_t> eip158Block;  // state clearing (EIP-158/161)
    std::optional<uint64_t> metropolisBlock;
    // The later rule sets, by the standard genesis keys. The glacier blocks only postpone the
    // difficulty bomb, which this chain's own rules do not have: they change nothing unless
    // mainnetConsensus is set.
    std::optional<uint64_t> constantinopleBlock;
    std::optional<uint64_t> petersburgBlock;
    std::optional<uint64_t> istanbulBlock;
    std::optional<uint64_t> muirGlacierBlock;
    std::optional<uint64_t> berlinBlock;
    std::optional<uint64_t> londonBlock;
    std::optional<uint64_t> arrowGlacierBlock;
    std::optional<uint64_t> grayGlacierBlock;
    // The main network's first block after it left proof of work (Paris): from here opcode 0x44
    // reads the mix digest. Shanghai brings the same change, so a chain that goes from London
    // straight to Shanghai does not need it.
    std::optional<uint64_t> mergeNetsplitBlock;
    // By block time (seconds). Shanghai brings the Paris change of opcode 0x44 with it.
    std::optional<uint64_t> shanghaiTime;
    std::optional<uint64_t> cancunTime;
    std::optional<uint64_t> pragueTime;
    std::optional<uint64_t> osakaTime;

    // The sealing the chain declares: proof of work, proof of authority, or neither. Kept so that
    // the stored configuration says what the genesis file said; no rule here depends on it.
    bool ethash = false;
    std::optional<CliqueConfig> clique;

    // Whether blocks follow the main network's reward and difficulty rules instead of this
    // chain's own (5 ether and the Homestead difficulty in every fork): up to the merge the
    // difficulty of EIP-100 with the bomb delays of Byzantium, Constantinople, Muir Glacier,
    // London, Arrow Glacier and Gray Glacier and a reward of 3 ether from Byzantium and 2 from
    // Constantinople; from Paris on difficulty 0, nonce 0, no uncles and no reward. For replaying
    // main-network blocks; this chain's own blocks never use it.
    bool mainnetConsensus = false;

    bool isHomestead(uint64_t n) const { return isForked(homesteadBlock, n); }
    bool isDAOFork(uint64_t n) const { return isForked(daoForkBlock, n); }
    bool isEIP150(uint64_t n) const { return isForked(eip150Block, n); }
    bool isEIP155(uint64_t n) const { return isForked(eip155Block, n); }
    bool isEIP158(uint64_t n) const { return isForked(eip158Block, n); }
    bool isMetropolis(uint64_t n) const { return isForked(metropolisBlock, n); }
    // The fixtures and the main network call the Metropolis rules Byzantium.
    bool isByzantium(uint64_t n) const { return isMetropolis(n); }
    bool isConstantinople(uint64_t n) const { return isForked(constantinopleBlock, n); }
    bool isPetersburg(uint64_t n) const { return isForked(petersburgBlock, n); }
    bool isIstanbul(uint64_t n) const { return isForked(istanbulBlock, n); }
    bool isBerlin(uint64_t n) const { return isForked(berlinBlock, n); }
    bool isLondon(uint64_t n) const { return isForked(londonBlock, n); }
    // The time forks also need London by number (a chain declares them in order).
    bool isShanghai(uint64_t n, uint64_t time) const {
        return isLondon(n) && isForked(shanghaiTime, time);
    }
    bool isCancun(uint64_t n, uint64_t time) const {
        return isLondon(n) && isForked(cancunTime, time);
    }
    bool isPrague(uint64_t n, uint64_t time) const {
        return isLondon(n) && isForked(pragueTime, time);
    }
    bool isOsaka(uint64_t n, uint64_t time) const {
        return isLondon(n) && isForked(osakaTime, time);
    }
    bool isParis(uint64_t n, uint64_t time) const {
        return isLondon(n) && (isForked(mergeNetsplitBlock, n) || isForked(shanghaiTime, time));
    }

    uint256 chainIdOrZero() const { return chainId ? *chainId : uint256(0); }

    // The rules at block `n`; the forks that go by time are judged at `time`.
    Rules rules(uint64_t n, uint64_t time = 0) const {
        return Rules{chainIdOrZero(),   isHomestead(n),    isEIP150(n),         isEIP155(n),
                     isEIP158(n),       isMetropolis(n),   isConstantinople(n), isPetersburg(n),
                     isIstanbul(n),     isBerlin(n),       isLondon(n),         isShanghai(n, time),
                     isCancun(n, time), isPrague(n, time), isOsaka(n, time)};
    }

    bool operator==(const ChainConfig&) const = default;

    static bool isForked(const std::optional<uint64_t>& forkBlock, uint64_t n) {
        return forkBlock && *forkBlock <= n;
    }
};

}  // namespace ethlib::types
