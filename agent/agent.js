#!/usr/bin/env node
// The Tollvane agent, reduced to what the tray application relies on: it keeps a private
// panel token in the data directory, serves a small web panel and GET /api/ping on
// 127.0.0.1, publishes the panel's address in dashboard.url, and ends on SIGTERM or when the
// tray application that started it is gone.
//
//   node agent.js --daemon     run until told to stop
//   node agent.js --version    print the version
//
// Environment: TOLLVANE_HOME (data directory, default ~/.tollvane), TOLLVANE_PARENT_PID
// (the process to outlive no longer). Exit status 0 after SIGTERM or SIGINT or when the
// parent is gone, 2 for a usage error, 3 when the data directory cannot be used (the tray
// application then waits longer before the next start).
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const VERSION = '0.1.0';
const EXIT_USAGE = 2;
const EXIT_DATA_DIRECTORY = 3;
// The tray application ends the agent itself when it quits; this check is for a tray
// application that crashed. Rare and cheap on purpose: one system call every ten seconds.
const PARENT_CHECK_MS = 10000;
const TOKEN_BYTES = 32;
// A token file holding less than this is replaced: an empty token would open the panel.
const MIN_TOKEN_LENGTH = 32;

function log(message) {
  process.stdout.write(`${new Date().toISOString()} agent[${process.pid}] ${message}\n`);
}

function dataDirectory() {
  // Present means used as given, even empty (the working directory), as the tray app does.
  const home = process.env.TOLLVANE_HOME;
  return home !== undefined ? path.resolve(home) : path.join(os.homedir(), '.tollvane');
}

// Writes `content` to `file` so that readers see the old or the new content, never a part.
function writeAtomically(file, content) {
  const temporary = `${file}.${process.pid}.tmp`;
  const fd = fs.openSync(temporary, 'w', 0o600);
  try {
    fs.writeSync(fd, content);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temporary, file);
}

// The panel token: kept in panel.token (0600) and made on the first run.
function panelToken(home) {
  const file = path.join(home, 'panel.token');
  let token = '';
  try {
    token = fs.readFileSync(file, 'utf8').trim();
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  if (token.length >= MIN_TOKEN_LENGTH) return token;
  token = crypto.randomBytes(TOKEN_BYTES).toString('hex');
  writeAtomically(file, `${token}\n`);
  log('made a new panel token');
  return token;
}

function sameSecret(given, token) {
  // Hashing first gives equal lengths, which the constant-time comparison needs.
  const a = crypto.createHash('sha256').update(String(given)).digest();
  const b = crypto.createHash('sha256').update(token).digest();
  return crypto.timingSafeEqual(a, b);
}

const PANEL_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tollvane</title>
<style>body{font:15px system-ui,sans-serif;margin:3em auto;max-width:32em;color:#222}
dt{font-weight:600;margin-top:1em}</style></head>
<body><h1>Tollvane</h1><dl>
<dt>Remote access</dt><dd>off</dd>
<dt>Agent version</dt><dd>${VERSION}</dd>
</dl></body></html>
`;

function send(response, status, type, body) {
  response.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    'Referrer-Policy': 'no-referrer',
    'X-Content-Type-Options': 'nosniff',
  });
  response.end(body);
}

function handler(token, port) {
  return (request, response) => {
    // Only names of this machine: a page elsewhere cannot reach the panel by renaming.
    const host = request.headers.host || '';
    if (host !== `127.0.0.1:${port()}` && host !== `localhost:${port()}`) {
      return send(response, 421, 'text/plain; charset=utf-8', 'Misdirected request\n');
    }
    const url = new URL(request.url, 'http://127.0.0.1');
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      return send(response, 405, 'text/plain; charset=utf-8', 'Method not allowed\n');
    }
    if (url.pathname === '/api/ping') {
      const ping = {ok: true, remote: 'off', version: VERSION};
      return send(response, 200, 'application/json', `${JSON.stringify(ping)}\n`);
    }
    if (url.pathname === '/') {
      if (!sameSecret(url.searchParams.get('token') || '', token)) {
        return send(response, 403, 'text/plain; charset=utf-8', 'Forbidden\n');
      }
      return send(response, 200, 'text/html; charset=utf-8', PANEL_PAGE);
    }
    return send(response, 404, 'text/plain; charset=utf-8', 'Not found\n');
  };
}

// Ends the agent once the tray application is gone: its process no longer exists, or we
// were its child and have been handed to another parent.
function watchParent(parentPid, stop) {
  if (!Number.isInteger(parentPid) || parentPid <= 0) return;
  const wasChild = process.ppid === parentPid;
  const gone = () => {
    // A child that has been handed to another parent has lost its own; otherwise ask whether
    // the process still exists.
    if (wasChild) return process.ppid !== parentPid;
    try {
      process.kill(parentPid, 0);
      return false;
    } catch (error) {
      return error.code === 'ESRCH';
    }
  };
  const timer = setInterval(() => {
    if (gone()) stop('the tray application is gone');
  }, PARENT_CHECK_MS);
  timer.unref();
}

function runDaemon() {
  const home = dataDirectory();
  let token;
  try {
    fs.mkdirSync(home, {recursive: true, mode: 0o700});
    token = panelToken(home);
  } catch (error) {
    log(`cannot use the data directory ${home}: ${error.message}`);
    process.exit(EXIT_DATA_DIRECTORY);
  }

  const server = http.createServer();
  const port = () => server.address().port;
  server.on('request', handler(token, port));

  let stopping = false;
  const stop = (why) => {
    if (stopping) return;
    stopping = true;
    log(`stopping: ${why}`);
    server.close();
    server.closeAllConnections();
    process.exit(0);
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  watchParent(Number(process.env.TOLLVANE_PARENT_PID), stop);

  server.on('error', (error) => {
    log(`panel server failed: ${error.message}`);
    process.exit(1);
  });
  server.listen(0, '127.0.0.1', () => {
    const base = `http://127.0.0.1:${port()}/`;
    try {
      writeAtomically(path.join(home, 'dashboard.url'), `${base}?token=${token}\n`);
    } catch (error) {
      log(`cannot write dashboard.url: ${error.message}`);
      process.exit(EXIT_DATA_DIRECTORY);
    }
    log(`version ${VERSION}, panel at ${base}`);
  });
}

function main(args) {
  if (args.length === 1 && args[0] === '--version') {
    process.stdout.write(`${VERSION}\n`);
  } else if (args.length === 1 && args[0] === '--daemon') {
    runDaemon();
  } else {
    process.stderr.write('usage: agent.js --daemon | --version\n');
    process.exitCode = EXIT_USAGE;
  }
}

main(process.argv.slice(2));
