-- The discord.js audit: compares the exports of `require("discord")` with the export names of
-- discord.js and prints what the library lacks and what it adds. Run it with
-- `rvl run tools/audit_discordjs.lua` (or `rvl audit discordjs`, through PowerShell).
--
-- The names come from a text file, one name a line; blank lines and lines starting with "#" are
-- skipped, surrounding spaces are trimmed and repeated names count once. The file is
-- discordjs_exports.txt next to this script unless KILN_AUDIT_NAMES names another. The library's
-- names are the string keys of the `discord` table. Both lists are printed sorted, one name a line
-- indented by two spaces, so two runs can be compared with diff. The exit code is 0 whatever the
-- comparison finds; only a names file that cannot be read ends the run with an error and 1.

local function script_folder()
    local source = debug.getinfo(1, "S").source
    local path = source:sub(1, 1) == "@" and source:sub(2) or ""
    return path:match("^(.*)[/\\]") or "."
end

local function names_path()
    local chosen = os.getenv("KILN_AUDIT_NAMES")
    if chosen ~= nil and chosen ~= "" then
        return chosen
    end
    return script_folder() .. "/discordjs_exports.txt"
end

-- Returns the set of names in the file, or nil and a message.
local function read_names(path)
    local file, open_error = io.open(path, "r")
    if file == nil then
        return nil, open_error
    end
    local content, read_error = file:read("a")
    file:close()
    if content == nil then
        return nil, path .. ": " .. tostring(read_error)
    end
    local names = {}
    for line in content:gmatch("[^\r\n]+") do
        local name = line:match("^%s*(.-)%s*$")
        if name ~= "" and name:sub(1, 1) ~= "#" then
            names[name] = true
        end
    end
    return names
end

local function library_names()
    local names = {}
    for name in pairs(require("discord")) do
        if type(name) == "string" then
            names[name] = true
        end
    end
    return names
end

-- The names of `set` that `other` lacks, sorted.
local function sorted_difference(set, other)
    local list = {}
    for name in pairs(set) do
        if not other[name] then
            list[#list + 1] = name
        end
    end
    table.sort(list)
    return list
end

local function count(set)
    local total = 0
    for _ in pairs(set) do
        total = total + 1
    end
    return total
end

local function print_list(title, list)
    print(title .. ": " .. #list)
    for _, name in ipairs(list) do
        print("  " .. name)
    end
end

local function main()
    local path = names_path()
    local peer, message = read_names(path)
    if peer == nil then
        io.stderr:write("audit: could not read the discord.js names (" .. message .. ")\n")
        os.exit(1)
    end
    local own = library_names()
    local missing = sorted_difference(peer, own)
    local added = sorted_difference(own, peer)

    print("discord.js names file: " .. path)
    print("discord.js exports: " .. count(peer))
    print("Library exports: " .. count(own))
    print("Shared: " .. count(peer) - #missing)
    print_list("Missing from the library", missing)
    print_list("Added by the library", added)
end

main()
