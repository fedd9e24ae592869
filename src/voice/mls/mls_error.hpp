#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "runtime/error.hpp"

namespace kiln::discordvoice::mls {

// Errors of the MLS library carry module "dave". Bad input (malformed or unverifiable messages)
// is kErrInvalid; refusals by protocol rules and provider failures are kErrDiscord.
inline Error invalid_input(std::string function, std::string message) {
    return Error(kErrInvalid, "dave", std::move(function), std::move(message));
}

inline Error refused(std::string function, std::string message) {
    return Error(kErrDiscord, "dave", std::move(function), std::move(message));
}

// Runs `body` (returning Error) and turns an escaping exception (a provider failure, memory
// exhaustion) into an Error, so no exception crosses the library's interface.
template <typename Body>
Error guarded(const char* function, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return refused(function, "Out of memory");
    } catch (const std::exception& failure) {
        return refused(function, std::string("Cryptographic failure: ") + failure.what());
    }
}

}  // namespace kiln::discordvoice::mls
