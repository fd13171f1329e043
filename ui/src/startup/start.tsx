import { useLayoutEffect, type ReactNode } from 'react';
import { createRoot, hydrateRoot } from 'react-dom/client';
import { Page } from './page';

/** Runs `onStarted` once React has taken the page over, before the next frame is drawn. */
function Started({ onStarted, children }: { onStarted: () => void; children: ReactNode }) {
  useLayoutEffect(onStarted, [onStarted]);
  return children;
}

type Caret = [start: number | null, end: number | null];

// A value set through the element's own property is one React knows; one set past it, followed
// by an input event, is what React takes as typing.
const setFieldValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;

/**
 * What was typed into the pre-rendered fields stays in them as React takes them over, but
 * React's state does not know it yet: it is handed over as typing, and the focus and cursor go
 * back where they were (the unlock screen focuses its first field as it opens).
 */
function handOverTyping(container: HTMLElement, focused: Element | null, caret: Caret): void {
  for (const field of container.querySelectorAll('input')) {
    const typed = field.value;
    if (typed === '') continue;
    field.value = '';
    setFieldValue.call(field, typed);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  if (focused instanceof HTMLInputElement && container.contains(focused)) {
    focused.focus();
    // After React has drawn the handed-over values, which puts the cursor at their end.
    queueMicrotask(() => focused.setSelectionRange(...caret));
  }
}

/**
 * Starts React on #root: takes over the pre-rendered page where the build made one (then
 * `afterTakeOver` runs once React is in charge), draws it afresh otherwise.
 */
export function start(container: HTMLElement, afterTakeOver: () => void = () => undefined): void {
  if (container.firstElementChild === null) {
    createRoot(container).render(<Page />);
    return;
  }
  const focused = document.activeElement;
  const caret: Caret =
    focused instanceof HTMLInputElement ? [focused.selectionStart, focused.selectionEnd] : [0, 0];
  let done = false;
  const onStarted = () => {
    if (done) return;
    done = true;
    handOverTyping(container, focused, caret);
    afterTakeOver();
  };
  hydrateRoot(
    container,
    <Started onStarted={onStarted}>
      <Page />
    </Started>,
    {
      onRecoverableError: (error) =>
        console.error('事前描画した画面を引き継げず、描き直しました:', error),
    },
  );
}
