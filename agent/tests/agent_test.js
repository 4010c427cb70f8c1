// Tests of the agent as the tray application runs it: node agent.js --daemon.
//   node --test agent/tests/agent_test.js   (AGENT_SCRIPT may name another copy to test)
'use strict';

const assert = require('assert/strict');
const {spawn, spawnSync} = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const {test} = require('node:test');

const AGENT = process.env.AGENT_SCRIPT || path.join(__dirname, '..', 'agent.js');

function temporaryHome(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-test-'));
  t.after(() => fs.rmSync(dir, {recursive: true, force: true}));
  return path.join(dir, 'home');
}

// Starts the agent; resolves once it has published its address. Always stopped after `t`.
async function startAgent(t, home, env = {}) {
  const child = spawn(process.execPath, [AGENT, '--daemon'], {
    env: {...process.env, TOLLVANE_HOME: home, ...env},
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (data) => (output += data));
  child.stderr.on('data', (data) => (output += data));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  t.after(() => child.kill('SIGKILL'));
  const url = await waitFor(() => {
    try {
      return fs.readFileSync(path.join(home, 'dashboard.url'), 'utf8').trim() || undefined;
    } catch {
      return undefined;
    }
  });
  return {child, exited, url: new URL(url), output: () => output};
}

async function waitFor(probe, boundMs = 10000) {
  const deadline = Date.now() + boundMs;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function request(url, {method = 'GET', host} = {}) {
  return new Promise((resolve, reject) => {
    const headers = host ? {Host: host} : {};
    const req = http.request(url, {method, headers}, (res) => {
      let body = '';
      res.on('data', (data) => (body += data));
      res.on('end', () => resolve({status: res.statusCode, body}));
    });
    req.on('error', reject);
    req.end();
  });
}

function mode(file) {
  return fs.statSync(file).mode & 0o777;
}

test('first run makes a private token and publishes the panel address', async (t) => {
  const home = temporaryHome(t);
  const agent = await startAgent(t, home);

  assert.equal(mode(home), 0o700);
  const token = fs.readFileSync(path.join(home, 'panel.token'), 'utf8').trim();
  assert.match(token, /^[0-9a-f]{64}$/);
  assert.equal(mode(path.join(home, 'panel.token')), 0o600);
  assert.equal(mode(path.join(home, 'dashboard.url')), 0o600);
  assert.equal(agent.url.hostname, '127.0.0.1');
  assert.equal(agent.url.searchParams.get('token'), token);
  assert.deepEqual(fs.readdirSync(home).sort(), ['dashboard.url', 'panel.token']);

  const ping = await request(new URL('/api/ping', agent.url));
  assert.equal(ping.status, 200);
  const version = spawnSync(process.execPath, [AGENT, '--version'], {encoding: 'utf8'}).stdout.trim();
  assert.deepEqual(JSON.parse(ping.body), {ok: true, remote: 'off', version});
  assert.ok(!agent.output().includes(token), 'the token must not be logged');
});

test('an existing token is kept; an empty or short one is replaced', async (t) => {
  const cases = [
    {content: `${'ab'.repeat(32)}\n`, kept: true},
    {content: '', kept: false},
    {content: 'short\n', kept: false},
  ];
  for (const {content, kept} of cases) {
    const home = temporaryHome(t);
    fs.mkdirSync(home, {mode: 0o700});
    fs.writeFileSync(path.join(home, 'panel.token'), content, {mode: 0o600});
    const agent = await startAgent(t, home);
    const token = fs.readFileSync(path.join(home, 'panel.token'), 'utf8').trim();
    assert.equal(token === content.trim(), kept, JSON.stringify(content));
    assert.ok(token.length >= 32);
    assert.equal(agent.url.searchParams.get('token'), token);
    agent.child.kill('SIGTERM');
    await agent.exited;
  }
});

test('the panel needs the token and a local host name', async (t) => {
  const agent = await startAgent(t, temporaryHome(t));
  const port = agent.url.port;
  const bare = new URL('/', agent.url);
  const wrong = new URL('/?token=' + 'cd'.repeat(32), agent.url);
  const cases = [
    {url: agent.url, status: 200},
    {url: agent.url, host: `localhost:${port}`, status: 200},
    {url: bare, status: 403},
    {url: wrong, status: 403},
    {url: agent.url, host: `evil.example:${port}`, status: 421},
    {url: new URL('/api/ping', agent.url), host: 'evil.example', status: 421},
    {url: agent.url, method: 'POST', status: 405},
    {url: new URL('/elsewhere', agent.url), status: 404},
  ];
  for (const c of cases) {
    const reply = await request(c.url, c);
    assert.equal(reply.status, c.status, `${c.method || 'GET'} ${c.url.pathname} host ${c.host}`);
  }
  assert.match((await request(agent.url)).body, /Tollvane/);
});

test('SIGTERM ends the agent normally', async (t) => {
  const agent = await startAgent(t, temporaryHome(t));
  agent.child.kill('SIGTERM');
  assert.deepEqual(await agent.exited, {code: 0, signal: null});
});

test('the agent ends when the process it serves is gone', async (t) => {
  const parent = spawn('sleep', ['60']);
  t.after(() => parent.kill('SIGKILL'));
  const agent = await startAgent(t, temporaryHome(t), {TOLLVANE_PARENT_PID: String(parent.pid)});
  parent.kill('SIGKILL');
  assert.deepEqual(await agent.exited, {code: 0, signal: null});
});

test('usage errors and an unusable data directory have their exit statuses', (t) => {
  const file = path.join(path.dirname(temporaryHome(t)), 'a-file');
  fs.writeFileSync(file, '');
  const cases = [
    {args: [], status: 2},
    {args: ['--daemon', 'extra'], status: 2},
    {args: ['--daemon'], env: {TOLLVANE_HOME: file}, status: 3},
  ];
  for (const c of cases) {
    const run = spawnSync(process.execPath, [AGENT, ...c.args], {
      env: {...process.env, ...c.env},
      encoding: 'utf8',
      timeout: 10000,
    });
    assert.equal(run.status, c.status, c.args.join(' '));
  }
});
