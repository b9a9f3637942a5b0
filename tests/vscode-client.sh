#!/usr/bin/env bash
# The VS Code extension's language client builds: its pinned packages installed with npm ci
# from its lock file, bundled with esbuild into one file that Node reads, which starts velm-lsp
# and leaves VS Code's own module to VS Code. Built in a copy, so the repository stays clean.
# Skipped where npm is not installed.
#   tests/vscode-client.sh SOURCE
set -euo pipefail
top=$1
if ! command -v npm >/dev/null; then
  echo "npm is not installed: skipped"
  exit 0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp -r "$top/editors/vscode/." "$dir"
cd "$dir"
npm ci --ignore-scripts --no-audit --no-fund >npm.log 2>&1 || { cat npm.log; echo "npm ci failed"; exit 1; }
# esbuild's binary comes in a package of its own, which --ignore-scripts leaves unchecked.
npm run -s build >build.log 2>&1 || { cat build.log; echo "the bundle did not build"; exit 1; }
node --check dist/extension.js
grep -q "velm-lsp" dist/extension.js || { echo "the bundle does not start velm-lsp"; exit 1; }
grep -q 'require("vscode")' dist/extension.js || { echo "the bundle does not leave 'vscode' to VS Code"; exit 1; }
if grep -q 'node_modules/vscode-languageclient' dist/extension.js; then :; else echo "the client is not in the bundle"; exit 1; fi
[ "$(node -p "require('./package.json').main")" = ./dist/extension.js ] || { echo "main is not the bundle"; exit 1; }
echo "vscode-client: ok"
