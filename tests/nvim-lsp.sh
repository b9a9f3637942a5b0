#!/usr/bin/env bash
# A real client: Neovim, headless, starts velm-lsp on an example with a mistake added, shows its
# diagnostics, and jumps to a label's definition. Skipped where nvim is not installed.
#   tests/nvim-lsp.sh SOURCE VELM-LSP
set -euo pipefail
top=$1 server=$2
if ! command -v nvim >/dev/null; then
  echo "nvim is not installed: skipped"
  exit 0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
{ cat "$top/examples/factorial.s"; printf '        J       nowhere\n'; } > "$dir/prog.s"
cat > "$dir/check.lua" <<'LUA'
local dir, server = os.getenv('CHECK_DIR'), os.getenv('CHECK_SERVER')
local said = {}
vim.cmd('edit ' .. dir .. '/prog.s')
local buf = vim.api.nvim_get_current_buf()
local config = { name = 'velm-lsp', cmd = { server }, root_dir = dir }
-- vim.lsp.start came with Neovim 0.8; before it, a client is started and attached by hand.
local id
if vim.lsp.start then
  id = vim.lsp.start(config)
else
  id = vim.lsp.start_client(config)
  vim.lsp.buf_attach_client(buf, id)
end
vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
for _, d in ipairs(vim.diagnostic.get(buf)) do
  table.insert(said, string.format('diagnostic %d:%d %s', d.lnum + 1, d.col + 1, d.message))
end
-- The cursor on 'fact' in "JAL fact", then the editor's own go-to-definition.
vim.api.nvim_win_set_cursor(0, { 11, 17 })
vim.lsp.buf.definition()
vim.wait(20000, function() return vim.api.nvim_win_get_cursor(0)[1] ~= 11 end, 20)
local at = vim.api.nvim_win_get_cursor(0)
table.insert(said, string.format('definition %d:%d', at[1], at[2] + 1))
vim.fn.writefile(said, dir .. '/said')
vim.lsp.stop_client(id)
vim.cmd('qa!')
LUA
CHECK_DIR=$dir CHECK_SERVER=$server XDG_STATE_HOME=$dir XDG_CACHE_HOME=$dir XDG_DATA_HOME=$dir XDG_CONFIG_HOME=$dir \
  timeout 120 nvim --headless -u NONE -i NONE -n -c "luafile $dir/check.lua" </dev/null >/dev/null 2>&1 || true
expected="diagnostic 31:17 unknown symbol 'nowhere'
definition 16:1"
said=$(cat "$dir/said" 2>/dev/null || echo "(Neovim wrote nothing)")
[ "$said" = "$expected" ] || { printf 'Neovim said:\n%s\nexpected:\n%s\n' "$said" "$expected"; exit 1; }
echo "nvim-lsp: ok"
