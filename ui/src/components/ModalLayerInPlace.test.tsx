import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { expect, test } from 'vitest';
import { ModalLayer } from './ModalLayer';

/**
 * A view drawn in place (the unlock screen) stands inside the page: everything beside it and
 * beside each element it stands in is inert, the elements around it are not, and a dialog
 * opened above it makes it inert in turn.
 */
function Page() {
  const [locked, setLocked] = useState(true);
  const [above, setAbove] = useState(false);
  return (
    <div data-testid="frame">
      <header data-testid="header">
        <button type="button">ヘッダー</button>
      </header>
      {locked && (
        <ModalLayer
          inPlace
          aboveAll
          labelledBy="lock-title"
          above={
            above && (
              <ModalLayer labelledBy="above-title">
                <h1 id="above-title">上</h1>
                <button type="button" onClick={() => setAbove(false)}>
                  閉じる
                </button>
              </ModalLayer>
            )
          }
        >
          <h1 id="lock-title">ロック</h1>
          <input aria-label="パスワード" />
          <button type="button" onClick={() => setAbove(true)}>
            上を開く
          </button>
          <button type="button" onClick={() => setLocked(false)}>
            解除
          </button>
        </ModalLayer>
      )}
    </div>
  );
}

test('a view drawn in place makes the rest of the page inert, and gives it back', async () => {
  const user = userEvent.setup();
  const beside = document.body.appendChild(document.createElement('aside'));
  const { container } = render(<Page />);
  const layer = screen.getByRole('dialog', { name: 'ロック' }).parentElement!;

  expect(layer.parentElement).toBe(screen.getByTestId('frame'));
  expect(screen.getByLabelText('パスワード')).toHaveFocus();
  expect(screen.getByTestId('header')).toHaveAttribute('inert');
  expect(beside).toHaveAttribute('inert');
  for (const around of [layer, screen.getByTestId('frame'), container]) {
    expect(around).not.toHaveAttribute('inert');
  }

  await user.click(screen.getByRole('button', { name: '上を開く' }));
  expect(container).toHaveAttribute('inert');
  await user.click(screen.getByRole('button', { name: '閉じる' }));
  expect(container).not.toHaveAttribute('inert');
  expect(screen.getByTestId('header')).toHaveAttribute('inert');

  await user.click(screen.getByRole('button', { name: '解除' }));
  for (const element of [screen.getByTestId('header'), beside, container]) {
    expect(element).not.toHaveAttribute('inert');
  }
  beside.remove();
});
