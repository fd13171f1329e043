import { afterEach, describe, expect, expectTypeOf, test, vi } from 'vitest';
import {
  CommandError,
  failureText,
  invoke,
  jsonOfList,
  readClipboardText,
  setTransport,
  writeClipboardText,
} from './bridge';
import type { BackupFile } from './commands';
import { Slices } from './slices';
import { installFakeClipboard } from './test/fakeBackend';
import type { PasswordItem } from './types';

/**
 * `invoke` without its map's types, for the calls no screen can make: a name the
 * host does not know, a command missing its arguments.
 */
const invokeUnchecked = invoke as unknown as (name: string, args?: object) => Promise<unknown>;

afterEach(() => {
  delete window.__KUREDORA_HOST__;
  delete window.__KUREDORA_DEV__;
  delete window.__KUREDORA_EXIT_CODE__;
});

describe('host selection', () => {
  test('a test transport wins and receives an empty object when no arguments are given', async () => {
    const transport = vi.fn().mockResolvedValue(true);
    window.__KUREDORA_HOST__ = { invoke: vi.fn() };
    setTransport(transport);
    await expect(invoke('is_vault_initialized')).resolves.toBe(true);
    expect(transport).toHaveBeenCalledWith('is_vault_initialized', {});
  });

  test('the native shell gets the arguments as JSON text and its string rejection is the message', async () => {
    const host = { invoke: vi.fn().mockRejectedValue('Command load_pass not found') };
    window.__KUREDORA_HOST__ = host;
    await expect(invokeUnchecked('load_pass', { masterPassword: 'x' })).rejects.toEqual(
      new CommandError('Command load_pass not found'),
    );
    expect(host.invoke).toHaveBeenCalledWith('load_pass', '{"masterPassword":"x"}');
  });

  test('without any host a call fails instead of hanging', async () => {
    await expect(invoke('load_settings')).rejects.toEqual(new CommandError(''));
  });

  // Only a text is a message for the user; whatever else broke is kept as the cause.
  test.each([
    ['a text', '空き容量がありません', '空き容量がありません'],
    ['an empty text', '', ''],
    ['an Error of a broken transport', new TypeError('Failed to fetch'), ''],
    ['something else', { code: 5 }, ''],
  ])('a rejection with %s becomes a CommandError', async (_case, reason, message) => {
    setTransport(() => Promise.reject(reason));
    const failure = await invokeUnchecked('save_passwords').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toHaveProperty('message', message);
    expect(failureText(failure, 'もう一度')).toBe(message === '' ? 'もう一度' : message);
    if (typeof reason !== 'string') expect(failure).toHaveProperty('cause', reason);
  });

  test('a transport that throws instead of rejecting still gives a CommandError', async () => {
    setTransport(() => {
      throw 'Command x not found';
    });
    await expect(invokeUnchecked('x')).rejects.toEqual(new CommandError('Command x not found'));
  });
});

// Checked by the type check (tsc -b), which covers the tests; nothing here calls a host.
test('invoke takes only the names and arguments of the command map, and answers its result', () => {
  const misuses = () => [
    // @ts-expect-error: no such command
    invoke('load_password', { masterPassword: 'x' }),
    // @ts-expect-error: the master password is required
    invoke('load_passwords'),
    // @ts-expect-error: the master password is a text
    invoke('load_passwords', { masterPassword: 1 }),
    // @ts-expect-error: a save needs the entries too
    invoke('save_passwords', { masterPassword: 'x' }),
    // @ts-expect-error: the dialog offers no such buttons
    invoke('plugin:dialog|message', { message: 'm', buttons: 'Maybe' }),
  ];
  expectTypeOf(misuses).toBeFunction();
  expectTypeOf(invoke<'list_backups'>).returns.resolves.toEqualTypeOf<BackupFile[]>();
  expectTypeOf(invoke<'restore_backup'>).returns.resolves.toEqualTypeOf<PasswordItem[]>();
  expectTypeOf(invoke<'plugin:dialog|save'>).returns.resolves.toEqualTypeOf<string | null>();
});

describe('a list written as JSON in slices', () => {
  const ENTRY: PasswordItem = { id: '1', title: '銀行 "本店"', account: 'a\\b', password: '😀\n' };
  const LISTS: [string, unknown[]][] = [
    ['nothing', []],
    ['entries, members left out, quotes, escapes, emoji', [ENTRY, { ...ENTRY, notes: undefined }]],
    ['what has no JSON form, as JSON.stringify writes it in a list', [undefined, () => 1, null, 0]],
  ];

  test.each(LISTS)('%s: the text of JSON.stringify, with the page given turns', async (_, list) => {
    const work = new Slices();
    vi.spyOn(work, 'due').mockReturnValue(true);
    const pause = vi.spyOn(work, 'pause');
    expect((await jsonOfList(list, work)).text).toBe(JSON.stringify(list));
    expect(pause).toHaveBeenCalledTimes(list.length);
  });

  test('each host gets the save as it would without it', async () => {
    const items = [ENTRY, { ...ENTRY, id: '2', tags: ['t'] }];
    const args = { masterPassword: 'pw', items: await jsonOfList(items), clearBackups: null };
    const plain = { masterPassword: 'pw', items, clearBackups: null };

    const host = { invoke: vi.fn().mockResolvedValue(null) };
    window.__KUREDORA_HOST__ = host;
    await invoke('save_passwords', args);
    // The native shell gets the pieces, which it sends in parts without joining them here.
    const [name, sent] = host.invoke.mock.calls[0] as [string, string[]];
    expect(name).toBe('save_passwords');
    expect(Array.isArray(sent)).toBe(true);
    expect(sent.join('')).toBe(JSON.stringify(plain));
    delete window.__KUREDORA_HOST__;

    window.__KUREDORA_DEV__ = { base: '/__kuredora', token: 't' };
    const fetchMock = vi.fn().mockResolvedValue(new Response('{"ok":null}'));
    vi.stubGlobal('fetch', fetchMock);
    await invoke('save_passwords', args);
    expect(fetchMock.mock.calls[0][1].body).toBe(
      JSON.stringify({ cmd: 'save_passwords', args: plain }),
    );
    vi.unstubAllGlobals();

    const transport = vi.fn().mockResolvedValue(null);
    setTransport(transport);
    await invoke('save_passwords', args);
    expect(transport).toHaveBeenCalledWith('save_passwords', plain);
    setTransport(null);
  });
});

describe('development server transport', () => {
  function devServer(answer: unknown, status = 200) {
    window.__KUREDORA_DEV__ = { base: '/__kuredora', token: 'tok123' };
    const fetchMock = vi.fn().mockResolvedValue(new Response(JSON.stringify(answer), { status }));
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }

  afterEach(() => vi.unstubAllGlobals());

  test('posts the command with the page token and resolves with "ok"', async () => {
    const fetchMock = devServer({ ok: [{ id: '1', title: 't', account: 'a', password: 'p' }] });
    await expect(invoke('load_passwords', { masterPassword: 'pw' })).resolves.toHaveLength(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/__kuredora/invoke');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Kuredora-Token']).toBe('tok123');
    expect(JSON.parse(init.body)).toEqual({
      cmd: 'load_passwords',
      args: { masterPassword: 'pw' },
    });
  });

  test.each([
    [
      'a back-end error',
      { err: 'マスターパスワードが正しくないか、データが改ざんされています' },
      200,
    ],
    ['a refusal by the server', { err: 'request refused: not from the page of this server' }, 403],
  ])('rejects with the text of %s as the message', async (_case, answer, status) => {
    devServer(answer, status);
    await expect(invoke('load_passwords', { masterPassword: 'pw' })).rejects.toEqual(
      new CommandError(answer.err),
    );
  });

  test.each([
    [true, 'Yes'],
    [false, 'No'],
  ])('the message dialog is the browser confirm box (confirmed: %s)', async (confirmed, button) => {
    const fetchMock = devServer({ ok: null });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    await expect(
      invoke('plugin:dialog|message', { message: 'アプリを終了しますか？', title: '終了確認' }),
    ).resolves.toBe(button);
    expect(confirm).toHaveBeenCalledWith('アプリを終了しますか？');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  test('exit records the code where a test can read it and tells the server', async () => {
    const fetchMock = devServer({ ok: null });
    await invoke('plugin:process|exit', { code: 0 });
    expect(window.__KUREDORA_EXIT_CODE__).toBe(0);
    expect(fetchMock.mock.calls[0][0]).toBe('/__kuredora/exit');
  });
});

describe('clipboard', () => {
  test('in the native window the shell writes it, marked, and reads it back', async () => {
    const host = {
      invoke: vi.fn(async (name: string) =>
        name === 'plugin:clipboard|read_text' ? 'pw "1"' : null,
      ),
    };
    window.__KUREDORA_HOST__ = host;
    const clipboard = installFakeClipboard();
    const writes = vi.spyOn(clipboard, 'writeText');

    await writeClipboardText('pw "1"', { secret: true, clearAfterMs: 30_000 });
    await writeClipboardText('pw', { secret: true, clearAfterMs: 1500.4 });
    await writeClipboardText('');
    await expect(readClipboardText()).resolves.toBe('pw "1"');
    expect(host.invoke.mock.calls).toEqual([
      ['plugin:clipboard|write_text', '{"text":"pw \\"1\\"","secret":true,"clearAfterMs":30000}'],
      ['plugin:clipboard|write_text', '{"text":"pw","secret":true,"clearAfterMs":1500}'],
      ['plugin:clipboard|write_text', '{"text":"","secret":false,"clearAfterMs":null}'],
      ['plugin:clipboard|read_text', '{}'],
    ]);
    expect(writes).not.toHaveBeenCalled();

    host.invoke.mockResolvedValueOnce(null);
    await expect(readClipboardText()).resolves.toBe('');
  });

  test('a refusal of the shell fails the write', async () => {
    window.__KUREDORA_HOST__ = {
      invoke: vi.fn().mockRejectedValue('the system clipboard did not take the text'),
    };
    await expect(writeClipboardText('x', { secret: true })).rejects.toEqual(
      new CommandError('the system clipboard did not take the text'),
    );
  });

  test('outside the window it is the browser clipboard', async () => {
    const clipboard = installFakeClipboard();
    await writeClipboardText('s3cret', { secret: true, clearAfterMs: 30_000 });
    expect(clipboard.text).toBe('s3cret');
    await expect(readClipboardText()).resolves.toBe('s3cret');
  });
});
