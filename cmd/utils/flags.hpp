#pragma once
// The program's command-line options: what each one is called, what kind of value it takes, its
// default and its usage text, in the three groups and the order the help shows them.
//
// A Flag is a constant description. Three defaults are computed when the program starts (the
// data directory from the home directory, the trie cache generations and the gas price); the
// OptionTable holds every flag with its default resolved, and a Context (context.hpp) holds the
// values of one command line over that table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::utils {

enum class FlagKind {
    Switch,     // no value; off unless given
    String,     // any text
    Int,        // signed 64-bit integer
    Uint,       // unsigned 64-bit integer
    BigInt,     // unsigned integer of up to 256 bits, decimal or 0x hexadecimal
    Directory,  // a path; "~/" and environment references expanded, then cleaned
};

std::string_view kindName(FlagKind kind);

struct Flag {
    std::string_view object;  // the option object's name, e.g. "DataDirFlag"
    std::string_view name;    // the option without its dashes, e.g. "datadir"
    FlagKind kind;
    std::string_view usage;
    std::string_view defaultText = {};          // the default when it is a constant
    std::string (*computeDefault)() = nullptr;  // the default when it is computed at start-up

    std::string defaultValue() const {
        return computeDefault ? computeDefault() : std::string(defaultText);
    }
};

// The gas limit of the genesis block and the default target toward which new blocks' gas limits
// are raised.
inline constexpr uint64_t GenesisGasLimit = 100000000;

// The number of trie node generations kept in memory unless --trie-cache-gens says otherwise.
inline constexpr int64_t kDefaultTrieCacheGenerations = 120;

// Computed defaults.
std::string defaultDataDirText();
std::string defaultTrieCacheGensText();
std::string defaultGasPriceText();  // 18 shannon = 18000000000 wei

// nodeFlags
inline constexpr Flag DataDirFlag{"DataDirFlag",
                                  "datadir",
                                  FlagKind::Directory,
                                  "Data directory for the databases and keystore",
                                  {},
                                  defaultDataDirText};
inline constexpr Flag KeyStoreDirFlag{"KeyStoreDirFlag", "keystore", FlagKind::Directory,
                                      "Directory for the keystore (default = inside the datadir)"};
inline constexpr Flag NoUSBFlag{"NoUSBFlag", "nousb", FlagKind::Switch,
                                "Disables monitoring for and managine USB hardware wallets"};
inline constexpr Flag CacheFlag{
    "CacheFlag", "cache", FlagKind::Int,
    "Megabytes of memory allocated to internal caching (min 16MB / database forced)", "128"};
inline constexpr Flag TrieCacheGenFlag{"TrieCacheGenFlag",
                                       "trie-cache-gens",
                                       FlagKind::Int,
                                       "Number of trie node generations to keep in memory",
                                       {},
                                       defaultTrieCacheGensText};
inline constexpr Flag UnlockedAccountFlag{"UnlockedAccountFlag", "unlock", FlagKind::String,
                                          "Comma separated list of accounts to unlock"};
inline constexpr Flag PasswordFileFlag{"PasswordFileFlag", "password", FlagKind::String,
                                       "Password file to use for non-inteactive password input"};
inline constexpr Flag VMEnableDebugFlag{"VMEnableDebugFlag", "vmdebug", FlagKind::Switch,
                                        "Record information useful for VM and contract debugging"};
inline constexpr Flag NoCompactionFlag{"NoCompactionFlag", "nocompaction", FlagKind::Switch,
                                       "Disables db compaction after import"};
inline constexpr Flag GpoBlocksFlag{"GpoBlocksFlag", "gpoblocks", FlagKind::Int,
                                    "Number of recent blocks to check for gas prices", "10"};
inline constexpr Flag GpoPercentileFlag{
    "GpoPercentileFlag", "gpopercentile", FlagKind::Int,
    "Suggested gas price is the given percentile of a set of recent transaction gas prices", "50"};
inline constexpr Flag TargetGasLimitFlag{
    "TargetGasLimitFlag", "targetgaslimit", FlagKind::Uint,
    "Target gas limit sets the artificial target gas floor for the blocks to mine", "100000000"};
inline constexpr Flag GasPriceFlag{"GasPriceFlag",
                                   "gasprice",
                                   FlagKind::BigInt,
                                   "Minimal gas price to accept for mining a transactions",
                                   {},
                                   defaultGasPriceText};

// rpcFlags
inline constexpr Flag RPCEnabledFlag{"RPCEnabledFlag", "rpc", FlagKind::Switch,
                                     "Enable the HTTP-RPC server"};
inline constexpr Flag RPCListenAddrFlag{"RPCListenAddrFlag", "rpcaddr", FlagKind::String,
                                        "HTTP-RPC server listening interface", "localhost"};
inline constexpr Flag RPCPortFlag{"RPCPortFlag", "rpcport", FlagKind::Int,
                                  "HTTP-RPC server listening port", "8545"};
inline constexpr Flag RPCCORSDomainFlag{
    "RPCCORSDomainFlag", "rpccorsdomain", FlagKind::String,
    "Comma separated list of domains from which to accept cross origin requests (browser "
    "enforced)"};
inline constexpr Flag RPCApiFlag{"RPCApiFlag", "rpcapi", FlagKind::String,
                                 "API's offered over the HTTP-RPC interface"};
inline constexpr Flag IPCDisabledFlag{"IPCDisabledFlag", "ipcdisable", FlagKind::Switch,
                                      "Disable the IPC-RPC server"};
inline constexpr Flag WSEnabledFlag{"WSEnabledFlag", "ws", FlagKind::Switch,
                                    "Enable the WS-RPC server"};
inline constexpr Flag WSListenAddrFlag{"WSListenAddrFlag", "wsaddr", FlagKind::String,
                                       "WS-RPC server listening interface", "localhost"};
inline constexpr Flag WSPortFlag{"WSPortFlag", "wsport", FlagKind::Int,
                                 "WS-RPC server listening port", "8546"};
inline constexpr Flag WSApiFlag{"WSApiFlag", "wsapi", FlagKind::String,
                                "API's offered over the WS-RPC interface"};
inline constexpr Flag WSAllowedOriginsFlag{"WSAllowedOriginsFlag", "wsorigins", FlagKind::String,
                                           "Origins from which to accept websockets requests"};

// brivaneFlags
inline constexpr Flag OstrelAddrFlag{
    "OstrelAddrFlag", "ostrel_addr", FlagKind::String,
    "This is the address that brivane will use to connect to the ostrel core node. Please "
    "provide a port.",
    "tcp://localhost:46657"};
inline constexpr Flag OVIXAddrFlag{
    "OVIXAddrFlag", "ovix_laddr", FlagKind::String,
    "This is the address that the OVIX server will use to listen to incoming connection from "
    "ostrel core.",
    "tcp://0.0.0.0:46658"};
inline constexpr Flag OVIXProtocolFlag{"OVIXProtocolFlag", "ovix_protocol", FlagKind::String,
                                       "socket | grpc", "socket"};
inline constexpr Flag VerbosityFlag{
    "VerbosityFlag", "verbosity", FlagKind::Int,
    "Logging verbosity: 0=silent, 1=error, 2=warn, 3=info, 4=core, 5=debug, 6=detail", "3"};
inline constexpr Flag ConfigFileFlag{"ConfigFileFlag", "config", FlagKind::String,
                                     "TOML configuration file"};

struct FlagGroup {
    std::string_view name;  // nodeFlags, rpcFlags, brivaneFlags
    std::vector<const Flag*> flags;
};

// The three groups in help order: nodeFlags (13), rpcFlags (11), brivaneFlags (5).
const std::vector<FlagGroup>& flagGroups();

// A flag with its default resolved.
struct Option {
    const Flag* flag;
    std::string defaultValue;
};

// Every option of the program in help order, defaults computed once.
class OptionTable {
  public:
    OptionTable();  // resolves the defaults now
    const std::vector<Option>& options() const { return options_; }
    const Option* find(std::string_view name) const;

    // The table of this process, made at first use (program load).
    static const OptionTable& program();

  private:
    std::vector<Option> options_;
};

}  // namespace brivane::utils
