#include "runtime/modules/lua_stdin_listener.hpp"

#include <string>

#include <lua.hpp>

#include "runtime/lua_callback.hpp"
#include "runtime/runtime.hpp"

namespace kiln {

StdinListener::StdinListener(Runtime& runtime, int callback_ref, int end_ref)
    : runtime_(runtime), callback_refs_{callback_ref} {
    if (end_ref != LUA_NOREF) {
        end_refs_.push_back(end_ref);
    }
    thread_ = std::thread([this] { thread_main(); });
}

void StdinListener::add_callback(int callback_ref, int end_ref) {
    callback_refs_.push_back(callback_ref);
    if (end_ref == LUA_NOREF) {
        return;
    }
    if (!ended_) {
        end_refs_.push_back(end_ref);
        return;
    }
    runtime_.event_loop().post([this, end_ref] { call_end({end_ref}); });
}

void StdinListener::call_end(const std::vector<int>& refs) {
    lua_State* L = runtime_.lua_state();
    const auto no_arguments = [](lua_State*) { return 0; };
    for (int ref : refs) {
        call_registry_function(L, ref, no_arguments, "runtime", "stdin end callback failed");
    }
}

void StdinListener::post_end() {
    runtime_.event_loop().post([this] {
        ended_ = true;
        const std::vector<int> refs = std::move(end_refs_);
        end_refs_.clear();
        call_end(refs);
    });
}

StdinListener::~StdinListener() {
    stopping_ = true;
    input_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StdinListener::post_line(std::string line) {
    runtime_.event_loop().post([this, line = std::move(line)] {
        lua_State* L = runtime_.lua_state();
        const auto push_line = [&line](lua_State* state) {
            lua_pushlstring(state, line.data(), line.size());
            return 1;
        };
        // Callbacks added while one of them runs are served from the next line on.
        const std::vector<int> refs = callback_refs_;
        for (int ref : refs) {
            call_registry_function(L, ref, push_line, "runtime", "stdin callback failed");
        }
    });
}

void StdinListener::thread_main() {
    std::string pending;
    char chunk[512];
    while (!stopping_) {
        const std::ptrdiff_t count = input_.read(chunk, sizeof chunk);
        if (count <= 0) {
            // End of input (a final partial line is dropped), or woken to stop.
            if (!stopping_) {
                post_end();
            }
            return;
        }
        pending.append(chunk, static_cast<size_t>(count));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (stopping_) {
                return;
            }
            post_line(std::move(line));
        }
    }
}

}  // namespace kiln
