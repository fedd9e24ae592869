#!/usr/bin/env bash
# Installs everything Ravelin's build and tests need (Debian 12 packages, the Node.js packages of
# the test servers) and builds rvl into build/. Safe to run again: installed packages are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  liblua5.4-dev libopus-dev libssl-dev zlib1g-dev openssl ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev rapidjson-dev
  clang libclang-rt-14-dev curl
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# Node.js packages of the local fake servers used by the tests.
if [ -f tests/fakes/package-lock.json ]; then
  if [ ! -d tests/fakes/node_modules ] || [ tests/fakes/package-lock.json -nt tests/fakes/node_modules ]; then
    (cd tests/fakes && npm ci --no-audit --no-fund)
  fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
echo "Built build/rvl"
