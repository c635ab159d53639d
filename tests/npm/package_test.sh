#!/bin/sh
# The npm package as a user gets it: the tarball `make npm` packs, installed
# into a scratch project with no registry to ask, and tested there by Node's
# own test runner, against the command line on the same texts.
#
#   package_test.sh TARBALL TOVREL NODE NPM TSC
set -eu
[ $# -eq 5 ] || { echo "usage: $0 TARBALL TOVREL NODE NPM TSC" >&2; exit 2; }
[ -f "$1" ] || { echo "$1 is missing: make npm packs it" >&2; exit 1; }
tarball=$(realpath "$1")
tovrel=$(realpath "$2")
node=$3
npm=$4
tsc=$5
here=$(cd "$(dirname "$0")" && pwd)
for tool in "$node" "$npm" "$tsc"; do
    [ -x "$tool" ] || { echo "$tool: not installed (scripts/install-deps web)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-npm-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
printf '{"name": "scratch", "private": true, "type": "module"}\n' >package.json

# Offline, with an empty cache of its own and a registry that nothing answers
# at: the install succeeds only if the package needs nothing from a registry.
# npm runs on the node given, whatever node is first on the path.
mkdir bin
ln -s "$(command -v "$node")" bin/node
PATH=$scratch/bin:$PATH npm_config_offline=true npm_config_registry=http://127.0.0.1:9/ \
    npm_config_cache="$scratch/cache" npm_config_update_notifier=false \
    "$npm" install --offline --no-audit --no-fund --ignore-scripts "$tarball"
[ -f node_modules/tovrel/package.json ] || { echo "npm install put no tovrel in node_modules" >&2; exit 1; }

cp "$here"/*.mjs "$here"/*.mts .
# The declarations, as a TypeScript user's compiler reads them from the
# package's "exports".
PATH=$scratch/bin:$PATH "$tsc" --noEmit --strict --target es2022 --lib es2022,dom \
    --module node16 --moduleResolution node16 types_check.mts
"$node" --version
TOVREL_COMMAND=$tovrel "$node" --test ./*.test.mjs
