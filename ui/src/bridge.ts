/**
 * The only door between the page and whatever hosts it. `invoke` takes the
 * names and arguments of the map in commands.ts; screens and the session
 * controller call the functions built on it (in commands.ts and
 * dataCommands.ts, and the clipboard functions below), never a name themselves.
 *
 * A call resolves with the command's JSON result, or rejects with a
 * CommandError whose message is the failure text exactly as it came: the
 * back end's message, or the host's own refusal of the call. When no text
 * came at all (a broken transport, for instance) the message is empty, the
 * screens fall back to their own wording (see failureText), and `cause`
 * holds what broke.
 *
 * Hosts, in the order they are looked for:
 *
 * 1. A transport installed by `setTransport` (unit tests).
 *
 * 2. The native shell. Before any script of the page runs, the shell defines
 *
 *      window.__KUREDORA_HOST__ = {
 *        invoke(name: string, argsJson: string | string[]): Promise<unknown>
 *      }
 *
 *    `argsJson` is the argument object already passed through
 *    JSON.stringify: the web view's message channel never settles a promise
 *    whose message holds a function, so only plain JSON crosses it. A long
 *    text may come as pieces that join into it (a save of many entries): the
 *    shell sends it in parts without ever joining it whole in the page. The
 *    promise resolves with the parsed JSON result, or rejects with the error
 *    value as a plain string (the shell unwraps the Error its channel produces
 *    into its message text). Names beginning "plugin:" go to the shell's own
 *    services: "plugin:dialog|message" answers the chosen button's name
 *    ("Yes" / "No"), "plugin:process|exit" ends the process and never answers,
 *    "plugin:clipboard|write_text" and "plugin:clipboard|read_text" are the
 *    system clipboard (see writeClipboardText below), "plugin:opener|open_url"
 *    opens an http(s) address in the default browser.
 *
 * 3. The development server (`npm run dev`). A script it puts in front of
 *    the page sets
 *
 *      window.__KUREDORA_DEV__ = { base: string, token: string }
 *
 *    with the token taken from the address the server printed; commands are POSTed to `${base}/invoke` as
 *    {"cmd": NAME, "args": OBJECT} with the token in the X-Kuredora-Token
 *    header, and the answer is the back end's own line, {"ok": RESULT} or
 *    {"err": MESSAGE}. A browser tab has no native dialog and cannot end the
 *    program, so "plugin:dialog|message" is answered with the browser's confirm
 *    box, "plugin:dialog|open" and "plugin:dialog|save" with its prompt for a
 *    path, "plugin:opener|open_url" with a new tab, and "plugin:process|exit" records the code in
 *    window.__KUREDORA_EXIT_CODE__ (and POSTs it to `${base}/exit`, where the server logs it).
 */

import type { ArgsOf, CommandName, ResultOf } from './commands';
import { Slices } from './slices';

export type CommandArgs = Record<string, unknown>;

/** Why a command failed; the only kind of rejection `invoke` gives. */
export class CommandError extends Error {
  override name = 'CommandError';
}

/** What a failure says to the user: its own text, or `fallback` when it brought none. */
export function failureText(reason: unknown, fallback: string): string {
  return reason instanceof Error && reason.message !== '' ? reason.message : fallback;
}

/** A host answers a failed command with its text; anything else carried no text to show. */
function commandError(reason: unknown): CommandError {
  if (reason instanceof CommandError) return reason;
  if (typeof reason === 'string') return new CommandError(reason);
  return new CommandError('', { cause: reason });
}

/**
 * An argument already written as JSON: a list of a few hundred thousand entries is written in
 * slices (jsonOfList) rather than in the one go of the host's JSON.stringify, which would hold
 * the page for a second or more. Hosts that take JSON text take it as it is; a test transport
 * gets the value back.
 */
export class JsonText {
  /** The text in pieces, joined only once, into the whole of a command's arguments. */
  constructor(readonly pieces: readonly string[]) {}

  get text(): string {
    return this.pieces.join('');
  }
}

/** JSON.stringify(list), written a few items at a time between turns of the page. */
export async function jsonOfList(list: readonly unknown[], work = new Slices()): Promise<JsonText> {
  const pieces = ['['];
  for (const item of list) {
    if (pieces.length > 1) pieces.push(',');
    // As JSON.stringify writes an array: what has no JSON form (undefined, a function) is null.
    pieces.push((JSON.stringify(item) as string | undefined) ?? 'null');
    if (work.due()) await work.pause();
  }
  pieces.push(']');
  return new JsonText(pieces);
}

/**
 * The arguments as JSON text, as JSON.stringify would write them with JsonText's values in: in
 * pieces, one alone when no value is a JsonText. A save of tens of megabytes holds the page while
 * its text is copied together, so the native shell takes the pieces as they are.
 */
function argsPieces(args: CommandArgs): string[] {
  const pieces: string[] = [];
  let joined = true;
  for (const [key, value] of Object.entries(args)) {
    const json = value instanceof JsonText ? value : (JSON.stringify(value) as string | undefined);
    if (json === undefined) continue;
    pieces.push(pieces.length === 0 ? '{' : ',', JSON.stringify(key), ':');
    if (json instanceof JsonText) {
      joined = false;
      for (const piece of json.pieces) pieces.push(piece);
    } else pieces.push(json);
  }
  if (pieces.length === 0) return ['{}'];
  pieces.push('}');
  return joined ? [pieces.join('')] : pieces;
}

/** The arguments as one JSON text. */
function argsJson(args: CommandArgs): string {
  return argsPieces(args).join('');
}

/** The arguments with JsonText's values read back, for a transport that takes values. */
function argsValues(args: CommandArgs): CommandArgs {
  if (!Object.values(args).some((value) => value instanceof JsonText)) return args;
  return Object.fromEntries(
    Object.entries(args).map(([key, value]) => [
      key,
      value instanceof JsonText ? (JSON.parse(value.text) as unknown) : value,
    ]),
  );
}

/** What a host offers: one asynchronous call per command. */
export type Transport = (name: string, args: CommandArgs) => Promise<unknown>;

export interface NativeHost {
  invoke(name: string, argsJson: string | string[]): Promise<unknown>;
}

export interface DevHostConfig {
  /** Path prefix of the server's endpoints, e.g. "/__kuredora". */
  base: string;
  token: string;
}

declare global {
  interface Window {
    __KUREDORA_HOST__?: NativeHost;
    __KUREDORA_DEV__?: DevHostConfig;
    __KUREDORA_EXIT_CODE__?: number;
  }
}

/** The token travels in a header of its own, which also forces a CORS preflight. */
export const DEV_TOKEN_HEADER = 'X-Kuredora-Token';

let override: Transport | null = null;

/** Replaces the host, for tests. `null` goes back to looking for a real one. */
export function setTransport(transport: Transport | null): void {
  override = transport;
}

function nativeTransport(host: NativeHost): Transport {
  return (name, args) => {
    const pieces = argsPieces(args);
    return host.invoke(name, pieces.length === 1 ? pieces[0] : pieces);
  };
}

function isAnswer(value: unknown): value is { ok: unknown } | { err: unknown } {
  return value !== null && typeof value === 'object' && ('ok' in value || 'err' in value);
}

function devTransport(config: DevHostConfig): Transport {
  const post = async (path: string, body: CommandArgs): Promise<unknown> => {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [DEV_TOKEN_HEADER]: config.token },
      body: argsJson(body),
    });
    const answer: unknown = await response.json();
    if (!isAnswer(answer)) {
      throw new Error(`development server answered HTTP ${response.status} without a result`);
    }
    if ('err' in answer) throw answer.err;
    return answer.ok;
  };

  return async (name, args) => {
    if (name === 'plugin:dialog|message') {
      return window.confirm(String(args.message ?? '')) ? 'Yes' : 'No';
    }
    if (name === 'plugin:dialog|open' || name === 'plugin:dialog|save') {
      // No native chooser in a browser tab; the server runs on this machine, so a typed path
      // names the same file the window's chooser would.
      const path = window.prompt(String(args.title ?? ''), String(args.defaultPath ?? ''));
      return path === null || path === '' ? null : path;
    }
    if (name === 'plugin:opener|open_url') {
      // The tab's own browser is the default one here; noopener keeps the site from reaching
      // back into this page.
      window.open(String(args.url ?? ''), '_blank', 'noopener');
      return null;
    }
    if (name === 'plugin:process|exit') {
      const code = typeof args.code === 'number' ? args.code : 0;
      window.__KUREDORA_EXIT_CODE__ = code;
      await post(`${config.base}/exit`, { code });
      return null;
    }
    return post(`${config.base}/invoke`, { cmd: name, args: new JsonText([argsJson(args)]) });
  };
}

function currentTransport(): Transport | null {
  if (override) {
    const transport = override;
    return (name, args) => transport(name, argsValues(args));
  }
  if (typeof window === 'undefined') return null;
  if (window.__KUREDORA_HOST__) return nativeTransport(window.__KUREDORA_HOST__);
  if (window.__KUREDORA_DEV__) return devTransport(window.__KUREDORA_DEV__);
  return null;
}

/** The arguments of a call: they may be left out only by a command that requires none. */
type ArgsParam<N extends CommandName> =
  Record<never, never> extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

/** One call to the host, by any name: what the typed `invoke` rests on. */
function send(name: string, args: CommandArgs): Promise<unknown> {
  const transport = currentTransport();
  if (!transport) {
    return Promise.reject(commandError(new Error(`no host to answer ${name}`)));
  }
  try {
    return transport(name, args).catch((reason: unknown) => {
      throw commandError(reason);
    });
  } catch (error) {
    // A host that throws instead of rejecting still yields a rejected call.
    return Promise.reject(commandError(error));
  }
}

/** Calls a command of the map in commands.ts; it answers with that command's result. */
export function invoke<N extends CommandName>(
  name: N,
  ...[args]: ArgsParam<N>
): Promise<ResultOf<N>> {
  // The host answers with the command's result; the map is the contract it keeps.
  return send(name, (args ?? {}) as CommandArgs) as Promise<ResultOf<N>>;
}

/** How the page puts a text on the clipboard. */
export interface ClipboardWriteOptions {
  /** Entry data: clipboard managers are asked to keep it out of their history. */
  secret?: boolean;
  /**
   * The page will clear this text after so many milliseconds if it is still
   * there; null or absent when nobody will. The native shell then also clears
   * it when the program ends first, and on time when the page goes away first.
   */
  clearAfterMs?: number | null;
}

/**
 * The system clipboard. In the native window the shell owns it: a text
 * written as secret carries the mark ("x-kde-passwordManagerHint: secret")
 * that keeps clipboard managers from recording it, which a web page cannot
 * add. Anywhere else (the development server in a browser, unit tests without
 * a shell) it is navigator.clipboard, which knows no such mark.
 */
export async function writeClipboardText(
  text: string,
  options: ClipboardWriteOptions = {},
): Promise<void> {
  if (typeof window !== 'undefined' && window.__KUREDORA_HOST__) {
    const { clearAfterMs } = options;
    await invoke('plugin:clipboard|write_text', {
      text,
      secret: options.secret === true,
      // The shell takes whole, non-negative milliseconds; setTimeout treats the rest alike.
      clearAfterMs:
        clearAfterMs === null || clearAfterMs === undefined
          ? null
          : Number.isFinite(clearAfterMs)
            ? Math.max(0, Math.round(clearAfterMs))
            : 0,
    });
    return;
  }
  await navigator.clipboard.writeText(text);
}

/** The clipboard's plain text, "" when it holds none; read where writeClipboardText writes. */
export async function readClipboardText(): Promise<string> {
  if (typeof window !== 'undefined' && window.__KUREDORA_HOST__) {
    const text: unknown = await invoke('plugin:clipboard|read_text');
    return typeof text === 'string' ? text : '';
  }
  return navigator.clipboard.readText();
}

/**
 * Hands the page's pending clipboard clearing to the native shell, which then
 * carries it out on time itself, comparing with the text it put there, so the
 * page need not keep that text. True if the shell took it; elsewhere (a
 * browser) there is nobody to take it, and the page keeps its own.
 */
export async function handOverClipboardClearing(): Promise<boolean> {
  if (typeof window !== 'undefined' && window.__KUREDORA_HOST__) {
    await invoke('plugin:clipboard|hand_over');
    return true;
  }
  return false;
}
