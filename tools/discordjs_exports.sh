#!/usr/bin/env bash
# Writes tools/discordjs_exports.txt: the sorted export names of the discord.js that
# bench/peers pins, for tools/audit_discordjs.lua. Install it first with `npm ci` in bench/peers.
#   tools/discordjs_exports.sh [path/to/node_modules/discord.js]
set -euo pipefail
cd "$(dirname "$0")/.."

package=${1:-bench/peers/node_modules/discord.js}
if [ ! -f "$package/package.json" ]; then
  echo "discord.js not found at $package (run: npm ci in bench/peers)" >&2
  exit 1
fi
package=$(cd "$package" && pwd)

version=$(node -e 'console.log(require(process.argv[1] + "/package.json").version)' "$package")
{
  echo "# Export names of discord.js $version: Object.keys(require(\"discord.js\")).sort(),"
  echo "# one a line. Regenerate with tools/discordjs_exports.sh (after npm ci in bench/peers)."
  node -e 'for (const name of Object.keys(require(process.argv[1])).sort()) console.log(name)' "$package"
} > tools/discordjs_exports.txt.new
mv tools/discordjs_exports.txt.new tools/discordjs_exports.txt
echo "tools/discordjs_exports.txt: discord.js $version, $(($(wc -l < tools/discordjs_exports.txt) - 2)) names"
