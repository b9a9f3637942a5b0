// The language client: VS Code starts velm-lsp for every Velm source and shows what it answers
// (diagnostics, hover, definitions, references, renames, symbols, completion, highlighting).
const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const settings = vscode.workspace.getConfiguration('velm');
  const server = { command: settings.get('server.path') || 'velm-lsp', transport: TransportKind.stdio };
  client = new LanguageClient('velm-lsp', 'Velm language server', { run: server, debug: server }, {
    documentSelector: [{ language: 'velm' }],
    initializationOptions: { addresses: settings.get('addresses') === true },
    // velm.addresses changed in the settings reaches the server, which has the hints asked for again.
    synchronize: { configurationSection: 'velm' },
  });
  context.subscriptions.push(client);
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
