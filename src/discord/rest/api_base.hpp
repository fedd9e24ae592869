#pragma once

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln::discord {

// Discord's REST API base, version 10.
inline constexpr std::string_view kDefaultApiBase = "https://discord.com/api/v10";

// The REST API base to use: the environment variable KILN_DISCORD_API when it is set (and not
// empty), else kDefaultApiBase. A value that is set but not acceptable (see check_api_base) is
// never replaced by the default, which would send the bot's token to a server its author did not
// mean: `error` is set instead (code 9, module "discord", a message naming the variable) and ""
// is returned.
std::string api_base(Error& error);

// KILN_DISCORD_RATE_LIMIT=off: a REST proxy at KILN_DISCORD_API limits requests centrally, so the
// local rate limiter should neither wait for buckets nor reserve them. Honoured only when
// KILN_DISCORD_API is set: against Discord itself the limits always stay on, and the setting is
// then reported by one warning and ignored. Any other value than "off" (or "on") is ignored with
// a warning as well.
bool rate_limits_left_to_proxy();

// Validates an API base override and returns it without trailing slashes. Accepted are https
// URLs, and http URLs whose host is a loopback address (localhost, 127.x.x.x, ::1) so that
// local test servers and REST proxies can be used; a token never travels in clear text to
// another machine. On rejection `error` is set (code 9, module "discord") and "" is returned.
std::string check_api_base(std::string_view text, Error& error);

}  // namespace kiln::discord
