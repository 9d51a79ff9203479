#pragma once
// Service and ApiEntry: what a namespace offers, as the server registers it.
//
// A Service is a table of methods (name -> handler with its arity) and of subscription kinds
// (name -> subscription handler). Names are the operation's name with its first letter in lower
// case; the server prefixes them with the namespace and "_": the method "getBalance" of the
// namespace "eth" is called as eth_getBalance, and the subscription kind "newHeads" is opened
// with eth_subscribe ["newHeads", ...].
//
// An ApiEntry puts a service under a namespace with a version ("1.0") and a public flag; the
// public flag matters only for endpoints given no module list, which carry the public entries.
// Services are immutable once registered and may be shared by several servers.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/rpc/error.hpp"
#include "ethlib/rpc/params.hpp"
#include "ethlib/rpc/subscription.hpp"

namespace ethlib::rpc {

// How many positional parameters a method takes: at least `min`, at most `max`. Parameters past
// `min` are optional and may be left out from the end.
struct Arity {
    size_t min = 0;
    size_t max = 0;
    static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
    static constexpr Arity exactly(size_t n) { return {n, n}; }
    static constexpr Arity between(size_t lo, size_t hi) { return {lo, hi}; }
    static constexpr Arity any() { return {0, kUnbounded}; }
};

// A method: its parameters (already checked against its arity) -> its result or an error.
// Several may run at once, on the transports' I/O threads or, for slow methods, on the server's
// worker pool.
using MethodHandler = std::function<RpcResult<json>(const Params&)>;

// What a method costs. Cheap methods (reads of a few records) are answered at once on the I/O
// thread that read the request. Slow ones (running the EVM, scanning logs, tracing, decrypting
// keys) go to the worker pool so that they never hold up cheap calls; there they may be given up
// through the thread's CancelToken when their client goes away.
//
// Bounded methods are slow ones that are usually quick (an eth_call of a view function), have no
// effects, and watch the thread's CancelToken while they run. A request for one is first tried on
// the I/O thread under a short deadline; when it runs past it, that attempt's outcome is dropped
// and the request goes to the worker pool like a slow one. The hand-off to another thread and
// back costs more than most such calls do.
enum class Cost { Cheap, Slow, Bounded };

// A subscription kind: sets up the subscription (typically: attach `sub` to an event source and
// detach in sub->onClose) from the parameters after the kind's name. An error fails the
// subscribe call and the subscription is dropped.
using SubscriptionHandler =
    std::function<RpcResult<void>(const std::shared_ptr<Subscription>& sub, const Params&)>;

class Service {
  public:
    struct Method {
        std::string name;
        Arity arity;
        MethodHandler handler;
        Cost cost = Cost::Cheap;
    };
    struct Kind {
        std::string name;
        Arity arity;
        SubscriptionHandler handler;
    };

    // Adds a method; a later method of the same name replaces the earlier one.
    Service& method(std::string name, Arity arity, MethodHandler handler, Cost cost = Cost::Cheap);
    // Marks methods added before as slow (names as given to method()); a name not added aborts.
    Service& slow(std::initializer_list<std::string_view> names);
    // The same for bounded methods (see Cost).
    Service& bounded(std::initializer_list<std::string_view> names);
    // Adds a subscription kind; a later kind of the same name replaces the earlier one.
    Service& subscription(std::string kind, Arity arity, SubscriptionHandler handler);

    const std::vector<Method>& methods() const { return methods_; }
    const std::vector<Kind>& kinds() const { return kinds_; }

  private:
    Service& mark(std::initializer_list<std::string_view> names, Cost cost);

    std::vector<Method> methods_;
    std::vector<Kind> kinds_;
};

struct ApiEntry {
    std::string ns;
    std::string version = "1.0";
    std::shared_ptr<const Service> service;
    bool isPublic = false;
};

// "GetBalance" -> "getBalance".
std::string lowerFirst(std::string name);

}  // namespace ethlib::rpc
