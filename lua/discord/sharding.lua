-- The `discord.sharding` module: one bot script run as several shard processes. The parent
-- script makes a `ShardingManager`; each child's client attaches a `ShardClientUtil` at login.

local ShardingManager = require("discord.sharding.manager")

return {
    ShardingManager = ShardingManager,
    Shard = require("discord.sharding.shard"),
    ShardClientUtil = require("discord.sharding.client_util"),
    resolveShardOptions = ShardingManager.resolveShardOptions,
    fetchRecommendedShardCount = ShardingManager.fetchRecommendedShardCount,
}
