/**
 * The development server's stand-in for the native shell: the page's bridge
 * POSTs its commands here, and one long-lived `kuredora-invoke` child runs
 * them against the real back end and the real data folder.
 *
 * The endpoint can read and replace the vault, so it answers only its own
 * page: the request must come from the server's own loopback origin and carry
 * a random token. The token is never served: it reaches the browser only in
 * the address printed to the developer's terminal (after "#", so it is not
 * even sent back to the server), and the page keeps it for its own calls. Any
 * local user or page can load the page itself; without the token it can do
 * nothing with it.
 */
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import type { IncomingMessage, ServerResponse } from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import type { Logger, Plugin } from 'vite';
import { withPolicy } from './contentSecurityPolicy.ts';

export const HOST_BASE = '/__kuredora';
const TOKEN_HEADER = 'x-kuredora-token';
// The entries of the largest file the import takes (20 MB of CSV) are about 36 MiB once sent
// as one save, with their times: that save must go through here as it does in the program.
const MAX_BODY_BYTES = 64 * 1024 * 1024;
const LOOPBACK_HOSTNAMES = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** One answer line of kuredora-invoke, passed to the page as it is. */
type AnswerLine = string;

function errorLine(message: string): AnswerLine {
  return JSON.stringify({ err: message });
}

/**
 * Keeps one kuredora-invoke process and a FIFO of the calls sent to it. The
 * tool answers strictly in request order, one line per call, so the n-th line
 * belongs to the n-th pending call. Started on the first call; if it dies,
 * its pending calls fail and the next call starts a fresh one.
 */
export class InvokeChild {
  private child: ChildProcessWithoutNullStreams | null = null;
  private pending: ((line: AnswerLine) => void)[] = [];

  constructor(
    private readonly binary: string,
    private readonly env: NodeJS.ProcessEnv = process.env,
  ) {}

  call(cmd: string, args: Record<string, unknown> | undefined): Promise<AnswerLine> {
    const child = this.child ?? this.start();
    return new Promise((resolve) => {
      this.pending.push(resolve);
      const request = args === undefined ? { cmd } : { cmd, args };
      child.stdin.write(`${JSON.stringify(request)}\n`);
    });
  }

  close(): void {
    this.child?.kill();
    this.child = null;
  }

  private start(): ChildProcessWithoutNullStreams {
    const child = spawn(this.binary, [], { env: this.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child = child;
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const resolve = this.pending.shift();
      if (!resolve) return;
      try {
        JSON.parse(line);
        resolve(line);
      } catch {
        resolve(errorLine(`kuredora-invoke wrote an unreadable line: ${line.slice(0, 200)}`));
      }
    });
    child.stderr.on('data', (chunk: Buffer) => process.stderr.write(`[kuredora-invoke] ${chunk}`));
    // A write to a child that is already gone must not crash the server.
    child.stdin.on('error', () => undefined);
    const fail = (reason: string) => {
      if (this.child === child) this.child = null;
      const waiting = this.pending;
      this.pending = [];
      for (const resolve of waiting) resolve(errorLine(reason));
    };
    child.on('error', (error) =>
      fail(`kuredora-invoke could not run (${this.binary}): ${error.message}`),
    );
    child.on('exit', (code, signal) =>
      fail(`kuredora-invoke ended (${signal ?? `exit code ${code}`})`),
    );
    return child;
  }
}

function sameToken(given: string | string[] | undefined, token: string): boolean {
  if (typeof given !== 'string') return false;
  const a = Buffer.from(given);
  const b = Buffer.from(token);
  return a.length === b.length && timingSafeEqual(a, b);
}

/** The page's own origin: http://<the Host it was loaded from>, and only on loopback. */
function fromOwnPage(req: IncomingMessage): boolean {
  const host = req.headers.host;
  if (!host) return false;
  let hostname: string;
  try {
    hostname = new URL(`http://${host}`).hostname;
  } catch {
    return false;
  }
  return LOOPBACK_HOSTNAMES.has(hostname) && req.headers.origin === `http://${host}`;
}

/**
 * A body past the limit is still read (and dropped) so that the client hears
 * the 413 instead of a reset connection; beyond this much it is cut off.
 */
const MAX_DRAIN_BYTES = 8 * MAX_BODY_BYTES;

class BodyTooLarge extends Error {}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_DRAIN_BYTES) req.destroy();
      else if (size <= MAX_BODY_BYTES) chunks.push(chunk);
    });
    req.on('end', () => {
      if (size > MAX_BODY_BYTES) reject(new BodyTooLarge());
      else resolve(Buffer.concat(chunks).toString('utf8'));
    });
    req.on('error', reject);
  });
}

function send(res: ServerResponse, status: number, line: AnswerLine): void {
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
  });
  res.end(line);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export interface HostOptions {
  token: string;
  child: Pick<InvokeChild, 'call'>;
  /** Told about "plugin:process|exit"; a browser tab cannot end the program. */
  onExit?: (code: number) => void;
}

type Middleware = (req: IncomingMessage, res: ServerResponse, next: () => void) => void;

export function createHostMiddleware({ token, child, onExit }: HostOptions): Middleware {
  return (req, res, next) => {
    const url = req.url ?? '';
    if (!url.startsWith(`${HOST_BASE}/`)) {
      next();
      return;
    }
    if (req.method !== 'POST') {
      send(res, 405, errorLine('method not allowed'));
      return;
    }
    if (!fromOwnPage(req) || !sameToken(req.headers[TOKEN_HEADER], token)) {
      send(
        res,
        403,
        errorLine(
          'request refused: open the page at the address the development server printed (it carries the token)',
        ),
      );
      return;
    }
    const route = url.slice(HOST_BASE.length).split('?')[0];
    readBody(req)
      .then(async (text) => {
        const body: unknown = JSON.parse(text);
        if (!isPlainObject(body)) throw new Error('the request is not a JSON object');
        if (route === '/invoke') {
          const { cmd, args } = body;
          if (typeof cmd !== 'string') throw new Error('"cmd" must be a string');
          if (args !== undefined && !isPlainObject(args))
            throw new Error('"args" must be an object');
          send(res, 200, await child.call(cmd, args));
        } else if (route === '/exit') {
          const code = typeof body.code === 'number' ? body.code : 0;
          onExit?.(code);
          send(res, 200, JSON.stringify({ ok: null }));
        } else {
          send(res, 404, errorLine(`no such endpoint: ${route}`));
        }
      })
      .catch((error: Error) => {
        if (error instanceof BodyTooLarge) send(res, 413, errorLine('request body too large'));
        else send(res, 400, errorLine(`bad request: ${error.message}`));
      });
  };
}

/** Where the page keeps the token for the tab's life, reloads included. */
const TOKEN_STORAGE_KEY = 'kuredora-dev-token';

/**
 * The script that hands the page its endpoint, before the app's own script.
 * It holds no secret: it takes the token from the address ("#token=…"),
 * keeps it in the tab's session storage and removes it from the address bar.
 */
export function tokenScript(): string {
  return `(() => {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem(${JSON.stringify(TOKEN_STORAGE_KEY)}, match[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  const token = sessionStorage.getItem(${JSON.stringify(TOKEN_STORAGE_KEY)}) ?? '';
  window.__KUREDORA_DEV__ = { base: ${JSON.stringify(HOST_BASE)}, token };
})();`;
}

/** The address with the token, as printed for the developer. */
export function pageAddress(origin: string, token: string): string {
  return `${origin}/#token=${token}`;
}

/** Finds the printed address in a server's output (tests start servers and read it). */
export const PAGE_ADDRESS_PATTERN = /open the page at (http:\/\/\S+#token=[0-9a-f]+)/;

export interface KuredoraHostPluginOptions {
  /** Path of kuredora-invoke. */
  invokePath: string;
}

/**
 * Vite plugin: serves the bridge endpoint in `vite` (dev) and `vite preview`.
 * The child inherits the server's environment, so XDG_DATA_HOME picks the
 * data folder exactly as it does for the real program.
 */
export function kuredoraHost({ invokePath }: KuredoraHostPluginOptions): Plugin {
  const token = randomBytes(32).toString('hex');
  const child = new InvokeChild(invokePath);
  const onExit = (code: number) =>
    console.log(
      `[kuredora] the page asked to exit with code ${code} (the dev server keeps running)`,
    );
  const middleware = createHostMiddleware({ token, child, onExit });
  const announce = (logger: Logger) => {
    if (existsSync(invokePath)) logger.info(`[kuredora] back end: ${invokePath}`);
    else logger.warn(`[kuredora] back end not found at ${invokePath}; every command will fail`);
  };

  // Printed once the server listens, on the developer's own terminal only.
  const printAddress = (logger: Logger, origin: string | undefined) => {
    if (origin) logger.info(`[kuredora] open the page at ${pageAddress(origin, token)}`);
  };
  const originOf = (urls: { local: string[] } | null | undefined) =>
    urls?.local[0]?.replace(/\/$/, '');

  return {
    name: 'kuredora-host',
    apply: 'serve',
    configureServer(server) {
      announce(server.config.logger);
      server.middlewares.use(middleware);
      const printUrls = server.printUrls.bind(server);
      server.printUrls = () => {
        printUrls();
        printAddress(server.config.logger, originOf(server.resolvedUrls));
      };
      server.httpServer?.once('close', () => child.close());
    },
    configurePreviewServer(server) {
      announce(server.config.logger);
      const indexPath = path.resolve(server.config.root, server.config.build.outDir, 'index.html');
      server.middlewares.use(middleware);
      // The built page does not look for the token; add the script on the way out.
      server.middlewares.use((req, res, next) => {
        const pathname = (req.url ?? '').split('?')[0];
        if (req.method !== 'GET' || (pathname !== '/' && pathname !== '/index.html')) {
          next();
          return;
        }
        readFile(indexPath, 'utf8').then(
          (html) => {
            res.writeHead(200, {
              'Content-Type': 'text/html; charset=utf-8',
              'Cache-Control': 'no-store',
            });
            // The token's script is allowed by its hash, as on the development server.
            res.end(withPolicy(html.replace('<head>', `<head><script>${tokenScript()}</script>`)));
          },
          () => next(),
        );
      });
      const printUrls = server.printUrls.bind(server);
      server.printUrls = () => {
        printUrls();
        printAddress(server.config.logger, originOf(server.resolvedUrls));
      };
      server.httpServer.once('close', () => child.close());
    },
    transformIndexHtml: {
      order: 'pre',
      handler(_html, context) {
        if (!context.server) return undefined;
        return [{ tag: 'script', children: tokenScript(), injectTo: 'head-prepend' }];
      },
    },
  };
}
