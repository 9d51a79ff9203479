/*
 * Builds a Service's tables of methods and subscription kinds keyed by name, with each name first
 * passed through lowerFirst, so "GetBalance" and "getBalance" reach the same entry. method() and
 * subscription() replace an existing entry of that name in place, keeping its position, or append
 * a new one. slow() and bounded() only change the cost of methods that are already registered, so
 * they must be called after the matching method() calls.
 */
#include "ethlib/rpc/service.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ethlib::rpc {

std::string lowerFirst(std::string name) {
    // Only an ASCII capital is lowered; an empty name or one starting with any other character
    // comes back unchanged.
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = char(name[0] - 'A' + 'a');
    return name;
}

Service& Service::method(std::string name, Arity arity, MethodHandler handler, Cost cost) {
    name = lowerFirst(std::move(name));
    auto it = std::find_if(methods_.begin(), methods_.end(),
                           [&](const Method& m) { return m.name == name; });
    // The lookup runs before name is moved into m, because the lambda compares against name by
    // reference.
    Method m{std::move(name), arity, std::move(handler), cost};
    if (it != methods_.end())
        *it = std::move(m);
    else
        methods_.push_back(std::move(m));
    return *this;
}

Service& Service::slow(std::initializer_list<std::string_view> names) {
    return mark(names, Cost::Slow);
}

Service& Service::bounded(std::initializer_list<std::string_view> names) {
    return mark(names, Cost::Bounded);
}

Service& Service::mark(std::initializer_list<std::string_view> names, Cost cost) {
    for (std::string_view n : names) {
        const std::string name = lowerFirst(std::string(n));
        auto it = std::find_if(methods_.begin(), methods_.end(),
                               [&](const Method& m) { return m.name == name; });
        // A name that is not here is a slip of the service's author (a method of another
        // service, a typo): it would leave a slow method on the I/O threads unnoticed.
        if (it == methods_.end()) {
            std::fprintf(stderr, "Service: no method %s to mark\n", name.c_str());
            std::abort();
        }
        // The last marking wins: method("x", ..., Cost::Slow) followed by bounded({"x"}) leaves x
        // Bounded.
        it->cost = cost;
    }
    return *this;
}

Service& Service::subscription(std::string kind, Arity arity, SubscriptionHandler handler) {
    kind = lowerFirst(std::move(kind));
    auto it =
        std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.name == kind; });
    Kind k{std::move(kind), arity, std::move(handler)};
    if (it != kinds_.end())
        *it = std::move(k);
    else
        kinds_.push_back(std::move(k));
    return *this;
}

}  // namespace ethlib::rpc
