#pragma once
// Services: what runs inside a node container. A service is made by the constructor registered
// with the node, when the node starts; it then offers its peer-to-peer protocols and its JSON-RPC
// API entries, and is started and stopped with the node.
//
//   node->Register([&](ServiceContext& ctx) -> Result<std::shared_ptr<Service>> {
//       return MyService::make(ctx);
//   });
//
// A constructor sees the node's settings, its account manager, its databases and the services
// made before it (ServiceContext::service<T>()).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ethlib/accounts/manager.hpp"
#include "ethlib/kv/key_value_store.hpp"
#include "ethlib/node/config.hpp"
#include "ethlib/rpc/service.hpp"

namespace ethlib::node {

// A peer-to-peer protocol a service would run. Listed for completeness: this node runs none.
struct Protocol {
    std::string name;
    unsigned version = 0;
    unsigned length = 0;  // number of message codes
};

// The node's peer-to-peer side as services see it at Start. The node opens no peer-to-peer port
// and holds no peers (no protocol needs them); it keeps the settings and the node's identity.
struct P2PServer {
    P2PConfig config;
    std::string nodeId;  // the node key's public key, 128 hexadecimal digits
    std::vector<Protocol> protocols;
};

class Service {
  public:
    virtual ~Service() = default;
    virtual std::vector<Protocol> Protocols() const = 0;
    // The service's JSON-RPC entries; asked once, after Start.
    virtual std::vector<rpc::ApiEntry> APIs() = 0;
    // Called once when the node starts, in registration order.
    virtual Status Start(P2PServer& server) = 0;
    // Called once when the node stops, in reverse order.
    virtual Status Stop() = 0;
};

class ServiceContext {
  public:
    ServiceContext(const Config& config, std::shared_ptr<accounts::Manager> accountManager,
                   const std::vector<std::shared_ptr<Service>>& made)
        : config_(config), accountManager_(std::move(accountManager)), made_(made) {}

    const Config& config() const { return config_; }
    const std::shared_ptr<accounts::Manager>& accountManager() const { return accountManager_; }

    // A path in the node's instance directory (see Config::resolvePath).
    std::string resolvePath(std::string_view path) const { return config_.resolvePath(path); }

    // Opens the database `name` in the instance directory (a LevelDB store with `cacheMb` of
    // cache and `handles` open files), or an in-memory store when the node has no data
    // directory.
    Result<std::shared_ptr<db::KeyValueStore>> openDatabase(const std::string& name, int cacheMb,
                                                            int handles) const;

    // A service made before this one, by its type. Error "unknown service".
    template <class T>
    Result<std::shared_ptr<T>> service() const {
        for (const auto& s : made_)
            if (auto t = std::dynamic_pointer_cast<T>(s)) return t;
        return Error("unknown service");
    }

  private:
    const Config& config_;
    std::shared_ptr<accounts::Manager> accountManager_;
    const std::vector<std::shared_ptr<Service>>& made_;
};

using ServiceConstructor = std::function<Result<std::shared_ptr<Service>>(ServiceContext&)>;

}  // namespace ethlib::node
