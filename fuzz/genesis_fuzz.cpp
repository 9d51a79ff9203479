// Genesis files: decoded, and when they decode, turned into block 0 over a scratch state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ethlib/core/genesis.hpp"
#include "ethlib/kv/memory_store.hpp"
#include "ethlib/state/state_database.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto genesis =
        ethlib::core::decodeGenesisJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!genesis) return 0;
    auto db = std::make_shared<ethlib::state::StateDatabase>(
        std::make_shared<ethlib::db::MemoryStore>());
    (void)ethlib::core::genesisToBlock(*genesis, db);
    return 0;
}
