import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { PasswordItem } from '../src/types';
import {
  axeViolations,
  ARTIFACTS_DIR,
  backEndAt,
  LAYOUT_SIZES,
  backupNames,
  isRotatingBackup,
  setUpVault,
  shootLayouts,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * The safeguards around everyday use, against the real back end: undo after a
 * delete, the master-password change that asks for the current one, search in
 * any width and kana, passwords that hide again, and the status line. Each
 * state is also scanned with axe (every default rule, zero violations) and
 * photographed at the layout widths.
 */

const PASSWORD = 'safeguard master 鍵';
const NEW_PASSWORD = 'changed master 蔵';

const ENTRIES: PasswordItem[] = [
  { id: '1', title: 'GitHub', account: 'octo@example.com', password: 'gh-secret-1' },
  { id: '2', title: 'ＬＩＮＥ', account: 'たろう', password: 'line-secret-2' },
  { id: '3', title: 'あまぞん', account: 'hanako@example.jp', password: 'amazon-secret-3' },
  { id: '4', title: 'ゆうちょ銀行', account: 'ヤマダ', password: 'bank-secret-4' },
  {
    id: '5',
    title: 'とても長い名前の会員制オンラインサービス・プレミアムプラン',
    account: 'member-0042',
    password: 'long-secret-5',
  },
];

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const backups = () => backupNames(dataHome);
const button = (name: string) => page.getByRole('button', { name, exact: true });
const field = (label: string) => page.getByLabel(label, { exact: true });
const heading = (name: string) => page.getByRole('heading', { name, exact: true });
const card = (title: string) =>
  page.locator('article').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const cardTitles = () => page.locator('article').getByRole('heading').allTextContents();
const searchField = () => page.getByPlaceholder('タイトルまたはアカウントで検索...');
/** The status line's drawn notices (its live regions, read out but not drawn, are paragraphs). */
const notices = () => page.getByRole('region', { name: 'お知らせ' }).locator('div');
const shown = (text: string | RegExp) => () => notices().getByText(text).first().isVisible();

/** Runs requests through kuredora-invoke on the test's data folder, as the program would. */
function backEnd(...requests: { cmd: string; args?: object }[]): unknown[] {
  return backEndAt(dataHome, ...requests);
}

const storedTitles = (password: string) =>
  (backEnd({ cmd: 'load_passwords', args: { masterPassword: password } })[0] as PasswordItem[]).map(
    (item) => item.title,
  );

async function lock(): Promise<void> {
  await page
    .getByRole('banner')
    .getByRole('button', { name: /解除中/ })
    .click();
  await expect.poll(() => heading('匣蔵 (Kozokura) の解除').isVisible()).toBe(true);
}

describe('safeguards and feedback in everyday use', () => {
  test('set-up: headings and short texts wrap between phrases', async () => {
    await page.goto(server.url);
    await expect.poll(() => heading('マスターパスワードの設定').isVisible()).toBe(true);
    // The text is the same, character for character; only break points are added.
    const subtitle = page.getByText('このパスワードだけは必ず覚えておいてください。');
    expect(await subtitle.evaluate((element) => element.querySelectorAll('wbr').length)).toBe(4);
    // Narrow enough to wrap: every line of the subtitle ends at a phrase boundary.
    await page.setViewportSize({ width: 360, height: 640 });
    const lines = await subtitle.evaluate((element) => {
      const tops = new Map<number, string>();
      const range = document.createRange();
      for (const node of Array.from(element.childNodes)) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        for (let i = 0; i < node.textContent!.length; i += 1) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const top = Math.round(range.getClientRects()[0].top);
          tops.set(top, (tops.get(top) ?? '') + node.textContent![i]);
        }
      }
      return [...tops.values()];
    });
    expect(lines.length).toBeGreaterThan(1);
    const phrases = ['この', 'パスワードだけは', '必ず', '覚えて', 'おいてください。'];
    for (const line of lines) {
      expect(
        phrases.reduce((rest, phrase) => rest.replace(phrase, ''), line),
        line,
      ).toBe('');
    }
    await shootLayouts(page, 'safeguards-setup');

    await setUpVault(page, PASSWORD);

    // Entries written behind the locked page, as another window of the program would.
    await lock();
    backEnd({
      cmd: 'save_passwords',
      args: { masterPassword: PASSWORD, items: ENTRIES, clearBackups: false },
    });
    await unlock(page, PASSWORD);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
    await expect.poll(cardTitles).toEqual(ENTRIES.map((entry) => entry.title));
    expect(await page.getByText('5件', { exact: true }).isVisible()).toBe(true);
  });

  test('search finds whatever width and kana the input method typed', async () => {
    for (const [typed, found] of [
      ['line', ['ＬＩＮＥ']],
      ['ＧｉｔＨｕｂ', ['GitHub']],
      ['アマゾン', ['あまぞん']],
      ['ｱﾏｿﾞﾝ', ['あまぞん']],
      ['タロウ', ['ＬＩＮＥ']],
      ['やまだ', ['ゆうちょ銀行']],
      ['secret', []],
    ] as const) {
      await searchField().fill(typed);
      await expect.poll(cardTitles, { message: typed }).toEqual(found);
    }
    await searchField().fill('ｱﾏｿﾞﾝ');
    expect(await page.getByText('1 / 5件', { exact: true }).isVisible()).toBe(true);
    await searchField().fill('');

    await page.getByRole('combobox', { name: '並び順' }).selectOption('名前順');
    await expect
      .poll(cardTitles)
      .toEqual([
        'GitHub',
        'ＬＩＮＥ',
        'あまぞん',
        'とても長い名前の会員制オンラインサービス・プレミアムプラン',
        'ゆうちょ銀行',
      ]);
    await page.getByRole('combobox', { name: '並び順' }).selectOption('登録順');
    await expect.poll(cardTitles).toEqual(ENTRIES.map((entry) => entry.title));

    // A title cut with an ellipsis shows in full as a tooltip.
    const long = card(ENTRIES[4].title).getByRole('heading');
    await long.hover();
    expect(await long.getAttribute('title')).toBe(ENTRIES[4].title);
  });

  test('a delete can be undone: the entry comes back in its place', async () => {
    await card('ＬＩＮＥ').getByRole('button', { name: '削除' }).click();
    await expect.poll(cardTitles).not.toContain('ＬＩＮＥ');
    expect(storedTitles(PASSWORD)).not.toContain('ＬＩＮＥ');
    await expect.poll(shown('「ＬＩＮＥ」をゴミ箱に移しました')).toBe(true);
    // The pointer on the notice keeps it for as long as the pictures take.
    await button('元に戻す').hover();
    await card('GitHub').getByRole('button', { name: 'コピー' }).nth(1).click();
    await expect.poll(shown(/^\d+秒後にクリップボードを消去します$/)).toBe(true);
    expect(await axeViolations(page)).toEqual([]);
    await shootLayouts(page, 'safeguards-undo');

    await button('元に戻す').click();
    await expect.poll(cardTitles).toEqual(ENTRIES.map((entry) => entry.title));
    expect(storedTitles(PASSWORD)).toEqual(ENTRIES.map((entry) => entry.title));
    await expect.poll(shown('元に戻しました')).toBe(true);
    expect(await button('元に戻す').count()).toBe(0);
  });

  test('the countdown to the clipboard clear goes down by the second', async () => {
    const seconds = async () =>
      Number(
        /^(\d+)秒後/.exec(
          (await notices()
            .getByText(/秒後にクリップボードを消去します$/)
            .textContent()) ?? '',
        )?.[1],
      );
    const before = await seconds();
    await expect.poll(seconds, { timeout: 3000 }).toBeLessThan(before);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('gh-secret-1');
  });

  test('a lock takes away the undo and hides shown passwords', async () => {
    await card('あまぞん').getByRole('button', { name: '表示' }).click();
    expect(await card('あまぞん').getByText('amazon-secret-3').isVisible()).toBe(true);
    await card('GitHub').getByRole('button', { name: '削除' }).click();
    await expect.poll(() => button('元に戻す').isVisible()).toBe(true);
    await lock();
    await unlock(page, PASSWORD);
    expect(await button('元に戻す').count()).toBe(0);
    expect(await cardTitles()).not.toContain('GitHub');
    expect(await card('あまぞん').getByText('••••••••••••').isVisible()).toBe(true);
  });

  test('the editor’s generator options, and a save said on the status line', async () => {
    await button('＋ 新しいパスワードを追加').click();
    await page.getByText('詳細', { exact: true }).click();
    await field('長さ：').fill('12');
    await page.getByRole('checkbox', { name: /^記号/ }).uncheck();
    await page.getByRole('checkbox', { name: /^紛らわしい文字を除く/ }).check();
    await button('🎲 強力なパスワードを生成').click();
    expect(await field('パスワード：').inputValue()).toMatch(/^[a-km-zA-HJ-NP-Z2-9]{12}$/);
    expect(await axeViolations(page)).toEqual([]);
    await shootLayouts(page, 'safeguards-editor-options');

    await field('タイトル / サービス名：').fill('みずほ銀行');
    await field('アカウント / メール / 電話番号：').fill('1234567');
    await button('保存する').click();
    await expect.poll(shown('保存しました')).toBe(true);
    await expect.poll(cardTitles).toContain('みずほ銀行');
  });

  test('the master password changes only with the current one, and never to itself', async () => {
    await button('メインメニューへ戻る').click();
    await page.getByRole('button', { name: /^設定/ }).click();
    await button('設定を保存').click();
    await expect.poll(shown('設定を保存しました')).toBe(true);

    expect(backups().length).toBeGreaterThan(0);
    const kept = backups();
    await page.getByRole('button', { name: /^設定/ }).click();
    await button('マスターパスワードを変更...').click();
    const attempt = async (current: string, next: string, message: string) => {
      await field('現在のマスターパスワード：').fill(current);
      await field('新しいマスターパスワード：').fill(next);
      await field('新しいマスターパスワード（確認）：').fill(next);
      await button('変更を確定').click();
      await expect.poll(() => page.getByRole('alert').textContent()).toBe(message);
      // Refused: the vault still opens with the old password and no backup is gone.
      expect(storedTitles(PASSWORD)).toContain('みずほ銀行');
      expect(backups()).toEqual(kept);
    };
    await attempt('not the password', NEW_PASSWORD, '現在のマスターパスワードが正しくありません');
    expect(await axeViolations(page)).toEqual([]);
    for (const size of LAYOUT_SIZES) {
      await page.setViewportSize(size);
      await field('現在のマスターパスワード：').scrollIntoViewIfNeeded();
      await page.screenshot({
        path: path.join(ARTIFACTS_DIR, `safeguards-password-change-${size.width}.png`),
      });
    }
    await page.setViewportSize(LAYOUT_SIZES[1]);
    await attempt(PASSWORD, PASSWORD, '新しいマスターパスワードが現在のものと同じです');

    await field('現在のマスターパスワード：').fill(PASSWORD);
    await field('新しいマスターパスワード：').fill(NEW_PASSWORD);
    await field('新しいマスターパスワード（確認）：').fill(NEW_PASSWORD);
    await button('変更を確定').click();
    await expect
      .poll(() =>
        page
          .getByText('マスターパスワードを変更しました。安全のため旧バックアップは削除されました。')
          .isVisible(),
      )
      .toBe(true);
    // The old ones are gone; the one left is the new vault's, made at once.
    expect(backups()).toHaveLength(1);
    expect(kept).not.toContain(backups()[0]);
    expect(isRotatingBackup(backups()[0])).toBe(true);
    expect(storedTitles(NEW_PASSWORD)).toContain('みずほ銀行');
    await page.getByRole('dialog').getByRole('button', { name: 'キャンセル' }).last().click();
    await lock();
    await unlock(page, NEW_PASSWORD);
  });
});
