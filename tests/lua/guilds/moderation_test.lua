-- Whether the bot may act on members and roles: the role hierarchy, and the permission each
-- action needs (Administrator or owning the guild counts).
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()

local GUILD = "110000000000000001"
local BOT = "900000000000000001"
local BOT_ROLE = "140000000000000004"
local KICK_MEMBERS = discord.PermissionFlagsBits.KickMembers
local ADMINISTRATOR = discord.PermissionFlagsBits.Administrator

local MEMBER = {
    owner = "120000000000000001", admin = "120000000000000002", mod = "120000000000000003",
    muted = "120000000000000004", newcomer = "120000000000000007", bot = BOT,
}

-- Changes of the guild fixture a case may ask for.
local CHANGES = {
    bot_kicks = function(payload)
        for _, role in ipairs(payload.roles) do
            if role.id == BOT_ROLE then
                role.permissions = string.format("%d", tonumber(role.permissions) | KICK_MEMBERS)
            end
        end
    end,
    bot_without_permissions = function(payload)
        for _, role in ipairs(payload.roles) do
            if role.id == BOT_ROLE then
                role.permissions = "0"
            end
        end
    end,
    bot_admin = function(payload)
        for _, role in ipairs(payload.roles) do
            if role.id == BOT_ROLE then
                role.permissions = string.format("%d", ADMINISTRATOR)
            end
        end
    end,
    bot_owns = function(payload)
        payload.owner_id = BOT
    end,
}

local function setup(change, uncachedBot)
    local client, handle = kit.client()
    kit.ready(client)
    local payload = kit.fixture("guild_full")
    if change then
        CHANGES[change](payload)
    end
    kit.guild(client, payload)
    local guild = client.guilds:get(GUILD)
    if uncachedBot then
        guild.members:_remove(BOT)
    end
    return client, handle, guild
end

-- want = { manageable, kickable, bannable, moderatable }
t.cases("member tests", {
    { name = "the owner", target = "owner", want = { false, false, false, false } },
    { name = "the bot itself", target = "bot", want = { false, false, false, false } },
    { name = "a member above the bot", target = "admin", want = { false, false, false, false } },
    { name = "kickable without KickMembers is false", target = "mod",
      want = { true, false, true, true } },
    { name = "a member with a stub role", target = "newcomer", want = { true, false, true, true } },
    { name = "with KickMembers", target = "mod", change = "bot_kicks",
      want = { true, true, true, true } },
    { name = "above but without any permission", target = "muted",
      change = "bot_without_permissions", want = { true, false, false, false } },
    { name = "Administrator counts", target = "muted", change = "bot_admin",
      want = { true, true, true, true } },
    { name = "owning the guild counts above the hierarchy", target = "admin", change = "bot_owns",
      want = { false, true, true, false } },
    { name = "an uncached bot member", target = "mod", uncached = true,
      want = { true, true, true, true } },
    { name = "an administrator cannot be timed out, even by an uncached bot", target = "admin",
      uncached = true, want = { true, true, true, false } },
}, function(case)
    local _, _, guild = setup(case.change, case.uncached)
    local member = guild.members:get(MEMBER[case.target])
    t.eq({ member:manageable(), member:kickable(), member:bannable(), member:moderatable() },
        case.want)
end)

t.it("a member of an uncached guild is not manageable", function()
    local client = kit.client()
    kit.ready(client)
    local member = discord.Member.wrap(client, { user = { id = "1" }, guild_id = "42" })
    t.eq({ member:manageable(), member:kickable(), member:bannable(), member:moderatable() },
        { false, false, false, false })
end)

t.cases("Role:editable", {
    { name = "@everyone", role = GUILD, want = false },
    { name = "a managed role", role = BOT_ROLE, want = false },
    { name = "a role above the bot", role = "140000000000000001", want = false },
    { name = "a role below the bot with ManageRoles", role = "140000000000000002", want = true },
    { name = "without ManageRoles", role = "140000000000000002", change = "bot_without_permissions",
      want = false },
    { name = "Administrator counts", role = "140000000000000003", change = "bot_admin", want = true },
    { name = "the owner may edit roles above its own", role = "140000000000000001",
      change = "bot_owns", want = true },
    { name = "an uncached bot member", role = "140000000000000002", uncached = true, want = false },
}, function(case)
    local _, _, guild = setup(case.change, case.uncached)
    t.eq(guild.roles:get(case.role):editable(), case.want)
end)

t.it("role and member role manager helpers", function()
    local _, _, guild = setup()
    local roles = guild.roles
    t.eq(roles:everyone().name, "@everyone")
    t.eq(roles:highest().name, "Admin")
    t.eq(roles:botRoleFor(BOT).id, BOT_ROLE)
    t.eq(roles:botRoleFor("1"), nil)
    t.eq(roles:premiumSubscriberRole(), nil)
    t.eq(roles:comparePositions("140000000000000001", "140000000000000002"), 2)
    local moderator = roles:get("140000000000000002")
    t.eq(moderator:members():keys(), { MEMBER.mod })
    t.eq(moderator:hexColor(), "#3498DB")
    t.eq(moderator:comparePositionTo(roles:get("140000000000000003")), 1)
    local bot = guild:me()
    t.eq(bot.roles:highest().id, BOT_ROLE)
    t.eq(bot.roles:botRole().id, BOT_ROLE)
    t.eq(bot.roles:has(BOT_ROLE), true)
    local newcomer = guild.members:get(MEMBER.newcomer)
    t.eq(newcomer.roles.cache:get("149999999999999999"), { id = "149999999999999999" },
        "an uncached role stays a stub")
    t.eq(newcomer.roles:highest(), { id = "149999999999999999" })
    t.eq(tostring(newcomer.roles), "GuildMemberRoleManager(1)")
end)

t.run()
