import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import { formatEntryTime } from '../entryDisplay';
import { deferred, flush, installFakeBackend, installFakeClipboard } from '../test/fakeBackend';
import type { PasswordItem, PasswordRule } from '../types';
import { renderUnlocked } from '../vault/unlockedSession';
import { VaultSessionContext, type VaultSession } from '../vault/vaultSessionContext';
import { EntryEditor, type EntryEditorProps } from './EntryEditor';
import { shownSecretClass } from './formStyles';
import { NoticeDialog, type NoticeType } from './NoticeDialog';

// The real estimator takes seconds to load in the test DOM, and the generator's tests generate
// often; its own tests are in health/strength.test.ts. This one: long is strong, and a password
// holding the account is weak.
vi.mock('../health/strength', () => ({
  userInputsOf: (title: string, account: string) => [title, account],
  estimate: (password: string, inputs: string[]) =>
    inputs.some((input) => input !== '' && password.includes(input))
      ? {
          score: 1,
          feedback: { warning: 'タイトルやアカウント名を含めないでください。', suggestions: [] },
        }
      : { score: password.length >= 16 ? 4 : 2, feedback: { suggestions: [] } },
}));

const STORED: PasswordItem = { id: '42', title: 'GitHub', account: 'octo', password: 's3cret' };

const fields = () => ({
  title: screen.getByLabelText('タイトル / サービス名：'),
  account: screen.getByLabelText('アカウント / メール / 電話番号：'),
  password: screen.getByLabelText('パスワード：'),
});
const values = () => Object.values(fields()).map((field) => (field as HTMLInputElement).value);
/**
 * How a field stands towards the input method and the eye: every secret is a password input, so
 * that the input method keeps out of it, and one shown in clear has the dots taken away.
 */
const look = (field: HTMLElement) =>
  (field as HTMLInputElement).type !== 'password'
    ? 'text'
    : field.classList.contains(shownSecretClass)
      ? 'secret, shown'
      : 'secret, masked';
const WIDE_HINT = '全角文字が含まれています。入力モードを確認してください';
const saveButton = () => screen.getByRole('button', { name: /保存する|保存中\.\.\./ });

/** The editor over a session that holds `passwords` and nothing else it would use. */
function renderEditor(props: Partial<EntryEditorProps> = {}, passwords: PasswordItem[] = []) {
  const onSave = vi.fn<EntryEditorProps['onSave']>(() => Promise.resolve());
  const onClose = vi.fn();
  const all: EntryEditorProps = { isOpen: true, editingItem: null, onClose, onSave, ...props };
  const session = { passwords } as VaultSession;
  const inSession = (next: Partial<EntryEditorProps>) => (
    <VaultSessionContext.Provider value={session}>
      <EntryEditor {...all} {...next} />
    </VaultSessionContext.Provider>
  );
  const view = render(inSession({}));
  const rerender = (next: Partial<EntryEditorProps>) => view.rerender(inSession(next));
  return { onSave: all.onSave as typeof onSave, onClose, rerender, user: userEvent.setup() };
}

async function fill(user: ReturnType<typeof userEvent.setup>, texts: string[]) {
  const inputs = Object.values(fields());
  for (const [i, text] of texts.entries()) {
    await user.clear(inputs[i]);
    if (text !== '') await user.type(inputs[i], text);
  }
}

describe('opening', () => {
  test('each opening starts from the stored entry or from empty fields', async () => {
    const { rerender, user } = renderEditor({ editingItem: STORED });
    expect(screen.getByRole('heading', { name: 'パスワード項目を編集' })).toBeInTheDocument();
    expect(values()).toEqual(['GitHub', 'octo', 's3cret']);
    expect(look(fields().password)).toBe('secret, shown');

    await user.type(fields().title, ' (typed, then cancelled)');
    rerender({ editingItem: STORED, isOpen: false });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    rerender({ editingItem: STORED, isOpen: true });
    expect(values()).toEqual(['GitHub', 'octo', 's3cret']);

    rerender({ editingItem: null, isOpen: true });
    expect(screen.getByRole('heading', { name: '新しいパスワードを追加' })).toBeInTheDocument();
    expect(values()).toEqual(['', '', '']);
  });

  test('neither Escape nor a click on the backdrop closes it; "キャンセル" does', async () => {
    const { onClose, user } = renderEditor();
    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'キャンセル' }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe('saving', () => {
  test.each([
    ['the title', ['', 'octo', 'pw']],
    ['the account', ['GitHub', '', 'pw']],
    ['the password', ['GitHub', 'octo', '']],
  ])('without %s the form is refused by the required-field check', async (_case, texts) => {
    const { onSave, user } = renderEditor();
    await fill(user, texts);
    await user.click(saveButton());
    await user.type(fields().title, '{Enter}');
    expect(onSave).not.toHaveBeenCalled();
    expect(
      Object.values(fields()).filter((field) => !(field as HTMLInputElement).validity.valid),
    ).toHaveLength(1);
  });

  test('a new entry goes out untrimmed and without an id; then the editor closes', async () => {
    const { onSave, onClose, user } = renderEditor();
    await fill(user, ['   ', ' octo ', 'pw ']);
    await user.type(fields().password, '{Enter}');
    await flush();
    expect(onSave).toHaveBeenCalledExactlyOnceWith({
      title: '   ',
      account: ' octo ',
      password: 'pw ',
    });
    expect(onClose).toHaveBeenCalledOnce();
  });

  test('an edited entry keeps its id and any other field it carries', async () => {
    const later = { label: 'PIN', value: '1234', secret: true, hint: 'from another version' };
    const stored = { ...STORED, note: 'from another version', fields: [later] };
    const { onSave, user } = renderEditor({ editingItem: stored });
    await fill(user, ['GitLab']);
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith({ ...stored, title: 'GitLab' });
  });

  test('while a save runs: "保存中...", disabled, and no second save by click or Enter', async () => {
    const gate = deferred();
    const { onSave, onClose, user } = renderEditor({ editingItem: STORED });
    onSave.mockReturnValueOnce(gate.promise);
    await user.click(saveButton());
    expect(saveButton()).toHaveTextContent('保存中...');
    expect(saveButton()).toBeDisabled();
    await user.click(saveButton());
    await user.type(fields().title, '{Enter}');
    expect(onSave).toHaveBeenCalledOnce();
    expect(onClose).not.toHaveBeenCalled();

    gate.resolve();
    await flush();
    expect(onClose).toHaveBeenCalledOnce();
  });

  test.each([
    [
      'its message',
      new Error('保管庫の保存に失敗しました: disk full'),
      '保管庫の保存に失敗しました: disk full',
    ],
    ['the fallback for a failure without one', undefined, '保存に失敗しました'],
  ])(
    'a failed save shows %s in a red notice and keeps the texts',
    async (_case, failure, shown) => {
      const { onSave, onClose, user } = renderEditor();
      onSave.mockRejectedValueOnce(failure);
      await fill(user, ['Mail', 'me', 'pw']);
      await user.click(saveButton());
      await flush();

      const notice = screen.getByRole('dialog', { name: '操作に失敗しました' });
      expect(notice).toHaveTextContent(shown);
      expect(onClose).not.toHaveBeenCalled();
      expect(saveButton()).toHaveTextContent('保存する');

      await user.click(within(notice).getByRole('button', { name: 'OK' }));
      expect(screen.queryByRole('dialog', { name: '操作に失敗しました' })).not.toBeInTheDocument();
      expect(values()).toEqual(['Mail', 'me', 'pw']);
      await user.click(saveButton());
      await flush();
      expect(onSave).toHaveBeenCalledTimes(2);
      expect(onClose).toHaveBeenCalledOnce();
    },
  );
});

describe('the password’s strength', () => {
  test('none at opening; once typed or generated, in words with the first remark', async () => {
    const { user } = renderEditor({ editingItem: { ...STORED, password: 'sakura' } });
    const strength = () => screen.queryByText(/^強度：/);
    await flush();
    expect(strength()).not.toBeInTheDocument();

    await user.clear(fields().password);
    await user.type(fields().password, 'octo2024');
    // The account is no secret: a password made of it is weak, and says why.
    expect(await screen.findByText(/^強度：/)).toHaveTextContent(
      '強度：弱いタイトルやアカウント名を含めないでください。',
    );

    await user.click(screen.getByRole('button', { name: '🎲 強力なパスワードを生成' }));
    await waitFor(() => expect(strength()).toHaveTextContent(/^強度：とても強い$/));

    await user.clear(fields().password);
    await flush();
    expect(strength()).not.toBeInTheDocument();
  });
});

describe('URL, memo and extra fields', () => {
  const rowLabels = () =>
    screen.getAllByLabelText('項目名：').map((field) => (field as HTMLInputElement).value);
  const valueFields = () => screen.getAllByLabelText('値：') as HTMLInputElement[];

  test('a new entry goes out with them; a row left empty is dropped', async () => {
    const { onSave, user } = renderEditor();
    await fill(user, ['Bank', 'taro', 'pw']);
    await user.type(screen.getByLabelText('URL：'), 'bank.example.jp/login');
    await user.type(screen.getByLabelText('メモ：'), '一行目{Enter}二行目');
    for (let i = 0; i < 3; i += 1) {
      await user.click(screen.getByRole('button', { name: '＋ 項目を追加' }));
    }
    const labels = screen.getAllByLabelText('項目名：');
    await user.type(labels[0], '取引暗証番号');
    await user.type(valueFields()[0], '1234');
    await user.type(labels[1], '第二暗証番号');
    await user.type(valueFields()[1], '5678');
    // Secret unless the user says otherwise, and masked as a password field.
    expect(screen.getAllByRole('checkbox', { name: '秘密の項目として扱う' })).toHaveLength(3);
    for (const box of screen.getAllByRole('checkbox', { name: '秘密の項目として扱う' })) {
      expect(box).toBeChecked();
    }
    expect(valueFields().map((field) => field.type)).toEqual(['password', 'password', 'password']);
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledExactlyOnceWith({
      title: 'Bank',
      account: 'taro',
      password: 'pw',
      // As typed: an address without its scheme is kept, not refused.
      url: 'bank.example.jp/login',
      notes: '一行目\n二行目',
      fields: [
        { label: '取引暗証番号', value: '1234', secret: true },
        { label: '第二暗証番号', value: '5678', secret: true },
      ],
    });
  });

  test('a memo alone (a secure note) needs no account or password; without one both are needed', async () => {
    const { onSave, user } = renderEditor();
    await fill(user, ['Wi-Fi', '', '']);
    await user.click(saveButton());
    expect(onSave).not.toHaveBeenCalled();
    expect(fields().account).toBeInvalid();
    await user.type(screen.getByLabelText('メモ：'), 'SSID: home');
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledExactlyOnceWith({
      title: 'Wi-Fi',
      account: '',
      password: '',
      notes: 'SSID: home',
    });
  });

  test('a secret value has its own reveal; a field that is not secret shows in clear', async () => {
    const { user } = renderEditor();
    await user.click(screen.getByRole('button', { name: '＋ 項目を追加' }));
    await user.type(screen.getByLabelText('項目名：'), 'PIN');
    expect(look(valueFields()[0])).toBe('secret, masked');
    await user.click(screen.getByRole('button', { name: 'PINを表示' }));
    expect(look(valueFields()[0])).toBe('secret, shown');
    await user.click(screen.getByRole('button', { name: 'PINを隠す' }));
    expect(look(valueFields()[0])).toBe('secret, masked');
    await user.click(screen.getByRole('checkbox', { name: '秘密の項目として扱う' }));
    expect(look(valueFields()[0])).toBe('text');
    expect(screen.queryByRole('button', { name: /^PINを(表示|隠す)$/ })).not.toBeInTheDocument();
  });

  test('the full-width hint is under every secret it holds, never under a plain field', async () => {
    const { user } = renderEditor();
    await user.click(screen.getByRole('button', { name: '＋ 項目を追加' }));
    await user.click(screen.getByRole('button', { name: '＋ 項目を追加' }));
    await user.click(screen.getAllByRole('checkbox', { name: '秘密の項目として扱う' })[1]);
    const hintOf = (field: HTMLElement) =>
      document.getElementById(field.getAttribute('aria-describedby') ?? '')?.textContent ?? '';
    // Pasted, as typing no longer reaches the input method there.
    for (const field of [fields().password, valueFields()[0], valueFields()[1]]) {
      await user.click(field);
      await user.paste('ｐａｓｓ５');
    }
    expect(hintOf(fields().password)).toContain(WIDE_HINT);
    expect(hintOf(valueFields()[0])).toContain(WIDE_HINT);
    expect(valueFields()[1]).not.toHaveAttribute('aria-describedby');
    expect(screen.getAllByText(WIDE_HINT)).toHaveLength(2);
  });

  test('an added row takes the focus where typing goes on: its name, or a template’s first value', async () => {
    const { user } = renderEditor();
    screen.getByRole('button', { name: '＋ 項目を追加' }).focus();
    await user.keyboard('{Enter}');
    expect(screen.getByLabelText('項目名：')).toHaveFocus();
    await user.keyboard('取引暗証番号');
    expect(rowLabels()).toEqual(['取引暗証番号']);
    await user.click(screen.getByRole('button', { name: '携帯電話会社' }));
    expect(valueFields()[1]).toHaveFocus();
  });

  test('templates, offered when adding only, name empty secret fields once', async () => {
    const { rerender, user } = renderEditor();
    await user.click(screen.getByRole('button', { name: '銀行・証券' }));
    await user.click(screen.getByRole('button', { name: 'マイナンバーカード' }));
    await user.click(screen.getByRole('button', { name: 'マイナンバーカード' }));
    await user.click(screen.getByRole('button', { name: '携帯電話会社' }));
    expect(rowLabels()).toEqual([
      '取引暗証番号',
      '利用者証明用電子証明書の暗証番号',
      '署名用電子証明書の暗証番号',
      '券面事項入力補助の暗証番号',
      '住民基本台帳の暗証番号',
      'ネットワーク暗証番号',
    ]);
    expect(valueFields().every((field) => field.value === '' && field.type === 'password')).toBe(
      true,
    );
    rerender({ editingItem: STORED });
    expect(screen.queryByRole('button', { name: '銀行・証券' })).not.toBeInTheDocument();
  });

  test('editing: a removed field and an emptied URL and memo are left out, the rest kept', async () => {
    const stored: PasswordItem = {
      ...STORED,
      url: 'https://github.com',
      notes: 'recovery codes in the safe',
      fields: [
        { label: 'PIN', value: '0000', secret: true },
        { label: '支店', value: '本店', secret: false },
      ],
      createdAt: '1700000000000',
      updatedAt: '1700000000001',
    };
    const { onSave, user } = renderEditor({ editingItem: stored });
    expect(screen.getByLabelText('URL：')).toHaveValue('https://github.com');
    expect(screen.getByLabelText('メモ：')).toHaveValue('recovery codes in the safe');
    expect(rowLabels()).toEqual(['PIN', '支店']);
    expect(valueFields().map((field) => field.type)).toEqual(['password', 'text']);

    await user.click(screen.getByRole('button', { name: 'PINを削除' }));
    // The focus stays in the section rather than falling back to the page.
    expect(screen.getByRole('button', { name: '＋ 項目を追加' })).toHaveFocus();
    await user.clear(screen.getByLabelText('URL：'));
    await user.clear(screen.getByLabelText('メモ：'));
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledExactlyOnceWith({
      ...STORED,
      fields: [stored.fields![1]],
      createdAt: '1700000000000',
      updatedAt: '1700000000001',
    });
    expect(Object.keys(onSave.mock.calls[0][0])).not.toContain('url');
  });
});

test('よみがな: under the title, kept with the star through an edit, left out once emptied', async () => {
  const stored: PasswordItem = { ...STORED, title: '楽天', reading: 'らくてん', favorite: true };
  const { onSave, rerender, user } = renderEditor({ editingItem: stored });
  const reading = () => screen.getByLabelText('よみがな：');
  const boxes = screen.getAllByRole('textbox');
  expect(boxes.indexOf(reading())).toBe(boxes.indexOf(fields().title) + 1);
  expect(reading()).toHaveValue('らくてん');
  expect(reading()).toHaveAccessibleDescription(/名前順の並べ替えにだけ使います/);

  await fill(user, ['楽天市場']);
  await user.click(saveButton());
  expect(onSave).toHaveBeenLastCalledWith({ ...stored, title: '楽天市場' });

  await user.clear(reading());
  await user.click(saveButton());
  const { reading: _reading, ...withoutReading } = stored;
  void _reading;
  expect(onSave).toHaveBeenLastCalledWith({ ...withoutReading, title: '楽天市場' });
  expect(Object.keys(onSave.mock.lastCall![0])).not.toContain('reading');

  rerender({ editingItem: null });
  await fill(user, ['三井住友', 'taro', 'pw']);
  await user.type(reading(), 'ミツイスミトモ');
  await user.click(saveButton());
  // As typed, in katakana: sorting and search take either script.
  expect(onSave).toHaveBeenLastCalledWith({
    title: '三井住友',
    account: 'taro',
    password: 'pw',
    reading: 'ミツイスミトモ',
  });
});

describe('タグ', () => {
  const tagField = () => screen.getByLabelText('タグ：');
  const removal = /^タグ「(.*)」を外す$/;
  const chips = () =>
    screen
      .queryAllByRole('button', { name: removal })
      .map((button) => removal.exec(button.getAttribute('aria-label')!)![1]);

  test('Enter and commas add a tag once; an IME Enter does not; × and Backspace take one off', async () => {
    const stored: PasswordItem = { ...STORED, tags: ['銀行'] };
    const { onSave, user } = renderEditor({ editingItem: stored });
    expect(chips()).toEqual(['銀行']);

    await user.type(tagField(), ' 通販 {Enter}');
    await user.type(tagField(), '行政、仕事,');
    await user.type(tagField(), '銀行{Enter}');
    expect(chips()).toEqual(['銀行', '通販', '行政', '仕事']);
    expect(tagField()).toHaveValue('');

    // Japanese input confirms the kanji of the kana typed with Enter.
    await user.type(tagField(), 'ぎょうせい');
    for (const init of [{ isComposing: true }, { keyCode: 229 }])
      fireEvent.keyDown(tagField(), { key: 'Enter', ...init });
    expect(chips()).toEqual(['銀行', '通販', '行政', '仕事']);
    expect(tagField()).toHaveValue('ぎょうせい');

    await user.clear(tagField());
    await user.click(screen.getByRole('button', { name: 'タグ「通販」を外す' }));
    expect(tagField()).toHaveFocus();
    await user.keyboard('{Backspace}');
    expect(chips()).toEqual(['銀行', '行政']);
    expect(onSave).not.toHaveBeenCalled();

    // With nothing typed, Enter saves, as in any other field.
    await user.keyboard('{Enter}');
    expect(onSave).toHaveBeenLastCalledWith({ ...stored, tags: ['銀行', '行政'] });
    await user.keyboard('{Backspace}{Backspace}{Backspace}');
    await user.click(saveButton());
    expect(onSave).toHaveBeenLastCalledWith(STORED);
    expect(Object.keys(onSave.mock.lastCall![0])).not.toContain('tags');
  });

  test('the vault’s other tags are offered; a tag left typed is saved with the rest', async () => {
    const stored: PasswordItem = { ...STORED, tags: ['銀行'] };
    const vault: PasswordItem[] = [
      stored,
      { ...STORED, id: '1', tags: ['ゆうびん', 'SNS', '銀行'] },
      { ...STORED, id: '2', tags: ['カメラ', 'ゆうびん', 'かいしゃ'] },
      { ...STORED, id: '3' },
    ];
    const { onSave, user } = renderEditor({ editingItem: stored }, vault);
    const offered = () =>
      [
        ...document.getElementById(tagField().getAttribute('list')!)!.querySelectorAll('option'),
      ].map((option) => option.value);
    // In the order of the Japanese dictionary, where カメラ comes before ゆうびん.
    expect(offered()).toEqual(['SNS', 'かいしゃ', 'カメラ', 'ゆうびん']);
    await user.type(tagField(), 'SNS{Enter}');
    expect(offered()).toEqual(['かいしゃ', 'カメラ', 'ゆうびん']);

    await user.type(tagField(), ' 仕事 ');
    await user.click(saveButton());
    expect(onSave).toHaveBeenLastCalledWith({ ...stored, tags: ['銀行', 'SNS', '仕事'] });
  });
});

test('the generator fills 16 characters of the alphabet and touches nothing else', async () => {
  const { onSave, user } = renderEditor();
  await fill(user, ['Mail', 'me', 'short']);
  const generated = new Set<string>();
  for (let i = 0; i < 5; i += 1) {
    await user.click(screen.getByRole('button', { name: '🎲 強力なパスワードを生成' }));
    const [title, account, password] = values();
    expect([title, account]).toEqual(['Mail', 'me']);
    expect(password).toMatch(/^[a-zA-Z0-9!@#$%^&*()_+]{16}$/);
    generated.add(password);
  }
  expect(generated.size).toBe(5);
  expect(onSave).not.toHaveBeenCalled();
});

test('the generator’s options: length, character sets, look-alikes left out', async () => {
  const { onSave, user } = renderEditor();
  const generate = async () => {
    await user.click(screen.getByRole('button', { name: '🎲 強力なパスワードを生成' }));
    return values()[2];
  };
  const length = screen.getByLabelText('長さ：');
  const set = (name: string) => screen.getByRole('checkbox', { name: new RegExp(`^${name}`) });
  // Folded away at first, with the defaults: 16 characters of the whole alphabet.
  expect(screen.getByText('詳細').closest('details')).not.toHaveAttribute('open');
  expect(length).toHaveValue(16);
  for (const name of ['大文字', '小文字', '数字', '記号']) expect(set(name)).toBeChecked();
  expect(set('紛らわしい文字を除く')).not.toBeChecked();

  await user.click(screen.getByText('詳細'));
  await user.clear(length);
  await user.type(length, '64{Enter}');
  await user.click(set('大文字'));
  await user.click(set('記号'));
  await user.click(set('紛らわしい文字を除く'));
  for (let i = 0; i < 3; i += 1) expect(await generate()).toMatch(/^[a-km-z2-9]{64}$/);

  // Digits alone; the last set cannot be taken away.
  await user.click(set('小文字'));
  expect(set('数字')).toBeDisabled();
  expect(await generate()).toMatch(/^[2-9]{64}$/);

  // Out-of-range lengths are brought into 4..128 once the field is left.
  for (const [typed, kept] of [
    ['3', 4],
    ['129', 128],
    ['', 16],
  ] as const) {
    await user.clear(length);
    if (typed !== '') await user.type(length, typed);
    await user.tab();
    expect(length).toHaveValue(kept);
    expect(await generate()).toHaveLength(kept);
  }
  expect(onSave).not.toHaveBeenCalled();
});

describe('the generator’s rule, kept with the entry', () => {
  const generateButton = () => screen.getByRole('button', { name: '🎲 強力なパスワードを生成' });
  const ruleChoice = () => screen.getByLabelText('ルール：');
  const lengthField = () => screen.getByLabelText('長さ：');
  const details = () => screen.getByText('詳細').closest('details');
  const set = (name: string) => screen.getByRole('checkbox', { name: new RegExp(`^${name}`) });
  const PIN: PasswordRule = {
    preset: 'digits',
    length: 4,
    sets: ['digits'],
    symbols: '!@#$%^&*()_+',
    excludeAmbiguous: false,
  };
  const SECURITIES: PasswordRule = {
    preset: 'alphanumeric',
    length: 10,
    sets: ['lower', 'upper', 'digits'],
    symbols: '-_',
    excludeAmbiguous: false,
  };

  test('数字のみ（暗証番号） makes 4 digits, and the rule goes out with the new entry', async () => {
    const { onSave, user } = renderEditor();
    await fill(user, ['みずほ銀行', '1234567', '']);
    await user.click(screen.getByText('詳細'));
    await user.selectOptions(ruleChoice(), '数字のみ（暗証番号）');
    expect(lengthField()).toHaveValue(4);
    for (const name of ['大文字', '小文字', '記号']) expect(set(name)).not.toBeChecked();
    for (let i = 0; i < 3; i += 1) {
      await user.click(generateButton());
      expect(values()[2]).toMatch(/^[0-9]{4}$/);
    }
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledExactlyOnceWith({
      title: 'みずほ銀行',
      account: '1234567',
      password: values()[2],
      passwordRule: PIN,
    });
  });

  test('typed symbols: only ASCII symbols count, each once; an empty list leaves symbols out', async () => {
    const { onSave, user } = renderEditor();
    await fill(user, ['Webメール', 'taro', 'x']);
    await user.click(screen.getByText('詳細'));
    const symbols = screen.getByLabelText('使える記号：');
    expect(symbols).toHaveValue('!@#$%^&*()_+');
    await user.clear(symbols);
    // Today's twelve are what 標準 means: a list of one's own is 記号を指定.
    await user.type(symbols, '-a-！ _.');
    expect(ruleChoice()).toHaveValue('symbols');
    for (let i = 0; i < 5; i += 1) {
      await user.click(generateButton());
      const password = values()[2];
      expect(password).toMatch(/^[a-zA-Z0-9._-]{16}$/);
      for (const kind of [/[a-z]/, /[A-Z]/, /[0-9]/, /[._-]/]) expect(password).toMatch(kind);
    }
    expect(symbols).toHaveValue('-_.');

    await user.clear(symbols);
    expect(screen.getByText('使える記号がないため、記号は使いません。')).toBeInTheDocument();
    await user.click(generateButton());
    expect(values()[2]).toMatch(/^[a-zA-Z0-9]{16}$/);
    await user.click(saveButton());
    expect(onSave.mock.lastCall![0]).toMatchObject({
      passwordRule: {
        preset: 'symbols',
        sets: ['lower', 'upper', 'digits', 'symbols'],
        symbols: '',
      },
    });
  });

  test('an entry with a rule opens with it, 詳細 open; saved as opened, it keeps it', async () => {
    const stored = { ...STORED, passwordRule: SECURITIES };
    const { onSave, rerender, user } = renderEditor({ editingItem: stored });
    expect(details()).toHaveAttribute('open');
    expect(ruleChoice()).toHaveValue('alphanumeric');
    expect(lengthField()).toHaveValue(10);
    expect(set('記号')).not.toBeChecked();
    await user.click(saveButton());
    expect(onSave).toHaveBeenLastCalledWith(stored);

    await user.click(generateButton());
    expect(values()[2]).toMatch(/^[a-zA-Z0-9]{10}$/);
    await user.click(saveButton());
    expect(onSave).toHaveBeenLastCalledWith({ ...stored, password: values()[2] });

    // 標準 is no rule at all: the entry loses its own.
    rerender({ editingItem: { ...stored }, isOpen: true });
    await user.selectOptions(ruleChoice(), '標準');
    expect(lengthField()).toHaveValue(16);
    await user.click(saveButton());
    expect(onSave).toHaveBeenLastCalledWith(STORED);
  });

  test.each([
    ['a rule another version wrote', { ...SECURITIES, preset: 'kana', length: 'ten' }],
    ['no rule', undefined],
  ])(
    'with %s the entry opens on the last options used, and keeps what it had',
    async (_name, rule) => {
      const stored = { ...STORED, passwordRule: rule as PasswordRule | undefined };
      if (rule === undefined) delete stored.passwordRule;
      const { onSave, rerender, user } = renderEditor();
      // The options last used in a new entry, not those of an entry only looked at.
      await user.selectOptions(ruleChoice(), '数字のみ（暗証番号）');
      rerender({ isOpen: false });
      rerender({ editingItem: { ...STORED, passwordRule: SECURITIES }, isOpen: true });
      rerender({ isOpen: false });
      rerender({ editingItem: stored, isOpen: true });
      expect(details()).not.toHaveAttribute('open');
      expect(ruleChoice()).toHaveValue('digits');
      expect(lengthField()).toHaveValue(4);
      await user.click(saveButton());
      expect(onSave).toHaveBeenLastCalledWith(stored);
      // Used, the options become the entry's rule.
      await user.click(generateButton());
      await user.click(saveButton());
      expect(onSave).toHaveBeenLastCalledWith({
        ...stored,
        password: values()[2],
        passwordRule: PIN,
      });
    },
  );
});

describe('earlier passwords', () => {
  const T1 = String(Date.UTC(2026, 0, 5, 9, 0));
  const T2 = String(Date.UTC(2026, 5, 20, 18, 30));
  const WITH_HISTORY: PasswordItem = {
    ...STORED,
    password: 'now',
    history: [
      { changedAt: T2, account: 'octo', password: 'before', url: '', fields: [] },
      { changedAt: T1, account: 'old-octo', password: 'first', url: '', fields: [] },
    ],
  };

  /** The editor over a real session holding the entry; `answers` are the Yes/No box's, in turn. */
  async function renderWithSession(answers: string[] = []) {
    const backend = installFakeBackend({
      vault: { password: 'm', items: [WITH_HISTORY] },
      shell: async (name) => (name === 'plugin:dialog|message' ? answers.shift() : null),
    });
    const onSave = vi.fn<EntryEditorProps['onSave']>(() => Promise.resolve());
    const session = await renderUnlocked(
      backend,
      'm',
      <EntryEditor isOpen editingItem={WITH_HISTORY} onClose={() => {}} onSave={onSave} />,
    );
    const user = userEvent.setup();
    const clipboard = installFakeClipboard();
    await user.click(screen.getByText('以前のパスワード（2件）'));
    const versions = () => within(screen.getByRole('list')).getAllByRole('listitem');
    return { backend, session, onSave, user, clipboard, versions };
  }

  test('newest first, masked until shown; one is copied the secret way or put into the draft', async () => {
    const { session, onSave, user, clipboard, versions } = await renderWithSession();
    const [newer, older] = versions();
    expect(newer).toHaveAccessibleName(`${formatEntryTime(T2)} まで`);
    expect(older).toHaveAccessibleName(`${formatEntryTime(T1)} まで`);
    // The account only where it was another.
    expect(newer).not.toHaveTextContent('アカウント');
    expect(older).toHaveTextContent('アカウント：old-octo');
    expect(screen.getByRole('dialog')).not.toHaveTextContent(/before|first/);

    await user.click(within(older).getByRole('button', { name: /を表示$/ }));
    expect(older).toHaveTextContent('first');
    expect(newer).not.toHaveTextContent('before');

    await user.click(within(newer).getByRole('button', { name: /をコピー$/ }));
    await flush();
    expect(clipboard.text).toBe('before');
    expect(session.current.clipboardClearsAt).not.toBeNull();
    expect(newer).toHaveTextContent('コピー済み');

    await user.click(within(older).getByRole('button', { name: 'このパスワードに戻す' }));
    expect(fields().password).toHaveValue('first');
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith({ ...WITH_HISTORY, password: 'first' });
  });

  test('the copy key copies a shown secret’s selection the secret way; a masked one copies nothing', async () => {
    const { session, user, clipboard } = await renderWithSession();
    // The engine copies nothing out of a password input, which these fields are.
    const password = fields().password as HTMLInputElement;
    await user.click(password);
    password.setSelectionRange(0, 2);
    await user.keyboard('{Control>}c{/Control}');
    await flush();
    expect(clipboard.text).toBe('no');
    expect(session.current.clipboardClearsAt).not.toBeNull();

    await user.click(screen.getByRole('button', { name: '＋ 項目を追加' }));
    const value = screen.getByLabelText('値：') as HTMLInputElement;
    await user.type(value, '1234');
    value.setSelectionRange(0, 4);
    await user.keyboard('{Control>}c{/Control}');
    await flush();
    expect(clipboard.text).toBe('no');
    await user.click(screen.getByRole('button', { name: '項目1を表示' }));
    await user.click(value);
    value.setSelectionRange(0, 4);
    await user.keyboard('{Control>}c{/Control}');
    await flush();
    expect(clipboard.text).toBe('1234');
  });

  test('deleting the history asks first, saves the entry without it and keeps the draft', async () => {
    const { backend, session, onSave, user } = await renderWithSession(['No', 'Yes']);
    await user.clear(fields().title);
    await user.type(fields().title, 'GitHub (work)');

    await user.click(screen.getByRole('button', { name: '履歴を削除' }));
    await flush();
    expect(backend.callsOf('save_passwords')).toEqual([]);
    expect(screen.getByRole('list')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '履歴を削除' }));
    await flush();
    expect(backend.callsOf('save_passwords')).toHaveLength(1);
    const { history: _dropped, ...withoutHistory } = WITH_HISTORY;
    void _dropped;
    expect(session.current.passwords).toEqual([withoutHistory]);
    expect(screen.queryByText(/以前のパスワード/)).not.toBeInTheDocument();
    expect(fields().title).toHaveValue('GitHub (work)');

    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith({ ...withoutHistory, title: 'GitHub (work)' });
  });
});

describe('NoticeDialog', () => {
  test.each<[NoticeType | undefined, string]>([
    [undefined, '操作に失敗しました'],
    ['error', '操作に失敗しました'],
    ['warning', 'お知らせ'],
    ['success', '成功'],
    ['info', '情報'],
  ])('kind %s is headed "%s" unless given a title', (type, heading) => {
    const { rerender } = render(<NoticeDialog isOpen type={type} message="m" onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: heading })).toBeInTheDocument();
    rerender(<NoticeDialog isOpen type={type} title="" message="m" onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: heading })).toBeInTheDocument();
    rerender(<NoticeDialog isOpen type={type} title="独自" message="m" onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: '独自' })).toBeInTheDocument();
  });

  test('the cross and "OK" close it; Escape does not; closed it draws nothing', async () => {
    const onClose = vi.fn();
    const { rerender } = render(<NoticeDialog isOpen message="m" onClose={onClose} />);
    const user = userEvent.setup();
    await user.keyboard('{Escape}');
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: '閉じる' }));
    await user.click(screen.getByRole('button', { name: 'OK' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    rerender(<NoticeDialog isOpen={false} message="m" onClose={onClose} />);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});

describe('characters that do not show', () => {
  test('are named under the field that holds them; the entry is saved as it was typed', async () => {
    const spoofed = {
      ...STORED,
      title: '\u202Emoc.knab-ekaf',
      account: 'oc\u200Bto',
      url: 'https://example.com/\u2066',
    };
    const { onSave, user } = renderEditor({ editingItem: spoofed });
    const hint = (field: HTMLElement) =>
      document.getElementById(field.getAttribute('aria-describedby') ?? '');
    expect(hint(fields().title)).toHaveTextContent(
      '見えない文字が含まれています：⟨U+202E⟩moc.knab-ekaf',
    );
    expect(hint(fields().account)).toHaveTextContent('⟨U+200B⟩');
    expect(hint(screen.getByLabelText('URL：'))).toHaveTextContent('https://example.com/⟨U+2066⟩');
    // The password holds none: three hints, no more.
    expect(screen.getAllByText(/^見えない文字が含まれています：/)).toHaveLength(3);
    await user.click(saveButton());
    expect(onSave).toHaveBeenCalledWith(spoofed);
  });
});
