import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { memo, type ComponentProps, type FunctionComponent } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installFakeBackend, installFakeClipboard } from '../test/fakeBackend';
import { renderUnlocked } from '../vault/unlockedSession';
import { takeKeptDraft } from '../vault/lockedDraft';
import type { PasswordItem } from '../types';
import { forgetLastDelete, SECOND_DELETE_IGNORED_MS } from './PasswordCard';
import { PasswordList } from './PasswordList';
import { StatusProvider } from './StatusLine';

// Every card render is counted: the list must redraw only the cards whose
// own props changed. The real memoised card is unwrapped and wrapped again
// with its own comparison, so dropping memo() from it fails these tests too.
const cardRenders = vi.hoisted(() => new Map<string, number>());
vi.mock('./PasswordCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('./PasswordCard')>();
  const memoised = real.PasswordCard as unknown as {
    type: FunctionComponent<ComponentProps<typeof real.PasswordCard>>;
    compare: null;
  };
  if (typeof memoised.type !== 'function') throw new Error('PasswordCard is not memoised');
  const Inner = memoised.type;
  return {
    ...real,
    PasswordCard: memo(function CountedCard(props: ComponentProps<typeof real.PasswordCard>) {
      cardRenders.set(props.item.id, (cardRenders.get(props.item.id) ?? 0) + 1);
      return <Inner {...props} />;
    }, memoised.compare ?? undefined),
  };
});

const MASK = '••••••••••••';
const MASTER = 'master pw';

const entry = (id: string, title: string, account: string, password: string): PasswordItem => ({
  id,
  title,
  account,
  password,
});

const GITHUB = entry('1', 'GitHub', 'octo@example.com', 'abc');
const LINE = entry('2', 'ＬＩＮＥ', 'taro', 'a-forty-character-password-0123456789012');
const BANK = entry('3', 'My Bank', 'ｙａｍａｄａ', 'zebra');

async function renderList(
  items: PasswordItem[] = [GITHUB, LINE, BANK],
  {
    fakeTimers = false,
    shell,
    settingsText,
  }: {
    fakeTimers?: boolean;
    shell?: NonNullable<Parameters<typeof installFakeBackend>[0]>['shell'];
    settingsText?: string;
  } = {},
) {
  // With fake timers the tests click through fireEvent: user-event waits on
  // a real setTimeout between its steps.
  if (fakeTimers) vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const user = userEvent.setup();
  const backend = installFakeBackend({ vault: { password: MASTER, items }, shell, settingsText });
  // After userEvent.setup(), which puts a clipboard of its own in place.
  const clipboard = installFakeClipboard();
  const session = await renderUnlocked(
    backend,
    MASTER,
    <StatusProvider>
      <PasswordList />
    </StatusProvider>,
  );
  cardRenders.clear();
  return { backend, clipboard, session, user };
}

const titles = () => screen.queryAllByRole('heading', { level: 2 }).map((h) => h.textContent);
// By the heading's text rather than its role: computing accessible names over a few hundred
// cards takes jsdom seconds.
const card = (title: string) => screen.getByText(title, { selector: 'h2' }).closest('article')!;
const searchField = () => screen.getByPlaceholderText('タイトルまたはアカウントで検索...');
/** The stored vault split into its list and the ids in its trash. */
const stored = (backend: ReturnType<typeof installFakeBackend>) => {
  const items = backend.state.vault?.items ?? [];
  return {
    live: items.filter((item) => item.id !== 'kuredora-trash'),
    trash: items.flatMap((item) => item.trash ?? []).map((item) => item.id),
  };
};

/**
 * A click on an entry's 🗑️ as a user aims one: a moment after the last delete, with the pointer
 * moved onto the button.
 */
let aimedAt = 0;
async function deleteByHand(user: ReturnType<typeof userEvent.setup>, title: string) {
  const later = performance.now() + SECOND_DELETE_IGNORED_MS;
  vi.spyOn(performance, 'now').mockReturnValue(later);
  aimedAt += 10;
  const target = within(card(title)).getByRole('button', { name: '削除' });
  await user.pointer([
    { target, coords: { clientX: aimedAt, clientY: aimedAt } },
    { keys: '[MouseLeft]', target },
  ]);
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  forgetLastDelete();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('filtering', () => {
  test.each([
    ['an empty text shows every entry in vault order', '', ['GitHub', 'ＬＩＮＥ', 'My Bank']],
    ['capitals find small letters', 'GITHUB', ['GitHub']],
    ['the account is searched too', 'OCTO@', ['GitHub']],
    ['full-width small letters find full-width capitals', 'ｌｉｎｅ', ['ＬＩＮＥ']],
    ['full-width capitals find full-width small letters', 'ＹＡＭＡＤＡ', ['My Bank']],
    ['a blank is not trimmed away: it finds titles with a blank', ' ', ['My Bank']],
    ['a text found only in a password finds nothing', 'zebra', []],
  ])('%s', async (_case, search, expected) => {
    const { user } = await renderList();
    if (search !== '') await user.type(searchField(), search);
    expect(titles()).toEqual(expected);
  });

  test.each([
    ['ASCII finds full width', 'line', ['ＬＩＮＥ']],
    ['full width finds ASCII, in any case', 'ＧｉｔＨｕｂ', ['GitHub']],
    ['katakana finds hiragana', 'アマゾン', ['あまぞん']],
    ['half-width katakana with a voicing mark finds hiragana', 'ｱﾏｿﾞﾝ', ['あまぞん']],
    ['hiragana finds katakana in the account', 'たろう', ['ＬＩＮＥ']],
    ['an ideographic blank finds a plain blank', '\u3000', ['My Bank']],
    ['folding finds no password either', 'ぜぶら', []],
  ])('width and kana are folded: %s', async (_case, search, expected) => {
    const { user } = await renderList([
      GITHUB,
      { ...LINE, account: 'タロウ' },
      { ...BANK, password: 'ゼブラ' },
      entry('4', 'あまぞん', 'shop', 'pw'),
    ]);
    await user.type(searchField(), search);
    expect(titles()).toEqual(expected);
  });

  test('entries sharing an id (a vault from elsewhere) stay apart through a search', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { user } = await renderList([GITHUB, { ...LINE, id: GITHUB.id }, BANK]);
    expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
    await user.type(searchField(), 'ｌｉｎｅ');
    expect(titles()).toEqual(['ＬＩＮＥ']);
    await user.clear(searchField());
    expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
    // React names a repeated key in an error; none may come.
    expect(error.mock.calls.flat().join(' ')).not.toMatch(/same key/);
    error.mockRestore();
  });

  test('the count says how many entries there are, and how many pass the search', async () => {
    const { user } = await renderList();
    expect(screen.getByText('3件')).toBeInTheDocument();
    await user.type(searchField(), 'ｂａｎｋ');
    expect(screen.getByText('1 / 3件')).toBeInTheDocument();
    await user.clear(searchField());
    expect(screen.getByText('3件')).toBeInTheDocument();
  });

  test('名前順 sorts by title in Japanese order, 登録順 brings the vault order back', async () => {
    const { backend, user } = await renderList([
      entry('1', '楽天', 'a', 'p'),
      entry('2', 'ゆうちょ', 'a', 'p'),
      entry('3', 'アマゾン', 'b', 'p'),
      entry('4', 'Zoom', 'a', 'p'),
      entry('5', 'あまぞん', 'a', 'p'),
    ]);
    const order = screen.getByRole('combobox', { name: '並び順' });
    expect(order).toHaveDisplayValue('登録順');
    await user.selectOptions(order, '名前順');
    expect(titles()).toEqual(['Zoom', 'あまぞん', 'アマゾン', 'ゆうちょ', '楽天']);
    await user.type(searchField(), 'あま');
    expect(titles()).toEqual(['あまぞん', 'アマゾン']);
    await user.clear(searchField());
    await user.selectOptions(order, '登録順');
    expect(titles()).toEqual(['楽天', 'ゆうちょ', 'アマゾン', 'Zoom', 'あまぞん']);
    // Sorting is a view: the entries are not saved, only the order chosen.
    expect(backend.names()).toEqual(['save_settings', 'save_settings']);
  });

  test.each([
    [
      'an empty vault',
      [],
      '',
      'クレドラは空です',
      '上のボタンから最初のアカウントを追加しましょう',
    ],
    [
      'a search without a match',
      [GITHUB],
      'zz',
      '一致する項目が見つかりません',
      '別のキーワードで検索してみてください',
    ],
  ])('the empty state for %s', async (_case, items, search, main, second) => {
    const { user } = await renderList(items);
    if (search !== '') await user.type(searchField(), search);
    expect(screen.getByText('📭')).toBeInTheDocument();
    expect(screen.getByText(main)).toBeInTheDocument();
    expect(screen.getByText(second)).toBeInTheDocument();
  });
});

describe('favourites and the order remembered', () => {
  const RAKUTEN: PasswordItem = { ...entry('1', '楽天', 'a', 'p'), reading: 'らくてん' };
  const MITSUI: PasswordItem = { ...entry('2', '三井住友', 'b', 'p'), reading: 'みついすみとも' };
  const orderSelect = () => screen.getByRole('combobox', { name: '並び順' });
  const star = (title: string) =>
    within(card(title)).getByRole('button', { name: /^お気に入り(に追加|から外す)$/ });

  test('the star sets and clears a favourite, saved at once, first in the list, its time kept', async () => {
    const bank = { ...BANK, updatedAt: '1700000000000' };
    const { backend, user } = await renderList([GITHUB, LINE, bank]);
    expect(star('My Bank')).toHaveAccessibleName('お気に入りに追加');
    expect(star('My Bank')).toHaveAttribute('aria-pressed', 'false');

    // A second press before the first is stored sends nothing: it would set the star again.
    const gate = backend.hold('save_passwords');
    await user.click(star('My Bank'));
    await user.click(star('My Bank'));
    gate.resolve();
    await flush();
    expect(titles()).toEqual(['My Bank', 'GitHub', 'ＬＩＮＥ']);
    expect(star('My Bank')).toHaveAccessibleName('お気に入りから外す');
    expect(star('My Bank')).toHaveAttribute('aria-pressed', 'true');
    // Not a change of what the entry holds: no new time, no history.
    expect(stored(backend).live[2]).toStrictEqual({ ...bank, favorite: true });

    await user.click(star('My Bank'));
    await flush();
    expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
    expect(star('My Bank')).toHaveAttribute('aria-pressed', 'false');
    // Cleared by leaving the mark out, as the vault stores it.
    expect(stored(backend).live[2]).toStrictEqual(bank);
    expect(backend.names()).toEqual(['save_passwords', 'save_passwords']);
  });

  test('the order chosen is saved with the settings and in force after a restart', async () => {
    const items = [RAKUTEN, GITHUB, MITSUI];
    const first = await renderList(items, { settingsText: '{"autoLockMinutes":15}' });
    expect(orderSelect()).toHaveDisplayValue('登録順');
    await first.user.selectOptions(orderSelect(), '名前順');
    await flush();
    expect(JSON.parse(first.backend.state.settingsText)).toMatchObject({
      autoLockMinutes: 15,
      listSort: 'name',
    });

    cleanup();
    await renderList(items, { settingsText: first.backend.state.settingsText });
    expect(orderSelect()).toHaveDisplayValue('名前順');
    expect(titles()).toEqual(['GitHub', '三井住友', '楽天']);
  });

  test('settings that could not be read are not written over for an order', async () => {
    const { backend, user } = await renderList([RAKUTEN, MITSUI], { settingsText: '{"listSort":' });
    await user.selectOptions(orderSelect(), '名前順');
    await flush();
    expect(titles()).toEqual(['三井住友', '楽天']);
    expect(backend.names()).toEqual([]);
    expect(backend.state.settingsText).toBe('{"listSort":');
  });
});

describe('the keyboard, the rows and the tags', () => {
  const ROWS = '{"listView":"rows"}';
  const focused = () => document.activeElement?.closest('article')?.getAttribute('aria-label');

  test('the keys act on the entry holding the focus, as its buttons do', async () => {
    window.__KUREDORA_HOST__ = { invoke: vi.fn() };
    try {
      const shell = vi.fn(() => Promise.resolve(null));
      const { backend, user } = await renderList([GITHUB, LINE, BANK], {
        shell,
        settingsText: ROWS,
      });
      const copied = () =>
        shell.mock.calls.map((call) => (call as unknown[])[1] as { text: string; secret: boolean });

      // Down from the search into the list, then row by row; only one entry is a Tab stop.
      await user.click(searchField());
      await user.keyboard('{ArrowDown}{ArrowDown}');
      expect(focused()).toBe('ＬＩＮＥ');
      expect(screen.getByText('3件中2件目')).toHaveClass('sr-only');
      expect(screen.getAllByRole('article').map((row) => row.tabIndex)).toEqual([-1, 0, -1]);
      await user.keyboard('{End}');
      expect(focused()).toBe('My Bank');
      await user.keyboard('{ArrowUp}');

      await user.keyboard('{Control>}c{/Control}{Control>}b{/Control}');
      expect(copied()).toEqual([
        { text: LINE.password, secret: true, clearAfterMs: expect.any(Number) },
        { text: 'taro', secret: true, clearAfterMs: expect.any(Number) },
      ]);
      // With text selected on the page, Ctrl+C is the page's own copy of it.
      const selection = window.getSelection()!;
      selection.selectAllChildren(within(card('ＬＩＮＥ')).getByRole('heading'));
      await user.keyboard('{Control>}c{/Control}');
      expect(shell).toHaveBeenCalledTimes(2);
      selection.removeAllRanges();

      await user.keyboard('{Enter}');
      expect(
        await screen.findByRole('heading', { name: 'パスワード項目を編集' }),
      ).toBeInTheDocument();
      await user.click(screen.getByRole('button', { name: 'キャンセル' }));

      card('ＬＩＮＥ').focus();
      await user.keyboard('{Delete}');
      await flush();
      expect(stored(backend).trash).toEqual(['2']);
      expect(titles()).toEqual(['GitHub', 'My Bank']);
      // The focus went to the undo, never to the next entry a second press would delete.
      expect(document.activeElement).toHaveAccessibleName('元に戻す');
    } finally {
      delete window.__KUREDORA_HOST__;
    }
  });

  test('a row has the title, the account and both copies; the rest opens under it', async () => {
    const { clipboard, user } = await renderList([{ ...GITHUB, tags: ['仕事'] }], {
      settingsText: ROWS,
    });
    const row = card('GitHub');
    expect(within(row).getByText('octo@example.com')).toBeInTheDocument();
    await user.click(within(row).getByRole('button', { name: 'パスワードをコピー' }));
    expect(clipboard.text).toBe('abc');
    expect(within(row).getByRole('button', { name: 'パスワードをコピー済み' })).toBeInTheDocument();
    expect(within(row).queryByText(MASK)).not.toBeInTheDocument();

    await user.click(within(row).getByRole('button', { name: '詳細' }));
    expect(within(row).getByRole('button', { name: '詳細' })).toHaveAttribute(
      'aria-expanded',
      'true',
    );
    expect(within(row).getByRole('list', { name: 'タグ' })).toHaveTextContent('仕事');
    await user.click(within(row).getByRole('button', { name: '表示' }));
    expect(within(row).getByText('abc')).toBeInTheDocument();
    for (const action of ['編集', '削除', 'お気に入りに追加'])
      expect(within(row).getByRole('button', { name: action })).toBeInTheDocument();
  });

  test('the view and the tag chosen are saved and in force after a restart', async () => {
    const items = [{ ...GITHUB, tags: ['仕事'] }, { ...LINE, tags: ['家族', '仕事'] }, BANK];
    const first = await renderList(items, { settingsText: '{"theme":"dark"}' });
    const tagSelect = () => screen.getByRole('combobox', { name: 'タグで絞り込む' });
    expect(
      within(tagSelect())
        .getAllByRole('option')
        .map((option) => option.textContent),
    ).toEqual(['すべてのタグ', '家族', '仕事']);
    await first.user.selectOptions(tagSelect(), '家族');
    expect(titles()).toEqual(['ＬＩＮＥ']);
    expect(screen.getByText('1 / 3件')).toBeInTheDocument();
    await first.user.click(screen.getByRole('button', { name: '一覧' }));
    await flush();
    expect(JSON.parse(first.backend.state.settingsText)).toMatchObject({
      theme: 'dark',
      listView: 'rows',
      listTag: '家族',
    });

    cleanup();
    await renderList(items, { settingsText: first.backend.state.settingsText });
    expect(screen.getByRole('button', { name: '一覧' })).toHaveAttribute('aria-pressed', 'true');
    expect(titles()).toEqual(['ＬＩＮＥ']);

    // A tag no entry carries any more narrows nothing.
    cleanup();
    await renderList([BANK], { settingsText: first.backend.state.settingsText });
    expect(titles()).toEqual(['My Bank']);
    expect(screen.queryByRole('combobox', { name: 'タグで絞り込む' })).not.toBeInTheDocument();
  });
});

describe('cards', () => {
  test('every password is masked as twelve bullets; reveal and hide work per entry', async () => {
    const { user } = await renderList();
    expect(screen.getAllByText(MASK)).toHaveLength(3);
    expect(screen.queryByText('abc')).not.toBeInTheDocument();

    await user.click(within(card('ＬＩＮＥ')).getByRole('button', { name: '表示' }));
    expect(within(card('ＬＩＮＥ')).getByText(LINE.password)).toBeInTheDocument();
    expect(within(card('GitHub')).getByText(MASK)).toBeInTheDocument();
    expect(within(card('My Bank')).getByText(MASK)).toBeInTheDocument();

    await user.click(within(card('ＬＩＮＥ')).getByRole('button', { name: '隠す' }));
    expect(screen.getAllByText(MASK)).toHaveLength(3);
  });

  test('an earlier copy’s timer ends a later copy’s marker early', async () => {
    const { clipboard } = await renderList([GITHUB], { fakeTimers: true });
    const copyButtons = () => within(card('GitHub')).getAllByRole('button', { name: /コピー/ });

    fireEvent.click(copyButtons()[0]);
    await flush();
    expect(clipboard.text).toBe('octo@example.com');
    expect(copyButtons().map((b) => b.textContent)).toEqual(['コピー済み', 'コピー']);

    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(copyButtons()[1]);
    await flush();
    expect(clipboard.text).toBe('abc');
    expect(copyButtons().map((b) => b.textContent)).toEqual(['コピー', 'コピー済み']);

    act(() => vi.advanceTimersByTime(1000));
    expect(copyButtons().map((b) => b.textContent)).toEqual(['コピー', 'コピー']);
  });

  test('a cut title shows in full as a tooltip, a whole one gets none', async () => {
    const { user } = await renderList([GITHUB, BANK]);
    const [cut, whole] = screen.getAllByRole('heading', { level: 2 });
    // jsdom lays nothing out: the first title is made wider than its box.
    Object.defineProperty(cut, 'scrollWidth', { value: 300 });
    Object.defineProperty(cut, 'clientWidth', { value: 120 });
    await user.hover(cut);
    await user.hover(whole);
    expect(cut).toHaveAttribute('title', 'GitHub');
    expect(whole).not.toHaveAttribute('title');
  });

  test('a shown password hides itself after 30 seconds; showing it again starts afresh', async () => {
    await renderList([GITHUB, BANK], { fakeTimers: true });
    const reveal = (title: string) =>
      fireEvent.click(within(card(title)).getByRole('button', { name: /^(表示|隠す)$/ }));
    reveal('GitHub');
    act(() => vi.advanceTimersByTime(20_000));
    reveal('My Bank');
    act(() => vi.advanceTimersByTime(9_999));
    expect(within(card('GitHub')).getByText('abc')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(within(card('GitHub')).getByText(MASK)).toBeInTheDocument();
    expect(within(card('My Bank')).getByText('zebra')).toBeInTheDocument();

    // Hidden by hand and shown again: the earlier 30 seconds no longer count.
    reveal('My Bank');
    reveal('My Bank');
    act(() => vi.advanceTimersByTime(29_999));
    expect(within(card('My Bank')).getByText('zebra')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getAllByText(MASK)).toHaveLength(2);
  });

  test('a failed clipboard write claims nothing and says so', async () => {
    const { clipboard, user } = await renderList([GITHUB]);
    clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    await user.click(within(card('GitHub')).getAllByRole('button', { name: 'コピー' })[1]);
    await flush();
    expect(screen.queryByText('コピー済み')).not.toBeInTheDocument();
    const notice = screen.getByRole('dialog', { name: '操作に失敗しました' });
    expect(notice).toHaveTextContent(
      'クリップボードにコピーできませんでした。もう一度お試しください',
    );
    await user.click(within(notice).getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});

describe('an entry’s address, extra fields, memo and time', () => {
  const STORE: PasswordItem = {
    ...entry('7', 'Store', 'me', 'pw'),
    fields: [
      { label: '取引暗証番号', value: '4711', secret: true },
      { label: '第二暗証番号', value: '0815', secret: true },
      { label: '会員番号', value: 'M-12', secret: false },
    ],
    notes: '秘密の質問は猫の名前',
    updatedAt: String(new Date(2026, 11, 16, 20, 5).getTime()),
  };
  const strip = (label: string) => screen.getByText(label).parentElement!.parentElement!;

  test.each([
    [
      'https',
      'https://bank.example.jp/login?x=1',
      'bank.example.jp',
      'https://bank.example.jp/login?x=1',
    ],
    [
      'http, with a port',
      'http://router.local:8080',
      'router.local:8080',
      'http://router.local:8080/',
    ],
    ['javascript:', 'javascript:alert(1)', 'javascript:alert(1)', null],
    ['file:', 'file:///etc/passwd', 'file:///etc/passwd', null],
    ['data:', 'data:text/html,<b>x</b>', 'data:text/html,<b>x</b>', null],
    ['no scheme', 'example.com', 'example.com', null],
    ['no URL', undefined, null, null],
  ])('"開く" for %s', async (_case, url, shown, opened) => {
    const shell = vi.fn(() => Promise.resolve(null));
    const { user } = await renderList([{ ...GITHUB, ...(url === undefined ? {} : { url }) }], {
      shell,
    });
    const open = within(card('GitHub')).queryByRole('button', { name: '開く' });
    if (shown !== null) expect(within(card('GitHub')).getByText(shown)).toBeInTheDocument();
    if (opened === null) {
      expect(open).not.toBeInTheDocument();
      return;
    }
    await user.click(open!);
    expect(shell).toHaveBeenCalledExactlyOnceWith('plugin:opener|open_url', { url: opened });
  });

  test('secret fields are masked, shown one at a time, hidden after 30 s and on lock', async () => {
    const { session } = await renderList([STORE], { fakeTimers: true });
    const reveal = (label: string) =>
      fireEvent.click(within(strip(label)).getByRole('button', { name: /^(表示|隠す)$/ }));
    // The password and the two secrets masked; the plain field shown, with nothing to reveal.
    expect(screen.getAllByText(MASK)).toHaveLength(3);
    expect(within(strip('会員番号')).getByText('M-12')).toBeInTheDocument();
    expect(within(strip('会員番号')).queryByRole('button', { name: '表示' })).toBeNull();

    reveal('取引暗証番号');
    expect(within(strip('取引暗証番号')).getByText('4711')).toBeInTheDocument();
    expect(within(strip('第二暗証番号')).getByText(MASK)).toBeInTheDocument();
    expect(screen.getByText('パスワード').parentElement).toHaveTextContent(MASK);
    act(() => vi.advanceTimersByTime(29_999));
    expect(screen.queryByText('4711')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('4711')).not.toBeInTheDocument();

    reveal('第二暗証番号');
    expect(screen.getByText('0815')).toBeInTheDocument();
    act(() => session.current.logout());
    await act(() => session.current.login(MASTER));
    expect(screen.queryByText('0815')).not.toBeInTheDocument();
    expect(screen.getAllByText(MASK)).toHaveLength(3);
  });

  test('copying a field goes the way a password does: marked secret, cleared on time', async () => {
    window.__KUREDORA_HOST__ = { invoke: vi.fn() };
    try {
      const shell = vi.fn(() => Promise.resolve(null));
      const { user } = await renderList([STORE], { shell });
      await user.click(within(strip('第二暗証番号')).getByRole('button', { name: 'コピー' }));
      await user.click(within(strip('会員番号')).getByRole('button', { name: 'コピー' }));
      await user.click(within(card('Store')).getAllByRole('button', { name: 'コピー' })[1]);
      expect(shell.mock.calls).toEqual(
        ['0815', 'M-12', 'pw'].map((text) => [
          'plugin:clipboard|write_text',
          { text, secret: true, clearAfterMs: expect.any(Number) },
        ]),
      );
      expect(within(strip('会員番号')).getByRole('button', { name: 'コピー' })).toBeInTheDocument();
      expect(within(card('Store')).getAllByRole('button', { name: 'コピー済み' })).toHaveLength(1);
    } finally {
      delete window.__KUREDORA_HOST__;
    }
  });

  test('the memo shows only when opened; the update time where known', async () => {
    const { user } = await renderList([STORE, GITHUB]);
    const memo = within(card('Store')).getByRole('button', { name: 'メモ' });
    expect(memo).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByText('秘密の質問は猫の名前')).not.toBeInTheDocument();
    await user.click(memo);
    expect(memo).toHaveAttribute('aria-expanded', 'true');
    expect(within(card('Store')).getByText('秘密の質問は猫の名前')).toBeInTheDocument();
    expect(within(card('Store')).getByText('更新：2026/12/16 20:05')).toBeInTheDocument();
    // An entry from an earlier vault has neither.
    expect(within(card('GitHub')).queryByRole('button', { name: 'メモ' })).toBeNull();
    expect(within(card('GitHub')).queryByText(/^更新：/)).toBeNull();
  });

  test('更新順 puts the entry changed last first and those without a time last', async () => {
    const { user } = await renderList([
      { ...GITHUB, updatedAt: '1000' },
      LINE,
      { ...BANK, updatedAt: '3000' },
      entry('4', 'Mail', 'me', 'pw'),
    ]);
    await user.selectOptions(screen.getByRole('combobox', { name: '並び順' }), '更新順');
    expect(titles()).toEqual(['My Bank', 'GitHub', 'ＬＩＮＥ', 'Mail']);
  });
});

describe('changes', () => {
  test('delete asks nothing; the card goes once saved, and the last one leaves the empty state', async () => {
    const { backend, user } = await renderList([GITHUB, BANK]);
    const confirm = vi.spyOn(window, 'confirm');
    const gate = backend.hold('save_passwords');
    await user.click(within(card('GitHub')).getByRole('button', { name: '削除' }));
    expect(titles()).toEqual(['GitHub', 'My Bank']);
    gate.resolve();
    await flush();
    expect(titles()).toEqual(['My Bank']);
    expect(stored(backend)).toEqual({ live: [BANK], trash: ['1'] });

    await deleteByHand(user, 'My Bank');
    await flush();
    expect(screen.getByText('クレドラは空です')).toBeInTheDocument();
    expect(confirm).not.toHaveBeenCalled();
  });

  test('a failed delete keeps the card and shows the message', async () => {
    const { backend, user } = await renderList([GITHUB]);
    const message = 'ファイルの書き込みに失敗しました: No space left on device (os error 28)';
    backend.fail('save_passwords', message);
    await user.click(within(card('GitHub')).getByRole('button', { name: '削除' }));
    await flush();
    expect(titles()).toEqual(['GitHub']);
    expect(screen.getByRole('dialog', { name: '操作に失敗しました' })).toHaveTextContent(message);
  });

  test('a new entry gets the current millisecond count as id and shows at the end', async () => {
    const { backend, user } = await renderList([GITHUB]);
    vi.spyOn(Date, 'now').mockReturnValue(1767225600123);
    await user.click(screen.getByRole('button', { name: '＋ 新しいパスワードを追加' }));
    await user.type(screen.getByLabelText('タイトル / サービス名：'), 'Mail');
    await user.type(screen.getByLabelText('アカウント / メール / 電話番号：'), 'me');
    await user.type(screen.getByLabelText('パスワード：'), 'pw{Enter}');
    await flush();
    expect(titles()).toEqual(['GitHub', 'Mail']);
    const added = backend.state.vault!.items[1];
    expect(added).toEqual({
      id: '1767225600123',
      title: 'Mail',
      account: 'me',
      password: 'pw',
      createdAt: '1767225600123',
      updatedAt: '1767225600123',
    });
    // Nothing the user left empty is stored.
    expect(Object.keys(added)).toEqual([
      'id',
      'title',
      'account',
      'password',
      'createdAt',
      'updatedAt',
    ]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  test('an edited entry keeps its id and its place', async () => {
    const { backend, user } = await renderList();
    vi.spyOn(Date, 'now').mockReturnValue(1767225600123);
    await user.click(within(card('GitHub')).getByRole('button', { name: '編集' }));
    const title = screen.getByLabelText('タイトル / サービス名：');
    expect(title).toHaveValue('GitHub');
    await user.clear(title);
    await user.type(title, 'GitHub Enterprise');
    await user.click(screen.getByRole('button', { name: '保存する' }));
    await flush();
    expect(titles()).toEqual(['GitHub Enterprise', 'ＬＩＮＥ', 'My Bank']);
    expect(backend.state.vault!.items[0]).toEqual({
      ...GITHUB,
      title: 'GitHub Enterprise',
      updatedAt: '1767225600123',
    });
  });

  test('locking and unlocking keeps the search text but hides every shown password', async () => {
    const { session, user } = await renderList();
    await user.type(searchField(), 't');
    await user.click(within(card('GitHub')).getByRole('button', { name: '表示' }));
    act(() => session.current.logout());
    expect(screen.getByText('一致する項目が見つかりません')).toBeInTheDocument();
    await act(() => session.current.login(MASTER));
    expect(searchField()).toHaveValue('t');
    expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ']);
    expect(within(card('GitHub')).getByText(MASK)).toBeInTheDocument();
    // One press shows it again.
    await user.click(within(card('GitHub')).getByRole('button', { name: '表示' }));
    expect(within(card('GitHub')).getByText('abc')).toBeInTheDocument();
  });
});

describe('a lock and the page renewed after it', () => {
  test('an editor open at the lock closes, its draft handed over, and the page is renewed', async () => {
    const { backend, session, user } = await renderList();
    await user.click(within(card('GitHub')).getByRole('button', { name: '編集' }));
    await user.clear(screen.getByLabelText('パスワード：'));
    await user.type(screen.getByLabelText('パスワード：'), 'half typed');
    backend.calls.length = 0;
    act(() => session.current.logout());
    await flush();
    expect(screen.queryByLabelText('パスワード：')).not.toBeInTheDocument();
    expect(backend.names()).toEqual(['plugin:window|keep_draft', 'plugin:window|renew']);
    // No shell here: the draft waits in the page, which is kept.
    await expect(takeKeptDraft()).resolves.toMatchObject({
      entryId: GITHUB.id,
      password: 'half typed',
    });
  });
});

describe('characters that do not show', () => {
  const SPOOFED: PasswordItem = {
    id: '9',
    title: '\u202Emoc.knab-ekaf',
    account: 'ta\u200Bro',
    password: 'pw',
    url: 'https://example.com/\u202Emoc.knab-ekaf',
  };

  test.each([
    ['cards', '{}'],
    ['rows', '{"listView":"rows"}'],
  ])(
    'are drawn as markers in the %s, and such an address is not offered to open',
    async (_, settingsText) => {
      const { backend, user } = await renderList([SPOOFED], { settingsText });
      const entry = screen.getByRole('article');
      expect(entry).toHaveAccessibleName('⟨U+202E⟩moc.knab-ekaf');
      expect(within(entry).getByRole('heading')).toHaveTextContent('⟨U+202E⟩moc.knab-ekaf');
      expect(within(entry).getAllByTitle('見えない文字が含まれています')).not.toHaveLength(0);
      expect(entry).toHaveTextContent('ta⟨U+200B⟩ro');
      // A row shows the address once opened.
      const details = within(entry).queryByRole('button', { name: '詳細' });
      if (details) await user.click(details);
      expect(entry).toHaveTextContent('https://example.com/⟨U+202E⟩moc.knab-ekaf');
      expect(within(entry).queryByRole('button', { name: '開く' })).not.toBeInTheDocument();
      expect(stored(backend).live).toEqual([SPOOFED]);
    },
  );
});

describe('a second click on a delete', () => {
  // The first entry's 🗑️ again once the entry it deleted is gone: the next one's, moved there.
  const firstDelete = () => screen.getAllByRole('button', { name: '削除' })[0];
  function click(at: number, x: number) {
    vi.spyOn(performance, 'now').mockReturnValue(at);
    fireEvent.click(firstDelete(), { detail: 1, clientX: x, clientY: 40 });
  }

  test.each([
    ['cards', '{}', 'a double-click', 120, false, ['ＬＩＮＥ', 'My Bank']],
    ['cards', '{}', 'a double-click, the pointer moved', 120, true, ['ＬＩＮＥ', 'My Bank']],
    ['cards', '{}', 'a later click, the pointer where it was', 600, false, ['ＬＩＮＥ', 'My Bank']],
    ['cards', '{}', 'a later click, the pointer moved onto it', 600, true, ['My Bank']],
    ['rows', '{"listView":"rows"}', 'a double-click', 120, false, ['ＬＩＮＥ', 'My Bank']],
    [
      'rows',
      '{"listView":"rows"}',
      'a later click, the pointer where it was',
      600,
      false,
      ['ＬＩＮＥ', 'My Bank'],
    ],
    [
      'rows',
      '{"listView":"rows"}',
      'a later click, the pointer moved onto it',
      600,
      true,
      ['My Bank'],
    ],
  ])('%s: %s, %i ms after the delete', async (_view, settingsText, _, after, moved, left) => {
    const { backend } = await renderList([GITHUB, LINE, BANK], { settingsText });
    click(1_000, 100);
    await flush();
    expect(stored(backend).live).toEqual([LINE, BANK]);
    if (moved) fireEvent.pointerMove(firstDelete(), { clientX: 130, clientY: 40 });
    click(1_000 + after, moved ? 130 : 100);
    await flush();
    expect(stored(backend).live.map((item) => item.title)).toEqual(left);
    // From the keyboard, Enter on the button deletes at once.
    fireEvent.click(firstDelete(), { detail: 0 });
    await flush();
    expect(stored(backend).live).toHaveLength(left.length - 1);
  });
});

describe('undoing a delete', () => {
  const undoButton = () => screen.queryByRole('button', { name: '元に戻す' });

  test('the notice names the entry; undo puts it back in its place with one save', async () => {
    const { backend, user } = await renderList();
    await user.click(within(card('ＬＩＮＥ')).getByRole('button', { name: '削除' }));
    await flush();
    expect(titles()).toEqual(['GitHub', 'My Bank']);
    expect(undoButton()!.parentElement).toHaveTextContent('「ＬＩＮＥ」をゴミ箱に移しました');

    await user.click(undoButton()!);
    await flush();
    expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
    expect(backend.state.vault?.items).toEqual([GITHUB, LINE, BANK]);
    expect(backend.callsOf('save_passwords').map((call) => call.args.clearBackups)).toEqual([
      false,
      false,
    ]);
    expect(undoButton()).not.toBeInTheDocument();
    expect(screen.getAllByRole('status').map((status) => status.textContent)).toContain(
      '元に戻しました',
    );
  });

  test('the notice goes after 8 seconds, but not while the pointer is on it', async () => {
    await renderList([GITHUB, BANK], { fakeTimers: true });
    fireEvent.click(within(card('GitHub')).getByRole('button', { name: '削除' }));
    await flush();
    act(() => vi.advanceTimersByTime(7_999));
    expect(undoButton()).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(undoButton()).not.toBeInTheDocument();

    fireEvent.click(within(card('My Bank')).getByRole('button', { name: '削除' }));
    await flush();
    fireEvent.pointerEnter(undoButton()!.parentElement!);
    act(() => vi.advanceTimersByTime(60_000));
    expect(undoButton()).toBeInTheDocument();
    fireEvent.pointerLeave(undoButton()!.parentElement!);
    act(() => vi.advanceTimersByTime(8_000));
    expect(undoButton()).not.toBeInTheDocument();
  });

  test('a lock takes the notice away, and the deleted entry with it', async () => {
    const { backend, session, user } = await renderList();
    await user.click(within(card('GitHub')).getByRole('button', { name: '削除' }));
    await flush();
    expect(undoButton()).toBeInTheDocument();
    act(() => session.current.logout());
    expect(undoButton()).not.toBeInTheDocument();
    expect(screen.queryByText(/をゴミ箱に移しました/)).not.toBeInTheDocument();
    await act(() => session.current.login(MASTER));
    expect(undoButton()).not.toBeInTheDocument();
    expect(stored(backend)).toEqual({ live: [LINE, BANK], trash: ['1'] });
  });

  test('Ctrl+Z undoes outside text fields only', async () => {
    const { user } = await renderList();
    await user.click(within(card('GitHub')).getByRole('button', { name: '削除' }));
    await flush();
    await user.click(searchField());
    await user.keyboard('{Control>}z{/Control}');
    await flush();
    expect(titles()).toEqual(['ＬＩＮＥ', 'My Bank']);
    await user.click(screen.getByRole('heading', { name: 'ＬＩＮＥ' }));
    await user.keyboard('{Control>}z{/Control}');
    await flush();
    expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
  });

  test.each([
    ['held', '{Enter>6/}'],
    ['pressed twice', '{Enter}'],
  ])(
    'from the keyboard the focus goes to 元に戻す, which an Enter %s does not press',
    async (_, keys) => {
      const { backend, user } = await renderList();
      within(card('GitHub')).getByRole('button', { name: '削除' }).focus();
      // The repeats reach the card's button, then "元に戻す", once the save is done.
      await user.keyboard(keys);
      await flush();
      if (!keys.startsWith('{Enter>')) {
        // The second press of a doubled Enter lands on "元に戻す" and must not undo the delete.
        await user.keyboard('{Enter}');
        await flush();
      }
      expect(undoButton()).toHaveFocus();
      expect(titles()).toEqual(['ＬＩＮＥ', 'My Bank']);
      expect(stored(backend)).toEqual({ live: [LINE, BANK], trash: ['1'] });

      // A press of its own, a moment later, takes the delete back; the focus goes to the search field.
      aMomentLater();
      await user.keyboard('{Enter}');
      await flush();
      expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
      expect(undoButton()).not.toBeInTheDocument();
      expect(searchField()).toHaveFocus();
    },
  );

  test('deletes made while the notice shows are undone one by one, the newest first', async () => {
    const { backend, user } = await renderList();
    const notice = () => undoButton()!.parentElement;
    for (const title of ['GitHub', 'My Bank']) {
      within(card(title)).getByRole('button', { name: '削除' }).focus();
      await user.keyboard('{Enter}');
      await flush();
    }
    expect(titles()).toEqual(['ＬＩＮＥ']);
    expect(notice()).toHaveTextContent('「My Bank」をゴミ箱に移しました');

    aMomentLater();
    await user.keyboard('{Enter}');
    await flush();
    expect(titles()).toEqual(['ＬＩＮＥ', 'My Bank']);
    expect(notice()).toHaveTextContent('「GitHub」をゴミ箱に移しました');
    expect(undoButton()).toHaveFocus();

    await user.keyboard('{Control>}z{/Control}');
    await flush();
    expect(titles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
    expect(stored(backend)).toEqual({ live: [GITHUB, LINE, BANK], trash: [] });
    expect(undoButton()).not.toBeInTheDocument();
    expect(searchField()).toHaveFocus();
  });

  /** A deliberate press comes a moment after the delete that handed the focus over. */
  function aMomentLater() {
    const later = performance.now() + 1000;
    vi.spyOn(performance, 'now').mockReturnValue(later);
  }

  test('a failed undo says why and leaves the list as it is', async () => {
    const { backend, user } = await renderList();
    await user.click(within(card('GitHub')).getByRole('button', { name: '削除' }));
    await flush();
    backend.fail('save_passwords', 'ファイルの書き込みに失敗しました: disk full');
    await user.click(undoButton()!);
    await flush();
    expect(titles()).toEqual(['ＬＩＮＥ', 'My Bank']);
    expect(screen.getByRole('dialog', { name: '操作に失敗しました' })).toHaveTextContent(
      'ファイルの書き込みに失敗しました: disk full',
    );
  });
});

// Hundreds of cards in jsdom: seconds of work on a busy machine, far from a hang.
describe('a large vault', { timeout: 20_000 }, () => {
  const MANY = Array.from({ length: 300 }, (_, i) =>
    entry(String(i), `Service ${i}`, `user${i}@example.jp`, `pw${i}`),
  );
  const rendered = () => [...cardRenders.keys()].sort();

  test('typing into the search field redraws no card that stays', async () => {
    const { user } = await renderList(MANY);
    await user.type(searchField(), 'Service 29');
    // "Service 29" keeps 29 and 290..299: none of them was drawn again but the first, which
    // became the list's Tab stop.
    expect(titles()).toHaveLength(11);
    const kept = new Set(['29', ...Array.from({ length: 10 }, (_, i) => String(290 + i))]);
    expect(rendered().filter((id) => kept.has(id))).toEqual(['29']);
    cardRenders.clear();
    await user.clear(searchField());
    // Cleared: the 289 cards that come back are new; of the 11 kept, only the one that gave
    // the Tab stop back is redrawn.
    expect(cardRenders.size).toBe(290);
    expect(cardRenders.get('290')).toBeUndefined();
  });

  test('revealing or copying one card redraws that card only', async () => {
    await renderList(MANY, { fakeTimers: true });
    fireEvent.click(within(card('Service 7')).getByRole('button', { name: '表示' }));
    expect(rendered()).toEqual(['7']);

    cardRenders.clear();
    fireEvent.click(within(card('Service 8')).getAllByRole('button', { name: 'コピー' })[1]);
    await flush();
    act(() => vi.advanceTimersByTime(2000));
    expect(rendered()).toEqual(['8']);
    expect(cardRenders.get('8')).toBe(2);
  });
});
