import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { CommandArgs } from '../bridge';
import { flush, installFakeBackend } from '../test/fakeBackend';
import { renderUnlocked } from '../vault/unlockedSession';
import { VaultSessionProvider } from '../vault/VaultSessionProvider';
import { VaultSessionContext, type VaultSession } from '../vault/vaultSessionContext';
import { DataSection } from './DataSection';
import { EntryEditor } from './EntryEditor';
import { SettingsScreen } from './SettingsScreen';
import { UnlockScreen } from './UnlockScreen';

const CAPS = 'Caps Lock がオンになっています';
const WIDE = '全角文字が含まれています。入力モードを確認してください';
const WRONG = 'マスターパスワードが正しくないか、データが改ざんされています';
const MASTER = 'master pass';
const BACKUPS = [
  { name: 'vault_20250131_093005.bak', size: 2048, modified: 2, kind: 'rotating' as const },
];

type Shell = Record<string, unknown>;

/** A fake back end whose shell answers from `answers` and records what it was asked. */
function backendWith(answers: Shell = {}, extra: Parameters<typeof installFakeBackend>[0] = {}) {
  const asked: { name: string; args: CommandArgs }[] = [];
  const backend = installFakeBackend({
    shell: async (name, args) => {
      asked.push({ name, args });
      return answers[name] ?? null;
    },
    ...extra,
  });
  return { backend, asked };
}

async function showLocked(
  extra: Parameters<typeof installFakeBackend>[0] = {},
  answers: Shell = {},
) {
  const made = backendWith(answers, extra);
  render(
    <VaultSessionProvider>
      <UnlockScreen isOpen />
    </VaultSessionProvider>,
  );
  await flush();
  return { ...made, user: userEvent.setup() };
}

async function showUnlocked(ui: ReactNode, opener: string) {
  const { backend } = backendWith({}, { vault: { password: MASTER, items: [] } });
  await renderUnlocked(backend, MASTER, ui);
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: opener }));
  return user;
}

/** Each password field, shown as a user reaches it; `wide` tells whether the full-width hint applies. */
const FIELDS: [name: string, label: string, wide: boolean, show: () => Promise<unknown>][] = [
  [
    'unlock',
    'マスターパスワード：',
    true,
    () => showLocked({ vault: { password: 'x', items: [] } }),
  ],
  ['set-up', 'マスターパスワード：', true, () => showLocked()],
  ['set-up confirmation', 'マスターパスワード（確認）：', true, () => showLocked()],
  [
    'lost-vault restore',
    'バックアップのマスターパスワード：',
    true,
    async () => {
      const { user } = await showLocked({ backups: BACKUPS });
      await user.click(await screen.findByRole('button', { name: 'バックアップから復元' }));
    },
  ],
  ...(
    [
      '現在のマスターパスワード：',
      '新しいマスターパスワード：',
      '新しいマスターパスワード（確認）：',
    ] as const
  ).map(
    (label) =>
      [
        `change: ${label}`,
        label,
        true,
        () =>
          showUnlocked(
            <SettingsScreen isOpen onClose={() => undefined} onSaveSettings={vi.fn()} />,
            'マスターパスワードを変更...',
          ),
      ] as (typeof FIELDS)[number],
  ),
  ['export', 'マスターパスワード：', true, () => showUnlocked(<DataSection />, 'エクスポート...')],
  [
    "an entry's password",
    'パスワード：',
    true,
    async () => {
      render(
        <VaultSessionContext.Provider value={{ passwords: [] } as unknown as VaultSession}>
          <EntryEditor isOpen editingItem={null} onClose={() => undefined} onSave={vi.fn()} />
        </VaultSessionContext.Provider>,
      );
    },
  ],
];

/** The hints that the field's description points to, as a screen reader would hear them. */
function describedBy(field: HTMLElement): HTMLElement {
  const region = document.getElementById(field.getAttribute('aria-describedby') ?? '');
  expect(region).not.toBeNull();
  expect(region).toHaveAttribute('aria-live', 'polite');
  return region!;
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe.each(FIELDS)('the %s field', (_name, label, wide, show) => {
  test('Caps Lock is told while the key events say it is on, and not after', async () => {
    await show();
    const field = screen.getByLabelText(label);
    const hints = describedBy(field);
    expect(hints).toBeEmptyDOMElement();

    field.focus();
    fireEvent.keyDown(field, { key: 'a', modifierCapsLock: true });
    expect(hints).toHaveTextContent(CAPS);
    fireEvent.keyUp(field, { key: 'a' });
    expect(hints).toBeEmptyDOMElement();

    // Pressing Caps Lock itself turns the hint on; leaving the field takes it away.
    const user = userEvent.setup();
    await user.keyboard('{CapsLock}');
    expect(hints).toHaveTextContent(CAPS);
    fireEvent.blur(field);
    expect(hints).toBeEmptyDOMElement();
  });

  test.each(['ｐａｓｓ', 'ぱすわーど', 'pass wörd'])(
    'full-width or other non-ASCII text (%s) is told on master passwords, never repeated',
    async (typed) => {
      await show();
      const field = screen.getByLabelText(label);
      const hints = describedBy(field);
      const user = userEvent.setup();
      await user.type(field, 'plain');
      expect(hints).toBeEmptyDOMElement();
      await user.type(field, typed);
      if (wide) expect(hints).toHaveTextContent(WIDE);
      else expect(hints).toBeEmptyDOMElement();
      expect(hints.textContent).not.toContain(typed);
      await user.clear(field);
      expect(hints).toBeEmptyDOMElement();
    },
  );
});

describe('a new master password with full-width characters', () => {
  const QUESTION = expect.stringMatching(
    /全角文字が含まれています.*このパスワードで設定しますか？$/,
  );

  async function setUp(answer: string, password: string) {
    const { backend, asked, user } = await showLocked({}, { 'plugin:dialog|message': answer });
    await user.type(screen.getByLabelText('マスターパスワード：'), password);
    await user.type(screen.getByLabelText('マスターパスワード（確認）：'), `${password}{Enter}`);
    await flush();
    return { backend, asked, field: screen.getByLabelText('マスターパスワード：') };
  }

  async function change(answer: string, password: string) {
    const { backend, asked } = backendWith(
      { 'plugin:dialog|message': answer },
      { vault: { password: MASTER, items: [] } },
    );
    await renderUnlocked(
      backend,
      MASTER,
      <SettingsScreen isOpen onClose={() => undefined} onSaveSettings={vi.fn()} />,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'マスターパスワードを変更...' }));
    await user.type(screen.getByLabelText('現在のマスターパスワード：'), MASTER);
    await user.type(screen.getByLabelText('新しいマスターパスワード：'), password);
    await user.type(
      screen.getByLabelText('新しいマスターパスワード（確認）：'),
      `${password}{Enter}`,
    );
    await flush();
    return { backend, asked, field: screen.queryByLabelText('新しいマスターパスワード：') };
  }

  // Nothing saved on a No: set-up leaves no vault, a change leaves the old password.
  test.each([
    ['set-up', 'No', 'ｐａｓｓｗｏｒｄ', true, undefined],
    ['set-up', 'Yes', 'ｐａｓｓｗｏｒｄ', true, 'ｐａｓｓｗｏｒｄ'],
    ['set-up', 'No', 'password', false, 'password'],
    ['set-up', 'No', '金庫鍵 password', false, '金庫鍵 password'],
    ['change', 'No', 'ぱすわーどですよ', true, MASTER],
    ['change', 'Yes', 'ぱすわーどですよ', true, 'ぱすわーどですよ'],
    ['change', 'No', 'password', false, 'password'],
  ])(
    '%s: answered %s for %s → asked: %s, stored: %s',
    async (form, answer, password, asks, stored) => {
      const submit = form === 'set-up' ? setUp : change;
      const { backend, asked, field } = await submit(answer, password);
      expect(asked).toEqual(
        asks
          ? [
              {
                name: 'plugin:dialog|message',
                args: expect.objectContaining({ message: QUESTION }),
              },
            ]
          : [],
      );
      expect(backend.state.vault?.password).toBe(stored);
      if (stored !== password) {
        // Back at the form, with the text kept and the keyboard in the field to fix it.
        expect(field).toHaveFocus();
        expect(field).toHaveValue(password);
        expect(screen.queryByRole('alert')).not.toBeInTheDocument();
      }
    },
  );
});

describe('a refused password with full-width characters says why it may have been refused', () => {
  test.each([
    [
      'unlock',
      async (typed: string) => {
        const { user } = await showLocked({ vault: { password: 'pass', items: [] } });
        await user.type(screen.getByLabelText('マスターパスワード：'), `${typed}{Enter}`);
        await flush();
      },
      WRONG,
    ],
    [
      'export',
      async (typed: string) => {
        const user = await showUnlocked(<DataSection />, 'エクスポート...');
        await user.type(screen.getByLabelText('マスターパスワード：'), `${typed}{Enter}`);
      },
      'マスターパスワードが正しくありません',
    ],
    [
      'lost-vault restore',
      async (typed: string) => {
        const { user } = await showLocked({ backups: BACKUPS }, { 'plugin:dialog|message': 'Yes' });
        await user.click(await screen.findByRole('button', { name: 'バックアップから復元' }));
        await user.type(screen.getByLabelText('バックアップのマスターパスワード：'), typed);
        await user.click(await screen.findByRole('button', { name: /のバックアップを復元$/ }));
        await flush();
      },
      'バックアップファイルの読み込みに失敗しました',
    ],
  ])('%s', async (_name, refuse, message) => {
    for (const [typed, hinted] of [
      ['ｐａｓｓ', true],
      ['pass!', false],
    ] as const) {
      cleanup();
      await refuse(typed);
      const alert = await screen.findByRole('alert');
      expect(alert).toHaveTextContent(message);
      expect(alert.textContent?.includes(WIDE)).toBe(hinted);
      expect(alert.textContent).not.toContain(typed);
    }
  });
});
