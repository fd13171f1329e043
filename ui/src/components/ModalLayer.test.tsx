import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { describe, expect, test } from 'vitest';
import { ModalLayer } from './ModalLayer';
import { hasOpenModal } from './modalStack';

/** A page with one button that opens a view; the view's content decides the rest. */
function Page({ view, aboveAll }: { view: (close: () => void) => ReactNode; aboveAll?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <main>
      <button type="button" onClick={() => setOpen(true)}>
        開く
      </button>
      {open && (
        <ModalLayer labelledBy="view-title" aboveAll={aboveAll}>
          <h1 id="view-title">ビュー</h1>
          {view(() => setOpen(false))}
        </ModalLayer>
      )}
    </main>
  );
}

const dialog = (name: string) => screen.getByRole('dialog', { name });
/** The layer: the dialog's parent, a direct child of the body. */
const layerOf = (element: HTMLElement) => element.parentElement!;

describe('a modal view', () => {
  test('takes the focus to its first field, makes the page inert, and gives both back', async () => {
    const user = userEvent.setup();
    const { container } = render(
      <Page
        view={(close) => (
          <>
            <button type="button" onClick={close}>
              閉じる
            </button>
            <input aria-label="名前" />
          </>
        )}
      />,
    );
    const opener = screen.getByRole('button', { name: '開く' });
    await user.click(opener);

    expect(screen.getByLabelText('名前')).toHaveFocus();
    expect(container).toHaveAttribute('inert');
    expect(layerOf(dialog('ビュー'))).not.toHaveAttribute('inert');
    expect(layerOf(dialog('ビュー')).parentElement).toBe(document.body);
    expect(hasOpenModal()).toBe(true);

    await user.click(screen.getByRole('button', { name: '閉じる' }));
    expect(container).not.toHaveAttribute('inert');
    expect(opener).toHaveFocus();
    expect(hasOpenModal()).toBe(false);
  });

  test('without a field, starts on the button marked as its main one', async () => {
    const user = userEvent.setup();
    render(
      <Page
        view={() => (
          <>
            <button type="button">閉じる</button>
            <button type="button" data-autofocus>
              OK
            </button>
          </>
        )}
      />,
    );
    await user.click(screen.getByRole('button', { name: '開く' }));
    expect(screen.getByRole('button', { name: 'OK' })).toHaveFocus();
  });

  test('Tab and Shift+Tab go round inside it, past disabled controls', async () => {
    const user = userEvent.setup();
    render(
      <Page
        view={() => (
          <>
            <input aria-label="最初" />
            <button type="button" disabled>
              無効
            </button>
            <button type="button">最後</button>
          </>
        )}
      />,
    );
    await user.click(screen.getByRole('button', { name: '開く' }));
    const first = screen.getByLabelText('最初');
    const last = screen.getByRole('button', { name: '最後' });
    expect(first).toHaveFocus();
    await user.tab();
    expect(last).toHaveFocus();
    await user.tab();
    expect(first).toHaveFocus();
    await user.tab({ shift: true });
    expect(last).toHaveFocus();
  });

  test('a view opened above another holds the focus, and closing it returns into the one beneath', async () => {
    function Nested({ close }: { close: () => void }) {
      const [noticeOpen, setNoticeOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setNoticeOpen(true)}>
            保存
          </button>
          <button type="button" onClick={close}>
            キャンセル
          </button>
          {noticeOpen && (
            <ModalLayer labelledBy="notice-title">
              <h1 id="notice-title">お知らせ</h1>
              <button type="button" onClick={() => setNoticeOpen(false)}>
                OK
              </button>
            </ModalLayer>
          )}
        </>
      );
    }
    const user = userEvent.setup();
    render(<Page view={(close) => <Nested close={close} />} />);
    await user.click(screen.getByRole('button', { name: '開く' }));
    await user.click(screen.getByRole('button', { name: '保存' }));

    const owner = layerOf(dialog('ビュー'));
    const notice = layerOf(dialog('お知らせ'));
    expect(owner).toHaveAttribute('inert');
    expect(Number(notice.style.zIndex)).toBeGreaterThan(Number(owner.style.zIndex));
    expect(screen.getByRole('button', { name: 'OK' })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole('button', { name: 'OK' })).toHaveFocus();

    await user.click(screen.getByRole('button', { name: 'OK' }));
    expect(owner).not.toHaveAttribute('inert');
    expect(screen.getByRole('button', { name: '保存' })).toHaveFocus();
  });

  test('a view above all stays on top of one opened after it, which closes without taking the focus', async () => {
    function Both() {
      const [later, setLater] = useState(true);
      return (
        <>
          <ModalLayer labelledBy="lock-title" aboveAll>
            <h1 id="lock-title">ロック</h1>
            <input aria-label="パスワード" />
            <input aria-label="確認" />
          </ModalLayer>
          {later && (
            <ModalLayer labelledBy="late-title">
              <h1 id="late-title">遅れた通知</h1>
            </ModalLayer>
          )}
          <button type="button" onClick={() => setLater(false)}>
            通知を閉じる
          </button>
        </>
      );
    }
    const user = userEvent.setup();
    render(<Both />);
    const lock = layerOf(dialog('ロック'));
    const late = layerOf(dialog('遅れた通知'));
    expect(Number(lock.style.zIndex)).toBeGreaterThan(Number(late.style.zIndex));
    expect(late).toHaveAttribute('inert');
    expect(screen.getByLabelText('パスワード')).toHaveFocus();
    await user.tab();
    expect(screen.getByLabelText('確認')).toHaveFocus();

    // Closed from elsewhere, as a save finishing beneath the unlock screen would.
    act(() => screen.getByRole('button', { name: '通知を閉じる' }).click());
    expect(screen.queryByRole('dialog', { name: '遅れた通知' })).not.toBeInTheDocument();
    expect(screen.getByLabelText('確認')).toHaveFocus();
  });
});
