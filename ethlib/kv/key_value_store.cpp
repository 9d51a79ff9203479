/*
 * Implements get() over read(): errors pass through, an absent key becomes std::nullopt, and a
 * found value moves out.
 */
#include "ethlib/kv/key_value_store.hpp"

namespace ethlib::db {

Result<std::optional<Bytes>> KeyValueStore::get(BytesView key) const {
    Bytes out;
    auto found = read(key, out);
    if (!found) return found.error();
    if (!*found) return std::optional<Bytes>{};
    return std::optional<Bytes>{std::move(out)};
}

}  // namespace ethlib::db
