local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local bitfield = require("discord.bitfield")
local enums = require("discord.enums")
local Intents = require("discord.intents")

local BitField = bitfield.BitField
local PermissionsBitField = bitfield.PermissionsBitField
local IntentsBitField = bitfield.IntentsBitField
local P = enums.PermissionFlagsBits

t.describe("BitField", function()
    t.cases("resolves every kind of argument", {
        { name = "nil", input = nil, want = 0 },
        { name = "number", input = 12, want = 12 },
        { name = "decimal string", input = "12", want = 12 },
        { name = "hex string", input = "0x10", want = 16 },
        { name = "garbage string", input = "nope", want = 0 },
        { name = "bit field", input = BitField(5), want = 5 },
        { name = "array", input = { 1, 2, BitField(8) }, want = 11 },
        { name = "decimal string above 2^53", input = "18014398509481985", want = (1 << 54) | 1 },
        { name = "decimal string of bit 63", input = "9223372036854775808", want = 1 << 63 },
    }, function(case)
        t.integer(BitField.resolve(case.input), case.want)
    end)

    t.it("has, any and missing", function()
        local f = BitField(0x5)
        t.eq(f:has(0x1), true)
        t.eq(f:has(0x3), false, "needs all bits")
        t.eq(f:any(0x3), true)
        t.eq(f:any(0x2), false)
        t.eq(f:missing(0x7), 0x2)
        t.eq(BitField(0):has(0), false, "an empty request is never held")
    end)

    t.it("add and remove return the field; a frozen field refuses both", function()
        local f = BitField()
        t.same(f:add(1, 4), f)
        t.eq(f.bitfield, 5)
        f:remove(1)
        t.eq(f.bitfield, 4)
        t.same(f:freeze(), f)
        t.eq(f.frozen, true)
        t.raises(function() f:add(2) end, "BitField is frozen")
        t.raises(function() f:remove(4) end, "BitField is frozen")
        t.eq(f.bitfield, 4, "unchanged")
        local copy = f:clone()
        copy:add(2)
        t.eq(copy.bitfield, 6, "a clone is not frozen")
    end)

    t.it("serialize, toArray, equals and string forms", function()
        local f = bitfield.MessageFlagsBitField({ "Ephemeral", enums.MessageFlags.Urgent })
        t.eq(f:toArray(), { "Ephemeral", "Urgent" })
        t.eq(f:serialize().Ephemeral, true)
        t.eq(f:serialize().Loading, false)
        t.eq(f:toJSON(), 80)
        t.eq(f:valueOf(), 80)
        t.eq(f:equals(80), true)
        t.eq(tostring(f), "MessageFlagsBitField(80)")
        t.eq(tostring(BitField(3)), "BitField(3)")
        t.same(getmetatable(f:clone()), bitfield.MessageFlagsBitField)
        t.same(f:clone().flags, f.flags)
    end)

    t.it("exports the fifteen classes", function()
        local count = 0
        for _ in pairs(bitfield) do
            count = count + 1
        end
        t.eq(count, 15)
    end)
end)

t.describe("PermissionsBitField", function()
    t.cases("the Administrator bit grants everything unless checkAdmin is false", {
        { method = "has", arg = "BanMembers", want = true, strict = false },
        { method = "any", arg = { "KickMembers", "ManageRoles" }, want = true, strict = false },
        { method = "missing", arg = { "BanMembers", "KickMembers" }, want = 0, strict = P.BanMembers | P.KickMembers },
        { method = "has", arg = P.SendPolls, want = true, strict = false },
    }, function(case)
        local admin = PermissionsBitField(P.Administrator)
        t.eq(admin[case.method](admin, case.arg), case.want)
        t.eq(admin[case.method](admin, case.arg, false), case.strict)
    end)

    t.it("resolves names and lists of names", function()
        local f = PermissionsBitField({ "SendMessages", "ViewChannel" })
        t.eq(f.bitfield, P.SendMessages | P.ViewChannel)
        t.eq(f:has("SendMessages"), true)
        t.eq(f:has({ "SendMessages", "ManageGuild" }), false)
        t.same(getmetatable(PermissionsBitField.resolve("ViewChannel")), PermissionsBitField)
        t.same(f(), f, "calling an instance returns it")
    end)

    t.it("parses the API's decimal permission strings exactly", function()
        -- Every documented bit up to BypassSlowmode (52) set: 2^53 - 1 minus the unassigned bit 47.
        local text = "8866461766385663"
        local f = PermissionsBitField(text)
        t.integer(f.bitfield, PermissionsBitField.All)
        t.eq(f:has("BypassSlowmode", false), true)
        t.eq(f:has("PinMessages", false), true)
        t.eq(string.format("%d", f.bitfield), text)
    end)

    t.cases("knows the permissions added after SendVoiceMessages", {
        { name = "SetVoiceChannelStatus", bit = 48 },
        { name = "SendPolls", bit = 49 },
        { name = "UseExternalApps", bit = 50 },
        { name = "PinMessages", bit = 51 },
        { name = "BypassSlowmode", bit = 52 },
        { name = "CreateGuildExpressions", bit = 43 },
        { name = "CreateEvents", bit = 44 },
        { name = "UseExternalSounds", bit = 45 },
        { name = "SendVoiceMessages", bit = 46 },
    }, function(case)
        t.integer(P[case.name], 1 << case.bit)
        t.eq(PermissionsBitField.All & (1 << case.bit), 1 << case.bit, "part of All")
    end)

    t.it("All, Default and StageModerator", function()
        local count = 0
        for _ in pairs(P) do
            count = count + 1
        end
        t.eq(count, 52)
        t.eq(PermissionsBitField.All & (1 << 47), 0, "bit 47 is not a permission")
        t.eq(PermissionsBitField.Default, 0)
        t.eq(PermissionsBitField.StageModerator, P.ManageChannels | P.MuteMembers | P.MoveMembers)
        t.eq(#PermissionsBitField(PermissionsBitField.All):toArray(), 52)
    end)
end)

t.describe("IntentsBitField", function()
    t.it("takes its values from the runtime's intent table", function()
        t.integer(Intents.Guilds, 1)
        t.integer(Intents.MessageContent, 32768)
        t.integer(Intents.DirectMessagePolls, 33554432)
        t.same(Intents.Flags, Intents)
        t.same(Intents.GatewayIntentBits, Intents)
    end)

    t.cases("resolve", {
        { name = "names", input = { "Guilds", "GuildMessages" }, want = 513 },
        { name = "other spellings", input = { "GUILD_MESSAGES", "message-content" }, want = 512 | 32768 },
        { name = "unknown name", input = { "Nope" }, want = 0 },
        { name = "bits", input = { 1, 4096 }, want = 4097 },
        { name = "number", input = 7, want = 7 },
        { name = "other", input = true, want = 0 },
    }, function(case)
        t.eq(Intents.resolve(case.input), case.want)
    end)

    t.it("builds fields from names, numbers and other fields", function()
        t.eq(IntentsBitField({ "Guilds", "DirectMessages" }).bitfield, 1 | 4096)
        t.eq(IntentsBitField(IntentsBitField(3)).bitfield, 3)
        t.eq(IntentsBitField.Privileged, Intents.GuildMembers | Intents.GuildPresences | Intents.MessageContent)
        t.eq(IntentsBitField.Default, Intents.Guilds | Intents.GuildMessages | Intents.DirectMessages)
        local f = IntentsBitField(IntentsBitField.Default)
        t.eq(f:toArray(), { "DirectMessages", "GuildMessages", "Guilds" })
        t.eq(f:has("Guilds"), true)
    end)
end)

t.run()
