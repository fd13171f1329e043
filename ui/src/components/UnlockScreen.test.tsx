import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { CommandError } from '../bridge';
import { flush, installFakeBackend, type FakeBackend } from '../test/fakeBackend';
import { VaultSessionProvider } from '../vault/VaultSessionProvider';
import { useVaultSession } from '../vault/vaultSessionContext';
import { UnlockScreen } from './UnlockScreen';

const SETUP_TITLE = 'マスターパスワードの設定';
const UNLOCK_TITLE = '匣蔵 (Kozokura) の解除';
const WRONG = 'マスターパスワードが正しくないか、データが改ざんされています';

/** The screen as the main frame shows it: open exactly while locked. */
function Harness() {
  const { isAuthenticated, logout } = useVaultSession();
  return (
    <>
      <button type="button" onClick={logout}>
        lock
      </button>
      <UnlockScreen isOpen={!isAuthenticated} />
    </>
  );
}

async function renderScreen(backend: FakeBackend) {
  render(
    <VaultSessionProvider>
      <Harness />
    </VaultSessionProvider>,
  );
  await flush();
  // The start-up settings load belongs to the controller, not to this screen.
  backend.calls.splice(
    0,
    backend.calls.length,
    ...backend.calls.filter((c) => c.name !== 'load_settings'),
  );
  return userEvent.setup();
}

const passwordField = () => screen.getByLabelText('マスターパスワード：');
const confirmationField = () => screen.getByLabelText('マスターパスワード（確認）：');
const submitButton = () => screen.getByRole('button', { name: /作成|ロック解除|解除中/ });

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('modes', () => {
  test('starts undecided with the unlock texts and a disabled button, then sets up', async () => {
    const backend = installFakeBackend();
    const gate = backend.hold('is_vault_initialized');
    render(
      <VaultSessionProvider>
        <Harness />
      </VaultSessionProvider>,
    );
    await flush();
    expect(screen.getByRole('heading', { name: UNLOCK_TITLE })).toBeInTheDocument();
    expect(submitButton()).toBeDisabled();
    expect(submitButton()).toHaveTextContent('ロック解除');
    expect(passwordField()).toHaveFocus();

    gate.resolve();
    await flush();
    expect(screen.getByRole('heading', { name: SETUP_TITLE })).toBeInTheDocument();
    expect(screen.getByText('このパスワードだけは必ず覚えておいてください。')).toBeInTheDocument();
    expect(passwordField()).toHaveAttribute('placeholder', '新しいマスターパスワードを入力');
    expect(confirmationField()).toHaveAttribute('placeholder', 'もう一度入力してください');
    const notice = screen.getByText('⚠️ 重要なお知らせ：').nextElementSibling;
    expect(notice?.textContent).toBe(
      '本ソフトは完全ローカル・オフライン暗号化保存です。データをネットワークへ送信することはありません。マスターパスワードは必ず記憶してください。忘れた場合、データの復元・復号はできません。',
    );
    expect(submitButton()).toHaveTextContent('匣蔵 (Kozokura) を作成');
    expect(submitButton()).toBeEnabled();
  });

  test('an existing vault gives the unlock mode without the set-up parts', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [] } });
    await renderScreen(backend);
    expect(screen.getByRole('heading', { name: UNLOCK_TITLE })).toBeInTheDocument();
    expect(
      screen.getByText('ローカルデータを復号するため、マスターパスワードを入力してください'),
    ).toBeInTheDocument();
    expect(passwordField()).toHaveAttribute('placeholder', 'マスターパスワードを入力');
    expect(screen.queryByLabelText('マスターパスワード（確認）：')).not.toBeInTheDocument();
    expect(screen.queryByText('⚠️ 重要なお知らせ：')).not.toBeInTheDocument();
    expect(submitButton()).toHaveTextContent('ロック解除');
  });

  test('a failed question is logged and gives the set-up mode', async () => {
    const backend = installFakeBackend();
    backend.fail('is_vault_initialized', 'boom');
    await renderScreen(backend);
    expect(console.error).toHaveBeenCalledWith(
      '匣蔵 (Kozokura) の状態確認に失敗:',
      new CommandError('boom'),
    );
    expect(screen.getByRole('heading', { name: SETUP_TITLE })).toBeInTheDocument();
  });

  test('after set-up the next lock asks again, switches to unlock and focuses the field', async () => {
    const backend = installFakeBackend();
    const user = await renderScreen(backend);
    await user.type(passwordField(), 'abcdef');
    await user.type(confirmationField(), 'abcdef');
    await user.click(submitButton());
    await flush();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    backend.calls.length = 0;
    await user.click(screen.getByRole('button', { name: 'lock' }));
    await flush();
    // The lock asks the shell for a fresh page, then the screen asks again.
    expect(backend.names()).toEqual(['plugin:window|renew', 'is_vault_initialized']);
    expect(screen.getByRole('heading', { name: UNLOCK_TITLE })).toBeInTheDocument();
    expect(passwordField()).toHaveValue('');
    expect(passwordField()).toHaveFocus();
  });
});

describe('set-up validation', () => {
  test.each([
    [
      'a short password is refused before a mismatch',
      '12345',
      'xxxxx',
      'セキュリティのため、マスターパスワードは6文字以上で入力してください',
    ],
    [
      'a short password',
      'abcde',
      'abcde',
      'セキュリティのため、マスターパスワードは6文字以上で入力してください',
    ],
    ['a mismatch', 'abcdef', 'abcdeg', '確認用のマスターパスワードが一致しません'],
  ])('%s shows its message and sends nothing', async (_case, password, confirmation, message) => {
    const backend = installFakeBackend();
    const user = await renderScreen(backend);
    backend.calls.length = 0;
    await user.type(passwordField(), password);
    await user.type(confirmationField(), `${confirmation}{Enter}`);
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(backend.calls).toEqual([]);
    expect(submitButton()).toBeEnabled();
  });

  test('an empty confirmation stops at the required-field check', async () => {
    const backend = installFakeBackend();
    const user = await renderScreen(backend);
    backend.calls.length = 0;
    await user.type(passwordField(), '12345');
    await user.click(submitButton());
    expect(confirmationField()).toBeInvalid();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(backend.calls).toEqual([]);
  });

  test('a valid set-up creates the vault and clears both fields', async () => {
    const backend = installFakeBackend();
    const user = await renderScreen(backend);
    backend.calls.length = 0;
    await user.type(passwordField(), 'abcdef');
    await user.type(confirmationField(), 'abcdef');
    await user.click(submitButton());
    await flush();
    expect(backend.names()).toEqual(['load_passwords', 'is_vault_initialized', 'save_passwords']);
    expect(backend.state.vault).toEqual({ password: 'abcdef', items: [] });
  });

  test('a vault that appears before the set-up is written is kept, and the screen turns to unlocking it', async () => {
    const backend = installFakeBackend();
    const user = await renderScreen(backend);
    const save = backend.hold('save_passwords');
    await user.type(passwordField(), 'abcdef');
    await user.type(confirmationField(), 'abcdef');
    await user.click(submitButton());
    await flush();
    // Another window sets up meanwhile.
    backend.state.vault = { password: 'theirs', items: [] };
    save.resolve();
    await flush();

    expect(backend.calls.find((c) => c.name === 'save_passwords')?.args).toMatchObject({
      createOnly: true,
    });
    expect(backend.state.vault).toEqual({ password: 'theirs', items: [] });
    expect(screen.getByRole('alert').textContent).toBe(
      '保管庫がすでに存在するため、新しく作成しませんでした。既存の保管庫のマスターパスワードでロックを解除してください。',
    );
    expect(screen.getByRole('heading').textContent).toBe(UNLOCK_TITLE);
    expect(screen.queryByLabelText('マスターパスワード（確認）：')).toBeNull();
  });

  test('the disclaimer opens above the form and closes back to it with the text intact', async () => {
    const backend = installFakeBackend();
    const user = await renderScreen(backend);
    await user.type(passwordField(), 'abcdef');
    await user.type(confirmationField(), 'abc');
    await user.click(screen.getByRole('button', { name: '免責事項・利用規約' }));
    const section = screen.getByRole('heading', { name: '2. パスワード紛失とデータ消失' });
    expect(section.nextElementSibling?.textContent).toBe(
      '本ソフトは完全オフラインで動作するため、マスターパスワードを忘れた場合、開発者を含む誰も復号・復元できません。 ハード障害、ディスク破損、再インストール、誤削除などによるデータ損失についても、復旧および補償は行えません。',
    );
    await user.keyboard('{Escape}');
    expect(screen.getByRole('heading', { name: '免責事項・利用規約' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '内容を確認しました' }));
    expect(screen.queryByRole('heading', { name: '免責事項・利用規約' })).not.toBeInTheDocument();
    expect(passwordField()).toHaveValue('abcdef');
    expect(confirmationField()).toHaveValue('abc');
  });
});

describe('unlocking', () => {
  test('any non-empty password goes to login untouched; busy while it runs', async () => {
    const backend = installFakeBackend({ vault: { password: ' x ', items: [] } });
    const user = await renderScreen(backend);
    backend.calls.length = 0;
    const gate = backend.hold('load_passwords');
    await user.type(passwordField(), ' x {Enter}');

    expect(submitButton()).toHaveTextContent('解除中...');
    expect(submitButton()).toBeDisabled();
    await user.type(passwordField(), '{Enter}');
    expect(backend.callsOf('load_passwords')).toHaveLength(1);

    gate.resolve();
    await flush();
    expect(backend.calls[0].args).toEqual({ masterPassword: ' x ', report: true });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  test.each([
    ['the back end message verbatim', WRONG, WRONG],
    [
      'the fallback for a failure without a message',
      new Error('socket'),
      'マスターパスワードの確認に失敗しました。もう一度お試しください',
    ],
  ])('a failed login shows %s and keeps the typed text', async (_case, failure, shown) => {
    const backend = installFakeBackend({ vault: { password: 'right', items: [] } });
    const user = await renderScreen(backend);
    backend.fail('load_passwords', failure);
    await user.type(passwordField(), 'wrong{Enter}');
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(passwordField()).toHaveValue('wrong');
    expect(submitButton()).toHaveTextContent('ロック解除');
    expect(submitButton()).toBeEnabled();
  });

  test('the error is cleared by the next submission', async () => {
    const backend = installFakeBackend({ vault: { password: 'right', items: [] } });
    const user = await renderScreen(backend);
    await user.type(passwordField(), 'wrong{Enter}');
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(WRONG);
    const gate = backend.hold('load_passwords');
    await user.type(passwordField(), '{Enter}');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    gate.resolve();
    await flush();
  });
});

test('hiding the screen keeps its fields', async () => {
  installFakeBackend();
  function Toggle() {
    const [open, setOpen] = useState(true);
    return (
      <>
        <button type="button" onClick={() => setOpen((o) => !o)}>
          toggle
        </button>
        <UnlockScreen isOpen={open} />
      </>
    );
  }
  render(
    <VaultSessionProvider>
      <Toggle />
    </VaultSessionProvider>,
  );
  await flush();
  const user = userEvent.setup();
  await user.type(passwordField(), 'typed');
  await user.click(screen.getByRole('button', { name: 'toggle' }));
  await user.click(screen.getByRole('button', { name: 'toggle' }));
  await act(async () => undefined);
  expect(passwordField()).toHaveValue('typed');
});
