import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import { flush, installFakeBackend, installFakeClipboard } from '../test/fakeBackend';
import { SETTINGS_UNREADABLE_NOTICE } from '../vault/settings';
import { VaultSessionProvider } from '../vault/VaultSessionProvider';
import type { PasswordItem } from '../types';
import { MainFrame } from './MainFrame';

const ITEM = { id: '1', title: 'GitHub', account: 'octo', password: 'pw' };

async function renderFrame({
  dialog = () => Promise.resolve('No'),
  settingsText,
  items = [ITEM],
}: { dialog?: () => Promise<unknown>; settingsText?: string; items?: PasswordItem[] } = {}) {
  const backend = installFakeBackend({
    settingsText,
    vault: { password: 'pw', items },
    shell: async (name) => (name === 'plugin:dialog|message' ? dialog() : null),
  });
  render(
    <VaultSessionProvider>
      <MainFrame />
    </VaultSessionProvider>,
  );
  await flush();
  const shellCalls = () => backend.calls.filter((call) => call.name.startsWith('plugin:'));
  return { backend, shellCalls, user: userEvent.setup() };
}

async function unlock(user: ReturnType<typeof userEvent.setup>) {
  await user.type(screen.getByLabelText('マスターパスワード：'), 'pw{Enter}');
  await flush();
}

const header = () => screen.getByRole('banner');

describe('header', () => {
  test('while locked: the badge, disabled cards and the unlock screen above', async () => {
    await renderFrame();
    expect(within(header()).getByText('匣蔵 (Kozokura)')).toBeInTheDocument();
    expect(within(header()).getByText('未ログイン')).toBeInTheDocument();
    expect(within(header()).queryByRole('button')).not.toBeInTheDocument();
    for (const title of ['すべてのパスワード', 'パスワード追加', '設定']) {
      expect(screen.getByRole('button', { name: new RegExp(title) })).toBeDisabled();
    }
    expect(screen.getByRole('dialog', { name: '匣蔵 (Kozokura) の解除' })).toBeInTheDocument();
  });

  test('while unlocked: about, lock and exit replace the badge; lock brings the unlock screen back', async () => {
    const { user } = await renderFrame();
    await unlock(user);
    expect(within(header()).queryByText('未ログイン')).not.toBeInTheDocument();
    expect(
      within(header()).getByRole('button', { name: 'このソフトについて' }),
    ).toBeInTheDocument();
    expect(within(header()).getByRole('button', { name: '終了' })).toHaveAttribute('title', '終了');
    const lock = within(header()).getByRole('button', { name: /解除中/ });
    expect(lock).toHaveAttribute('title', 'ロック (Ctrl+L)');
    expect(screen.getByRole('button', { name: /パスワード追加/ })).toBeEnabled();

    await user.click(lock);
    await flush();
    expect(within(header()).getByText('未ログイン')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: '匣蔵 (Kozokura) の解除' })).toBeInTheDocument();
  });
});

describe('a settings file the page cannot use', () => {
  const notice = () => screen.queryByRole('dialog', { name: 'お知らせ' });

  test('is said once, after the unlock, and the file is left as it is', async () => {
    // The parse failure is logged; that is not what this test looks at.
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { backend, user } = await renderFrame({ settingsText: '{"autoLock":false' });
    expect(notice()).not.toBeInTheDocument();
    await unlock(user);
    expect(notice()).toHaveTextContent(SETTINGS_UNREADABLE_NOTICE);
    expect(within(notice()!).getByRole('button', { name: 'OK' })).toHaveFocus();

    await user.click(within(notice()!).getByRole('button', { name: 'OK' }));
    expect(notice()).not.toBeInTheDocument();
    await user.click(within(header()).getByRole('button', { name: /解除中/ }));
    await unlock(user);
    expect(notice()).not.toBeInTheDocument();
    expect(backend.names()).not.toContain('save_settings');

    // A lock gives the page a fresh web process; the program has said it already.
    cleanup();
    const fresh = await renderFrame({ settingsText: '{"autoLock":false' });
    await unlock(fresh.user);
    expect(screen.getByRole('button', { name: /解除中/ })).toBeInTheDocument();
    expect(notice()).not.toBeInTheDocument();
  });

  test('a byte-order mark before the settings is no reason for it', async () => {
    const { user } = await renderFrame({ settingsText: '\uFEFF{"autoLock":false}' });
    await unlock(user);
    expect(notice()).not.toBeInTheDocument();
  });
});

describe('exit confirmation', () => {
  const QUESTION = {
    message: 'アプリを終了しますか？',
    title: '終了確認',
    kind: 'warning',
    buttons: 'YesNo',
  };

  test('"Yes" locks the session, then ends the process with code 0', async () => {
    const { shellCalls, user } = await renderFrame({ dialog: () => Promise.resolve('Yes') });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '終了' }));
    await flush();
    expect(shellCalls()).toEqual([
      { name: 'plugin:dialog|message', args: QUESTION },
      { name: 'plugin:process|exit', args: { code: 0 } },
    ]);
    expect(within(header()).getByText('未ログイン')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: '匣蔵 (Kozokura) の解除' })).toBeInTheDocument();
  });

  test.each<[string, () => Promise<unknown>]>([
    ['"No"', () => Promise.resolve('No')],
    ['a dialog that fails', () => Promise.reject('dialog refused')],
  ])('%s changes nothing', async (_case, dialog) => {
    const { shellCalls, user } = await renderFrame({ dialog });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '終了' }));
    await flush();
    expect(shellCalls()).toEqual([{ name: 'plugin:dialog|message', args: QUESTION }]);
    expect(within(header()).queryByText('未ログイン')).not.toBeInTheDocument();
  });
});

describe('views and dialogs', () => {
  test('locking in the list view and unlocking returns to the list view', async () => {
    const { user } = await renderFrame();
    await unlock(user);
    await user.click(screen.getByRole('button', { name: /すべてのパスワード/ }));
    expect(screen.getByRole('heading', { name: 'すべてのパスワード' })).toBeInTheDocument();
    expect(await screen.findByText('GitHub')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: /解除中/ }));
    await flush();
    expect(screen.queryByText('GitHub')).not.toBeInTheDocument();
    await unlock(user);
    expect(screen.getByRole('heading', { name: 'すべてのパスワード' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'メインメニューへ戻る' }));
    expect(screen.getByRole('heading', { name: '機能メニュー' })).toBeInTheDocument();
  });

  test('the add card opens the editor for a new entry', async () => {
    const { user } = await renderFrame();
    await unlock(user);
    await user.click(screen.getByRole('button', { name: /パスワード追加/ }));
    expect(
      await screen.findByRole('heading', { name: '新しいパスワードを追加' }),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'キャンセル' }));
    expect(
      screen.queryByRole('heading', { name: '新しいパスワードを追加' }),
    ).not.toBeInTheDocument();
  });
});

describe('the status line', () => {
  /** What the status line shows (its live regions aside, which are read out, not shown). */
  const shown = (text: string | RegExp) =>
    screen.queryAllByText(text).filter((element) => !element.classList.contains('sr-only'));
  const spoken = () => screen.getAllByRole('status').map((status) => status.textContent);

  test('says that an entry and the settings were saved, for a few seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { user } = await renderFrame();
      await unlock(user);
      await user.click(screen.getByRole('button', { name: /パスワード追加/ }));
      await user.type(screen.getByLabelText('タイトル / サービス名：'), 'Mail');
      await user.type(screen.getByLabelText('アカウント / メール / 電話番号：'), 'me');
      await user.type(screen.getByLabelText('パスワード：'), 'pw{Enter}');
      await flush();
      expect(shown('保存しました')).toHaveLength(1);
      expect(spoken()).toContain('保存しました');
      act(() => vi.advanceTimersByTime(4000));
      expect(shown('保存しました')).toHaveLength(0);

      await user.click(screen.getByRole('button', { name: /^設定/ }));
      await user.click(screen.getByRole('button', { name: '設定を保存' }));
      await flush();
      expect(shown('設定を保存しました')).toHaveLength(1);
      expect(spoken()).toContain('設定を保存しました');
    } finally {
      vi.useRealTimers();
    }
  });

  test('says that a save went through without its backup, in those words, each time', async () => {
    const { backend, user } = await renderFrame();
    await unlock(user);
    const message =
      'バックアップファイルの作成に失敗しました: No space left on device (os error 28)';
    const said = `保存しました（バックアップを作成できませんでした：${message}）`;
    backend.state.backupFailure = message;
    await user.click(screen.getByRole('button', { name: /すべてのパスワード/ }));
    await user.click(screen.getByRole('button', { name: '編集' }));
    await user.type(screen.getByLabelText('タイトル / サービス名：'), ' 2{Enter}');
    await flush();
    expect(shown(said)).toHaveLength(1);
    expect(spoken()).toContain(said);
    // The warning already says that the entry was saved.
    expect(shown('保存しました')).toHaveLength(0);
    expect(spoken()).not.toContain('保存しました');

    backend.state.backupFailure = null;
    await user.click(screen.getByRole('button', { name: '削除' }));
    await flush();
    expect(spoken()).toContain(said);
  });

  test('says after the unlock how many values of the vault could not be read', async () => {
    const { backend, user } = await renderFrame();
    backend.state.unreadable = 3;
    await unlock(user);
    const said = '保管庫の値のうち 3 個を読み取れなかったため、その値を除いて開きました。';
    expect(shown(said)).toHaveLength(1);
    expect(spoken()).toContain(said);
  });

  test('counts down to the clipboard clear after a copy, and says it once', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { user } = await renderFrame();
      installFakeClipboard();
      await unlock(user);
      await user.click(screen.getByRole('button', { name: /すべてのパスワード/ }));
      await user.click(screen.getAllByRole('button', { name: 'コピー' })[1]);
      await flush();
      expect(shown('30秒後にクリップボードを消去します')).toHaveLength(1);
      act(() => vi.advanceTimersByTime(1000));
      expect(shown('29秒後にクリップボードを消去します')).toHaveLength(1);
      expect(spoken()).toContain('30秒後にクリップボードを消去します');
      expect(spoken()).not.toContain('29秒後にクリップボードを消去します');
      act(() => vi.advanceTimersByTime(29_000));
      await flush();
      expect(shown(/秒後にクリップボードを消去します/)).toHaveLength(0);
      expect(await navigator.clipboard.readText()).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the trash', () => {
  const NOW = 1_767_225_600_000;
  const DAY = 24 * 60 * 60 * 1000;
  const deleted = (id: string, title: string, daysAgo: number): PasswordItem => ({
    id,
    title,
    account: `${id}@example.jp`,
    password: 'pw',
    deletedAt: String(NOW - daysAgo * DAY),
  });
  const OLD = deleted('2', 'Old Bank', 10);
  const RECENT = deleted('3', 'Recent Mail', 2);
  const carrier = (...trash: PasswordItem[]): PasswordItem => ({
    id: 'kuredora-trash',
    title: 'ゴミ箱',
    account: '',
    password: '',
    trash,
  });

  /** Unlocks with two entries in the trash; the native Yes/No box answers from `answers`. */
  async function withTrash(answers: string[]) {
    vi.spyOn(Date, 'now').mockReturnValue(NOW);
    const frame = await renderFrame({
      items: [ITEM, carrier(OLD, RECENT)],
      dialog: async () => answers.shift(),
    });
    await unlock(frame.user);
    frame.backend.calls.length = 0;
    const view = () => screen.getByRole('dialog', { name: 'ゴミ箱' });
    const row = (title: string) => within(view()).getByText(title).closest('li')!;
    const rows = () =>
      within(view())
        .queryAllByRole('listitem')
        .map((item) => item.textContent);
    const asked = () =>
      frame.shellCalls().map((call) => (call.args as { message: string }).message);
    return { ...frame, view, row, rows, asked };
  }

  test('lists the newest deletion first; restores and deletes for good only after a Yes', async () => {
    const { backend, user, view, row, rows, asked } = await withTrash(['No', 'Yes']);
    // From the list, where the trash shows its count.
    await user.click(screen.getByRole('button', { name: /すべてのパスワード/ }));
    await user.click(screen.getByRole('button', { name: 'ゴミ箱 (2)' }));
    expect(rows()).toEqual([
      expect.stringMatching(
        /^Recent Mail3@example\.jp削除日時：.+あと 28 日で完全に削除されます元に戻す完全に削除$/,
      ),
      expect.stringMatching(
        /^Old Bank2@example\.jp削除日時：.+あと 20 日で完全に削除されます元に戻す完全に削除$/,
      ),
    ]);

    await user.click(within(row('Old Bank')).getByRole('button', { name: '完全に削除' }));
    await flush();
    expect(asked()).toEqual(['「Old Bank」を完全に削除しますか？\nこの操作は取り消せません。']);
    expect(backend.names()).toEqual(['plugin:dialog|message']);
    await user.click(within(row('Old Bank')).getByRole('button', { name: '完全に削除' }));
    await flush();
    expect(rows()).toEqual([expect.stringMatching(/^Recent Mail/)]);
    expect(within(view()).getByRole('status')).toHaveTextContent(
      '「Old Bank」を完全に削除しました',
    );
    expect(backend.state.vault?.items.map((item) => item.trash ?? item.id)).toEqual([
      '1',
      [RECENT],
    ]);

    await user.click(within(row('Recent Mail')).getByRole('button', { name: '元に戻す' }));
    await flush();
    expect(within(view()).getByText('ゴミ箱は空です')).toBeInTheDocument();
    expect(within(view()).getByRole('status')).toHaveTextContent('「Recent Mail」を元に戻しました');
    expect(backend.state.vault?.items).toEqual([ITEM, { ...RECENT, deletedAt: undefined }]);
    expect(backend.callsOf('save_passwords')).toHaveLength(2);

    await user.click(within(view()).getByRole('button', { name: '閉じる' }));
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual([
      'GitHub',
      'Recent Mail',
    ]);
    // An empty trash has no way in from the list.
    expect(screen.queryByRole('button', { name: /^ゴミ箱/ })).not.toBeInTheDocument();
  });

  test('empties the whole trash after a Yes, from the main menu', async () => {
    const { backend, user, view, asked } = await withTrash(['No', 'Yes']);
    await user.click(screen.getByRole('button', { name: /^ゴミ箱/ }));
    const empty = () => within(view()).getByRole('button', { name: 'ゴミ箱を空にする' });
    await user.click(empty());
    await flush();
    expect(backend.names()).toEqual(['plugin:dialog|message']);
    await user.click(empty());
    await flush();
    expect(asked()).toEqual([
      'ゴミ箱の2件をすべて完全に削除しますか？\nこの操作は取り消せません。',
      'ゴミ箱の2件をすべて完全に削除しますか？\nこの操作は取り消せません。',
    ]);
    expect(backend.state.vault?.items).toEqual([ITEM]);
    expect(within(view()).getByText('ゴミ箱は空です')).toBeInTheDocument();
    expect(within(view()).queryByRole('button', { name: 'ゴミ箱を空にする' })).toBeNull();
  });
});

describe('about dialog', () => {
  test('neither Escape nor a click beside the panel closes it; its buttons do', async () => {
    const { user } = await renderFrame();
    await unlock(user);
    await user.click(screen.getByRole('button', { name: 'このソフトについて' }));
    const dialog = screen.getByRole('dialog', { name: '匣蔵 (Kozokura)' });
    expect(within(dialog).getByText('v1.0.0 (Build 2026.08)')).toBeInTheDocument();
    expect(
      within(dialog).getByRole('heading', { name: '匣蔵について' }).parentElement
        ?.nextElementSibling?.textContent,
    ).toBe(
      '個人のプライバシー保護に特化した完全ローカル・オフライン型のパスワード管理アプリです。 AES-256 の高強度暗号化を採用し、クラウド同期は 100% 行いません。「堅牢なオフラインセキュリティ」と「ワンタップの快適入力」を両立します。',
    );

    await user.keyboard('{Escape}');
    await user.click(dialog);
    expect(screen.getByRole('dialog', { name: '匣蔵 (Kozokura)' })).toBeInTheDocument();

    await user.click(within(dialog).getByRole('button', { name: '確認' }));
    expect(screen.queryByRole('dialog', { name: '匣蔵 (Kozokura)' })).not.toBeInTheDocument();
  });

  test('copies two lines and shows the copied text for two seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { user } = await renderFrame();
      await unlock(user);
      await user.click(screen.getByRole('button', { name: 'このソフトについて' }));
      await user.click(screen.getByRole('button', { name: 'バージョン情報をすべてコピー' }));
      expect(await navigator.clipboard.readText()).toBe(
        'ソフト名：匣蔵 (Kozokura)\nバージョン：v1.0.0',
      );
      expect(screen.getByRole('button', { name: '詳細情報をコピーしました' })).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(2000));
      expect(
        screen.getByRole('button', { name: 'バージョン情報をすべてコピー' }),
      ).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('shortcuts', () => {
  const press = (user: ReturnType<typeof userEvent.setup>, key: string) =>
    user.keyboard(`{Control>}${key}{/Control}`);
  const searchField = () => screen.getByPlaceholderText('タイトルまたはアカウントで検索...');

  test('Ctrl+N opens the editor for a new entry, Ctrl+F the search field, Ctrl+L locks', async () => {
    const { user } = await renderFrame();
    await unlock(user);
    await press(user, 'n');
    expect(screen.getByRole('dialog', { name: '新しいパスワードを追加' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'キャンセル' }));

    // From the menu, Ctrl+F goes to the list first.
    await press(user, 'f');
    expect(screen.getByRole('heading', { name: 'すべてのパスワード' })).toBeInTheDocument();
    expect(searchField()).toHaveFocus();
    await user.type(searchField(), 'Git');
    await user.click(screen.getByRole('button', { name: '表示' }));
    await press(user, 'f');
    expect(searchField()).toHaveFocus();
    expect(searchField()).toHaveValue('Git');

    await press(user, 'l');
    await flush();
    expect(screen.getByRole('dialog', { name: '匣蔵 (Kozokura) の解除' })).toBeInTheDocument();
  });

  test('none of them acts while locked or while a modal view is open', async () => {
    const { user } = await renderFrame();
    for (const key of ['n', 'f', 'l']) await press(user, key);
    expect(screen.getByRole('heading', { name: '機能メニュー' })).toBeInTheDocument();
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-labelledby'))).toEqual([
      'unlock-title',
    ]);

    await unlock(user);
    await user.click(screen.getByRole('button', { name: 'このソフトについて' }));
    const confirm = screen.getByRole('button', { name: '確認' });
    expect(confirm).toHaveFocus();
    for (const key of ['n', 'f', 'l']) await press(user, key);
    await flush();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog', { name: '匣蔵 (Kozokura)' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: '機能メニュー' })).toBeInTheDocument();
    expect(confirm).toHaveFocus();
  });
});

describe('an editor open at a lock', () => {
  // The shell as the window has it: the draft kept between the lock and the unlock.
  function renderWithShell() {
    const kept: string[] = [];
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [ITEM] },
      shell: async (name, args) => {
        if (name === 'plugin:window|keep_draft') kept.push(args.draft as string);
        if (name === 'plugin:window|take_draft') return kept.pop() ?? null;
        return name === 'plugin:window|renew' ? false : null;
      },
    });
    render(
      <VaultSessionProvider>
        <MainFrame />
      </VaultSessionProvider>,
    );
    return { backend, kept, user: userEvent.setup() };
  }

  const editor = () =>
    screen.queryByRole('dialog', { name: /パスワード項目を編集|新しいパスワードを追加/ });

  test.each([
    ['a changed entry', 'パスワード項目を編集', [{ ...ITEM, password: 'half typed' }]],
    [
      'a new entry',
      '新しいパスワードを追加',
      [ITEM, { id: '', title: 'new', account: 'me', password: 'half typed' }],
    ],
  ])(
    'closes with the lock and comes back after the unlock with its draft: %s',
    async (_, heading, saved) => {
      const { backend, kept, user } = renderWithShell();
      await flush();
      await unlock(user);
      if (heading === '新しいパスワードを追加') {
        await user.keyboard('{Control>}n{/Control}');
        await user.type(await screen.findByLabelText('タイトル / サービス名：'), 'new');
        await user.type(screen.getByLabelText('アカウント / メール / 電話番号：'), 'me');
      } else {
        await user.click(screen.getByRole('button', { name: /すべてのパスワード/ }));
        await user.click(await screen.findByRole('button', { name: '編集' }));
        await user.clear(await screen.findByLabelText('パスワード：'));
      }
      await user.type(screen.getByLabelText('パスワード：'), 'half typed');
      await user.click(within(header()).getByRole('button', { name: /解除中/ }));
      await flush();
      expect(editor()).not.toBeInTheDocument();
      expect(kept).toHaveLength(1);
      expect(JSON.parse(kept[0])).toMatchObject({ password: 'half typed' });
      expect(backend.names().filter((name) => name.startsWith('plugin:window'))).toEqual([
        'plugin:window|keep_draft',
        'plugin:window|renew',
      ]);

      await unlock(user);
      await flush();
      expect(screen.getByRole('heading', { name: heading })).toBeInTheDocument();
      expect(screen.getByLabelText('パスワード：')).toHaveValue('half typed');
      expect(kept).toEqual([]);
      await user.click(screen.getByRole('button', { name: '保存する' }));
      await flush();
      expect(editor()).not.toBeInTheDocument();
      // As saved: the changed entry under its own id, the new one under a new id; times aside.
      const withoutTimes = ({ title, account, password }: PasswordItem) => ({
        title,
        password,
        ...(account === undefined ? {} : { account }),
      });
      expect(backend.state.vault?.items.map(withoutTimes)).toEqual(saved.map(withoutTimes));
      expect(backend.state.vault?.items[0].id).toBe(ITEM.id);
    },
  );
});
