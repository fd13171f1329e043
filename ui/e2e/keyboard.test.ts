import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { ARTIFACTS_DIR, dataFolder, useDevServerPage, type RunningServer } from './harness';

/**
 * Every flow from the keyboard alone: no click anywhere, only Tab, Shift+Tab,
 * Enter, Space, typing and the shortcuts. At every stop the test checks where
 * the focus is, that it never leaves the open modal view, and that the control
 * it left looked different while it had it (a visible focus indicator).
 */

const FIRST_PASSWORD = 'keyboard 鍵 master';
const SECOND_PASSWORD = 'second 蔵 master';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));
/** Controls that looked the same with and without the focus. */
const withoutIndicator: string[] = [];

interface Focus {
  /** The control's name: aria-label, its field label, or its text (cut short). */
  label: string;
  /** The title of the modal view holding it, or null on the page itself. */
  dialog: string | null;
  /** The title of the card holding it, in the list view. */
  card: string | null;
}

/**
 * Where the focus is. Also compares the control the focus was on before with
 * how that control looked while focused, and records it when nothing differs.
 */
async function focused(): Promise<Focus> {
  const { focus, unmarked } = await page.evaluate(() => {
    type Memory = { element: Element; look: string; label: string };
    const w = window as unknown as { __keyboardTest?: Memory };
    const look = (element: Element) => {
      const style = getComputedStyle(element);
      return [
        style.outlineStyle,
        style.outlineWidth,
        style.outlineColor,
        style.boxShadow,
        style.borderColor,
      ].join('|');
    };
    const element = document.activeElement;
    let label = 'body';
    if (element && element !== document.body) {
      const field = element as HTMLInputElement;
      label = (
        element.getAttribute('aria-label') ??
        field.labels?.[0]?.textContent ??
        element.textContent ??
        ''
      )
        .trim()
        .slice(0, 40);
    }
    const dialog = element?.closest('[role="dialog"]');
    const title = dialog?.getAttribute('aria-labelledby');
    const card = element?.closest('article')?.querySelector('h2');

    let unmarked: string | null = null;
    const before = w.__keyboardTest;
    if (before && before.element !== element && before.element.isConnected) {
      if (look(before.element) === before.look) unmarked = before.label;
    }
    w.__keyboardTest =
      element && element !== document.body && (element as HTMLElement).tabIndex >= 0
        ? { element, look: look(element), label }
        : undefined;
    return {
      focus: {
        label,
        dialog: title ? (document.getElementById(title)?.textContent?.trim() ?? null) : null,
        card: card?.textContent ?? null,
      },
      unmarked,
    };
  });
  if (unmarked) withoutIndicator.push(unmarked);
  return focus;
}

const label = async () => (await focused()).label;

async function press(keys: string): Promise<void> {
  await page.keyboard.press(keys);
}

/** Tabs (forwards or back) until the focus is on a control whose label starts with `prefix`. */
async function tabTo(
  prefix: string,
  { back = false, card }: { back?: boolean; card?: string } = {},
): Promise<void> {
  for (let step = 0; step < 40; step += 1) {
    await press(back ? 'Shift+Tab' : 'Tab');
    const now = await focused();
    if (now.label.startsWith(prefix) && (card === undefined || now.card === card)) return;
  }
  throw new Error(`Tab never reached ${prefix}`);
}

/**
 * Tabs once round the open modal view, from where the focus is back to it:
 * every stop lies inside the view. Then Shift+Tab from the first control of
 * the round must reach its last. Returns the labels in order.
 */
async function tabRound(title: string): Promise<string[]> {
  const start = await focused();
  expect(start.dialog).toBe(title);
  const labels = [start.label];
  for (let step = 0; step < 40; step += 1) {
    await press('Tab');
    const now = await focused();
    expect(now.dialog, `focus on "${now.label}" after "${labels.at(-1)}"`).toBe(title);
    if (now.label === start.label) {
      await press('Shift+Tab');
      expect(await label()).toBe(labels.at(-1));
      await press('Tab');
      return labels;
    }
    labels.push(now.label);
  }
  throw new Error(`Tab never came back to "${start.label}"`);
}

/** The open modal views' titles, topmost last. */
const dialogs = () =>
  page
    .getByRole('dialog')
    .evaluateAll((found) =>
      found.map((d) => document.getElementById(d.getAttribute('aria-labelledby')!)?.textContent),
    );

const cardTitles = () => page.locator('article').getByRole('heading').allTextContents();
const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
const exitCode = () =>
  page.evaluate(() => (window as { __KUREDORA_EXIT_CODE__?: number }).__KUREDORA_EXIT_CODE__);

afterEach(() => {
  expect(withoutIndicator, 'controls without a visible focus indicator').toEqual([]);
});

describe('every flow from the keyboard alone', () => {
  test('set-up: the modal holds the focus, the disclaimer opens and returns, the vault is created', async () => {
    await page.goto(server.url);
    await expect.poll(label).toBe('マスターパスワード：');
    await expect
      .poll(() => page.getByRole('button', { name: '匣蔵 (Kozokura) を作成' }).isEnabled())
      .toBe(true);
    expect((await tabRound('マスターパスワードの設定')).slice(0, 4)).toEqual([
      'マスターパスワード：',
      'マスターパスワード（確認）：',
      '免責事項・利用規約',
      '匣蔵 (Kozokura) を作成',
    ]);

    // Locked: the shortcuts do nothing.
    for (const shortcut of ['Control+n', 'Control+f', 'Control+l']) await press(shortcut);
    expect(await dialogs()).toEqual(['マスターパスワードの設定']);
    expect(await label()).toBe('マスターパスワード：');

    await tabTo('免責事項・利用規約');
    await press('Enter');
    await expect.poll(label).toBe('内容を確認しました');
    expect(await tabRound('免責事項・利用規約')).toEqual([
      '内容を確認しました',
      '閉じる',
      expect.stringMatching(/^100% ローカル・オフライン設計/),
    ]);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, 'keyboard-disclaimer.png') });
    await press('Enter');
    await expect.poll(focused).toEqual({
      label: '免責事項・利用規約',
      dialog: 'マスターパスワードの設定',
      card: null,
    });

    await tabTo('マスターパスワード：', { back: true });
    await page.keyboard.type(FIRST_PASSWORD);
    await press('Tab');
    await page.keyboard.type(FIRST_PASSWORD);
    await press('Enter');
    await expect.poll(dialogs).toEqual([]);
  });

  test('the list from its card; Ctrl+N and the generator, and the list’s own add button', async () => {
    await tabTo('すべてのパスワード');
    await press('Enter');
    await expect.poll(focused).toEqual({ label: 'すべてのパスワード', dialog: null, card: null });

    await press('Control+n');
    await expect.poll(label).toBe('タイトル / サービス名：');
    expect(await tabRound('新しいパスワードを追加')).toEqual([
      'タイトル / サービス名：',
      'よみがな：',
      'アカウント / メール / 電話番号：',
      '🎲 強力なパスワードを生成',
      'パスワード：',
      '詳細',
      'URL：',
      'メモ：',
      'タグ：',
      '＋ 項目を追加',
      '銀行・証券',
      '携帯電話会社',
      'マイナンバーカード',
      'キャンセル',
      '保存する',
    ]);
    await page.keyboard.type('GitHub');
    await tabTo('アカウント');
    await page.keyboard.type('octo@example.com');
    await press('Tab');
    await press('Enter');
    const password = page.getByLabel('パスワード：', { exact: true });
    expect(await password.inputValue()).toMatch(/^[a-zA-Z0-9!@#$%^&*()_+]{16}$/);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, 'keyboard-editor.png') });
    await press('Tab');
    await press('Enter');
    await expect.poll(cardTitles).toEqual(['GitHub']);
    // Back on what had the focus when Ctrl+N was pressed.
    expect(await label()).toBe('すべてのパスワード');

    await tabTo('＋ 新しいパスワードを追加');
    await press('Enter');
    await expect.poll(label).toBe('タイトル / サービス名：');
    await page.keyboard.type('ＬＩＮＥ');
    await press('Tab');
    await page.keyboard.type('らいん');
    await press('Tab');
    await page.keyboard.type('taro');
    await tabTo('パスワード：');
    await page.keyboard.type('line password');
    await press('Enter');
    await expect.poll(cardTitles).toEqual(['GitHub', 'ＬＩＮＥ']);
    expect(await label()).toBe('＋ 新しいパスワードを追加');
  });

  test('search with Ctrl+F, reveal, copy the account and the password', async () => {
    await press('Control+f');
    expect(await label()).toBe('検索');
    await page.keyboard.type('TARO');
    await expect.poll(cardTitles).toEqual(['ＬＩＮＥ']);
    await press('Tab');
    await press('Control+f');
    expect(await label()).toBe('検索');
    // The text is selected, so typing replaces it.
    await page.keyboard.type('octo');
    await expect.poll(cardTitles).toEqual(['GitHub']);
    await press('Control+a');
    await press('Backspace');
    await expect.poll(cardTitles).toEqual(['GitHub', 'ＬＩＮＥ']);

    await tabTo('表示', { card: 'GitHub' });
    await press('Enter');
    await expect.poll(focused).toEqual({ label: '隠す', dialog: null, card: 'GitHub' });
    const generated = await page
      .locator('article')
      .filter({ hasText: 'GitHub' })
      .locator('.font-mono')
      .textContent();
    expect(generated).toMatch(/^[a-zA-Z0-9!@#$%^&*()_+]{16}$/);

    await press('Shift+Tab');
    await press('Enter');
    await expect.poll(label).toBe('コピー済み');
    await expect.poll(clipboard).toBe('octo@example.com');
    expect(await page.getByRole('status').filter({ hasText: 'コピー済み' }).count()).toBe(1);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, 'keyboard-list.png') });
    await press('Tab');
    await press('Tab');
    await press('Enter');
    await expect.poll(clipboard).toBe(generated);
  });

  test('edit returns to its card; delete hands the focus to the undo, not to another delete', async () => {
    await tabTo('編集', { card: 'ＬＩＮＥ' });
    await press('Enter');
    await expect.poll(label).toBe('タイトル / サービス名：');
    expect((await focused()).dialog).toBe('パスワード項目を編集');
    await tabTo('アカウント');
    await press('Control+a');
    await page.keyboard.type('taro@example.jp');
    await press('Enter');
    await expect
      .poll(() => page.locator('article').filter({ hasText: 'taro@example.jp' }).count())
      .toBe(1);
    expect(await focused()).toEqual({ label: '編集', dialog: null, card: 'ＬＩＮＥ' });

    await tabTo('削除', { back: true, card: 'GitHub' });
    await press('Enter');
    await expect.poll(cardTitles).toEqual(['ＬＩＮＥ']);
    await expect.poll(focused).toEqual({ label: '元に戻す', dialog: null, card: null });
    // Enter pressed twice by mistake deletes one entry and takes nothing back.
    await press('Enter');
    expect(await cardTitles()).toEqual(['ＬＩＮＥ']);
    expect((await focused()).label).toBe('元に戻す');
    // A deliberate Enter a moment later takes the delete back; the focus then waits in the
    // search field.
    await page.waitForTimeout(600);
    await press('Enter');
    await expect.poll(cardTitles).toEqual(['GitHub', 'ＬＩＮＥ']);
    await expect.poll(label).toBe('検索');
    await tabTo('削除', { card: 'GitHub' });
    await press('Enter');
    await expect.poll(cardTitles).toEqual(['ＬＩＮＥ']);
  });

  test('back to the menu; the add card; settings with the master-password change and the disclaimer', async () => {
    await tabTo('メインメニューへ戻る', { back: true });
    await press('Enter');
    await expect.poll(focused).toEqual({ label: '機能メニュー', dialog: null, card: null });

    await tabTo('パスワード追加');
    await press('Enter');
    await expect.poll(label).toBe('タイトル / サービス名：');
    await tabTo('キャンセル');
    await press('Enter');
    await expect.poll(label).toMatch(/^パスワード追加/);

    await tabTo('設定');
    await press('Enter');
    await expect.poll(label).toBe('保存時にローカルバックアップを自動作成');
    // Other sections may join; what matters is that the round stays inside and
    // that the last control leads back to the first.
    const round = await tabRound('アプリ設定');
    expect(round).toEqual(
      expect.arrayContaining([
        'バックアップ保存先（空欄の場合は AppData 配下）：',
        '保持するバックアップ世代数：',
        '無操作時に匣蔵 (Kozokura) を自動ロック',
        '無操作時間：',
        'パスワードコピー後にクリップボードを自動消去',
        '自動消去までの時間：',
        'キャンセル',
        'マスターパスワードを変更...',
      ]),
    );
    expect(round.slice(round.indexOf('設定を保存'), round.indexOf('設定を保存') + 3)).toEqual([
      '設定を保存',
      '免責事項',
      '閉じる',
    ]);

    // A modal view is open: the shortcuts do nothing.
    for (const shortcut of ['Control+n', 'Control+f', 'Control+l']) await press(shortcut);
    expect(await dialogs()).toEqual(['アプリ設定']);
    expect(await label()).toBe('保存時にローカルバックアップを自動作成');

    await tabTo('保持するバックアップ世代数：');
    await press('Control+a');
    await page.keyboard.type('3');
    await tabTo('無操作時間：');
    await press('ArrowDown');

    await tabTo('マスターパスワードを変更...');
    await press('Enter');
    await expect.poll(label).toBe('現在のマスターパスワード：');
    await page.keyboard.type(FIRST_PASSWORD);
    await press('Tab');
    expect(await label()).toBe('新しいマスターパスワード：');
    await page.keyboard.type(SECOND_PASSWORD);
    await press('Tab');
    await page.keyboard.type(SECOND_PASSWORD);
    await press('Enter');
    await expect
      .poll(() =>
        page.getByRole('status').filter({ hasText: 'マスターパスワードを変更しました' }).count(),
      )
      .toBe(1);
    expect(await label()).toBe('マスターパスワードを変更...');

    await tabTo('免責事項', { back: true });
    await press('Enter');
    await expect.poll(label).toBe('内容を確認しました');
    expect(await dialogs()).toEqual(['アプリ設定', '免責事項・利用規約']);
    await tabRound('免責事項・利用規約');
    await press('Enter');
    await expect.poll(label).toBe('免責事項');
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, 'keyboard-settings.png') });

    await tabTo('設定を保存', { back: true });
    await press('Enter');
    await expect.poll(dialogs).toEqual([]);
    expect(await label()).toMatch(/^設定/);
    const stored = () =>
      JSON.parse(readFileSync(path.join(dataFolder(dataHome), 'settings.json'), 'utf8'));
    await expect.poll(() => stored().backupRetentionCount).toBe(3);
    expect(stored().autoLockMinutes).toBe(15);
  });

  test('about: the copy button, and back to the header', async () => {
    await tabTo('このソフトについて', { back: true });
    await press('Enter');
    await expect.poll(label).toBe('確認');
    expect(await tabRound('匣蔵 (Kozokura)')).toEqual([
      '確認',
      '閉じる',
      'バージョン情報をすべてコピー',
    ]);
    await press('Shift+Tab');
    await press('Enter');
    await expect.poll(clipboard).toBe('ソフト名：匣蔵 (Kozokura)\nバージョン：v1.0.0');
    expect(
      await page.getByRole('status').filter({ hasText: '詳細情報をコピーしました' }).count(),
    ).toBe(1);
    await press('Tab');
    await press('Enter');
    await expect.poll(dialogs).toEqual([]);
    expect(await focused()).toEqual({ label: 'このソフトについて', dialog: null, card: null });
  });

  test('lock with Ctrl+L and with the lock button; unlock returns the focus', async () => {
    await press('Control+l');
    await expect.poll(label).toBe('マスターパスワード：');
    // The set-up mode of the first start stays until the back end has answered.
    await expect.poll(async () => (await focused()).dialog).toBe('匣蔵 (Kozokura) の解除');
    expect(await tabRound('匣蔵 (Kozokura) の解除')).toEqual([
      'マスターパスワード：',
      'ロック解除',
    ]);
    await page.keyboard.type(FIRST_PASSWORD);
    await press('Enter');
    await expect
      .poll(() => page.getByRole('alert').textContent(), { timeout: 10_000 })
      .toBe('マスターパスワードが正しくないか、データが改ざんされています');
    expect(await label()).toBe('マスターパスワード：');
    await press('Control+a');
    await page.keyboard.type(SECOND_PASSWORD);
    await press('Enter');
    await expect.poll(dialogs, { timeout: 10_000 }).toEqual([]);
    expect(await focused()).toEqual({ label: 'このソフトについて', dialog: null, card: null });

    await tabTo('解除中');
    await press('Enter');
    await expect.poll(label).toBe('マスターパスワード：');
    await page.keyboard.type(SECOND_PASSWORD);
    await press('Enter');
    await expect.poll(dialogs, { timeout: 10_000 }).toEqual([]);
    expect(await label()).toBe('解除中');
  });

  test('exit through the confirmation: No keeps the program, Yes ends it', async () => {
    await tabTo('終了');
    page.once('dialog', (dialog) => void dialog.dismiss());
    await press('Enter');
    await expect.poll(label).toBe('終了');
    expect(await exitCode()).toBeUndefined();

    page.once('dialog', (dialog) => void dialog.accept());
    await press('Enter');
    await expect.poll(exitCode).toBe(0);
    expect(await label()).toBe('マスターパスワード：');
  });
});
