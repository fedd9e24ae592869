# Compares the exports of the Lua library with those of discord.js: runs audit_discordjs.lua next
# to this script with rvl (the one on PATH, else the one built in build/ of this source tree) and
# exits with its exit code. `rvl audit discordjs` runs this script.

$ErrorActionPreference = 'Stop'

$rvl = Get-Command -Name 'rvl' -CommandType Application -ErrorAction SilentlyContinue |
    Select-Object -First 1 -ExpandProperty Source
if (-not $rvl) {
    $built = Join-Path (Split-Path -Parent $PSScriptRoot) 'build'
    foreach ($name in @('rvl.exe', 'rvl')) {
        $candidate = Join-Path $built $name
        if (Test-Path -LiteralPath $candidate -PathType Leaf) {
            $rvl = $candidate
            break
        }
    }
}
if (-not $rvl) {
    [Console]::Error.WriteLine('rvl was not found on PATH or in build/ of the source tree.')
    exit 1
}

$script = Join-Path $PSScriptRoot 'audit_discordjs.lua'
& $rvl run $script
exit $LASTEXITCODE
