// @vitest-environment node
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createHostMiddleware, HOST_BASE, InvokeChild } from './kuredoraHost';

/**
 * A stand-in for kuredora-invoke with the same line protocol. It answers
 * after a delay that shrinks with each request, so if the server matched
 * answers by arrival rather than by order the test would see it.
 */
const FAKE_INVOKE = `#!/usr/bin/env node
const rl = require('node:readline').createInterface({ input: process.stdin });
let n = 0;
let last = Promise.resolve();
rl.on('line', (line) => {
  const { cmd, args } = JSON.parse(line);
  const delay = Math.max(0, 40 - 10 * n++);
  last = last.then(() => new Promise((done) => setTimeout(() => {
    if (cmd === 'die') process.exit(3);
    const out = cmd === 'echo' ? { ok: args ?? null }
      : cmd === 'count' ? { ok: n }
      : { err: 'Command ' + cmd + ' not found' };
    process.stdout.write(JSON.stringify(out) + '\\n');
    done();
  }, delay)));
});
`;

const TOKEN = 'a'.repeat(64);
let dir: string;
let server: Server;
let origin: string;
let child: InvokeChild;
const exits: number[] = [];

beforeAll(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'kuredora-host-'));
  const script = path.join(dir, 'fake-invoke.cjs');
  writeFileSync(script, FAKE_INVOKE);
  chmodSync(script, 0o755);
  child = new InvokeChild(script);
  const middleware = createHostMiddleware({
    token: TOKEN,
    child,
    onExit: (code) => exits.push(code),
  });
  server = createServer((req, res) =>
    middleware(req, res, () => {
      res.writeHead(404);
      res.end();
    }),
  );
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => {
  child.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
});

function post(route: string, body: unknown, headers: Record<string, string> = {}) {
  return fetch(`${origin}${HOST_BASE}${route}`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Origin: origin,
      'X-Kuredora-Token': TOKEN,
      ...headers,
    },
    body: JSON.stringify(body),
  });
}

describe('answers its own page', () => {
  test('concurrent calls each get their own answer, in request order', async () => {
    const answers = await Promise.all(
      [0, 1, 2, 3].map((i) => post('/invoke', { cmd: 'echo', args: { i } }).then((r) => r.json())),
    );
    expect(answers).toEqual([0, 1, 2, 3].map((i) => ({ ok: { i } })));
  });

  test('passes the back end error line through', async () => {
    const response = await post('/invoke', { cmd: 'Load_passwords' });
    expect(response.status).toBe(200);
    expect(await response.json()).toEqual({ err: 'Command Load_passwords not found' });
  });

  test('a child that dies fails its call, and the next call starts a new one', async () => {
    expect(await (await post('/invoke', { cmd: 'die' })).json()).toEqual({
      err: expect.stringContaining('kuredora-invoke ended'),
    });
    expect(await (await post('/invoke', { cmd: 'echo', args: { again: true } })).json()).toEqual({
      ok: { again: true },
    });
  });

  test('records the exit code the page asks for', async () => {
    expect(await (await post('/exit', { code: 0 })).json()).toEqual({ ok: null });
    expect(exits).toEqual([0]);
  });
});

describe('refuses everything else', () => {
  test.each<[string, Record<string, string>]>([
    ['a wrong token', { 'X-Kuredora-Token': 'b'.repeat(64) }],
    ['no token', { 'X-Kuredora-Token': '' }],
    ['another origin', { Origin: 'http://evil.example' }],
    ['a rebinding host name', { Origin: 'http://evil.example:1420', Host: 'evil.example:1420' }],
  ])('%s gets 403 and never reaches the back end', async (_case, headers) => {
    const count = async () => (await (await post('/invoke', { cmd: 'count' })).json()).ok;
    const before = await count();
    const response = await post('/invoke', { cmd: 'echo' }, headers);
    expect(response.status).toBe(403);
    expect((await response.json()).err).toMatch(/refused/);
    expect(await count()).toBe(before + 1);
  });

  test.each([
    ['a body that is not JSON', 'nonsense'],
    ['a command that is not a string', { cmd: 5 }],
    ['arguments that are not an object', { cmd: 'echo', args: [1] }],
  ])('%s is a bad request', async (_case, body) => {
    const response = await fetch(`${origin}${HOST_BASE}/invoke`, {
      method: 'POST',
      headers: { Origin: origin, 'X-Kuredora-Token': TOKEN },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
    expect(response.status).toBe(400);
  });

  test('a body above the limit is answered with 413 and never reaches the back end', async () => {
    const count = async () => (await (await post('/invoke', { cmd: 'count' })).json()).ok;
    const before = await count();
    const response = await post('/invoke', { cmd: 'echo', args: { x: 'y'.repeat(65 << 20) } });
    expect(response.status).toBe(413);
    expect(await count()).toBe(before + 1);
  });

  test('GET on the endpoint is not allowed', async () => {
    const response = await fetch(`${origin}${HOST_BASE}/invoke`, { headers: { Origin: origin } });
    expect(response.status).toBe(405);
  });
});

test('a missing binary answers an error instead of crashing the server', async () => {
  const missing = new InvokeChild(path.join(dir, 'no-such-binary'));
  await expect(missing.call('is_vault_initialized', {})).resolves.toMatch(
    /"err":"kuredora-invoke could not run/,
  );
});
