import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  LAYOUT_SIZES,
  dataFolder,
  setUpVault,
  shootLayouts,
  unlock,
  useDevServerPage,
} from './harness';
import type { RunningServer } from './harness';

const PASSWORD = 'entry details 蔵';
const BANK_URL = 'https://www.mizuhobank.co.jp/login';
const MEMO = '支店：渋谷\n合言葉はキンモクセイ';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

/** The order the settings file holds ('vault' when it names none). */
function storedOrder(): string {
  const file = path.join(dataFolder(dataHome), 'settings.json');
  if (!existsSync(file)) return 'vault';
  return (JSON.parse(readFileSync(file, 'utf8')) as { listSort?: string }).listSort ?? 'vault';
}

const button = (name: string) => page.getByRole('button', { name, exact: true });
const field = (label: string) => page.getByLabel(label, { exact: true });
const card = (title: string) =>
  page.locator('article').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const cardTitles = () => page.locator('article').getByRole('heading').allTextContents();
const searchField = () => page.getByPlaceholder('タイトルまたはアカウントで検索...');
/** The strip of a card that holds one extra field, found by its label. */
const strip = (title: string, label: string) =>
  card(title).getByText(label, { exact: true }).locator('xpath=../..');
const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

async function search(text: string): Promise<string[]> {
  await searchField().fill(text);
  return cardTitles();
}

describe('an entry’s URL, memo and extra fields against the real back end', () => {
  test('the editor takes them and keeps its buttons in view at 600 and 800 px', async () => {
    await page.goto(server.url);
    await setUpVault(page, PASSWORD);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();

    await button('＋ 新しいパスワードを追加').click();
    await field('タイトル / サービス名：').fill('みずほ銀行');
    await field('アカウント / メール / 電話番号：').fill('taro');
    await field('パスワード：').fill('bank-pw-1');
    await field('URL：').fill(BANK_URL);
    await field('メモ：').fill(MEMO);
    await button('銀行・証券').click();
    await button('＋ 項目を追加').click();
    await page.getByLabel('項目名：').nth(1).fill('ログイン暗証番号');
    await page.getByLabel('値：').nth(0).fill('4711');
    await page.getByLabel('値：').nth(1).fill('0815');

    // Taller than the window: the fields scroll, the heading and the buttons stay.
    for (const size of LAYOUT_SIZES.slice(0, 2)) {
      await page.setViewportSize(size);
      const save = await button('保存する').boundingBox();
      expect(save!.y + save!.height).toBeLessThanOrEqual(size.height);
      expect(save!.x + save!.width).toBeLessThanOrEqual(size.width);
      const overflowing = await field('メモ：').evaluate((memo) => {
        const body = memo.closest('form')!.firstElementChild as HTMLElement;
        return body.scrollHeight > body.clientHeight;
      });
      expect(overflowing).toBe(true);
    }
    await shootLayouts(page, 'entry-editor-fields');
    await button('保存する').click();
    await expect.poll(cardTitles).toEqual(['みずほ銀行']);

    await button('＋ 新しいパスワードを追加').click();
    await field('タイトル / サービス名：').fill('GitHub');
    await field('アカウント / メール / 電話番号：').fill('octo');
    await field('パスワード：').fill('gh-pw');
    await button('保存する').click();
    await expect.poll(cardTitles).toEqual(['みずほ銀行', 'GitHub']);
  });

  test('the card: host with 開く, secret fields revealed and copied, the memo on demand', async () => {
    const bank = card('みずほ銀行');
    expect(await bank.getByText('www.mizuhobank.co.jp', { exact: true }).isVisible()).toBe(true);
    expect(await bank.getByText(/^更新：\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}$/).isVisible()).toBe(true);

    // The browser's stand-in for the desktop's opener: a new tab, answered here, off the network.
    await page
      .context()
      .route('https://www.mizuhobank.co.jp/**', (route) =>
        route.fulfill({ contentType: 'text/html', body: '<title>stand-in</title>' }),
      );
    const opened = page.context().waitForEvent('page');
    await bank.getByRole('button', { name: '開く' }).click();
    const tab = await opened;
    await expect.poll(() => tab.url()).toBe(BANK_URL);
    await tab.close();

    expect(await bank.getByText('••••••••••••').count()).toBe(3);
    await strip('みずほ銀行', '取引暗証番号').getByRole('button', { name: '表示' }).click();
    expect(await bank.getByText('4711', { exact: true }).isVisible()).toBe(true);
    expect(await bank.getByText('0815', { exact: true }).count()).toBe(0);
    await strip('みずほ銀行', 'ログイン暗証番号').getByRole('button', { name: 'コピー' }).click();
    await expect.poll(clipboard).toBe('0815');
    // The same clearing as a password's copy.
    await expect
      .poll(() =>
        page
          .getByRole('region', { name: 'お知らせ' })
          .locator('div')
          .getByText(/秒後にクリップボードを消去します$/)
          .isVisible(),
      )
      .toBe(true);

    expect(await bank.getByText('合言葉はキンモクセイ').count()).toBe(0);
    await bank.getByRole('button', { name: 'メモ' }).click();
    expect(await bank.getByText(/合言葉はキンモクセイ/).isVisible()).toBe(true);
    await shootLayouts(page, 'entry-card-fields');
  });

  test('search finds the host and the memo, never a secret value; 更新順 sorts', async () => {
    expect(await search('mizuho')).toEqual(['みずほ銀行']);
    expect(await search('きんもくせい')).toEqual(['みずほ銀行']);
    expect(await search('4711')).toEqual([]);
    await searchField().fill('');

    const order = page.getByRole('combobox', { name: '並び順' });
    await order.selectOption({ label: '更新順' });
    await expect.poll(cardTitles).toEqual(['GitHub', 'みずほ銀行']);
    await expect.poll(storedOrder).toBe('updated');
    await order.selectOption({ label: '登録順' });
    await expect.poll(cardTitles).toEqual(['みずほ銀行', 'GitHub']);
    // Stored before the next test reloads the page, which would otherwise cut the save short.
    await expect.poll(storedOrder).toBe('vault');
  });

  test('after a reload and an unlock everything is back', async () => {
    await page.reload();
    await unlock(page, PASSWORD);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
    await expect.poll(cardTitles).toEqual(['みずほ銀行', 'GitHub']);
    const bank = card('みずほ銀行');
    expect(await bank.getByText('www.mizuhobank.co.jp', { exact: true }).isVisible()).toBe(true);

    await bank.getByRole('button', { name: '編集' }).click();
    expect(await field('URL：').inputValue()).toBe(BANK_URL);
    expect(await field('メモ：').inputValue()).toBe(MEMO);
    expect(
      await page
        .getByLabel('項目名：')
        .evaluateAll((els) => els.map((el) => (el as HTMLInputElement).value)),
    ).toEqual(['取引暗証番号', 'ログイン暗証番号']);
    expect(
      await page
        .getByLabel('値：')
        .evaluateAll((els) => els.map((el) => (el as HTMLInputElement).value)),
    ).toEqual(['4711', '0815']);
    expect(
      await page
        .getByRole('checkbox', { name: '秘密の項目として扱う' })
        .evaluateAll((els) => els.map((el) => (el as HTMLInputElement).checked)),
    ).toEqual([true, true]);
    await button('キャンセル').click();
  });
});
